// What the AES encrypting and decrypting streams share: the key, the NSS
// cipher context (one CBC chain for the whole stream), the raw buffer of
// bytes not yet processed and the buffer of processed bytes not yet
// handed on. Data goes through in steps of at most kBufferSize bytes,
// copied once into the raw buffer and once out of the processed one.
#ifndef OV_SECURITY_SRC_OVSYMMETRICSTREAMABSTRACT_H_
#define OV_SECURITY_SRC_OVSYMMETRICSTREAMABSTRACT_H_

#include <pk11pub.h>

#include "nsCOMPtr.h"
#include "ovISymetricKey.h"

class ovSymmetricStreamAbstract {
 public:
  // A multiple of the block size.
  static constexpr PRUint32 kBufferSize = 0x3000;
  static constexpr PRUint32 kBlockSize = 16;

 protected:
  ovSymmetricStreamAbstract() = default;
  ~ovSymmetricStreamAbstract();
  ovSymmetricStreamAbstract(const ovSymmetricStreamAbstract&) = delete;
  ovSymmetricStreamAbstract& operator=(const ovSymmetricStreamAbstract&) = delete;

  // Makes the cipher context for aOperation (CKA_ENCRYPT or CKA_DECRYPT)
  // from the key and its IV, and empties both buffers.
  nsresult SetUpCipher(ovISymetricKey* aKey, CK_ATTRIBUTE_TYPE aOperation);

  // Runs the cipher over the whole blocks of the raw buffer into the
  // processed buffer (which must be empty) and keeps the partial tail.
  // With a limit of plain bytes still to deliver (mRemaining >= 0), the
  // processed bytes beyond it are dropped.
  nsresult ProcessBlocks();

  // Completes the raw buffer's last partial block with random filler.
  nsresult FillLastBlock();

  PRUint32 Processed() const { return mOutLength - mOutOffset; }
  const char* ProcessedBytes() const { return reinterpret_cast<const char*>(mOut + mOutOffset); }
  void Consume(PRUint32 aCount) {
    mOutOffset += aCount;
    if (mOutOffset == mOutLength) mOutOffset = mOutLength = 0;
  }

  nsCOMPtr<ovISymetricKey> mKey;
  PK11Context* mEncContext = nullptr;
  PRUint32 mRawCount = 0;
  // Plain bytes still to deliver; -1 without a limit.
  PRInt64 mRemaining = -1;
  unsigned char mRaw[kBufferSize];

 private:
  unsigned char mOut[kBufferSize];
  PRUint32 mOutOffset = 0;
  PRUint32 mOutLength = 0;
};

#endif  // OV_SECURITY_SRC_OVSYMMETRICSTREAMABSTRACT_H_
