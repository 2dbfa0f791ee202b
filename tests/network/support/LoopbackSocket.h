// A small ovISocketWrapper over a non-blocking NSPR socket, served by one
// poll thread for all of them: each RequestPoll arms one event, delivered
// on the poll thread. Pairs come from PR_NewTCPSocketPair; a listening
// socket on 127.0.0.1 gives wrappers for peers such as a python3 process.
#ifndef OV_TESTS_NETWORK_SUPPORT_LOOPBACKSOCKET_H_
#define OV_TESTS_NETWORK_SUPPORT_LOOPBACKSOCKET_H_

#include <prio.h>

#include <atomic>
#include <mutex>

#include "nsCOMPtr.h"
#include "ovIPeerIdentification.h"
#include "ovISocketWrapper.h"

namespace ovtest {

class LoopbackSocket final : public ovISocketWrapper {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETWRAPPER

  // Takes the descriptor over and makes it non-blocking.
  explicit LoopbackSocket(PRFileDesc* aFd);
  PRFileDesc* Fd() const { return mFd; }
  int PollRequests() const { return mPollRequests.load(); }
  // Poll events handled: counted once the listener's OnPollEvent returned.
  int PollEventsHandled() const { return mPollEventsHandled.load(); }
  void NotePollEventHandled() { ++mPollEventsHandled; }
  // Writes that sent bytes: each is one send on the socket.
  int Writes() const { return mWrites.load(); }
  // Who the other end proves to be, as a secured transport would tell
  // (none by default: an unauthenticated connection).
  void SetPeerIdentification(ovIPeerIdentification* aIdentification);
  // The other end's address as a translator in between would show it.
  void PresentPeerAddr(const PRNetAddr& aAddress);

 private:
  ~LoopbackSocket() override;
  std::mutex mMutex;
  PRFileDesc* mFd;
  std::atomic<int> mPollRequests{0};
  std::atomic<int> mPollEventsHandled{0};
  std::atomic<int> mWrites{0};
  nsCString mFashion, mRelay;
  nsCOMPtr<ovIPeerIdentification> mPeer;
  bool mPresentedPeer = false;
  PRNetAddr mPresentedPeerAddr{};
};

// Two connected wrappers.
void NewSocketPair(nsCOMPtr<LoopbackSocket>& aFirst, nsCOMPtr<LoopbackSocket>& aSecond);
// One wrapper and the raw other end (blocking), which the caller closes.
nsCOMPtr<LoopbackSocket> NewWrappedPair(PRFileDesc** aOtherEnd);

// The two raw ends of a TCP connection on 127.0.0.1, both blocking, for
// the caller to wrap and close; false (both null) when it cannot be made.
bool ConnectedTcp(PRFileDesc** aConnecting, PRFileDesc** aAccepted);
// The same over a real TCP connection on 127.0.0.1 (the pairs above are
// local sockets, without IP addresses): aFirst is the connecting end.
void NewTcpPair(nsCOMPtr<LoopbackSocket>& aFirst, nsCOMPtr<LoopbackSocket>& aSecond);
nsCOMPtr<LoopbackSocket> NewWrappedTcpPair(PRFileDesc** aOtherEnd);

// Listens on 127.0.0.1 at a free port; Accept waits (up to 20 s) for one
// connection and wraps it.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  PRUint16 Port() const { return mPort; }
  nsCOMPtr<LoopbackSocket> Accept();

 private:
  PRFileDesc* mFd = nullptr;
  PRUint16 mPort = 0;
};

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SUPPORT_LOOPBACKSOCKET_H_
