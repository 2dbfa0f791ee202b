// One NSS certificate behind ovICertificate (see include/ovICertificate.h).
#ifndef OV_SECURITY_SRC_OVCERTIFICATE_H_
#define OV_SECURITY_SRC_OVCERTIFICATE_H_

#include "ovICertificate.h"

#include <prtime.h>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsISupportsImpl.h"
#include "ovIPrivateKey.h"

class ovCertificate final : public ovICertificate {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICERTIFICATE

  ovCertificate() = default;
  // Takes ownership of aCertificate.
  explicit ovCertificate(CERTCertificate* aCertificate) : mCert(aCertificate) {}

  // The most InitFromPackage reads: a certificate chain is a few kilobytes.
  static constexpr size_t kPackageLimit = 1u << 20;
  // The arena in which alternative names are encoded and decoded.
  static constexpr unsigned long kAltNameArena = 2048;

 private:
  ~ovCertificate();
  void ReleaseCertificate();
  nsresult GetAltName(int aWhich, nsACString& aName);

  CERTCertificate* mCert = nullptr;
  nsCOMPtr<ovIPrivateKey> mPrivateKey;
};

// The end of a validity that starts at aStart and lasts aMonths calendar
// months: the month field moves and the year follows (December plus 13
// months is January of the year after next), at the same time of day; a
// day that the target month lacks rolls into the next month.
PRTime OV_AddCalendarMonths(PRTime aStart, PRInt32 aMonths);

// The clock that Issue starts validities at; null restores PR_Now. For
// tests that need a particular date.
void OV_SetCertificateClock(PRTime (*aNow)());

#endif  // OV_SECURITY_SRC_OVCERTIFICATE_H_
