// MObjSparseArray: elements by unsigned index, kept in an MObjSLDict, and
// the highest index ever stored (which decides the index width when it is
// serialised: 1 byte below 256, 2 below 65536, else 4).
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJSPARSEARRAY_H_
#define OV_P2P_MFP_OBJECTS_MOBJSPARSEARRAY_H_

#include "p2p/mfp/objects/MObjSLDict.h"

extern MObjType MObjSparseArrayType;
extern MObjType MObjSparseArrayIndexEnumeratorType;

struct MObjSparseArray {
  MObjCollection collection;
  MObjSLDict* elements;
  uint32_t highest;
  int stored;  // anything stored ever
};

MObjSparseArray* MObjSparseArray_new(int hint, uint32_t options);
int MObjSparseArray_set(MObjSparseArray* array, uint32_t index, MObj element);
MObj MObjSparseArray_get(const MObjSparseArray* array, uint32_t index);
int MObjSparseArray_remove(MObjSparseArray* array, uint32_t index);
int MObjSparseArray_count(const MObjSparseArray* array);
uint32_t MObjSparseArray_highest(const MObjSparseArray* array);

#endif  // OV_P2P_MFP_OBJECTS_MOBJSPARSEARRAY_H_
