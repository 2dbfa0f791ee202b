// A private key held as an NSS key, `@ovelandi/security/private-key;1`,
// and the generation of the user's key pair: RSA, public exponent 65537,
// permanent and sensitive in NSS's internal key slot.
//
// SetNative takes ownership; GetNative lends the held key. Generate makes
// a pair now on the calling thread (seconds for common sizes); its failure
// is NSS's error as a result code (OV_NSS_ERROR_TO_RESULT). GenerateAsync
// generates on the pool thread "ovelandi.background" and tells the
// listener on the calling thread, which needs an event queue; until then
// the object is busy: GenerateAsync and Generate answer
// NS_ERROR_ALREADY_INITIALIZED, and nothing else may be called on it.
// SetNickname names the key in the token (NSS's answer is not examined);
// DeleteFromToken removes it and leaves the object empty. GetStrength is
// the modulus length in bytes. Without a key: NS_ERROR_NOT_INITIALIZED.
#ifndef OV_INCLUDE_OVIPRIVATEKEY_H_
#define OV_INCLUDE_OVIPRIVATEKEY_H_

// Platform first: it defines the PRUnichar that NSS headers expect.
#include "nsISupports.h"

#include <keythi.h>

#include "nsString.h"

class ovIKeyPairListener;
class ovIPublicKey;

#define OV_PRIVATEKEY_CONTRACTID "@ovelandi/security/private-key;1"
#define OV_PRIVATEKEY_CID \
  { 0xc4afc78b, 0xc7c9, 0x4e4d, { 0x86, 0x37, 0x7d, 0x3a, 0x37, 0xe9, 0x6f, 0x1f } }

#define OV_IPRIVATEKEY_IID \
  { 0x130b0986, 0x4cdf, 0x46cd, { 0xa2, 0x14, 0x48, 0x6d, 0x71, 0xb1, 0x8b, 0x62 } }

// The user's key size.
#define OV_USER_KEY_BITS 2048u

class ovIPrivateKey : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPRIVATEKEY_IID)

  NS_IMETHOD SetNative(SECKEYPrivateKey* aKey) = 0;
  NS_IMETHOD GetNative(SECKEYPrivateKey** aKey) = 0;
  NS_IMETHOD GetPublicKey(ovIPublicKey** aKey) = 0;
  NS_IMETHOD Generate(PRUint32 aBits, ovIPublicKey** aPublicKey) = 0;
  NS_IMETHOD GenerateAsync(PRUint32 aBits, ovIKeyPairListener* aListener) = 0;
  NS_IMETHOD DeleteFromToken() = 0;
  NS_IMETHOD SetNickname(const nsACString& aNickname) = 0;
  NS_IMETHOD GetStrength(PRUint32* aStrength) = 0;
};

#define OV_DECL_OVIPRIVATEKEY                                                       \
  NS_IMETHOD SetNative(SECKEYPrivateKey* aKey) override;                            \
  NS_IMETHOD GetNative(SECKEYPrivateKey** aKey) override;                           \
  NS_IMETHOD GetPublicKey(ovIPublicKey** aKey) override;                            \
  NS_IMETHOD Generate(PRUint32 aBits, ovIPublicKey** aPublicKey) override;          \
  NS_IMETHOD GenerateAsync(PRUint32 aBits, ovIKeyPairListener* aListener) override; \
  NS_IMETHOD DeleteFromToken() override;                                            \
  NS_IMETHOD SetNickname(const nsACString& aNickname) override;                     \
  NS_IMETHOD GetStrength(PRUint32* aStrength) override;

#endif  // OV_INCLUDE_OVIPRIVATEKEY_H_
