/*
 * Sends invitations to the registrar and passes the answers to the waiting listeners. Both invite
 * methods fill a packet from NewInvite and give it to Send, which puts packet and listener at the
 * end of mWaiting before sending. A PeerResource takes the front entry; a failed status or a
 * failed send takes the entry of its own packet. mLock covers the queue, the context and the
 * namespace, and is not held while the session or a listener is called.
 */
#include "peer/contacts/ovInviteClientService.h"

#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIProxyObjectManager.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertySetter.h"
#include "ovIResource.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/contacts/ovContactDocuments.h"

#define OV_LOG_MODULE "invite"

NS_IMPL_ISUPPORTS(ovInviteClientService, ovIInviteClientService, ovINetworkService, ovIPacketReceiveListener,
                  ovIPacketStatusListener)

ovInviteClientService::ovInviteClientService() = default;

NS_IMETHODIMP ovInviteClientService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mNetworkContext = aContext;
  mNamespace.AssignLiteral(OV_INVITE_CLIENT_SERVICE_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovInviteClientService::Shutdown() { return NS_OK; }

// The fields are copied under the lock and the registration runs without it, so a call back into
// this service from there cannot deadlock on mLock.
NS_IMETHODIMP ovInviteClientService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_RegisterServiceNamespace(context, ns, this, this);
}

NS_IMETHODIMP ovInviteClientService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovInviteClientService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovInviteClientService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mNetworkContext;
  // The reference is added under the lock, so an Init that swaps the context cannot release it
  // first.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

size_t ovInviteClientService::WaitingCount() {
  ovMutexLock lock(mLock);
  return mWaiting.size();
}

namespace {

// The setter is bound to the packet, so properties set through it later end up in what Send
// transmits. The out parameters are written only when every step has succeeded.
nsresult NewInvite(ovIXmlPacket** aPacket, ovIPropertySetter** aSetter) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(OV_INVITE_REGISTRAR_SERVICE_NAMESPACE), nsCString("Invite"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  *aPacket = packet.forget().take();
  *aSetter = setter.forget().take();
  return NS_OK;
}

}  // namespace

NS_IMETHODIMP ovInviteClientService::InviteByEmail(const nsACString& aEmail, const nsACString& aPlainMessage,
                                                   const nsACString& aHtmlMessage, ovIOperationListener* aListener) {
  nsCOMPtr<ovIXmlPacket> packet;
  nsCOMPtr<ovIPropertySetter> setter;
  nsresult rv = NewInvite(getter_AddRefs(packet), getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("Email"), aEmail);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("MessagePlain"), aPlainMessage);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("MessageHtml"), aHtmlMessage);
  NS_ENSURE_SUCCESS(rv, rv);
  return Send(packet, aListener);
}

NS_IMETHODIMP ovInviteClientService::InviteByEmailSilently(const nsACString& aEmail, ovIOperationListener* aListener) {
  nsCOMPtr<ovIXmlPacket> packet;
  nsCOMPtr<ovIPropertySetter> setter;
  nsresult rv = NewInvite(getter_AddRefs(packet), getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("Email"), aEmail);
  NS_ENSURE_SUCCESS(rv, rv);
  // This flag and the absent message texts are what set a silent invitation apart from
  // InviteByEmail.
  rv = setter->SetPropertyAsUint32(nsCString("SuppressEmailSend"), 1);
  NS_ENSURE_SUCCESS(rv, rv);
  return Send(packet, aListener);
}

// The listener is wrapped in a proxy for the calling thread's event queue, so an answer delivered
// on another thread still reaches it on this one.
nsresult ovInviteClientService::Send(ovIXmlPacket* aPacket, ovIOperationListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIOperationListener> proxy;
  nsresult rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIOperationListener), aListener,
                                     PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(proxy, "proxy", NS_ERROR_FAILURE);
  rv = aPacket->SetContext(proxy);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sessions, "sessions", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(nsCString(OV_REGISTRAR_IDENTITY), getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_FAILURE);
  {
    // In the line before the packet leaves: the answer may come before
    // SendPacket returns.
    ovMutexLock lock(mLock);
    mWaiting.push_back({aPacket, proxy});
  }
  rv = session->SendPacket(aPacket, this, 3);
  if (NS_FAILED(rv)) {
    // An entry left behind would shift the pairing: were invitation A unsent but still in front of
    // B, the registrar's answer to B would go to A's listener.
    TakeWaiting(aPacket);
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Invitation not sent, rv 0x%08x", unsigned(rv));
    return rv;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Invitation sent to the registrar");
  return NS_OK;
}

// Matches by pointer, so the packet object in a status must be the one that was queued. Finding
// and removing happen under one lock, so an entry is handed out once; null means that it has
// already been taken.
nsCOMPtr<ovIOperationListener> ovInviteClientService::TakeWaiting(ovIXmlPacket* aPacket) {
  ovMutexLock lock(mLock);
  for (auto at = mWaiting.begin(); at != mWaiting.end(); ++at) {
    if (at->mPacket != aPacket) continue;
    nsCOMPtr<ovIOperationListener> listener = std::move(at->mListener);
    mWaiting.erase(at);
    return listener;
  }
  return nullptr;
}

NS_IMETHODIMP ovInviteClientService::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  if (NS_SUCCEEDED(aStatus)) return NS_OK;  // the answer came or is on its way
  nsCOMPtr<ovIOperationListener> listener = TakeWaiting(aPacket);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Invitation refused with 0x%08x", unsigned(aStatus));
  if (!listener) return NS_OK;  // answered already
  return listener->OnAsyncResult(nullptr, nullptr, OV_INVITE_OPERATION, aStatus);
}

NS_IMETHODIMP ovInviteClientService::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                      ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  if (!aPeer) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Other packets are refused before the queue is touched, so neither they nor a foreign sender
  // can use up a waiting entry.
  if (!name.EqualsLiteral("PeerResource")) return OV_ERROR_UNKNOWN_PACKET;
  nsCString sender;
  aPeer->GetPeerId(sender);
  // Only the registrar answers invitations.
  if (!sender.EqualsLiteral(OV_REGISTRAR_IDENTITY)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "PeerResource from %s refused", sender.get());
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  nsCOMPtr<ovIOperationListener> listener;
  {
    ovMutexLock lock(mLock);
    if (mWaiting.empty()) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "PeerResource without an invitation ignored");
      return NS_OK;
    }
    // The answer is not matched by any id, so the oldest invitation gets it: with A and B waiting,
    // the first PeerResource goes to A and the next to B. This holds only while answers come in
    // sending order. The entry is taken before the document is read, so an unreadable answer still
    // uses up its turn.
    listener = std::move(mWaiting.front().mListener);
    mWaiting.pop_front();
  }
  nsCOMPtr<ovIResource> resource;
  std::vector<nsCOMPtr<ovIXmlDocument>> children = OV_ContactChildDocuments(aPacket);
  rv = children.empty() ? NS_ERROR_FAILURE : OV_ContactFromDocument(children.front(), getter_AddRefs(resource));
  // Every reading error becomes NS_ERROR_FAILURE. A document without an Id gives
  // NS_ERROR_INVALID_ARG, which ovAddContactUtil would map to
  // ERROR_ADDCONTACT_PEERINVITATIONFAILURE; as NS_ERROR_FAILURE it maps to
  // ERROR_ADDCONTACT_SERVERINVITATIONFAILURE.
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "PeerResource unreadable, rv 0x%08x", unsigned(rv));
    resource = nullptr;
    rv = NS_ERROR_FAILURE;
  }
  // A reading error goes to the listener alone; the method returns NS_OK because the packet itself
  // was accepted.
  listener->OnAsyncResult(resource, nullptr, OV_INVITE_OPERATION, rv);
  return NS_OK;
}
