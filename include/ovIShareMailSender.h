// The share-mail sender, `@ovelandi/mail/share-mail-sender;1` (a new
// instance per mail): mails one share to the recipients known only by
// e-mail. SendShareMail keeps its arguments and starts nothing: the caller
// adds its sink and starts the runner through the control operations (the
// share job starts it on the main thread). Its OnFinish carries the
// overall result. A second SendShareMail before the first has ended:
// NS_ERROR_ALREADY_INITIALIZED.
#ifndef OV_INCLUDE_OVISHAREMAILSENDER_H_
#define OV_INCLUDE_OVISHAREMAILSENDER_H_

#include "ovIBackgroundProcessControl.h"

class nsISimpleEnumerator;
class ovIResource;

#define OV_SHAREMAILSENDER_CONTRACTID "@ovelandi/mail/share-mail-sender;1"

#define OV_ISHAREMAILSENDER_IID \
  { 0x4b7c1d2e, 0x8f3a, 0x4e61, { 0x9c, 0x05, 0x2d, 0x6e, 0x71, 0xa8, 0x3b, 0x90 } }

class ovIShareMailSender : public ovIBackgroundProcessControl {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISHAREMAILSENDER_IID)

  // aItems: the resources the mail shows; aMessage: the share record;
  // aRecipients: Peer resources.
  NS_IMETHOD SendShareMail(nsISimpleEnumerator* aItems, ovIResource* aMessage, nsISimpleEnumerator* aRecipients) = 0;
};

#define OV_DECL_OVISHAREMAILSENDER \
  NS_IMETHOD SendShareMail(nsISimpleEnumerator* aItems, ovIResource* aMessage, nsISimpleEnumerator* aRecipients) override;

#endif  // OV_INCLUDE_OVISHAREMAILSENDER_H_
