// The running platform with the module's whole component table, as the
// host registers it, once per fuzz process.
#ifndef OV_FUZZ_NETWORK_NETWORKFUZZSUPPORT_H_
#define OV_FUZZ_NETWORK_NETWORKFUZZSUPPORT_H_

#include "module/ovModuleTable.h"
#include "nsCOMPtr.h"
#include "nsIComponentManager.h"
#include "nsIModule.h"
#include "nsXPCOM.h"

namespace networkfuzz {

inline void StartPlatform() {
  static bool sStarted = false;
  if (sStarted) return;
  sStarted = true;
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) __builtin_trap();
  nsCOMPtr<nsIModule> module;
  if (NS_FAILED(NS_NewGenericModule2(OV_GetModuleInfo(), getter_AddRefs(module)))) __builtin_trap();
  nsCOMPtr<nsIComponentManager> manager;
  if (NS_FAILED(NS_GetComponentManager(getter_AddRefs(manager)))) __builtin_trap();
  if (NS_FAILED(module->RegisterSelf(manager, nullptr, "ovelandi-fuzz", "native"))) __builtin_trap();
  module.forget().take();  // registered for the life of the process
}

}  // namespace networkfuzz

#endif  // OV_FUZZ_NETWORK_NETWORKFUZZSUPPORT_H_
