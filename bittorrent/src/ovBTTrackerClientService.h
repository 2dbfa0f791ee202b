// The HTTP tracker client: one request per registered torrent, driven by
// a 5000 ms timer on the network context's event queue. Requests wait in
// one of three lists: the send queue (due now), the in-flight list (at
// most 9 announces on the way) and the waiting list (between announces).
//
// mLock guards the map and the lists; it is released before any request
// announces, cancels or tells its context, so the BitTorrent client and
// the contexts are never called under it.
#ifndef OV_BITTORRENT_SRC_OVBTTRACKERCLIENTSERVICE_H_
#define OV_BITTORRENT_SRC_OVBTTRACKERCLIENTSERVICE_H_

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "bittorrent/src/ovBTTrackerRequest.h"
#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIBTTrackerClientService.h"
#include "ovINetworkContext.h"
#include "ovITimer.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovBTTrackerClientService final : public ovIBTTrackerClientService,
                                       public ovITimerCallback,
                                       public ovBTTrackerOwner {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTTRACKERCLIENTSERVICE
  OV_DECL_OVITIMERCALLBACK

  static constexpr PRUint32 kTimerMs = 5000;
  static constexpr size_t kMaxInFlight = 9;

  ovBTTrackerClientService();

  // Init over the given parts instead of the services (tests).
  nsresult InitWith(nsIEventQueue* aEventQueue, ovITimer* aTimer, std::shared_ptr<ovBTTrackerEnv> aEnv);
  nsresult OnRequestFinished(ovBTTrackerRequest* aItem) override;

  // Lets go of every request (tests end with it).
  void Shutdown();
  // The request of a key, whichever list holds it; null when none.
  already_AddRefed<ovBTTrackerRequest> FindRequest(const nsACString& aKey);
  size_t SendQueueLength();
  size_t InFlightLength();
  size_t WaitingLength();
  bool TimerScheduled();

 private:
  ~ovBTTrackerClientService() override;
  using Requests = std::deque<nsCOMPtr<ovBTTrackerRequest>>;
  void StartTimerLocked();
  nsresult ProcessRequestsLocked(Requests& aToCancel);
  // Moves the send queue's head into flight and announces it, while there
  // is room; aOnce: one only.
  nsresult SendQueued(bool aOnce);
  nsresult SendLoop(size_t aBudget, size_t& aOwed);
  static bool Remove(Requests& aList, ovBTTrackerRequest* aItem);

  ovMutex mLock;
  bool mInitialized = false;
  std::unordered_map<std::string, nsCOMPtr<ovBTTrackerRequest>> mRequests;
  Requests mSendQueue;
  Requests mWaiting;
  Requests mInFlight;
  nsCOMPtr<ovITimer> mTimer;
  nsCOMPtr<ovITimerHandle> mTimerHandle;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  std::shared_ptr<ovBTTrackerEnv> mEnv;
};

#endif  // OV_BITTORRENT_SRC_OVBTTRACKERCLIENTSERVICE_H_
