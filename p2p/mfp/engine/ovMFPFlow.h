// Flows, flow ports and the reliability state under them: a flow is a
// two-way message connection between a flow of one instance and a port of
// another, carried by a session. The opener's flow takes a local number
// with the top bit set and names the peer's port as its remote number;
// the accepted flow takes the port number as local number and the
// opener's number as remote. Messages are at most 1024 bytes, numbered
// from a random start, delivered in order unless the flow was opened
// unordered, and may carry reliability limits after which the sender
// gives them up.
//
// The clock thread turns send lists into data chunks (ovMFPReliability),
// the network thread files incoming data, acknowledgements, requests and
// resets here. Threads and locks: every field below changes under the
// engine lock; writers, accepters and readers of light-weight ports wait
// on conditions with the engine lock. Flows are owned by the instance
// (its flow list) and destroyed only by the maintenance thread's finish
// check or the instance's destruction.
#ifndef OV_P2P_MFP_ENGINE_OVMFPFLOW_H_
#define OV_P2P_MFP_ENGINE_OVMFPFLOW_H_

#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <utility>
#include <vector>

#include "ovMFPEngine.h"
#include "p2p/mfp/engine/ovMFPChunkDispatch.h"
#include "p2p/mfp/engine/ovMFPMessageQueue.h"

struct MFP_instance;
struct MFPSESSION;
struct MFPFLOW;
struct MObjSockaddr;

// Flow states.
enum {
  kMFPFlowOpened = 1,
  kMFPFlowEstablished = 3,
  kMFPFlowClosed = 4,
  kMFPFlowClosedByPeer = 5,
  kMFPFlowAccepted = 6,
  kMFPFlowFinished = 7,
  kMFPFlowReset = 8,
};

// One waiter slot per event: the condition of the one poller waiting.
struct ovMFPWaiters {
  pthread_cond_t* slot[3];  // read, write, exception
};

// A written message on a send list.
struct ovMFPMessage {
  MFPFLOW* flow;
  uint32_t sequence;
  uint8_t flags;  // 0x10 first, 0x20 last, 0x01 no payload
  std::vector<uint8_t> data;
  uint32_t limits[3];  // transmissions, age, time since the first transmission
  uint32_t written;
  uint32_t firstSent;
  uint32_t lastSent;
  uint32_t transmissions;
  uint32_t losses;
  uint64_t number;  // transmission number of the latest transmission
  bool lost;
  bool givenUp;
  bool listed;   // in the session's in-flight list
  bool counted;  // its length is in the destination's bytes in flight
};

struct ovMFPRequest {
  uint16_t opener;
  uint8_t flags;
  MFPSESSION* session;  // cleared when the session ends
  uint32_t forward;
  uint32_t sequence;
  std::vector<uint8_t> data;
};

struct MFPPORT {
  MFP_instance* instance;
  int number;
  int id;
  std::list<ovMFPRequest> requests;
  ovMFPWaiters waiters;
  pthread_cond_t queued;  // with the engine lock
  int accepters;          // callers waiting in MFP_port_accept
};

struct MFPFLOW {
  MFP_instance* instance;
  MFPSESSION* session;  // retained while attached
  int id;               // -1 once freed
  int state;
  bool endMark;
  uint16_t local;
  uint16_t remote;
  bool ordered;
  size_t receiveBuffer;
  size_t sendLimit;
  uint32_t nextSequence;
  ovMFPMessageQueue receive;
  std::list<ovMFPMessage*> sendList;
  size_t sendBytes;
  bool sendOpen;
  std::deque<int> errors;
  // Acknowledgement state of what arrives.
  bool cumulativeValid;
  uint32_t cumulative;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  bool owesAck;
  size_t advertised;
  // Sending state.
  uint32_t peerWindow;
  size_t inFlight;
  bool probing;
  int probes;
  uint32_t probeAt;
  bool forwardDue;
  // While waiting for a session.
  std::vector<uint8_t> identity;
  std::vector<MObjSockaddr*> attempted;  // retained
  std::vector<MFPSESSION*> waitingFor;   // retained, users of each
  // Whether the peer ever answered on the flow (an acknowledgement or
  // data), and whether it went on in a new session once already.
  bool heard;
  bool reopened;
  bool finishing;
  uint32_t finishAt;
  ovMFPWaiters waiters;
  pthread_cond_t changed;  // writers waiting, with the engine lock
  int writers;             // callers inside MFP_flow_write

  explicit MFPFLOW(bool aOrdered) : receive(aOrdered) {}
};

// The flows, ports and light-weight ports of one instance.
struct ovMFPInstanceFlows {
  std::map<int, MFPPORT*> ports;
  std::list<MFPFLOW*> attached;
  std::list<MFPFLOW*> pending;
  std::list<MFPFLOW*> finished;  // closed by the caller, waiting to go
  // Flows taken off a session the peer closed, each with the address of a
  // new attempt (retained); the flow is held (a writer) until it is made.
  std::vector<std::pair<MFPFLOW*, MObjSockaddr*>> reopening;
  // Whether reopening holds any: looked at without the lock on every pass.
  std::atomic<bool> reopenDue{false};
};

// The reliability state of a session and its destination.
struct ovMFPSessionFlows {
  std::map<uint32_t, MFPFLOW*> byPair;  // local << 16 | remote
  std::list<ovMFPMessage*> outstanding;  // in-flight list, oldest first
  uint64_t transmissions = 1000;
  bool fastRetransmit = false;
  std::list<MFPFLOW*> acks;  // flows that owe an acknowledgement
  bool ackNow = false;
  bool delayedAck = false;
  uint32_t delayedAckAt = 0;
  int packetsSinceAck = 0;
  bool retransmitRunning = false;
  uint32_t retransmitAt = 0;
  size_t rotate = 0;
  // Destination.
  uint32_t window = 3000;
  uint32_t threshold = 0x3FFFFFFF;
  int64_t inFlight = 0;
  int64_t inFlightAtAck = 0;
  uint32_t accumulator = 0;
  int lastPacketWithData = 0;
};

class ovMFPFlow {
 public:
  static constexpr size_t kDefaultBuffer = 65536;
  static constexpr uint32_t kDefaultLimit = 2000000000u;
  static constexpr uint32_t kInitialPeerWindow = 8192;
  static constexpr size_t kWindowUpdate = 4000;
  static constexpr size_t kWritableRoom = 4000;
  static constexpr int kWriteWaitMs = 190000;
  // Bounds on what peers can make a flow hold.
  static constexpr size_t kMaxRanges = 1024;
  static constexpr size_t kMaxRequestsPerSession = 64;

  // Instance set-up and teardown (threads stopped).
  static ovMFPInstanceFlows* NewInstanceFlows();
  static void FreeInstanceFlows(MFP_instance* aInstance);
  static ovMFPSessionFlows* NewSessionFlows();
  // A session's last release.
  static void FreeSessionFlows(ovMFPSessionFlows* aFlows);
  // The session took a new peer address: a fresh destination.
  static void ResetDestination(MFPSESSION* aSession);

  // Session events, engine lock held.
  static void SessionUp(MFPSESSION* aSession);
  static void SessionFailed(MFPSESSION* aSession);
  static void SessionGoing(MFPSESSION* aSession);
  static void SessionMoved(MFPSESSION* aSession);
  // The peer asked to close the session: flows opened here that the peer
  // never answered (it may never have seen them: it closes a session it
  // found idle) leave it to go on in a new session, once each. Engine
  // lock held; the attempts wait for ReopenDue.
  static void SessionClosedByPeer(MFPSESSION* aSession);
  // Makes the attempts of the flows SessionClosedByPeer took off; called
  // without the engine and receive locks.
  static void ReopenDue(MFP_instance* aInstance);
  // Wakes every waiter of the session's flows.
  static void WakeSessionFlows(MFPSESSION* aSession);

  // Chunk handlers (network thread).
  static int OnData(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  static int OnAck(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  static int OnAckRequest(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);
  static int OnReset(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);

  // Maintenance thread, engine lock held: destroys finished flows whose
  // time has come.
  static void FinishDue(MFP_instance* aInstance);
  // Finishes a flow after aDelay ms; engine lock held.
  static void Finish(MFPFLOW* aFlow, uint32_t aDelay);
  // Acknowledgement made due for a flow; engine lock held.
  static void AckDue(MFPFLOW* aFlow, bool aNow);

  // Wakes the waiters of an object (events: 1 read, 2 write, 4 exception);
  // engine lock held or not.
  static void Wake(MFP_instance* aInstance, ovMFPWaiters* aWaiters, int aEvents);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPFLOW_H_
