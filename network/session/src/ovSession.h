// One session over one XML stream (see ovISession.h). Made only by the
// session service; users hold its referent.
#ifndef OV_NETWORK_SESSION_SRC_OVSESSION_H_
#define OV_NETWORK_SESSION_SRC_OVSESSION_H_

#include <map>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPeerIdentification.h"
#include "ovISession.h"
#include "ovITimer.h"
#include "ovITimerHandle.h"
#include "ovIXmlPacket.h"
#include "ovIXmlProtocol.h"

class ovSessionReferent;

class ovSession final : public ovISession, public ovIPacketFilterRegistry, public ovIXmlProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSENDER
  OV_DECL_OVISESSION
  OV_DECL_OVIPACKETFILTERREGISTRY
  OV_DECL_OVIXMLPROTOCOLLISTENER

  enum : PRUint32 { kUsable = 1, kOpen = 2, kShutdownSent = 4, kShutdownReceived = 8 };
  // The idle shutdown: no timer, the timer armed, closing (which stays).
  enum class IdleState : PRUint32 { kNoTimer = 0, kTimerArmed = 1, kClosing = 2 };
  // A received packet on its way through the filters, and a Close asked
  // for meanwhile, which the dispatch carries out when it ends.
  enum class DispatchState : PRUint32 { kIdle = 0, kDispatching = 1, kCloseAfterDispatch = 2 };

  ovSession();

  // For the session service. aQueue stands in for the context's event
  // queue when there is no context (sessions built directly in tests).
  void SetPeerId(const nsACString& aPeerId);
  nsresult InitOutgoing(ovINetworkContext* aContext, ovIXmlProtocol* aProtocol, nsIEventQueue* aQueue = nullptr);
  nsresult InitIncoming(ovINetworkContext* aContext, ovIXmlProtocol* aProtocol, const nsACString& aStreamID,
                        nsIEventQueue* aQueue = nullptr);
  // NS_ERROR_NOT_CONNECTED once the session is no longer usable.
  nsresult GetReferent(ovISession** aResult);
  // The clock of the acknowledgement and idle timers; the timer service
  // unless set before Init.
  void SetTimer(ovITimer* aTimer);
  bool IsUsable();
  bool IsReferent(ovISession* aSession) { return aSession == Referent(); }

  // The referent's hooks, called with mLock held.
  void Referenced() OV_REQUIRES(mLock);
  void Unreferenced() OV_REQUIRES(mLock);
  ovMutex& Lock() OV_RETURN_CAPABILITY(mLock) { return mLock; }

  // Timer events, on the event queue's thread.
  void OnAckTimeout(PRUint32 aAckID);
  void OnIdleTimer();

 private:
  ~ovSession();

  nsresult Store(ovINetworkContext* aContext, ovIXmlProtocol* aProtocol, nsIEventQueue* aQueue);
  void CancelIdleTimer() OV_REQUIRES(mLock);
  nsresult Report(PRUint32 aAckID, nsresult aStatus, const nsACString& aMessage);
  // Whoever takes a packet out of the pending table owns its one outcome:
  // a packet allowed offline goes to the store only from there.
  bool TakePending(ovIXmlPacket* aPacket);
  nsresult DeliverOffline(ovIXmlPacket* aPacket);
  // Offline delivery whose failure is the packet's one status.
  nsresult DeliverOfflineOrReport(ovIXmlPacket* aPacket);
  nsresult HandleControl(ovIXmlPacket* aPacket);
  nsresult SendControl(const char* aName, int aKeep);
  void SendShutdown();
  void SetKeepReference(bool aKeep);
  nsresult SchedulePacketTimer(PRUint32 aMilliseconds, PRUint32 aAckID, ovITimerHandle** aHandle);
  ovISession* Referent();

  ovMutex mLock;
  nsCOMPtr<ovISession> mKeepReference OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mShutdownReference OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimer> mTimer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIXmlProtocol> mXmlProtocol OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovISessionListener>> mListeners OV_GUARDED_BY(mLock);
  ovMutex mFilterLock;
  std::map<std::string, nsCOMPtr<ovIPacketFilter>> mFilterTable OV_GUARDED_BY(mFilterLock);
  std::vector<std::pair<PRUint32, nsCOMPtr<ovIPacketFilter>>> mFilterList OV_GUARDED_BY(mFilterLock);
  nsCOMPtr<ovIPeerIdentification> mPeerIdent OV_GUARDED_BY(mLock);
  nsCString mPeerId OV_GUARDED_BY(mLock);
  nsCString mStreamID OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mIdleTimer OV_GUARDED_BY(mLock);
  std::atomic<PRUint32> mAckTimeout{OV_SESSION_ACK_TIMEOUT_MS};
  PRUint32 mNextAckID OV_GUARDED_BY(mLock) = 0;
  ovMutex mAckLock;
  std::map<PRUint32, nsCOMPtr<ovIXmlPacket>> mPending OV_GUARDED_BY(mAckLock);
  DispatchState mDispatchState OV_GUARDED_BY(mLock) = DispatchState::kIdle;
  ovSessionReferent* mReferent;
  PRUint32 mFlags OV_GUARDED_BY(mLock) = kUsable;
  IdleState mIdleState OV_GUARDED_BY(mLock) = IdleState::kNoTimer;
  nsresult mCondition OV_GUARDED_BY(mLock) = NS_OK;
};

#endif  // OV_NETWORK_SESSION_SRC_OVSESSION_H_
