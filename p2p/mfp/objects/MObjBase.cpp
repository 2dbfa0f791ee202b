/*
 * Runs objects that carry a class record in their first field, and finds the function behind a
 * message by selector name. A send picks a start class, tries the lock-free cache, then searches
 * the method tables under gMethodLock, and calls the function with neither lock held. Methods
 * added at run time are linked under that same lock together with a cache clear, so cached and
 * searched answers agree. Reference counts have their own lock, and the release that takes a count
 * from 1 to 0 runs the destructor hooks.
 */
#include "p2p/mfp/objects/MObjBase.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjString.h"

// One node for each successful MObj_addMethods call. The entries are a private copy ended by a
// null name, and nodes stay linked for good, so a search can walk them without counting
// references.
struct MObjAddedMethods {
  MObjAddedMethods* next;
  MObjMethodEntry* entries;
};

namespace {

// Held only while a count is read or changed. Destructor hooks run after it is dropped, because
// they may release further objects and this mutex is not recursive.
pthread_mutex_t gRefLock = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t gMethodLock = PTHREAD_MUTEX_INITIALIZER;

// The method cache: 257 buckets of 8 entries. Readers take no lock: a
// bucket's sequence is odd while it is written, and a hit counts only when
// the sequence is even and unchanged after the entries were read. The
// version (sequence / 2) picks the slot an insertion replaces.
constexpr unsigned kBuckets = 257;
constexpr unsigned kSlots = 8;
// Selectors are matched by address here. The same text at another address misses and goes on to
// the table search, which compares the text.
struct CacheEntry {
  std::atomic<const char*> selector{nullptr};
  std::atomic<MObjType*> type{nullptr};
  std::atomic<MObjMethodFunction> function{nullptr};
};
struct CacheBucket {
  std::atomic<uint32_t> sequence{0};
  CacheEntry entries[kSlots];
};
CacheBucket gCache[kBuckets];
bool gCacheUsed = false;  // under the method lock

// The flag shifts class methods to the next bucket: a pointer sum of 1000 gives bucket 229 for an
// instance method and 230 for a class method.
unsigned BucketOf(const char* selector, MObjType* start, int classMethod) {
  return (unsigned)(((uintptr_t)selector + (uintptr_t)start + (uintptr_t)classMethod) % kBuckets);
}

// Null means no usable answer: a write in progress, a change during the scan, or no match.
// FindMethod then repeats the search under the lock, so losing a race costs time but not
// correctness.
MObjMethodFunction CacheLookup(const char* selector, MObjType* start, int classMethod) {
  CacheBucket& bucket = gCache[BucketOf(selector, start, classMethod)];
  uint32_t before = bucket.sequence.load(std::memory_order_acquire);
  if (before & 1) return nullptr;
  MObjMethodFunction found = nullptr;
  // The class-method flag is part of the bucket only; keep it in the type
  // pointer's low bit so two entries for one class do not mix.
  MObjType* key = (MObjType*)((uintptr_t)start | (uintptr_t)classMethod);
  // Acquire loads: a value stored after the sequence went odd brings that
  // sequence with it into the check below.
  for (auto& entry : bucket.entries) {
    if (entry.selector.load(std::memory_order_acquire) == selector &&
        entry.type.load(std::memory_order_acquire) == key) {
      found = entry.function.load(std::memory_order_acquire);
      break;
    }
  }
  // A writer raises the sequence before it touches an entry, so an unchanged value shows that
  // selector, type and function belong together.
  if (bucket.sequence.load(std::memory_order_relaxed) != before) return nullptr;
  return found;
}

// Under the method lock.
void CacheInsert(const char* selector, MObjType* start, int classMethod, MObjMethodFunction function) {
  CacheBucket& bucket = gCache[BucketOf(selector, start, classMethod)];
  // Odd while written; the entries are stored after it.
  uint32_t sequence = bucket.sequence.fetch_add(1, std::memory_order_acq_rel);
  // Starting from sequence 0, the first insertion gets version 1, fills slot 1 and leaves sequence
  // 2. Version 8 fills slot 0, and version 9 replaces slot 1 again.
  uint32_t version = sequence / 2 + 1;
  CacheEntry& entry = bucket.entries[version % kSlots];
  entry.selector.store(selector, std::memory_order_release);
  entry.type.store((MObjType*)((uintptr_t)start | (uintptr_t)classMethod), std::memory_order_release);
  entry.function.store(function, std::memory_order_release);
  bucket.sequence.store(version * 2, std::memory_order_release);
  gCacheUsed = true;
}

// Under the method lock: versions rise to the next multiple of 8.
void CacheClear() {
  // With no insertion since the last clear, the buckets hold nothing to remove.
  if (!gCacheUsed) return;
  for (auto& bucket : gCache) {
    uint32_t sequence = bucket.sequence.fetch_add(1, std::memory_order_acq_rel);
    for (auto& entry : bucket.entries) {
      entry.selector.store(nullptr, std::memory_order_release);
      entry.type.store(nullptr, std::memory_order_release);
      entry.function.store(nullptr, std::memory_order_release);
    }
    // Sequence 6 is version 3 and becomes version 8, stored as 16. The value moves forward instead
    // of returning to 0, so a reader that began before the clear sees a difference.
    uint32_t version = (sequence / 2 + kSlots) / kSlots * kSlots;
    bucket.sequence.store(version * 2, std::memory_order_release);
  }
  gCacheUsed = false;
}

bool SameSelector(const char* a, const char* b) { return a == b || strcmp(a, b) == 0; }

// Both the name and the class-method flag must match. A null table counts as empty, which lets a
// class be defined without methods.
MObjMethodFunction SearchTable(const MObjMethodEntry* table, const char* selector, int classMethod) {
  if (!table) return nullptr;
  for (; table->name; ++table) {
    if (table->classMethod == classMethod && SameSelector(table->name, selector)) return table->function;
  }
  return nullptr;
}

// Under the method lock.
MObjMethodFunction SearchChain(MObjType* start, const char* selector, int classMethod) {
  for (MObjType* type = start; type; type = type->superclass) {
    // Added tables come before the built-in one of the same class, so they can override it. A
    // method in a subclass still wins over one added to its superclass.
    for (MObjAddedMethods* added = type->added; added; added = added->next) {
      if (MObjMethodFunction f = SearchTable(added->entries, selector, classMethod)) return f;
    }
    if (MObjMethodFunction f = SearchTable(type->methods, selector, classMethod)) return f;
  }
  return nullptr;
}

// Under the method lock. A class receiver falls back on the instance
// methods of its own class record (MObjType).
MObjMethodFunction Search(MObj receiver, MObjType* start, const char* selector, int classMethod) {
  MObjMethodFunction f = SearchChain(start, selector, classMethod);
  // For example, "description" sent to a class record finds no class method in kBaseMethods, so
  // the search restarts at MObjTypeType and finds Type_description.
  if (!f && classMethod) f = SearchChain(receiver->isa, selector, 0);
  return f;
}

MObjMethodFunction FindMethod(MObj receiver, MObjType* start, const char* selector, int classMethod) {
  if (MObjMethodFunction f = CacheLookup(selector, start, classMethod)) return f;
  pthread_mutex_lock(&gMethodLock);
  MObjMethodFunction f = Search(receiver, start, selector, classMethod);
  if (f) {
    // Inserted under the same lock hold as the search, so MObj_addMethods cannot come in between
    // and leave an outdated function in the cache.
    CacheInsert(selector, start, classMethod, f);
  } else {
    // The fallback is not cached under the unknown selector, so such a send takes the lock and
    // searches again each time.
    f = Search(receiver, start, "forwardMessage", classMethod);
  }
  pthread_mutex_unlock(&gMethodLock);
  return f;
}

// The function gets the selector as sent, even when it is a forwardMessage method, which is how
// Base_forward can print the name that was not found.
void* Dispatch(MObj object, MObjType* start, int classMethod, const char* selector, va_list* arguments) {
  MObjMethodFunction f = FindMethod(object, start, selector, classMethod);
  if (!f) return nullptr;
  return f(object, selector, arguments);
}

// MObjBase methods.
void* Base_forward(MObj self, const char* selector, va_list*) {
  fprintf(stderr, "MObj: <%s: %p> doesn't understand message %s\n", self->isa->name, (void*)self, selector);
  return nullptr;
}
void* Base_description(MObj self, const char*, va_list*) {
  return MObj_autorelease((MObj)MObjString_newWithFormat("<%.110s: %p>", self->isa->name, (void*)self));
}
void* Base_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  return MObj_bool(self == other);
}
// Drops the low four address bits, which differ little between aligned allocations: 0x1230 gives
// 0x123. Base_isEqual compares identity, so equal objects hash alike.
void* Base_hash(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT((uint32_t)((uintptr_t)self >> 4)); }
void* Base_yourself(MObj self, const char*, va_list*) { return self; }
void* Base_less(MObj, const char*, va_list*) { return MObj_False; }
// The other comparisons are built on "<", so a class that defines its own "<" gets them too. Here
// a > b is asked as b < a.
void* Base_greater(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  return MObj_send(other, "<", self);
}
// Computes a <= b as not (b < a). With a null operand the inner send answers null, and so does the
// outer one.
void* Base_lessEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  return MObj_send((MObj)MObj_send(other, "<", self), "not");
}
void* Base_greaterEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  return MObj_send((MObj)MObj_send(self, "<", other), "not");
}

// Sits at the end of the superclass chain, so its forwardMessage catches what no class below
// handles.
const MObjMethodEntry kBaseMethods[] = {
    {0, "forwardMessage", Base_forward}, {0, "description", Base_description}, {0, "isEqual:", Base_isEqual},
    {0, "hash", Base_hash},              {0, "yourself", Base_yourself},       {0, "<", Base_less},
    {0, "<=", Base_lessEqual},           {0, ">", Base_greater},               {0, ">=", Base_greaterEqual},
    {0, nullptr, nullptr}};

// MObjType methods (for class records).
void* Type_forward(MObj self, const char* selector, va_list*) {
  fprintf(stderr, "MObj: <%s Type> doesn't understand message %s\n", ((MObjType*)self)->name, selector);
  return nullptr;
}
void* Type_description(MObj self, const char*, va_list*) {
  return MObj_autorelease((MObj)MObjString_newWithFormat("%s Type", ((MObjType*)self)->name));
}
const MObjMethodEntry kTypeMethods[] = {
    {0, "forwardMessage", Type_forward}, {0, "description", Type_description}, {0, nullptr, nullptr}};

// Singletons.
void* Singleton_description(MObj self, const char*, va_list*) {
  return MObj_autorelease((MObj)MObjString_newWithText(self->isa->name));
}
// Compares classes, not addresses; the hash below is taken from the class record to match, so
// equal singletons hash alike.
void* Singleton_isEqual(MObj self, const char*, va_list* args) {
  MObj other = va_arg(*args, MObj);
  return MObj_bool(other && other->isa == self->isa);
}
void* Singleton_hash(MObj self, const char*, va_list*) { return MOBJ_INT_RESULT(MObj_hash((MObj)self->isa)); }
const MObjMethodEntry kSingletonMethods[] = {{0, "description", Singleton_description},
                                             {0, "isEqual:", Singleton_isEqual},
                                             {0, "hash", Singleton_hash},
                                             {0, nullptr, nullptr}};
void* True_not(MObj, const char*, va_list*) { return MObj_False; }
void* False_not(MObj, const char*, va_list*) { return MObj_True; }
const MObjMethodEntry kTrueMethods[] = {{0, "not", True_not}, {0, nullptr, nullptr}};
const MObjMethodEntry kFalseMethods[] = {{0, "not", False_not}, {0, nullptr, nullptr}};

// As the hook of the root class it runs last, after the subclass hooks have released what the
// object's fields hold.
void Base_destroy(MObj object) { free(object); }

pthread_once_t gInitOnce = PTHREAD_ONCE_INIT;
void InitOnce() {
  // Nothing beyond the statically initialised locks and cache yet; the
  // autorelease key is made by the pool module on first use.
}

}  // namespace

// The null superclass ends the chain walks. These records are built from constant addresses, so
// they are usable before any constructor runs.
MOBJ_DEFINE_CLASS(MObjBaseType, "MObjBase", nullptr, sizeof(MObjBase), MOBJ_TYPE_HEAP, Base_destroy, kBaseMethods);
// Has no heap flag, so retain and release leave class records alone. Its isa is itself, so
// messages to it are treated as sent to a class.
MOBJ_DEFINE_CLASS(MObjTypeType, "MObjType", &MObjBaseType, sizeof(MObjType), MOBJ_TYPE_CLASS, nullptr, kTypeMethods);
// Flags of 0 here and in the singleton classes below keep the shared instances at count 1,
// whatever is retained or released.
MOBJ_DEFINE_CLASS(MObjSingletonType, "MObjSingleton", &MObjBaseType, sizeof(MObjBase), 0, nullptr,
                  kSingletonMethods);
MOBJ_DEFINE_CLASS(MObjNullType, "Null", &MObjSingletonType, sizeof(MObjBase), 0, nullptr, nullptr);
MOBJ_DEFINE_CLASS(MObjBooleanType, "MObjBoolean", &MObjSingletonType, sizeof(MObjBase), 0, nullptr, nullptr);
MOBJ_DEFINE_CLASS(MObjTrueType, "MObjTrue", &MObjBooleanType, sizeof(MObjBase), 0, nullptr, kTrueMethods);
MOBJ_DEFINE_CLASS(MObjFalseType, "MObjFalse", &MObjBooleanType, sizeof(MObjBase), 0, nullptr, kFalseMethods);

MObjBase MObjNullInstance = {&MObjNullType, 1};
MObjBase MObjTrueInstance = {&MObjTrueType, 1};
MObjBase MObjFalseInstance = {&MObjFalseType, 1};

void MObj_init(void) { pthread_once(&gInitOnce, InitOnce); }

// The zeroed memory leaves subclass fields null, so a constructor that fails halfway can release
// the object and its hook sees null instead of garbage.
MObj MObj_create(MObjType* type, size_t extraBytes) {
  if (!type) return nullptr;
  MObj object = (MObj)calloc(1, type->instanceSize + extraBytes);
  if (!object) return nullptr;
  object->isa = type;
  object->refcount = 1;
  return object;
}

// With zero equal to 0, only the header is written and the other fields keep their contents. The
// class must lack MOBJ_TYPE_HEAP, since the last release would otherwise pass the caller's memory
// to free.
MObj MObj_initInPlace(MObjType* type, void* memory, int zero) {
  if (!type || !memory) return nullptr;
  if (zero) memset(memory, 0, type->instanceSize);
  MObj object = (MObj)memory;
  object->isa = type;
  object->refcount = 1;
  return object;
}

MObj MObj_retain(MObj object) {
  if (!object || !(object->isa->flags & MOBJ_TYPE_HEAP)) return object;
  pthread_mutex_lock(&gRefLock);
  ++object->refcount;
  pthread_mutex_unlock(&gRefLock);
  return object;
}

void MObj_release(MObj object) {
  if (!object || !(object->isa->flags & MOBJ_TYPE_HEAP)) return;
  pthread_mutex_lock(&gRefLock);
  // The old value is taken under the lock, so just one thread can see 1. When two threads release
  // an object with count 2, one reads 2 and returns, and the other reads 1 and destroys it.
  int32_t was = object->refcount--;
  pthread_mutex_unlock(&gRefLock);
  if (was != 1) return;
  // The object is gone after the last hook, so the loop moves on through the class records and
  // does not read the object again.
  for (MObjType* type = object->isa; type; type = type->superclass) {
    if (type->destructor) type->destructor(object);
  }
}

int32_t MObj_retainCount(MObj object) {
  if (!object) return 0;
  pthread_mutex_lock(&gRefLock);
  int32_t count = object->refcount;
  pthread_mutex_unlock(&gRefLock);
  return count;
}

void* MObj_sendv(MObj object, const char* selector, va_list* arguments) {
  if (!object || !selector) return nullptr;
  // A class record is its own start class: the search for class methods begins at the receiver,
  // not at its isa.
  if (object->isa->flags & MOBJ_TYPE_CLASS) return Dispatch(object, (MObjType*)object, 1, selector, arguments);
  return Dispatch(object, object->isa, 0, selector, arguments);
}

void* MObj_send(MObj object, const char* selector, ...) {
  if (!object || !selector) return nullptr;
  va_list arguments;
  va_start(arguments, selector);
  void* result = MObj_sendv(object, selector, &arguments);
  va_end(arguments);
  return result;
}

void* MObj_sendSuper(MObj object, MObjType* type, const char* selector, ...) {
  if (!object || !selector || !type || !type->superclass) return nullptr;
  va_list arguments;
  va_start(arguments, selector);
  int classMethod = (object->isa->flags & MOBJ_TYPE_CLASS) ? 1 : 0;
  // The start comes from the class passed in, not from the object. If a method of B, inherited by
  // C, started from the superclass of C, it would find itself again and recurse.
  void* result = Dispatch(object, type->superclass, classMethod, selector, &arguments);
  va_end(arguments);
  return result;
}

int MObj_isKindOf(MObj object, const MObjType* type) {
  if (!object || !type) return 0;
  for (MObjType* t = object->isa; t; t = t->superclass) {
    if (t == type) return 1;
  }
  return 0;
}

int MObj_isClass(MObj object) { return object && (object->isa->flags & MOBJ_TYPE_CLASS) ? 1 : 0; }

int MObj_addMethods(MObjType* type, const MObjMethodEntry* table) {
  if (!type || !table) return -1;
  size_t n = 0;
  while (table[n].name) ++n;
  auto* added = (MObjAddedMethods*)calloc(1, sizeof(MObjAddedMethods));
  // The extra zeroed entry is the null name that ends the copy. Name strings are not copied, so
  // they must outlive the class.
  auto* entries = (MObjMethodEntry*)calloc(n + 1, sizeof(MObjMethodEntry));
  if (!added || !entries) {
    free(added);
    free(entries);
    return -1;
  }
  memcpy(entries, table, n * sizeof(MObjMethodEntry));
  added->entries = entries;
  pthread_mutex_lock(&gMethodLock);
  // Clearing and linking share one lock hold; otherwise a send in between could cache the function
  // that the new table is about to override.
  CacheClear();
  // Linked at the front, so when two added tables define a selector, the later one wins.
  added->next = type->added;
  type->added = added;
  pthread_mutex_unlock(&gMethodLock);
  return 0;
}

const char* MObj_className(MObj object) {
  if (!object) return nullptr;
  return object->isa->name;
}

int MObj_isEqual(MObj a, MObj b) {
  if (a == b) return 1;
  if (!a || !b) return 0;
  // Compares with the singleton's address, so an isEqual: method must answer MObj_True itself; an
  // integer 1 counts as unequal.
  return MObj_send(a, "isEqual:", b) == MObj_True;
}

uint32_t MObj_hash(MObj object) {
  if (!object) return 0;
  return (uint32_t)(uintptr_t)MObj_send(object, "hash");
}

uint32_t MObj_byteHash(const void* bytes, size_t length) {
  if (!bytes || !length) return 0;
  uint32_t h = 0;
  const int8_t* p = (const int8_t*)bytes;
  // Bytes 1, 2 give 1 * 65587 + 2 = 65589. A single byte 0xFF is read as -1 and gives 0xFFFFFFFF.
  for (size_t i = 0; i < length; ++i) h = h * 65587u + (uint32_t)(int32_t)p[i];
  return h;
}

const char* MObj_describe(MObj object) {
  if (!object) return "<NULL>";
  MObj d = (MObj)MObj_send(object, "description");
  // An answer that is not an MObjString, or the null from an unhandled message, is replaced by
  // fixed text before it is read as a string.
  if (!d || !MObj_isKindOf(d, &MObjStringType)) return "<NULL>";
  return MObjString_text((MObjString*)d);
}

void MObj_printAllocationStatistics(void) {
  fprintf(stderr, "You must build MObj with MOBJ_DEBUG_ALLOC to use this function\n");
}
