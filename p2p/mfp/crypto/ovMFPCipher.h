// The packet cipher of an MFP session key: AES-128-ECB under the default
// key (ovMFPAESECBCipher) or AES in counter mode under two keys derived
// from both peers' key parts (ovMFPAESCTRCipher). The raw keys of both
// directions also key the session key's HMACs.
//
// Set up once (key size and key material, then Init); Encrypt and Decrypt
// use separate NSS contexts, so one of each may run at a time; two of the
// same kind must not overlap (the session key serialises them).
#ifndef OV_P2P_MFP_CRYPTO_OVMFPCIPHER_H_
#define OV_P2P_MFP_CRYPTO_OVMFPCIPHER_H_

// Platform first: it defines the PRUnichar that NSS headers expect.
#include "nsISupports.h"
#include "nsISupportsImpl.h"

#include <pk11pub.h>

class ovMFPCipher : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  virtual nsresult Init() = 0;
  // aOutLength: in the capacity of aOut, out the bytes written.
  virtual nsresult Decrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) = 0;
  virtual nsresult Encrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) = 0;
  virtual PRUint32 GetDecryptedSize(PRUint32 aLength) const = 0;
  virtual PRUint32 GetEncryptedSize(PRUint32 aLength) const = 0;
  virtual const PRUint8* GetRawDecryptionKey() const = 0;
  virtual const PRUint8* GetRawEncryptionKey() const = 0;
  virtual PRUint32 GetRawKeyLength() const = 0;
  virtual void SetKeySize(PRUint16 aBits) = 0;

  // Imports raw AES key bytes for ECB and makes a context for aOperation
  // (CKA_ENCRYPT or CKA_DECRYPT); on failure nothing is handed out.
  static nsresult ImportKey(const PRUint8* aRaw, PRUint32 aLength, CK_ATTRIBUTE_TYPE aOperation,
                            PK11SymKey** aKey, PK11Context** aContext);

 protected:
  virtual ~ovMFPCipher() = default;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPCIPHER_H_
