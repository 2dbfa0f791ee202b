// The channel over a resource's cached data, on real file caches in a
// temporary profile: blocks delivered once present, on this thread, while
// the data is written and validated beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChannelTestSupport.h"
#include "DownloadTestSupport.h"
#include "XmlTestSupport.h"
#include "module/ovModuleFactory.h"
#include "nsIChannel.h"
#include "nsIEventQueue.h"
#include "ovIDataValidity.h"
#include "ovILocalCacheChannel.h"
#include "protocol/src/ovLocalCacheChannel.h"
#include "protocol/src/ovURI.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovStreamUtils.h"

namespace {

using channeltest::DeliveryRecorder;
using Deliveries = std::vector<std::pair<PRUint32, PRUint32>>;
constexpr PRUint32 kBlock = ovLocalCacheChannel::kBlockSize;

// Bytes that differ from block to block and from zeros.
std::string Pattern(size_t aLength, size_t aFrom = 0) {
  std::string bytes(aLength, '\0');
  for (size_t i = 0; i < aLength; ++i) bytes[i] = char(1 + ((aFrom + i) * 7 + (aFrom + i) / 4099) % 251);
  return bytes;
}

class LocalCacheChannelTest : public downloadtest::DownloadTest {
 protected:
  static void SetUpTestSuite() {
    DownloadTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {15, ovLexicalAnalyzerConstructor},
        {119, ovModuleConstruct<ovURI, false>},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }

  void TearDown() override {
    mMap = nullptr;
    mCache = nullptr;
    DownloadTest::TearDown();
  }

  // A File of aSize bytes whose data will be written by the case.
  nsCOMPtr<nsIChannel> ChannelOver(PRUint64 aSize, const std::string& aName) {
    mFile = MakeFile(aName, "bin", PRInt64(aSize), "cache-channel-hash-" + aName);
    EXPECT_TRUE(mFile);
    mData = Pattern(aSize);
    mCache = DataCacheOf(mFile);
    EXPECT_TRUE(mCache);
    EXPECT_EQ(mCache->SetValidityMapFile(getter_AddRefs(mMap)), NS_OK);
    nsCOMPtr<nsIChannel> channel = new ovLocalCacheChannel();
    nsCOMPtr<ovILocalCacheChannel> init = do_QueryInterface(channel);
    EXPECT_EQ(init->Init(mFile), NS_OK);
    return channel;
  }

  // Writes [aOffset, aOffset + aLength) of the data and validates it as
  // one range, as a download would.
  void Present(PRUint64 aOffset, PRUint64 aLength) {
    ASSERT_EQ(cachetest::WriteAt(mCache, aOffset, mData.substr(aOffset, aLength)), NS_OK);
    ASSERT_EQ(mMap->SetState(0, 0, aOffset, aLength, ovIDataValidity::STATE_VALIDATED), NS_OK);
  }

  nsCOMPtr<DeliveryRecorder> Open(nsIChannel* aChannel) {
    nsCOMPtr<DeliveryRecorder> recorder = new DeliveryRecorder();
    recorder->mExpectedRequest = aChannel;
    EXPECT_EQ(aChannel->AsyncOpen(recorder, nullptr), NS_OK);
    return recorder;
  }

  // Runs what this thread has queued until nothing is left: the channel
  // then waits for the map.
  void RunUntilIdle() {
    nsIEventQueue* queue = xmltest::MainQueue();
    for (int i = 0; i < 10000; ++i) {
      PRBool pending = PR_FALSE;
      queue->PendingEvents(&pending);
      if (!pending) return;
      queue->ProcessPendingEvents();
    }
    ADD_FAILURE() << "the queue never became idle";
  }

  bool WaitFor(const std::function<bool()>& aDone) { return xmltest::PumpMainUntil(aDone, std::chrono::seconds(60)); }

  void ExpectClean(DeliveryRecorder* aRecorder) {
    EXPECT_TRUE(aRecorder->mInOrder);
    EXPECT_TRUE(aRecorder->mOwnThread);
    EXPECT_TRUE(aRecorder->mReadWhole);
    EXPECT_TRUE(aRecorder->mRequestWasChannel);
  }

  nsCOMPtr<ovIResource> mFile;
  nsCOMPtr<ovIFileCache> mCache;
  nsCOMPtr<ovIDataValidity> mMap;
  std::string mData;
};

TEST_F(LocalCacheChannelTest, CompleteDataComesInBlocksThenTheStop) {
  struct Case {
    PRUint64 size;
    Deliveries deliveries;
  } cases[] = {
      {2 * kBlock + kBlock / 2, {{0, kBlock}, {kBlock, kBlock}, {2 * kBlock, kBlock / 2}}},
      {kBlock, {{0, kBlock}}},
      {1000, {{0, 1000}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    nsCOMPtr<nsIChannel> channel = ChannelOver(c.size, "complete" + std::to_string(n++));
    Present(0, c.size);
    nsCOMPtr<DeliveryRecorder> recorder = Open(channel);
    PRBool pending = PR_FALSE;
    ASSERT_EQ(channel->IsPending(&pending), NS_OK);
    EXPECT_TRUE(pending);
    // Nothing is delivered inside AsyncOpen.
    EXPECT_EQ(recorder->mStarts, 0);
    ASSERT_TRUE(WaitFor([&] { return recorder->mStops > 0; }));
    EXPECT_EQ(recorder->mStopStatus, NS_OK);
    EXPECT_EQ(recorder->mDeliveries, c.deliveries);
    EXPECT_TRUE(recorder->mData == mData);
    ExpectClean(recorder);
    ASSERT_EQ(channel->IsPending(&pending), NS_OK);
    EXPECT_FALSE(pending);
    // Once stopped the cache is let go: no second opening.
    nsCOMPtr<DeliveryRecorder> again = new DeliveryRecorder();
    EXPECT_EQ(channel->AsyncOpen(again, nullptr), NS_ERROR_NOT_INITIALIZED);
  }
}

// Empty data has no validity map: the start, then the stop.
TEST_F(LocalCacheChannelTest, EmptyDataStartsAndStops) {
  nsCOMPtr<ovIResource> empty = MakeFile("empty", "bin", 0, "cache-channel-hash-empty");
  nsCOMPtr<nsIChannel> channel = new ovLocalCacheChannel();
  nsCOMPtr<ovILocalCacheChannel> init = do_QueryInterface(channel);
  ASSERT_EQ(init->Init(empty), NS_OK);
  nsCOMPtr<DeliveryRecorder> recorder = Open(channel);
  ASSERT_TRUE(WaitFor([&] { return recorder->mStops > 0; }));
  EXPECT_EQ(recorder->mStopStatus, NS_OK);
  EXPECT_EQ(recorder->mStarts, 1);
  EXPECT_TRUE(recorder->mDeliveries.empty());
  ExpectClean(recorder);
}

// The second block is written after the third, which leaves a hole of
// zeros in the partial file: what the channel delivers as the second
// block must be what was written there, not what it read ahead.
TEST_F(LocalCacheChannelTest, ABlockCompletedLaterIsDeliveredWhenItsLastByteComes) {
  nsCOMPtr<nsIChannel> channel = ChannelOver(3 * kBlock, "later");
  Present(2 * kBlock, kBlock);
  Present(0, kBlock);
  nsCOMPtr<DeliveryRecorder> recorder = Open(channel);
  ASSERT_TRUE(WaitFor([&] { return recorder->mDeliveries.size() == 1; }));
  RunUntilIdle();
  // Bytes present beyond the next block wake nothing.
  EXPECT_EQ(recorder->mDeliveries, (Deliveries{{0, kBlock}}));
  Present(kBlock, kBlock - 1);
  RunUntilIdle();
  EXPECT_EQ(recorder->mDeliveries.size(), 1u);
  EXPECT_EQ(recorder->mStops, 0);
  // The last byte completes the block, and the whole file with it.
  Present(2 * kBlock - 1, 1);
  ASSERT_TRUE(WaitFor([&] { return recorder->mStops > 0; }));
  EXPECT_EQ(recorder->mStopStatus, NS_OK);
  EXPECT_EQ(recorder->mDeliveries, (Deliveries{{0, kBlock}, {kBlock, kBlock}, {2 * kBlock, kBlock}}));
  EXPECT_TRUE(recorder->mData == mData) << "delivered data differs from the file's";
  ExpectClean(recorder);
}

// A validated range that starts before the position (a 256 KiB piece, a
// torrent's unaligned piece) and covers the next block wakes the channel.
TEST_F(LocalCacheChannelTest, ARangeCoveringTheNextBlockWakesTheChannel) {
  struct Case {
    const char* name;
    PRUint64 offset;
    PRUint64 length;
  } cases[] = {
      {"piece256", 0, 2 * kBlock},
      {"unaligned", 100000, 200000},
      {"inside", kBlock, kBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIChannel> channel = ChannelOver(4 * kBlock, c.name);
    Present(0, kBlock);
    nsCOMPtr<DeliveryRecorder> recorder = Open(channel);
    ASSERT_TRUE(WaitFor([&] { return recorder->mDeliveries.size() == 1; }));
    RunUntilIdle();
    // Written first, validated as one range afterwards.
    ASSERT_EQ(cachetest::WriteAt(mCache, c.offset, mData.substr(c.offset, c.length)), NS_OK);
    ASSERT_EQ(mMap->SetState(0, 0, c.offset, c.length, ovIDataValidity::STATE_VALIDATED), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return recorder->mDeliveries.size() == 2; }));
    EXPECT_EQ(recorder->mDeliveries[1], std::make_pair(kBlock, kBlock));
    Present(2 * kBlock, 2 * kBlock);
    ASSERT_TRUE(WaitFor([&] { return recorder->mStops > 0; }));
    EXPECT_EQ(recorder->mStopStatus, NS_OK);
    EXPECT_TRUE(recorder->mData == mData);
    ExpectClean(recorder);
  }
}

// A download thread writes and validates the data in a tight loop, in
// ranges that start inside, at or before the channel's position, while the
// channel delivers on this thread: every byte arrives once, in order, here.
TEST_F(LocalCacheChannelTest, ADownloadThreadRacingTheDeliveries) {
  constexpr PRUint64 kBlocks = 48;
  nsCOMPtr<nsIChannel> channel = ChannelOver(kBlocks * kBlock + 777, "race");
  nsCOMPtr<DeliveryRecorder> recorder = Open(channel);
  std::atomic<bool> failed{false};
  std::thread download([&] {
    const PRUint64 size = mData.size();
    PRUint64 offset = 0;
    for (int step = 0; offset < size; ++step) {
      // 1, 2 or 3 blocks at a time, shifted off the block grid.
      PRUint64 length = std::min<PRUint64>(size - offset, (step % 3 + 1) * kBlock - (step % 2) * 1000);
      if (NS_FAILED(cachetest::WriteAt(mCache, offset, mData.substr(offset, length))) ||
          NS_FAILED(mMap->SetState(0, 0, offset, length, ovIDataValidity::STATE_VALIDATED)))
        failed = true;
      // Now and then a range validated again, reaching back before it.
      if (step % 4 == 3 && offset > kBlock &&
          NS_FAILED(mMap->SetState(0, 0, offset - kBlock, kBlock + 1, ovIDataValidity::STATE_VALIDATED)))
        failed = true;
      offset += length;
    }
  });
  const bool stopped = WaitFor([&] { return recorder->mStops > 0; });
  download.join();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(failed);
  EXPECT_EQ(recorder->mStopStatus, NS_OK);
  EXPECT_EQ(recorder->mDeliveries.size(), kBlocks + 1);
  EXPECT_TRUE(recorder->mData == mData);
  ExpectClean(recorder);
}

TEST_F(LocalCacheChannelTest, CancelWhileWaitingStopsWithAbort) {
  for (nsresult given : {NS_OK, NS_ERROR_FAILURE, NS_BINDING_ABORTED}) {
    SCOPED_TRACE(given);
    nsCOMPtr<nsIChannel> channel = ChannelOver(2 * kBlock, "cancel" + std::to_string(unsigned(given)));
    Present(0, kBlock);
    nsCOMPtr<DeliveryRecorder> recorder = Open(channel);
    ASSERT_TRUE(WaitFor([&] { return recorder->mDeliveries.size() == 1; }));
    RunUntilIdle();
    ASSERT_EQ(channel->Cancel(given), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return recorder->mStops > 0; }));
    EXPECT_EQ(recorder->mStopStatus, NS_ERROR_ABORT);
    // Data coming afterwards reaches nobody.
    Present(kBlock, kBlock);
    RunUntilIdle();
    EXPECT_EQ(recorder->mDeliveries.size(), 1u);
    EXPECT_EQ(recorder->mStops, 1);
    ExpectClean(recorder);
  }
}

TEST_F(LocalCacheChannelTest, SuspendHoldsEverythingAndResumeGoesOnAtThePosition) {
  nsCOMPtr<nsIChannel> channel = ChannelOver(3 * kBlock, "suspend");
  Present(0, 3 * kBlock);
  nsCOMPtr<DeliveryRecorder> recorder = Open(channel);
  ASSERT_EQ(channel->Suspend(), NS_OK);
  RunUntilIdle();
  EXPECT_EQ(recorder->mStarts, 0);
  ASSERT_EQ(channel->Resume(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return recorder->mDeliveries.size() == 1; }));
  ASSERT_EQ(channel->Suspend(), NS_OK);
  RunUntilIdle();
  const size_t held = recorder->mDeliveries.size();
  EXPECT_LT(held, 3u);
  ASSERT_EQ(channel->Resume(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return recorder->mStops > 0; }));
  EXPECT_EQ(recorder->mDeliveries, (Deliveries{{0, kBlock}, {kBlock, kBlock}, {2 * kBlock, kBlock}}));
  EXPECT_TRUE(recorder->mData == mData);
  ExpectClean(recorder);
}

TEST_F(LocalCacheChannelTest, AReaderThatCannotOpenGivesOnlyTheStop) {
  nsCOMPtr<nsIChannel> channel = ChannelOver(kBlock, "terminated");
  Present(0, kBlock);
  ASSERT_EQ(mCache->Terminate(), NS_OK);
  nsCOMPtr<DeliveryRecorder> recorder = Open(channel);
  ASSERT_TRUE(WaitFor([&] { return recorder->mStops > 0; }));
  EXPECT_EQ(recorder->mStopStatus, NS_ERROR_ABORT);
  EXPECT_EQ(recorder->mStarts, 0);
  EXPECT_TRUE(recorder->mDeliveries.empty());
}

TEST_F(LocalCacheChannelTest, OpenReadsTheFileAndAttributesAreTheResources) {
  nsCOMPtr<nsIChannel> unbound = new ovLocalCacheChannel();
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(unbound->Open(getter_AddRefs(stream)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(unbound->Open(nullptr), NS_ERROR_INVALID_ARG);
  nsCString name;
  EXPECT_EQ(unbound->GetName(name), NS_OK);
  EXPECT_TRUE(name.IsEmpty());

  nsCOMPtr<nsIChannel> channel = ChannelOver(5000, "open");
  ASSERT_EQ(mFile->SetProperty(NS_LITERAL_CSTRING("MimeType"), NS_LITERAL_CSTRING("image/png")), NS_OK);
  nsCOMPtr<nsIChannel> typed = new ovLocalCacheChannel();
  nsCOMPtr<ovILocalCacheChannel> init = do_QueryInterface(typed);
  ASSERT_EQ(init->Init(mFile), NS_OK);
  Present(0, 5000);
  ASSERT_EQ(typed->Open(getter_AddRefs(stream)), NS_OK);
  std::string read;
  ASSERT_EQ(OV_ReadStreamToEnd(stream, 1u << 20, read), NS_OK);
  EXPECT_TRUE(read == mData);
  nsCString text;
  ASSERT_EQ(typed->GetContentType(text), NS_OK);
  EXPECT_STREQ(text.get(), "image/png");
  PRInt32 length = 0;
  ASSERT_EQ(typed->GetContentLength(&length), NS_OK);
  EXPECT_EQ(length, 5000);
  nsCString id;
  ASSERT_EQ(mFile->GetId(id), NS_OK);
  ASSERT_EQ(typed->GetName(name), NS_OK);
  EXPECT_EQ(cachetest::Str(name), cachetest::Str(id));
  nsCOMPtr<nsIURI> uri, original;
  ASSERT_EQ(typed->GetURI(getter_AddRefs(uri)), NS_OK);
  ASSERT_EQ(typed->GetOriginalURI(getter_AddRefs(original)), NS_OK);
  EXPECT_EQ(uri.get(), original.get());
  nsCOMPtr<ovIURI> product = do_QueryInterface(uri);
  ASSERT_TRUE(product);
  ASSERT_EQ(product->GetResourceURI(text), NS_OK);
  EXPECT_EQ(cachetest::Str(text), cachetest::Str(id));
  EXPECT_EQ(typed->SetOriginalURI(nullptr), NS_ERROR_NULL_POINTER);
  ASSERT_EQ(typed->SetLoadFlags(nsIRequest::LOAD_BACKGROUND), NS_OK);
  nsLoadFlags flags = 0;
  ASSERT_EQ(typed->GetLoadFlags(&flags), NS_OK);
  EXPECT_EQ(flags, nsLoadFlags(nsIRequest::LOAD_BACKGROUND | nsIRequest::INHIBIT_PERSISTENT_CACHING));

  // A length the 32-bit attribute cannot hold reads as unknown.
  nsCOMPtr<ovIResource> big = MakeFile("big", "bin", 5LL << 30, "cache-channel-hash-big");
  nsCOMPtr<nsIChannel> large = new ovLocalCacheChannel();
  init = do_QueryInterface(large);
  ASSERT_EQ(init->Init(big), NS_OK);
  ASSERT_EQ(large->GetContentLength(&length), NS_OK);
  EXPECT_EQ(length, -1);
}

}  // namespace
