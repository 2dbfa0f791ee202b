// The peer wire connection's receive machine fed arbitrary bytes in random
// slices through in-memory streams: it never crashes, tells its end once
// and with a reason, and never makes a buffer larger than a message may be.
#include <cstdint>
#include <string>

#include "WireTestSupport.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"

using btfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  if (aSize < 2 || aSize > (1u << 20)) return 0;
  // The first byte sets the slices' sizes and whether we unchoke first.
  uint32_t seed = aData[0];
  std::string bytes(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  {
    bttest::WireRig rig;
    if (seed & 1) {
      rig.mConnection->Unchoke();
      rig.mConnection->Interested();
      rig.Pump();
    }
    rig.mHost->mNextRequests.emplace_back(0, 0, 16384);
    size_t pos = 0;
    while (pos < bytes.size()) {
      seed = seed * 1103515245u + 12345u;
      size_t n = std::min<size_t>(bytes.size() - pos, 1 + (seed >> 16) % 97);
      rig.Feed(bytes.substr(pos, n));
      pos += n;
      Check(rig.mHost->mDisconnects.size() <= 1);
      if (rig.mConnection->IsClosed()) break;
    }
    if (!rig.mHost->mDisconnects.empty()) Check(rig.mHost->mDisconnects[0] != NS_OK);
    for (const auto& stored : rig.mHost->mStoredBytes) Check(stored.size() <= ovBTPeerConnection::kMaxBlock);
  }
  return 0;
}
