// The default session key's cipher: AES-128 in ECB mode over whole
// 16-byte blocks (the engine pads its packets), the same key both ways.
// Thread rule: as ovMFPCipher.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPAESECBCIPHER_H_
#define OV_P2P_MFP_CRYPTO_OVMFPAESECBCIPHER_H_

#include <vector>

#include "p2p/mfp/crypto/ovMFPCipher.h"

class ovMFPAESECBCipher final : public ovMFPCipher {
 public:
  nsresult Init() override;
  nsresult Decrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) override;
  nsresult Encrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) override;
  PRUint32 GetDecryptedSize(PRUint32 aLength) const override;
  PRUint32 GetEncryptedSize(PRUint32 aLength) const override { return aLength; }
  const PRUint8* GetRawDecryptionKey() const override { return mRawKey.data(); }
  const PRUint8* GetRawEncryptionKey() const override { return mRawKey.data(); }
  PRUint32 GetRawKeyLength() const override { return mKeySize / 8; }
  void SetKeySize(PRUint16 aBits) override { mKeySize = aBits; }

  nsresult SetRawKey(const PRUint8* aBytes, PRUint32 aLength);

 private:
  ~ovMFPAESECBCipher() override;
  nsresult Run(PK11Context* aContext, const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength);

  PK11SymKey* mKey = nullptr;
  PK11SymKey* mDecryptionKey = nullptr;
  PK11Context* mDecryptionContext = nullptr;
  PK11Context* mEncryptionContext = nullptr;
  PRUint16 mKeySize = 0;
  std::vector<PRUint8> mRawKey;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPAESECBCIPHER_H_
