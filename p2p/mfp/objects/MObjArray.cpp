/*
 * Implements an array whose slots may be empty, as C functions and as methods listed in a table by
 * selector. The methods read their arguments from a va_list and mostly hand on to MObjArray_set,
 * MObjArray_get and MObjArray_remove. These keep the shared state in step: count is the number of
 * occupied slots, and highest is the last occupied index. Destruction, enumeration, description
 * and encoding all walk from 0 to highest, so they rely on that bound and tell holes from elements
 * by the slot's flag.
 */
#include "p2p/mfp/objects/MObjArray.h"

#include <stdlib.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// Slots past highest are empty, so the walk can stop there. Only the elements and the slot block
// are given up here, not the object itself.
void Array_destroy(MObj object) {
  auto* a = (MObjArray*)object;
  for (int32_t i = 0; i <= a->highest; ++i) {
    if (a->slots[i].flags & 1) MObjCollection_releaseElement(&a->collection, a->slots[i].element);
  }
  free(a->slots);
}

void* Array_count(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((MObjArray*)self)->count); }
void* Array_addObject(MObj self, const char*, va_list* args) {
  // Appends after the highest occupied slot and doesn't fill holes: with 0 and 5 occupied, the new
  // element goes to 6. A fixed array with its last slot occupied yields false.
  auto* a = (MObjArray*)self;
  return MObj_bool(MObjArray_set(a, a->highest + 1, va_arg(*args, MObj)) == 0);
}
void* Array_get(MObj self, const char*, va_list* args) { return MObjArray_get((MObjArray*)self, va_arg(*args, int)); }
void* Array_setValue(MObj self, const char*, va_list* args) {
  // The arguments are read in separate statements because they must come off the list in selector
  // order, value then index, and C++ leaves the order of evaluation within one call open.
  MObj value = va_arg(*args, MObj);
  int index = va_arg(*args, int);
  return MObj_bool(MObjArray_set((MObjArray*)self, index, value) == 0);
}
void* Array_removeValue(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjArray_remove((MObjArray*)self, va_arg(*args, int)) == 0);
}
void* Array_objectEnumerator(MObj self, const char*, va_list*) {
  return MObj_autorelease((MObj)MObjEnumerator_new(&MObjArrayEnumeratorType, self, 0));
}
void* ArrayEnumerator_next(MObj self, const char*, va_list*) {
  auto* e = (MObjEnumerator*)self;
  auto* a = (MObjArray*)e->collection;
  // highest is read afresh on each call, so elements appended during the walk are still visited
  // and removed ones are passed over. The element is returned without an added reference.
  while (e->position <= a->highest) {
    int32_t i = (int32_t)e->position++;
    if (a->slots[i].flags & 1) return a->slots[i].element;
  }
  return nullptr;
}
// Holes are left out but indexes are shown: elements described as "a" at 0 and "c" at 2 give "(0:
// a, 2: c)".
void* Array_description(MObj self, const char*, va_list*) {
  auto* a = (MObjArray*)self;
  MObjString* s = MObjString_newWithText("(");
  bool first = true;
  for (int32_t i = 0; i <= a->highest; ++i) {
    if (!(a->slots[i].flags & 1)) continue;
    MObjString* item = MObjString_newWithFormat("%s%d: ", first ? "" : ", ", i);
    MObjString_appendString(s, item);
    MObj_release((MObj)item);
    MObjString_appendText(s, MObjCollection_describeElement(&a->collection, a->slots[i].element));
    first = false;
  }
  MObjString_appendText(s, ")");
  return MObj_autorelease((MObj)s);
}
// Empty slots up to the highest go out as null objects.
void* Array_encode(MObj self, const char*, va_list* args) {
  auto* a = (MObjArray*)self;
  auto* serializer = va_arg(*args, MObjSerializer*);
  if (a->collection.options & MOBJ_POINTERS) return nullptr;
  MObjData* payload = MObjData_new();
  // No index is written, since an element's place in the payload is its index. That is why holes
  // must be encoded: a lone element at 2 goes out as null, null, element.
  for (int32_t i = 0; payload && i <= a->highest; ++i) {
    MObj element = (a->slots[i].flags & 1) ? a->slots[i].element : nullptr;
    if (MObjSerializer_appendEncoding(serializer, payload, element) != 0) {
      MObj_release((MObj)payload);
      return nullptr;
    }
  }
  if (!payload) return nullptr;
  MObj out = MObjSerializer_newContainer(MOBJ_SERIAL_CODE_ARRAY, MObjData_bytes(payload), MObjData_length(payload));
  MObj_release((MObj)payload);
  return out;
}
// Rebuilds the array from the payload, counting the index up for nulls too but storing nothing for
// them, so the sequence a, null, c fills slots 0 and 2 with a count of 2. An occupied slot that
// held null therefore comes back empty.
void* Array_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  auto* serializer = va_arg(*args, MObjSerializer*);
  auto* state = va_arg(*args, MObjSerializerState*);
  MObjArray* a = MObjArray_new(0, 0, 0);
  size_t position = 0;
  for (int32_t index = 0; a && position < MObjData_length(data); ++index) {
    MObj element = nullptr;
    int r = MObjSerializer_decodeWithState(serializer, MObjData_bytes(data), MObjData_length(data), &position, state,
                                           &element);
    // A result of 1 ends the sequence and keeps what has been read; other non-zero results discard
    // the whole array.
    if (r == 1) break;
    if (r != 0 || (element && MObjArray_set(a, index, element) != 0)) {
      MObj_release(element);
      MObj_release((MObj)a);
      return nullptr;
    }
    // MObjArray_set has taken the array's own reference, so the one from the decoder is given
    // back.
    MObj_release(element);
  }
  return a;
}

const MObjMethodEntry kArrayMethods[] = {{0, "count", Array_count},
                                         {0, "addObject:", Array_addObject},
                                         {0, "getValueAtKey:", Array_get},
                                         {0, "setValue:atKey:", Array_setValue},
                                         {0, "removeValueAtKey:", Array_removeValue},
                                         {0, "objectEnumerator", Array_objectEnumerator},
                                         {0, "description", Array_description},
                                         {0, "encodeWithSerializer:", Array_encode},
                                         {1, "newWithEncodedData:serializer:state:", Array_decode},
                                         {0, nullptr, nullptr}};
const MObjMethodEntry kArrayEnumeratorMethods[] = {{0, "nextObject", ArrayEnumerator_next}, {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjArrayType, "MObjArray", &MObjCollectionType, sizeof(MObjArray), MOBJ_TYPE_HEAP, Array_destroy,
                  kArrayMethods);
MOBJ_DEFINE_CLASS(MObjArrayEnumeratorType, "_ArrayEnumerator", &MObjEnumeratorType, sizeof(MObjEnumerator),
                  MOBJ_TYPE_HEAP, nullptr, kArrayEnumeratorMethods);

MObjArray* MObjArray_new(int32_t capacity, int fixed, uint32_t options) {
  auto* a = (MObjArray*)MObj_create(&MObjArrayType, 0);
  if (!a) return nullptr;
  a->collection.options = MObjCollection_options(options);
  // A capacity of zero or less becomes 4, so there is a slot block even for an array made with 0.
  a->capacity = capacity > 0 ? capacity : 4;
  a->slots = (MObjArraySlot*)calloc((size_t)a->capacity, sizeof(MObjArraySlot));
  if (!a->slots) {
    // Freed directly, not released: highest isn't set yet and there are no slots, so Array_destroy
    // must not run on it.
    free(a);
    return nullptr;
  }
  a->fixed = fixed;
  a->highest = -1;
  return a;
}

// Stores an element, replacing what the slot held. Failures return before anything is retained or
// changed, so the array remains usable and the caller keeps its element as it was.
int MObjArray_set(MObjArray* a, int32_t index, MObj element) {
  if (!a || index < 0) return -1;
  if (index >= a->capacity) {
    if (a->fixed) return -1;
    // 3/2 x the index, and at least room for it.
    int64_t wanted = (int64_t)index * 3 / 2;
    // Index 4 at capacity 4 gives 6 slots, but index 1 at capacity 1 gives 3 / 2 = 1, which
    // wouldn't hold it, so 2 is used. The sum is done in 64 bits so that a large index can't
    // overflow before the limit is tested.
    if (wanted <= index) wanted = (int64_t)index + 1;
    if (wanted > INT32_MAX) return -1;
    auto* slots = (MObjArraySlot*)realloc(a->slots, (size_t)wanted * sizeof(MObjArraySlot));
    if (!slots) return -1;
    // realloc leaves the new part undefined, and stray flag bits there would pass for occupied
    // slots.
    memset(slots + a->capacity, 0, (size_t)(wanted - a->capacity) * sizeof(MObjArraySlot));
    a->slots = slots;
    a->capacity = (int32_t)wanted;
  }
  // Retained before the old element is released, so that storing the same object again can't drop
  // its last reference in between.
  MObjCollection_retainElement(&a->collection, element);
  if (a->slots[index].flags & 1) {
    MObjCollection_releaseElement(&a->collection, a->slots[index].element);
  } else {
    ++a->count;
  }
  a->slots[index].flags = 1;
  a->slots[index].element = element;
  if (index > a->highest) a->highest = index;
  return 0;
}

// Null stands for an index out of range, a hole and a stored null alike; MObjArray_isOccupied
// tells them apart.
MObj MObjArray_get(const MObjArray* a, int32_t index) {
  if (!a || index < 0 || index > a->highest || !(a->slots[index].flags & 1)) return nullptr;
  return a->slots[index].element;
}

int MObjArray_isOccupied(const MObjArray* a, int32_t index) {
  return a && index >= 0 && index <= a->highest && (a->slots[index].flags & 1);
}

int MObjArray_remove(MObjArray* a, int32_t index) {
  if (!MObjArray_isOccupied(a, index)) return -1;
  MObj element = a->slots[index].element;
  a->slots[index].flags = 0;
  a->slots[index].element = nullptr;
  // highest then falls back over any holes below it: with 0 and 5 occupied, removing 5 makes it 0,
  // and removing 0 after that makes it -1. The capacity stays.
  --a->count;
  while (a->highest >= 0 && !(a->slots[a->highest].flags & 1)) --a->highest;
  // Released last, because this may destroy the element and run code that uses the array, which by
  // now is consistent again.
  MObjCollection_releaseElement(&a->collection, element);
  return 0;
}

int32_t MObjArray_highest(const MObjArray* a) { return a ? a->highest : -1; }
int MObjArray_count(const MObjArray* a) { return a ? a->count : 0; }
