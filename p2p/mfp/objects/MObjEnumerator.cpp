/*
 * Gives the enumerator subclasses their shared state and stepping. A subclass answers nextObject,
 * and MObjEnumerator_next sends that message until the first null.
 */
#include "p2p/mfp/objects/MObjEnumerator.h"

#include "p2p/mfp/objects/MObjAutoreleasePool.h"
#include "p2p/mfp/objects/MObjList.h"

namespace {

void Enumerator_destroy(MObj object) { MObj_release(((MObjEnumerator*)object)->collection); }

// Drains this enumerator into the copy, so it is finished afterwards and the caller goes on with
// the returned one. With 5 elements of which 2 were taken, the copy holds the other 3.
void* Enumerator_safeEnumerator(MObj self, const char*, va_list*) {
  MObjList* copy = MObjList_new(0, 0);
  if (!copy) return nullptr;
  MObj_autorelease((MObj)copy);
  while (MObj element = MObjEnumerator_next(self)) MObjList_append(copy, element);
  return MObj_send((MObj)copy, "objectEnumerator");
}

const MObjMethodEntry kEnumeratorMethods[] = {{0, "safeEnumerator", Enumerator_safeEnumerator},
                                              {0, nullptr, nullptr}};

}  // namespace

MOBJ_DEFINE_CLASS(MObjEnumeratorType, "MObjEnumerator", &MObjBaseType, sizeof(MObjEnumerator), MOBJ_TYPE_HEAP,
                  Enumerator_destroy, kEnumeratorMethods);

MObjEnumerator* MObjEnumerator_new(MObjType* type, MObj collection, intptr_t position) {
  auto* e = (MObjEnumerator*)MObj_create(type, 0);
  if (!e) return nullptr;
  // Keeps the collection alive for as long as the enumerator; Enumerator_destroy gives this
  // reference back.
  e->collection = MObj_retain(collection);
  e->position = position;
  return e;
}

MObj MObjEnumerator_next(MObj enumerator) {
  if (!enumerator) return nullptr;
  auto* e = (MObjEnumerator*)enumerator;
  if (e->finished) return nullptr;
  MObj next = (MObj)MObj_send(enumerator, "nextObject");
  // Once set, nextObject is not sent again through this function, so a subclass need not cope with
  // calls past its end.
  if (!next) e->finished = 1;
  return next;
}
