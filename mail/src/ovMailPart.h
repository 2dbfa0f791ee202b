// One MIME entity of a mail message (see ovIMailPart.h). Made with new by
// its message or its parent part; not a component of its own.
#ifndef OV_MAIL_SRC_OVMAILPART_H_
#define OV_MAIL_SRC_OVMAILPART_H_

#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIMailPart.h"
#include "ovIMailPartHeader.h"

// The key of a part's header table: an upper-cased copy of the name, so
// that names match without regard to case.
class ovCaseInsensitiveCStringKey {
 public:
  explicit ovCaseInsensitiveCStringKey(const nsACString& aName) : mKey(aName) { mKey.ToUpperCase(); }
  bool operator==(const ovCaseInsensitiveCStringKey& aOther) const { return mKey.Equals(aOther.mKey); }

 private:
  nsCString mKey;
};

class ovMailPart final : public ovIMailPart {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMAILPART

  ovMailPart() = default;

 private:
  ~ovMailPart() = default;

  // Headers in the order their names were first set (a replaced header
  // keeps its place): the order they are written in.
  std::vector<std::pair<ovCaseInsensitiveCStringKey, nsCOMPtr<ovIMailPartHeader>>> mHeaders;
  std::vector<nsCOMPtr<ovIMailPart>> mSubparts;
  nsCString mContents;
};

#endif  // OV_MAIL_SRC_OVMAILPART_H_
