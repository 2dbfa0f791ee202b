// The id generator (see ovIResourceIdGenerator.h). mLock serialises the
// operations and guards the two numbers once known.
#ifndef OV_RESOURCE_SRC_OVRESOURCEIDGENERATOR_H_
#define OV_RESOURCE_SRC_OVRESOURCEIDGENERATOR_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIResourceIdGenerator.h"
#include "resource/src/ovResourceIdNumber.h"

class ovResourceIdGenerator final : public ovIResourceIdGenerator {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GenerateLocalId(nsACString& aResult) override;
  NS_IMETHOD GenerateGlobalId(nsACString& aResult) override;
  NS_IMETHOD GenerateId(nsACString& aResult) override;

  ovResourceIdGenerator() = default;
  // Takes the database service's counter.
  nsresult Init();

 private:
  ~ovResourceIdGenerator() = default;
  nsresult OwnPeerNumber() OV_REQUIRES(mLock);
  nsresult AccountNumber() OV_REQUIRES(mLock);
  nsresult Next(ovResourceIdNumber& aCounter) OV_REQUIRES(mLock);

  nsCOMPtr<ovIResourceIdCounter> mCounter;
  ovMutex mLock;
  // Zero until known; a zero is asked for again at the next id.
  ovResourceIdNumber mPeer OV_GUARDED_BY(mLock);
  ovResourceIdNumber mAccount OV_GUARDED_BY(mLock);
};

#endif  // OV_RESOURCE_SRC_OVRESOURCEIDGENERATOR_H_
