// Mail addresses as the relay takes them: a plain mailbox ("local@domain")
// with one "@", something on both sides, and no CR, LF, "<", ">", space or
// control character, so that it can stand in an SMTP command and a header
// line as it is. Any thread.
#ifndef OV_MAIL_SRC_OVMAILADDRESS_H_
#define OV_MAIL_SRC_OVMAILADDRESS_H_

#include "nsString.h"

bool OV_IsPlainMailbox(const nsACString& aAddress);

#endif  // OV_MAIL_SRC_OVMAILADDRESS_H_
