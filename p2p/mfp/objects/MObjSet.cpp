/*
 * Keeps a collection without duplicates as a thin layer over one of two dictionaries, with the
 * member stored as both key and value. MObjSet_new picks the dictionary once, and the functions
 * after it choose by whether hashed is set. The methods of the class unpack their arguments and
 * call these functions. Work over the members, such as the description, the equality test and the
 * encoding, goes through MObjSet_apply with a small callback whose non-zero answer ends the walk.
 */
#include "p2p/mfp/objects/MObjSet.h"

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

// A finished set has one of the two tables and a set whose creation failed has neither, so null
// reaches MObj_release here in both cases.
void Set_destroy(MObj object) {
  MObj_release((MObj)((MObjSet*)object)->members);
  MObj_release((MObj)((MObjSet*)object)->hashed);
}

// Answers 1 to end the walk at the very first member. An empty set never gets here, and
// FirstMember's null stands.
int First(MObj member, void* handle) {
  *(MObj*)handle = member;
  return 1;
}
// Hands out the set's own pointer with no reference added. Retain it first if it must outlive its
// removal from the set.
MObj FirstMember(const MObjSet* set) {
  MObj first = nullptr;
  MObjSet_apply(set, First, &first);
  return first;
}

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
void* Set_firstObject(MObj self, const char*, va_list*) { return FirstMember((MObjSet*)self); }
// False for an empty set. Which member counts as the first is up to the walk order of the
// dictionary.
void* Set_removeFirstObject(MObj self, const char*, va_list*) {
  auto* set = (MObjSet*)self;
  MObj first = FirstMember(set);
  return MObj_bool(first && MObjSet_remove(set, first) == 0);
}
void* Set_removeAllObjects(MObj self, const char*, va_list*) {
  MObjSet_removeAll((MObjSet*)self);
  return self;
}
// The members are the keys, so the dictionary's key enumerator serves as the set's object
// enumerator.
void* Set_objectEnumerator(MObj self, const char*, va_list*) {
  auto* set = (MObjSet*)self;
  if (set->hashed) return MObj_send((MObj)set->hashed, "keyEnumerator");
  return MObj_send((MObj)set->members, "keyEnumerator");
}
struct Describe {
  MObjSet* set;
  MObjString* text;
  // True until one member is written, so the separator goes between members only: a and b give
  // {(a, b)}.
  bool first;
};
int DescribeMember(MObj member, void* handle) {
  auto* d = (Describe*)handle;
  if (!d->first) MObjString_appendText(d->text, ", ");
  d->first = false;
  MObjString_appendText(d->text, MObjCollection_describeElement(&d->set->collection, member));
  // Zero keeps the walk going through to the last member.
  return 0;
}
void* Set_description(MObj self, const char*, va_list*) {
  Describe d = {(MObjSet*)self, MObjString_newWithText("{("), true};
  MObjSet_apply(d.set, DescribeMember, &d);
  MObjString_appendText(d.text, ")}");
  return MObj_autorelease((MObj)d.text);
}
// Equal sets have equal counts, so this agrees with isEqual:. Sets of one size all share a hash,
// and it changes with every member added or removed, so a set used as a dictionary key must stay
// unaltered.
void* Set_hash(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(MObjSet_count((MObjSet*)self)); }
// Answers 1, ending the walk, at the first member the other set lacks.
int Missing(MObj member, void* handle) { return MObjSet_contains((MObjSet*)handle, member) ? 0 : 1; }
void* Set_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  if (!MObj_isKindOf(other, &MObjSetType)) return MObj_False;
  auto* a = (MObjSet*)self;
  auto* b = (MObjSet*)other;
  if (MObjSet_count(a) != MObjSet_count(b)) return MObj_False;
  // With equal counts, looking in one direction is enough. For {1, 2} against {1, 3} the counts
  // match, 2 is missing, apply answers 1 and the result is false.
  return MObj_bool(!MObjSet_apply(a, Missing, b));
}
struct Encode {
  MObjSerializer* serializer;
  MObjData* payload;
};
// A failed append ends the walk, and Set_encode then answers null instead of a partial set.
int EncodeMember(MObj member, void* handle) {
  auto* e = (Encode*)handle;
  return MObjSerializer_appendEncoding(e->serializer, e->payload, member) != 0 ? 1 : 0;
}
void* Set_encode(MObj self, const char*, va_list* args) {
  auto* set = (MObjSet*)self;
  Encode e = {va_arg(*args, MObjSerializer*), nullptr};
  // In pointer mode the elements are bare pointers, which cannot be asked for an encoding.
  if (set->collection.options & MOBJ_POINTERS) return nullptr;
  e.payload = MObjData_new();
  if (!e.payload) return nullptr;
  // Stays null when a member cannot be encoded; the payload is released either way.
  MObj out = nullptr;
  if (!MObjSet_apply(set, EncodeMember, &e))
    out = MObjSerializer_newContainer(MOBJ_SERIAL_CODE_SET, MObjData_bytes(e.payload), MObjData_length(e.payload));
  MObj_release((MObj)e.payload);
  return out;
}
// Builds the set with options 0, because the payload holds members only and says nothing of the
// options of the set that was encoded.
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
    // Only skipped bytes were left, which is a normal end of the members and not an error.
    if (r == 1) break;
    // A null element (tag 0) counts as bad input here. One bad member discards the whole set.
    if (r != 0 || !element || MObjSet_add(set, element) != 0) {
      MObj_release(element);
      MObj_release((MObj)set);
      return nullptr;
    }
    // Gives up the reference that came from the decode. MObjSet_add answers 0 for a duplicate
    // without storing it, so a payload of 1, 1, 2 gives a set of two.
    MObj_release(element);
  }
  return set;
}

// The leading 1 marks a class method: decoding starts without an instance. The null entry closes
// the table.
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
  // Tested on the options as passed in. Pointer mode rules the hashed form out, and the hashed
  // form makes no use of the hint.
  bool hashed = (options & MOBJ_NO_RELEASE) && !(options & MOBJ_POINTERS);
  set->collection.options = MObjCollection_options(options);
  if (hashed) {
    // The value is the same object as the key, so the value side needs no reference of its own.
    set->hashed = MObjHTDict_newStandard(MOBJ_HTDICT_VALUES_NOT_RETAINED);
    if (!set->hashed) {
      // Runs Set_destroy before either table exists. The code counts on MObj_create leaving both
      // pointers null; the other path never writes hashed, yet later calls choose by it.
      MObj_release((MObj)set);
      return nullptr;
    }
    return set;
  }
  // Elements are still hashed and compared as objects, but the null callbacks leave their
  // references alone. It is static so that the pointer given to the dictionary stays good after
  // the return.
  static const MObjDictKeyCallbacks kUnretainedObjectKeys = {nullptr, nullptr, MObjDictObjectKeys.hash,
                                                             MObjDictObjectKeys.equal, 0, 1};
  // Pointer mode is tested first, so it wins when both bits are set.
  const MObjDictKeyCallbacks* keys = (set->collection.options & MOBJ_POINTERS) ? &MObjDictPointerKeys
                                     : (set->collection.options & MOBJ_NO_RETAIN) ? &kUnretainedObjectKeys
                                                                                  : &MObjDictObjectKeys;
  set->members = MObjSLDict_new(hint, keys, &MObjDictPointerValues);
  if (!set->members) {
    MObj_release((MObj)set);
    return nullptr;
  }
  return set;
}

int MObjSet_add(MObjSet* set, MObj element) {
  if (!set) return -1;
  // An equal member already there is kept, not replaced, so key and value remain the same object.
  if (MObjSet_contains(set, element)) return 0;
  if (set->hashed) return MObjHTDict_set(set->hashed, element, element);
  return MObjSLDict_set(set->members, element, element);
}

int MObjSet_remove(MObjSet* set, MObj element) {
  if (!set) return -1;
  if (set->hashed) return MObjHTDict_remove(set->hashed, element);
  return MObjSLDict_remove(set->members, element);
}

int MObjSet_contains(const MObjSet* set, MObj element) {
  if (!set) return 0;
  if (set->hashed) return MObjHTDict_contains(set->hashed, element);
  return MObjSLDict_contains(set->members, element);
}

// A lookup with an equal object gives back the stored one, which is why each element is its own
// value.
MObj MObjSet_member(const MObjSet* set, MObj element) {
  if (!set) return nullptr;
  if (set->hashed) return (MObj)MObjHTDict_get(set->hashed, element);
  return (MObj)MObjSLDict_get(set->members, element);
}

int MObjSet_count(const MObjSet* set) {
  if (!set) return 0;
  return set->hashed ? MObjHTDict_count(set->hashed) : MObjSLDict_count(set->members);
}

void MObjSet_removeAll(MObjSet* set) {
  if (!set) return;
  if (set->hashed) MObjHTDict_removeAll(set->hashed);
  else MObjSLDict_removeAll(set->members);
}

namespace {
struct Apply {
  int (*function)(MObj, void*);
  void* handle;
};
// Adapts the dictionary's key and value callback to one that takes a member; the value would only
// repeat the key.
int ApplyKey(const void* key, const void*, void* handle) {
  auto* a = (Apply*)handle;
  return a->function((MObj)key, a->handle);
}
}  // namespace

// A null set or function answers 0, just like a walk that nothing stopped.
int MObjSet_apply(const MObjSet* set, int (*function)(MObj member, void* handle), void* handle) {
  if (!set || !function) return 0;
  Apply a = {function, handle};
  if (set->hashed) return MObjHTDict_apply(set->hashed, ApplyKey, &a);
  return MObjSLDict_apply(set->members, ApplyKey, &a);
}
