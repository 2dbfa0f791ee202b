// MObjSet: membership by equality (identity in pointer mode), kept in an
// MObjSLDict from element to element, or, with option bit 2 (and not in
// pointer mode), in an MObjHTDict of the standard form.
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJSET_H_
#define OV_P2P_MFP_OBJECTS_MOBJSET_H_

#include "p2p/mfp/objects/MObjHTDict.h"
#include "p2p/mfp/objects/MObjSLDict.h"

extern MObjType MObjSetType;

struct MObjSet {
  MObjCollection collection;
  MObjSLDict* members;  // or
  MObjHTDict* hashed;
};

MObjSet* MObjSet_new(int hint, uint32_t options);
// 0 (also when it was there already) or -1.
int MObjSet_add(MObjSet* set, MObj element);
// 0, or -1 when it was not there.
int MObjSet_remove(MObjSet* set, MObj element);
int MObjSet_contains(const MObjSet* set, MObj element);
// The member equal to the element, or null.
MObj MObjSet_member(const MObjSet* set, MObj element);
int MObjSet_count(const MObjSet* set);
void MObjSet_removeAll(MObjSet* set);
// Calls the function on every member until it answers non-zero; answers
// that value.
int MObjSet_apply(const MObjSet* set, int (*function)(MObj member, void* handle), void* handle);

#endif  // OV_P2P_MFP_OBJECTS_MOBJSET_H_
