// One HTTP connection of the HTTP server (see ovIHttpServerChannel.h).
// Requests are read into a buffer and parsed whole once their head has
// ended: heads are bounded (16 KiB), framing is strict (one decimal
// Content-Length, no Transfer-Encoding), and a request must be complete
// within a time limit of its first byte. While a request is out for
// dispatch the socket side leaves the channel alone: nothing is read until
// its response has been written, so the handler's thread and the socket
// thread never use the channel at once.
#ifndef OV_HTTP_SRC_OVHTTPSERVERCHANNEL_H_
#define OV_HTTP_SRC_OVHTTPSERVERCHANNEL_H_

#include <prinrval.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventQueue.h"
#include "nsIRequestObserver.h"
#include "ovIHttpServer.h"
#include "ovIHttpServerChannel.h"
#include "ovISocketTransport.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

// Longest request head, and largest request body (the body pipe's room).
#define OV_HTTP_MAX_HEAD 16384u
#define OV_HTTP_MAX_BODY 2097152u

// A parsed request head. Header names keep their case; lookups by the
// channel's interface are exact, framing checks ignore case.
struct ovHttpRequestHead {
  std::string mMethod, mURI, mProtocol, mVersion;
  std::vector<std::pair<std::string, std::string>> mHeaders;
  PRUint64 mContentLength = 0;
  bool mKeepAlive = false;
};

class ovHttpServerChannel final : public ovIHttpServerChannel,
                                  public nsIInputStreamCallback,
                                  public nsIOutputStreamCallback,
                                  public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHTTPSERVERCHANNEL
  NS_DECL_NSIINPUTSTREAMCALLBACK
  NS_DECL_NSIOUTPUTSTREAMCALLBACK
  OV_DECL_OVITIMERCALLBACK

  ovHttpServerChannel();
  nsresult Init(ovIHttpServer* aServer, nsIEventQueue* aQueue, ovISocketTransport* aTransport);

  // 0 for a sound head (the whole head, through its empty line), else the
  // status to refuse it with: 400, 413 (body too large) or 501
  // (Transfer-Encoding).
  static int ParseHead(const std::string& aHead, ovHttpRequestHead& aRequest);
  // How long a request may take from its first byte (30 s).
  static void SetRequestTimeLimitForTesting(PRUint32 aMilliseconds);

 private:
  ~ovHttpServerChannel() override = default;

  // Consumes buffered input until a request is dispatched, more input is
  // needed or the channel is refused.
  void Process();
  void Refuse(int aStatus);
  void Dispatch();
  void StartWriting();
  // Appends the first content bytes to the head about to be written.
  void TakeFirstContent();
  void WriteDone();
  void WaitForInput();
  void CancelRequestTimer();

  nsCOMPtr<ovIHttpServer> mServer;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovISocketTransport> mTransport;
  nsCOMPtr<nsIAsyncInputStream> mInput;
  nsCOMPtr<nsIAsyncOutputStream> mOutput;
  PRInt32 mAttribute = -1;

  // Request side (socket thread, or the handler while dispatched).
  std::string mBuffered;
  // What the next bytes of the request are.
  enum class ReadState { kHead, kBody };
  ReadState mReadState = ReadState::kHead;
  bool mRequestStarted = false;
  PRIntervalTime mRequestStart = 0;
  nsCOMPtr<ovITimerHandle> mRequestTimer;
  ovHttpRequestHead mRequest;
  std::string mBody;
  PRUint64 mBodyRemaining = 0;
  nsCOMPtr<nsIInputStream> mBodyStream;
  std::atomic<bool> mDispatched{false};

  // Response side.
  PRInt32 mStatus = 0;
  nsCString mStatusText;
  std::vector<std::pair<std::string, std::string>> mResponseHeaders;
  nsCOMPtr<nsIInputStream> mContent;
  PRInt64 mContentLength = -1;
  PRUint64 mContentSent = 0;
  nsCOMPtr<nsIRequestObserver> mObserver;
  bool mObserverStarted = false;
  nsCOMPtr<ovIHttpServerChannelCloseListener> mCloseListener;
  PRInt32 mRequestSucceeded = 0;
  std::string mOutBuffer;
  size_t mOutOffset = 0;
  bool mHeadWritten = false;
  // How much of the first buffer is the head (0 until it is built).
  size_t mHeadLength = 0;
  bool mCloseAfter = false;
};

#endif  // OV_HTTP_SRC_OVHTTPSERVERCHANNEL_H_
