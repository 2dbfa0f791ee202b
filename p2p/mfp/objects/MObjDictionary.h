// The dictionaries' shared form: how keys and values are held. Object
// keys are retained, hashed with hash and compared with isEqual:; pointer
// keys are neither retained nor released and compare by identity;
// integer keys are unsigned numbers ordered by themselves; identity keys
// are retained objects compared by identity.
// Threads: not locked (see MObjCollection.h).
#ifndef OV_P2P_MFP_OBJECTS_MOBJDICTIONARY_H_
#define OV_P2P_MFP_OBJECTS_MOBJDICTIONARY_H_

#include "p2p/mfp/objects/MObjCollection.h"

extern MObjType MObjDictionaryType;

struct MObjDictKeyCallbacks {
  void (*retain)(const void* key);
  void (*release)(const void* key);
  uint32_t (*hash)(const void* key);
  int (*equal)(const void* a, const void* b);
  int ordersByKey;  // the key itself is the ordering key (integer keys)
  int isObject;     // keys are objects (serialisable)
};
struct MObjDictValueCallbacks {
  void (*retain)(const void* value);
  void (*release)(const void* value);
  int isObject;
};

extern const MObjDictKeyCallbacks MObjDictObjectKeys;
extern const MObjDictKeyCallbacks MObjDictIdentityKeys;
extern const MObjDictKeyCallbacks MObjDictPointerKeys;
extern const MObjDictKeyCallbacks MObjDictIntegerKeys;
extern const MObjDictValueCallbacks MObjDictObjectValues;
extern const MObjDictValueCallbacks MObjDictPointerValues;

// Generic operations by message (getValueAtKey:, setValue:atKey:,
// removeValueAtKey:, count, ...) work on both dictionaries.
void* MObjDictionary_get(MObj dictionary, const void* key);
int MObjDictionary_set(MObj dictionary, const void* key, const void* value);
int MObjDictionary_remove(MObj dictionary, const void* key);

#endif  // OV_P2P_MFP_OBJECTS_MOBJDICTIONARY_H_
