// The operator module: the stand-in for the operator's servers, a
// component library that ovhost loads after the Ovelandi module. Its one
// start-up row joins "xpcom-startup" as the module's start-up rows do.
#include <new>

#include "core/static/ovObserveSubscriber.h"
#include "nsIGenericFactory.h"
#include "operator/ovOperatorStartup.h"

namespace {

NS_GENERIC_FACTORY_CONSTRUCTOR(ovOperatorStartup)

const nsModuleComponentInfo kComponents[] = {
    {"Operator Startup", OV_OPERATORSTARTUP_CID, OV_OPERATORSTARTUP_CONTRACTID, ovOperatorStartupConstructor,
     &ovObserveSubscriber::RegisterSelf, &ovObserveSubscriber::UnregisterSelf},
};

}  // namespace

NS_IMPL_NSGETMODULE(ovOperatorModule, kComponents)
