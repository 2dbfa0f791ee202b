// The receiving end of the binary packet benchmark as a process of its
// own, as a real peer is: its own platform and its own socket thread. It
// takes its end of a socket pair as descriptor kPeerSocketFd and a shared
// page as kPeerCountersFd, and counts every packet it receives there.
#ifndef OV_BENCH_NETWORK_OVBINARYPACKETPEER_H_
#define OV_BENCH_NETWORK_OVBINARYPACKETPEER_H_

#include <prio.h>

#include <atomic>
#include <vector>

#include "nsCOMPtr.h"
#include "ovISocketWrapper.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"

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

// The baselines' blocking reader: one frame (4-byte big-endian length, then
// the payload) into aPayload; false once the stream ends or fails.
inline bool RecvAll(PRFileDesc* aFd, void* aBuffer, PRInt32 aCount) {
  char* at = static_cast<char*>(aBuffer);
  while (aCount > 0) {
    PRInt32 n = PR_Recv(aFd, at, aCount, 0, PR_INTERVAL_NO_TIMEOUT);
    if (n <= 0) return false;
    at += n;
    aCount -= n;
  }
  return true;
}

inline bool ReceiveFrame(PRFileDesc* aFd, std::vector<char>& aPayload) {
  unsigned char length[4];
  if (!RecvAll(aFd, length, 4)) return false;
  const PRUint32 size =
      (PRUint32(length[0]) << 24) | (PRUint32(length[1]) << 16) | (PRUint32(length[2]) << 8) | length[3];
  if (aPayload.size() < size) aPayload.resize(size);
  return RecvAll(aFd, aPayload.data(), PRInt32(size));
}

// aFd (taken over) as the TCP transport wraps the connections a host makes:
// its descriptor wrapper, served by the polling threads of one service for
// the whole process. Null when it cannot be set up.
inline nsCOMPtr<ovISocketWrapper> PolledWrapper(PRFileDesc* aFd) {
  static ovPollingSocketService* sService = [] {
    ovPollingSocketService* service = new ovPollingSocketService();
    NS_ADDREF(service);  // lives to the end of the process, as the host's does
    return service;
  }();
  nsCOMPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
  if (NS_FAILED(wrapper->InitWithService(aFd, sService))) {
    PR_Close(aFd);
    return nullptr;
  }
  return wrapper.get();
}

}  // namespace ovbench

#endif  // OV_BENCH_NETWORK_OVBINARYPACKETPEER_H_
