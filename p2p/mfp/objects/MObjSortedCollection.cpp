/*
 * Keeps elements sorted in a skip list whose level 0 links every node and whose higher levels skip
 * ahead. The head array has the shape of a node's forward array, so one walk serves both. Adding
 * and removing descend from the top level, narrowing the place as they go, while taking the
 * smallest only unlinks the first node and compares nothing. Each node is owned by the list;
 * references to elements follow the collection's options.
 */
#include "p2p/mfp/objects/MObjSortedCollection.h"

#include <stdlib.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjOrderDescriptor.h"
#include "p2p/mfp/objects/MObjSLDict.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// A strict order: two elements are equal when neither is before the other.
bool Before(const MObjSortedCollection* s, MObj a, MObj b) { return MObjOrder_isBefore(s->order, a, b); }

void Sorted_destroy(MObj object) {
  auto* s = (MObjSortedCollection*)object;
  // Empties the list through removeAll, so that each element is released as the options say,
  // before the order descriptor goes.
  MObjSortedCollection_removeAll(s);
  MObj_release(s->order);
}

// Unlinks the first node; answers it (caller frees).
MObjSortedNode* UnlinkFirst(MObjSortedCollection* s) {
  MObjSortedNode* node = s->head[0];
  if (!node) return nullptr;
  // The first node at level 0 is also the first at every level it has, so only the heads need to
  // move. Heads above its levels point past it already.
  for (int level = 0; level < node->levels; ++level) s->head[level] = node->forward[level];
  --s->count;
  return node;
}

void* Sorted_count(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((MObjSortedCollection*)self)->count); }
void* Sorted_addObject(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjSortedCollection_add((MObjSortedCollection*)self, va_arg(*args, MObj)) == 0);
}
void* Sorted_firstObject(MObj self, const char*, va_list*) {
  return MObjSortedCollection_first((MObjSortedCollection*)self);
}
void* Sorted_removeFirstObject(MObj self, const char*, va_list*) {
  auto* s = (MObjSortedCollection*)self;
  // Tests the count and not the element taken, so the answer does not depend on the element's
  // value.
  if (!s->count) return MObj_False;
  // takeFirst passes the collection's reference on, and it has to be given up here.
  MObjCollection_releaseElement(&s->collection, MObjSortedCollection_takeFirst(s));
  return MObj_True;
}
void* Sorted_removeAllObjects(MObj self, const char*, va_list*) {
  MObjSortedCollection_removeAll((MObjSortedCollection*)self);
  return self;
}
// The position holds the address of the next node, at the start the first one. Do not remove
// elements during an enumeration: removal frees nodes, and the position may point at one.
void* Sorted_objectEnumerator(MObj self, const char*, va_list*) {
  return MObj_autorelease((MObj)MObjEnumerator_new(&MObjSortedCollectionEnumeratorType, self,
                                                   (intptr_t)((MObjSortedCollection*)self)->head[0]));
}
void* SortedEnumerator_next(MObj self, const char*, va_list*) {
  auto* e = (MObjEnumerator*)self;
  auto* node = (MObjSortedNode*)e->position;
  if (!node) return nullptr;
  // Moves on before answering, so the position always names the node still to come.
  e->position = (intptr_t)node->forward[0];
  return node->element;
}
void* Sorted_description(MObj self, const char*, va_list*) {
  auto* s = (MObjSortedCollection*)self;
  MObjString* text = MObjString_newWithText("(");
  for (MObjSortedNode* node = s->head[0]; node; node = node->forward[0]) {
    if (node != s->head[0]) MObjString_appendText(text, ", ");
    MObjString_appendText(text, MObjCollection_describeElement(&s->collection, node->element));
  }
  MObjString_appendText(text, ")");
  return MObj_autorelease((MObj)text);
}

const MObjMethodEntry kQueueMethods[] = {{0, nullptr, nullptr}};
const MObjMethodEntry kSortedMethods[] = {{0, "count", Sorted_count},
                                          {0, "addObject:", Sorted_addObject},
                                          {0, "firstObject", Sorted_firstObject},
                                          {0, "removeFirstObject", Sorted_removeFirstObject},
                                          {0, "removeAllObjects", Sorted_removeAllObjects},
                                          {0, "objectEnumerator", Sorted_objectEnumerator},
                                          {0, "description", Sorted_description},
                                          {0, nullptr, nullptr}};
const MObjMethodEntry kSortedEnumeratorMethods[] = {{0, "nextObject", SortedEnumerator_next}, {0, nullptr, nullptr}};

}  // namespace

// A parent class with no methods of its own; MObjSortedCollection supplies the queue methods.
MOBJ_DEFINE_CLASS(MObjQueueType, "MObjQueue", &MObjCollectionType, sizeof(MObjCollection), MOBJ_TYPE_HEAP, nullptr,
                  kQueueMethods);
MOBJ_DEFINE_CLASS(MObjSortedCollectionType, "MObjSortedCollection", &MObjQueueType, sizeof(MObjSortedCollection),
                  MOBJ_TYPE_HEAP, Sorted_destroy, kSortedMethods);
MOBJ_DEFINE_CLASS(MObjSortedCollectionEnumeratorType, "_SortedCollectionEnumerator", &MObjEnumeratorType,
                  sizeof(MObjEnumerator), MOBJ_TYPE_HEAP, nullptr, kSortedEnumeratorMethods);

// Neither the count nor the heads are set here, so the code counts on MObj_create returning zeroed
// memory.
MObjSortedCollection* MObjSortedCollection_new(MObj orderDescriptor, uint32_t options) {
  auto* s = (MObjSortedCollection*)MObj_create(&MObjSortedCollectionType, 0);
  if (!s) return nullptr;
  s->collection.options = MObjCollection_options(options);
  s->order = MObj_retain(orderDescriptor);
  return s;
}

int MObjSortedCollection_add(MObjSortedCollection* s, MObj element) {
  if (!s) return -1;
  // The result must lie from 1 to MOBJ_SORTED_LEVELS, because it sizes the node and later indexes
  // the heads.
  int levels = MObjSLDict_randomLevel(s->count);
  // The struct already holds one forward pointer, so a node of 3 levels needs room for 2 more.
  auto* node = (MObjSortedNode*)calloc(1, sizeof(MObjSortedNode) + (size_t)(levels - 1) * sizeof(MObjSortedNode*));
  // Nothing has been linked yet, so a failed allocation leaves the collection as it was.
  if (!node) return -1;
  node->element = element;
  node->levels = levels;
  MObjSortedNode** forward = s->head;
  for (int level = MOBJ_SORTED_LEVELS - 1; level >= 0; --level) {
    // Past every element the new one is not before.
    while (forward[level] && !Before(s, element, forward[level]->element)) forward = forward[level]->forward;
    // Links during the descent: forward is the last array before the new place at this level.
    // Adding 3 to 1, 3, 5 passes 1 and the old 3 and links before 5.
    if (level < levels) {
      node->forward[level] = forward[level];
      forward[level] = node;
    }
  }
  MObjCollection_retainElement(&s->collection, element);
  ++s->count;
  return 0;
}

MObj MObjSortedCollection_first(const MObjSortedCollection* s) {
  return s && s->head[0] ? s->head[0]->element : nullptr;
}

// Frees the node but does not release the element.
MObj MObjSortedCollection_takeFirst(MObjSortedCollection* s) {
  if (!s) return nullptr;
  MObjSortedNode* node = UnlinkFirst(s);
  if (!node) return nullptr;
  MObj element = node->element;
  free(node);
  return element;
}

int MObjSortedCollection_removeIdentical(MObjSortedCollection* s, MObj element) {
  if (!s) return -1;
  // For each level, the array whose entry leads to the node to unlink, once one is found.
  MObjSortedNode** links[MOBJ_SORTED_LEVELS];
  MObjSortedNode** forward = s->head;
  for (int level = MOBJ_SORTED_LEVELS - 1; level >= 0; --level) {
    while (forward[level] && Before(s, forward[level]->element, element)) forward = forward[level]->forward;
    // Stops in front of the first equal element, unlike add, which goes past the equal ones.
    links[level] = forward;
  }
  // Through the run of elements equal to it.
  while (forward[0]) {
    MObjSortedNode* node = forward[0];
    if (node->element == element) {
      // Each entry written here pointed at this node. With equal nodes x (2 levels), y (1 level)
      // and z (2 levels), removing z changes level 0 in y and level 1 in x.
      for (int level = 0; level < node->levels; ++level) links[level][level] = node->forward[level];
      --s->count;
      free(node);
      // Comes last, since it may destroy the element; the caller needs its own reference to go on
      // using it.
      MObjCollection_releaseElement(&s->collection, element);
      return 0;
    }
    // The run of equal elements is over, so the element is not here.
    if (Before(s, element, node->element)) break;
    // Moves the links past this node, but only at the levels it has; higher ones still start
    // further back.
    for (int level = 0; level < node->levels; ++level) links[level] = node->forward;
    forward = node->forward;
  }
  return -1;
}

void MObjSortedCollection_removeAll(MObjSortedCollection* s) {
  if (!s) return;
  while (s->head[0]) MObjCollection_releaseElement(&s->collection, MObjSortedCollection_takeFirst(s));
}

int MObjSortedCollection_count(const MObjSortedCollection* s) { return s ? s->count : 0; }
