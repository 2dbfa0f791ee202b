// Resources keyed by id in the order they were added, for the user
// interface, `@ovelandi/resource/hashed-array;1` (a new object each): an
// nsIMutableArray of resources and nsIProperties by id. Adding an id again
// moves it to the end with the new object. One thread at a time.
#ifndef OV_RESOURCE_SRC_OVHASHEDRESOURCEARRAY_H_
#define OV_RESOURCE_SRC_OVHASHEDRESOURCEARRAY_H_

#include "nsIMutableArray.h"
#include "nsIProperties.h"
#include "resource/src/ovOrderedInterfaceHashtable.h"

class ovHashedResourceArray final : public nsIMutableArray, public nsIProperties {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIARRAY
  NS_DECL_NSIMUTABLEARRAY
  NS_DECL_NSIPROPERTIES

  ovHashedResourceArray() { mTable.Init(); }

 private:
  ~ovHashedResourceArray() = default;
  ovOrderedInterfaceHashtable mTable;
};

#endif  // OV_RESOURCE_SRC_OVHASHEDRESOURCEARRAY_H_
