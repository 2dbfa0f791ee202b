// The URI share service, `@ovelandi/peer/uri-share-service;1`, made at
// "xpcom-startup": every share the user starts. Share stores a share
// record (a Message resource whose metadata holds "Progress",
// "RemainingUris" and "RemainingPeers") and queues a share job for it; the
// queue runs one job at a time. Ten seconds after the first
// "ovelandi-network-up" of an online period every stored record whose
// "Progress" is not empty is queued again, so unfinished shares survive a
// restart. "ovelandi-pre-shutdown" stops the jobs and keeps their records.
//
// Listeners get begin, progress and end of every share with an ovIUriShare
// snapshot as the process and a null item, as events on the thread that
// added them. Any thread may call; the service's lock is never held while
// a listener runs.
#ifndef OV_INCLUDE_OVIURISHARESERVICE_H_
#define OV_INCLUDE_OVIURISHARESERVICE_H_

#include "nsString.h"
#include "ovIBackgroundProcessProgressSink.h"

class nsISimpleEnumerator;
class ovIResource;
class ovIUriShare;

#define OV_URISHARESERVICE_CONTRACTID "@ovelandi/peer/uri-share-service;1"
#define OV_URISHARESERVICE_CID \
  { 0xf03b7df2, 0x5fe7, 0x4ba4, { 0xaa, 0x77, 0x34, 0xca, 0xd8, 0x88, 0x86, 0xdc } }

#define OV_IURISHARESERVICE_IID \
  { 0xa87a9ef5, 0x164b, 0x47e0, { 0x9a, 0x36, 0x7a, 0x04, 0x30, 0xf9, 0xf8, 0xfd } }

class ovIUriShareService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IURISHARESERVICE_IID)

  NS_IMETHOD AddListener(ovIBackgroundProcessProgressSink* aListener) = 0;
  // NS_ERROR_FAILURE when the listener was not added.
  NS_IMETHOD RemoveListener(ovIBackgroundProcessProgressSink* aListener) = 0;
  // aPeers yields Peer resources (anything else: NS_ERROR_UNEXPECTED and
  // nothing queued), aUris nsIURI objects. The record is stored before its
  // job is queued; the new Message is returned.
  NS_IMETHOD Share(nsISimpleEnumerator* aPeers, nsISimpleEnumerator* aUris, const nsACString& aSubject,
                   const nsACString& aBody, ovIResource** aMessage) = 0;
  // The running job; the enumerator's failure when none runs.
  NS_IMETHOD GetActiveShare(ovIUriShare** aResult) = 0;
  // Jobs in the queue, running and waiting.
  NS_IMETHOD GetShareCount(PRUint32* aResult) = 0;
};

#define OV_DECL_OVIURISHARESERVICE                                                               \
  NS_IMETHOD AddListener(ovIBackgroundProcessProgressSink* aListener) override;                  \
  NS_IMETHOD RemoveListener(ovIBackgroundProcessProgressSink* aListener) override;               \
  NS_IMETHOD Share(nsISimpleEnumerator* aPeers, nsISimpleEnumerator* aUris, const nsACString& aSubject, \
                   const nsACString& aBody, ovIResource** aMessage) override;                    \
  NS_IMETHOD GetActiveShare(ovIUriShare** aResult) override;                                     \
  NS_IMETHOD GetShareCount(PRUint32* aResult) override;

#endif  // OV_INCLUDE_OVIURISHARESERVICE_H_
