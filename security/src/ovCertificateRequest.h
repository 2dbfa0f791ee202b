// A PKCS#10 request behind ovICertificateRequest (see
// include/ovICertificateRequest.h).
#ifndef OV_SECURITY_SRC_OVCERTIFICATEREQUEST_H_
#define OV_SECURITY_SRC_OVCERTIFICATEREQUEST_H_

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsISupportsImpl.h"
#include "ovICertificateRequest.h"
#include "ovIPrivateKey.h"

class ovCertificateRequest final : public ovICertificateRequest {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICERTIFICATEREQUEST

  ovCertificateRequest() = default;

  // Chunk size for PORT_NewArena, not a limit: an arena grows past 2048 bytes when a request needs
  // it.
  static constexpr unsigned long kEncodingArena = 2048;

 private:
  ~ovCertificateRequest();
  void Clear();

  CERTCertificateRequest* mRequest = nullptr;
  // Signs in WriteToStream. Null after InitFromStream, so a request that was read in cannot be
  // written out.
  nsCOMPtr<ovIPrivateKey> mPrivateKey;
};

#endif  // OV_SECURITY_SRC_OVCERTIFICATEREQUEST_H_
