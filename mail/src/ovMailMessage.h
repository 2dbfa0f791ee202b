// The mail message component (see ovIMailMessage.h): owns the root part
// and forwards the part operations to it.
#ifndef OV_MAIL_SRC_OVMAILMESSAGE_H_
#define OV_MAIL_SRC_OVMAILMESSAGE_H_

#include "nsCOMPtr.h"
#include "ovIMailMessage.h"

class ovMailMessage final : public ovIMailMessage {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMAILPART
  OV_DECL_OVIMAILMESSAGE

  ovMailMessage() = default;

  // An empty root part with no header, for a message rebuilt from its
  // parts (the relay server). NS_ERROR_ALREADY_INITIALIZED when there is one.
  nsresult CreateRoot();

 private:
  ~ovMailMessage() = default;

  nsCOMPtr<ovIMailPart> mRoot;
};

#endif  // OV_MAIL_SRC_OVMAILMESSAGE_H_
