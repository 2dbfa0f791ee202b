// Creating instances into smart pointers:
//   nsCOMPtr<nsIMutableArray> a = do_CreateInstance("@mozilla.org/array;1", &rv);
// Before NS_InitXPCOM2 (and after NS_ShutdownXPCOM) every request gives
// NS_ERROR_NOT_INITIALIZED.
#ifndef OV_PLATFORM_NSCOMPONENTMANAGERUTILS_H_
#define OV_PLATFORM_NSCOMPONENTMANAGERUTILS_H_

#include "nsCOMPtr.h"
#include "nsIComponentManager.h"

// Direct calls on the running component manager.
nsresult NS_CreateInstanceByContractID(const char* aContractID, nsISupports* aOuter, REFNSIID aIID,
                                       void** aResult);
nsresult NS_CreateInstanceByCID(REFNSCID aClass, nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult NS_GetClassObjectByContractID(const char* aContractID, REFNSIID aIID, void** aResult);
nsresult NS_GetClassObjectByCID(REFNSCID aClass, REFNSIID aIID, void** aResult);

// Carries the arguments of a creation request until an nsCOMPtr supplies the IID of its interface.
// Building the helper creates nothing; the request is made in operator(), once per call.
class nsCreateInstanceByContractID final : public nsCOMPtr_helper {
 public:
  nsCreateInstanceByContractID(const char* aContractID, nsISupports* aOuter, nsresult* aErrorPtr)
      : mContractID(aContractID), mOuter(aOuter), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override {
    nsresult rv = NS_CreateInstanceByContractID(mContractID, mOuter, aIID, aResult);
    // Written on success as well as failure, so the caller's variable needs no initial value once
    // a smart pointer has been filled from the helper.
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  // Only the pointer is kept, not the text. The string, the outer object and the error variable
  // must all outlive the helper, as they do when it is used up within one statement.
  const char* mContractID;
  nsISupports* mOuter;
  nsresult* mErrorPtr;
};

class nsCreateInstanceByCID final : public nsCOMPtr_helper {
 public:
  nsCreateInstanceByCID(const nsCID& aCID, nsISupports* aOuter, nsresult* aErrorPtr)
      : mCID(aCID), mOuter(aOuter), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override {
    nsresult rv = NS_CreateInstanceByCID(mCID, mOuter, aIID, aResult);
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  // A reference, not a copy: a helper stored beyond the statement would dangle if it was built
  // from a temporary nsCID.
  const nsCID& mCID;
  nsISupports* mOuter;
  nsresult* mErrorPtr;
};

// Fetches the class object, the factory that makes instances, rather than an instance. It takes no
// outer object because aggregation concerns a single instance.
class nsGetClassObjectByContractID final : public nsCOMPtr_helper {
 public:
  nsGetClassObjectByContractID(const char* aContractID, nsresult* aErrorPtr)
      : mContractID(aContractID), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override {
    nsresult rv = NS_GetClassObjectByContractID(mContractID, aIID, aResult);
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  const char* mContractID;
  nsresult* mErrorPtr;
};

inline nsCreateInstanceByContractID do_CreateInstance(const char* aContractID,
                                                      nsresult* aErrorPtr = nullptr) {
  return nsCreateInstanceByContractID(aContractID, nullptr, aErrorPtr);
}
// The error pointer has no default here, so a call with two arguments selects the overload above
// and its second argument is the error pointer. To pass an outer object, give all three, with a
// null error pointer if the code is not wanted.
inline nsCreateInstanceByContractID do_CreateInstance(const char* aContractID, nsISupports* aOuter,
                                                      nsresult* aErrorPtr) {
  return nsCreateInstanceByContractID(aContractID, aOuter, aErrorPtr);
}
inline nsCreateInstanceByCID do_CreateInstance(const nsCID& aCID, nsresult* aErrorPtr = nullptr) {
  return nsCreateInstanceByCID(aCID, nullptr, aErrorPtr);
}
inline nsCreateInstanceByCID do_CreateInstance(const nsCID& aCID, nsISupports* aOuter,
                                               nsresult* aErrorPtr) {
  return nsCreateInstanceByCID(aCID, aOuter, aErrorPtr);
}
inline nsGetClassObjectByContractID do_GetClassObject(const char* aContractID,
                                                      nsresult* aErrorPtr = nullptr) {
  return nsGetClassObjectByContractID(aContractID, aErrorPtr);
}

// The IID is taken from the type of aResult, so the interface requested and the pointer that
// receives it cannot disagree. The caller gets a raw pointer and, on success, owns its reference;
// getter_AddRefs does not match T** during deduction, so pass the address of a raw pointer.
template <class T>
inline nsresult CallCreateInstance(const char* aContractID, nsISupports* aOuter, T** aResult) {
  return NS_CreateInstanceByContractID(aContractID, aOuter, NS_GET_IID(T),
                                       reinterpret_cast<void**>(aResult));
}
// Forwards with a null outer object, meaning no aggregation; T is deduced again from aResult in
// the longer form.
template <class T>
inline nsresult CallCreateInstance(const char* aContractID, T** aResult) {
  return CallCreateInstance(aContractID, nullptr, aResult);
}
template <class T>
inline nsresult CallCreateInstance(const nsCID& aCID, nsISupports* aOuter, T** aResult) {
  return NS_CreateInstanceByCID(aCID, aOuter, NS_GET_IID(T), reinterpret_cast<void**>(aResult));
}
template <class T>
inline nsresult CallCreateInstance(const nsCID& aCID, T** aResult) {
  return CallCreateInstance(aCID, nullptr, aResult);
}
// Here T is an interface of the class object, such as a factory interface, not one of the
// instances it makes.
template <class T>
inline nsresult CallGetClassObject(const char* aContractID, T** aResult) {
  return NS_GetClassObjectByContractID(aContractID, NS_GET_IID(T), reinterpret_cast<void**>(aResult));
}
template <class T>
inline nsresult CallGetClassObject(const nsCID& aCID, T** aResult) {
  return NS_GetClassObjectByCID(aCID, NS_GET_IID(T), reinterpret_cast<void**>(aResult));
}

#endif  // OV_PLATFORM_NSCOMPONENTMANAGERUTILS_H_
