// The share-mail composer, `@ovelandi/mail/share-email-composer;1`: builds
// the share e-mail of up to five share resources (File, Link or FileList)
// for recipients who do not run the product.
//
// The composer is a process of its own runner; it also answers
// ovIBackgroundProcessControl, whose operations go to that runner
// (NS_ERROR_NULL_POINTER before Init has made one). A caller adds its
// progress sink there, before or after Compose. The message reaches the
// sinks as the result object (an ovIMailMessage) of OnFinish with success;
// a failure reaches them as the condition, without a message.
//
// The mail is multipart/alternative: text/plain (the personal message and
// the localised invitation), then multipart/related holding the text/html
// page and one inline part per picture the page refers to as "cid:". It
// still holds "@@EMAILADDRESS@@" and "@@EMAILENCODED@@" for the relay to
// fill in per recipient.
//
// Main (UI) thread only: the steps, the pictures' arrival and the sinks all
// run there; there is no lock.
#ifndef OV_INCLUDE_OVISHAREMAILCOMPOSER_H_
#define OV_INCLUDE_OVISHAREMAILCOMPOSER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;

#define OV_SHAREMAILCOMPOSER_CONTRACTID "@ovelandi/mail/share-email-composer;1"

#define OV_ISHAREMAILCOMPOSER_IID \
  { 0x3e0f6a92, 0x41cb, 0x4d27, { 0x8e, 0x15, 0x6b, 0xa2, 0x90, 0x7c, 0x1d, 0x44 } }

class ovIShareMailComposer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISHAREMAILCOMPOSER_IID)
  // Gathers the services and the user's own name (the Name of the user's
  // Peer) and makes a new runner. Allowed on a new composer and on one whose
  // composition has ended (which makes it reusable); while composing
  // NS_ERROR_UNEXPECTED. The first failing call's code is returned and the
  // composer stays as it was.
  NS_IMETHOD Init() = 0;
  // Starts composing on the UI thread's queue. Takes at most five
  // ovIResource elements of aResources (NS_ERROR_NULL_POINTER for none;
  // an element that is no resource fails the call; NS_ERROR_FAILURE when it
  // holds none). aSubject and aMessage are UTF-8. NS_ERROR_NOT_INITIALIZED
  // unless Init has just succeeded. The composer keeps the resources until
  // every picture it asked for has been requested.
  NS_IMETHOD Compose(nsISimpleEnumerator* aResources, const nsACString& aSubject, const nsACString& aMessage) = 0;
};

#define OV_DECL_OVISHAREMAILCOMPOSER \
  NS_IMETHOD Init() override;        \
  NS_IMETHOD Compose(nsISimpleEnumerator* aResources, const nsACString& aSubject, const nsACString& aMessage) override;

#endif  // OV_INCLUDE_OVISHAREMAILCOMPOSER_H_
