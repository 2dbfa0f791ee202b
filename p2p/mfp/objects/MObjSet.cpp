#include "p2p/mfp/objects/MObjSet.h"

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

void Set_destroy(MObj object) { MObj_release((MObj)((MObjSet*)object)->members); }

void* Set_count(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(MObjSet_count((MObjSet*)self)); }
void* Set_addObject(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjSet_add((MObjSet*)self, va_arg(*args, MObj)) == 0);
}
void* Set_removeObject(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjSet_remove((MObjSet*)self, va_arg(*args, MObj)) == 0);
}
void* Set_containsObject(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjSet_contains((MObjSet*)self, va_arg(*args, MObj)));
}
void* Set_firstObject(MObj self, const char*, va_list*) {
  MObjSLDictNode* node = MObjSLDict_firstNode(((MObjSet*)self)->members);
  return node ? (void*)node->key : nullptr;
}
void* Set_removeFirstObject(MObj self, const char*, va_list*) {
  auto* set = (MObjSet*)self;
  MObjSLDictNode* node = MObjSLDict_firstNode(set->members);
  return MObj_bool(node && MObjSLDict_remove(set->members, node->key) == 0);
}
void* Set_removeAllObjects(MObj self, const char*, va_list*) {
  MObjSet_removeAll((MObjSet*)self);
  return self;
}
void* Set_objectEnumerator(MObj self, const char*, va_list*) {
  return MObj_send((MObj)((MObjSet*)self)->members, "keyEnumerator");
}
void* Set_description(MObj self, const char*, va_list*) {
  auto* set = (MObjSet*)self;
  MObjString* s = MObjString_newWithText("{(");
  for (MObjSLDictNode* node = MObjSLDict_firstNode(set->members); node; node = MObjSLDict_nextNode(node)) {
    if (node != MObjSLDict_firstNode(set->members)) MObjString_appendText(s, ", ");
    MObjString_appendText(s, MObjCollection_describeElement(&set->collection, (MObj)node->key));
  }
  MObjString_appendText(s, ")}");
  return MObj_autorelease((MObj)s);
}
void* Set_hash(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(MObjSet_count((MObjSet*)self)); }
void* Set_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  if (!MObj_isKindOf(other, &MObjSetType)) return MObj_False;
  auto* a = (MObjSet*)self;
  auto* b = (MObjSet*)other;
  if (MObjSet_count(a) != MObjSet_count(b)) return MObj_False;
  for (MObjSLDictNode* node = MObjSLDict_firstNode(a->members); node; node = MObjSLDict_nextNode(node)) {
    if (!MObjSet_contains(b, (MObj)node->key)) return MObj_False;
  }
  return MObj_True;
}
void* Set_encode(MObj self, const char*, va_list* args) {
  auto* set = (MObjSet*)self;
  auto* serializer = va_arg(*args, MObjSerializer*);
  if (set->collection.options & MOBJ_POINTERS) return nullptr;
  MObjData* payload = MObjData_new();
  for (MObjSLDictNode* node = MObjSLDict_firstNode(set->members); payload && node; node = MObjSLDict_nextNode(node)) {
    if (MObjSerializer_appendEncoding(serializer, payload, (MObj)node->key) != 0) {
      MObj_release((MObj)payload);
      return nullptr;
    }
  }
  if (!payload) return nullptr;
  MObj out = MObjSerializer_newContainer(MOBJ_SERIAL_CODE_SET, MObjData_bytes(payload), MObjData_length(payload));
  MObj_release((MObj)payload);
  return out;
}
void* Set_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  auto* serializer = va_arg(*args, MObjSerializer*);
  auto* state = va_arg(*args, MObjSerializerState*);
  MObjSet* set = MObjSet_new(0, 0);
  size_t position = 0;
  while (set && position < MObjData_length(data)) {
    MObj element = nullptr;
    int r = MObjSerializer_decodeWithState(serializer, MObjData_bytes(data), MObjData_length(data), &position, state,
                                           &element);
    if (r == 1) break;
    if (r != 0 || !element || MObjSet_add(set, element) != 0) {
      MObj_release(element);
      MObj_release((MObj)set);
      return nullptr;
    }
    MObj_release(element);
  }
  return set;
}

const MObjMethodEntry kSetMethods[] = {{0, "count", Set_count},
                                       {0, "addObject:", Set_addObject},
                                       {0, "removeObject:", Set_removeObject},
                                       {0, "containsObject:", Set_containsObject},
                                       {0, "firstObject", Set_firstObject},
                                       {0, "removeFirstObject", Set_removeFirstObject},
                                       {0, "removeAllObjects", Set_removeAllObjects},
                                       {0, "objectEnumerator", Set_objectEnumerator},
                                       {0, "description", Set_description},
                                       {0, "hash", Set_hash},
                                       {0, "isEqual:", Set_isEqual},
                                       {0, "encodeWithSerializer:", Set_encode},
                                       {1, "newWithEncodedData:serializer:state:", Set_decode},
                                       {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjSetType, "MObjSet", &MObjCollectionType, sizeof(MObjSet), MOBJ_TYPE_HEAP, Set_destroy,
                  kSetMethods);

MObjSet* MObjSet_new(int hint, uint32_t options) {
  auto* set = (MObjSet*)MObj_create(&MObjSetType, 0);
  if (!set) return nullptr;
  set->collection.options = MObjCollection_options(options);
  const MObjDictKeyCallbacks* keys = (set->collection.options & MOBJ_POINTERS) ? &MObjDictPointerKeys
                                     : (set->collection.options & MOBJ_NO_RETAIN) ? nullptr
                                                                                  : &MObjDictObjectKeys;
  static const MObjDictKeyCallbacks kUnretainedObjectKeys = {nullptr, nullptr, MObjDictObjectKeys.hash,
                                                             MObjDictObjectKeys.equal, 0, 1};
  if (!keys) keys = &kUnretainedObjectKeys;
  set->members = MObjSLDict_new(hint, keys, &MObjDictPointerValues);
  if (!set->members) {
    MObj_release((MObj)set);
    return nullptr;
  }
  return set;
}

int MObjSet_add(MObjSet* set, MObj element) {
  if (!set) return -1;
  if (MObjSLDict_contains(set->members, element)) return 0;
  return MObjSLDict_set(set->members, element, element);
}

int MObjSet_remove(MObjSet* set, MObj element) { return set ? MObjSLDict_remove(set->members, element) : -1; }
int MObjSet_contains(const MObjSet* set, MObj element) { return set ? MObjSLDict_contains(set->members, element) : 0; }
MObj MObjSet_member(const MObjSet* set, MObj element) {
  return set ? (MObj)MObjSLDict_get(set->members, element) : nullptr;
}
int MObjSet_count(const MObjSet* set) { return set ? MObjSLDict_count(set->members) : 0; }
void MObjSet_removeAll(MObjSet* set) {
  if (set) MObjSLDict_removeAll(set->members);
}
