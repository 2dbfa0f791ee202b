/*
 * Carries packets from a session or the offline service to the listeners that services add, until
 * the channel closes. Init or InitOffline registers the channel with its source, and
 * OnPacketReceived then picks the listeners by the packet's namespace. The end of the session or
 * of the offline receive leads to Close, which unregisters the channel and tells the remaining
 * listeners. mLock guards the shared state; calls to sessions, services and listeners work on
 * copies made under it and run after it is released.
 */
#include "network/session/src/ovPacketInputChannel.h"

#include <new>

#include "network/session/src/ovPacketChannelService.h"
#include "network/session/src/ovXmlPacket.h"
#include "nsIInterfaceRequestor.h"
#include "nsIVariant.h"
#include "nsVariant.h"
#include "ovIPeerIdentification.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_channel"

NS_IMPL_ISUPPORTS(ovPacketInputChannel, ovIPacketInputChannel, ovIPacketReceiveListener, ovISessionListener,
                  nsISupportsWeakReference)

ovPacketInputChannel::~ovPacketInputChannel() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Disposing input channel");
}

nsresult ovPacketInputChannel::Init(ovINetworkContext* aContext, ovISession* aSession, const nsACString& aLocalId,
                                    const nsACString& aRemoteId, bool aCompatibility) {
  NS_ENSURE_TRUE(aContext && aSession, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISupports> shutdown;
  // Fetched before any registration, so a failure here leaves nothing to undo. The channel holds
  // the reference until it is destroyed.
  nsresult rv = aContext->GetShutdownReference(getter_AddRefs(shutdown));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mContext = aContext;
    mShutdownReference = shutdown;
  }
  nsCString local(aLocalId);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Newly incoming channel accepted, id %s", local.get());
  rv = aSession->AddSessionListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPacketFilterRegistry> registry = do_QueryInterface(aSession, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = registry->AddFilteredListener(OV_PACKETIDFILTER_CONTRACTID, aLocalId, this);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Set only after both registrations succeeded. Close unregisters from the session only when
    // mSession is set.
    ovMutexLock lock(mLock);
    mCompatibility = aCompatibility;
    mSession = aSession;
  }
  if (aCompatibility) return NS_OK;
  nsCOMPtr<ovXmlPacket> accept = new (std::nothrow) ovXmlPacket();
  NS_ENSURE_TRUE_LOGGED(accept, "packet", NS_ERROR_OUT_OF_MEMORY);
  rv = accept->Init(nsCString(OV_CHANNEL_NAMESPACE), nsCString("Accept"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovPacketChannelService::WriteText(accept, "LocalId", aLocalId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovPacketChannelService::WriteText(accept, "RemoteId", aRemoteId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWritableVariant> version = new (std::nothrow) nsVariant();
  NS_ENSURE_TRUE_LOGGED(version, "version", NS_ERROR_OUT_OF_MEMORY);
  version->SetAsInt32(2);
  rv = accept->SetProperty(nsCString("Version"), version);
  NS_ENSURE_SUCCESS(rv, rv);
  // Accept goes out last: the peer may send under this id as soon as it arrives, and by then the
  // id filter already leads here.
  rv = aSession->SendPacket(accept, nullptr, 0);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovPacketInputChannel::InitOffline(ovINetworkContext* aContext, ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE(aContext && aPeer, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISupports> shutdown;
  nsresult rv = aContext->GetShutdownReference(getter_AddRefs(shutdown));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // mOffline is set before the channel is registered, so a Close that comes during registration
    // already takes the offline path.
    ovMutexLock lock(mLock);
    mContext = aContext;
    mOffline = true;
    mShutdownReference = shutdown;
  }
  nsCOMPtr<ovIOfflineClientService> offline = do_GetInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(offline, "offlineClient", NS_ERROR_NOT_AVAILABLE);
  rv = offline->AddOfflineReceiveListener(this);
  NS_ENSURE_SUCCESS(rv, rv);
  // mPeer is set only once registration succeeded; until then the peer getters answer
  // NS_ERROR_NOT_INITIALIZED.
  ovMutexLock lock(mLock);
  mSeen.clear();
  mPeer = aPeer;
  return NS_OK;
}

// Search and insert share one lock, so of two threads bringing the same new namespace exactly one
// gets false and connects the service. Names are compared whole and case-sensitively.
bool ovPacketInputChannel::MarkNamespace(const nsACString& aNamespace) {
  std::string ns(aNamespace.BeginReading(), aNamespace.Length());
  ovMutexLock lock(mLock);
  for (const auto& seen : mSeen) {
    if (seen == ns) return true;
  }
  mSeen.push_back(ns);
  return false;
}

bool ovPacketInputChannel::IsClosed() {
  ovMutexLock lock(mLock);
  return mClosed;
}

NS_IMETHODIMP ovPacketInputChannel::AddListener(ovIPacketChannelListener* aListener, const nsACString& aNamespace) {
  NS_ENSURE_TRUE_LOGGED(aListener, "listener", NS_ERROR_NULL_POINTER);
  // Services may add while a Close runs on another thread: the list is
  // changed only under the lock.
  ovMutexLock lock(mLock);
  // It would never hear the close that already happened.
  if (mClosed) return NS_ERROR_NOT_INITIALIZED;
  // Adding the same listener twice makes two entries: it is then called twice, and RemoveListener
  // takes off only the first.
  mListeners.push_back(Entry{aListener, std::string(aNamespace.BeginReading(), aNamespace.Length())});
  return NS_OK;
}

NS_IMETHODIMP ovPacketInputChannel::RemoveListener(ovIPacketChannelListener* aListener) {
  // Declared before the lock so that the reference is dropped after unlocking; if it is the last
  // one, the listener's destructor runs without mLock.
  nsCOMPtr<ovIPacketChannelListener> removed;
  ovMutexLock lock(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (it->mListener == aListener) {
      removed = std::move(it->mListener);
      mListeners.erase(it);
      lock.Unlock();
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP ovPacketInputChannel::GetPeerIdentification(ovIPeerIdentification** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovISession> session;
  {
    ovMutexLock lock(mLock);
    // An online channel never sets mPeer, so once Close has cleared mSession it ends up here with
    // NS_ERROR_NOT_INITIALIZED. An offline channel still knows its peer after closing.
    if (!mSession) {
      NS_ENSURE_TRUE(mPeer, NS_ERROR_NOT_INITIALIZED);
      NS_ADDREF(*aResult = mPeer);
      return NS_OK;
    }
    session = mSession;
  }
  return session->GetPeerIdentification(aResult);
}

NS_IMETHODIMP ovPacketInputChannel::GetPeerId(nsACString& aResult) {
  nsCOMPtr<ovISession> session;
  nsCOMPtr<ovIPeerIdentification> peer;
  {
    ovMutexLock lock(mLock);
    session = mSession;
    peer = mPeer;
  }
  if (session) return session->GetPeerId(aResult);
  NS_ENSURE_TRUE(peer, NS_ERROR_NOT_INITIALIZED);
  return peer->GetPeerId(aResult);
}

NS_IMETHODIMP ovPacketInputChannel::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                     ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  nsCString ns;
  nsresult rv = aPacket->GetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  bool compatibility;
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    compatibility = mCompatibility;
    context = mContext;
  }
  if (compatibility && !MarkNamespace(ns)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Compatibility channel calls automatically service with namespace %s",
                ns.get());
    rv = ovPacketChannelService::ConnectService(context, ns, this);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The listeners see the packet without its channel id.
  rv = aPacket->DeleteProperty(nsCString("Id"));
  NS_ENSURE_SUCCESS(rv, rv);
  // Copied after ConnectService, so a listener the service adds while accepting gets this very
  // packet. Listeners may also add, remove or close during delivery without disturbing the loop;
  // one removed meanwhile can still get this packet.
  std::vector<Entry> listeners;
  {
    ovMutexLock lock(mLock);
    listeners = mListeners;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Packet received");
  if (listeners.empty()) return OV_ERROR_UNKNOWN_PACKET;
  // The first failure wins; a posted answer stands only when the rest
  // succeeded; a packet nobody here takes is not reported as handled.
  bool matched = false;
  bool posted = false;
  nsresult failure = NS_OK;
  std::string packetNs(ns.get(), ns.Length());
  for (auto& entry : listeners) {
    // An entry with an empty namespace takes packets of every namespace.
    if (!entry.mNamespace.empty() && entry.mNamespace != packetNs) continue;
    matched = true;
    // A failure does not stop the loop. If three listeners answer OV_SUCCESS_PACKET_POSTED,
    // NS_ERROR_FAILURE and NS_OK, all three are called and the result is NS_ERROR_FAILURE; without
    // the second it would be OV_SUCCESS_PACKET_POSTED.
    nsresult one = entry.mListener->OnPacketReceived(nullptr, aPacket, aPeer);
    if (NS_FAILED(one)) {
      if (NS_SUCCEEDED(failure)) failure = one;
    } else if (one == OV_SUCCESS_PACKET_POSTED) {
      posted = true;
    }
  }
  if (!matched) return OV_ERROR_UNKNOWN_PACKET;
  if (NS_FAILED(failure)) return failure;
  return posted ? OV_SUCCESS_PACKET_POSTED : NS_OK;
}

// Unregisters first and marks the channel closed afterwards. An error while unregistering returns
// early, with mClosed still false and the listeners kept and not yet told.
nsresult ovPacketInputChannel::Close(nsresult aResult) {
  nsCOMPtr<ovISession> session;
  nsCOMPtr<ovINetworkContext> context;
  bool offline;
  {
    ovMutexLock lock(mLock);
    if (mClosed) return NS_OK;
    session = mSession;
    context = mContext;
    offline = mOffline;
  }
  nsresult rv;
  if (offline) {
    nsCOMPtr<ovIOfflineClientService> client = do_GetInterface(context, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(client, "offlineClient", NS_ERROR_NOT_AVAILABLE);
    rv = client->RemoveOfflineReceiveListener(this);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (session) {
    rv = session->RemoveSessionListener(this);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIPacketFilterRegistry> registry = do_QueryInterface(session, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = registry->RemoveFilteredListener(this);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  std::vector<Entry> listeners;
  {
    ovMutexLock lock(mLock);
    // Tested again because the lock was released while unregistering: two threads may both pass
    // the first test, but only one gets to notify.
    if (mClosed) return NS_OK;
    mClosed = true;
    mCloseResult = aResult;
    // The local copy still holds the session, so clearing the member cannot destroy it under
    // mLock.
    mSession = nullptr;
    // Emptying the list in the same locked step as setting mClosed means each entry hears the
    // close once, and AddListener cannot slip in a listener that would miss it.
    listeners.swap(mListeners);
  }
  nsCOMPtr<ovIPacketInputChannel> self = this;  // a listener may drop the last user reference
  for (auto& entry : listeners) entry.mListener->OnChannelClosed(static_cast<ovIPacketInputChannel*>(this), aResult);
  listeners.clear();
  (void)session;
  return NS_OK;
}

NS_IMETHODIMP ovPacketInputChannel::OnSessionOpened(ovISession*) { return NS_OK; }

NS_IMETHODIMP ovPacketInputChannel::OnSessionClosed(ovISession*, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Underlaying session closed, result is 0x%08x",
              static_cast<unsigned>(aStatus));
  return Close(aStatus);
}

NS_IMETHODIMP ovPacketInputChannel::OnOfflineReceiveFinished(nsresult aResult) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Offline receive has finished, result is 0x%08x",
              static_cast<unsigned>(aResult));
  // Close takes the channel off the offline service, which may release its reference; this one
  // keeps the object alive until Close returns.
  nsCOMPtr<ovIPacketInputChannel> self = this;
  return Close(aResult);
}
