// Finds the peers of one of the product's own (tracker-less) torrents
// through the source exchange instead of an HTTP tracker: each source the
// resource's source provider names is handed to the torrent context as a
// peer known by its contact id alone (the peer's common name, so the
// context dials it over TLS), to be connected at once.
//
// One object per torrent context, made by the context's swarm and used
// like the tracker client. It throttles itself in periods of 300 s: the
// first nine answers of a period are each followed at once by a new
// query; after the tenth it waits for the period's end.
//
// No lock: the context calls it on the network context's event queue, the
// providers answer on that queue and the delayed query runs there, so
// every call must come from that one thread.
#ifndef OV_BITTORRENT_SRC_OVBTINTERNALSOURCEPROVIDER_H_
#define OV_BITTORRENT_SRC_OVBTINTERNALSOURCEPROVIDER_H_

#include <vector>

#include <prtime.h>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIBTTrackerClientService.h"
#include "ovISourceProvider.h"
#include "ovISourceService.h"
#include "ovITimer.h"
#include "ovITimerHandle.h"
#include "ovITorrentContext.h"
#include "plevent.h"

class ovBTInternalSourceProvider final : public ovIBTTrackerClientService, public ovISourceProviderCallback {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  OV_DECL_OVIBTTRACKERCLIENTSERVICE
  OV_DECL_OVISOURCEPROVIDERCALLBACK

  static constexpr PRTime kPeriod = PRTime(300) * PR_USEC_PER_SEC;
  static constexpr PRUint32 kAnswersPerPeriod = 10;

  ovBTInternalSourceProvider();

  // A new provider, already Init'ed over the network context's queue and
  // the timer service: what the swarm registers a product torrent with
  // (nsresult (*)(ovIBTTrackerClientService**)). Nothing is handed out
  // when Init fails.
  static nsresult Make(ovIBTTrackerClientService** aResult);

  // Init over the given parts instead of the services (tests). A null
  // source service: the registered one, taken when a context is added.
  nsresult InitWith(nsIEventQueue* aEventQueue, ovITimer* aTimer, ovISourceService* aSourceService);

  size_t ProviderCount() const { return mProviders.size(); }
  size_t CurrentProvider() const { return mCurrent; }
  PRUint32 AnswersInPeriod() const { return mAnswers; }
  PRTime PeriodEnd() const { return mPeriodEnd; }
  bool DelayedQueryPending() const { return mTimerHandle != nullptr; }

 private:
  ~ovBTInternalSourceProvider() override;
  struct DelayedQuery {
    PLEvent mEvent;
    ovBTInternalSourceProvider* mOwner;
  };
  static void* HandleDelayedQuery(PLEvent* aEvent);
  static void DestroyDelayedQuery(PLEvent* aEvent);
  void OnDelayedQuery();
  void StartPeriod(PRTime aNow);
  nsresult QueryCurrent();
  // Withdraws whatever is outstanding: the delayed query or the current
  // provider's query.
  void StopQueries();

  bool mInitialized = false;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCOMPtr<ovITimer> mTimer;
  nsCOMPtr<ovISourceService> mSourceService;
  nsCOMPtr<ovITimerHandle> mTimerHandle;
  nsCOMPtr<ovITorrentContext> mTorrentContext;
  std::vector<nsCOMPtr<ovISourceProvider>> mProviders;
  size_t mCurrent = 0;
  PRUint32 mAnswers = 0;
  PRTime mPeriodEnd;
};

#endif  // OV_BITTORRENT_SRC_OVBTINTERNALSOURCEPROVIDER_H_
