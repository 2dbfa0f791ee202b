// Implemented by whoever wants to know when a file cache's data becomes
// complete on disk or is discarded. Called by an event on the queue of the
// thread that caused the change, after the cache's lock is released; the
// observer may call back into the cache.
#ifndef OV_INCLUDE_OVIFILECACHEOBSERVER_H_
#define OV_INCLUDE_OVIFILECACHEOBSERVER_H_

#include "nsISupports.h"

class ovIFileCache;
class ovIResource;

#define OV_IFILECACHEOBSERVER_IID \
  { 0x8d310f3a, 0x18e9, 0x4437, { 0xa5, 0xff, 0x55, 0x81, 0xc3, 0x88, 0xea, 0x1a } }

class ovIFileCacheObserver : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILECACHEOBSERVER_IID)

  NS_IMETHOD OnDataComplete(ovIResource* aResource, ovIFileCache* aCache) = 0;
  NS_IMETHOD OnDataInvalidated(ovIResource* aResource, ovIFileCache* aCache) = 0;
};

#define OV_DECL_OVIFILECACHEOBSERVER                                              \
  NS_IMETHOD OnDataComplete(ovIResource* aResource, ovIFileCache* aCache) override; \
  NS_IMETHOD OnDataInvalidated(ovIResource* aResource, ovIFileCache* aCache) override;

#endif  // OV_INCLUDE_OVIFILECACHEOBSERVER_H_
