/*
 * Gives each security component a constructor function of the same shape, which passes its
 * arguments to NS_ConstructComponent for one concrete class. The concrete headers are needed here
 * because the template creates the objects; users of the functions need none of them.
 */
#include "security/src/ovSecurityConstructors.h"

#include <new>

#include "nsIGenericFactory.h"

#include "security/src/ovCertificate.h"
#include "security/src/ovCertificateRequest.h"
#include "security/src/ovCertificationUtil.h"
#include "security/src/ovHashUtil.h"
#include "security/src/ovPrivateKey.h"
#include "security/src/ovPublicKey.h"
#include "security/src/ovSecuredRandomGenerator.h"

nsresult ovCertificationUtilConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovCertificationUtil>(aOuter, aIID, aResult);
}
nsresult ovCertificateConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovCertificate>(aOuter, aIID, aResult);
}
nsresult ovCertificateRequestConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovCertificateRequest>(aOuter, aIID, aResult);
}
nsresult ovPublicKeyConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovPublicKey>(aOuter, aIID, aResult);
}
// The new object holds no key until SetNative or one of the generating methods supplies it.
nsresult ovPrivateKeyConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovPrivateKey>(aOuter, aIID, aResult);
}
// The new generator refuses to draw until its Init has succeeded, so creating it is not enough.
nsresult ovSecuredRandomGeneratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovSecuredRandomGenerator>(aOuter, aIID, aResult);
}
nsresult ovHashUtilConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return NS_ConstructComponent<ovHashUtil>(aOuter, aIID, aResult);
}
