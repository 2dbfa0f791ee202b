// MObjSLDict: a dictionary kept as a skip list of at most 8 levels,
// ordered by the ordering key (the key's hash, or the key itself for
// integer keys); equal ordering keys are told apart with the equality
// function.
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJSLDICT_H_
#define OV_P2P_MFP_OBJECTS_MOBJSLDICT_H_

#include "p2p/mfp/objects/MObjDictionary.h"

extern MObjType MObjSLDictType;
extern MObjType MObjSLDictEnumeratorType;

#define MOBJ_SLDICT_LEVELS 8

struct MObjSLDictNode {
  uintptr_t order;
  const void* key;
  const void* value;
  int levels;
  MObjSLDictNode* forward[1];  // levels entries
};

struct MObjSLDict {
  MObjCollection collection;
  const MObjDictKeyCallbacks* keys;
  const MObjDictValueCallbacks* values;
  int hint;
  int count;
  int levels;  // in use
  MObjSLDictNode* head[MOBJ_SLDICT_LEVELS];
};

MObjSLDict* MObjSLDict_new(int hint, const MObjDictKeyCallbacks* keys, const MObjDictValueCallbacks* values);
MObjSLDict* MObjSLDict_copy(const MObjSLDict* dict);

// The value, or null.
void* MObjSLDict_get(const MObjSLDict* dict, const void* key);
// Non-zero when the key is there (its value may be null).
int MObjSLDict_contains(const MObjSLDict* dict, const void* key);
// Replaces an existing value. 0 or -1.
int MObjSLDict_set(MObjSLDict* dict, const void* key, const void* value);
// 0, or -1 when the key is not there.
int MObjSLDict_remove(MObjSLDict* dict, const void* key);
void MObjSLDict_removeAll(MObjSLDict* dict);
int MObjSLDict_count(const MObjSLDict* dict);
// In order: the first node, and the one after a node (null at the end).
MObjSLDictNode* MObjSLDict_firstNode(const MObjSLDict* dict);
MObjSLDictNode* MObjSLDict_nextNode(const MObjSLDictNode* node);
// Calls the function on every pair until it answers non-zero; answers
// that value (0 when all ran).
int MObjSLDict_apply(const MObjSLDict* dict, int (*function)(const void* key, const void* value, void* handle),
                     void* handle);
// The level a new node gets when the dictionary holds n entries (the
// larger of count and hint); random.
int MObjSLDict_randomLevel(int n);

#endif  // OV_P2P_MFP_OBJECTS_MOBJSLDICT_H_
