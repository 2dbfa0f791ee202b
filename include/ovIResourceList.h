// The second interface of a resource of a list type: its items are the
// ids in the multi-valued property "Item", in order. An item is added
// once; items are loaded as resources when asked for. Any thread that
// holds the list.
#ifndef OV_INCLUDE_OVIRESOURCELIST_H_
#define OV_INCLUDE_OVIRESOURCELIST_H_

#include "nsISupports.h"

class nsISimpleEnumerator;
class ovIResource;
class ovIResourceQuery;

#define OV_IRESOURCELIST_IID \
  { 0x8c3f5e27, 0x1b04, 0x4a9e, { 0xb7, 0x62, 0xd1, 0x0a, 0x4f, 0x93, 0x25, 0xe8 } }

class ovIResourceList : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCELIST_IID)

  NS_IMETHOD GetCount(PRUint32* aResult) = 0;
  // The item resources in order (items no longer stored are skipped).
  NS_IMETHOD GetItems(nsISimpleEnumerator** aResult) = 0;
  // Always null.
  NS_IMETHOD GetQuery(ovIResourceQuery** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE past the last item or for an item not stored.
  NS_IMETHOD GetItem(PRUint32 aIndex, ovIResource** aResult) = 0;
  NS_IMETHOD AddItem(ovIResource* aItem) = 0;
  NS_IMETHOD InsertItemAt(PRUint32 aIndex, ovIResource* aItem) = 0;  // NS_ERROR_NOT_IMPLEMENTED
  // NS_ERROR_NOT_AVAILABLE for an item not in the list.
  NS_IMETHOD RemoveItem(ovIResource* aItem) = 0;
  NS_IMETHOD RemoveItemAt(PRUint32 aIndex) = 0;
  NS_IMETHOD ClearItems() = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCELIST_H_
