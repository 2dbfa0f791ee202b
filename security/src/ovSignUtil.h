// SHA-1 signatures over streams (see include/ovISignUtil.h).
#ifndef OV_SECURITY_SRC_OVSIGNUTIL_H_
#define OV_SECURITY_SRC_OVSIGNUTIL_H_

#include "nsISupports.h"
#include "ovISignUtil.h"

class ovSignUtil final : public ovISignUtil {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISIGNUTIL

  // The most a signed stream may hold (packets and documents are far less).
  static constexpr size_t kStreamLimit = size_t(64) << 20;

  ovSignUtil() = default;

 private:
  ~ovSignUtil() = default;
};

#endif  // OV_SECURITY_SRC_OVSIGNUTIL_H_
