/*
 * Stands between the packet sender, the offline storage and the channel's caller. A packet that
 * goes offline is either stored as it is, for a control packet, or put into a new Sequence
 * addressed with the channel's offline id. That Sequence gets this same object as its callback, so
 * its status comes back here and is unwrapped before the caller's listener hears of it.
 */
#include "network/session/src/ovPacketChannelCallback.h"

#include "network/session/src/ovPacketOutputChannel.h"
#include "nsISimpleEnumerator.h"
#include "nsIWeakReferenceUtils.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xml_channel"

NS_IMPL_ISUPPORTS(ovPacketChannelCallback, ovIPacketStatusListener, ovIOfflinePacketHook)

ovPacketChannelCallback::ovPacketChannelCallback(ovPacketOutputChannel* aChannel, ovIPacketStatusListener* aListener,
                                                 bool aControl)
    : mChannel(do_GetWeakReference(static_cast<ovIPacketOutputChannel*>(aChannel))),
      mControl(aControl),
      mListener(aListener) {}

// Null once the channel is gone. The downcast holds because the constructor makes mChannel from an
// ovPacketOutputChannel.
nsCOMPtr<ovPacketOutputChannel> ovPacketChannelCallback::Channel() {
  nsCOMPtr<ovIPacketOutputChannel> channel = do_QueryReferent(mChannel);
  return nsCOMPtr<ovPacketOutputChannel>(static_cast<ovPacketOutputChannel*>(channel.get()));
}

namespace {

// The caller's own packet inside a Sequence that went offline.
nsCOMPtr<ovIXmlPacket> FirstChild(ovIXmlPacket* aPacket) {
  nsCOMPtr<ovIXmlChildList> children;
  if (NS_FAILED(aPacket->GetChildren(getter_AddRefs(children))) || !children) return nullptr;
  nsCOMPtr<nsISimpleEnumerator> items;
  if (NS_FAILED(children->Enumerate(getter_AddRefs(items))) || !items) return nullptr;
  PRBool more = PR_FALSE;
  if (NS_FAILED(items->HasMoreElements(&more)) || !more) return nullptr;
  nsCOMPtr<nsISupports> item;
  items->GetNext(getter_AddRefs(item));
  // Null if the item is not a packet; the caller then reports the Sequence itself.
  nsCOMPtr<ovIXmlPacket> child = do_QueryInterface(item);
  return child;
}

}  // namespace

NS_IMETHODIMP ovPacketChannelCallback::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Packet sent with result 0x%08x", static_cast<unsigned>(aStatus));
  nsCOMPtr<ovIPacketStatusListener> listener;
  bool wrapped;
  {
    ovMutexLock lock(mLock);
    // Leaves mListener null, so a second report finds no listener. The listener is called later
    // without the lock and may re-enter.
    listener.swap(mListener);
    wrapped = mWrapped;
  }
  nsCOMPtr<ovPacketOutputChannel> channel = Channel();
  // Compared with NS_OK itself: another success code is not passed to the channel.
  if (aStatus == NS_OK && channel) channel->OnChannelPacketStatus(aStatus);
  if (!listener) return NS_OK;
  nsCOMPtr<ovIXmlPacket> reported = aPacket;
  if (wrapped && aPacket) {
    nsCString name;
    aPacket->GetName(name);
    // mWrapped alone does not settle it, since the report may be for the bare packet; the name
    // tells which one this is.
    if (name.EqualsLiteral("Sequence")) {
      nsCOMPtr<ovIXmlPacket> child = FirstChild(aPacket);
      if (child) reported = child;
    }
  }
  // The listener hears the outcome even when the channel is gone, and then gets a null sender.
  return listener->OnPacketStatus(channel, reported, aStatus);
}

NS_IMETHODIMP ovPacketChannelCallback::PrepareOfflinePacket(ovIXmlPacket* aPacket, ovIXmlPacket** aToStore,
                                                            PRBool* aHandled) {
  NS_ENSURE_TRUE(aPacket && aToStore && aHandled, NS_ERROR_INVALID_ARG);
  *aToStore = nullptr;
  *aHandled = PR_FALSE;
  nsCOMPtr<ovPacketOutputChannel> channel = Channel();
  if (!channel) return NS_OK;  // gone: nothing is stored for it
  nsCString offlineId;
  nsresult rv = channel->GetOfflineId(offlineId);
  NS_ENSURE_SUCCESS(rv, rv);
  if (mControl) {
    // A Close travels offline only behind a Sequence of the same channel.
    if (!channel->SequencePending()) return NS_OK;
    // The address goes by what the packet is, not by the reliability bits
    // a session may have stripped: the receiver reads RemoteId of a Close.
    rv = ovPacketOutputChannel::SetAddress(aPacket, offlineId, true);
    NS_ENSURE_SUCCESS(rv, rv);
    // A control packet is stored unwrapped, with a reference added for the caller.
    NS_ADDREF(*aToStore = aPacket);
    *aHandled = PR_TRUE;
    return NS_OK;
  }
  nsCOMPtr<ovIXmlPacket> sequence;
  rv = channel->CreatePacket("Sequence", OV_PACKET_OFFLINE_ALLOWED, getter_AddRefs(sequence));
  NS_ENSURE_SUCCESS(rv, rv);
  // The Sequence's own callback is not the one reported to: this one is.
  sequence->SetSendCallback(this);
  nsCOMPtr<ovIXmlChildList> children;
  rv = sequence->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(children, "children", NS_ERROR_FAILURE);
  rv = children->Add(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = ovPacketOutputChannel::SetAddress(sequence, offlineId, true);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Set once the Sequence is complete, so a failure above leaves later reports untouched.
    mWrapped = true;
  }
  // From now on a control packet of this channel passes the SequencePending test above and may be
  // stored too.
  channel->MarkSequencePending();
  NS_ADDREF(*aToStore = sequence);
  *aHandled = PR_TRUE;
  return NS_OK;
}
