// Smart-pointer helpers for weak references:
//   nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(obj);
//   nsCOMPtr<nsIObserver> strong = do_QueryReferent(weak, &rv);
#ifndef OV_PLATFORM_NSIWEAKREFERENCEUTILS_H_
#define OV_PLATFORM_NSIWEAKREFERENCEUTILS_H_

#include "nsCOMPtr.h"
#include "nsIWeakReference.h"

// Lets an nsCOMPtr be filled from a weak reference, or from an object's weak reference, in one
// expression. The do_ functions only pack raw pointers and an optional error slot into a small
// helper; the work happens when the nsCOMPtr calls operator() with its own IID. The helpers own
// nothing, so use them within the expression that creates them.
class nsQueryReferent final : public nsCOMPtr_helper {
 public:
  nsQueryReferent(nsIWeakReference* aWeak, nsresult* aErrorPtr) : mWeak(aWeak), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override {
    // A null weak reference gives the same error as a dead referent, so callers need no separate
    // test.
    nsresult rv = mWeak ? mWeak->QueryReferent(aIID, aResult) : NS_ERROR_NULL_POINTER;
    if (NS_FAILED(rv)) *aResult = nullptr;
    if (mErrorPtr) *mErrorPtr = rv;
    return rv;
  }

 private:
  nsIWeakReference* mWeak;
  nsresult* mErrorPtr;
};

inline nsQueryReferent do_QueryReferent(nsIWeakReference* aWeak, nsresult* aErrorPtr = nullptr) {
  return nsQueryReferent(aWeak, aErrorPtr);
}

// The object's weak reference, or null (NS_NOINTERFACE) when it offers none.
nsresult NS_GetWeakReference(nsISupports* aObject, nsIWeakReference** aResult);

class nsGetWeakReference final : public nsCOMPtr_helper {
 public:
  nsGetWeakReference(nsISupports* aObject, nsresult* aErrorPtr) : mObject(aObject), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override;

 private:
  nsISupports* mObject;
  nsresult* mErrorPtr;
};

inline nsGetWeakReference do_GetWeakReference(nsISupports* aObject, nsresult* aErrorPtr = nullptr) {
  return nsGetWeakReference(aObject, aErrorPtr);
}

#endif  // OV_PLATFORM_NSIWEAKREFERENCEUTILS_H_
