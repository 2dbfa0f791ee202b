// The local data cache manager, `@ovelandi/protocol/local-data-cache-
// manager;1`: keeps the data caches of resources by the text form of their
// hash (weakly) and finds the local information ("FileLocalInfo_Metadata"
// resources) of data by hash or by local path. Any thread; out objects
// carry a reference for the caller.
#ifndef OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_
#define OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovIFileCache;
class ovIResource;

#define OV_LOCALDATACACHEMANAGER_CONTRACTID "@ovelandi/protocol/local-data-cache-manager;1"

#define OV_ILOCALDATACACHEMANAGER_IID \
  { 0x2f873a25, 0xfcfd, 0x4add, { 0xa3, 0x52, 0xd1, 0xee, 0x33, 0x72, 0x54, 0x13 } }

class ovILocalDataCacheManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOCALDATACACHEMANAGER_IID)

  // The cache registered for the resource, made by the cache creators
  // when there is none.
  NS_IMETHOD GetDataCache(ovIResource* aResource, nsISupports** aResult) = 0;
  // The same cache as a file cache; NS_ERROR_NOT_AVAILABLE without one.
  NS_IMETHOD GetDataCacheAs(ovIResource* aResource, ovIFileCache** aResult) = 0;
  // The local information whose "Hash" has this text form;
  // NS_ERROR_NOT_AVAILABLE when there is none.
  NS_IMETHOD GetLocalInfoByHash(const nsACString& aHash, ovIResource** aResult) = 0;
  // The stored local information of the path (UTF-8);
  // NS_ERROR_NOT_AVAILABLE when the path is not known.
  NS_IMETHOD GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) = 0;
};

#define OV_DECL_OVILOCALDATACACHEMANAGER                                                   \
  NS_IMETHOD GetDataCache(ovIResource* aResource, nsISupports** aResult) override;         \
  NS_IMETHOD GetDataCacheAs(ovIResource* aResource, ovIFileCache** aResult) override;      \
  NS_IMETHOD GetLocalInfoByHash(const nsACString& aHash, ovIResource** aResult) override;  \
  NS_IMETHOD GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) override;

#endif  // OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_
