// Where every socket transport reports its life (see
// ovISocketTransportRegistry.h). mLock guards the counter, the flags, the
// limit, the closed IDs and the snapshot table.
#ifndef OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORTREGISTRY_H_
#define OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORTREGISTRY_H_

#include <map>
#include <vector>

#include "core/src/ovLocks.h"
#include "network/core/src/ovSocketTransportSnapshot.h"
#include "nsCOMPtr.h"
#include "ovISocketTransportRegistry.h"


class ovSocketTransportRegistry final : public ovISocketTransportRegistry {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETTRANSPORTREGISTRY

  ovSocketTransportRegistry() = default;

 private:
  ~ovSocketTransportRegistry();
  void TrimLocked() OV_REQUIRES(mLock);
  nsCOMPtr<ovSocketTransportSnapshot> Find(PRUint32 aID);

  ovMutex mLock;
  bool mInitialized OV_GUARDED_BY(mLock) = false;
  std::map<PRUint32, nsCOMPtr<ovSocketTransportSnapshot>> mSnapshots OV_GUARDED_BY(mLock);
  PRUint32 mNextID OV_GUARDED_BY(mLock) = 0;
  bool mEnabled OV_GUARDED_BY(mLock) = false;
  PRUint32 mHistoryLimit OV_GUARDED_BY(mLock) = 0;
  std::vector<PRUint32> mClosedIDs OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CORE_SRC_OVSOCKETTRANSPORTREGISTRY_H_
