// Hands out interfaces that an object can reach but need not implement
// itself (a window context, a channel's callbacks). GetInterface may answer
// with another object than the one asked; NS_NOINTERFACE when it knows none.
#ifndef OV_PLATFORM_NSIINTERFACEREQUESTOR_H_
#define OV_PLATFORM_NSIINTERFACEREQUESTOR_H_

#include "nsCOMPtr.h"
#include "nsISupports.h"

#define NS_IINTERFACEREQUESTOR_IID \
  { 0x033a1470, 0x8b2a, 0x11d3, { 0xaf, 0x88, 0x00, 0xa0, 0x24, 0xff, 0xc0, 0x8c } }

class nsIInterfaceRequestor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IINTERFACEREQUESTOR_IID)

  // On success *aResult holds a reference of its own.
  NS_IMETHOD GetInterface(REFNSIID aIID, void** aResult) = 0;
};

#define NS_DECL_NSIINTERFACEREQUESTOR NS_IMETHOD GetInterface(REFNSIID aIID, void** aResult) override;

// Fills a smart pointer from a requestor: nsCOMPtr<nsIPrompt> p = do_GetInterface(ctx);
class nsGetInterface final : public nsCOMPtr_helper {
 public:
  nsGetInterface(nsISupports* aSource, nsresult* aErrorPtr) : mSource(aSource), mErrorPtr(aErrorPtr) {}
  nsresult operator()(const nsIID& aIID, void** aResult) const override;

 private:
  nsISupports* mSource;
  nsresult* mErrorPtr;
};

inline nsresult nsGetInterface::operator()(const nsIID& aIID, void** aResult) const {
  *aResult = nullptr;
  nsresult rv = NS_ERROR_NULL_POINTER;
  if (mSource) {
    void* raw = nullptr;
    rv = mSource->QueryInterface(NS_GET_IID(nsIInterfaceRequestor), &raw);
    if (NS_SUCCEEDED(rv)) {
      auto* requestor = static_cast<nsIInterfaceRequestor*>(raw);
      rv = requestor->GetInterface(aIID, aResult);
      requestor->Release();
    }
  }
  if (NS_FAILED(rv)) *aResult = nullptr;
  if (mErrorPtr) *mErrorPtr = rv;
  return rv;
}

inline nsGetInterface do_GetInterface(nsISupports* aSource, nsresult* aErrorPtr = nullptr) {
  return nsGetInterface(aSource, aErrorPtr);
}

#endif  // OV_PLATFORM_NSIINTERFACEREQUESTOR_H_
