// Joins items and whole enumerators into one enumeration,
// `@ovelandi/core/appending-enumerator;1`. An added nsISimpleEnumerator is
// opened and its elements handed out in turn (an empty one is skipped);
// any other item is handed out itself. Items may be added while
// enumerating and are consumed as they are handed out. Past the end
// GetNext answers NS_ERROR_NOT_AVAILABLE. One thread at a time.
#ifndef OV_INCLUDE_OVIAPPENDINGENUMERATOR_H_
#define OV_INCLUDE_OVIAPPENDINGENUMERATOR_H_

#include "nsISimpleEnumerator.h"

#define OV_APPENDINGENUMERATOR_CONTRACTID "@ovelandi/core/appending-enumerator;1"

#define OV_IAPPENDINGENUMERATOR_IID \
  { 0x12281bae, 0xd883, 0x4a5f, { 0xa6, 0x60, 0xf6, 0x58, 0x4e, 0x98, 0xb1, 0xa6 } }

class ovIAppendingEnumerator : public nsISimpleEnumerator {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IAPPENDINGENUMERATOR_IID)

  NS_IMETHOD Add(nsISupports* aItem) = 0;
};

#define OV_DECL_OVIAPPENDINGENUMERATOR NS_IMETHOD Add(nsISupports* aItem) override;

#endif  // OV_INCLUDE_OVIAPPENDINGENUMERATOR_H_
