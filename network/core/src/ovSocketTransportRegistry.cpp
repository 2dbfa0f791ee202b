/*
 * Keeps a table of statistics snapshots, keyed by IDs handed out here, for transports that report
 * while collection is switched on. A status report finds its snapshot through the ID the transport
 * carries, or makes one on a first report, and hands the status on to the snapshot, which does the
 * recording. IDs of destroyed transports gather in a second list, from which the history limit
 * later drops the lowest. Init must come before status reports and lookups. mLock is released
 * before any call into a transport or the preference service.
 */
#include "network/core/src/ovSocketTransportRegistry.h"

#include <algorithm>
#include <new>

#include "network/core/src/ovSocketTransportSnapshot.h"
#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIAppendingEnumerator.h"
#include "ovISocketTransport.h"
#include "ovLog.h"

#define OV_LOG_MODULE "sockettransportregistry"

namespace {
const char kStatsPref[] = "ovelandi.enable_transport_stats";
}

NS_IMPL_ISUPPORTS(ovSocketTransportRegistry, ovISocketTransportRegistry)

ovSocketTransportRegistry::~ovSocketTransportRegistry() = default;

// Returns a strong reference, so the caller can go on using the snapshot even if TrimLocked drops
// it from the table meanwhile. Null for an unknown ID.
nsCOMPtr<ovSocketTransportSnapshot> ovSocketTransportRegistry::Find(PRUint32 aID) {
  ovMutexLock lock(mLock);
  auto found = mSnapshots.find(aID);
  return found == mSnapshots.end() ? nullptr : found->second;
}

NS_IMETHODIMP ovSocketTransportRegistry::Init() {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mInitialized, "!(mSnapshots.IsInitialized())", NS_ERROR_ALREADY_INITIALIZED);
    mInitialized = true;
    // Spares early reallocations and sets no bound; mHistoryLimit decides how many closed IDs
    // stay.
    mClosedIDs.reserve(50);
  }
  PRBool enabled = PR_FALSE;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  // Without the preference service, or when the read fails, collection stays off.
  if (prefs && NS_FAILED(prefs->GetBoolPref(kStatsPref, &enabled))) enabled = PR_FALSE;
  {
    ovMutexLock lock(mLock);
    mEnabled = enabled;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Transport statistics registry was %sabled by user preferences",
              enabled ? "en" : "dis");
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportRegistry::UpdateTransport(ovISocketTransport* aTransport, PRUint32 aStatus) {
  NS_ENSURE_TRUE_LOGGED(aTransport, "aTransport", NS_ERROR_INVALID_POINTER);
  bool enabled;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mInitialized, "mSnapshots.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
    enabled = mEnabled;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Transport %08x is in status 0x%08x",
              unsigned(reinterpret_cast<uintptr_t>(aTransport)), unsigned(aStatus));
  // Status 0, values above DESTROYED and all reports while collection is off are accepted and
  // ignored, so callers see no error.
  if (!enabled || aStatus == 0 || aStatus > OV_TRANSPORT_STATUS_DESTROYED) return NS_OK;
  PRUint32 id = 0;
  aTransport->GetID(&id);
  nsCOMPtr<ovSocketTransportSnapshot> snapshot = Find(id);
  if (aStatus <= OV_TRANSPORT_STATUS_CONNECTED) {
    // A transport not seen yet (its ID is the default 0 and may name
    // another one: the snapshot must be its own).
    nsCOMPtr<ovISocketTransport> owner;
    if (snapshot) snapshot->GetTransport(getter_AddRefs(owner));
    // Example: transport A was given ID 0. B, not yet registered, also reports 0, so Find returns
    // A's snapshot; its owner is A, not B, and B gets a snapshot and ID of its own. A snapshot
    // whose transport is gone yields a null owner and is not reused either.
    if (!snapshot || owner != aTransport) {
      snapshot = new (std::nothrow) ovSocketTransportSnapshot();
      NS_ENSURE_TRUE(snapshot, NS_ERROR_OUT_OF_MEMORY);
      {
        ovMutexLock lock(mLock);
        // Destruction only notes the ID, so the closed list can exceed the limit until the next
        // new transport arrives here or the limit is set again.
        TrimLocked();
        id = mNextID++;
      }
      // Initialised before it enters the table, so a lookup from another thread cannot meet a
      // snapshot without its ID and transport. If this fails, the ID taken above stays unused.
      nsresult rv = snapshot->Init(aTransport, id);
      NS_ENSURE_SUCCESS(rv, rv);
      {
        ovMutexLock lock(mLock);
        mSnapshots[id] = snapshot;
      }
      aTransport->SetID(id);
    }
  } else {
    // There is nothing to close for a transport without a snapshot, such as one whose earlier
    // reports came while collection was off.
    if (!snapshot) return NS_OK;
    if (aStatus == OV_TRANSPORT_STATUS_DESTROYED) {
      ovMutexLock lock(mLock);
      mClosedIDs.push_back(id);
    }
  }
  // Runs without mLock because Update calls back into the transport for its wrapper and byte
  // counts.
  nsresult rv = snapshot->Update(aTransport, aStatus);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportRegistry::DescribeTransport(ovISocketTransport* aTransport, const nsACString& aText) {
  NS_ENSURE_TRUE_LOGGED(aTransport, "aTransport", NS_ERROR_INVALID_POINTER);
  nsCString text(aText);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Transport %p is %s", static_cast<void*>(aTransport), text.get());
  bool enabled;
  {
    ovMutexLock lock(mLock);
    enabled = mEnabled && mInitialized;
  }
  if (!enabled) return NS_OK;
  PRUint32 id = 0;
  aTransport->GetID(&id);
  nsCOMPtr<ovSocketTransportSnapshot> snapshot = Find(id);
  // A description for a transport that has no snapshot is logged above and then dropped.
  if (snapshot) snapshot->SetDescription(aTransport, aText);
  return NS_OK;
}

// A limit of 0 means unlimited history. IDs are handed out in rising order, so sorting puts the
// transports registered first in front. Example: limit 2 and closed IDs 7, 3, 5 give an excess of
// 1; sorted to 3, 5, 7, snapshot 3 is erased and 5 and 7 remain.
void ovSocketTransportRegistry::TrimLocked() {
  if (mHistoryLimit == 0 || mClosedIDs.size() <= mHistoryLimit) return;
  std::sort(mClosedIDs.begin(), mClosedIDs.end());
  size_t excess = mClosedIDs.size() - mHistoryLimit;
  for (size_t i = 0; i < excess; ++i) mSnapshots.erase(mClosedIDs[i]);
  mClosedIDs.erase(mClosedIDs.begin(), mClosedIDs.begin() + excess);
}

NS_IMETHODIMP ovSocketTransportRegistry::GetSnapshot(PRUint32 aID, ovISocketTransportSnapshot** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_POINTER);
  *_retval = nullptr;
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mSnapshots.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
  auto found = mSnapshots.find(aID);
  NS_ENSURE_TRUE_LOGGED(found != mSnapshots.end(), "mSnapshots.Get(ID, _retval)", NS_ERROR_NOT_AVAILABLE);
  // The reference is added while mLock is held, so a trim on another thread cannot release the
  // snapshot first.
  NS_ADDREF(*_retval = found->second);
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportRegistry::GetAllStats(nsISimpleEnumerator** aAllStats) {
  NS_ENSURE_TRUE_LOGGED(aAllStats, "aAllStats", NS_ERROR_INVALID_POINTER);
  *aAllStats = nullptr;
  // References are copied out in rising ID order, so the enumerator is created and filled without
  // the lock.
  std::vector<nsCOMPtr<ovSocketTransportSnapshot>> snapshots;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mInitialized, "mSnapshots.IsInitialized()", NS_ERROR_NOT_INITIALIZED);
    for (auto& entry : mSnapshots) snapshots.push_back(entry.second);
  }
  if (snapshots.empty()) return NS_NewEmptyEnumerator(aAllStats);
  nsresult rv;
  nsCOMPtr<ovIAppendingEnumerator> all = do_CreateInstance(OV_APPENDINGENUMERATOR_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (auto& snapshot : snapshots) {
    rv = all->Add(static_cast<ovISocketTransportSnapshot*>(snapshot));
    // A failed Add costs one entry; the caller still gets the rest.
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Add(..) on appending enumerator failed with 0x%08x", unsigned(rv));
  }
  return CallQueryInterface(all, aAllStats);
}

NS_IMETHODIMP ovSocketTransportRegistry::GetHistoryLimit(PRUint32* aHistoryLimit) {
  NS_ENSURE_TRUE_LOGGED(aHistoryLimit, "aHistoryLimit", NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mLock);
  *aHistoryLimit = mHistoryLimit;
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportRegistry::SetHistoryLimit(PRUint32 aHistoryLimit) {
  ovMutexLock lock(mLock);
  mHistoryLimit = aHistoryLimit;
  // A lower limit takes effect at once instead of waiting for the next new transport.
  TrimLocked();
  return NS_OK;
}

NS_IMETHODIMP ovSocketTransportRegistry::GetEnabled(PRBool* aEnabled) {
  NS_ENSURE_TRUE_LOGGED(aEnabled, "aEnabled", NS_ERROR_INVALID_POINTER);
  ovMutexLock lock(mLock);
  *aEnabled = mEnabled;
  return NS_OK;
}

// The switch applies before the preference is stored, so an error returned from here means only
// that the choice was not saved. Existing snapshots stay in the table.
NS_IMETHODIMP ovSocketTransportRegistry::SetEnabled(PRBool aEnabled) {
  {
    ovMutexLock lock(mLock);
    mEnabled = aEnabled;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Transport statistics registry was %sabled", aEnabled ? "en" : "dis");
  nsresult rv;
  nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = prefs->SetBoolPref(kStatsPref, aEnabled);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
