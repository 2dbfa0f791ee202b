// What the tunnel tests share: a clock the test moves (its timers fire
// only when it says), a raw peer speaking frames on a loopback socket,
// and stand-ins for the protocol server and for channel requesters.
#ifndef OV_TESTS_P2P_TCP_SMUX_SMUXTESTSUPPORT_H_
#define OV_TESTS_P2P_TCP_SMUX_SMUXTESTSUPPORT_H_

#include <prio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIConnectionMechanism.h"
#include "ovIProtocolServer.h"
#include "ovISocketWrapper.h"
#include "ovITimerHandle.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

namespace smuxtest {

class TestClock final : public ovSMUXClock {
 public:
  PRIntervalTime Now() override;
  nsresult Schedule(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback, const char* aName,
                    ovITimerHandle** aHandle) override;
  // Moves the time on and posts what fell due, in order.
  void Advance(PRUint32 aMilliseconds);
  // Entries scheduled and not fired or cancelled, by name.
  int Pending(const std::string& aName);

 private:
  std::mutex mMutex;
  PRIntervalTime mNow = 1000;
  std::vector<nsCOMPtr<ovITimerHandle>> mEntries;
};

// Where accepted channels go.
class Acceptor final : public ovIAcceptedSocketListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSocketAccepted(ovISocketWrapper* aWrapper) override;
  NS_IMETHOD OnStopListening() override { return NS_OK; }
  std::vector<nsCOMPtr<ovISocketWrapper>> Accepted();
  std::atomic<int> mCount{0};
  std::atomic<bool> mRefuse{false};

 private:
  ~Acceptor() = default;
  std::mutex mMutex;
  std::vector<nsCOMPtr<ovISocketWrapper>> mAccepted;
};

// A channel requester: its one answer.
class Requester final : public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnMechanismResult(ovIConnectionMechanism* aMechanism, nsresult aStatus,
                               ovISocketWrapper* aWrapper) override;
  std::atomic<int> mCount{0};
  std::atomic<nsresult> mStatus{NS_OK};
  // The wrapper of the last result; the result comes on the tunnel's
  // thread, also while a test ends.
  nsCOMPtr<ovISocketWrapper> Wrapper();

 private:
  ~Requester() = default;
  std::mutex mMutex;
  nsCOMPtr<ovISocketWrapper> mWrapper;
};

// One frame as the peer writes it.
std::string Frame(PRUint32 aFirst, const std::string& aPayload = std::string());

// The far end of a tunnel's master connection, on the test thread.
class RawPeer {
 public:
  RawPeer();
  ~RawPeer();
  // The tunnel's end of the connection, wrapped for the polling service.
  ovISocketWrapper* Master() const { return mMaster; }
  bool Send(const std::string& aBytes);
  // Exactly aCount bytes, or what came before the end or the time-out.
  std::string Receive(size_t aCount, PRIntervalTime aTimeout = PR_SecondsToInterval(20));
  // The next frame's first word and payload; false at the end of data.
  bool NextFrame(PRUint32* aWord, std::string* aPayload);
  // Whether the connection ended (0 bytes) within the time-out.
  bool Ended(PRIntervalTime aTimeout = PR_SecondsToInterval(20));
  // Closes the peer's end.
  void Close();
  // Small buffers both ways, so a peer that stops reading pushes back soon.
  void ShrinkReceiveBuffer();

 private:
  PRFileDesc* mPeer = nullptr;
  // Owned by the master wrapper.
  PRFileDesc* mTunnelEnd = nullptr;
  nsCOMPtr<ovISocketWrapper> mMaster;
  nsCOMPtr<nsISupports> mService;
};

// Reads a channel wrapper until aCount bytes came (or the time-out).
std::string ReadChannel(ovISocketWrapper* aWrapper, size_t aCount);
// Writes all of aBytes into a channel wrapper.
bool WriteChannel(ovISocketWrapper* aWrapper, const std::string& aBytes);

}  // namespace smuxtest

#endif  // OV_TESTS_P2P_TCP_SMUX_SMUXTESTSUPPORT_H_
