// A peer's identity and, when proved, its certificate.
#ifndef OV_NETWORK_CORE_SRC_OVPEERIDENTIFICATION_H_
#define OV_NETWORK_CORE_SRC_OVPEERIDENTIFICATION_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "ovIPeerIdentification.h"

class ovPeerIdentification final : public ovIPeerIdentification {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPEERIDENTIFICATION

  ovPeerIdentification() = default;
  // The certificate may be null.
  ovPeerIdentification(const nsACString& aPeerId, ovICertificate* aCertificate)
      : mPeerId(aPeerId), mCertificate(aCertificate) {}

 private:
  ~ovPeerIdentification() = default;

  nsCString mPeerId;
  nsCOMPtr<ovICertificate> mCertificate;
};

#endif  // OV_NETWORK_CORE_SRC_OVPEERIDENTIFICATION_H_
