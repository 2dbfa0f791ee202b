/*
 * Ties services registered by namespace to the sessions that carry their packets.
 * RegisterNamespace puts a service's packet listener into one shared filter, and OnSessionOpened
 * attaches that filter to the session, so packets go from the session through the filter without
 * passing this class. Init has to succeed first, because it makes the filter. Session listeners
 * and services are called with the lock released, on references copied under it, so they may call
 * back into the dispatcher. StartService and StopService work by contract id and leave registering
 * and unregistering to the service itself.
 */
#include "network/session/src/ovNamespacePacketDispatcher.h"

#include <algorithm>
#include <new>

#include "network/session/src/ovPeerRequiredListener.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xml_session"

namespace {
// Copies by length and not up to a NUL, so a namespace with an embedded NUL stays distinct from
// its prefix.
std::string Key(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// A service has to opt out: one that lacks ovINetworkServiceAccess counts as needing a peer, and
// so does one whose getter fails.
bool NeedsPeer(ovINetworkService* aService) {
  nsCOMPtr<ovINetworkServiceAccess> access = do_QueryInterface(aService);
  PRBool needs = PR_TRUE;
  // An answer it cannot give leaves the need in place.
  if (access && NS_FAILED(access->GetNeedsPeer(&needs))) needs = PR_TRUE;
  return needs != PR_FALSE;
}
}  // namespace

NS_IMPL_ISUPPORTS(ovNamespacePacketDispatcher, ovINamespacePacketDispatcher, ovISessionListener)

NS_IMETHODIMP ovNamespacePacketDispatcher::Init(ovINetworkContext* aContext, ovISessionService* aSessionService) {
  NS_ENSURE_TRUE(aContext && aSessionService, NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    mContext = aContext;
    mSessionService = aSessionService;
  }
  // Called with mLock released, because OnSessionOpened and OnSessionClosed take that lock
  // themselves.
  nsresult rv = aSessionService->AddSessionListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPacketFilter> filter = do_CreateInstance(OV_NAMESPACEPACKETFILTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mFilter = filter;
  return NS_OK;
}

NS_IMETHODIMP ovNamespacePacketDispatcher::Shutdown() {
  nsCOMPtr<ovISessionService> sessions;
  std::map<std::string, nsCOMPtr<ovINetworkService>> services;
  {
    ovMutexLock lock(mLock);
    sessions = mSessionService;
    // The swap leaves the map empty, so GetService finds nothing from here on and a second
    // Shutdown does not shut the same services down again.
    services.swap(mServices);
  }
  if (sessions) sessions->RemoveSessionListener(this);
  // Outside the lock: a service's Shutdown may unregister its namespace.
  for (auto& entry : services) entry.second->Shutdown();
  return NS_OK;
}

// Either listener may be null: without aListener the filter is left alone and the service can
// still be found through GetService. Registering a namespace again replaces its service and, if a
// session listener is given, that one too.
NS_IMETHODIMP ovNamespacePacketDispatcher::RegisterNamespace(const nsACString& aNamespace, ovINetworkService* aService,
                                                             ovIPacketReceiveListener* aListener,
                                                             ovISessionListener* aSessionListener) {
  NS_ENSURE_TRUE(aService, NS_ERROR_NULL_POINTER);
  std::string key = Key(aNamespace);
  // The one place that keeps unauthenticated peers from the services that
  // need a peer: theirs is every service that does not say otherwise.
  nsCOMPtr<ovIPacketReceiveListener> listener = aListener;
  // Done before the lock is taken, since NeedsPeer runs code of the service, which might call back
  // into the dispatcher.
  if (aListener && NeedsPeer(aService)) {
    listener = new (std::nothrow) ovPeerRequiredListener(key, aListener);
    NS_ENSURE_TRUE(listener, NS_ERROR_OUT_OF_MEMORY);
  }
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mFilter, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!aNamespace.IsEmpty(), NS_ERROR_INVALID_ARG);
  if (listener) {
    // The filter comes first: if it refuses the listener, neither the session listeners nor the
    // service map has changed.
    nsresult rv = mFilter->AddListener(aNamespace, listener);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The vector, the map and the key strings can throw when memory runs out; callers of an
  // interface method expect an nsresult, not an exception.
  try {
    if (aSessionListener) {
      // Keeps one session listener for a namespace. The new one goes to the end, so registering A
      // again when the list is A, B gives B, A, and B is then called first.
      mSessionListeners.erase(std::remove_if(mSessionListeners.begin(), mSessionListeners.end(),
                                             [&](const auto& entry) { return entry.first == key; }),
                              mSessionListeners.end());
      mSessionListeners.emplace_back(key, aSessionListener);
    }
    mServices[key] = aService;
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

// A namespace that is not registered still gives NS_OK, as erasing an absent entry changes
// nothing. The service is dropped here but not stopped or shut down.
NS_IMETHODIMP ovNamespacePacketDispatcher::UnregisterNamespace(const nsACString& aNamespace) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mFilter, NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE(!aNamespace.IsEmpty(), NS_ERROR_INVALID_ARG);
  std::string key = Key(aNamespace);
  mFilter->RemoveKey(aNamespace);
  mSessionListeners.erase(std::remove_if(mSessionListeners.begin(), mSessionListeners.end(),
                                         [&](const auto& entry) { return entry.first == key; }),
                          mSessionListeners.end());
  mServices.erase(key);
  return NS_OK;
}

NS_IMETHODIMP ovNamespacePacketDispatcher::GetService(const nsACString& aNamespace, ovINetworkService** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  ovMutexLock lock(mLock);
  auto found = mServices.find(Key(aNamespace));
  NS_ENSURE_TRUE(found != mServices.end(), NS_ERROR_NOT_AVAILABLE);
  // The reference is added under the lock, so an UnregisterNamespace on another thread cannot
  // release the service between the lookup and the return.
  NS_ADDREF(*aResult = found->second);
  return NS_OK;
}

NS_IMETHODIMP ovNamespacePacketDispatcher::StartService(const char* aContractID) {
  NS_ENSURE_TRUE(aContractID, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovINetworkService> service = do_GetService(aContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // Copied out so that Init and Start run without the lock: a service usually calls
    // RegisterNamespace from its Start, and that takes mLock.
    context = mContext;
  }
  rv = service->Init(context);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = service->Start();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovNamespacePacketDispatcher::StartServiceAndQuery(const char* aContractID, const nsIID& aIID,
                                                                void** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  nsresult rv = StartService(aContractID);
  NS_ENSURE_SUCCESS(rv, rv);
  // do_GetService gives the instance that StartService has just started, not a second one. If it
  // lacks aIID the call fails, but the service stays started.
  nsCOMPtr<ovINetworkService> service = do_GetService(aContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return service->QueryInterface(aIID, aResult);
}

// Leaves mServices alone: the entry goes when the service calls UnregisterNamespace from its Stop,
// as ovPacketChannelService does.
NS_IMETHODIMP ovNamespacePacketDispatcher::StopService(const char* aContractID) {
  NS_ENSURE_TRUE(aContractID, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovINetworkService> service = do_GetService(aContractID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return service->Stop();
}

NS_IMETHODIMP ovNamespacePacketDispatcher::OnSessionOpened(ovISession* aSession) {
  NS_ENSURE_TRUE(aSession, NS_ERROR_INVALID_ARG);
  SessionListeners listeners;
  nsCOMPtr<ovIPacketFilter> filter;
  {
    ovMutexLock lock(mLock);
    // The copy holds references, so a listener unregistered meanwhile stays alive and still gets
    // this one call.
    listeners = mSessionListeners;
    filter = mFilter;
  }
  for (auto& entry : listeners) {
    NS_ENSURE_TRUE(entry.second, NS_ERROR_FAILURE);
    // The result is ignored, so one listener that fails does not keep the session from the
    // listeners after it.
    entry.second->OnSessionOpened(aSession);
  }
  nsCOMPtr<ovIPacketFilterRegistry> registry = do_QueryInterface(aSession);
  NS_ENSURE_TRUE(registry && filter, NS_ERROR_FAILURE);
  // Attached after the listeners have run, so they know the session before the filter hands out
  // its packets.
  return registry->AddFilteredListener(nullptr, nsCString(), filter);
}

NS_IMETHODIMP ovNamespacePacketDispatcher::OnSessionClosed(ovISession* aSession, nsresult aStatus) {
  NS_ENSURE_TRUE(aSession, NS_ERROR_INVALID_ARG);
  SessionListeners listeners;
  nsCOMPtr<ovIPacketFilter> filter;
  {
    ovMutexLock lock(mLock);
    listeners = mSessionListeners;
    filter = mFilter;
  }
  for (auto& entry : listeners) {
    NS_ENSURE_TRUE(entry.second, NS_ERROR_FAILURE);
    entry.second->OnSessionClosed(aSession, aStatus);
  }
  nsCOMPtr<ovIPacketFilterRegistry> registry = do_QueryInterface(aSession);
  // A session that offers no registry is an error when it opens but not here, where there is
  // simply nothing to detach.
  if (registry && filter) registry->RemoveFilteredListener(filter);
  return NS_OK;
}
