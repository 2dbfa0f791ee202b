/*
 * Pushes numbered messages through a flow from a writer thread while the calling thread accepts
 * the flow, reads it and compares every byte with the pattern. The reader alone fills the result;
 * the writer reports through one atomic flag, copied after the join. Unless the whole transfer
 * arrived, the sender's flow is closed first, so the join can end.
 */
#include "ovMFPTransfer.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

ovMFPTransferResult ovMFPTransfer::Run(MFP_instance_h aSender, int aFlow, MFP_instance_h aReceiver, int aPort,
                                       int aMessages, int aBuffer, int aWaitMs) {
  ovMFPTransferResult result;
  auto start = std::chrono::steady_clock::now();
  std::atomic<bool> writerFailed{false};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::vector<uint8_t> message(kMessage);
    for (int i = 0; i < aMessages && !stop; ++i) {
      for (int b = 0; b < kMessage; ++b) message[size_t(b)] = Byte(i, b);
      if (MFP_flow_write(aSender, aFlow, message.data(), kMessage, nullptr, i == aMessages - 1) != kMessage) {
        // A write that fails once stop is set was cut off by the close below, so it does not count
        // as a writer failure.
        if (!stop) writerFailed = true;
        return;
      }
    }
  });
  MFP_pollitem item = {aPort, MFP_POLLIN, 0};
  int accepted = -1;
  if (MFP_poll(aReceiver, &item, 1, aWaitMs) > 0) {
    accepted = MFP_port_accept_nowait(aReceiver, aPort, 0, aBuffer, 0, 0);
  }
  result.accepted = accepted >= 0;
  std::vector<uint8_t> buffer(2048);
  // The bound lets one read go past the last message: it normally meets the end mark, while a
  // surplus message would raise the count to aMessages + 1 and fail the final comparison.
  while (accepted >= 0 && result.received <= aMessages) {
    int got = MFP_flow_read(aReceiver, accepted, buffer.data(), int(buffer.size()), nullptr);
    if (got == -3) {
      MFP_pollitem readable = {accepted, MFP_POLLIN, 0};
      if (MFP_poll(aReceiver, &readable, 1, aWaitMs) <= 0) break;
      continue;
    }
    if (got == -2) break;
    if (got != kMessage) {
      result.intact = false;
      break;
    }
    for (int b = 0; b < kMessage && result.intact; ++b) result.intact = buffer[size_t(b)] == Byte(result.received, b);
    if (!result.intact) break;
    ++result.received;
  }
  result.milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  if (!result.accepted || !result.intact || result.received != aMessages) {
    // A writer blocked on a flow nobody reads any more is let go by closing it.
    stop = true;
    MFP_flow_close(aSender, aFlow);
  }
  writer.join();
  result.writerFailed = writerFailed;
  if (accepted >= 0) MFP_flow_close(aReceiver, accepted);
  return result;
}
