// Parses, composes and validates user identities of the form name@domain.
// One thread at a time.
#ifndef OV_CORE_SRC_OVUSERNAMEUTIL_H_
#define OV_CORE_SRC_OVUSERNAMEUTIL_H_

#include "nsString.h"
#include "ovIUserNameUtil.h"

class ovUserNameUtil final : public ovIUserNameUtil {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIUSERNAMEUTIL

  ovUserNameUtil() = default;

  // True when aText, decoded from UTF-8, holds a character that no name
  // may hold.
  static bool HasForbiddenChar(const nsACString& aText);
  // The longest prefix of aText of at most aMaxBytes bytes that ends on a
  // UTF-8 character boundary.
  static PRUint32 BoundaryAtOrBefore(const nsACString& aText, PRUint32 aMaxBytes);

 private:
  ~ovUserNameUtil() = default;

  PRInt32 MaxNameLength() const;

  nsCString mName;
  nsCString mDomain;
};

#endif  // OV_CORE_SRC_OVUSERNAMEUTIL_H_
