// Share confirmations, `@ovelandi/peer/share-confirmation-service;1`, the
// namespace service of "urn:Ovelandi:Share.Confirmation.Service" started by
// the peer level. A recipient's peer sends "Viewed" when a received
// resource's metadata "New" is set to "0" and "Downloaded" when its
// download finishes (status 1024 or 2048), to every peer in its
// "SharedBy"; the sharer's peer adds the contact to "ViewedBy" or
// "DownloadedBy" and tells its listeners. A confirmation counts only for a
// resource whose metadata "Share" holds the sender's Peer id (else the
// packet is answered NS_ERROR_ABORT).
//
// Threads: any thread may call. Listeners are called on
// "ovelandi.background" without a lock held and must marshal to the user
// interface themselves; a listener may add or remove listeners from a
// callback.
#ifndef OV_INCLUDE_OVISHARECONFIRMATIONSERVICE_H_
#define OV_INCLUDE_OVISHARECONFIRMATIONSERVICE_H_

#include "nsISupports.h"

class ovIResource;

#define OV_SHARECONFIRMATIONSERVICE_CONTRACTID "@ovelandi/peer/share-confirmation-service;1"
#define OV_SHARECONFIRMATION_NAMESPACE "urn:Ovelandi:Share.Confirmation.Service"
// Download statuses that count as downloaded: finished and shown, finished
// and hidden.
#define OV_SHARE_CONFIRM_FINISHED_SHOWN 1024u
#define OV_SHARE_CONFIRM_FINISHED_HIDDEN 2048u

#define OV_ISHARECONFIRMATIONLISTENER_IID \
  { 0x4c2e9a71, 0x53d8, 0x4f06, { 0x9b, 0x1a, 0x6e, 0x27, 0xd4, 0x80, 0x3c, 0x95 } }

// aResource the shared resource, aPeer the confirming contact's Peer.
// Results are ignored.
class ovIShareConfirmationListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISHARECONFIRMATIONLISTENER_IID)
  NS_IMETHOD OnDownloaded(ovIResource* aResource, ovIResource* aPeer) = 0;
  NS_IMETHOD OnViewed(ovIResource* aResource, ovIResource* aPeer) = 0;
};

#define OV_ISHARECONFIRMATIONSERVICE_IID \
  { 0x7538f4f0, 0xe1a0, 0x40b3, { 0xa4, 0xaf, 0x7c, 0xbe, 0x3f, 0x76, 0x56, 0x7e } }

class ovIShareConfirmationService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISHARECONFIRMATIONSERVICE_IID)
  // NS_ERROR_FAILURE when it is there already.
  NS_IMETHOD AddListener(ovIShareConfirmationListener* aListener) = 0;
  // NS_ERROR_FAILURE when it is not there.
  NS_IMETHOD RemoveListener(ovIShareConfirmationListener* aListener) = 0;
};

#endif  // OV_INCLUDE_OVISHARECONFIRMATIONSERVICE_H_
