// The raw-RSA decrypting input stream (see
// include/ovIAsymetricDecryptionStream.h).
#ifndef OV_SECURITY_SRC_OVASYMETRICDECRYPTIONSTREAM_H_
#define OV_SECURITY_SRC_OVASYMETRICDECRYPTIONSTREAM_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsSecretBuffer.h"
#include "ovIAsymetricDecryptionStream.h"
#include "ovIPrivateKey.h"

class ovAsymetricDecryptionStream final : public ovIAsymetricDecryptionStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  OV_DECL_OVIASYMETRICDECRYPTIONSTREAM

  ovAsymetricDecryptionStream() = default;

 private:
  ~ovAsymetricDecryptionStream();

  // Reads from the source into aBlock until it holds a whole block or the
  // source ends (mSourceEnded).
  nsresult FillBlock(std::vector<unsigned char>& aBlock);
  // Decrypts the next block into the held plain bytes once it is known
  // whether another block follows (the last one loses its filler). NS_OK
  // with nothing held is the end.
  nsresult DecryptBlock();

  nsCOMPtr<nsIInputStream> mSource;
  nsCOMPtr<ovIPrivateKey> mKey;
  PRUint32 mBlockSize = 0;
  PRInt32 mPadding = 0;
  bool mSourceEnded = false;
  // Cipher bytes of the block to decrypt next and of the one after it.
  std::vector<unsigned char> mCurrent, mAhead;
  nsSecretBuffer mPlain;
  size_t mPlainOffset = 0;
};

#endif  // OV_SECURITY_SRC_OVASYMETRICDECRYPTIONSTREAM_H_
