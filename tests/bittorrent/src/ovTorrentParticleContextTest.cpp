// Particle contexts over the real client and torrent contexts, the
// resource database of a temporary profile and real validity maps: the
// regions a particle adds and removes, the states it passes on, and the
// one final DOWNLOAD_IDLE when its file is validated, for a single-file
// torrent and for one file of a folder torrent (a window on the
// torrent's map).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParticleTestSupport.h"

namespace {

using particletest::StorageDouble;
using TorrentParticleContextTest = particletest::ParticleTest;

TEST_F(TorrentParticleContextTest, IsSuspendedAndAddsNothingUntilResumed) {
  nsRefPtr<ovTorrentParticleContext> fresh = new ovTorrentParticleContext();
  nsresult state = NS_OK;
  ASSERT_EQ(fresh->GetStatus(&state), NS_OK);
  EXPECT_EQ(state, OV_DOWNLOAD_SUSPENDED);
  PRBool pending = PR_TRUE;
  ASSERT_EQ(fresh->IsPending(&pending), NS_OK);
  EXPECT_FALSE(pending);
  // Unbound: nothing to resume.
  EXPECT_EQ(fresh->Resume(), NS_ERROR_NOT_INITIALIZED);
  PRUint64 bytes = 7;
  EXPECT_EQ(fresh->GetDownloadedBytes(&bytes), NS_OK);
  EXPECT_EQ(bytes, 0u);

  RecordRegions();
  MakeParticle(std::string(20, '\x51'), {4000000}, 262144, 0);
  EXPECT_EQ(Status(), OV_DOWNLOAD_SUSPENDED);
  EXPECT_FALSE(Pending());
  EXPECT_TRUE(mObserver->States().empty());
  EXPECT_TRUE(Regions().empty());
}

TEST_F(TorrentParticleContextTest, ResumeSuspendAndCancelAddAndRemoveTheFilesRangeOnce) {
  struct Row {
    const char* name;
    std::vector<PRInt64> sizes;
    size_t file;
    std::string range;
  };
  const Row kRows[] = {
      {"single file", {4000000}, 0, "0 4000000"},
      {"file of a folder torrent", {1000000, 5000, 3000000}, 1, "1000000 5000"},
  };
  char hashByte = '\x60';
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RecordRegions();
    const std::string infoHash(20, hashByte++);
    MakeParticle(infoHash, row.sizes, 262144, row.file);
    if (HasFatalFailure()) return;
    MakeLeecher(infoHash);
    // Told while suspended: not passed on.
    EXPECT_TRUE(mObserver->States().empty());
    const std::string add = "add " + row.range, remove = "remove " + row.range;

    ASSERT_EQ(mParticle->Resume(), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add}));
    // The context's status at once, with the observer's context.
    const nsresult current = ContextStatus(infoHash);
    auto reports = mObserver->Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].mState, current);
    EXPECT_EQ(reports[0].mStatus, NS_OK);
    EXPECT_EQ(reports[0].mContext, mToken.get());
    EXPECT_EQ(reports[0].mProtocol, static_cast<nsISupports*>(static_cast<ovIDataTransferProtocol*>(mParticle.get())));
    EXPECT_EQ(Status(), current);

    // A second Resume adds nothing and reports nothing.
    ASSERT_EQ(mParticle->Resume(), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add}));
    EXPECT_EQ(mObserver->States().size(), 1u);

    ASSERT_EQ(mParticle->Suspend(), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add, remove}));
    EXPECT_EQ(mObserver->States().back(), OV_DOWNLOAD_SUSPENDED);
    EXPECT_EQ(Status(), OV_DOWNLOAD_SUSPENDED);
    // A second Suspend changes nothing.
    ASSERT_EQ(mParticle->Suspend(), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add, remove}));
    EXPECT_EQ(mObserver->States().size(), 2u);

    // Resumed again, then cancelled: the range goes once more, and the
    // cancel's status comes with the final DOWNLOAD_IDLE.
    ASSERT_EQ(mParticle->Resume(), NS_OK);
    ASSERT_EQ(mParticle->Cancel(NS_ERROR_ABORT), NS_OK);
    EXPECT_EQ(Regions(), std::vector<std::string>({add, remove, add, remove}));
    reports = mObserver->Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().mState, OV_DOWNLOAD_IDLE);
    EXPECT_EQ(reports.back().mStatus, NS_ERROR_ABORT);
    EXPECT_EQ(reports.back().mContext, mToken.get());
    const size_t told = reports.size();
    // Running at the cancel: a later Resume does nothing; the observer is
    // gone.
    EXPECT_EQ(mParticle->Resume(), NS_OK);
    ASSERT_EQ(mParticle->OnStateChange(nullptr, nullptr, OV_DOWNLOAD_DOWNLOADING, NS_OK), NS_OK);
    EXPECT_EQ(mObserver->Reports().size(), told);
    EXPECT_EQ(Regions().size(), 4u);
  }
}

TEST_F(TorrentParticleContextTest, SuspendThenCancelRemovesTheRangeOnceAndAResumeAfterItFails) {
  RecordRegions();
  MakeParticle(std::string(20, '\x52'), {4000000}, 262144, 0);
  ASSERT_EQ(mParticle->Resume(), NS_OK);
  ASSERT_EQ(mParticle->Suspend(), NS_OK);
  ASSERT_EQ(mParticle->Cancel(NS_BINDING_ABORTED), NS_OK);
  EXPECT_EQ(Regions(), std::vector<std::string>({"add 0 4000000", "remove 0 4000000"}));
  auto reports = mObserver->Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().mState, OV_DOWNLOAD_IDLE);
  EXPECT_EQ(reports.back().mStatus, NS_BINDING_ABORTED);
  // Suspended at the cancel: no context any more.
  EXPECT_EQ(mParticle->Resume(), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(TorrentParticleContextTest, PassesTheContextsStatusOnExceptSuspendedAndRepeats) {
  struct Row {
    const char* name;
    std::vector<nsresult> told;
    bool suspended;
    // What the observer hears after the report of Resume.
    std::vector<nsresult> heard;
  };
  const Row kRows[] = {
      {"each new state", {OV_DOWNLOAD_CONNECTING, OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_NOSOURCES}, false,
       {OV_DOWNLOAD_CONNECTING, OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_NOSOURCES}},
      {"a repeated state once", {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_CONNECTING}, false,
       {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_CONNECTING}},
      {"suspended from the context is not passed on",
       {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_SUSPENDED, OV_DOWNLOAD_CONNECTING}, false,
       {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_CONNECTING}},
      {"nothing while the particle is suspended", {OV_DOWNLOAD_DOWNLOADING, OV_DOWNLOAD_IDLE}, true, {}},
  };
  char hashByte = '\x70';
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    RecordRegions();
    const std::string infoHash(20, hashByte++);
    MakeParticle(infoHash, {4000000}, 262144, 0);
    if (HasFatalFailure()) return;
    MakeLeecher(infoHash);
    ASSERT_EQ(mParticle->Resume(), NS_OK);
    ASSERT_EQ(mObserver->States(), std::vector<nsresult>({OV_DOWNLOAD_FINDINGSOURCES}));
    if (row.suspended) {
      ASSERT_EQ(mParticle->Suspend(), NS_OK);
    }
    const std::vector<nsresult> before = mObserver->States();
    // As the torrent context tells its listeners.
    for (nsresult state : row.told) ASSERT_EQ(mParticle->OnStateChange(nullptr, nullptr, state, NS_OK), NS_OK);
    std::vector<nsresult> heard = mObserver->States();
    heard.erase(heard.begin(), heard.begin() + before.size());
    // The state right after Resume counts as already told.
    std::vector<nsresult> expected;
    nsresult last = before.back();
    for (nsresult state : row.heard)
      if (state != last) expected.push_back(last = state);
    EXPECT_EQ(heard, expected);
    ASSERT_EQ(mParticle->Cancel(NS_OK), NS_OK);
  }
}

TEST_F(TorrentParticleContextTest, TheFilesLastValidatedChunkEndsItsDownloadOnce) {
  // The engine's own swarm: a folder torrent of 300000 + 600000 + 100000
  // bytes in 262144-byte pieces; the particle's file (the second) lies in
  // pieces 1 to 3.
  const std::string infoHash(20, '\x53');
  MakeParticle(infoHash, {300000, 600000, 100000}, 262144, 1);
  ASSERT_EQ(mParticle->FileOffset(), 300000u);
  ASSERT_EQ(mParticle->FileLength(), 600000u);
  ASSERT_EQ(mParticle->Resume(), NS_OK);
  struct Step {
    PRUint32 piece;
    bool ends;
  };
  // Piece 0 ends outside the file; 4 lies past it; 3 is the last the file
  // needs.
  const Step kSteps[] = {{0, false}, {2, false}, {1, false}, {3, true}};
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.piece);
    ASSERT_EQ(mTorrentMap->SetPieceState(262144, step.piece, ovIDataValidity::STATE_VALIDATED), NS_OK);
    Drain();
    auto reports = mObserver->Reports();
    size_t idle = 0;
    for (auto& report : reports) idle += report.mState == OV_DOWNLOAD_IDLE;
    EXPECT_EQ(idle, step.ends ? 1u : 0u);
    if (step.ends) {
      EXPECT_EQ(reports.back().mState, OV_DOWNLOAD_IDLE);
      EXPECT_EQ(reports.back().mStatus, NS_OK);
      EXPECT_EQ(reports.back().mContext, mToken.get());
    }
  }
  const size_t told = mObserver->Reports().size();
  // Detached: validating the rest, a status from the context and the
  // cancel reach nobody.
  ASSERT_EQ(mTorrentMap->SetPieceState(262144, 3, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(mParticle->OnStateChange(nullptr, nullptr, OV_DOWNLOAD_DOWNLOADING, NS_OK), NS_OK);
  ASSERT_EQ(mParticle->Cancel(NS_OK), NS_OK);
  Drain();
  EXPECT_EQ(mObserver->Reports().size(), told);
}

TEST_F(TorrentParticleContextTest, AFileWithoutInfoHashIsNamedByItsOwnHashFirst) {
  // A tracker-less TorrentInfo not filled in yet: the file's own "Hash" is
  // its info hash, and the context is found under it.
  const std::string ownHash(20, '\x33');  // MakeSharedFile's "Hash"
  nsCOMPtr<ovIResource> file = MakeSharedFile("", "", {4000000}, 262144);
  ASSERT_TRUE(file);
  nsRefPtr<contexttest::TorrentDouble> torrent = MakeTorrentOf(ownHash, 4000000, 262144, {});
  mCaches->mCache = new StorageDouble(mLog, MapOfTorrent(torrent));
  mParticle = new ovTorrentParticleContext();
  ASSERT_EQ(mParticle->Init(file), NS_OK);
  nsCOMPtr<ovIResource> info;
  ASSERT_EQ(file->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"), getter_AddRefs(info)),
            NS_OK);
  nsCString infoHash;
  ASSERT_EQ(info->GetProperty(NS_LITERAL_CSTRING("InfoHash"), infoHash), NS_OK);
  EXPECT_EQ(std::string(infoHash.get(), infoHash.Length()), ownHash);
  ContextStatus(ownHash);  // fails the case unless the client holds it
  ASSERT_EQ(mParticle->Cancel(NS_OK), NS_OK);
}

}  // namespace

