/*
 * Builds a two-namespace network with shell commands in the constructor and takes it down again in
 * the destructor. Run appends a failing command and its output to mError and carries on, so one
 * early failure can bring several entries and the link may be half built. DropInB has to come
 * before Dropped, which reads the counter of the rule that DropInB adds.
 */
#include "ovMFPLab.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "NamespaceLab.h"

namespace ovtest {

namespace {

// Waits until aCheck (a shell command) succeeds.
bool ShellUntil(const std::string& aCheck) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    Shell(aCheck, &status);
    if (status == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

MFPLabLink::MFPLabLink(Link aLink, const std::string& aDelay) {
  static int sCount = 0;
  // At most five digits of the process id keep the interface names within Linux's 15 characters:
  // process 1234567 names its first device "va34567x1". The counter separates links made by one
  // process.
  mSuffix = std::to_string(getpid() % 100000) + "x" + std::to_string(++sCount);
  mA = "ovma" + mSuffix;
  mB = "ovmb" + mSuffix;
  mDevA = "va" + mSuffix;
  mDevB = "vb" + mSuffix;
  Run("ip netns add " + mA + " && ip netns add " + mB);
  Run("ip -n " + mA + " link set lo up && ip -n " + mB + " link set lo up");
  if (aLink == kVeth) {
    Run("ip link add " + mDevA + " netns " + mA + " type veth peer name " + mDevB + " netns " + mB);
  } else {
    // The hub's tap in A, the wirefilter's tap in B; the filter delays
    // both ways.
    mVde = "/tmp/ovmfplab-" + mSuffix;
    Run("mkdir -p " + mVde);
    Run("ip netns exec " + mA + " vde_switch --daemon --hub --tap " + mDevA + " --sock " + mVde + "/sw --pidfile " +
        mVde + "/sw.pid");
    if (!ShellUntil("test -S " + mVde + "/sw/ctl")) mError += "vde_switch did not start\n";
    Run("ip netns exec " + mB + " wirefilter --daemon --pidfile " + mVde + "/wf.pid -v " + mVde + "/sw:tap://" +
        mDevB + " -d " + aDelay);
    // The address commands below need the device to exist.
    if (!ShellUntil("ip -n " + mB + " link show dev " + mDevB)) mError += "wirefilter's tap did not appear\n";
  }
  Run("ip -n " + mA + " addr add 10.93.0.1/24 dev " + mDevA + " && ip -n " + mA + " link set " + mDevA + " up");
  Run("ip -n " + mB + " addr add 10.93.0.2/24 dev " + mDevB + " && ip -n " + mB + " link set " + mDevB + " up");
}

MFPLabLink::~MFPLabLink() {
  if (!mVde.empty()) {
    for (const char* daemon : {"/wf.pid", "/sw.pid"}) {
      std::ifstream file(mVde + daemon);
      pid_t pid = 0;
      // A missing or unreadable pid file leaves 0, and kill(0) would signal the test's own process
      // group.
      if (file >> pid && pid > 0) kill(pid, SIGTERM);
    }
  }
  Shell("ip netns del " + mA);
  Shell("ip netns del " + mB);
  if (!mVde.empty()) Shell("rm -rf " + mVde);
}

void MFPLabLink::DropInB(int aPercent) {
  Run("ip netns exec " + mB + " nft add table inet ovloss");
  Run("ip netns exec " + mB + " nft add chain inet ovloss input '{ type filter hook input priority 0; policy accept; }'");
  // The generator yields 0 to 99, so "< 5" matches 5 % on average. The counter follows the match
  // and therefore counts only dropped datagrams.
  Run("ip netns exec " + mB + " nft add rule inet ovloss input meta l4proto udp numgen random mod 100 '<' " +
      std::to_string(aPercent) + " counter drop");
}

long MFPLabLink::Dropped() {
  std::string out = Shell("ip netns exec " + mB + " nft list chain inet ovloss input");
  size_t at = out.find("packets ");
  // Skips the 8 characters of "packets "; atol stops after the digits, so "packets 12 bytes 340"
  // gives 12.
  return at == std::string::npos ? -1 : std::atol(out.c_str() + at + 8);
}

void MFPLabLink::ShapeA(const std::string& aRate, const std::string& aBurst, const std::string& aLatency) {
  Run("ip netns exec " + mA + " tc qdisc add dev " + mDevA + " root tbf rate " + aRate + " burst " + aBurst +
      " latency " + aLatency);
}

void MFPLabLink::Run(const std::string& aCommand) {
  int status = 0;
  std::string out = Shell(aCommand, &status);
  if (status != 0) mError += aCommand + ": " + out;
}

}  // namespace ovtest
