// The component table over all 236 rows, registered through the platform's
// generic module into a real runtime. Objects left behind by a failed
// creation show up as LeakSanitizer reports of this binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "module/ovModuleFactory.h"
#include "module/ovModuleTable.h"
#include "nsCOMPtr.h"
#include "nsICategoryManager.h"
#include "nsIComponentManager.h"
#include "nsIComponentRegistrar.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "tests/module/ovModuleTestSupport.h"

// Checks the component table at three depths: the row data, the constructor functions called
// directly, and what the component and category managers hold after registration. Row numbers link
// the parts: one index selects the entry in Info(), in kOvModuleRows and in OV_ModuleRowIsBuilt,
// which decides whether a row must create an object or fail with a log line. TestRowClass supplies
// counters so that the constructor template can be observed without a real component. The tests
// share one runtime and its registration, so a test that unregisters the module has to register it
// again before it ends.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::LoggedTexts;
using ovtest::ModuleEnvironment;

// Neither TestRowClass nor a built row may answer to this ID, because the tests use it to make the
// interface query fail after an object has been constructed.
constexpr nsIID kUnknownIID = {0x2b8e41f6, 0x0d93, 0x4c5a, {0xa7, 0x1e, 0x6f, 0x30, 0xc2, 0x9b, 0x58, 0xd4}};

const nsModuleInfo& Info() { return *OV_GetModuleInfo(); }
// There is no range check: callers pass a loop index below mCount or a fixed number that relies on
// the table having 236 rows.
const nsModuleComponentInfo& Row(PRUint32 aRow) { return Info().mComponents[aRow]; }

// The text form in braces serves as a sortable key for std::set and compares directly with the
// literals in the case table.
std::string CIDText(const nsCID& aCID) { return aCID.ToString(); }

// ---- the rows as published ----

TEST(ModuleTable, DescribesTheModule) {
  EXPECT_EQ(Info().mVersion, 0x15000u);
  EXPECT_STREQ(Info().mModuleName, "ovOvelandiModule");
  // A changed count also means that the fixed row numbers used throughout these tests may point at
  // other rows.
  ASSERT_EQ(Info().mCount, 236u);
  EXPECT_TRUE(Info().mCtor && Info().mDtor);
  std::set<std::string> cids, contracts;
  for (PRUint32 row = 0; row < Info().mCount; ++row) {
    const nsModuleComponentInfo& info = Row(row);
    SCOPED_TRACE("row " + std::to_string(row));
    // Both strings are checked fatally before use, since building a std::string from a null
    // contract ID below would be undefined behaviour.
    ASSERT_TRUE(info.mDescription && *info.mDescription);
    ASSERT_TRUE(info.mContractID && *info.mContractID);
    EXPECT_TRUE(info.mConstructor);
    // insert().second is false when the key was already present, so the trace names the later row
    // of a duplicate pair.
    EXPECT_TRUE(cids.insert(CIDText(info.mCID)).second) << "CID used twice";
    EXPECT_TRUE(contracts.insert(info.mContractID).second) << "contract ID used twice";
    // No row uses the optional slots. The register and unregister hooks are left to
    // HooksArePresentExactlyOnBuiltCategoryRows, because their expected value differs by row.
    EXPECT_EQ(info.mFactoryDestructor, nullptr);
    EXPECT_EQ(info.mGetInterfacesProc, nullptr);
    EXPECT_EQ(info.mGetLanguageHelperProc, nullptr);
    EXPECT_EQ(info.mClassInfoGlobal, nullptr);
    EXPECT_EQ(info.mFlags, 0u);
  }
}

// Rows whose spelling callers and the platform depend on, exactly as
// published (platform forms, irregular IDs, and the CIDs other code uses).
TEST(ModuleTable, KeepsThePublishedSpellings) {
  // The strings are compared literally, so "netowrk" in row 84, the double space in row 176 and
  // the absent version suffix in row 150 are all part of the expected value. A changed spelling in
  // the table changes the ID under which callers find the component.
  struct Case {
    PRUint32 row;
    const char* contractID;
    const char* description;
    const char* cid;  // null: any
  } cases[] = {
      {0, "@ovelandi/logging-service;1", "Logging Service", "{5bcc83ae-3d7c-4eaa-96ce-308549e5baa4}"},
      {15, "@ovelandi/core/lexical-analyzer;1", "Lexical Analyzer", "{3b1a40b5-028b-4343-9070-49640ba54e73}"},
      {17, "@ovelandi/core/log-startup;1", "a-ovelandi-log-startup", nullptr},
      {23, "@ovelandi/timer;1", "Timer", "{faf6a485-f350-47a9-81c9-e3d018318b8f}"},
      {28, "@ovelandi/background-thread-pool;1", "Background Thread Pool", "{4a4afdda-b028-4484-8fd5-edca0d589322}"},
      {29, "@ovelandi/core/process-runner;1", "Background Process Runner",
       "{d222f66b-ca37-4d9f-ab97-1eb9c4bfdb72}"},
      {40, "@ovelandi/core/mime-service;1", "ovMIMEService", "{b1ee00cf-17c1-4bc8-90cc-b4c3e388c98b}"},
      {49, "@ovelandi/security/asym-dec-stream;1", "Asymetric Decritption Stream", nullptr},
      {83, "@ovelandi/network/xml-packet-signer;1", "Xml Packet Siigner", nullptr},
      {84, "@ovelandi/netowrk/async-packet-receive-listener;1", "Async Packet Receive Listener", nullptr},
      {111, "@ovelandi/security/resoruce-signer;1", "Resource Signer/Verifier Utility", nullptr},
      {120, "@mozilla.org/network/protocol;1?name=ovelandi", "Ovelandi Protocol Handler", nullptr},
      {122, "@ovelandi/protocol/registrar;1", "Protocol Registrar", "{c4bc549d-cbf8-4c34-9bc6-71d4f9fa4e3d}"},
      {134, "@ovelandi/bittorent/protocol-plugin;1", "BitTorrent Protocol Plugin", nullptr},
      {150, "@ovelandi/network/offline-client-service", "Offline Client Service", nullptr},
      {168, "@mozilla.org/network/protocol;1?name=ovelandichat", "Chat Command Link Protocol Handler",
       "{2cbb6eb8-c619-4acd-9c75-383075337791}"},
      {176, "@ovelandi/network/mfp-hello;1", "MFP  Mediating Hello", nullptr},
      {188, "@mozilla.org/network/socket;2?type=xudp", "Udp Socket Provider", nullptr},
      {196, "@ovelandi/tcp/deafault-tcp-configurator;1", "Default SSL/TCP configurator", nullptr},
      {226, "@mozilla.org/streamconv;1?from=uncompressed&to=deflate", "Deflate converter",
       "{461cd5dd-73c6-47a4-8cc3-603b37d84a61}"},
      {227, "@mozilla.org/zipwriter;1", "Zip Writer", "{430d416c-a722-4ad1-be98-d9a445f85e3f}"},
      {232, "@ovelandi/externalstorage/downloader?type=s3;1", "Amazon S3 File Resource Downloader", nullptr},
      {234, "@ovelandi/externalstorage/uploader?type=s3;1", "Amazon S3 File Resource Uploader", nullptr},
      {235, "@ovelandi/application;1", "Ovelandi Application", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row));
    EXPECT_STREQ(Row(c.row).mContractID, c.contractID);
    EXPECT_STREQ(Row(c.row).mDescription, c.description);
    if (c.cid) {
      EXPECT_EQ(CIDText(Row(c.row).mCID), c.cid);
    }
  }
}

// The domains are macros, so the expected strings are assembled from the same macros. If
// OV_HUBS_DOMAIN were hub.example, the contract ID of row 77 would have to end in
// "?domain=hub.example".
TEST(ModuleTable, ResolverRowsEndWithTheirDomains) {
  struct Case {
    PRUint32 row;
    std::string domain;
  } cases[] = {{76, OV_USERS_DOMAIN}, {77, OV_HUBS_DOMAIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(Row(c.row).mContractID), "@ovelandi/network/host-resolver-client;1?domain=" + c.domain);
    EXPECT_EQ(std::string(Row(c.row).mDescription), "HIS resolver for domain " + c.domain);
  }
  // Equal domains would give both rows the same contract ID, and a lookup by that ID could reach
  // only one of them.
  EXPECT_NE(std::string(OV_USERS_DOMAIN), std::string(OV_HUBS_DOMAIN));
}

// ---- the factory constructors ----

#define OV_ITESTROW_IID \
  { 0x94a1c7e2, 0x3b50, 0x4d8f, { 0x86, 0x2c, 0x1e, 0x77, 0xa0, 0x3d, 0x49, 0xb5 } }

class ovITestRow : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITESTROW_IID)
};

// A class behind a test row: counts what the factory does with it.
class TestRowClass final : public ovITestRow {
 public:
  NS_DECL_ISUPPORTS
  static inline int sConstructed = 0, sLive = 0, sInits = 0, sQueries = 0;
  // Static, because the factory creates the object itself and the test has no instance to
  // configure before Init runs.
  static inline nsresult sInitResult = NS_OK;
  TestRowClass() {
    ++sConstructed;
    ++sLive;
  }
  // Run by ovModuleConstruct<TestRowClass, true>; the variant with false must leave sInits at 0.
  nsresult Init() {
    ++sInits;
    return sInitResult;
  }

 private:
  // Private, so deletion goes through Release. When sLive is back at 0, the last reference has
  // been dropped.
  ~TestRowClass() { --sLive; }
};

NS_IMPL_ADDREF(TestRowClass)
NS_IMPL_RELEASE(TestRowClass)
NS_IMETHODIMP TestRowClass::QueryInterface(REFNSIID aIID, void** aResult) {
  // Counted before the lookup, so a query for an unsupported interface counts too. The "wrong
  // interface" cases need that to tell a failed query from one that was not made.
  ++sQueries;
  return ns_impl::FinishQuery(ns_impl::FindInterface<TestRowClass, ovITestRow>(this, aIID), aResult);
}

// Serves as a non-null outer object for aggregation requests, which the factories must refuse.
class Outer final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

 private:
  ~Outer() = default;
};
NS_IMPL_ISUPPORTS(Outer, nsISupports)

TEST(ModuleFactory, EachKindRefusesAggregationAndLeavesNothingOnFailure) {
  nsCOMPtr<nsISupports> outer = new Outer();
  struct Case {
    const char* name;
    NSConstructorProcPtr factory;
    bool withOuter;
    const nsIID* iid;
    nsresult initResult;
    nsresult expected;
    // Expected counters after one factory call. They fix the order construct, Init, query: a
    // failing Init gives 1, 1, 0, while an unknown interface after a good Init gives 1, 1, 1. An
    // outer object gives 0, 0, 0, since the refusal has to come before construction.
    int constructed, inits, queries;
  } cases[] = {
      {"plain", &ovModuleConstruct<TestRowClass, false>, false, &NS_GET_IID(ovITestRow), NS_OK, NS_OK, 1, 0, 1},
      {"plain, outer", &ovModuleConstruct<TestRowClass, false>, true, &NS_GET_IID(ovITestRow), NS_OK,
       NS_ERROR_NO_AGGREGATION, 0, 0, 0},
      {"plain, wrong interface", &ovModuleConstruct<TestRowClass, false>, false, &kUnknownIID, NS_OK, NS_NOINTERFACE,
       1, 0, 1},
      {"init", &ovModuleConstruct<TestRowClass, true>, false, &NS_GET_IID(nsISupports), NS_OK, NS_OK, 1, 1, 1},
      {"init, outer", &ovModuleConstruct<TestRowClass, true>, true, &NS_GET_IID(ovITestRow), NS_OK,
       NS_ERROR_NO_AGGREGATION, 0, 0, 0},
      {"init fails", &ovModuleConstruct<TestRowClass, true>, false, &NS_GET_IID(ovITestRow),
       NS_ERROR_FILE_NOT_FOUND, NS_ERROR_FILE_NOT_FOUND, 1, 1, 0},
      {"init, wrong interface", &ovModuleConstruct<TestRowClass, true>, false, &kUnknownIID, NS_OK, NS_NOINTERFACE, 1,
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // sLive is not reset here: each case has to bring it back to 0 itself, so an object leaked by
    // one case also shows in the next.
    TestRowClass::sConstructed = TestRowClass::sInits = TestRowClass::sQueries = 0;
    TestRowClass::sInitResult = c.initResult;
    // A non-null start value reveals whether the factory clears the result on failure; starting
    // from null would hide an untouched out parameter.
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.factory(c.withOuter ? outer.get() : nullptr, *c.iid, &result), c.expected);
    EXPECT_EQ(TestRowClass::sConstructed, c.constructed);
    EXPECT_EQ(TestRowClass::sInits, c.inits);
    EXPECT_EQ(TestRowClass::sQueries, c.queries);
    if (NS_SUCCEEDED(c.expected)) {
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(TestRowClass::sLive, 1);
      // The factory hands over one reference, which the caller must drop. The cast from void*
      // holds for both requested interfaces because ovITestRow derives singly from nsISupports and
      // shares its address.
      static_cast<nsISupports*>(result)->Release();
    } else {
      EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(TestRowClass::sLive, 0);
  }
  TestRowClass::sConstructed = 0;
  // A null result pointer has to be rejected before construction, as there would be nowhere to
  // return the object. The extra parentheses keep the comma between the template arguments from
  // splitting the macro's arguments.
  EXPECT_EQ((ovModuleConstruct<TestRowClass, false>(nullptr, NS_GET_IID(ovITestRow), nullptr)),
            NS_ERROR_NULL_POINTER);
  EXPECT_EQ(TestRowClass::sConstructed, 0);
}

// Puts the real constructor of each built row through the refusals already checked with
// TestRowClass, then through a normal creation.
TEST(ModuleFactory, BuiltRowsRefuseAggregationAndUnknownInterfaces) {
  nsCOMPtr<nsISupports> outer = new Outer();
  int built = 0;
  for (PRUint32 row = 0; row < Info().mCount; ++row) {
    if (!OV_ModuleRowIsBuilt(row)) continue;
    ++built;
    SCOPED_TRACE(std::string("row ") + std::to_string(row) + " " + Row(row).mDescription);
    NSConstructorProcPtr factory = Row(row).mConstructor;
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory(outer, NS_GET_IID(nsISupports), &result), NS_ERROR_NO_AGGREGATION);
    EXPECT_EQ(result, nullptr);

    result = reinterpret_cast<void*>(1);
    nsresult rv = factory(nullptr, kUnknownIID, &result);
    EXPECT_EQ(result, nullptr);
    // For kinds that run Init, that step precedes the query and may fail first with its own error,
    // so only failure in general can be expected. Other kinds reach the query and must report
    // NS_NOINTERFACE.
    if (OV_ModuleKindRunsInit(kOvModuleRows[row].mKind)) {
      EXPECT_TRUE(NS_FAILED(rv)) << std::hex << rv;
    } else {
      EXPECT_EQ(rv, NS_NOINTERFACE);
    }

    // A plain row makes its object; a second-step row may refuse in Init.
    nsISupports* object = nullptr;
    rv = factory(nullptr, NS_GET_IID(nsISupports), reinterpret_cast<void**>(&object));
    if (!OV_ModuleKindRunsInit(kOvModuleRows[row].mKind)) {
      EXPECT_EQ(rv, NS_OK);
    }
    // Status and pointer must agree whichever way Init went: an object on success, null on
    // failure.
    EXPECT_EQ(NS_SUCCEEDED(rv), object != nullptr);
    if (object) object->Release();
  }
  // Without this, a table with no built rows would pass by skipping the whole loop.
  EXPECT_GT(built, 0);
}

// Unbuilt rows stay visible: they fail, log which row they are, and have no
// hooks that could put them into a start-up category.
TEST(ModuleFactory, UnbuiltRowsFailWithNotImplementedAndSayWhichRow) {
  // The mark is an offset into the joined log text, so messages written before this test stay out
  // of the comparison below.
  size_t mark = ModuleEnvironment::Runtime().LogText().size();
  std::vector<PRUint32> unbuilt;
  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
  for (PRUint32 row = 0; row < Info().mCount; ++row) {
    if (OV_ModuleRowIsBuilt(row)) continue;
    unbuilt.push_back(row);
    SCOPED_TRACE("row " + std::to_string(row));
    nsCOMPtr<nsISupports> object;
    // Going through the component manager instead of calling the constructor also shows that an
    // unbuilt row is registered under its contract ID.
    EXPECT_EQ(manager->CreateInstanceByContractID(Row(row).mContractID, nullptr, NS_GET_IID(nsISupports),
                                                  getter_AddRefs(object)),
              NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_FALSE(object);
    EXPECT_EQ(Row(row).mRegisterSelfProc, nullptr);
    EXPECT_EQ(Row(row).mUnregisterSelfProc, nullptr);
  }
  std::vector<std::string> logged = LoggedTexts(ModuleEnvironment::Runtime().LogSince(mark), "module");
  // Expects one "module" message for each failed creation and no others. The fatal check protects
  // the indexing of logged[i], and the lists line up because rows are created in ascending order.
  ASSERT_EQ(logged.size(), unbuilt.size());
  for (size_t i = 0; i < unbuilt.size(); ++i) {
    char expected[512];
    snprintf(expected, sizeof(expected), "@ERROR: Component row %u \"%s\" (%s) is not built yet", unbuilt[i],
             Row(unbuilt[i]).mDescription, Row(unbuilt[i]).mContractID);
    EXPECT_EQ(logged[i], expected);
  }

  printf("%zu of %u component rows are not built yet:\n", unbuilt.size(), Info().mCount);
  for (PRUint32 row : unbuilt) printf("  %3u  %-45s %s\n", row, Row(row).mDescription, Row(row).mContractID);
  // As a recorded property the number also reaches the XML or JSON test report, not just the
  // printed list.
  RecordProperty("unbuilt_rows", int(unbuilt.size()));
}

TEST(ModuleFactory, ResolverRowsShareOneFactory) {
  if (!OV_ModuleRowIsBuilt(76) || !OV_ModuleRowIsBuilt(77)) GTEST_SKIP() << "rows 76 and 77 are not built yet";
  // The constructor's signature carries no contract ID, so a shared function gets no sign of which
  // of the two rows was asked for.
  EXPECT_EQ(Row(76).mConstructor, Row(77).mConstructor);
  nsCOMPtr<nsIComponentManager> manager;
  ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(manager)), NS_OK);
  nsCOMPtr<nsISupports> users, hubs;
  ASSERT_EQ(manager->CreateInstanceByContractID(Row(76).mContractID, nullptr, NS_GET_IID(nsISupports),
                                                getter_AddRefs(users)),
            NS_OK);
  ASSERT_EQ(manager->CreateInstanceByContractID(Row(77).mContractID, nullptr, NS_GET_IID(nsISupports),
                                                getter_AddRefs(hubs)),
            NS_OK);
  EXPECT_NE(users.get(), hubs.get());
}

// ---- registration ----

// Category entries as the rows' hooks are to make them, from the published
// category table: entry name and value, by row.
struct ExpectedEntry {
  PRUint32 row;
  std::string category, name, value;
};

// Gives 24 entries for 23 rows: 20 from the loop, two for row 17 and one each for rows 40 and 235.
std::vector<ExpectedEntry> PublishedEntries() {
  std::vector<ExpectedEntry> entries;
  for (PRUint32 row : {12, 28, 41, 78, 91, 92, 101, 105, 123, 124, 128, 135, 156, 162, 163, 171, 182, 199, 230, 231})
    entries.push_back({row, "xpcom-startup", Row(row).mDescription, Row(row).mContractID});
  entries.push_back({17, "xpcom-startup", "a-ovelandi-log-startup", "@ovelandi/core/log-startup;1"});
  entries.push_back({17, "command-line-handler", "a-ovelandi-log-startup", "@ovelandi/core/log-startup;1"});
  // The value is more than the contract ID here: the "service," prefix asks for the component as a
  // service instead of a new instance.
  entries.push_back({40, "app-startup", "ovMIMEService", "service,@ovelandi/core/mime-service;1"});
  // The entry name is shorter than the row's description, "Ovelandi Application", so this row
  // cannot go through the loop.
  entries.push_back({235, "xpcom-startup", "Application", "@ovelandi/application;1"});
  return entries;
}

using Snapshot = std::map<std::pair<std::string, std::string>, std::string>;

// Reads the three start-up categories into a map keyed by category and entry name, so that the
// state at two moments can be compared with ==.
Snapshot Categories() {
  Snapshot snapshot;
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  for (const char* category : {"xpcom-startup", "command-line-handler", "app-startup"}) {
    nsCOMPtr<nsISimpleEnumerator> names;
    if (NS_FAILED(categories->EnumerateCategory(category, getter_AddRefs(names)))) continue;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(names->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      names->GetNext(getter_AddRefs(element));
      nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
      nsCString entry;
      name->GetData(entry);
      char* value = nullptr;
      // The manager allocates the value, so it is copied into the map and then released with
      // nsMemory::Free. A null value is stored as an empty string.
      categories->GetCategoryEntry(category, entry.get(), &value);
      snapshot[{category, entry.get()}] = value ? value : "";
      nsMemory::Free(value);
    }
  }
  return snapshot;
}

TEST(ModuleRegistration, PutsExactlyThePublishedEntriesAndTakesThemAway) {
  ovtest::ModuleRuntime& runtime = ModuleEnvironment::Runtime();
  nsCOMPtr<nsICategoryManager> categories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
  // The environment registered the module at start-up, so it has to be taken out first for the
  // baseline to show the categories without it.
  ASSERT_EQ(runtime.UnregisterModule(), NS_OK);
  // This entry belongs to no row. It must survive both registration and unregistration, which
  // shows that the hooks leave entries of others alone.
  ASSERT_EQ(categories->AddCategoryEntry("xpcom-startup", "ovtest-foreign", "@ovelandi/test/foreign;1", PR_TRUE,
                                         PR_TRUE, nullptr),
            NS_OK);
  Snapshot baseline = Categories();

  ASSERT_EQ(runtime.RegisterModule(), NS_OK);
  Snapshot registered = Categories();
  Snapshot added;
  for (const auto& [key, value] : registered) {
    auto old = baseline.find(key);
    // An entry counts as added when its key is new or its value changed, so overwriting a foreign
    // entry also shows up in the comparison.
    if (old == baseline.end() || old->second != value) added[key] = value;
  }
  for (const auto& [key, value] : baseline) EXPECT_TRUE(registered.count(key)) << key.first << " " << key.second;

  Snapshot expected;
  std::vector<ExpectedEntry> pending;
  for (const ExpectedEntry& entry : PublishedEntries()) {
    if (OV_ModuleRowIsBuilt(entry.row)) expected[{entry.category, entry.name}] = entry.value;
    else pending.push_back(entry);
  }
  // Equality works in both directions: a missing entry fails, and so does an extra one, such as an
  // entry made for an unbuilt row.
  EXPECT_EQ(added, expected);
  if (!pending.empty()) {
    printf("category entries pending until their rows are built:\n");
    for (const ExpectedEntry& entry : pending)
      printf("  row %3u  %-20s %-40s %s\n", entry.row, entry.category.c_str(), entry.name.c_str(),
             entry.value.c_str());
  }

  // Every row is reachable by its contract ID, under its own CID.
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  for (PRUint32 row = 0; row < Info().mCount; ++row) {
    nsCID* cid = nullptr;
    // The returned CID is allocated for the caller, which is why the loop frees it each time.
    ASSERT_EQ(registrar->ContractIDToCID(Row(row).mContractID, &cid), NS_OK) << row;
    EXPECT_TRUE(cid->Equals(Row(row).mCID)) << row;
    nsMemory::Free(cid);
  }

  ASSERT_EQ(runtime.UnregisterModule(), NS_OK);
  EXPECT_EQ(Categories(), baseline);
  categories->DeleteCategoryEntry("xpcom-startup", "ovtest-foreign", PR_TRUE);
  // Other tests create components by contract ID in the same runtime, so the module is put back.
  ASSERT_EQ(runtime.RegisterModule(), NS_OK);
}

TEST(ModuleRegistration, HooksArePresentExactlyOnBuiltCategoryRows) {
  std::set<PRUint32> hooked;
  for (const ExpectedEntry& entry : PublishedEntries()) hooked.insert(entry.row);
  // The set folds the two entries of row 17 into one.
  EXPECT_EQ(hooked.size(), 23u);
  for (PRUint32 row = 0; row < Info().mCount; ++row) {
    // A row needs both a published entry and a built class. Row 12, for example, must have null
    // hooks until it is built and both hooks afterwards.
    bool wanted = hooked.count(row) && OV_ModuleRowIsBuilt(row);
    EXPECT_EQ(Row(row).mRegisterSelfProc != nullptr, wanted) << row;
    EXPECT_EQ(Row(row).mUnregisterSelfProc != nullptr, wanted) << row;
  }
}

}  // namespace
