// The channel of an http: URL: one GET over a plain TCP connection
// ("Connection: close"), the status line and headers read into the channel,
// the body handed to the listener as the content. The exchange is made
// when the channel opens, on the opening thread, and bounded by a
// deadline (kTimeoutMs for connecting and for reading the whole answer);
// answers larger than kMaxAnswer are cut off with NS_ERROR_NET_INTERRUPT.
// Only GET is made; no proxies, redirects (a 3xx is the answer) or
// authentication. The body ends at its Content-Length, with its last
// chunk, or when the server closes; one cut short fails the open with
// NS_ERROR_NET_INTERRUPT. Host names are looked up through the DNS
// service. SetRequestHeader adds headers after Host; an empty value
// removes one. The response getters answer NS_ERROR_NOT_AVAILABLE before
// the answer came.
#ifndef OV_PLATFORM_NETWERK_NSHTTPCHANNEL_H_
#define OV_PLATFORM_NETWERK_NSHTTPCHANNEL_H_

#include <string>
#include <utility>
#include <vector>

#include "nsBaseChannel.h"
#include "nsIHttpChannel.h"

class nsHttpChannel final : public nsBaseChannel<nsIHttpChannel> {
 public:
  NS_IMETHOD QueryInterface(REFNSIID aIID, void** aInstancePtr) override;
  NS_DECL_NSIHTTPCHANNEL

  static constexpr PRUint32 kTimeoutMs = 15000;
  static constexpr size_t kMaxAnswer = 1u << 20;

  nsHttpChannel() = default;
  nsresult Init(nsIURI* aURI);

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
  nsresult Exchange(std::string* aAnswer);

  bool mAnswered = false;
  PRUint32 mResponseStatus = 0;
  std::string mStatusText;
  std::vector<std::pair<std::string, std::string>> mHeaders;
  // Set by SetRequestHeader, sent in that order after Host.
  std::vector<std::pair<std::string, std::string>> mRequestHeaders;
};

#endif  // OV_PLATFORM_NETWERK_NSHTTPCHANNEL_H_
