// The exported entry through which the platform obtains the module.
#include "nsIGenericFactory.h"
#include "ovModuleTable.h"

extern "C" NS_EXPORT nsresult NSGetModule(nsIComponentManager* aCompMgr, nsIFile* aLocation, nsIModule** aResult) {
  return NS_NewGenericModule2(OV_GetModuleInfo(), aResult);
}
