/*
 * Maps 32-bit indexes to elements through a skip-list dictionary with integer keys, so gaps take
 * no room. The methods of the class unpack their arguments and call the functions at the end, and
 * the enumerators and the description walk the dictionary's nodes in index order. The highest
 * index set is remembered on the way in and decides how many bytes each index takes when the array
 * is encoded; the decoder reads that width from the first byte.
 */
#include "p2p/mfp/objects/MObjSparseArray.h"

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// Bytes needed for an index: 255 takes 1, 256 and 65535 take 2, and 65536 takes 4.
int WidthFor(uint32_t highest) { return highest < 256 ? 1 : highest < 65536 ? 2 : 4; }

void Sparse_destroy(MObj object) { MObj_release((MObj)((MObjSparseArray*)object)->elements); }

void* Sparse_count(MObj self, const char*, va_list*) {
  return MOBJ_INT_RESULT(MObjSparseArray_count((MObjSparseArray*)self));
}
void* Sparse_get(MObj self, const char*, va_list* args) {
  return MObjSparseArray_get((MObjSparseArray*)self, va_arg(*args, unsigned));
}
void* Sparse_set(MObj self, const char*, va_list* args) {
  // The value comes before the index, in the order of the selector setValue:atKey:. Reading them
  // the other way round would mix them up.
  MObj value = va_arg(*args, MObj);
  unsigned index = va_arg(*args, unsigned);
  return MObj_bool(MObjSparseArray_set((MObjSparseArray*)self, index, value) == 0);
}
void* Sparse_remove(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjSparseArray_remove((MObjSparseArray*)self, va_arg(*args, unsigned)) == 0);
}
// The elements are the dictionary's values; the indexes are its keys and have an enumerator of
// their own.
void* Sparse_objectEnumerator(MObj self, const char*, va_list*) {
  return MObj_send((MObj)((MObjSparseArray*)self)->elements, "valueEnumerator");
}
// Answers the indexes in order, as integers (autoreleased).
void* Sparse_indexEnumerator(MObj self, const char*, va_list*) {
  return MObj_autorelease((MObj)MObjEnumerator_new(
      &MObjSparseArrayIndexEnumeratorType, self,
      (intptr_t)MObjSLDict_firstNode(((MObjSparseArray*)self)->elements)));
}
void* IndexEnumerator_next(MObj self, const char*, va_list*) {
  auto* e = (MObjEnumerator*)self;
  auto* node = (MObjSLDictNode*)e->position;
  if (!node) return nullptr;
  // Steps on before the current index is answered. The position is a bare node pointer, so do not
  // remove elements during the enumeration.
  e->position = (intptr_t)MObjSLDict_nextNode(node);
  return MObj_autorelease((MObj)MObjInteger_new((int32_t)(uintptr_t)node->key));
}
// Indexes 3 and 7 holding a and b give {# 3: a, 7: b }. Each item after the first brings its own
// leading comma.
void* Sparse_description(MObj self, const char*, va_list*) {
  auto* a = (MObjSparseArray*)self;
  MObjString* s = MObjString_newWithText("{# ");
  for (MObjSLDictNode* node = MObjSLDict_firstNode(a->elements); node; node = MObjSLDict_nextNode(node)) {
    MObjString* item = MObjString_newWithFormat("%s%u: ", node == MObjSLDict_firstNode(a->elements) ? "" : ", ",
                                                (unsigned)(uintptr_t)node->key);
    MObjString_appendString(s, item);
    // Its text has been appended, so the temporary string is given up in every round.
    MObj_release((MObj)item);
    MObjString_appendText(s, MObjCollection_describeElement(&a->collection, (MObj)node->value));
  }
  MObjString_appendText(s, " }");
  return MObj_autorelease((MObj)s);
}
void* Sparse_encode(MObj self, const char*, va_list* args) {
  auto* a = (MObjSparseArray*)self;
  auto* serializer = va_arg(*args, MObjSerializer*);
  // Bare pointers have no encoding, so pointer mode is refused before anything is built.
  if (a->collection.options & MOBJ_POINTERS) return nullptr;
  // One width serves all the indexes. It comes from the highest index ever set, so it can be wider
  // than needed after a removal but not too narrow.
  int width = WidthFor(a->highest);
  uint8_t head = (uint8_t)width;
  MObjData* payload = MObjData_newWithBytes(&head, 1);
  // Also tests the payload, so a failed allocation skips the loop and is answered with null after
  // it.
  for (MObjSLDictNode* node = MObjSLDict_firstNode(a->elements); payload && node; node = MObjSLDict_nextNode(node)) {
    uint8_t index[4];
    // With indexes 3 and 300 the width is 2, and they are written as 0, 3 and 1, 44, each followed
    // by its element's encoding.
    MObjSerializer_putBigEndian(index, (uint32_t)(uintptr_t)node->key, width);
    if (MObjData_appendBytes(payload, index, (size_t)width) != 0 ||
        MObjSerializer_appendEncoding(serializer, payload, (MObj)node->value) != 0) {
      // One element that cannot be encoded makes the whole array fail, and the partial payload is
      // dropped.
      MObj_release((MObj)payload);
      return nullptr;
    }
  }
  if (!payload) return nullptr;
  MObj out =
      MObjSerializer_newContainer(MOBJ_SERIAL_CODE_SPARSE_ARRAY, MObjData_bytes(payload), MObjData_length(payload));
  MObj_release((MObj)payload);
  return out;
}
void* Sparse_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  auto* serializer = va_arg(*args, MObjSerializer*);
  auto* state = va_arg(*args, MObjSerializerState*);
  const uint8_t* bytes = MObjData_bytes(data);
  size_t length = MObjData_length(data);
  // Even an empty array has its width byte, so empty data is bad input. The width byte alone
  // decodes to an empty array.
  if (length < 1) return nullptr;
  int width = bytes[0];
  // Limits the width to what the encoder writes before it is used as a read length.
  if (width != 1 && width != 2 && width != 4) return nullptr;
  MObjSparseArray* a = MObjSparseArray_new(0, 0);
  size_t position = 1;
  while (a && position < length) {
    MObj element = nullptr;
    // Strictly greater, because at least one byte of element must follow the index: with width 2
    // and 2 bytes left, decoding fails. The subtraction cannot wrap, as position is below length
    // here.
    bool ok = length - position > (size_t)width;
    uint32_t index = ok ? (uint32_t)MObjSerializer_getBigEndian(bytes + position, width) : 0;
    if (ok) {
      position += (size_t)width;
      // Only 0 is accepted, so skipped bytes with no value behind them fail here, where a set
      // would simply end. The call moves position on to the next index.
      ok = MObjSerializer_decodeWithState(serializer, bytes, length, &position, state, &element) == 0 &&
           MObjSparseArray_set(a, index, element) == 0;
    }
    // Gives up the decode's reference on success and failure alike; it is still null if no element
    // was decoded.
    MObj_release(element);
    if (!ok) {
      MObj_release((MObj)a);
      return nullptr;
    }
  }
  return a;
}

const MObjMethodEntry kSparseMethods[] = {{0, "count", Sparse_count},
                                          {0, "getValueAtKey:", Sparse_get},
                                          {0, "setValue:atKey:", Sparse_set},
                                          {0, "removeValueAtKey:", Sparse_remove},
                                          {0, "objectEnumerator", Sparse_objectEnumerator},
                                          {0, "indexEnumerator", Sparse_indexEnumerator},
                                          {0, "description", Sparse_description},
                                          {0, "encodeWithSerializer:", Sparse_encode},
                                          {1, "newWithEncodedData:serializer:state:", Sparse_decode},
                                          {0, nullptr, nullptr}};
const MObjMethodEntry kIndexEnumeratorMethods[] = {{0, "nextObject", IndexEnumerator_next}, {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjSparseArrayType, "MObjSparseArray", &MObjCollectionType, sizeof(MObjSparseArray),
                  MOBJ_TYPE_HEAP, Sparse_destroy, kSparseMethods);
MOBJ_DEFINE_CLASS(MObjSparseArrayIndexEnumeratorType, "_SparseArrayIndexEnumerator", &MObjEnumeratorType,
                  sizeof(MObjEnumerator), MOBJ_TYPE_HEAP, nullptr, kIndexEnumeratorMethods);

MObjSparseArray* MObjSparseArray_new(int hint, uint32_t options) {
  auto* a = (MObjSparseArray*)MObj_create(&MObjSparseArrayType, 0);
  if (!a) return nullptr;
  a->collection.options = MObjCollection_options(options);
  // Null callbacks leave the elements' references alone. Static, because the dictionary is handed
  // a pointer to it.
  static const MObjDictValueCallbacks kUnretained = {nullptr, nullptr, 1};
  // Pointer mode is tested first and so wins over MOBJ_NO_RETAIN. The choice fixes for the array's
  // lifetime how its elements are held.
  const MObjDictValueCallbacks* values = (a->collection.options & MOBJ_POINTERS) ? &MObjDictPointerValues
                                         : (a->collection.options & MOBJ_NO_RETAIN) ? &kUnretained
                                                                                    : &MObjDictObjectValues;
  a->elements = MObjSLDict_new(hint, &MObjDictIntegerKeys, values);
  if (!a->elements) {
    // Runs Sparse_destroy while there is no dictionary yet.
    MObj_release((MObj)a);
    return nullptr;
  }
  return a;
}

int MObjSparseArray_set(MObjSparseArray* a, uint32_t index, MObj element) {
  // The index itself is stored as the key pointer and is never followed as an address. When the
  // dictionary refuses the entry, the highest index stays as it was.
  if (!a || MObjSLDict_set(a->elements, (const void*)(uintptr_t)index, element) != 0) return -1;
  // Setting 5, 300 and then 7 leaves this at 5, 300 and 300.
  if (!a->stored || index > a->highest) a->highest = index;
  a->stored = 1;
  return 0;
}

MObj MObjSparseArray_get(const MObjSparseArray* a, uint32_t index) {
  return a ? (MObj)MObjSLDict_get(a->elements, (const void*)(uintptr_t)index) : nullptr;
}

// Leaves the highest index alone: after 300 is removed from 5 and 300 it is still 300, and the
// encoding goes on using 2 bytes for each index.
int MObjSparseArray_remove(MObjSparseArray* a, uint32_t index) {
  return a ? MObjSLDict_remove(a->elements, (const void*)(uintptr_t)index) : -1;
}

int MObjSparseArray_count(const MObjSparseArray* a) { return a ? MObjSLDict_count(a->elements) : 0; }
// Answers 0 for a null array as well as for one whose highest index is 0; the count tells whether
// there are elements.
uint32_t MObjSparseArray_highest(const MObjSparseArray* a) { return a ? a->highest : 0; }
