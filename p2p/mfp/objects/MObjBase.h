// MObj runtime core: objects whose first field is MObjBase (class record
// and reference count), class records that are objects of class MObjType,
// messages sent by selector name through a method cache, and method
// tables that can be extended at run time.
//
// Threads: every function here may be called on any thread. Reference
// counts change under one process-wide lock; the method tables and the
// cache are written under the method lock and read without it. Objects
// themselves are not locked: whoever shares one locks it.
//
// Ownership: a created object has count 1 and belongs to its creator;
// functions named *_new* hand out such a reference, every other function
// that answers an object lends it (or autoreleases it where it says so).
#ifndef OV_P2P_MFP_OBJECTS_MOBJBASE_H_
#define OV_P2P_MFP_OBJECTS_MOBJBASE_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

struct MObjType;

// The header every object starts with.
struct MObjBase {
  MObjType* isa;
  int32_t refcount;
};
typedef MObjBase* MObj;

// A method: called with the receiver, the selector it was sent and the
// remaining arguments of the send. Answers an object, or an integer cast
// to a pointer where the method says so.
typedef void* (*MObjMethodFunction)(MObj self, const char* selector, va_list* arguments);

struct MObjMethodEntry {
  int32_t classMethod;  // 1: a method of the class object, 0: an instance method
  const char* name;     // null ends a table
  MObjMethodFunction function;
};

struct MObjAddedMethods;

// Class flags.
#define MOBJ_TYPE_HEAP 1u   // instances are heap objects with reference counts
#define MOBJ_TYPE_CLASS 2u  // instances are class records (MObjType only)

// A class record; itself an object of class MObjType with count 1, never
// freed. Defined statically with MOBJ_DEFINE_CLASS.
struct MObjType {
  MObjBase header;
  const char* name;
  size_t instanceSize;  // header included
  uint32_t flags;
  MObjType* superclass;  // null for MObjBase
  void (*destructor)(MObj object);
  MObjAddedMethods* added;  // newest first; changed under the method lock
  const MObjMethodEntry* methods;
};

extern MObjType MObjBaseType;
extern MObjType MObjTypeType;
extern MObjType MObjSingletonType;
extern MObjType MObjNullType;
extern MObjType MObjBooleanType;
extern MObjType MObjTrueType;
extern MObjType MObjFalseType;

#define MOBJ_DEFINE_CLASS(var, name, super, size, flags, destructor, methods) \
  MObjType var = {{&MObjTypeType, 1}, name, size, flags, super, destructor, nullptr, methods}

// The singletons: Null stands for an absent value in serialised data;
// methods answering yes or no answer MObj_True or MObj_False.
extern MObjBase MObjNullInstance;
extern MObjBase MObjTrueInstance;
extern MObjBase MObjFalseInstance;
#define MObj_Null (&MObjNullInstance)
#define MObj_True (&MObjTrueInstance)
#define MObj_False (&MObjFalseInstance)
#define MObj_bool(condition) ((condition) ? MObj_True : MObj_False)

// Sets up the process-wide state once (safe to call many times, from any
// thread); every other entry calls it where it needs it.
void MObj_init(void);

// A new heap object of the class with extraBytes more zeroed bytes; count
// 1. Null when memory runs out.
MObj MObj_create(MObjType* type, size_t extraBytes);
// Gives caller-owned memory (at least the instance size; zeroed first when
// zero is non-zero) the class of a Local or Auto class and count 1.
MObj MObj_initInPlace(MObjType* type, void* memory, int zero);

// Count + 1 for heap objects; answers the object. Null is accepted.
MObj MObj_retain(MObj object);
// Count - 1 for heap objects; at 0 the destructor hooks run from the
// object's class up to MObjBase, whose hook frees the memory. Null, Local
// and Auto objects are ignored.
void MObj_release(MObj object);
// The count as of now (for tests and assertions).
int32_t MObj_retainCount(MObj object);

// Sends a message; null when object or selector is null. When no class
// defines the selector, forwardMessage is called instead.
void* MObj_send(MObj object, const char* selector, ...);
void* MObj_sendv(MObj object, const char* selector, va_list* arguments);
// As MObj_send, searching from the superclass of the given class.
void* MObj_sendSuper(MObj object, MObjType* type, const char* selector, ...);

// Non-zero when the type is the object's class or one of its superclasses.
int MObj_isKindOf(MObj object, const MObjType* type);
// Non-zero when the object is a class record.
int MObj_isClass(MObj object);
// Copies the table (up to its null entry) in front of the class's added
// tables, after clearing the method cache. 0 or -1.
int MObj_addMethods(MObjType* type, const MObjMethodEntry* table);

const char* MObj_className(MObj object);
// Identical, or isEqual: answers MObj_True.
int MObj_isEqual(MObj a, MObj b);
// The object's hash message (0 for null).
uint32_t MObj_hash(MObj object);
// h = h * 65587 + b over the bytes as signed 8-bit values, from 0, mod 2^32.
uint32_t MObj_byteHash(const void* bytes, size_t length);
// The object's description message as a C text (the object stays owned by
// the innermost autorelease pool of this thread).
const char* MObj_describe(MObj object);

// Allocation statistics are kept only in a debugging build of the
// runtime; this one says so on stderr.
void MObj_printAllocationStatistics(void);

// Reads an integer answer of a method.
#define MObj_sendInt(...) ((int)(intptr_t)MObj_send(__VA_ARGS__))
#define MOBJ_INT_RESULT(value) ((void*)(intptr_t)(value))

#endif  // OV_P2P_MFP_OBJECTS_MOBJBASE_H_
