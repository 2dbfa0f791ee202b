// The data transfer's keeper of data caches,
// `@ovelandi/protocol/local-data-cache-manager;1`: caches by the text form
// of their hash (the basic type converter's), held weakly; creators are
// asked in turn, the file cache creator last. Any thread.
//
// GetDataCache: the cache of a resource (created through the creators when
// there is none; a temporary cache of the same hash is attached first).
// GetDataCacheAs: the same under ovIFileCache; NS_ERROR_NOT_AVAILABLE when
// there is none. GetLocalInfoByHash / GetLocalInfoByPath: the
// "FileLocalInfo_Metadata" resource of that hash text or local path (UTF-8);
// NS_ERROR_NOT_AVAILABLE when there is none.
//
// ovIDataCacheRegistry is what the manager hands its creators:
// RegisterCache keeps aCache for the duration of the manager's call and
// enters it weakly under the hash's text form (NS_ERROR_OUT_OF_MEMORY when
// it cannot).
#ifndef OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_
#define OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_

#include "nsISupports.h"

#include "nsString.h"
class nsIVariant;
class ovIFileCache;
class ovIResource;

#define OV_LOCALDATACACHEMANAGER_CONTRACTID "@ovelandi/protocol/local-data-cache-manager;1"
#define OV_LOCALCACHECHANNEL_CONTRACTID "@ovelandi/protocol/local-cache-channel;1"

#define OV_ILOCALDATACACHEMANAGER_IID \
  { 0xefbfd2e0, 0xf9c5, 0x4748, { 0x9d, 0x04, 0xb2, 0xe7, 0xa6, 0x6f, 0x9a, 0x2d } }
#define OV_IDATACACHEREGISTRY_IID \
  { 0x85fb7f7b, 0x80b1, 0x4ec8, { 0x88, 0x7a, 0x94, 0xee, 0xb8, 0x94, 0x7c, 0xdc } }

class ovIDataCacheRegistry : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATACACHEREGISTRY_IID)

  NS_IMETHOD RegisterCache(nsIVariant* aHash, ovIFileCache* aCache) = 0;
};

class ovILocalDataCacheManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOCALDATACACHEMANAGER_IID)

  // The cache under OV_IDATACACHE_IID (an ovIFileCache operation table).
  NS_IMETHOD GetDataCache(ovIResource* aResource, nsISupports** aResult) = 0;
  NS_IMETHOD GetDataCacheAs(ovIResource* aResource, ovIFileCache** aResult) = 0;
  NS_IMETHOD GetLocalInfoByHash(const nsACString& aHashText, ovIResource** aResult) = 0;
  NS_IMETHOD GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) = 0;
};

#define OV_DECL_OVIDATACACHEREGISTRY \
  NS_IMETHOD RegisterCache(nsIVariant* aHash, ovIFileCache* aCache) override;

#define OV_DECL_OVILOCALDATACACHEMANAGER                                                  \
  NS_IMETHOD GetDataCache(ovIResource* aResource, nsISupports** aResult) override;        \
  NS_IMETHOD GetDataCacheAs(ovIResource* aResource, ovIFileCache** aResult) override;     \
  NS_IMETHOD GetLocalInfoByHash(const nsACString& aHashText, ovIResource** aResult) override; \
  NS_IMETHOD GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) override;

#endif  // OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_
