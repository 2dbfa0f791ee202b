/*
 * Runs one map under load from several threads: four transfers take their blocks through the
 * hooked, written and validated states, one thread adds and removes listeners on the map and on a
 * window of it, and one keeps flushing. The transfers are joined first, then a shared flag ends
 * the two endless loops. Afterwards the map and a second map loaded from its file must both be
 * validated throughout.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "FileTestSupport.h"
#include "nsILocalFile.h"
#include "nsMemory.h"
#include "nsString.h"
#include "ovIDataValidityListener.h"

namespace {

using V = ovIDataValidity;

class CountingListener final : public ovIDataValidityListener {
 public:
  NS_DECL_ISUPPORTS
  explicit CountingListener(std::atomic<PRUint64>* aBytes) : mBytes(aBytes) {}
  NS_IMETHOD OnValidityChanged(ovIDataValidity* aValidity, PRUint64, PRUint64 aLength, PRUint32 aState) override {
    if (aState == V::STATE_VALIDATED) *mBytes += aLength;
    return NS_OK;
  }

 private:
  ~CountingListener() = default;
  // Owned by the test, so the counter has to outlive the listener.
  std::atomic<PRUint64>* mBytes;
};
NS_IMPL_ISUPPORTS(CountingListener, ovIDataValidityListener)

// Transfers on several threads hook, write and validate their own blocks
// while listeners come and go, windows listen and the map is flushed: every
// block ends validated and the saved file says so.
TEST(DataValidityThreadsTest, TransfersListenersAndFlushesAtOnce) {
  constexpr PRUint64 kBlock = 4096;
  constexpr int kThreads = 4, kBlocksPerThread = 64;
  // 4096 * 4 * 64 = 1048576 bytes; the window below covers 262144 of them, from 524288.
  constexpr PRUint64 kLength = kBlock * kThreads * kBlocksPerThread;
  nsCOMPtr<V> map = filetest::NewValidity();
  ASSERT_EQ(map->Init(kLength, V::STATE_FREE), NS_OK);
  filetest::TempDir dir;
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(dir / "t.ovavail"), PR_TRUE, getter_AddRefs(file)), NS_OK);
  ASSERT_EQ(map->LoadFromFile(file), NS_OK);
  nsCOMPtr<V> window;
  ASSERT_EQ(map->CreateSubValidity(kLength / 2, kLength / 4, getter_AddRefs(window)), NS_OK);

  std::atomic<bool> done{false};
  std::atomic<PRUint64> heard{0}, windowHeard{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int b = 0; b < kBlocksPerThread; ++b) {
        // Blocks are interleaved: thread 1 at b = 2 gets (2 * 4 + 1) * 4096 = 36864. Neighbouring
        // blocks thus belong to different threads, whose runs must merge correctly, while no byte
        // has two owners.
        PRUint64 offset = (PRUint64(b) * kThreads + t) * kBlock;
        nsCOMPtr<nsISupports> lock;
        EXPECT_EQ(map->GetLockWrapper(getter_AddRefs(lock)), NS_OK);
        EXPECT_EQ(map->SetState(0, 0, offset, kBlock, V::STATE_HOOKED), NS_OK);
        // The data lock covers the hooking alone; the later changes rely on the map's own locking.
        lock = nullptr;
        EXPECT_EQ(map->SetState(0, 0, offset, kBlock / 2, V::STATE_WRITTEN), NS_OK);
        EXPECT_EQ(map->SetState(0, 0, offset, kBlock, V::STATE_VALIDATED), NS_OK);
      }
    });
  }
  std::thread listeners([&] {
    nsCOMPtr<ovIDataValidityListener> counting = new CountingListener(&heard);
    nsCOMPtr<ovIDataValidityListener> windowListener = new CountingListener(&windowHeard);
    while (!done) {
      map->AddListener(counting);
      window->AddListener(windowListener);
      map->RemoveListener(counting);
      window->RemoveListener(windowListener);
    }
  });
  std::thread flusher([&] {
    while (!done) EXPECT_EQ(map->Flush(), NS_OK);
  });
  for (std::thread& thread : threads) thread.join();
  // Set before the two joins below, since both loops run until they see it.
  done = true;
  listeners.join();
  flusher.join();

  PRUint32 state = 0;
  ASSERT_EQ(map->GetState(&state), NS_OK);
  EXPECT_EQ(state, V::STATE_VALIDATED);
  ASSERT_EQ(map->Flush(), NS_OK);
  nsCOMPtr<V> loaded = filetest::NewValidity();
  ASSERT_EQ(loaded->LoadFromFile(file), NS_OK);
  ASSERT_EQ(loaded->GetState(&state), NS_OK);
  EXPECT_EQ(state, V::STATE_VALIDATED);
  // Each block is validated once, so the total is an upper bound. Changes made while the listener
  // was removed are not heard, so no exact count can be expected.
  EXPECT_LE(heard.load(), kLength);
  EXPECT_LE(windowHeard.load(), kLength / 4);
}

}  // namespace
