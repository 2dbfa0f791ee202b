/*
 * Registers the share namespace with the network context, accepts the channels opened on it and
 * makes the units that send shares out. Init must come before Start, and Stop before Shutdown,
 * because registering and unregistering both need the context that Shutdown drops. Packets on a
 * channel don't pass through the service: AcceptChannel ties each channel to a receiver of its own
 * on the background thread. The mutex guards the context, namespace and listener proxy, and is
 * held while they are copied or swapped, not while the registry, the pool or the channel is
 * called.
 */
#include "peer/share/ovResourceShareService.h"

#include <new>

#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIResource.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/share/ovResourceShareReceiver.h"
#include "peer/share/ovResourceShareUnit.h"

#define OV_LOG_MODULE "resourceshare"

// The user interface's listener is called on the main thread.
NS_PROXY_INTERFACE(ovIResourceShareListener)
  NS_PROXY_METHOD(OnResourceReceived, (ovIResource* aResource, const nsACString& aPeerId), (aResource, aPeerId))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIResourceShareListener);

NS_IMPL_ADDREF(ovResourceShareService)
NS_IMPL_RELEASE(ovResourceShareService)

NS_IMETHODIMP ovResourceShareService::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  return ns_impl::FinishQuery(ns_impl::FindInterface<ovResourceShareService, ovIResourceShareService,
                                                     ovINetworkService, ovIPacketChannelAcceptor,
                                                     ovIPacketReceiveListener>(this, aIID),
                              aInstancePtr);
}

ovResourceShareService::ovResourceShareService() = default;
ovResourceShareService::~ovResourceShareService() = default;

NS_IMETHODIMP ovResourceShareService::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mNamespace.AssignLiteral(OV_RESOURCESHARE_NAMESPACE);
  mNetworkContext = aNetworkContext;
  return NS_OK;
}

// The namespace and the listener proxy are kept. Start, Stop and GetNetworkContext now return
// NS_ERROR_NOT_INITIALIZED until Init is called again, so a Stop that comes after this unregisters
// nothing.
NS_IMETHODIMP ovResourceShareService::Shutdown() {
  ovMutexLock lock(mLock);
  mNetworkContext = nullptr;
  return NS_OK;
}

NS_IMETHODIMP ovResourceShareService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  // The service is passed twice because it fills two roles: it takes packets sent outside a
  // channel and it accepts channels.
  return OV_RegisterServiceNamespace(context, ns, this, this);
}

NS_IMETHODIMP ovResourceShareService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovResourceShareService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovResourceShareService::GetNetworkContext(ovINetworkContext** aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return mNetworkContext.CopyTo(aNetworkContext);
}

// This opens no channel and sends nothing; that begins when the caller calls Start on the returned
// control. On failure aResult is null.
NS_IMETHODIMP ovResourceShareService::ShareWithPeer(ovIResource* aPeer, ovIResource* aResource,
                                                    ovIBackgroundProcessControl** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Held by a counted reference before Init, which passes the unit to its runner: with a count of
  // zero, an AddRef and Release there would delete it.
  nsCOMPtr<ovResourceShareUnit> unit = new (std::nothrow) ovResourceShareUnit();
  NS_ENSURE_TRUE_LOGGED(unit, "resourceShareUnit", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = unit->Init(aPeer, aResource);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = static_cast<ovIBackgroundProcessControl*>(unit.forget().take());
  return NS_OK;
}

// A null listener clears the stored one. Receivers keep the proxy they were made with, so a change
// counts for channels accepted afterwards.
NS_IMETHODIMP ovResourceShareService::SetShareListener(ovIResourceShareListener* aListener) {
  nsCOMPtr<ovIResourceShareListener> proxy;
  if (aListener) {
    nsresult rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIResourceShareListener), aListener,
                                       PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  // After the swap the local holds the old proxy. It was declared before the lock, so it is
  // destroyed after the unlock and its release runs without mLock.
  mListenerProxy.swap(proxy);
  return NS_OK;
}

// Packets outside a channel carry no share.
NS_IMETHODIMP ovResourceShareService::OnPacketReceived(ovIPacketSender*, ovIXmlPacket*, ovIPeerIdentification*) {
  return OV_ERROR_UNKNOWN_PACKET;
}

NS_IMETHODIMP ovResourceShareService::AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) {
  NS_ENSURE_ARG(aChannel);
  nsCString peerId;
  nsresult rv = aChannel->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceShareListener> listener;
  {
    ovMutexLock lock(mLock);
    listener = mListenerProxy;
  }
  nsCOMPtr<ovResourceShareReceiver> receiver = new (std::nothrow) ovResourceShareReceiver();
  NS_ENSURE_TRUE_LOGGED(receiver, "receiver", NS_ERROR_OUT_OF_MEMORY);
  rv = receiver->Init(listener, peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = pool->GetEventQueue(OV_BACKGROUND_THREAD_NAME, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  PRThread* thread = nullptr;
  rv = queue->GetOwningThread(&thread);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIAsyncPacketReceiveListener> async = do_CreateInstance(OV_ASYNCPACKETRECEIVELISTENER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = async->Init(receiver, thread);
  NS_ENSURE_SUCCESS(rv, rv);
  // Attached last, so that no packet can reach the receiver before it has its peer id and its
  // thread.
  return aChannel->AddListener(async, aNamespace);
}
