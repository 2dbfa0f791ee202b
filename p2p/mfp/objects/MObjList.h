// MObjList: a doubly linked list in a growable array of slots. Slot 0
// heads the element chain, slot 1 the chain of free slots; elements sit in
// slots 2 and up. A slot number is a stable handle for its element until
// that element is removed, across growth and other removals.
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJLIST_H_
#define OV_P2P_MFP_OBJECTS_MOBJLIST_H_

#include "p2p/mfp/objects/MObjCollection.h"

extern MObjType MObjListType;
extern MObjType MObjListEnumeratorType;
extern MObjType MObjReverseListEnumeratorType;

#define MOBJ_LIST_SLOT_FREE 1u

struct MObjListSlot {
  int32_t next;
  int32_t previous;
  uint32_t flags;
  MObj element;
};

struct MObjList {
  MObjCollection collection;
  MObjListSlot* slots;
  int32_t capacity;  // slots, the two heads included
  int32_t count;
};

// Capacity hint + 2 slots, at least 6.
MObjList* MObjList_new(int hint, uint32_t options);
MObjList* MObjList_copy(const MObjList* list);

// Each answers the new element's handle, or -1. Handle 0 is the head:
// inserting after 0 puts at the front, before 0 at the end.
int32_t MObjList_insertAfter(MObjList* list, int32_t handle, MObj element);
int32_t MObjList_insertBefore(MObjList* list, int32_t handle, MObj element);
int32_t MObjList_append(MObjList* list, MObj element);
int32_t MObjList_prepend(MObjList* list, MObj element);

// Null for a free slot or a handle out of range.
MObj MObjList_at(const MObjList* list, int32_t handle);
// The next or previous element's handle; 0 at the end.
int32_t MObjList_next(const MObjList* list, int32_t handle);
int32_t MObjList_previous(const MObjList* list, int32_t handle);
int32_t MObjList_first(const MObjList* list);
int32_t MObjList_last(const MObjList* list);
// The handle of the first element equal to (identical with) the object,
// or -1.
int32_t MObjList_find(const MObjList* list, MObj element);
int32_t MObjList_findIdentical(const MObjList* list, MObj element);
// 0, or -1 for a free or bad handle. The element is released unless the
// options say not.
int MObjList_removeAt(MObjList* list, int32_t handle);
void MObjList_removeAll(MObjList* list);
// Rotate so the element at the handle comes first (last); the cyclic
// order and every handle stay. 0 or -1.
int MObjList_rotateToFirst(MObjList* list, int32_t handle);
int MObjList_rotateToLast(MObjList* list, int32_t handle);
int32_t MObjList_count(const MObjList* list);

#endif  // OV_P2P_MFP_OBJECTS_MOBJLIST_H_
