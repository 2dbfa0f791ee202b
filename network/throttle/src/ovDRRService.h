// Deficit round robin upload shaping: one service lock over the settings,
// the flow table and the tick; consumers are called back after it is let
// go. Ticks reschedule themselves on the thread that started them (the
// first one asking for credit). When the network closes, that thread goes
// with it: the ticks stop there and the next credit request starts them
// on its own thread. A direct OnTimer call without a subject runs one tick
// and schedules none.
#ifndef OV_NETWORK_THROTTLE_SRC_OVDRRSERVICE_H_
#define OV_NETWORK_THROTTLE_SRC_OVDRRSERVICE_H_

#include <unordered_map>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovIDRRService.h"
#include "ovITimer.h"
#include "ovITimerCallback.h"

// Most credit a flow can gather, whatever the limit.
#define OV_DRR_MAX_DEFICIT 10485760u

class ovDRRService final : public ovObserveSubscriber, public ovIDRRService, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDRRSERVICE
  OV_DECL_OVITIMERCALLBACK

  ovDRRService();

  // Bytes per tick for a limit (KiB/s, 0 none) and an interval (ms).
  static PRUint32 Quantum(PRUint32 aSpeedLimit, PRUint32 aTickInterval);
  PRUint32 CurrentQuantum();
  PRUint32 FlowCount();

 private:
  ~ovDRRService() override = default;

  struct Flow {
    nsCOMPtr<nsISupports> mPendingConsumer;
    PRUint32 mDeficitCounter = 0;
    PRUint8 mIdleTicks = 0;
    bool mUsed = true;
  };

  static nsresult OnPreStartup(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnNetworkClosed(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult ReadPreference();
  void StopTicks();
  nsresult StartLocked() OV_REQUIRES(mLock);
  nsresult ScheduleLocked() OV_REQUIRES(mLock);
  static nsISupports* Identity(nsISupports* aConsumer);

  ovMutex mLock;
  bool mTimerStarted OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovITimer> mTimer OV_GUARDED_BY(mLock);
  // The running tick chain: its pending entry, and the subject its entries
  // carry, so a tick of a stopped chain that was already due does nothing.
  nsCOMPtr<ovITimerHandle> mTickHandle OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mTickToken OV_GUARDED_BY(mLock);
  PRUint32 mTickInterval OV_GUARDED_BY(mLock) = 100;
  PRUint32 mSpeedLimit OV_GUARDED_BY(mLock) = 0;
  PRUint32 mReturnedCredit OV_GUARDED_BY(mLock) = 0;
  PRUint32 mQuantum OV_GUARDED_BY(mLock) = 107374182;
  PRUint32 mShare OV_GUARDED_BY(mLock) = 0;
  // Keyed by the consumer's nsISupports identity (not held: the flow is
  // dropped after two idle ticks).
  std::unordered_map<nsISupports*, Flow> mFlows OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<nsISupports>> mNotifications OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_THROTTLE_SRC_OVDRRSERVICE_H_
