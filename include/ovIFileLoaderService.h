// Reads a whole file, given by its URI, into memory without blocking the
// caller, `@ovelandi/core/file-loader-service;1`. The load starts from an
// event on the target queue, runs through the platform's asynchronous
// channel for the URI and ends with exactly one OnStreamComplete of the
// caller's observer on the target queue's thread; its context is the
// loader, whose contents can then be read. The stream loader argument is
// null when loading never started (a malformed URI, no channel).
#ifndef OV_INCLUDE_OVIFILELOADERSERVICE_H_
#define OV_INCLUDE_OVIFILELOADERSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIFileLoader.h"

class nsIEventQueue;
class nsIStreamLoaderObserver;

#define OV_FILELOADERSERVICE_CONTRACTID "@ovelandi/core/file-loader-service;1"
#define OV_FILELOADERSERVICE_CID \
  { 0x24d0570c, 0x8d70, 0x4fd4, { 0x95, 0x53, 0xc0, 0xf4, 0x61, 0x6f, 0x65, 0x32 } }

#define OV_IFILELOADERSERVICE_IID \
  { 0x421193ac, 0x1a85, 0x4726, { 0xb2, 0xa4, 0x88, 0x4c, 0xef, 0xa7, 0x8a, 0xd9 } }

class ovIFileLoaderService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILELOADERSERVICE_IID)

  // aTargetEventQueue may be NS_CURRENT_EVENTQ or NS_UI_THREAD_EVENTQ
  // (resolved on the calling thread); its thread must run an event loop.
  // Failures before the start is posted are returned here; later ones reach
  // the observer as its status.
  NS_IMETHOD Load(const nsACString& aURI, nsIStreamLoaderObserver* aObserver, nsIEventQueue* aTargetEventQueue,
                  ovIFileLoader** aResult) = 0;
};

#define OV_DECL_OVIFILELOADERSERVICE                                                                  \
  NS_IMETHOD Load(const nsACString& aURI, nsIStreamLoaderObserver* aObserver, nsIEventQueue* aTargetEventQueue, \
                  ovIFileLoader** aResult) override;

#endif  // OV_INCLUDE_OVIFILELOADERSERVICE_H_
