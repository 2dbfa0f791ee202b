/*
 * Chooses a handler function by an object's class: the dictionary maps class records to handlers,
 * the lookup climbs from the object's class to its superclasses, and the fallback serves when none
 * matches.
 */
#include "p2p/mfp/objects/MObjByTypeDelegator.h"

#include "p2p/mfp/objects/MObjSLDict.h"

namespace {
void Delegator_destroy(MObj object) { MObj_release((MObj)((MObjByTypeDelegator*)object)->handlers); }
const MObjMethodEntry kDelegatorMethods[] = {{0, nullptr, nullptr}};
}  // namespace

MOBJ_DEFINE_CLASS(MObjByTypeDelegatorType, "MObjByTypeDelegator", &MObjBaseType, sizeof(MObjByTypeDelegator),
                  MOBJ_TYPE_HEAP, Delegator_destroy, kDelegatorMethods);

MObjByTypeDelegator* MObjByTypeDelegator_new(MObjByTypeHandler fallback) {
  auto* d = (MObjByTypeDelegator*)MObj_create(&MObjByTypeDelegatorType, 0);
  if (!d) return nullptr;
  d->handlers = MObjSLDict_new(16, &MObjDictPointerKeys, &MObjDictPointerValues);
  if (!d->handlers) {
    // Runs Delegator_destroy while handlers is still null, which MObj_release ignores.
    MObj_release((MObj)d);
    return nullptr;
  }
  d->fallback = fallback;
  return d;
}

int MObjByTypeDelegator_set(MObjByTypeDelegator* d, MObjType* type, MObjByTypeHandler handler) {
  if (!d || !type) return -1;
  return MObjSLDict_set(d->handlers, type, (const void*)handler);
}

MObjByTypeHandler MObjByTypeDelegator_handlerFor(MObjByTypeDelegator* d, MObj object) {
  if (!d || !object) return d ? d->fallback : nullptr;
  for (MObjType* type = object->isa; type; type = type->superclass) {
    // The nearest class wins: a handler set for MObjBooleanType serves MObj_True unless
    // MObjTrueType has its own. A null answer counts as no entry, and the climb goes on.
    if (void* h = MObjSLDict_get(d->handlers, type)) return (MObjByTypeHandler)h;
  }
  return d->fallback;
}

void* MObjByTypeDelegator_call(MObjByTypeDelegator* d, MObj object, void* context, void* argument) {
  MObjByTypeHandler handler = MObjByTypeDelegator_handlerFor(d, object);
  // The fallback may itself be null, and then the call answers null.
  return handler ? handler(object, context, argument) : nullptr;
}
