// The HTTP client channel over the network context's Connect (the loopback
// mechanism) against real peers on 127.0.0.1: Python's http.server and a
// raw socket script that answers each path with scripted bytes, hostile
// ones among them. Every channel call runs on the socket thread, as the
// channel's contract asks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackMechanism.h"
#include "LoopbackSocket.h"
#include "core/src/ovCaseInsensitiveKey.h"
#include "http/src/ovHttpClientChannel.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIInputStream.h"
#include "nsILoadGroup.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsIStandardURL.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "ovIDRRService.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "ShaperSupport.h"
#include "tests/support/PythonServer.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// A python3 peer of scripts/ started for the whole run.
class PythonPeer : public ovtest::PythonServer {
 public:
  explicit PythonPeer(const std::string& aScript)
      : PythonServer(std::string(OV_SOURCE_DIR) + "/tests/http/src/scripts/" + aScript, {}) {}
};

// What one opening told its listener.
class Recorder final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mStarts;
    // A test can put a failure code here before opening, to play a listener that refuses the
    // response.
    return mStartResult;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aStream, PRUint32 aOffset,
                             PRUint32 aCount) override {
    std::string chunk(aCount, '\0');
    PRUint32 read = 0;
    // Read outside the lock into a buffer of exactly aCount bytes. A failed or short read is
    // counted, and only the bytes really read join mBody.
    nsresult rv = aStream->Read(chunk.data(), aCount, &read);
    std::lock_guard<std::mutex> lock(mMutex);
    if (NS_FAILED(rv) || read != aCount) mReadFailures++;
    mOffsets.push_back(aOffset);
    mBody += chunk.substr(0, read);
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mStops;
    mStatus = aStatus;
    // Notified after mStatus is stored and under the same lock, so a woken waiter sees the final
    // status.
    mChanged.notify_all();
    return NS_OK;
  }
  // The predicate also covers a stop that came before the wait began. Returns false when the time
  // runs out, so callers have to check it.
  bool WaitForStop(int aSeconds = 10) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(aSeconds), [this] { return mStops > 0; });
  }

  // Callbacks fill these fields on the socket thread. Tests mostly read them without the lock,
  // which works only after WaitForStop has returned true and an empty OnSocketThread call has let
  // queued work finish.
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mStarts = 0, mStops = 0, mReadFailures = 0;
  nsresult mStatus = NS_OK;
  nsresult mStartResult = NS_OK;
  std::vector<PRUint32> mOffsets;
  std::string mBody;

 private:
  ~Recorder() = default;
};
NS_IMPL_ISUPPORTS(Recorder, nsIStreamListener, nsIRequestObserver)

class RecordingLoadGroup final : public nsILoadGroup {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD AddRequest(nsIRequest*, nsISupports*) override {
    ++mAdded;
    return NS_OK;
  }
  NS_IMETHOD RemoveRequest(nsIRequest*, nsISupports*, nsresult aStatus) override {
    ++mRemoved;
    mStatus = aStatus;
    return NS_OK;
  }
  NS_IMETHOD GetActiveCount(PRUint32* aCount) override {
    *aCount = PRUint32(mAdded - mRemoved);
    return NS_OK;
  }
  // Atomic because the channel changes them on the socket thread while the test reads them from
  // its own.
  std::atomic<int> mAdded{0}, mRemoved{0};
  std::atomic<nsresult> mStatus{NS_OK};

 private:
  ~RecordingLoadGroup() = default;
};
NS_IMPL_ISUPPORTS(RecordingLoadGroup, nsILoadGroup)

struct Peers {
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<nsIEventQueue> mQueue;
  PythonPeer mScripted{"scripted_http_server.py"};
  PythonPeer mPython{"python_http_server.py"};
  Peers() {
    mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    if (!mContext) return;
    mContext->Init(nullptr, 36000);
    mContext->GetEventQueue(getter_AddRefs(mQueue));
    // A null context is how a failed registration is reported: SetUp asserts on it before each
    // channel test.
    if (NS_FAILED(ovtest::RegisterLoopbackConnections())) mContext = nullptr;
  }
  // The body runs before the members are destroyed, so the context closes its connections while
  // both Python peers are still running.
  ~Peers() {
    if (mContext) mContext->Close();
  }
};
Peers* gPeers = nullptr;
class SharedPeers : public ::testing::Environment {
 public:
  // Deletes the peers while the test program is still running its teardown, not during static
  // destruction. gtest tears environments down in reverse order of registration.
  void TearDown() override {
    delete gPeers;
    gPeers = nullptr;
  }
};
const ::testing::Environment* const kSharedPeers = ::testing::AddGlobalTestEnvironment(new SharedPeers());
// Created on first use, so a run that selects only the parser tests starts no Python process. The
// pointer has no lock: the first call has to come from the test thread, which SetUp ensures.
Peers& Shared() {
  if (!gPeers) gPeers = new Peers();
  return *gPeers;
}

// Runs aWork on the socket thread and waits for it.
void OnSocketThread(const std::function<void()>& aWork) {
  // The closure refers to locals of this call, which is sound because the call does not return
  // until the closure has run. Calling this from the socket thread itself would wait forever. If
  // posting fails, the assertion returns at once and aWork never runs.
  std::promise<void> done;
  ASSERT_EQ(OV_PostFunction(Shared().mQueue, [&] {
              aWork();
              done.set_value();
            }),
            NS_OK);
  done.get_future().wait();
}

class HttpClientChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Shared().mContext);
    ASSERT_NE(Shared().mScripted.Port(), 0);
    ASSERT_NE(Shared().mPython.Port(), 0);
  }
  // Creates and sets up the channel wholly on the socket thread. The result is null when creation
  // fails; the early return leaves only the closure, so the waiting test thread is still released.
  nsCOMPtr<ovIHttpClientChannel> NewChannel(PRUint16 aPort, bool aKeepAlive) {
    nsCOMPtr<ovIHttpClientChannel> channel;
    OnSocketThread([&] {
      channel = do_CreateInstance(OV_HTTPCLIENTCHANNEL_CONTRACTID);
      if (!channel) return;
      EXPECT_EQ(channel->Init(Shared().mContext), NS_OK);
      channel->SetPeer(nsCString(ovtest::LoopbackPeer(aPort).c_str()));
      channel->SetMechanismName(nsCString("loopback"));
      // Keep-alive is requested by an ordinary header, which is why the echoed requests of such
      // channels contain "Connection: Keep-Alive".
      if (aKeepAlive) {
        EXPECT_EQ(channel->SetRequestHeader(nsCString("Connection"), nsCString("Keep-Alive")), NS_OK);
      }
    });
    return channel;
  }
  // One request; the listener once it stopped (or timed out).
  nsCOMPtr<Recorder> Fetch(ovIHttpClientChannel* aChannel, const std::string& aPath, nsresult aOpen = NS_OK) {
    // A new recorder for each request keeps its counts apart from those of earlier requests on the
    // same channel.
    nsCOMPtr<Recorder> recorder = new Recorder();
    OnSocketThread([&] {
      EXPECT_EQ(aChannel->SetRequestPath(nsCString(aPath.c_str())), NS_OK);
      EXPECT_EQ(aChannel->AsyncOpen(recorder, nullptr), aOpen) << aPath;
    });
    // An opening that is expected to fail brings no stop notification, so waiting for one would
    // only run into the timeout.
    if (NS_SUCCEEDED(aOpen)) {
      EXPECT_TRUE(recorder->WaitForStop()) << aPath;
    }
    // Whatever the channel still had queued runs before this returns.
    OnSocketThread([] {});
    return recorder;
  }
  // The status of GetTransport is ignored on purpose: a null result is the answer that the channel
  // holds no connection.
  nsCOMPtr<nsISocketTransport> Transport(ovIHttpClientChannel* aChannel) {
    nsCOMPtr<nsISocketTransport> transport;
    OnSocketThread([&] { aChannel->GetTransport(getter_AddRefs(transport)); });
    return transport;
  }
};

TEST_F(HttpClientChannelTest, SendsExactlyTheRequestItWasGiven) {
  nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(Shared().mScripted.Port(), true);
  nsCOMPtr<Recorder> r = Fetch(channel, "/p");
  EXPECT_EQ(r->mStatus, NS_OK);
  // The scripted peer answers /p and /echo with the request it received, so the body shows the
  // exact bytes that were sent.
  EXPECT_EQ(r->mBody, "GET /p HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n");

  // Headers in the order first set; a later value replaces the earlier.
  OnSocketThread([&] {
    EXPECT_EQ(channel->SetRequestMethod(nsCString("PUT")), NS_OK);
    EXPECT_EQ(channel->SetRequestHeader(nsCString("Host"), nsCString("peer")), NS_OK);
    // Setting Connection again must not move it: the expected text below still has it ahead of
    // Host. The empty value that follows is sent as "X-Empty: " and not dropped.
    EXPECT_EQ(channel->SetRequestHeader(nsCString("Connection"), nsCString("Keep-Alive")), NS_OK);
    EXPECT_EQ(channel->SetRequestHeader(nsCString("X-Empty"), nsCString("")), NS_OK);
  });
  r = Fetch(channel, "/echo?a=1");
  EXPECT_EQ(r->mBody, "PUT /echo?a=1 HTTP/1.1\r\nConnection: Keep-Alive\r\nHost: peer\r\nX-Empty: \r\n\r\n");
}

TEST_F(HttpClientChannelTest, ResponseTable) {
  const nsresult closed = NS_BASE_STREAM_CLOSED, bad = OV_ERROR_HTTP_BAD_RESPONSE;
  // An empty offsets list means the offsets are not checked, not that no data came: /slow delivers
  // "slow" with an empty list. For /split, {0, 4} means two deliveries, the first of 4 bytes and
  // the second of the other 6.
  const struct {
    const char* path;
    nsresult status;
    const char* body;
    std::vector<PRUint32> offsets;
  } cases[] = {
      {"/split", NS_OK, "abcdefghij", {0, 4}},
      {"/404", OV_ERROR_HTTP_STATUS(404), "", {}},
      {"/long-head", NS_ERROR_FAILURE, "", {}},
      {"/oversized", NS_ERROR_FAILURE, "", {}},
      {"/head-fits", NS_OK, "", {}},
      {"/slow", NS_OK, "slow", {}},
      {"/to-close", NS_OK, "streamed body", {}},
      {"/cut", closed, "0123456789", {0}},
      {"/early-close", closed, "", {}},
      {"/chunked", bad, "", {}},
      {"/chunked-length", bad, "", {}},
      {"/negative-length", bad, "", {}},
      {"/plus-length", bad, "", {}},
      {"/huge-length", bad, "", {}},
      {"/list-length", bad, "", {}},
      {"/two-lengths", bad, "", {}},
      {"/same-lengths", NS_OK, "hello", {0}},
      {"/bare-lf", bad, "", {}},
      {"/no-colon", bad, "", {}},
      {"/bad-status", bad, "", {}},
      {"/extra", NS_OK, "ok", {0}},
      {"/no-content", NS_OK, "", {}},
      {"/500", OV_ERROR_HTTP_STATUS(500), "", {}},
  };
  // A new channel and load group for each row, so that no connection or count carries over from
  // the row before.
  for (const auto& c : cases) {
    nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(Shared().mScripted.Port(), false);
    nsCOMPtr<RecordingLoadGroup> group = new RecordingLoadGroup();
    OnSocketThread([&] { channel->SetLoadGroup(group); });
    nsCOMPtr<Recorder> r = Fetch(channel, c.path);
    // Held for the rest of the row, since the checks read several fields that the callbacks write.
    std::lock_guard<std::mutex> lock(r->mMutex);
    EXPECT_EQ(unsigned(r->mStatus), unsigned(c.status)) << c.path;
    EXPECT_EQ(r->mBody, c.body) << c.path;
    if (!c.offsets.empty()) {
      EXPECT_EQ(r->mOffsets, c.offsets) << c.path;
    }
    // One start and one stop are required in every row, also where the response is refused or cut
    // off. The load group must see the same pairing, with the same final status.
    EXPECT_EQ(r->mStarts, 1) << c.path;
    EXPECT_EQ(r->mStops, 1) << c.path;
    EXPECT_EQ(r->mReadFailures, 0) << c.path;
    EXPECT_EQ(group->mAdded.load(), 1) << c.path;
    EXPECT_EQ(group->mRemoved.load(), 1) << c.path;
    EXPECT_EQ(unsigned(group->mStatus.load()), unsigned(c.status)) << c.path;
    // Without keep-alive no connection outlives its request.
    EXPECT_FALSE(Transport(channel)) << c.path;
  }
}

TEST_F(HttpClientChannelTest, KeepAliveKeepsTheConnectionUntilCloseOrFailure) {
  // The kept column is not simply success: 407 fails the request yet keeps the connection, while
  // /to-close and /extra succeed and lose it.
  const struct {
    const char* path;
    nsresult status;
    bool kept;
  } cases[] = {
      {"/keep", NS_OK, true},
      {"/close", NS_OK, false},
      {"/407", OV_ERROR_HTTP_STATUS(407), true},
      {"/500", OV_ERROR_HTTP_STATUS(500), false},
      {"/404", OV_ERROR_HTTP_STATUS(404), false},
      {"/to-close", NS_OK, false},
      {"/extra", NS_OK, false},  // bytes past the body: the framing is lost
      {"/chunked", OV_ERROR_HTTP_BAD_RESPONSE, false},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(Shared().mScripted.Port(), true);
    nsCOMPtr<Recorder> r = Fetch(channel, c.path);
    EXPECT_EQ(unsigned(r->mStatus), unsigned(c.status)) << c.path;
    // This reference keeps the first transport alive during the second request. A new transport
    // therefore cannot get the same address, and the pointer comparison below is a true test of
    // reuse.
    nsCOMPtr<nsISocketTransport> first = Transport(channel);
    EXPECT_EQ(bool(first), c.kept) << c.path;
    // The next opening reuses a kept connection and makes a new one otherwise.
    r = Fetch(channel, "/p");
    EXPECT_EQ(r->mStatus, NS_OK) << c.path;
    EXPECT_EQ(r->mBody, "GET /p HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n") << c.path;
    nsCOMPtr<nsISocketTransport> second = Transport(channel);
    // True in both cases, because /p itself leaves its connection open, whether that one was
    // reused or newly made.
    EXPECT_TRUE(second) << c.path;
    if (c.kept) {
      EXPECT_EQ(first.get(), second.get()) << c.path;
    }
  }
}

TEST_F(HttpClientChannelTest, PythonHttpServerReusesOneConnection) {
  const PRUint16 port = Shared().mPython.Port();
  nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(port, true);
  nsCOMPtr<Recorder> first = Fetch(channel, "/a");
  nsCOMPtr<Recorder> second = Fetch(channel, "/b?x=1");
  EXPECT_EQ(first->mStatus, NS_OK);
  EXPECT_EQ(second->mStatus, NS_OK);
  // rfind with position 0 tests for a prefix. The peer's body names the path and then a port.
  ASSERT_EQ(first->mBody.rfind("path=/a port=", 0), 0u) << first->mBody;
  ASSERT_EQ(second->mBody.rfind("path=/b?x=1 port=", 0), 0u) << second->mBody;
  // Cuts off the part with the path, which differs between the two requests; an equal rest shows
  // that both came over one connection.
  std::string firstPort = first->mBody.substr(first->mBody.find("port="));
  EXPECT_EQ(firstPort, second->mBody.substr(second->mBody.find("port=")));
  nsCString length, server;
  OnSocketThread([&] {
    // The headers are those of the latest response, so the length is compared with the second
    // body. Mixed spellings of the names check that lookup ignores case.
    EXPECT_EQ(channel->GetResponseHeader(nsCString("content-length"), length), NS_OK);
    EXPECT_EQ(channel->GetResponseHeader(nsCString("SERVER"), server), NS_OK);
    PRInt32 contentLength = 0;
    channel->GetContentLength(&contentLength);
    EXPECT_EQ(contentLength, PRInt32(second->mBody.size()));
  });
  EXPECT_EQ(length.Storage(), std::to_string(second->mBody.size()));
  EXPECT_NE(server.Storage().find("Python"), std::string::npos);

  // A failure status from the server ends the kept connection.
  nsCOMPtr<Recorder> missing = Fetch(channel, "/missing");
  EXPECT_EQ(unsigned(missing->mStatus), unsigned(OV_ERROR_HTTP_STATUS(404)));
  EXPECT_EQ(missing->mBody.rfind("path=/missing port=", 0), 0u);  // the body still reaches the listener
  EXPECT_FALSE(Transport(channel));

  // Without keep-alive each request has its own connection.
  nsCOMPtr<ovIHttpClientChannel> plain = NewChannel(port, false);
  nsCOMPtr<Recorder> a = Fetch(plain, "/a");
  nsCOMPtr<Recorder> b = Fetch(plain, "/a");
  // The path is the same both times, so the port is what tells the two bodies apart.
  EXPECT_NE(a->mBody, b->mBody);
}

TEST_F(HttpClientChannelTest, ResponseHeadersIgnoreCase) {
  nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(Shared().mScripted.Port(), false);
  nsCOMPtr<Recorder> r = Fetch(channel, "/headers");
  EXPECT_EQ(r->mStatus, NS_OK);
  // The missing name must give NS_ERROR_NOT_AVAILABLE and leave the value empty.
  const struct {
    const char* name;
    nsresult rv;
    const char* value;
  } cases[] = {
      {"Content-Length", NS_OK, "0"}, {"content-length", NS_OK, "0"}, {"CONTENT-LENGTH", NS_OK, "0"},
      {"x-thing", NS_OK, "v w"},      {"X-Missing", NS_ERROR_NOT_AVAILABLE, ""},
  };
  OnSocketThread([&] {
    for (const auto& c : cases) {
      // A new string for each row, so a failed lookup cannot pass or fail on a value left by the
      // previous one.
      nsCString value;
      EXPECT_EQ(channel->GetResponseHeader(nsCString(c.name), value), c.rv) << c.name;
      EXPECT_EQ(value.Storage(), c.value) << c.name;
    }
    nsresult status = NS_OK;
    channel->GetStatus(&status);
    // GetStatus hands back the HTTP code in an nsresult, so it is compared as a plain number.
    EXPECT_EQ(PRUint32(status), 200u);
  });
}

TEST_F(HttpClientChannelTest, RefusesRequestsThatWouldBreakTheHead) {
  nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(Shared().mScripted.Port(), false);
  OnSocketThread([&] {
    // Each row tries one setter; null marks the parts it leaves out. An empty string is not null:
    // it is a value to be refused, for the method, the path and the header name alike.
    const struct {
      const char* method;
      const char* path;
      const char* name;
      const char* value;
    } cases[] = {
        {"GE T", nullptr, nullptr, nullptr},     {"GET\r\n", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},         {nullptr, "/a b", nullptr, nullptr},
        {nullptr, "/a\r\nX: y", nullptr, nullptr}, {nullptr, "", nullptr, nullptr},
        {nullptr, "/\n", nullptr, nullptr},      {nullptr, nullptr, "X:Y", "v"},
        {nullptr, nullptr, "X Y", "v"},          {nullptr, nullptr, "", "v"},
        {nullptr, nullptr, "X\r\nY", "v"},       {nullptr, nullptr, "X", "a\r\nInjected: 1"},
        {nullptr, nullptr, "X", "a\nb"},         {nullptr, nullptr, "X", "a\rb"},
    };
    for (const auto& c : cases) {
      if (c.method) {
        EXPECT_EQ(channel->SetRequestMethod(nsCString(c.method)), NS_ERROR_INVALID_ARG) << c.method;
      }
      if (c.path) {
        EXPECT_EQ(channel->SetRequestPath(nsCString(c.path)), NS_ERROR_INVALID_ARG) << c.path;
      }
      if (c.name) {
        EXPECT_EQ(channel->SetRequestHeader(nsCString(c.name), nsCString(c.value)), NS_ERROR_INVALID_ARG) << c.name;
      }
    }
  });
  // Nothing refused was kept: the request is still the plain one.
  nsCOMPtr<Recorder> r = Fetch(channel, "/p");
  EXPECT_EQ(r->mBody, "GET /p HTTP/1.1\r\n\r\n");

  // 4095 bytes fit the request buffer with its terminating zero; one more does not.
  nsCOMPtr<ovIHttpClientChannel> big = NewChannel(Shared().mScripted.Port(), false);
  // Counts everything but the value: 20 bytes of request line, 5 for the X header and 2 for the
  // blank line make 27. A value of 4069 bytes then gives 4096, and one of 4068 gives 4095.
  const size_t fixed = std::string("GET /echo HTTP/1.1\r\nX: \r\n\r\n").size();
  OnSocketThread([&] { big->SetRequestHeader(nsCString("X"), nsCString(std::string(4096 - fixed, 'v').c_str())); });
  Fetch(big, "/echo", NS_ERROR_INVALID_ARG);
  EXPECT_FALSE(Transport(big));  // refused before connecting
  // Replaces the first X and does not add a second, so the head is exactly one byte shorter than
  // the refused one. The channel can still be used after the refusal.
  OnSocketThread([&] { big->SetRequestHeader(nsCString("X"), nsCString(std::string(4095 - fixed, 'v').c_str())); });
  r = Fetch(big, "/echo");
  EXPECT_EQ(r->mStatus, NS_OK);
  EXPECT_EQ(r->mBody.size(), 4095u);
}

TEST_F(HttpClientChannelTest, ShortWritesStillDeliverTheWholeRequest) {
  // A shaped transport at 1 KiB/s takes about 100 bytes a tick: the request
  // goes out in many pieces and must arrive whole.
  nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
  ASSERT_TRUE(shaper);
  // The shaper is a service shared by the whole process, so this limit must be lifted again before
  // other tests run.
  ASSERT_EQ(shaper->SetSpeedLimit(1), NS_OK);
  nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(Shared().mScripted.Port(), false);
  // The whole request is 20 + 8 + 1200 + 2 + 2 = 1232 bytes, about a dozen pieces at 100 bytes a
  // tick. At 1024 bytes a second that takes more than a second, hence the longer wait below.
  const std::string value(1200, 'v');
  nsCOMPtr<Recorder> r = new Recorder();
  // Opening and shaping share one event on the socket thread, so no write can slip in between
  // them.
  OnSocketThread([&] {
    channel->SetRequestHeader(nsCString("X-Long"), nsCString(value.c_str()));
    channel->SetRequestPath(nsCString("/echo"));
    ASSERT_EQ(channel->AsyncOpen(r, nullptr), NS_OK);
    nsCOMPtr<nsISocketTransport> transport;
    ASSERT_EQ(channel->GetTransport(getter_AddRefs(transport)), NS_OK);
    nsCOMPtr<ovISocketTransport> shaped = do_QueryInterface(transport);
    ASSERT_TRUE(shaped);
    shaped->SetShaped(PR_TRUE);  // before the first write, which is a later event
  });
  EXPECT_TRUE(r->WaitForStop(30));
  // Lifted only after the request has stopped; any earlier and the rest of it could go out in one
  // piece.
  shaper->SetSpeedLimit(0);
  // The shaper holds a flow's last waiting writer until its next ticks drop
  // the idle flow; ticks stop with the socket thread at the end of the run.
  EXPECT_TRUE(ovtest::WaitForShaperIdle(shaper));
  OnSocketThread([] {});
  EXPECT_EQ(r->mStatus, NS_OK);
  EXPECT_EQ(r->mBody, "GET /echo HTTP/1.1\r\nX-Long: " + value + "\r\n\r\n");
  EXPECT_FALSE(Transport(channel));
}

TEST_F(HttpClientChannelTest, ChannelBasics) {
  OnSocketThread([&] {
    nsCOMPtr<ovIHttpClientChannel> channel = do_CreateInstance(OV_HTTPCLIENTCHANNEL_CONTRACTID);
    ASSERT_TRUE(channel);
    nsCOMPtr<Recorder> r = new Recorder();
    // Tried before Init on purpose. The recorder's counts are checked further down to show that a
    // refused opening tells the listener nothing.
    EXPECT_EQ(channel->AsyncOpen(r, nullptr), NS_ERROR_FAILURE);  // no network context
    EXPECT_EQ(channel->Init(nullptr), NS_ERROR_INVALID_ARG);
    EXPECT_EQ(channel->Open(nullptr), NS_ERROR_NOT_IMPLEMENTED);
    // Suspension does not nest: a Resume without a Suspend and a second Suspend in a row are both
    // refused, and one Resume undoes the one Suspend.
    EXPECT_EQ(channel->Resume(), NS_ERROR_UNEXPECTED);
    EXPECT_EQ(channel->Suspend(), NS_OK);
    EXPECT_EQ(channel->Suspend(), NS_ERROR_UNEXPECTED);
    EXPECT_EQ(channel->Resume(), NS_OK);
    EXPECT_EQ(channel->GetTransport(nullptr), NS_ERROR_INVALID_ARG);
    nsCOMPtr<nsISocketTransport> transport;
    EXPECT_EQ(channel->GetTransport(getter_AddRefs(transport)), NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(channel->SetOriginalURI(nullptr), NS_ERROR_INVALID_POINTER);
    // Starts as true so that the check proves IsPending wrote the answer.
    PRBool pending = PR_TRUE;
    channel->IsPending(&pending);
    EXPECT_FALSE(pending);
    EXPECT_EQ(r->mStarts + r->mStops, 0);

    // The URI gives the peer (user and host) and the path.
    nsCOMPtr<nsIStandardURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID);
    ASSERT_TRUE(url);
    ASSERT_EQ(url->Init(nsIStandardURL::URLTYPE_AUTHORITY, 80, nsCString("http://bob@users.example/data?x=1"),
                        nullptr, nullptr),
              NS_OK);
    nsCOMPtr<nsIURI> uri = do_QueryInterface(url);
    ASSERT_TRUE(uri);
    EXPECT_EQ(channel->SetURI(uri), NS_OK);
    nsCString peer, path, name;
    channel->GetPeer(peer);
    channel->GetRequestPath(path);
    EXPECT_EQ(peer.Storage(), "bob@users.example");
    EXPECT_EQ(path.Storage(), "/data?x=1");
    nsCOMPtr<nsIURI> target, original;
    channel->GetTargetURI(getter_AddRefs(target));
    EXPECT_EQ(target.get(), uri.get());
    channel->GetOriginalURI(getter_AddRefs(original));
    // SetURI sets the target only; the original URI stays null until it is set by its own call.
    EXPECT_FALSE(original);
    EXPECT_EQ(channel->SetOriginalURI(uri), NS_OK);
    channel->GetName(name);
    EXPECT_EQ(name.Storage(), "http://bob@users.example/data?x=1");
  });
}

TEST_F(HttpClientChannelTest, CancelEndsTheRequestOnce) {
  nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(Shared().mScripted.Port(), true);
  nsCOMPtr<Recorder> r = new Recorder();
  nsCOMPtr<RecordingLoadGroup> group = new RecordingLoadGroup();
  // Open, second open and cancel run inside one event, so no response can be handled on the socket
  // thread before the cancel.
  OnSocketThread([&] {
    channel->SetLoadGroup(group);
    channel->SetRequestPath(nsCString("/split"));  // its body takes 600 ms
    ASSERT_EQ(channel->AsyncOpen(r, nullptr), NS_OK);
    PRBool pending = PR_FALSE;
    channel->IsPending(&pending);
    EXPECT_TRUE(pending);
    // The refused second opening uses the same recorder, so the single start and stop counted
    // below also prove that it sent no notification.
    EXPECT_EQ(channel->AsyncOpen(r, nullptr), NS_ERROR_IN_PROGRESS);
    EXPECT_EQ(channel->Cancel(NS_ERROR_ABORT), NS_OK);
  });
  ASSERT_TRUE(r->WaitForStop());
  OnSocketThread([] {});
  // The listener is told NS_BASE_STREAM_CLOSED, not the NS_ERROR_ABORT given to Cancel; code that
  // looks for its own cancel status in OnStopRequest would miss it.
  EXPECT_EQ(unsigned(r->mStatus), unsigned(NS_BASE_STREAM_CLOSED));
  EXPECT_EQ(r->mStarts, 1);
  EXPECT_EQ(r->mStops, 1);
  EXPECT_EQ(group->mRemoved.load(), 1);
  EXPECT_FALSE(Transport(channel));  // a canceled request drops keep-alive
}

TEST_F(HttpClientChannelTest, FailingListenerEndsTheRequest) {
  nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(Shared().mScripted.Port(), true);
  nsCOMPtr<Recorder> r = new Recorder();
  // Must be set before the opening, because the socket thread reads it when the response starts.
  r->mStartResult = NS_ERROR_ABORT;
  OnSocketThread([&] {
    channel->SetRequestPath(nsCString("/keep"));
    ASSERT_EQ(channel->AsyncOpen(r, nullptr), NS_OK);
  });
  ASSERT_TRUE(r->WaitForStop());
  OnSocketThread([] {});
  // Here the listener's own code comes back as the final status, unlike the code passed to Cancel.
  EXPECT_EQ(unsigned(r->mStatus), unsigned(NS_ERROR_ABORT));
  EXPECT_EQ(r->mStarts, 1);
  EXPECT_EQ(r->mStops, 1);
  // The refusal in OnStartRequest means that none of the body is delivered, though the stop still
  // comes once.
  EXPECT_TRUE(r->mBody.empty());
}

TEST_F(HttpClientChannelTest, UnreachablePeerEndsWithTheConnectFailure) {
  PRUint16 closedPort;
  {
    ovtest::LoopbackListener listener;  // bound, then closed: nobody listens there
    // Read while the listener still exists; its end frees the port, and the number is all that is
    // needed afterwards.
    closedPort = listener.Port();
  }
  nsCOMPtr<ovIHttpClientChannel> channel = NewChannel(closedPort, true);
  // AsyncOpen itself still succeeds, as Fetch expects NS_OK from it; the connect failure arrives
  // later through the listener, with a start before the stop.
  nsCOMPtr<Recorder> r = Fetch(channel, "/p");
  // Accepts any failure code, since which one arrives is left open here.
  EXPECT_TRUE(NS_FAILED(r->mStatus));
  EXPECT_EQ(r->mStarts, 1);
  EXPECT_EQ(r->mStops, 1);
}

TEST(HttpClientParseTest, CaseInsensitiveKeyHash) {
  // h = c ^ (h >> 28) ^ (h << 4) over upper-cased signed bytes.
  const struct {
    std::string key;
    PRUint32 hash;
  } cases[] = {
      {"", 0u},
      {"A", 0x41u},
      {"a", 0x41u},
      {"AB", (0x41u << 4) ^ 0x42u},
      {"ab", (0x41u << 4) ^ 0x42u},
      {"\xE9", 0xFFFFFFE9u},  // a signed byte, sign-extended
      {"ABCDEFGHI", 0x6701238Cu},  // long enough for the top bits to fold back
      {"content-length", 0x6DFA1213u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ovCaseInsensitiveKey::Hash(c.key), c.hash) << c.key;
  }
  // Keys that compare equal must hash equal, or the table would miss an entry stored under another
  // spelling.
  EXPECT_EQ(ovCaseInsensitiveKey::Hash("content-length"), ovCaseInsensitiveKey::Hash("Content-Length"));
  EXPECT_TRUE(ovCaseInsensitiveKey::Equals("Content-Length", "CONTENT-length"));
  EXPECT_FALSE(ovCaseInsensitiveKey::Equals("Content-Length", "Content-Lengths"));
  ovCaseInsensitiveTable table;
  table.Put("Content-Type", "a");
  table.Put("content-type", "b");
  // The second Put found the first entry despite the other case and replaced its value, so the
  // table keeps one entry.
  ASSERT_EQ(table.Size(), 1u);
  ASSERT_TRUE(table.Find("CONTENT-TYPE"));
  EXPECT_EQ(*table.Find("Content-type"), "b");
}

TEST(HttpClientParseTest, HeadTable) {
  const nsresult bad = OV_ERROR_HTTP_BAD_RESPONSE;
  // A length of -1 means the head named none, which differs from a stated 0. The largest signed
  // 64-bit value is still accepted and one more is refused. Space and tab around a length are
  // ignored, and a status line without a reason phrase is valid.
  const struct {
    std::string head;
    nsresult rv;
    int status;
    PRInt64 length;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", NS_OK, 200, -1},
      {"HTTP/1.0 200 Connection established\r\n\r\n", NS_OK, 200, -1},
      {"HTTP/1.1 404\r\n\r\n", NS_OK, 404, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", NS_OK, 200, 0},
      {"HTTP/1.1 200 OK\r\ncontent-length:\t12 \r\n\r\n", NS_OK, 200, 12},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", NS_OK, 200, INT64_MAX},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0x10\r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 200 OK\r\n Folded: x\r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 200 OK\r\nX\0Y: 1\r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 200 OK\r\n: empty\r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 200OK\r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 99 Low\r\n\r\n", bad, 0, -1},
      {"ICY 200 OK\r\n\r\n", bad, 0, -1},
      {"HTTP/1.1 200 OK\r\n", bad, 0, -1},
      {"HTTP/1.1 200 OK\r\r\n\r\n", bad, 0, -1},
  };
  for (const auto& c : cases) {
    // A new head for each row, so that a length or status from an earlier row cannot satisfy a
    // later one.
    ovHttpResponseHead head;
    EXPECT_EQ(ovHttpClientChannel::ParseHead(c.head, head), c.rv) << c.head;
    // For refused heads only the return code counts; their 0 and -1 are fillers and are not
    // compared.
    if (NS_FAILED(c.rv)) continue;
    EXPECT_EQ(head.mStatus, c.status) << c.head;
    EXPECT_EQ(head.mContentLength, c.length) << c.head;
  }
}

// A proxy offers one challenge per scheme: every one stays, a line each,
// while other repeated headers keep their last value.
TEST(HttpClientParseTest, RepeatedChallengesAreAllKept) {
  ovHttpResponseHead head;
  // The second challenge is spelled in lower case and comes after an unrelated header, so joining
  // must work by name without regard to case and must not need neighboring lines.
  ASSERT_EQ(ovHttpClientChannel::ParseHead("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                           "Proxy-Authenticate: Basic realm=\"Squid\"\r\n"
                                           "X-Kind: 1\r\n"
                                           "proxy-authenticate: Digest realm=\"Squid\", nonce=\"n\"\r\n"
                                           "X-Kind: 2\r\n"
                                           "WWW-Authenticate: Negotiate\r\nWWW-Authenticate: NTLM\r\n\r\n",
                                           head),
            NS_OK);
  ASSERT_TRUE(head.mHeaders.Find("Proxy-Authenticate"));
  // The values are joined by a newline in the order they arrived. A comma could not separate them
  // clearly, because the Digest challenge contains one itself.
  EXPECT_EQ(*head.mHeaders.Find("Proxy-Authenticate"), "Basic realm=\"Squid\"\nDigest realm=\"Squid\", nonce=\"n\"");
  ASSERT_TRUE(head.mHeaders.Find("WWW-Authenticate"));
  EXPECT_EQ(*head.mHeaders.Find("WWW-Authenticate"), "Negotiate\nNTLM");
  ASSERT_TRUE(head.mHeaders.Find("X-Kind"));
  EXPECT_EQ(*head.mHeaders.Find("X-Kind"), "2");
}

}  // namespace
