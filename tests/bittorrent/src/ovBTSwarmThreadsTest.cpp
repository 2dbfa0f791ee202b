// The storage's map changes on the threads that write to it; the context
// takes each change into its counts there and hands it to the swarm on
// its queue. Writers on four threads validate every chunk while the main
// queue runs: afterwards the swarm holds every chunk and the leecher has
// become a seeder, in every round.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "ContextTestSupport.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTSwarm.h"

namespace contexttest {
namespace {

class SwarmThreadsTest : public ContextTest {};

TEST_F(SwarmThreadsTest, ValidityChangesFromWritersReachTheQueue) {
  constexpr int kRounds = 20;
  constexpr PRUint32 kChunks = 64;
  constexpr PRUint32 kPiece = 16384;
  constexpr int kWriters = 4;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    nsRefPtr<TorrentDouble> torrent =
        MakeTorrentOf(std::string(19, 'r') + char('a' + round), PRInt64(kChunks) * kPiece, kPiece, {});
    nsresult rv = NS_ERROR_FAILURE;
    nsRefPtr<ovTorrentContext> context = MakeSwarmContext(torrent, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(context->AddRegionOfInterest(0, PRUint64(kChunks) * kPiece), NS_OK);
    Drain();
    ASSERT_EQ(context->Role(), ovTorrentContext::ROLE_LEECHER);
    nsCOMPtr<ovIDataValidity> map = MapOfTorrent(torrent);
    ASSERT_TRUE(map);
    std::atomic<int> done{0};
    std::barrier start(kWriters + 1);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        start.arrive_and_wait();
        for (PRUint32 chunk = PRUint32(w); chunk < kChunks; chunk += kWriters)
          EXPECT_EQ(map->SetPieceState(kPiece, chunk, ovIDataValidity::STATE_VALIDATED), NS_OK);
        ++done;
      });
    }
    start.arrive_and_wait();
    // The queue runs while the writers write.
    EXPECT_TRUE(xmltest::PumpMainUntil([&] { return done.load() == kWriters; }, std::chrono::seconds(60)));
    for (std::thread& writer : writers) writer.join();
    // The changes still queued, then the CheckRole event they ask for.
    Drain();
    Drain();
    auto* swarm = static_cast<ovBTSwarm*>(context->Swarm());
    PRUint32 missing = 0;
    for (PRUint32 chunk = 0; chunk < kChunks; ++chunk)
      if (!swarm->Selector()->Has(chunk)) ++missing;
    EXPECT_EQ(missing, 0u);
    PRUint32 have = 0;
    EXPECT_EQ(context->GetHaveChunks(&have), NS_OK);
    EXPECT_EQ(have, kChunks);
    EXPECT_EQ(context->Role(), ovTorrentContext::ROLE_SEEDER);
    context->Close();
    context->InternalClose();
  }
}

}  // namespace
}  // namespace contexttest
