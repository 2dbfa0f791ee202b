#include "nsProxyObjectManager.h"

#include <cstdint>

#include "nsComponentManagerUtils.h"
#include "nsPlatformComponents.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "proxy"

namespace {

// PROXY_SYNC or PROXY_ASYNC (none means sync), optionally PROXY_ALWAYS.
bool NormaliseFlags(PRInt32 aProxyType, PRInt32* aFlags) {
  if (aProxyType & ~(PROXY_SYNC | PROXY_ASYNC | PROXY_ALWAYS)) return false;
  if ((aProxyType & PROXY_SYNC) && (aProxyType & PROXY_ASYNC)) return false;
  *aFlags = (aProxyType & PROXY_ASYNC) ? aProxyType : (aProxyType | PROXY_SYNC);
  return true;
}

// Values this low are the service's constants (or mistakes it refuses);
// anything else is a queue.
bool IsRealQueue(nsIEventQueue* aQueueOrConstant) { return reinterpret_cast<uintptr_t>(aQueueOrConstant) >= 0x1000; }

nsresult ResolveQueue(nsIEventQueue* aQueueOrConstant, nsIEventQueue** aResult) {
  nsresult rv;
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return service->ResolveEventQueue(aQueueOrConstant, aResult);
}

// Creation of an instance on the target thread.
struct CreateEvent {
  PLEvent mEvent;
  const nsCID* mClass;
  nsISupports* mOuter;
  const nsIID* mIID;
  void* mInstance = nullptr;
  nsresult mResult = NS_ERROR_ABORT;

  static void* Handle(PLEvent* aEvent) {
    CreateEvent* self = reinterpret_cast<CreateEvent*>(aEvent);
    self->mResult = NS_CreateInstanceByCID(*self->mClass, self->mOuter, *self->mIID, &self->mInstance);
    return nullptr;
  }
};

// Every proxy lookup: the manager keeps no state, so callers of
// NS_GetProxyForObject need not find it first.
nsresult LookUpProxy(nsIEventQueue* aDestQueue, REFNSIID aIID, nsISupports* aObject,
                     PRInt32 aProxyType, void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG_POINTER(aObject);
  PRInt32 flags;
  NS_ENSURE_TRUE(NormaliseFlags(aProxyType, &flags), NS_ERROR_INVALID_ARG);
  // A real queue is the caller's, alive for the call: no service and no
  // reference needed to look a proxy up (a new proxy takes its own).
  if (IsRealQueue(aDestQueue)) return ns_proxy::nsProxyObject::Get(aDestQueue, aIID, aObject, flags, aResult);
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = ResolveQueue(aDestQueue, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  return ns_proxy::nsProxyObject::Get(queue, aIID, aObject, flags, aResult);
}

}  // namespace

NS_IMPL_ISUPPORTS(nsProxyObjectManager, nsIProxyObjectManager)

NS_IMETHODIMP nsProxyObjectManager::GetProxyForObject(nsIEventQueue* aDestQueue, REFNSIID aIID,
                                                      nsISupports* aObject, PRInt32 aProxyType,
                                                      void** aResult) {
  return LookUpProxy(aDestQueue, aIID, aObject, aProxyType, aResult);
}

NS_IMETHODIMP nsProxyObjectManager::GetProxy(nsIEventQueue* aDestQueue, REFNSCID aClass,
                                             nsISupports* aOuter, REFNSIID aIID, PRInt32 aProxyType,
                                             void** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  PRInt32 flags;
  NS_ENSURE_TRUE(NormaliseFlags(aProxyType, &flags), NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = ResolveQueue(aDestQueue, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);

  // Objects that belong to a thread are made there (they may look up
  // that thread's services while constructing).
  CreateEvent create;
  create.mClass = &aClass;
  create.mOuter = aOuter;
  create.mIID = &aIID;
  PL_InitEvent(&create.mEvent, &create, &CreateEvent::Handle, nullptr);
  rv = queue->PostSynchronousEvent(&create.mEvent, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_FAILED(create.mResult)) return create.mResult;

  nsCOMPtr<nsISupports> instance =
      already_AddRefed<nsISupports>(static_cast<nsISupports*>(create.mInstance));
  return ns_proxy::nsProxyObject::Get(queue, aIID, instance, flags, aResult);
}

nsresult NS_GetProxyForObject(nsIEventQueue* aDestQueue, REFNSIID aIID, nsISupports* aObject,
                              PRInt32 aProxyType, void** aResult) {
  return LookUpProxy(aDestQueue, aIID, aObject, aProxyType, aResult);
}

NS_GENERIC_FACTORY_CONSTRUCTOR(nsProxyObjectManager)
NS_PLATFORM_COMPONENT(ProxyObjectManager, "Proxy Object Manager", NS_PROXYEVENT_MANAGER_CID,
                      NS_XPCOMPROXY_CONTRACTID, nsProxyObjectManagerConstructor);
