// The base of the element-holding classes and their shared option bits.
// Without options a collection retains what it stores, releases what it
// drops, compares with isEqual: and hashes with hash. Pointer mode holds
// plain pointers: compared by identity, never retained or released, and
// not serialisable.
// Threads: collections are not locked; their users hold the lock that
// guards them while they use them.
#ifndef OV_P2P_MFP_OBJECTS_MOBJCOLLECTION_H_
#define OV_P2P_MFP_OBJECTS_MOBJCOLLECTION_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjCollectionType;

#define MOBJ_POINTERS 1u    // plain pointers (implies the next two)
#define MOBJ_NO_RETAIN 2u   // do not retain on insert
#define MOBJ_NO_RELEASE 4u  // do not release on removal

struct MObjCollection {
  MObjBase base;
  uint32_t options;
};

// Normalises option bits (pointer mode implies no retain, no release).
uint32_t MObjCollection_options(uint32_t options);
void MObjCollection_retainElement(const MObjCollection* c, MObj element);
void MObjCollection_releaseElement(const MObjCollection* c, MObj element);
int MObjCollection_elementsEqual(const MObjCollection* c, MObj a, MObj b);
uint32_t MObjCollection_elementHash(const MObjCollection* c, MObj element);
// "<pointer: %p>" in pointer mode, "<NULL>" for null, else the description.
const char* MObjCollection_describeElement(const MObjCollection* c, MObj element);
// The collection's count message.
int MObjCollection_count(MObj collection);

#endif  // OV_P2P_MFP_OBJECTS_MOBJCOLLECTION_H_
