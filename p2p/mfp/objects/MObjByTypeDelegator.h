// MObjByTypeDelegator: hands a call on an object to the handler of its
// class or of the nearest superclass that has one, else to the default.
// Threads: not locked; handlers are set before the delegator is shared.
#ifndef OV_P2P_MFP_OBJECTS_MOBJBYTYPEDELEGATOR_H_
#define OV_P2P_MFP_OBJECTS_MOBJBYTYPEDELEGATOR_H_

#include "p2p/mfp/objects/MObjBase.h"

extern MObjType MObjByTypeDelegatorType;

typedef void* (*MObjByTypeHandler)(MObj object, void* context, void* argument);

struct MObjSLDict;
struct MObjByTypeDelegator {
  MObjBase base;
  MObjSLDict* handlers;  // class record -> handler, pointer keys and values
  MObjByTypeHandler fallback;
};

MObjByTypeDelegator* MObjByTypeDelegator_new(MObjByTypeHandler fallback);
// 0 or -1.
int MObjByTypeDelegator_set(MObjByTypeDelegator* delegator, MObjType* type, MObjByTypeHandler handler);
MObjByTypeHandler MObjByTypeDelegator_handlerFor(MObjByTypeDelegator* delegator, MObj object);
// The chosen handler's answer (null when there is none).
void* MObjByTypeDelegator_call(MObjByTypeDelegator* delegator, MObj object, void* context, void* argument);

#endif  // OV_P2P_MFP_OBJECTS_MOBJBYTYPEDELEGATOR_H_
