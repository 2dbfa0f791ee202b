// The trust domains: the certificate authorities whose certificates are
// accepted from peers (see include/ovITrustDomainManager.h).
#ifndef OV_SECURITY_SRC_OVTRUSTDOMAINMANAGER_H_
#define OV_SECURITY_SRC_OVTRUSTDOMAINMANAGER_H_

#include <vector>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "core/src/ovLocks.h"
#include "ovICertificate.h"
#include "ovITrustDomainManager.h"

class ovTrustDomainManager final : public ovITrustDomainManager {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITRUSTDOMAINMANAGER

  ovTrustDomainManager() = default;

 private:
  ~ovTrustDomainManager() = default;

  struct Entry {
    // As the caller named it: the domain whose authority it is.
    nsCString nickname;
    nsCOMPtr<ovICertificate> certificate;
  };
  // IsTrusted against every entry, or only those named aDomain.
  nsresult Check(ovICertificate* aCertificate, const nsACString* aDomain, PRBool* aTrusted) OV_EXCLUDES(mLock);

  ovMutex mLock;
  std::vector<Entry> mTrusted OV_GUARDED_BY(mLock);
};

#endif  // OV_SECURITY_SRC_OVTRUSTDOMAINMANAGER_H_
