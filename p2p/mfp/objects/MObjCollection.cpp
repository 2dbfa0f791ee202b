/*
 * Applies a collection's option bits to single elements, so that the element-holding classes share
 * one rule for retaining, releasing, comparing, hashing and describing what they hold.
 */
#include "p2p/mfp/objects/MObjCollection.h"

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjString.h"

namespace {
const MObjMethodEntry kCollectionMethods[] = {{0, nullptr, nullptr}};
}  // namespace

MOBJ_DEFINE_CLASS(MObjCollectionType, "MObjCollection", &MObjBaseType, sizeof(MObjCollection), MOBJ_TYPE_HEAP,
                  nullptr, kCollectionMethods);

// Retaining and releasing test only their own bits, so pointer mode relies on this step: 1 becomes
// 7, while 2 stays 2.
uint32_t MObjCollection_options(uint32_t options) {
  if (options & MOBJ_POINTERS) options |= MOBJ_NO_RETAIN | MOBJ_NO_RELEASE;
  return options;
}

void MObjCollection_retainElement(const MObjCollection* c, MObj element) {
  if (!(c->options & MOBJ_NO_RETAIN)) MObj_retain(element);
}

void MObjCollection_releaseElement(const MObjCollection* c, MObj element) {
  if (!(c->options & MOBJ_NO_RELEASE)) MObj_release(element);
}

int MObjCollection_elementsEqual(const MObjCollection* c, MObj a, MObj b) {
  if (c->options & MOBJ_POINTERS) return a == b;
  return MObj_isEqual(a, b);
}

uint32_t MObjCollection_elementHash(const MObjCollection* c, MObj element) {
  // Equality is by address here, so the hash is too. Aligned addresses differ little in their low
  // four bits, which are dropped: 0x1230 gives 0x123.
  if (c->options & MOBJ_POINTERS) return (uint32_t)((uintptr_t)element >> 4);
  return MObj_hash(element);
}

const char* MObjCollection_describeElement(const MObjCollection* c, MObj element) {
  if (c->options & MOBJ_POINTERS) {
    MObjString* s = MObjString_newWithFormat("<pointer: %p>", (void*)element);
    // Autoreleasing lets the string outlive this call, but its text is good only until the pool
    // drains.
    MObj_autorelease((MObj)s);
    return MObjString_text(s);
  }
  if (!element) return "<NULL>";
  return MObj_describe(element);
}

int MObjCollection_count(MObj collection) { return MObj_sendInt(collection, "count"); }
