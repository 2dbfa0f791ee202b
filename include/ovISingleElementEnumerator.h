// Enumerates one element once, `@ovelandi/core/single-element-enumerator;1`.
// GetNext hands the element out and then holds none (a second call answers
// NS_ERROR_NOT_AVAILABLE); Init holds a new one. One thread at a time.
#ifndef OV_INCLUDE_OVISINGLEELEMENTENUMERATOR_H_
#define OV_INCLUDE_OVISINGLEELEMENTENUMERATOR_H_

#include "nsISimpleEnumerator.h"

#define OV_SINGLEELEMENTENUMERATOR_CONTRACTID "@ovelandi/core/single-element-enumerator;1"

#define OV_ISINGLEELEMENTENUMERATOR_IID \
  { 0x0475f480, 0x8371, 0x475e, { 0xad, 0xfc, 0x3a, 0x41, 0x5d, 0x70, 0x3c, 0x6e } }

class ovISingleElementEnumerator : public nsISimpleEnumerator {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISINGLEELEMENTENUMERATOR_IID)

  NS_IMETHOD Init(nsISupports* aElement) = 0;
};

#define OV_DECL_OVISINGLEELEMENTENUMERATOR NS_IMETHOD Init(nsISupports* aElement) override;

#endif  // OV_INCLUDE_OVISINGLEELEMENTENUMERATOR_H_
