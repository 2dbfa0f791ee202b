// The directory provider (ovIDirectoryProvider.h). Made at "xpcom-startup";
// at "ovelandi-pre-startup" it registers with the directory service,
// observes the "ovelandi.download" preferences and applies them. The keys
// may be read from any thread; preferences are applied on the UI thread.
#ifndef OV_CORE_SRC_OVDIRECTORYPROVIDER_H_
#define OV_CORE_SRC_OVDIRECTORYPROVIDER_H_

#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "nsIDirectoryService.h"
#include "nsIFile.h"
#include "ovIDirectoryProvider.h"

#define OV_PREF_USE_DEFAULT_DIR "ovelandi.download.useDefaultDir"
#define OV_PREF_DOWNLOAD_DIR "ovelandi.download.downloadDir"

class ovDirectoryProvider final : public ovObserveSubscriber,
                                  public ovIDirectoryProvider,
                                  public nsIDirectoryServiceProvider {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDIRECTORYPROVIDER
  NS_DECL_NSIDIRECTORYSERVICEPROVIDER
  // "nsPref:changed" here, every other topic to the subscriber.
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) override;

  // The platform's download-dialog strings, with "myDownloads", the
  // localized name of the downloads folder.
  static const char kDownloadBundleURL[];

  ovDirectoryProvider();

  // Applies the preference of that full name (other names do nothing).
  nsresult ApplyPreference(const char* aName);

 private:
  ~ovDirectoryProvider() override = default;

  // Key to directory.
  typedef std::unordered_map<std::string, nsCOMPtr<nsIFile>> Table;

  static nsresult OnPreStartup(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult PreStartup();
  nsresult SetBothKeys(nsIFile* aDirectory);
  // Both keys back to the default, dropping the explicit entries that
  // would hide it.
  nsresult UseDefaultDirectory();

  // One lock for both tables: a reader looks in both, and a key moving
  // from one table to the other must never be seen in neither.
  ovMutex mTablesLock;
  Table mExplicit OV_GUARDED_BY(mTablesLock);
  Table mDefault OV_GUARDED_BY(mTablesLock);
  ovMutex mProviderLock;  // held while a preference is applied
};

#endif  // OV_CORE_SRC_OVDIRECTORYPROVIDER_H_
