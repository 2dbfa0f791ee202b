// Alice's stored packet for bob goes out once he is back, over real hosts
// beside the operator's stand-in: the hub takes one envelope for bob and
// refuses the next, which alice keeps as a "Packet" row; when bob's host
// comes back and his presence reaches alice, her storage resends the row
// on their session and deletes it once he acknowledged it. When his host
// dies before it acknowledged the resent packet, the row stays for his
// next return.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleHost.h"
#include "OperatorHosts.h"
#include "PrivateNetwork.h"
#include "ContactSeeder.h"
#include "SessionHosts.h"
#include "ovDeploymentSettings.h"

namespace {

namespace fs = std::filesystem;

const char kAlice[] = "alice@" OV_USERS_DOMAIN;
const char kBob[] = "bob@" OV_USERS_DOMAIN;

// What sqlite3 prints for aQuery on the profile's store, waiting while the
// running host holds its lock.
std::string Rows(const std::string& aProfile, const std::string& aQuery) {
  std::string out;
  ovtest::RunShell("sqlite3 -cmd '.timeout 30000' " + aProfile + "/ovelandi/resources.db \"" + aQuery + "\"", &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Rows' first answer that aDone accepts, else the last one at the
// deadline: a row changes when the acknowledgement comes, after the send
// returned.
std::string RowsUntil(const std::string& aProfile, const std::string& aQuery,
                      const std::function<bool(const std::string&)>& aDone) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string rows = Rows(aProfile, aQuery);
  while (!aDone(rows) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rows = Rows(aProfile, aQuery);
  }
  return rows;
}

std::string RowsOnce(const std::string& aProfile, const std::string& aQuery, const std::string& aExpected) {
  return RowsUntil(aProfile, aQuery, [&](const std::string& aRows) { return aRows == aExpected; });
}

// Alice and bob signed up and running (lab hosts, each the other's stored contact),
// bob's host killed under their session, and alice's second packet for
// him kept in her store because the hub refused it.
class PacketResendHost : public ::testing::Test {
 protected:
  void SetUp() override {
    OV_SKIP_WITHOUT_PRIVATE_NETWORK();
    ASSERT_EQ(mWorld.Error(), "");
    // The hub keeps one envelope for bob and refuses the next.
    fs::create_directories(mWorld.Dir() + "/hub");
    ovtest::OperatorWorld::WritePrefs(mWorld.Dir() + "/hub",
                                      {"user_pref(\"ovelandi.operator.offline_per_recipient\", 1);"});
    ASSERT_TRUE(mWorld.StartOperator()) << mWorld.Operator().Errors();
    ASSERT_EQ(mWorld.SignUp({"alice", "bob"}, "secret"), "");
    mAliceProfile = mWorld.Profile("alice", {ovtest::ContactPref(kBob)});
    mBobProfile = mWorld.Profile("bob", {ovtest::ContactPref(kAlice)});

    mAlice.SetExtension(mWorld.Extension());
    mBob.SetExtension(mWorld.Extension());
    ASSERT_TRUE(mAlice.Start("alice", mAliceProfile, mRelation)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", mBobProfile, mRelation)) << mBob.Error();
    ASSERT_EQ(mAlice.UserId(), kAlice);
    ASSERT_EQ(mBob.UserId(), kBob);
    ASSERT_EQ(mAlice.Ask("prime " + std::string(kBob) + " " + std::to_string(mBob.Port())), "ok");
    const std::string opened = mAlice.Ask("session " + std::string(kBob));
    ASSERT_EQ(opened.rfind("ok", 0), 0u) << opened << "\n" << mAlice.Log();
    ASSERT_TRUE(mAlice.WaitForLog("Observing session with peer " + std::string(kBob))) << mAlice.Log();
    ASSERT_EQ(Rows(mAliceProfile, "SELECT count(*) FROM _Packet"), "0");

    // Bob's host dies; both packets may go offline (level 3, bit 16): the
    // hub holds the first, refuses the second, and alice keeps that one.
    mBob.Kill(SIGKILL);
    ASSERT_EQ(mAlice.Ask("send " + std::string(kBob) + " 2 65539 64"), "ok") << mAlice.Log();
    const std::vector<ovtest::StatusLine> statuses = ovtest::ParseStatuses(mAlice.Call("statuses 2 60000"));
    ASSERT_EQ(statuses.size(), 2u) << mAlice.Log();
    for (const ovtest::StatusLine& status : statuses) EXPECT_EQ(status.status, 0x06680007u) << mAlice.Log();
    ASSERT_TRUE(mAlice.WaitForLog("will be stored localy")) << mAlice.Log();
    ASSERT_EQ(Rows(mAliceProfile, "SELECT DeliverTo FROM _Packet"), kBob) << mAlice.Log();
  }
  // Bob's host back on his profile; alice plans to resend what she keeps
  // for him once she has seen him online for a while (the aNth plan).
  void BobComesBack(int aNth) {
    ASSERT_TRUE(mBob.Start("bob", mBobProfile, mRelation)) << mBob.Error();
    const std::string planned = std::string("Local packet retransmiter to peer ") + kBob + " planed to start in 7500 ms";
    ASSERT_TRUE(WaitForCount(mAlice, planned, aNth)) << mAlice.Log() << "\nBOB\n" << mBob.Log();
  }
  // Waits until aHost's log holds aText aCount times.
  static bool WaitForCount(ovtest::LabHost& aHost, const std::string& aText, int aCount) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Count(aHost.Log(), aText) < aCount) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  static int Count(const std::string& aText, const std::string& aPart) {
    int count = 0;
    for (size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + aPart.size())) ++count;
    return count;
  }

  ovtest::ConsoleWorld mWorld;
  std::string mAliceProfile, mBobProfile;
  const std::vector<std::string> mRelation = {"--module", OV_CONTACT_SEEDER_MODULE};
  ovtest::LabHost mAlice, mBob;
};

TEST_F(PacketResendHost, TheRowTheHubRefusedReachesBobWhenHeIsBackAndLeavesOnHisAck) {
  BobComesBack(1);
  // Still here during the wait.
  EXPECT_EQ(Rows(mAliceProfile, "SELECT count(*) FROM _Packet"), "1");
  // The second packet (seq 1) is the one alice kept.
  const std::vector<std::string> received = mBob.Call("received 1 60000");
  ASSERT_GE(received.size(), 2u) << mAlice.Log() << "\nBOB\n" << mBob.Log();
  EXPECT_NE(std::find(received.begin() + 1, received.end(), "1"), received.end()) << received.at(0);
  ASSERT_TRUE(mAlice.WaitForLog(std::string("1 locally stored packets sent to peer ") + kBob)) << mAlice.Log();
  EXPECT_EQ(RowsOnce(mAliceProfile, "SELECT count(*) FROM _Packet", "0"), "0") << mAlice.Log();

  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
}

TEST_F(PacketResendHost, TheResentPacketIsKeptWhenBobsHostDiesBeforeHisAck) {
  const std::string row = Rows(mAliceProfile, "SELECT Id FROM _Packet");
  BobComesBack(1);
  // Bob's host stops before alice resends (his session acknowledges what
  // it reads at once): the packet reaches his socket, no ack comes back,
  // and his host dies with it.
  mBob.Kill(SIGSTOP);
  ASSERT_TRUE(WaitForCount(mAlice, std::string("1 locally stored packets sent to peer ") + kBob, 1)) << mAlice.Log();
  // Sent, not acknowledged: the row stays.
  EXPECT_EQ(Rows(mAliceProfile, "SELECT Id FROM _Packet"), row);
  mBob.Kill(SIGKILL);
  // The closed session hands it back to the storage (it may go offline);
  // the hub still refuses, so alice keeps it again, and only that copy.
  ASSERT_TRUE(WaitForCount(mAlice, "will be stored localy", 2)) << mAlice.Log();
  EXPECT_EQ(RowsOnce(mAliceProfile, "SELECT count(*), sum(Id = '" + row + "'), max(DeliverTo) FROM _Packet",
                     std::string("1|0|") + kBob),
            std::string("1|0|") + kBob)
      << mAlice.Log();

  // That copy is what goes out at his next return, and it leaves on his ack.
  BobComesBack(2);
  const std::vector<std::string> again = mBob.Call("received 1 60000");
  ASSERT_GE(again.size(), 2u) << mAlice.Log() << "\nBOB\n" << mBob.Log();
  EXPECT_NE(std::find(again.begin() + 1, again.end(), "1"), again.end()) << again.at(0);
  EXPECT_EQ(RowsOnce(mAliceProfile, "SELECT count(*) FROM _Packet", "0"), "0") << mAlice.Log();

  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
}

}  // namespace
