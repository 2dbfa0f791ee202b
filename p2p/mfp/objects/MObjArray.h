// MObjArray: slots indexed from 0, each occupied or not. Setting an index
// beyond the capacity grows the array unless it is of fixed size.
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJARRAY_H_
#define OV_P2P_MFP_OBJECTS_MOBJARRAY_H_

#include "p2p/mfp/objects/MObjCollection.h"

extern MObjType MObjArrayType;
extern MObjType MObjArrayEnumeratorType;

struct MObjArraySlot {
  uint32_t flags;  // 1: occupied
  MObj element;
};
struct MObjArray {
  MObjCollection collection;
  MObjArraySlot* slots;
  int32_t highest;  // -1 when empty
  int32_t capacity;
  int fixed;
  int count;
};

MObjArray* MObjArray_new(int32_t capacity, int fixed, uint32_t options);
// 0, or -1 for a negative index or one past a fixed capacity.
int MObjArray_set(MObjArray* array, int32_t index, MObj element);
MObj MObjArray_get(const MObjArray* array, int32_t index);
int MObjArray_isOccupied(const MObjArray* array, int32_t index);
// 0, or -1 when the slot is empty.
int MObjArray_remove(MObjArray* array, int32_t index);
int32_t MObjArray_highest(const MObjArray* array);
int MObjArray_count(const MObjArray* array);

#endif  // OV_P2P_MFP_OBJECTS_MOBJARRAY_H_
