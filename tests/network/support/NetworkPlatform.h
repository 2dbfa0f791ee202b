// The running platform with the module's whole component table (the
// factories only: no category entries, so nothing starts by itself) and
// its proxy forwarding classes, once per process. For fuzz targets and
// benchmarks, which have no test runtime.
#ifndef OV_TESTS_NETWORK_SUPPORT_NETWORKPLATFORM_H_
#define OV_TESTS_NETWORK_SUPPORT_NETWORKPLATFORM_H_

#include "module/ovModuleProxies.h"
#include "module/ovModuleTable.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"

namespace ovtest {

// The component table and proxies alone, for a target that starts the
// platform itself (with its own profile directories).
inline void RegisterNetworkComponents() {
  nsCOMPtr<nsIComponentRegistrar> registrar;
  if (NS_FAILED(NS_GetComponentRegistrar(getter_AddRefs(registrar)))) __builtin_trap();
  const nsModuleInfo* info = OV_GetModuleInfo();
  for (PRUint32 i = 0; i < info->mCount; ++i) {
    const nsModuleComponentInfo& row = info->mComponents[i];
    nsCOMPtr<nsIGenericFactory> factory;
    if (NS_FAILED(NS_NewGenericFactory(getter_AddRefs(factory), &row)) ||
        NS_FAILED(registrar->RegisterFactory(row.mCID, row.mDescription, row.mContractID, factory)))
      __builtin_trap();
  }
  OV_RegisterModuleProxies();  // as the module's constructor does
}

inline void StartNetworkPlatform() {
  static bool sStarted = false;
  if (sStarted) return;
  sStarted = true;
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, nullptr))) __builtin_trap();
  RegisterNetworkComponents();
}

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SUPPORT_NETWORKPLATFORM_H_
