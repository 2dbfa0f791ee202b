// Mediation between three real hosts: alice the initiator, carol the
// mediator holding bob's tunnel (bob opened it and names carol as his
// rendezvous server), bob the responder, whose MFP service is the double
// of MFPServiceDoubleModule.cpp. The hello's address is a UDP socket of
// the test, which sees the responder's hello arrive, echoing the tag.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"
#include "p2p/mfp/engine/ovMFPChunks.h"
#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

const std::string kTagHex = "00112233445566778899aabbccddeeff";

// A UDP socket on 127.0.0.1 standing for the initiator's engine.
class Sink {
 public:
  Sink() {
    mFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(mFd, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
  }
  ~Sink() { close(mFd); }
  int Port() const { return mPort; }
  // The next datagram within aMs (empty when none came).
  std::vector<uint8_t> Next(int aMs) {
    pollfd p{mFd, POLLIN, 0};
    if (poll(&p, 1, aMs) <= 0) return {};
    std::vector<uint8_t> datagram(8192);
    ssize_t n = recv(mFd, datagram.data(), datagram.size(), 0);
    datagram.resize(n > 0 ? size_t(n) : 0);
    return datagram;
  }

 private:
  int mFd = -1;
  int mPort = 0;
};

size_t Count(const std::string& aText, const std::string& aWhat) {
  size_t count = 0;
  for (size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1)) ++count;
  return count;
}

class MediationHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hosts stay off the built-in hub: carol is the only mediator.
    setenv("OV_SESSION_LAB_STAY_OFF_HUB", "1", 1);
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {"bob", "carol"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice", "carol"});
    const std::string carolProfile = world.MakeProfile("carol", {"alice", "bob"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty() || carolProfile.empty()) << world.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    mCarolId = world.UserId("carol");
    ASSERT_TRUE(mCarol.Start("carol", carolProfile)) << mCarol.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile, {"--module", OV_MFP_SERVICE_DOUBLE_MODULE})) << mBob.Error();
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    // The MFP start-up's registration is not there yet: the lab makes it.
    for (LabHost* host : {&mAlice, &mBob, &mCarol}) ASSERT_EQ(host->Ask("mregister"), "ok");
    const std::string carolPort = std::to_string(mCarol.Port());
    ASSERT_EQ(mAlice.Ask("primeany " + mCarolId + " " + carolPort), "ok");
    // Bob's host information names carol as his rendezvous server.
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port()) + " " + mCarolId), "ok");
    ASSERT_EQ(mBob.Ask("primeany " + mCarolId + " " + carolPort), "ok");
    ASSERT_EQ(mCarol.Ask("primeany " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mBob.Ask("rendezvous " + mCarolId), "ok");
    // Bob's tunnel to carol, kept up by a channel it holds open.
    ASSERT_EQ(mBob.Ask("connections " + mCarolId + " 1 mux"), "ok 1");
    ASSERT_TRUE(WaitForTunnel(mCarol, mBobId)) << "carol holds no tunnel to bob";
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "carol:\n" << mCarol.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
    mBob.Ask("release");
    EXPECT_EQ(mAlice.Stop(), 0);
    EXPECT_EQ(mBob.Stop(), 0);
    EXPECT_EQ(mCarol.Stop(), 0);
  }
  static bool WaitForTunnel(LabHost& aHost, const std::string& aPeer) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (aHost.Ask("tunnel " + aPeer) == "ok none") {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The responder hello in a datagram of the test callback's identity
  // cipher: its echo, or "" when the datagram is something else.
  static std::string EchoOf(const std::vector<uint8_t>& aDatagram) {
    const size_t at = ovMFPPacket::kTagSize + ovMFPPacket::kHeaderSize;
    if (aDatagram.size() <= at) return "";
    ovMFPChunks::Chunk chunk{};
    if (!ovMFPChunks::ReadChunk(aDatagram.data() + at, aDatagram.size() - at, &chunk)) return "";
    if (chunk.type != ovMFPChunks::kResponderHello) return "";
    ovMFPChunks::ResponderHello hello{};
    if (!ovMFPChunks::DecodeResponderHello(chunk.payload, chunk.length, &hello)) return "";
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < hello.echo.length; ++i) {
      hex.push_back(kDigits[hello.echo.data[i] >> 4]);
      hex.push_back(kDigits[hello.echo.data[i] & 15]);
    }
    return hex;
  }

  LabHost mAlice, mBob, mCarol;
  std::string mAliceId, mBobId, mCarolId;
};

TEST_F(MediationHosts, TheHelloTravelsThroughTheMediatorAndTheResponderAnswersTheInitiator) {
  Sink sink;
  // "fwd" to carol, "hlo" on bob's tunnel, the double's hello, "stat" 0.
  ASSERT_EQ(mAlice.Ask("mediate " + mBobId + " " + std::to_string(sink.Port()) + " 7 " + kTagHex), "ok 00000000");
  const std::vector<uint8_t> datagram = sink.Next(60000);
  ASSERT_FALSE(datagram.empty()) << "no hello reached the initiator's address";
  EXPECT_EQ(EchoOf(datagram), kTagHex);
  EXPECT_TRUE(mBob.WaitForLog("Got hello ver 7, tag " + kTagHex + ", from 127.0.0.1"));
  EXPECT_TRUE(mBob.WaitForLog("mfp double: hello ver 7 of 16 bytes"));
  EXPECT_TRUE(mBob.WaitForLog("Accepted transport from " + mCarolId));
  EXPECT_TRUE(mCarol.WaitForLog("Accepted transport from " + mAliceId));
  EXPECT_TRUE(mCarol.WaitForLog("Forwarding to " + mBobId));
  EXPECT_TRUE(mAlice.WaitForLog("Sent request through " + mCarolId + " to " + mBobId));

  // A responder the mediator holds no tunnel to: NS_ERROR_NOT_AVAILABLE.
  const std::string dave = SessionWorld::Get().UserId("dave");
  ASSERT_EQ(mAlice.Ask("prime " + dave + " 1 " + mCarolId), "ok");
  EXPECT_EQ(mAlice.Ask("mediate " + dave + " " + std::to_string(sink.Port()) + " 7 " + kTagHex), "ok 80040111");
  EXPECT_TRUE(mCarol.WaitForLog("There is no connection with destination peer " + dave + ", mediatior gives up"));

  // A responder whose rendezvous server is alice herself: refused at once,
  // nothing sent.
  const std::string erin = SessionWorld::Get().UserId("erin");
  ASSERT_EQ(mAlice.Ask("prime " + erin + " 1 " + mAliceId), "ok");
  const size_t accepted = Count(mCarol.Log(), "Accepted transport from");
  EXPECT_EQ(mAlice.Ask("mediate " + erin + " " + std::to_string(sink.Port()) + " 7 " + kTagHex), "ok 86680006");
  EXPECT_EQ(Count(mAlice.Log(), "Sent request through"), 2u);
  EXPECT_EQ(Count(mCarol.Log(), "Accepted transport from"), accepted);
  // Only the one hello came.
  EXPECT_TRUE(sink.Next(500).empty());
}

TEST_F(MediationHosts, ForwardedHellosAreTakenOnlyFromTheRendezvousServerOverSecuredConnections) {
  Sink sink;
  const std::string port = std::to_string(sink.Port());
  // Alice is no rendezvous server of bob's: her "hlo" gets no answer and
  // no hello goes out.
  std::string answer = mAlice.Ask("mraw " + mBobId + " direct hlo " + port + " " + kTagHex);
  EXPECT_EQ(answer.rfind("ok closed ", 0), 0u) << answer;
  EXPECT_TRUE(mBob.WaitForLog("Hello forwarded by " + mAliceId + " refused"));

  // An unsecured connection to bob's shared port: refused, nothing read.
  {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(mBob.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string hello = "d3:cmd3:hlo8:initAddr10:127.0.0.1" + std::string(1, '\0') +
                        "12:initAddrPorti" + port + "e12:initAddrSizei10e3:tag16:" + std::string(16, 'x') +
                        "7:tagSizei16e3:veri7ee";
    std::string bytes = "@ovelandi/mfp_mediation";
    const uint32_t length = htonl(uint32_t(hello.size()));
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes += hello;
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    // The host closes it without an answer.
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 60000), 0);
    char buffer[64];
    EXPECT_LE(recv(fd, buffer, sizeof buffer, 0), 0);
    close(fd);
  }
  EXPECT_TRUE(mBob.WaitForLog("Transport not secured, ignoring accepted protocol"));

  // A "tagSize" far beyond the 16 tag bytes: refused before allocating.
  answer = mAlice.Ask("mraw " + mCarolId + " mux fwd " + port + " " + kTagHex + " 4294967295 " + mBobId);
  EXPECT_EQ(answer.rfind("ok closed ", 0), 0u) << answer;
  EXPECT_TRUE(mCarol.WaitForLog("NS_ENSURE_TRUE(tagSize) failed"));
  // A status where a request belongs: refused.
  answer = mAlice.Ask("mraw " + mCarolId + " mux stat " + port + " " + kTagHex);
  EXPECT_EQ(answer.rfind("ok closed ", 0), 0u) << answer;
  EXPECT_TRUE(mCarol.WaitForLog("NS_ENSURE_TRUE(mState == eWaitResponse) failed"));

  // Nothing reached bob's engine and no hello went anywhere.
  EXPECT_EQ(Count(mBob.Log(), "Got hello ver"), 0u);
  EXPECT_EQ(Count(mBob.Log(), "mfp double:"), 0u);
  EXPECT_TRUE(sink.Next(500).empty());
}

}  // namespace
