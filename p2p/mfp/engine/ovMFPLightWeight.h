// Light-weight message ports and polling. An LWM port carries unconnected
// datagrams: between instances as chunks of the anonymous session, inside
// one instance handed from port to port without the network. MFP_poll
// waits until flows, flow ports or LWM ports of one instance are readable,
// writable or have an error code; each event of each id has one waiter
// slot, so a second poller for the same event of an id is refused.
//
// Threads and locks: ports and their queues change under the engine lock;
// waiter slots under the instance's poll-wait lock, which is never held
// while the engine lock is taken (wakers may hold the engine lock and take
// the poll-wait lock inside it). A poll notes the wake generation before
// it tests, so a wake between its test and its wait is never lost.
#ifndef OV_P2P_MFP_ENGINE_OVMFPLIGHTWEIGHT_H_
#define OV_P2P_MFP_ENGINE_OVMFPLIGHTWEIGHT_H_

#include <pthread.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "p2p/mfp/engine/ovMFPChunkDispatch.h"
#include "p2p/mfp/engine/ovMFPFlow.h"

struct MFP_instance;

struct ovMFPDatagram {
  std::vector<uint8_t> data;
  struct sockaddr_storage address;
  socklen_t addressLength;  // 0: delivered locally
  uint16_t sourcePort;
};

struct MFPLWM {
  MFP_instance* instance;
  int number;
  int id;
  size_t byteLimit;  // for datagrams from the network
  std::deque<ovMFPDatagram> queue;
  size_t bytes;
  bool closed;    // closed while a poller or receiver waited: goes after
  int receivers;  // callers waiting in MFP_lwm_recvfrom
  ovMFPWaiters waiters;
  pthread_cond_t queued;  // with the engine lock
};

struct ovMFPLightWeightPorts {
  std::map<int, MFPLWM*> byNumber;
  std::vector<MFPLWM*> closed;
  std::vector<MFPPORT*> closedFlowPorts;
};

class ovMFPLightWeight {
 public:
  static ovMFPLightWeightPorts* NewPorts();
  static void FreePorts(MFP_instance* aInstance);
  // Light-weight datagram chunk (network thread).
  static int OnDatagram(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  // Destroys closed ports no poller waits on any more; engine lock held.
  static void Sweep(MFP_instance* aInstance);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPLIGHTWEIGHT_H_
