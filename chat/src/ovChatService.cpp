/*
 * Keeps a table of chat sessions by the peer's common name and routes local requests, incoming
 * channels and presence changes to them. StartChat and AcceptChannel both end in
 * GetOrCreateSession, which finds or makes the session and then opens its window or hands it the
 * channel; OnPresenceChanged only reaches sessions that exist. The table holds weak references, so
 * it does not keep a session alive. Init must succeed before Start, which passes on the context
 * Init stored. mLock guards the table, the context and the own peer, while mCreateLock makes
 * creation one at a time and is taken before mLock.
 */
#include "chat/src/ovChatService.h"

#include "chat/src/ovChatSession.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIChatProtocol.h"
#include "ovIChatSession.h"
#include "ovIChatUIService.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovLog.h"

#define OV_LOG_MODULE "chat"

namespace {

// Copies by length, byte for byte: names that differ only in case are different keys.
std::string Key(const nsACString& aText) { return std::string(aText.BeginReading(), aText.Length()); }

// The caller receives its own reference; on failure aResult is not written.
nsresult GetPeerAdapter(ovIPeerAdapter** aResult) {
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = adapter.forget().take();
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovChatService, ovIChatService, ovINetworkService, ovIPacketChannelAcceptor, ovIPresenceListener)

ovChatService::ovChatService() = default;
ovChatService::~ovChatService() = default;

// For methods that need an initialised service: a missing context is an error here, while
// GetNetworkContext reports it as null with NS_OK.
nsresult ovChatService::GetContext(ovINetworkContext** aResult) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  return mNetworkContext.CopyTo(aResult);
}

// Fetched once and kept.
nsresult ovChatService::GetMyPeer(ovIResource** aResult) {
  {
    ovMutexLock lock(mLock);
    if (mMyPeer) return mMyPeer.CopyTo(aResult);
  }
  // The adapter is called without mLock. Two threads may both get this far, and a failure is not
  // remembered, so the next call tries again.
  nsCOMPtr<ovIPeerAdapter> adapter;
  nsresult rv = GetPeerAdapter(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> mine;
  rv = adapter->GetMyPeer(getter_AddRefs(mine));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(mine, "myPeer", NS_ERROR_UNEXPECTED);
  ovMutexLock lock(mLock);
  // The first thread to arrive sets the peer; a later one discards its own and returns the stored
  // one, so callers share one object.
  if (!mMyPeer) mMyPeer = mine;
  return mMyPeer.CopyTo(aResult);
}

// Returns null both for a name not in the table and for a session that has died; the dead entry is
// left in place.
already_AddRefed<ovIChatSession> ovChatService::FindSession(const nsACString& aCommonName) {
  nsCOMPtr<nsIWeakReference> weak;
  {
    ovMutexLock lock(mLock);
    auto found = mSessions.find(Key(aCommonName));
    if (found == mSessions.end()) return already_AddRefed<ovIChatSession>(nullptr);
    weak = found->second;
  }
  // Resolved after mLock is released, from a copied weak reference, so no session code runs under
  // the lock.
  nsCOMPtr<ovIChatSession> session = do_QueryReferent(weak);
  return session.forget();
}

size_t ovChatService::TableSize() {
  // Counts entries, not live sessions: one whose session has died is included until it is
  // replaced.
  ovMutexLock lock(mLock);
  return mSessions.size();
}

// --- ovINetworkService ---

NS_IMETHODIMP ovChatService::Init(ovINetworkContext* aNetworkContext) {
  NS_ENSURE_TRUE_LOGGED(aNetworkContext, "networkContext", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    // A repeated Init skips this and keeps the sessions already in the table.
    if (!mTableReady) {
      mSessions.reserve(16);
      mTableReady = true;
    }
  }
  nsresult rv;
  nsCOMPtr<ovIChatUIService> ui = do_GetService(OV_CHATUISERVICE_CONTRACTID, &rv);
  // Only a missing registration is tolerated; a service that exists but cannot be created or
  // initialised makes Init fail.
  if (rv == NS_ERROR_FACTORY_NOT_REGISTERED) {
    // A host without a user interface still takes and keeps messages.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No chat user interface: chat windows cannot open");
  } else {
    NS_ENSURE_SUCCESS(rv, rv);
    rv = ui->Init();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Chat service inited");
  ovMutexLock lock(mLock);
  // Stored last, so if a first Init fails above, GetContext goes on answering
  // NS_ERROR_NOT_INITIALIZED.
  mNetworkContext = aNetworkContext;
  return NS_OK;
}

NS_IMETHODIMP ovChatService::Shutdown() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Chat service closed");
  return NS_OK;
}

NS_IMETHODIMP ovChatService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    // Copied out so that mLock is not held during the registration, which receives this object.
    context = mNetworkContext;
  }
  nsresult rv = OV_RegisterServiceNamespace(context, nsCString(OV_CHAT_NAMESPACE), this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = presence->AddPresenceListener(nsCString(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Undoes Start in reverse order: presence reports end first, then the namespace is given up.
NS_IMETHODIMP ovChatService::Stop() {
  nsresult rv;
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = presence->RemovePresenceListener(nsCString(), this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  return OV_UnregisterServiceNamespace(context, nsCString(OV_CHAT_NAMESPACE));
}

NS_IMETHODIMP ovChatService::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_CHAT_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovChatService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aResult", NS_ERROR_NULL_POINTER);
  ovMutexLock lock(mLock);
  *aResult = nullptr;
  if (mNetworkContext) return mNetworkContext.CopyTo(aResult);
  return NS_OK;
}

// --- sessions ---

nsresult ovChatService::GetOrCreateSession(ovIResource* aBuddy, const nsACString& aCommonName,
                                           ovIPacketInputChannel* aChannel) {
  nsCOMPtr<ovIChatSession> session;
  bool created = false;
  {
    // Held from the lookup to the end of Init. If StartChat and an incoming channel for the same
    // name race, the second waits here and then finds the first one's session, already
    // initialised. mLock cannot span this block, as FindSession and GetMyPeer take it themselves.
    ovMutexLock create(mCreateLock);
    session = FindSession(aCommonName);
    if (!session) {
      nsCOMPtr<ovIResource> mine;
      nsresult rv = GetMyPeer(getter_AddRefs(mine));
      NS_ENSURE_SUCCESS(rv, rv);
      nsRefPtr<ovChatSession> made = new (std::nothrow) ovChatSession();
      NS_ENSURE_TRUE_LOGGED(made, "session", NS_ERROR_OUT_OF_MEMORY);
      // This local is what keeps the new session alive while the function runs, as the table entry
      // is weak. After the return it lives on only if something else has taken a reference.
      session = made.get();
      nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(session, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      {
        ovMutexLock lock(mLock);
        mSessions[Key(aCommonName)] = weak;  // replaces a dead one
      }
      // If this fails the entry stays in the table, but once the session is released it resolves
      // to null and the next call for the name makes a new one.
      rv = session->Init(mine, aCommonName);
      NS_ENSURE_SUCCESS(rv, rv);
      created = true;
    }
  }
  nsresult rv;
  // Done by the creating call only and outside both locks; an existing session learns of changes
  // through OnPresenceChanged.
  if (created) {
    // A new session believes the party online until told otherwise.
    bool online = false;
    // Without a buddy resource there is nothing to ask about, so the session starts offline.
    if (aBuddy) {
      nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      nsCOMPtr<ovIPeerPresence> state;
      rv = presence->GetPeerPresenceByResource(aBuddy, nullptr, getter_AddRefs(state));
      NS_ENSURE_SUCCESS(rv, rv);
      // A peer with no presence record keeps this value and, like every status other than
      // OV_PRESENCE_ONLINE, counts as offline.
      PRInt32 status = OV_PRESENCE_UNDETERMINED;
      if (state) {
        rv = state->GetPeerPresenceStatus(&status);
        NS_ENSURE_SUCCESS(rv, rv);
      }
      online = status == OV_PRESENCE_ONLINE;
    }
    if (!online) {
      nsCOMPtr<ovIChatProtocolListener> listener = do_QueryInterface(session, &rv);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = listener->OnOnlineStatus(PR_FALSE);
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  // For new and existing sessions alike, a channel means the peer made contact, and a null one
  // means the local user asked for a window.
  if (aChannel) return session->AcceptChannel(aChannel);
  return session->OpenWindow();
}

NS_IMETHODIMP ovChatService::StartChat(ovIResource* aBuddy, nsISupports** aResult) {
  NS_ENSURE_TRUE_LOGGED(aBuddy, "buddyResource", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  *aResult = nullptr;
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = GetContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name, id;
  rv = aBuddy->GetProperty(nsCString("CommonName"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  aBuddy->GetId(id);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Starting chat with buddy %s with resource %s", name.get(), id.get());
  // The null channel selects the window. aResult stays null on success too, so callers get only
  // the status.
  return GetOrCreateSession(aBuddy, name, nullptr);
}

NS_IMETHODIMP ovChatService::CloseChat(ovIResource* aBuddy) {
  NS_ENSURE_TRUE_LOGGED(aBuddy, "buddyResource", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = GetContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  rv = aBuddy->GetProperty(nsCString("CommonName"), name);
  NS_ENSURE_SUCCESS(rv, rv);
  bool known = false;
  {
    ovMutexLock lock(mLock);
    // Looked up separately from FindSession so that only a name without an entry is logged as
    // unknown. A dead session returns NS_OK as well, so closing twice is no error.
    known = mSessions.count(Key(name)) != 0;
  }
  if (!known) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Session with peer %s doesn't exist", name.get());
    return NS_OK;
  }
  nsCOMPtr<ovIChatSession> session = FindSession(name);
  if (!session) return NS_OK;
  rv = session->CloseWindow();
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Closed session %p with %s", session.get(), name.get());
  return NS_OK;
}

NS_IMETHODIMP ovChatService::IsChatAllowed(const nsACString& aCommonName, PRBool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  *aResult = PR_FALSE;
  const nsCString name(aCommonName);
  nsCOMPtr<ovIPeerAdapter> adapter;
  nsresult rv = GetPeerAdapter(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = adapter->GetPeerByCommonName(name, getter_AddRefs(peer));
  // An unknown peer is an answer, not a failure: the result is PR_FALSE with NS_OK. Other adapter
  // errors are passed on, with aResult still PR_FALSE.
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Can't accept messages from unknown peer %s", name.get());
    return NS_OK;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(peer, "peer", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIResource> metadata;
  rv = peer->GetMetadata(getter_AddRefs(metadata));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString status;
  // A peer without metadata leaves the status empty, which is not "established", and is refused.
  if (metadata) {
    rv = metadata->GetProperty(nsCString("RelationStatus"), status);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  if (status.EqualsLiteral("established")) {
    *aResult = PR_TRUE;
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Can't accept messages from %s because relation is %s", name.get(),
              status.get());
  return NS_OK;
}

NS_IMETHODIMP ovChatService::CanChatWith(ovIResource* aBuddy, PRBool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = GetContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(aBuddy, "buddyResource", NS_ERROR_NULL_POINTER);
  *aResult = PR_FALSE;
  nsCOMPtr<ovIResource> mine;
  rv = GetMyPeer(getter_AddRefs(mine));
  NS_ENSURE_SUCCESS(rv, rv);
  // One object may have different pointers for different interfaces. Only the pointers from a
  // query for nsISupports can be compared to tell whether both are the same object.
  nsCOMPtr<nsISupports> mineIdentity = do_QueryInterface(mine);
  nsCOMPtr<nsISupports> buddyIdentity = do_QueryInterface(aBuddy);
  bool can = false;
  // The user's own peer is refused without asking the adapter; anyone else is refused only when
  // reachable by email alone.
  if (mineIdentity != buddyIdentity) {
    nsCOMPtr<ovIPeerAdapter> adapter;
    rv = GetPeerAdapter(getter_AddRefs(adapter));
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool emailOnly = PR_FALSE;
    rv = adapter->IsEmailOnly(aBuddy, &emailOnly);
    NS_ENSURE_SUCCESS(rv, rv);
    can = !emailOnly;
  }
  nsCString id;
  aBuddy->GetId(id);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "%s have a chat with buddy with resource %s", can ? "Can" : "Can't",
              id.get());
  *aResult = can ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// --- channels and presence ---

NS_IMETHODIMP ovChatService::AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString&) {
  nsCOMPtr<ovINetworkContext> context;
  nsresult rv = GetContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(aChannel, "channel", NS_ERROR_NULL_POINTER);
  nsCString name;
  rv = aChannel->GetPeerId(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // The name becomes the table key, so channels without one would all share a single session.
  NS_ENSURE_TRUE_LOGGED(!name.IsEmpty(), "peerName", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPeerAdapter> adapter;
  rv = GetPeerAdapter(getter_AddRefs(adapter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = adapter->GetPeerByCommonName(name, getter_AddRefs(peer));
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Accepted channel from %s without peer resource", name.get());
    // The channel is still taken for a peer without a resource; the null makes a newly created
    // session start offline.
    peer = nullptr;
  } else {
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Accepted channel from %s", name.get());
  }
  return GetOrCreateSession(peer, name, aChannel);
}

NS_IMETHODIMP ovChatService::OnPresenceChanged(ovIPeerPresence* aPresence) {
  NS_ENSURE_TRUE_LOGGED(aPresence, "presence", NS_ERROR_NULL_POINTER);
  nsCString name;
  nsresult rv = aPresence->GetPeerCommonName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIChatSession> session = FindSession(name);
  // Presence of peers without a live session is ignored; it does not create one.
  if (!session) return NS_OK;
  nsCOMPtr<ovIChatProtocolListener> listener = do_QueryInterface(session, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 status = OV_PRESENCE_UNDETERMINED;
  rv = aPresence->GetPeerPresenceStatus(&status);
  NS_ENSURE_SUCCESS(rv, rv);
  // The session sees only two states, so an undetermined presence is passed on as offline.
  return listener->OnOnlineStatus(status == OV_PRESENCE_ONLINE ? PR_TRUE : PR_FALSE);
}
