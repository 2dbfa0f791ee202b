// NSS's digests behind ovIHashUtil (see include/ovIHashUtil.h).
#ifndef OV_SECURITY_SRC_OVHASHUTIL_H_
#define OV_SECURITY_SRC_OVHASHUTIL_H_

#include "ovIHashUtil.h"

#include <hasht.h>

#include "nsISupports.h"
#include "nsISupportsImpl.h"

class ovHashUtil final : public ovIHashUtil {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHASHUTIL

  ovHashUtil() = default;

  // The chunk in which streams are read.
  static constexpr PRUint32 kStreamChunk = 16384;

 private:
  ~ovHashUtil();

  HASHContext* mContext = nullptr;
  HASH_HashType mAlgorithm = HASH_AlgNULL;
};

#endif  // OV_SECURITY_SRC_OVHASHUTIL_H_
