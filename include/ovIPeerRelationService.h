// Relations with contacts, `@ovelandi/peer/relation-service;1`, a network
// service on "urn:Ovelandi:Relation.Service" started through the namespace
// dispatcher. One side asks (RequestRelation), the other accepts or
// declines; an accepted relation is sealed with relation certificates that
// each side issues for the other's key.
//
// The state of a relation is "RelationStatus" on the metadata object of the
// contact's Peer resource: "inviting", "requested", "invited",
// "established", "denied", or no value before any relation. "Subscribed"
// (boolean), "RelationRequest" (the contact's last certificate request) and
// "RequestMessage" live there too. The service keeps no table of its own.
//
// Threads: the operations run on the caller's thread (any thread); packet
// handlers run where the dispatcher delivers packets and notify the topics
// "ovelandi-peer-relation-{invite,request,accept,decline}" there, with the
// Peer resource as subject. Out parameters are new references owned by the
// caller.
#ifndef OV_INCLUDE_OVIPEERRELATIONSERVICE_H_
#define OV_INCLUDE_OVIPEERRELATIONSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovINamespacePacketDispatcher.h"

class ovICertificate;
class ovIResource;
class ovIXmlPacket;

#define OV_PEERRELATIONSERVICE_CONTRACTID "@ovelandi/peer/relation-service;1"
#define OV_RELATION_SERVICE_NAMESPACE "urn:Ovelandi:Relation.Service"

#define OV_PEER_RELATION_TOPIC_FORMAT "ovelandi-peer-relation-%s"
#define OV_PEER_RELATION_INVITE "ovelandi-peer-relation-invite"
#define OV_PEER_RELATION_REQUEST "ovelandi-peer-relation-request"
#define OV_PEER_RELATION_ACCEPT "ovelandi-peer-relation-accept"
#define OV_PEER_RELATION_DECLINE "ovelandi-peer-relation-decline"

#define OV_IPEERRELATIONSERVICE_IID \
  { 0x37dd5173, 0x3edf, 0x4aad, { 0xab, 0x0f, 0xf9, 0xeb, 0x73, 0x3b, 0xaa, 0xcd } }

class ovIPeerRelationService : public ovINetworkService {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPEERRELATIONSERVICE_IID)
  // The operations from PrearrangeRelation to BreakRelation take a Peer
  // resource and give NS_ERROR_INVALID_ARG for null.
  // "invited" for an e-mail-only contact, else "established"; nothing sent.
  NS_IMETHOD PrearrangeRelation(ovIResource* aPeer) = 0;
  // Sends "Inviting" (e-mail-only contact) or "Request" with a certificate
  // request; the status is left as it is.
  NS_IMETHOD RequestRelation(ovIResource* aPeer, const nsACString& aMessage) = 0;
  // Issues the certificate for the stored request and sends "Accept" (or
  // only prearranges an "inviting" contact); marks the contact subscribed.
  NS_IMETHOD AcceptRelation(ovIResource* aPeer) = 0;
  // With aDeny the status becomes "denied"; nothing is sent either way.
  NS_IMETHOD DeclineRelation(ovIResource* aPeer, PRBool aDeny) = 0;
  // The relation becomes denied, the contact's certificate is deleted and
  // the contact is told "Offline".
  NS_IMETHOD BreakRelation(ovIResource* aPeer) = 0;
  // A new, unsent "RequestRC" packet asking for the relation certificate on
  // behalf of aService's namespace.
  NS_IMETHOD RequestRelationCertificate(ovINetworkService* aService, ovIXmlPacket** aResult) = 0;
  // The certificate the contact issued to this user; a failure when none.
  NS_IMETHOD GetRelationCertificate(ovIResource* aPeer, ovICertificate** aResult) = 0;
  // Whether aRelation was issued by this user to the holder of aSender.
  NS_IMETHOD VerifyRelationCertificate(ovICertificate* aSender, ovICertificate* aRelation, PRBool* aResult) = 0;
};

#define OV_DECL_OVIPEERRELATIONSERVICE                                                             \
  NS_IMETHOD PrearrangeRelation(ovIResource* aPeer) override;                                      \
  NS_IMETHOD RequestRelation(ovIResource* aPeer, const nsACString& aMessage) override;             \
  NS_IMETHOD AcceptRelation(ovIResource* aPeer) override;                                          \
  NS_IMETHOD DeclineRelation(ovIResource* aPeer, PRBool aDeny) override;                           \
  NS_IMETHOD BreakRelation(ovIResource* aPeer) override;                                           \
  NS_IMETHOD RequestRelationCertificate(ovINetworkService* aService, ovIXmlPacket** aResult) override; \
  NS_IMETHOD GetRelationCertificate(ovIResource* aPeer, ovICertificate** aResult) override;        \
  NS_IMETHOD VerifyRelationCertificate(ovICertificate* aSender, ovICertificate* aRelation,         \
                                       PRBool* aResult) override;

#endif  // OV_INCLUDE_OVIPEERRELATIONSERVICE_H_
