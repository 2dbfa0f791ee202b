/*
 * Carries the messages of one chat over packet channels and reports to a listener. Init and
 * SetListener come first; Accept then takes input channels, Connect opens the one outgoing
 * channel, and Send wraps a message into a packet for it. Received packets come in through
 * OnPacketReceived, which builds a new message from them, and the status of sent ones through
 * OnPacketStatus. Shared state is guarded by mLock, which is let go before channels, messages or
 * the listener are called. mChannelCount covers accepted and outgoing channels together.
 */
#include "chat/src/ovChatProtocol.h"

#include "chat/src/ovChatSanitizer.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovChatErrors.h"
#include "ovIChatMessage.h"
#include "ovIHostVersionService.h"
#include "ovIPropertyGetter.h"
#include "ovIResourceDesc.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "prtime.h"

#define OV_LOG_MODULE "chat"

namespace {

const char kChatEvent[] = "ChatEvent";
const char kChatEventType[] = "ChatEventType";
const char kChatBody[] = "ChatBody";
const char kChat[] = "Chat";

// The only child element of a document; NS_ERROR_INVALID_ARG for none or
// more than one.
nsresult OnlyChild(ovIXmlDocument* aDocument, ovIXmlDocument** aResult) {
  nsCOMPtr<nsISimpleEnumerator> children;
  nsresult rv = aDocument->EnumerateChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(children, "children", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIXmlDocument> only;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = children->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    // With two children the first pass sets only, and the second fails here because only is
    // already taken.
    NS_ENSURE_TRUE_LOGGED(child && !only, "one child element", NS_ERROR_INVALID_ARG);
    only = child;
  }
  NS_ENSURE_TRUE_LOGGED(only, "one child element", NS_ERROR_INVALID_ARG);
  *aResult = only.forget().take();
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovChatProtocol, ovIChatProtocol, ovIPacketChannelListener, ovIPacketReceiveListener,
                  ovIPacketStatusListener)

ovChatProtocol::ovChatProtocol() = default;

ovChatProtocol::~ovChatProtocol() { OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Chat protocol %p disposed", this); }

PRInt32 ovChatProtocol::ChannelCount() {
  ovMutexLock lock(mLock);
  return mChannelCount;
}

// Counts channels already closed here whose packets still wait for a status. CloseOutgoing sets
// the mark, and Settled removes the entry with the last packet.
size_t ovChatProtocol::ClosedChannelsKept() {
  ovMutexLock lock(mLock);
  size_t kept = 0;
  for (const auto& entry : mSending) kept += entry.second.mClosed ? 1 : 0;
  return kept;
}

bool ovChatProtocol::CompatibilityMode() {
  ovMutexLock lock(mLock);
  return mCompatibilityMode;
}

NS_IMETHODIMP ovChatProtocol::Init(const nsACString& aOwnPeerId, const nsACString& aPartyPeerId) {
  {
    ovMutexLock lock(mLock);
    mOwnPeerId = aOwnPeerId;
    mPartyPeerId = aPartyPeerId;
    // Starts the count afresh, so Init has to run before Accept or Connect; channels counted
    // earlier would be forgotten.
    mChannelCount = 0;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Chat protocol initialized");
  return NS_OK;
}

NS_IMETHODIMP ovChatProtocol::SetListener(ovIChatProtocolListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aListener, "listener", NS_ERROR_NULL_POINTER);
  // Declared outside the block so that the old listener is released after mLock is free: its
  // destructor could call back into this object.
  nsCOMPtr<ovIChatProtocolListener> old;
  {
    ovMutexLock lock(mLock);
    if (mListener == aListener) return NS_OK;
    old = mListener.forget();
    mListener = aListener;
  }
  return NS_OK;
}

NS_IMETHODIMP ovChatProtocol::Accept(ovIPacketInputChannel* aChannel) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mListener, "mListener", NS_ERROR_NOT_INITIALIZED);
  }
  NS_ENSURE_TRUE_LOGGED(aChannel, "channel", NS_ERROR_NULL_POINTER);
  nsresult rv;
  // The asynchronous listener is given the thread that owns the UI event queue, so that packets
  // and closings are delivered to this object there rather than on the channel's thread.
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIEventQueue> queue;
  rv = queues->GetThreadEventQueue(NS_UI_THREAD, getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(queue, "queue", NS_ERROR_NOT_AVAILABLE);
  PRThread* thread = nullptr;
  rv = queue->GetOwningThread(&thread);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIAsyncPacketReceiveListener> listener = do_CreateInstance(OV_ASYNCPACKETRECEIVELISTENER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = listener->Init(static_cast<ovIPacketChannelListener*>(this), thread);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChannel->AddListener(listener, nsCString(OV_CHAT_NAMESPACE));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    ++mChannelCount;
  }
  nsCString peer;
  aChannel->GetPeerId(peer);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Accepted channel from %s", peer.get());
  return NS_OK;
}

// Closes the outgoing channel with 0 and drops it. The listener goes when
// no channel is left (Close) - also after a message of the compatibility
// mode, else the session and its protocol would keep each other.
nsresult ovChatProtocol::CloseOutgoing(bool aReleaseListenerAtZero) {
  nsCOMPtr<ovIPacketOutputChannel> channel;
  {
    ovMutexLock lock(mLock);
    channel = mChannel;
  }
  if (!channel) {
    // No channel at all (a Connect that failed): nothing keeps the
    // listener, which would otherwise keep this protocol through its
    // session.
    nsCOMPtr<ovIChatProtocolListener> released;
    // Declared after released on purpose: locals are destroyed in reverse order, so the lock goes
    // first and the listener's reference is dropped without it.
    ovMutexLock lock(mLock);
    if (aReleaseListenerAtZero && mChannelCount <= 0) released = mListener.forget();
    return NS_OK;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Closing outgoing channel");
  nsresult rv = channel->Close(NS_OK);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIChatProtocolListener> released;
  nsCOMPtr<ovIPacketOutputChannel> settled;
  {
    ovMutexLock lock(mLock);
    if (mChannel != channel) return NS_OK;  // closed on another way meanwhile
    auto sending = mSending.find(channel.get());
    if (sending != mSending.end()) {
      // Kept until its packets settle.
      sending->second.mClosed = true;
      // With packets still under way the entry stays and Settled drops it later. With none left no
      // status would come to drop it, so it goes now.
      if (sending->second.mOutstanding == 0) {
        settled = sending->second.mChannel.forget();
        mSending.erase(sending);
      }
    }
    mChannel = nullptr;
    --mChannelCount;
    // With one accepted channel still open the count goes from 2 to 1 and the listener stays. With
    // the outgoing channel alone it goes from 1 to 0, and the listener is moved out here and
    // released after the block.
    if (mChannelCount <= 0 && aReleaseListenerAtZero && mListener) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Releasing protocol listener %p", mListener.get());
      released = mListener.forget();
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovChatProtocol::Close() { return CloseOutgoing(true); }

NS_IMETHODIMP ovChatProtocol::Connect(const nsACString& aPartyCommonName) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mListener, "mListener", NS_ERROR_NOT_INITIALIZED);
  }
  NS_ENSURE_TRUE_LOGGED(!aPartyCommonName.IsEmpty(), "!(partyCommonName.IsEmpty())", NS_ERROR_INVALID_ARG);
  const nsCString party(aPartyCommonName);
  nsresult rv;
  bool compatibility = false;
  nsCOMPtr<ovIHostVersionService> versions = do_GetService(OV_HOSTVERSIONSERVICE_CONTRACTID, &rv);
  if (versions) {
    PRInt32 major = 0, minor = 0;
    nsCString rest;
    // Without a known version the party is taken as a current one.
    if (NS_SUCCEEDED(versions->GetVersion(party.get(), &major, &minor, rest)))
      compatibility = major == 0 && minor <= 54;
  }
  nsCOMPtr<ovIPacketOutputChannel> existing;
  {
    ovMutexLock lock(mLock);
    mCompatibilityMode = compatibility;
    existing = mChannel;
  }
  if (compatibility)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Engaging compatibility mode chat with %s", party.get());
  // The mode above is refreshed on each call, but a channel that is already there is kept and no
  // second one is opened.
  if (existing) return NS_OK;

  nsCOMPtr<ovIPacketChannelService> channels = do_GetService(OV_PACKETCHANNELSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPacketOutputChannel> channel;
  rv = channels->OpenChannel(party, PR_TRUE, getter_AddRefs(channel));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(channel, "channel", NS_ERROR_UNEXPECTED);
  rv = channel->Call(nsCString(OV_CHAT_NAMESPACE));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // The lock was free while the channel was opened and called, so mChannel has to be looked at
    // again.
    if (mChannel) {
      // Another Connect won; this one is not needed.
      lock.Unlock();
      channel->Close(NS_OK);
      return NS_OK;
    }
    mChannel = channel;
    ++mChannelCount;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Connected to %s", party.get());
  return NS_OK;
}

// Needs a channel from Connect and a party id. Success means that the packet was handed to the
// channel; whether it arrived comes later through OnPacketStatus.
NS_IMETHODIMP ovChatProtocol::Send(ovIChatMessage* aMessage) {
  nsCOMPtr<ovIPacketOutputChannel> channel;
  nsCString party;
  bool compatibility = false;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mChannel, "mChannel", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(!mPartyPeerId.IsEmpty(), "!mPartyPeerRID.IsEmpty()", NS_ERROR_NOT_INITIALIZED);
    channel = mChannel;
    party = mPartyPeerId;
    compatibility = mCompatibilityMode;
  }
  NS_ENSURE_TRUE_LOGGED(aMessage, "msg", NS_ERROR_NULL_POINTER);
  // Timestamp and party go in before ToElement, otherwise the element would be made without them.
  nsresult rv = aMessage->SetTimestamp(PR_Now());
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aMessage->SetParty(party);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> element;
  rv = aMessage->ToElement(getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(element, "element", NS_ERROR_UNEXPECTED);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Sending packet from message %p to RID %s", aMessage, party.get());

  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(OV_CHAT_NAMESPACE), nsCString(OV_CHAT_MESSAGE_ELEMENT));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children;
  rv = packet->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(children, "children", NS_ERROR_UNEXPECTED);
  rv = children->Add(element);
  NS_ENSURE_SUCCESS(rv, rv);
  // The packet carries the message along, and OnPacketStatus gets it back from there to know which
  // message was acknowledged.
  rv = packet->SetContext(aMessage);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Booked before the packet is sent, because its status may arrive on another thread before
    // Send returns, and Settled would then find nothing. The first packet on a channel creates the
    // entry.
    Sending& sending = mSending[channel.get()];
    sending.mChannel = channel;
    ++sending.mOutstanding;
    mSentOn[packet.get()] = channel.get();
  }
  rv = channel->Send(packet, this, OV_CHAT_SEND_RELIABILITY);
  // A packet that did not go out gets its booking undone. Should a status still come for it,
  // Settled no longer finds it and the count is not lowered twice.
  if (NS_FAILED(rv)) {
    nsCOMPtr<ovIPacketOutputChannel> settled;
    ovMutexLock lock(mLock);
    settled = Settled(packet);
  }
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIChatProtocolListener> listener;
  {
    ovMutexLock lock(mLock);
    listener = mListener;
  }
  if (listener) {
    rv = listener->OnMessageStatus(aMessage, OV_CHAT_STATUS_SENDING);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Afterwards mChannel is null, so the next message needs another Connect. The closed channel's
  // entry stays in mSending until this packet settles.
  if (compatibility) {
    // The party's version reads one message per channel.
    rv = CloseOutgoing(true);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovChatProtocol::GetPartyPeerId(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mPartyPeerId;
  return NS_OK;
}

NS_IMETHODIMP ovChatProtocol::SetPartyPeerId(const nsACString& aId) {
  ovMutexLock lock(mLock);
  mPartyPeerId = aId;
  return NS_OK;
}

nsresult ovChatProtocol::ReadReceivedEvent(ovIXmlDocument* aPacket, nsACString& aType, nsACString& aBody) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIXmlDocument> element;
  nsresult rv = OnlyChild(aPacket, getter_AddRefs(element));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString ns, name;
  rv = element->GetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = element->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(ns.EqualsLiteral(OV_RESOURCE_NS) && name.EqualsLiteral(kChatEvent), "ChatEvent element",
                        NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(element);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString type, body;
  // An absent property reads as empty: the session refuses unknown types.
  if (NS_FAILED(getter->GetPropertyAsString(nsCString(kChatEventType), type))) type.Truncate();
  if (NS_FAILED(getter->GetPropertyAsString(nsCString(kChatBody), body))) body.Truncate();
  if (type.EqualsLiteral(kChat)) {
    // Only the markup the converter writes reaches the window and the store.
    nsCString clean;
    ovChatSanitizer::Sanitize(body, clean);
    body = clean;
  }
  // Written last, so a failed read leaves the caller's strings as they were.
  aType = type;
  aBody = body;
  return NS_OK;
}

// The return value serves as the packet's acknowledgement, so each return here is also an answer
// to the sender.
NS_IMETHODIMP ovChatProtocol::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  // Only packets that came with their sender's identification.
  if (!aPeer) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_INVALID_ARG);
  nsCString type, body;
  nsresult rv = ReadReceivedEvent(aPacket, type, body);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<ovIChatProtocolListener> listener;
  nsCString own, party;
  {
    ovMutexLock lock(mLock);
    listener = mListener;
    own = mOwnPeerId;
    party = mPartyPeerId;
  }
  NS_ENSURE_TRUE_LOGGED(listener, "mListener", NS_ERROR_NOT_INITIALIZED);
  if (party.IsEmpty() || own.IsEmpty()) {
    // A peer that is no contact: its session would not take the message.
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Ignoring packet %p from a party without Peer resource", aPacket);
    return NS_OK;
  }
  // A new event written by the party: the sender's id, owner and
  // conversation are not taken over.
  nsCOMPtr<ovIChatMessage> message = do_CreateInstance(OV_CHATMESSAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The party is the owner, and ConversationKey sorts the ids, so the message gets the same key as
  // own messages to that party.
  rv = message->Create(type, party, own);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = message->SetBody(body);
  NS_ENSURE_SUCCESS(rv, rv);
  // The time of reception here, not the sender's.
  rv = message->SetTimestamp(PR_Now());
  NS_ENSURE_SUCCESS(rv, rv);
  // Seen from a received message the party is this side. Create has set the key already, so this
  // call only adds the Share value.
  rv = message->SetParty(own);
  NS_ENSURE_SUCCESS(rv, rv);
  // The listener's verdict becomes the acknowledgement, so a refusal by the session is what the
  // sender gets as status.
  nsresult result = listener->OnMessageReceived(message);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Acknowledging packet %p with 0x%08x", aPacket, unsigned(result));
  return result;
}

NS_IMETHODIMP ovChatProtocol::OnChannelClosed(nsISupports* aChannel, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Channel %p closed with 0x%08x", aChannel, unsigned(aStatus));
  nsCOMPtr<ovIChatProtocolListener> listener;
  {
    ovMutexLock lock(mLock);
    listener = mListener;
  }
  if (!listener) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No listener to notify about channel closing");
    return NS_OK;
  }
  // Both statuses are taken as the party having gone offline, and the listener hears of that
  // before it may hear of the end of the protocol.
  if (aStatus == OV_ERROR_NETWORK_TARGETPEEROFFLINE || aStatus == NS_ERROR_NET_RESET) {
    nsresult rv = listener->OnOnlineStatus(PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  bool last = false;
  {
    ovMutexLock lock(mLock);
    // Only reaching exactly 0 counts as the end: with two channels the first closing gives 1 and
    // nothing more is reported.
    last = --mChannelCount == 0;
  }
  if (last) return listener->OnProtocolClosed(this, aStatus);
  return NS_OK;
}

// Books one packet as finished. The caller must hold mLock and keep the returned reference until
// the lock is free, so that the channel's last release does not happen under it. Null means that
// the channel is still needed or the packet is not known.
already_AddRefed<ovIPacketOutputChannel> ovChatProtocol::Settled(ovIXmlPacket* aPacket) {
  auto sent = mSentOn.find(aPacket);
  if (sent == mSentOn.end()) return already_AddRefed<ovIPacketOutputChannel>(nullptr);
  // The channel key is read before the erase below, which makes sent invalid. With the entry gone,
  // a second report of the same packet finds nothing.
  auto sending = mSending.find(sent->second);
  mSentOn.erase(sent);
  if (sending == mSending.end()) return already_AddRefed<ovIPacketOutputChannel>(nullptr);
  if (sending->second.mOutstanding > 0) --sending->second.mOutstanding;
  // The entry stays while packets are outstanding, and also at 0 while its channel is the current
  // open one, for later packets to count on. Two packets sent before a close go from 2 to 1 to 0:
  // the first status keeps the entry, the second hands the channel out.
  if (sending->second.mOutstanding > 0 || (!sending->second.mClosed && sending->second.mChannel == mChannel))
    return already_AddRefed<ovIPacketOutputChannel>(nullptr);
  nsCOMPtr<ovIPacketOutputChannel> channel = sending->second.mChannel.forget();
  mSending.erase(sending);
  return channel.forget();
}

NS_IMETHODIMP ovChatProtocol::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPacketOutputChannel> settled;
  {
    ovMutexLock lock(mLock);
    settled = Settled(aPacket);
  }
  nsCOMPtr<nsISupports> context;
  aPacket->GetContext(getter_AddRefs(context));
  nsCOMPtr<ovIChatMessage> message = do_QueryInterface(context);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Packet %p was acknowledged with 0x%08x by remote side", aPacket,
              unsigned(aStatus));
  // For these two statuses the protocol's listener is told that the party is offline, and the
  // message's own listener gets no status.
  if (aStatus == NS_ERROR_NOT_CONNECTED || aStatus == OV_ERROR_NETWORK_TARGETPEEROFFLINE) {
    nsCOMPtr<ovIChatProtocolListener> listener;
    {
      ovMutexLock lock(mLock);
      listener = mListener;
    }
    if (listener) listener->OnOnlineStatus(PR_FALSE);
    return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(message, "message", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIChatProtocolListener> owner;
  // The listener set on the message is used, not mListener, which CloseOutgoing may have released
  // while the acknowledgement was under way.
  nsresult rv = message->GetListener(getter_AddRefs(owner));
  NS_ENSURE_SUCCESS(rv, rv);
  // Cleared before the call, so the message no longer keeps the listener alive and a second status
  // for it ends at the check below.
  message->SetListener(nullptr);
  if (!owner) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Missing chat session, mesasge %p will not appear in the chat history",
                message.get());
    return NS_OK;
  }
  return owner->OnMessageStatus(message, aStatus);
}
