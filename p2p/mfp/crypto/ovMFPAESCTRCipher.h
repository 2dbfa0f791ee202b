// A negotiated session key's cipher: AES in counter mode, one key per
// direction. Each direction's raw key is, per 128-bit block, the first 16
// bytes of SHA-1 over that block's share of both key parts (the far part
// first for the incoming direction, the near part first for the outgoing
// one), so the sender's outgoing key is the receiver's incoming key.
// A packet is its 64-bit big-endian number (from 1) and the ciphertext;
// the counter blocks are nonce, packet number and a block counter from 1.
// The nonce is the OR of the initiator's half and the responder's half
// shifted left by 8.
//
// Thread rule: as ovMFPCipher; the packet counter belongs to Encrypt.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPAESCTRCIPHER_H_
#define OV_P2P_MFP_CRYPTO_OVMFPAESCTRCIPHER_H_

#include <vector>

#include "p2p/mfp/crypto/ovMFPCipher.h"

class ovMFPAESCTRCipher final : public ovMFPCipher {
 public:
  static constexpr PRUint32 kNumberSize = 8;
  static constexpr PRUint32 kHashPartSizePerBlock = 16;

  nsresult Init() override;
  nsresult Decrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) override;
  nsresult Encrypt(const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut, PRUint32* aOutLength) override;
  PRUint32 GetDecryptedSize(PRUint32 aLength) const override;
  PRUint32 GetEncryptedSize(PRUint32 aLength) const override { return aLength / 16 * 16 + 24; }
  const PRUint8* GetRawDecryptionKey() const override { return mRawDecryptionKey.data(); }
  const PRUint8* GetRawEncryptionKey() const override { return mRawEncryptionKey.data(); }
  PRUint32 GetRawKeyLength() const override { return mRawKeyLength; }
  void SetKeySize(PRUint16 aBits) override { mKeySize = aBits; }
  PRUint16 GetKeySize() const { return mKeySize; }

  nsresult SetFarKeyPart(const PRUint8* aBytes, PRUint16 aLength);
  nsresult SetNearKeyPart(const PRUint8* aBytes, PRUint16 aLength);
  void AddInitiatorNonceHalf(PRUint16 aHalf) { mNonce |= aHalf; }
  void AddResponderNonceHalf(PRUint16 aHalf) { mNonce |= PRUint32(aHalf) << 8; }
  PRUint32 GetNonce() const { return mNonce; }
  // The number the next Encrypt gives its packet, less one (tests).
  void SetPacketCounter(PRUint64 aCounter) { mPacketCounter = aCounter; }

  // The keystream transform of one packet: input XOR AES(nonce, number,
  // counter) for counters 1, 2, ...; all counter blocks go through one
  // cipher call.
  static nsresult Transform(PK11Context* aContext, PRUint32 aNonce, const PRUint8 aNumber[kNumberSize],
                            const PRUint8* aIn, PRUint32 aLength, PRUint8* aOut);

 private:
  ~ovMFPAESCTRCipher() override;
  nsresult DeriveKey(bool aNearFirst, std::vector<PRUint8>& aRaw);

  PK11SymKey* mDecryptionKey = nullptr;
  PK11Context* mDecryptionContext = nullptr;
  PK11SymKey* mEncryptionKey = nullptr;
  PK11Context* mEncryptionContext = nullptr;
  std::vector<PRUint8> mFarKeyPart;
  std::vector<PRUint8> mNearKeyPart;
  bool mHasFar = false;
  bool mHasNear = false;
  PRUint32 mBlocks = 0;
  std::vector<PRUint8> mRawEncryptionKey;
  std::vector<PRUint8> mRawDecryptionKey;
  PRUint32 mRawKeyLength = 0;
  PRUint32 mNonce = 0;
  PRUint16 mKeySize = 0;
  PRUint64 mPacketCounter = 0;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPAESCTRCIPHER_H_
