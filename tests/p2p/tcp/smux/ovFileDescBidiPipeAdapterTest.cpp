// The pipe adapter as a socket: peeks and reads through its layer, pipe
// sizes by buffer level, poll events on the target's thread, the end of
// data read as such, the listener told once when the wrapper closes, and
// the master answering for the channel's identity until it runs TLS.
#include <gtest/gtest.h>
#include <prnetdb.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "nsError.h"
#include "network/core/src/ovPeerIdentification.h"
#include "ovModuleTestSupport.h"
#include "p2p/tcp/smux/ovFileDescBidiPipeAdapter.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

// The master connection as far as a channel asks it.
class Overlay final : public ovISocketWrapper {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Close() override { return NS_OK; }
  // The data calls fail on purpose: a channel has to move its bytes through its own pipes, and one
  // that passed them on to the master would get this error.
  NS_IMETHOD Read(char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Peek(char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Write(const char*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD Available(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RequestPoll(ovISocketWrapperListener*, PRBool, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetSecurity(PRUint32, nsISupports*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Any level but 0 would do, since 0 is what a channel without a master reports.
  NS_IMETHOD GetSecurityLevel(PRUint32* aLevel) override {
    *aLevel = 6;
    return NS_OK;
  }
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aIdentification) override {
    NS_ADDREF(*aIdentification = new ovPeerIdentification(NS_LITERAL_CSTRING("bob@example.test"), nullptr));
    return NS_OK;
  }
  NS_IMETHOD GetPeerAddr(PRNetAddr* aAddress) override {
    // The first call fills in only the IP address. The second, given PR_IpAddrNull, leaves that
    // address alone and sets family and port, so the order matters.
    return PR_StringToNetAddr("10.1.2.3", aAddress) == PR_SUCCESS && PR_SetNetAddr(PR_IpAddrNull, PR_AF_INET, 4000, aAddress) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
  }
  NS_IMETHOD GetSelfAddr(PRNetAddr* aAddress) override {
    PR_InitializeNetAddr(PR_IpAddrLoopback, 36000, aAddress);
    return NS_OK;
  }
  NS_IMETHOD GetConnectionFashion(nsACString& aFashion) override {
    aFashion.AssignLiteral("direct");
    return NS_OK;
  }
  NS_IMETHOD SetConnectionFashion(const nsACString&) override { return NS_OK; }
  NS_IMETHOD GetRelayHostname(nsACString&) override { return NS_OK; }
  NS_IMETHOD SetRelayHostname(const nsACString&) override { return NS_OK; }
  NS_IMETHOD Init(PRFileDesc*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD InitWithLayer(PRFileDesc*, PRFileDesc*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetSSL(nsISupports*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFileDesc(PRFileDesc**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetOverlayFileDesc(PRFileDesc**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~Overlay() = default;
};
NS_IMPL_ISUPPORTS(Overlay, ovISocketWrapper)

class Events final : public ovISocketWrapperListener, public ovIBidiPipeListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) override {
    std::lock_guard<std::mutex> guard(mMutex);
    mFlags.push_back(aFlags);
    // The thread is kept so that a test can tell where the event was delivered. It is read without
    // the lock, which works because mCount is raised after it.
    mThread = PR_GetCurrentThread();
    mCount = int(mFlags.size());
    return NS_OK;
  }
  // Counted and not just flagged, so that a second notice would show.
  void OnPipeClosed() override { ++mClosed; }
  std::vector<PRUint32> Flags() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mFlags;
  }
  std::mutex mMutex;
  std::vector<PRUint32> mFlags;
  PRThread* mThread = nullptr;
  std::atomic<int> mCount{0};
  std::atomic<int> mClosed{0};

 private:
  ~Events() = default;
};
// Only the poll interface can be queried for. The tests hand the object over as a pipe listener by
// plain pointer conversion.
NS_IMPL_ISUPPORTS(Events, ovISocketWrapperListener)

struct Channel {
  // The checks are EXPECT and not ASSERT because ASSERT returns from its function with a value a
  // constructor cannot give. A failed Init therefore does not stop the test here.
  explicit Channel(nsIEventTarget* aTarget, PRInt32 aLevel = 0, ovISocketWrapper* aOverlay = nullptr) {
    mAdapter = new ovFileDescBidiPipeAdapter();
    EXPECT_EQ(NS_OK, mAdapter->Init(aOverlay, aTarget, aLevel));
    EXPECT_EQ(NS_OK, mAdapter->GetFDWrapper(getter_AddRefs(mWrapper)));
  }
  // Writes at the feeder's end, so the bytes come up through mWrapper. The text has to fit in one
  // write, which at level 0 means at most 4096 bytes in an empty pipe. A failed ASSERT leaves Feed
  // only, not the test that called it.
  void Feed(const std::string& aBytes) {
    PRUint32 written = 0;
    ASSERT_EQ(NS_OK, mAdapter->InPipeOutputEnd()->Write(aBytes.data(), PRUint32(aBytes.size()), &written));
    ASSERT_EQ(aBytes.size(), written);
  }
  nsRefPtr<ovFileDescBidiPipeAdapter> mAdapter;
  nsCOMPtr<ovISocketWrapper> mWrapper;
};

// Expects the call to succeed, so would-block counts as a failure here and has to be tested with
// Read directly. A short read is fine: the result is cut to the bytes that came, and an end of
// data gives an empty string.
std::string ReadUp(ovISocketWrapper* aWrapper, PRUint32 aCount, bool aPeek = false) {
  std::string out(aCount, '\0');
  PRUint32 n = 0;
  nsresult rv = aPeek ? aWrapper->Peek(&out[0], aCount, &n) : aWrapper->Read(&out[0], aCount, &n);
  EXPECT_EQ(NS_OK, rv);
  out.resize(NS_SUCCEEDED(rv) ? n : 0);
  return out;
}

TEST(BidiPipeAdapter, APeekIsReadFirst) {
  ovtest::QueueThread queue;
  Channel c(queue.Queue());
  c.Feed("0123456789abcdefghij");
  EXPECT_EQ("0123456789", ReadUp(c.mWrapper, 10, true));
  // The read asks for 15 but gets just the 10 bytes the peek took out of the pipe; it is not
  // topped up. The other 10 come with the next read.
  EXPECT_EQ("0123456789", ReadUp(c.mWrapper, 15));
  EXPECT_EQ("abcdefghij", ReadUp(c.mWrapper, 100));
  PRUint32 n = 0;
  char byte;
  // All 20 bytes are gone and the feeder's end is still open, so this is would-block and not an
  // end of data.
  EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK, c.mWrapper->Read(&byte, 1, &n));
  // A peek with nothing new shows what it holds, never would-block.
  EXPECT_EQ("", ReadUp(c.mWrapper, 4, true));
  c.mWrapper->Close();
}

TEST(BidiPipeAdapter, PipesAreSizedByTheBufferLevel) {
  ovtest::QueueThread queue;
  struct Case {
    PRInt32 level;
    PRUint32 size;
  };
  for (const Case& c : {Case{0, 4096}, Case{1, 16384}, Case{2, 16384}}) {
    Channel channel(queue.Queue(), c.level);
    // Larger than any of the pipes, so the count that a single write accepts is the size of the
    // pipe: 4096 at level 0, 16384 at levels 1 and 2.
    const std::string bulk(40000, 'x');
    PRUint32 in = 0;
    ASSERT_EQ(NS_OK, channel.mAdapter->InPipeOutputEnd()->Write(bulk.data(), PRUint32(bulk.size()), &in));
    EXPECT_EQ(c.size, in) << c.level;
    // Starts at a value that cannot be right, so the 0 below must have been written by the call.
    PRUint32 room = 99;
    EXPECT_EQ(NS_OK, channel.mAdapter->GetInPipeFreeSpace(&room));
    EXPECT_EQ(0u, room);
    PRUint32 out = 0;
    // The same write from the upper side fills the other pipe, which has to have the same size.
    ASSERT_EQ(NS_OK, channel.mWrapper->Write(bulk.data(), PRUint32(bulk.size()), &out));
    EXPECT_EQ(c.size, out) << c.level;
    channel.mWrapper->Close();
  }
}

TEST(BidiPipeAdapter, PollEventsComeOnTheTargetThread) {
  ovtest::QueueThread queue;
  Channel c(queue.Queue());
  nsCOMPtr<Events> events = new Events();
  // The request is made while the pipe is still empty, so the event can only come from the bytes
  // fed afterwards.
  ASSERT_EQ(NS_OK, c.mWrapper->RequestPoll(events, PR_TRUE, PR_FALSE));
  c.Feed("ping");
  // The event arrives on the queue's thread, so the test waits for the count before it looks at
  // the flags or the thread.
  ASSERT_TRUE(WaitFor([&] { return events->mCount.load() == 1; }));
  EXPECT_EQ(std::vector<PRUint32>{OV_POLL_READABLE}, events->Flags());
  EXPECT_EQ(queue.Thread(), events->mThread);
  EXPECT_EQ("ping", ReadUp(c.mWrapper, 10));
  // Nothing has been written yet, so the outgoing pipe has room and the event comes without any
  // further step. The count of 2 also shows that the first request brought one event, not several.
  ASSERT_EQ(NS_OK, c.mWrapper->RequestPoll(events, PR_FALSE, PR_TRUE));
  ASSERT_TRUE(WaitFor([&] { return events->mCount.load() == 2; }));
  EXPECT_EQ(OV_POLL_WRITABLE, events->Flags()[1]);
  PRUint32 n = 0;
  ASSERT_EQ(NS_OK, c.mWrapper->Write("pong", 4, &n));
  char out[8];
  // What the upper level writes comes out at the feeder's end of the other pipe.
  ASSERT_EQ(NS_OK, c.mAdapter->OutPipeInputEnd()->Read(out, sizeof(out), &n));
  EXPECT_EQ("pong", std::string(out, n));
  c.mWrapper->Close();
}

// The feeder's end of data (a FIN) is a readable end, not an exception,
// so the upper level can still write (half close).
TEST(BidiPipeAdapter, TheEndOfDataIsReadAndTheOtherWayStaysOpen) {
  ovtest::QueueThread queue;
  Channel c(queue.Queue());
  nsCOMPtr<Events> events = new Events();
  c.Feed("bye");
  // Closing with NS_OK ends only the incoming way. Bytes already in the pipe are kept, so "bye" is
  // still read before the end.
  ASSERT_EQ(NS_OK, c.mAdapter->CloseChannel(NS_OK));
  ASSERT_EQ(NS_OK, c.mWrapper->RequestPoll(events, PR_TRUE, PR_FALSE));
  ASSERT_TRUE(WaitFor([&] { return events->mCount.load() == 1; }));
  EXPECT_EQ(std::vector<PRUint32>{OV_POLL_READABLE}, events->Flags());
  EXPECT_EQ("bye", ReadUp(c.mWrapper, 10));
  // With the pipe drained, the end itself makes the channel readable again: the poll reports it,
  // and the read then succeeds with 0 bytes, which ReadUp returns as an empty string.
  ASSERT_EQ(NS_OK, c.mWrapper->RequestPoll(events, PR_TRUE, PR_FALSE));
  ASSERT_TRUE(WaitFor([&] { return events->mCount.load() == 2; }));
  EXPECT_EQ(OV_POLL_READABLE, events->Flags()[1]);
  EXPECT_EQ("", ReadUp(c.mWrapper, 10));
  PRUint32 n = 0;
  EXPECT_EQ(NS_OK, c.mWrapper->Write("still", 5, &n));
  EXPECT_EQ(5u, n);
  // A failure closes both ways: an exception.
  Channel failed(queue.Queue());
  // The same listener is used again, so this event is its third and its flags are at index 2. The
  // poll is requested after the close, which shows that a failure is also reported to a later
  // request.
  ASSERT_EQ(NS_OK, failed.mAdapter->CloseChannel(NS_ERROR_NET_RESET));
  ASSERT_EQ(NS_OK, failed.mWrapper->RequestPoll(events, PR_TRUE, PR_FALSE));
  ASSERT_TRUE(WaitFor([&] { return events->mCount.load() == 3; }));
  EXPECT_EQ(OV_POLL_EXCEPTION, events->Flags()[2]);
  EXPECT_NE(NS_OK, failed.mWrapper->Write("x", 1, &n));
  failed.mWrapper->Close();
  c.mWrapper->Close();
}

TEST(BidiPipeAdapter, ClosingTheWrapperTellsTheListenerOnce) {
  ovtest::QueueThread queue;
  // Run once without and once with a poll request still pending, since closing must give one
  // notice in both states.
  for (bool polled : {false, true}) {
    Channel c(queue.Queue());
    nsCOMPtr<Events> events = new Events();
    c.mAdapter->SetPipeListener(events);
    if (polled) {
      ASSERT_EQ(NS_OK, c.mWrapper->RequestPoll(events, PR_TRUE, PR_FALSE));
    }
    ASSERT_EQ(NS_OK, c.mWrapper->Close());
    // Checked without waiting: the listener has been told by the time Close returns.
    EXPECT_EQ(1, events->mClosed.load()) << polled;
    // The feeder sees the upper level gone both ways.
    char byte;
    // Starts at 7 so that the 0 below shows the read did set it.
    PRUint32 n = 7;
    // The two ends differ: reading what the upper level wrote gives a normal end of data, while
    // writing towards it fails because nobody is left to read.
    EXPECT_EQ(NS_OK, c.mAdapter->OutPipeInputEnd()->Read(&byte, 1, &n));
    EXPECT_EQ(0u, n);
    EXPECT_NE(NS_OK, c.mAdapter->InPipeOutputEnd()->Write("x", 1, &n));
    // A repeated Close is allowed and must not tell the listener again.
    c.mWrapper->Close();
    EXPECT_EQ(1, events->mClosed.load());
    nsCOMPtr<ovISocketWrapper> gone;
    // Once closed, the adapter has no wrapper left to hand out.
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, c.mAdapter->GetFDWrapper(getter_AddRefs(gone)));
  }
}

TEST(BidiPipeAdapter, TheMasterAnswersForTheChannel) {
  ovtest::QueueThread queue;
  nsCOMPtr<ovISocketWrapper> overlay = new Overlay();
  Channel c(queue.Queue(), 0, overlay);
  PRUint32 level = 0;
  EXPECT_EQ(NS_OK, c.mWrapper->GetSecurityLevel(&level));
  EXPECT_EQ(6u, level);
  nsCOMPtr<ovIPeerIdentification> peer;
  ASSERT_EQ(NS_OK, c.mWrapper->GetPeerIdentification(getter_AddRefs(peer)));
  nsCString id;
  peer->GetPeerId(id);
  EXPECT_STREQ("bob@example.test", id.get());
  PRNetAddr address;
  ASSERT_EQ(NS_OK, c.mWrapper->GetPeerAddr(&address));
  char text[64];
  PR_NetAddrToString(&address, text, sizeof(text));
  EXPECT_STREQ("10.1.2.3", text);
  // The port is in network order inside the address, so it is turned back before comparing.
  EXPECT_EQ(4000, PR_ntohs(address.inet.port));
  ASSERT_EQ(NS_OK, c.mWrapper->GetSelfAddr(&address));
  EXPECT_EQ(36000, PR_ntohs(address.inet.port));
  // Without a master the channel is in the clear and nobody's.
  Channel bare(queue.Queue());
  // The variable still holds 6 from the channel above, so reading 0 shows that the call set it.
  EXPECT_EQ(NS_OK, bare.mWrapper->GetSecurityLevel(&level));
  EXPECT_EQ(0u, level);
  EXPECT_NE(NS_OK, bare.mWrapper->GetPeerIdentification(getter_AddRefs(peer)));
  bare.mWrapper->Close();
  c.mWrapper->Close();
}

}  // namespace
