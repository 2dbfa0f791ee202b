/*
 * Sends contact queries to a registrar and brings the answers back to whoever asked. QueryContact
 * files the listener in mPending under a random QueryId, and the entry leaves the map when sending
 * fails, when OnPacketStatus reports a failure, or when OnPacketReceived gets the answer. The id
 * is the only link between a packet and its query. Whichever callback removes the entry under
 * mLock takes the listener with it, so the two cannot both report on one query; listeners and the
 * network are called with the lock released. Init must precede Start, which registers the
 * namespace Init sets.
 */
#include "peer/contacts/ovAddContactClientService.h"

#include "core/static/ovRandomHelpers.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIResource.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/contacts/ovContactDocuments.h"

#define OV_LOG_MODULE "add_contact"

namespace {

const PRUint32 kQueryIdBytes = 16;

// Serves both directions: OnPacketStatus reads the id from the query that was sent,
// OnPacketReceived from the answer.
nsresult QueryIdOf(ovIXmlDocument* aPacket, nsACString& aQueryId) {
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  return getter->GetPropertyAsString(nsCString("QueryId"), aQueryId);
}

}  // namespace

NS_IMPL_ISUPPORTS(ovAddContactClientService, ovIAddContactClientService, ovINetworkService, ovIPacketReceiveListener,
                  ovIPacketStatusListener)

ovAddContactClientService::ovAddContactClientService() = default;

NS_IMETHODIMP ovAddContactClientService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mNetworkContext = aContext;
  mNamespace.AssignLiteral(OV_ADDCONTACT_CLIENT_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovAddContactClientService::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovAddContactClientService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    // Copied out so that the registration, which is given this object, does not run under mLock.
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_RegisterServiceNamespace(context, ns, this, this);
}

NS_IMETHODIMP ovAddContactClientService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovAddContactClientService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovAddContactClientService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mNetworkContext;
  // The caller gets its own reference. Before Init the result is null and the call still succeeds.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

size_t ovAddContactClientService::PendingCount() {
  ovMutexLock lock(mLock);
  return mPending.size();
}

// Success means only that the query was handed to the session; the contact or a later failure
// reaches aListener. When this method itself returns an error, that return value is the answer and
// it does not call the listener.
NS_IMETHODIMP ovAddContactClientService::QueryContact(const nsACString& aRegistrar, const nsACString& aField,
                                                      const nsACString& aValue, ovIOperationListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(!aRegistrar.IsEmpty(), "aRegistrar", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The query is addressed to the registrar's namespace, not to the client namespace this service
  // registers for itself.
  rv = packet->Init(nsCString(OV_ADDCONTACT_REGISTRAR_NAMESPACE), nsCString("QueryContact"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString queryId;
  rv = OV_GenerateRandomHexString(queryId, kQueryIdBytes);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("QueryId"), queryId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("Field"), aField);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("Value"), aValue);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovISessionService> sessions = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sessions, "sessions", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(aRegistrar, getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_FAILURE);
  const std::string key(queryId.get());
  {
    ovMutexLock lock(mLock);
    // Filed before sending, because an answer or a status may arrive on another thread before
    // SendPacket returns. The registrar is stored with the listener so that OnPacketReceived can
    // compare the sender with it. If the id is already in use, emplace changes nothing: the older
    // query keeps its entry and this one fails unsent.
    auto [at, added] = mPending.emplace(key, Pending{PromiseFlatCString(aRegistrar).get(), aListener});
    NS_ENSURE_TRUE_LOGGED(added, "added", NS_ERROR_OUT_OF_MEMORY);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Querying %s for the contact of %s", PromiseFlatCString(aRegistrar).get(),
              PromiseFlatCString(aField).get());
  rv = session->SendPacket(packet, this, 3);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    // Nothing was sent, so no answer would ever remove the entry.
    mPending.erase(key);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovAddContactClientService::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  // A delivered query is not yet an answered one: its entry stays for OnPacketReceived.
  if (NS_SUCCEEDED(aStatus)) return NS_OK;
  nsCString queryId;
  // The result is not checked, because an id that cannot be read finds no entry and ends in the
  // error below.
  if (aPacket) QueryIdOf(aPacket, queryId);
  nsCOMPtr<ovIOperationListener> listener;
  {
    ovMutexLock lock(mLock);
    auto found = mPending.find(queryId.get());
    if (found != mPending.end()) {
      // QueryContact refuses a null listener, so a null one after this block means that no entry
      // was found.
      listener = std::move(found->second.mListener);
      mPending.erase(found);
    }
  }
  if (!listener) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                 unsigned(NS_ERROR_UNEXPECTED));
    return NS_ERROR_UNEXPECTED;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Contact query refused with 0x%08x", unsigned(aStatus));
  listener->OnAsyncResult(nullptr, nullptr, OV_ADDCONTACT_QUERY_OPERATION, aStatus);
  return NS_OK;
}

NS_IMETHODIMP ovAddContactClientService::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                          ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  // Without an authenticated peer there is no identity to compare with the registrar that was
  // asked.
  if (!aPeer) return OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED;
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!name.EqualsLiteral("QueryResult")) return OV_ERROR_UNKNOWN_PACKET;
  nsCString queryId, sender;
  QueryIdOf(aPacket, queryId);
  aPeer->GetPeerId(sender);
  nsCOMPtr<ovIOperationListener> listener;
  {
    ovMutexLock lock(mLock);
    auto found = mPending.find(queryId.get());
    if (found == mPending.end()) return NS_ERROR_UNEXPECTED;
    // Only the identity that was asked answers; the query goes on waiting.
    if (found->second.mTarget != sender.get()) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "QueryResult from %s for a query to %s refused", sender.get(),
                     found->second.mTarget.c_str());
      return OV_ERROR_SECURITY_NOTAUTHORIZED;
    }
    listener = std::move(found->second.mListener);
    // Removed before any contact is reported, so a second QueryResult with the same id finds
    // nothing and gets NS_ERROR_UNEXPECTED.
    mPending.erase(found);
  }
  std::vector<nsCOMPtr<ovIXmlDocument>> children = OV_ContactChildDocuments(aPacket);
  size_t told = 0;
  rv = NS_OK;
  for (ovIXmlDocument* child : children) {
    nsCOMPtr<ovIResource> resource;
    rv = OV_ContactFromDocument(child, getter_AddRefs(resource));
    // The first unreadable contact ends the loop. With three children and the second one broken,
    // the listener hears of the first only, the third is not read, and the error is returned to
    // the caller.
    if (NS_FAILED(rv)) break;
    listener->OnAsyncResult(resource, nullptr, OV_ADDCONTACT_QUERY_OPERATION, NS_OK);
    ++told;
  }
  // A listener that heard nothing would wait for ever.
  if (!told) {
    // No children at all leaves rv at NS_OK and the listener gets NS_ERROR_NOT_AVAILABLE; an
    // unreadable first child gives it NS_ERROR_FAILURE.
    const nsresult status = NS_FAILED(rv) ? NS_ERROR_FAILURE : NS_ERROR_NOT_AVAILABLE;
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "QueryResult without a readable Peer, rv 0x%08x", unsigned(rv));
    listener->OnAsyncResult(nullptr, nullptr, OV_ADDCONTACT_QUERY_OPERATION, status);
  }
  return rv;
}
