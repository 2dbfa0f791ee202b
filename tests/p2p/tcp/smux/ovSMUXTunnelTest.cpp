// A tunnel against a peer that speaks raw frames on a loopback socket: the
// signatures, channels both ways, the channel ids, the frames for unknown
// channels, sweeps, RSTs that cannot pile up, keep-alive, silence, a
// stalled channel and the automatic close, on a clock the test moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "SmuxTestSupport.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "ovModuleTestSupport.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;
using smuxtest::Frame;

const std::string kPlain = "@ovelandi/smux";

class TunnelTest : public ::testing::Test {
 protected:
  void StartAcceptor(bool aRobust = false) {
    mTunnel = new ovSMUXTunnel(nullptr, aRobust, &mClock);
    nsresult rv = NS_ERROR_FAILURE;
    mQueue.Run([&] {
      rv = mTunnel->Init();
      if (NS_SUCCEEDED(rv)) rv = mTunnel->StartAcceptor(NS_LITERAL_CSTRING("alice"), mPeer.Master(), mQueue.Queue(), mAcceptor, 0);
    });
    ASSERT_EQ(NS_OK, rv);
  }
  void StartOpener() {
    mTunnel = new ovSMUXTunnel(nullptr, false, &mClock);
    nsresult rv = NS_ERROR_FAILURE;
    mQueue.Run([&] {
      rv = mTunnel->Init();
      if (NS_SUCCEEDED(rv)) rv = mTunnel->StartOpener(NS_LITERAL_CSTRING("bob"), mPeer.Master(), mQueue.Queue(), mAcceptor, 0);
    });
    ASSERT_EQ(NS_OK, rv);
  }
  void TearDown() override {
    if (getenv("SMUX_DEBUG_LOG")) {
      for (const std::string& line : ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogText(), "tcp"))
        printf("%s\n", line.c_str());
    }
    for (auto& wrapper : mAcceptor->Accepted()) wrapper->Close();
    for (auto& requester : mRequesters) {
      if (nsCOMPtr<ovISocketWrapper> wrapper = requester->Wrapper()) wrapper->Close();
    }
    mPeer.Close();
    if (mTunnel) {
      EXPECT_TRUE(WaitFor([&] { return mTunnel->GetRole() == ovSMUXTunnel::kClosed; }));
    }
    mQueue.Run([] {});
    mTunnel = nullptr;
    mQueue.Stop();
  }
  // Runs on the socket thread and waits.
  template <class F>
  auto OnQueue(F aWork) {
    decltype(aWork()) result{};
    mQueue.Run([&] { result = aWork(); });
    return result;
  }
  // The next frame must be this one.
  void Expect(PRUint32 aWord, const std::string& aPayload = std::string()) {
    PRUint32 word = 0;
    std::string payload;
    ASSERT_TRUE(mPeer.NextFrame(&word, &payload)) << std::hex << aWord;
    EXPECT_EQ(aWord, word);
    EXPECT_EQ(aPayload, payload);
  }
  // The peer opens channel aId and the tunnel hands it over.
  nsCOMPtr<ovISocketWrapper> OpenFromPeer(PRUint8 aId) {
    const int before = mAcceptor->mCount.load();
    EXPECT_TRUE(mPeer.Send(Frame(0x200 | aId)));
    Expect(0x200 | aId);
    EXPECT_TRUE(WaitFor([&] { return mAcceptor->mCount.load() == before + 1; }));
    auto accepted = mAcceptor->Accepted();
    return accepted.empty() ? nullptr : accepted.back();
  }
  nsCOMPtr<smuxtest::Requester> Request() {
    nsCOMPtr<smuxtest::Requester> requester = new smuxtest::Requester();
    EXPECT_EQ(NS_OK, mTunnel->RequestChannel(requester));
    mRequesters.push_back(requester);
    return requester;
  }
  // Moves the clock on tick by tick, letting each tick run.
  void Pass(PRUint32 aMilliseconds) {
    for (PRUint32 passed = 0; passed < aMilliseconds; passed += 5000) {
      mClock.Advance(5000);
      mQueue.Run([] {});
    }
  }

  ovtest::QueueThread mQueue;
  smuxtest::TestClock mClock;
  smuxtest::RawPeer mPeer;
  nsCOMPtr<smuxtest::Acceptor> mAcceptor = new smuxtest::Acceptor();
  nsRefPtr<ovSMUXTunnel> mTunnel;
  std::vector<nsCOMPtr<smuxtest::Requester>> mRequesters;
};

TEST_F(TunnelTest, TheOpenerSendsItsSignatureAndAKeepAliveOverADirectMaster) {
  StartOpener();
  ASSERT_EQ(NS_OK, mTunnel->Configure(nullptr, mPeer.Master(), nullptr));
  EXPECT_EQ(kPlain, mPeer.Receive(kPlain.size()));
  Expect(0x1F00);
  // Its channels are even from 2; the peer's answer hands one over.
  auto requester = Request();
  Expect(0x202);
  ASSERT_TRUE(mPeer.Send(Frame(0x202)));
  ASSERT_TRUE(WaitFor([&] { return requester->mCount.load() == 1; }));
  ASSERT_EQ(NS_OK, requester->mStatus.load());
  nsCString fashion;
  requester->Wrapper()->GetConnectionFashion(fashion);
  EXPECT_STREQ("mux", fashion.get());
  auto second = Request();
  Expect(0x204);
  // A SYN of the opener's parity that nobody waits for is refused.
  ASSERT_TRUE(mPeer.Send(Frame(0x206)));
  Expect(0x806);
  EXPECT_TRUE(mTunnel->GetRole() == ovSMUXTunnel::kOpener);
}

TEST_F(TunnelTest, ChannelsCarryBytesBothWaysAndEmptyPayloadsKeepThem) {
  StartAcceptor();
  ASSERT_TRUE(mPeer.Send(kPlain));
  nsCOMPtr<ovISocketWrapper> channel = OpenFromPeer(2);
  ASSERT_TRUE(channel);
  nsCString fashion;
  channel->GetConnectionFashion(fashion);
  EXPECT_STREQ("mux", fashion.get());
  ASSERT_TRUE(mPeer.Send(Frame(2, "hello") + Frame(2, "") + Frame(2, " again")));
  EXPECT_EQ("hello again", smuxtest::ReadChannel(channel, 11));
  ASSERT_TRUE(smuxtest::WriteChannel(channel, "world"));
  Expect(2, "world");
  // The acceptor's own channels are odd from 3.
  auto requester = Request();
  Expect(0x203);
  ASSERT_TRUE(mPeer.Send(Frame(0x203)));
  ASSERT_TRUE(WaitFor([&] { return requester->mCount.load() == 1; }));
  ASSERT_TRUE(requester->Wrapper());
  ASSERT_TRUE(mPeer.Send(Frame(3, "three")));
  EXPECT_EQ("three", smuxtest::ReadChannel(requester->Wrapper(), 5));
  EXPECT_EQ(2u, OnQueue([&] { return mTunnel->ChannelCount(); }));
}

TEST_F(TunnelTest, FinAndRstForUnknownChannelsAreIgnored) {
  StartAcceptor();
  ASSERT_TRUE(mPeer.Send(kPlain + Frame(0x428) + Frame(0x82A) + Frame(0x400) + Frame(0x801)));
  nsCOMPtr<ovISocketWrapper> channel = OpenFromPeer(4);
  ASSERT_TRUE(channel);
  EXPECT_EQ(ovSMUXTunnel::kAcceptor, mTunnel->GetRole());
}

TEST_F(TunnelTest, HalfCloseKeepsTheOtherWay) {
  StartAcceptor();
  ASSERT_TRUE(mPeer.Send(kPlain));
  nsCOMPtr<ovISocketWrapper> channel = OpenFromPeer(2);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(mPeer.Send(Frame(2, "last") + Frame(0x402)));
  EXPECT_EQ("last", smuxtest::ReadChannel(channel, 100));
  ASSERT_TRUE(smuxtest::WriteChannel(channel, "reply"));
  Expect(2, "reply");
  // The upper level closes its side too: FIN, and the channel goes.
  channel->Close();
  Expect(0x402);
  EXPECT_TRUE(WaitFor([&] { return OnQueue([&] { return mTunnel->ChannelCount(); }) == 0; }));
}

TEST_F(TunnelTest, PayloadForAChannelClosedAboveIsSweptWithOneRst) {
  StartAcceptor();
  ASSERT_TRUE(mPeer.Send(kPlain));
  nsCOMPtr<ovISocketWrapper> channel = OpenFromPeer(2);
  ASSERT_TRUE(channel);
  channel->Close();
  Expect(0x402);
  ASSERT_TRUE(mPeer.Send(Frame(2, std::string(5000, 'a')) + Frame(2, "b") + Frame(2, "c")));
  Expect(0x802);
  // The framing held: the next channel opens, and no second RST came first.
  nsCOMPtr<ovISocketWrapper> next = OpenFromPeer(6);
  EXPECT_TRUE(next);
}

TEST_F(TunnelTest, UnansweredSynsCannotGrowTheQueue) {
  StartAcceptor();
  mPeer.ShrinkReceiveBuffer();
  std::string flood = kPlain;
  for (int i = 0; i < 200000; ++i) flood += Frame(0x203);
  ASSERT_TRUE(mPeer.Send(flood));
  // Every SYN has been read once the tunnel takes a frame after them.
  nsCOMPtr<ovISocketWrapper> probe;
  ASSERT_TRUE(mPeer.Send(Frame(0x204)));
  ASSERT_TRUE(WaitFor([&] { return mAcceptor->mCount.load() == 1; }));
  EXPECT_LE(OnQueue([&] { return mTunnel->QueuedFrames(); }), 2u);
  EXPECT_EQ(ovSMUXTunnel::kAcceptor, mTunnel->GetRole());
}

TEST_F(TunnelTest, KeepAliveAnswersAndSilenceCloses) {
  StartAcceptor();
  ASSERT_TRUE(mPeer.Send(kPlain + Frame(0x1F00)));
  ASSERT_TRUE(WaitFor([&] { return mTunnel->KeepAliveRunning(); }));
  // Six ticks without output: one keep-alive.
  Pass(30000);
  Expect(0x1F00);
  EXPECT_EQ(ovSMUXTunnel::kAcceptor, mTunnel->GetRole());
  Pass(35000);
  EXPECT_TRUE(mPeer.Ended());
  EXPECT_EQ(ovSMUXTunnel::kClosed, mTunnel->GetRole());
}

TEST_F(TunnelTest, AFullPipeResetsItsChannelNotTheTunnel) {
  StartAcceptor();
  ASSERT_TRUE(mPeer.Send(kPlain + Frame(0x1F00)));
  ASSERT_TRUE(WaitFor([&] { return mTunnel->KeepAliveRunning(); }));
  nsCOMPtr<ovISocketWrapper> stalled = OpenFromPeer(2);
  ASSERT_TRUE(stalled);
  // Nobody reads channel 2; its pipe holds 4096 bytes.
  ASSERT_TRUE(mPeer.Send(Frame(2, std::string(4000, 'x')) + Frame(2, std::string(4000, 'y')) + Frame(0x204)));
  // The tunnel holds back once the pipe is full (it then waits for room).
  ASSERT_TRUE(WaitFor([&] { return OnQueue([&] { return mTunnel->Stalled(); }); }));
  Pass(55000);
  EXPECT_EQ(ovSMUXTunnel::kAcceptor, mTunnel->GetRole());
  EXPECT_EQ(1, mAcceptor->mCount.load());
  Pass(10000);
  EXPECT_EQ(ovSMUXTunnel::kAcceptor, mTunnel->GetRole());
  PRUint32 word = 0;
  std::string payload;
  bool reset = false;
  while (!reset && mPeer.NextFrame(&word, &payload)) {
    reset = word == 0x802;
  }
  EXPECT_TRUE(reset);
  // The frames behind the stalled one were read: channel 4 opened.
  EXPECT_TRUE(WaitFor([&] { return mAcceptor->mCount.load() == 2; }));
  ASSERT_TRUE(mPeer.Send(Frame(0x1F00)));
  Pass(30000);
  EXPECT_EQ(ovSMUXTunnel::kAcceptor, mTunnel->GetRole());
}

TEST_F(TunnelTest, TheAcceptorClosesByItselfUnlessHeld) {
  StartAcceptor();
  ASSERT_TRUE(mPeer.Send(kPlain));
  EXPECT_EQ(1, mClock.Pending("autoclose"));
  nsCOMPtr<nsISupports> reference;
  ASSERT_EQ(NS_OK, mTunnel->HoldReference(getter_AddRefs(reference)));
  mClock.Advance(60000);
  mQueue.Run([] {});
  EXPECT_EQ(ovSMUXTunnel::kAcceptor, mTunnel->GetRole());
  // A channel cancels the plan; its end plans it again.
  nsCOMPtr<ovISocketWrapper> channel = OpenFromPeer(2);
  ASSERT_TRUE(channel);
  EXPECT_EQ(0, mClock.Pending("autoclose"));
  ASSERT_TRUE(mPeer.Send(Frame(0x802)));
  ASSERT_TRUE(WaitFor([&] { return mClock.Pending("autoclose") == 1; }));
  reference = nullptr;
  mClock.Advance(60000);
  EXPECT_TRUE(mPeer.Ended());
  EXPECT_EQ(ovSMUXTunnel::kClosed, mTunnel->GetRole());
}

TEST_F(TunnelTest, AnAcceptorOutOfIdsAsksForASubsequentTunnel) {
  StartAcceptor();
  ASSERT_TRUE(mPeer.Send(kPlain));
  for (int i = 0; i < 128; ++i) Request();
  // The control word overtakes the SYNs still queued.
  std::vector<PRUint32> words;
  PRUint32 word = 0;
  std::string payload;
  for (int i = 0; i < 128 && mPeer.NextFrame(&word, &payload); ++i) words.push_back(word);
  std::sort(words.begin(), words.end());
  std::vector<PRUint32> expected = {0x100};
  for (PRUint32 id = 3; id <= 255; id += 2) expected.push_back(0x200 | id);
  EXPECT_EQ(expected, words);
  EXPECT_EQ(127u, OnQueue([&] { return mTunnel->ChannelCount(); }));
}

TEST_F(TunnelTest, TheRobustSignatureIsChecked) {
  StartAcceptor(true);
  ASSERT_TRUE(mPeer.Send(kPlain + "1234567"));
  EXPECT_TRUE(mPeer.Ended());
  EXPECT_EQ(ovSMUXTunnel::kClosed, mTunnel->GetRole());
}

}  // namespace
