// The holder's side of the data request: the publish service over real
// file caches, the real local data cache manager and upload manager, on a
// resource database in a temporary profile; server channels that record
// the answer; a clock the case moves for the 15 s of inactivity.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "DownloadTestSupport.h"
#include "HttpTestSupport.h"
#include "ResourceTestSupport.h"
#include "SourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "ovIDataValidity.h"
#include "protocol/src/ovHttpPublishProtocol.h"
#include "protocol/src/ovHttpPublishService.h"
#include "protocol/src/ovResourceUploadManager.h"
#include "security/src/ovSecurityConstructors.h"

namespace {

using cachetest::HexOf;
using httptest::ServerChannel;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Byte i is (i * 131 + 7) % 251, so the data begins 7, 138, 18. As 251 is prime, the sequence
// repeats only after 251 bytes, and a body cut from a slightly wrong offset does not match.
std::string Data(size_t aLength) {
  std::string data(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) data[i] = char((i * 131 + 7) % 251);
  return data;
}

// Each case publishes files into real caches, sends requests through the service and reads the
// answer from the recorded channel. The fixture holds the caches and channels until TearDown, so
// neither goes away between two requests of a case.
class HttpPublishTest : public downloadtest::DownloadTest {
 protected:
  static void SetUpTestSuite() {
    DownloadTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {30, ovHexConverterConstructor},
        {60, ovHashUtilConstructor},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }

  void SetUp() override {
    DownloadTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here before anything is built on the profile.
    if (HasFatalFailure()) return;
    // The case keeps the concrete manager and registers the same object under the contract, so the
    // counts and events it reads are those of the manager found through that contract.
    mUploads = new ovResourceUploadManager();
    ASSERT_EQ(restest::RegisterDouble(OV_RESOURCEUPLOADMANAGER_CONTRACTID,
                                      static_cast<ovIResourceUploadManager*>(mUploads.get())),
              NS_OK);
    mRecorder = new httptest::UploadRecorder();
    ASSERT_EQ(mUploads->AddUploadListener(mRecorder), NS_OK);
    // The clock goes in before the service exists, so no request can arm a timer on another one.
    ovSourceClock::SetForTesting(&mClock);
    mService = new ovHttpPublishService();
  }

  void TearDown() override {
    // The connections go, and the kept protocols leave the table when
    // their time is up.
    for (const auto& channel : mChannels) channel->CloseConnection();
    mChannels.clear();
    // Fire returns true as long as it found a timer of this name to run, so the loop ends when no
    // kept protocol is waiting.
    while (mClock.Fire(ovHttpPublishProtocol::kTimerName)) {
    }
    mClock.Clear();
    // mClock is a member of the fixture and dies with it, so the global pointer to it must be
    // reset here.
    ovSourceClock::SetForTesting(nullptr);
    mService = nullptr;
    mCachesHeld.clear();
    mUploads = nullptr;
    DownloadTest::TearDown();
  }

  // A published File of aData whose bytes in aPresent are in its cache.
  nsCOMPtr<ovIResource> Publish(const std::string& aHash, const std::string& aData,
                                const std::vector<std::pair<PRUint64, PRUint64>>& aPresent, bool aPublished = true) {
    // The file states the full size of aData even if aPresent covers only parts of it. That size
    // is the total in "Content-range", such as the 1000 in 300-699/1000.
    nsCOMPtr<ovIResource> file = MakeFile("published-" + aHash, "bin", PRInt64(aData.size()), aHash);
    SetPublished(file, aPublished);
    nsCOMPtr<ovIFileCache> cache = DataCacheOf(file);
    EXPECT_TRUE(cache);
    // A function that returns a value cannot use the ASSERT macros, so a missing cache is recorded
    // as a failure and the file comes back without data.
    if (!cache) return file;
    nsCOMPtr<ovIDataValidity> map;
    EXPECT_EQ(cache->SetValidityMapFile(getter_AddRefs(map)), NS_OK);
    for (const auto& [offset, length] : aPresent) {
      // The bytes are written before their range is marked validated, so the map does not vouch
      // for bytes that are not there yet. What lies between the ranges stays unmarked and counts
      // as absent.
      EXPECT_EQ(cachetest::WriteAt(cache, offset, aData.substr(size_t(offset), size_t(length))), NS_OK);
      EXPECT_EQ(map->SetState(0, 0, offset, length, ovIDataValidity::STATE_VALIDATED), NS_OK);
    }
    // The manager shares a cache only while someone holds it. Holding it here lets the later
    // request meet this very object with its validity map.
    mCachesHeld.push_back(cache);
    return file;
  }

  void SetPublished(ovIResource* aFile, bool aPublished) {
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(aFile->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    ASSERT_EQ(metadata->SetBoolProperty(NS_LITERAL_CSTRING("IsPublished"), aPublished ? PR_TRUE : PR_FALSE), NS_OK);
  }

  // The hash travels in hex, both in the path and as the parameter's value. OnRequest returns
  // NS_OK for refused requests too, so a case must read the outcome from the channel's status. The
  // answer is already recorded when this returns.
  nsCOMPtr<ServerChannel> Request(const std::string& aHash, Headers aHeaders, const std::string& aPeer = "bob@lab") {
    nsCOMPtr<ServerChannel> channel = new ServerChannel(aPeer, std::move(aHeaders));
    const std::string hex = HexOf(aHash);
    EXPECT_EQ(mService->OnRequest(channel, nsCString(("/?datarequest=" + hex).c_str()),
                                  NS_LITERAL_CSTRING("datarequest"), nsCString(hex.c_str())),
              NS_OK);
    mChannels.push_back(channel);
    return channel;
  }

  sourcetest::ManualClock mClock;
  nsRefPtr<ovResourceUploadManager> mUploads;
  nsCOMPtr<httptest::UploadRecorder> mRecorder;
  nsRefPtr<ovHttpPublishService> mService;
  std::vector<nsCOMPtr<ovIFileCache>> mCachesHeld;
  std::vector<nsCOMPtr<ServerChannel>> mChannels;
};

TEST_F(HttpPublishTest, RangesAreAnsweredWithTheFirstPresentRun) {
  const std::string data = Data(1000);
  // Bytes 300 to 699 and 800 to 999 are present, which leaves holes at 0 to 299 and 700 to 799.
  Publish("publish-ranges-hash1", data, {{300, 400}, {800, 200}});
  struct Case {
    const char* range;  // null: no "Range"
    PRInt32 status;
    const char* text;
    const char* contentRange;  // null: none
    PRUint64 first, length;
  };
  // The window is cut to the file, then the first present run inside it is sent. For 750-5000 the
  // window ends at 999 and the run starts at 800. For 699-800 the run is byte 699 alone, because
  // the hole at 700 ends it although 800 is present. Without a "Range" the answer is still 206, as
  // only part of the file is there.
  const Case cases[] = {
      {"bytes=0-999", 206, "OK", "bytes 300-699/1000", 300, 400},
      {"bytes=350-399", 206, "OK", "bytes 350-399/1000", 350, 50},
      {"bytes=750-5000", 206, "OK", "bytes 800-999/1000", 800, 200},
      {"bytes=699-800", 206, "OK", "bytes 699-699/1000", 699, 1},
      {nullptr, 206, "OK", "bytes 300-699/1000", 300, 400},
      {"bytes=0-299", 416, "Requested Range Not Satisfiable", nullptr, 0, 0},
      {"bytes=1000-1100", 416, "Requested Range Not Satisfiable", nullptr, 0, 0},
      // The last byte below the first holds nothing (it used to wrap to a huge window).
      {"bytes=500-400", 416, "Requested Range Not Satisfiable", nullptr, 0, 0},
      {"bytes=10-", 416, "Requested Range Not Satisfiable", nullptr, 0, 0},
      {"bytes=abc", 416, "Requested Range Not Satisfiable", nullptr, 0, 0},
      {"items=0-10", 416, "Requested Range Not Satisfiable", nullptr, 0, 0},
      {"bytes=0-99999999999999999999999", 416, "Requested Range Not Satisfiable", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(no Range)");
    Headers headers;
    if (c.range) headers.emplace_back("Range", c.range);
    // All the cases ask for one hash and no timer fires between them, so a refused range must not
    // spoil the protocol kept for the next request.
    nsCOMPtr<ServerChannel> channel = Request("publish-ranges-hash1", headers);
    EXPECT_EQ(channel->mSent, 1);
    EXPECT_EQ(channel->mStatus, c.status);
    EXPECT_EQ(channel->mStatusText, c.text);
    if (c.contentRange) {
      EXPECT_EQ(channel->Header("Content-range"), c.contentRange);
      EXPECT_EQ(channel->mBody, data.substr(size_t(c.first), size_t(c.length)));
      EXPECT_EQ(channel->mContentLength, PRInt64(c.length));
      // The digest covers the bytes sent, not the whole file, and is checked against one computed
      // separately with OpenSSL.
      EXPECT_EQ(channel->Header("Content-MD5"), httptest::OpensslMD5(channel->mBody));
    } else {
      EXPECT_FALSE(channel->HasHeader("Content-range"));
      EXPECT_TRUE(channel->mBody.empty());
      EXPECT_FALSE(channel->HasHeader("Content-MD5"));
    }
  }
}

TEST_F(HttpPublishTest, WholeFilesAndMissingOnesAnswerByTheirState) {
  const std::string data = Data(4096);
  Publish("publish-whole-hash01", data, {{0, 4096}});
  nsCOMPtr<ServerChannel> whole = Request("publish-whole-hash01", {});
  // With every byte present and no "Range" the answer is 200 without "Content-range", unlike the
  // partly present file, which gives 206.
  EXPECT_EQ(whole->mStatus, 200);
  EXPECT_EQ(whole->mStatusText, "OK");
  EXPECT_FALSE(whole->HasHeader("Content-range"));
  EXPECT_EQ(whole->mBody, data);
  EXPECT_EQ(whole->Header("Content-MD5"), httptest::OpensslMD5(data));

  Publish("publish-empty-hash01", Data(100), {});
  nsCOMPtr<ServerChannel> empty = Request("publish-empty-hash01", {});
  // A published file without any present byte gives 404 when no range was asked for and 416 when
  // one was. Its status text tells it apart from an unknown hash, which is "Not Found" even with a
  // "Range".
  EXPECT_EQ(empty->mStatus, 404);
  EXPECT_EQ(empty->mStatusText, "Requested Range Not Satisfiable");
  nsCOMPtr<ServerChannel> emptyRange = Request("publish-empty-hash01", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(emptyRange->mStatus, 416);

  nsCOMPtr<ServerChannel> unknown = Request("publish-unknown-hash", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(unknown->mStatus, 404);
  EXPECT_EQ(unknown->mStatusText, "Not Found");
  EXPECT_TRUE(unknown->mBody.empty());
}

TEST_F(HttpPublishTest, AnUnpublishedFileIsNotFoundAndLookedUpAgainNextTime) {
  const std::string data = Data(64);
  nsCOMPtr<ovIResource> file = Publish("publish-later-hash01", data, {{0, 64}}, false);
  nsCOMPtr<ServerChannel> first = Request("publish-later-hash01", {});
  EXPECT_EQ(first->mStatus, 404);
  EXPECT_EQ(first->mStatusText, "Not Found");
  // A failed lookup leaves no protocol behind. If it did, the second request could be refused from
  // the kept result although the file is published by then.
  EXPECT_EQ(mService->ProtocolCount(), 0u);
  SetPublished(file, true);
  nsCOMPtr<ServerChannel> second = Request("publish-later-hash01", {});
  EXPECT_EQ(second->mStatus, 200);
  EXPECT_EQ(second->mBody, data);
  EXPECT_EQ(mService->ProtocolCount(), 1u);
}

TEST_F(HttpPublishTest, TheLookupIsKeptForFifteenSecondsAfterTheLastRequest) {
  const std::string data = Data(64);
  nsCOMPtr<ovIResource> file = Publish("publish-cache-hash01", data, {{0, 64}});
  EXPECT_EQ(Request("publish-cache-hash01", {})->mStatus, 200);
  ASSERT_EQ(mClock.Pending(ovHttpPublishProtocol::kTimerName).size(), 1u);
  EXPECT_EQ(mClock.Pending(ovHttpPublishProtocol::kTimerName)[0].mDelay, 15000u);
  // Unpublished now, but the kept protocol does not ask the database again.
  SetPublished(file, false);
  EXPECT_EQ(Request("publish-cache-hash01", {})->mStatus, 200);
  // Each served request arms the timer anew: one pending entry.
  ASSERT_EQ(mClock.Pending(ovHttpPublishProtocol::kTimerName).size(), 1u);
  // Firing the timer drops the protocol, so the next request has to ask the database. It now sees
  // the file unpublished since the earlier step, and the 404 proves the new lookup.
  ASSERT_TRUE(mClock.Fire(ovHttpPublishProtocol::kTimerName));
  EXPECT_EQ(mService->ProtocolCount(), 0u);
  nsCOMPtr<ServerChannel> after = Request("publish-cache-hash01", {});
  EXPECT_EQ(after->mStatus, 404);
  EXPECT_EQ(after->mStatusText, "Not Found");
}

TEST_F(HttpPublishTest, EachServerChannelHasItsOwnUploadMonitor) {
  const std::string data = Data(1000);
  Publish("publish-monitor-hash", data, {{0, 1000}});
  // The header gives the peer's valid bytes: 100 of 1000 is reported as 10 percent, and 250 as 25.
  // The second request spells the name in lower case and must be read alike.
  nsCOMPtr<ServerChannel> one = Request("publish-monitor-hash", {{"Range", "bytes=0-99"}, {"OV-data-valid", "100"}},
                                        "carol@lab");
  nsCOMPtr<ServerChannel> two = Request("publish-monitor-hash", {{"Range", "bytes=100-199"}, {"ov-data-valid", "250"}},
                                        "carol@lab");
  ASSERT_EQ(one->mStatus, 206);
  ASSERT_EQ(two->mStatus, 206);
  PRUint32 count = 0;
  EXPECT_EQ(mUploads->GetActiveUploadCount(&count), NS_OK);
  // Two channels of one peer for one file make a single upload. It is still active although both
  // answers have been sent, because it ends with the connections.
  EXPECT_EQ(count, 1u);
  // A third channel's position that is no number reports 0, which does
  // not lower the peer's progress.
  nsCOMPtr<ServerChannel> three =
      Request("publish-monitor-hash", {{"Range", "bytes=0-9"}, {"OV-data-valid", "junk"}}, "carol@lab");
  std::vector<std::string> expected = {"upload-start",
                                       "peer-start carol@lab",
                                       "upload-progress 10 1",
                                       "peer-progress carol@lab 100 10",
                                       "upload-progress 25 1",
                                       "peer-progress carol@lab 250 25"};
  auto events = mRecorder->Events();
  ASSERT_GE(events.size(), expected.size());
  // Only the beginning is compared, so events that the third channel may add do not matter. The
  // size check above keeps the end iterator inside the vector.
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + expected.size()), expected);
  EXPECT_EQ(mRecorder->LastProgress(), 250u);

  one->CloseConnection();
  events = mRecorder->Events();
  // The peer stops only when its last channel closes, so closing the first and then the second
  // must not report it.
  EXPECT_EQ(std::count(events.begin(), events.end(), "peer-stop carol@lab"), 0);
  EXPECT_EQ(mUploads->GetActiveUploadCount(&count), NS_OK);
  EXPECT_EQ(count, 1u);
  two->CloseConnection();
  events = mRecorder->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "peer-stop carol@lab"), 0);
  three->CloseConnection();
  events = mRecorder->Events();
  ASSERT_GE(events.size(), 2u);
  // The last close ends the peer first and the upload after it, in that order, and the active
  // count falls to 0.
  EXPECT_EQ(events[events.size() - 2], "peer-stop carol@lab");
  EXPECT_EQ(events.back(), "upload-stop");
  EXPECT_EQ(mUploads->GetActiveUploadCount(&count), NS_OK);
  EXPECT_EQ(count, 0u);
}

}  // namespace
