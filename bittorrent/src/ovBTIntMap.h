// Per-chunk demand counters of a torrent (see ovIBTIntMap.h).
#ifndef OV_BITTORRENT_SRC_OVBTINTMAP_H_
#define OV_BITTORRENT_SRC_OVBTINTMAP_H_

#include <atomic>
#include <memory>

#include "core/src/ovLocks.h"
#include "ovIBTIntMap.h"

class ovBTIntMap final : public ovIBTIntMap {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTINTMAP

  ovBTIntMap() = default;

 private:
  ~ovBTIntMap() = default;
  // Initialised, and the indices inside the map.
  nsresult Check(PRUint32 aFirst, PRUint32 aLast);
  nsresult Walk(PRUint32 aStartIndex, PRUint32 aEndIndex, bool aUp);

  ovMutex mLock;
  // Set once by Init, after the counters exist.
  std::atomic<bool> mReady{false};
  PRUint32 mSize = 0;
  std::unique_ptr<PRUint32[]> mArray OV_PT_GUARDED_BY(mLock);
};

#endif  // OV_BITTORRENT_SRC_OVBTINTMAP_H_
