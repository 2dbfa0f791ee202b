#include "network/session/src/ovPacketOutputChannel.h"

#include <new>

#include "core/src/ovBase64Utils.h"
#include "core/static/ovRandomHelpers.h"
#include "network/core/src/ovPostedFunction.h"
#include "network/session/src/ovPacketChannelCallback.h"
#include "network/session/src/ovPacketChannelService.h"
#include "network/session/src/ovXmlPacket.h"
#include "nsIInterfaceRequestor.h"
#include "nsIVariant.h"
#include "nsIWeakReferenceUtils.h"
#include "nsVariant.h"
#include "ovCoreErrors.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_channel"

namespace {

constexpr PRUint32 kOfflineIdBytes = 32;

// Stands for the channel in the session service's listener table, holding
// it only weakly.
class WeakSessionListener final : public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  explicit WeakSessionListener(nsIWeakReference* aChannel) : mChannel(aChannel) {}
  NS_IMETHOD OnSessionOpened(ovISession* aSession) override {
    // The strong pointer keeps the channel alive for the length of the call. It is null once the
    // channel is gone, and the event is then answered NS_OK.
    nsCOMPtr<ovISessionListener> channel = do_QueryReferent(mChannel);
    return channel ? channel->OnSessionOpened(aSession) : NS_OK;
  }
  NS_IMETHOD OnSessionClosed(ovISession* aSession, nsresult aStatus) override {
    nsCOMPtr<ovISessionListener> channel = do_QueryReferent(mChannel);
    return channel ? channel->OnSessionClosed(aSession, aStatus) : NS_OK;
  }

 private:
  ~WeakSessionListener() = default;
  nsCOMPtr<nsIWeakReference> mChannel;
};
NS_IMPL_ISUPPORTS(WeakSessionListener, ovISessionListener)

bool SameObject(nsISupports* aOne, nsISupports* aOther) {
  // Null matches nothing, not even another null, so a channel without a session never takes an
  // event for its own.
  if (!aOne || !aOther) return false;
  // COM promises one nsISupports pointer per object, while pointers to its other interfaces may
  // differ. Comparing the raw arguments could call one object two.
  nsCOMPtr<nsISupports> one = do_QueryInterface(aOne);
  nsCOMPtr<nsISupports> other = do_QueryInterface(aOther);
  return one == other;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovPacketOutputChannel, ovIPacketOutputChannel, ovIPacketSender, ovIPacketStatusListener,
                  ovISessionListener, nsISupportsWeakReference)

ovPacketOutputChannel::ovPacketOutputChannel(ovPacketChannelService* aOwner) : mOwner(aOwner) {}

ovPacketOutputChannel::~ovPacketOutputChannel() {
  // Released without Close: the service's listener table lets go too.
  nsCOMPtr<ovISessionService> sessions;
  nsCOMPtr<ovISessionListener> proxy;
  std::deque<nsCOMPtr<ovIXmlPacket>> left;
  {
    ovMutexLock lock(mLock);
    // Close has already taken the proxy out of the service, so only a channel that was never
    // closed has to do it here.
    if (!(mFlags & kClosed)) {
      sessions = mSessionService;
      proxy = mSessionProxy;
    }
    left.swap(mPackets);
  }
  if (sessions && proxy) sessions->RemoveSessionListener(proxy);
  // Packets still queued end with a status like every other.
  for (auto& packet : left) {
    nsCOMPtr<ovIPacketStatusListener> callback;
    packet->GetSendCallback(getter_AddRefs(callback));
    // The sender is null because the reference count has already reached zero: a listener that
    // took a reference to this object would be left with a dangling one.
    if (callback) callback->OnPacketStatus(nullptr, packet, NS_ERROR_ABORT);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Disposing output channel");
}

PRUint8 ovPacketOutputChannel::Flags() {
  ovMutexLock lock(mLock);
  return mFlags;
}

nsresult ovPacketOutputChannel::Init(ovINetworkContext* aContext, const nsACString& aPeerName, PRBool aKeepOnline) {
  NS_ENSURE_TRUE(aContext, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsISupports> shutdown;
  nsresult rv = aContext->GetShutdownReference(getter_AddRefs(shutdown));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = aContext->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "queue", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(aContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sessions, "sessionService", NS_ERROR_NOT_AVAILABLE);
  // The class reaches nsISupports through several bases, so the cast names one of them to make the
  // conversion unambiguous.
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<ovIPacketOutputChannel*>(this));
  NS_ENSURE_TRUE_LOGGED(weak, "channel", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<ovISessionListener> proxy = new (std::nothrow) WeakSessionListener(weak);
  NS_ENSURE_TRUE_LOGGED(proxy, "proxy", NS_ERROR_OUT_OF_MEMORY);
  {
    // Stored before the proxy is registered, so that Close and the destructor can take it out
    // again. Every lookup that can fail with an error comes earlier and leaves the members
    // untouched.
    ovMutexLock lock(mLock);
    mShutdownReference = shutdown;
    mQueue = queue;
    mSessionService = sessions;
    mFlags = aKeepOnline ? kKeepOnline : 0;
    mSessionProxy = proxy;
  }
  // Called with mLock free, because OnSessionOpened and OnSessionClosed take it.
  rv = sessions->AddSessionListener(proxy);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without the storage, packets for an unreachable peer fail one by one.
  nsCOMPtr<ovIOfflinePacketStorage> storage = do_GetInterface(aContext);
  ovMutexLock lock(mLock);
  mStorage = storage;
  mPeerName.Assign(aPeerName);
  return NS_OK;
}

// The channel id travels under two names: a control packet such as Call or Close carries it as
// RemoteId, an ordinary packet as Id. SendStep chooses by the OV_PACKET_CHANNEL_CONTROL bit.
nsresult ovPacketOutputChannel::SetAddress(ovIXmlPacket* aPacket, const nsACString& aId, bool aControl) {
  NS_ENSURE_NO_OBJECT;
  return ovPacketChannelService::WriteText(aPacket, aControl ? "RemoteId" : "Id", aId);
}

// Builds a control packet but neither queues nor sends it; the caller receives the one reference
// and does that. It takes mLock itself, so callers must have let it go.
nsresult ovPacketOutputChannel::CreatePacket(const char* aName, PRUint32 aReliability, ovIXmlPacket** aResult) {
  nsCOMPtr<ovXmlPacket> packet = new (std::nothrow) ovXmlPacket();
  NS_ENSURE_TRUE_LOGGED(packet, "packet", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = packet->Init(nsCString(OV_CHANNEL_NAMESPACE), nsCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString remote;
  {
    ovMutexLock lock(mLock);
    remote = mRemoteId;
  }
  // Before the peer accepted there is no remote id and the element is left out. SendStep writes
  // the address again when the packet leaves, with the id known by then.
  if (!remote.IsEmpty()) {
    rv = ovPacketChannelService::WriteText(packet, "RemoteId", remote);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The control bit is for this channel only: SendStep reads it to choose the address element and
  // strips it before the session sees the reliability.
  packet->SetSendReliability(aReliability | OV_PACKET_CHANNEL_CONTROL);
  if (aReliability & OV_PACKET_OFFLINE_ALLOWED) {
    nsCOMPtr<ovIPacketStatusListener> callback = new (std::nothrow) ovPacketChannelCallback(this, nullptr, true);
    NS_ENSURE_TRUE_LOGGED(callback, "callback", NS_ERROR_OUT_OF_MEMORY);
    packet->SetSendCallback(callback);
  }
  *aResult = static_cast<ovIXmlPacket*>(packet.forget().take());
  return NS_OK;
}

nsresult ovPacketOutputChannel::CreateCall(const nsACString& aNamespace, ovIXmlPacket** aResult) {
  nsCOMPtr<ovIXmlPacket> packet;
  nsresult rv = CreatePacket("Call", 0, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovPacketChannelService::WriteText(packet, "Namespace", aNamespace);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

// The id is made on first demand and then stays the same for the life of the channel. Connect
// sends it only if it exists by then. If no random bytes can be had, it stays empty and the next
// call tries again.
nsresult ovPacketOutputChannel::GetOfflineId(nsACString& aResult) {
  ovMutexLock lock(mLock);
  if (mOfflineId.IsEmpty()) {
    PRUint8 bytes[kOfflineIdBytes];
    nsresult rv = OV_GenerateRandomBytes(bytes, kOfflineIdBytes);
    NS_ENSURE_SUCCESS(rv, rv);
    std::string text;
    // The text is filled up to a multiple of four characters: 32 bytes give 43 Base64 digits, and
    // one '=' makes 44.
    ovBase64Utils::EncodeTo(bytes, kOfflineIdBytes, false, text);
    while (text.size() % 4) text.push_back('=');
    mOfflineId.Assign(text.data(), text.size());
  }
  aResult.Assign(mOfflineId);
  return NS_OK;
}

void ovPacketOutputChannel::MarkSequencePending() {
  ovMutexLock lock(mLock);
  mFlags |= kSequencePending;
}

bool ovPacketOutputChannel::SequencePending() {
  ovMutexLock lock(mLock);
  return (mFlags & kSequencePending) != 0;
}

void ovPacketOutputChannel::OnChannelPacketStatus(nsresult aStatus) {
  // Only NS_OK itself ends the pending sequence; another success code leaves the flag set.
  if (aStatus != NS_OK) return;
  ovMutexLock lock(mLock);
  mFlags &= ~kSequencePending;
}

nsresult ovPacketOutputChannel::Connect(const nsACString& aLocalId) {
  nsCString peer;
  {
    ovMutexLock lock(mLock);
    peer = mPeerName;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connecting outgoing channel, peer %s", peer.get());
  nsCOMPtr<ovIXmlPacket> packet;
  nsresult rv = CreatePacket("Connect", 3, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovPacketChannelService::WriteText(packet, "LocalId", aLocalId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  std::vector<std::string> namespaces;
  {
    ovMutexLock lock(mLock);
    mFlags &= ~kAccepted;
    if (!mOfflineId.IsEmpty()) {
      rv = ovPacketChannelService::WriteText(packet, "OfflineId", mOfflineId);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (!mSession) {
      rv = mSessionService->GetSession(mPeerName, getter_AddRefs(mSession));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    session = mSession;
    namespaces = mNamespaces;
  }
  rv = session->SendPacket(packet, this, 3);
  NS_ENSURE_SUCCESS(rv, rv);
  return QueueCallsFirst(namespaces);
}

nsresult ovPacketOutputChannel::QueueCallsFirst(const std::vector<std::string>& aNamespaces) {
  if (aNamespaces.empty()) return NS_OK;
  std::deque<nsCOMPtr<ovIXmlPacket>> calls;
  for (const auto& ns : aNamespaces) {
    nsCOMPtr<ovIXmlPacket> packet;
    nsresult rv = CreateCall(nsCString(ns.data(), ns.size()), getter_AddRefs(packet));
    NS_ENSURE_SUCCESS(rv, rv);
    calls.push_back(packet);
  }
  std::deque<nsCOMPtr<ovIXmlPacket>> dropped;  // released outside the lock
  ovMutexLock lock(mLock);
  // The peer's new input channel hears nothing before its Calls: packets
  // queued for the earlier Connect follow them, and that Connect's own
  // Calls would only call the namespaces a second time.
  for (auto& packet : mPackets) {
    // Control packets are all of the channel namespace.
    nsCString name;
    PRUint32 reliability = 0;
    packet->GetSendReliability(&reliability);
    if ((reliability & OV_PACKET_CHANNEL_CONTROL) && NS_SUCCEEDED(packet->GetName(name)) && name.EqualsLiteral("Call"))
      dropped.push_back(std::move(packet));
    else
      calls.push_back(std::move(packet));
  }
  mPackets.swap(calls);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Queued %d service calls ahead of %d packets",
              static_cast<int>(aNamespaces.size()), static_cast<int>(mPackets.size() - aNamespaces.size()));
  if (mFlags & kAccepted) return PostSend();
  return NS_OK;
}

nsresult ovPacketOutputChannel::OnAccepted(ovIPacketSender* aSession, const nsACString& aRemoteId) {
  ovMutexLock lock(mLock);
  // The peer's input channel lives on the session its Connect came
  // through: after a switch to another session, an Accept through the
  // earlier one names a channel the current session cannot reach.
  if (aSession && mSession && !SameObject(mSession, aSession)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring an accept that came through an earlier session");
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Outgoing channel acknowledged");
  mFlags |= kAccepted;
  mRemoteId.Assign(aRemoteId);
  return PostSend();
}

// The status of our Connect.
NS_IMETHODIMP ovPacketOutputChannel::OnPacketStatus(ovIPacketSender* aSender, ovIXmlPacket*, nsresult aStatus) {
  // A Connect that was sent is not yet accepted; only OnAccepted says so.
  if (NS_SUCCEEDED(aStatus)) return NS_OK;
  // Declared before the lock, so the session reference is let go only after mLock is free.
  nsCOMPtr<ovISession> dropped;
  ovMutexLock lock(mLock);
  // A failure reported by a session we no longer use says nothing about the present one. A null
  // sender, which a closing session passes, is taken to mean the present one.
  if (mSession && !SameObject(mSession, aSender) && aSender) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
                "Connect packet failed to send but we already have another session with the target peer");
    return NS_OK;
  }
  // Set although nobody accepted: without a session SendStep gives each waiting packet to the
  // storage or fails it as offline, and otherwise they would wait without end.
  mFlags |= kAccepted;
  dropped.swap(mSession);
  nsresult rv = PostSend();
  lock.Unlock();
  return rv;
}

nsresult ovPacketOutputChannel::Reconnect() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Reconnecting the channel now");
  return mOwner->ConnectChannel(this);
}

NS_IMETHODIMP ovPacketOutputChannel::Call(const nsACString& aNamespace) {
  std::string ns(aNamespace.BeginReading(), aNamespace.Length());
  bool reconnect;
  {
    ovMutexLock lock(mLock);
    if (mFlags & kClosed) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Channel already closed");
      return NS_ERROR_NOT_INITIALIZED;
    }
    bool known = false;
    for (const auto& one : mNamespaces) known = known || one == ns;
    if (!known) mNamespaces.push_back(ns);
    if (mFlags & kCallUnavailable) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE,
                     "Assertion failed: !mCallUnavailable, Cannot use Call after any packet were sent");
      return NS_ERROR_NOT_AVAILABLE;
    }
    if (!mSession) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ingnoring call, we are offline currently");
      return NS_OK;
    }
    reconnect = (mFlags & kReconnectPending) != 0;
    if (reconnect) mFlags &= ~kReconnectPending;
  }
  if (reconnect) {
    // The new Connect calls every namespace of the list, this one included.
    return Reconnect();
  }
  nsCOMPtr<ovIXmlPacket> packet;
  nsresult rv = CreateCall(aNamespace, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mPackets.push_back(packet);
  if (mFlags & kAccepted) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sending service call packet, namespace is %s", ns.c_str());
    return PostSend();
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Enqueuing service call packet, namespace is %s", ns.c_str());
  return NS_OK;
}

NS_IMETHODIMP ovPacketOutputChannel::SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener,
                                                PRUint32 aReliability) {
  return Send(aPacket, aListener, aReliability);
}

NS_IMETHODIMP ovPacketOutputChannel::Send(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener,
                                          PRUint32 aReliability) {
  NS_ENSURE_TRUE(aPacket, NS_ERROR_INVALID_ARG);
  bool reconnect;
  {
    ovMutexLock lock(mLock);
    if (mFlags & kClosed) {
      NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "!(mClosed)");
      return NS_ERROR_NOT_INITIALIZED;
    }
    // The peer needs a target before data, so at least one Call must have come first.
    if (mNamespaces.empty()) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE,
                     "Assertion failed: PR_FALSE, Cannot send any packet before a target namespace is specifiead "
                     "via Call method");
      return NS_ERROR_NOT_INITIALIZED;
    }
    // Bounded: a peer that never accepts cannot make the queue grow without end.
    if (mPackets.size() >= OV_PACKET_CHANNEL_QUEUE_LIMIT) return OV_ERROR_QUEUE_FULL;
    // From the first Send on, new Calls are refused until a Connect replays the list.
    mFlags |= kCallUnavailable;
    reconnect = (mFlags & kReconnectPending) != 0;
    if (reconnect) mFlags &= ~kReconnectPending;
  }
  // The caller's listener is wrapped, so the channel hears the packet's status as well.
  nsCOMPtr<ovIPacketStatusListener> callback = new (std::nothrow) ovPacketChannelCallback(this, aListener, false);
  NS_ENSURE_TRUE_LOGGED(callback, "callback", NS_ERROR_OUT_OF_MEMORY);
  aPacket->SetSendCallback(callback);
  aPacket->SetSendReliability(aReliability);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Enqueuing packet with reliability level %d",
              static_cast<int>(aReliability & OV_PACKET_LEVEL_MASK));
  if (reconnect) {
    // Runs before this packet is queued, so the Calls of the new Connect stand ahead of it: with
    // two namespaces, two Call packets go in first. If it fails, the packet is not queued and the
    // caller gets the error.
    nsresult rv = Reconnect();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  // The reconnect's Calls cleared it; this packet follows them.
  mFlags |= kCallUnavailable;
  mPackets.push_back(aPacket);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Enqueing packet, queue length is %d", static_cast<int>(mPackets.size()));
  if (mFlags & kAccepted) return PostSend();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Channel is not yet accepted, bypass packet send");
  return NS_OK;
}

NS_IMETHODIMP ovPacketOutputChannel::SetTimeout(PRUint32 aMilliseconds) {
  ovMutexLock lock(mLock);
  // Goes to the present session only; the channel keeps no copy for a later one.
  NS_ENSURE_TRUE(mSession, NS_ERROR_NOT_INITIALIZED);
  return mSession->SetTimeout(aMilliseconds);
}

NS_IMETHODIMP ovPacketOutputChannel::Close(nsresult aResult) {
  ovMutexLock lock(mLock);
  if (mFlags & kClosed) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Channel already closed");
    return NS_ERROR_NOT_INITIALIZED;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Closing channel, result 0x%08x", static_cast<unsigned>(aResult));
  // Done first, because a failure here leaves the channel open and Close can be called again.
  nsresult rv = mSessionService->RemoveSessionListener(mSessionProxy);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set before the lock is let go, so that a second Close, a Call or a Send is refused while the
  // Close packet is being built.
  mFlags |= kClosed;
  mCloseResult = aResult;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sending close packet");
  lock.Unlock();
  nsCOMPtr<ovIXmlPacket> packet;
  // Offline delivery is allowed so that a peer without a session can still learn of the close from
  // the storage.
  rv = CreatePacket("Close", OV_PACKET_OFFLINE_ALLOWED, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIWritableVariant> result = new (std::nothrow) nsVariant();
  NS_ENSURE_TRUE_LOGGED(result, "result", NS_ERROR_OUT_OF_MEMORY);
  result->SetAsUint32(static_cast<PRUint32>(aResult));
  rv = packet->SetProperty(nsCString("Result"), result);
  NS_ENSURE_SUCCESS(rv, rv);
  lock.Lock();
  // Goes behind what is already queued. SendStep does not look at kClosed, so those packets still
  // leave, and before this one.
  mPackets.push_back(packet);
  if (mFlags & kAccepted) return PostSend();
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Enqueuing service close packet");
  return NS_OK;
}

NS_IMETHODIMP ovPacketOutputChannel::GetPeerIdentification(ovIPeerIdentification** aResult) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mSession, OV_ERROR_NETWORK_TARGETPEEROFFLINE);
  return mSession->GetPeerIdentification(aResult);
}

NS_IMETHODIMP ovPacketOutputChannel::GetPeerName(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult.Assign(mPeerName);
  return NS_OK;
}

// Posts one event for one packet; the caller holds mLock. Posting once too often does no harm,
// since a step that finds the queue empty just returns.
nsresult ovPacketOutputChannel::PostSend() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "PostSendFromQueue, there are %d packets in the queue",
              static_cast<int>(mPackets.size()));
  // The event owns a reference, so the channel outlives its users until the step has run.
  nsCOMPtr<ovIPacketOutputChannel> self = this;
  nsresult rv = OV_PostFunction(mQueue, [self] {
    auto* channel = static_cast<ovPacketOutputChannel*>(self.get());
    nsresult rv = channel->SendStep();
    // A failed step closes the channel with its error. If the channel is closed already, Close
    // only refuses, so this cannot go round in circles.
    if (NS_FAILED(rv)) channel->Close(rv);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Takes one packet off the queue and delivers it with mLock free, as the session, the storage and
// the callbacks may come back into the channel.
nsresult ovPacketOutputChannel::SendStep() {
  nsCOMPtr<ovIXmlPacket> packet;
  nsCOMPtr<ovISession> session;
  nsCOMPtr<ovIOfflinePacketStorage> storage;
  nsCString remote, peer;
  size_t count;
  {
    ovMutexLock lock(mLock);
    if (mPackets.empty()) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "There are no packets to be sent, bypassing SendPacketFromQueue");
      return NS_OK;
    }
    // Counted before the packet is taken. With three queued this is 3 and another event is posted
    // below; the last step sees 1 and posts none. A packet added later posts its own.
    count = mPackets.size();
    packet = std::move(mPackets.front());
    mPackets.pop_front();
    session = mSession;
    storage = mStorage;
    remote = mRemoteId;
    peer = mPeerName;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending enqued packet, remains %d", static_cast<int>(count - 1));
  }
  PRUint32 reliability = 0;
  packet->GetSendReliability(&reliability);
  nsCOMPtr<ovIPacketStatusListener> callback;
  packet->GetSendCallback(getter_AddRefs(callback));
  nsresult rv = NS_OK;
  if (session) {
    // Written only now, because a packet may have been queued before the peer's id was known or
    // while an older one was valid.
    rv = SetAddress(packet, remote, (reliability & OV_PACKET_CHANNEL_CONTROL) != 0);
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending packet through the associated session");
    rv = session->SendPacket(packet, callback, reliability & ~OV_PACKET_CHANNEL_CONTROL);
  } else if (reliability & OV_PACKET_OFFLINE_ALLOWED) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending packet through offline packet sender");
    if (storage) {
      rv = storage->StorePacket(peer, packet);
    } else if (callback) {
      // Without a storage the callback learns that the peer is offline. The step itself still
      // succeeds, so the channel stays open.
      callback->OnPacketStatus(this, packet, OV_ERROR_NETWORK_TARGETPEEROFFLINE);
    }
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Packet will not be delivered - peer is offline");
    if (callback) callback->OnPacketStatus(this, packet, OV_ERROR_NETWORK_TARGETPEEROFFLINE);
  }
  if (count > 1) {
    ovMutexLock lock(mLock);
    // Posted even if this packet failed, so the rest of the queue still moves. The earlier error
    // is the one returned.
    nsresult posted = PostSend();
    if (NS_SUCCEEDED(rv)) rv = posted;
  }
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovPacketOutputChannel::OnSessionOpened(ovISession* aSession) {
  NS_ENSURE_TRUE(aSession, NS_ERROR_INVALID_ARG);
  nsCString peer;
  {
    ovMutexLock lock(mLock);
    if (SameObject(mSession, aSession)) return NS_OK;
  }
  nsresult rv = aSession->GetPeerId(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  if (!peer.Equals(mPeerName) || SameObject(mSession, aSession)) return NS_OK;
  if (!(mFlags & kKeepOnline)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring new incoming session from peer %s because keep online is disabled",
                peer.get());
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s connects with a new session", peer.get());
  nsCOMPtr<ovISession> old = mSession;
  mSession = aSession;
  mFlags &= ~kAccepted;
  mRemoteId.Truncate();
  if (mPackets.empty() || (mFlags & kClosed)) {
    // Connected again when there is something to send.
    mFlags |= kReconnectPending;
    lock.Unlock();
    return NS_OK;
  }
  // Packets wait for an accept: only a Connect through the new session
  // brings one they can follow.
  mFlags &= ~kReconnectPending;
  nsCOMPtr<ovIPacketOutputChannel> self = this;
  return OV_PostFunction(mQueue, [self] { static_cast<ovPacketOutputChannel*>(self.get())->ReconnectWaiting(); });
}

void ovPacketOutputChannel::ReconnectWaiting() {
  {
    ovMutexLock lock(mLock);
    if (mFlags & kClosed) return;
  }
  nsresult rv = Reconnect();
  if (NS_SUCCEEDED(rv)) return;
  // Tried again by the next Send.
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Reconnecting failed with 0x%08x", static_cast<unsigned>(rv));
  ovMutexLock lock(mLock);
  mFlags |= kReconnectPending;
}

NS_IMETHODIMP ovPacketOutputChannel::OnSessionClosed(ovISession* aSession, nsresult) {
  if (!aSession) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: session, Session is null in OnSessionClose");
    return NS_ERROR_INVALID_ARG;
  }
  nsCOMPtr<ovISession> dropped;
  ovMutexLock lock(mLock);
  if (!SameObject(mSession, aSession)) return NS_OK;
  // The session that was to be connected is gone, so the reconnect is void.
  mFlags &= ~kReconnectPending;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer %s closed session, channel is now in offline state", mPeerName.get());
  dropped.swap(mSession);
  lock.Unlock();
  return NS_OK;
}
