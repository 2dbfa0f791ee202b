// A particle's end raced from two sides, as it fails: the downloader's
// Cancel on one thread while a writer validates the file's last piece on
// another, and two writers validating the last two pieces at once. In
// every round the downloader hears exactly one DOWNLOAD_IDLE. Also run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ParticleTestSupport.h"

namespace {

using ParticleThreadsTest = particletest::ParticleTest;

size_t IdlesHeard(particletest::StateObserver* aObserver) {
  size_t idle = 0;
  for (nsresult state : aObserver->States()) idle += state == OV_DOWNLOAD_IDLE;
  return idle;
}

// Both sides start together once the other is ready.
void RunTogether(const std::function<void()>& aOne, const std::function<void()>& aOther) {
  std::atomic<int> ready{0};
  auto side = [&](const std::function<void()>& aWork) {
    ++ready;
    while (ready.load() < 2) {
    }
    aWork();
  };
  std::thread one(side, aOne);
  std::thread other(side, aOther);
  one.join();
  other.join();
}

TEST_F(ParticleThreadsTest, ACancelRacingTheLastValidationEndsTheDownloadOnce) {
  // 4 pieces of 262144 bytes; the file is the whole torrent.
  const PRUint32 kPiece = 262144;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::string infoHash = std::string(19, '\x41') + char(round);
    MakeParticle(infoHash, {4 * PRInt64(kPiece)}, kPiece, 0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(mParticle->Resume(), NS_OK);
    for (PRUint32 piece = 0; piece < 3; ++piece)
      ASSERT_EQ(mTorrentMap->SetPieceState(kPiece, piece, ovIDataValidity::STATE_VALIDATED), NS_OK);
    ASSERT_EQ(IdlesHeard(mObserver), 0u);
    nsRefPtr<ovTorrentParticleContext> particle = mParticle;
    nsCOMPtr<ovIDataValidity> map = mTorrentMap;
    if (round % 2) {
      RunTogether([&] { EXPECT_EQ(particle->Cancel(NS_ERROR_ABORT), NS_OK); },
                  [&] { EXPECT_EQ(map->SetPieceState(kPiece, 3, ovIDataValidity::STATE_VALIDATED), NS_OK); });
    } else {
      // Two writers: the last two pieces at once.
      ASSERT_EQ(map->SetPieceState(kPiece, 2, ovIDataValidity::STATE_FREE), NS_OK);
      RunTogether([&] { EXPECT_EQ(map->SetPieceState(kPiece, 2, ovIDataValidity::STATE_VALIDATED), NS_OK); },
                  [&] { EXPECT_EQ(map->SetPieceState(kPiece, 3, ovIDataValidity::STATE_VALIDATED), NS_OK); });
      ASSERT_EQ(particle->Cancel(NS_OK), NS_OK);
    }
    EXPECT_EQ(IdlesHeard(mObserver), 1u);
    EXPECT_EQ(mObserver->States().back(), OV_DOWNLOAD_IDLE);
    Drain();
  }
}

}  // namespace
