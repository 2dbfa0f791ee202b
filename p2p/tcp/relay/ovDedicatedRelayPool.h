// The dedicated relay pool: finds a hub that can relay for this host, ties
// this host to it (a bind request) and holds the tie for 30000 ms after it
// is made or last used, so that a peer asking for a robust relay can be
// given that hub. Listen's caller hears, once,
// OnAsyncResult(hub host information or null, null,
// "ovIDedicatedRelayPool.listen", status), only after the hub confirmed
// the tie ("rv" 0). One search runs at a time (Listen during it only
// waits for its outcome), at most 5 hub queries per search; an empty hub
// list is a failed query; a tie result or a timer for another tie is
// ignored; a tie the pool lets go of is untied.
//
// The pool runs on the network context's socket thread: Listen is called
// there (by the robust negotiator), the hub query answers there or inside
// the query, the tie's results come from its channel there and the hold
// timer is scheduled on the context's queue. The lock guards the state for
// callers elsewhere; nothing is called with it held. Shutdown unties.
#ifndef OV_P2P_TCP_RELAY_OVDEDICATEDRELAYPOOL_H_
#define OV_P2P_TCP_RELAY_OVDEDICATEDRELAYPOOL_H_

#include <functional>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsString.h"
#include "ovIHubInfoClientService.h"
#include "ovINetworkContext.h"
#include "ovIOnlineService.h"
#include "ovIOperationListener.h"
#include "ovITimer.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

#define OV_DEDICATEDRELAYPOOL_LISTEN "ovIDedicatedRelayPool.listen"
#define OV_IDEDICATEDRELAYPOOL_IID \
  { 0x3b7d0e19, 0x52c4, 0x4f0a, { 0x91, 0x6e, 0x2d, 0xa8, 0x47, 0x0c, 0xf3, 0x85 } }

class ovIDedicatedRelayPool : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDEDICATEDRELAYPOOL_IID)
  NS_IMETHOD Listen(ovIOperationListener* aListener) = 0;
  NS_IMETHOD AddHub(const char* aHubName) = 0;
  NS_IMETHOD GetHub(nsACString& aHubName) = 0;
};

class ovDedicatedRelayPool final : public ovIDedicatedRelayPool,
                                   public ovIOperationListener,
                                   public ovITimerCallback,
                                   public ovIHubInfoListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Listen(ovIOperationListener* aListener) override;
  NS_IMETHOD AddHub(const char* aHubName) override;
  NS_IMETHOD GetHub(nsACString& aHubName) override;
  OV_DECL_OVIOPERATIONLISTENER
  OV_DECL_OVITIMERCALLBACK
  OV_DECL_OVIHUBINFOLISTENER

  static const PRUint32 kHoldMs = 30000;
  static const PRInt32 kMaxQueries = 5;

  // Makes a tie object and then starts its bind to a hub.
  struct TieMaker {
    std::function<nsCOMPtr<ovIHubTieHandle>()> mCreate;
    std::function<nsresult(ovIHubTieHandle*, const nsACString&, ovIOperationListener*)> mStart;
  };

  explicit ovDedicatedRelayPool(ovINetworkContext* aNetworkContext);
  // Stand-ins for the hub source, the timer and the ties (tests).
  void SetParts(ovIHubInfoClientService* aHubs, ovITimer* aTimer, TieMaker aTies);
  // Drops the waiting callers unanswered, cancels the timer, unties.
  void Shutdown();

 private:
  ~ovDedicatedRelayPool() override;
  nsresult StartQuery();
  void Bind();
  // Lock held: re-arms the hold timer; NS_ERROR_NOT_AVAILABLE (and the
  // tie deleted into aDropped) when the timer has already fired.
  nsresult ProlongLocked(nsCOMPtr<ovIHubTieHandle>& aDropped) OV_REQUIRES(mLock);
  void DeleteTieLocked(nsCOMPtr<ovIHubTieHandle>& aDropped) OV_REQUIRES(mLock);
  void Finish(nsresult aStatus);
  nsCOMPtr<ovIHubInfoClientService> Hubs();

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovIHubInfoClientService> mHubs;
  nsCOMPtr<ovITimer> mTimerService;
  TieMaker mTies;
  std::vector<nsCOMPtr<ovIOperationListener>> mListeners OV_GUARDED_BY(mLock);
  nsCString mHub OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHubTieHandle> mTie OV_GUARDED_BY(mLock);
  bool mTieConfirmed OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  PRInt32 mQueries OV_GUARDED_BY(mLock) = 0;
  bool mSearching OV_GUARDED_BY(mLock) = false;
  bool mShutdown OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_P2P_TCP_RELAY_OVDEDICATEDRELAYPOOL_H_
