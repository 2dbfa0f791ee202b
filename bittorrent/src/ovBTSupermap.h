// Availability of a torrent's chunks among the registered bitmaps (see
// ovIBTSupermap.h).
#ifndef OV_BITTORRENT_SRC_OVBTSUPERMAP_H_
#define OV_BITTORRENT_SRC_OVBTSUPERMAP_H_

#include <memory>

#include "ovIBTSupermap.h"

class ovBTSupermap final : public ovIBTSupermap {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBTSUPERMAP

  ovBTSupermap() = default;

 private:
  ~ovBTSupermap() = default;

  PRUint32 mSize = 0;
  PRUint8 mRegistered = 0;
  std::unique_ptr<PRUint8[]> mArray;
};

#endif  // OV_BITTORRENT_SRC_OVBTSUPERMAP_H_
