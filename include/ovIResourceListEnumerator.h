// Resources handed out in order from a list of ids (each loaded through
// the database service when the walk reaches it; ids no longer stored are
// skipped) or, without ids, from resources appended to it.
// `@ovelandi/resource/list-enumerator;1`, a new object each. Walks both
// ways; the walking operations fail with NS_ERROR_UNEXPECTED while the
// database service is not set. One thread at a time.
#ifndef OV_INCLUDE_OVIRESOURCELISTENUMERATOR_H_
#define OV_INCLUDE_OVIRESOURCELISTENUMERATOR_H_

#include "nsISimpleEnumerator.h"

class ovIResource;

#define OV_RESOURCELISTENUMERATOR_CONTRACTID "@ovelandi/resource/list-enumerator;1"

#define OV_IRESOURCELISTENUMERATOR_IID \
  { 0x2a7d19e4, 0x5c63, 0x4f80, { 0x93, 0x1b, 0x6e, 0xc2, 0x08, 0x5d, 0xa7, 0x31 } }

class ovIResourceListEnumerator : public nsISimpleEnumerator {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCELISTENUMERATOR_IID)

  NS_IMETHOD HasPrevious(PRBool* aResult) = 0;
  // NS_ERROR_UNEXPECTED unless HasPrevious found one (GetNext likewise).
  NS_IMETHOD GetPrevious(nsISupports** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE for a resource not in the list.
  NS_IMETHOD SeekTo(ovIResource* aResource) = 0;
  // The ids, or the appended resources when there are no ids.
  NS_IMETHOD GetItemCount(PRUint32* aResult) = 0;
  // -1 before the first element.
  NS_IMETHOD GetPosition(PRInt32* aResult) = 0;
  NS_IMETHOD InitWithIds(PRUint32 aCount, const char** aIds) = 0;
  // Every element must be an ovIResource.
  NS_IMETHOD AppendResources(nsISimpleEnumerator* aResources) = 0;
};

#endif  // OV_INCLUDE_OVIRESOURCELISTENUMERATOR_H_
