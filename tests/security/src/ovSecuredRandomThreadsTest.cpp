/*
 * Starts four threads on a single random generator, lets each of them collect 100 draws of 24
 * bytes, and after the join puts the 400 draws into one set, where a refused insertion means that
 * two draws were equal. Each thread writes only to its own slot of the two result vectors, so the
 * test needs no lock of its own.
 */
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SecurityTestSupport.h"
#include "core/static/ovRandomHelpers.h"
#include "nsComponentManagerUtils.h"
#include "ovIRandomGenerator.h"

namespace ovtest {
namespace {

using SecuredRandomThreadsTest = NssProfileTest;

// One generator shared by several threads: each draw is a fresh part of
// the one sequence, so no two threads see the same bytes.
TEST_F(SecuredRandomThreadsTest, ConcurrentDrawsAreDistinct) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIRandomGenerator> secured = do_CreateInstance("@ovelandi/security/random;1");
  ASSERT_TRUE(secured);
  ASSERT_EQ(secured->Init(), NS_OK);
  constexpr int kThreads = 4, kDraws = 100;
  std::vector<std::vector<std::vector<PRUint8>>> drawn(kThreads);
  std::vector<nsresult> results(kThreads, NS_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) {
        std::vector<PRUint8> bytes(24);
        nsresult rv = secured->GetRandomSequence(bytes.data(), PRUint32(bytes.size()));
        PRUint32 value = 0;
        if (NS_SUCCEEDED(rv)) rv = secured->GetRandomInt(&value);
        // A later success does not clear a recorded failure.
        if (NS_FAILED(rv)) results[t] = rv;
        drawn[t].push_back(bytes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::vector<PRUint8>> seen;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], NS_OK) << t;
    for (const auto& bytes : drawn[t]) EXPECT_TRUE(seen.insert(bytes).second);
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kDraws));
}

}  // namespace
}  // namespace ovtest
