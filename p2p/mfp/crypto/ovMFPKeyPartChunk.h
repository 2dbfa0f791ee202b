// The key-part chunk (type 2) of a keying message: the sender's nonce
// half, the key size in bits and its random key-part bytes. Parsing checks
// the size rules (key size 128-256 in steps of 32, 10-64 bytes per 128
// bits of key, payload exactly the key part and its 6-byte head).
//
// Not thread-safe.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPKEYPARTCHUNK_H_
#define OV_P2P_MFP_CRYPTO_OVMFPKEYPARTCHUNK_H_

#include <vector>

#include "p2p/mfp/crypto/ovMFPKeyingChunk.h"

class ovMFPKeyPartChunk final : public ovMFPKeyingChunk {
 public:
  static constexpr PRUint8 kType = 2;
  static constexpr PRUint32 kMinPayload = 16;
  static constexpr PRUint32 kHeadSize = 6;

  nsresult Parse(const PRUint8* aPayload, PRUint32 aLength) override;
  nsresult Write(PRUint8* aOut) override;
  PRUint32 GetPayloadLength() const override { return PRUint32(mKeyPart.size()) + kHeadSize; }
  PRUint8 GetType() const override { return kType; }

  // Sets the length and makes room for that many bytes, which the caller
  // fills (NS_ERROR_INVALID_ARG when the payload would not fit a chunk).
  nsresult AllocKeyPart(PRUint16 aLength);
  PRUint8* KeyPart() { return mKeyPart.data(); }
  const PRUint8* GetKeyPart() const { return mKeyPart.data(); }
  PRUint16 GetKeyPartLength() const { return PRUint16(mKeyPart.size()); }
  PRUint16 GetNonceHalf() const { return mNonceHalf; }
  void SetNonceHalf(PRUint16 aHalf) { mNonceHalf = aHalf; }
  PRUint16 GetKeySize() const { return mKeySize; }
  void SetKeySize(PRUint16 aBits) { mKeySize = aBits; }

 private:
  ~ovMFPKeyPartChunk() override;

  PRUint16 mNonceHalf = 0;
  PRUint16 mKeySize = 0;
  bool mHasKeyPart = false;
  std::vector<PRUint8> mKeyPart;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPKEYPARTCHUNK_H_
