/*
 * Keeps a table of contacts' presence by common name, tells listeners of changes and sends this
 * user's status text to contacts. Init has to run before Start, because Start registers the
 * namespace with the context that Init stores; Shutdown drops that context again. Incoming packets
 * go from OnPacketReceived to HandlePresence, which updates the table through SetPeerStatus and
 * may answer through an ovPresenceUpdater. SetMyPresenceStatus starts a background run made of
 * ProcessInit, GetLoopCondition, ProcessLoop and ProcessFinish. Where listeners are told, the
 * entry is edited and copied under mLock and they are called after its release.
 */
#include "peer/presence/ovPresenceService.h"

#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsIProxyObjectManager.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundProcessControl.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovICertificate.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovIPeerIdentification.h"
#include "ovIPeerRelationService.h"
#include "ovIPropertyGetter.h"
#include "ovIResource.h"
#include "ovIResourceQuery.h"
#include "ovIUserCredentials.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDescManager.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "peer/presence/ovHostInfoProperties.h"
#include "peer/presence/ovPresenceUpdater.h"
#include "resource/src/ovResourceQuery.h"

#define OV_LOG_MODULE "presence"

namespace {

const char kPreWorkOnline[] = "ovelandi-pre-work-online";
const char kPreWorkOffline[] = "ovelandi-pre-work-offline";
const char kNetworkUp[] = "ovelandi-network-up";
const char* const kTopics[] = {kPreWorkOnline, kPreWorkOffline, kNetworkUp};

// Takes the length explicitly, since an nsACString need not end in a null character.
std::string Key(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

nsresult DeleteHostInfo(const nsACString& aPeerId) {
  nsresult rv;
  nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return hosts->DeleteHostInfoStructure(PromiseFlatCString(aPeerId).get());
}

}  // namespace

NS_IMPL_ISUPPORTS(ovPresenceService, ovIPresenceService, ovINetworkService, ovIPacketReceiveListener, nsIObserver,
                  ovISessionListener, ovIBackgroundProcess, nsISupportsWeakReference)

ovPresenceService::ovPresenceService() = default;

// --- the service's life ---

nsresult ovPresenceService::Observers(bool aAdd) {
  nsresult rv;
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIObserver> proxy;
  {
    ovMutexLock lock(mLock);
    proxy = mObserverProxy;
  }
  if (aAdd && !proxy) {
    // PROXY_ALWAYS with PROXY_ASYNC queues the call even when the topic is raised on the main
    // thread, so Observe runs later and not inside the notification.
    rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIObserver), static_cast<nsIObserver*>(this),
                              PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
    NS_ENSURE_SUCCESS(rv, rv);
    ovMutexLock lock(mLock);
    mObserverProxy = proxy;
  }
  if (!proxy) return NS_OK;
  for (const char* topic : kTopics) {
    // PR_FALSE makes the observer service hold the proxy strongly, and it stays registered until
    // it is removed. A failed add stops the loop, while a failed removal is ignored so that the
    // remaining topics are still tried.
    rv = aAdd ? observers->AddObserver(proxy, topic, PR_FALSE) : observers->RemoveObserver(proxy, topic);
    if (aAdd) NS_ENSURE_SUCCESS(rv, rv);
  }
  if (!aAdd) {
    ovMutexLock lock(mLock);
    mObserverProxy = nullptr;
  }
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "networkContext", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Everything Start and Observe depend on is stored before the topics are registered, because a
    // topic may arrive as soon as Observers returns.
    ovMutexLock lock(mLock);
    mContext = aContext;
    mNamespace.AssignLiteral(OV_PRESENCE_NAMESPACE);
    mPeers = peers;
  }
  rv = Observers(true);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Takes the context, table and announcement out under the lock and lets go of them outside it.
// With mContext null, GetLoopCondition ends a run still in progress, and SendTo refuses with
// OV_ERROR_NETWORK_CLOSING.
NS_IMETHODIMP ovPresenceService::Shutdown() {
  Observers(false);
  nsCOMPtr<ovIBackgroundProcessRunner> runner;
  std::unordered_map<std::string, nsCOMPtr<ovPeerPresence>> table;
  {
    ovMutexLock lock(mLock);
    mContext = nullptr;
    // The entries are released when the local table goes out of scope, after the lock is gone, so
    // a listener's destructor does not run under mLock.
    table.swap(mTable);
    runner.swap(mRunner);
  }
  if (runner) runner->Cancel(NS_ERROR_ABORT);
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mContext;
    ns = mNamespace;
  }
  return OV_RegisterServiceNamespace(context, ns, this, this);
}

NS_IMETHODIMP ovPresenceService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mContext;
    ns = mNamespace;
  }
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovPresenceService::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_PRESENCE_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  return mContext.CopyTo(aResult);
}

NS_IMETHODIMP ovPresenceService::Observe(nsISupports*, const char* aTopic, const PRUnichar*) {
  if (!aTopic) return NS_OK;
  // Going online only sets the text here; the announcement waits for kNetworkUp, when packets can
  // be sent.
  if (!strcmp(aTopic, kPreWorkOnline)) {
    ovMutexLock lock(mLock);
    mMyStatus.AssignLiteral("Online");
    return NS_OK;
  }
  if (!strcmp(aTopic, kNetworkUp)) {
    nsCString status;
    {
      ovMutexLock lock(mLock);
      status = mMyStatus;
    }
    // A copy is passed because SetMyPresenceStatus takes mLock itself and assigns its argument to
    // mMyStatus.
    return SetMyPresenceStatus(status);
  }
  if (!strcmp(aTopic, kPreWorkOffline)) {
    nsCOMPtr<ovIBackgroundProcessRunner> runner;
    {
      ovMutexLock lock(mLock);
      runner.swap(mRunner);
    }
    if (runner) runner->Cancel(NS_ERROR_ABORT);
  }
  return NS_OK;
}

// --- the table ---

ovPeerPresence* ovPresenceService::GetOrCreateEntry(const nsACString& aCommonName) {
  nsCOMPtr<ovPeerPresence>& entry = mTable[Key(aCommonName)];
  if (!entry) entry = new ovPeerPresence(aCommonName);
  return entry;
}

// An online contact stays online: only undetermined and offline entries move to pending, and a
// second call on a pending entry leaves mPreviousStatus alone.
void ovPresenceService::MarkPeerPending(const nsACString& aCommonName) {
  ovPeerPresence* entry = GetOrCreateEntry(aCommonName);
  if (entry->mStatus == OV_PRESENCE_UNDETERMINED || entry->mStatus == OV_PRESENCE_OFFLINE) {
    entry->mPreviousStatus = entry->mStatus;
    entry->mStatus = OV_PRESENCE_PENDING;
  }
}

// Gathers under the lock what Tell needs without it. With two listeners on the entry and one
// global listener, aListeners ends up with three, the global one last.
void ovPresenceService::Notification(ovPeerPresence* aEntry, Listeners& aListeners,
                                     nsCOMPtr<ovIPeerPresence>& aCopy) {
  aListeners = aEntry->mListeners;
  aListeners.insert(aListeners.end(), mGlobalListeners.begin(), mGlobalListeners.end());
  aCopy = aEntry->Snapshot();
}

// Runs on copied lists, so a listener may add or remove listeners from inside its callback. The
// copies hold references, which means a listener removed a moment ago can still get this one call.
void ovPresenceService::Tell(const Listeners& aListeners, ovIPeerPresence* aCopy) {
  for (const auto& listener : aListeners) listener->OnPresenceChanged(aCopy);
}

void ovPresenceService::SetPeerStatus(const nsACString& aCommonName, PRInt32 aStatus, const nsACString& aText) {
  Listeners listeners;
  nsCOMPtr<ovIPeerPresence> copy;
  {
    ovMutexLock lock(mLock);
    ovPeerPresence* entry = GetOrCreateEntry(aCommonName);
    // Recorded even when the status does not change: an online contact that reports online again
    // ends with both fields online.
    entry->mPreviousStatus = entry->mStatus;
    entry->mStatus = aStatus;
    // An offline entry carries no text. A packet with "Offline" leaves an empty description, while
    // one with "Away" gives status online and the description "Away".
    if (aStatus == OV_PRESENCE_OFFLINE)
      entry->mDescription.Truncate();
    else
      entry->mDescription = aText;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s is in status %d, \"%s\"", entry->mCommonName.get(), aStatus,
                entry->mDescription.get());
    Notification(entry, listeners, copy);
  }
  Tell(listeners, copy);
}

NS_IMETHODIMP ovPresenceService::GetMyPresenceStatus(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mMyStatus;
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::AddPresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) {
  NS_ENSURE_ARG(aListener);
  ovMutexLock lock(mLock);
  // An empty name selects the global list, whose listeners hear about every contact that is
  // notified. Nothing checks for duplicates: a listener added twice is called twice.
  Listeners& list = aCommonName.IsEmpty() ? mGlobalListeners : GetOrCreateEntry(aCommonName)->mListeners;
  list.emplace_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::RemovePresenceListener(const nsACString& aCommonName,
                                                        ovIPresenceListener* aListener) {
  ovMutexLock lock(mLock);
  Listeners& list = aCommonName.IsEmpty() ? mGlobalListeners : GetOrCreateEntry(aCommonName)->mListeners;
  // Erases the first match only, so each add needs its own removal. A listener that is not in the
  // list gives NS_ERROR_INVALID_ARG.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == aListener) {
      list.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_INVALID_ARG;
}

NS_IMETHODIMP ovPresenceService::GetPeerPresenceByResource(ovIResource* aPeer, ovIPresenceListener* aListener,
                                                           ovIPeerPresence** aResult) {
  NS_ENSURE_ARG(aPeer);
  nsCString name;
  nsresult rv = aPeer->GetProperty(nsCString("CommonName"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  return GetPeerPresence(name, aListener, aResult);
}

NS_IMETHODIMP ovPresenceService::GetPeerPresence(const nsACString& aCommonName, ovIPresenceListener* aListener,
                                                 ovIPeerPresence** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  ovPeerPresence* entry = GetOrCreateEntry(aCommonName);
  // Registration and snapshot happen under one lock, so no change can slip between the returned
  // copy and the first notification.
  if (aListener) entry->mListeners.emplace_back(aListener);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Presence status of peer %s in presence table is %d, \"%s\"",
              entry->mCommonName.get(), entry->mStatus, entry->mDescription.get());
  *aResult = entry->Snapshot().take();
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::ResetPeerPresence(ovIResource* aPeer) {
  NS_ENSURE_ARG(aPeer);
  nsCString name;
  nsresult rv = aPeer->GetProperty(nsCString("CommonName"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  // Only the status and text are reset. The entry keeps its listeners and session count, and the
  // listeners are not told.
  ovPeerPresence* entry = GetOrCreateEntry(name);
  entry->mPreviousStatus = entry->mStatus;
  entry->mStatus = OV_PRESENCE_UNDETERMINED;
  entry->mDescription.Truncate();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Status of peer %s reset to undetermined", name.get());
  return NS_OK;
}

// --- sending ---

nsresult ovPresenceService::SendTo(ovIResource* aPeer, const nsACString* aStatus, PRBool aFull) {
  NS_ENSURE_ARG(aPeer);
  nsCString name;
  nsresult rv = aPeer->GetProperty(nsCString("CommonName"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsRefPtr<ovPresenceUpdater> updater;
  {
    ovMutexLock lock(mLock);
    MarkPeerPending(name);
    NS_ENSURE_TRUE(mContext, OV_ERROR_NETWORK_CLOSING);
    updater = new ovPresenceUpdater(mContext, aStatus ? *aStatus : mMyStatus);
  }
  // Has to run without mLock: Send calls back into AddPresenceListener, which takes the same lock.
  return updater->Send(name, aPeer, aFull);
}

NS_IMETHODIMP ovPresenceService::SendMyPresence(ovIResource* aPeer, PRBool aFull) {
  return SendTo(aPeer, nullptr, aFull);
}

NS_IMETHODIMP ovPresenceService::SendPresenceStatus(ovIResource* aPeer, const nsACString& aStatus) {
  return SendTo(aPeer, &aStatus, PR_FALSE);
}

NS_IMETHODIMP ovPresenceService::SetMyPresenceStatus(const nsACString& aStatus) {
  nsCOMPtr<ovIBackgroundProcessRunner> previous;
  {
    ovMutexLock lock(mLock);
    // The old run is taken out of mRunner before it is cancelled, so at most one announcement is
    // current and the cancelled one finds nothing of its own left to clear.
    previous.swap(mRunner);
    mMyStatus = aStatus;
  }
  if (previous) previous->Cancel(NS_ERROR_ABORT);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "My presence status set to \"%s\", notifying all subscribed peers",
              PromiseFlatCString(aStatus).get());
  nsresult rv;
  nsCOMPtr<ovIBackgroundProcessRunner> runner = do_CreateInstance(OV_BACKGROUNDPROCESSRUNNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = runner->SetProcess(this, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Stored before Start, because a short run may reach ProcessFinish on the background thread at
    // once. Storing it afterwards could put back a runner that has already finished.
    mRunner = runner;
  }
  rv = runner->Start(OV_BACKGROUND_THREAD_EVENTQ);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// --- the announcement, one contact per step ---

NS_IMETHODIMP ovPresenceService::GetProgress(PRInt64*) { return NS_ERROR_NOT_AVAILABLE; }

// Runs the contact query without the lock and takes it only to publish the result for the loop
// steps. The condition on CommonName leaves this user's own Peer resource out.
NS_IMETHODIMP ovPresenceService::ProcessInit() {
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString me;
  rv = credentials->GetUserId(me);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  rv = OV_NewResourceQueryOfType(manager, nsCString("Peer"), getter_AddRefs(query), getter_AddRefs(root));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = root->AddCondition(nsCString("CommonName"), OV_QUERY_NOT_EQUAL, me);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> contacts;
  rv = database->ExecuteQuery(query, getter_AddRefs(contacts));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mContacts = contacts;
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::GetLoopCondition(PRBool* aContinue) {
  NS_ENSURE_ARG_POINTER(aContinue);
  *aContinue = PR_FALSE;
  nsCOMPtr<nsISimpleEnumerator> contacts;
  {
    ovMutexLock lock(mLock);
    // Checked before each step, so a run stops at the next contact once Shutdown has cleared the
    // context.
    if (!mContext) return NS_OK;
    contacts = mContacts;
  }
  if (!contacts) return NS_OK;
  PRBool more = PR_FALSE;
  nsresult rv = contacts->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) {
    ovMutexLock lock(mLock);
    // A newer announcement may have stored its own enumerator by now; the comparison keeps this
    // run from clearing it.
    if (mContacts == contacts) mContacts = nullptr;
  }
  *aContinue = more;
  return NS_OK;
}

// Handles one contact. Email-only contacts are marked offline without sending, subscribed ones are
// marked pending, reported to listeners and sent a full Presence, and the others are skipped.
NS_IMETHODIMP ovPresenceService::ProcessLoop(nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  nsCOMPtr<nsISimpleEnumerator> contacts;
  nsCOMPtr<ovIPeerAdapter> peers;
  {
    ovMutexLock lock(mLock);
    contacts = mContacts;
    peers = mPeers;
  }
  NS_ENSURE_TRUE(contacts && peers, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISupports> next;
  nsresult rv = contacts->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool emailOnly = PR_FALSE, subscribed = PR_FALSE;
  rv = peers->IsEmailOnly(peer, &emailOnly);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> metadata;
  // Missing metadata, or a failed read of the flag, leaves subscribed at PR_FALSE, so such a
  // contact is not announced to.
  if (NS_SUCCEEDED(peer->GetMetadata(getter_AddRefs(metadata))) && metadata)
    metadata->GetBoolProperty(nsCString("Subscribed"), &subscribed);
  if (!emailOnly && !subscribed) return NS_OK;
  nsCString name;
  rv = peer->GetProperty(nsCString("CommonName"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  Listeners listeners;
  nsCOMPtr<ovIPeerPresence> copy;
  {
    ovMutexLock lock(mLock);
    // Done before the snapshot so that listeners see the pending state. A contact already online
    // stays online and is reported again as such.
    if (!emailOnly) MarkPeerPending(name);
    ovPeerPresence* entry = GetOrCreateEntry(name);
    if (emailOnly) {
      // Never sent anything: offline once, and only from undetermined.
      if (entry->mStatus != OV_PRESENCE_UNDETERMINED) return NS_OK;
      entry->mPreviousStatus = OV_PRESENCE_UNDETERMINED;
      entry->mStatus = OV_PRESENCE_OFFLINE;
    }
    Notification(entry, listeners, copy);
  }
  // The listener list was copied before the new updater exists, so its own listener does not
  // receive this notification.
  Tell(listeners, copy);
  if (emailOnly) return NS_OK;
  nsRefPtr<ovPresenceUpdater> updater;
  {
    ovMutexLock lock(mLock);
    // Listeners ran without the lock, so the context has to be checked again; Shutdown may have
    // come in between.
    if (!mContext) return NS_OK;
    updater = new ovPresenceUpdater(mContext, mMyStatus);
  }
  // The result is ignored so that one unreachable contact does not end the announcement for those
  // after it.
  updater->Send(name, peer, PR_TRUE);
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::ProcessFinish(nsresult aCondition, nsISupports** aItem) {
  if (aItem) *aItem = nullptr;
  // Whoever cancelled the run has already taken it out of mRunner, which may now hold its
  // successor. Clearing it here would lose the new run.
  if (aCondition == NS_ERROR_ABORT) return NS_OK;
  ovMutexLock lock(mLock);
  mRunner = nullptr;
  return NS_OK;
}

// --- receiving ---

NS_IMETHODIMP ovPresenceService::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                  ovIPeerIdentification* aPeer) {
  NS_ENSURE_ARG(aPacket);
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!name.EqualsLiteral("Presence")) return OV_ERROR_UNKNOWN_PACKET;
  return HandlePresence(aSession, aPacket, aPeer);
}

// Works in stages: store or delete host information, update the table for a known contact, then
// answer if the relation is proven. The later refusals return NS_OK, since the packet itself has
// been handled.
nsresult ovPresenceService::HandlePresence(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                           ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peerIdentification", OV_ERROR_SECURITY_NOTAUTHORIZED);
  NS_ENSURE_ARG(aPacket);
  nsCString peerId;
  nsresult rv = aPeer->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session = do_QueryInterface(aSession);
  if (session) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Observing session with peer %s for presence changes", peerId.get());
    OV_LOG_JOINT(OV_LOG_MODULE, OV_LOG_SKIN, session.get(), "session");
    // From here on the service hears of this session's closing, which is how a contact that leaves
    // without an "Offline" packet is noticed.
    session->AddSessionListener(this);
  }
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString status;
  rv = getter->GetPropertyAsString(nsCString("Status"), status);
  // A packet without a Status ends here, before host information or the table is touched.
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> sender;
  aPeer->GetCertificate(getter_AddRefs(sender));
  const bool offline = status.EqualsLiteral("Offline");
  nsCOMPtr<ovIXmlChildList> children;
  nsCOMPtr<ovIXmlDocument> netInfo;
  if (NS_SUCCEEDED(aPacket->GetChildren(getter_AddRefs(children))) && children)
    children->GetFirst(nsCString(OV_NETWORK_INFO_NAMESPACE), nsCString("NetInfo"), getter_AddRefs(netInfo));
  // Supplied NetInfo takes precedence over the status: it is stored even with "Offline". Without
  // it, "Offline" deletes the stored entry, and other texts leave it as it was.
  if (netInfo) {
    nsCOMPtr<ovIBencodedDictionaryMutable> dictionary;
    rv = OV_HostInfoFromDocument(netInfo, getter_AddRefs(dictionary));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIHostInfoService> hosts = do_GetService(OV_HOSTINFOSERVICE_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIHostInfoStructureMutable> info;
    rv = hosts->CreateHostInfoStructure(peerId.get(), getter_AddRefs(info));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(info, NS_ERROR_UNEXPECTED);
    nsCOMPtr<ovIBencodedDictionary> fields = do_QueryInterface(dictionary, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = info->Deserialize(fields);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (offline) {
    DeleteHostInfo(peerId);
  }
  nsCOMPtr<ovIPeerAdapter> peers;
  {
    ovMutexLock lock(mLock);
    peers = mPeers;
  }
  nsCOMPtr<ovIResource> peer;
  // The order matters: the sender is tested before it is used for the lookup. An unknown contact
  // gets no table entry and no answer.
  if (!peers || !sender || NS_FAILED(peers->GetPeerByCertificate(sender, getter_AddRefs(peer))) || !peer) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s was not found in the database", peerId.get());
    return NS_OK;
  }
  // The table is updated before the certificate is examined, so a known contact's status counts
  // even if it gets no answer.
  SetPeerStatus(peerId, offline ? OV_PRESENCE_OFFLINE : OV_PRESENCE_ONLINE, status);
  nsCOMPtr<nsIStorageStream> stored;
  if (NS_FAILED(getter->GetPropertyAsBinary(nsCString("Certificate"), getter_AddRefs(stored))) || !stored) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "Peer %s didn't provide any certificate, there will be no answer about our status", peerId.get());
    return NS_OK;
  }
  // Our addresses go only to a contact that proves the relation.
  PRBool valid = PR_FALSE;
  // Each step runs only if the one before succeeded, and valid starts false. A certificate that
  // cannot be created, read or verified therefore ends in the same refusal as an invalid one.
  nsCOMPtr<ovICertificate> relation = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = relation->InitFromStorage(stored);
  nsCOMPtr<ovIPeerRelationService> relations;
  if (NS_SUCCEEDED(rv)) relations = do_GetService(OV_PEERRELATIONSERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = relations->VerifyRelationCertificate(sender, relation, &valid);
  if (NS_FAILED(rv) || !valid) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN,
                   "Peer %s provides invalid certificate, there will be no answer about our status", peerId.get());
    return NS_OK;
  }
  nsCOMPtr<ovIResource> metadata;
  nsCString relationStatus;
  if (NS_SUCCEEDED(peer->GetMetadata(getter_AddRefs(metadata))) && metadata)
    metadata->GetProperty(nsCString("RelationStatus"), relationStatus);
  // Missing metadata leaves the text empty, which also counts as no established relation.
  if (!relationStatus.EqualsLiteral("established")) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN,
                   "Peer %s has no established relation, there will be no answer about our status", peerId.get());
    return NS_OK;
  }
  nsRefPtr<ovPresenceUpdater> updater;
  {
    ovMutexLock lock(mLock);
    if (!mContext) return NS_OK;
    updater = new ovPresenceUpdater(mContext, mMyStatus);
  }
  // PR_FALSE sends the status text without a certificate. The other side then stops at its own
  // certificate test, so the exchange ends after two packets instead of going back and forth.
  return updater->Send(peerId, peer, PR_FALSE);
}

// --- sessions ---

NS_IMETHODIMP ovPresenceService::OnSessionOpened(ovISession* aSession) {
  NS_ENSURE_ARG(aSession);
  nsCString peerId;
  nsresult rv = aSession->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  ovPeerPresence* entry = GetOrCreateEntry(peerId);
  ++entry->mSessionCount;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Session counter of peer %s increased to %d", peerId.get(),
              entry->mSessionCount);
  return NS_OK;
}

NS_IMETHODIMP ovPresenceService::OnSessionClosed(ovISession* aSession, nsresult aStatus) {
  NS_ENSURE_ARG(aSession);
  nsCString peerId;
  nsresult rv = aSession->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
              "Observed session with peer %s is broken down, result 0x%08x, network info deleted", peerId.get(),
              unsigned(aStatus));
  DeleteHostInfo(peerId);
  {
    ovMutexLock lock(mLock);
    ovPeerPresence* entry = GetOrCreateEntry(peerId);
    // The guard keeps the count from going below zero when a session closes whose opening was not
    // counted. With two sessions, the first close leaves 1 and returns below; the second leaves 0
    // and goes on.
    if (entry->mSessionCount > 0) {
      --entry->mSessionCount;
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Session counter of peer %s decreased to %d", peerId.get(),
                  entry->mSessionCount);
    }
    if (entry->mSessionCount > 0) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "There is another session with peer %s, peer might be online",
                  peerId.get());
      return NS_OK;
    }
    // A failed attempt to reach the contact settles only a pending entry, which becomes offline.
    // An entry with another status keeps it.
    if (aStatus == OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE && entry->mStatus != OV_PRESENCE_PENDING) return NS_OK;
  }
  // Called after the block above has released mLock, which SetPeerStatus takes itself.
  SetPeerStatus(peerId, OV_PRESENCE_OFFLINE, nsCString());
  return NS_OK;
}
