// Read-only indexed list of objects. Indexes past the end give
// NS_ERROR_ILLEGAL_VALUE; elements held weakly that died give
// NS_ERROR_NOT_AVAILABLE from QueryElementAt and are skipped by Enumerate.
#ifndef OV_PLATFORM_NSIARRAY_H_
#define OV_PLATFORM_NSIARRAY_H_

#include "nsISupports.h"

class nsISimpleEnumerator;

#define NS_IARRAY_IID \
  { 0x114744d9, 0xc369, 0x456e, { 0xb5, 0x5a, 0x52, 0xfe, 0x52, 0x88, 0x0d, 0x2d } }

class nsIArray : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IARRAY_IID)

  NS_IMETHOD GetLength(PRUint32* aLength) = 0;
  NS_IMETHOD QueryElementAt(PRUint32 aIndex, REFNSIID aIID, void** aResult) = 0;
  // First index at or after aStartIndex holding the very pointer aElement;
  // NS_ERROR_FAILURE when there is none.
  NS_IMETHOD IndexOf(PRUint32 aStartIndex, nsISupports* aElement, PRUint32* aResult) = 0;
  // Over a snapshot of the elements.
  NS_IMETHOD Enumerate(nsISimpleEnumerator** aResult) = 0;
};

#define NS_DECL_NSIARRAY                                                                       \
  NS_IMETHOD GetLength(PRUint32* aLength) override;                                            \
  NS_IMETHOD QueryElementAt(PRUint32 aIndex, REFNSIID aIID, void** aResult) override;          \
  NS_IMETHOD IndexOf(PRUint32 aStartIndex, nsISupports* aElement, PRUint32* aResult) override; \
  NS_IMETHOD Enumerate(nsISimpleEnumerator** aResult) override;

#endif  // OV_PLATFORM_NSIARRAY_H_
