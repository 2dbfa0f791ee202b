// Binary packets over one socket transport,
// `@ovelandi/network/binary-packet-protocol;1`: an optional identifier text
// (signature) per direction, then packets of a 4-byte big-endian length and
// one bencoded dictionary. Driven by the transport's readiness callbacks
// (the network context's socket thread, or the polling thread); SendPacket,
// Close and StartReceiving may be called from any thread, also from inside
// a listener call. The listener is never called with the protocol's lock
// held. A packet length above OV_BINARY_PACKET_MAX_LENGTH closes the
// protocol with OV_ERROR_NETWORK_PACKET_TOO_LARGE before anything is
// allocated, and SendPacket refuses a dictionary that serialises larger.
#ifndef OV_INCLUDE_OVIBINARYPACKETPROTOCOL_H_
#define OV_INCLUDE_OVIBINARYPACKETPROTOCOL_H_

#include "nsISupports.h"

class ovIBencodedDictionary;
class ovIBinaryPacketProtocol;
class ovISocketTransport;

#define OV_BINARYPACKETPROTOCOL_CONTRACTID "@ovelandi/network/binary-packet-protocol;1"
#define OV_IBINARYPACKETPROTOCOL_IID \
  { 0x0e27f1e6, 0x33b3, 0x484d, { 0xb0, 0x26, 0xe7, 0xdd, 0xa2, 0xb4, 0xac, 0xe8 } }
#define OV_IBINARYPACKETPROTOCOLLISTENER_IID \
  { 0x0df2192d, 0xbb7a, 0x4cbb, { 0xa2, 0xd2, 0xc0, 0x5e, 0x0b, 0x44, 0xaf, 0x37 } }

// Largest payload accepted or sent: 1 MiB.
#define OV_BINARY_PACKET_MAX_LENGTH 1048576u

// A failure returned by one of the first four closes the protocol with it.
class ovIBinaryPacketProtocolListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBINARYPACKETPROTOCOLLISTENER_IID)
  NS_IMETHOD OnSignatureSent(ovIBinaryPacketProtocol* aProtocol) = 0;
  // The usual body calls StartReceiving.
  NS_IMETHOD OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) = 0;
  // Reception stops until StartReceiving is called again.
  NS_IMETHOD OnPacketReceived(ovIBinaryPacketProtocol* aProtocol, ovIBencodedDictionary* aPacket) = 0;
  NS_IMETHOD OnPacketSent(ovIBinaryPacketProtocol* aProtocol) = 0;
  // Only for closes the listener did not ask for.
  NS_IMETHOD OnClose(ovIBinaryPacketProtocol* aProtocol, nsresult aStatus) = 0;
};

class ovIBinaryPacketProtocol : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IBINARYPACKETPROTOCOL_IID)
  // For the accepting side; either signature may be null or empty.
  NS_IMETHOD InitIncoming(ovISocketTransport* aTransport, ovIBinaryPacketProtocolListener* aListener,
                          const char* aExpectedSignature, const char* aSignatureToSend) = 0;
  // For the connecting side: the same with the signatures the other way.
  NS_IMETHOD InitOutgoing(ovISocketTransport* aTransport, ovIBinaryPacketProtocolListener* aListener,
                          const char* aSignatureToSend, const char* aExpectedSignature) = 0;
  // Orderly close: the packet being written still goes out, the listener
  // hears nothing more. Always succeeds.
  NS_IMETHOD Close() = 0;
  // Serialises now and queues; packets leave in the order of the calls.
  NS_IMETHOD SendPacket(ovIBencodedDictionary* aPacket) = 0;
  // Arms the reception of the next packet (NS_ERROR_FAILURE unless ready).
  NS_IMETHOD StartReceiving() = 0;
};

#define OV_DECL_OVIBINARYPACKETPROTOCOL                                                            \
  NS_IMETHOD InitIncoming(ovISocketTransport* aTransport, ovIBinaryPacketProtocolListener* aListener, \
                          const char* aExpectedSignature, const char* aSignatureToSend) override;    \
  NS_IMETHOD InitOutgoing(ovISocketTransport* aTransport, ovIBinaryPacketProtocolListener* aListener, \
                          const char* aSignatureToSend, const char* aExpectedSignature) override;    \
  NS_IMETHOD Close() override;                                                                     \
  NS_IMETHOD SendPacket(ovIBencodedDictionary* aPacket) override;                                  \
  NS_IMETHOD StartReceiving() override;

#define OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER                                                    \
  NS_IMETHOD OnSignatureSent(ovIBinaryPacketProtocol* aProtocol) override;                         \
  NS_IMETHOD OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) override;                     \
  NS_IMETHOD OnPacketReceived(ovIBinaryPacketProtocol* aProtocol, ovIBencodedDictionary* aPacket) override; \
  NS_IMETHOD OnPacketSent(ovIBinaryPacketProtocol* aProtocol) override;                            \
  NS_IMETHOD OnClose(ovIBinaryPacketProtocol* aProtocol, nsresult aStatus) override;

#endif  // OV_INCLUDE_OVIBINARYPACKETPROTOCOL_H_
