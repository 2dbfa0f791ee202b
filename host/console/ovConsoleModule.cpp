// The console front end's module: the alert pop-up and the front end,
// which joins "xpcom-startup" and the command-line handlers.
#include <new>

#include "core/static/ovObserveSubscriber.h"
#include "host/console/ovConsoleAlert.h"
#include "host/console/ovConsoleChatUIService.h"
#include "host/console/ovConsoleChatWindow.h"
#include "host/console/ovConsoleContactImportRequest.h"
#include "host/console/ovConsoleFrontEnd.h"
#include "nsIGenericFactory.h"

namespace {

// Each of these lines defines a static function, the class name with "Constructor" added, that
// makes an instance and hands it out through the interface asked for. The table below refers to
// those names, so a new component needs a line here as well as its entry there.
NS_GENERIC_FACTORY_CONSTRUCTOR(ovConsoleAlert)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovConsoleFrontEnd)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovConsoleContactImportRequest)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovConsoleChatWindow)
NS_GENERIC_FACTORY_CONSTRUCTOR(ovConsoleChatUIService)

const nsModuleComponentInfo kComponents[] = {
    {"Console Alert", OV_CONSOLEALERT_CID, OV_ALERTSERVICE_CONTRACTID, ovConsoleAlertConstructor, nullptr, nullptr},
    {"Console Front End", OV_CONSOLEFRONTEND_CID, OV_CONSOLEFRONTEND_CONTRACTID, ovConsoleFrontEndConstructor,
     &ovObserveSubscriber::RegisterSelfCommandLine, &ovObserveSubscriber::UnregisterSelfCommandLine},
    {"Console Contact Import Request", OV_CONSOLECONTACTIMPORTREQUEST_CID, OV_CONTACTIMPORTREQUEST_CONTRACTID,
     ovConsoleContactImportRequestConstructor, nullptr, nullptr},
    {"Console Chat Window", OV_CONSOLECHATWINDOW_CID, OV_CHATWINDOW_CONTRACTID, ovConsoleChatWindowConstructor, nullptr,
     nullptr},
    {"Console Chat UI Service", OV_CONSOLECHATUISERVICE_CID, OV_CHATUISERVICE_CONTRACTID,
     ovConsoleChatUIServiceConstructor, nullptr, nullptr},
};

}  // namespace

// Defines the entry point through which the component manager obtains the module built from the
// table. The front end's entry alone carries registration hooks; the other components are found by
// class or contract id.
NS_IMPL_NSGETMODULE(ovConsoleModule, kComponents)
