/*
 * Exercises component modules at two levels: a module built in-process from a static table of
 * rows, and a shared library loaded by path. In the first group the module's constructor,
 * destructor and row hooks write what they see to one global log, which the tests compare with the
 * expected calls and their order. In the second group one test follows the same life cycle through
 * a log file, across two runtimes in the same process, and the others cover registration through
 * the registrar and libraries that can't be loaded as modules.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "nsICategoryManager.h"
#include "nsIGenericFactory.h"
#include "nsILocalFile.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"

namespace {

// What the rows' hooks and the module's constructor and destructor saw.
struct ModuleLog {
  int ctorCalls = 0;
  int dtorCalls = 0;
  nsresult ctorResult = NS_OK;
  // Starts true so that a false value shows the module constructor ran and looked.
  bool registeredWhenConstructed = true;
  std::vector<std::string> hooks;
};
ModuleLog gLog;

class RowThing final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override { return NS_OK; }

 private:
  ~RowThing() override = default;
};
NS_IMPL_ISUPPORTS(RowThing, nsIObserver)
NS_GENERIC_FACTORY_CONSTRUCTOR(RowThing)

nsCOMPtr<nsICategoryManager> CategoriesOf(nsIComponentManager* aCompMgr) {
  // The service manager is reached by querying the component manager, so hooks can use the manager
  // they are handed. The result is null if either the query or the service lookup fails, and
  // callers have to test for that.
  nsCOMPtr<nsIServiceManager> services = do_QueryInterface(aCompMgr);
  nsCOMPtr<nsICategoryManager> categories;
  if (services)
    services->GetServiceByContractID(NS_CATEGORYMANAGER_CONTRACTID, NS_GET_IID(nsICategoryManager),
                                     getter_AddRefs(categories));
  return categories;
}

// Logs the call before anything can fail, so a hook that returns an error still leaves its trace.
// It then files a category entry with the row's description as name and its contract ID as value:
// Row A becomes "Row A" -> "@test/row-a;1", which Entry reads back.
nsresult RegisterRow(nsIComponentManager* aCompMgr, nsIFile*, const char* aLocation, const char* aType,
                     const nsModuleComponentInfo* aInfo) {
  gLog.hooks.push_back(std::string("register ") + aInfo->mDescription + " " + aLocation + " " + aType);
  nsCOMPtr<nsICategoryManager> categories = CategoriesOf(aCompMgr);
  if (!categories) return NS_ERROR_UNEXPECTED;
  // The row's own factory is already registered when its hook runs.
  nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(aCompMgr);
  // Starting from false makes a failed query count as not registered.
  PRBool registered = PR_FALSE;
  registrar->IsContractIDRegistered(aInfo->mContractID, &registered);
  if (!registered) return NS_ERROR_UNEXPECTED;
  return categories->AddCategoryEntry("test-startup", aInfo->mDescription, aInfo->mContractID, PR_TRUE, PR_TRUE,
                                      nullptr);
}

// Undoes RegisterRow by deleting the entry filed under the same description, so the description
// must not change between the two calls.
nsresult UnregisterRow(nsIComponentManager* aCompMgr, nsIFile*, const char*, const nsModuleComponentInfo* aInfo) {
  gLog.hooks.push_back(std::string("unregister ") + aInfo->mDescription);
  nsCOMPtr<nsICategoryManager> categories = CategoriesOf(aCompMgr);
  if (!categories) return NS_ERROR_UNEXPECTED;
  return categories->DeleteCategoryEntry("test-startup", aInfo->mDescription, PR_TRUE);
}

// Takes the registrar from the global getter and records whether Row A is known yet, which shows
// if construction came before registration. Its return value is chosen by the test through
// gLog.ctorResult.
nsresult ModuleCtor(nsIModule*) {
  ++gLog.ctorCalls;
  nsCOMPtr<nsIComponentRegistrar> registrar;
  NS_GetComponentRegistrar(getter_AddRefs(registrar));
  PRBool registered = PR_FALSE;
  if (registrar) registrar->IsContractIDRegistered("@test/row-a;1", &registered);
  gLog.registeredWhenConstructed = registered;
  return gLog.ctorResult;
}
void ModuleDtor(nsIModule*) { ++gLog.dtorCalls; }

// Row B has no hooks, so it gets a factory but no log line and no category entry, while A and C
// get all three. The class IDs differ only in their last byte.
const nsModuleComponentInfo kRows[] = {
    {"Row A", {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}}, "@test/row-a;1",
     RowThingConstructor, RegisterRow, UnregisterRow, nullptr, nullptr, nullptr, nullptr, 0},
    {"Row B", {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}}, "@test/row-b;1",
     RowThingConstructor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {"Row C", {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x03}}, "@test/row-c;1",
     RowThingConstructor, RegisterRow, UnregisterRow, nullptr, nullptr, nullptr, nullptr, 0},
};
// The 3 is the length of kRows and has to follow it when rows are added or removed.
const nsModuleInfo kModule = {NS_MODULEINFO_VERSION, "ovTestRows", kRows, 3, ModuleCtor, ModuleDtor};

class GenericModuleTest : public ovtest::RuntimeTest {
 protected:
  void SetUp() override {
    // The log is global and outlives each test, so it is replaced before the runtime starts. A
    // test that wants a failing constructor must set ctorResult after this.
    gLog = ModuleLog();
    ovtest::RuntimeTest::SetUp();
  }
  std::string Entry(const char* aName) {
    nsCOMPtr<nsICategoryManager> categories = CategoriesOf(mManager);
    char* value = nullptr;
    if (NS_FAILED(categories->GetCategoryEntry("test-startup", aName, &value))) return "<absent>";
    // The string returned by the category manager belongs to the caller, so it is copied and then
    // released with nsMemory::Free.
    std::string result(value);
    nsMemory::Free(value);
    return result;
  }
  bool Registered(const char* aContractID) {
    PRBool registered = PR_FALSE;
    mRegistrar->IsContractIDRegistered(aContractID, &registered);
    return registered;
  }
};

TEST_F(GenericModuleTest, ConstructorRunsOnceBeforeFirstUse) {
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_NewGenericModule2(&kModule, getter_AddRefs(module)), NS_OK);
  EXPECT_EQ(gLog.ctorCalls, 0) << "not before the first request";

  nsCOMPtr<nsIFactory> factory;
  // Row B is used because it has no hooks; this first request is what triggers the module
  // constructor.
  ASSERT_EQ(module->GetClassObject(mManager, kRows[1].mCID, NS_GET_IID(nsIFactory), getter_AddRefs(factory)), NS_OK);
  EXPECT_EQ(gLog.ctorCalls, 1);
  nsCOMPtr<nsIObserver> made;
  EXPECT_EQ(factory->CreateInstance(nullptr, NS_GET_IID(nsIObserver), getter_AddRefs(made)), NS_OK);
  EXPECT_TRUE(made);

  nsCOMPtr<nsIFactory> unknown;
  // An unknown class ID fails on its own account: the constructor has already succeeded, so the
  // error is the lookup's, and the call count stays at 1.
  EXPECT_EQ(module->GetClassObject(mManager, ovtest::MakeTestCID(), NS_GET_IID(nsIFactory), getter_AddRefs(unknown)),
            NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(module->RegisterSelf(mManager, nullptr, "here", "native"), NS_OK);
  EXPECT_EQ(gLog.ctorCalls, 1);

  // The destructor waits for the last factory, not just the module.
  EXPECT_EQ(module->UnregisterSelf(mManager, nullptr, "here"), NS_OK);
  module = nullptr;
  EXPECT_EQ(gLog.dtorCalls, 0);
  factory = nullptr;
  EXPECT_EQ(gLog.dtorCalls, 1);
}

TEST_F(GenericModuleTest, RegisterAndUnregisterRows) {
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_NewGenericModule2(&kModule, getter_AddRefs(module)), NS_OK);
  ASSERT_EQ(module->RegisterSelf(mManager, nullptr, "rows.so", "native"), NS_OK);
  EXPECT_EQ(gLog.ctorCalls, 1);
  EXPECT_FALSE(gLog.registeredWhenConstructed) << "the constructor runs before any row is registered";
  // Hooks run in table order, and Row B leaves a gap because it has none.
  EXPECT_EQ(gLog.hooks, (std::vector<std::string>{"register Row A rows.so native", "register Row C rows.so native"}));

  struct RowCase {
    const char* contractID;
    const char* description;
    const char* entry;
  };
  const RowCase rows[] = {{"@test/row-a;1", "Row A", "@test/row-a;1"},
                          {"@test/row-b;1", "Row B", "<absent>"},
                          {"@test/row-c;1", "Row C", "@test/row-c;1"}};
  for (const RowCase& r : rows) {
    SCOPED_TRACE(r.description);
    EXPECT_TRUE(Registered(r.contractID));
    nsCOMPtr<nsIObserver> made = do_CreateInstance(r.contractID);
    EXPECT_TRUE(made);
    EXPECT_EQ(Entry(r.description), r.entry);
  }

  // Cleared so that the next comparison sees only the unregister calls.
  gLog.hooks.clear();
  ASSERT_EQ(module->UnregisterSelf(mManager, nullptr, "rows.so"), NS_OK);
  // Unregistering walks the rows backwards, C before A, the reverse of registration.
  EXPECT_EQ(gLog.hooks, (std::vector<std::string>{"unregister Row C", "unregister Row A"}));
  for (const RowCase& r : rows) {
    SCOPED_TRACE(r.description);
    EXPECT_FALSE(Registered(r.contractID));
    EXPECT_EQ(Entry(r.description), "<absent>");
  }
  // The test holds no factory of its own here, so letting go of the module is enough to run the
  // destructor.
  module = nullptr;
  EXPECT_EQ(gLog.dtorCalls, 1);
}

TEST_F(GenericModuleTest, FailingConstructorRefusesEveryRequest) {
  // Set before the first request, since the module constructor reads it then and its result is
  // kept.
  gLog.ctorResult = NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_NewGenericModule2(&kModule, getter_AddRefs(module)), NS_OK);
  nsCOMPtr<nsIFactory> factory;
  EXPECT_EQ(module->GetClassObject(mManager, kRows[0].mCID, NS_GET_IID(nsIFactory), getter_AddRefs(factory)),
            NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(module->RegisterSelf(mManager, nullptr, "rows.so", "native"), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(gLog.ctorCalls, 1) << "a failed constructor is not retried";
  // Registration was refused before it reached the rows: no contract ID is known and no hook has
  // run.
  EXPECT_FALSE(Registered("@test/row-a;1"));
  EXPECT_TRUE(gLog.hooks.empty());
  module = nullptr;
  EXPECT_EQ(gLog.dtorCalls, 1) << "the destructor undoes what a failed constructor left";
}

// Returns the whole file as text; a file that can't be opened gives an empty string.
std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ModuleLibraryTest, LoadRegisterUseAndUnloadSharedLibrary) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/ov-module-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string logPath = std::string(dir) + "/module.log";
  // Must be set before the library is first loaded, so that the log path is known by the time its
  // constructor runs.
  setenv("OV_TEST_MODULE_LOG", logPath.c_str(), 1);

  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  EXPECT_EQ(NS_AutoRegisterModuleLibrary(OV_TEST_MODULE_PATH), NS_OK);
  EXPECT_EQ(NS_AutoRegisterModuleLibrary(OV_TEST_MODULE_PATH), NS_OK) << "the same library registers once";
  nsCOMPtr<nsIModule> first, second;
  EXPECT_EQ(NS_LoadModuleLibrary(OV_TEST_MODULE_PATH, getter_AddRefs(first)), NS_OK);
  EXPECT_EQ(NS_LoadModuleLibrary(OV_TEST_MODULE_PATH, getter_AddRefs(second)), NS_OK);
  EXPECT_EQ(first.get(), second.get());
  // The test's own module references go before shutdown, which is expected to unload the library.
  first = second = nullptr;

  {
    // The inner scope releases the object and the service before the runtime is shut down.
    nsresult rv;
    nsCOMPtr<nsISupportsPRInt32> thing = do_CreateInstance("@test/module-thing;1", &rv);
    ASSERT_EQ(rv, NS_OK);
    PRInt32 value = 0;
    thing->GetData(&value);
    EXPECT_EQ(value, 42);
    nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    char* entry = nullptr;
    ASSERT_EQ(categories->GetCategoryEntry("test-module-category", "Module Thing", &entry), NS_OK);
    EXPECT_STREQ(entry, "@test/module-thing;1");
    nsMemory::Free(entry);
  }
  // One "register" line despite two registration calls confirms that the second did no work.
  EXPECT_EQ(ReadFile(logPath), "ctor\nregister\n");
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  EXPECT_EQ(ReadFile(logPath), "ctor\nregister\ndtor\n");
  // RTLD_NOLOAD gives a handle only if the library is already resident, so null means unloaded. A
  // handle obtained this way adds a reference, which the dlclose below gives back.
  void* still = dlopen(OV_TEST_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr) << "the library is unloaded at shutdown";
  if (still) dlclose(still);

  // And again in a new runtime: loaded anew, constructor runs again.
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  EXPECT_EQ(NS_AutoRegisterModuleLibrary(OV_TEST_MODULE_PATH), NS_OK);
  EXPECT_EQ(NS_AutoUnregisterModuleLibrary(OV_TEST_MODULE_PATH), NS_OK);
  nsresult rv;
  nsCOMPtr<nsISupports> gone = do_CreateInstance("@test/module-thing;1", &rv);
  EXPECT_EQ(rv, NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  // The file is appended to across both runtimes: three lines from the first, then four from the
  // second, where the explicit unregistration adds "unregister" before "dtor".
  EXPECT_EQ(ReadFile(logPath), "ctor\nregister\ndtor\nctor\nregister\nunregister\ndtor\n");

  unsetenv("OV_TEST_MODULE_LOG");
  unlink(logPath.c_str());
  rmdir(dir);
}

TEST(ModuleLibraryTest, AutoRegisterThroughTheRegistrar) {
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  {
    // The scope drops the registrar and the file before shutdown.
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    EXPECT_EQ(registrar->AutoRegister(nullptr), NS_OK) << "no file: nothing to do";
    nsCOMPtr<nsILocalFile> file;
    ASSERT_EQ(NS_NewNativeLocalFile(nsCString(OV_TEST_MODULE_PATH), PR_TRUE, getter_AddRefs(file)), NS_OK);
    EXPECT_EQ(registrar->AutoRegister(file), NS_OK);
    PRBool registered = PR_FALSE;
    registrar->IsContractIDRegistered("@test/module-thing;1", &registered);
    EXPECT_TRUE(registered);
    EXPECT_EQ(registrar->AutoUnregister(file), NS_OK);
    // The flag still holds true from the earlier query, so reading false shows that this call
    // wrote it.
    registrar->IsContractIDRegistered("@test/module-thing;1", &registered);
    EXPECT_FALSE(registered);
    EXPECT_EQ(registrar->AutoUnregister(file), NS_ERROR_FACTORY_NOT_REGISTERED) << "not registered any more";
  }
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

// Without a log sink, why a module failed to load is still told.
TEST(ModuleLibraryTest, LoadFailureWithoutSinkTellsWhy) {
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  // The previous sink is kept and put back before the checks, so a failed expectation can't leave
  // later tests without it.
  nsLogSink previous = NS_SetLogSink(nullptr);
  testing::internal::CaptureStderr();
  nsCOMPtr<nsIModule> module;
  EXPECT_EQ(NS_LoadModuleLibrary("/nonexistent/libnothing.so", getter_AddRefs(module)), NS_ERROR_FACTORY_NOT_LOADED);
  std::string err = testing::internal::GetCapturedStderr();
  NS_SetLogSink(previous);
  EXPECT_NE(err.find("cannot load module /nonexistent/libnothing.so: "), std::string::npos) << err;
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << "the dlerror text: " << err;
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

TEST(ModuleLibraryTest, LibrariesThatAreNotModules) {
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  nsLogSink previous = NS_SetLogSink(nullptr);
  struct Case {
    const char* path;
  };
  // One path doesn't exist; the other names the system math library, which isn't a component
  // module. Both must give the same error and leave the out-pointer null.
  for (const Case& c : {Case{"/nonexistent/libnothing.so"}, Case{"libm.so.6"}}) {
    nsCOMPtr<nsIModule> module;
    EXPECT_EQ(NS_LoadModuleLibrary(c.path, getter_AddRefs(module)), NS_ERROR_FACTORY_NOT_LOADED) << c.path;
    EXPECT_FALSE(module);
    EXPECT_EQ(NS_AutoRegisterModuleLibrary(c.path), NS_ERROR_FACTORY_NOT_LOADED) << c.path;
  }
  // Unregistering reports that the library isn't registered, a different code from the load
  // failure above for the same path.
  EXPECT_EQ(NS_AutoUnregisterModuleLibrary("/nonexistent/libnothing.so"), NS_ERROR_FACTORY_NOT_REGISTERED);
  NS_SetLogSink(previous);
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

}  // namespace
