// Packet channels: a named, ordered, one-way stream of XML packets to one
// peer, carried over the session to that peer and falling back to offline
// storage when the peer cannot be reached. `@ovelandi/session/packet-channel-service;1`
// owns the protocol in "urn:Ovelandi:Channel.Service" and is started by the
// peer level through the namespace dispatcher.
//
// A local service opens an output channel (OpenChannel), names the target
// service with Call and sends with Send; a remote service that implements
// ovIPacketChannelAcceptor gets the input channel and attaches its
// listeners to it. The service holds channels only weakly: a channel lives
// as long as its users hold it.
//
// Threads: OpenChannel and every public channel operation may be called on
// any thread. Send steps, status callbacks and deliveries run on the
// network context's socket thread (or the offline storage's sender's);
// listeners are called without a channel lock held.
#ifndef OV_INCLUDE_OVIPACKETCHANNELSERVICE_H_
#define OV_INCLUDE_OVIPACKETCHANNELSERVICE_H_

#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"

class ovIPeerIdentification;
class ovIXmlPacket;

#define OV_PACKETCHANNELSERVICE_CONTRACTID "@ovelandi/session/packet-channel-service;1"
#define OV_CHANNEL_NAMESPACE "urn:Ovelandi:Channel.Service"

// Inside an output channel bit 15 marks its own control packets; it is
// cleared before a packet reaches the session.
#define OV_PACKET_CHANNEL_CONTROL 0x8000u
// Packets an output channel keeps queued at most; Send beyond it fails
// with OV_ERROR_QUEUE_FULL and queues nothing.
#define OV_PACKET_CHANNEL_QUEUE_LIMIT 4096u
// Input channels one peer id may have open at once; a further Connect is
// refused with OV_ERROR_TOO_MANY_CHANNELS.
#define OV_PACKET_CHANNEL_PEER_LIMIT 256u

#define OV_IPACKETOUTPUTCHANNEL_IID \
  { 0x5d0f7d3e, 0x8a41, 0x4c27, { 0x9b, 0x63, 0x1e, 0x70, 0x4f, 0xa2, 0xc8, 0x15 } }

// The sending end. SendPacket is Send.
class ovIPacketOutputChannel : public ovIPacketSender {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETOUTPUTCHANNEL_IID)
  // Queues the packet; its outcome reaches aListener (may be null) later.
  // NS_ERROR_NOT_INITIALIZED before any Call or after Close.
  NS_IMETHOD Send(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) = 0;
  // NS_ERROR_NOT_AVAILABLE once a packet was sent (until a reconnect).
  NS_IMETHOD Call(const nsACString& aNamespace) = 0;
  // Queues a Close as the last packet; a second Close is NS_ERROR_NOT_INITIALIZED.
  NS_IMETHOD Close(nsresult aResult) = 0;
  // OV_ERROR_NETWORK_TARGETPEEROFFLINE without a session.
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aResult) = 0;
  NS_IMETHOD GetPeerName(nsACString& aResult) = 0;
};

#define OV_IPACKETINPUTCHANNEL_IID \
  { 0x2b9e64a1, 0x07cd, 0x4e58, { 0xa3, 0x1f, 0x6c, 0xd2, 0x98, 0x40, 0x5e, 0x7b } }

// The receiving end. Listeners are added while the channel is accepted,
// before packets flow; each gets the packets of its namespace (an empty
// one: every packet) and OnChannelClosed once.
class ovIPacketInputChannel : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETINPUTCHANNEL_IID)
  // NS_ERROR_NOT_INITIALIZED once the channel is closed.
  NS_IMETHOD AddListener(ovIPacketChannelListener* aListener, const nsACString& aNamespace) = 0;
  // The first entry of that very listener; NS_ERROR_FAILURE when none.
  NS_IMETHOD RemoveListener(ovIPacketChannelListener* aListener) = 0;
  // NS_ERROR_NOT_INITIALIZED once closed (online) or before Init.
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aResult) = 0;
  NS_IMETHOD GetPeerId(nsACString& aResult) = 0;
};

#define OV_IPACKETCHANNELACCEPTOR_IID \
  { 0x91c3a0f4, 0x6e2d, 0x4b1a, { 0x8f, 0x05, 0x3d, 0xb7, 0x26, 0x1c, 0xe9, 0x40 } }

// What a namespace service implements to receive channels: attach a
// listener and succeed, or fail to refuse. Called on the socket thread.
class ovIPacketChannelAcceptor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETCHANNELACCEPTOR_IID)
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) = 0;
};

#define OV_IPACKETCHANNELSERVICE_IID \
  { 0x0c7a52e9, 0xd4b8, 0x4f61, { 0xae, 0x27, 0x58, 0x93, 0x0b, 0x6f, 0x14, 0xd2 } }

class ovIPacketChannelService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPACKETCHANNELSERVICE_IID)
  // aPeerName: the peer's common name. With aKeepOnline the channel
  // follows the peer's new sessions.
  NS_IMETHOD OpenChannel(const nsACString& aPeerName, PRBool aKeepOnline, ovIPacketOutputChannel** aResult) = 0;
};

#define OV_IOFFLINEPACKETHOOK_IID \
  { 0x7e14b8c2, 0x35f9, 0x4d0e, { 0xb4, 0x6a, 0x92, 0x1d, 0x5c, 0x07, 0xa3, 0x68 } }

// Offered by a packet's send callback: the offline packet storage asks it
// what to store. Not handled: the storage stores nothing and reports
// OV_ERROR_NETWORK_TARGETPEEROFFLINE.
class ovIOfflinePacketHook : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IOFFLINEPACKETHOOK_IID)
  NS_IMETHOD PrepareOfflinePacket(ovIXmlPacket* aPacket, ovIXmlPacket** aToStore, PRBool* aHandled) = 0;
};

#define OV_IOFFLINERECEIVELISTENER_IID \
  { 0x4a6f09d3, 0xc1e7, 0x4b82, { 0x95, 0x3e, 0x08, 0xf4, 0x61, 0xba, 0x2d, 0x7c } }

class ovIOfflineReceiveListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IOFFLINERECEIVELISTENER_IID)
  // A receive of stored packets from the hub has finished.
  NS_IMETHOD OnOfflineReceiveFinished(nsresult aResult) = 0;
};

#define OV_IOFFLINECLIENTSERVICE_IID \
  { 0xe3d2716b, 0x4f80, 0x4a39, { 0x8c, 0x1b, 0x7a, 0x05, 0xe6, 0x92, 0xd4, 0x31 } }

// The offline client service, found in the network context's interface
// registry.
class ovIOfflineClientService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IOFFLINECLIENTSERVICE_IID)
  NS_IMETHOD AddOfflineReceiveListener(ovIOfflineReceiveListener* aListener) = 0;
  NS_IMETHOD RemoveOfflineReceiveListener(ovIOfflineReceiveListener* aListener) = 0;
};

#endif  // OV_INCLUDE_OVIPACKETCHANNELSERVICE_H_
