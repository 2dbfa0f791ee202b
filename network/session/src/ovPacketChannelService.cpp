#include "network/session/src/ovPacketChannelService.h"

#include <new>
#include <vector>

#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "network/session/src/ovPacketInputChannel.h"
#include "network/session/src/ovPacketOutputChannel.h"
#include "network/session/src/ovXmlPacket.h"
#include "nsIInterfaceRequestor.h"
#include "nsISimpleEnumerator.h"
#include "nsIVariant.h"
#include "nsVariant.h"
#include "nsIWeakReferenceUtils.h"
#include "ovCoreErrors.h"
#include "ovIPeerIdentification.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_channel"

NS_IMPL_ISUPPORTS(ovPacketChannelService, ovIPacketChannelService, ovINetworkService, ovIPacketReceiveListener)

nsresult ovPacketChannelService::ReadText(ovIXmlPacket* aPacket, const char* aName, nsACString& aResult) {
  NS_ENSURE_NO_OBJECT;
  aResult.Truncate();
  nsCOMPtr<nsIVariant> value;
  nsresult rv = aPacket->GetProperty(nsCString(aName), getter_AddRefs(value));
  // A missing property is not an error: the result stays empty with NS_OK. OnAccept relies on this
  // to notice a packet without a Version.
  if (rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && !value)) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  return value->GetAsAUTF8String(aResult);
}

nsresult ovPacketChannelService::WriteText(ovIXmlPacket* aPacket, const char* aName, const nsACString& aValue) {
  NS_ENSURE_NO_OBJECT;
  nsCOMPtr<nsIWritableVariant> value = new (std::nothrow) nsVariant();
  NS_ENSURE_TRUE_LOGGED(value, "value", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = value->SetAsAUTF8String(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  return aPacket->SetProperty(nsCString(aName), value);
}

// Counts map entries, not live channels: an entry whose channel is gone is included until a lookup
// or a sweep removes it.
size_t ovPacketChannelService::InputEntries() {
  ovMutexLock lock(mInputLock);
  return mInputs.size();
}

// As with InputEntries, entries of channels that are gone count until they are removed.
size_t ovPacketChannelService::AcceptEntries() {
  ovMutexLock lock(mAcceptLock);
  return mAccepts.size();
}

// Returns a reference of its own, so callers can use the context without holding mLock.
nsCOMPtr<ovINetworkContext> ovPacketChannelService::Context() {
  ovMutexLock lock(mLock);
  return mContext;
}

NS_IMETHODIMP ovPacketChannelService::Init(ovINetworkContext* aContext) {
  ovMutexLock lock(mLock);
  mNamespace.Assign(OV_CHANNEL_NAMESPACE);
  mContext = aContext;
  mCounter.store(0);
  return NS_OK;
}

// Gives nothing up; the namespace registration ends in Stop.
NS_IMETHODIMP ovPacketChannelService::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovPacketChannelService::Start() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetPacketDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  // This class does not implement ovINetworkServiceAccess, so the dispatcher puts an
  // ovPeerRequiredListener in front of it, and OnPacketReceived counts on that. No session
  // listener is passed.
  rv = dispatcher->RegisterNamespace(nsCString(OV_CHANNEL_NAMESPACE), this, this, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Ends the delivery of new packets through the dispatcher; the channels already in the maps are
// left as they are.
NS_IMETHODIMP ovPacketChannelService::Stop() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetPacketDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  return dispatcher->UnregisterNamespace(nsCString(OV_CHANNEL_NAMESPACE));
}

NS_IMETHODIMP ovPacketChannelService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult.Assign(mNamespace);
  return NS_OK;
}

NS_IMETHODIMP ovPacketChannelService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context = Context();
  *aResult = context.forget().take();
  // A context that is not set gives null with NS_OK, so callers have to check the pointer.
  return NS_OK;
}

nsresult ovPacketChannelService::NextId(nsACString& aId) {
  // fetch_add returns the old value, so after Init the counter goes from 0 to 1 and the first id
  // is "1". The step is atomic, so two threads do not get the same number. Input and output
  // channels draw from this one counter.
  PRUint32 id = mCounter.fetch_add(1) + 1;
  aId.Truncate();
  aId.AppendInt(id);
  return NS_OK;
}

// aResult is written on success alone. If connecting fails, the channel is released here and its
// weak entry stays in mAccepts until the next sweep or lookup removes it.
NS_IMETHODIMP ovPacketChannelService::OpenChannel(const nsACString& aPeerName, PRBool aKeepOnline,
                                                  ovIPacketOutputChannel** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context = Context();
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovPacketOutputChannel> channel = new (std::nothrow) ovPacketOutputChannel(this);
  NS_ENSURE_TRUE_LOGGED(channel, "channel", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv = channel->Init(context, aPeerName, aKeepOnline);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ConnectChannel(channel);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = static_cast<ovIPacketOutputChannel*>(channel.forget().take());
  return NS_OK;
}

nsresult ovPacketChannelService::ConnectChannel(ovPacketOutputChannel* aChannel) {
  // Each new channel first clears out entries of channels that are gone, so the map does not grow
  // with every channel ever opened.
  SweepAccepts();
  nsCString id;
  NextId(id);
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<ovIPacketOutputChannel*>(aChannel));
  NS_ENSURE_TRUE_LOGGED(weak, "channel", NS_ERROR_OUT_OF_MEMORY);
  {
    ovMutexLock lock(mAcceptLock);
    // Filed before Connect, because the peer's Accept could otherwise arrive before the id can be
    // found.
    mAccepts[std::string(id.get(), id.Length())] = weak;
  }
  return aChannel->Connect(id);
}

// Gives NS_ERROR_NOT_AVAILABLE both when no service has the namespace and when the service takes
// no channels; if the acceptor refuses, its own error code is passed on.
nsresult ovPacketChannelService::ConnectService(ovINetworkContext* aContext, const nsACString& aNamespace,
                                                ovPacketInputChannel* aChannel) {
  NS_ENSURE_NO_OBJECT;
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetPacketDispatcher(aContext, getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString ns(aNamespace);
  nsCOMPtr<ovINetworkService> service;
  if (NS_FAILED(dispatcher->GetService(aNamespace, getter_AddRefs(service))) || !service) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "There is not a sevice registred under %s namespace", ns.get());
    return NS_ERROR_NOT_AVAILABLE;
  }
  nsCOMPtr<ovIPacketChannelAcceptor> acceptor = do_QueryInterface(service);
  if (!acceptor) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE,
                "The sevice registred under %s namespace does not implement ovIPacketChannelAcceptor interface",
                ns.get());
    return NS_ERROR_NOT_AVAILABLE;
  }
  rv = acceptor->AcceptChannel(aChannel, aNamespace);
  if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE,
                "The sevice registred under %s namespace did not accepted the channel, rv 0x%08x", ns.get(),
                static_cast<unsigned>(rv));
    return rv;
  }
  return NS_OK;
}

std::string ovPacketChannelService::InputKey(const std::string& aPeerId, const nsACString& aId) {
  // No peer id holds a NUL.
  std::string key(aPeerId);
  // Keeps the two parts apart: without it, peer "ab" with id "12" and peer "ab1" with id "2" would
  // both give "ab12".
  key.push_back('\0');
  key.append(aId.BeginReading(), aId.Length());
  return key;
}

// A peer without an id is refused, since all such peers would otherwise share one key and with it
// their channels and their limit.
nsresult ovPacketChannelService::PeerKey(ovIPeerIdentification* aPeer, std::string& aResult) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE(aPeer, OV_ERROR_SECURITY_NOTAUTHORIZED);
  nsCString peerId;
  nsresult rv = aPeer->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!peerId.IsEmpty(), "!peerId.IsEmpty()", OV_ERROR_SECURITY_NOTAUTHORIZED);
  aResult.assign(peerId.get(), peerId.Length());
  return NS_OK;
}

// Finds an input channel by peer and id together, so an id means something only for the peer it
// was filed under. On success the caller owns a reference.
nsresult ovPacketChannelService::LookupInput(const std::string& aPeerId, const nsACString& aId,
                                             ovPacketInputChannel** aResult) {
  std::string key = InputKey(aPeerId, aId);
  nsCOMPtr<nsIWeakReference> weak;
  {
    ovMutexLock lock(mInputLock);
    auto found = mInputs.find(key);
    if (found == mInputs.end()) return NS_ERROR_NOT_AVAILABLE;
    // Just the weak reference is copied under the lock. Resolving it makes a strong one, and
    // releasing that might run the channel's destructor, which must not happen with mInputLock
    // held.
    weak = found->second.mChannel;
  }
  nsresult rv;
  nsCOMPtr<ovIPacketInputChannel> channel = do_QueryReferent(weak, &rv);
  if (NS_FAILED(rv) || !channel) {
    ovMutexLock lock(mInputLock);
    auto found = mInputs.find(key);
    // The lock was released in between, so another thread may have filed a new channel under this
    // key; the entry goes only if it still holds the reference that failed.
    if (found != mInputs.end() && found->second.mChannel == weak) mInputs.erase(found);
    return NS_FAILED(rv) ? rv : NS_ERROR_NULL_POINTER;
  }
  *aResult = static_cast<ovPacketInputChannel*>(channel.forget().take());
  return NS_OK;
}

// Takes the same copy, resolve and recheck steps as LookupInput. A successful lookup leaves the
// entry in place; it goes once the channel is gone.
nsresult ovPacketChannelService::LookupOutput(const nsACString& aId, ovPacketOutputChannel** aResult) {
  std::string key(aId.BeginReading(), aId.Length());
  nsCOMPtr<nsIWeakReference> weak;
  {
    ovMutexLock lock(mAcceptLock);
    auto found = mAccepts.find(key);
    if (found == mAccepts.end()) return NS_ERROR_NOT_AVAILABLE;
    weak = found->second;
  }
  nsresult rv;
  nsCOMPtr<ovIPacketOutputChannel> channel = do_QueryReferent(weak, &rv);
  if (NS_FAILED(rv) || !channel) {
    ovMutexLock lock(mAcceptLock);
    auto found = mAccepts.find(key);
    if (found != mAccepts.end() && found->second == weak) mAccepts.erase(found);
    return NS_FAILED(rv) ? rv : NS_ERROR_NULL_POINTER;
  }
  *aResult = static_cast<ovPacketOutputChannel*>(channel.forget().take());
  return NS_OK;
}

// Counts the channels of one peer that are alive and not closed, but sweeps dead entries of all
// peers. With an open, a closed and a vanished channel of peer A and an open one of peer B, the
// count for A is 1 and one entry is erased.
nsresult ovPacketChannelService::CountOpenInputs(const std::string& aPeerId, PRUint32* aResult) {
  std::vector<std::pair<std::string, InputEntry>> entries;
  {
    ovMutexLock lock(mInputLock);
    entries.assign(mInputs.begin(), mInputs.end());
  }
  // Resolved outside the lock: a last release may run a channel's
  // destructor. Keys of channels that are gone are swept on the way, so
  // channels ended by their session's close do not pile up.
  PRUint32 open = 0;
  std::vector<std::pair<std::string, nsCOMPtr<nsIWeakReference>>> dead;
  for (auto& entry : entries) {
    nsCOMPtr<ovIPacketInputChannel> channel = do_QueryReferent(entry.second.mChannel);
    if (!channel) {
      // Keeps the weak reference along with the key, so the second pass can tell this entry from a
      // newer one under the same key.
      dead.emplace_back(entry.first, entry.second.mChannel);
      continue;
    }
    // The static_cast relies on mInputs being filled with ovPacketInputChannel objects alone, as
    // OnConnect, OnAccept and OnSequence do.
    if (entry.second.mPeerId == aPeerId && !static_cast<ovPacketInputChannel*>(channel.get())->IsClosed()) ++open;
  }
  if (!dead.empty()) {
    ovMutexLock lock(mInputLock);
    for (auto& gone : dead) {
      auto found = mInputs.find(gone.first);
      if (found != mInputs.end() && found->second.mChannel == gone.second) mInputs.erase(found);
    }
  }
  *aResult = open;
  return NS_OK;
}

nsresult ovPacketChannelService::CheckPeerLimit(const std::string& aPeerId) {
  // One peer cannot hold input channels without end.
  PRUint32 open = 0;
  CountOpenInputs(aPeerId, &open);
  // The limit itself is already too many: a peer with one fewer open may add a channel, a peer
  // with exactly the limit may not. Closed channels do not count, so closing one makes room.
  if (open >= OV_PACKET_CHANNEL_PEER_LIMIT) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Refusing channel from peer %s, it has %u open", aPeerId.c_str(),
                   static_cast<unsigned>(open));
    return OV_ERROR_TOO_MANY_CHANNELS;
  }
  return NS_OK;
}

void ovPacketChannelService::SweepAccepts() {
  std::vector<std::pair<std::string, nsCOMPtr<nsIWeakReference>>> entries;
  {
    ovMutexLock lock(mAcceptLock);
    // The copies keep the weak reference objects alive, so the pointer comparison below cannot be
    // fooled by a new object at a reused address.
    entries.assign(mAccepts.begin(), mAccepts.end());
  }
  std::vector<std::pair<std::string, nsCOMPtr<nsIWeakReference>>> dead;
  for (auto& entry : entries) {
    nsCOMPtr<ovIPacketOutputChannel> channel = do_QueryReferent(entry.second);
    if (!channel) dead.push_back(entry);
  }
  // Saves taking the lock a second time in the usual case.
  if (dead.empty()) return;
  ovMutexLock lock(mAcceptLock);
  for (auto& gone : dead) {
    auto found = mAccepts.find(gone.first);
    if (found != mAccepts.end() && found->second == gone.second) mAccepts.erase(found);
  }
}

NS_IMETHODIMP ovPacketChannelService::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                       ovIPeerIdentification* aPeer) {
  // The dispatcher gives this service packets of authenticated peers only.
  NS_ENSURE_TRUE(aPeer && aPacket, NS_ERROR_INVALID_ARG);
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Connect, Accept and Sequence are given the session too, because they may set up an input
  // channel or pass packets on with their sender; Call and Close just look a channel up.
  if (name.EqualsLiteral("Connect")) return OnConnect(aSession, aPacket, aPeer);
  if (name.EqualsLiteral("Call")) return OnCall(aPacket, aPeer);
  if (name.EqualsLiteral("Accept")) return OnAccept(aSession, aPacket, aPeer);
  if (name.EqualsLiteral("Close")) return OnClose(aPacket, aPeer);
  if (name.EqualsLiteral("Sequence")) return OnSequence(aSession, aPacket, aPeer);
  return OV_ERROR_UNKNOWN_PACKET;
}

nsresult ovPacketChannelService::OnConnect(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                           ovIPeerIdentification* aPeer) {
  nsCString remoteId;
  // Ids are named from the sender's side: the peer's LocalId is the remote id of the channel made
  // here.
  nsresult rv = ReadText(aPacket, "LocalId", remoteId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session = do_QueryInterface(aSession, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_NO_INTERFACE);
  nsCOMPtr<ovINetworkContext> context = Context();
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  std::string peerKey;
  rv = PeerKey(aPeer, peerKey);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked before anything is made, so a refused Connect leaves no channel and no map entry.
  rv = CheckPeerLimit(peerKey);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovPacketInputChannel> channel = new (std::nothrow) ovPacketInputChannel();
  NS_ENSURE_TRUE_LOGGED(channel, "channel", NS_ERROR_OUT_OF_MEMORY);
  nsCString id;
  NextId(id);
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<ovIPacketInputChannel*>(channel));
  NS_ENSURE_TRUE_LOGGED(weak, "channel", NS_ERROR_OUT_OF_MEMORY);
  {
    ovMutexLock lock(mInputLock);
    // Filed before Init, so the id can be found as soon as the peer learns it. The entry does not
    // keep the channel alive: after this method returns, it lives on only if something took a
    // reference during Init. If Init fails, the dead entry is swept later.
    mInputs[InputKey(peerKey, id)] = InputEntry{weak, peerKey};
  }
  rv = channel->Init(context, session, id, remoteId, false);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovPacketChannelService::OnCall(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  std::string peerKey;
  nsresult rv = PeerKey(aPeer, peerKey);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  // The RemoteId of a Call is the id that OnConnect gave the channel here.
  rv = ReadText(aPacket, "RemoteId", id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovPacketInputChannel> channel;
  if (NS_FAILED(LookupInput(peerKey, id, getter_AddRefs(channel)))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Service call on unexisting channel, id %s", id.get());
    // Whatever made the lookup fail, the sender of the packet gets this one code.
    return NS_ERROR_UNEXPECTED;
  }
  nsCString ns;
  rv = ReadText(aPacket, "Namespace", ns);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Incoming service call of channel id %s, namespace %s", id.get(),
              ns.get());
  // A missing Namespace reads as empty, and RegisterNamespace refuses an empty namespace, so no
  // service is found and the result is NS_ERROR_NOT_AVAILABLE.
  return ConnectService(Context(), ns, channel);
}

nsresult ovPacketChannelService::OnAccept(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                          ovIPeerIdentification* aPeer) {
  nsCString peerId, ownId, version;
  nsresult rv = ReadText(aPacket, "LocalId", peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadText(aPacket, "RemoteId", ownId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ReadText(aPacket, "Version", version);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovPacketOutputChannel> output;
  if (NS_FAILED(LookupOutput(ownId, getter_AddRefs(output)))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Channel waiting for accept not found, id %s", ownId.get());
    return NS_ERROR_UNEXPECTED;
  }
  rv = output->OnAccepted(aSession, peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!version.IsEmpty()) return NS_OK;
  // The earlier form of the protocol: both directions share one id.
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Creating compatibility input channel, id %s", ownId.get());
  nsCOMPtr<ovISession> session = do_QueryInterface(aSession, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_NO_INTERFACE);
  nsCOMPtr<ovPacketInputChannel> channel = new (std::nothrow) ovPacketInputChannel();
  NS_ENSURE_TRUE_LOGGED(channel, "channel", NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<ovIPacketInputChannel*>(channel));
  NS_ENSURE_TRUE_LOGGED(weak, "channel", NS_ERROR_OUT_OF_MEMORY);
  std::string peerKey;
  rv = PeerKey(aPeer, peerKey);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mInputLock);
    mInputs[InputKey(peerKey, ownId)] = InputEntry{weak, peerKey};
  }
  rv = channel->Init(Context(), session, ownId, nsCString(), true);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovPacketChannelService::OnClose(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  std::string peerKey;
  nsresult rv = PeerKey(aPeer, peerKey);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString id;
  rv = ReadText(aPacket, "RemoteId", id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovPacketInputChannel> channel;
  rv = LookupInput(peerKey, id, getter_AddRefs(channel));
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Received channel close notification for non-existing channel, id %s",
                   id.get());
    return rv;
  }
  {
    ovMutexLock lock(mInputLock);
    // Erased before closing, so a repeated Close finds nothing and returns the lookup's error
    // instead of closing the channel twice.
    mInputs.erase(InputKey(peerKey, id));
  }
  // The channel is no longer reachable by id: a Result that cannot be read
  // still closes it, so its listeners are not left waiting for ever.
  nsresult result = NS_ERROR_FAILURE;
  nsCOMPtr<nsIVariant> value;
  rv = aPacket->GetProperty(nsCString("Result"), getter_AddRefs(value));
  PRUint32 code = 0;
  // A property that is absent without an error leaves rv a success and value null, so the tests
  // below check both.
  if (NS_SUCCEEDED(rv) && value) rv = value->GetAsUint32(&code);
  if (NS_SUCCEEDED(rv) && value) {
    result = static_cast<nsresult>(code);
  } else {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x",
                   static_cast<unsigned>(NS_FAILED(rv) ? rv : NS_ERROR_FAILURE));
  }
  channel->Close(result);
  // Tells whether Result could be read, not what it said: a failure code in Result closes the
  // channel with that code and still returns NS_OK, while a missing Result closes it with
  // NS_ERROR_FAILURE and returns that.
  return NS_SUCCEEDED(rv) && value ? NS_OK : (NS_FAILED(rv) ? rv : NS_ERROR_FAILURE);
}

// Delivers packets that were stored while the peers had no session. The channel is found by the
// sender's offline id, so a later Sequence with the same id continues in the same channel as long
// as that is alive.
nsresult ovPacketChannelService::OnSequence(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                            ovIPeerIdentification* aPeer) {
  std::string peerKey;
  nsresult rv = PeerKey(aPeer, peerKey);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString offlineId;
  rv = ReadText(aPacket, "RemoteId", offlineId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkContext> context = Context();
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovPacketInputChannel> channel;
  if (NS_FAILED(LookupInput(peerKey, offlineId, getter_AddRefs(channel)))) {
    // A new offline channel counts against the peer like one it connects.
    rv = CheckPeerLimit(peerKey);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovPacketInputChannel> fresh = new (std::nothrow) ovPacketInputChannel();
    NS_ENSURE_TRUE_LOGGED(fresh, "channel", NS_ERROR_OUT_OF_MEMORY);
    // There is no Connect before a Sequence, so the channel is set up from the peer's identity and
    // not from a session.
    rv = fresh->InitOffline(context, aPeer);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(static_cast<ovIPacketInputChannel*>(fresh));
    NS_ENSURE_TRUE_LOGGED(weak, "channel", NS_ERROR_OUT_OF_MEMORY);
    const std::string key = InputKey(peerKey, offlineId);
    nsCOMPtr<nsIWeakReference> existing;
    {
      ovMutexLock lock(mInputLock);
      // Looked up again, because the lock was not held while the channel was made. An entry found
      // now is left alone until its channel has been resolved outside the lock.
      auto found = mInputs.find(key);
      if (found != mInputs.end()) {
        existing = found->second.mChannel;
      } else {
        mInputs[key] = InputEntry{weak, peerKey};
      }
    }
    nsCOMPtr<ovIPacketInputChannel> other;
    if (existing) other = do_QueryReferent(existing);
    if (other) {
      // Another Sequence of the same id entered its channel meanwhile.
      fresh->Close(NS_OK);
      // The channel already filed wins, so packets of both Sequences go to one channel.
      channel = static_cast<ovPacketInputChannel*>(other.get());
    } else {
      if (existing) {
        ovMutexLock lock(mInputLock);
        // The entry was there but its channel is gone, so the new channel takes over the key.
        mInputs[key] = InputEntry{weak, peerKey};
      }
      channel = fresh;
    }
  }
  nsCOMPtr<ovIXmlChildList> children;
  rv = aPacket->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  // A Sequence without a child list is accepted and delivers nothing.
  if (!children) return NS_OK;
  nsCOMPtr<nsISimpleEnumerator> items;
  rv = children->Enumerate(getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  // A failing HasMoreElements ends the loop like the end of the list does, and the method returns
  // NS_OK.
  while (NS_SUCCEEDED(items->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    rv = items->GetNext(getter_AddRefs(item));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(item, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString ns;
    rv = child->GetNamespace(ns);
    NS_ENSURE_SUCCESS(rv, rv);
    // The service is connected when a namespace first turns up in this channel: children of
    // namespaces A, A and B lead to one ConnectService for A and one for B.
    if (!channel->MarkNamespace(ns)) {
      rv = ConnectService(context, ns, channel);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // The children come as documents while the channel takes packets, so each is copied into a
    // packet of its own.
    nsCOMPtr<ovXmlPacket> packet = new (std::nothrow) ovXmlPacket();
    NS_ENSURE_TRUE_LOGGED(packet, "packet", NS_ERROR_OUT_OF_MEMORY);
    rv = packet->CopyFromDocument(child);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = channel->OnPacketReceived(aSession, packet, aPeer);
    // The first child that fails ends the Sequence: those before it stay delivered, those after it
    // are not tried.
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}
