// Row constructors of the file and application components, for the
// module's component table (include it in the one file that builds the
// table: the macros define static functions).
//
//   row 12   ovDirectoryProviderConstructor   plain; hooks ovObserveSubscriber::RegisterSelf
//                                             and UnregisterSelf
//   row 13   ovFileCounterConstructor         plain
//   row 14   ovFileHelperConstructor          plain
//   row 40   ovMIMEServiceConstructor         plain; hooks ovMIMEService::RegisterSelf and
//                                             UnregisterSelf
//   row 41   ovVersionConstructor             plain; hooks ovObserveSubscriber::RegisterSelf
//                                             and UnregisterSelf
//   row 44   ovFileLoaderConstructor          plain
//   row 45   ovFileLoaderServiceConstructor   plain
//   row 235  ovApplicationConstructor         plain; hooks ovApplication::RegisterSelf and
//                                             UnregisterSelf
#ifndef OV_CORE_SRC_OVFILEFACTORIES_H_
#define OV_CORE_SRC_OVFILEFACTORIES_H_

#include "core/src/ovApplication.h"
#include "core/src/ovDirectoryProvider.h"
#include "core/src/ovFileCounter.h"
#include "core/src/ovFileHelper.h"
#include "core/src/ovFileLoader.h"
#include "core/src/ovFileLoaderService.h"
#include "core/src/ovMIMEService.h"
#include "core/src/ovVersion.h"
#include "nsIGenericFactory.h"

NS_GENERIC_FACTORY_CONSTRUCTOR(ovDirectoryProvider)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovFileCounter)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovFileHelper)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovMIMEService)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovVersion)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovFileLoader)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovFileLoaderService)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovApplication)

#endif  // OV_CORE_SRC_OVFILEFACTORIES_H_
