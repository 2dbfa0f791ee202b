// MObjSortedCollection: elements in a skip list ordered by an order
// descriptor (default: the elements' own <). A new element goes after
// every element it is not before, so equal elements keep their order of
// insertion; firstObject and removeFirstObject give the smallest.
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJSORTEDCOLLECTION_H_
#define OV_P2P_MFP_OBJECTS_MOBJSORTEDCOLLECTION_H_

#include "p2p/mfp/objects/MObjCollection.h"

extern MObjType MObjQueueType;
extern MObjType MObjSortedCollectionType;
extern MObjType MObjSortedCollectionEnumeratorType;

#define MOBJ_SORTED_LEVELS 8

struct MObjSortedNode {
  MObj element;
  int levels;
  MObjSortedNode* forward[1];
};

struct MObjSortedCollection {
  MObjCollection collection;
  MObj order;  // retained; null: the elements' own <
  int count;
  MObjSortedNode* head[MOBJ_SORTED_LEVELS];
};

MObjSortedCollection* MObjSortedCollection_new(MObj orderDescriptor, uint32_t options);
// 0 or -1.
int MObjSortedCollection_add(MObjSortedCollection* sorted, MObj element);
MObj MObjSortedCollection_first(const MObjSortedCollection* sorted);
// Takes the smallest out and answers it; the caller gets the collection's
// reference (release it unless the options say the collection does not
// retain).
MObj MObjSortedCollection_takeFirst(MObjSortedCollection* sorted);
// Removes this very element (found by identity among equals); 0 or -1.
int MObjSortedCollection_removeIdentical(MObjSortedCollection* sorted, MObj element);
void MObjSortedCollection_removeAll(MObjSortedCollection* sorted);
int MObjSortedCollection_count(const MObjSortedCollection* sorted);

#endif  // OV_P2P_MFP_OBJECTS_MOBJSORTEDCOLLECTION_H_
