// What the wrapper benchmarks share: a connected loopback pair of NSPR
// sockets, and moving bulk data between two socket wrappers that wait
// for poll events whenever they would block.
#ifndef OV_BENCH_P2P_TCP_WRAPPERBENCHSUPPORT_H_
#define OV_BENCH_P2P_TCP_WRAPPERBENCHSUPPORT_H_

#include "nsPRUnichar.h"  // before NSPR, which has a PRUnichar of its own

#include <prio.h>

#include <condition_variable>
#include <mutex>

#include "ovISocketWrapper.h"

namespace ovbench {

constexpr PRUint64 kWrapperTotal = 1ull << 30;
constexpr PRUint32 kWrapperChunk = 64 * 1024;

// Waits on the calling thread for a wrapper's next poll event.
class PollWaiter final : public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32, ovISocketWrapper*) override;
  void Wait(ovISocketWrapper* aWrapper, bool aRead);

 private:
  ~PollWaiter() override = default;
  std::mutex mMutex;
  std::condition_variable mCondition;
  bool mFired = false;
};

// A client and the server end it connected to on 127.0.0.1.
void TcpPair(PRFileDesc** aClient, PRFileDesc** aServer);

// Writes aTotal bytes into aSender on a thread of its own while reading
// them from aReceiver here; false on a short transfer.
bool Transfer(ovISocketWrapper* aSender, ovISocketWrapper* aReceiver, PRUint64 aTotal = kWrapperTotal);

}  // namespace ovbench

#endif  // OV_BENCH_P2P_TCP_WRAPPERBENCHSUPPORT_H_
