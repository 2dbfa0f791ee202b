// The HTTP client channel (see ovIHttpClientChannel.h). The response head
// is read in pieces into a 1024-byte buffer and parsed whole once its
// empty line has come; body bytes that arrived with the head are handed
// out first. Bodies reach the listener through a string stream over the
// channel's own buffer, never more than the announced length.
#ifndef OV_HTTP_SRC_OVHTTPCLIENTCHANNEL_H_
#define OV_HTTP_SRC_OVHTTPCLIENTCHANNEL_H_

#include <string>
#include <utility>
#include <vector>

#include "core/src/ovCaseInsensitiveKey.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventQueue.h"
#include "nsIInputStreamCallback.h"
#include "nsIInterfaceRequestor.h"
#include "nsILoadGroup.h"
#include "nsIOutputStreamCallback.h"
#include "nsISocketTransport.h"
#include "nsIStreamListener.h"
#include "nsIStringInputStream.h"
#include "nsIURI.h"
#include "ovIHttpClientChannel.h"
#include "ovINetworkContext.h"

// Longest response head, and longest request (with its terminating zero).
#define OV_HTTP_CLIENT_MAX_HEAD 1024u
#define OV_HTTP_CLIENT_MAX_REQUEST 4096u

// A parsed response head. mContentLength is -1 when the head names none.
struct ovHttpResponseHead {
  int mStatus = 0;
  ovCaseInsensitiveTable mHeaders;
  PRInt64 mContentLength = -1;
};

class ovHttpClientChannel final : public ovIHttpClientChannel,
                                  public nsIInputStreamCallback,
                                  public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  NS_DECL_NSICHANNEL
  OV_DECL_OVIHTTPCLIENTCHANNEL
  NS_DECL_NSIINPUTSTREAMCALLBACK
  NS_DECL_NSIOUTPUTSTREAMCALLBACK

  ovHttpClientChannel() = default;

  // Parses a whole head (through its empty line). NS_OK, or
  // OV_ERROR_HTTP_BAD_RESPONSE for a head that cannot be trusted.
  static nsresult ParseHead(const std::string& aHead, ovHttpResponseHead& aResponse);
  // The request text for these parts; NS_ERROR_INVALID_ARG when it would
  // not fit OV_HTTP_CLIENT_MAX_REQUEST.
  static nsresult BuildRequest(const std::string& aMethod, const std::string& aPath,
                               const std::vector<std::pair<std::string, std::string>>& aHeaders, std::string& aText);

 private:
  ~ovHttpClientChannel() override;

  bool Open() const { return mListener != nullptr; }
  void WaitForInput();
  void WaitForOutput();
  void ReadHead();
  void ReadBody();
  // Hands aCount bytes of aData to the listener; false once closed.
  bool Deliver(const char* aData, PRUint32 aCount);
  void FinishBody();
  void CloseInternal(nsresult aStatus);
  nsresult StatusResult() const;

  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCString mPeer;
  nsCString mMechanism{"default"};
  std::string mMethod{"GET"};
  std::string mPath;
  std::vector<std::pair<std::string, std::string>> mRequestHeaders;

  nsCOMPtr<nsIURI> mOriginalURI;
  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<nsISupports> mOwner;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
  nsLoadFlags mLoadFlags = LOAD_NORMAL;
  nsCString mContentType;

  nsCOMPtr<nsISocketTransport> mTransport;
  nsCOMPtr<nsIAsyncInputStream> mInput;
  nsCOMPtr<nsIAsyncOutputStream> mOutput;

  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mListenerContext;
  bool mPending = false;
  bool mCanceled = false;
  bool mSuspended = false;
  bool mKeepAlive = false;
  bool mStartTold = false;
  bool mStopTold = false;

  std::string mRequest;
  size_t mRequestWritten = 0;
  int mState = 0;  // 1 head, 2 body, 0 idle
  std::string mResponseBuffer;
  std::string mEarlyBody;  // body bytes read with the head
  ovHttpResponseHead mResponse;
  int mStatusCode = 0;
  PRInt64 mBodyLength = 0;  // -1: to the close
  PRUint64 mDelivered = 0;
  nsCOMPtr<nsIStringInputStream> mBodyStream;
};

#endif  // OV_HTTP_SRC_OVHTTPCLIENTCHANNEL_H_
