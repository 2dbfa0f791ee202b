// The receiving end of the binary packet benchmark as a process of its
// own, as a real peer is: its own platform and its own socket thread. It
// takes its end of a socket pair as descriptor kPeerSocketFd and a shared
// page as kPeerCountersFd, and counts every packet it receives there.
#ifndef OV_BENCH_NETWORK_OVBINARYPACKETPEER_H_
#define OV_BENCH_NETWORK_OVBINARYPACKETPEER_H_

#include <atomic>

namespace ovbench {

// High enough not to meet a descriptor the spawning process has open.
const int kPeerSocketFd = 100;
const int kPeerCountersFd = 101;

// Written by the peer, read by the benchmark; both map the same page.
struct PeerCounters {
  std::atomic<long> mReceived;
  std::atomic<int> mReady;
};
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "counters shared between processes must be lock-free");

}  // namespace ovbench

#endif  // OV_BENCH_NETWORK_OVBINARYPACKETPEER_H_
