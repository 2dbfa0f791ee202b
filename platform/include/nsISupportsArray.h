// An ordered list of strong references, "@mozilla.org/supports-array;1".
// Unlike "@mozilla.org/array;1" it may be shared between threads: every
// operation takes the array's own lock, and elements are released after
// it is dropped. Null elements are kept as they are. Indexes past the end
// give NS_ERROR_ILLEGAL_VALUE; GetElementAt hands out a reference.
#ifndef OV_PLATFORM_NSISUPPORTSARRAY_H_
#define OV_PLATFORM_NSISUPPORTSARRAY_H_

#include "nsISupports.h"

class nsISimpleEnumerator;

#define NS_ISUPPORTSARRAY_IID \
  { 0x0441bd6e, 0x2b31, 0x4a94, { 0xb3, 0xf1, 0x6b, 0x21, 0x57, 0xb6, 0xdb, 0xb2 } }

#define NS_SUPPORTSARRAY_CONTRACTID "@mozilla.org/supports-array;1"
#define NS_SUPPORTSARRAY_CID \
  { 0x45c0d2f0, 0x79dc, 0x4eb7, { 0x9b, 0x99, 0x21, 0xc0, 0x87, 0xf5, 0x37, 0xbb } }

class nsISupportsArray : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISUPPORTSARRAY_IID)

  NS_IMETHOD Count(PRUint32* aCount) = 0;
  NS_IMETHOD GetElementAt(PRUint32 aIndex, nsISupports** aResult) = 0;
  // The element queried for aIID (NS_ERROR_NULL_POINTER for a null one).
  NS_IMETHOD QueryElementAt(PRUint32 aIndex, REFNSIID aIID, void** aResult) = 0;
  NS_IMETHOD AppendElement(nsISupports* aElement) = 0;
  // aIndex may equal the count (appends).
  NS_IMETHOD InsertElementAt(nsISupports* aElement, PRUint32 aIndex) = 0;
  NS_IMETHOD ReplaceElementAt(nsISupports* aElement, PRUint32 aIndex) = 0;
  NS_IMETHOD RemoveElementAt(PRUint32 aIndex) = 0;
  // The first index holding the very pointer aElement; NS_ERROR_NOT_AVAILABLE
  // when none does.
  NS_IMETHOD IndexOf(nsISupports* aElement, PRUint32* aResult) = 0;
  NS_IMETHOD Clear() = 0;
  // Over a snapshot of the elements.
  NS_IMETHOD Enumerate(nsISimpleEnumerator** aResult) = 0;
};

#define NS_DECL_NSISUPPORTSARRAY                                                         \
  NS_IMETHOD Count(PRUint32* aCount) override;                                           \
  NS_IMETHOD GetElementAt(PRUint32 aIndex, nsISupports** aResult) override;              \
  NS_IMETHOD QueryElementAt(PRUint32 aIndex, REFNSIID aIID, void** aResult) override;    \
  NS_IMETHOD AppendElement(nsISupports* aElement) override;                              \
  NS_IMETHOD InsertElementAt(nsISupports* aElement, PRUint32 aIndex) override;           \
  NS_IMETHOD ReplaceElementAt(nsISupports* aElement, PRUint32 aIndex) override;          \
  NS_IMETHOD RemoveElementAt(PRUint32 aIndex) override;                                  \
  NS_IMETHOD IndexOf(nsISupports* aElement, PRUint32* aResult) override;                 \
  NS_IMETHOD Clear() override;                                                           \
  NS_IMETHOD Enumerate(nsISimpleEnumerator** aResult) override;

// A new empty array without a lookup.
nsresult NS_NewSupportsArray(nsISupportsArray** aResult);

#endif  // OV_PLATFORM_NSISUPPORTSARRAY_H_
