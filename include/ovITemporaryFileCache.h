// What a maker of a temporary file cache (data known only by its hash,
// such as one file of a torrent) tells it: where its validity map comes
// from and the "/"-separated folders below the download directories. Any
// thread; under the cache's lock.
#ifndef OV_INCLUDE_OVITEMPORARYFILECACHE_H_
#define OV_INCLUDE_OVITEMPORARYFILECACHE_H_

#include "nsISupports.h"

#include "nsString.h"
class ovIDataValidity;

#define OV_ITEMPORARYFILECACHE_IID \
  { 0xe4722c67, 0xfec0, 0x416c, { 0xb2, 0x15, 0xeb, 0x6e, 0x0a, 0x3c, 0xd6, 0x80 } }
#define OV_IDATAVALIDITYPROVIDER_IID \
  { 0xa8f44c64, 0x1750, 0x4027, { 0x8f, 0x8e, 0xa6, 0xd1, 0x01, 0xbd, 0x61, 0x6d } }

// Supplies a temporary cache's validity map, given back the context the
// cache was handed.
class ovIDataValidityProvider : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATAVALIDITYPROVIDER_IID)

  NS_IMETHOD GetContextValidity(nsISupports* aContext, ovIDataValidity** aResult) = 0;
};

class ovITemporaryFileCache : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITEMPORARYFILECACHE_IID)

  // Both non-null (NS_ERROR_NULL_POINTER); the cache keeps both.
  NS_IMETHOD SetValidityProvider(ovIDataValidityProvider* aProvider, nsISupports* aContext) = 0;
  // Each segment becomes one safe folder name (see ovIFileCache.h);
  // OV_ERROR_FILE_UNSAFE_NAME for "." or ".." segments or an absolute path.
  NS_IMETHOD SetPathInfix(const nsACString& aPath) = 0;
};

#define OV_IFILECACHEDATASYNC_IID \
  { 0xd4686f0e, 0xa952, 0x4870, { 0x9e, 0x91, 0x4e, 0x0f, 0xec, 0x8b, 0x60, 0x9e } }

// Makes the bytes written into a cache so far durable on disk, taking no
// lock of the cache: a map shared by several caches (a torrent's) syncs
// all their data before it saves, also while one of them holds its lock.
// Nothing written yet, or a file that is gone: success.
class ovIFileCacheDataSync : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILECACHEDATASYNC_IID)

  NS_IMETHOD SyncData() = 0;
};

#define OV_DECL_OVIFILECACHEDATASYNC NS_IMETHOD SyncData() override;

#define OV_DECL_OVIDATAVALIDITYPROVIDER \
  NS_IMETHOD GetContextValidity(nsISupports* aContext, ovIDataValidity** aResult) override;

#define OV_DECL_OVITEMPORARYFILECACHE                                                            \
  NS_IMETHOD SetValidityProvider(ovIDataValidityProvider* aProvider, nsISupports* aContext) override; \
  NS_IMETHOD SetPathInfix(const nsACString& aPath) override;

#endif  // OV_INCLUDE_OVITEMPORARYFILECACHE_H_
