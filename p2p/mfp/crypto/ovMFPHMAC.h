// HMAC-SHA-1 tags of one direction of a session key, truncated to the
// length its owner sets before Init (1-20 bytes). Verify compares in
// constant time.
//
// Thread rule: one Compute or Verify at a time per object (Verify writes
// the object's buffer); the session key serialises its calls.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPHMAC_H_
#define OV_P2P_MFP_CRYPTO_OVMFPHMAC_H_

// Platform first: it defines the PRUnichar that NSS headers expect.
#include "nsISupports.h"
#include "nsISupportsImpl.h"

#include <pk11pub.h>

#include <vector>

class ovMFPHMAC final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  static constexpr PRUint8 kFullLength = 20;

  void SetLength(PRUint8 aLength) { mLength = aLength; }
  PRUint8 GetLength() const { return mLength; }
  nsresult Init(const PRUint8* aRawKey, PRUint32 aRawKeyLength);
  // Writes GetLength() bytes to aTag.
  nsresult Compute(const PRUint8* aData, PRUint32 aLength, PRUint8* aTag);
  nsresult Verify(const PRUint8* aData, PRUint32 aLength, const PRUint8* aTag, bool* aValid);

 private:
  ~ovMFPHMAC();

  PK11SymKey* mKey = nullptr;
  PK11Context* mContext = nullptr;
  PRUint8 mLength = 0;
  std::vector<PRUint8> mBuffer;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPHMAC_H_
