/*
 * Finds peers for a torrent by querying source providers one at a time and passing each source
 * found to the peer management service as an anonymous peer. AddTorrentContext starts a chain in
 * which OnSourceFound handles an answer and then asks for the next one. When a period has used up
 * its answers, a timer event takes the place of the next query, and OnDelayedQuery resumes the
 * chain in a new period. RemoveTorrent ends it by emptying the provider list, which the later
 * steps check.
 */
#include "bittorrent/src/ovBTInternalSourceProvider.h"

#include <new>

#include "bittorrent/src/ovBTClock.h"
#include "nsServiceManagerUtils.h"
#include "ovIBTPeerManagementService.h"
#include "ovINetworkContext.h"
#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {
// The timer destroys an event it has taken even when it then fails; the
// destructor marks it here so the failing caller does not destroy it again.
thread_local PLEvent* sDestroyedWhilePosting = nullptr;
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS2(ovBTInternalSourceProvider, ovIBTTrackerClientService, ovISourceProviderCallback)

ovBTInternalSourceProvider::ovBTInternalSourceProvider() : mPeriodEnd(ovBTClock::Get()->Now()) {}

ovBTInternalSourceProvider::~ovBTInternalSourceProvider() = default;

nsresult ovBTInternalSourceProvider::Make(ovIBTTrackerClientService** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE_LOGGED(aResult, "aResult", NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  nsRefPtr<ovBTInternalSourceProvider> provider = new (std::nothrow) ovBTInternalSourceProvider();
  NS_ENSURE_TRUE_LOGGED(provider, "provider", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = provider->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  // The caller gets a reference of its own; the local one is released on return.
  NS_ADDREF(*aResult = provider);
  return NS_OK;
}

NS_IMETHODIMP ovBTInternalSourceProvider::Init() {
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // With no source service given, AddTorrentContext looks it up when it needs it.
  return InitWith(queue, timer, nullptr);
}

nsresult ovBTInternalSourceProvider::InitWith(nsIEventQueue* aEventQueue, ovITimer* aTimer,
                                              ovISourceService* aSourceService) {
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "aEventQueue", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aTimer, "aTimer", NS_ERROR_INVALID_ARG);
  mEventQueue = aEventQueue;
  mTimer = aTimer;
  mSourceService = aSourceService;
  mInitialized = true;
  return NS_OK;
}

void ovBTInternalSourceProvider::StartPeriod(PRTime aNow) { mPeriodEnd = aNow + kPeriod; }

nsresult ovBTInternalSourceProvider::QueryCurrent() {
  // Needs a non-empty list and mCurrent inside it; nothing is checked here.
  return mProviders[mCurrent]->QuerySource(this, mEventQueue);
}

void ovBTInternalSourceProvider::StopQueries() {
  // A set handle means the chain is waiting on the timer and has no query to cancel; without one,
  // the query of the current provider is cancelled.
  if (mTimerHandle) {
    nsCOMPtr<ovITimerHandle> handle = mTimerHandle.forget();
    handle->Cancel();
  } else if (!mProviders.empty()) {
    mProviders[mCurrent]->CancelQuery();
  }
}

NS_IMETHODIMP ovBTInternalSourceProvider::AddTorrentContext(ovITorrentContext* aTorrentContext) {
  NS_ENSURE_TRUE_LOGGED(aTorrentContext, "aTorrentContext", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIResource> resource;
  nsresult rv = aTorrentContext->GetResource(getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISourceService> sources = mSourceService;
  if (!sources) {
    sources = do_GetService(OV_SOURCESERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovISourceProvider> provider;
  rv = sources->GetSourceProvider(resource, getter_AddRefs(provider));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(provider, "provider", NS_ERROR_UNEXPECTED);
  // A query still outstanding from an earlier call would make the
  // provider refuse the new one and leave this object without a context.
  StopQueries();
  try {
    mProviders.push_back(provider);
  } catch (const std::bad_alloc&) {
    NS_ENSURE_SUCCESS(NS_ERROR_OUT_OF_MEMORY, NS_ERROR_OUT_OF_MEMORY);
  }
  mCurrent = 0;
  StartPeriod(ovBTClock::Get()->Now());
  // Set before the query, because OnSourceFound fails without a context.
  mTorrentContext = aTorrentContext;
  rv = QueryCurrent();
  if (NS_FAILED(rv)) {
    mTorrentContext = nullptr;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovBTInternalSourceProvider::RemoveTorrent(ovIBTBinaryData*) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // Must come before the list is cleared, since it indexes mProviders to cancel the query.
  StopQueries();
  mProviders.clear();
  mCurrent = 0;
  mTorrentContext = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovBTInternalSourceProvider::SetTrackerURL(ovIBTBinaryData*, const nsACString&) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  return NS_OK;
}

NS_IMETHODIMP ovBTInternalSourceProvider::GetTrackerURL(ovIBTBinaryData*, nsACString& aURL) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // The URL is empty whatever SetTrackerURL was given, as that call stores nothing.
  aURL.Truncate();
  return NS_OK;
}

NS_IMETHODIMP ovBTInternalSourceProvider::Reserved(ovIBTBinaryData*, nsISupports*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP ovBTInternalSourceProvider::OnSourceFound(nsresult aStatus, const nsACString& aSource) {
  ++mAnswers;
  PRTime now = ovBTClock::Get()->Now();
  // An answer that comes after RemoveTorrent ends here without a new query.
  if (mProviders.empty()) return NS_OK;
  NS_ENSURE_TRUE_LOGGED(mTorrentContext, "mTorrentContext", NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> service;
  nsresult rv = mTorrentContext->GetPeerManagementService(getter_AddRefs(service));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTPeerManagementService> peers = do_QueryInterface(service, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_SUCCEEDED(aStatus)) {
    // mCurrent stays, so a provider that found a source is asked again. The result is ignored: a
    // peer that is not taken does not stop the chain.
    peers->AddAnonymousPeer(aSource, PR_TRUE);
  } else if (++mCurrent >= mProviders.size()) {
    // Every provider up to the last has now failed once since the index was last 0. With two
    // providers, failures move mCurrent from 0 to 1 and then to 2, which wraps to 0 and reports a
    // failed tracker response.
    mCurrent = 0;
    peers->OnTrackerResponse(PR_FALSE);
  }
  // Comes before the limit test, so an answer arriving after the period ended counts towards no
  // limit and leads to a query at once. It also keeps the delay below from being computed with a
  // period end already past.
  if (now >= mPeriodEnd) {
    mAnswers = 0;
    StartPeriod(now);
  }
  if (mAnswers < kAnswersPerPeriod) {
    rv = QueryCurrent();
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  auto* event = new (std::nothrow) DelayedQuery();
  NS_ENSURE_TRUE_LOGGED(event, "event", NS_ERROR_OUT_OF_MEMORY);
  event->mOwner = this;
  // The event's mOwner is a raw pointer, so this reference keeps the provider alive until
  // DestroyDelayedQuery releases it.
  NS_ADDREF(this);
  PL_InitEvent(&event->mEvent, this, &HandleDelayedQuery, &DestroyDelayedQuery);
  // Microseconds become whole milliseconds, rounded down: 1500999 gives 1500. The event may thus
  // be due just before the period ends, which does not matter as OnDelayedQuery starts a new
  // period itself.
  PRUint32 delay = PRUint32((mPeriodEnd - now) / PR_USEC_PER_MSEC);
  nsCOMPtr<ovITimerHandle> handle;
  // An address left from an earlier event could equal that of this one if the memory was reused,
  // so the mark is cleared before the post.
  sDestroyedWhilePosting = nullptr;
  rv = mTimer->PostEventDelayed(delay, mEventQueue, &event->mEvent, getter_AddRefs(handle));
  if (NS_FAILED(rv)) {
    // Only the address is compared; the event may already be deleted.
    if (sDestroyedWhilePosting != &event->mEvent) PL_DestroyEvent(&event->mEvent);
    sDestroyedWhilePosting = nullptr;
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mTimerHandle = handle;
  return NS_OK;
}

void* ovBTInternalSourceProvider::HandleDelayedQuery(PLEvent* aEvent) {
  // The cast relies on mEvent lying at the very start of DelayedQuery.
  reinterpret_cast<DelayedQuery*>(aEvent)->mOwner->OnDelayedQuery();
  return nullptr;
}

void ovBTInternalSourceProvider::DestroyDelayedQuery(PLEvent* aEvent) {
  auto* event = reinterpret_cast<DelayedQuery*>(aEvent);
  sDestroyedWhilePosting = aEvent;
  NS_RELEASE(event->mOwner);
  delete event;
}

void ovBTInternalSourceProvider::OnDelayedQuery() {
  // The timer is spent, so the handle goes first; otherwise StopQueries would cancel it instead of
  // the query made below.
  mTimerHandle = nullptr;
  if (mProviders.empty()) return;
  mAnswers = 0;
  StartPeriod(ovBTClock::Get()->Now());
  nsresult rv = QueryCurrent();
  // An event has no caller to return the failure to, so it is only logged.
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "QuerySource failed");
}
