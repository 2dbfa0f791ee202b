// Enumerates the referents of an array of weak references,
// `@ovelandi/core/weak-reference-enumerator;1`, over a snapshot taken by
// Init. An entry whose object is gone answers QueryReferent's error (it
// is not skipped). Before Init both enumeration operations answer
// NS_ERROR_FAILURE. One thread at a time.
#ifndef OV_INCLUDE_OVIWEAKREFERENCEENUMERATOR_H_
#define OV_INCLUDE_OVIWEAKREFERENCEENUMERATOR_H_

#include "nsISimpleEnumerator.h"

class nsIArray;

#define OV_WEAKREFERENCEENUMERATOR_CONTRACTID "@ovelandi/core/weak-reference-enumerator;1"

#define OV_IWEAKREFERENCEENUMERATOR_IID \
  { 0x17c857ac, 0x675f, 0x442d, { 0x82, 0x02, 0x51, 0xda, 0xe4, 0x29, 0xed, 0x53 } }

class ovIWeakReferenceEnumerator : public nsISimpleEnumerator {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IWEAKREFERENCEENUMERATOR_IID)

  // NS_ERROR_INVALID_ARG for a null array.
  NS_IMETHOD Init(nsIArray* aWeakReferences) = 0;
};

#define OV_DECL_OVIWEAKREFERENCEENUMERATOR NS_IMETHOD Init(nsIArray* aWeakReferences) override;

#endif  // OV_INCLUDE_OVIWEAKREFERENCEENUMERATOR_H_
