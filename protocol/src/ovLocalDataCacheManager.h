// The local data cache manager (ovILocalDataCacheManager.h): data caches
// held weakly under their hash bytes, made by the registered creators and
// last by the file cache creator; every live cache terminated at
// "ovelandi-post-shutdown".
//
// Locks: mLock (a whole lookup or creation, creators included) before
// mCachesLock (the table alone, also taken by the shutdown walk).
#ifndef OV_PROTOCOL_SRC_OVLOCALDATACACHEMANAGER_H_
#define OV_PROTOCOL_SRC_OVLOCALDATACACHEMANAGER_H_

#include <map>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "nsIWeakReference.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIFileCache.h"
#include "ovIFileCacheCreator.h"
#include "ovILocalDataCacheManager.h"

class ovLocalDataCacheManager final : public ovObserveSubscriber, public ovILocalDataCacheManager {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVILOCALDATACACHEMANAGER

  ovLocalDataCacheManager();

  // The key of a hash variant: its binary storage or its text form, byte
  // for byte.
  nsresult KeyOf(nsIVariant* aHash, nsACString& aKey);
  // Enters aCache weakly under aKey (the collector's part).
  nsresult StoreWeakly(const nsACString& aKey, ovIFileCache* aCache);

 private:
  ~ovLocalDataCacheManager() override = default;

  static nsresult OnPostShutdown(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  void TerminateAll();

  // The live cache under aKey (null when none; a dead entry is removed).
  nsCOMPtr<ovIFileCache> LookUp(const std::string& aKey);
  // A temporary cache found for aResource is bound to it first.
  nsresult Hand(ovIFileCache* aCache, ovIResource* aResource, nsISupports** aResult);
  // Asks the creators; aMade is the cache then under aKey (null when the
  // creator stored it elsewhere).
  nsresult Create(ovIResource* aResource, const std::string& aKey, nsCOMPtr<ovIFileCache>& aMade)
      OV_REQUIRES(mLock);
  nsresult Converter(ovIBasicTypeConverterService** aResult);
  nsresult FindLocalInfo(const char* aProperty, const nsACString& aValue, bool aBinary, ovIResource** aResult);

  ovMutex mLock OV_ACQUIRED_BEFORE(mCachesLock);
  std::vector<nsCOMPtr<ovIFileCacheCreator>> mCreators OV_GUARDED_BY(mLock);  // the latest first
  nsCOMPtr<ovIFileCacheCreator> mDefaultCreator OV_GUARDED_BY(mLock);

  ovMutex mCachesLock;
  std::map<std::string, nsCOMPtr<nsIWeakReference>> mCaches OV_GUARDED_BY(mCachesLock);

  ovMutex mConverterLock;
  nsCOMPtr<ovIBasicTypeConverterService> mConverter OV_GUARDED_BY(mConverterLock);
};

#endif  // OV_PROTOCOL_SRC_OVLOCALDATACACHEMANAGER_H_
