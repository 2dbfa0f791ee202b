// A mail message, `@ovelandi/mail/message;1`: owns the root part and
// forwards every part operation to it. The root exists after Init (or once
// the relay server builds one); before that the part operations answer
// NS_ERROR_NOT_INITIALIZED.
//
// No lock: one thread at a time (see ovIMailPart.h).
#ifndef OV_INCLUDE_OVIMAILMESSAGE_H_
#define OV_INCLUDE_OVIMAILMESSAGE_H_

#include "ovIMailPart.h"

#define OV_MAILMESSAGE_CONTRACTID "@ovelandi/mail/message;1"

#define OV_IMAILMESSAGE_IID \
  { 0x22485397, 0xf7fe, 0x49c0, { 0xb0, 0x5a, 0x37, 0xa8, 0xf0, 0x7a, 0x67, 0x9b } }

class ovIMailMessage : public ovIMailPart {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMAILMESSAGE_IID)

  // Makes the root part with Content-Type aContentType, MIME-Version 1.0
  // and, when aSubject is not empty, Subject. NS_ERROR_ALREADY_INITIALIZED
  // when there is a root already.
  NS_IMETHOD Init(const nsACString& aContentType, const nsACString& aSubject) = 0;
};

#define OV_DECL_OVIMAILMESSAGE \
  NS_IMETHOD Init(const nsACString& aContentType, const nsACString& aSubject) override;

#endif  // OV_INCLUDE_OVIMAILMESSAGE_H_
