// Binary packets on the wire: protocol against protocol over a loopback
// pair, against bytes the test writes itself, and against a python3 peer.
#include <gtest/gtest.h>
#include <prio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"
#include "BencodedTestSupport.h"
#include "RuntimeTestSupport.h"
#include "SocketTransportSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIStringInputStream.h"
#include "nsXPCOM.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovISocketTransport.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

// Checks the packet protocol over loopback connections whose far end is a second protocol, raw
// bytes written by the test, or a python process. Recorder notes the listener calls and asks for
// the next packet after each one, while RawPeer pairs a protocol with a bare descriptor and Framed
// builds the wire form, a four-byte length followed by a bencoded dictionary. A signature given as
// an empty string is skipped, and receiving must then be started by hand. Listener calls arrive
// while the test thread is doing other things, so what they record is locked or atomic and tests
// wait for it.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

// Calls to the protocol are made without mMutex held, so a listener call that comes from within
// one can still record its event.
class Recorder final : public ovIBinaryPacketProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER

  explicit Recorder(bool aAutoReceive = true) : mAutoReceive(aAutoReceive) {}
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mEvents;
  }
  size_t Count(const std::string& aEvent) {
    std::lock_guard<std::mutex> guard(mMutex);
    return size_t(std::count(mEvents.begin(), mEvents.end(), aEvent));
  }
  // The copied pointers hold references of their own, so the packets stay usable while more
  // arrive.
  std::vector<nsCOMPtr<ovIBencodedDictionary>> Packets() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mPackets;
  }
  // Not atomic: read it after Count("close") has shown the event. It is written before that event
  // is added, and both go through mMutex.
  nsresult mCloseStatus = NS_OK;
  // How deeply OnPacketReceived calls were nested, at most.
  std::atomic<int> mDeepest{0};

 private:
  ~Recorder() = default;
  // Calls of OnPacketReceived running at this moment; mDeepest keeps the highest value seen.
  std::atomic<int> mDepth{0};
  void Add(const std::string& aEvent) {
    std::lock_guard<std::mutex> guard(mMutex);
    mEvents.push_back(aEvent);
  }
  // When false, the test must call StartReceiving itself for each packet. The first call after a
  // received signature is made in either case.
  bool mAutoReceive;
  std::mutex mMutex;
  std::vector<std::string> mEvents;
  std::vector<nsCOMPtr<ovIBencodedDictionary>> mPackets;
};
NS_IMPL_ISUPPORTS(Recorder, ovIBinaryPacketProtocolListener)

NS_IMETHODIMP Recorder::OnSignatureSent(ovIBinaryPacketProtocol*) {
  Add("signature sent");
  return NS_OK;
}
NS_IMETHODIMP Recorder::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) {
  Add("signature received");
  return aProtocol->StartReceiving();
}
NS_IMETHODIMP Recorder::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol, ovIBencodedDictionary* aPacket) {
  int depth = ++mDepth;
  // Raises the maximum without a lock. With depth 2 and mDeepest 1 the exchange stores 2; if
  // another thread got in first, the failed exchange reloads deepest and the comparison is made
  // again.
  for (int deepest = mDeepest.load(); depth > deepest && !mDeepest.compare_exchange_weak(deepest, depth);) {
  }
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mPackets.push_back(aPacket);
  }
  Add("packet received");
  // Asked for while mDepth is still raised: a protocol that delivered the next packet from inside
  // StartReceiving would be seen at depth 2.
  nsresult rv = mAutoReceive ? aProtocol->StartReceiving() : NS_OK;
  --mDepth;
  return rv;
}
NS_IMETHODIMP Recorder::OnPacketSent(ovIBinaryPacketProtocol*) {
  Add("packet sent");
  return NS_OK;
}
NS_IMETHODIMP Recorder::OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // Set before "close" is added, so a test that has counted the event reads the final status.
    mCloseStatus = aStatus;
  }
  Add("close");
  return NS_OK;
}

nsCOMPtr<ovIBencodedDictionaryMutable> Packet(PRInt32 aNumber, const std::string& aText = "") {
  nsCOMPtr<ovIBencodedDictionaryMutable> packet = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
  packet->SetInt32(nsCString("n"), aNumber);
  // An empty text leaves the key out, so Packet(1) is "d1:ni1ee" on the wire. Tests that compare
  // bytes rely on this.
  if (!aText.empty()) packet->SetString(nsCString("text"), nsCString(aText));
  return packet;
}

PRInt32 NumberOf(ovIBencodedDictionary* aPacket) {
  // Starts at a number that no packet here carries, so a missing "n" is not mistaken for packet 0.
  PRInt32 n = -1;
  aPacket->GetInt32(nsCString("n"), &n);
  return n;
}

nsresult Send(ovIBinaryPacketProtocol* aProtocol, ovIBencodedDictionaryMutable* aPacket) {
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(aPacket);
  return aProtocol->SendPacket(readable);
}

// Where the tests' transports copy: the test thread's own queue.
nsCOMPtr<nsIEventQueue> TestQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  // Created on first use and then asked for again, since the first lookup gave no queue. Later
  // tests on this thread find the same one.
  if (!queue) {
    queues->CreateThreadEventQueue();
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  }
  return queue;
}

nsCOMPtr<ovIBinaryPacketProtocol> NewProtocol() {
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID);
  EXPECT_TRUE(protocol);
  return protocol;
}

// Both are 25 bytes long, the length the python peer reads. Both Init calls take the client's
// signature first and the server's second: InitOutgoing sends the first and expects the second,
// InitIncoming the reverse.
const char kClient[] = "@ovelandi/hub-info-client";
const char kServer[] = "@ovelandi/hub-info-server";

TEST(BinaryPacketProtocolTest, SignaturesThenPacketsInOrder) {
  nsCOMPtr<ovtest::LoopbackSocket> a, b;
  ovtest::NewSocketPair(a, b);
  nsCOMPtr<Recorder> client = new Recorder(), server = new Recorder();
  nsCOMPtr<ovIBinaryPacketProtocol> outgoing = NewProtocol(), incoming = NewProtocol();
  ASSERT_EQ(incoming->InitIncoming(ovtest::TransportOver(b, TestQueue()), server, kClient, kServer), NS_OK);
  ASSERT_EQ(outgoing->InitOutgoing(ovtest::TransportOver(a, TestQueue()), client, kClient, kServer), NS_OK);
  // Queued before the signature has been written: they follow it.
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Send(outgoing, Packet(i, std::string(i * 1000, 'x'))), NS_OK);
  // Both ends are awaited, because the receiver can have the third packet before the sender's
  // listener has been told that it was sent.
  ASSERT_TRUE(WaitFor([&] { return server->Packets().size() == 3 && client->Count("packet sent") == 3; }));
  std::vector<nsCOMPtr<ovIBencodedDictionary>> packets = server->Packets();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NumberOf(packets[i]), i + 1);
  // The directions are independent; on the sending one the signature goes
  // first.
  std::vector<std::string> events = client->Events();
  auto signature = std::find(events.begin(), events.end(), "signature sent");
  auto packet = std::find(events.begin(), events.end(), "packet sent");
  // A missing signature event would give the end iterator and fail here; the wait above has
  // already made sure of the packet event.
  EXPECT_TRUE(signature < packet);
  EXPECT_EQ(server->Count("signature received"), 1u);
  EXPECT_EQ(server->Count("signature sent"), 1u);
  // Waited for, as the server's signature travels independently of the three packets and may come
  // after them.
  EXPECT_TRUE(WaitFor([&] { return client->Count("signature received") == 1; }));
  // And back: the server answers.
  ASSERT_EQ(Send(incoming, Packet(42)), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return client->Packets().size() == 1; }));
  EXPECT_EQ(NumberOf(client->Packets()[0]), 42);
  // An orderly close tells its own listener nothing; the peer sees the end.
  outgoing->Close();
  ASSERT_TRUE(WaitFor([&] { return server->Count("close") == 1; }));
  EXPECT_EQ(server->mCloseStatus, NS_BASE_STREAM_CLOSED);
  EXPECT_EQ(client->Count("close"), 0u);
}

TEST(BinaryPacketProtocolTest, NothingIsReadUntilStartReceiving) {
  nsCOMPtr<ovtest::LoopbackSocket> a, b;
  ovtest::NewSocketPair(a, b);
  // Does not ask for more by itself, so each packet the server gets answers one StartReceiving in
  // the test.
  nsCOMPtr<Recorder> client = new Recorder(), server = new Recorder(false);
  nsCOMPtr<ovIBinaryPacketProtocol> outgoing = NewProtocol(), incoming = NewProtocol();
  ASSERT_EQ(incoming->InitIncoming(ovtest::TransportOver(b, TestQueue()), server, "", ""), NS_OK);
  ASSERT_EQ(outgoing->InitOutgoing(ovtest::TransportOver(a, TestQueue()), client, "", ""), NS_OK);
  ASSERT_EQ(Send(outgoing, Packet(1)), NS_OK);
  ASSERT_EQ(Send(outgoing, Packet(2)), NS_OK);
  // Sending completes without a reader: the bytes lie in the socket, so the second packet is at
  // hand when the test checks that it is not delivered unasked.
  ASSERT_TRUE(WaitFor([&] { return client->Count("packet sent") == 2; }));
  // No signature either way: nothing is read yet.
  PR_Sleep(PR_MillisecondsToInterval(50));
  EXPECT_TRUE(server->Packets().empty());
  ASSERT_EQ(incoming->StartReceiving(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return server->Packets().size() == 1; }));
  // One StartReceiving is worth one packet. The pause gives a wrongly delivered second one time to
  // show.
  PR_Sleep(PR_MillisecondsToInterval(50));
  EXPECT_EQ(server->Packets().size(), 1u);
  ASSERT_EQ(incoming->StartReceiving(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return server->Packets().size() == 2; }));
  EXPECT_EQ(NumberOf(server->Packets()[1]), 2);
  EXPECT_TRUE(client->Count("signature sent") == 0 && server->Count("signature received") == 0);
  incoming->Close();
  outgoing->Close();
}

// The peer end is raw bytes written by the test.
struct RawPeer {
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = NewProtocol();
  // The raw end of the pair. It is closed by the destructor, so a test must not close it as well.
  PRFileDesc* other = nullptr;
  RawPeer(const char* aExpected) {
    nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedPair(&other);
    EXPECT_EQ(protocol->InitOutgoing(ovtest::TransportOver(wrapper, TestQueue()), recorder, "", aExpected), NS_OK);
    // With a signature expected, Recorder::OnSignatureReceived starts the receiving; without one
    // nobody else would.
    if (!*aExpected) {
      EXPECT_EQ(protocol->StartReceiving(), NS_OK);
    }
  }
  ~RawPeer() {
    // Closed before the raw end, so the protocol ends by its own Close and not by finding the
    // connection gone.
    protocol->Close();
    if (other) PR_Close(other);
  }
  void Write(const std::string& aBytes) {
    // Sent in one call that must take the whole string; a partial send fails the test here and not
    // as a puzzling timeout later.
    EXPECT_EQ(PR_Send(other, aBytes.data(), PRInt32(aBytes.size()), 0, PR_SecondsToInterval(10)),
              PRInt32(aBytes.size()));
  }
  nsresult ClosedWith() {
    // Waits for exactly one close, so a second one that had already arrived would fail the wait.
    EXPECT_TRUE(WaitFor([&] { return recorder->Count("close") == 1; }));
    return recorder->mCloseStatus;
  }
};

std::string Framed(const std::string& aPayload) {
  PRUint32 n = PRUint32(aPayload.size());
  // Most significant byte first: the 8 bytes of "d1:ni1ee" are preceded by 00 00 00 08.
  std::string frame = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return frame + aPayload;
}

TEST(BinaryPacketProtocolTest, WhatThePeerSends) {
  const struct {
    const char* name;
    const char* expected;
    // Held as std::string with explicit lengths where zero bytes occur. The length 00 10 00 01 is
    // 1048577 and nothing follows it, so the refusal must come from the length alone. The cut
    // payload keeps 7 bytes: the length, which says 8, and just "d1:".
    std::string bytes;
    // Where this is false the connection stays open, so the protocol has to close by itself on
    // what it has read.
    bool closeAfter;
    nsresult status;
  } cases[] = {
      {"wrong 25-byte signature", kServer, "@ovelandi/hub-info-serveX", false, OV_ERROR_NETWORK_SIGNATURE_MISMATCH},
      {"short signature, then end", kServer, "@ovelandi/hub", true, OV_ERROR_NETWORK_SIGNATURE_MISMATCH},
      {"silent orderly close", "", "", true, NS_BASE_STREAM_CLOSED},
      {"end inside the length", "", std::string("\0\0", 2), true, NS_ERROR_UNEXPECTED},
      {"length above the cap", "", std::string("\x00\x10\x00\x01", 4), false, OV_ERROR_NETWORK_PACKET_TOO_LARGE},
      {"no dictionary", "", Framed("i5e"), false, NS_ERROR_FILE_CORRUPTED},
      {"end inside the payload", "", Framed("d1:ni1ee").substr(0, 7), true, NS_ERROR_FILE_CORRUPTED},
  };
  for (const auto& c : cases) {
    RawPeer peer(c.expected);
    if (!c.bytes.empty()) peer.Write(c.bytes);
    // Ends the sending direction alone; the descriptor stays valid for RawPeer to close.
    if (c.closeAfter) PR_Shutdown(peer.other, PR_SHUTDOWN_SEND);
    EXPECT_EQ(peer.ClosedWith(), c.status) << c.name;
    // Whatever was wrong, no packet may have been handed over before the close.
    EXPECT_TRUE(peer.recorder->Packets().empty()) << c.name;
  }
  // A packet at the cap itself is taken.
  RawPeer peer("");
  // The 20 bytes leave room for what surrounds the text: "d1:t", the digits of its length, ":" and
  // the final "e". The assertion below checks that they are enough.
  std::string text(OV_BINARY_PACKET_MAX_LENGTH - 20, 'z');
  std::string payload = "d1:t" + std::to_string(text.size()) + ":" + text + "e";
  ASSERT_LE(payload.size(), size_t(OV_BINARY_PACKET_MAX_LENGTH));
  peer.Write(Framed(payload));
  ASSERT_TRUE(WaitFor([&] { return peer.recorder->Packets().size() == 1; }));
}

// A received payload is taken or refused exactly as Load takes or refuses
// the same bytes from a stream, and a taken one holds what Load read.
TEST(BinaryPacketProtocolTest, PayloadsAreJudgedAsLoadJudgesThem) {
  // Builds aLevels dictionaries, each the value of "a" in the one around it: nested(1) is "de" and
  // nested(3) is "d1:ad1:adeee".
  auto nested = [](int aLevels) {
    std::string open, close;
    for (int i = 1; i < aLevels; ++i) open += "d1:a", close += "e";
    return open + "de" + close;
  };
  const struct {
    const char* name;
    // No expected outcome stands in the table: Load's verdict is the reference, so a change to
    // what Load accepts must show in the protocol too.
    std::string payload;
  } cases[] = {
      {"one integer", "d1:ni1ee"},
      {"empty dictionary", "de"},
      {"nested list and dictionary", "d4:textl1:ai-3ed1:xi0eee1:y0:e"},
      {"binary string", std::string("d1:b3:\0\xff\0e", 10)},
      {"keys out of order", "d1:bi1e1:ai2ee"},
      {"repeated key", "d1:ai1e1:ai2ee"},
      {"64 levels", nested(64)},
      {"65 levels", nested(65)},
      {"empty payload", ""},
      {"bytes after the dictionary", "d1:ni1eei5e"},
      {"a list", "li1ee"},
      {"leading zero", "d1:ni01ee"},
      {"string longer than the payload", "d1:n5:abce"},
      {"unterminated", "d1:ni1e"},
      {"key that is no string", "di1ei2ee"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<ovIBencodedDictionaryMutable> loaded = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NS_NewByteInputStream(getter_AddRefs(stream), c.payload.data(), PRInt32(c.payload.size()),
                                    NS_ASSIGNMENT_COPY),
              NS_OK);
    // Not asserted, because a failure is as good an outcome as success; it decides which branch
    // below applies.
    const nsresult verdict = loaded->Load(stream);
    // A new connection for each payload, since a refused one closes its protocol for good.
    RawPeer peer("");
    peer.Write(Framed(c.payload));
    if (NS_SUCCEEDED(verdict)) {
      ASSERT_TRUE(WaitFor([&] { return peer.recorder->Packets().size() == 1; })) << c.name;
      EXPECT_EQ(corevalues::Bytes(peer.recorder->Packets()[0].get()), corevalues::Bytes(loaded.get())) << c.name;
    } else {
      // The close status must be the very code that Load returned, not merely some failure.
      EXPECT_EQ(peer.ClosedWith(), verdict) << c.name;
      EXPECT_TRUE(peer.recorder->Packets().empty()) << c.name;
    }
  }
}

// Counts the dictionaries made under the contract while it is registered,
// each made by our own class behind it.
class CountingFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  explicit CountingFactory(nsIFactory* aInner) : mInner(aInner) {}
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    ++mMade;
    return mInner->CreateInstance(aOuter, aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }
  // Atomic because packets may be made on another thread than the one that reads the count.
  std::atomic<int> mMade{0};

 private:
  ~CountingFactory() = default;
  nsCOMPtr<nsIFactory> mInner;
};
NS_IMPL_ISUPPORTS(CountingFactory, nsIFactory)

// Received packets are made by whatever the dictionary contract names when
// the protocol starts, not by a class the protocol knows of.
TEST(BinaryPacketProtocolTest, ReceivedPacketsAreMadeUnderTheContract) {
  static const nsCID kOurs = OV_BENCODEDDICTIONARY_CID;
  static const nsCID kCounting = {0x3f0c1d52, 0x6a4e, 0x4b7d, {0x9e, 0x21, 0x5c, 0x08, 0xd4, 0x6b, 0x73, 0x1a}};
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  nsCOMPtr<nsIFactory> ours;
  // Fetched by CID before the contract is taken over, so that the counting factory wraps the real
  // class and not itself.
  ASSERT_EQ(NS_GetClassObjectByCID(kOurs, NS_GET_IID(nsIFactory), getter_AddRefs(ours)), NS_OK);
  nsCOMPtr<CountingFactory> counting = new CountingFactory(ours);
  // From here on, creating a dictionary by contract goes through the counting factory; the class's
  // own CID still works as before.
  ASSERT_EQ(registrar->RegisterFactory(kCounting, "counting dictionaries", OV_BENCODEDDICTIONARY_CONTRACTID, counting),
            NS_OK);
  {
    // The inner block ends this connection before the contract is handed back.
    RawPeer peer("");
    peer.Write(Framed("d1:ni1ee") + Framed("d1:ni2ee") + Framed("d1:ni3ee"));
    EXPECT_TRUE(WaitFor([&] { return peer.recorder->Packets().size() == 3; }));
    // One dictionary per packet: three frames in a single write must not make more or fewer.
    EXPECT_EQ(counting->mMade.load(), 3);
    std::vector<nsCOMPtr<ovIBencodedDictionary>> packets = peer.recorder->Packets();
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(NumberOf(packets[i]), PRInt32(i + 1));
  }
  // Our class again under the contract, for the tests after this one.
  EXPECT_EQ(registrar->RegisterFactory(kOurs, nullptr, OV_BENCODEDDICTIONARY_CONTRACTID, nullptr), NS_OK);
  // Done after the contract names our class again, so there is no moment at which it leads to an
  // unregistered factory.
  EXPECT_EQ(registrar->UnregisterFactory(kCounting, counting), NS_OK);
  RawPeer peer("");
  peer.Write(Framed("d1:ni4ee"));
  EXPECT_TRUE(WaitFor([&] { return peer.recorder->Packets().size() == 1; }));
  // Still 3, although a fourth packet has arrived: a protocol started now no longer reaches the
  // counting factory.
  EXPECT_EQ(counting->mMade.load(), 3);
}

TEST(BinaryPacketProtocolTest, PacketsWaitingInTheSocketNeedNoPolls) {
  PRFileDesc* other = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedPair(&other);
  ASSERT_TRUE(wrapper);
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = NewProtocol();
  // With no signatures nothing is read yet, which leaves time to fill the socket before
  // StartReceiving.
  ASSERT_EQ(protocol->InitOutgoing(ovtest::TransportOver(wrapper, TestQueue()), recorder, "", ""), NS_OK);
  // Large, tiny and middling packets back to back, all in the socket before
  // the first is asked for: a reused buffer must not leak one into another.
  const size_t kSizes[] = {1500, 0, 3, 200, 1499};
  const int kPackets = 60;
  std::string wire;
  std::vector<std::string> texts;
  for (int i = 0; i < kPackets; ++i) {
    // Size and letter both change from packet to packet, so bytes left over from an earlier one
    // would show. Packet 2, for instance, carries "ccc".
    std::string text(kSizes[i % 5], char('a' + i % 26));
    texts.push_back(text);
    wire += Framed("d1:ni" + std::to_string(i) + "e4:text" + std::to_string(text.size()) + ":" + text + "e");
  }
  // The texts come to 12 times 3202 bytes, about 38 KB. Nobody is reading yet, so the whole amount
  // must fit into the socket's buffers for this call to finish.
  ASSERT_EQ(PR_Send(other, wire.data(), PRInt32(wire.size()), 0, PR_SecondsToInterval(10)), PRInt32(wire.size()));
  // Taken after the set-up, so that the comparison below counts just the polls made while
  // receiving.
  int before = wrapper->PollRequests();
  ASSERT_EQ(protocol->StartReceiving(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return recorder->Packets().size() == size_t(kPackets); }));
  std::vector<nsCOMPtr<ovIBencodedDictionary>> packets = recorder->Packets();
  for (int i = 0; i < kPackets; ++i) {
    EXPECT_EQ(NumberOf(packets[i]), i);
    nsCString text;
    EXPECT_EQ(packets[i]->GetString(nsCString("text"), text), NS_OK) << i;
    // Built with the explicit length, so the comparison does not stop at a zero byte.
    EXPECT_EQ(std::string(text.get(), text.Length()), texts[i]) << i;
  }
  // A poll to start and one once the socket is empty, not two per packet;
  // each packet's listener call returned before the next began.
  EXPECT_LE(wrapper->PollRequests() - before, 3);
  EXPECT_EQ(recorder->mDeepest.load(), 1);
  // A packet arriving later is still heard.
  std::string late = Framed("d1:ni99ee");
  // Sent after the socket has been emptied, so it is delivered only if the protocol has gone back
  // to polling.
  ASSERT_EQ(PR_Send(other, late.data(), PRInt32(late.size()), 0, PR_SecondsToInterval(10)), PRInt32(late.size()));
  ASSERT_TRUE(WaitFor([&] { return recorder->Packets().size() == size_t(kPackets + 1); }));
  EXPECT_EQ(NumberOf(recorder->Packets().back()), 99);
  protocol->Close();
  PR_Close(other);
}

// Sent packets' buffers are printed into again by later sends: each packet
// still leaves as it was when queued, whatever a buffer held before and
// whatever the dictionary became after, in order, big after small and back.
TEST(BinaryPacketProtocolTest, EachPacketLeavesAsItWasQueued) {
  RawPeer peer("");
  // The order makes a buffer serve a small packet after a large one and the other way round. One
  // round carries about 571 KB of text.
  const size_t kSizes[] = {70000, 0, 3, 300000, 5, 131072, 1, 70000, 20};
  auto textOf = [](int aNumber, size_t aSize) { return std::string(aSize, char('a' + aNumber % 26)); };
  std::string wire;
  for (int round = 1; round <= 2; ++round) {
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      const int number = round * 100 + int(i);
      std::string payload = "d1:ni" + std::to_string(number) + "e";
      // Leaves "text" out for size 0 exactly as Packet() does, or the expected bytes would differ
      // from the sent ones.
      if (kSizes[i]) payload += "4:text" + std::to_string(kSizes[i]) + ":" + textOf(number, kSizes[i]);
      wire += Framed(payload + "e");
    }
  }
  std::string got(wire.size(), '\0');
  // Reads while the main thread sends: over a megabyte passes through, and if nobody emptied the
  // socket the wait for "packet sent" could not finish.
  std::thread reader([&] {
    size_t at = 0;
    while (at < got.size()) {
      PRInt32 n = PR_Recv(peer.other, &got[at], PRInt32(got.size() - at), 0, PR_SecondsToInterval(20));
      // Stops on an end, an error or a timeout. The resize below then makes the size assertion
      // fail instead of comparing padding.
      if (n <= 0) break;
      at += size_t(n);
    }
    got.resize(at);
  });
  for (int round = 1; round <= 2; ++round) {
    for (size_t i = 0; i < std::size(kSizes); ++i) {
      const int number = round * 100 + int(i);
      nsCOMPtr<ovIBencodedDictionaryMutable> packet = Packet(number, textOf(number, kSizes[i]));
      nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(packet);
      // Every other one is a dictionary of another implementation.
      nsCOMPtr<ovIBencodedDictionary> sent = readable;
      // Makes the protocol encode a dictionary that is not its own class, so both ways of printing
      // meet the reused buffers.
      if (i % 2) sent = new corevalues::ForwardingDictionary(readable);
      EXPECT_EQ(peer.protocol->SendPacket(sent), NS_OK) << number;
      // Changed right after SendPacket returns, perhaps before anything was written: the packet's
      // bytes must have been fixed during the call.
      EXPECT_EQ(packet->SetString(nsCString("text"), nsCString("changed after sending")), NS_OK);
    }
    // The second round goes out once the first has, into the buffers it left.
    EXPECT_TRUE(WaitFor([&] { return peer.recorder->Count("packet sent") == round * std::size(kSizes); }));
  }
  // Needed before got is read, since the reader writes to it without a lock.
  reader.join();
  ASSERT_EQ(got.size(), wire.size());
  // Compared as a bool, so that a failure prints the first differing position and not two strings
  // of a megabyte.
  EXPECT_TRUE(got == wire) << "first difference at "
                           << std::mismatch(got.begin(), got.end(), wire.begin()).first - got.begin();
}

// Senders on several threads at once, while the socket thread writes and
// recycles: every packet arrives whole, each thread's in its own order.
TEST(BinaryPacketProtocolTest, SendersOnManyThreadsKeepEveryPacketWhole) {
  nsCOMPtr<ovtest::LoopbackSocket> a, b;
  ovtest::NewSocketPair(a, b);
  nsCOMPtr<Recorder> sender = new Recorder(), receiver = new Recorder();
  nsCOMPtr<ovIBinaryPacketProtocol> outgoing = NewProtocol(), incoming = NewProtocol();
  ASSERT_EQ(incoming->InitIncoming(ovtest::TransportOver(b, TestQueue()), receiver, "", ""), NS_OK);
  ASSERT_EQ(outgoing->InitOutgoing(ovtest::TransportOver(a, TestQueue()), sender, "", ""), NS_OK);
  ASSERT_EQ(incoming->StartReceiving(), NS_OK);
  const size_t kSizes[] = {0, 7, 3000, 20000, 20, 1};
  const int kThreads = 4, kEach = 150;
  // Depends on thread and sequence number alone, so the receiving check can work out the same text
  // again.
  auto textOf = [&](int aThread, int aSeq) {
    return std::string(kSizes[(aThread + aSeq) % std::size(kSizes)], char('a' + (aThread * 7 + aSeq) % 26));
  };
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        // The number carries both parts: 200005 is packet 5 of thread 2. This works as long as
        // kEach stays below 100000.
        nsCOMPtr<ovIBencodedDictionaryMutable> packet = Packet(t * 100000 + n, textOf(t, n));
        if (NS_FAILED(Send(outgoing, packet))) ++refused;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_TRUE(WaitFor([&] { return receiver->Packets().size() == size_t(kThreads * kEach); },
                      std::chrono::seconds(60)));
  EXPECT_TRUE(WaitFor([&] { return sender->Count("packet sent") == size_t(kThreads * kEach); }));
  // The sequence number expected next from each thread. Packets of different threads may
  // interleave freely.
  std::vector<int> next(kThreads, 0);
  for (const auto& packet : receiver->Packets()) {
    int number = NumberOf(packet), t = number / 100000, n = number % 100000;
    // Checked before t is used as an index; an assertion is needed, since going on would read
    // outside next.
    ASSERT_TRUE(t >= 0 && t < kThreads) << number;
    EXPECT_EQ(n, next[t]) << "thread " << t;
    // Continues from the number that did arrive, so a single lost packet is reported once and not
    // for each one after it.
    next[t] = n + 1;
    nsCString text;
    packet->GetString(nsCString("text"), text);
    EXPECT_TRUE(std::string(text.get(), text.Length()) == textOf(t, n)) << "thread " << t << " packet " << n;
  }
  outgoing->Close();
  incoming->Close();
}

// Queues its packets from OnSignatureSent, so all of them wait before the
// first is written, and at the k-th OnPacketSent closes or fails.
class StoppingSender final : public ovIBinaryPacketProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  StoppingSender(int aPackets, int aStopAt, bool aFail) : mPackets(aPackets), mStopAt(aStopAt), mFail(aFail) {}
  NS_IMETHOD OnSignatureSent(ovIBinaryPacketProtocol* aProtocol) override {
    for (int i = 1; i <= mPackets; ++i) {
      // Called from the listener on purpose: the signature has gone out but no packet yet, so the
      // queue is full before the first OnPacketSent.
      nsresult rv = Send(aProtocol, Packet(i));
      if (NS_FAILED(rv)) return rv;
    }
    return NS_OK;
  }
  NS_IMETHOD OnSignatureReceived(ovIBinaryPacketProtocol*) override { return NS_OK; }
  NS_IMETHOD OnPacketReceived(ovIBinaryPacketProtocol*, ovIBencodedDictionary*) override { return NS_OK; }
  NS_IMETHOD OnPacketSent(ovIBinaryPacketProtocol* aProtocol) override {
    // Acts at one count alone. Later calls, if any came, would still be counted and make the
    // test's check of mSent fail.
    if (++mSent != mStopAt) return NS_OK;
    // The two ways of stopping: an error returned to the protocol, which comes back in OnClose, or
    // an orderly Close, which the listener is not told about.
    if (mFail) return NS_ERROR_ABORT;
    return aProtocol->Close();
  }
  NS_IMETHOD OnClose(ovIBinaryPacketProtocol*, nsresult aStatus) override {
    // Stored before the count rises, so a test that waits for mCloses then reads the right status.
    mCloseStatus = aStatus;
    ++mCloses;
    return NS_OK;
  }
  std::atomic<int> mSent{0}, mCloses{0};
  std::atomic<nsresult> mCloseStatus{NS_OK};

 private:
  ~StoppingSender() = default;
  const int mPackets, mStopAt;
  const bool mFail;
};
NS_IMPL_ISUPPORTS(StoppingSender, ovIBinaryPacketProtocolListener)

// A close asked for while packets wait lets the packet being handed over go
// out, and the next one, and drops the rest without a word to the listener;
// a listener failing instead closes at once, with its code, after the
// packet it was told of.
TEST(BinaryPacketProtocolTest, AStopWhilePacketsWaitLeavesWhatWasHandedOver) {
  struct Case {
    int stopAt;
    bool fail;
    // With five packets, closing at the third lets a fourth out, while failing at the third ends
    // with three. Closing at the fifth gives five, as no further one is waiting.
    int arrive;  // packets the peer reads before the end
  } const kCases[] = {{1, false, 2}, {3, false, 4}, {4, false, 5}, {5, false, 5},
                      {1, true, 1},  {3, true, 3},  {5, true, 5}};
  const int kPackets = 5;
  const char kSignature[] = "@ovelandi/02:netstate";
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "stop at " << c.stopAt << (c.fail ? ", failing" : ", closing"));
    PRFileDesc* other = nullptr;
    nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedPair(&other);
    ASSERT_TRUE(wrapper);
    nsCOMPtr<StoppingSender> listener = new StoppingSender(kPackets, c.stopAt, c.fail);
    nsCOMPtr<ovIBinaryPacketProtocol> protocol = NewProtocol();
    // The signature must not be empty here, because sending it brings the OnSignatureSent call
    // that queues the packets. None is expected from the peer.
    ASSERT_EQ(protocol->InitOutgoing(ovtest::TransportOver(wrapper, TestQueue()), listener, kSignature, ""), NS_OK);
    std::string got;
    char chunk[4096];
    for (;;) {
      PRInt32 n = PR_Recv(other, chunk, sizeof(chunk), 0, PR_SecondsToInterval(20));
      // Zero is an orderly end and a negative value an error or timeout. Reading to the end is
      // also what lets the listener's counts be checked below.
      if (n <= 0) {
        EXPECT_EQ(n, 0) << "the stream must end, not fail or time out";
        break;
      }
      got.append(chunk, size_t(n));
    }
    std::string wire = kSignature;
    for (int i = 1; i <= c.arrive; ++i) wire += Framed("d1:ni" + std::to_string(i) + "ee");
    EXPECT_EQ(got, wire);
    // In the closing cases one more packet may have gone out than the listener heard of: stopping
    // at 3 puts 4 on the wire but leaves mSent at 3.
    EXPECT_EQ(listener->mSent.load(), c.stopAt);
    if (c.fail) {
      // Waited for, because the peer can see the end of the stream before OnClose has run.
      EXPECT_TRUE(WaitFor([&] { return listener->mCloses.load() == 1; }));
      EXPECT_EQ(listener->mCloseStatus.load(), NS_ERROR_ABORT);
    } else {
      EXPECT_EQ(listener->mCloses.load(), 0);
    }
    EXPECT_EQ(protocol->StartReceiving(), NS_ERROR_FAILURE);
    // Closed for good: not started again on another connection.
    PRFileDesc* another = nullptr;
    // A fresh, working connection, so the refusal below is due to the protocol's state and not to
    // a dead socket.
    nsCOMPtr<ovtest::LoopbackSocket> next = ovtest::NewWrappedPair(&another);
    ASSERT_TRUE(next);
    EXPECT_EQ(protocol->InitOutgoing(ovtest::TransportOver(next, TestQueue()), listener, "", ""),
              NS_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(Send(protocol, Packet(9)), OV_ERROR_NETWORK_NOT_RUNNING);
    next->Close();
    PR_Close(another);
    PR_Close(other);
  }
}

TEST(BinaryPacketProtocolTest, SendRefusesPacketsAboveTheCap) {
  RawPeer peer("");
  // Armed already (nothing has come): a second call changes nothing.
  EXPECT_EQ(peer.protocol->StartReceiving(), NS_ERROR_FAILURE);
  // The text alone is as long as the cap, so the dictionary around it takes the payload over.
  nsCOMPtr<ovIBencodedDictionaryMutable> big = Packet(1, std::string(OV_BINARY_PACKET_MAX_LENGTH, 'b'));
  // Refused by SendPacket's own return value; the listener's count below shows that nothing was
  // reported as sent.
  EXPECT_EQ(Send(peer.protocol, big), OV_ERROR_NETWORK_PACKET_TOO_LARGE);
  EXPECT_EQ(peer.recorder->Count("packet sent"), 0u);
}

TEST(BinaryPacketProtocolTest, CloseWhileIdleEndsQuietly) {
  RawPeer peer("");
  peer.protocol->Close();
  // The peer sees the end; our listener hears nothing.
  char byte;
  EXPECT_EQ(PR_Recv(peer.other, &byte, 1, 0, PR_SecondsToInterval(10)), 0);
  // Not even "signature sent" is recorded, since both signatures are empty.
  EXPECT_TRUE(peer.recorder->Events().empty());
  EXPECT_EQ(peer.protocol->StartReceiving(), NS_ERROR_FAILURE);
}

// The python side: reads our signature, sends its own, reads one packet,
// answers with what it read plus one, then sends one of its own making.
const char kPythonPeer[] = R"PY(
import socket, struct, sys
import libtorrent
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port))
def recv_exact(n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise SystemExit("peer closed")
        data += chunk
    return data
s.sendall(b"@ovelandi/hub-info-client")
assert recv_exact(25) == b"@ovelandi/hub-info-server"
(length,) = struct.unpack(">I", recv_exact(4))
packet = libtorrent.bdecode(recv_exact(length))
reply = libtorrent.bencode({b"n": packet[b"n"] + 1, b"text": packet[b"text"][::-1]})
s.sendall(struct.pack(">I", len(reply)) + reply)
own = libtorrent.bencode({b"n": 7, b"list": [b"a", b"b"], b"nested": {b"k": b"v"}})
s.sendall(struct.pack(">I", len(own)) + own)
print("ok", length, flush=True)
s.shutdown(socket.SHUT_WR)
s.recv(1)
)PY";

TEST(BinaryPacketProtocolTest, PythonPeerReadsAndWritesTheWireFormat) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/python3"));
  std::string script = (std::filesystem::temp_directory_path() / "ov-binary-peer.py").string();
  {
    // Scoped so that the file is flushed and closed before the python process opens it.
    std::ofstream out(script);
    out << kPythonPeer;
  }
  ovtest::LoopbackListener listener;
  ASSERT_NE(listener.Port(), 0);
  std::string output;
  // Stays -1 if the process could not be started, which fails the check for 0 further down.
  int status = -1;
  // Reading the pipe blocks until the script ends, and the script waits for this side, so it needs
  // a thread of its own.
  std::thread python([&] {
    // Error output is merged in, so that a python traceback appears in the failure message.
    std::string command = "/usr/bin/python3 " + script + " " + std::to_string(listener.Port()) + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return;
    char line[256];
    while (fgets(line, sizeof(line), pipe)) output += line;
    status = pclose(pipe);
  });
  nsCOMPtr<ovtest::LoopbackSocket> accepted = listener.Accept();
  ASSERT_TRUE(accepted);
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = NewProtocol();
  ASSERT_EQ(protocol->InitIncoming(ovtest::TransportOver(accepted, TestQueue()), recorder, kClient, kServer), NS_OK);
  // Sent without waiting for the peer's signature; it leaves after our own.
  ASSERT_EQ(Send(protocol, Packet(41, "hello")), NS_OK);
  EXPECT_TRUE(WaitFor([&] { return recorder->Packets().size() == 2; }));
  // The script's last step waits for this side to close, so the join also relies on the protocol
  // closing once it has seen the peer's end. After it, output and status may be read.
  python.join();
  // A failed assertion in the script, for instance over our signature, gives a status other than
  // 0.
  EXPECT_EQ(status, 0) << output;
  // The python side saw our payload's exact length: "d1:ni41e4:text5:helloe".
  EXPECT_EQ(output, "ok 22\n");
  std::vector<nsCOMPtr<ovIBencodedDictionary>> packets = recorder->Packets();
  ASSERT_EQ(packets.size(), 2u);
  // The script's answer to the packet sent above: 41 plus one, with the text reversed.
  EXPECT_EQ(NumberOf(packets[0]), 42);
  nsCString text;
  packets[0]->GetString(nsCString("text"), text);
  EXPECT_STREQ(text.get(), "olleh");
  EXPECT_EQ(NumberOf(packets[1]), 7);
  nsCOMPtr<ovIBencodedDictionary> nested;
  // This dictionary was encoded by the python library, so reading it checks nested values that did
  // not come from our own encoder.
  ASSERT_EQ(packets[1]->GetDictionary(nsCString("nested"), getter_AddRefs(nested)), NS_OK);
  nested->GetString(nsCString("k"), text);
  EXPECT_STREQ(text.get(), "v");
  // Caused by the script shutting down its sending side after its last packet, which counts as an
  // orderly end and not as a failure.
  EXPECT_TRUE(WaitFor([&] { return recorder->Count("close") == 1; }));
  EXPECT_EQ(recorder->mCloseStatus, NS_BASE_STREAM_CLOSED);
  std::filesystem::remove(script);
}

}  // namespace
