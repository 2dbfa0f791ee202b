/*
 * Tests the directory service through its provider, property and enumerator interfaces. Most tests
 * share a fixture that starts a runtime on a temporary directory; they register scripted providers
 * and compare the paths that come back with the expected ones. Between them they fix the order in
 * which providers are asked, when answers are cached, and that callers receive copies. The
 * environment test starts and stops its own runtimes instead, because system answers outlast a
 * single lookup. The last test runs lookups on several threads while providers come and go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "DirTestSupport.h"
#include "nsDirectoryServiceDefs.h"
#include "nsEnumeratorUtils.h"
#include "nsIDirectoryService.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"

namespace {

using ovtest::LocalFile;
using ovtest::PathOf;

// Answers what it is told per key, and counts the questions.
class ScriptedProvider final : public nsIDirectoryServiceProvider2 {
 public:
  NS_DECL_ISUPPORTS

  struct Answer {
    // The path and the persistent flag matter only when rv is a success code, since GetFile
    // returns a failing rv before it reads them.
    nsresult rv = NS_OK;
    std::string path;
    bool persistent = false;
  };

  // Scripting a key also resets its call count to zero. Do this before other threads ask, because
  // it inserts into the maps that GetFile searches without a lock.
  void Answer(const std::string& aKey, nsresult aRv, const std::string& aPath = "", bool aPersistent = false) {
    mAnswers[aKey] = {aRv, aPath, aPersistent};
    mCalls[aKey] = 0;
  }
  void List(const std::string& aKey, std::vector<std::string> aPaths) { mLists[aKey] = std::move(aPaths); }
  // Gives 0 for a key that was never scripted, even if the service asked for it. Requests through
  // GetFiles are not counted.
  int Calls(const std::string& aKey) const {
    auto it = mCalls.find(aKey);
    return it == mCalls.end() ? 0 : it->second.load();
  }

  NS_IMETHOD GetFile(const char* aProp, PRBool* aPersistent, nsIFile** aResult) override {
    // Only answered keys are counted: lookups then never insert, so
    // concurrent questions are safe.
    auto counter = mCalls.find(aProp);
    // Counted before the answer is chosen, so refusals count as well.
    if (counter != mCalls.end()) ++counter->second;
    auto it = mAnswers.find(aProp);
    if (it == mAnswers.end()) return NS_ERROR_NOT_AVAILABLE;
    if (NS_FAILED(it->second.rv)) return it->second.rv;
    *aPersistent = it->second.persistent ? PR_TRUE : PR_FALSE;
    nsCOMPtr<nsIFile> file = LocalFile(it->second.path);
    *aResult = file.forget().take();
    return NS_OK;
  }
  // Looks only at the lists, so a key scripted with Answer alone is refused here, and a key known
  // only to List is refused by GetFile.
  NS_IMETHOD GetFiles(const char* aProp, nsISimpleEnumerator** aResult) override {
    auto it = mLists.find(aProp);
    if (it == mLists.end()) return NS_ERROR_NOT_AVAILABLE;
    std::vector<nsCOMPtr<nsISupports>> files;
    for (const std::string& p : it->second) files.push_back(nsCOMPtr<nsISupports>(LocalFile(p).get()));
    return NS_NewArrayEnumerator(aResult, std::move(files));
  }

 private:
  // Private because the reference count decides when the object dies; tests hold it in nsRefPtr
  // and never delete it.
  ~ScriptedProvider() override = default;
  // The word struct is required: inside the class the plain name Answer finds the method.
  std::map<std::string, struct Answer> mAnswers;
  std::map<std::string, std::vector<std::string>> mLists;
  // Atomic because several reader threads can ask for the same key at once.
  std::map<std::string, std::atomic<int>> mCalls;
};

// Both interfaces are listed so that QueryInterface finds the provider under the base type as well
// as the derived one.
NS_IMPL_ISUPPORTS(ScriptedProvider, nsIDirectoryServiceProvider2, nsIDirectoryServiceProvider)

// A provider without lists.
class PlainProvider final : public nsIDirectoryServiceProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetFile(const char*, PRBool*, nsIFile**) override { return NS_ERROR_NOT_AVAILABLE; }

 private:
  ~PlainProvider() override = default;
};

// Without nsIDirectoryServiceProvider2 in this list, QueryInterface for it fails, which is how a
// provider shows that it has no lists.
NS_IMPL_ISUPPORTS(PlainProvider, nsIDirectoryServiceProvider)

class nsDirectoryServiceTest : public ::testing::Test {
 protected:
  // Runs after the fixture's members are built, so the runtime is already up when the service is
  // requested. A failed assertion here keeps the test body from running.
  void SetUp() override {
    mService = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    mProps = do_QueryInterface(mService);
    ASSERT_TRUE(mService && mProps);
  }

  std::string Get(const char* aKey, nsresult* aRv = nullptr) {
    nsCOMPtr<nsIFile> file;
    nsresult rv = mProps->Get(aKey, NS_GET_IID(nsIFile), getter_AddRefs(file));
    if (aRv) *aRv = rv;
    return NS_SUCCEEDED(rv) ? PathOf(file) : "<failed>";
  }

  // On failure files stays null, the loop is skipped and the result is empty, so check aRv to tell
  // an error from an empty list.
  std::vector<std::string> GetList(const char* aKey, nsresult* aRv) {
    nsCOMPtr<nsISimpleEnumerator> files;
    *aRv = mProps->Get(aKey, NS_GET_IID(nsISimpleEnumerator), getter_AddRefs(files));
    std::vector<std::string> out;
    PRBool more = PR_FALSE;
    while (files && NS_SUCCEEDED(files->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      files->GetNext(getter_AddRefs(element));
      nsCOMPtr<nsIFile> file = do_QueryInterface(element);
      out.push_back(PathOf(file));
    }
    return out;
  }

  // Declaration order matters. Members are destroyed in reverse, so the service pointers are
  // released first, then the runtime shuts down, and the directory is deleted last.
  ovtest::TempDir mRoot;
  ovtest::Runtime mRuntime{mRoot, {"ext-a", "ext-b"}};
  nsCOMPtr<nsIDirectoryService> mService;
  nsCOMPtr<nsIProperties> mProps;
};

// Two scripted providers sit in front of the host and system providers. Keys are scripted in one
// or both of them to show who answers.
TEST_F(nsDirectoryServiceTest, LaterProvidersAreAskedFirstAndRefusalsPassOn) {
  nsRefPtr<ScriptedProvider> early = new ScriptedProvider();
  nsRefPtr<ScriptedProvider> late = new ScriptedProvider();
  early->Answer("Both", NS_OK, "/early/both");
  late->Answer("Both", NS_OK, "/late/both");
  early->Answer("EarlyOnly", NS_OK, "/early/only");
  late->Answer("Refused", NS_ERROR_NOT_AVAILABLE);
  early->Answer("Refused", NS_OK, "/early/refused");
  // Any failure passes the question on, not just NS_ERROR_NOT_AVAILABLE: the late provider denies
  // access and the early one still answers.
  late->Answer("Broken", NS_ERROR_FILE_ACCESS_DENIED);
  early->Answer("Broken", NS_OK, "/early/broken");
  late->Answer(NS_OS_TEMP_DIR, NS_OK, "/late/tmp");
  late->Answer(NS_APP_USER_PROFILE_50_DIR, NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(mService->RegisterProvider(early), NS_OK);
  ASSERT_EQ(mService->RegisterProvider(late), NS_OK);

  struct Case {
    const char* key;
    std::string expected;
  } cases[] = {
      {"Both", "/late/both"},
      {"EarlyOnly", "/early/only"},
      {"Refused", "/early/refused"},
      {"Broken", "/early/broken"},
      {NS_OS_TEMP_DIR, "/late/tmp"},  // overrides the system provider
      {NS_APP_USER_PROFILE_50_DIR, mRoot.Sub("profile")},  // the host's answer
      {"NobodyKnows", "<failed>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.key), c.expected) << c.key;
  nsresult rv;
  // The caller sees the service's general failure code, not the NS_ERROR_NOT_AVAILABLE that the
  // scripted providers returned.
  Get("NobodyKnows", &rv);
  EXPECT_EQ(rv, NS_ERROR_FAILURE);

  // Registering again moves a provider to the front.
  ASSERT_EQ(mService->RegisterProvider(early), NS_OK);
  EXPECT_EQ(Get("Both"), "/early/both");
  // One call removes the provider entirely although it was registered twice, so registering again
  // moves the entry and does not add a second. "EarlyOnly" then has no answer, and another removal
  // fails.
  ASSERT_EQ(mService->UnregisterProvider(early), NS_OK);
  EXPECT_EQ(Get("Both"), "/late/both");
  EXPECT_EQ(Get("EarlyOnly"), "<failed>");
  EXPECT_EQ(mService->UnregisterProvider(early), NS_ERROR_FAILURE);
  mService->UnregisterProvider(late);
}

// Call counts on the provider reveal whether the service answered from its cache or asked again.
TEST_F(nsDirectoryServiceTest, PersistentAnswersAreCachedAndHandedOutAsCopies) {
  nsRefPtr<ScriptedProvider> provider = new ScriptedProvider();
  provider->Answer("Kept", NS_OK, "/kept", true);
  provider->Answer("Asked", NS_OK, "/asked", false);
  ASSERT_EQ(mService->RegisterProvider(provider), NS_OK);

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Get("Kept"), "/kept");
    EXPECT_EQ(Get("Asked"), "/asked");
  }
  // Three rounds ask for both keys. "Kept" is persistent and reaches the provider once; "Asked"
  // reaches it all three times.
  EXPECT_EQ(provider->Calls("Kept"), 1);
  EXPECT_EQ(provider->Calls("Asked"), 3);

  nsCOMPtr<nsIFile> mine;
  ASSERT_EQ(mProps->Get("Kept", NS_GET_IID(nsIFile), getter_AddRefs(mine)), NS_OK);
  // Changes the caller's object. If the service handed out its cached file itself, the next lookup
  // would give /kept/changed.
  mine->AppendNative(nsCString("changed"));
  EXPECT_EQ(Get("Kept"), "/kept");

  // A new provider may answer differently: the cache is dropped.
  nsRefPtr<ScriptedProvider> newer = new ScriptedProvider();
  newer->Answer("Kept", NS_OK, "/newer", true);
  ASSERT_EQ(mService->RegisterProvider(newer), NS_OK);
  EXPECT_EQ(Get("Kept"), "/newer");
  mService->UnregisterProvider(newer);
  // Removing a provider must drop its cached answers too, or /newer would still come back here.
  EXPECT_EQ(Get("Kept"), "/kept");
  // The first call came from the loop and the second from the lookup after newer was removed.
  // While newer was registered it answered first, so this provider was not asked.
  EXPECT_EQ(provider->Calls("Kept"), 2);
  mService->UnregisterProvider(provider);
}

TEST_F(nsDirectoryServiceTest, SetHasUndefineAndKeys) {
  nsCOMPtr<nsIFile> dir = LocalFile("/set/by/caller");
  ASSERT_EQ(mProps->Set("Mine", dir), NS_OK);
  dir->AppendNative(nsCString("later"));  // the service kept its own copy
  EXPECT_EQ(Get("Mine"), "/set/by/caller");
  // Set does not overwrite. A key that already has a value must be undefined first, as the end of
  // this test does.
  EXPECT_EQ(mProps->Set("Mine", LocalFile("/other")), NS_ERROR_FAILURE);

  nsCOMPtr<nsISupportsCString> notAFile;
  ASSERT_EQ(NS_NewSupportsCString(nsCString("x"), getter_AddRefs(notAFile)), NS_OK);
  EXPECT_EQ(mProps->Set("Text", notAFile), NS_ERROR_INVALID_ARG);

  PRBool has = PR_FALSE;
  EXPECT_EQ(mProps->Has("Mine", &has), NS_OK);
  EXPECT_TRUE(has);
  EXPECT_EQ(mProps->Has("Text", &has), NS_OK);
  // The rejected Set for "Text" must leave no entry behind.
  EXPECT_FALSE(has);

  Get(NS_OS_HOME_DIR);  // persistent: cached, so listed
  PRUint32 count = 0;
  char** keys = nullptr;
  ASSERT_EQ(mProps->GetKeys(&count, &keys), NS_OK);
  // Copies the strings before the array is freed on the next line. The caller owns both the array
  // and the strings in it.
  std::vector<std::string> listed(keys, keys + count);
  NS_FREE_XPCOM_ALLOCATED_POINTER_ARRAY(count, keys);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Mine"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), NS_OS_HOME_DIR), listed.end());
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));

  EXPECT_EQ(mProps->Undefine("Mine"), NS_OK);
  EXPECT_EQ(Get("Mine"), "<failed>");
  // Undefining a key that has no entry is an error, not a silent success.
  EXPECT_EQ(mProps->Undefine("Mine"), NS_ERROR_FAILURE);
  EXPECT_EQ(mProps->Set("Mine", LocalFile("/again")), NS_OK);
  EXPECT_EQ(Get("Mine"), "/again");
}

TEST_F(nsDirectoryServiceTest, ListsComeFromProvidersThatHaveThem) {
  nsresult rv;
  // The order is that of the names passed to the fixture's Runtime.
  std::vector<std::string> expected = {mRoot.Sub("ext-a"), mRoot.Sub("ext-b")};
  EXPECT_EQ(GetList(NS_XRE_EXTENSIONS_DIR_LIST, &rv), expected);
  EXPECT_EQ(rv, NS_OK);

  nsRefPtr<PlainProvider> plain = new PlainProvider();
  nsRefPtr<ScriptedProvider> lists = new ScriptedProvider();
  lists->List(NS_XRE_EXTENSIONS_DIR_LIST, {"/override/one"});
  lists->List("Other", {"/x", "/y"});
  ASSERT_EQ(mService->RegisterProvider(lists), NS_OK);
  // Registered last, so it is asked first. The service has to step over it and still find the
  // lists of the provider behind it.
  ASSERT_EQ(mService->RegisterProvider(plain), NS_OK);
  // The first list found replaces the host's list; ext-a and ext-b are not appended to it.
  EXPECT_EQ(GetList(NS_XRE_EXTENSIONS_DIR_LIST, &rv), std::vector<std::string>{"/override/one"});
  EXPECT_EQ(GetList("Other", &rv), (std::vector<std::string>{"/x", "/y"}));
  EXPECT_TRUE(GetList("NoList", &rv).empty());
  EXPECT_EQ(rv, NS_ERROR_FAILURE);
  mService->UnregisterProvider(plain);
  mService->UnregisterProvider(lists);
}

// The profiles root is expected to be the parent of the profile directory, which here is the
// temporary directory itself.
TEST_F(nsDirectoryServiceTest, HostKeys) {
  struct Case {
    const char* key;
    std::string expected;
  } cases[] = {
      {NS_APP_USER_PROFILE_50_DIR, mRoot.Sub("profile")},
      {NS_APP_PROFILE_DIR_STARTUP, mRoot.Sub("profile")},
      {NS_APP_USER_PROFILES_ROOT_DIR, mRoot.Path()},
      {NS_APP_RESOURCE_APP_DIR, mRoot.Sub("app")},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.key), c.expected) << c.key;
}

TEST(nsSystemDirectoryProviderTest, AnswersFromTheEnvironment) {
  ovtest::TempDir root;
  // The system answers are persistent, so each variable is read by a fresh runtime.
  struct Case {
    const char* variable;
    const char* value;
    const char* key;
    std::string expected;
  } cases[] = {
      {"HOME", "/home/someone", NS_OS_HOME_DIR, "/home/someone"},
      {"TMPDIR", "/var/tmp/x", NS_OS_TEMP_DIR, "/var/tmp/x"},
      {"TMPDIR", "relative", NS_OS_TEMP_DIR, "/tmp"},
      {"XDG_DESKTOP_DIR", "/desk/top", NS_OS_DESKTOP_DIR, "/desk/top"},
      {"XDG_DESKTOP_DIR", "", NS_OS_DESKTOP_DIR, "/home/someone/Desktop"},
      {"XDG_DOCUMENTS_DIR", "/my/docs", NS_OS_DOCUMENTS_DIR, "/my/docs"},
      {"XDG_DOCUMENTS_DIR", "", NS_OS_DOCUMENTS_DIR, "/home/someone/Documents"},
  };
  // Copied into a string because the pointer from getenv may stop being valid once setenv changes
  // the variable.
  std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  for (const Case& c : cases) {
    // Set in each round, since the desktop and documents cases expect paths below this home
    // directory when their own variable gives none.
    setenv("HOME", "/home/someone", 1);
    // TMPDIR is tried with an absolute and a relative path: /var/tmp/x is used as it stands, while
    // "relative" is expected to give /tmp.
    setenv(c.variable, c.value, 1);
    {
      ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
      nsCOMPtr<nsIProperties> props = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
      nsCOMPtr<nsIFile> file;
      ASSERT_EQ(props->Get(c.key, NS_GET_IID(nsIFile), getter_AddRefs(file)), NS_OK) << c.key;
      EXPECT_EQ(PathOf(file), c.expected) << c.variable << "=" << c.value;
      // References must be gone before the runtime that made the objects shuts down.
      props = nullptr;
      file = nullptr;
      ASSERT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
    }
    // Keeps this value from leaking into the next case.
    unsetenv(c.variable);
  }
  setenv("HOME", savedHome.c_str(), 1);

  // Started without a host provider, so the answers below come from the system side alone. The
  // inner block releases the pointers before the shutdown.
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  {
    nsCOMPtr<nsIProperties> props = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    nsCOMPtr<nsIFile> process, app, cwd;
    ASSERT_EQ(props->Get(NS_XPCOM_CURRENT_PROCESS_DIR, NS_GET_IID(nsIFile), getter_AddRefs(process)), NS_OK);
    ASSERT_EQ(props->Get(NS_APP_RESOURCE_APP_DIR, NS_GET_IID(nsIFile), getter_AddRefs(app)), NS_OK);
    // Reads the link that Linux keeps to the running executable, as an independent source for the
    // expected directory.
    EXPECT_EQ(PathOf(process), std::filesystem::read_symlink("/proc/self/exe").parent_path().string());
    EXPECT_EQ(PathOf(app), PathOf(process));  // no host provider names it
    ASSERT_EQ(props->Get(NS_OS_CURRENT_WORKING_DIR, NS_GET_IID(nsIFile), getter_AddRefs(cwd)), NS_OK);
    EXPECT_EQ(PathOf(cwd), std::filesystem::current_path().string());
    nsCOMPtr<nsIFile> profile;
    // Nothing but a host provider names a profile, so the key fails here.
    EXPECT_EQ(props->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(profile)), NS_ERROR_FAILURE);
  }
  ASSERT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

// Four threads look up a cached and an uncached key while the main thread adds and removes a
// provider that refuses every key. The right answers never change, so any failure or other path
// counts as wrong.
TEST_F(nsDirectoryServiceTest, ConcurrentLookupsWhileProvidersChange) {
  nsRefPtr<ScriptedProvider> steady = new ScriptedProvider();
  steady->Answer("Steady", NS_OK, "/steady", true);
  steady->Answer("Fresh", NS_OK, "/fresh", false);
  ASSERT_EQ(mService->RegisterProvider(steady), NS_OK);
  std::atomic<bool> stop{false};
  // Threads count mismatches here, and the main thread checks the total once they have finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        nsCOMPtr<nsIFile> a, b;
        if (NS_FAILED(mProps->Get("Steady", NS_GET_IID(nsIFile), getter_AddRefs(a))) || PathOf(a) != "/steady") ++wrong;
        if (NS_FAILED(mProps->Get("Fresh", NS_GET_IID(nsIFile), getter_AddRefs(b))) || PathOf(b) != "/fresh") ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    nsRefPtr<PlainProvider> extra = new PlainProvider();
    // Registration drops the cache, so readers meet both cached and fresh lookups of "Steady".
    mService->RegisterProvider(extra);
    mService->UnregisterProvider(extra);
  }
  stop = true;
  // The threads use locals by reference and must end before those go out of scope.
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  mService->UnregisterProvider(steady);
}

}  // namespace
