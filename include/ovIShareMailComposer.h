// The share-mail composer, `@ovelandi/mail/share-email-composer;1`: builds
// the share e-mail of up to five share resources as a process of its own
// runner on the main thread. The message reaches the caller as the result
// object of its sinks' OnFinish. Main thread only.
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
  NS_IMETHOD Init() = 0;
  NS_IMETHOD Compose(nsISimpleEnumerator* aResources, const nsACString& aSubject, const nsACString& aMessage) = 0;
};

#endif  // OV_INCLUDE_OVISHAREMAILCOMPOSER_H_
