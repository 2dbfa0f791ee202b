/*
 * Defines one creation function per core data component, each handing the outer object, interface
 * ID and result pointer to NS_ConstructComponent for its class. A macro writes the plain ones; the
 * one that needs an initialising step is spelled out at the end.
 */
#include "core/src/ovCoreDataConstructors.h"

#include "core/src/ovAppendingEnumerator.h"
#include "core/src/ovArrayThreadsafe.h"
#include "core/src/ovAutoLockWrapper.h"
#include "core/src/ovBasicTypeConverterService.h"
#include "core/src/ovBinaryStorage.h"
#include "core/src/ovBitmap.h"
#include "core/src/ovHashedQueue.h"
#include "core/src/ovMutablePropertyBag.h"
#include "core/src/ovPropertyGetter.h"
#include "core/src/ovPropertySetter.h"
#include "core/src/ovQueue.h"
#include "core/src/ovRandomGenerator.h"
#include "core/src/ovReferenceIndicator.h"
#include "core/src/ovSingleElementEnumerator.h"
#include "core/src/ovStringOutputStream.h"
#include "core/src/ovThreadsafeVariant.h"
#include "core/src/ovUserNameUtil.h"
#include "core/src/ovVariantUtils.h"
#include "core/src/ovWeakReferenceEnumerator.h"
#include <new>

#include "nsIGenericFactory.h"

namespace {

// What NS_GENERIC_FACTORY_CONSTRUCTOR(_INIT) does, as templates: the
// platform's macros make file-local functions, and the table needs these
// by name.

}  // namespace

// Pastes the class name into the function name, so ovBitmap yields ovBitmapConstructor. The
// functions are not static and stand outside the unnamed namespace, so other files can link to
// them.
#define OV_CORE_DATA_CONSTRUCTOR(_class)                                               \
  nsresult _class##Constructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) { \
    return NS_ConstructComponent<_class>(aOuter, aIID, aResult);                                 \
  }

// Each name here must agree with a declaration in the header; a component added here needs its
// declaration there as well.
OV_CORE_DATA_CONSTRUCTOR(ovAutoLockWrapper)
OV_CORE_DATA_CONSTRUCTOR(ovAppendingEnumerator)
OV_CORE_DATA_CONSTRUCTOR(ovBasicTypeConverterService)
OV_CORE_DATA_CONSTRUCTOR(ovBitmap)
OV_CORE_DATA_CONSTRUCTOR(ovMutablePropertyBag)
OV_CORE_DATA_CONSTRUCTOR(ovPropertySetter)
OV_CORE_DATA_CONSTRUCTOR(ovPropertyGetter)
OV_CORE_DATA_CONSTRUCTOR(ovSingleElementEnumerator)
OV_CORE_DATA_CONSTRUCTOR(ovStringOutputStream)
OV_CORE_DATA_CONSTRUCTOR(ovVariantUtils)
OV_CORE_DATA_CONSTRUCTOR(ovRandomGenerator)
OV_CORE_DATA_CONSTRUCTOR(ovBinaryStorage)
OV_CORE_DATA_CONSTRUCTOR(ovUserNameUtil)
OV_CORE_DATA_CONSTRUCTOR(ovWeakReferenceEnumerator)
OV_CORE_DATA_CONSTRUCTOR(ovThreadsafeVariant)
OV_CORE_DATA_CONSTRUCTOR(ovReferenceIndicator)
OV_CORE_DATA_CONSTRUCTOR(ovQueue)
OV_CORE_DATA_CONSTRUCTOR(ovHashedQueue)

#undef OV_CORE_DATA_CONSTRUCTOR

nsresult ovArrayThreadsafeConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  // The extra argument names the member function to run as the second step, which the macro has no
  // parameter for.
  return NS_ConstructComponent<ovArrayThreadsafe>(aOuter, aIID, aResult, &ovArrayThreadsafe::Init);
}
