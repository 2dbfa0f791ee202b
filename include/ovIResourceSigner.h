// Signatures over resources, `@ovelandi/security/resoruce-signer;1` (the
// contract keeps its historic spelling). A new object per request, one
// caller at a time, any thread that may use the resource factory, the data
// source and the database service.
//
// Sign makes a Signature resource (not stored; the caller attaches it with
// AddChild, which sets its "ParentId") holding "SignatureValue" over the
// resource's XML form and "AuthenticityValue" over that value, both made
// with the key; "SignerName" is the certificate nickname a verifier loads.
// The signed form leaves out the resource's Signature children, so adding
// a signature does not change what the others signed.
//
// Verify walks the stored signatures whose "ParentId" is the resource's
// id. A signature counts only when its signer certificate is in the
// certificate store, trusted by the network context's trust domain
// manager, and its countersignature holds with that certificate's key.
// *aVerdict: NS_ERROR_NOT_AVAILABLE when no signature counted, NS_OK when
// every one that counted matches, NS_ERROR_FAILURE at the first that does
// not. The method's own result reports only failures to run.
#ifndef OV_INCLUDE_OVIRESOURCESIGNER_H_
#define OV_INCLUDE_OVIRESOURCESIGNER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIPrivateKey;
class ovIResource;

#define OV_RESOURCESIGNER_CONTRACTID "@ovelandi/security/resoruce-signer;1"
#define OV_RESOURCESIGNER_CID \
  { 0xf8b6883a, 0xd71f, 0x4fea, { 0xbd, 0x71, 0xbe, 0xab, 0x4d, 0x4f, 0x9f, 0x30 } }

#define OV_IRESOURCESIGNER_IID \
  { 0x8e756b2c, 0x0066, 0x44bd, { 0x90, 0xdd, 0xfc, 0xef, 0xb8, 0x6d, 0x00, 0xb0 } }

class ovIResourceSigner : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCESIGNER_IID)

  NS_IMETHOD Sign(ovIResource* aResource, ovIPrivateKey* aKey, const nsACString& aSignerName,
                  ovIResource** aSignature) = 0;
  NS_IMETHOD Verify(ovIResource* aResource, nsresult* aVerdict) = 0;
};

#define OV_DECL_OVIRESOURCESIGNER                                                                        \
  NS_IMETHOD Sign(ovIResource* aResource, ovIPrivateKey* aKey, const nsACString& aSignerName,            \
                  ovIResource** aSignature) override;                                                    \
  NS_IMETHOD Verify(ovIResource* aResource, nsresult* aVerdict) override;

#endif  // OV_INCLUDE_OVIRESOURCESIGNER_H_
