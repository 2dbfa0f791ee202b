// Per-thread autorelease pools. A pool belongs to the thread that made it:
// it is pushed on that thread's pool stack, and only that thread releases
// it. Releasing a pool first releases the pools pushed after it, then
// releases each object it holds once. When a thread ends, every pool still
// on its stack is drained.
#ifndef OV_P2P_MFP_OBJECTS_MOBJAUTORELEASEPOOL_H_
#define OV_P2P_MFP_OBJECTS_MOBJAUTORELEASEPOOL_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjAutoreleasePoolType;

struct MObjAutoreleasePool {
  MObjBase base;
  MObj* objects;
  size_t count;
  size_t capacity;
};

// A new pool pushed on the calling thread's stack (release it with
// MObj_release on the same thread); null when no stack can be made.
MObjAutoreleasePool* MObjAutoreleasePool_new(void);
// Hands the object to the calling thread's innermost pool without
// retaining it; with no pool it says so on stderr and leaves the object
// alone. Answers the object.
MObj MObj_autorelease(MObj object);
// Number of pools on the calling thread's stack.
size_t MObjAutoreleasePool_depth(void);

#endif  // OV_P2P_MFP_OBJECTS_MOBJAUTORELEASEPOOL_H_
