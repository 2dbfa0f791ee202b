#include "security/src/ovSecurityConstructors.h"

#include <new>

#include "security/src/ovCertificate.h"
#include "security/src/ovCertificateRequest.h"
#include "security/src/ovCertificationUtil.h"
#include "security/src/ovHashUtil.h"
#include "security/src/ovPrivateKey.h"
#include "security/src/ovPublicKey.h"
#include "security/src/ovSecuredRandomGenerator.h"

namespace {

template <class T>
nsresult Construct(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (!aResult) return NS_ERROR_NULL_POINTER;
  *aResult = nullptr;
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  T* inst = new (std::nothrow) T();
  if (!inst) return NS_ERROR_OUT_OF_MEMORY;
  inst->AddRef();
  nsresult rv = inst->QueryInterface(aIID, aResult);
  inst->Release();
  return rv;
}

}  // namespace

nsresult ovCertificationUtilConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovCertificationUtil>(aOuter, aIID, aResult);
}
nsresult ovCertificateConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovCertificate>(aOuter, aIID, aResult);
}
nsresult ovCertificateRequestConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovCertificateRequest>(aOuter, aIID, aResult);
}
nsresult ovPublicKeyConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovPublicKey>(aOuter, aIID, aResult);
}
nsresult ovPrivateKeyConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovPrivateKey>(aOuter, aIID, aResult);
}
nsresult ovSecuredRandomGeneratorConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovSecuredRandomGenerator>(aOuter, aIID, aResult);
}
nsresult ovHashUtilConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  return Construct<ovHashUtil>(aOuter, aIID, aResult);
}
