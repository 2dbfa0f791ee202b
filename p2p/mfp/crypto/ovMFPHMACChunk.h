// The HMAC chunk (type 16) of a keying message: flags (1 initiator or
// answer to an offer, 2 can use an HMAC, 4 will tag its packets) and the
// tag length (4-20 when bit 2 or 4 is set, else taken as 0).
//
// Not thread-safe.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPHMACCHUNK_H_
#define OV_P2P_MFP_CRYPTO_OVMFPHMACCHUNK_H_

#include "p2p/mfp/crypto/ovMFPKeyingChunk.h"

class ovMFPHMACChunk final : public ovMFPKeyingChunk {
 public:
  static constexpr PRUint8 kType = 16;
  static constexpr PRUint8 kMinLength = 4;
  static constexpr PRUint8 kMaxLength = 20;

  ovMFPHMACChunk() = default;
  ovMFPHMACChunk(PRUint8 aFlags, PRUint8 aLength) : mLength(aLength), mFlags(aFlags) {}

  nsresult Parse(const PRUint8* aPayload, PRUint32 aLength) override;
  nsresult Write(PRUint8* aOut) override;
  PRUint32 GetPayloadLength() const override { return 2; }
  PRUint8 GetType() const override { return kType; }

  PRUint8 GetFlags() const { return mFlags; }
  PRUint8 GetLength() const { return mLength; }

 private:
  ~ovMFPHMACChunk() override = default;

  PRUint8 mLength = 0;
  PRUint8 mFlags = 0;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPHMACCHUNK_H_
