// Row constructors of the security components built here, for the
// module's component table (OV_MODULE_FACTORY(row, constructor)) and for
// tests that register them by hand. All are plain: no aggregation, a new
// object, queried for aIID (a failed query destroys it).
//
//   row 46  ovCertificationUtilConstructor       @ovelandi/security/certification-util;1
//   row 51  ovCertificateConstructor             @ovelandi/security/certificate;1
//   row 52  ovCertificateRequestConstructor      @ovelandi/security/cert-req;1
//   row 54  ovPublicKeyConstructor               @ovelandi/security/public-key;1
//   row 55  ovPrivateKeyConstructor              @ovelandi/security/private-key;1
//   row 59  ovSecuredRandomGeneratorConstructor  @ovelandi/security/random;1 (used as a service)
//   row 60  ovHashUtilConstructor                @ovelandi/security/hash-util;1
#ifndef OV_SECURITY_SRC_OVSECURITYCONSTRUCTORS_H_
#define OV_SECURITY_SRC_OVSECURITYCONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovCertificationUtilConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovCertificateConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovCertificateRequestConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovPublicKeyConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovPrivateKeyConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSecuredRandomGeneratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovHashUtilConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_SECURITY_SRC_OVSECURITYCONSTRUCTORS_H_
