// Source exchange between two real hosts, alice and bob, over their
// session: a SourceRequest brings bob's cached sources to alice, whose
// waiting provider hands the new source out; updates for files a host
// lacks, packets of other names and oversized updates are refused or cut
// as a peer may send them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

const char kNamespace[] = "urn:Ovelandi:Source.Exchange.Service";
const char kResourceNs[] = "http://www.ovelandi.org/schemas/resource";

std::string Hex(const std::string& aText) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : aText) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

std::string Request(const std::string& aId) {
  return std::string("<SourceRequest xmlns=\"") + kNamespace + "\"><ResourceId>" + aId + "</ResourceId></SourceRequest>";
}

std::string Update(const std::string& aId, const std::vector<std::string>& aNames) {
  std::string text = std::string("<SourceUpdate xmlns=\"") + kNamespace + "\"><Source xmlns=\"" + kResourceNs + "\">";
  for (const std::string& name : aNames) text += "<PeerCommonName>" + name + "</PeerCommonName>";
  return text + "</Source><ResourceId>" + aId + "</ResourceId></SourceUpdate>";
}

class SourceHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    const std::string aliceProfile = world.MakeProfile("alice", {"bob"});
    const std::string bobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(aliceProfile.empty() || bobProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", aliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", bobProfile)) << mBob.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    mCarolId = world.UserId("carol");
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mBob.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
    ASSERT_EQ(mAlice.Ask("session " + mBobId), "ok " + mBobId + " " + mBobId + " " + mBobId);
    ASSERT_EQ(mBob.Ask("find " + mAliceId), "ok " + mAliceId + " " + mAliceId + " " + mAliceId);
    // The file both hold: the first resource of each fresh profile, so
    // both give it the same id.
    const std::string made = mBob.Ask("srcfile");
    ASSERT_EQ(made.rfind("ok ", 0), 0u) << made;
    mFile = made.substr(3);
    ASSERT_EQ(mAlice.Ask("srcfile"), "ok " + mFile);
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
  }

  LabHost mAlice, mBob;
  std::string mAliceId, mBobId, mCarolId, mFile;
};

TEST_F(SourceHosts, AlicesRequestBringsBobsSourcesToHerWaitingProvider) {
  ASSERT_EQ(mBob.Ask("srcadd " + mFile + " " + mBobId), "ok");
  ASSERT_EQ(mAlice.Ask("srcnames " + mFile), "ok 0");
  // Alice knows no source: her provider waits.
  ASSERT_EQ(mAlice.Ask("srcquery " + mFile), "ok");
  EXPECT_EQ(mAlice.Call("srcfound 1 0").at(0), "ok 0");
  // Bob answers her request with his cache, which she stores; the new
  // source reaches the waiting provider.
  EXPECT_EQ(mAlice.Ask("xsend " + mBobId + " 0 " + Hex(Request(mFile))), "ok 00000000");
  const std::vector<std::string> found = mAlice.Call("srcfound 1 60000");
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0], "ok 1");
  EXPECT_EQ(found[1], "00000000 " + mBobId);
  EXPECT_EQ(mAlice.Ask("srcnames " + mFile), "ok 1 " + mBobId);
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

TEST_F(SourceHosts, UpdatesForMissingFilesAndOtherNamesAreRefused) {
  EXPECT_EQ(mBob.Ask("xsend " + mAliceId + " 0 " + Hex(Update("ovelandi:987654321", {mCarolId}))), "ok 86690002");
  EXPECT_EQ(mAlice.Ask("srcnames " + mFile), "ok 0");
  const std::string other = std::string("<SourceQuery xmlns=\"") + kNamespace + "\"><ResourceId>" + mFile +
                            "</ResourceId></SourceQuery>";
  EXPECT_EQ(mBob.Ask("xsend " + mAliceId + " 0 " + Hex(other)), "ok 86680001");
  // A request for a file with no cache gets no answer but its status.
  EXPECT_EQ(mBob.Ask("xsend " + mAliceId + " 0 " + Hex(Request(mFile))), "ok 80040111");
  EXPECT_EQ(mAlice.Ask("srcnames " + mFile), "ok 0");
}

TEST_F(SourceHosts, AnUpdateOfTenThousandNamesLeavesTheCacheAtItsLimit) {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) names.push_back("p" + std::to_string(i) + "@users.test");
  EXPECT_EQ(mAlice.Ask("xsend " + mBobId + " 0 " + Hex(Update(mFile, names))), "ok 00000000");
  const std::string stored = mBob.Ask("srcnames " + mFile);
  EXPECT_EQ(stored.rfind("ok 256 p0@users.test p1@users.test", 0), 0u) << stored;
}

// The same from a python3 peer of the PKI (no host of its own) speaking
// to bob's shared port by hand.
TEST_F(SourceHosts, APeerSendingTenThousandNamesLeavesTheLimit) {
  std::string output;
  const std::string command = std::string("/usr/bin/python3 ") + OV_SOURCE_PEER + " 127.0.0.1 " +
                              std::to_string(mBob.Port()) + " " + SessionWorld::Get().Pki() + " carol " + mFile +
                              " 10000";
  ASSERT_EQ(ovtest::RunShell(command, &output), 0) << output;
  EXPECT_NE(output.find("ack=41,0\n"), std::string::npos) << output;
  const std::string stored = mBob.Ask("srcnames " + mFile);
  EXPECT_EQ(stored.rfind("ok 256 n0@users.test n1@users.test", 0), 0u) << stored;
}

}  // namespace
