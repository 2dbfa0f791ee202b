// The data transfer's keeper of data caches,
// `@ovelandi/protocol/local-data-cache-manager;1` (a service, made at
// "xpcom-startup"). Caches are held weakly under the bytes of their data
// hash, so every resource of the same data shares one cache while someone
// holds it. Any thread.
//
// GetDataCache: the cache of the resource's data, found (a temporary one
// is first bound to the resource with Init) or made by the creators, the
// latest registered first and the file cache creator last;
// NS_ERROR_NOT_AVAILABLE when none made it. Creators must not call back
// into the manager. GetDataCacheAs: the same as ovIFileCache
// (NS_ERROR_NOT_AVAILABLE when it is not one). RegisterCacheCreator: asked
// before those registered earlier. GetLocalInfoByHash / ByPath / GetLocalInfo:
// the "FileLocalInfo_Metadata" resource of that hash (a variant holding the
// hash's binary storage or its text form), local path or resource's
// "Hash"; NS_ERROR_NOT_AVAILABLE when there is none.
// At "ovelandi-post-shutdown" every live cache is terminated.
//
// ovIDataCacheCollector is what a creator hands its caches to: AddDataCache
// keeps aCache until the manager's request ends and enters it weakly under
// the hash (NS_ERROR_OUT_OF_MEMORY when it cannot).
#ifndef OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_
#define OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_

#include "nsISupports.h"

#include "nsString.h"
class nsIVariant;
class ovIFileCache;
class ovIFileCacheCreator;
class ovIResource;

#define OV_LOCALDATACACHEMANAGER_CONTRACTID "@ovelandi/protocol/local-data-cache-manager;1"
#define OV_LOCALDATACACHEMANAGER_CID \
  { 0x5d50c061, 0x64f4, 0x4cc9, { 0x85, 0x63, 0xc7, 0xcd, 0xe1, 0x13, 0xa5, 0x0c } }
#define OV_LOCALCACHECHANNEL_CONTRACTID "@ovelandi/protocol/local-cache-channel;1"

#define OV_ILOCALDATACACHEMANAGER_IID \
  { 0xc7a21923, 0x8407, 0x4845, { 0x9e, 0x43, 0xca, 0x88, 0x65, 0x37, 0x58, 0x9b } }
#define OV_IDATACACHECOLLECTOR_IID \
  { 0xc8d0795b, 0xe0f6, 0x44ae, { 0x94, 0x0c, 0xe5, 0x14, 0xd0, 0xbb, 0x00, 0x86 } }

class ovIDataCacheCollector : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATACACHECOLLECTOR_IID)

  NS_IMETHOD AddDataCache(nsIVariant* aHash, ovIFileCache* aCache) = 0;
};

class ovILocalDataCacheManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILOCALDATACACHEMANAGER_IID)

  // The cache under OV_IDATACACHE_IID (an ovIFileCache operation table).
  NS_IMETHOD GetDataCache(ovIResource* aResource, nsISupports** aResult) = 0;
  NS_IMETHOD GetDataCacheAs(ovIResource* aResource, ovIFileCache** aResult) = 0;
  NS_IMETHOD RegisterCacheCreator(ovIFileCacheCreator* aCreator) = 0;
  NS_IMETHOD GetLocalInfoByHash(nsIVariant* aHash, ovIResource** aResult) = 0;
  NS_IMETHOD GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) = 0;
  NS_IMETHOD GetLocalInfo(ovIResource* aResource, ovIResource** aResult) = 0;
};

#define OV_DECL_OVIDATACACHECOLLECTOR \
  NS_IMETHOD AddDataCache(nsIVariant* aHash, ovIFileCache* aCache) override;

#define OV_DECL_OVILOCALDATACACHEMANAGER                                                  \
  NS_IMETHOD GetDataCache(ovIResource* aResource, nsISupports** aResult) override;        \
  NS_IMETHOD GetDataCacheAs(ovIResource* aResource, ovIFileCache** aResult) override;     \
  NS_IMETHOD RegisterCacheCreator(ovIFileCacheCreator* aCreator) override;               \
  NS_IMETHOD GetLocalInfoByHash(nsIVariant* aHash, ovIResource** aResult) override;       \
  NS_IMETHOD GetLocalInfoByPath(const nsACString& aPath, ovIResource** aResult) override; \
  NS_IMETHOD GetLocalInfo(ovIResource* aResource, ovIResource** aResult) override;

#endif  // OV_INCLUDE_OVILOCALDATACACHEMANAGER_H_
