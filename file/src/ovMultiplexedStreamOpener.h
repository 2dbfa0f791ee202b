// Multiplexed Stream Opener (see ovIMultiplexedStreamOpener.h). The parts
// and the wrapper are kept under mLock, the opener's own, so parts may be
// added while another thread opens streams.
#ifndef OV_FILE_SRC_OVMULTIPLEXEDSTREAMOPENER_H_
#define OV_FILE_SRC_OVMULTIPLEXEDSTREAMOPENER_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "ovIAutoLockWrapper.h"
#include "ovIMultiplexedStreamOpener.h"

class ovMultiplexedStreamOpener final : public ovIMultiplexedStreamOpener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIFILESTREAMOPENER
  OV_DECL_OVIMULTIPLEXEDSTREAMOPENER

  ovMultiplexedStreamOpener() = default;

 private:
  ~ovMultiplexedStreamOpener() = default;

  struct Part {
    nsCOMPtr<nsIInputStream> mInput;
    nsCOMPtr<nsIOutputStream> mOutput;
    PRUint64 mLength;
  };

  std::vector<Part> Snapshot();

  ovMutex mLock;
  std::vector<Part> mParts OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIAutoLockWrapper> mLockWrapper OV_GUARDED_BY(mLock);
  PRLock* mOwnerLock OV_GUARDED_BY(mLock) = nullptr;
};

#endif  // OV_FILE_SRC_OVMULTIPLEXEDSTREAMOPENER_H_
