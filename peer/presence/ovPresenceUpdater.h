// Delivers one Presence packet to one contact over a kept-alive session,
// and sends it again when the session cannot deliver it: after 2, 2, 4 and
// 8 minutes (plus 10 to 30 s each), then never. The retries stop once the
// contact is online, the user goes offline or the network goes down.
//
// Lives as long as its holders: the presence service during Send, then the
// session (send callback), the timer and the contact's listener list. The
// lock guards the retry state only; no network call is made under it, and
// it may be held while the updater leaves the presence service's listener
// list (never the other way round).
#ifndef OV_PEER_PRESENCE_OVPRESENCEUPDATER_H_
#define OV_PEER_PRESENCE_OVPRESENCEUPDATER_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "ovINetworkContext.h"
#include "ovIPacketSender.h"
#include "ovIPresenceService.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"
#include "ovIXmlPacket.h"

class ovIResource;

// What the updater's retries run on; the tests give their own clock.
class ovPresenceRetryClock {
 public:
  virtual ~ovPresenceRetryClock() = default;
  virtual nsresult Schedule(PRUint32 aMilliseconds, ovITimerCallback* aCallback, ovITimerHandle** aHandle) = 0;
  virtual PRUint32 Random() = 0;
};

class ovPresenceUpdater final : public ovIPacketStatusListener,
                                public ovITimerCallback,
                                public nsIObserver,
                                public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSTATUSLISTENER
  OV_DECL_OVITIMERCALLBACK
  NS_DECL_NSIOBSERVER

  static constexpr int kRetryCount = 5;
  // Minutes before each retry; 0 ends them.
  static constexpr PRUint32 kRetryMinutes[kRetryCount] = {2, 2, 4, 8, 0};
  static PRUint32 RetryDelay(PRUint32 aMinutes, PRUint32 aRandom) {
    return aMinutes * 60000u + (aRandom % 20000u) + 10000u;
  }

  ovPresenceUpdater(ovINetworkContext* aContext, const nsACString& aStatus);
  nsresult Send(const nsACString& aPeerId, ovIResource* aPeer, PRBool aFull);

  // The clock every later updater uses (null: the platform timer and the
  // core random generator). Tests only.
  static void SetClockForTesting(ovPresenceRetryClock* aClock);

 private:
  ~ovPresenceUpdater() = default;
  nsresult BuildPacket(ovIResource* aPeer, ovIXmlPacket** aResult);
  nsresult SendOverSession();
  nsresult SendPacketOverSession(ovIXmlPacket* aPacket, const nsCString& aPeerId);
  nsresult ScheduleRetry();
  void CancelRetry();
  void StopObserving() OV_REQUIRES(mLock);
  void ForbidRetries();

  // Told presence changes of the contact; the updater itself does not
  // answer ovIPresenceListener.
  class ContactListener;
  void OnContactPresence(ovIPeerPresence* aPresence);

  nsCOMPtr<ovINetworkContext> mContext;
  const nsCString mStatus;
  ovPresenceRetryClock* mClock;

  ovMutex mLock;
  bool mFull OV_GUARDED_BY(mLock) = false;
  nsCString mPeerId OV_GUARDED_BY(mLock);
  bool mObserving OV_GUARDED_BY(mLock) = false;
  bool mRetryAllowed OV_GUARDED_BY(mLock) = true;
  nsCOMPtr<ovIXmlPacket> mPacket OV_GUARDED_BY(mLock);
  int mRetryIndex OV_GUARDED_BY(mLock) = 0;
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPresenceListener> mContactListener OV_GUARDED_BY(mLock);
};

#endif  // OV_PEER_PRESENCE_OVPRESENCEUPDATER_H_
