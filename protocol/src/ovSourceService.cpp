/*
 * Trades the names of peers that hold a resource, and keeps them in a "Source" child of that
 * resource's metadata. Packets arrive through an async listener set up in AcceptChannel and are
 * routed by name: an update is filtered, stored and passed on to the resource's mediator, while a
 * request is answered with the stored names. The mediators table maps a resource id to one
 * mediator, which GetSourceProvider creates on demand and ReleaseMediator drops once it has no
 * providers. A separate table holds votes against sources, emptied by time, by presence news and
 * by Stop. Init must come before Start, which reads the context and namespace stored there.
 */
#include "protocol/src/ovSourceService.h"

#include <new>

#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIDatabaseService.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIPropertyValueGetter.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "ovResourceErrors.h"
#include "protocol/src/ovSourceClock.h"
#include "protocol/src/ovSourceProviderMediator.h"

#define OV_LOG_MODULE "sourceexchange"

namespace {

// Names the timer when it is armed and is compared again in OnTimer, so both places must use this
// constant.
const char kCleanup[] = "DSICleanup";
// 600000 ms is ten minutes between two sweeps of the vote table.
const PRUint32 kCleanupMs = 600000;
const char kPeerCommonName[] = "PeerCommonName";
const char kSource[] = "Source";
const char kResourceId[] = "ResourceId";

// Makes the key for both tables. It copies by length and keeps the case, so two spellings of a
// name that differ only in case get separate entries.
std::string Key(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// A peer's name as the sessions know it: a valid user id, name@domain.
bool IsUserName(ovIUserNameUtil* aUtil, const nsCString& aName) {
  // The cheap tests on length and bytes come first, so the parser sees only names of bounded
  // length without blanks or control characters.
  if (aName.IsEmpty() || aName.Length() > OV_USER_ID_MAX_LENGTH) return false;
  for (PRUint32 i = 0; i < aName.Length(); ++i) {
    // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the test
    // below as if it were a control character. As unsigned it is 195 and passes.
    const unsigned char c = static_cast<unsigned char>(aName.CharAt(i));
    if (c <= ' ' || c == 0x7f) return false;
  }
  if (NS_FAILED(aUtil->Parse(aName)) || NS_FAILED(aUtil->Validate())) return false;
  nsCString domain;
  // The domain is needed on top of the validation: a name without one is refused, and so is one
  // whose domain reads ".org" or "org.".
  return NS_SUCCEEDED(aUtil->GetDomain(domain)) && !domain.IsEmpty() && domain.First() != '.' &&
         domain.Last() != '.';
}

// Fills aMetadata before it looks for the child, so StoreSources can still create the child when
// the lookup fails. Callers treat a null child like a failed lookup, so both have to be tested.
nsresult SourceChild(ovIResource* aResource, ovIResource** aMetadata, ovIResource** aResult) {
  nsresult rv = aResource->GetMetadata(aMetadata);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(*aMetadata, "metadata", NS_ERROR_UNEXPECTED);
  return (*aMetadata)->GetChild(nsCString(OV_RESOURCE_NS), nsCString(kSource), aResult);
}

}  // namespace

NS_IMPL_ADDREF(ovSourceService)
NS_IMPL_RELEASE(ovSourceService)

NS_IMETHODIMP ovSourceService::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  // The class's own IID gets the pointer to the object itself. With several base classes a base
  // pointer can have another address, so a caller using this IID must receive it as
  // ovSourceService and not as one of the interfaces.
  if (aIID.Equals(NS_GET_IID(ovSourceService))) {
    AddRef();
    *aInstancePtr = this;
    return NS_OK;
  }
  return ns_impl::FinishQuery(ns_impl::FindInterface<ovSourceService, ovISourceService, ovINetworkService,
                                                     ovIPacketReceiveListener, ovIPacketChannelAcceptor,
                                                     ovIPresenceListener, ovITimerCallback>(this, aIID),
                              aInstancePtr);
}

// Both are defined here because the header only forward-declares ovSourceProviderMediator, and
// destroying the table's nsRefPtr members needs the full type.
ovSourceService::ovSourceService() = default;
ovSourceService::~ovSourceService() = default;

// --- the service's life ---

NS_IMETHODIMP ovSourceService::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_INVALID_ARG);
  {
    // The block ends the lock before the timer is armed, so the clock is not called with mLock
    // held.
    ovMutexLock lock(mLock);
    mNetworkContext = aNetworkContext;
    mNamespace.AssignLiteral(OV_SOURCE_EXCHANGE_NAMESPACE);
  }
  // Arms the first sweep only; OnTimer arms each one after it.
  nsresult rv = ScheduleCleanup();
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Changes no state. The listener, the votes and the namespace registration are dropped in Stop.
NS_IMETHODIMP ovSourceService::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovSourceService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    // Local copies let the registration run without mLock, which GetNetworkContext would need if
    // it were called from there.
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  nsresult rv = OV_RegisterServiceNamespace(context, ns, this, this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // From here on OnPresenceChanged can clear votes. Stop removes the listener with the same first
  // argument, so the two calls have to change together.
  rv = presence->AddPresenceListener(nsCString(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSourceService::Stop() {
  nsresult rv;
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  // A missing presence service does not end Stop: the votes and the namespace still have to go.
  // The result of Stop is that of the unregistration alone.
  if (presence) presence->RemovePresenceListener(nsCString(), this);
  {
    ovMutexLock lock(mDSILock);
    // Votes do not outlive a stop, so a source disabled before it starts again with none.
    mDSI.clear();
  }
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovSourceService::GetNamespace(nsACString& aResult) {
  // Uses the literal and not mNamespace, so it needs no lock and answers before Init too.
  aResult.AssignLiteral(OV_SOURCE_EXCHANGE_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovSourceService::GetNetworkContext(ovINetworkContext** aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // Before Init there is no context, and callers such as SendSourceRequest pass this error on. On
  // success the caller gets a reference of its own and must release it.
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return mNetworkContext.CopyTo(aNetworkContext);
}

// --- receiving ---

NS_IMETHODIMP ovSourceService::AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) {
  NS_ENSURE_ARG(aChannel);
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  // The channel gets a wrapping listener bound to the thread that owns this queue, not the service
  // itself. The database work done for a packet is thereby kept off the thread that reads the
  // channel.
  rv = pool->GetEventQueue(OV_BACKGROUND_THREAD_NAME, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  PRThread* thread = nullptr;
  rv = queue->GetOwningThread(&thread);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIAsyncPacketReceiveListener> listener = do_CreateInstance(OV_ASYNCPACKETRECEIVELISTENER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = listener->Init(this, thread);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChannel->AddListener(listener, aNamespace);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovSourceService::OnPacketReceived(ovIPacketSender* aSender, ovIXmlPacket* aPacket,
                                                ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Names are matched exactly, and these two literals are the ones the sending methods put into
  // their packets. A new packet kind needs a branch here, or it ends as OV_ERROR_UNKNOWN_PACKET.
  if (name.EqualsLiteral("SourceUpdate")) return HandleSourceUpdate(aSender, aPacket, aPeer);
  if (name.EqualsLiteral("SourceRequest")) return HandleSourceRequest(aSender, aPacket, aPeer);
  return OV_ERROR_UNKNOWN_PACKET;
}

nsresult ovSourceService::HandleSourceRequest(ovIPacketSender* aSender, ovIXmlPacket* aPacket,
                                              ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aSender, "aSender", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = getter->GetPropertyAsString(nsCString(kResourceId), id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = database->GetResource(id, getter_AddRefs(resource));
  // A missing resource can show as this error or as success with a null pointer. Both are logged
  // and reported alike, while other failures go on to the check after this block and keep their
  // own code.
  if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !resource)) {
    nsCString peer;
    // The peer serves the log text only, so a null aPeer is fine and leaves the name empty.
    if (aPeer) aPeer->GetPeerId(peer);
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Resource %s not present when peer %s asking for sources", id.get(),
                   peer.get());
    return NS_ERROR_NOT_AVAILABLE;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return SendUpdate(aSender, resource, 0);
}

// Everything is read and filtered before the first write, so a packet that lacks its id, its
// "Source" child or a readable value leaves the cache as it was.
nsresult ovSourceService::HandleSourceUpdate(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = getter->GetPropertyAsString(nsCString(kResourceId), id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  // Unlike in HandleSourceRequest, every lookup failure counts as "not in the database". An update
  // adds names to a resource already held here and does not create one.
  if (NS_FAILED(database->GetResource(id, getter_AddRefs(resource))) || !resource) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Received source info for resource %s that is not in the database",
                   id.get());
    return OV_ERROR_RESOURCE_NOT_IN_DATABASE;
  }
  nsCOMPtr<ovIXmlChildList> children;
  rv = aPacket->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> source;
  // The result of GetFirst is not looked at; source stays null both when there are no children and
  // when none matches, and the next check catches both.
  if (children) children->GetFirst(nsCString(OV_RESOURCE_NS), nsCString(kSource), getter_AddRefs(source));
  NS_ENSURE_TRUE_LOGGED(source, "hasMore", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIPropertyGetter> names = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->Init(source);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertyValueGetter> values;
  rv = names->GetValueGetter(nsCString(kPeerCommonName), getter_AddRefs(values));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 count = 0;
  rv = values->GetCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserNameUtil> util = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<nsCString> list;
  PRUint32 dropped = 0;
  for (PRUint32 i = 0; i < count; ++i) {
    nsCString name;
    rv = values->GetValueAsString(i, name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!IsUserName(util, name)) {
      ++dropped;
      continue;
    }
    list.push_back(name);
  }
  if (dropped)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "%u names of the update for resource %s are no user names, dropped",
                   unsigned(dropped), id.get());
  std::vector<nsCString> kept;
  rv = StoreSources(resource, list, kept);
  NS_ENSURE_SUCCESS(rv, rv);
  // The mediator gets kept and not list: names refused by a full cache must not reach it, while
  // names cached earlier are passed on again.
  rv = TellMediator(id, kept);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovSourceService::TellMediator(const nsACString& aResourceId, const std::vector<nsCString>& aNames) {
  nsRefPtr<ovSourceProviderMediator> mediator = FindMediator(aResourceId);
  // Having no mediator is normal: it means no provider is in use for this resource. The names stay
  // in the cache all the same.
  if (!mediator || aNames.empty()) return NS_OK;
  // Called after FindMediator has let go of mMediatorsLock; the local reference keeps the mediator
  // alive if ReleaseMediator drops it from the table meanwhile.
  nsresult rv = mediator->AddSources(aNames);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

already_AddRefed<ovSourceProviderMediator> ovSourceService::FindMediator(const nsACString& aResourceId) {
  ovMutexLock lock(mMediatorsLock);
  auto found = mMediators.find(Key(aResourceId));
  nsRefPtr<ovSourceProviderMediator> mediator;
  // The reference is taken under the lock. A raw pointer could dangle as soon as the lock is gone.
  if (found != mMediators.end()) mediator = found->second;
  return mediator.forget();
}

// --- the source cache ---

nsresult ovSourceService::StoreSources(ovIResource* aResource, const std::vector<nsCString>& aNames,
                                       std::vector<nsCString>& aKept) {
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  nsCOMPtr<ovIResource> cache;
  {
    // Held over both the lookup and the creation. Otherwise two threads could each find no child
    // and each create one.
    ovMutexLock lock(mMediatorsLock);
    if (NS_FAILED(SourceChild(aResource, getter_AddRefs(metadata), getter_AddRefs(cache))) || !cache) {
      // Null metadata means that SourceChild failed before it got to the child, so there is
      // nothing to create it under.
      NS_ENSURE_TRUE_LOGGED(metadata, "metadata", NS_ERROR_UNEXPECTED);
      rv = metadata->CreateChild(nsCString(OV_RESOURCE_NS), nsCString(kSource), getter_AddRefs(cache));
      NS_ENSURE_SUCCESS(rv, rv);
      NS_ENSURE_TRUE_LOGGED(cache, "cache", NS_ERROR_UNEXPECTED);
    }
  }
  nsCOMPtr<ovIResourceValueList> present;
  // Read once before the loop. Names added below are tracked through count and aKept instead of a
  // fresh read.
  rv = cache->GetPropertyValues(nsCString(kPeerCommonName), getter_AddRefs(present));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 count = 0;
  rv = present->GetCount(&count);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceValueEditor> editor;
  rv = cache->GetPropertyEditor(nsCString(kPeerCommonName), getter_AddRefs(editor));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 refused = 0;
  for (const nsCString& name : aNames) {
    PRBool known = PR_FALSE;
    rv = present->ContainsValue(name, &known);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!known) {
      // Names taken within this call are not in the snapshot.
      for (const nsCString& kept : aKept) known = known || kept.Equals(name);
    }
    // A known name is kept even when the cache is full, since it takes no new place. The inner
    // search keeps a name repeated in aNames from being listed twice in aKept.
    if (known) {
      bool listed = false;
      for (const nsCString& kept : aKept) listed = listed || kept.Equals(name);
      if (!listed) aKept.push_back(name);
      continue;
    }
    // With one place left and the new names a, b, a: the first a is stored and fills the cache, b
    // is refused, and the second a is found in aKept and skipped. So refused is 1 and aKept holds
    // just a.
    if (count >= OV_SOURCE_CACHE_LIMIT) {
      ++refused;
      continue;
    }
    rv = editor->AddValue(name);
    NS_ENSURE_SUCCESS(rv, rv);
    // Counted by hand because the first count is from before the loop; without this a long list
    // could run past the limit within one call.
    ++count;
    aKept.push_back(name);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Source %s stored into source cache of resource %s", name.get(), id.get());
  }
  if (refused)
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Source cache of resource %s is full (%u names), %u names refused",
                   id.get(), unsigned(OV_SOURCE_CACHE_LIMIT), unsigned(refused));
  return NS_OK;
}

NS_IMETHODIMP ovSourceService::AddSource(ovIResource* aResource, const nsACString& aSource) {
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(!aSource.IsEmpty(), "source", NS_ERROR_INVALID_ARG);
  std::vector<nsCString> kept;
  // Takes the same way as a received update, with a list of one. If the cache is full the name is
  // only logged as refused: kept stays empty, the mediator is not told and the call still returns
  // NS_OK.
  nsresult rv = StoreSources(aResource, {nsCString(aSource)}, kept);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = TellMediator(id, kept);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// --- sending ---

NS_IMETHODIMP ovSourceService::SendSourceUpdate(ovIPacketSender* aSender, ovIResource* aResource) {
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_ARG);
  // An update sent unasked carries OV_PACKET_OFFLINE_ALLOWED, while the answer to a SourceRequest
  // goes out with flags 0.
  return SendUpdate(aSender, aResource, OV_PACKET_OFFLINE_ALLOWED);
}

nsresult ovSourceService::SendUpdate(ovIPacketSender* aSender, ovIResource* aResource, PRUint32 aFlags) {
  NS_ENSURE_TRUE_LOGGED(aSender, "aSender", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIXmlPacket> packet;
  nsresult rv = BuildSourceUpdate(aResource, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  // No status listener is given, so the result tells only whether the sender took the packet.
  rv = aSender->SendPacket(packet, nullptr, aFlags);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Packs the two things HandleSourceUpdate reads back: the ResourceId property and the "Source"
// child as XML. A change to either must be made on both sides.
nsresult ovSourceService::BuildSourceUpdate(ovIResource* aResource, ovIXmlPacket** aResult) {
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  nsCOMPtr<ovIResource> cache;
  rv = SourceChild(aResource, getter_AddRefs(metadata), getter_AddRefs(cache));
  // Turns a null child into an error so that one branch logs and returns both cases. A peer asking
  // about a resource with no cached sources therefore gets no packet.
  if (NS_SUCCEEDED(rv) && !cache) rv = NS_ERROR_NOT_AVAILABLE;
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "There is no source in cache for resource %s to be sent, result 0x%08x",
                   id.get(), unsigned(rv));
    return rv;
  }
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(OV_SOURCE_EXCHANGE_NAMESPACE), nsCString("SourceUpdate"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> document;
  // The whole child is converted, so the update carries every cached name and not just the latest
  // ones.
  rv = factory->ToXml(cache, getter_AddRefs(document));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children;
  rv = packet->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(children, "children", NS_ERROR_UNEXPECTED);
  rv = children->Add(document);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  // This is the last step that can fail. The result is handed over only after it, so on an error
  // *aResult is left untouched.
  rv = setter->SetPropertyAsString(nsCString(kResourceId), id);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

nsresult ovSourceService::SendSourceRequest(const nsACString& aPeer, const nsACString& aResourceId,
                                            ovIPacketStatusListener* aCallback) {
  // The callback is required here, since the asking mediator learns through it what became of the
  // packet.
  NS_ENSURE_TRUE_LOGGED(aCallback, "aCallback", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(OV_SOURCE_EXCHANGE_NAMESPACE), nsCString("SourceRequest"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString(kResourceId), aResourceId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context;
  // The session service is reached through the context, so this fails with
  // NS_ERROR_NOT_INITIALIZED when Init has not run.
  rv = GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(aPeer, getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_UNEXPECTED);
  rv = session->SendPacket(packet, aCallback, 3);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// --- providers and mediators ---

NS_IMETHODIMP ovSourceService::GetSourceProvider(ovIResource* aResource, ovISourceProvider** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResource, "aResource", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  nsCString id;
  nsresult rv = aResource->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  // Held until the provider exists. If it were released after the lookup, ReleaseMediator could
  // find a provider count of zero in between and shut down the mediator about to be used.
  ovMutexLock lock(mMediatorsLock);
  auto found = mMediators.find(Key(id));
  nsRefPtr<ovSourceProviderMediator> mediator;
  if (found != mMediators.end()) {
    mediator = found->second;
  } else {
    // The nothrow form gives null instead of an exception, so lack of memory can be returned as an
    // nsresult.
    mediator = new (std::nothrow) ovSourceProviderMediator();
    NS_ENSURE_TRUE_LOGGED(mediator, "mediator", NS_ERROR_OUT_OF_MEMORY);
    // Runs before the table insert, so FindMediator can't hand out a mediator whose Init failed.
    rv = mediator->Init(aResource, this);
    NS_ENSURE_SUCCESS(rv, rv);
    try {
      mMediators.emplace(Key(id), mediator);
    } catch (const std::bad_alloc&) {
      // Init has already succeeded but the mediator will not be in the table, so it is shut down
      // here before its last reference goes.
      mediator->Shutdown();
      return NS_ERROR_OUT_OF_MEMORY;
    }
  }
  return mediator->CreateSourceProvider(aResult);
}

void ovSourceService::ReleaseMediator(ovSourceProviderMediator* aMediator) {
  if (!aMediator) return;
  nsRefPtr<ovSourceProviderMediator> gone;
  {
    ovMutexLock lock(mMediatorsLock);
    PRUint32 count = 0;
    // Asked again under the lock: GetSourceProvider may have made a new provider since the caller
    // decided to let the mediator go, and then it has to stay.
    if (NS_FAILED(aMediator->GetProviderCount(&count)) || count) return;
    nsCString id;
    aMediator->GetResourceId(id);
    auto found = mMediators.find(Key(id));
    // The id alone is not enough. If mediator A was released and B now stands under the same id, a
    // late second call for A must not remove B.
    if (found == mMediators.end() || found->second.get() != aMediator) return;
    aMediator->Shutdown();
    // Moved into a variable that outlives the lock's block, so if this is the last reference the
    // destructor runs after mMediatorsLock is released.
    gone = std::move(found->second);
    mMediators.erase(found);
  }
}

// --- votes ---

NS_IMETHODIMP ovSourceService::DisvalueSource(const nsACString& aSource) {
  const PRIntervalTime now = ovSourceClock::Get()->IntervalNow();
  ovMutexLock lock(mDSILock);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Disvaluing source %s", PromiseFlatCString(aSource).get());
  try {
    // The first vote against a name creates its record through operator[]. The insertion can
    // throw, and the catch keeps that from leaving an interface method.
    mDSI[Key(aSource)].AddVote(now);
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult ovSourceService::IsSourceDisabled(const nsACString& aSource, bool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  const PRIntervalTime now = ovSourceClock::Get()->IntervalNow();
  ovMutexLock lock(mDSILock);
  // Uses find and not operator[], so that asking about a source does not create a record for it. A
  // source without a record is not disabled. Mediators call this with their own locks held, so
  // nothing here may call back into one.
  auto found = mDSI.find(Key(aSource));
  *aResult = found != mDSI.end() && found->second.IsDisabled(now);
  return NS_OK;
}

PRUint32 ovSourceService::VoteRecordCount() {
  ovMutexLock lock(mDSILock);
  // Counts records and not votes; one whose votes have all lapsed is still included until the next
  // sweep.
  return PRUint32(mDSI.size());
}

nsresult ovSourceService::ScheduleCleanup() {
  // Each call arms one run, named kCleanup, with this service as the callback.
  nsresult rv = ovSourceClock::Get()->Schedule(kCleanupMs, NS_CURRENT_EVENTQ, this, kCleanup, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovSourceService::DSICleanup() {
  const PRIntervalTime now = ovSourceClock::Get()->IntervalNow();
  ovMutexLock lock(mDSILock);
  for (auto it = mDSI.begin(); it != mDSI.end();) {
    // The count depends on the time passed in, so a record can drop to zero without any call for
    // that source. Without the sweep such records would pile up.
    if (it->second.VoteCount(now) == 0) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Removing %s from mDSI array because it has zero votes.",
                  it->first.c_str());
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns and steps
      // forward only in the other branch.
      it = mDSI.erase(it);
    } else {
      ++it;
    }
  }
}

NS_IMETHODIMP ovSourceService::OnTimer(const char* aName, nsISupports*) {
  // A timer with another name, or with none, is refused without arming anything. The null test has
  // to come before strcmp.
  if (!aName || strcmp(aName, kCleanup) != 0) return NS_ERROR_UNEXPECTED;
  DSICleanup();
  // Armed only after the sweep, so two sweeps don't overlap. If this fails, no later one follows.
  return ScheduleCleanup();
}

NS_IMETHODIMP ovSourceService::OnPresenceChanged(ovIPeerPresence* aPresence) {
  NS_ENSURE_ARG(aPresence);
  PRInt32 status = 0;
  nsresult rv = aPresence->GetPeerPresenceStatus(&status);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only a peer that is online or pending has its votes cleared; with any other status they stay
  // and lapse by time.
  if (status != OV_PRESENCE_ONLINE && status != OV_PRESENCE_PENDING) return NS_OK;
  nsCString name;
  rv = aPresence->GetPeerCommonName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mDSILock);
  // The peer starts afresh with no votes. Erasing a name without a record does nothing, and a
  // record is found only if DisvalueSource was given the same spelling.
  mDSI.erase(Key(name));
  return NS_OK;
}
