// One HTTP connection of the HTTP server (see ovIHttpServerChannel.h).
// Requests are read into a buffer and parsed whole once their head has
// ended: heads are bounded (16 KiB), framing is strict (one decimal
// Content-Length, no Transfer-Encoding), and a request must be complete
// within a time limit of its first byte. While a request is out for
// dispatch the socket side reads nothing until its response has been
// written. A handler may call the channel from its own thread: what it
// reads and sets is guarded by mLock, SendResponse hands the response
// over to the socket thread, and Close from another thread is posted
// there; streams, timer and the response being written are the socket
// thread's alone.
#ifndef OV_HTTP_SRC_OVHTTPSERVERCHANNEL_H_
#define OV_HTTP_SRC_OVHTTPSERVERCHANNEL_H_

#include <prinrval.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "core/src/ovLocks.h"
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
  // On the socket thread, whose queue aQueue is.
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
  // The response SendResponse handed over, on the socket thread.
  void StartWriting(std::string aHead, nsCOMPtr<nsIInputStream> aContent, PRInt64 aLength,
                    nsCOMPtr<nsIRequestObserver> aObserver, bool aCloseAfter);
  // Appends the first content bytes to the head about to be written.
  void TakeFirstContent();
  void WriteDone();
  void WaitForInput();
  void CancelRequestTimer();
  // Close, on the socket thread.
  void CloseHere();
  nsCOMPtr<ovISocketTransport> Transport();
  void SetResponseHeaderLocked(const std::string& aName, const std::string& aValue, bool aMerge) OV_REQUIRES(mLock);

  // Set by Init.
  nsCOMPtr<nsIEventQueue> mQueue;
  PRInt32 mAttribute = -1;

  // What a handler may use from its own thread.
  ovMutex mLock;
  nsCOMPtr<ovIHttpServer> mServer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketTransport> mTransport OV_GUARDED_BY(mLock);
  ovHttpRequestHead mRequest OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIInputStream> mBodyStream OV_GUARDED_BY(mLock);
  PRInt32 mStatus OV_GUARDED_BY(mLock) = 0;
  nsCString mStatusText OV_GUARDED_BY(mLock);
  std::vector<std::pair<std::string, std::string>> mResponseHeaders OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIInputStream> mContent OV_GUARDED_BY(mLock);
  PRInt64 mContentLength OV_GUARDED_BY(mLock) = -1;
  nsCOMPtr<nsIRequestObserver> mObserver OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHttpServerChannelCloseListener> mCloseListener OV_GUARDED_BY(mLock);
  PRInt32 mRequestSucceeded OV_GUARDED_BY(mLock) = 0;
  bool mCloseAfter OV_GUARDED_BY(mLock) = false;
  // Set while a request is out for dispatch or its response is written:
  // the socket side reads nothing meanwhile.
  std::atomic<bool> mDispatched{false};

  // The rest is the socket thread's alone.
  bool mClosed = false;
  nsCOMPtr<nsIAsyncInputStream> mInput;
  nsCOMPtr<nsIAsyncOutputStream> mOutput;
  // Request side.
  std::string mBuffered;
  // What the next bytes of the request are.
  enum class ReadState { kHead, kBody };
  ReadState mReadState = ReadState::kHead;
  bool mRequestStarted = false;
  PRIntervalTime mRequestStart = 0;
  nsCOMPtr<ovITimerHandle> mRequestTimer;
  std::string mBody;
  PRUint64 mBodyLength = 0;
  PRUint64 mBodyRemaining = 0;
  // The response being written.
  std::string mOutBuffer;
  size_t mOutOffset = 0;
  bool mHeadWritten = false;
  // How much of the first buffer is the head (0 until it is built).
  size_t mHeadLength = 0;
  nsCOMPtr<nsIInputStream> mSending;
  PRInt64 mSendingLength = -1;
  PRUint64 mContentSent = 0;
  nsCOMPtr<nsIRequestObserver> mSendingObserver;
  bool mObserverStarted = false;
  bool mSendingCloseAfter = false;
};

#endif  // OV_HTTP_SRC_OVHTTPSERVERCHANNEL_H_
