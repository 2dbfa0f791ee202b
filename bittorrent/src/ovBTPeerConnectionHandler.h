// The 68-byte handshake on one new socket, accepting or connecting; on
// success it makes the peer wire connection and hands it to the torrent.
// Used once. Every step waits on the streams; 30 s bound the handshake,
// from the acceptor's start or the connector's first write.
//
// Runs on its event queue only (stream callbacks and the time-out); no
// lock. The streams and transport belong to the connection once handed
// over.
#ifndef OV_BITTORRENT_SRC_OVBTPEERCONNECTIONHANDLER_H_
#define OV_BITTORRENT_SRC_OVBTPEERCONNECTIONHANDLER_H_

#include <vector>

#include "bittorrent/src/ovBTHandshakeHost.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventQueue.h"
#include "nsIInputStreamCallback.h"
#include "nsIOutputStreamCallback.h"
#include "nsString.h"
#include "ovIBTBinaryData.h"
#include "ovITimer.h"
#include "ovITimerHandle.h"

class ovBTPeerConnectionHandler final : public nsIInputStreamCallback, public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAMCALLBACK
  NS_DECL_NSIOUTPUTSTREAMCALLBACK

  static constexpr PRUint32 kTimeout = 30000;
  enum Role : PRInt32 { eNoRole = 0, eAccepting = 1, eConnecting = 2 };

  ovBTPeerConnectionHandler() = default;

  // The client's incoming socket, its streams already opened. aPeerName is
  // empty for an anonymous peer.
  nsresult InitIncoming(const nsACString& aPeerName, nsISupports* aTransport, nsIAsyncInputStream* aInput,
                        nsIAsyncOutputStream* aOutput, nsIEventQueue* aTarget, ovBTHandshakeClient* aClient);
  // A known peer (its expected peer id) or an anonymous one, by address.
  nsresult InitOutgoing(const nsACString& aAddress, const nsACString& aExpectedPeerID, bool aAnonymous,
                        nsIEventQueue* aTarget, ovBTHandshakeTorrent* aTorrent);

  // The timer service, or null for @ovelandi/timer;1.
  static void SetTimerForTesting(ovITimer* aTimer);

  PRInt32 State() const { return mState; }

 private:
  ~ovBTPeerConnectionHandler();
  struct TimeoutEvent;

  nsresult Read(PRUint32 aCount);
  nsresult Write(const PRUint8* aBytes, PRUint32 aCount);
  nsresult RunStep();
  nsresult AcceptingStep();
  nsresult ConnectingStep();
  nsresult HandOver(bool aIncoming);
  void Fail(nsresult aReason);
  nsresult StartTimeout();
  void CancelTimeout();
  void OnTimeout();
  static void* HandleTimeout(PLEvent* aEvent);
  static void DestroyTimeout(PLEvent* aEvent);

  nsCOMPtr<nsISupports> mTransport;
  nsCOMPtr<nsIAsyncInputStream> mInput;
  nsCOMPtr<nsIAsyncOutputStream> mOutput;
  nsCOMPtr<nsIEventQueue> mTarget;
  nsCOMPtr<ovBTHandshakeClient> mClient;
  nsCOMPtr<ovBTHandshakeTorrent> mTorrent;
  nsCOMPtr<ovIBTBinaryData> mInfoHash;
  nsCString mPeerName;
  nsCString mPeerID;
  nsCString mExpectedPeerID;
  bool mAnonymous = false;
  nsresult mErrorToSend = NS_OK;
  nsCOMPtr<ovITimerHandle> mTimerContext;
  bool mTimerCanceled = false;
  bool mFailed = false;
  PRInt32 mState = 0;
  PRInt32 mRole = eNoRole;
  std::vector<PRUint8> mDataBuf;
  PRUint32 mOffset = 0;
  PRUint32 mLeft = 0;
};

#endif  // OV_BITTORRENT_SRC_OVBTPEERCONNECTIONHANDLER_H_
