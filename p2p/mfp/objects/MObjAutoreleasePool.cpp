/*
 * Holds objects given to MObj_autorelease until the pool that took them is destroyed, and releases
 * them then. Each thread has its own stack of pools: MObjAutoreleasePool_new pushes one,
 * autoreleased objects go to the innermost, and Pool_destroy removes a pool along with those above
 * it. There is no lock, because the stack is reached through thread-specific data, so a pool must
 * be released on the thread that made it.
 */
#include "p2p/mfp/objects/MObjAutoreleasePool.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// One per thread, in thread-specific data: the pools from outermost to
// innermost.
struct PoolStack {
  MObjAutoreleasePool** pools;
  size_t count;
  size_t capacity;
};

pthread_key_t gStackKey;
pthread_once_t gKeyOnce = PTHREAD_ONCE_INIT;

// Runs at thread exit. pthreads clears the key before calling this, so the stack is put back
// first: Pool_destroy finds it through the key and lowers count, which ends the loop. The key is
// cleared again at the end so that no later destructor pass sees freed memory.
void DrainStack(void* value) {
  auto* stack = (PoolStack*)value;
  if (!stack) return;
  // Releasing the outermost pool drains every pool above it.
  pthread_setspecific(gStackKey, stack);
  while (stack->count) MObj_release((MObj)stack->pools[0]);
  pthread_setspecific(gStackKey, nullptr);
  free(stack->pools);
  free(stack);
}

void MakeKey() { pthread_key_create(&gStackKey, DrainStack); }

PoolStack* CurrentStack(bool make) {
  pthread_once(&gKeyOnce, MakeKey);
  auto* stack = (PoolStack*)pthread_getspecific(gStackKey);
  if (!stack && make) {
    stack = (PoolStack*)calloc(1, sizeof(PoolStack));
    if (stack && pthread_setspecific(gStackKey, stack) != 0) {
      free(stack);
      stack = nullptr;
    }
  }
  return stack;
}

// With pools A, B and C on the stack, destroying A releases C, then B, then A's own objects. The
// pool stays on the stack until it is empty, so what dying objects autorelease lands in it and is
// drained by the same loop.
void Pool_destroy(MObj object) {
  auto* pool = (MObjAutoreleasePool*)object;
  PoolStack* stack = CurrentStack(false);
  size_t index = 0;
  bool found = false;
  if (stack) {
    for (index = 0; index < stack->count; ++index) {
      if (stack->pools[index] == pool) {
        found = true;
        break;
      }
    }
  }
  // Inner pools first, innermost first.
  while (found && stack->count > index + 1) MObj_release((MObj)stack->pools[stack->count - 1]);
  // Objects released here may autorelease others into this same pool.
  while (pool->count) {
    // Taken out and uncounted before the release, which may add to this pool and move its objects
    // array.
    MObj held = pool->objects[--pool->count];
    MObj_release(held);
  }
  free(pool->objects);
  if (found) {
    memmove(&stack->pools[index], &stack->pools[index + 1], (stack->count - index - 1) * sizeof(*stack->pools));
    --stack->count;
  }
}

const MObjMethodEntry kPoolMethods[] = {{0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjAutoreleasePoolType, "MObjAutoreleasePool", &MObjBaseType, sizeof(MObjAutoreleasePool),
                  MOBJ_TYPE_HEAP, Pool_destroy, kPoolMethods);

MObjAutoreleasePool* MObjAutoreleasePool_new(void) {
  MObj_init();
  PoolStack* stack = CurrentStack(true);
  // Room is made before the pool is created, so the push below can't fail. If realloc fails, only
  // the local pointer is cleared; the thread's stack stays intact.
  if (stack && stack->count == stack->capacity) {
    size_t capacity = stack->capacity ? stack->capacity * 2 : 8;
    auto** pools = (MObjAutoreleasePool**)realloc(stack->pools, capacity * sizeof(MObjAutoreleasePool*));
    if (!pools) {
      stack = nullptr;
    } else {
      stack->pools = pools;
      stack->capacity = capacity;
    }
  }
  if (!stack) {
    fprintf(stderr, "MObjAutoreleasePool error: can't locate autorelease stack\n");
    return nullptr;
  }
  auto* pool = (MObjAutoreleasePool*)MObj_create(&MObjAutoreleasePoolType, 0);
  if (!pool) return nullptr;
  stack->pools[stack->count++] = pool;
  return pool;
}

// Takes over the caller's reference without retaining, so an object passed in twice is released
// twice.
MObj MObj_autorelease(MObj object) {
  if (!object) return nullptr;
  PoolStack* stack = CurrentStack(false);
  if (!stack || !stack->count) {
    fprintf(stderr, "MObjAutoreleasePool: autorelease %p no pool in place, just leaking!\n", (void*)object);
    return object;
  }
  MObjAutoreleasePool* pool = stack->pools[stack->count - 1];
  if (pool->count == pool->capacity) {
    size_t capacity = pool->capacity ? pool->capacity * 2 : 16;
    auto* objects = (MObj*)realloc(pool->objects, capacity * sizeof(MObj));
    if (!objects) return object;
    pool->objects = objects;
    pool->capacity = capacity;
  }
  pool->objects[pool->count++] = object;
  return object;
}

size_t MObjAutoreleasePool_depth(void) {
  PoolStack* stack = CurrentStack(false);
  return stack ? stack->count : 0;
}
