/*
 * Turns one Connect call into a series of attempts, each made by a mechanism created from its
 * name. Connect stores the request, decides whether one fixed mechanism or the name list applies,
 * and offers a list request to pooled connections first. After that ConnectNext has ChooseNext
 * pick a mechanism and starts it with this object as its listener. A failed result comes back to
 * OnMechanismResult, which in list mode starts the next one from mIndex, the position kept between
 * calls. Deliver ends the series by handing the result to the caller's listener.
 */
#include "network/context/src/ovDefaultConnectionMechanism.h"

#include <new>

#include "nsComponentManagerUtils.h"
#include "ovIPeerIdentification.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "networkcontext"

NS_IMPL_ISUPPORTS(ovDefaultConnectionMechanism, ovIConnectionMechanism, ovIConnectionMechanismListener)

nsresult ovDefaultConnectionMechanism::SetMechanismNames(std::unique_ptr<std::vector<std::string>> aNames) {
  // The list has to be set before a Connect that falls back to it; without one ChooseNext fails
  // with NS_ERROR_UNEXPECTED.
  NS_ENSURE_TRUE_LOGGED(aNames, "names", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(!mDefaultMechanismNames, "!(mDefaultMechanismNames)", NS_ERROR_UNEXPECTED);
  mDefaultMechanismNames = std::move(aNames);
  return NS_OK;
}

NS_IMETHODIMP ovDefaultConnectionMechanism::Init(ovINetworkContext*) { return NS_OK; }

// Accepts any pair of hosts: the real question is put to each candidate in ChooseNext.
NS_IMETHODIMP ovDefaultConnectionMechanism::Capability(ovIHostInfoStructure*, ovIHostInfoStructure*, PRBool* aCapable) {
  NS_ENSURE_TRUE(aCapable, NS_ERROR_INVALID_ARG);
  *aCapable = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovDefaultConnectionMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_TRUE(aMechanism, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIConnectionMechanism> clone = new (std::nothrow) ovDefaultConnectionMechanism();
  NS_ENSURE_TRUE(clone, NS_ERROR_OUT_OF_MEMORY);
  *aMechanism = clone.forget().take();
  return NS_OK;
}

// Empty until ChooseNext has picked a mechanism, then the name of the latest pick. The lock is
// needed because a later pick can replace the name from a result callback.
NS_IMETHODIMP ovDefaultConnectionMechanism::GetName(nsACString& aName) {
  ovMutexLock lock(mLock);
  aName.Assign(mName);
  return NS_OK;
}

// Walks the list from mIndex until a mechanism can be created and calls itself capable. With the
// names "a" and "b", where "a" cannot be created, the first call moves mIndex to 1, picks "b" and
// leaves mIndex at 2; the next call returns NS_ERROR_NOT_AVAILABLE.
nsresult ovDefaultConnectionMechanism::ChooseNext(nsCOMPtr<ovIConnectionMechanism>& aMechanism) {
  for (;;) {
    std::string name;
    {
      ovMutexLock lock(mLock);
      if (mUsePreferred) {
        name = mPreferred ? mPreferred : "direct";
      } else {
        NS_ENSURE_TRUE(mDefaultMechanismNames, NS_ERROR_UNEXPECTED);
        if (mIndex >= mDefaultMechanismNames->size()) return NS_ERROR_NOT_AVAILABLE;
        name = (*mDefaultMechanismNames)[mIndex];
        // An empty name ends the list like its real end does. mIndex stays on it, so later calls
        // stop here too.
        if (name.empty()) return NS_ERROR_NOT_AVAILABLE;
      }
      // Advanced before the candidate is tried, so that each continue below moves on to the next
      // name instead of repeating this one.
      ++mIndex;
    }
    nsCString contract(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX);
    contract.Append(name.c_str());
    nsresult rv;
    nsCOMPtr<ovIConnectionMechanism> mechanism = do_CreateInstance(contract.get(), &rv);
    if (NS_FAILED(rv)) {
      // A fixed mechanism has no successor, so its own error goes back to the caller.
      if (mUsePreferred) return rv;
      continue;
    }
    PRBool capable = PR_FALSE;
    rv = mechanism->Capability(mThisHostSetup, mPeerHostInfo, &capable);
    if (NS_FAILED(rv)) {
      nsCString peer;
      mPeerHostInfo->GetPeerId(peer);
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Capability(..) of mechanism %s connecting to %s failed with 0x%08x",
                     contract.get(), peer.get(), unsigned(rv));
      if (mUsePreferred) return rv;
      continue;
    }
    // The fixed mechanism is used even if it says it is not capable; only list entries are skipped
    // for that.
    if (!mUsePreferred && !capable) continue;
    {
      ovMutexLock lock(mLock);
      mName.Assign(name.c_str());
    }
    aMechanism = mechanism;
    return NS_OK;
  }
}

nsresult ovDefaultConnectionMechanism::ConnectNext() {
  nsCOMPtr<ovIConnectionMechanism> mechanism;
  nsresult rv = ChooseNext(mechanism);
  // A used-up list becomes the error for an unreachable peer. In fixed mode the same code can only
  // come from creating or asking the mechanism, and is passed on unchanged.
  if (rv == NS_ERROR_NOT_AVAILABLE && !mUsePreferred) return OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE;
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mechanism->Connect(mNetworkContext, mThisHostSetup, mPeerHostInfo, mContext, mFlags, this);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Connect of mechanism %s failed with 0x%08x", mName.get(),
                   unsigned(rv));
  }
  return rv;
}

NS_IMETHODIMP ovDefaultConnectionMechanism::Connect(ovINetworkContext* aNetworkContext,
                                                    ovIHostInfoStructure* aThisHostSetup,
                                                    ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                    PRUint32 aFlags, ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE(aPeerHostInfo && aListener, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPeerIdentification> identification;
  // Only the success of this call matters: a peer that yields no identification is refused before
  // an attempt starts.
  nsresult rv = aPeerHostInfo->GetPeerIdentification(getter_AddRefs(identification));
  NS_ENSURE_SUCCESS(rv, rv);
  mFlags = aFlags;
  rv = aPeerHostInfo->GetPreferredMechanism(&mPreferred);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mPreferred) {
    mUsePreferred = true;
  } else {
    PRBool addressHost = PR_FALSE;
    rv = aPeerHostInfo->GetAddressHost(&addressHost);
    NS_ENSURE_SUCCESS(rv, rv);
    mUsePreferred = addressHost;
  }
  // Stored before the first attempt, because OnMechanismResult may need all of it to start another
  // one.
  mListener = aListener;
  mContext = aContext;
  mNetworkContext = aNetworkContext;
  mThisHostSetup = aThisHostSetup;
  mPeerHostInfo = aPeerHostInfo;
  mIndex = 0;
  if (!mUsePreferred && mDefaultMechanismNames) {
    for (const std::string& name : *mDefaultMechanismNames) {
      nsCString contract(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX);
      contract.Append(name.c_str());
      // Asking for the pooled interface filters the list: a mechanism that does not offer it gives
      // null and is passed over.
      nsCOMPtr<ovIPooledConnectionMechanism> pooled = do_CreateInstance(contract.get());
      if (!pooled) continue;
      if (NS_SUCCEEDED(pooled->ConnectPooled(aNetworkContext, aPeerHostInfo, aContext, aFlags, aListener))) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Using pooled connection");
        // The pooled mechanism got aListener directly and reports to it, so this object must not
        // report as well.
        mListener = nullptr;
        return NS_OK;
      }
    }
  }
  rv = ConnectNext();
  // The caller learns of this failure from the return value; dropping the listener keeps it from
  // being told a second time.
  if (NS_FAILED(rv)) mListener = nullptr;
  return rv;
}

void ovDefaultConnectionMechanism::Deliver(ovIConnectionMechanism* aMechanism, nsresult aStatus,
                                           ovISocketWrapper* aWrapper) {
  nsCOMPtr<ovIConnectionMechanismListener> listener;
  {
    ovMutexLock lock(mLock);
    // Moving the listener out leaves null behind, so a second delivery does nothing. The call is
    // made after the lock is released, which lets the listener call back into this object.
    listener = std::move(mListener);
  }
  if (listener) listener->OnMechanismResult(aMechanism, aStatus, aWrapper);
}

NS_IMETHODIMP ovDefaultConnectionMechanism::OnMechanismResult(ovIConnectionMechanism* aMechanism, nsresult aStatus,
                                                              ovISocketWrapper* aSocketWrapper) {
  if (NS_SUCCEEDED(aStatus)) {
    Deliver(aMechanism, aStatus, aSocketWrapper);
    return NS_OK;
  }
  if (!mUsePreferred) {
    nsresult rv = ConnectNext();
    if (NS_SUCCEEDED(rv)) return NS_OK;
  }
  // The listener gets the status of the attempt that just failed, not the error from ConnectNext.
  // If the only listed mechanism reports X, ConnectNext finds the list used up, and the listener
  // still receives X with no mechanism and no socket.
  Deliver(nullptr, aStatus, nullptr);
  return NS_OK;
}
