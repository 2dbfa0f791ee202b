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

  // The most UpdateFromStream reads (it holds the stream in memory).
  static constexpr size_t kStreamLimit = size_t(64) << 20;
  // MD2's block: NSS 3.87 gets MD2 wrong when an update does not end on a
  // block boundary, so MD2 input reaches NSS in whole blocks only.
  static constexpr PRUint32 kMD2Block = 16;

 private:
  ~ovHashUtil();
  void Feed(const PRUint8* aBytes, PRUint32 aLength);

  HASHContext* mContext = nullptr;
  HASH_HashType mAlgorithm = HASH_AlgNULL;
  // MD2 bytes short of a whole block, held until the block is whole or
  // Finish hands them over.
  PRUint8 mPending[kMD2Block];
  PRUint32 mPendingLength = 0;
};

#endif  // OV_SECURITY_SRC_OVHASHUTIL_H_
