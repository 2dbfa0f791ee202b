// Closing a torrent context while other threads hold it: a closer and a
// status reader on threads of their own, each dropping its reference when
// done, race the ticks on the main queue that finish the close. Whoever
// lets go last destroys it, once, after exactly one InternalClose.
#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <thread>

#include "ContextTestSupport.h"
#include "ManualTimer.h"
#include "ovBTErrors.h"
#include "ovIDataProtocolRegistrar.h"

namespace contexttest {
namespace {

using sessiontest::ManualTimer;

class NullListener final : public ovIDataTransferProtocolObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStateChange(ovIDataTransferProtocol*, nsISupports*, nsresult, nsresult) override { return NS_OK; }

 private:
  ~NullListener() = default;
};
NS_IMPL_ISUPPORTS(NullListener, ovIDataTransferProtocolObserver)

class ContextThreadsTest : public ContextTest {};

TEST_F(ContextThreadsTest, TheLastReleaseRacesACloseAndTheTicksThatFinishIt) {
  constexpr int kRounds = 150;
  nsRefPtr<TorrentDouble> torrent = MakeTorrent({0, 2});
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    mLog->Clear();
    nsresult rv = NS_OK;
    nsRefPtr<ovTorrentContext> context = MakeContext(torrent, &rv);
    ASSERT_EQ(rv, NS_OK);
    if (round % 2) context->SetRole(ovTorrentContext::ROLE_LEECHER);
    nsRefPtr<ovTorrentContext> closerRef = context, readerRef = context;
    context = nullptr;
    std::barrier start(3);
    std::thread closer([&] {
      start.arrive_and_wait();
      EXPECT_EQ(closerRef->Close(), NS_OK);
      closerRef = nullptr;
    });
    std::thread reader([&] {
      nsRefPtr<NullListener> listener = new NullListener();
      start.arrive_and_wait();
      for (;;) {
        nsresult status = NS_OK;
        PRUint64 left = 0;
        EXPECT_EQ(readerRef->GetStatus(&status), NS_OK);
        EXPECT_EQ(readerRef->GetDataToDownload(&left), NS_OK);
        EXPECT_EQ(left, 1000000u - 2 * 262144u);
        if (readerRef->AddStatusListener(listener) == OV_ERROR_BT_CLOSING) break;
        nsresult removed = readerRef->RemoveStatusListener(listener);
        EXPECT_TRUE(removed == NS_OK || removed == OV_ERROR_BT_CLOSING);
      }
      readerRef = nullptr;
    });
    start.arrive_and_wait();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ManualTimer::Instance()->ArmedEvents() > 0 && std::chrono::steady_clock::now() < deadline) Tick();
    closer.join();
    reader.join();
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 0);
    EXPECT_EQ(mLog->Count("DisconnectEveryPeer"), 1);
    EXPECT_EQ(mLog->Count("RemoveFromTracker"), 1);
    EXPECT_TRUE(*mSwarmGone);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace contexttest
