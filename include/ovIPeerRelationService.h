// What the presence service, the packet storage and the Peer adapter ask of
// the relation service (`@ovelandi/peer/relation-service;1`): the relation
// certificate this user holds from a contact, whether a certificate a
// contact shows is one this user issued to it, and breaking the relation
// with a contact whose Peer is removed. Any thread.
#ifndef OV_INCLUDE_OVIPEERRELATIONSERVICE_H_
#define OV_INCLUDE_OVIPEERRELATIONSERVICE_H_

#include "nsISupports.h"

class ovICertificate;
class ovIResource;

#define OV_PEERRELATIONSERVICE_CONTRACTID "@ovelandi/peer/relation-service;1"

#define OV_IPEERRELATIONSERVICE_IID \
  { 0x5b0e3c71, 0x2a4d, 0x4f19, { 0x8e, 0x61, 0xc4, 0x07, 0x9d, 0x2b, 0x73, 0xa8 } }

class ovIPeerRelationService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPEERRELATIONSERVICE_IID)
  // The relation becomes denied and the contact is told "Offline".
  NS_IMETHOD BreakRelation(ovIResource* aPeer) = 0;
  // The certificate the contact issued to this user; a failure when none.
  NS_IMETHOD GetRelationCertificate(ovIResource* aPeer, ovICertificate** aResult) = 0;
  // Whether aRelation was issued by this user to the holder of aSender.
  NS_IMETHOD VerifyRelationCertificate(ovICertificate* aSender, ovICertificate* aRelation, PRBool* aResult) = 0;
};

#define OV_DECL_OVIPEERRELATIONSERVICE                                                         \
  NS_IMETHOD BreakRelation(ovIResource* aPeer) override;                                       \
  NS_IMETHOD GetRelationCertificate(ovIResource* aPeer, ovICertificate** aResult) override;    \
  NS_IMETHOD VerifyRelationCertificate(ovICertificate* aSender, ovICertificate* aRelation,     \
                                       PRBool* aResult) override;

#endif  // OV_INCLUDE_OVIPEERRELATIONSERVICE_H_
