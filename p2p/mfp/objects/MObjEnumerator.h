// Enumerators: nextObject answers the next element, or null at the end,
// after which the enumerator stays finished. safeEnumerator copies the
// remaining elements into an autoreleased list first, so that the
// collection may change while it is walked. Enumerators are autoreleased
// by the methods that make them; a plain enumerator must not outlive a
// change of its collection.
// Threads: as the collection walked.
#ifndef OV_P2P_MFP_OBJECTS_MOBJENUMERATOR_H_
#define OV_P2P_MFP_OBJECTS_MOBJENUMERATOR_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjEnumeratorType;

struct MObjEnumerator {
  MObjBase base;
  MObj collection;  // retained
  intptr_t position;
  int finished;
};

// A new (not autoreleased) enumerator of the given subclass over the
// collection, retained, starting at the position.
MObjEnumerator* MObjEnumerator_new(MObjType* type, MObj collection, intptr_t position);
MObj MObjEnumerator_next(MObj enumerator);

#endif  // OV_P2P_MFP_OBJECTS_MOBJENUMERATOR_H_
