/*
 * Collects peer names for one resource, hands them to downloads at random and asks some of those
 * peers for further names. The position of a name in mSources identifies it everywhere: as a bit
 * in mOnline, in mAssumedOnline and in a provider's used-sources bitmap, and as the key in
 * mLastAsked. Names are therefore only appended, never moved or removed. Init must succeed before
 * CreateSourceProvider, which starts a timer chain that PeriodicQuery keeps going by rescheduling
 * itself. FindSomeSource either picks a name or leaves the caller in mWaiting, which AddSources
 * empties when a new name arrives. Presence changes only flip bits and may trigger one request.
 */
#include "protocol/src/ovSourceProviderMediator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovINetworkContext.h"
#include "ovIResourceDesc.h"
#include "ovIResourceValueList.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "ovSourceErrors.h"
#include "protocol/src/ovSourceClock.h"
#include "protocol/src/ovSourceProvider.h"
#include "protocol/src/ovSourceService.h"

#define OV_LOG_MODULE "sourceexchange"

namespace {

// Passed to Schedule by PeriodicQuery and compared in OnTimer, which refuses a timer with another
// name.
const char kPeriodicQuery[] = "PeriodicQuery";
const char kNewSource[] = "new-source-available";

// Copies by pointer and length, so the whole name takes part in the lookup; mIndexOf and its
// callers must build keys the same way.
std::string Key(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

}  // namespace

OV_IMPL_QUERY_INTERFACE_WEAKREFERENCE(ovSourceProviderMediator, ovIPacketStatusListener, ovIPresenceListener,
                                      ovITimerCallback)

ovSourceProviderMediator::ovSourceProviderMediator() = default;
ovSourceProviderMediator::~ovSourceProviderMediator() = default;

// --- life ---

nsresult ovSourceProviderMediator::Init(ovIResource* aResource, ovSourceService* aSrcServ) {
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aSrcServ, "aSrcServ", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mInitializing, "!mInitializing", NS_ERROR_FAILURE);
  // Stays set when a later step fails, so a second Init on the same object is refused. LoadSources
  // also depends on it being set.
  mInitializing = true;
  nsresult rv;
  nsCOMPtr<ovIBitmap> online = do_CreateInstance(OV_BITMAP_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Both bitmaps start with no bits; AddSource grows them together with mSources.
  rv = online->Init(0);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBitmap> assumed;
  rv = online->Clone(getter_AddRefs(assumed));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mSourcesLock);
    mOnline = online;
    mAssumedOnline = assumed;
  }
  mRandom = do_GetService(OV_RANDOMGENERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context;
  rv = aSrcServ->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->GetEventQueue(getter_AddRefs(mNetworkEQ));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aResource->GetId(mResourceId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Has to be read before LoadSources, because GetPeerStatus compares each name with it. The
  // result is not checked: an empty id merely switches that comparison off.
  credentials->GetUserId(mUserId);
  mSourceService = aSrcServ;
  rv = LoadSources(aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "There is currently %d sources available for resource %s",
              int(SourceCount()), mResourceId.get());
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Registered with no lock held, since OnPresenceChanged takes mSourcesLock itself.
  rv = presence->AddPresenceListener(nsCString(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // mSourcesLock covers the size and mQueryLock the walk. The order drawn here fits the sources
    // loaded so far; later additions are taken into account when the walk comes round and draws
    // again.
    ovMutexLock sources(mSourcesLock);
    ovMutexLock query(mQueryLock);
    rv = ResetQueryOrder(PRUint32(mSources.size()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  mInitializing = false;
  mInitialized = true;
  return NS_OK;
}

// Ends the timer chain for good. PeriodicQuery tests mShutDown under mQueryLock again just before
// it schedules, so a run that is already sending cannot set a new timer after the handle has been
// taken out here.
void ovSourceProviderMediator::Shutdown() {
  nsCOMPtr<ovITimerHandle> handle;
  {
    ovMutexLock lock(mQueryLock);
    mShutDown = true;
    handle.swap(mTimerHandle);
  }
  if (handle) handle->Cancel();
  nsresult rv;
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  if (presence) presence->RemovePresenceListener(nsCString(), this);
}

// --- sources ---

nsresult ovSourceProviderMediator::LoadSources(ovIResource* aResource) {
  NS_ENSURE_TRUE(mInitializing, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = aResource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(metadata, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> cache;
  // A resource without this child is no error: the mediator starts empty and gets its names
  // through AddSources.
  if (NS_FAILED(metadata->GetChild(nsCString(OV_RESOURCE_NS), nsCString("Source"), getter_AddRefs(cache))) ||
      !cache) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Source info child-resource not found in resource %s",
                mResourceId.get());
    return NS_OK;
  }
  nsCOMPtr<ovIResourceValueList> values;
  rv = cache->GetPropertyValues(nsCString("PeerCommonName"), getter_AddRefs(values));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 count = 0;
  rv = values->GetCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  // Held over the whole loop because AddSource requires it. A name listed twice is skipped there
  // and keeps its first index.
  ovMutexLock lock(mSourcesLock);
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString name;
    rv = values->GetValue(i, name);
    NS_ENSURE_SUCCESS(rv, rv);
    bool added = false;
    rv = AddSource(name, &added);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Every failure on the way, from a missing service to an unreadable status, ends as Offline, so a
// peer is handed out only on a positive answer.
ovSourceProviderMediator::Status ovSourceProviderMediator::GetPeerStatus(const nsCString& aName) {
  // The local user may be in the list and then takes up an index like any other name, but never
  // gets a bit in either bitmap.
  if (!mUserId.IsEmpty() && aName.Equals(mUserId)) return Status::Offline;
  nsresult rv;
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  if (!presence) return Status::Offline;
  nsCOMPtr<ovIPeerPresence> peer;
  PRInt32 status = OV_PRESENCE_OFFLINE;
  if (NS_FAILED(presence->GetPeerPresence(aName, nullptr, getter_AddRefs(peer))) || !peer ||
      NS_FAILED(peer->GetPeerPresenceStatus(&status)))
    return Status::Offline;
  if (status == OV_PRESENCE_ONLINE) return Status::Online;
  if (status == OV_PRESENCE_UNDETERMINED || status == OV_PRESENCE_PENDING) return Status::AssumedOnline;
  return Status::Offline;
}

// Gives the name the next free index and grows both bitmaps by one clear bit. With three names
// known, the fourth gets index 3 and both bitmaps become 4 bits long. Only then may a bit be set
// for it, according to its present status.
nsresult ovSourceProviderMediator::AddSource(const nsCString& aName, bool* aAdded) {
  *aAdded = false;
  if (mIndexOf.count(Key(aName))) return NS_OK;
  const Status status = GetPeerStatus(aName);
  const PRUint32 index = PRUint32(mSources.size());
  try {
    mSources.push_back(aName);
    mIndexOf.emplace(Key(aName), index);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  nsresult rv = mOnline->Resize(index + 1, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mAssumedOnline->Resize(index + 1, PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  *aAdded = true;
  switch (status) {
    case Status::Online: {
      rv = mOnline->SetBit(index, PR_TRUE);
      NS_ENSURE_SUCCESS(rv, rv);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Available source %s for resource %s, its status is Online",
                  aName.get(), mResourceId.get());
      // Taken inside mSourcesLock, which the caller holds; the reverse order could deadlock with
      // PeriodicQuery.
      ovMutexLock lock(mQueryLock);
      // Time 0 stands for never asked, so the next periodic run may choose this peer at once.
      // Sources that are not online get their entry later, in QueryPeerCameOnline.
      rv = SetLastAsked(index, 0, true);
      NS_ENSURE_SUCCESS(rv, rv);
      break;
    }
    case Status::AssumedOnline:
      rv = mAssumedOnline->SetBit(index, PR_TRUE);
      NS_ENSURE_SUCCESS(rv, rv);
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Available source %s for resource %s, its status is AssumedOnline",
                  aName.get(), mResourceId.get());
      break;
    case Status::Offline:
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Available source %s for resource %s, its status is Offline",
                  aName.get(), mResourceId.get());
      break;
  }
  return NS_OK;
}

nsresult ovSourceProviderMediator::AddSources(const std::vector<nsCString>& aNames) {
  NS_ENSURE_TRUE_LOGGED(mInitialized != mInitializing,
                        "(mInitialized && (!mInitializing)) || ((!mInitialized) && mInitializing)",
                        NS_ERROR_NOT_INITIALIZED);
  bool anyNew = false;
  {
    ovMutexLock lock(mSourcesLock);
    for (const nsCString& name : aNames) {
      bool added = false;
      nsresult rv = AddSource(name, &added);
      NS_ENSURE_SUCCESS(rv, rv);
      anyNew = anyNew || added;
    }
  }
  // A new name wakes the waiting providers whatever its status, while names already known wake
  // nobody. The call comes after mSourcesLock is released.
  if (anyNew) NotifyNewSource();
  return NS_OK;
}

void ovSourceProviderMediator::NotifyNewSource() {
  std::vector<nsCOMPtr<nsIWeakReference>> waiting;
  {
    ovMutexLock lock(mProvidersLock);
    // Swapping empties the list in one step, so a provider is told once and must come through
    // FindSomeSource again to be told of the next source. It also lets Observe run without the
    // lock, which a renewed request would need.
    waiting.swap(mWaiting);
  }
  for (const auto& reference : waiting) {
    // A provider that has gone away in the meantime resolves to null and is skipped.
    nsCOMPtr<nsIObserver> provider = do_QueryReferent(reference);
    if (provider) provider->Observe(nullptr, kNewSource, nullptr);
  }
}

// --- handing out ---

nsresult ovSourceProviderMediator::FindSomeSource(nsIWeakReference* aContext, ovIBitmap* aUsedSources,
                                                  nsACString& aResult) {
  // Both ways of finding nothing leave aContext in mWaiting, but the codes differ:
  // OV_ERROR_NO_SOURCES_KNOWN means the list is empty, NS_ERROR_NOT_AVAILABLE that no known source
  // can be used now. Only the second case may lead to a distributed query, as an empty list offers
  // nobody to ask.
  NS_ENSURE_TRUE_LOGGED(aContext, "aContext", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aUsedSources, "aUsedSources", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mSourcesLock);
    if (mSources.empty()) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "There are currently no sources for resource %s", mResourceId.get());
      // mProvidersLock comes before mSourcesLock, so this one must be given up first rather than
      // nesting the other inside it.
      lock.Unlock();
      ovMutexLock providers(mProvidersLock);
      if (std::find(mWaiting.begin(), mWaiting.end(), aContext) == mWaiting.end()) mWaiting.emplace_back(aContext);
      return OV_ERROR_NO_SOURCES_KNOWN;
    }
    PRUint32 size = 0;
    nsresult rv = aUsedSources->GetSize(&size);
    NS_ENSURE_SUCCESS(rv, rv);
    // The list may have grown since this provider last asked. A bitmap of 5 bits with 7 known
    // sources is extended by bits 5 and 6, both clear, so the new sources count as unused.
    if (size != mSources.size()) {
      rv = aUsedSources->Resize(PRUint32(mSources.size()), PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // Any failure here, not just a lack of candidates, moves on to the assumed ones.
    if (NS_SUCCEEDED(PickSource(mOnline, aUsedSources, aResult))) return NS_OK;
    if (NS_SUCCEEDED(PickSource(mAssumedOnline, aUsedSources, aResult))) return NS_OK;
  }
  bool due = false;
  {
    ovMutexLock providers(mProvidersLock);
    ovMutexLock query(mQueryLock);
    if (std::find(mWaiting.begin(), mWaiting.end(), aContext) == mWaiting.end()) mWaiting.emplace_back(aContext);
    const PRTime now = ovSourceClock::Get()->Now();
    // The limit starts at 0, so the first shortage sends at once; a query at 1000 s blocks others
    // until 2200 s. The new limit is stored under the lock before anything is sent, so two
    // providers failing together cannot both start a query. It is used up even if no peer turns
    // out to be suitable.
    if (now >= mNextDistributedQuery) {
      mNextDistributedQuery = now + kDistributedQueryUs;
      due = true;
    } else {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                  "There are currently no source for resource %s and it is too early to send distributed query",
                  mResourceId.get());
    }
  }
  // Called after both locks are released, because DistributedQuery takes mSourcesLock and
  // mQueryLock itself.
  if (due) DistributedQuery();
  return NS_ERROR_NOT_AVAILABLE;
}

nsresult ovSourceProviderMediator::PickSource(ovIBitmap* aCandidates, ovIBitmap* aUsedSources, nsACString& aResult) {
  for (;;) {
    nsCOMPtr<ovIBitmap> free;
    nsresult rv = aUsedSources->Clone(getter_AddRefs(free));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = free->Invert();
    NS_ENSURE_SUCCESS(rv, rv);
    // Leaves the candidates that are not yet used: with candidates 0, 2 and 3 and source 2 used,
    // bits 0 and 3 remain and one of them is drawn at random.
    rv = free->And(aCandidates);
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 index = 0;
    if (NS_FAILED(free->GetRandomSetBit(&index))) return NS_ERROR_NOT_AVAILABLE;
    // Marked before the check for disabled sources, which is what ends the loop: each pass uses up
    // one candidate. A disabled source thus stays used for this provider until its bitmap is
    // cleared.
    rv = aUsedSources->SetBit(index, PR_TRUE);
    NS_ENSURE_SUCCESS(rv, rv);
    const nsCString& name = mSources[index];
    bool disabled = false;
    rv = mSourceService->IsSourceDisabled(name, &disabled);
    NS_ENSURE_SUCCESS(rv, rv);
    if (disabled) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "FindSomeSource is ignoring %s because it is disabled now", name.get());
      continue;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "FindSomeSource is providing source %s", name.get());
    aResult = name;
    return NS_OK;
  }
}

// --- queries ---

PRUint32 ovSourceProviderMediator::QueryModulusFor(PRUint32 aSourceCount) {
  // 0 to 128 sources give 128, 129 give 256 and 300 give 512. From 16385 upwards the result is
  // 32768, so with more sources than that the walk does not reach the highest indexes.
  PRUint32 m = 128;
  while (m < aSourceCount && m != 32768) m *= 2;
  return m;
}

// Draws a new pseudo-random order for the walk over the source indexes. Both numbers are drawn
// before any member changes, so a failure leaves the old order intact.
nsresult ovSourceProviderMediator::ResetQueryOrder(PRUint32 aSourceCount) {
  PRUint32 r1 = 0, r2 = 0;
  nsresult rv = mRandom->GetRandomInt(&r1);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mRandom->GetRandomInt(&r2);
  NS_ENSURE_SUCCESS(rv, rv);
  mModulus = QueryModulusFor(aSourceCount);
  // |r| of a signed 32-bit draw.
  const PRUint32 a1 = PRUint32(std::abs(PRInt64(PRInt32(r1))));
  // Widened to 64 bits before abs, because the lowest 32-bit value has no positive counterpart in
  // 32 bits. A draw of 0xFFFFFFFF counts as -1 and gives 1; 0x80000000 gives 2147483648, which
  // still fits the unsigned type.
  const PRUint32 a2 = PRUint32(std::abs(PRInt64(PRInt32(r2))));
  // Yields 1, 5, 9 and so on up to 77; a draw of 33 gives 13 * 4 + 1 = 53. The multiplier must be
  // one more than a multiple of 4: together with the odd increment 17 and a power of two as
  // modulus, this makes the walk visit every value below the modulus once before it repeats.
  mMultiplier = (a1 % 20) * 4 + 1;
  mStart = a2 % mModulus;
  // Marks that mStart itself has not been handed out yet.
  mCurrent = -1;
  return NS_OK;
}

// Returns the next step of the walk, which can lie beyond the last source, so the caller has to
// check it. The position survives between queries, and the next one goes on where the last stopped
// instead of favouring the same peers.
PRUint32 ovSourceProviderMediator::NextQueryIndex(PRUint32 aSourceCount) {
  if (mCurrent == -1) {
    mCurrent = mStart;
  } else {
    // With modulus 128, multiplier 5 and start 120 the walk goes 120, then 617 % 128 = 105, then
    // 542 % 128 = 30.
    mCurrent = (PRInt64(mCurrent) * mMultiplier + 17) % mModulus;
    // Back at the start means the cycle is complete. A fresh order is drawn for the present number
    // of sources, which is where a larger modulus takes effect.
    if (mCurrent == PRInt64(mStart)) {
      // mCurrent still equals mStart when the draw fails, so the next call carries on through the
      // old cycle.
      if (NS_FAILED(ResetQueryOrder(aSourceCount))) return mModulus;
      mCurrent = mStart;
    }
  }
  return PRUint32(mCurrent);
}

// With aOnlyWhenAbsent a time already recorded is kept, so adding or seeing a peer again does not
// lift its waiting period.
nsresult ovSourceProviderMediator::SetLastAsked(PRUint32 aIndex, PRTime aTime, bool aOnlyWhenAbsent) {
  auto found = mLastAsked.find(aIndex);
  if (found != mLastAsked.end()) {
    if (!aOnlyWhenAbsent) found->second = aTime;
    return NS_OK;
  }
  try {
    mLastAsked.emplace(aIndex, aTime);
    mAskedOrder.push_back(aIndex);
  } catch (const std::bad_alloc&) {
    // Keeps the map and mAskedOrder in step when the second insertion fails; PeriodicQuery gives
    // up if it meets a key without a time.
    mLastAsked.erase(aIndex);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult ovSourceProviderMediator::DistributedQuery() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Starting distibuted query for sources, resource %s", mResourceId.get());
  std::vector<nsCString> targets;
  {
    ovMutexLock sources(mSourcesLock);
    ovMutexLock query(mQueryLock);
    size_t remaining = mSources.size();
    // Ends with three targets or after as many valid indexes as there are sources. Steps that name
    // no source are not counted: with 5 sources and modulus 128 most steps fall into the gap and
    // are passed over.
    while (remaining >= 1 && targets.size() != kDistributedQueryPeers) {
      const PRUint32 i = NextQueryIndex(PRUint32(mSources.size()));
      if (i >= mSources.size()) continue;
      PRBool assumed = PR_FALSE;
      mAssumedOnline->GetBit(i, &assumed);
      --remaining;
      if (assumed) targets.push_back(mSources[i]);
    }
  }
  // Sent outside the locks: the session layer may answer on this thread.
  PRUint32 sent = 0;
  for (const nsCString& peer : targets) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "Sending SourceRequest (peer %s, resource %s) [queries to assumed online peers, max 3 every 20 minutes]",
                peer.get(), mResourceId.get());
    // A failed send is only left out of the logged count; the peer is not replaced by another.
    if (NS_SUCCEEDED(mSourceService->SendSourceRequest(peer, mResourceId, this))) ++sent;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sent %d queries for sources, resource %s", int(sent), mResourceId.get());
  return NS_OK;
}

// Asks at most one peer per run, the online one whose last request is longest ago, and then sets
// the timer for the next run whether or not anyone was asked.
nsresult ovSourceProviderMediator::PeriodicQuery() {
  nsCString target;
  {
    ovMutexLock sources(mSourcesLock);
    ovMutexLock query(mQueryLock);
    if (mShutDown) return NS_OK;
    std::vector<std::pair<PRTime, PRUint32>> order;
    order.reserve(mAskedOrder.size());
    for (PRUint32 key : mAskedOrder) {
      auto found = mLastAsked.find(key);
      if (found == mLastAsked.end()) return NS_ERROR_UNEXPECTED;
      order.emplace_back(found->second, key);
    }
    // Stable, so peers with equal times, such as those never asked, keep the order in which they
    // were entered.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const PRTime now = ovSourceClock::Get()->Now();
    for (const auto& [time, key] : order) {
      PRBool online = PR_FALSE;
      if (key >= mSources.size() || NS_FAILED(mOnline->GetBit(key, &online)) || !online) continue;
      PRTime& asked = mLastAsked[key];
      // At 2000 s a peer asked at 1050 s is due, since 1950 <= 2000, while one asked at 1200 s is
      // not. The time is recorded before sending and stays even if the send fails.
      if (asked + kAskAgainUs <= now) {
        asked = now;
        target = mSources[key];
      }
      // The first online peer decides: the list runs from oldest to newest, so if this one was
      // asked too recently, so were all online peers after it.
      break;
    }
  }
  if (!target.IsEmpty()) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "Sending SourceRequest (peer %s, resource %s) [periodical query to online peers, peer wasn't asked by "
                "this instance for 15 minutes]",
                target.get(), mResourceId.get());
    mSourceService->SendSourceRequest(target, mResourceId, this);
  }
  // The request went out without locks, so Shutdown may have run since the first check and must be
  // looked for again.
  ovMutexLock query(mQueryLock);
  if (mShutDown) return NS_OK;
  // One chain: a pending entry is replaced, never left running beside.
  if (mTimerHandle) mTimerHandle->Cancel();
  mTimerHandle = nullptr;
  nsresult rv = ovSourceClock::Get()->Schedule(kPeriodicQueryMs, mNetworkEQ, this, kPeriodicQuery,
                                               getter_AddRefs(mTimerHandle));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSourceProviderMediator::OnTimer(const char* aName, nsISupports*) {
  if (!aName || strcmp(aName, kPeriodicQuery) != 0) return NS_ERROR_UNEXPECTED;
  {
    ovMutexLock query(mQueryLock);
    // This timer has fired, so its handle is dropped before PeriodicQuery looks for a pending one
    // to cancel.
    mTimerHandle = nullptr;
  }
  return PeriodicQuery();
}

nsresult ovSourceProviderMediator::QueryPeerCameOnline(PRUint32 aIndex) {
  nsCString target;
  {
    ovMutexLock sources(mSourcesLock);
    ovMutexLock query(mQueryLock);
    if (aIndex >= mSources.size()) return NS_ERROR_NOT_AVAILABLE;
    // Creates the entry the first time a source is seen online, which also makes it eligible for
    // the periodic queries. An earlier time is left alone.
    nsresult rv = SetLastAsked(aIndex, 0, true);
    NS_ENSURE_SUCCESS(rv, rv);
    const PRTime now = ovSourceClock::Get()->Now();
    PRTime& asked = mLastAsked[aIndex];
    // Shares mLastAsked with PeriodicQuery, so both paths together keep to one limit per peer. A
    // peer asked at 1000 s that drops out and returns at 1500 s is not asked again; from 1900 s on
    // it is.
    if (asked + kAskAgainUs > now) return NS_ERROR_NOT_AVAILABLE;
    asked = now;
    target = mSources[aIndex];
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
              "Sending SourceRequest (peer %s, resource %s) [peer came online and wasn't asked by this instance for 15 "
              "minutes]",
              target.get(), mResourceId.get());
  mSourceService->SendSourceRequest(target, mResourceId, this);
  return NS_OK;
}

NS_IMETHODIMP ovSourceProviderMediator::OnPresenceChanged(ovIPeerPresence* aPresence) {
  NS_ENSURE_ARG(aPresence);
  nsCString name;
  nsresult rv = aPresence->GetPeerCommonName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 status = 0;
  rv = aPresence->GetPeerPresenceStatus(&status);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 index = 0;
  {
    ovMutexLock lock(mSourcesLock);
    auto found = mIndexOf.find(Key(name));
    // Reports about peers that are not sources of this resource end here.
    if (found == mIndexOf.end() || !mOnline) return NS_OK;
    index = found->second;
    // The local user is never a source to hand out.
    if (!mUserId.IsEmpty() && name.Equals(mUserId)) return NS_OK;
    const char* text = nullptr;
    // The branches keep the two bitmaps exclusive: a source has a bit in at most one of them, and
    // setting one clears the other.
    if (status == OV_PRESENCE_OFFLINE) {
      mOnline->SetBit(index, PR_FALSE);
      mAssumedOnline->SetBit(index, PR_FALSE);
      text = "Offline";
    } else if (status == OV_PRESENCE_ONLINE) {
      mOnline->SetBit(index, PR_TRUE);
      mAssumedOnline->SetBit(index, PR_FALSE);
      text = "Online";
    } else if (status == OV_PRESENCE_UNDETERMINED || status == OV_PRESENCE_PENDING) {
      mOnline->SetBit(index, PR_FALSE);
      mAssumedOnline->SetBit(index, PR_TRUE);
      text = "AssumedOnline";
    } else {
      return NS_OK;
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Source %s for resource %s, changed its status to %s", name.get(),
                mResourceId.get(), text);
  }
  // Called after mSourcesLock is released, as QueryPeerCameOnline takes it again. The index stays
  // valid in between because entries are never removed. A refusal there is normal and is ignored.
  if (status == OV_PRESENCE_ONLINE) QueryPeerCameOnline(index);
  return NS_OK;
}

// Requests name this object as their listener, but delivery results change nothing: a peer whose
// packet failed still counts as asked.
NS_IMETHODIMP ovSourceProviderMediator::OnPacketStatus(ovIPacketSender*, ovIXmlPacket*, nsresult) { return NS_OK; }

// --- providers ---

nsresult ovSourceProviderMediator::CreateSourceProvider(ovISourceProvider** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // Held to the end, so that the test for the first provider, the start of the chain and the count
  // form one step; two first downloads arriving together cannot both start a chain.
  ovMutexLock lock(mProvidersLock);
  nsRefPtr<ovSourceProvider> provider = new (std::nothrow) ovSourceProvider();
  NS_ENSURE_TRUE_LOGGED(provider, "newSP", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<nsIWeakReference> self;
  // mWaiting compares references by pointer, so the provider is given this one object to identify
  // itself with.
  nsresult rv = provider->GetWeakReference(getter_AddRefs(self));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = provider->Init(this, self);
  NS_ENSURE_SUCCESS(rv, rv);
  bool chain = false;
  {
    ovMutexLock query(mQueryLock);
    chain = mTimerHandle != nullptr;
  }
  // The count can be 0 while a timer is still pending, after the last provider has left; the
  // running chain is then reused.
  if (mProviderCount == 0 && !chain) {
    rv = PeriodicQuery();
    if (NS_FAILED(rv)) {
      // Its destructor must not count it out: it was never counted in.
      provider->ForgetMediator();
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  ++mProviderCount;
  *aResult = static_cast<ovISourceProvider*>(provider.forget().take());
  return NS_OK;
}

// Counts a provider out and drops it from the waiting list, so it must be called once for each
// provider that was counted in. The service is called after the lock is released.
void ovSourceProviderMediator::RemoveProvider(nsIWeakReference* aContext) {
  bool last = false;
  {
    ovMutexLock lock(mProvidersLock);
    mWaiting.erase(std::remove(mWaiting.begin(), mWaiting.end(), aContext), mWaiting.end());
    if (mProviderCount) --mProviderCount;
    last = mProviderCount == 0;
  }
  if (last && mSourceService) mSourceService->ReleaseMediator(this);
}

// Unlike RemoveProvider, leaves the count alone: the provider stops waiting but goes on existing.
void ovSourceProviderMediator::RemoveWaiting(nsIWeakReference* aContext) {
  ovMutexLock lock(mProvidersLock);
  mWaiting.erase(std::remove(mWaiting.begin(), mWaiting.end(), aContext), mWaiting.end());
}

nsresult ovSourceProviderMediator::GetProviderCount(PRUint32* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  ovMutexLock lock(mProvidersLock);
  *aResult = mProviderCount;
  return NS_OK;
}

nsresult ovSourceProviderMediator::GetResourceId(nsACString& aResult) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  aResult = mResourceId;
  return NS_OK;
}

nsresult ovSourceProviderMediator::GetNetworkEventQueue(nsIEventQueue** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(mNetworkEQ, "mNetworkEQ", NS_ERROR_FAILURE);
  // CopyTo adds a reference, which the caller has to release.
  return mNetworkEQ.CopyTo(aResult);
}

// --- for the tests ---

PRUint32 ovSourceProviderMediator::SourceCount() {
  ovMutexLock lock(mSourcesLock);
  return PRUint32(mSources.size());
}

PRUint32 ovSourceProviderMediator::QueryModulus() {
  ovMutexLock lock(mQueryLock);
  return mModulus;
}

PRUint32 ovSourceProviderMediator::WaitingCount() {
  ovMutexLock lock(mProvidersLock);
  return PRUint32(mWaiting.size());
}

// False also while a periodic run is under way, between OnTimer dropping the old handle and the
// next Schedule.
bool ovSourceProviderMediator::HasPeriodicQuery() {
  ovMutexLock lock(mQueryLock);
  return mTimerHandle != nullptr;
}
