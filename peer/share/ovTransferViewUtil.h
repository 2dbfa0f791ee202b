// The transfer views' progress text (see include/ovITransferViewUtil.h).
// The two bundles are loaded once under the lock and never change after.
#ifndef OV_PEER_SHARE_OVTRANSFERVIEWUTIL_H_
#define OV_PEER_SHARE_OVTRANSFERVIEWUTIL_H_

#include <mutex>

#include "nsCOMPtr.h"
#include "nsIStringBundle.h"
#include "ovITransferViewUtil.h"

class ovTransferViewUtil final : public ovITransferViewUtil {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  OV_DECL_OVITRANSFERVIEWUTIL

  ovTransferViewUtil() = default;

  // The texts without the bundles, for the parts that need none.
  static void SizeText(PRUint64 aCount, nsACString& aResult);
  static void PercentText(PRUint64 aDone, PRUint64 aTotal, nsACString& aResult);

 private:
  ~ovTransferViewUtil() = default;
  nsresult DurationText(PRInt32 aTimeLeft, nsIStringBundle* aWords, nsACString& aResult);

  std::mutex mLock;
  nsCOMPtr<nsIStringBundle> mLabels;
  nsCOMPtr<nsIStringBundle> mWords;
};

#endif  // OV_PEER_SHARE_OVTRANSFERVIEWUTIL_H_
