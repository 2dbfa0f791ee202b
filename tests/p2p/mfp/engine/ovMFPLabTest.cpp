// Two engine instances in network namespaces of the test's own, joined by
// a veth pair (or by a vde2 hub and wirefilter for delay and jitter): an
// ordered flow's messages arrive intact and in order while nftables drops
// a share of the datagrams in the receiver's input hook, and while every
// packet is held 40±20 ms each way.
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "NamespaceLab.h"
#include "ovMFPLab.h"
#include "ovMFPTestCallback.h"
#include "ovMFPTransfer.h"

namespace {

using ovtest::InNamespace;
using ovtest::NamespaceRefusal;
using Lab = ovtest::MFPLabLink;

constexpr int kWaitMs = 60000;
constexpr int kSixteenMebibytes = 16 * 1024;  // messages of 1 KiB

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
  // aMessages KiB alice → bob; the time it took.
  int64_t Send(int aMessages) {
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
    ovMFPTransferResult result = ovMFPTransfer::Run(mAlice, flow, mBob, port, aMessages, 1 << 20, kWaitMs);
    EXPECT_TRUE(result.accepted);
    EXPECT_FALSE(result.writerFailed);
    EXPECT_TRUE(result.intact) << "message " << result.received;
    EXPECT_EQ(result.received, aMessages);
    return result.milliseconds;
  }

  ovMFPTestCallback mAliceCallback{"alice", 21};
  ovMFPTestCallback mBobCallback{"bob", 22};
  MFP_instance_h mAlice = nullptr;
  MFP_instance_h mBob = nullptr;
};

struct DropCase {
  int percent;
  int messages;
};

void PrintTo(const DropCase& aCase, std::ostream* aOut) {
  *aOut << aCase.percent << " % of " << aCase.messages << " KiB";
}

class MFPLabDrops : public MFPLab, public ::testing::WithParamInterface<DropCase> {};

TEST_P(MFPLabDrops, OrderedFlowArrivesIntactAndInOrder) {
  const DropCase& c = GetParam();
  Lab lab(Lab::kVeth);
  ASSERT_EQ(lab.Error(), "");
  if (c.percent) lab.DropInB(c.percent);
  ASSERT_EQ(lab.Error(), "");
  Start(lab);
  int64_t ms = Send(c.messages);
  Stop();
  long dropped = c.percent ? lab.Dropped() : 0;
  if (c.percent) {
    EXPECT_GT(dropped, 0);
  }
  printf("%d %% input drop: %d KiB in %lld ms, %ld datagrams dropped\n", c.percent, c.messages,
         static_cast<long long>(ms), dropped);
}

// At 20 % a lost tail costs a whole time-out (1 s at least) with the
// window at its 3000-byte floor, some 40 datagrams a second: 128 KiB there.
INSTANTIATE_TEST_SUITE_P(Percent, MFPLabDrops,
                         ::testing::Values(DropCase{0, kSixteenMebibytes}, DropCase{5, kSixteenMebibytes},
                                           DropCase{10, kSixteenMebibytes}, DropCase{20, 128}),
                         [](const ::testing::TestParamInfo<DropCase>& aInfo) {
                           return "Drop" + std::to_string(aInfo.param.percent);
                         });

TEST_F(MFPLab, SixteenMebibytesArriveInOrderThroughDelayAndJitter) {
  Lab lab(Lab::kDelay, "40+20");
  ASSERT_EQ(lab.Error(), "");
  Start(lab);
  int64_t ms = Send(kSixteenMebibytes);
  Stop();
  printf("40+-20 ms each way: 16 MiB in %lld ms\n", static_cast<long long>(ms));
}

}  // namespace
