// Fetching services into smart pointers:
//   nsCOMPtr<nsIObserverService> obs = do_GetService("@mozilla.org/observer-service;1", &rv);
// Before NS_InitXPCOM2 (and after NS_ShutdownXPCOM) every request gives
// NS_ERROR_NOT_INITIALIZED.
#ifndef OV_PLATFORM_NSSERVICEMANAGERUTILS_H_
#define OV_PLATFORM_NSSERVICEMANAGERUTILS_H_

#include "nsCOMPtr.h"
#include "nsIServiceManager.h"

// Direct calls on the running service manager.
nsresult NS_GetServiceByContractID(const char* aContractID, REFNSIID aIID, void** aResult);
nsresult NS_GetServiceByCID(REFNSCID aClass, REFNSIID aIID, void** aResult);

// Building the helper looks nothing up; it only carries the contract ID and the error pointer. The
// lookup runs in operator(), once the receiving smart pointer supplies the IID of its own
// interface type.
class nsGetServiceByContractID final : public nsCOMPtr_helper {
 public:
  nsGetServiceByContractID(const char* aContractID, nsresult* aErrorPtr)
      : mContractID(aContractID), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override {
    nsresult rv = NS_GetServiceByContractID(mContractID, aIID, aResult);
    // Written on success as well as failure, so an old value in the caller's rv does not survive.
    // A null pointer means the caller does not want the code.
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  // Borrowed, not copied: the characters must stay alive until operator() has run.
  const char* mContractID;
  nsresult* mErrorPtr;
};

class nsGetServiceByCID final : public nsCOMPtr_helper {
 public:
  nsGetServiceByCID(const nsCID& aCID, nsresult* aErrorPtr) : mCID(aCID), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override {
    nsresult rv = NS_GetServiceByCID(mCID, aIID, aResult);
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  // A reference to the caller's CID, which must therefore outlive the helper.
  const nsCID& mCID;
  nsresult* mErrorPtr;
};

inline nsGetServiceByContractID do_GetService(const char* aContractID, nsresult* aErrorPtr = nullptr) {
  return nsGetServiceByContractID(aContractID, aErrorPtr);
}
inline nsGetServiceByCID do_GetService(const nsCID& aCID, nsresult* aErrorPtr = nullptr) {
  return nsGetServiceByCID(aCID, aErrorPtr);
}

template <class T>
inline nsresult CallGetService(const char* aContractID, T** aResult) {
  // Unlike do_GetService this runs the lookup at once. The IID is taken from T, which keeps the
  // pointer written through the cast in step with the caller's type.
  return NS_GetServiceByContractID(aContractID, NS_GET_IID(T), reinterpret_cast<void**>(aResult));
}
template <class T>
inline nsresult CallGetService(const nsCID& aCID, T** aResult) {
  return NS_GetServiceByCID(aCID, NS_GET_IID(T), reinterpret_cast<void**>(aResult));
}

#endif  // OV_PLATFORM_NSSERVICEMANAGERUTILS_H_
