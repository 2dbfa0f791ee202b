// An ordered transfer of numbered 1024-byte messages from one engine
// instance's flow to a port of another, read back and checked byte by
// byte; shared by the flow tests, the lab tests and the benchmarks.
//
// Threads: Run writes on a thread of its own and reads on the calling
// thread; both instances must stay alive until it returns.
#ifndef OV_TESTS_P2P_MFP_ENGINE_OVMFPTRANSFER_H_
#define OV_TESTS_P2P_MFP_ENGINE_OVMFPTRANSFER_H_

#include <cstdint>

#include "ovMFPEngine.h"

struct ovMFPTransferResult {
  bool writerFailed = false;  // a write did not take its 1024 bytes
  bool accepted = false;      // the request reached the port in time
  bool intact = true;         // every message read had its own bytes
  int received = 0;           // messages read in order before the end
  int64_t milliseconds = 0;   // from the first write to the end mark
};

class ovMFPTransfer {
 public:
  static constexpr int kMessage = 1024;
  // Writes aMessages messages on aFlow of aSender (the last with the end
  // mark), accepts the request on aPort of aReceiver with a receive buffer
  // of aBuffer bytes and reads until the end; waits at most aWaitMs for
  // each step.
  static ovMFPTransferResult Run(MFP_instance_h aSender, int aFlow, MFP_instance_h aReceiver, int aPort,
                                 int aMessages, int aBuffer = 1 << 20, int aWaitMs = 60000);
  // The byte at aOffset of message aIndex.
  static uint8_t Byte(int aIndex, int aOffset) { return uint8_t(aIndex * 31 + aOffset); }
};

#endif  // OV_TESTS_P2P_MFP_ENGINE_OVMFPTRANSFER_H_
