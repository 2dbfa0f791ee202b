// The factory over one component row and the module over a table of rows.
// The module runs its constructor once before its first request; its
// destructor runs when the module object goes, which is after the last of
// its factories (each holds the module) is released. Factories are not
// cached: each request for a class object gets a fresh one, so the module
// holds nothing that holds it.
#ifndef OV_PLATFORM_NSGENERICMODULE_H_
#define OV_PLATFORM_NSGENERICMODULE_H_

#include <mutex>

#include "nsCOMPtr.h"
#include "nsIGenericFactory.h"

class nsGenericFactory final : public nsIGenericFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIFACTORY
  NS_IMETHOD SetComponentInfo(const nsModuleComponentInfo* aInfo) override;
  NS_IMETHOD GetComponentInfo(const nsModuleComponentInfo** aInfo) override;

  nsGenericFactory(const nsModuleComponentInfo* aInfo, nsIModule* aOwner);

 private:
  ~nsGenericFactory() override;
  const nsModuleComponentInfo* mInfo;
  nsCOMPtr<nsIModule> mOwner;  // keeps the module (and its code) alive
};

class nsGenericModule final : public nsIModule {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIMODULE

  explicit nsGenericModule(const nsModuleInfo* aInfo);

 private:
  ~nsGenericModule() override;
  nsresult Initialize();
  nsresult FactoryFor(PRUint32 aRow, nsIGenericFactory** aResult);

  const nsModuleInfo* mInfo;
  // Held while the module constructor runs: other threads wait for it, the
  // constructor itself may call back into the module.
  std::recursive_mutex mInitLock;
  bool mInitialized = false;
  bool mInitializing = false;
  nsresult mInitResult = NS_OK;
};

#endif  // OV_PLATFORM_NSGENERICMODULE_H_
