// MObjHTDict: a dictionary kept as a hash trie. The top array has 2^f
// slots and every deeper array 2^b slots, consuming the 32-bit key hash
// from the low bits; a slot holds a leaf (key, value), a branch array, or,
// once all 32 bits are used, an array of colliding leaves. The standard
// form has f = 12 and b = 5. Keys are objects (retained, hashed with hash,
// compared with isEqual:); values are retained unless option bit 0 says
// not.
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJHTDICT_H_
#define OV_P2P_MFP_OBJECTS_MOBJHTDICT_H_

#include <stdio.h>

#include "p2p/mfp/objects/MObjDictionary.h"

extern MObjType MObjHTDictType;
extern MObjType MObjHTDictEnumeratorType;

#define MOBJ_HTDICT_VALUES_NOT_RETAINED 1u

struct MObjHTDictSlot;
struct MObjHTDict {
  MObjCollection collection;
  int topBits;
  int branchBits;
  int count;
  MObjHTDictSlot* top;  // 2^topBits slots
};

// f and b from 1 to 31; null for others.
MObjHTDict* MObjHTDict_new(int topBits, int branchBits, uint32_t options);
MObjHTDict* MObjHTDict_newStandard(uint32_t options);

void* MObjHTDict_get(const MObjHTDict* dict, MObj key);
int MObjHTDict_contains(const MObjHTDict* dict, MObj key);
// 0 or -1.
int MObjHTDict_set(MObjHTDict* dict, MObj key, MObj value);
// 0, or -1 when the key is not there.
int MObjHTDict_remove(MObjHTDict* dict, MObj key);
void MObjHTDict_removeAll(MObjHTDict* dict);
int MObjHTDict_count(const MObjHTDict* dict);
// Calls the function on every pair until it answers non-zero; answers
// that value.
int MObjHTDict_apply(const MObjHTDict* dict, int (*function)(const void* key, const void* value, void* handle),
                     void* handle);
// Writes the trie's shape to the stream.
void MObjHTDict_debugPrint(const MObjHTDict* dict, FILE* out);

#endif  // OV_P2P_MFP_OBJECTS_MOBJHTDICT_H_
