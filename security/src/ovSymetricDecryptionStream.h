// The AES decrypting output stream (see include/ovISymetricDecryptionStream.h).
#ifndef OV_SECURITY_SRC_OVSYMETRICDECRYPTIONSTREAM_H_
#define OV_SECURITY_SRC_OVSYMETRICDECRYPTIONSTREAM_H_

#include "nsISupports.h"
#include "ovISymetricDecryptionStream.h"
#include "security/src/ovSymmetricStreamAbstract.h"

class ovSymetricDecryptionStream final : public ovISymetricDecryptionStream, public ovSymmetricStreamAbstract {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  OV_DECL_OVISYMETRICDECRYPTIONSTREAM

  ovSymetricDecryptionStream() = default;

 private:
  ~ovSymetricDecryptionStream() = default;

  // Decrypts the whole blocks held and hands the plain bytes to the sink.
  nsresult Drain();
  // How many of aOffered cipher bytes the next step takes.
  PRUint32 Room(PRUint32 aOffered) const;

  nsCOMPtr<nsIOutputStream> mSink;
};

#endif  // OV_SECURITY_SRC_OVSYMETRICDECRYPTIONSTREAM_H_
