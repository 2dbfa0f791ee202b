/*
 * Tries a fixed list of connection mechanisms in turn until one connects. Connect stores its
 * arguments and posts TryNext, which gets a capable mechanism from PickNext and starts it with
 * this object as the listener. A failure returns through OnMechanismResult, which posts the next
 * try; a success goes to Report. mNextMechanism moves only forward within one Connect, and a set
 * mListener means a result is still owed.
 */
#include "p2p/tcp/direct/ovAutomaticConnectionMechanism.h"

#include <new>

#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsISupportsImpl.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "tcp"

namespace {
// The order of the tries. PickNext appends each name to the contract id prefix, so an entry that
// cannot be created under that id is passed over.
const char* const kOrder[] = {"httpproxy", "direct", "callback", "relay"};
constexpr PRUint32 kOrderCount = sizeof(kOrder) / sizeof(kOrder[0]);
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS2(ovAutomaticConnectionMechanism, ovIConnectionMechanism, ovIConnectionMechanismListener)

NS_IMETHODIMP ovAutomaticConnectionMechanism::Init(ovINetworkContext*) { return NS_OK; }

NS_IMETHODIMP ovAutomaticConnectionMechanism::Capability(ovIHostInfoStructure*, ovIHostInfoStructure*,
                                                         PRBool* aCapable) {
  // The hosts are not examined here; PickNext asks each mechanism instead. When none fits, the
  // failure therefore reaches the listener after Connect has returned success.
  NS_ENSURE_TRUE(aCapable, NS_ERROR_NULL_POINTER);
  *aCapable = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP ovAutomaticConnectionMechanism::Connect(ovINetworkContext* aNetworkContext,
                                                      ovIHostInfoStructure* aThisHostSetup,
                                                      ovIHostInfoStructure* aPeerHostInfo, nsISupports* aContext,
                                                      PRUint32 aFlags, ovIConnectionMechanismListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aPeerHostInfo, "aPeerHostInfo", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = aNetworkContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "mEventQueue", NS_ERROR_UNEXPECTED);
  {
    ovMutexLock lock(mLock);
    mNetworkContext = aNetworkContext;
    mLocalHost = aThisHostSetup;
    mRemoteHost = aPeerHostInfo;
    mConfigurator = aContext;
    mFlags = aFlags;
    mListener = aListener;
    mEventQueue = queue;
    // Starts the list again and clears the previous winner's name, so a repeated Connect does not
    // continue an older run.
    mNextMechanism = 0;
    mName.Truncate();
  }
  rv = PostTryNext();
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    // The caller learns of this failure from the result, so the listener must not hear of it as
    // well.
    mListener = nullptr;
  }
  return rv;
}

NS_IMETHODIMP ovAutomaticConnectionMechanism::Clone(ovIConnectionMechanism** aMechanism) {
  NS_ENSURE_TRUE_LOGGED(aMechanism, "_retval", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIConnectionMechanism> mech = new (std::nothrow) ovAutomaticConnectionMechanism();
  NS_ENSURE_TRUE_LOGGED(mech, "mech", NS_ERROR_OUT_OF_MEMORY);
  *aMechanism = mech.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovAutomaticConnectionMechanism::GetName(nsACString& aName) {
  // Empty until a mechanism has connected, then that mechanism's name, such as "direct".
  ovMutexLock lock(mLock);
  aName.Assign(mName);
  return NS_OK;
}

nsresult ovAutomaticConnectionMechanism::PostTryNext() {
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    queue = mEventQueue;
  }
  NS_ENSURE_TRUE(queue, NS_ERROR_UNEXPECTED);
  // The captured reference keeps this object alive until the event has run.
  nsCOMPtr<ovAutomaticConnectionMechanism> self = this;
  return OV_PostFunction(queue, [self] { self->TryNext(); });
}

nsresult ovAutomaticConnectionMechanism::PickNext(nsCOMPtr<ovIConnectionMechanism>& aMechanism) {
  aMechanism = nullptr;
  nsCOMPtr<ovIHostInfoStructure> local, remote;
  {
    ovMutexLock lock(mLock);
    local = mLocalHost;
    remote = mRemoteHost;
  }
  for (;;) {
    const char* name;
    {
      ovMutexLock lock(mLock);
      if (mNextMechanism >= kOrderCount) return NS_ERROR_NOT_AVAILABLE;
      // Advanced before the mechanism is created, so a skipped or failed one is not tried again.
      // If "httpproxy" is not capable and "direct" is, the index goes from 0 to 2, and the next
      // call begins with "callback".
      name = kOrder[mNextMechanism++];
    }
    nsCString contract(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX);
    contract.Append(name);
    nsresult rv;
    nsCOMPtr<ovIConnectionMechanism> mechanism = do_CreateInstance(contract.get(), &rv);
    if (NS_FAILED(rv) || !mechanism) continue;
    PRBool capable = PR_FALSE;
    rv = mechanism->Capability(local, remote, &capable);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!capable) continue;
    aMechanism = mechanism;
    return NS_OK;
  }
}

void ovAutomaticConnectionMechanism::TryNext() {
  for (;;) {
    nsCOMPtr<ovIConnectionMechanism> mechanism;
    // A failing Capability ends here too, with the same status as an exhausted list.
    if (NS_FAILED(PickNext(mechanism))) {
      Report(nullptr, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE, nullptr);
      return;
    }
    nsCOMPtr<ovINetworkContext> context;
    nsCOMPtr<ovIHostInfoStructure> local, remote;
    nsCOMPtr<nsISupports> configurator;
    PRUint32 flags;
    {
      ovMutexLock lock(mLock);
      if (!mListener) return;
      context = mNetworkContext;
      local = mLocalHost;
      remote = mRemoteHost;
      configurator = mConfigurator;
      flags = mFlags;
    }
    if (NS_SUCCEEDED(mechanism->Connect(context, local, remote, configurator, flags, this))) return;
    // Failed at once: the next one, in a new event as after a late failure.
    if (NS_SUCCEEDED(PostTryNext())) return;
  }
}

void ovAutomaticConnectionMechanism::Report(ovIConnectionMechanism* aMechanism, nsresult aStatus,
                                            ovISocketWrapper* aConnection) {
  nsCOMPtr<ovIConnectionMechanismListener> listener;
  {
    ovMutexLock lock(mLock);
    // Swapped out under the lock, so a second report finds no listener.
    listener.swap(mListener);
  }
  if (listener) listener->OnMechanismResult(aMechanism, aStatus, aConnection);
}

NS_IMETHODIMP ovAutomaticConnectionMechanism::OnMechanismResult(ovIConnectionMechanism* aMechanism, nsresult aStatus,
                                                                ovISocketWrapper* aSocketWrapper) {
  if (NS_SUCCEEDED(aStatus)) {
    nsCString name;
    if (aMechanism) aMechanism->GetName(name);
    {
      ovMutexLock lock(mLock);
      // Stored before Report, so the listener can already ask GetName from its callback.
      mName = name;
    }
    Report(aMechanism, aStatus, aSocketWrapper);
    return NS_OK;
  }
  // The status of a single failed mechanism is dropped; the listener hears of the end of the list,
  // or of a queue that takes no more events.
  nsresult rv = PostTryNext();
  if (NS_FAILED(rv)) Report(nullptr, rv, nullptr);
  return NS_OK;
}
