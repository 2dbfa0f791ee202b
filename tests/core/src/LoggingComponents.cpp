/*
 * Registers five logging components with the component registrar, so that a lookup by contract ID
 * can create them. Registration builds one generic factory per table row and returns at the first
 * failure, leaving the earlier rows registered. Flushing needs the concrete service class, so it
 * fetches the service by contract ID and asks it for its implementation pointer.
 */
#include "LoggingComponents.h"

#include "core/src/ovLoggingFactories.h"
#include "core/src/ovLoggingService.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIDebugLogger.h"
#include "ovILogService.h"
#include "ovILoggingService.h"
#include "ovIProfilingService.h"
#include "module/ovModuleProxies.h"

namespace ovtest {

namespace {

const nsModuleComponentInfo kRows[] = {
    {"Logging Service", OV_LOGGINGSERVICE_CID, OV_LOGGINGSERVICE_CONTRACTID, ovLoggingServiceConstructor},
    {"Profiling Service", kProfilingServiceCID, OV_PROFILINGSERVICE_CONTRACTID, ovProfilingServiceConstructor},
    {"Debug Logger", kDebugLoggerCID, OV_DEBUGLOGGER_CONTRACTID, ovDebugLoggerConstructor},
    {"Log Service", kLogServiceCID, OV_LOGSERVICE_CONTRACTID, ovLogServiceConstructor},
    {"a-ovelandi-log-startup", kLogStartupCID, "@ovelandi/core/log-startup;1", ovLogStartupConstructor},
};

}  // namespace

nsresult RegisterLoggingComponents() {
  OV_RegisterModuleProxies();  // as the module's constructor does
  nsCOMPtr<nsIComponentRegistrar> registrar;
  nsresult rv = NS_GetComponentRegistrar(getter_AddRefs(registrar));
  if (NS_FAILED(rv)) return rv;
  for (const nsModuleComponentInfo& row : kRows) {
    nsCOMPtr<nsIGenericFactory> factory;
    // kRows is static, so the row's address stays valid for as long as the factory keeps it.
    rv = NS_NewGenericFactory(getter_AddRefs(factory), &row);
    if (NS_FAILED(rv)) return rv;
    rv = registrar->RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

void FlushLoggingService() {
  nsCOMPtr<ovILoggingService> service = do_GetService(OV_LOGGINGSERVICE_CONTRACTID);
  void* impl = nullptr;
  if (service && NS_SUCCEEDED(service->QueryInterface(ovLoggingService::kImplIID, &impl)) && impl) {
    // The pointer must pass through ovILoggingService before the downcast, since a void pointer
    // carries no base-class offset. QueryInterface added a reference, which Release below gives
    // back.
    auto* logging = static_cast<ovILoggingService*>(impl);
    static_cast<ovLoggingService*>(logging)->Flush();
    logging->Release();
  }
}

}  // namespace ovtest
