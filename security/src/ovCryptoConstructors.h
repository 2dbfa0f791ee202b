// Row constructors of the identity, signing, stream, trust and banner
// components, for the module's component table (each is defined in its
// component's own source, so this header may be included anywhere):
//
//   row 47  ovUserCredentialsConstructor
//   row 48  ovSignUtilConstructor
//   row 49  ovAsymetricDecryptionStreamConstructor
//   row 50  ovAsymetricEncryptionStreamConstructor
//   row 53  ovPeerBannerConstructor
//   row 56  ovSymetricKeyConstructor
//   row 57  ovSymetricDecryptionStreamConstructor
//   row 58  ovSymetricEncryptionStreamConstructor
//   row 61  ovInternalPasswordPromptConstructor
//   row 62  ovTrustDomainManagerConstructor
//
// All plain: no Init step, no registration hooks. Each refuses
// aggregation, makes a new object and queries it for aIID (a failed query
// destroys it).
#ifndef OV_SECURITY_SRC_OVCRYPTOCONSTRUCTORS_H_
#define OV_SECURITY_SRC_OVCRYPTOCONSTRUCTORS_H_

#include <new>

#include "nsCOMPtr.h"
#include "nsISupports.h"

nsresult ovUserCredentialsConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSignUtilConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovAsymetricDecryptionStreamConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovAsymetricEncryptionStreamConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovPeerBannerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSymetricKeyConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSymetricDecryptionStreamConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovSymetricEncryptionStreamConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovInternalPasswordPromptConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovTrustDomainManagerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

// Defines _class##Constructor in the component's source.
#define OV_CRYPTO_CONSTRUCTOR(_class)                                         \
  nsresult _class##Constructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) { \
    if (!aResult) return NS_ERROR_NULL_POINTER;                                \
    *aResult = nullptr;                                                        \
    if (aOuter) return NS_ERROR_NO_AGGREGATION;                                \
    nsRefPtr<_class> instance = new (std::nothrow) _class();                   \
    if (!instance) return NS_ERROR_OUT_OF_MEMORY;                              \
    return instance->QueryInterface(aIID, aResult);                            \
  }

#endif  // OV_SECURITY_SRC_OVCRYPTOCONSTRUCTORS_H_
