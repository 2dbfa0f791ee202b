// The AES encrypting input stream (see include/ovISymetricEncryptionStream.h).
#ifndef OV_SECURITY_SRC_OVSYMETRICENCRYPTIONSTREAM_H_
#define OV_SECURITY_SRC_OVSYMETRICENCRYPTIONSTREAM_H_

#include "nsISupports.h"
#include "ovISymetricEncryptionStream.h"
#include "security/src/ovSymmetricStreamAbstract.h"

class ovSymetricEncryptionStream final : public ovISymetricEncryptionStream, public ovSymmetricStreamAbstract {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  OV_DECL_OVISYMETRICENCRYPTIONSTREAM

  ovSymetricEncryptionStream() = default;

 private:
  ~ovSymetricEncryptionStream() = default;

  // Makes processed bytes, unless some are waiting: NS_OK with none at the
  // end of the source, NS_BASE_STREAM_WOULD_BLOCK from a source that has
  // nothing yet (what was read stays held).
  nsresult Fill();

  nsCOMPtr<nsIInputStream> mSource;
  PRBool mNonBlocking = PR_FALSE;
  bool mSourceEnded = false;
};

#endif  // OV_SECURITY_SRC_OVSYMETRICENCRYPTIONSTREAM_H_
