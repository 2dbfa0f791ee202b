// Forward-only walk over objects. GetNext past the end gives
// NS_ERROR_FAILURE; each element is handed out with a reference of its own.
#ifndef OV_PLATFORM_NSISIMPLEENUMERATOR_H_
#define OV_PLATFORM_NSISIMPLEENUMERATOR_H_

#include "nsISupports.h"

#define NS_ISIMPLEENUMERATOR_IID \
  { 0xd1899240, 0xf9d2, 0x11d2, { 0xbd, 0xd6, 0x00, 0x00, 0x64, 0x65, 0x73, 0x74 } }

class nsISimpleEnumerator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISIMPLEENUMERATOR_IID)

  NS_IMETHOD HasMoreElements(PRBool* aResult) = 0;
  NS_IMETHOD GetNext(nsISupports** aResult) = 0;
};

#define NS_DECL_NSISIMPLEENUMERATOR                     \
  NS_IMETHOD HasMoreElements(PRBool* aResult) override; \
  NS_IMETHOD GetNext(nsISupports** aResult) override;

#endif  // OV_PLATFORM_NSISIMPLEENUMERATOR_H_
