/*
 * Keeps key and value pairs in a skip list sorted by an ordering number, and offers it both as
 * plain functions and as the messages of a dictionary object. Lookup, insertion and removal share
 * one search, which also records the links a change must rewrite. The callback tables given at
 * creation decide how keys are hashed, compared and ordered, and whether pairs are retained. The
 * bottom level links every node, so enumeration, copying, comparison and encoding walk that level
 * alone. Nodes belong to the dictionary, so a walk must not stand on a node while it is removed.
 */
#include "p2p/mfp/objects/MObjSLDict.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjNumber.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {

void ObjectRetain(const void* p) { MObj_retain((MObj)p); }
void ObjectRelease(const void* p) { MObj_release((MObj)p); }
uint32_t ObjectHash(const void* p) { return MObj_hash((MObj)p); }
int ObjectEqual(const void* a, const void* b) { return MObj_isEqual((MObj)a, (MObj)b); }
// Drops the low four bits, which alignment tends to leave alike, and keeps 32 bits of the rest.
// Distinct pointers may collide: 0x1000 and 0x1008 both give 0x100, and Identical then tells them
// apart.
uint32_t PointerHash(const void* p) { return (uint32_t)((uintptr_t)p >> 4); }
uint32_t IntegerHash(const void* p) { return (uint32_t)(uintptr_t)p; }
int Identical(const void* a, const void* b) { return a == b; }

// Gives the number the list is sorted by. Integer keys use their full unsigned value, so a key of
// -1 sorts after all positive ones; other keys use their 32-bit hash, or their address when the
// table has no hash function. A key's hash must not change while it is stored, or Find will look
// in the wrong place.
uintptr_t OrderOf(const MObjSLDict* d, const void* key) {
  if (d->keys->ordersByKey) return (uintptr_t)key;
  return d->keys->hash ? d->keys->hash(key) : (uintptr_t)key;
}

// The same pointer matches without a callback; a table with no equality function therefore
// compares by identity only.
bool KeysEqual(const MObjSLDict* d, const void* a, const void* b) {
  return a == b || (d->keys->equal && d->keys->equal(a, b));
}

// Finds the key; fills update[] with each level's last node before it.
MObjSLDictNode* Find(const MObjSLDict* d, const void* key, MObjSLDictNode** update[MOBJ_SLDICT_LEVELS]) {
  uintptr_t order = OrderOf(d, key);
  // The head array is used as if it were the forward array of a node before the first, so the
  // start of the list needs no special case.
  MObjSLDictNode** forward = (MObjSLDictNode**)d->head;
  MObjSLDictNode** links[MOBJ_SLDICT_LEVELS];
  // Going down from the top level, the search stops at the last node with a smaller order. A node
  // reached on one level has links on every lower level too, so the descent can go on from it.
  for (int level = MOBJ_SLDICT_LEVELS - 1; level >= 0; --level) {
    while (forward[level] && forward[level]->order < order) forward = forward[level]->forward;
    links[level] = forward;
  }
  // Walk the run of equal ordering keys.
  while (forward[0] && forward[0]->order == order) {
    MObjSLDictNode* node = forward[0];
    // Equal order is not yet an equal key: with two keys that both hash to 7, the first node may
    // be the wrong one and the walk goes on.
    if (KeysEqual(d, node->key, key)) {
      if (update) memcpy(update, links, sizeof links);
      return node;
    }
    // Stepping over a colliding node moves the recorded links on as well, but only on the levels
    // that node has. Without this, removing a later node of the run would rewrite links that do
    // not point at it.
    for (int level = 0; level < node->levels; ++level) links[level] = node->forward;
    forward = node->forward;
  }
  // For a missing key the links lie past the whole run of equal orders, so a new node goes behind
  // those that collide with it.
  if (update) memcpy(update, links, sizeof links);
  return nullptr;
}

// The node must already be unlinked, because this only gives back its references and memory.
void FreeNode(MObjSLDict* d, MObjSLDictNode* node) {
  if (d->keys->release) d->keys->release(node->key);
  if (d->values->release) d->values->release(node->value);
  free(node);
}

void SLDict_destroy(MObj object) { MObjSLDict_removeAll((MObjSLDict*)object); }

void* SLDict_count(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((MObjSLDict*)self)->count); }
void* SLDict_get(MObj self, const char*, va_list* args) {
  return MObjSLDict_get((MObjSLDict*)self, va_arg(*args, void*));
}
// The value comes before the key in the message, the reverse of MObjSLDict_set; the arguments are
// read into variables first to keep that order.
void* SLDict_set(MObj self, const char*, va_list* args) {
  void* value = va_arg(*args, void*);
  void* key = va_arg(*args, void*);
  return MObj_bool(MObjSLDict_set((MObjSLDict*)self, key, value) == 0);
}
void* SLDict_remove(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjSLDict_remove((MObjSLDict*)self, va_arg(*args, void*)) == 0);
}
void* SLDict_removeAll(MObj self, const char*, va_list*) {
  MObjSLDict_removeAll((MObjSLDict*)self);
  return self;
}
// getKeys:values:length: fills up to length keys and values; answers the
// number filled.
void* SLDict_getKeysValues(MObj self, const char*, va_list* args) {
  // Either array may be null when only the other half is wanted. What is filled in carries no
  // extra reference.
  auto** keys = va_arg(*args, const void**);
  auto** values = va_arg(*args, const void**);
  int length = va_arg(*args, int);
  int n = 0;
  for (MObjSLDictNode* node = MObjSLDict_firstNode((MObjSLDict*)self); node && n < length;
       node = MObjSLDict_nextNode(node), ++n) {
    if (keys) keys[n] = node->key;
    if (values) values[n] = node->value;
  }
  return MOBJ_INT_RESULT(n);
}
void* SLDict_applyFunction(MObj self, const char*, va_list* args) {
  auto function = va_arg(*args, int (*)(const void*, const void*, void*));
  void* handle = va_arg(*args, void*);
  return MOBJ_INT_RESULT(MObjSLDict_apply((MObjSLDict*)self, function, handle));
}
void* SLDict_keysAreObjects(MObj self, const char*, va_list*) { return MObj_bool(((MObjSLDict*)self)->keys->isObject); }
void* SLDict_valuesAreObjects(MObj self, const char*, va_list*) {
  return MObj_bool(((MObjSLDict*)self)->values->isObject);
}
void* SLDict_copy(MObj self, const char*, va_list*) { return MObjSLDict_copy((MObjSLDict*)self); }
// Enumerators walk the nodes; position holds the next node.
struct SLDictEnumerator {
  MObjEnumerator enumerator;
  int keys;
};
void* SLDictEnumerator_next(MObj self, const char*, va_list*) {
  auto* e = (SLDictEnumerator*)self;
  // The position moves on before the answer is given, so the node just answered may be removed
  // during enumeration. The node waiting in position must stay until the next call.
  auto* node = (MObjSLDictNode*)e->enumerator.position;
  if (!node) return nullptr;
  e->enumerator.position = (intptr_t)MObjSLDict_nextNode(node);
  return (void*)(e->keys ? node->key : node->value);
}
void* MakeEnumerator(MObj self, int keys) {
  auto* e = (SLDictEnumerator*)MObjEnumerator_new(&MObjSLDictEnumeratorType, self,
                                                   (intptr_t)MObjSLDict_firstNode((MObjSLDict*)self));
  if (!e) return nullptr;
  e->keys = keys;
  return MObj_autorelease((MObj)e);
}
void* SLDict_keys(MObj self, const char*, va_list*) { return MakeEnumerator(self, 1); }
void* SLDict_values(MObj self, const char*, va_list*) { return MakeEnumerator(self, 0); }
// Writes the pairs in list order, as in {a: 1, b: <NULL>} for two object pairs whose second value
// is null. Keys or values that are not objects are printed as addresses, since they cannot be
// asked to describe themselves.
void* SLDict_description(MObj self, const char*, va_list*) {
  auto* d = (MObjSLDict*)self;
  MObjString* s = MObjString_newWithText("{");
  for (MObjSLDictNode* node = MObjSLDict_firstNode(d); node; node = MObjSLDict_nextNode(node)) {
    if (node != MObjSLDict_firstNode(d)) MObjString_appendText(s, ", ");
    if (d->keys->isObject) {
      MObjString_appendText(s, MObj_describe((MObj)node->key));
    } else {
      MObjString* k = MObjString_newWithFormat("<pointer: %p>", node->key);
      MObjString_appendString(s, k);
      MObj_release((MObj)k);
    }
    MObjString_appendText(s, ": ");
    if (d->values->isObject) {
      MObjString_appendText(s, node->value ? MObj_describe((MObj)node->value) : "<NULL>");
    } else {
      MObjString* v = MObjString_newWithFormat("<pointer: %p>", node->value);
      MObjString_appendString(s, v);
      MObj_release((MObj)v);
    }
  }
  MObjString_appendText(s, "}");
  return MObj_autorelease((MObj)s);
}
// Equal dictionaries have equal counts, so the count agrees with isEqual: without depending on the
// order of pairs or on how values hash.
void* SLDict_hash(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((MObjSLDict*)self)->count); }
void* SLDict_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  if (other == self) return MObj_True;
  if (!MObj_isKindOf(other, &MObjSLDictType)) return MObj_False;
  auto* a = (MObjSLDict*)self;
  auto* b = (MObjSLDict*)other;
  if (a->count != b->count) return MObj_False;
  for (MObjSLDictNode* node = MObjSLDict_firstNode(a); node; node = MObjSLDict_nextNode(node)) {
    // A null from the lookup could mean a missing key or a stored null, so presence is tested
    // first. With equal counts, finding each key of one dictionary in the other is enough.
    if (!MObjSLDict_contains(b, node->key)) return MObj_False;
    const void* v = MObjSLDict_get(b, node->key);
    if (a->values->isObject ? !MObj_isEqual((MObj)v, (MObj)node->value) : v != node->value) return MObj_False;
  }
  return MObj_True;
}
// Writes each key followed by its value into one payload and wraps it as a dictionary container.
// Plain pointers and integers have no encoding, so both tables must hold objects. One element that
// fails makes the whole encoding fail; the caller owns the result.
void* SLDict_encode(MObj self, const char*, va_list* args) {
  auto* d = (MObjSLDict*)self;
  auto* serializer = va_arg(*args, MObjSerializer*);
  if (!d->keys->isObject || !d->values->isObject) return nullptr;
  MObjData* payload = MObjData_new();
  for (MObjSLDictNode* node = MObjSLDict_firstNode(d); payload && node; node = MObjSLDict_nextNode(node)) {
    if (MObjSerializer_appendEncoding(serializer, payload, (MObj)node->key) != 0 ||
        MObjSerializer_appendEncoding(serializer, payload, (MObj)node->value) != 0) {
      MObj_release((MObj)payload);
      return nullptr;
    }
  }
  if (!payload) return nullptr;
  MObj out =
      MObjSerializer_newContainer(MOBJ_SERIAL_CODE_DICTIONARY, MObjData_bytes(payload), MObjData_length(payload));
  MObj_release((MObj)payload);
  return out;
}
void* SLDict_decode(MObj, const char*, va_list* args) {
  auto* data = va_arg(*args, MObjData*);
  auto* serializer = va_arg(*args, MObjSerializer*);
  auto* state = va_arg(*args, MObjSerializerState*);
  // The result holds objects on both sides, whichever callback tables the encoded dictionary had.
  MObjSLDict* d = MObjSLDict_new(0, &MObjDictObjectKeys, &MObjDictObjectValues);
  size_t position = 0;
  const uint8_t* bytes = MObjData_bytes(data);
  size_t length = MObjData_length(data);
  while (d && position < length) {
    MObj key = nullptr;
    MObj value = nullptr;
    int r = MObjSerializer_decodeWithState(serializer, bytes, length, &position, state, &key);
    // Only filler bytes were left after the last pair, which is a normal end and not a missing
    // key.
    if (r == 1) break;
    // A null key is refused but a null value is accepted. A key with no value after it fails, also
    // when only filler follows. If a key comes twice, the later value replaces the earlier one.
    bool ok = r == 0 && key &&
              position < length &&
              MObjSerializer_decodeWithState(serializer, bytes, length, &position, state, &value) == 0 &&
              MObjSLDict_set(d, key, value) == 0;
    // The dictionary took its own references when the pair was set, so the decoded ones are given
    // back on success and on failure alike.
    MObj_release(key);
    MObj_release(value);
    if (!ok) {
      MObj_release((MObj)d);
      return nullptr;
    }
  }
  return d;
}

const MObjMethodEntry kDictionaryMethods[] = {{0, nullptr, nullptr}};
// The leading 1 marks a message sent to the class itself, as the serializer does when it decodes;
// the entries with 0 are sent to instances.
const MObjMethodEntry kSLDictMethods[] = {{0, "count", SLDict_count},
                                          {0, "getValueAtKey:", SLDict_get},
                                          {0, "setValue:atKey:", SLDict_set},
                                          {0, "removeValueAtKey:", SLDict_remove},
                                          {0, "removeAllValues", SLDict_removeAll},
                                          {0, "removeAllObjects", SLDict_removeAll},
                                          {0, "getKeys:values:length:", SLDict_getKeysValues},
                                          {0, "applyFunction:handle:", SLDict_applyFunction},
                                          {0, "keyEnumerator", SLDict_keys},
                                          {0, "valueEnumerator", SLDict_values},
                                          {0, "objectEnumerator", SLDict_values},
                                          {0, "copy", SLDict_copy},
                                          {0, "keysAreObjects", SLDict_keysAreObjects},
                                          {0, "valuesAreObjects", SLDict_valuesAreObjects},
                                          {0, "description", SLDict_description},
                                          {0, "hash", SLDict_hash},
                                          {0, "isEqual:", SLDict_isEqual},
                                          {0, "encodeWithSerializer:", SLDict_encode},
                                          {1, "newWithEncodedData:serializer:state:", SLDict_decode},
                                          {0, nullptr, nullptr}};
const MObjMethodEntry kSLDictEnumeratorMethods[] = {{0, "nextObject", SLDictEnumerator_next}, {0, nullptr, nullptr}};

}  // namespace

const MObjDictKeyCallbacks MObjDictObjectKeys = {ObjectRetain, ObjectRelease, ObjectHash, ObjectEqual, 0, 1};
// Keys are retained like other objects but matched by address, so two equal strings are two keys.
const MObjDictKeyCallbacks MObjDictIdentityKeys = {ObjectRetain, ObjectRelease, PointerHash, Identical, 0, 1};
const MObjDictKeyCallbacks MObjDictPointerKeys = {nullptr, nullptr, PointerHash, Identical, 0, 0};
// With ordersByKey set, the list is sorted by the key itself and the hash function is not
// consulted for placing nodes.
const MObjDictKeyCallbacks MObjDictIntegerKeys = {nullptr, nullptr, IntegerHash, Identical, 1, 0};
const MObjDictValueCallbacks MObjDictObjectValues = {ObjectRetain, ObjectRelease, 1};
const MObjDictValueCallbacks MObjDictPointerValues = {nullptr, nullptr, 0};

MOBJ_DEFINE_CLASS(MObjDictionaryType, "MObjDictionary", &MObjCollectionType, sizeof(MObjCollection), MOBJ_TYPE_HEAP,
                  nullptr, kDictionaryMethods);
MOBJ_DEFINE_CLASS(MObjSLDictType, "MObjSLDict", &MObjDictionaryType, sizeof(MObjSLDict), MOBJ_TYPE_HEAP,
                  SLDict_destroy, kSLDictMethods);
MOBJ_DEFINE_CLASS(MObjSLDictEnumeratorType, "_SLDictEnumerator", &MObjEnumeratorType, sizeof(SLDictEnumerator),
                  MOBJ_TYPE_HEAP, nullptr, kSLDictEnumeratorMethods);

// Picks a level from 1 to 8 at random, with about log3(n) as the ceiling. For n = 100, log3 is
// 4.19, so c is 5 and the bounds are 3, 9, 27 and 81. A draw x up to 3 gives level 5, up to 9
// level 4, up to 27 level 3, up to 81 level 2, and above that level 1.
int MObjSLDict_randomLevel(int n) {
  if (n < 4) return 1;
  // The factor is 1 / ln 3, which turns the natural logarithm into one of base 3.
  int c = (int)ceil(log((double)n) * 0.9102392266268373);
  if (c > MOBJ_SLDICT_LEVELS) c = MOBJ_SLDICT_LEVELS;
  if (c < 1) c = 1;
  // The fraction is taken over 15 bits whatever RAND_MAX is.
  int r = rand() & 0x7FFF;
  // Keeps x below n, as the quotient would otherwise reach 1.
  if (r == 32767) r = 32766;
  double x = (double)r / 32767.0 * n;
  double q = pow((double)n, 1.0 / c);
  // While c is not capped the root is 3 or less and 3 is used. Once eight levels no longer suffice
  // at base 3, the larger root spreads the bounds over n: for n = 65536 it is 4.
  if (q < 3) q = 3;
  int extra = c - 1;
  for (double p = q; extra > 0 && x > p; p *= q) --extra;
  return extra + 1;
}

MObjSLDict* MObjSLDict_new(int hint, const MObjDictKeyCallbacks* keys, const MObjDictValueCallbacks* values) {
  auto* d = (MObjSLDict*)MObj_create(&MObjSLDictType, 0);
  if (!d) return nullptr;
  // The tables are kept by pointer and must outlive the dictionary. The head and the count are not
  // set here, so they rely on MObj_create giving zeroed memory.
  d->keys = keys ? keys : &MObjDictObjectKeys;
  d->values = values ? values : &MObjDictObjectValues;
  d->hint = hint;
  d->levels = 1;
  return d;
}

MObjSLDict* MObjSLDict_copy(const MObjSLDict* dict) {
  if (!dict) return nullptr;
  // The source's count serves as the hint, so even the first nodes get levels suited to the full
  // size. Keys and values are shared with the source, not duplicated.
  MObjSLDict* copy = MObjSLDict_new(dict->count, dict->keys, dict->values);
  for (MObjSLDictNode* node = MObjSLDict_firstNode(dict); copy && node; node = MObjSLDict_nextNode(node)) {
    if (MObjSLDict_set(copy, node->key, node->value) != 0) {
      MObj_release((MObj)copy);
      return nullptr;
    }
  }
  return copy;
}

void* MObjSLDict_get(const MObjSLDict* d, const void* key) {
  if (!d) return nullptr;
  MObjSLDictNode* node = Find(d, key, nullptr);
  return node ? (void*)node->value : nullptr;
}

int MObjSLDict_contains(const MObjSLDict* d, const void* key) { return d && Find(d, key, nullptr) ? 1 : 0; }

int MObjSLDict_set(MObjSLDict* d, const void* key, const void* value) {
  if (!d) return -1;
  MObjSLDictNode** update[MOBJ_SLDICT_LEVELS];
  MObjSLDictNode* node = Find(d, key, update);
  if (node) {
    // The new value is retained before the old one is released, so setting the value already
    // stored cannot free it in between. The node keeps its first key, and the equal key passed in
    // is not retained.
    if (d->values->retain) d->values->retain(value);
    if (d->values->release) d->values->release(node->value);
    node->value = value;
    return 0;
  }
  int n = d->count > d->hint ? d->count : d->hint;
  int levels = MObjSLDict_randomLevel(n);
  // The node already contains one forward link, so only levels - 1 more are added. Nothing has
  // been retained or linked yet, so a failure here leaves the dictionary as it was.
  node = (MObjSLDictNode*)calloc(1, sizeof(MObjSLDictNode) + (size_t)(levels - 1) * sizeof(MObjSLDictNode*));
  if (!node) return -1;
  node->order = OrderOf(d, key);
  node->levels = levels;
  if (d->keys->retain) d->keys->retain(key);
  if (d->values->retain) d->values->retain(value);
  node->key = key;
  node->value = value;
  for (int level = 0; level < levels; ++level) {
    // The new node takes over the successor on each of its levels before its predecessor is
    // pointed at it. Find fills all eight entries, so a node taller than any before is linked from
    // the head.
    node->forward[level] = update[level][level];
    update[level][level] = node;
  }
  if (levels > d->levels) d->levels = levels;
  ++d->count;
  return 0;
}

int MObjSLDict_remove(MObjSLDict* d, const void* key) {
  if (!d) return -1;
  MObjSLDictNode** update[MOBJ_SLDICT_LEVELS];
  MObjSLDictNode* node = Find(d, key, update);
  if (!node) return -1;
  // On each level the node has, the recorded link is the one that points at it, so the node can be
  // bypassed without searching again.
  for (int level = 0; level < node->levels; ++level) update[level][level] = node->forward[level];
  --d->count;
  FreeNode(d, node);
  return 0;
}

void MObjSLDict_removeAll(MObjSLDict* d) {
  if (!d) return;
  MObjSLDictNode* node = d->head[0];
  // The chain is detached before anything is released, so a release callback that comes back to
  // this dictionary finds it empty instead of half freed.
  memset(d->head, 0, sizeof d->head);
  d->count = 0;
  while (node) {
    MObjSLDictNode* next = node->forward[0];
    FreeNode(d, node);
    node = next;
  }
}

int MObjSLDict_count(const MObjSLDict* d) { return d ? d->count : 0; }
MObjSLDictNode* MObjSLDict_firstNode(const MObjSLDict* d) { return d ? d->head[0] : nullptr; }
MObjSLDictNode* MObjSLDict_nextNode(const MObjSLDictNode* node) { return node ? node->forward[0] : nullptr; }

int MObjSLDict_apply(const MObjSLDict* d, int (*function)(const void*, const void*, void*), void* handle) {
  if (!d || !function) return 0;
  // The next link is read after the call, so the function must not remove the pair it was given.
  for (MObjSLDictNode* node = d->head[0]; node; node = node->forward[0]) {
    if (int r = function(node->key, node->value, handle)) return r;
  }
  return 0;
}

// These three go through messages and so work on any dictionary class that answers them; a removal
// of a missing key comes back as -1.
void* MObjDictionary_get(MObj dictionary, const void* key) { return MObj_send(dictionary, "getValueAtKey:", key); }
int MObjDictionary_set(MObj dictionary, const void* key, const void* value) {
  return MObj_send(dictionary, "setValue:atKey:", value, key) == MObj_True ? 0 : -1;
}
int MObjDictionary_remove(MObj dictionary, const void* key) {
  return MObj_send(dictionary, "removeValueAtKey:", key) == MObj_True ? 0 : -1;
}
