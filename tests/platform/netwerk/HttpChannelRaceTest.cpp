// Cancel racing the exchange thread of an http: channel: its last writes
// into the body's pipe, its close of the pipe and its end; and the stop
// racing the exchange's end, with the queue destroyed after the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "HoldingServer.h"
#include "NetwerkTestSupport.h"
#include "nsHttpChannel.h"
#include "nsIChannel.h"
#include "nsIInterfaceRequestor.h"

namespace {

using HttpChannelRace = ovtest::NetTest;

// kAnswering: once the server has the request, without handling events,
// so the head's event may be queued when the cancel comes.
enum class CancelAt { kOpen, kAnswering, kStart, kFirstData, kNever };

// Cancels its channel at the chosen call and counts what came after.
class CancellingListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  explicit CancellingListener(CancelAt aAt) : mAt(aAt) {}

  CancelAt mAt;
  int mStarts = 0, mStops = 0, mCallsAfterStop = 0, mDataAfterCancel = 0;
  bool mCancelled = false;
  nsresult mStopStatus = NS_OK;

 private:
  ~CancellingListener() = default;
};
NS_IMPL_ISUPPORTS(CancellingListener, nsIRequestObserver, nsIStreamListener)
NS_IMETHODIMP CancellingListener::OnStartRequest(nsIRequest* aRequest, nsISupports*) {
  if (mStops) ++mCallsAfterStop;
  ++mStarts;
  if (mAt == CancelAt::kStart && !mCancelled) {
    mCancelled = true;
    aRequest->Cancel(NS_ERROR_ABORT);
  }
  return NS_OK;
}
NS_IMETHODIMP CancellingListener::OnDataAvailable(nsIRequest* aRequest, nsISupports*, nsIInputStream* aStream,
                                                  PRUint32, PRUint32 aCount) {
  if (mStops) ++mCallsAfterStop;
  if (mCancelled) ++mDataAfterCancel;
  std::string chunk(aCount, '\0');
  PRUint32 read = 0;
  nsresult rv = aStream->Read(chunk.data(), aCount, &read);
  if (NS_FAILED(rv)) return rv;
  if (mAt == CancelAt::kFirstData && !mCancelled) {
    mCancelled = true;
    aRequest->Cancel(NS_ERROR_ABORT);
  }
  return NS_OK;
}
NS_IMETHODIMP CancellingListener::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) {
  if (mStops) ++mCallsAfterStop;
  ++mStops;
  mStopStatus = aStatus;
  return NS_OK;
}

// A tight loop of exchanges whose bodies are in (a short one) or on their
// way into a full pipe (a long one) when the cancel comes: every listener
// gets one stop with the cancel's status and nothing after it, and every
// exchange ends.
TEST_F(HttpChannelRace, CancelRacesTheLastWriteOfTheBody) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  const std::string shortBody(3000, 's');
  const std::string longBody(2 * nsHttpChannel::kPipeSegment * nsHttpChannel::kPipeSegments, 'l');
  ovtest::HoldingServer shortServer(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(shortBody.size()) + "\r\n\r\n" + shortBody, "");
  ovtest::HoldingServer longServer(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(longBody.size()) + "\r\n\r\n" + longBody, "");
  shortServer.Release();
  longServer.Release();
  const CancelAt kinds[] = {CancelAt::kOpen, CancelAt::kAnswering, CancelAt::kStart, CancelAt::kFirstData};
  constexpr int kRounds = 320;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    ovtest::HoldingServer& server = (i / 4) % 2 ? longServer : shortServer;
    const int heads = server.Heads();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
    nsRefPtr<CancellingListener> listener = new CancellingListener(kinds[i % 4]);
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    if (listener->mAt == CancelAt::kAnswering) {
      while (server.Heads() == heads) std::this_thread::yield();
      // Across the exchange's reading of the answer and its posting.
      for (int spin = 0; spin < (i / 8) % 5 * 2000; ++spin) std::this_thread::yield();
    }
    if (listener->mAt == CancelAt::kOpen || listener->mAt == CancelAt::kAnswering) {
      listener->mCancelled = true;
      ASSERT_EQ(channel->Cancel(NS_ERROR_ABORT), NS_OK);
    }
    ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStops > 0; }, 60000));
    ASSERT_TRUE(ovtest::RunEventsUntil([] { return nsHttpChannel::LiveExchanges() == 0; }, 60000));
    ASSERT_TRUE(ovtest::RunQueuedEvents());
    EXPECT_EQ(listener->mStarts, 1);
    EXPECT_EQ(listener->mStops, 1);
    EXPECT_EQ(listener->mCallsAfterStop, 0);
    EXPECT_EQ(listener->mDataAfterCancel, 0);
    EXPECT_TRUE(listener->mCancelled);
    EXPECT_EQ(listener->mStopStatus, NS_ERROR_ABORT);
    nsresult status = NS_OK;
    channel->GetStatus(&status);
    EXPECT_EQ(status, NS_ERROR_ABORT);
  }
}

// Notification callbacks that only say when the channel let go of them,
// which it does as it is destroyed.
class ReleasedCallbacks final : public nsIInterfaceRequestor {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetInterface(REFNSIID, void** aResult) override {
    *aResult = nullptr;
    return NS_NOINTERFACE;
  }
  explicit ReleasedCallbacks(bool* aReleased) : mReleased(aReleased) {}

 private:
  ~ReleasedCallbacks() { *mReleased = true; }
  bool* mReleased;
};
NS_IMPL_ISUPPORTS(ReleasedCallbacks, nsIInterfaceRequestor)

// A caller that destroys its queue once its listener has the stop: the
// exchange's end may still be queued behind the stop (always after a
// cancel in the listener's data call, by chance after the body's end) and
// is destroyed undelivered. Once the caller lets go, the channel is gone.
TEST_F(HttpChannelRace, TheChannelEndsWithItsStopThoughItsQueueGoesAway) {
  // More than the pipe holds: the pump is still reading as the body ends.
  const std::string body(nsHttpChannel::kPipeSegment * nsHttpChannel::kPipeSegments * 3 / 2, 'b');
  ovtest::HoldingServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, "");
  server.Release();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  const CancelAt kinds[] = {CancelAt::kFirstData, CancelAt::kNever};
  constexpr int kRounds = 200;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE(i);
    const CancelAt at = kinds[i % 2];
    ASSERT_TRUE(ovtest::EnsureEventQueue());
    bool released = false;
    nsRefPtr<CancellingListener> listener = new CancellingListener(at);
    {
      nsCOMPtr<nsIChannel> channel;
      ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
      channel->SetNotificationCallbacks(new ReleasedCallbacks(&released));
      ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
      // One event at a time: nothing after the stop is handled.
      ASSERT_TRUE(ovtest::RunEventsWaiting([&] { return listener->mStops > 0; }));
      ovtest::DestroyEventQueue();
    }
    ASSERT_TRUE(released) << "the channel outlived its stop and its caller";
    EXPECT_EQ(listener->mStops, 1);
    EXPECT_EQ(listener->mStopStatus, at == CancelAt::kNever ? NS_OK : NS_ERROR_ABORT);
    ASSERT_TRUE(ovtest::RunEventsUntil([] { return nsHttpChannel::LiveExchanges() == 0; }, 60000));
  }
}

}  // namespace
