// Shared data moving between two real hosts over HTTP: bob publishes a
// File, alice holds its "Hash" and a "Source" naming bob and downloads it
// through her download manager; curl, with alice's certificate, asks bob
// for ranges by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "SessionHosts.h"

namespace {

using ovtest::LabHost;
using ovtest::SessionWorld;

std::string Hex(const std::string& aText) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : aText) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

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

class HttpHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionWorld& world = SessionWorld::Get();
    ASSERT_TRUE(world.Ready()) << world.Error();
    mAliceProfile = world.MakeProfile("alice", {"bob", "carol"});
    mBobProfile = world.MakeProfile("bob", {"alice"});
    ASSERT_FALSE(mAliceProfile.empty() || mBobProfile.empty()) << world.Error();
    ASSERT_TRUE(mAlice.Start("alice", mAliceProfile)) << mAlice.Error();
    ASSERT_TRUE(mBob.Start("bob", mBobProfile)) << mBob.Error();
    mAliceId = world.UserId("alice");
    mBobId = world.UserId("bob");
    Prime();
    ASSERT_EQ(mBob.Ask("httplisten"), "ok");
  }
  void Prime() {
    ASSERT_EQ(mAlice.Ask("prime " + mBobId + " " + std::to_string(mBob.Port())), "ok");
    ASSERT_EQ(mBob.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
  }
  // The present runs of alice's copy: its byte count and "offset:length"s.
  std::vector<std::pair<unsigned long long, unsigned long long>> Valid(const std::string& aId,
                                                                       unsigned long long* aBytes) {
    const std::vector<std::string> words = Words(mAlice.Ask("httpvalid " + aId));
    std::vector<std::pair<unsigned long long, unsigned long long>> runs;
    *aBytes = 0;
    if (words.size() < 2 || words[0] != "ok") return runs;
    *aBytes = std::stoull(words[1]);
    for (size_t i = 2; i < words.size(); ++i) {
      const size_t colon = words[i].find(':');
      runs.emplace_back(std::stoull(words[i].substr(0, colon)), std::stoull(words[i].substr(colon + 1)));
    }
    return runs;
  }
  // Waits until alice holds at least aBytes of the file.
  bool WaitForValid(const std::string& aId, unsigned long long aBytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    unsigned long long bytes = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      Valid(aId, &bytes);
      if (bytes >= aBytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitForState(const std::string& aId, const std::string& aState) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (mAlice.Ask("httpstate " + aId) == "ok " + aState) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void TearDown() override {
    if (HasFailure()) {
      ADD_FAILURE() << "alice:\n" << mAlice.Log();
      ADD_FAILURE() << "bob:\n" << mBob.Log();
    }
  }

  // Publishes aSize bytes at bob; the path of his data.
  std::string Publish(const std::string& aHash, long long aSize) {
    const std::string made = mBob.Ask("httppublish " + aHash + " " + std::to_string(aSize));
    const std::vector<std::string> words = Words(made);
    EXPECT_GE(words.size(), 3u) << made;
    if (words.size() < 3 || words[0] != "ok") return std::string();
    // The path may hold blanks: all after the id.
    return made.substr(made.find(' ', 3) + 1);
  }

  std::string Curl(const std::string& aArguments, const std::string& aTarget) {
    const std::string pki = SessionWorld::Get().Pki();
    std::string output;
    ovtest::RunShell("curl -s -k --http1.1 --max-time 60 " + aArguments + " 'https://127.0.0.1:" +
                         std::to_string(mBob.Port()) + aTarget + "'",
                     &output);
    return output;
  }
  std::string AliceCert() const {
    const std::string pki = SessionWorld::Get().Pki();
    return "--cert " + pki + "/alice.pem --key " + pki + "/alice.key ";
  }

  LabHost mAlice, mBob;
  std::string mAliceId, mBobId, mAliceProfile, mBobProfile;
};

std::string Expected(unsigned long long aStart, size_t aLength) {
  std::string bytes(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) bytes[i] = char(((aStart + i) * 131 + 7) % 251);
  return bytes;
}

std::string ReadAt(const std::string& aPath, unsigned long long aOffset, size_t aLength) {
  std::ifstream in(aPath, std::ios::binary);
  in.seekg(std::streamoff(aOffset));
  std::string bytes(aLength, '\0');
  in.read(bytes.data(), std::streamsize(aLength));
  bytes.resize(size_t(in.gcount()));
  return bytes;
}

TEST_F(HttpHosts, AliceDownloadsAFileFromBob) {
  const long long size = 64ll * 1024 * 1024 + 1;
  const std::string bobPath = Publish("lab-http-hash-64m-01", size);
  ASSERT_FALSE(bobPath.empty());
  const std::vector<std::string> want =
      Words(mAlice.Ask("httpwant lab-http-hash-64m-01 " + std::to_string(size) + " " + mBobId));
  ASSERT_EQ(want.size(), 2u);
  ASSERT_EQ(want[0], "ok");
  EXPECT_EQ(mAlice.Ask("httpwait " + want[1] + " 1024 120000"), "ok 1024");
  const std::string path = mAlice.Ask("httppath " + want[1]);
  ASSERT_EQ(path.rfind("ok ", 0), 0u) << path;
  EXPECT_EQ(ovtest::RunShell("cmp '" + bobPath + "' '" + path.substr(3) + "'"), 0);
  // Bob's upload listener saw the transfer start, move and, once alice's
  // connections went, stop.
  std::string uploads;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    uploads = mBob.Ask("httpuploads");
    if (uploads.find(" stop=0") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  const std::vector<std::string> counts = Words(uploads);
  ASSERT_EQ(counts.size(), 4u) << uploads;
  EXPECT_NE(counts[1], "start=0") << uploads;
  EXPECT_NE(counts[2], "progress=0") << uploads;
  EXPECT_NE(counts[3], "stop=0") << uploads;
  EXPECT_EQ(mAlice.Stop(), 0) << mAlice.Log();
  EXPECT_EQ(mBob.Stop(), 0) << mBob.Log();
}

TEST_F(HttpHosts, CurlWithAlicesCertificateGetsRangesAndWholeFiles) {
  const std::string bobPath = Publish("lab-http-hash-curl01", 100000);
  ASSERT_FALSE(bobPath.empty());
  const std::string target = "/?datarequest=" + Hex("lab-http-hash-curl01");
  const std::string dir = ::testing::TempDir();
  const std::string head = dir + "/ov-http-head", body = dir + "/ov-http-body";
  // A range: 206, its Content-range and the MD5 of what came.
  Curl(AliceCert() + "-r 0-99 -D " + head + " -o " + body, target);
  std::string headers = ovtest::ReadWholeFile(head);
  EXPECT_NE(headers.find("HTTP/1.1 206 OK"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-range: bytes 0-99/100000"), std::string::npos) << headers;
  std::string md5;
  ovtest::RunShell("openssl dgst -md5 -binary < " + body + " | base64", &md5);
  while (!md5.empty() && md5.back() == '\n') md5.pop_back();
  EXPECT_NE(headers.find("Content-MD5: " + md5), std::string::npos) << headers << md5;
  EXPECT_EQ(ovtest::RunShell("cmp -n 100 " + body + " '" + bobPath + "' && test $(stat -c %s " + body + ") = 100"),
            0);
  // No range: 200 and the whole file.
  Curl(AliceCert() + "-D " + head + " -o " + body, target);
  headers = ovtest::ReadWholeFile(head);
  EXPECT_NE(headers.find("HTTP/1.1 200 OK"), std::string::npos) << headers;
  EXPECT_EQ(headers.find("Content-range"), std::string::npos) << headers;
  EXPECT_EQ(ovtest::RunShell("cmp " + body + " '" + bobPath + "'"), 0);
  // An unknown hash: 404.
  EXPECT_EQ(Curl(AliceCert() + "-o /dev/null -w '%{http_code}'", "/?datarequest=" + Hex("no-such-hash-here")),
            "404");
  // Without a certificate no data comes.
  std::remove(body.c_str());
  const std::string code = Curl("-r 0-99 -o " + body + " -w '%{http_code}'", target);
  EXPECT_NE(code, "206");
  EXPECT_NE(code, "200");
  EXPECT_NE(ovtest::ReadWholeFile(body), ovtest::ReadWholeFile(bobPath).substr(0, 100));
}

// Bob killed in mid-transfer, and alone: alice's download runs out of
// sources and stops with the bytes she holds intact; once bob is back a
// resume completes it.
TEST_F(HttpHosts, TheOnlySourceKilledMidTransferLeavesValidBytesForTheResume) {
  const long long size = 64ll * 1024 * 1024 + 1;
  const std::string bobPath = Publish("lab-http-hash-killb1", size);
  ASSERT_FALSE(bobPath.empty());
  const std::vector<std::string> want = Words(mAlice.Ask("httpwant lab-http-hash-killb1 " + std::to_string(size) +
                                                         " " + mBobId));
  ASSERT_EQ(want.size(), 2u);
  const std::string id = want[1];
  ASSERT_TRUE(WaitForValid(id, 4 << 20));
  mBob.Kill(SIGKILL);
  // No source answers any more: the download stops (INACTIVE).
  EXPECT_TRUE(WaitForState(id, "0"));
  unsigned long long held = 0;
  const auto runs = Valid(id, &held);
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, (unsigned long long)size);
  const std::string partial = mAlice.Ask("httppath " + id).substr(3);
  for (const auto& [offset, length] : runs)
    EXPECT_TRUE(ReadAt(partial, offset, size_t(length)) == Expected(offset, size_t(length))) << offset << "+" << length;
  ASSERT_TRUE(mBob.Start("bob", mBobProfile)) << mBob.Error();
  Prime();
  const std::string run = mAlice.Ask("httprun " + id + " 120000");
  EXPECT_EQ(run.rfind("ok 1024", 0), 0u) << run;
  EXPECT_EQ(ovtest::RunShell("cmp '" + bobPath + "' '" + mAlice.Ask("httppath " + id).substr(3) + "'"), 0);
}

// Alice killed again and again, at points spread over her download, each a
// little after a save of her map (the transfer going on meanwhile): every
// range the saved map calls present holds the holder's bytes. Restarted,
// the download manager's restart (what network-up runs) takes it up at the
// queue's head, and after the last kill it ends equal without a resume.
TEST_F(HttpHosts, TheDownloaderKilledAgainAndAgainEndsEqual) {
  const long long size = 64ll * 1024 * 1024 + 1;
  const std::string hash = "lab-http-hash-killa1";
  const std::string bobPath = Publish(hash, size);
  ASSERT_FALSE(bobPath.empty());
  const std::vector<std::string> want = Words(mAlice.Ask("httpwant " + hash + " " + std::to_string(size) + " " +
                                                         mBobId));
  ASSERT_EQ(want.size(), 2u);
  const std::string id = want[1];
  const std::string folder = mAliceProfile + "/documents/My Downloads/ovelandi/" + Hex(hash);
  const int kKills = 12;
  int kills = 0;
  for (int round = 1; round <= kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    const unsigned long long point = (unsigned long long)size * round / (kKills + 1);
    ASSERT_TRUE(WaitForValid(id, point));
    const std::string saved = mAlice.Ask("httpsave " + id);
    ASSERT_EQ(saved.rfind("ok ", 0), 0u) << saved;
    const unsigned long long atSave = std::stoull(saved.substr(3));
    if (atSave >= (unsigned long long)size) break;  // done before this point
    // Killed once another chunk came in after the save.
    ASSERT_TRUE(WaitForValid(id, std::min<unsigned long long>(atSave + 524288, size)));
    mAlice.Kill(SIGKILL);
    ++kills;
    // The saved map: "offset:state" runs; every run in state 4 must hold
    // the holder's bytes.
    const std::string map = ovtest::ReadWholeFile(folder + ".ovavail");
    ASSERT_FALSE(map.empty());
    const std::regex pair("([0-9]+):([0-9]+)");
    std::vector<std::pair<unsigned long long, unsigned>> points;
    for (auto it = std::sregex_iterator(map.begin(), map.end(), pair); it != std::sregex_iterator(); ++it)
      points.emplace_back(std::stoull((*it)[1]), unsigned(std::stoul((*it)[2])));
    ASSERT_GE(points.size(), 2u) << map;
    unsigned long long present = 0;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      if (points[i].second != 4) continue;
      const unsigned long long offset = points[i].first, length = points[i + 1].first - offset;
      present += length;
      EXPECT_EQ(ovtest::RunShell("cmp -s -i " + std::to_string(offset) + ":" + std::to_string(offset) + " -n " +
                                 std::to_string(length) + " '" + bobPath + "' '" + folder + ".ovtemp'"),
                0)
          << offset << "+" << length;
    }
    EXPECT_GE(present, atSave) << "the save lost validated bytes\n" << map;
    ASSERT_TRUE(mAlice.Start("alice", mAliceProfile)) << mAlice.Error();
    Prime();
    ASSERT_EQ(mAlice.Ask("httprestart"), "ok");
  }
  EXPECT_GE(kills, 10);
  EXPECT_EQ(mAlice.Ask("httpwait " + id + " 1024 120000"), "ok 1024");
  EXPECT_EQ(ovtest::RunShell("cmp '" + bobPath + "' '" + mAlice.Ask("httppath " + id).substr(3) + "'"), 0);
}

// Bob killed in mid-transfer while carol holds the same data: alice's
// download goes on from carol without a resume and ends equal.
TEST_F(HttpHosts, ASecondHolderFinishesWhatTheKilledOneStarted) {
  const long long size = 64ll * 1024 * 1024 + 1;
  const std::string hash = "lab-http-hash-killb2";
  LabHost carol;
  SessionWorld& world = SessionWorld::Get();
  const std::string carolProfile = world.MakeProfile("carol", {"alice"});
  ASSERT_FALSE(carolProfile.empty()) << world.Error();
  ASSERT_TRUE(carol.Start("carol", carolProfile)) << carol.Error();
  const std::string carolId = world.UserId("carol");
  ASSERT_EQ(mAlice.Ask("prime " + carolId + " " + std::to_string(carol.Port())), "ok");
  ASSERT_EQ(carol.Ask("prime " + mAliceId + " " + std::to_string(mAlice.Port())), "ok");
  const std::string bobPath = Publish(hash, size);
  ASSERT_FALSE(bobPath.empty());
  const std::string carolMade = carol.Ask("httppublish " + hash + " " + std::to_string(size));
  ASSERT_EQ(carolMade.rfind("ok ", 0), 0u) << carolMade;
  const std::vector<std::string> want =
      Words(mAlice.Ask("httpwant " + hash + " " + std::to_string(size) + " " + mBobId));
  ASSERT_EQ(want.size(), 2u);
  const std::string id = want[1];
  ASSERT_TRUE(WaitForValid(id, 4 << 20));
  // Carol becomes known as a source only now: bob is the one serving.
  ASSERT_EQ(mAlice.Ask("httpget " + id + " " + carolId), "ok");
  mBob.Kill(SIGKILL);
  unsigned long long held = 0;
  Valid(id, &held);
  EXPECT_LT(held, (unsigned long long)size);
  EXPECT_EQ(mAlice.Ask("httpwait " + id + " 1024 120000"), "ok 1024");
  EXPECT_EQ(ovtest::RunShell("cmp '" + bobPath + "' '" + mAlice.Ask("httppath " + id).substr(3) + "'"), 0);
  if (HasFailure()) ADD_FAILURE() << "carol:\n" << carol.Log();
  EXPECT_EQ(carol.Stop(), 0);
}

}  // namespace
