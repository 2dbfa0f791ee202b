// Signatures over XML documents, `@ovelandi/xml/signer;1`. The signed form
// is the whole of what the document's Serialize writes (the compact form),
// whatever its length; a document that cannot be serialised is not signed.
// Signatures are SHA-1 with the key's algorithm (PKCS#1 v1.5 for RSA) and
// go into the caller's bag as binary storages: "SignatureValue" over the
// document, "AuthenticityValue" over the bytes of "SignatureValue". On any
// failure the bag is left unchanged; a missing value is the bag's
// NS_ERROR_NOT_AVAILABLE. A signature that does not match is NS_OK with
// *aValid false. Each user makes its own instance; one thread per call.
#ifndef OV_INCLUDE_OVIXMLSIGNER_H_
#define OV_INCLUDE_OVIXMLSIGNER_H_

#include "nsISupports.h"

class ovIMutablePropertyBag;
class ovIPrivateKey;
class ovIPublicKey;
class ovIUserCredentials;
class ovIXmlDocument;

#define OV_XMLSIGNER_CONTRACTID "@ovelandi/xml/signer;1"
#define OV_XMLSIGNER_CID \
  { 0x0379a9e3, 0xb4a3, 0x424f, { 0x99, 0xe2, 0xac, 0xc9, 0x01, 0x3a, 0x03, 0x0e } }

#define OV_IXMLSIGNER_IID \
  { 0x7099e008, 0xd4d2, 0x42ca, { 0xb4, 0xb3, 0x97, 0xfd, 0x5e, 0x51, 0xbe, 0x78 } }

#define OV_XML_SIGNATURE_VALUE "SignatureValue"
#define OV_XML_AUTHENTICITY_VALUE "AuthenticityValue"

class ovIXmlSigner : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLSIGNER_IID)

  // With the first private key of the credentials' nickname.
  NS_IMETHOD SignAsUser(ovIUserCredentials* aCredentials, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag) = 0;
  NS_IMETHOD Sign(ovIPrivateKey* aKey, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag) = 0;
  // Source and target may be one bag.
  NS_IMETHOD Countersign(ovIPrivateKey* aKey, ovIMutablePropertyBag* aSource, ovIMutablePropertyBag* aTarget) = 0;
  NS_IMETHOD Verify(ovIPublicKey* aKey, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag, PRBool* aValid) = 0;
  NS_IMETHOD VerifyAuthenticity(ovIPublicKey* aKey, ovIMutablePropertyBag* aBag, PRBool* aValid) = 0;
};

#define OV_DECL_OVIXMLSIGNER                                                                                       \
  NS_IMETHOD SignAsUser(ovIUserCredentials* aCredentials, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag)  \
      override;                                                                                                    \
  NS_IMETHOD Sign(ovIPrivateKey* aKey, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag) override;           \
  NS_IMETHOD Countersign(ovIPrivateKey* aKey, ovIMutablePropertyBag* aSource, ovIMutablePropertyBag* aTarget)      \
      override;                                                                                                    \
  NS_IMETHOD Verify(ovIPublicKey* aKey, ovIXmlDocument* aDocument, ovIMutablePropertyBag* aBag, PRBool* aValid)    \
      override;                                                                                                    \
  NS_IMETHOD VerifyAuthenticity(ovIPublicKey* aKey, ovIMutablePropertyBag* aBag, PRBool* aValid) override;

#endif  // OV_INCLUDE_OVIXMLSIGNER_H_
