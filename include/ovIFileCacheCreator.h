// Makes file caches for the local data cache manager, which asks it last,
// `@ovelandi/file/cache-creator;1`. Stateless; any thread.
//
// CreateDataCache: for a resource of type "File" (or derived) a new cache bound
// to it and to its "FileLocalInfo_Metadata" (created when missing),
// registered under the resource's "Hash"; answers
// OV_SUCCESS_DATA_CACHE_CREATED. Any other resource: success (0) and
// nothing made.
// CreateDataCacheByHash: the cache of the File resource holding aHash
// when the File adapter knows one, else a new temporary cache for the hash.
// The hash variant holds the hash's binary storage (as interface) or its
// text form (the basic type converter's, byte for byte).
#ifndef OV_INCLUDE_OVIFILECACHECREATOR_H_
#define OV_INCLUDE_OVIFILECACHECREATOR_H_

#include "nsISupports.h"
#include "ovFileErrors.h"

class nsIVariant;
class ovIDataCacheCollector;
class ovIResource;

#define OV_FILECACHECREATOR_CONTRACTID "@ovelandi/file/cache-creator;1"
#define OV_FILECACHECREATOR_CID \
  { 0xcae4d379, 0xc815, 0x4479, { 0xb6, 0x45, 0xe3, 0xbc, 0xb8, 0xa9, 0xc3, 0xaf } }

#define OV_IFILECACHECREATOR_IID \
  { 0x03905771, 0x8dc3, 0x4596, { 0xad, 0xa6, 0x65, 0xaf, 0xca, 0xfb, 0x0d, 0x58 } }

class ovIFileCacheCreator : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILECACHECREATOR_IID)

  NS_IMETHOD CreateDataCache(ovIResource* aResource, ovIDataCacheCollector* aCollector) = 0;
  NS_IMETHOD CreateDataCacheByHash(nsIVariant* aHash, ovIDataCacheCollector* aCollector) = 0;
};

#define OV_DECL_OVIFILECACHECREATOR                                                  \
  NS_IMETHOD CreateDataCache(ovIResource* aResource, ovIDataCacheCollector* aCollector) override; \
  NS_IMETHOD CreateDataCacheByHash(nsIVariant* aHash, ovIDataCacheCollector* aCollector) override;

#endif  // OV_INCLUDE_OVIFILECACHECREATOR_H_
