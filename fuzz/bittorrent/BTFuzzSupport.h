// The running platform for the BitTorrent fuzz targets: the rows the
// engine creates (bencoded values, the random generator, SHA-1 over NSS
// without a database) under the module table's CIDs. Set up once per
// process.
#ifndef OV_FUZZ_BITTORRENT_BTFUZZSUPPORT_H_
#define OV_FUZZ_BITTORRENT_BTFUZZSUPPORT_H_

#include <nss.h>

#include <cstdlib>
#include <deque>

#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "module/ovModuleRows.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIGenericFactory.h"
#include "nsXPCOM.h"
#include "security/src/ovSecurityConstructors.h"

namespace btfuzz {

inline void Check(bool aCondition) {
  if (!aCondition) abort();
}

inline void StartPlatform() {
  static bool sStarted = false;
  if (sStarted) return;
  sStarted = true;
  Check(NS_SUCCEEDED(NS_InitXPCOM2(nullptr, nullptr, nullptr)));
  Check(NSS_NoDB_Init(nullptr) == SECSuccess);
  struct Row {
    PRUint32 row;
    NSConstructorProcPtr constructor;
  };
  static const Row kRows[] = {
      {7, ovBencodedDictionaryMutableConstructor}, {8, ovBencodedListMutableConstructor},
      {10, ovDateTimeConstructor},                 {25, ovRandomGeneratorConstructor},
      {60, ovHashUtilConstructor},
  };
  static std::deque<nsModuleComponentInfo> sInfos;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  Check(NS_SUCCEEDED(NS_GetComponentRegistrar(getter_AddRefs(registrar))));
  for (const Row& row : kRows) {
    const ovModuleRowSpec& rowEntry = kOvModuleRows[row.row];
    nsModuleComponentInfo& info = sInfos.emplace_back();
    Check(info.mCID.Parse(rowEntry.mCID));
    info.mDescription = rowEntry.mDescription;
    info.mContractID = rowEntry.mContractID;
    info.mConstructor = row.constructor;
    nsCOMPtr<nsIGenericFactory> factory;
    Check(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &info)));
    Check(NS_SUCCEEDED(registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory)));
  }
}

}  // namespace btfuzz

#endif  // OV_FUZZ_BITTORRENT_BTFUZZSUPPORT_H_
