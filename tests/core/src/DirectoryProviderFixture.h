// A directory provider started as at "ovelandi-pre-startup", over the real
// preferences, directory service and string bundles; the preferences it
// reads are cleared before and after each test.
#ifndef OV_TESTS_CORE_SRC_DIRECTORYPROVIDERFIXTURE_H_
#define OV_TESTS_CORE_SRC_DIRECTORYPROVIDERFIXTURE_H_

#include <string>

#include "FilesTestSupport.h"
#include "core/src/ovDirectoryProvider.h"
#include "nsComponentManagerUtils.h"
#include "nsIDirectoryService.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch2.h"
#include "nsIPrefService.h"
#include "nsIProperties.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovIDirectoryProvider.h"

namespace filestest {

class DirectoryProviderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    ClearPrefs();
    // The download-dialog strings that ship with the extension.
    ASSERT_EQ(NS_SetChromeRoot(NS_LITERAL_CSTRING("mozapps"), LocalFile(OV_EXTENSION_DIR)), NS_OK);
    mDirectories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    ASSERT_TRUE(mDirectories);
    mChosen = mRoot / "chosen";
    mChosen2 = mRoot / "chosen2";
    mBrowserDir = mRoot / "browser";
  }
  void TearDown() override {
    Stop();
    ClearPrefs();
  }

  void ClearPrefs() {
    for (const char* name : {OV_PREF_USE_DEFAULT_DIR, OV_PREF_DOWNLOAD_DIR, "browser.download.folderList",
                             "browser.download.dir"})
      mPrefs->DeleteBranch(name);
  }

  // Made at "xpcom-startup", active from "ovelandi-pre-startup".
  void Start() {
    mProvider = do_CreateInstance(OV_DIRECTORYPROVIDER_CONTRACTID);
    ASSERT_TRUE(mProvider);
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mProvider);
    ASSERT_EQ(observer->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    ASSERT_EQ(observers->NotifyObservers(nullptr, "ovelandi-pre-startup", nullptr), NS_OK);
  }
  // The provider is never unregistered in the product; tests take it away
  // so that the next one starts clean.
  void Stop() {
    if (!mProvider) return;
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mProvider);
    observer->Observe(nullptr, "xpcom-shutdown", nullptr);
    mPrefs->RemoveObserver("ovelandi.download", observer);
    nsCOMPtr<nsIDirectoryService> directories = do_QueryInterface(mDirectories);
    nsCOMPtr<nsIDirectoryServiceProvider> provider = do_QueryInterface(mProvider);
    directories->UnregisterProvider(provider);
    mProvider = nullptr;
  }

  void SetDirPref(const char* aName, const std::string& aPath) {
    ASSERT_EQ(mPrefs->SetComplexValue(aName, NS_GET_IID(nsILocalFile), LocalFile(aPath)), NS_OK);
  }

  // What the directory service answers for a key, "<none>" when nothing.
  std::string Answer(const char* aKey) {
    nsCOMPtr<nsIFile> file;
    if (NS_FAILED(mDirectories->Get(aKey, NS_GET_IID(nsIFile), getter_AddRefs(file))) || !file) return "<none>";
    return NativePath(file);
  }

  std::string DocumentsDefault() const { return DocumentsPath() + "/My Downloads/ovelandi"; }
  std::string DesktopDefault() const { return DesktopPath() + "/ovelandi"; }
  std::string BrowserDefault() const { return mBrowserDir + "/ovelandi"; }

  TempDir mRoot;
  std::string mChosen, mChosen2, mBrowserDir;
  nsCOMPtr<nsIPrefBranch2> mPrefs;
  nsCOMPtr<nsIProperties> mDirectories;
  nsCOMPtr<ovIDirectoryProvider> mProvider;
};

}  // namespace filestest

#endif  // OV_TESTS_CORE_SRC_DIRECTORYPROVIDERFIXTURE_H_
