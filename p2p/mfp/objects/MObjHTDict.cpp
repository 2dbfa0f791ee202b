/*
 * Maps object keys to values in a tree of slot arrays indexed by successive bits of the key's
 * hash. The low topBits pick a slot in the top array, and each branch level below uses the next
 * branchBits. A slot holds one leaf until a second key lands on it, when it becomes a branch, or a
 * plain array of leaves once the hash bits are used up. Find, Place and Remove walk down the same
 * way, carrying in shift the number of bits used so far. Keys are retained; values are too unless
 * the options say otherwise.
 */
#include "p2p/mfp/objects/MObjHTDict.h"

#include <stdlib.h>
#include <string.h>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjEnumerator.h"
#include "p2p/mfp/objects/MObjList.h"
#include "p2p/mfp/objects/MObjSerializer.h"
#include "p2p/mfp/objects/MObjString.h"

struct MObjHTDictLeaf {
  // The full hash as it was on insertion. Deeper placement reuses it without asking the key again,
  // so a key must not change its hash while it is stored.
  uint32_t hash;
  MObj key;
  MObj value;
};

// A slot: empty, one leaf, a branch array, or colliding leaves.
struct MObjHTDictSlot {
  // kEmpty comes first and so is 0, which lets calloc hand out arrays of empty slots.
  enum Kind : uint8_t { kEmpty, kLeaf, kBranch, kLeaves } kind;
  int count;  // kLeaves
  // The kind says which pointer is valid, so kind and pointer have to change together.
  union {
    MObjHTDictLeaf* leaf;
    MObjHTDictSlot* branch;
    MObjHTDictLeaf** leaves;
  };
};

namespace {

using Slot = MObjHTDictSlot;
using Leaf = MObjHTDictLeaf;

void ReleaseLeaf(const MObjHTDict* d, Leaf* leaf) {
  MObj_release(leaf->key);
  // Must test the same option as MObjHTDict_set, or retains and releases of values no longer
  // balance.
  if (!(d->collection.options & MOBJ_HTDICT_VALUES_NOT_RETAINED)) MObj_release(leaf->value);
  free(leaf);
}

void ClearSlots(const MObjHTDict* d, Slot* slots, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    Slot& s = slots[i];
    if (s.kind == Slot::kLeaf) {
      ReleaseLeaf(d, s.leaf);
    } else if (s.kind == Slot::kBranch) {
      // The contents of a branch go before its array. Recursion ends because a branch is created
      // only while hash bits remain.
      ClearSlots(d, s.branch, (size_t)1 << d->branchBits);
      free(s.branch);
    } else if (s.kind == Slot::kLeaves) {
      for (int k = 0; k < s.count; ++k) ReleaseLeaf(d, s.leaves[k]);
      free(s.leaves);
    }
    // Leaves the array ready for use again, which matters for the top array: it survives
    // MObjHTDict_removeAll.
    s.kind = Slot::kEmpty;
  }
}

// The slot a hash goes to, from the top, and the bits used below it.
Slot* TopSlot(const MObjHTDict* d, uint32_t hash) { return &d->top[hash & ((1u << d->topBits) - 1)]; }
Slot* BranchSlot(const MObjHTDict* d, Slot* branch, uint32_t hash, int shift) {
  // Skips the bits used above and keeps the next branchBits: hash 0x3005 at shift 12 with 5 bits
  // gives index 3. The shift must be below 32, which holds because Place makes no branch beyond
  // that.
  return &branch[(hash >> shift) & ((1u << d->branchBits) - 1)];
}

Leaf* Find(const MObjHTDict* d, MObj key, uint32_t hash) {
  Slot* s = TopSlot(d, hash);
  int shift = d->topBits;
  for (;;) {
    switch (s->kind) {
      case Slot::kEmpty: return nullptr;
      // A lone leaf may share only the low bits of the wanted hash, so the full hashes are
      // compared first, which also spares most calls of isEqual:.
      case Slot::kLeaf: return s->leaf->hash == hash && MObj_isEqual(s->leaf->key, key) ? s->leaf : nullptr;
      case Slot::kLeaves:
        for (int k = 0; k < s->count; ++k) {
          // Leaves gather in an array only after all 32 bits have matched, so their hashes are
          // equal and just the keys need comparing.
          if (MObj_isEqual(s->leaves[k]->key, key)) return s->leaves[k];
        }
        return nullptr;
      case Slot::kBranch:
        s = BranchSlot(d, s->branch, hash, shift);
        shift += d->branchBits;
        break;
    }
  }
}

// Hangs a new leaf below the slot, where shift counts the hash bits already used to reach it. It
// does not look for an equal key, so the caller must have ruled one out with Find. On false the
// leaf is not in the tree and still belongs to the caller, while the keys already stored can still
// be found.
bool Place(MObjHTDict* d, Slot* s, int shift, Leaf* leaf) {
  for (;;) {
    if (s->kind == Slot::kEmpty) {
      s->kind = Slot::kLeaf;
      s->leaf = leaf;
      return true;
    }
    if (s->kind == Slot::kLeaves) {
      auto** leaves = (Leaf**)realloc(s->leaves, (size_t)(s->count + 1) * sizeof(Leaf*));
      // A failed realloc leaves the old array in place, and count has not been raised yet.
      if (!leaves) return false;
      leaves[s->count++] = leaf;
      s->leaves = leaves;
      return true;
    }
    if (s->kind == Slot::kLeaf) {
      // Saved first, because writing the branch or leaves pointer overwrites the same union
      // storage.
      Leaf* old = s->leaf;
      // All hash bits are used, so the two hashes are equal and another branch could not part
      // them.
      if (shift >= 32) {
        auto** leaves = (Leaf**)malloc(2 * sizeof(Leaf*));
        if (!leaves) return false;
        leaves[0] = old;
        leaves[1] = leaf;
        s->kind = Slot::kLeaves;
        s->count = 2;
        s->leaves = leaves;
        return true;
      }
      auto* branch = (Slot*)calloc((size_t)1 << d->branchBits, sizeof(Slot));
      if (!branch) return false;
      s->kind = Slot::kBranch;
      s->branch = branch;
      // The old leaf moves one level down, then the loop goes on with the new one. With 12 top
      // bits and 5 branch bits, hashes 0x1005 and 0x2005 meet in top slot 5 and part at branch
      // indexes 1 and 2; equal indexes would lead to another branch on the next round.
      Slot* down = BranchSlot(d, branch, old->hash, shift);
      down->kind = Slot::kLeaf;
      down->leaf = old;
    }
    s = BranchSlot(d, s->branch, leaf->hash, shift);
    shift += d->branchBits;
  }
}

// Releases the leaf for the key and leaves the count to the caller. Branches and leaf arrays that
// become empty stay in the tree, where Place can fill them again, until ClearSlots frees them.
bool Remove(MObjHTDict* d, Slot* s, int shift, MObj key, uint32_t hash) {
  for (;;) {
    switch (s->kind) {
      case Slot::kEmpty: return false;
      case Slot::kLeaf:
        if (s->leaf->hash != hash || !MObj_isEqual(s->leaf->key, key)) return false;
        ReleaseLeaf(d, s->leaf);
        s->kind = Slot::kEmpty;
        return true;
      case Slot::kLeaves:
        for (int k = 0; k < s->count; ++k) {
          if (MObj_isEqual(s->leaves[k]->key, key)) {
            ReleaseLeaf(d, s->leaves[k]);
            // The last leaf fills the gap, so order is not kept: removing A from A, B, C leaves C,
            // B.
            s->leaves[k] = s->leaves[--s->count];
            return true;
          }
        }
        return false;
      case Slot::kBranch:
        s = BranchSlot(d, s->branch, hash, shift);
        shift += d->branchBits;
        break;
    }
  }
}

// Visits the leaves in slot order, which follows the hashes and not the order of insertion. The
// first nonzero answer ends the walk at every level and is returned. The arrays are walked in
// place, so the function must not add or remove keys.
int ApplySlots(const MObjHTDict* d, const Slot* slots, size_t n,
               int (*function)(const void*, const void*, void*), void* handle) {
  for (size_t i = 0; i < n; ++i) {
    const Slot& s = slots[i];
    int r = 0;
    if (s.kind == Slot::kLeaf) {
      r = function(s.leaf->key, s.leaf->value, handle);
    } else if (s.kind == Slot::kLeaves) {
      for (int k = 0; k < s.count && !r; ++k) r = function(s.leaves[k]->key, s.leaves[k]->value, handle);
    } else if (s.kind == Slot::kBranch) {
      r = ApplySlots(d, s.branch, (size_t)1 << d->branchBits, function, handle);
    }
    if (r) return r;
  }
  return 0;
}

void PrintSlots(const MObjHTDict* d, const Slot* slots, size_t n, int topLevel, uint32_t prefix, int shift,
                FILE* out) {
  if (!topLevel) fprintf(out, "branch array at %lx\n", (unsigned long)(uintptr_t)slots);
  for (size_t i = 0; i < n; ++i) {
    const Slot& s = slots[i];
    // The hash bits that any leaf under this slot must have: top slot 5 gives 0x5, and slot 3 of
    // its branch, at shift 12, gives 0x3005.
    uint32_t here = prefix | (uint32_t)(shift < 32 ? i << shift : 0);
    // Covers the bits fixed down to this level, 0xFFF for 12 top bits and 0x1FFFF one 5-bit branch
    // lower. From 32 bits on it is written out, since shifting a 32-bit value by 32 is undefined.
    uint32_t mask = shift + (topLevel ? d->topBits : d->branchBits) >= 32
                        ? 0xFFFFFFFFu
                        : (1u << (shift + (topLevel ? d->topBits : d->branchBits))) - 1;
    auto leafLine = [&](const Leaf* leaf) {
      fprintf(out, "leaf node at %lx\n", (unsigned long)(uintptr_t)leaf);
      if ((leaf->hash & mask) != (here & mask))
        fprintf(out, "MObjHTDict_debugPrint error: leaf node at %lx in the wrong slot\n",
                (unsigned long)(uintptr_t)leaf);
      if (d->collection.options & MOBJ_HTDICT_VALUES_NOT_RETAINED)
        fprintf(out, "value %lx (not refcounted, might not be obj)\n", (unsigned long)(uintptr_t)leaf->value);
    };
    if (s.kind == Slot::kLeaf) {
      leafLine(s.leaf);
    } else if (s.kind == Slot::kLeaves) {
      fprintf(out, "leaf array at %lx\n", (unsigned long)(uintptr_t)s.leaves);
      for (int k = 0; k < s.count; ++k) leafLine(s.leaves[k]);
    } else if (s.kind == Slot::kBranch) {
      PrintSlots(d, s.branch, (size_t)1 << d->branchBits, 0, here,
                 shift + (topLevel ? d->topBits : d->branchBits), out);
    }
  }
}

void HTDict_destroy(MObj object) {
  auto* d = (MObjHTDict*)object;
  // The leaves need the options and branchBits to be released, so they go while the object is
  // intact, and the top array after them.
  MObjHTDict_removeAll(d);
  free(d->top);
}

struct HTDictEnumerator {
  MObjEnumerator enumerator;
  MObjList* items;  // keys or values, snapshot
};
int CollectKey(const void* key, const void*, void* handle) {
  MObjList_append((MObjList*)handle, (MObj)key);
  return 0;
}
int CollectValue(const void*, const void* value, void* handle) {
  MObjList_append((MObjList*)handle, (MObj)value);
  return 0;
}
// Copies the keys or values into a list and walks that, so the dictionary may change during the
// enumeration without affecting it. Values that are not retained may not be objects, so their list
// is in pointer mode.
void* MakeEnumerator(MObj self, bool keys) {
  auto* d = (MObjHTDict*)self;
  MObjList* items = MObjList_new(d->count, (!keys && (d->collection.options & MOBJ_HTDICT_VALUES_NOT_RETAINED))
                                               ? MOBJ_POINTERS
                                               : 0);
  if (!items) return nullptr;
  MObjHTDict_apply(d, keys ? CollectKey : CollectValue, items);
  auto* e = (MObjEnumerator*)MObjEnumerator_new(&MObjHTDictEnumeratorType, (MObj)items, 0);
  // The enumerator has retained the list, so dropping this reference leaves it as the owner.
  MObj_release((MObj)items);
  return MObj_autorelease((MObj)e);
}
void* HTDictEnumerator_next(MObj self, const char*, va_list*) {
  auto* e = (MObjEnumerator*)self;
  auto* items = (MObjList*)e->collection;
  // The position is 0 before the first step, then the list's handle of the element last answered,
  // and -1 once the end is reached.
  int32_t h = e->position ? MObjList_next(items, (int32_t)e->position) : MObjList_first(items);
  if (e->position < 0 || !h) {
    e->position = -1;
    return nullptr;
  }
  e->position = h;
  return MObjList_at(items, h);
}

void* HTDict_count(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(((MObjHTDict*)self)->count); }
void* HTDict_get(MObj self, const char*, va_list* args) { return MObjHTDict_get((MObjHTDict*)self, va_arg(*args, MObj)); }
void* HTDict_set(MObj self, const char*, va_list* args) {
  // Arguments are read in the order of the message, value before key, the reverse of
  // MObjHTDict_set.
  MObj value = va_arg(*args, MObj);
  MObj key = va_arg(*args, MObj);
  return MObj_bool(MObjHTDict_set((MObjHTDict*)self, key, value) == 0);
}
void* HTDict_remove(MObj self, const char*, va_list* args) {
  return MObj_bool(MObjHTDict_remove((MObjHTDict*)self, va_arg(*args, MObj)) == 0);
}
void* HTDict_removeAll(MObj self, const char*, va_list*) {
  MObjHTDict_removeAll((MObjHTDict*)self);
  return self;
}
void* HTDict_keys(MObj self, const char*, va_list*) { return MakeEnumerator(self, true); }
void* HTDict_values(MObj self, const char*, va_list*) { return MakeEnumerator(self, false); }
void* HTDict_applyFunction(MObj self, const char*, va_list* args) {
  auto function = va_arg(*args, int (*)(const void*, const void*, void*));
  void* handle = va_arg(*args, void*);
  return MOBJ_INT_RESULT(MObjHTDict_apply((MObjHTDict*)self, function, handle));
}
void* HTDict_keysAreObjects(MObj, const char*, va_list*) { return MObj_True; }
void* HTDict_valuesAreObjects(MObj self, const char*, va_list*) {
  return MObj_bool(!(((MObjHTDict*)self)->collection.options & MOBJ_HTDICT_VALUES_NOT_RETAINED));
}
struct EncodeState {
  MObjSerializer* serializer;
  MObjData* payload;
};
// Appends the key and then its value, so the payload alternates between them. Answering 1 on
// failure stops the walk and makes HTDict_encode return null.
int EncodePair(const void* key, const void* value, void* handle) {
  auto* s = (EncodeState*)handle;
  return MObjSerializer_appendEncoding(s->serializer, s->payload, (MObj)key) != 0 ||
                 MObjSerializer_appendEncoding(s->serializer, s->payload, (MObj)value) != 0
             ? 1
             : 0;
}
// Serialised as a dictionary (decoded as an MObjSLDict).
void* HTDict_encode(MObj self, const char*, va_list* args) {
  auto* d = (MObjHTDict*)self;
  EncodeState state = {va_arg(*args, MObjSerializer*), nullptr};
  // Such values might not be objects and cannot be sent an encoding message.
  if (d->collection.options & MOBJ_HTDICT_VALUES_NOT_RETAINED) return nullptr;
  state.payload = MObjData_new();
  if (!state.payload) return nullptr;
  MObj out = nullptr;
  if (!MObjHTDict_apply(d, EncodePair, &state))
    out = MObjSerializer_newContainer(MOBJ_SERIAL_CODE_DICTIONARY, MObjData_bytes(state.payload),
                                      MObjData_length(state.payload));
  MObj_release((MObj)state.payload);
  return out;
}
int DescribePair(const void* key, const void* value, void* handle) {
  auto* s = (MObjString*)handle;
  // A length above 1 means that something follows the opening brace, so a separator is due: the
  // first pair gives "{a: 1" and the second adds ", b: 2".
  if (MObjString_length(s) > 1) MObjString_appendText(s, ", ");
  MObjString_appendText(s, MObj_describe((MObj)key));
  MObjString_appendText(s, ": ");
  MObjString_appendText(s, value ? MObj_describe((MObj)value) : "<NULL>");
  return 0;
}
void* HTDict_description(MObj self, const char*, va_list*) {
  auto* d = (MObjHTDict*)self;
  MObjString* s = MObjString_newWithText("{");
  // Without retained values the pairs are left out and the text is just "{}", since describing a
  // value needs an object.
  if (!(d->collection.options & MOBJ_HTDICT_VALUES_NOT_RETAINED)) MObjHTDict_apply(d, DescribePair, s);
  MObjString_appendText(s, "}");
  return MObj_autorelease((MObj)s);
}

const MObjMethodEntry kHTDictMethods[] = {{0, "count", HTDict_count},
                                          {0, "getValueAtKey:", HTDict_get},
                                          {0, "setValue:atKey:", HTDict_set},
                                          {0, "removeValueAtKey:", HTDict_remove},
                                          {0, "removeAllValues", HTDict_removeAll},
                                          {0, "removeAllObjects", HTDict_removeAll},
                                          {0, "applyFunction:handle:", HTDict_applyFunction},
                                          {0, "keyEnumerator", HTDict_keys},
                                          {0, "valueEnumerator", HTDict_values},
                                          {0, "objectEnumerator", HTDict_values},
                                          {0, "keysAreObjects", HTDict_keysAreObjects},
                                          {0, "valuesAreObjects", HTDict_valuesAreObjects},
                                          {0, "description", HTDict_description},
                                          {0, "encodeWithSerializer:", HTDict_encode},
                                          {0, nullptr, nullptr}};
const MObjMethodEntry kHTDictEnumeratorMethods[] = {{0, "nextObject", HTDictEnumerator_next}, {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjHTDictType, "MObjHTDict", &MObjDictionaryType, sizeof(MObjHTDict), MOBJ_TYPE_HEAP,
                  HTDict_destroy, kHTDictMethods);
MOBJ_DEFINE_CLASS(MObjHTDictEnumeratorType, "_HTDictEnumerator", &MObjEnumeratorType, sizeof(HTDictEnumerator),
                  MOBJ_TYPE_HEAP, nullptr, kHTDictEnumeratorMethods);

MObjHTDict* MObjHTDict_new(int topBits, int branchBits, uint32_t options) {
  // Both widths are used as shift counts on 32-bit values, and 0 bits would make no progress down
  // the tree.
  if (topBits < 1 || topBits > 31 || branchBits < 1 || branchBits > 31) return nullptr;
  auto* d = (MObjHTDict*)MObj_create(&MObjHTDictType, 0);
  if (!d) return nullptr;
  d->collection.options = options;
  d->topBits = topBits;
  d->branchBits = branchBits;
  d->top = (Slot*)calloc((size_t)1 << topBits, sizeof(Slot));
  if (!d->top) {
    // Not handed to HTDict_destroy, which would walk the missing top array.
    free(d);
    return nullptr;
  }
  return d;
}

// 4096 top slots and branches of 32: 12 bits and four levels of 5 use up the 32-bit hash exactly.
MObjHTDict* MObjHTDict_newStandard(uint32_t options) { return MObjHTDict_new(12, 5, options); }

// Null stands both for a missing key and for a stored null value; MObjHTDict_contains tells them
// apart. The value is not retained for the caller.
void* MObjHTDict_get(const MObjHTDict* d, MObj key) {
  if (!d || !key) return nullptr;
  Leaf* leaf = Find(d, key, MObj_hash(key));
  return leaf ? leaf->value : nullptr;
}

int MObjHTDict_contains(const MObjHTDict* d, MObj key) {
  return d && key && Find(d, key, MObj_hash(key)) ? 1 : 0;
}

int MObjHTDict_set(MObjHTDict* d, MObj key, MObj value) {
  if (!d || !key) return -1;
  bool retainValues = !(d->collection.options & MOBJ_HTDICT_VALUES_NOT_RETAINED);
  uint32_t hash = MObj_hash(key);
  // An equal key is already there: only the value is replaced, while the first key object and the
  // count stay as they are.
  if (Leaf* leaf = Find(d, key, hash)) {
    if (retainValues) {
      // Retained before the old one is released, so storing the same value again cannot destroy it
      // in between.
      MObj_retain(value);
      MObj_release(leaf->value);
    }
    leaf->value = value;
    return 0;
  }
  auto* leaf = (Leaf*)calloc(1, sizeof(Leaf));
  if (!leaf) return -1;
  leaf->hash = hash;
  leaf->key = key;
  leaf->value = value;
  // Key and value are retained only after this succeeds, so a failure has just the leaf to free.
  if (!Place(d, TopSlot(d, hash), d->topBits, leaf)) {
    free(leaf);
    return -1;
  }
  MObj_retain(key);
  if (retainValues) MObj_retain(value);
  ++d->count;
  return 0;
}

int MObjHTDict_remove(MObjHTDict* d, MObj key) {
  if (!d || !key) return -1;
  uint32_t hash = MObj_hash(key);
  // A missing key answers -1 and leaves the count alone.
  if (!Remove(d, TopSlot(d, hash), d->topBits, key, hash)) return -1;
  --d->count;
  return 0;
}

void MObjHTDict_removeAll(MObjHTDict* d) {
  if (!d) return;
  ClearSlots(d, d->top, (size_t)1 << d->topBits);
  d->count = 0;
}

int MObjHTDict_count(const MObjHTDict* d) { return d ? d->count : 0; }

// Returns 0 after a full walk, else the function's first nonzero answer; a null dictionary or
// function also gives 0.
int MObjHTDict_apply(const MObjHTDict* d, int (*function)(const void*, const void*, void*), void* handle) {
  if (!d || !function) return 0;
  return ApplySlots(d, d->top, (size_t)1 << d->topBits, function, handle);
}

void MObjHTDict_debugPrint(const MObjHTDict* d, FILE* out) {
  if (!d || !out) return;
  fprintf(out, "MObjHTDict_debugPrint dictionary at %lx\n", (unsigned long)(uintptr_t)d);
  // Starts at the top level with no hash bits fixed; PrintSlots adds them as it goes down.
  PrintSlots(d, d->top, (size_t)1 << d->topBits, 1, 0, 0, out);
}
