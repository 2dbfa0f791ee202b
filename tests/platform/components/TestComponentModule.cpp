// A component library for the loading tests: one row with registration
// hooks, module constructor and destructor that append to the file named by
// OV_TEST_MODULE_LOG.
#include <cstdio>
#include <cstdlib>

#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIGenericFactory.h"
#include "nsIServiceManager.h"
#include "nsISupportsPrimitives.h"

namespace {

// Opens and closes the log on each call, so a line is complete in the file before the next step,
// and append mode keeps lines from earlier loads. Without the variable, or when the file cannot be
// opened, nothing is written.
void Note(const char* aLine) {
  const char* path = getenv("OV_TEST_MODULE_LOG");
  if (!path) return;
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", aLine);
    fclose(f);
  }
}

class ModuleThing final : public nsISupportsPRInt32 {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetType(PRUint16* aType) override {
    *aType = TYPE_PRINT32;
    return NS_OK;
  }
  NS_IMETHOD GetData(PRInt32* aData) override {
    *aData = 42;
    return NS_OK;
  }
  NS_IMETHOD SetData(PRInt32) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ToString(char**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  // Private, so that outside code cannot delete a reference-counted object and has to go through
  // Release.
  ~ModuleThing() override = default;
};
NS_IMPL_ISUPPORTS(ModuleThing, nsISupportsPRInt32, nsISupportsPrimitive)
NS_GENERIC_FACTORY_CONSTRUCTOR(ModuleThing)

nsresult Categories(nsIComponentManager* aCompMgr, nsICategoryManager** aResult) {
  // The service call stores a counted reference in aResult, which the callers take over through
  // getter_AddRefs.
  nsresult rv;
  nsCOMPtr<nsIServiceManager> services = do_QueryInterface(aCompMgr, &rv);
  if (NS_FAILED(rv)) return rv;
  return services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                          reinterpret_cast<void**>(aResult));
}

// Notes the call before doing anything that can fail, then adds a category entry named "Module
// Thing" with the contract ID as its value. The two PR_TRUE arguments make the entry persistent
// and let it replace an older one, so registering again does not clash.
nsresult RegisterThing(nsIComponentManager* aCompMgr, nsIFile*, const char*, const char*,
                       const nsModuleComponentInfo* aInfo) {
  Note("register");
  nsCOMPtr<nsICategoryManager> categories;
  nsresult rv = Categories(aCompMgr, getter_AddRefs(categories));
  if (NS_FAILED(rv)) return rv;
  return categories->AddCategoryEntry("test-module-category", aInfo->mDescription, aInfo->mContractID, PR_TRUE,
                                      PR_TRUE, nullptr);
}

// Deletes by the same category and description that RegisterThing used; the two must stay in step,
// or the entry would remain.
nsresult UnregisterThing(nsIComponentManager* aCompMgr, nsIFile*, const char*, const nsModuleComponentInfo* aInfo) {
  Note("unregister");
  nsCOMPtr<nsICategoryManager> categories;
  nsresult rv = Categories(aCompMgr, getter_AddRefs(categories));
  if (NS_FAILED(rv)) return rv;
  return categories->DeleteCategoryEntry("test-module-category", aInfo->mDescription, PR_TRUE);
}

nsresult ModuleConstructor(nsIModule*) {
  Note("ctor");
  return NS_OK;
}

void ModuleDestructor(nsIModule*) { Note("dtor"); }

const nsModuleComponentInfo kComponents[] = {
    {"Module Thing",
     {0x2d1f5a7e, 0x33b1, 0x4b6e, {0x9c, 0x40, 0x5e, 0x8b, 0x61, 0x0a, 0x7d, 0x12}},
     "@test/module-thing;1",
     ModuleThingConstructor,
     RegisterThing,
     UnregisterThing,
     nullptr,
     nullptr,
     nullptr,
     nullptr,
     0},
};

}  // namespace

NS_IMPL_NSGETMODULE_WITH_CTOR_DTOR(ovTestComponentModule, kComponents, ModuleConstructor, ModuleDestructor)
