// A product torrent between two real hosts over TLS: bob shares a File (the
// data appender runs every plug-in over it, the torrent generator among
// them); alice gets a copy of that resource with a "Source" naming bob and
// downloads it through her download manager, HTTP and BitTorrent side by
// side, to a file equal to bob's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerProcess.h"
#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::LtPeer;
using ovtest::SessionWorld;

constexpr long long kSize = 20ll * 1024 * 1024;

std::vector<std::string> Words(const std::string& aLine) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < aLine.size()) {
    size_t end = aLine.find(' ', at);
    if (end == std::string::npos) end = aLine.size();
    if (end > at) words.push_back(aLine.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

class ProductTorrentHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mAliceProfile = world.MakeProfile("alice", {"bob"});
    mBobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(mAliceProfile.empty() || mBobProfile.empty()) << world.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
  }
  void StartHosts(const std::vector<std::string>& aBobArguments) {
    ASSERT_TRUE(mAlice.Start("alice", mAliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", mBobProfile, aBobArguments)) << mBob.Error();
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mBob.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
  }
  // Bob's shared File, its torrent made by his appender: his data's path,
  // the piece length and hashes.
  void Share(const std::string& aHash) {
    const std::string made = mBob.Ask("httppublish " + aHash + " " + std::to_string(kSize));
    const std::vector<std::string> words = Words(made);
    ASSERT_GE(words.size(), 3u) << made;
    ASSERT_EQ(words[0], "ok") << made;
    mBobPath = made.substr(made.find(' ', 3) + 1);
    const std::vector<std::string> torrent = Words(mBob.Ask("btappend " + words[1] + " 60000"));
    ASSERT_EQ(torrent.size(), 3u);
    ASSERT_EQ(torrent[0], "ok") << torrent[1];
    mPieceLength = torrent[1];
    mPieceHashes = torrent[2];
  }
  // The pieces bob's generator made: 20 MiB / 2048 is below the smallest
  // piece, 128 KiB; each hash a plain SHA-1 of that piece of his data.
  void ExpectBobsPieces() {
    EXPECT_EQ(mPieceLength, "131072");
    std::string output;
    const std::string script =
        "import hashlib,sys\n"
        "p=int(sys.argv[2]); d=open(sys.argv[1],'rb').read()\n"
        "print(''.join(hashlib.sha1(d[i:i+p]).hexdigest() for i in range(0,len(d),p)))\n";
    ASSERT_EQ(ovtest::RunShell("/usr/bin/python3 -c \"" + script + "\" '" + mBobPath + "' " + mPieceLength, &output),
              0)
        << output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    EXPECT_EQ(mPieceHashes, output);
  }
  // Alice's copy of the resource, downloading: its id.
  std::string Copy(const std::string& aHash) {
    const std::string copied =
        mAlice.Ask("btcopy " + aHash + " " + std::to_string(kSize) + " " + mPieceLength + " " + mPieceHashes + " " +
                   mBobId);
    EXPECT_EQ(copied.rfind("ok ", 0), 0u) << copied;
    return copied.size() > 3 ? copied.substr(3) : std::string();
  }
  void ExpectEqualToBob(const std::string& aId) {
    const std::string path = mAlice.Ask("httppath " + aId);
    ASSERT_EQ(path.rfind("ok ", 0), 0u) << path;
    std::string output;
    EXPECT_EQ(ovtest::RunShell("cmp '" + mBobPath + "' '" + path.substr(3) + "'", &output), 0) << output;
  }

  LabHost mAlice, mBob;
  std::string mAliceProfile, mBobProfile, mAliceId, mBobId;
  std::string mBobPath, mPieceLength, mPieceHashes;
};

TEST_F(ProductTorrentHosts, AliceDownloadsBobsSharedFileOverHttpAndBitTorrent) {
  ASSERT_NO_FATAL_FAILURE(StartHosts({}));
  const std::string hash = "lab-product-20m-0001";
  ASSERT_NO_FATAL_FAILURE(Share(hash));
  ASSERT_NO_FATAL_FAILURE(ExpectBobsPieces());
  ASSERT_EQ(mBob.Ask("httplisten"), "ok");
  const std::string id = Copy(hash);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(mAlice.Ask("httpwait " + id + " 1024 120000"), "ok 1024") << mAlice.Ask("btcopied");
  ASSERT_NO_FATAL_FAILURE(ExpectEqualToBob(id));
  // Both protocols ran: bob's upload manager served alice over HTTP, and
  // alice's torrent context knew bob as a peer.
  const std::vector<std::string> uploads = Words(mBob.Ask("httpuploads"));
  ASSERT_EQ(uploads.size(), 4u);
  EXPECT_NE(uploads[1], "start=0");
  const std::string copied = mAlice.Ask("btcopied");
  EXPECT_EQ(copied.rfind("ok downloaded=", 0), 0u) << copied;
  EXPECT_EQ(copied.find(" known=0"), std::string::npos) << copied;

  // A plain-TCP peer asking either host for the torrent is dropped after
  // the handshake's first 28 bytes; one with alice's certificate over TLS
  // gets bob's whole handshake.
  struct Row {
    const char* mWho;  // "-": plain TCP, else the certificate's name
    LabHost* mHost;
    const char* mPrefix;
  };
  const Row rows[] = {
      {"-", &mBob, "answer 28 closed"},
      {"-", &mAlice, "answer 28 closed"},
      {"alice", &mBob, "answer 68"},
  };
  std::string infoHash;
  for (unsigned char c : hash) {
    static const char kDigits[] = "0123456789abcdef";
    infoHash += kDigits[c >> 4];
    infoHash += kDigits[c & 15];
  }
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row& row = rows[i];
    LtPeer probe(OV_HOSTILE_PEER);
    ASSERT_TRUE(probe.Start(mAliceProfile + "/probe-" + std::to_string(i) + ".out",
                            {"probe", "127.0.0.1", std::to_string(row.mHost->Port()), SessionWorld::Get().Pki(),
                             row.mWho, infoHash}));
    const std::string line = probe.Line({"answer", "Traceback"}, 60);
    EXPECT_EQ(line.rfind(row.mPrefix, 0), 0u) << i << ": " << line << probe.Output();
  }
}

// Bob's publish side keeps every HTTP request and never answers: alice's
// BitTorrent instance alone brings the file, every piece checked.
TEST_F(ProductTorrentHosts, BitTorrentAloneCompletesWhenBobsHttpIsSilent) {
  ASSERT_NO_FATAL_FAILURE(StartHosts({"--module", OV_SILENT_PUBLISH_MODULE}));
  const std::string hash = "lab-product-20m-0002";
  ASSERT_NO_FATAL_FAILURE(Share(hash));
  ASSERT_NO_FATAL_FAILURE(ExpectBobsPieces());
  ASSERT_EQ(mBob.Ask("httplisten"), "ok");
  const std::string id = Copy(hash);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(mAlice.Ask("httpwait " + id + " 1024 120000"), "ok 1024") << mAlice.Ask("btcopied");
  ASSERT_NO_FATAL_FAILURE(ExpectEqualToBob(id));
  // Nothing came over HTTP: alice's HTTP instance gave its silent chunk
  // up, and BitTorrent brought every byte.
  EXPECT_EQ(mBob.Ask("httpuploads"), "ok start=0 progress=0 stop=0");
  EXPECT_NE(mAlice.Log().find("the chunk is given up"), std::string::npos);
  const std::vector<std::string> copied = Words(mAlice.Ask("btcopied"));
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_NE(copied[1], "downloaded=0");
  EXPECT_EQ(copied[2], "known=1");
}

}  // namespace
