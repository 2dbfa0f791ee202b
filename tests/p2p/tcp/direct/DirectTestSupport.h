// What the direct and automatic mechanism tests share: a running network
// context (with the TCP start-up's polling service), host information
// made up for a peer, a listener and a configurator that record, and
// loopback servers.
#ifndef OV_TESTS_P2P_TCP_DIRECT_DIRECTTESTSUPPORT_H_
#define OV_TESTS_P2P_TCP_DIRECT_DIRECTTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "network/context/src/ovNetworkContext.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovISocketConfigurator.h"
#include "ovISocketWrapper.h"
#include "ovIUserCredentials.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prio.h>

namespace ovtest {

class MechanismListener final : public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  MechanismListener() = default;
  std::atomic<int> mCalls{0};
  std::mutex mMutex;
  nsresult mStatus = NS_OK;
  nsCOMPtr<ovIConnectionMechanism> mMechanism;
  nsCOMPtr<ovISocketWrapper> mConnection;

 private:
  ~MechanismListener() override = default;
};

class RecordingConfigurator final : public ovISocketConfigurator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETCONFIGURATOR
  explicit RecordingConfigurator(nsresult aResult = NS_OK) : mResult(aResult) {}
  std::atomic<int> mCalls{0};

 private:
  ~RecordingConfigurator() override = default;
  const nsresult mResult;
};

// Host information of aPeer whose global TCP address is aGlobal
// ("host:port"), and whose local one is aLocal when given.
struct HostShape {
  std::string mPeer;
  std::string mGlobal;
  bool mGlobalAccessible = true;
  std::string mLocal;
  bool mLocalAccessible = false;
  bool mHttpsTunnelling = false;
  // The peer's identification (its id), as a peer named by identity has.
  bool mIdentified = false;
};
nsCOMPtr<ovHostInfoStructureMutable> MakeHost(const HostShape& aShape);
nsCOMPtr<ovIHostInfoStructure> Snapshot(ovHostInfoStructureMutable* aHost);
bool GlobalAccessible(ovHostInfoStructureMutable* aHost);

// A listening TCP socket on 127.0.0.1 (aPort 0: any free port); accepts
// only when asked.
class LoopbackServer {
 public:
  explicit LoopbackServer(int aPort = 0, int aBacklog = 16);
  ~LoopbackServer();
  int Port() const { return mPort; }
  // The next connection, or null after aSeconds.
  PRFileDesc* Accept(int aSeconds = 10);

 private:
  PRFileDesc* mListen = nullptr;
  int mPort = 0;
};

// The network context of a test, brought up as the host does (the TCP
// start-up registered as at "xpcom-startup"), never online.
class NetworkFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The user the network context is started for (none by default).
  virtual ovIUserCredentials* Credentials() { return nullptr; }
  nsCOMPtr<ovIConnectionMechanism> NewMechanism(const char* aName);
  // Waits until aListener was told, handling the main queue meanwhile.
  bool WaitForResult(MechanismListener* aListener, int aSeconds = 20);
  // The "tcp" log lines written since aMark that hold aNeedle.
  std::vector<std::string> Logged(size_t aMark, const std::string& aNeedle);
  size_t LogMark();

  nsCOMPtr<nsIObserver> mStartup;
  nsCOMPtr<ovNetworkContext> mContext;
};

}  // namespace ovtest

#endif  // OV_TESTS_P2P_TCP_DIRECT_DIRECTTESTSUPPORT_H_
