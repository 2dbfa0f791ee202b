// What a channel says about the cache behind it. A channel with no cache of
// its own answers itself as the cache token, NS_ERROR_NOT_AVAILABLE for the
// key and the cache file, and false for IsFromCache.
#ifndef OV_PLATFORM_NSICACHINGCHANNEL_H_
#define OV_PLATFORM_NSICACHINGCHANNEL_H_

#include "nsISupports.h"

class nsIFile;

#define NS_ICACHINGCHANNEL_IID \
  { 0x51008bab, 0x55c5, 0x4313, { 0x9b, 0x35, 0xdd, 0xee, 0x3d, 0x96, 0xbc, 0xcb } }

class nsICachingChannel : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ICACHINGCHANNEL_IID)

  NS_IMETHOD GetCacheToken(nsISupports** aCacheToken) = 0;
  NS_IMETHOD SetCacheToken(nsISupports* aCacheToken) = 0;
  NS_IMETHOD GetCacheKey(nsISupports** aCacheKey) = 0;
  NS_IMETHOD SetCacheKey(nsISupports* aCacheKey) = 0;
  NS_IMETHOD GetCacheAsFile(PRBool* aCacheAsFile) = 0;
  NS_IMETHOD SetCacheAsFile(PRBool aCacheAsFile) = 0;
  NS_IMETHOD GetCacheFile(nsIFile** aCacheFile) = 0;
  NS_IMETHOD IsFromCache(PRBool* aResult) = 0;
};

#define NS_DECL_NSICACHINGCHANNEL                                  \
  NS_IMETHOD GetCacheToken(nsISupports** aCacheToken) override;    \
  NS_IMETHOD SetCacheToken(nsISupports* aCacheToken) override;     \
  NS_IMETHOD GetCacheKey(nsISupports** aCacheKey) override;        \
  NS_IMETHOD SetCacheKey(nsISupports* aCacheKey) override;         \
  NS_IMETHOD GetCacheAsFile(PRBool* aCacheAsFile) override;        \
  NS_IMETHOD SetCacheAsFile(PRBool aCacheAsFile) override;         \
  NS_IMETHOD GetCacheFile(nsIFile** aCacheFile) override;          \
  NS_IMETHOD IsFromCache(PRBool* aResult) override;

#endif  // OV_PLATFORM_NSICACHINGCHANNEL_H_
