// The peer wire connection's receive machine fed arbitrary bytes in random
// slices through in-memory streams: it never crashes, tells its end once
// and with a reason, and never makes a buffer larger than a message may be.
// With the choker on, our interest and choking follow whatever the peer
// said: a leecher wanting every chunk is interested once the peer has one.
#include <cstdint>
#include <string>

#include "ChokerTestSupport.h"
#include "WireTestSupport.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"

using btfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  if (aSize < 2 || aSize > (1u << 20)) return 0;
  // The first byte sets the slices' sizes, whether we unchoke first and
  // whether the choker runs.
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
    const bool choking = seed & 2;
    bttest::ChokerHost host;
    ovBTChoker choker(&host);
    if (choking) {
      for (PRUint32 i = 0; i < bttest::kChunks; ++i) host.region->SetChunkValid(i, PR_TRUE);
      host.connections.emplace_back("A", rig.mConnection);
      Check(NS_SUCCEEDED(choker.OnCheckRoleEvent()) && choker.Role() == ovBTChoker::ROLE_LEECHER);
    }
    size_t pos = 0;
    for (int slice = 0; pos < bytes.size(); ++slice) {
      seed = seed * 1103515245u + 12345u;
      size_t n = std::min<size_t>(bytes.size() - pos, 1 + (seed >> 16) % 97);
      rig.Feed(bytes.substr(pos, n));
      pos += n;
      Check(rig.mHost->mDisconnects.size() <= 1);
      if (rig.mConnection->IsClosed()) break;
      if (!choking) continue;
      Check(NS_SUCCEEDED(choker.ReinvestigatePeer(nsCString("A"))));
      if (slice % 4 == 3) Check(NS_SUCCEEDED(choker.LeecherChoker()));
      rig.Pump();
      if (rig.mConnection->IsClosed()) break;
      nsCOMPtr<ovIBTBitmap> peer, offered;
      Check(NS_SUCCEEDED(rig.mConnection->GetBitmap(getter_AddRefs(peer))));
      Check(NS_SUCCEEDED(peer->Clone(getter_AddRefs(offered))) && NS_SUCCEEDED(offered->And(host.region)));
      PRUint32 wanted = 0;
      offered->GetNumberOfValidChunks(&wanted);
      if (wanted > 0) Check(bttest::Interested(rig));
    }
    if (!rig.mHost->mDisconnects.empty()) Check(rig.mHost->mDisconnects[0] != NS_OK);
    for (const auto& stored : rig.mHost->mStoredBytes) Check(stored.size() <= ovBTPeerConnection::kMaxBlock);
  }
  return 0;
}
