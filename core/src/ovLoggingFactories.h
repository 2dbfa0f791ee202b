// Row constructors of the logging components, for the module's component
// table (include it in the one file that builds the table: the macros
// define static functions).
//
//   row 0   ovLoggingServiceConstructor    plain
//   row 1   ovProfilingServiceConstructor  plain
//   row 11  ovDebugLoggerConstructor       plain
//   row 16  ovLogServiceConstructor        second step: Init
//   row 17  ovLogStartupConstructor        plain; hooks ovObserveSubscriber::RegisterSelfCommandLine
//                                          and UnregisterSelfCommandLine
#ifndef OV_CORE_SRC_OVLOGGINGFACTORIES_H_
#define OV_CORE_SRC_OVLOGGINGFACTORIES_H_

#include "core/src/ovDebugLogger.h"
#include "core/src/ovLogService.h"
#include "core/src/ovLogStartup.h"
#include "core/src/ovLoggingService.h"
#include "core/src/ovProfilingService.h"
#include "nsIGenericFactory.h"

NS_GENERIC_FACTORY_CONSTRUCTOR(ovLoggingService)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovProfilingService)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovDebugLogger)
NS_GENERIC_FACTORY_CONSTRUCTOR_INIT(ovLogService, Init)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovLogStartup)

#endif  // OV_CORE_SRC_OVLOGGINGFACTORIES_H_
