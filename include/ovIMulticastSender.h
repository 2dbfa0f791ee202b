// Multicast in "urn:Ovelandi:Multicast": one signed payload carried to a list
// of peers inside envelopes ("Datagram": now or never; "Offline": or kept by
// the hub's offline store). An envelope's first child is the payload, whole;
// its properties are To (the recipient's peer id, rewritten per recipient),
// From and SignatureValue (written by the packet signer); its cargo is the
// payload for local use.
//
// ovIMulticastSender, `@ovelandi/network/multicast-sender;1`: SendPacket
// (payload, listener, flags) sends to every recipient in order. Flags bit 16
// chooses "Offline"; the flags with bit 16 cleared are the reliability given
// to the hub session. A Datagram goes first over an existing session with
// the recipient (reliability 0, not reported to the listener); otherwise, and
// for every Offline envelope, it goes to the hub session. The listener hears
// OnPacketStatus with the payload in place of the envelope. SendPacket fails
// with OV_ERROR_NETWORK_CLOSING while the network context closes; the first
// failed send stops the loop and is returned. The hub identity is the
// built-in OV_OFFLINE_HUB_IDENTITY unless SetOfflineHub named another.
// SetTimeout does nothing. One thread at a time.
//
// ovIMulticastOfflineStore: provided by hub installations in the network
// context's interface registry; takes an Offline envelope addressed to
// another peer that has no session here. Where none is registered the
// envelope's forwarding fails with the lookup's failure.
#ifndef OV_INCLUDE_OVIMULTICASTSENDER_H_
#define OV_INCLUDE_OVIMULTICASTSENDER_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIPacketSender.h"

class ovIXmlPacket;

#define OV_MULTICAST_NAMESPACE "urn:Ovelandi:Multicast"
#define OV_MULTICAST_DATAGRAM "Datagram"
#define OV_MULTICAST_OFFLINE "Offline"
#define OV_MULTICAST_TO "To"
// Flags bit of SendPacket choosing an Offline envelope.
#define OV_MULTICAST_OFFLINE_FLAG 0x10000u

#define OV_MULTICASTSENDER_CONTRACTID "@ovelandi/network/multicast-sender;1"
#define OV_MULTICASTSERVICE_CONTRACTID "@ovelandi/network/multicast-service;1"

#define OV_IMULTICASTSENDER_IID \
  { 0xda525950, 0x48be, 0x480e, { 0x9b, 0x27, 0x06, 0xc4, 0x69, 0x50, 0x3a, 0x18 } }

class ovIMulticastSender : public ovIPacketSender {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMULTICASTSENDER_IID)
  NS_IMETHOD SetOfflineHub(const nsACString& aIdentity) = 0;
  // Appends; duplicates are kept and each gets its own envelope.
  NS_IMETHOD AddRecipient(const nsACString& aPeerId) = 0;
};

#define OV_DECL_OVIMULTICASTSENDER                                 \
  NS_IMETHOD SetOfflineHub(const nsACString& aIdentity) override; \
  NS_IMETHOD AddRecipient(const nsACString& aPeerId) override;

#define OV_IMULTICASTOFFLINESTORE_IID \
  { 0xe84c2b12, 0xc913, 0x4dc9, { 0x9f, 0x5d, 0xde, 0xff, 0xaa, 0xa6, 0x7c, 0x03 } }

class ovIMulticastOfflineStore : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMULTICASTOFFLINESTORE_IID)
  // Called on the dispatcher's thread; the result is the envelope's answer.
  NS_IMETHOD StoreEnvelope(ovIXmlPacket* aEnvelope) = 0;
};

#define OV_DECL_OVIMULTICASTOFFLINESTORE NS_IMETHOD StoreEnvelope(ovIXmlPacket* aEnvelope) override;

#endif  // OV_INCLUDE_OVIMULTICASTSENDER_H_
