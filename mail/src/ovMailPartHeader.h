// One header field of a mail part (see ovIMailPartHeader.h). Made by its
// part with new; not a component of its own.
#ifndef OV_MAIL_SRC_OVMAILPARTHEADER_H_
#define OV_MAIL_SRC_OVMAILPARTHEADER_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIMailPartHeader.h"
#include "ovIQuotedPrintableConverter.h"

class ovMailPartHeader final : public ovIMailPartHeader {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMAILPARTHEADER

  ovMailPartHeader() = default;

  static bool IsValidName(const nsACString& aName);

 private:
  ~ovMailPartHeader() = default;

  nsresult Converter(ovIQuotedPrintableConverter** aResult);

  nsCString mParameters;
  nsCString mName;
  nsCString mValue;
  nsCOMPtr<ovIQuotedPrintableConverter> mConverter;
};

#endif  // OV_MAIL_SRC_OVMAILPARTHEADER_H_
