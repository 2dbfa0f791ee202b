// The XML stream: XML packets over one connection, each one element inside
// a "<stream>" element. The connecting side opens with "<stream>", the
// accepting side answers `<stream id="...">` with a fresh 24-character id.
//
// SendPacket and Close may be called on any thread; reading, writing and
// every listener call run on the network context's socket thread, without
// the stream's lock held. The listener hears OnPacketSent once per queued
// packet (the stream's own copy): success once the packet's last byte went
// to the transport, or the close status for packets still queued or half
// written at close; then OnClose once.
//
// Input from the peer is bounded: an element of a packet above 1 MiB, child
// documents nested deeper than 32, or more than 1 MiB of text in one
// property close the stream with OV_ERROR_PACKET_TOO_LARGE. A packet to
// send whose serialised form fills 1 MiB is refused by SendPacket with the
// same code and the stream goes on.
#ifndef OV_INCLUDE_OVIXMLPROTOCOL_H_
#define OV_INCLUDE_OVIXMLPROTOCOL_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIProtocolServer.h"

class ovINetworkContext;
class ovIXmlPacket;
class ovIXmlProtocol;

#define OV_XMPPPROTOCOLFACTORY_CONTRACTID "@ovelandi/network/xmpp-protocol-factory;1"
#define OV_XML_STREAM_PROTOCOL_NAME "xmpp"
// Limits of what a peer may send in one packet.
#define OV_XML_PACKET_MAX_BYTES 1048576u
#define OV_XML_PACKET_MAX_DEPTH 32u
// The most attributes an element of the stream may have; one with more
// ends its stream.
#define OV_XML_PACKET_MAX_ATTRIBUTES 256u
// Most a stream holds for a peer that does not read: the queued packets'
// bytes, each counted with OV_XML_STREAM_QUEUED_PACKET_COST for its copy.
// Past it the stream closes with OV_ERROR_NETWORK_PEER_NOT_READING.
#define OV_XML_STREAM_MAX_QUEUED_BYTES (32u << 20)
#define OV_XML_STREAM_QUEUED_PACKET_COST 1536u

#define OV_IXMLPROTOCOLLISTENER_IID \
  { 0x220d588f, 0xb8ad, 0x4d18, { 0x80, 0x25, 0x22, 0xdb, 0x46, 0x81, 0x62, 0x44 } }

class ovIXmlProtocolListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLPROTOCOLLISTENER_IID)
  NS_IMETHOD OnOpen(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) = 0;
  NS_IMETHOD OnClose(ovIXmlProtocol* aProtocol, nsresult aStatus) = 0;
  NS_IMETHOD OnPacketReceived(ovIXmlProtocol* aProtocol, ovIXmlPacket* aPacket) = 0;
  NS_IMETHOD OnPacketSent(ovIXmlProtocol* aProtocol, ovIXmlPacket* aPacket, nsresult aStatus) = 0;
};

#define OV_DECL_OVIXMLPROTOCOLLISTENER                                                       \
  NS_IMETHOD OnOpen(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) override;        \
  NS_IMETHOD OnClose(ovIXmlProtocol* aProtocol, nsresult aStatus) override;                  \
  NS_IMETHOD OnPacketReceived(ovIXmlProtocol* aProtocol, ovIXmlPacket* aPacket) override;    \
  NS_IMETHOD OnPacketSent(ovIXmlProtocol* aProtocol, ovIXmlPacket* aPacket, nsresult aStatus) override;

#define OV_IXMLPROTOCOL_IID \
  { 0x80594cea, 0xb8db, 0x41a4, { 0x8f, 0x08, 0x14, 0x0f, 0x00, 0xe8, 0x5b, 0xd9 } }

class ovIXmlProtocol : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLPROTOCOL_IID)
  NS_IMETHOD SetListener(ovIXmlProtocolListener* aListener) = 0;
  // Starts the connecting side; once only.
  NS_IMETHOD Open() = 0;
  // Writes what is queued, then "</stream>", then closes.
  NS_IMETHOD Close() = 0;
  // Queues a copy of the packet (acknowledgements ahead of other packets);
  // NS_ERROR_NOT_CONNECTED once the stream closed to new packets.
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, PRBool aIsAcknowledge) = 0;
  // The transport's security object, which identifies the peer.
  NS_IMETHOD GetPeerIdentification(nsISupports** aResult) = 0;
};

#define OV_DECL_OVIXMLPROTOCOL                                                 \
  NS_IMETHOD SetListener(ovIXmlProtocolListener* aListener) override;          \
  NS_IMETHOD Open() override;                                                  \
  NS_IMETHOD Close() override;                                                 \
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, PRBool aIsAcknowledge) override; \
  NS_IMETHOD GetPeerIdentification(nsISupports** aResult) override;

#define OV_ISESSIONACCEPTOR_IID \
  { 0xf79b19aa, 0x7541, 0x4e6a, { 0xba, 0x5e, 0x7e, 0x20, 0x1c, 0x64, 0xeb, 0x42 } }

// Handed every stream a peer opened, once its stream id was sent.
class ovISessionAcceptor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISESSIONACCEPTOR_IID)
  NS_IMETHOD AcceptSession(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) = 0;
};

#define OV_DECL_OVISESSIONACCEPTOR \
  NS_IMETHOD AcceptSession(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) override;

#define OV_IXMLPROTOCOLFACTORY_IID \
  { 0x9ab78665, 0x6df9, 0x4121, { 0xab, 0x60, 0xb8, 0x21, 0x21, 0x93, 0x08, 0xe2 } }

// Recognises "<stream" on the shared port (7 bytes; fewer: need more).
class ovIXmlProtocolFactory : public ovIProtocolServerListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLPROTOCOLFACTORY_IID)
  NS_IMETHOD SetSessionAcceptor(ovISessionAcceptor* aAcceptor) = 0;
  // Connects to the peer through the context; the stream starts at Open.
  NS_IMETHOD CreateProtocol(ovINetworkContext* aContext, const nsACString& aPeerID, ovIXmlProtocol** aResult) = 0;
};

#define OV_DECL_OVIXMLPROTOCOLFACTORY                                     \
  NS_IMETHOD SetSessionAcceptor(ovISessionAcceptor* aAcceptor) override; \
  NS_IMETHOD CreateProtocol(ovINetworkContext* aContext, const nsACString& aPeerID, ovIXmlProtocol** aResult) override;

#endif  // OV_INCLUDE_OVIXMLPROTOCOL_H_
