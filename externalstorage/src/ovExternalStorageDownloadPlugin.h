// The external-storage download plug-in, `@ovelandi/externalstorage/class;1`
// (a start-up component): at "ovelandi-startup" it registers with the
// data-protocol registrar as a fallback protocol. A File (or a type
// derived from it) with an external source and piece hashes to check a
// download by is available at 100, everything else at 0; its instances
// are the downloaders named by the first source's type
// (OV_EXTERNALSTORAGE_DOWNLOADER_CONTRACTID_PREFIX + type + ";1"), given
// that source. Nothing is added to or removed from a resource.
//
// Threads: the registrar asks it under its own lock; nothing here calls
// back into the registrar. The sources manager is taken once at start-up.
#ifndef OV_EXTERNALSTORAGE_SRC_OVEXTERNALSTORAGEDOWNLOADPLUGIN_H_
#define OV_EXTERNALSTORAGE_SRC_OVEXTERNALSTORAGEDOWNLOADPLUGIN_H_

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIExternalSource.h"

class ovExternalStorageDownloadPlugin final : public ovObserveSubscriber, public ovIDataProtocolPlugin {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATAPROTOCOLPLUGIN

  ovExternalStorageDownloadPlugin();

  // The start-up step: registers with the registrar, takes the sources
  // manager.
  nsresult OnStartup();

 private:
  ~ovExternalStorageDownloadPlugin() override = default;
  static nsresult OnTopic(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  // The file's first external source; NS_ERROR_NOT_AVAILABLE when none.
  nsresult FindUsableSource(ovIResource* aResource, ovIExternalSource** aResult);

  ovMutex mLock;
  nsCOMPtr<ovIExternalSourcesManager> mSources OV_GUARDED_BY(mLock);
};

#endif  // OV_EXTERNALSTORAGE_SRC_OVEXTERNALSTORAGEDOWNLOADPLUGIN_H_
