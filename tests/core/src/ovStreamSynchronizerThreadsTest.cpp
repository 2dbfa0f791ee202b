// Synchronizers shared across threads: readers and writers of one file in
// tight loops, Tell racing reads, and the last clone released while others
// still read.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "StreamsTestSupport.h"
#include "SynchronizerTestSupport.h"
#include "core/src/ovInputStreamSynchronizer.h"
#include "core/src/ovOutputStreamSynchronizer.h"

using streamstest::NoiseBytes;
using streamstest::ReadFile;
using streamstest::ScratchDir;
using streamstest::WriteFile;
using synctest::FileOpener;

namespace {

// The main file holds 64 blocks of 4096 bytes, 262144 in all, so every read in the first test
// stays well inside it.
constexpr size_t kBlock = 4096;
constexpr size_t kBlocks = 64;

TEST(StreamSynchronizerThreads, ClonesReadInterleavedBlocksAcrossThreads) {
  ScratchDir dir;
  std::string content = NoiseBytes(kBlock * kBlocks);
  WriteFile(dir / "data", content);
  nsRefPtr<FileOpener> opener = new FileOpener(dir / "data");
  nsCOMPtr<ovIInputStreamSynchronizer> root = new ovInputStreamSynchronizer();
  ASSERT_EQ(root->Init(opener), NS_OK);
  std::atomic<int> mismatches{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  // Held until every reader is done: a clone released early closes the
  // file when it was the last one counted.
  std::vector<nsCOMPtr<ovIInputStreamSynchronizer>> clones(4);
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(root->Clone(PRInt64(t) * kBlock, -1, getter_AddRefs(clones[t])), NS_OK);
    // The raw pointer is borrowed from the vector, which was sized up front and so never moves or
    // drops its references while the readers run.
    ovIInputStreamSynchronizer* clone = clones[t];
    // The loop variables are captured by value because they change or die before the thread is
    // done; the rest goes by reference and outlives the joins below.
    threads.emplace_back([&, t, clone] {
      nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(clone);
      std::string buf(kBlock, '\0');
      // Four strides split the file without overlap: thread 1 takes blocks 1, 5, up to 61, at byte
      // offsets 4096, 20480 and so on. Neighbouring blocks thus belong to different clones, and a
      // position shared between clones would show up as wrong bytes.
      for (size_t b = size_t(t); b < kBlocks; b += 4) {
        seek->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(b * kBlock));
        PRUint32 n = 0;
        if (NS_FAILED(clone->Read(buf.data(), kBlock, &n)) || n != kBlock ||
            buf != content.substr(b * kBlock, kBlock))
          ++mismatches;
      }
    });
  }
  // Tell reads the position without the lock while the readers move it.
  nsCOMPtr<ovIInputStreamSynchronizer> watched;
  ASSERT_EQ(root->Clone(0, -1, getter_AddRefs(watched)), NS_OK);
  std::thread teller([&] {
    nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(watched);
    PRInt64 last = 0;
    while (!stop) {
      PRInt64 pos = 0;
      seek->Tell(&pos);
      // The watched clone is only read forward and never sought, so its position may repeat
      // between two calls but must not fall.
      if (pos < last) ++mismatches;
      last = pos;
    }
  });
  std::string sink(64, '\0');
  // 500 reads of 64 bytes move the position to 32000 at most, so the end of the file is never
  // reached.
  for (int i = 0; i < 500; ++i) {
    PRUint32 n;
    watched->Read(sink.data(), 64, &n);
  }
  for (auto& th : threads) th.join();
  // The teller loops until this flag is set, so joining it first would hang.
  stop = true;
  teller.join();
  EXPECT_EQ(mismatches, 0);
  // The root and its five clones share one opened input.
  EXPECT_EQ(opener->mInputOpens, 1);
}

TEST(StreamSynchronizerThreads, WritersAndReadersOfOneFileNeverInterleaveBytes) {
  ScratchDir dir;
  WriteFile(dir / "data", std::string(kBlock * 8, '.'));
  nsRefPtr<FileOpener> opener = new FileOpener(dir / "data");
  nsCOMPtr<ovIOutputStreamSynchronizer> out = new ovOutputStreamSynchronizer();
  nsCOMPtr<ovIInputStreamSynchronizer> in = new ovInputStreamSynchronizer();
  ASSERT_EQ(out->Init(opener), NS_OK);
  ASSERT_EQ(in->Init(opener), NS_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      nsCOMPtr<ovIOutputStreamSynchronizer> w;
      // Each writer owns 8192 bytes, with thread 2 starting at 16384. The ranges never overlap, so
      // the final content does not depend on which thread finishes last.
      out->Clone(PRUint64(t) * 2 * kBlock, getter_AddRefs(w));
      std::string block(2 * kBlock, char('A' + t));
      for (int round = 0; round < 20; ++round) {
        nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(w);
        // Going back to the start of the range makes all 20 rounds overwrite the same bytes
        // instead of running into the next writer's range.
        seek->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(t) * 2 * kBlock);
        PRUint32 n;
        w->Write(block.data(), PRUint32(block.size()), &n);
        w->Flush();
      }
      w->Close();
    });
  }
  std::atomic<int> torn{0};
  std::thread reader([&] {
    nsCOMPtr<ovIInputStreamSynchronizer> r;
    in->Clone(0, -1, getter_AddRefs(r));
    nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(r);
    std::string buf(2 * kBlock, '\0');
    for (int i = 0; i < 200; ++i) {
      // The reader cycles through the writers' ranges, so i = 6 reads range 2 at offset 16384. A
      // range holds one repeated character both before its first write (dots) and after it (a
      // letter), which makes a mix of characters the sign of a torn write.
      seek->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(i % 4) * 2 * kBlock);
      PRUint32 n = 0;
      r->Read(buf.data(), PRUint32(buf.size()), &n);
      // A write of one block is whole or absent under the shared lock.
      if (n == buf.size() && buf.find_first_not_of(buf[0]) != std::string::npos) ++torn;
    }
  });
  for (auto& th : threads) th.join();
  reader.join();
  EXPECT_EQ(torn, 0);
  // Four ranges of 8192 bytes cover the initial 32768 exactly, so no dot may survive.
  std::string expected;
  for (int t = 0; t < 4; ++t) expected += std::string(2 * kBlock, char('A' + t));
  out = nullptr;
  in = nullptr;
  EXPECT_EQ(ReadFile(dir / "data"), expected);
}

TEST(StreamSynchronizerThreads, TheLastReleaseRacesOtherReaders) {
  ScratchDir dir;
  std::string content = NoiseBytes(kBlock);
  WriteFile(dir / "data", content);
  // Each round builds a new opener, root and clones, as the final release happens once per set and
  // its timing varies.
  for (int round = 0; round < 50; ++round) {
    nsRefPtr<FileOpener> opener = new FileOpener(dir / "data");
    nsCOMPtr<ovIInputStreamSynchronizer> root = new ovInputStreamSynchronizer();
    ASSERT_EQ(root->Init(opener), NS_OK);
    std::vector<nsCOMPtr<ovIInputStreamSynchronizer>> clones(4);
    for (auto& c : clones) ASSERT_EQ(root->Clone(0, -1, getter_AddRefs(c)), NS_OK);
    root = nullptr;  // the clones keep the root alive
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (auto& c : clones) {
      // The clone is moved into the closure because a reference left in the vector could outlast
      // the threads and take the last release away from them. The lambda is mutable so that its
      // body can null the capture.
      threads.emplace_back([&bad, &content, clone = std::move(c)]() mutable {
        std::string buf(64, '\0');
        PRUint32 n = 0;
        if (NS_FAILED(clone->Read(buf.data(), 64, &n)) || buf != content.substr(0, 64)) ++bad;
        clone = nullptr;  // one of these is the last release
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, 0);
  }
}

}  // namespace
