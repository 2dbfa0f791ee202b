// The platform allocator: plain malloc/free, so buffers handed across
// component boundaries can be freed by either side.
#ifndef OV_PLATFORM_NSMEMORY_H_
#define OV_PLATFORM_NSMEMORY_H_

#include <cstdlib>
#include <cstring>

#include "nscore.h"

// Raises zero-byte requests to one byte, so that a null result means the allocation failed and not
// that the size was zero.
class nsMemory {
 public:
  static void* Alloc(size_t aSize) { return malloc(aSize ? aSize : 1); }
  // With size 0, plain realloc may free the block and return null.
  static void* Realloc(void* aPtr, size_t aSize) { return realloc(aPtr, aSize ? aSize : 1); }
  static void Free(void* aPtr) { free(aPtr); }
  static void* Clone(const void* aPtr, size_t aSize) {
    void* p = Alloc(aSize);
    // Clone(nullptr, 0) therefore gives a valid one-byte block.
    if (p && aSize) memcpy(p, aPtr, aSize);
    return p;
  }
};

#define NS_Alloc(n) nsMemory::Alloc(n)
#define NS_Free(p) nsMemory::Free(p)
// A size of 3 frees elements 2, 1 and 0, then the array itself.
#define NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(size, array) \
  do {                                                     \
    for (PRInt32 __i = PRInt32(size) - 1; __i >= 0; --__i) nsMemory::Free((array)[__i]); \
    nsMemory::Free(array);                                 \
  } while (0)

#endif  // OV_PLATFORM_NSMEMORY_H_
