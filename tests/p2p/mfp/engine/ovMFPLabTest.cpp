// Two engine instances in network namespaces of the test's own, joined by
// a veth pair (or by a vde2 hub and wirefilter for delay and jitter):
// 16 MiB in one ordered flow arrive intact and in order while nftables
// drops a share of the datagrams in the receiver's input hook, and while
// every packet is held 40±20 ms.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "NamespaceLab.h"
#include "ovMFPTestCallback.h"
#include "ovMFPTransfer.h"

namespace {

using ovtest::InNamespace;
using ovtest::NamespaceRefusal;
using ovtest::Shell;

constexpr int kWaitMs = 60000;
constexpr int kMessages = 16 * 1024;  // 16 MiB

// Waits until aCheck succeeds (a shell command with status 0).
bool ShellUntil(const std::string& aCheck) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    Shell(aCheck, &status);
    if (status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Namespaces "ovma<n>" (sender, 10.93.0.1) and "ovmb<n>" (receiver,
// 10.93.0.2); removed with everything in them when destroyed.
class Lab {
 public:
  enum Link { kVeth, kDelay };
  Lab(Link aLink, const std::string& aDelay = "") {
    static int sCount = 0;
    mSuffix = std::to_string(getpid() % 100000) + "x" + std::to_string(++sCount);
    mA = "ovma" + mSuffix;
    mB = "ovmb" + mSuffix;
    Run("ip netns add " + mA + " && ip netns add " + mB);
    Run("ip -n " + mA + " link set lo up && ip -n " + mB + " link set lo up");
    std::string devA = "va" + mSuffix;
    std::string devB = "vb" + mSuffix;
    if (aLink == kVeth) {
      Run("ip link add " + devA + " netns " + mA + " type veth peer name " + devB + " netns " + mB);
    } else {
      // The hub's tap in A, the wirefilter's tap in B; the filter delays
      // both ways.
      mVde = "/tmp/ovmfplab-" + mSuffix;
      Run("mkdir -p " + mVde);
      Run("ip netns exec " + mA + " vde_switch --daemon --hub --tap " + devA + " --sock " + mVde + "/sw --pidfile " +
          mVde + "/sw.pid");
      if (!ShellUntil("test -S " + mVde + "/sw/ctl")) mError += "vde_switch did not start\n";
      Run("ip netns exec " + mB + " wirefilter --daemon --pidfile " + mVde + "/wf.pid -v " + mVde +
          "/sw:tap://" + devB + " -d " + aDelay);
      if (!ShellUntil("ip -n " + mB + " link show dev " + devB)) mError += "wirefilter's tap did not appear\n";
    }
    Run("ip -n " + mA + " addr add 10.93.0.1/24 dev " + devA + " && ip -n " + mA + " link set " + devA + " up");
    Run("ip -n " + mB + " addr add 10.93.0.2/24 dev " + devB + " && ip -n " + mB + " link set " + devB + " up");
  }
  ~Lab() {
    for (const char* daemon : {"/wf.pid", "/sw.pid"}) {
      if (mVde.empty()) break;
      std::ifstream file(mVde + daemon);
      pid_t pid = 0;
      if (file >> pid && pid > 0) kill(pid, SIGTERM);
    }
    Shell("ip netns del " + mA);
    Shell("ip netns del " + mB);
    if (!mVde.empty()) Shell("rm -rf " + mVde);
  }
  const std::string& Error() const { return mError; }
  const std::string& A() const { return mA; }
  const std::string& B() const { return mB; }
  // Drops aPercent of the datagrams arriving in B.
  void DropInB(int aPercent) {
    Run("ip netns exec " + mB + " nft add table inet ovloss");
    Run("ip netns exec " + mB +
        " nft add chain inet ovloss input '{ type filter hook input priority 0; policy accept; }'");
    Run("ip netns exec " + mB + " nft add rule inet ovloss input meta l4proto udp numgen random mod 100 '<' " +
        std::to_string(aPercent) + " counter drop");
  }
  // Datagrams the rule of DropInB dropped.
  long Dropped() {
    std::string out = Shell("ip netns exec " + mB + " nft list chain inet ovloss input");
    size_t at = out.find("packets ");
    return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 8);
  }

 private:
  void Run(const std::string& aCommand) {
    int status = 0;
    std::string out = Shell(aCommand, &status);
    if (status != 0) mError += aCommand + ": " + out;
  }
  std::string mSuffix, mA, mB, mVde, mError;
};

// Alice in A sends to bob in B.
class MFPLab : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string refusal = NamespaceRefusal();
    if (!refusal.empty()) GTEST_SKIP() << "cannot create network namespaces: " << refusal;
    mAliceCallback.Trust("bob");
    mBobCallback.Trust("alice");
  }
  void Start(const Lab& aLab) {
    {
      InNamespace a(aLab.A());
      ASSERT_TRUE(a.Entered());
      mAlice = MFP_instance_create(0, mAliceCallback.Function(), mAliceCallback.Context());
    }
    {
      InNamespace b(aLab.B());
      ASSERT_TRUE(b.Entered());
      mBob = MFP_instance_create(0, mBobCallback.Function(), mBobCallback.Context());
    }
    ASSERT_TRUE(mAlice && mBob);
  }
  void Stop() {
    if (mAlice) MFP_instance_destroy(mAlice);
    if (mBob) MFP_instance_destroy(mBob);
    mAlice = mBob = nullptr;
  }
  void TearDown() override { Stop(); }
  // 16 MiB alice → bob; the time it took.
  int64_t SendSixteenMebibytes() {
    struct sockaddr_in local = {};
    socklen_t length = sizeof local;
    EXPECT_EQ(MFP_instance_local_address(mBob, reinterpret_cast<struct sockaddr*>(&local), &length), 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = local.sin_port;
    inet_pton(AF_INET, "10.93.0.2", &to.sin_addr);
    struct sockaddr_storage storage = {};
    memcpy(&storage, &to, sizeof to);
    int port = MFP_port_open(mBob, 7);
    int flow = MFP_flow_open(mAlice, &storage, 1, 0, "bob", 3, 7, 1 << 20, 1 << 20, 0, 0);
    EXPECT_GE(port, 0);
    EXPECT_GE(flow, 0);
    ovMFPTransferResult result = ovMFPTransfer::Run(mAlice, flow, mBob, port, kMessages, 1 << 20, kWaitMs);
    EXPECT_TRUE(result.accepted);
    EXPECT_FALSE(result.writerFailed);
    EXPECT_TRUE(result.intact) << "message " << result.received;
    EXPECT_EQ(result.received, kMessages);
    return result.milliseconds;
  }

  ovMFPTestCallback mAliceCallback{"alice", 21};
  ovMFPTestCallback mBobCallback{"bob", 22};
  MFP_instance_h mAlice = nullptr;
  MFP_instance_h mBob = nullptr;
};

TEST_F(MFPLab, SixteenMebibytesArriveInOrderThroughInputDrops) {
  for (int percent : {0, 5, 10}) {
    SCOPED_TRACE(percent);
    Lab lab(Lab::kVeth);
    ASSERT_EQ(lab.Error(), "");
    if (percent) lab.DropInB(percent);
    ASSERT_EQ(lab.Error(), "");
    Start(lab);
    int64_t ms = SendSixteenMebibytes();
    Stop();
    if (percent) {
      EXPECT_GT(lab.Dropped(), 0);
    }
    RecordProperty("ms_at_" + std::to_string(percent) + "_percent", std::to_string(ms));
    printf("%d %% input drop: 16 MiB in %lld ms, %ld datagrams dropped\n", percent, static_cast<long long>(ms),
           percent ? lab.Dropped() : 0L);
  }
}

TEST_F(MFPLab, SixteenMebibytesArriveInOrderThroughDelayAndJitter) {
  Lab lab(Lab::kDelay, "40+20");
  ASSERT_EQ(lab.Error(), "");
  Start(lab);
  int64_t ms = SendSixteenMebibytes();
  printf("40+-20 ms each way: 16 MiB in %lld ms\n", static_cast<long long>(ms));
}

}  // namespace
