// The CheckRole event asked for from many threads at once while the
// context's thread runs it: never two events outstanding, and every chunk
// validated on any thread told to the peer exactly once.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <map>
#include <thread>

#include "ChokerTestSupport.h"

namespace {

using bttest::ChokerSwarm;
using bttest::WireRig;

TEST(ChokerThreadsTest, CheckRoleRequestsFromManyThreadsLoseNoChunkAndNeverDoublePost) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 1000;
  constexpr int kPerRound = 4;
  ChokerSwarm swarm;
  WireRig& peer = swarm.Add("A");

  // Each round the threads start together; the round ends when they are
  // done and no event is outstanding, and by then every chunk validated in
  // it must have gone out, with no further request to bring it.
  std::barrier start(kThreads + 1);
  std::atomic<int> finished{0};
  std::atomic<int> failedPosts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        for (int i = 0; i < kPerRound; ++i) {
          swarm.choker.ChunkValidated(PRUint32((round * kPerRound + i + t) % bttest::kChunks));
          if (NS_FAILED(swarm.choker.PostCheckRoleEvent())) failedPosts.fetch_add(1);
        }
        finished.fetch_add(1);
      }
    });
  }

  // The context's thread: runs each posted event and lets the haves out.
  std::string written;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool timedOut = false;
  size_t lostInRound = 0;
  for (int round = 0; round < kRounds && !timedOut; ++round) {
    start.arrive_and_wait();
    while (finished.load() < kThreads * (round + 1) || swarm.host.outstanding.load() > 0) {
      if (swarm.host.outstanding.load() > 0) {
        swarm.RunEvent();
      } else {
        std::this_thread::yield();
      }
      if (std::chrono::steady_clock::now() > deadline) {
        timedOut = true;
        break;
      }
    }
    peer.Pump();
    written += peer.mOut->Take();
    if (written.size() != size_t(9 * kThreads * kPerRound * (round + 1)) && lostInRound == 0) lostInRound = round + 1;
  }
  if (timedOut) {
    // The threads run out their rounds without this one.
    start.arrive_and_drop();
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_FALSE(timedOut) << "events still outstanding after 60 s";

  EXPECT_EQ(lostInRound, 0u) << "a chunk of that round was not told";
  EXPECT_EQ(failedPosts.load(), 0);
  EXPECT_EQ(swarm.host.doublePosts.load(), 0);
  EXPECT_TRUE(swarm.host.roles.empty());
  ASSERT_EQ(written.size() % 9, 0u);
  std::map<PRUint32, int> haves;
  for (size_t pos = 0; pos < written.size(); pos += 9) {
    ASSERT_EQ(written.substr(pos, 5), std::string("\0\0\0\x05\x04", 5)) << "at " << pos;
    haves[PRUint32(PRUint8(written[pos + 8]))]++;
  }
  ASSERT_EQ(haves.size(), size_t(bttest::kChunks));
  for (const auto& [chunk, count] : haves) {
    EXPECT_EQ(count, kThreads * kRounds * kPerRound / int(bttest::kChunks)) << chunk;
  }
}

}  // namespace
