// A public key held as an NSS key, `@ovelandi/security/public-key;1`.
// SetNative takes ownership (the previous key is destroyed); GetNative
// lends the held key. GetStrength is the modulus length in bytes for RSA.
// Equals compares the DER SubjectPublicKeyInfo of both keys. Without a key
// the operations answer NS_ERROR_NOT_INITIALIZED.
#ifndef OV_INCLUDE_OVIPUBLICKEY_H_
#define OV_INCLUDE_OVIPUBLICKEY_H_

// Platform first: it defines the PRUnichar that NSS headers expect.
#include "nsISupports.h"

#include <keythi.h>

#define OV_PUBLICKEY_CONTRACTID "@ovelandi/security/public-key;1"
#define OV_PUBLICKEY_CID \
  { 0x2d7b2dd8, 0x3dc3, 0x4247, { 0x94, 0x1d, 0x33, 0xe6, 0x6d, 0x4c, 0x74, 0x10 } }

#define OV_IPUBLICKEY_IID \
  { 0xd3de40ae, 0x14b0, 0x4bd1, { 0xb3, 0x67, 0xbd, 0xbf, 0xc8, 0x22, 0x1f, 0x8d } }

class ovIPublicKey : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPUBLICKEY_IID)

  NS_IMETHOD SetNative(SECKEYPublicKey* aKey) = 0;
  NS_IMETHOD GetNative(SECKEYPublicKey** aKey) = 0;
  NS_IMETHOD GetStrength(PRUint32* aStrength) = 0;
  NS_IMETHOD Equals(ovIPublicKey* aOther, PRBool* aEqual) = 0;
};

#define OV_DECL_OVIPUBLICKEY                                \
  NS_IMETHOD SetNative(SECKEYPublicKey* aKey) override;     \
  NS_IMETHOD GetNative(SECKEYPublicKey** aKey) override;    \
  NS_IMETHOD GetStrength(PRUint32* aStrength) override;     \
  NS_IMETHOD Equals(ovIPublicKey* aOther, PRBool* aEqual) override;

#endif  // OV_INCLUDE_OVIPUBLICKEY_H_
