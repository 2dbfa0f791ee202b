// The channel of an http: URL: one GET or PUT over a plain TCP connection
// ("Connection: close"), the status line and headers read into the channel,
// the body handed to the listener as the content. Open makes the exchange
// on the calling thread and hands out the whole answer, which may be at
// most kMaxAnswer bytes (a longer one fails with NS_ERROR_NET_INTERRUPT).
// AsyncOpen makes it on a thread of its own and returns at once; the
// listener's calls come on the thread that called AsyncOpen: the start
// once the head is in, then the body in order as it arrives, whatever its
// size. The exchange thread writes the body into a pipe of kPipeSegment *
// kPipeSegments bytes that the pump reads: a slow or suspended listener
// fills it and stops the reads from the server. Cancel ends a pending
// exchange at once (a connect, read or full pipe is abandoned) and the
// listener's stop carries its status. Every wait for the server is
// bounded by the timeout (kTimeoutMs, or SetTimeout's): connecting, and
// each silence while sending or receiving, so a large body is bounded by
// silence, not by its size. A PUT sends its upload stream
// (nsIUploadChannel) as the body, read and sent on the exchange thread.
// An answer that comes before the whole body went out (a refusal) is
// still read. No proxies or authentication. A redirect (3xx with a
// Location) is never followed: it is offered to the nsIHttpEventSink of
// the notification callbacks with a new, unopened channel for its
// Location; a veto becomes the channel's status, else the 3xx is the
// answer. The callbacks' nsIProgressEventSink hears the bytes of an
// asynchronous upload as they go out, then those of the answer's body as
// they come in (the total is the Content-Length, or ~0 when unknown), on
// the opening thread, coalesced to one waiting report, never after the
// listener's stop. Suspend and Resume work from the open on: made before
// the answer, they hold its delivery. The body ends at its Content-Length,
// with its last chunk, or when the server closes; one cut short fails
// with NS_ERROR_NET_INTERRUPT. Host names are looked up through the DNS
// service. SetRequestHeader adds headers after Host, replacing one of the
// same name unless merging; an empty value removes one; a name that is no
// header token or a value with CR, LF or NUL is refused. The response
// getters answer NS_ERROR_NOT_AVAILABLE before the answer came; the
// content length is -1 when unknown or beyond 32 bits (the
// Content-Length header has it whole). The channel is used on the thread
// that opened it.
#ifndef OV_PLATFORM_NETWERK_NSHTTPCHANNEL_H_
#define OV_PLATFORM_NETWERK_NSHTTPCHANNEL_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nsBaseChannel.h"
#include "nsIHttpChannel.h"
#include "nsIUploadChannel.h"

class HttpExchange;

class nsHttpChannel final : public nsBaseChannel<nsIHttpChannel>, public nsIUploadChannel {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return nsBaseChannel<nsIHttpChannel>::AddRef(); }
  NS_IMETHOD_(nsrefcnt) Release() override { return nsBaseChannel<nsIHttpChannel>::Release(); }
  NS_DECL_NSIHTTPCHANNEL
  NS_DECL_NSIUPLOADCHANNEL
  NS_IMETHOD AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) override;
  NS_IMETHOD Cancel(nsresult aStatus) override;
  // Also before the answer came: the suspensions hold the listener's
  // calls from the moment the answer is in until as many Resumes.
  NS_IMETHOD Suspend() override;
  NS_IMETHOD Resume() override;
  // The pump's stop also lets go of the exchange: its end may come after
  // the stop, or never, its queue destroyed in between.
  NS_IMETHOD OnStopRequest(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatusCode) override;

  static constexpr PRUint32 kTimeoutMs = 15000;
  static constexpr size_t kMaxAnswer = 1u << 20;
  static constexpr size_t kMaxHead = 64u << 10;
  static constexpr PRUint32 kPipeSegment = 64u << 10;
  static constexpr PRUint32 kPipeSegments = 16;

  nsHttpChannel() = default;
  // Exchanges not yet ended and let go of, over every channel: once it is
  // 0, no exchange can call a listener any more.
  static int LiveExchanges();
  nsresult Init(nsIURI* aURI);
  // How long the server may stay silent; before the open.
  void SetTimeout(PRUint32 aMs) { mTimeoutMs = aMs; }

  // Splits a whole answer into status, headers and body; false when it is
  // no HTTP answer.
  static bool ParseAnswer(const std::string& aAnswer, PRUint32* aStatus, std::string* aStatusText,
                          std::vector<std::pair<std::string, std::string>>* aHeaders, std::string* aBody);
  // The body of a chunked answer; false when it is cut short or malformed.
  static bool DecodeChunked(const std::string& aChunked, std::string* aBody);
  // The body as its headers delimit it; false when it is cut short.
  static bool DelimitBody(const std::vector<std::pair<std::string, std::string>>& aHeaders, std::string* aBody);

 private:
  ~nsHttpChannel() override = default;
  nsresult OpenContentStream(nsIInputStream** aStream) override;
  // The exchange the URI and the request headers make; fails on a URI
  // that cannot be requested.
  nsresult Prepare(std::shared_ptr<HttpExchange>* aExchange);
  // Takes a whole answer into the channel; the body as a stream.
  nsresult TakeAnswer(const std::string& aAnswer, nsIInputStream** aStream);
  friend class HttpExchange;
  // On the opening thread, once the exchange ended or was cancelled.
  void OnExchangeDone();
  // On the opening thread: the head of a streamed answer is in.
  void OnAnswerHead(HttpExchange* aExchange);
  // The content type and length from the answer's headers; aBodyLength
  // is the whole body's, or -1 for the Content-Length.
  void TakeHeaders(PRInt64 aBodyLength);
  // On the opening thread: aDone bytes of the upload or of the body.
  void OnProgressReport(PRUint64 aDone, PRUint64 aTotal);
  // Offers a redirect answer to the event sink; its veto.
  nsresult OfferRedirect();

  // The asynchronous exchange, until it ended or the listener has its
  // stop; the channel holds a reference to itself as long as this is set.
  std::shared_ptr<HttpExchange> mExchange;

  bool mAnswered = false;
  // The pump reads the body from the exchange's pipe.
  bool mStreaming = false;
  PRUint32 mTimeoutMs = kTimeoutMs;
  PRUint32 mResponseStatus = 0;
  std::string mStatusText;
  std::vector<std::pair<std::string, std::string>> mHeaders;
  std::string mMethod = "GET";
  // Suspensions made before the pump existed.
  PRUint32 mEarlySuspends = 0;
  // Handed to the exchange when it is prepared.
  nsCOMPtr<nsIInputStream> mUploadStream;
  std::string mUploadType;
  PRInt64 mUploadLength = 0;
  // Set by SetRequestHeader, sent in that order after Host.
  std::vector<std::pair<std::string, std::string>> mRequestHeaders;
};

#endif  // OV_PLATFORM_NETWERK_NSHTTPCHANNEL_H_
