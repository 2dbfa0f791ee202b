#include "network/session/src/ovResourceDistributionService.h"

#include <cstdlib>
#include <new>

#include "core/static/ovRandomHelpers.h"
#include "network/session/src/ovPacketChannelService.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovCoreErrors.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/share/ovResourceShareReceiver.h"
#include "resource/src/ovQueryDocuments.h"

#define OV_LOG_MODULE "resource_distribution"

namespace {

const char kQueryResources[] = "QueryResources";
const char kQueryResult[] = "QueryResult";
const char kQueryCompleted[] = "QueryCompleted";
const char kQueryId[] = "QueryId";
const char kStatus[] = "Status";
const char kOffset[] = "Offset";
const char kLimit[] = "Limit";
const char kSharedBy[] = "SharedBy";
const char kShare[] = "Share";
const PRUint32 kQueryIdBytes = 16;

nsresult NewPacket(const char* aName, ovIXmlPacket** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(NS_LITERAL_CSTRING(OV_RESOURCE_DISTRIBUTION_NAMESPACE), nsDependentCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

nsresult AddChild(ovIXmlPacket* aPacket, ovIXmlDocument* aChild) {
  nsCOMPtr<ovIXmlChildList> children;
  nsresult rv = aPacket->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(children, NS_ERROR_UNEXPECTED);
  return children->Add(aChild);
}

// A number property of the packet: 0 when missing; anything but digits
// fails.
nsresult ReadNumber(ovIXmlPacket* aPacket, const char* aName, PRUint32* aResult) {
  *aResult = 0;
  nsCString text;
  nsresult rv = ovPacketChannelService::ReadText(aPacket, aName, text);
  NS_ENSURE_SUCCESS(rv, rv);
  if (text.IsEmpty()) return NS_OK;
  NS_ENSURE_TRUE(text.Length() <= 10, NS_ERROR_ILLEGAL_VALUE);
  PRUint64 value = 0;
  for (PRUint32 i = 0; i < text.Length(); ++i) {
    const char c = text.get()[i];
    NS_ENSURE_TRUE(c >= '0' && c <= '9', NS_ERROR_ILLEGAL_VALUE);
    value = value * 10 + PRUint64(c - '0');
  }
  NS_ENSURE_TRUE(value <= 0xffffffffull, NS_ERROR_ILLEGAL_VALUE);
  *aResult = PRUint32(value);
  return NS_OK;
}

nsresult WriteNumber(ovIXmlPacket* aPacket, const char* aName, PRUint64 aValue) {
  nsCString text;
  text.AppendInt(PRInt64(aValue));
  return ovPacketChannelService::WriteText(aPacket, aName, text);
}

nsCOMPtr<nsIPrefBranch> Branch() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  if (prefs) prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  return branch;
}

nsCString PeerText(ovIPeerIdentification* aPeer) {
  nsCString id;
  if (aPeer) aPeer->GetPeerId(id);
  return id;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovResourceDistributionService, ovIResourceDistributionService, ovINetworkService,
                  ovIPacketStatusListener, ovIPacketReceiveListener)

nsCOMPtr<ovINetworkContext> ovResourceDistributionService::Context() {
  ovMutexLock lock(mLock);
  return mContext;
}

size_t ovResourceDistributionService::PendingCount() {
  ovMutexLock lock(mLock);
  return mPending.size();
}

NS_IMETHODIMP ovResourceDistributionService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aContext", NS_ERROR_INVALID_ARG);
  {
    ovMutexLock lock(mLock);
    mContext = aContext;
    mNamespace.AssignLiteral(OV_RESOURCE_DISTRIBUTION_NAMESPACE);
  }
  // Serving stays off unless the user's preference says otherwise.
  nsCOMPtr<nsIPrefBranch> branch = Branch();
  if (branch) {
    PRBool serving = PR_FALSE;
    if (NS_SUCCEEDED(branch->GetBoolPref(OV_RESOURCE_DISTRIBUTION_SERVING_PREF, &serving)))
      mServing.store(serving ? 1 : 0);
  }
  return NS_OK;
}

PRUint32 ovResourceDistributionService::MaxResults() {
  NS_ENSURE_NO_OBJECT;
  nsCOMPtr<nsIPrefBranch> branch = Branch();
  PRInt32 max = 0;
  if (branch && NS_SUCCEEDED(branch->GetIntPref(OV_RESOURCE_DISTRIBUTION_MAX_RESULTS_PREF, &max)) && max > 0)
    return PRUint32(max);
  return OV_RESOURCE_DISTRIBUTION_DEFAULT_MAX_RESULTS;
}

NS_IMETHODIMP ovResourceDistributionService::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovResourceDistributionService::Start() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetPacketDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  return dispatcher->RegisterNamespace(NS_LITERAL_CSTRING(OV_RESOURCE_DISTRIBUTION_NAMESPACE), this, this, nullptr);
}

NS_IMETHODIMP ovResourceDistributionService::Stop() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetPacketDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  return dispatcher->UnregisterNamespace(NS_LITERAL_CSTRING(OV_RESOURCE_DISTRIBUTION_NAMESPACE));
}

NS_IMETHODIMP ovResourceDistributionService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult.Assign(mNamespace);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDistributionService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context = Context();
  *aResult = context.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovResourceDistributionService::SetServing(PRUint32 aServing) {
  mServing.store(aServing);
  return NS_OK;
}

NS_IMETHODIMP ovResourceDistributionService::QueryResources(const nsACString& aPeerId, ovIResourceQuery* aQuery,
                                                            ovIResourceDistributionListener* aListener) {
  NS_ENSURE_ARG(aQuery);
  NS_ENSURE_ARG(aListener);
  NS_ENSURE_TRUE(!aPeerId.IsEmpty(), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context = Context();
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIXmlPacket> request;
  nsresult rv = NewPacket(kQueryResources, getter_AddRefs(request));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> xml;
  rv = aQuery->ToXml(getter_AddRefs(xml));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddChild(request, xml);
  NS_ENSURE_SUCCESS(rv, rv);
  // The query's document has no place for its page: it travels beside it.
  PRUint32 offset = 0, limit = 0;
  rv = aQuery->GetOffset(&offset);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aQuery->GetLimit(&limit);
  NS_ENSURE_SUCCESS(rv, rv);
  if (offset) {
    rv = WriteNumber(request, kOffset, offset);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (limit) {
    rv = WriteNumber(request, kLimit, limit);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString id;
  rv = OV_GenerateRandomHexString(id, kQueryIdBytes);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovPacketChannelService::WriteText(request, kQueryId, id);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    auto inserted = mPending.emplace(std::string(id.get(), id.Length()), Pending{aListener, nsCString(aPeerId)});
    NS_ENSURE_TRUE(inserted.second, NS_ERROR_OUT_OF_MEMORY);
  }
  rv = Send(context, aPeerId, request);
  if (NS_FAILED(rv)) {
    // Nothing will report on a request that never left: the caller hears
    // the failure here, and the entry goes (unless its status came first).
    Pending gone;
    Lookup(id, nullptr, true, gone);
  }
  return rv;
}

nsresult ovResourceDistributionService::Send(ovINetworkContext* aContext, const nsACString& aPeerId,
                                             ovIXmlPacket* aRequest) {
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sessions, "sessionService", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(aPeerId, getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(session, NS_ERROR_UNEXPECTED);
  return session->SendPacket(aRequest, this, 3);
}

NS_IMETHODIMP ovResourceDistributionService::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                              ovIPeerIdentification* aPeer) {
  NS_ENSURE_ARG(aPacket);
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (name.EqualsLiteral(kQueryResources) && mServing.load()) {
    aPacket->MarkSent();
    return Answer(aSession, aPacket, aPeer);
  }
  if (name.EqualsLiteral(kQueryResult)) {
    aPacket->MarkSent();
    return OnResult(aPacket, aPeer);
  }
  if (name.EqualsLiteral(kQueryCompleted)) {
    aPacket->MarkSent();
    return OnCompleted(aPacket, aPeer);
  }
  return OV_ERROR_UNKNOWN_PACKET;
}

nsresult ovResourceDistributionService::ContactPeerId(const nsACString& aCommonName, nsACString& aPeerId) {
  NS_ENSURE_NO_OBJECT;
  aPeerId.Truncate();
  NS_ENSURE_TRUE(!aCommonName.IsEmpty(), OV_ERROR_SECURITY_NOTAUTHORIZED);
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = adapter->GetPeerByCommonName(aCommonName, getter_AddRefs(peer));
  if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !peer)) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  rv = peer->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString status;
  if (metadata) {
    rv = metadata->GetProperty(NS_LITERAL_CSTRING("RelationStatus"), status);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!status.EqualsLiteral("established")) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  return peer->GetId(aPeerId);
}

nsresult ovResourceDistributionService::ReadRequest(ovIXmlPacket* aPacket, ovIResourceQuery** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_ARG(aPacket);
  nsCOMPtr<ovIXmlChildList> children;
  nsresult rv = aPacket->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(children, NS_ERROR_ILLEGAL_VALUE);
  nsCOMPtr<ovIXmlDocument> queryXml;
  rv = children->GetFirst(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("Query"), getter_AddRefs(queryXml));
  if (NS_FAILED(rv) || !queryXml) return NS_ERROR_ILLEGAL_VALUE;
  nsCOMPtr<ovIXmlChildList> conditions;
  rv = queryXml->GetChildren(getter_AddRefs(conditions));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> first;
  if (conditions)
    conditions->GetFirst(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("QueryCondition"),
                         getter_AddRefs(first));
  if (first) {
    nsCString property, value;
    rv = OV_GetTextProperty(first, "Name", property);
    NS_ENSURE_SUCCESS(rv, rv);
    if (NS_FAILED(OV_GetTextProperty(first, "Value", value))) value.Truncate();
    // Contacts are found by their whole name, never by a pattern.
    if (property.EqualsLiteral("Name")) {
      nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = names->Parse(value);
      NS_ENSURE_SUCCESS(rv, rv);
      if (NS_FAILED(names->Validate())) return NS_ERROR_NOT_AVAILABLE;
    }
  }
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = query->FromXml(queryXml);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 offset = 0, limit = 0;
  rv = ReadNumber(aPacket, kOffset, &offset);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadNumber(aPacket, kLimit, &limit);
  NS_ENSURE_SUCCESS(rv, rv);
  query->SetOffset(offset);
  query->SetLimit(limit);
  *aResult = query.forget().take();
  return NS_OK;
}

nsresult ovResourceDistributionService::MayAnswer(ovIResource* aResource, const nsACString& aPeerId, bool* aResult) {
  NS_ENSURE_NO_OBJECT;
  *aResult = false;
  if (!ovResourceShareReceiver::IsShareable(aResource)) return NS_OK;
  nsCString id, owner;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  if (NS_SUCCEEDED(ovResourceShareReceiver::OwnerFromId(id, owner)) && owner.Equals(aPeerId)) {
    *aResult = true;
    return NS_OK;
  }
  nsCOMPtr<ovIResource> metadata;
  rv = aResource->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!metadata) return NS_OK;
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool shared = PR_FALSE;
  rv = source->ContainsValue(metadata, NS_LITERAL_CSTRING(kShare), aPeerId, &shared);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = shared != PR_FALSE;
  return NS_OK;
}

nsresult ovResourceDistributionService::Answer(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                               ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPeer && aSession, "peerIdentification", OV_ERROR_SECURITY_NOTAUTHORIZED);
  nsCString commonName = PeerText(aPeer), peerId;
  nsresult rv = ContactPeerId(commonName, peerId);
  if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Refused a query of %s, who is no established contact", commonName.get());
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  nsCOMPtr<ovIResourceQuery> query;
  rv = ReadRequest(aPacket, getter_AddRefs(query));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = ovPacketChannelService::ReadText(aPacket, kQueryId, id);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(!id.IsEmpty(), NS_ERROR_ILLEGAL_VALUE);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> resources;
  rv = database->ExecuteQuery(query, getter_AddRefs(resources));
  NS_ENSURE_SUCCESS(rv, rv);
  const PRUint32 cap = MaxResults();
  PRUint32 sent = 0;
  PRBool more = PR_FALSE;
  while (resources && sent < cap && NS_SUCCEEDED(resources->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = resources->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    if (!resource) continue;
    // What the contact may not see is left out as if it did not match.
    bool visible = false;
    rv = MayAnswer(resource, peerId, &visible);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!visible) continue;
    nsCOMPtr<ovIXmlDocument> xml;
    rv = factory->ToXml(resource, getter_AddRefs(xml));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlPacket> result;
    rv = NewPacket(kQueryResult, getter_AddRefs(result));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = AddChild(result, xml);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = ovPacketChannelService::WriteText(result, kQueryId, id);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = aSession->SendPacket(result, nullptr, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    ++sent;
  }
  if (sent == cap)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Answered %s with the most resources an answer holds (%u)",
                commonName.get(), cap);
  nsCOMPtr<ovIXmlPacket> completed;
  rv = NewPacket(kQueryCompleted, getter_AddRefs(completed));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovPacketChannelService::WriteText(completed, kQueryId, id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = WriteNumber(completed, kStatus, sent ? 0u : PRUint32(NS_ERROR_NOT_AVAILABLE));
  NS_ENSURE_SUCCESS(rv, rv);
  return aSession->SendPacket(completed, nullptr, 0);
}

nsresult ovResourceDistributionService::Lookup(const nsACString& aId, ovIPeerIdentification* aPeer, bool aRemove,
                                               Pending& aResult) {
  const std::string key(aId.BeginReading(), aId.Length());
  ovMutexLock lock(mLock);
  auto found = mPending.find(key);
  if (found == mPending.end()) return NS_ERROR_UNEXPECTED;
  // Only the peer asked answers its query.
  if (aPeer && !PeerText(aPeer).Equals(found->second.mPeer)) return NS_ERROR_UNEXPECTED;
  aResult = found->second;
  if (aRemove) mPending.erase(found);
  return NS_OK;
}

nsresult ovResourceDistributionService::ImportElement(ovIXmlDocument* aElement, const nsACString& aPeerId,
                                                      ovIResource** aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_ARG(aElement);
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked in an object of its own: nothing reaches the store before.
  nsCOMPtr<ovIResource> incoming;
  rv = factory->FromOutsideElement(aElement, getter_AddRefs(incoming));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(incoming, NS_ERROR_UNEXPECTED);
  if (!ovResourceShareReceiver::IsShareable(incoming)) return NS_ERROR_ILLEGAL_VALUE;
  nsCString id;
  rv = incoming->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(!id.IsEmpty(), NS_ERROR_ILLEGAL_VALUE);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> stored;
  rv = database->GetResource(id, getter_AddRefs(stored));
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    stored = nullptr;
    rv = NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  if (stored) {
    nsCString typeName;
    rv = aElement->GetName(typeName);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool fits = PR_FALSE;
    stored->IsOfType(typeName, &fits);
    if (!fits || !ovResourceShareReceiver::IsShareable(stored)) return NS_ERROR_ILLEGAL_VALUE;
    bool mayChange = false;
    rv = ovResourceShareReceiver::MayChange(stored, id, aPeerId, &mayChange);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!mayChange) return NS_ERROR_ILLEGAL_VALUE;
  }
  rv = ovResourceShareReceiver::CheckChildren(incoming, stored, aPeerId);
  NS_ENSURE_SUCCESS(rv, rv);
  incoming = nullptr;
  if (stored) {
    rv = factory->LoadFromElement(stored, aElement);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    rv = factory->FromElement(aElement, getter_AddRefs(stored));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(stored, NS_ERROR_UNEXPECTED);
  }
  // The owner is the id's, whatever the copy says.
  nsCString owner;
  if (NS_SUCCEEDED(ovResourceShareReceiver::OwnerFromId(id, owner))) {
    rv = stored->SetProperty(NS_LITERAL_CSTRING("OwnerId"), owner);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->Persist(stored);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  rv = stored->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  if (metadata) {
    PRBool known = PR_FALSE;
    rv = source->ContainsValue(metadata, NS_LITERAL_CSTRING(kSharedBy), aPeerId, &known);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!known) {
      rv = source->AddValue(metadata, NS_LITERAL_CSTRING(kSharedBy), aPeerId);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  *aResult = stored.forget().take();
  return NS_OK;
}

nsresult ovResourceDistributionService::OnResult(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  nsCString id;
  nsresult rv = ovPacketChannelService::ReadText(aPacket, kQueryId, id);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aPeer, NS_ERROR_UNEXPECTED);
  Pending pending;
  rv = Lookup(id, aPeer, false, pending);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "A result of %s for no query asked of it", PeerText(aPeer).get());
    return rv;
  }
  nsCString peerId;
  rv = ContactPeerId(pending.mPeer, peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children;
  rv = aPacket->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!children) return NS_OK;
  nsCOMPtr<nsISimpleEnumerator> elements;
  rv = children->Enumerate(getter_AddRefs(elements));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(elements->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = elements->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> element = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> resource;
    rv = ImportElement(element, peerId, getter_AddRefs(resource));
    if (rv == NS_ERROR_ILLEGAL_VALUE) {
      nsCString name;
      element->GetName(name);
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Refused a %s answered by %s that it may not store here",
                     name.get(), pending.mPeer.get());
      continue;
    }
    NS_ENSURE_SUCCESS(rv, rv);
    rv = pending.mListener->OnResource(resource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovResourceDistributionService::OnCompleted(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  nsCString id;
  nsresult rv = ovPacketChannelService::ReadText(aPacket, kQueryId, id);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aPeer, NS_ERROR_UNEXPECTED);
  PRUint32 status = 0;
  rv = ReadNumber(aPacket, kStatus, &status);
  NS_ENSURE_SUCCESS(rv, rv);
  Pending pending;
  rv = Lookup(id, aPeer, true, pending);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "A completion of %s for no query asked of it", PeerText(aPeer).get());
    return rv;
  }
  return pending.mListener->OnQueryCompleted(nsresult(status));
}

NS_IMETHODIMP ovResourceDistributionService::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                            nsresult aStatus) {
  if (NS_SUCCEEDED(aStatus)) return NS_OK;
  NS_ENSURE_ARG(aPacket);
  nsCString id;
  nsresult rv = ovPacketChannelService::ReadText(aPacket, kQueryId, id);
  NS_ENSURE_SUCCESS(rv, rv);
  Pending pending;
  rv = Lookup(id, nullptr, true, pending);
  NS_ENSURE_SUCCESS(rv, rv);
  return pending.mListener->OnQueryCompleted(aStatus);
}
