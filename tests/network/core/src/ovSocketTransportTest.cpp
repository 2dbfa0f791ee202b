// The socket transport over a loopback pair: one end wrapped and attached,
// the other end read and written directly by the test.
#include <gtest/gtest.h>
#include <prio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "RuntimeTestSupport.h"
#include "UnitReader.h"
#include "network/throttle/src/ovDRRService.h"
#include "nsComponentManagerUtils.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIBufferedAsyncInputStream.h"
#include "ovIConnectionMechanism.h"
#include "ovIDRRService.h"
#include "ovISocketTransport.h"
#include "ovModuleTestSupport.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

class Waiter final : public nsIInputStreamCallback, public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream*) override {
    ++mInput;
    return NS_OK;
  }
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream*) override {
    ++mOutput;
    return NS_OK;
  }
  std::atomic<int> mInput{0}, mOutput{0};

 private:
  ~Waiter() = default;
};
NS_IMPL_ISUPPORTS(Waiter, nsIInputStreamCallback, nsIOutputStreamCallback)

nsresult Connected(ovISocketTransport* aTransport, nsresult aStatus, ovISocketWrapper* aWrapper) {
  nsCOMPtr<ovIConnectionMechanismListener> listener = do_QueryInterface(aTransport);
  return listener->OnMechanismResult(nullptr, aStatus, aWrapper);
}

nsCOMPtr<nsIEventQueue> CurrentQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (!queues) return nullptr;
  if (NS_FAILED(queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue))) || !queue) {
    queues->CreateThreadEventQueue();
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  }
  return queue;
}

struct Fixture {
  nsCOMPtr<ovISocketTransport> transport;
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  nsCOMPtr<ovtest::LoopbackSocket> wrapper;
  PRFileDesc* other = nullptr;

  explicit Fixture(bool aConnect = true, bool aTcp = false) {
    transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
    EXPECT_TRUE(transport);
    nsCOMPtr<nsIEventQueue> queue = CurrentQueue();
    EXPECT_EQ(transport->Init(queue), NS_OK);
    nsCOMPtr<nsIInputStream> plainIn;
    nsCOMPtr<nsIOutputStream> plainOut;
    EXPECT_EQ(transport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(plainIn)), NS_OK);
    EXPECT_EQ(transport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(plainOut)), NS_OK);
    in = do_QueryInterface(plainIn);
    out = do_QueryInterface(plainOut);
    wrapper = aTcp ? ovtest::NewWrappedTcpPair(&other) : ovtest::NewWrappedPair(&other);
    if (aConnect) Connect();
  }
  void Connect() { EXPECT_EQ(Connected(transport, NS_OK, wrapper), NS_OK); }
  ~Fixture() {
    if (transport) transport->Close(NS_OK);
    if (other) PR_Close(other);
  }
  std::string ReadOther(PRInt32 aCount) {
    std::string bytes(aCount, '\0');
    PRInt32 n = PR_Recv(other, bytes.data(), aCount, 0, PR_SecondsToInterval(10));
    bytes.resize(n > 0 ? n : 0);
    return bytes;
  }
  void WriteOther(const std::string& aBytes) {
    EXPECT_EQ(PR_Send(other, aBytes.data(), PRInt32(aBytes.size()), 0, PR_SecondsToInterval(10)),
              PRInt32(aBytes.size()));
  }
};

TEST(SocketTransportTest, WritesWaitForTheConnection) {
  Fixture f(false);
  PRUint32 n = 0;
  EXPECT_EQ(f.out->Write("abc", 3, &n), NS_BASE_STREAM_WOULD_BLOCK);
  char buf[4];
  EXPECT_EQ(f.in->Read(buf, 4, &n), NS_BASE_STREAM_WOULD_BLOCK);
  nsCOMPtr<Waiter> waiter = new Waiter();
  ASSERT_EQ(f.out->AsyncWait(waiter, 0, 0, nullptr), NS_OK);
  EXPECT_EQ(waiter->mOutput.load(), 0);
  f.Connect();
  ASSERT_TRUE(WaitFor([&] { return waiter->mOutput.load() == 1; }));
  ASSERT_EQ(f.out->Write("abc", 3, &n), NS_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(f.ReadOther(3), "abc");
  PRUint64 written = 0;
  f.transport->GetBytesWritten(&written);
  EXPECT_EQ(written, 3u);

  // And the other way: a reader waiting is called when bytes arrive.
  ASSERT_EQ(f.in->AsyncWait(waiter, 0, 0, nullptr), NS_OK);
  f.WriteOther("xyz");
  ASSERT_TRUE(WaitFor([&] { return waiter->mInput.load() == 1; }));
  ASSERT_EQ(f.in->Read(buf, 4, &n), NS_OK);
  EXPECT_EQ(std::string(buf, n), "xyz");
  PRUint64 read = 0;
  f.transport->GetBytesRead(&read);
  EXPECT_EQ(read, 3u);
}

TEST(SocketTransportTest, StreamsOpenOnce) {
  Fixture f;
  nsCOMPtr<nsIInputStream> again;
  EXPECT_EQ(f.transport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(again)),
            NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIOutputStream> againOut;
  EXPECT_EQ(f.transport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(againOut)),
            NS_ERROR_UNEXPECTED);
  EXPECT_EQ(f.transport->OpenInputStream(0, 0, 0, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(f.transport->Init(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(f.transport->Attach(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(Connected(f.transport, NS_OK, nullptr), NS_ERROR_INVALID_ARG);
  PRBool shaped = PR_TRUE;
  EXPECT_EQ(f.transport->GetShaped(&shaped), NS_OK);
  EXPECT_FALSE(shaped);
  nsCOMPtr<ovISocketTransport> bare = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  PRNetAddr addr;
  EXPECT_EQ(bare->GetPeerAddr(&addr), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovISocketWrapper> none;
  EXPECT_EQ(bare->GetFileDesc(getter_AddRefs(none)), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<nsISupports> security;
  EXPECT_EQ(bare->GetSecurityObject(getter_AddRefs(security)), NS_ERROR_NOT_INITIALIZED);
  // The loopback wrapper knows no peer.
  EXPECT_EQ(f.transport->GetSecurityObject(getter_AddRefs(security)), NS_ERROR_NOT_AVAILABLE);
}

TEST(SocketTransportTest, EndsAndFailures) {
  const struct {
    const char* name;
    nsresult readResult;  // what the reader sees afterwards
  } cases[] = {
      {"close with success", NS_OK},
      {"detach", NS_ERROR_NOT_CONNECTED},
      {"hang-up only", NS_ERROR_NET_RESET},
      {"failed connection", NS_ERROR_CONNECTION_REFUSED},
  };
  for (const auto& c : cases) {
    Fixture f(std::string(c.name) != "failed connection");
    nsCOMPtr<Waiter> waiter = new Waiter();
    ASSERT_EQ(f.in->AsyncWait(waiter, 0, 0, nullptr), NS_OK);
    std::string name = c.name;
    if (name == "close with success") f.transport->Close(NS_OK);
    if (name == "detach") f.transport->Detach();
    if (name == "hang-up only") nsCOMPtr<ovISocketWrapperListener>(do_QueryInterface(f.transport))->OnPollEvent(0x10, f.wrapper);
    if (name == "failed connection") Connected(f.transport, NS_ERROR_CONNECTION_REFUSED, nullptr);
    // The waiting reader hears of it.
    EXPECT_TRUE(WaitFor([&] { return waiter->mInput.load() >= 1; })) << c.name;
    char buf[4];
    PRUint32 n = 7;
    EXPECT_EQ(f.in->Read(buf, 4, &n), c.readResult) << c.name;
    EXPECT_EQ(n, 0u) << c.name;
    if (name == "detach") {
      // The wrapper is left open for whoever took it over.
      PRUint32 written = 0;
      EXPECT_EQ(f.wrapper->Write("ok", 2, &written), NS_OK);
      EXPECT_EQ(f.ReadOther(2), "ok");
    }
  }
}

class Queued final : public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream*) override {
    ++mCalls;
    return NS_OK;
  }
  std::atomic<int> mCalls{0};

 private:
  ~Queued() = default;
};
NS_IMPL_ISUPPORTS(Queued, nsIOutputStreamCallback)

TEST(SocketTransportTest, ShapedWritesWaitForCredit) {
  Fixture f;
  nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
  ASSERT_TRUE(shaper);
  ASSERT_EQ(f.transport->SetShaped(PR_TRUE), NS_OK);
  PRUint32 n = 0;
  // First use: no flow yet, so no credit.
  EXPECT_EQ(f.out->Write("abc", 3, &n), NS_BASE_STREAM_WOULD_BLOCK);
  nsCOMPtr<Queued> waiter = new Queued();
  {
    // Waiting for credit, not for the socket: the writable poll stores only.
    ASSERT_EQ(f.out->AsyncWait(waiter, 0, 0, nullptr), NS_OK);
  }
  // The shaper ticks on this thread's queue (the one that started it).
  nsCOMPtr<nsIEventQueue> queue = CurrentQueue();
  ASSERT_TRUE(ovtest::PumpQueueUntil(queue, [&] { return waiter->mCalls.load() >= 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(f.out->Write("abc", 3, &n), NS_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(f.ReadOther(3), "abc");
}

// A writable event that only finds a writer waiting for credit must not
// cost a reader its wait: bytes arriving later still wake it.
TEST(SocketTransportTest, AReaderKeepsItsWaitWhileAWriterWaitsForCredit) {
  // The shaper knows a flow by its consumer's address, which a transport
  // of an earlier test may have had: once the flows of earlier transports
  // are gone (two idle ticks), this one starts, as a new flow, without
  // credit whatever ran before.
  nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
  ASSERT_TRUE(shaper);
  auto shaperIdle = [&] {
    return ovtest::PumpQueueUntil(
        CurrentQueue(), [&] { return static_cast<ovDRRService*>(shaper.get())->FlowCount() == 0; },
        std::chrono::seconds(10));
  };
  ASSERT_TRUE(shaperIdle());
  Fixture f;
  ASSERT_EQ(f.transport->SetShaped(PR_TRUE), NS_OK);
  PRUint32 n = 0;
  EXPECT_EQ(f.out->Write("abc", 3, &n), NS_BASE_STREAM_WOULD_BLOCK);
  nsCOMPtr<Waiter> reader = new Waiter();
  ASSERT_EQ(f.in->AsyncWait(reader, 0, 0, nullptr), NS_OK);
  nsCOMPtr<Queued> writer = new Queued();
  int handled = f.wrapper->PollEventsHandled();
  ASSERT_EQ(f.out->AsyncWait(writer, 0, 0, nullptr), NS_OK);
  // The queue is not pumped, so no credit comes: the writable event finds
  // only the credit wait. The bytes come after it was handled.
  ASSERT_TRUE(WaitFor([&] { return f.wrapper->PollEventsHandled() > handled; }));
  f.WriteOther("xyz");
  EXPECT_TRUE(WaitFor([&] { return reader->mInput.load() == 1; }));
  char buf[4];
  ASSERT_EQ(f.in->Read(buf, 4, &n), NS_OK);
  EXPECT_EQ(std::string(buf, n), "xyz");
  EXPECT_EQ(writer->mCalls.load(), 0);
  // The shaper holds the writer still waiting (and through it the
  // transport) until a tick lets it go: not past this test.
  f.transport->Close(NS_OK);
  EXPECT_TRUE(shaperIdle());
}

// Output waits set and dropped on other threads in a tight loop while the
// reader waits: each of them asks the wrapper for the directions it read,
// and the one asking last must not be one that read before the input wait
// was set. The reader hears the byte sent once they are done.
TEST(SocketTransportTest, AnInputWaitSurvivesOutputWaitsRacingOnOtherThreads) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    Fixture f;
    nsCOMPtr<Waiter> reader = new Waiter();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&] {
        nsCOMPtr<Waiter> writer = new Waiter();
        ++ready;
        while (!go.load()) {
        }
        for (int i = 0; i < 300; ++i) {
          f.out->AsyncWait(writer, 0, 0, nullptr);
          f.out->AsyncWait(nullptr, 0, 0, nullptr);
        }
      });
    }
    while (ready.load() < 3) {
    }
    go.store(true);
    ASSERT_EQ(f.in->AsyncWait(reader, 0, 0, nullptr), NS_OK);
    for (std::thread& writer : writers) writer.join();
    f.WriteOther("x");
    ASSERT_TRUE(WaitFor([&] { return reader->mInput.load() == 1; }));
  }
}

TEST(SocketTransportTest, BufferedStreamsCopyThroughPipes) {
  ovtest::QueueThread socketThread;
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  ASSERT_EQ(transport->Init(socketThread.Queue()), NS_OK);
  nsCOMPtr<nsIInputStream> in;
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(transport->OpenInputStream(nsITransport::OPEN_BLOCKING, 0, 0, getter_AddRefs(in)), NS_OK);
  ASSERT_EQ(transport->OpenOutputStream(nsITransport::OPEN_BLOCKING, 0, 0, getter_AddRefs(out)), NS_OK);
  PRFileDesc* other = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedPair(&other);
  ASSERT_EQ(Connected(transport, NS_OK, wrapper), NS_OK);
  std::string payload(100000, 'q');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char('a' + i % 26);
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < payload.size()) {
      PRUint32 n = 0;
      if (NS_FAILED(out->Write(payload.data() + sent, PRUint32(payload.size() - sent), &n))) break;
      sent += n;
    }
  });
  std::string received;
  while (received.size() < payload.size()) {
    char buf[8192];
    PRInt32 n = PR_Recv(other, buf, sizeof(buf), 0, PR_SecondsToInterval(10));
    if (n <= 0) break;
    received.append(buf, n);
  }
  writer.join();
  EXPECT_EQ(received, payload);
  EXPECT_EQ(PR_Send(other, "back", 4, 0, PR_SecondsToInterval(10)), 4);
  char buf[4];
  PRUint32 n = 0;
  ASSERT_EQ(in->Read(buf, 4, &n), NS_OK);
  EXPECT_EQ(std::string(buf, n), "back");
  transport->Close(NS_OK);
  PR_Close(other);
  socketThread.Stop();
}

// Units asked for from inside the callback over a TCP connection: the
// buffered stream asks the transport and the transport its wrapper, each
// time from inside the wrapper's delivery, with the next unit already
// waiting. Every unit comes, each call after the one before returned
// (never nested, however many in a row), and no byte beyond the units
// asked for leaves the socket.
TEST(SocketTransportTest, UnitsAskedForInsideTheCallbackOverTcpFollowEachOther) {
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  PRFileDesc *near = nullptr, *far = nullptr;
  ASSERT_TRUE(ovtest::ConnectedTcp(&near, &far));
  nsCOMPtr<ovFileDescWrapper> wrapper = new ovFileDescWrapper();
  ASSERT_EQ(wrapper->InitWithService(near, service), NS_OK);
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  ASSERT_TRUE(transport);
  ASSERT_EQ(transport->Init(CurrentQueue()), NS_OK);
  nsCOMPtr<nsIInputStream> plainIn;
  ASSERT_EQ(transport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(plainIn)), NS_OK);
  nsCOMPtr<nsIAsyncInputStream> in = do_QueryInterface(plainIn);
  nsCOMPtr<nsIAsyncInputStream> buffered = do_CreateInstance(OV_BUFFEREDASYNCINPUTSTREAM_CONTRACTID);
  nsCOMPtr<ovIBufferedAsyncInputStream> own = do_QueryInterface(buffered);
  ASSERT_TRUE(own);
  ASSERT_EQ(own->SetBaseStream(in), NS_OK);
  ASSERT_EQ(Connected(transport, NS_OK, wrapper), NS_OK);
  // Far more units than one delivery hands over in a row before the
  // polling thread takes the socket back.
  const int kUnits = 3000;
  const std::string bytes = ovtest::NumberedUnits(kUnits) + "ta";  // and half of one more
  ASSERT_EQ(PR_Send(far, bytes.data(), PRInt32(bytes.size()), 0, PR_SecondsToInterval(10)), PRInt32(bytes.size()));
  PRUint32 waiting = 0;
  ASSERT_TRUE(WaitFor([&] { return NS_SUCCEEDED(wrapper->Available(&waiting)) && waiting == bytes.size(); }));
  nsCOMPtr<ovtest::UnitReader> reader = new ovtest::UnitReader();
  reader->mWanted = kUnits + 1;
  ASSERT_EQ(buffered->AsyncWait(reader, 0, 4, nullptr), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return reader->Units().size() == size_t(kUnits); }, std::chrono::seconds(60)))
      << reader->Units().size();
  std::vector<std::string> units = reader->Units();
  for (int i = 0; i < kUnits; ++i) ASSERT_EQ(units[i], bytes.substr(size_t(i) * 4, 4)) << i;
  EXPECT_EQ(reader->mDeepest.load(), 1);
  ASSERT_EQ(PR_Send(far, "ilXY", 4, 0, PR_SecondsToInterval(10)), 4);
  ASSERT_TRUE(WaitFor([&] { return reader->Units().size() == size_t(kUnits + 1); }));
  EXPECT_EQ(reader->Units().back(), "tail");
  EXPECT_EQ(reader->mDeepest.load(), 1);
  EXPECT_TRUE(WaitFor([&] { return NS_SUCCEEDED(wrapper->Available(&waiting)) && waiting == 2; })) << waiting;
  transport->Close(NS_OK);
  PR_Close(far);
  service->Shutdown();
}

}  // namespace

// A waiter for closure only hears of the peer's close, which polls as
// readable; bytes that arrive meanwhile leave it waiting, unpolled (they
// keep the socket readable), until a plain wait takes them.
TEST(SocketTransportTest, AWaitForClosureOnlyHearsOfThePeersClose) {
  const struct {
    const char* name;
    bool bytesFirst;  // bytes arrive before the close
    bool shutdownOnly;  // the peer stops sending and keeps its end open
    bool tcp;  // over TCP, where a close polls as readable without a hang-up
  } cases[] = {
      {"close", false, false, false},
      {"shutdown of the peer's sending", false, true, false},
      {"bytes, then close", true, false, false},
      {"close over TCP", false, false, true},
      {"bytes, then close over TCP", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(true, c.tcp);
    nsCOMPtr<Waiter> waiter = new Waiter();
    if (c.bytesFirst) {
      ASSERT_EQ(f.in->AsyncWait(waiter, nsIAsyncInputStream::WAIT_CLOSURE_ONLY, 0, nullptr), NS_OK);
      const int handled = f.wrapper->PollEventsHandled();
      const int requests = f.wrapper->PollRequests();
      f.WriteOther("hello");
      ASSERT_TRUE(WaitFor([&] { return f.wrapper->PollEventsHandled() > handled; }));
      EXPECT_EQ(waiter->mInput.load(), 0) << "bytes are no closure";
      EXPECT_EQ(f.wrapper->PollRequests(), requests) << "readable bytes polled again would fire at once again";
      nsCOMPtr<Waiter> reader = new Waiter();
      ASSERT_EQ(f.in->AsyncWait(reader, 0, 0, nullptr), NS_OK);
      ASSERT_TRUE(WaitFor([&] { return reader->mInput.load() == 1; }));
      char buf[8];
      PRUint32 n = 0;
      ASSERT_EQ(f.in->Read(buf, sizeof buf, &n), NS_OK);
      EXPECT_EQ(std::string(buf, n), "hello");
    }
    ASSERT_EQ(f.in->AsyncWait(waiter, nsIAsyncInputStream::WAIT_CLOSURE_ONLY, 0, nullptr), NS_OK);
    if (c.shutdownOnly) {
      ASSERT_EQ(PR_Shutdown(f.other, PR_SHUTDOWN_SEND), PR_SUCCESS);
    } else {
      PR_Close(f.other);
      f.other = nullptr;
    }
    if (!WaitFor([&] { return waiter->mInput.load() == 1; }, std::chrono::seconds(60))) {
      ADD_FAILURE() << "the waiter never heard of the close";
      continue;
    }
    PRUint32 available = 7;
    EXPECT_EQ(f.in->Available(&available), NS_BASE_STREAM_CLOSED);
    char buf[4];
    PRUint32 n = 7;
    EXPECT_EQ(f.in->Read(buf, 4, &n), NS_OK);
    EXPECT_EQ(n, 0u);
    if (c.shutdownOnly) {
      // The other direction still carries bytes.
      PRUint32 written = 0;
      ASSERT_EQ(f.out->Write("ok", 2, &written), NS_OK);
      EXPECT_EQ(f.ReadOther(2), "ok");
    }
  }
}

// A plain wait that replaces a closure-only one while bytes arrive is
// woken, whichever the readable event finds.
TEST(SocketTransportTest, APlainWaitReplacingAClosureWaitIsWokenByBytesRacingIn) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Fixture f;
    nsCOMPtr<Waiter> closure = new Waiter();
    nsCOMPtr<Waiter> reader = new Waiter();
    ASSERT_EQ(f.in->AsyncWait(closure, nsIAsyncInputStream::WAIT_CLOSURE_ONLY, 0, nullptr), NS_OK);
    std::atomic<bool> go{false};
    std::thread waiting([&] {
      while (!go.load()) {
      }
      for (int i = 0; i < 50; ++i) {
        f.in->AsyncWait(closure, nsIAsyncInputStream::WAIT_CLOSURE_ONLY, 0, nullptr);
        f.in->AsyncWait(reader, 0, 0, nullptr);
        if (reader->mInput.load()) break;
      }
    });
    go.store(true);
    f.WriteOther("x");
    waiting.join();
    ASSERT_TRUE(WaitFor([&] { return reader->mInput.load() >= 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(closure->mInput.load(), 0);
  }
}
