// An XML packet, `@ovelandi/network/xml-packet;1`: an XML document (every
// document operation is forwarded to the packet's own document) that also
// carries its delivery state - reliability, acknowledgement id and status,
// the send callback and the sender an acknowledgement goes back through.
//
// The acknowledgement header is four properties of the document:
// "AcknowledgeID" and "ReliabilityLevel" on packets sent at level 2 or 3,
// "AcknowledgeID", "AcknowledgeStatus" and "AcknowledgeMessage" on an
// acknowledgement ("ack" in "urn:Ovelandi:Ack").
//
// Only *is sent* (MarkSent, GetIsSent) may be touched from two threads at
// once; every other field has one owner at a time (the sender before
// SendPacket, the session on the socket thread afterwards). Reference
// counting is thread-safe. Getters of references hand out a new reference.
#ifndef OV_INCLUDE_OVIXMLPACKET_H_
#define OV_INCLUDE_OVIXMLPACKET_H_

#include "ovIXmlDocument.h"

class ovIPacketSender;
class ovIPacketStatusListener;
class ovITimerHandle;

#define OV_XMLPACKET_CONTRACTID "@ovelandi/network/xml-packet;1"
#define OV_ACK_NAMESPACE "urn:Ovelandi:Ack"
#define OV_ACK_ELEMENT "ack"

// The identifier under which the document operations alone are asked for.
#define OV_IXMLDOCUMENTOPERATIONS_IID \
  { 0x82030566, 0x0f94, 0x4313, { 0x81, 0x9e, 0xce, 0x2c, 0xeb, 0x25, 0x90, 0x5e } }

#define OV_IXMLPACKET_IID \
  { 0xe0872ebd, 0x3213, 0x496b, { 0xab, 0x24, 0x1a, 0xd6, 0x22, 0x74, 0x8e, 0x01 } }

class ovIXmlPacket : public ovIXmlDocument {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLPACKET_IID)

  NS_IMETHOD MarkSent() = 0;
  // On a received packet of level 2 or 3: builds the acknowledgement with
  // aStatus and this packet's ack message and sends it at level 0 through
  // the ack session. Below level 2 nothing is sent.
  NS_IMETHOD CreateAckPacket(nsresult aStatus) = 0;
  NS_IMETHOD GetAckMessage(nsACString& aResult) = 0;
  NS_IMETHOD SetAckMessage(const nsACString& aMessage) = 0;
  // Copies the delivery state and the document, not the cargo, the ack
  // message or *is sent*.
  NS_IMETHOD Clone(ovIXmlPacket** aResult) = 0;
  NS_IMETHOD GetSendCallback(ovIPacketStatusListener** aResult) = 0;
  NS_IMETHOD SetSendCallback(ovIPacketStatusListener* aCallback) = 0;
  NS_IMETHOD GetContext(nsISupports** aResult) = 0;
  NS_IMETHOD SetContext(nsISupports* aContext) = 0;
  NS_IMETHOD GetIsSent(PRBool* aResult) = 0;
  NS_IMETHOD GetSendReliability(PRUint32* aResult) = 0;
  NS_IMETHOD SetSendReliability(PRUint32 aReliability) = 0;
  NS_IMETHOD GetFlags(PRUint32* aResult) = 0;
  NS_IMETHOD SetFlags(PRUint32 aFlags) = 0;
  NS_IMETHOD GetAckID(PRUint32* aResult) = 0;
  NS_IMETHOD SetAckID(PRUint32 aAckID) = 0;
  NS_IMETHOD GetAckStatus(nsresult* aResult) = 0;
  NS_IMETHOD SetAckStatus(nsresult aStatus) = 0;
  NS_IMETHOD GetAckSession(ovIPacketSender** aResult) = 0;
  NS_IMETHOD SetAckSession(ovIPacketSender* aSession) = 0;
  NS_IMETHOD GetTimerContext(ovITimerHandle** aResult) = 0;
  NS_IMETHOD SetTimerContext(ovITimerHandle* aHandle) = 0;
  NS_IMETHOD GetIsAcknowledge(PRBool* aResult) = 0;
  NS_IMETHOD SetIsAcknowledge(PRBool aIsAcknowledge) = 0;
  NS_IMETHOD GetCargo(nsISupports** aResult) = 0;
  NS_IMETHOD SetCargo(nsISupports* aCargo) = 0;
  NS_IMETHOD ReadAckHeader() = 0;
  NS_IMETHOD WriteAckHeader() = 0;
  NS_IMETHOD RemoveAckHeader() = 0;
};

#define OV_DECL_OVIXMLPACKET                                                 \
  NS_IMETHOD MarkSent() override;                                            \
  NS_IMETHOD CreateAckPacket(nsresult aStatus) override;                     \
  NS_IMETHOD GetAckMessage(nsACString& aResult) override;                    \
  NS_IMETHOD SetAckMessage(const nsACString& aMessage) override;             \
  NS_IMETHOD Clone(ovIXmlPacket** aResult) override;                         \
  NS_IMETHOD GetSendCallback(ovIPacketStatusListener** aResult) override;    \
  NS_IMETHOD SetSendCallback(ovIPacketStatusListener* aCallback) override;   \
  NS_IMETHOD GetContext(nsISupports** aResult) override;                     \
  NS_IMETHOD SetContext(nsISupports* aContext) override;                     \
  NS_IMETHOD GetIsSent(PRBool* aResult) override;                            \
  NS_IMETHOD GetSendReliability(PRUint32* aResult) override;                 \
  NS_IMETHOD SetSendReliability(PRUint32 aReliability) override;             \
  NS_IMETHOD GetFlags(PRUint32* aResult) override;                           \
  NS_IMETHOD SetFlags(PRUint32 aFlags) override;                             \
  NS_IMETHOD GetAckID(PRUint32* aResult) override;                           \
  NS_IMETHOD SetAckID(PRUint32 aAckID) override;                             \
  NS_IMETHOD GetAckStatus(nsresult* aResult) override;                       \
  NS_IMETHOD SetAckStatus(nsresult aStatus) override;                        \
  NS_IMETHOD GetAckSession(ovIPacketSender** aResult) override;              \
  NS_IMETHOD SetAckSession(ovIPacketSender* aSession) override;              \
  NS_IMETHOD GetTimerContext(ovITimerHandle** aResult) override;             \
  NS_IMETHOD SetTimerContext(ovITimerHandle* aHandle) override;              \
  NS_IMETHOD GetIsAcknowledge(PRBool* aResult) override;                     \
  NS_IMETHOD SetIsAcknowledge(PRBool aIsAcknowledge) override;               \
  NS_IMETHOD GetCargo(nsISupports** aResult) override;                       \
  NS_IMETHOD SetCargo(nsISupports* aCargo) override;                         \
  NS_IMETHOD ReadAckHeader() override;                                       \
  NS_IMETHOD WriteAckHeader() override;                                      \
  NS_IMETHOD RemoveAckHeader() override;

#endif  // OV_INCLUDE_OVIXMLPACKET_H_
