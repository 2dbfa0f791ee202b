// The version component (ovIVersion.h). It asks the extension manager for
// the extension's version on the UI thread at "ovelandi-loaded", so that
// callers on other threads never wait for the UI thread; the strings are
// kept under a lock of their own.
#ifndef OV_CORE_SRC_OVVERSION_H_
#define OV_CORE_SRC_OVVERSION_H_


#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsString.h"
#include "ovIVersion.h"

class ovVersion final : public ovObserveSubscriber, public ovIVersion {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIVERSION

  static const char kBuiltInVersion[];  // "0.60rc27"
  static const char kBuildSuffix[];     // "hc", appended to the built-in text
  static const char kDefaultLocale[];   // "en-US"

  ovVersion();

 private:
  ~ovVersion() override = default;

  static nsresult OnLoaded(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnUnloaded(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult Loaded();
  void Unloaded();
  // The extension manager's version of the extension; UI thread only.
  nsresult LookUpExtensionVersion(nsACString& aVersion);
  // Runs the lookup and keeps its outcome; UI thread only.
  void TakeExtensionVersion();

  ovMutex mLock;
  nsCString mVersion OV_GUARDED_BY(mLock);
  nsCString mLocale OV_GUARDED_BY(mLock);
  bool mFirstCall OV_GUARDED_BY(mLock) = true;
  bool mLookedUp OV_GUARDED_BY(mLock) = false;
  nsresult mLookUpResult OV_GUARDED_BY(mLock) = NS_ERROR_NOT_INITIALIZED;
};

#endif  // OV_CORE_SRC_OVVERSION_H_
