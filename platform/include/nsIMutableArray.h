// An nsIArray that can be changed. aWeak stores a weak reference to the
// element (which must support nsISupportsWeakReference, otherwise
// NS_ERROR_FAILURE). Null elements are allowed when held strongly.
// "@mozilla.org/array;1" is one thread's array (no locking).
#ifndef OV_PLATFORM_NSIMUTABLEARRAY_H_
#define OV_PLATFORM_NSIMUTABLEARRAY_H_

#include "nsIArray.h"

#define NS_IMUTABLEARRAY_IID \
  { 0xaf059da0, 0xc85b, 0x40ec, { 0xaf, 0x07, 0xae, 0x4b, 0xfd, 0xc1, 0x92, 0xcc } }

#define NS_ARRAY_CONTRACTID "@mozilla.org/array;1"
#define NS_ARRAY_CID \
  { 0x9ac86431, 0x725c, 0x4a56, { 0x91, 0x7d, 0xb3, 0xb1, 0x65, 0xf0, 0x52, 0x5c } }

class nsIMutableArray : public nsIArray {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_IMUTABLEARRAY_IID)

  NS_IMETHOD AppendElement(nsISupports* aElement, PRBool aWeak) = 0;
  NS_IMETHOD RemoveElementAt(PRUint32 aIndex) = 0;
  // aIndex may equal the length (appends).
  NS_IMETHOD InsertElementAt(nsISupports* aElement, PRUint32 aIndex, PRBool aWeak) = 0;
  NS_IMETHOD ReplaceElementAt(nsISupports* aElement, PRUint32 aIndex, PRBool aWeak) = 0;
  NS_IMETHOD Clear() = 0;
};

#define NS_DECL_NSIMUTABLEARRAY                                                                \
  NS_IMETHOD AppendElement(nsISupports* aElement, PRBool aWeak) override;                      \
  NS_IMETHOD RemoveElementAt(PRUint32 aIndex) override;                                        \
  NS_IMETHOD InsertElementAt(nsISupports* aElement, PRUint32 aIndex, PRBool aWeak) override;   \
  NS_IMETHOD ReplaceElementAt(nsISupports* aElement, PRUint32 aIndex, PRBool aWeak) override;  \
  NS_IMETHOD Clear() override;

// A new empty "@mozilla.org/array;1" without a lookup.
nsresult NS_NewArray(nsIMutableArray** aResult);

#endif  // OV_PLATFORM_NSIMUTABLEARRAY_H_
