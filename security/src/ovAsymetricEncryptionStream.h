// The raw-RSA encrypting output stream (see
// include/ovIAsymetricEncryptionStream.h for the block format).
#ifndef OV_SECURITY_SRC_OVASYMETRICENCRYPTIONSTREAM_H_
#define OV_SECURITY_SRC_OVASYMETRICENCRYPTIONSTREAM_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsSecretBuffer.h"
#include "ovIAsymetricEncryptionStream.h"
#include "ovIPublicKey.h"

class ovAsymetricEncryptionStream final : public ovIAsymetricEncryptionStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  OV_DECL_OVIASYMETRICENCRYPTIONSTREAM

  ovAsymetricEncryptionStream() = default;

 private:
  ~ovAsymetricEncryptionStream();
  // Encrypts what is held (completed with filler) as one block; nothing
  // when nothing is held.
  nsresult EncryptBlock();

  nsCOMPtr<nsIOutputStream> mSink;
  nsCOMPtr<ovIPublicKey> mKey;
  PRUint32 mBlockSize = 0;
  PRInt32 mPadding = -1;
  nsSecretBuffer mHeld;
};

#endif  // OV_SECURITY_SRC_OVASYMETRICENCRYPTIONSTREAM_H_
