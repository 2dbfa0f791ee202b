/*
 * Keeps a doubly linked list whose links are slot numbers in one array, and offers it both as
 * plain functions and through a method table. Every insertion ends in MObjList_insertAfter, which
 * takes a slot from the free chain and grows the array when that chain is empty; every removal
 * ends in MObjList_removeAt, which gives the slot back. The element chain is a ring through slot
 * 0, so linking needs no special case at either end. Handles are checked where they enter; the
 * link helpers check nothing.
 */
#include "p2p/mfp/objects/MObjList.h"

#include <stdlib.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// Slots 0 and 1 never carry the free flag, so the lower bound of 2 is what stops a chain head from
// being read or removed as an element. The range tests must come before the flags are read.
bool Valid(const MObjList* l, int32_t h) {
  return l && h >= 2 && h < l->capacity && !(l->slots[h].flags & MOBJ_LIST_SLOT_FREE);
}

// Chains the slots from first to capacity - 1 onto the free chain.
void FreeChain(MObjList* l, int32_t first) {
  // Running downwards leaves the lowest slot on top of the chain: a fresh list of capacity 6 hands
  // out 2, 3, 4, 5 in that order.
  for (int32_t i = l->capacity - 1; i >= first; --i) {
    l->slots[i].flags = MOBJ_LIST_SLOT_FREE;
    l->slots[i].element = nullptr;
    l->slots[i].next = l->slots[1].next;
    l->slots[1].next = i;
  }
}

// Runs when the free chain is empty. From 6 the capacity goes to 16, 26, 41: 6 * 3 / 2 + 2 is 11,
// which the floor lifts to 16, and 16 * 3 / 2 + 2 is 26.
bool Grow(MObjList* l) {
  int32_t old = l->capacity;
  int32_t capacity = old * 3 / 2 + 2;
  if (capacity <= 13) capacity = 16;
  auto* slots = (MObjListSlot*)realloc(l->slots, (size_t)capacity * sizeof(MObjListSlot));
  // A failed realloc leaves the old block in place, so the list stays whole and only the insertion
  // fails.
  if (!slots) return false;
  memset(slots + old, 0, (size_t)(capacity - old) * sizeof(MObjListSlot));
  // The block may have moved, so pointers and references into the slots do not outlive a growth,
  // while slot numbers do. The capacity must be stored before FreeChain runs, which takes its
  // upper end from it.
  l->slots = slots;
  l->capacity = capacity;
  FreeChain(l, old);
  return true;
}

// Answers a slot that is in neither chain. Clearing its flags makes the number pass Valid, but its
// links are stale until LinkAfter sets them, so the caller must link it at once.
int32_t TakeSlot(MObjList* l) {
  if (!l->slots[1].next && !Grow(l)) return -1;
  int32_t h = l->slots[1].next;
  l->slots[1].next = l->slots[h].next;
  l->slots[h].flags = 0;
  return h;
}

// Slot h keeps its own old links. With h = 0 the elements are left as a ring without a head, which
// the rotations rely on.
void Unlink(MObjList* l, int32_t h) {
  MObjListSlot& s = l->slots[h];
  l->slots[s.previous].next = s.next;
  l->slots[s.next].previous = s.previous;
}

// Links slot h after slot at (0 = head).
void LinkAfter(MObjList* l, int32_t at, int32_t h) {
  // The old successor must be read before the link at slot at is overwritten. In an empty list at
  // and next are both 0, and slot 0 ends up pointing to h both ways.
  int32_t next = l->slots[at].next;
  l->slots[h].previous = at;
  l->slots[h].next = next;
  l->slots[at].next = h;
  l->slots[next].previous = h;
}

// Removing the elements gives up their references and works through the slots, so the array is
// freed last.
void List_destroy(MObj object) {
  auto* l = (MObjList*)object;
  MObjList_removeAll(l);
  free(l->slots);
}

void* List_count(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((MObjList*)self)->count); }
void* List_addObject(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjList_append((MObjList*)self, va_arg(*args, MObj)) >= 0);
}
void* List_firstObject(MObj self, const char*, va_list*) {
  auto* l = (MObjList*)self;
  // In an empty list the first handle is 0, which Valid refuses, so the answer is null.
  return MObjList_at(l, MObjList_first(l));
}
void* List_removeFirstObject(MObj self, const char*, va_list*) {
  auto* l = (MObjList*)self;
  return MObj_bool(MObjList_removeAt(l, MObjList_first(l)) == 0);
}
void* List_removeAllObjects(MObj self, const char*, va_list*) {
  MObjList_removeAll((MObjList*)self);
  return self;
}
void* List_objectEnumerator(MObj self, const char*, va_list*) {
  return MObj_autorelease((MObj)MObjEnumerator_new(&MObjListEnumeratorType, self, 0));
}
void* List_reverseObjectEnumerator(MObj self, const char*, va_list*) {
  return MObj_autorelease((MObj)MObjEnumerator_new(&MObjReverseListEnumeratorType, self, 0));
}
void* List_description(MObj self, const char*, va_list*) {
  auto* l = (MObjList*)self;
  MObjString* s = MObjString_newWithText("[");
  for (int32_t h = MObjList_first(l); h; h = MObjList_next(l, h)) {
    if (h != MObjList_first(l)) MObjString_appendText(s, ", ");
    MObjString_appendText(s, MObjCollection_describeElement(&l->collection, l->slots[h].element));
  }
  MObjString_appendText(s, "]");
  return MObj_autorelease((MObj)s);
}
// Equal lists have equal counts, so this agrees with List_isEqual. The hash changes whenever an
// element is added or removed.
void* List_hash(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((MObjList*)self)->count); }
void* List_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  if (!MObj_isKindOf(other, &MObjListType)) return MObj_False;
  auto* a = (MObjList*)self;
  auto* b = (MObjList*)other;
  // Equal counts make the loop below run out of both chains together. The comparison there follows
  // the options of a alone, so both lists must agree on MOBJ_POINTERS first.
  if (a->count != b->count || (a->collection.options & MOBJ_POINTERS) != (b->collection.options & MOBJ_POINTERS))
    return MObj_False;
  for (int32_t i = MObjList_first(a), j = MObjList_first(b); i && j; i = MObjList_next(a, i), j = MObjList_next(b, j)) {
    if (!MObjCollection_elementsEqual(&a->collection, a->slots[i].element, b->slots[j].element)) return MObj_False;
  }
  return MObj_True;
}
void* List_encode(MObj self, const char*, va_list* args) {
  auto* l = (MObjList*)self;
  auto* serializer = va_arg(*args, MObjSerializer*);
  // Elements of a pointer list need not be objects, so such a list has no encoding.
  if (l->collection.options & MOBJ_POINTERS) return nullptr;
  MObjData* payload = MObjData_new();
  for (int32_t h = MObjList_first(l); payload && h; h = MObjList_next(l, h)) {
    // The payload is the encodings end to end, without a count; List_decode reads until the data
    // is used up.
    if (MObjSerializer_appendEncoding(serializer, payload, l->slots[h].element) != 0) {
      MObj_release((MObj)payload);
      return nullptr;
    }
  }
  if (!payload) return nullptr;
  MObj out = MObjSerializer_newContainer(MOBJ_SERIAL_CODE_LIST, MObjData_bytes(payload), MObjData_length(payload));
  MObj_release((MObj)payload);
  return out;
}
void* List_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  auto* serializer = va_arg(*args, MObjSerializer*);
  auto* state = va_arg(*args, MObjSerializerState*);
  MObjList* l = MObjList_new(0, 0);
  size_t position = 0;
  while (l && position < MObjData_length(data)) {
    MObj element = nullptr;
    int r = MObjSerializer_decodeWithState(serializer, MObjData_bytes(data), MObjData_length(data), &position, state,
                                           &element);
    // An answer of 1 ends the reading and keeps the elements so far; another non-zero answer gives
    // up the whole list.
    if (r == 1) break;
    if (r != 0 || MObjList_append(l, element) < 0) {
      MObj_release(element);
      MObj_release((MObj)l);
      return nullptr;
    }
    // The list took its own reference in the append, so the one from decoding is dropped here.
    MObj_release(element);
  }
  return l;
}

const MObjMethodEntry kListMethods[] = {{0, "count", List_count},
                                        {0, "addObject:", List_addObject},
                                        {0, "firstObject", List_firstObject},
                                        {0, "removeFirstObject", List_removeFirstObject},
                                        {0, "removeAllObjects", List_removeAllObjects},
                                        {0, "objectEnumerator", List_objectEnumerator},
                                        {0, "reverseObjectEnumerator", List_reverseObjectEnumerator},
                                        {0, "description", List_description},
                                        {0, "hash", List_hash},
                                        {0, "isEqual:", List_isEqual},
                                        {0, "encodeWithSerializer:", List_encode},
                                        {1, "newWithEncodedData:serializer:state:", List_decode},
                                        {0, nullptr, nullptr}};

// The enumerators keep the handle of the element they answered last (-1
// once past the end) and step on from it in their direction.
void* StepEnumerator(MObj self, int32_t (*aEnd)(const MObjList*), int32_t (*aStep)(const MObjList*, int32_t)) {
  auto* e = (MObjEnumerator*)self;
  auto* l = (MObjList*)e->collection;
  // Position 0 means not started, so aEnd picks the element. If the element answered last was
  // removed and its slot is still free, aStep answers 0 and the enumeration ends there.
  int32_t h = e->position ? aStep(l, (int32_t)e->position) : aEnd(l);
  if (e->position < 0) h = 0;
  if (!h) {
    // Staying at the last handle instead would let a finished enumeration pick up an element
    // appended later.
    e->position = -1;
    return nullptr;
  }
  e->position = h;
  return l->slots[h].element;
}
void* ListEnumerator_next(MObj self, const char*, va_list*) {
  return StepEnumerator(self, MObjList_first, MObjList_next);
}
void* ReverseListEnumerator_next(MObj self, const char*, va_list*) {
  return StepEnumerator(self, MObjList_last, MObjList_previous);
}
const MObjMethodEntry kListEnumeratorMethods[] = {{0, "nextObject", ListEnumerator_next}, {0, nullptr, nullptr}};
const MObjMethodEntry kReverseListEnumeratorMethods[] = {{0, "nextObject", ReverseListEnumerator_next},
                                                         {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjListType, "MObjList", &MObjCollectionType, sizeof(MObjList), MOBJ_TYPE_HEAP, List_destroy,
                  kListMethods);
MOBJ_DEFINE_CLASS(MObjListEnumeratorType, "_ListEnumerator", &MObjEnumeratorType, sizeof(MObjEnumerator),
                  MOBJ_TYPE_HEAP, nullptr, kListEnumeratorMethods);
MOBJ_DEFINE_CLASS(MObjReverseListEnumeratorType, "_ReverseListEnumerator", &MObjEnumeratorType,
                  sizeof(MObjEnumerator), MOBJ_TYPE_HEAP, nullptr, kReverseListEnumeratorMethods);

MObjList* MObjList_new(int hint, uint32_t options) {
  auto* l = (MObjList*)MObj_create(&MObjListType, 0);
  if (!l) return nullptr;
  l->collection.options = MObjCollection_options(options);
  int32_t capacity = hint < 0 ? 6 : hint + 2;
  if (capacity < 6) capacity = 6;
  // Zeroed memory already makes slot 0 an empty ring, linked to itself, and slot 1 an empty free
  // chain.
  l->slots = (MObjListSlot*)calloc((size_t)capacity, sizeof(MObjListSlot));
  if (!l->slots) {
    // List_destroy reads slots[0], so it must not run on a list without its array.
    free(l);
    return nullptr;
  }
  l->capacity = capacity;
  FreeChain(l, 2);
  return l;
}

MObjList* MObjList_copy(const MObjList* list) {
  if (!list) return nullptr;
  // Sized by the count, the copy does not grow while it is filled. Its elements get handles 2, 3,
  // 4 and so on in list order, so handles of the source do not carry over.
  MObjList* copy = MObjList_new(list->count, list->collection.options);
  for (int32_t h = MObjList_first(list); copy && h; h = MObjList_next(list, h)) {
    if (MObjList_append(copy, list->slots[h].element) < 0) {
      MObj_release((MObj)copy);
      return nullptr;
    }
  }
  return copy;
}

int32_t MObjList_insertAfter(MObjList* l, int32_t handle, MObj element) {
  if (!l || (handle != 0 && !Valid(l, handle))) return -1;
  int32_t h = TakeSlot(l);
  if (h < 0) return -1;
  // Retained only once a slot is in hand, so a failed insertion leaves the element's references as
  // they were.
  MObjCollection_retainElement(&l->collection, element);
  l->slots[h].element = element;
  LinkAfter(l, handle, h);
  ++l->count;
  return h;
}

int32_t MObjList_insertBefore(MObjList* l, int32_t handle, MObj element) {
  if (!l || (handle != 0 && !Valid(l, handle))) return -1;
  // The slot before the head is the last element, or the head itself when the list is empty, so
  // handle 0 appends in both cases.
  return MObjList_insertAfter(l, l->slots[handle].previous, element);
}

int32_t MObjList_append(MObjList* l, MObj element) { return MObjList_insertBefore(l, 0, element); }
int32_t MObjList_prepend(MObjList* l, MObj element) { return MObjList_insertAfter(l, 0, element); }

MObj MObjList_at(const MObjList* l, int32_t handle) { return Valid(l, handle) ? l->slots[handle].element : nullptr; }

int32_t MObjList_next(const MObjList* l, int32_t handle) {
  // Handle 0 is accepted: stepping from the head gives the first element, and stepping from the
  // last one comes round to 0.
  if (!l || (handle != 0 && !Valid(l, handle))) return 0;
  return l->slots[handle].next;
}

int32_t MObjList_previous(const MObjList* l, int32_t handle) {
  if (!l || (handle != 0 && !Valid(l, handle))) return 0;
  return l->slots[handle].previous;
}

int32_t MObjList_first(const MObjList* l) { return l ? l->slots[0].next : 0; }
int32_t MObjList_last(const MObjList* l) { return l ? l->slots[0].previous : 0; }

int32_t MObjList_find(const MObjList* l, MObj element) {
  if (!l) return -1;
  for (int32_t h = l->slots[0].next; h; h = l->slots[h].next) {
    if (MObjCollection_elementsEqual(&l->collection, l->slots[h].element, element)) return h;
  }
  return -1;
}

int32_t MObjList_findIdentical(const MObjList* l, MObj element) {
  if (!l) return -1;
  for (int32_t h = l->slots[0].next; h; h = l->slots[h].next) {
    if (l->slots[h].element == element) return h;
  }
  return -1;
}

int MObjList_removeAt(MObjList* l, int32_t handle) {
  if (!Valid(l, handle)) return -1;
  MObj element = l->slots[handle].element;
  Unlink(l, handle);
  l->slots[handle].flags = MOBJ_LIST_SLOT_FREE;
  l->slots[handle].element = nullptr;
  l->slots[handle].next = l->slots[1].next;
  // The slot goes on top of the free chain and is the next one handed out: after removing 3, the
  // next insertion answers 3 again, and an old copy of that handle then names the new element.
  l->slots[1].next = handle;
  --l->count;
  // Released last, because this may destroy the element and run code that uses the list, which by
  // now is consistent again.
  MObjCollection_releaseElement(&l->collection, element);
  return 0;
}

// The first handle is read afresh each round, so a change made to the list during a release is
// taken into account.
void MObjList_removeAll(MObjList* l) {
  if (!l) return;
  while (l->slots[0].next) MObjList_removeAt(l, l->slots[0].next);
}

int MObjList_rotateToFirst(MObjList* l, int32_t handle) {
  if (!Valid(l, handle)) return -1;
  // The head moves to just before the element.
  Unlink(l, 0);
  // The previous link must be read after the head is out. For an element that was already first it
  // was 0 before, and is now the last element. Example: with 2, 3, 4 and handle 3, the head goes
  // between 2 and 3, giving 3, 4, 2.
  LinkAfter(l, l->slots[handle].previous, 0);
  return 0;
}

int MObjList_rotateToLast(MObjList* l, int32_t handle) {
  if (!Valid(l, handle)) return -1;
  Unlink(l, 0);
  // With 2, 3, 4 and handle 3, the head goes between 3 and 4, giving 4, 2, 3.
  LinkAfter(l, handle, 0);
  return 0;
}

int32_t MObjList_count(const MObjList* l) { return l ? l->count : 0; }
