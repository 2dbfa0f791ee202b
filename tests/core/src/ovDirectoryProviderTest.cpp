/*
 * Checks which download directory the provider answers with under given preferences. Two tables of
 * cases go through Run(), which applies a case's first steps, starts the provider, applies the
 * rest while it runs, and compares the answers for the temporary and the final directory with one
 * expected place. The other tests start the provider themselves and use it directly, through its
 * default directory, its keyed entries and its observer interface. Preferences, provider and paths
 * live in the shared fixture, and Start() has to come before the questions.
 */
#include <functional>
#include <string>
#include <vector>

#include "DirectoryProviderFixture.h"
#include "nsIStringBundle.h"
#include "nsISupportsPrimitives.h"

using filestest::LocalFile;

namespace {

class DirectoryProviderTest : public filestest::DirectoryProviderFixture {
 protected:
  enum Where { kDocuments, kDesktop, kBrowser, kChosen, kChosen2, kNone };
  std::string Path(Where aWhere) {
    switch (aWhere) {
      case kDocuments: return DocumentsDefault();
      case kDesktop: return DesktopDefault();
      case kBrowser: return BrowserDefault();
      case kChosen: return mChosen;
      case kChosen2: return mChosen2;
      case kNone: break;
    }
    return "<none>";
  }

  using Step = std::function<void(DirectoryProviderTest&)>;
  // Returns the change as a function to run later, so a table can list steps before anything
  // happens. The fixture comes in as a parameter, which lets these makers be static. A failed
  // ASSERT_EQ leaves just the lambda, and Run() goes on with the next step.
  static Step UseDefault(bool aValue) {
    return [aValue](DirectoryProviderTest& t) {
      ASSERT_EQ(t.mPrefs->SetBoolPref(OV_PREF_USE_DEFAULT_DIR, aValue ? PR_TRUE : PR_FALSE), NS_OK);
    };
  }
  static Step Chosen(Where aWhere) {
    return [aWhere](DirectoryProviderTest& t) { t.SetDirPref(OV_PREF_DOWNLOAD_DIR, t.Path(aWhere)); };
  }
  static Step ClearChosen() {
    return [](DirectoryProviderTest& t) { ASSERT_EQ(t.mPrefs->ClearUserPref(OV_PREF_DOWNLOAD_DIR), NS_OK); };
  }
  // 0 puts the default on the desktop, 1 in the documents folder, and 2 in the place that
  // "browser.download.dir" names.
  static Step FolderList(PRInt32 aValue) {
    return [aValue](DirectoryProviderTest& t) {
      ASSERT_EQ(t.mPrefs->SetIntPref("browser.download.folderList", aValue), NS_OK);
    };
  }
  static Step BrowserDir() {
    return [](DirectoryProviderTest& t) { t.SetDirPref("browser.download.dir", t.mBrowserDir); };
  }

  struct Case {
    const char* name;
    std::vector<Step> before;  // preferences as the profile has them
    std::vector<Step> after;   // changes while running
    Where expected;
  };

  // The cases of a table share one fixture, so each has to end with the provider stopped and the
  // preferences cleared, or the next would inherit its settings. Answers are checked with
  // EXPECT_EQ so that a mismatch still reaches this cleanup.
  void Run(const Case& aCase) {
    SCOPED_TRACE(aCase.name);
    for (const Step& step : aCase.before) step(*this);
    Start();
    for (const Step& step : aCase.after) step(*this);
    EXPECT_EQ(Answer(OV_DOWNLOAD_TEMP_DIR), Path(aCase.expected));
    EXPECT_EQ(Answer(OV_DOWNLOAD_FINAL_DIR), Path(aCase.expected));
    Stop();
    ClearPrefs();
  }
};

TEST_F(DirectoryProviderTest, KeysAtStartUp) {
  // At start-up a chosen directory counts only if the use-default preference is false. If that is
  // false but nothing is chosen, the default still answers.
  const Case cases[] = {
      {"nothing set: documents, downloads folder, ovelandi", {}, {}, kDocuments},
      {"folder list 0: desktop", {FolderList(0)}, {}, kDesktop},
      {"folder list 1: documents", {FolderList(1)}, {}, kDocuments},
      {"folder list 2: the browser's directory", {FolderList(2), BrowserDir()}, {}, kBrowser},
      {"folder list 2 without a directory: no default", {FolderList(2)}, {}, kNone},
      {"chosen directory in use", {UseDefault(false), Chosen(kChosen)}, {}, kChosen},
      {"chosen directory in use, desktop default", {FolderList(0), UseDefault(false), Chosen(kChosen)}, {}, kChosen},
      {"no default wanted, none chosen", {UseDefault(false)}, {}, kDocuments},
      {"a chosen directory not in use", {UseDefault(true), Chosen(kChosen)}, {}, kDocuments},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(DirectoryProviderTest, KeysFollowChangedPreferences) {
  // While running, setting the chosen directory puts it to use even where UseDefault(false) was
  // not given, unlike at start-up. FolderList(0) alone goes unnoticed, but a following
  // UseDefault(true) makes the default anew and so gives the desktop. With folder list 2 and no
  // browser directory the default cannot be made, and the previous answer stays.
  const Case cases[] = {
      {"choosing a directory uses it at once", {}, {Chosen(kChosen)}, kChosen},
      {"choosing another one", {UseDefault(false), Chosen(kChosen)}, {Chosen(kChosen2)}, kChosen2},
      {"back to the default directory", {UseDefault(false), Chosen(kChosen)}, {UseDefault(true)}, kDocuments},
      {"back to the default after choosing while running", {}, {UseDefault(false), Chosen(kChosen), UseDefault(true)},
       kDocuments},
      {"default off without a chosen directory", {}, {UseDefault(false)}, kDocuments},
      {"default off, then a directory chosen", {}, {UseDefault(false), Chosen(kChosen)}, kChosen},
      {"the chosen directory removed", {UseDefault(false), Chosen(kChosen)}, {ClearChosen()}, kDocuments},
      // The browser's settings are read whenever the default is made, not
      // watched.
      {"browser settings alone change nothing", {}, {FolderList(0)}, kDocuments},
      {"browser settings taken when going back to the default",
       {UseDefault(false), Chosen(kChosen)},
       {FolderList(0), UseDefault(true)},
       kDesktop},
      {"a failing default keeps the chosen directory",
       {UseDefault(false), Chosen(kChosen), FolderList(2)},
       {UseDefault(true)},
       kChosen},
  };
  for (const Case& c : cases) Run(c);
}

TEST_F(DirectoryProviderTest, TheDefaultIsNotCreatedOnDisk) {
  Start();
  ASSERT_EQ(Answer(OV_DOWNLOAD_FINAL_DIR), DocumentsDefault());
  nsCOMPtr<nsIFile> directory;
  ASSERT_EQ(mProvider->GetDefaultDownloadDirectory(getter_AddRefs(directory)), NS_OK);
  EXPECT_EQ(filestest::NativePath(directory), DocumentsDefault());
  PRBool exists = PR_TRUE;
  ASSERT_EQ(directory->Exists(&exists), NS_OK);
  EXPECT_FALSE(exists);
}

TEST_F(DirectoryProviderTest, ExplicitEntriesHideDefaults) {
  Start();
  nsCOMPtr<nsIDirectoryServiceProvider> provider = do_QueryInterface(mProvider);
  // persistent starts as PR_TRUE, so GetFile has to clear it even when it fails, as on the first
  // call below. A false value tells the directory service not to cache the file, which lets later
  // changes show.
  auto get = [&](const char* aKey) {
    PRBool persistent = PR_TRUE;
    nsCOMPtr<nsIFile> file;
    nsresult rv = provider->GetFile(aKey, &persistent, getter_AddRefs(file));
    EXPECT_FALSE(persistent);
    return NS_SUCCEEDED(rv) ? filestest::NativePath(file) : "<none>";
  };
  const nsCString key("test_key");
  EXPECT_EQ(get("test_key"), "<none>");
  ASSERT_EQ(mProvider->SetDefaultDirectory(key, LocalFile("/srv/a")), NS_OK);
  EXPECT_EQ(get("test_key"), "/srv/a");
  nsCOMPtr<nsILocalFile> given = LocalFile("/srv/b");
  ASSERT_EQ(mProvider->SetDirectory(key, given), NS_OK);
  EXPECT_EQ(get("test_key"), "/srv/b");
  ASSERT_EQ(mProvider->SetDefaultDirectory(key, LocalFile("/srv/c")), NS_OK);
  EXPECT_EQ(get("test_key"), "/srv/b");
  // Stored and handed out as clones.
  ASSERT_EQ(given->AppendNative(NS_LITERAL_CSTRING("changed")), NS_OK);
  EXPECT_EQ(get("test_key"), "/srv/b");
  nsCOMPtr<nsIFile> handed;
  PRBool persistent;
  ASSERT_EQ(provider->GetFile("test_key", &persistent, getter_AddRefs(handed)), NS_OK);
  ASSERT_EQ(handed->AppendNative(NS_LITERAL_CSTRING("changed")), NS_OK);
  EXPECT_EQ(get("test_key"), "/srv/b");

  nsCOMPtr<nsIFile> none;
  EXPECT_EQ(provider->GetFile("not_a_key", &persistent, getter_AddRefs(none)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(none);
  // Null is refused, not taken as a request to remove the entry.
  EXPECT_EQ(mProvider->SetDirectory(key, nullptr), NS_ERROR_INVALID_POINTER);
}

TEST_F(DirectoryProviderTest, PreferenceChangesNeedABranchAsSubject) {
  Start();
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(mProvider);
  nsCOMPtr<nsISupportsPRBool> notABranch = do_CreateInstance("@mozilla.org/supports-PRBool;1");
  ASSERT_TRUE(notABranch);
  SetDirPref(OV_PREF_DOWNLOAD_DIR, mChosen);
  ASSERT_EQ(Answer(OV_DOWNLOAD_FINAL_DIR), mChosen);
  ASSERT_EQ(mPrefs->SetBoolPref(OV_PREF_USE_DEFAULT_DIR, PR_TRUE), NS_OK);
  ASSERT_EQ(Answer(OV_DOWNLOAD_FINAL_DIR), DocumentsDefault());
  // Now the use-default preference is still true while the answer is mChosen2. The test needs this
  // mismatch: acting on that preference would change the answer, so the refused notification can
  // be seen to have had no effect.
  SetDirPref(OV_PREF_DOWNLOAD_DIR, mChosen2);
  ASSERT_EQ(Answer(OV_DOWNLOAD_FINAL_DIR), mChosen2);
  EXPECT_EQ(observer->Observe(notABranch, "nsPref:changed", u"ovelandi.download.useDefaultDir"), NS_NOINTERFACE);
  EXPECT_EQ(Answer(OV_DOWNLOAD_FINAL_DIR), mChosen2);
  // The same change told properly goes back to the default.
  EXPECT_EQ(observer->Observe(mPrefs, "nsPref:changed", u"ovelandi.download.useDefaultDir"), NS_OK);
  EXPECT_EQ(Answer(OV_DOWNLOAD_FINAL_DIR), DocumentsDefault());
  // Other names of the domain are not applied.
  EXPECT_EQ(observer->Observe(mPrefs, "nsPref:changed", u"ovelandi.download.other"), NS_OK);
}

TEST_F(DirectoryProviderTest, AMissingBundleLeavesTheKeysUnset) {
  ASSERT_EQ(NS_SetChromeRoot(NS_LITERAL_CSTRING("mozapps"), LocalFile(mRoot.Path())), NS_OK);
  nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID);
  ASSERT_TRUE(bundles);
  // The service caches bundles, so without this flush one loaded earlier would still be found. The
  // flush at the end keeps this test's results from the ones that follow.
  ASSERT_EQ(bundles->FlushBundles(), NS_OK);
  Start();
  EXPECT_EQ(Answer(OV_DOWNLOAD_TEMP_DIR), "<none>");
  nsCOMPtr<nsIFile> directory;
  EXPECT_EQ(mProvider->GetDefaultDownloadDirectory(getter_AddRefs(directory)), NS_ERROR_FILE_NOT_FOUND);
  // The desktop default needs no bundle.
  ASSERT_EQ(mPrefs->SetIntPref("browser.download.folderList", 0), NS_OK);
  EXPECT_EQ(mProvider->GetDefaultDownloadDirectory(getter_AddRefs(directory)), NS_OK);
  EXPECT_EQ(filestest::NativePath(directory), DesktopDefault());
  ASSERT_EQ(bundles->FlushBundles(), NS_OK);
}

}  // namespace
