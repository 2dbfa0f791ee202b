// Row constructors of the scheduling components, for the module's component
// table (defined in the components' own sources, so the header may be
// included anywhere):
//
//   row 23  ovTimerConstructor                    plain (a service)
//   row 28  ovBackgroundThreadPoolConstructor     plain (a service); hooks
//                                                 ovObserveSubscriber::RegisterSelf and UnregisterSelf
//   row 29  ovBackgroundProcessRunnerConstructor  plain (one instance per user)
//
// Each refuses aggregation, makes a new object and queries it for aIID (a
// failed query destroys it).
#ifndef OV_CORE_SRC_OVSCHEDULINGCONSTRUCTORS_H_
#define OV_CORE_SRC_OVSCHEDULINGCONSTRUCTORS_H_

#include "nsISupports.h"

nsresult ovTimerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovBackgroundThreadPoolConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);
nsresult ovBackgroundProcessRunnerConstructor(nsISupports* aOuter, REFNSIID aIID, void** aResult);

#endif  // OV_CORE_SRC_OVSCHEDULINGCONSTRUCTORS_H_
