/*
 * Routes incoming multicast envelopes: those for this user go to a new receiver, the others
 * onward. Init stores the context and credentials, Start registers for the namespace and two
 * observer topics, and the topics make Observe compute a second id under which this user can be
 * addressed. OnPacketReceived compares the envelope's recipient with both ids and either starts an
 * ovMulticastReceiver or calls Forward. Init must come first, since Start, Stop and
 * OnPacketReceived fail without a context. Fields are copied under mLock so that calls to other
 * objects can run without it.
 */
#include "network/session/src/ovMulticastService.h"

#include <cstring>
#include <new>

#include "network/session/src/ovMulticastDeliverer.h"
#include "network/session/src/ovMulticastReceiver.h"
#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "network/session/src/ovPacketChannelService.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIPeerIdentification.h"
#include "ovIUserCredentials.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_multicast"

NS_IMPL_ISUPPORTS(ovMulticastService, ovINetworkService, ovIPacketReceiveListener, nsIObserver,
                  nsISupportsWeakReference)

namespace {
// Turns an allocation failure into null, so the service can still be constructed; receivers given
// null skip the replay check.
std::shared_ptr<ovMulticastReplayCache> MakeReplayCache() {
  try {
    return std::make_shared<ovMulticastReplayCache>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

ovMulticastService::ovMulticastService() : mReplays(MakeReplayCache()) {}

NS_IMETHODIMP ovMulticastService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  nsresult rv;
  // Fetched before the lock is taken, so a failure leaves the fields as they were and no outside
  // call runs under the lock.
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mContext = aContext;
  mNamespace.AssignLiteral(OV_MULTICAST_NAMESPACE);
  mCredentials = credentials;
  return NS_OK;
}

NS_IMETHODIMP ovMulticastService::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovMulticastService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "context", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetPacketDispatcher(context, getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = dispatcher->RegisterNamespace(nsCString(OV_MULTICAST_NAMESPACE), this, this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // PR_TRUE asks for a weak reference, so the observer service does not keep this object alive;
  // that needs nsISupportsWeakReference in the interface list above.
  rv = observers->AddObserver(this, OV_PEER_PRE_REGISTRATION_TOPIC, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  return observers->AddObserver(this, OV_PRE_STARTUP_TOPIC, PR_TRUE);
}

NS_IMETHODIMP ovMulticastService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "context", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetPacketDispatcher(context, getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  return dispatcher->UnregisterNamespace(nsCString(OV_MULTICAST_NAMESPACE));
}

NS_IMETHODIMP ovMulticastService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult.Assign(mNamespace);
  return NS_OK;
}

NS_IMETHODIMP ovMulticastService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mContext;
  // The reference is added under the lock, so Init cannot swap the context and release it in
  // between. Before Init the result is null with NS_OK.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

// Combines the user's alt name with OV_UNREGISTERED_USERS_DOMAIN through the name utility and
// keeps the result, so later calls return early. A failure stores nothing, which leaves the next
// topic free to try again.
nsresult ovMulticastService::ComputeUnregisteredId() {
  nsCOMPtr<ovIUserCredentials> credentials;
  {
    ovMutexLock lock(mLock);
    if (!mUnregisteredId.IsEmpty()) return NS_OK;
    credentials = mCredentials;
  }
  NS_ENSURE_TRUE_LOGGED(credentials, "credentials", NS_ERROR_NOT_INITIALIZED);
  nsCString altName;
  nsresult rv = credentials->GetAltName(altName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->Set(altName, nsCString(OV_UNREGISTERED_USERS_DOMAIN));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString fullId;
  rv = names->GetFullId(fullId);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // Tested again because another thread may have stored the id while the lock was free; the first
  // value wins.
  if (mUnregisteredId.IsEmpty()) mUnregisteredId = fullId;
  return NS_OK;
}

NS_IMETHODIMP ovMulticastService::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic) return NS_OK;
  if (std::strcmp(aTopic, OV_PEER_PRE_REGISTRATION_TOPIC) == 0) return ComputeUnregisteredId();
  // Another chance to fill the id; unlike the topic above, a failure here is not reported.
  if (std::strcmp(aTopic, OV_PRE_STARTUP_TOPIC) == 0) ComputeUnregisteredId();
  return NS_OK;
}

NS_IMETHODIMP ovMulticastService::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aEnvelope,
                                                   ovIPeerIdentification* aPeer) {
  // The dispatcher gives this service envelopes of authenticated peers only.
  NS_ENSURE_TRUE_LOGGED(aPeer && aEnvelope, "aPacket", NS_ERROR_INVALID_ARG);
  nsCString immediate;
  nsresult rv = aPeer->GetPeerId(immediate);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context;
  nsCOMPtr<ovIUserCredentials> credentials;
  nsCString unregistered;
  {
    ovMutexLock lock(mLock);
    mImmediateSender = immediate;
    context = mContext;
    credentials = mCredentials;
    unregistered = mUnregisteredId;
  }
  NS_ENSURE_TRUE_LOGGED(context && credentials, "context", NS_ERROR_NOT_INITIALIZED);
  nsCString name;
  rv = aEnvelope->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  const bool offline = name.EqualsLiteral(OV_MULTICAST_OFFLINE);
  if (!offline && !name.EqualsLiteral(OV_MULTICAST_DATAGRAM)) return OV_ERROR_UNKNOWN_PACKET;
  nsCString to;
  rv = ovPacketChannelService::ReadText(aEnvelope, OV_MULTICAST_TO, to);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString userId;
  rv = credentials->GetUserId(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  // The empty tests matter: the second id is empty until it has been computed, and an envelope
  // with an empty recipient would otherwise equal it and be taken for this user's.
  const bool forMe = (!userId.IsEmpty() && to.Equals(userId)) || (!unregistered.IsEmpty() && to.Equals(unregistered));
  if (!forMe) return Forward(aEnvelope, offline, userId);

  // Either kind is acknowledged by the receiver once its signature was
  // checked: a Datagram with the outcome, an Offline envelope once its
  // payload was delivered.
  nsCOMPtr<ovMulticastReceiver> receiver = new (std::nothrow) ovMulticastReceiver(mReplays);
  NS_ENSURE_TRUE_LOGGED(receiver, "receiver", NS_ERROR_OUT_OF_MEMORY);
  rv = offline ? receiver->ReceiveOffline(immediate, context, aEnvelope)
               : receiver->Receive(immediate, context, aEnvelope);
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_SUCCESS_PACKET_POSTED;
}

// Tries the recipient's existing session first for both kinds. Without one, a Datagram goes on to
// the recipient's server through Deliver, while an Offline envelope is put in the offline store.
nsresult ovMulticastService::Forward(ovIXmlPacket* aEnvelope, bool aOffline, const nsACString& aUserId) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mContext;
  }
  // A copy leaves: the received envelope keeps its own acknowledgement,
  // and the copy sheds the header it came with, which would otherwise ask
  // the next peer for an acknowledgement nobody waits for.
  nsCOMPtr<ovIXmlPacket> copy;
  nsresult rv = aEnvelope->Clone(getter_AddRefs(copy));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = copy->SetSendReliability(0);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = copy->RemoveAckHeader();
  NS_ENSURE_SUCCESS(rv, rv);
  // A Datagram hands over the received envelope so the deliverer can acknowledge it when the query
  // is answered. An Offline one passes null, as it only uses SendDirect, which never acknowledges.
  nsCOMPtr<ovMulticastDeliverer> deliverer =
      new (std::nothrow) ovMulticastDeliverer(context, copy, aUserId, aOffline ? nullptr : aEnvelope);
  NS_ENSURE_TRUE_LOGGED(deliverer, "deliverer", NS_ERROR_OUT_OF_MEMORY);
  if (!aOffline) return deliverer->Deliver();
  if (NS_SUCCEEDED(deliverer->SendDirect())) return NS_OK;
  nsCOMPtr<ovIMulticastOfflineStore> store;
  {
    ovMutexLock lock(mLock);
    store = mOfflineStore;
  }
  if (!store) {
    // Looked up on first need and then cached. The lookup runs outside the lock, so two threads
    // may both do it, and the store written last stays.
    store = do_GetInterface(context, &rv);
    if (NS_SUCCEEDED(rv) && !store) rv = NS_ERROR_NOT_AVAILABLE;
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No offline store for an Offline envelope, result=0x%08x",
                     static_cast<unsigned>(rv));
      return rv;
    }
    ovMutexLock lock(mLock);
    mOfflineStore = store;
  }
  // The store gets the envelope as received, not the copy, whose acknowledgement header was
  // removed.
  return store->StoreEnvelope(aEnvelope);
}
