// The XML stream over a loopback pair: stream against stream, and a raw
// peer writing what it likes (malformed, oversized, nested, entities).
#include <gtest/gtest.h>
#include <prerror.h>
#include <prio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "ShaperSupport.h"
#include "SocketTransportSupport.h"
#include "RuntimeTestSupport.h"
#include "network/session/src/ovXmppProtocol.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIUTF8StringEnumerator.h"
#include "nsIVariant.h"
#include "ovIDRRService.h"
#include "ovISocketTransport.h"
#include "ovIThreadsafeVariant.h"
#include "nsIURI.h"
#include "nsNetUtil.h"
#include "ovIRelaxNgGrammar.h"
#include "ovIRelaxNgLoader.h"
#include "ovIXmlChildList.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

// Drives ovXmppProtocol objects over in-process socket pairs and judges them by what a Recorder
// hears and by the bytes a raw peer reads. In the paired tests packets pass from SendPacket
// through the sending stream to the other stream's listener, while the sender's own listener hears
// the result of each write. In the raw tests the helpers write and read the socket directly, so
// the exact answer and the end of the connection can be checked. Callbacks arrive while the test
// thread is looking, so results are polled with WaitFor and read under the recorder's lock. The
// fixture's streams share one socket thread, which has to outlive the upload shaper's work.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

// Serves as listener on both sides and as acceptor on the accepting one. Each callback writes its
// fields under mLock, and tests read them through With while callbacks may still be coming in.
class Recorder final : public ovIXmlProtocolListener, public ovISessionAcceptor {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnOpen(ovIXmlProtocol*, const nsACString& aStreamID) override {
    std::lock_guard<std::mutex> lock(mLock);
    mStreamID = nsCString(aStreamID).Storage();
    mEvents.push_back("open");
    return NS_OK;
  }
  // Keeps the status of the latest close. Overwriting the initial value is also what makes
  // Closed() turn true.
  NS_IMETHOD OnClose(ovIXmlProtocol*, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    mCloseStatus = aStatus;
    mEvents.push_back("close");
    return NS_OK;
  }
  NS_IMETHOD OnPacketReceived(ovIXmlProtocol*, ovIXmlPacket* aPacket) override {
    std::lock_guard<std::mutex> lock(mLock);
    mReceived.push_back(aPacket);
    return NS_OK;
  }
  // Keeps the name and the status but not the packet itself. A reference held here would keep the
  // packet's context alive and spoil the count of Carried objects in the last test.
  NS_IMETHOD OnPacketSent(ovIXmlProtocol*, ovIXmlPacket* aPacket, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    nsCString name;
    aPacket->GetName(name);
    mSent.push_back({name.Storage(), aStatus});
    return NS_OK;
  }
  // Puts this recorder in as the stream's listener, which is how the accepting side gets one:
  // Accepting() hands over only the acceptor. SetListener runs with mLock held, so it must not
  // call back into this recorder on the same thread.
  NS_IMETHOD AcceptSession(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) override {
    std::lock_guard<std::mutex> lock(mLock);
    mAccepted = nsCString(aStreamID).Storage();
    aProtocol->SetListener(this);
    return NS_OK;
  }
  // Runs aRead under the lock and returns its result by value, since plain auto drops references:
  // a vector comes back as a copy that later callbacks cannot change. The mutex is not recursive,
  // so aRead must not call With, Closed or ReceivedCount on the same recorder.
  template <class F>
  auto With(F aRead) {
    std::lock_guard<std::mutex> lock(mLock);
    return aRead(*this);
  }
  bool Closed() {
    return With([](Recorder& r) { return r.mCloseStatus != NS_ERROR_NOT_INITIALIZED; });
  }
  size_t ReceivedCount() {
    return With([](Recorder& r) { return r.mReceived.size(); });
  }

  std::mutex mLock;
  std::string mStreamID, mAccepted;
  // NS_ERROR_NOT_INITIALIZED stands for "not closed yet". NS_OK could not serve, because it is the
  // status of a clean close.
  nsresult mCloseStatus = NS_ERROR_NOT_INITIALIZED;
  // Holds "open" and "close" in the order they came. Packets are not entered here but in mReceived
  // and mSent.
  std::vector<std::string> mEvents;
  std::vector<nsCOMPtr<ovIXmlPacket>> mReceived;
  std::vector<std::pair<std::string, nsresult>> mSent;

 private:
  // Private, so a recorder ends only through Release. Tests must hold it in an nsCOMPtr and cannot
  // put one on the stack.
  ~Recorder() = default;
};
NS_IMPL_ISUPPORTS(Recorder, ovIXmlProtocolListener, ovISessionAcceptor)

// One socket thread for the suite: the upload shaper keeps serving the
// queue it first met.
class XmlStream : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sSocketThread = new ovtest::QueueThread(); }
  static void TearDownTestSuite() {
    nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
    if (shaper) {
      // The shaper may still have work for the socket thread's queue, so it has to be idle before
      // the thread is deleted below.
      EXPECT_TRUE(ovtest::WaitForShaperIdle(shaper));
    }
    delete sSocketThread;
    sSocketThread = nullptr;
  }
  nsCOMPtr<ovISocketTransport> TransportOver(ovISocketWrapper* aWrapper) {
    nsCOMPtr<ovISocketTransport> transport = ovtest::TransportOver(aWrapper, mSocketThread.Queue());
    EXPECT_TRUE(transport);
    return transport;
  }
  // Leaves the stream set up but unopened, with its listener in place, so a test can queue packets
  // first and no event is missed once it calls Open.
  nsCOMPtr<ovXmppProtocol> Connecting(ovISocketWrapper* aWrapper, Recorder* aListener) {
    nsCOMPtr<ovXmppProtocol> protocol = new ovXmppProtocol();
    EXPECT_EQ(protocol->InitConnecting(TransportOver(aWrapper), mSocketThread.Queue()), NS_OK);
    protocol->SetListener(aListener);
    return protocol;
  }
  // Starts waiting for a peer at once. The recorder becomes the listener only when AcceptSession
  // is called, so a peer turned away before that leaves no close event to wait for.
  nsCOMPtr<ovXmppProtocol> Accepting(ovISocketWrapper* aWrapper, Recorder* aAcceptor) {
    nsCOMPtr<ovXmppProtocol> protocol = new ovXmppProtocol();
    EXPECT_EQ(protocol->StartAccepting(aAcceptor, TransportOver(aWrapper), mSocketThread.Queue()), NS_OK);
    return protocol;
  }
  // Both ends of one loopback pair, each heard by its own recorder: the
  // connecting one not yet opened.
  struct Streams {
    // Tests unpack this struct by position as [a, b, client, server, accepting, connecting].
    // Swapping two members of the same type, such as client and server, would still compile and
    // silently exchange their roles in each of those tests.
    nsCOMPtr<ovtest::LoopbackSocket> a, b;
    nsCOMPtr<Recorder> client, server;
    nsCOMPtr<ovXmppProtocol> accepting, connecting;
  };
  Streams StreamPair() {
    Streams streams;
    ovtest::NewSocketPair(streams.a, streams.b);
    streams.client = new Recorder();
    streams.server = new Recorder();
    streams.accepting = Accepting(streams.b, streams.server);
    streams.connecting = Connecting(streams.a, streams.client);
    return streams;
  }
  static ovtest::QueueThread* sSocketThread;
  // Bound when the fixture object is built. This works because gtest runs SetUpTestSuite before it
  // constructs the first fixture of the suite.
  ovtest::QueueThread& mSocketThread = *sSocketThread;
};
ovtest::QueueThread* XmlStream::sSocketThread = nullptr;

// Builds a packet with a single text property "p", which lets tests tell packets apart by value as
// well as by name. The value passes through c_str(), so it would end at an embedded NUL.
nsCOMPtr<ovIXmlPacket> Packet(const char* aNamespace, const char* aName, const std::string& aValue = "v") {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString(aName)), NS_OK);
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
  value->SetAsAUTF8String(nsCString(aValue.c_str()));
  packet->SetProperty(nsCString("p"), value);
  return packet;
}

// Gives "{namespace}name", for example "{urn:t}p1", so that one comparison covers both parts. It
// takes a document and so serves packets and their children alike.
std::string NameOf(ovIXmlDocument* aDocument) {
  nsCString ns, name;
  aDocument->GetNamespace(ns);
  aDocument->GetName(name);
  return "{" + ns.Storage() + "}" + name.Storage();
}

TEST(XmlStreamRecognizer, JudgesTheFirstBytes) {
  nsCOMPtr<ovIXmlProtocolFactory> factory = do_CreateInstance(OV_XMPPPROTOCOLFACTORY_CONTRACTID);
  ASSERT_TRUE(factory);
  // The verdicts, as the cases show: 1 means the bytes so far fit but are too few to decide, 2
  // means a stream, 0 means something else. "<streak>" agrees with "<stream" for six characters
  // and must still get 0 at the seventh.
  struct Case {
    const char* mBytes;
    PRUint32 mVerdict;
  } kCases[] = {{"<stre", 1}, {"", 1}, {"<stream>", 2}, {"<stream id=\"x\">", 2}, {"GET / HTTP/1.1\r\n", 0},
                {"<streak>", 0}};
  for (const Case& c : kCases) {
    // Starts at a value that is no verdict, so a Recognize that returned NS_OK without setting its
    // result would fail every case.
    PRUint32 verdict = 9;
    ASSERT_EQ(factory->Recognize(c.mBytes, strlen(c.mBytes), &verdict), NS_OK);
    EXPECT_EQ(verdict, c.mVerdict) << c.mBytes;
  }
  nsCString name;
  factory->GetProtocolName(name);
  EXPECT_EQ(name.Storage(), "xmpp");
}

TEST_F(XmlStream, TwoSidesNegotiateExchangeAndCloseCleanly) {
  auto [a, b, client, server, accepting, connecting] = StreamPair();
  // Queued before negotiation; acknowledgements go ahead of packets.
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "ack1"), PR_TRUE), NS_OK);
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "p1"), PR_FALSE), NS_OK);
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "p2"), PR_FALSE), NS_OK);
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "ack2"), PR_TRUE), NS_OK);
  // Opened only after all four packets are queued. With an open stream the first ones could leave
  // before "ack2" was queued, and the order checked below would depend on timing.
  ASSERT_EQ(connecting->Open(), NS_OK);
  EXPECT_EQ(connecting->Open(), NS_ERROR_ALREADY_CONNECTED);
  ASSERT_TRUE(WaitFor([&] { return server->ReceivedCount() == 4; }));
  // Read without a wait of its own: the test relies on the connecting side having reported its
  // stream id before its packets could reach the server.
  std::string id = client->With([](Recorder& r) { return r.mStreamID; });
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(server->With([](Recorder& r) { return r.mAccepted; }), id);
  std::vector<std::string> order;
  for (auto& p : server->With([](Recorder& r) { return r.mReceived; })) order.push_back(NameOf(p));
  // Sent as ack1, p1, p2, ack2. The acknowledgements overtake the packets, but within each kind
  // the order of sending is kept.
  EXPECT_EQ(order, (std::vector<std::string>{"{urn:t}ack1", "{urn:t}ack2", "{urn:t}p1", "{urn:t}p2"}));

  // The other way, with a nested element without xmlns.
  nsCOMPtr<ovIXmlPacket> nested = Packet("urn:n", "outer", "x<&>y");
  nsCOMPtr<ovIXmlDocument> child = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  child->Init(nsCString("urn:n"), nsCString("inner"));
  nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
  value->SetAsAUTF8String(nsCString("7"));
  child->SetProperty(nsCString("q"), value);
  nsCOMPtr<ovIXmlChildList> children;
  nested->GetChildren(getter_AddRefs(children));
  children->Add(child);
  ASSERT_EQ(accepting->SendPacket(nested, PR_FALSE), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return client->ReceivedCount() == 1; }));
  nsCOMPtr<ovIXmlPacket> got = client->With([](Recorder& r) { return r.mReceived[0]; });
  EXPECT_EQ(NameOf(got), "{urn:n}outer");
  nsCOMPtr<nsIVariant> p;
  nsCString text;
  ASSERT_EQ(got->GetProperty(nsCString("p"), getter_AddRefs(p)), NS_OK);
  p->GetAsAUTF8String(text);
  EXPECT_EQ(text.Storage(), "x<&>y");
  nsCOMPtr<ovIXmlChildList> gotChildren;
  got->GetChildren(getter_AddRefs(gotChildren));
  nsCOMPtr<nsISimpleEnumerator> each;
  ASSERT_EQ(got->EnumerateChildren(getter_AddRefs(each)), NS_OK);
  PRBool more = PR_FALSE;
  ASSERT_EQ(each->HasMoreElements(&more), NS_OK);
  ASSERT_TRUE(more);
  nsCOMPtr<nsISupports> first;
  each->GetNext(getter_AddRefs(first));
  nsCOMPtr<ovIXmlDocument> gotChild = do_QueryInterface(first);
  ASSERT_TRUE(gotChild);
  EXPECT_EQ(NameOf(gotChild), "{urn:n}inner") << "a nested element without xmlns takes its parent's namespace";

  // Close with packets queued: they go out, then "</stream>", then both close cleanly.
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "last"), PR_FALSE), NS_OK);
  ASSERT_EQ(connecting->Close(), NS_OK);
  // Refused as soon as Close has been called, even though "last" may still be waiting to go out. A
  // refused packet is not queued, so it shows up neither in the server's count nor in the client's
  // sent reports.
  EXPECT_EQ(connecting->SendPacket(Packet("urn:t", "late"), PR_FALSE), NS_ERROR_NOT_CONNECTED);
  ASSERT_TRUE(WaitFor([&] { return client->Closed() && server->Closed(); }));
  // The four packets from before the first wait, and "last".
  EXPECT_EQ(server->ReceivedCount(), 5u);
  EXPECT_EQ(client->With([](Recorder& r) { return r.mCloseStatus; }), NS_OK);
  EXPECT_EQ(server->With([](Recorder& r) { return r.mCloseStatus; }), NS_OK);
  auto sent = client->With([](Recorder& r) { return r.mSent; });
  // One report for each packet that SendPacket took: ack1, ack2, p1, p2 and last.
  ASSERT_EQ(sent.size(), 5u);
  for (auto& s : sent) EXPECT_EQ(s.second, NS_OK) << s.first;
}

TEST_F(XmlStream, AnOversizedPacketFailsAloneAndTheStreamGoesOn) {
  auto [a, b, client, server, accepting, connecting] = StreamPair();
  ASSERT_EQ(connecting->Open(), NS_OK);
  // The value alone fills the limit, so the tags around it push the element over. The refusal
  // comes from SendPacket itself, before anything is written, which is why the stream can go on.
  EXPECT_EQ(connecting->SendPacket(Packet("urn:t", "huge", std::string(OV_XML_PACKET_MAX_BYTES, 'x')), PR_FALSE),
            OV_ERROR_PACKET_TOO_LARGE);
  // Just under the limit still goes.
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "big", std::string(OV_XML_PACKET_MAX_BYTES - 100, 'y')), PR_FALSE),
            NS_OK);
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "small"), PR_FALSE), NS_OK);
  // Two arrivals, "big" and "small". The 100 bytes left free for "big" hold its markup: <big
  // xmlns="urn:t"><p> takes 22 bytes, </p></big> takes 10 and the line end 1, so the element stays
  // 67 bytes under the limit.
  ASSERT_TRUE(WaitFor([&] { return server->ReceivedCount() == 2; }))
      << server->ReceivedCount() << " " << std::hex << server->With([](Recorder& r) { return r.mCloseStatus; });
  EXPECT_FALSE(server->Closed());
  EXPECT_FALSE(client->Closed());
}

// Senders on several threads while the writer runs: a wake lost between a
// queued packet and the writer's last look at the queue leaves packets
// behind. Some threads pause between short bursts, so the writer runs dry
// and goes idle again and again while others queue; the large packets fill
// the stream's buffer so that the writer also waits for room in between.
TEST_F(XmlStream, PacketsSentFromManyThreadsAtOnceAllLeaveInEachThreadsOrder) {
  auto [a, b, client, server, accepting, connecting] = StreamPair();
  ASSERT_EQ(connecting->Open(), NS_OK);
  // Waits until negotiation is over, so the threads race against a running writer and not against
  // a queue that is still held back.
  ASSERT_TRUE(WaitFor([&] { return !client->With([](Recorder& r) { return r.mStreamID; }).empty(); }));
  const int kThreads = 6, kEach = 400;
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    // Captures t by value, because the loop changes it while the thread is already running. The
    // rest is captured by reference, which holds because the threads are joined before those
    // locals go away.
    senders.emplace_back([&, t] {
      const std::string name = "t" + std::to_string(t);
      const bool bursts = t % 2 == 1;
      for (int i = 0; i < kEach; ++i) {
        // Each value starts with its index. In the even-numbered threads every 25th one carries
        // 20,000 more bytes, which makes 16 large packets for each of three threads, or about 960
        // kB in all.
        std::string value = std::to_string(i) + (!bursts && i % 25 == 0 ? std::string(20000, 'x') : std::string());
        if (connecting->SendPacket(Packet("urn:t", name.c_str(), value), PR_FALSE) != NS_OK) ++refused;
        // Odd-numbered threads give way after every third packet, which ends the burst.
        if (bursts && i % 3 == 2) std::this_thread::yield();
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_TRUE(WaitFor([&] { return server->ReceivedCount() == size_t(kThreads * kEach); }))
      << server->ReceivedCount() << " of " << kThreads * kEach;
  // The index expected next from each thread. Packets of different threads may mix freely; only
  // the order within one thread is checked.
  std::vector<int> next(kThreads, 0);
  for (auto& p : server->With([](Recorder& r) { return r.mReceived; })) {
    nsCString name, text;
    p->GetName(name);
    nsCOMPtr<nsIVariant> value;
    ASSERT_EQ(p->GetProperty(nsCString("p"), getter_AddRefs(value)), NS_OK);
    value->GetAsAUTF8String(text);
    // Reads a single digit after the "t", so this holds for at most ten threads.
    int t = name.Storage()[1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << name.Storage();
    // stoi stops at the first character that is no digit, so the padding of large values does no
    // harm. It reads in base 10 by default, so even "0xxx..." gives 0. A lost, doubled or
    // reordered packet breaks the count here.
    EXPECT_EQ(std::stoi(text.Storage()), next[t]++) << name.Storage();
  }
  // Waited for separately, since the arrival of a packet at the server does not say that the
  // client has already heard the report of its write.
  ASSERT_TRUE(WaitFor(
      [&] { return client->With([](Recorder& r) { return r.mSent.size(); }) == size_t(kThreads * kEach); }));
  for (auto& sent : client->With([](Recorder& r) { return r.mSent; })) EXPECT_EQ(sent.second, NS_OK) << sent.first;
  EXPECT_FALSE(server->Closed());
  EXPECT_FALSE(client->Closed());
}

// Each packet is sent the moment the writer reported the one before, when
// it is about to find the queue empty and go idle: a packet queued in that
// window must still wake it.
TEST_F(XmlStream, APacketSentAsTheWriterRunsDryIsStillWritten) {
  auto [a, b, client, server, accepting, connecting] = StreamPair();
  ASSERT_EQ(connecting->Open(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return !client->With([](Recorder& r) { return r.mStreamID; }).empty(); }));
  const size_t kPackets = 3000;
  for (size_t i = 0; i < kPackets; ++i) {
    ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "p", std::to_string(i)), PR_FALSE), NS_OK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Packet i is reported once mSent holds i + 1 entries, so the first packet waits for a size of
    // 1. The loop only yields between looks, which keeps the next send close behind the report,
    // where the window lies.
    while (client->With([](Recorder& r) { return r.mSent.size(); }) <= i) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "packet " << i << " was never written";
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(WaitFor([&] { return server->ReceivedCount() == kPackets; })) << server->ReceivedCount();
}

// A raw peer connects and writes; the accepting stream answers.
struct HostileCase {
  const char* mName;
  std::string mBytes;
  nsresult mStatus;  // NS_OK: any failure
  size_t mReceived = 0;
};

// Reads until at least aAtLeast bytes have come, the peer ends, or a read fails or waits ten
// seconds. The result can be shorter, and it can also be longer, since a read takes whatever is
// there up to the buffer's size. Callers check the exact size for both reasons.
std::string ReadSome(PRFileDesc* aFd, size_t aAtLeast) {
  std::string got;
  char buf[256];
  while (got.size() < aAtLeast) {
    PRInt32 n = PR_Recv(aFd, buf, sizeof buf, 0, PR_SecondsToInterval(10));
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

// Discards whatever is still in the socket and returns true only at an orderly end, where PR_Recv
// gives 0. An error, or twenty seconds without data, gives false.
bool SeesTheEnd(PRFileDesc* aFd) {
  char buf[4096];
  for (;;) {
    PRInt32 n = PR_Recv(aFd, buf, sizeof buf, 0, PR_SecondsToInterval(20));
    if (n == 0) return true;
    if (n < 0) return false;
  }
}

// PR_Send may take fewer bytes than offered, so the offset moves by what was really sent. A failed
// send is dropped without a report, because a stream may rightly close in the middle of an
// oversized packet.
void SendAll(PRFileDesc* aFd, const std::string& aBytes) {
  size_t off = 0;
  while (off < aBytes.size()) {
    PRInt32 n = PR_Send(aFd, aBytes.data() + off, std::min<size_t>(65536, aBytes.size() - off), 0,
                        PR_SecondsToInterval(10));
    if (n <= 0) break;  // the stream closed on us
    off += n;
  }
}

TEST_F(XmlStream, AFirstElementOtherThanStreamEndsTheConnectionUnaccepted) {
  PRFileDesc* raw = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapped = ovtest::NewWrappedPair(&raw);
  nsCOMPtr<Recorder> server = new Recorder();
  nsCOMPtr<ovXmppProtocol> accepting = Accepting(wrapped, server);
  SendAll(raw, "<hello>");
  EXPECT_TRUE(SeesTheEnd(raw)) << "nothing written, then the end";
  // No id was recorded, so the acceptor was never asked: the stream is judged before
  // AcceptSession.
  EXPECT_TRUE(server->With([](Recorder& r) { return r.mAccepted.empty(); }));
  PR_Close(raw);
}

TEST_F(XmlStream, AHostilePeerSeesOnlyTheStreamIdAndItsMalformedInputCloses) {
  // 10,000 open tags of three bytes come to about 30 kB, far under the byte limit, so this case
  // can only be refused for its depth.
  std::string deep = "<m xmlns=\"urn:t\">";
  for (int i = 0; i < 10000; ++i) deep += "<e>";
  // 200,000 elements of eight bytes make 1.6 MB, so the sum is over the limit although no single
  // value comes near it.
  std::string wide = "<m xmlns=\"urn:t\">";
  for (int i = 0; i < 200000; ++i) wide += "<e>x</e>";  // each property small, the packet past 1 MiB
  // The three oversized cases never send their closing </m>, so the refusal has to come while the
  // packet is still being read and not once it is complete.
  const HostileCase kCases[] = {
      {"mismatched end tags", "<m xmlns=\"urn:t\"><a>1</b></m>", NS_OK},
      {"2 MiB property", "<m xmlns=\"urn:t\"><a>" + std::string(2 << 20, 'x'), OV_ERROR_PACKET_TOO_LARGE},
      {"2 MiB packet of small properties", wide, OV_ERROR_PACKET_TOO_LARGE},
      {"10,000 nested elements", deep, OV_ERROR_PACKET_TOO_LARGE},
      {"entity declaration inside", "<!DOCTYPE m [<!ENTITY e \"boom\">]><m xmlns=\"urn:t\"><a>&e;</a></m>", NS_OK},
      {"undeclared entity", "<m xmlns=\"urn:t\"><a>&e;</a></m>", NS_OK},
      {"wrong end of the stream: the packet before it arrives", "<m xmlns=\"urn:t\"/></other>", NS_OK, 1},
  };
  for (const HostileCase& c : kCases) {
    PRFileDesc* raw = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> wrapped = ovtest::NewWrappedPair(&raw);
    nsCOMPtr<Recorder> server = new Recorder();
    nsCOMPtr<ovXmppProtocol> accepting = Accepting(wrapped, server);
    SendAll(raw, "<stream>");
    // Exactly the answer, nothing more before the peer writes again.
    std::string answer = ReadSome(raw, 38);
    // 38 bytes are 12 for <stream id=", 24 for the id and 2 for the closing quote and bracket. A
    // longer answer fails here too.
    ASSERT_EQ(answer.size(), 38u) << c.mName << ": " << answer;
    EXPECT_EQ(answer.substr(0, 12), "<stream id=\"") << c.mName;
    EXPECT_EQ(answer.substr(36), "\">") << c.mName;
    EXPECT_EQ(answer.substr(12, 24), server->With([](Recorder& r) { return r.mAccepted; }));
    SendAll(raw, c.mBytes);
    ASSERT_TRUE(WaitFor([&] { return server->Closed(); })) << c.mName;
    nsresult status = server->With([](Recorder& r) { return r.mCloseStatus; });
    if (c.mStatus != NS_OK) {
      EXPECT_EQ(status, c.mStatus) << c.mName;
    } else {
      EXPECT_TRUE(NS_FAILED(status)) << c.mName << " " << std::hex << status;
    }
    // Read after the close, so the count is final. Only the last case lets a whole packet through
    // before its error.
    EXPECT_EQ(server->ReceivedCount(), c.mReceived) << c.mName;
    EXPECT_TRUE(SeesTheEnd(raw)) << c.mName;
    PR_Close(raw);
  }
}

// An element without text whose type is no text (a number, a date) is
// read as an empty value, as the document's own parser reads it: the
// packet writes again as that parser writes it (a hub writes out an
// envelope it keeps offline), its empty elements still there.
TEST_F(XmlStream, EmptyElementsOfAnyTypeAreKeptAndThePacketWritesAgain) {
  // A grammar of a number, a date and a text beside the id, as the
  // resources' grammars declare them.
  const std::string dir = ovtest::MakeTempDir("ovxmlstream");
  const std::string grammar = dir + "/item.rng";
  std::ofstream(grammar) << "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" ns=\"urn:ov:typed\""
                            " datatypeLibrary=\"http://www.w3.org/2001/XMLSchema-datatypes\">"
                            "<start><ref name=\"item\"/></start><define name=\"item\"><element name=\"item\">"
                            "<element name=\"Id\"><data type=\"string\"/></element>"
                            "<optional><element name=\"Version\"><data type=\"long\"/></element></optional>"
                            "<optional><element name=\"Created\"><data type=\"dateTime\"/></element></optional>"
                            "<optional><element name=\"Name\"><data type=\"string\"/></element></optional>"
                            "</element></define></grammar>";
  nsCOMPtr<ovIRelaxNgLoader> loader = do_CreateInstance(OV_RELAXNGLOADER_CONTRACTID);
  ASSERT_TRUE(loader);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + grammar).c_str())), NS_OK);
  nsCOMPtr<ovIRelaxNgGrammar> loaded;
  ASSERT_EQ(loader->Load(uri, getter_AddRefs(loaded)), NS_OK);
  // The grammar is loaded by now, and the rest of the test has to work without the file.
  std::filesystem::remove_all(dir);
  nsCOMPtr<ovIXmlDocument> declared = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  ASSERT_EQ(declared->Init(nsCString("urn:ov:typed"), nsCString("item")), NS_OK);
  nsCOMPtr<nsIUTF8StringEnumerator> keys;
  ASSERT_EQ(declared->GetKeyEnumerator(getter_AddRefs(keys)), NS_OK);
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(keys->HasMore(&more)) && more) {
    nsCString name;
    ASSERT_EQ(keys->GetNext(name), NS_OK);
    names.push_back(name.get());
  }
  // Shows that the grammar has taken hold: a document that was only given its name already lists
  // the declared elements, in the grammar's order. Without this the checks below could pass on an
  // untyped document and prove nothing.
  ASSERT_EQ(names, (std::vector<std::string>{"Id", "Version", "Created", "Name"})) << "a typed document";
  const char* const kTyped[] = {"Version", "Created"};
  // Every declared element written, all but the id empty, as a sender
  // writes a resource's values it does not have.
  std::string text = "<m xmlns=\"urn:x\"><item xmlns=\"urn:ov:typed\">";
  // Gives <Id>ovelandi:7</Id><Version/><Created/><Name/>.
  for (const std::string& name : names) text += name == "Id" ? "<Id>ovelandi:7</Id>" : "<" + name + "/>";
  text += "</item></m>";

  PRFileDesc* raw = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapped = ovtest::NewWrappedPair(&raw);
  nsCOMPtr<Recorder> server = new Recorder();
  nsCOMPtr<ovXmppProtocol> accepting = Accepting(wrapped, server);
  SendAll(raw, "<stream>");
  // Takes the stream's answer off the socket and makes sure negotiation is done before the packet
  // is sent.
  ASSERT_EQ(ReadSome(raw, 38).size(), 38u);
  SendAll(raw, text);
  ASSERT_TRUE(WaitFor([&] { return server->ReceivedCount() == 1; }));
  nsCOMPtr<ovIXmlPacket> got = server->With([](Recorder& r) { return r.mReceived[0]; });
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(got->GetChildren(getter_AddRefs(children)), NS_OK);
  nsCOMPtr<ovIXmlDocument> peer;
  ASSERT_EQ(children->GetFirst(nsCString("urn:ov:typed"), nsCString("item"), getter_AddRefs(peer)), NS_OK);
  ASSERT_TRUE(peer);
  for (const char* name : kTyped) {
    nsCOMPtr<nsIVariant> value;
    // Getting the property must succeed: an empty element is a property with an empty value, not a
    // missing one.
    ASSERT_EQ(peer->GetProperty(nsCString(name), getter_AddRefs(value)), NS_OK) << name;
  }
  nsCOMPtr<nsIVariant> version;
  ASSERT_EQ(peer->GetProperty(nsCString("Version"), getter_AddRefs(version)), NS_OK);
  // 0 is another type's number and not VTYPE_EMPTY, so the check below cannot pass on the initial
  // value.
  PRUint16 kind = 0;
  version->GetDataType(&kind);
  EXPECT_EQ(kind, nsIDataType::VTYPE_EMPTY) << "no number";
  nsCString written;
  ASSERT_EQ(got->ToString(written), NS_OK);
  nsCOMPtr<ovIXmlPacket> parsed = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  // The same text read by the document's own parser. Both results are written by ToString, so a
  // difference between them comes from the reading.
  ASSERT_EQ(parsed->ParseString(nsCString(text.c_str())), NS_OK);
  nsCString expected;
  ASSERT_EQ(parsed->ToString(expected), NS_OK);
  EXPECT_EQ(written.Storage(), expected.Storage());
  // The comparison above would also hold if both readers dropped the empty elements, so one of
  // them is looked for by name.
  EXPECT_NE(written.Storage().find("<Version/>"), std::string::npos) << written.get();
  accepting->Close();
  PR_Close(raw);
}

TEST_F(XmlStream, AConnectingSideGivenNoStreamIdAborts) {
  PRFileDesc* raw = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapped = ovtest::NewWrappedPair(&raw);
  nsCOMPtr<Recorder> client = new Recorder();
  nsCOMPtr<ovXmppProtocol> connecting = Connecting(wrapped, client);
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "queued"), PR_FALSE), NS_OK);
  ASSERT_EQ(connecting->Open(), NS_OK);
  // Eight bytes and no more: the queued packet has to wait until the peer has given a stream id.
  EXPECT_EQ(ReadSome(raw, 8), "<stream>");
  SendAll(raw, "<stream>");
  ASSERT_TRUE(WaitFor([&] { return client->Closed(); }));
  EXPECT_EQ(client->With([](Recorder& r) { return r.mCloseStatus; }), NS_ERROR_ABORT);
  auto sent = client->With([](Recorder& r) { return r.mSent; });
  ASSERT_EQ(sent.size(), 1u) << "the queued packet is reported once, with the close status";
  EXPECT_EQ(sent[0].second, NS_ERROR_ABORT);
  // No "open" before the "close": a stream that was given no id is never reported as open.
  EXPECT_TRUE(client->With([](Recorder& r) { return r.mEvents; }) == std::vector<std::string>{"close"});
  PR_Close(raw);
}

TEST_F(XmlStream, LogsPacketsByNameAndSizeNotByTheirText) {
  // The runtime's log holds more than this test's lines, so its length is noted first and only
  // what is added afterwards is searched.
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  auto [a, b, client, server, accepting, connecting] = StreamPair();
  ASSERT_EQ(connecting->Open(), NS_OK);
  // The secret lies past any short prefix a debug line may show.
  ASSERT_EQ(connecting->SendPacket(Packet("urn:t", "m", std::string(80, '.') + "S3CRET-TEXT"), PR_FALSE), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return server->ReceivedCount() == 1; }));
  std::vector<std::string> lines =
      ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogSince(mark), "xmpp_protocol");
  bool sending = false, receiving = false;
  // The size is that of the element as it went out, its line end included.
  const std::string described =
      "{urn:t}m (" +
      std::to_string(std::string("<m xmlns=\"urn:t\"><p>" + std::string(80, '.') + "S3CRET-TEXT</p></m>\n").size()) +
      " bytes)";
  // The sending line must name the packet as "{urn:t}m (120 bytes)": 17 for the opening tag, 3 and
  // 4 for the p tags, 91 for the value, 4 for </m> and 1 for the line end. For the receiving line
  // only the text up to the bracket is checked, not the size.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    sending = sending || line.find("Sending packet " + described + " to peer") != std::string::npos;
    receiving = receiving || line.find("Receiving packet {urn:t}m (") != std::string::npos;
  }
  EXPECT_TRUE(sending);
  EXPECT_TRUE(receiving);
}

// Counts the objects alive that a packet carries as its context.
class Carried final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  explicit Carried(std::atomic<int>& aAlive) : mAlive(aAlive) { ++mAlive; }

 private:
  ~Carried() { --mAlive; }
  std::atomic<int>& mAlive;
};
NS_IMPL_ISUPPORTS(Carried, nsISupports)

// What the stream keeps of a packet once written (its copy, carrying the
// context) is let go by the sends that follow, and whatever is left by
// the close: a stream that sends on holds a few written packets at most.
TEST_F(XmlStream, AWrittenPacketIsLetGoByTheSendsAfterItAndTheRestByTheClose) {
  auto [a, b, client, server, accepting, connecting] = StreamPair();
  ASSERT_EQ(connecting->Open(), NS_OK);
  auto sentCount = [&] { return client->With([](Recorder& r) { return r.mSent.size(); }); };
  std::atomic<int> first{0}, later{0};
  {
    // The block ends the test's own reference, so from then on the context lives only as long as
    // the stream keeps it.
    nsCOMPtr<ovIXmlPacket> packet = Packet("urn:t", "first");
    packet->SetContext(new Carried(first));
    ASSERT_EQ(connecting->SendPacket(packet, PR_FALSE), NS_OK);
  }
  // The first packet must be reported as written before the next send, since only written packets
  // may be let go.
  ASSERT_TRUE(WaitFor([&] { return sentCount() == 1; }));
  // Each send lets go of written packets, more than it adds: however many
  // were written, a few sends leave none of them.
  for (size_t round = 1; round <= 40; ++round) {
    nsCOMPtr<ovIXmlPacket> packet = Packet("urn:t", "later");
    packet->SetContext(new Carried(later));
    ASSERT_EQ(connecting->SendPacket(packet, PR_FALSE), NS_OK);
    // Checked without a wait, so the letting go has to be done by the time SendPacket returns.
    EXPECT_EQ(first.load(), 0) << "the first packet written is let go by the next send";
    // Every tenth round lets the writer catch up, so the following sends find written packets to
    // let go. The count is round + 1 because of the first packet: 11 reports after round 10.
    if (round % 10 == 0) {
      ASSERT_TRUE(WaitFor([&] { return sentCount() == round + 1; }));
    }
  }
  // After 40 rounds at most half of the contexts may still be alive. A stream that kept each
  // written packet would show 40.
  EXPECT_LE(later.load(), 20) << "written packets pile up";
  ASSERT_EQ(connecting->Close(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return client->Closed() && server->Closed(); }));
  EXPECT_EQ(sentCount(), 41u);
  // Waited for, since the close may let go of the last packets a little after it has been
  // reported. The counters are declared after the streams and so are destroyed before them, which
  // is why no context may be left by then.
  EXPECT_TRUE(WaitFor([&] { return later.load() == 0; })) << later.load() << " written packets kept after the close";
}

}  // namespace
