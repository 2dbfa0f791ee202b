// The packet filters and the asynchronous receive listener: keys,
// priorities, the raw filter's everyone-hears rule, and the hand-over to
// another thread with its acknowledgement.
#include <gtest/gtest.h>
#include <prthread.h>

#include <atomic>
#include <thread>

#include "SessionTestSupport.h"
#include "nsIEventQueue.h"
#include "ovNetworkErrors.h"

namespace {

using namespace sessiontest;

// The tests feed hand-made packets straight into OnPacketReceived, with scripted listeners behind
// the filter that count their calls and return a fixed result. A keyed filter passes a packet to
// at most one listener, the raw filter to all of its listeners, and the async listener queues it
// for the target thread. The async suite derives from this fixture and inherits its set-up, so
// registration runs once per suite and has to return NS_OK both times.
class PacketFilter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(RegisterSessionRows(), NS_OK); }
};

nsCOMPtr<ovIPacketFilter> NewFilter(const char* aContract) {
  return xmltest::Create<ovIPacketFilter>(aContract);
}

TEST_F(PacketFilter, PrioritiesSortPacketIdThenNamespaceThenRaw) {
  struct Case {
    const char* mContract;
    PRUint32 mPriority;
  } kCases[] = {{OV_PACKETIDFILTER_CONTRACTID, 100},
                {OV_NAMESPACEPACKETFILTER_CONTRACTID, 200},
                {OV_RAWPACKETFILTER_CONTRACTID, 0xFFFFFFFFu}};
  // The raw filter's value is the largest a PRUint32 can hold, so no other filter can sort after
  // it.
  for (const Case& c : kCases) {
    nsCOMPtr<ovIPacketFilter> filter = NewFilter(c.mContract);
    ASSERT_TRUE(filter) << c.mContract;
    PRUint32 priority = 0;
    ASSERT_EQ(filter->GetPriority(&priority), NS_OK);
    EXPECT_EQ(priority, c.mPriority) << c.mContract;
    // A filter must also answer as a plain receive listener, because the tests deliver packets
    // through that interface's OnPacketReceived.
    nsCOMPtr<ovIPacketReceiveListener> asListener = do_QueryInterface(filter);
    EXPECT_TRUE(asListener);
  }
}

struct KeyedCase {
  const char* mName;
  const char* mContract;
  const char* mText;  // the received packet
  // Either the result of the one listener called, or OV_ERROR_UNKNOWN_PACKET when both call counts
  // are 0.
  nsresult mResult;
  int mCallsA;
  int mCallsB;
};

TEST_F(PacketFilter, KeyedFiltersHandEachPacketToTheListenerOfItsKey) {
  // The id rows set namespace and Id against each other: with namespace urn:b and Id urn:a
  // listener A is called, and with namespace urn:a and Id zz nobody is. A packet id filter that
  // fell back to the namespace would fail these rows.
  const KeyedCase kCases[] = {
      {"namespace a", OV_NAMESPACEPACKETFILTER_CONTRACTID, "<m xmlns=\"urn:a\"/>", NS_ERROR_ABORT, 1, 0},
      {"namespace b", OV_NAMESPACEPACKETFILTER_CONTRACTID, "<m xmlns=\"urn:b\"><x>1</x></m>", NS_OK, 0, 1},
      {"unknown namespace", OV_NAMESPACEPACKETFILTER_CONTRACTID, "<m xmlns=\"urn:c\"/>", OV_ERROR_UNKNOWN_PACKET, 0, 0},
      {"id a", OV_PACKETIDFILTER_CONTRACTID, "<m xmlns=\"urn:b\"><Id>urn:a</Id></m>", NS_ERROR_ABORT, 1, 0},
      {"unknown id", OV_PACKETIDFILTER_CONTRACTID, "<m xmlns=\"urn:a\"><Id>zz</Id></m>", OV_ERROR_UNKNOWN_PACKET, 0, 0},
      {"no id: passed on as unknown", OV_PACKETIDFILTER_CONTRACTID, "<m xmlns=\"urn:a\"/>", OV_ERROR_UNKNOWN_PACKET, 0, 0},
  };
  for (const KeyedCase& c : kCases) {
    nsCOMPtr<ovIPacketFilter> filter = NewFilter(c.mContract);
    // The two listeners return different results, so the filter's return value also shows whose
    // answer was passed on. Both are created anew for each row, which keeps the counts from adding
    // up.
    nsCOMPtr<ScriptedListener> a = new ScriptedListener(NS_ERROR_ABORT);
    nsCOMPtr<ScriptedListener> b = new ScriptedListener(NS_OK);
    ASSERT_EQ(filter->AddListener(nsCString("urn:a"), a), NS_OK);
    ASSERT_EQ(filter->AddListener(nsCString("urn:b"), b), NS_OK);
    nsCOMPtr<ovIXmlPacket> packet = xmltest::Create<ovIXmlPacket>(OV_XMLPACKET_CONTRACTID);
    ASSERT_EQ(packet->ParseString(nsCString(c.mText)), NS_OK) << c.mName;
    EXPECT_EQ(filter->OnPacketReceived(nullptr, packet, nullptr), c.mResult) << c.mName;
    EXPECT_EQ(a->Calls(), c.mCallsA) << c.mName;
    EXPECT_EQ(b->Calls(), c.mCallsB) << c.mName;
  }
}

TEST_F(PacketFilter, KeyedFilterReplacesRemovesByListenerAndByKey) {
  nsCOMPtr<ovIPacketFilter> filter = NewFilter(OV_NAMESPACEPACKETFILTER_CONTRACTID);
  nsCOMPtr<ScriptedListener> first = new ScriptedListener(NS_ERROR_ABORT);
  nsCOMPtr<ScriptedListener> second = new ScriptedListener(NS_OK);
  nsCOMPtr<ovIXmlPacket> a = NewPacket("urn:a", "m");
  nsCOMPtr<ovIXmlPacket> b = NewPacket("urn:b", "m");
  filter->AddListener(nsCString("urn:a"), first);
  filter->AddListener(nsCString("urn:a"), second);  // replaces
  filter->AddListener(nsCString("urn:b"), second);
  EXPECT_EQ(filter->OnPacketReceived(nullptr, a, nullptr), NS_OK);
  EXPECT_EQ(first->Calls(), 0);
  ASSERT_EQ(filter->RemoveListener(second), NS_OK);  // every key of it
  // Removing the replacement does not bring back the listener it displaced: urn:a now has no
  // listener at all.
  EXPECT_EQ(filter->OnPacketReceived(nullptr, a, nullptr), OV_ERROR_UNKNOWN_PACKET);
  EXPECT_EQ(filter->OnPacketReceived(nullptr, b, nullptr), OV_ERROR_UNKNOWN_PACKET);
  // Registering under urn:b again proves that RemoveKey does the work below, since RemoveListener
  // had already emptied that key.
  filter->AddListener(nsCString("urn:b"), first);
  ASSERT_EQ(filter->RemoveKey(nsCString("urn:b")), NS_OK);
  EXPECT_EQ(filter->OnPacketReceived(nullptr, b, nullptr), OV_ERROR_UNKNOWN_PACKET);
  EXPECT_EQ(first->Calls(), 0);
}

TEST_F(PacketFilter, RawFilterCallsEveryListenerAndReturnsTheLastResult) {
  nsCOMPtr<ovIPacketFilter> filter = NewFilter(OV_RAWPACKETFILTER_CONTRACTID);
  nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:a", "m");
  EXPECT_EQ(filter->OnPacketReceived(nullptr, packet, nullptr), OV_ERROR_UNKNOWN_PACKET) << "no listeners";
  // This listener marks the packet as sent, which is how a packet counts as consumed; the raw
  // filter must carry on regardless.
  nsCOMPtr<ScriptedListener> consumer =
      new ScriptedListener(NS_ERROR_ABORT, [](ovIXmlPacket* aPacket) { aPacket->MarkSent(); });
  nsCOMPtr<ScriptedListener> second = new ScriptedListener(NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(filter->AddListener(nsCString(), consumer), NS_OK);
  ASSERT_EQ(filter->AddListener(nsCString(), second), NS_OK);
  // The listeners return NS_ERROR_ABORT and then NS_ERROR_NOT_AVAILABLE, and the later one wins.
  EXPECT_EQ(filter->OnPacketReceived(nullptr, packet, nullptr), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(consumer->Calls(), 1);
  EXPECT_EQ(second->Calls(), 1) << "the second hears it although the first consumed it";

  // The raw filter takes only the empty key. The final count of 2 for this listener also shows
  // that the refused call added no second entry.
  EXPECT_EQ(filter->AddListener(nsCString("x"), second), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(filter->RemoveKey(nsCString()), NS_ERROR_NOT_AVAILABLE);
  // Duplicates are allowed; RemoveListener takes the first only.
  filter->AddListener(nsCString(), consumer);
  // The list goes from consumer, second, consumer to second, consumer. The next packet therefore
  // raises the consumer from 1 to 2; it would stay at 1 if both entries had gone, and reach 3 if
  // neither had.
  filter->RemoveListener(consumer);
  filter->OnPacketReceived(nullptr, packet, nullptr);
  EXPECT_EQ(consumer->Calls(), 2);
  EXPECT_EQ(second->Calls(), 2);
}

class AsyncListener : public PacketFilter {};

// The listener posts to the main thread; packets arrive from another one,
// as from the socket thread.
TEST_F(AsyncListener, PostsToTheTargetThreadAndAcknowledgesWithItsResult) {
  nsCOMPtr<ScriptedListener> target = new ScriptedListener(NS_ERROR_ABORT);
  nsCOMPtr<ovIAsyncPacketReceiveListener> async =
      xmltest::Create<ovIAsyncPacketReceiveListener>(OV_ASYNCPACKETRECEIVELISTENER_CONTRACTID);
  ASSERT_TRUE(async);
  EXPECT_EQ(async->Init(nullptr, PR_GetCurrentThread()), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(async->Init(target, nullptr), NS_ERROR_NULL_POINTER);
  // The two refused calls must leave the object uninitialised but usable, so that this Init still
  // succeeds.
  ASSERT_EQ(async->Init(target, PR_GetCurrentThread()), NS_OK);

  nsCOMPtr<RecordingSender> sender = new RecordingSender();
  const int kPackets = 200;
  std::vector<nsCOMPtr<ovIXmlPacket>> packets;
  for (int i = 0; i < kPackets; ++i) {
    nsCOMPtr<ovIXmlPacket> packet = NewPacket("urn:a", "m");
    packet->SetSendReliability(3);
    // The index serves as the ack ID, so each acknowledgement can be traced back to its packet.
    packet->SetAckID(i);
    packet->SetAckSession(sender);
    packets.push_back(packet);
  }
  // Every other one is consumed before its event runs.
  for (int i = 1; i < kPackets; i += 2) packets[i]->MarkSent();
  std::atomic<int> posted{0};
  std::thread socketThread([&] {
    for (auto& packet : packets) {
      // Consumed packets are posted too, so all 200 calls report success; whether a packet was
      // consumed only matters once its event runs.
      if (async->OnPacketReceived(sender, packet, nullptr) == OV_SUCCESS_PACKET_POSTED) ++posted;
    }
  });
  // The main thread handles no events while it waits here, so posting must not block until the
  // target has run, or the join would never return.
  socketThread.join();
  EXPECT_EQ(posted.load(), kPackets);
  // The 100 packets with even indexes reach the target; the 100 marked as sent are dropped when
  // their events run.
  ASSERT_TRUE(xmltest::PumpMainUntil([&] { return target->Calls() == kPackets / 2; }));
  // The wait can end while events are still queued, such as the one for packet 199, which follows
  // the last delivered packet, 198. Draining the queue exposes a consumed packet that is delivered
  // after all.
  xmltest::MainQueue()->ProcessPendingEvents();
  EXPECT_EQ(target->Calls(), kPackets / 2);
  EXPECT_EQ(target->LastThread(), PR_GetCurrentThread());
  auto acks = sender->Taken();
  ASSERT_EQ(acks.size(), size_t(kPackets / 2));
  // Odd packets are never acknowledged, so acknowledgement 3 carries ack ID 6. The status is the
  // target's own return value, sent back through the packet's ack session.
  for (size_t i = 0; i < acks.size(); ++i) {
    PRUint32 ackID = 0;
    nsresult status = NS_OK;
    acks[i].mPacket->GetAckID(&ackID);
    acks[i].mPacket->GetAckStatus(&status);
    EXPECT_EQ(ackID, 2 * i) << "only the packets nobody consumed, in order";
    EXPECT_EQ(status, NS_ERROR_ABORT);
  }
}

}  // namespace
