// The reliability engine on a session of its own (not served by the clock
// thread): the data chunks it writes, what acknowledgements do to the
// send list, loss by transmission order, giving up and the forward point,
// window probes, the congestion window and the retransmission time-out;
// and the receive queue's delivery rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ovMFPTestCallback.h"
#include "p2p/mfp/engine/ovMFPAckEntries.h"
#include "p2p/mfp/engine/ovMFPChunks.h"
#include "p2p/mfp/engine/ovMFPFlow.h"
#include "p2p/mfp/engine/ovMFPHandshake.h"
#include "p2p/mfp/engine/ovMFPInstance.h"
#include "p2p/mfp/engine/ovMFPMessageQueue.h"
#include "p2p/mfp/engine/ovMFPProcess.h"
#include "p2p/mfp/engine/ovMFPReliability.h"
#include "p2p/mfp/engine/ovMFPSession.h"

namespace {

// Drives the engine by hand on a single flow: Write queues a message, Packet has the engine fill
// one packet and decodes it into Written records, and Ack plays the peer's answer. Nothing crosses
// a network and time moves only when a test changes mNow, which makes each packet's contents
// exact. The fixture holds the engine lock for the whole test, so a call that needs it free must
// be wrapped in an unlock and a lock. The receive queue's tests at the end use a plain queue with
// neither fixture nor lock.
struct Written {
  uint8_t type;
  uint8_t flags;
  uint32_t sequence;
  uint32_t forward;
  size_t length;
};

// The flow is filled in field by field instead of being opened through the API, so no handshake
// runs and every starting number is known: the first message is 100, and both windows that could
// hold it back are set here or by the test.
class MFPReliability : public ::testing::Test {
 protected:
  void SetUp() override {
    mInstance = MFP_instance_create(0, mCallback.Function(), mCallback.Context());
    ASSERT_NE(mInstance, nullptr);
    // Held until TearDown, so any other thread that takes this lock waits while the tests read and
    // change session and flow fields directly.
    pthread_mutex_lock(ovMFPProcess::EngineLock());
    mSession = MFPSESSION_new(mInstance, 77, mInstance->defaultKey);
    mSession->state = MFP_session_up;
    mFlow = new MFPFLOW(true);
    mFlow->instance = mInstance;
    mFlow->session = mSession;
    mFlow->id = -1;
    mFlow->state = kMFPFlowEstablished;
    mFlow->local = 0x8001;
    mFlow->remote = 7;
    mFlow->ordered = true;
    mFlow->receiveBuffer = mFlow->sendLimit = 1 << 20;
    mFlow->nextSequence = 100;
    mFlow->sendBytes = 0;
    mFlow->sendOpen = true;
    mFlow->cumulativeValid = false;
    mFlow->owesAck = false;
    mFlow->peerWindow = 1 << 20;
    mFlow->inFlight = 0;
    mFlow->probing = false;
    mFlow->probes = 0;
    mFlow->forwardDue = false;
    mFlow->finishing = false;
    mFlow->writers = 0;
    memset(&mFlow->waiters, 0, sizeof mFlow->waiters);
    ovMFPProcess::InitCondition(&mFlow->changed);
    // The pair is packed into one key, local number in the high half: 0x8001 and 7 give
    // 0x80010007. Without the cast the shift would be done in int, which 0x8001 << 16 does not
    // fit.
    mSession->flows->byPair[(uint32_t(mFlow->local) << 16) | mFlow->remote] = mFlow;
  }
  void TearDown() override {
    // Order matters here: the messages go first, then the session's tables are emptied so that
    // they hold no pointer to a message or flow already deleted, and only then are the flow and
    // the session let go. The lock is given back before the instance is destroyed.
    for (ovMFPMessage* message : mFlow->sendList) delete message;
    mSession->flows->byPair.clear();
    mSession->flows->outstanding.clear();
    pthread_cond_destroy(&mFlow->changed);
    delete mFlow;
    MObj_release(&mSession->base);
    pthread_mutex_unlock(ovMFPProcess::EngineLock());
    MFP_instance_destroy(mInstance);
  }

  // Puts a message straight on the send list, with no check against sendLimit and no waiting;
  // nothing is sent until Packet is called. aMaxTransmissions counts the first sending too, so 1
  // means never repeated. The data is filled with the low byte of the sequence number, 0x64 for
  // message 100.
  ovMFPMessage* Write(size_t aLength, uint32_t aMaxTransmissions = ovMFPFlow::kDefaultLimit,
                      uint8_t aFlags = 0) {
    auto* message = new ovMFPMessage();
    message->flow = mFlow;
    message->sequence = mFlow->nextSequence++;
    message->flags = aFlags;
    message->data.assign(aLength, uint8_t(message->sequence));
    message->limits[0] = aMaxTransmissions;
    message->limits[1] = message->limits[2] = ovMFPFlow::kDefaultLimit;
    message->written = mNow;
    mFlow->sendList.push_back(message);
    mFlow->sendBytes += aLength;
    return message;
  }
  // One packet's data part.
  std::vector<Written> Packet() {
    // The size decides how many messages share a packet in these tests: two of 500 bytes fit, two
    // of 1000 do not.
    uint8_t buffer[1416];
    size_t length = ovMFPReliability::WriteData(mSession, mFlow, buffer, sizeof buffer,
                                                ovMFPReliability::WindowFull(mSession), mNow);
    std::vector<Written> chunks;
    size_t at = 0;
    ovMFPChunks::Chunk chunk;
    while (at < length && ovMFPChunks::ReadChunk(buffer + at, length - at, &chunk)) {
      // Sequence, forward and length stay 0 for a chunk that is not data or does not decode, so a
      // test must look at the type before it trusts them.
      Written written = {chunk.type, chunk.flags, 0, 0, 0};
      ovMFPChunks::Data data;
      if (chunk.type == ovMFPChunks::kData && ovMFPChunks::DecodeData(chunk.payload, chunk.length, chunk.flags, &data)) {
        written.sequence = data.sequence;
        written.forward = data.forward;
        written.length = data.message.length;
      }
      chunks.push_back(written);
      at += ovMFPChunks::kHeaderSize + chunk.length;
    }
    return chunks;
  }
  // Goes through the real encoder and the engine's own parser. The flow's remote number comes
  // first because the entry is written from the peer's side. aCumulative covers everything up to
  // and including it; aRanges are the inclusive runs received beyond it.
  void Ack(uint32_t aCumulative, std::vector<ovMFPAckEntries::Range> aRanges, uint32_t aWindow = 1 << 20) {
    uint8_t payload[1024];
    ovMFPAckEntries::Entry entry = {mFlow->remote, mFlow->local, aWindow, aCumulative, 0, true};
    size_t written = 0;
    size_t length = ovMFPAckEntries::Encode(payload, sizeof payload, entry, aRanges.data(), aRanges.size(), &written);
    ovMFPReliability::Acknowledged(mSession, payload, length);
  }

  ovMFPTestCallback mCallback{"alice"};
  MFP_instance_h mInstance = nullptr;
  MFPSESSION* mSession = nullptr;
  MFPFLOW* mFlow = nullptr;
  // The clock in milliseconds that is handed to the engine; tests advance it instead of sleeping.
  uint32_t mNow = 50000;
};

TEST_F(MFPReliability, NewMessagesTakeTransmissionNumbersFromOneThousandWithinTheWindow) {
  for (int i = 0; i < 5; ++i) Write(1000);
  // The window of 3000 bytes: the message that crosses it still goes.
  std::vector<Written> first = Packet();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].flags, 0);
  EXPECT_EQ(first[0].sequence, 100u);
  EXPECT_EQ(first[0].forward, 99u);
  // In flight goes 1000, 2000, 3000 over the three packets; at 3000 the window is full and the
  // fourth call writes nothing, though two messages still wait.
  EXPECT_EQ(Packet().size(), 1u);
  EXPECT_EQ(Packet().size(), 1u);
  EXPECT_EQ(mSession->flows->inFlight, 3000);
  EXPECT_TRUE(Packet().empty());
  EXPECT_EQ(mFlow->sendList.front()->number, 1000u);
  EXPECT_EQ((*std::next(mFlow->sendList.begin(), 2))->number, 1002u);
}

TEST_F(MFPReliability, ThreeLaterAcknowledgementsMarkALossThatIsRepeatedFirst) {
  // Wide enough that only the loss rule, not the congestion window, decides what is sent.
  mSession->flows->window = 100000;
  for (int i = 0; i < 6; ++i) Write(500);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Packet().size(), 2u);  // 100 to 105 sent
  // 101 is missing; each acknowledgement of a later one counts a loss.
  Ack(100, {{102, 102}});
  // Each range is one longer than the last, so each call newly acknowledges a single later
  // message: 102, then 103, then 104.
  Ack(100, {{102, 103}});
  EXPECT_FALSE((*std::next(mFlow->sendList.begin()))->lost);
  Ack(100, {{102, 104}});
  // Message 100 has left the list through the cumulative number, which puts 101 at the front.
  ovMFPMessage* missing = mFlow->sendList.front();
  ASSERT_EQ(missing->sequence, 101u);
  EXPECT_TRUE(missing->lost);
  // A fresh message, 106, competes with the lost one, so finding 101 first in the packet shows
  // that repeats go ahead of new data.
  Write(500);
  std::vector<Written> packet = Packet();
  ASSERT_GE(packet.size(), 1u);
  EXPECT_EQ(packet[0].sequence, 101u);
  EXPECT_EQ(packet[0].flags, ovMFPChunks::kRetransmission);
}

TEST_F(MFPReliability, LossHalvesASmallWindowAndTakesAnEighthOffALargeOne) {
  struct Case {
    int messages;
    // Used as a divisor: 2 stands for half of the bytes in flight, 8 for an eighth taken off them.
    uint32_t expected;  // of the in-flight bytes at the acknowledgement
  } cases[] = {{60, 2}, {80, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messages);
    // The second case starts with nothing in flight; outstanding has to be emptied along with the
    // list, since the messages are deleted here.
    for (ovMFPMessage* message : mFlow->sendList) delete message;
    mFlow->sendList.clear();
    mSession->flows->outstanding.clear();
    mSession->flows->inFlight = 0;
    mSession->flows->window = 1 << 20;
    mFlow->inFlight = 0;
    for (int i = 0; i < c.messages; ++i) Write(1000);
    while (!Packet().empty()) {
    }
    int64_t inFlight = mSession->flows->inFlight;
    ASSERT_EQ(inFlight, int64_t(c.messages) * 1000);
    // Read from the list because sequence numbers run on between the cases: the first starts at
    // 100, the second at 160.
    uint32_t first = mFlow->sendList.front()->sequence;
    for (uint32_t last = first + 1; last <= first + 3; ++last) Ack(first - 1, {{first + 1, last}});
    // Two of the three acknowledgements have taken 1000 bytes each off the count before the third
    // reveals the loss. So 60 messages give 58000 / 2 = 29000, and 80 give 78000 * 7 / 8 = 68250.
    uint32_t wanted = c.expected == 2 ? uint32_t((inFlight - 2000) / 2) : uint32_t((inFlight - 2000) * 7 / 8);
    EXPECT_EQ(mSession->flows->window, wanted);
    EXPECT_EQ(mSession->flows->threshold, wanted);
  }
}

TEST_F(MFPReliability, AMessageOfOneTransmissionIsGivenUpAndTheGapAnnounced) {
  mSession->flows->window = 100000;
  Write(500, 1);
  Write(500);
  ASSERT_EQ(Packet().size(), 2u);
  // Later acknowledgements mark 100 lost; it may not go twice.
  for (uint32_t i = 0; i < 3; ++i) {
    Write(500);
    Packet();
    // The cumulative number stays at 99 because 100 never arrives, while the range grows from
    // 101-102 to 101-104.
    Ack(99, {{101, 101 + i + 1}});
  }
  std::vector<Written> packet = Packet();
  ASSERT_FALSE(packet.empty());
  EXPECT_EQ(packet[0].flags, ovMFPChunks::kNoMessage);
  EXPECT_EQ(packet[0].sequence, 0u);
  // Nothing alive is left: the forward point is the last number written.
  EXPECT_EQ(packet[0].forward, mFlow->nextSequence - 1);
  // The message is still at the front of the list after being given up, and its count of 1 shows
  // it was not sent again.
  EXPECT_TRUE(mFlow->sendList.front()->givenUp);
  EXPECT_EQ(mFlow->sendList.front()->transmissions, 1u);
}

TEST_F(MFPReliability, AFullReceiverIsProbedAtGrowingIntervals) {
  mFlow->peerWindow = 0;
  Write(500);
  EXPECT_TRUE(Packet().empty());  // probing starts
  uint32_t start = mNow;
  std::vector<uint32_t> probes;
  // The loop steps the fixture's own clock, which Packet passes on. Probes fall at 500, 1500,
  // 3500, 7500, 15500 and then every 10000 up to 55500; the next, at 65500, lies past the end,
  // hence nine gaps.
  for (mNow = start; mNow < start + 60000; mNow += 10) {
    for (const Written& chunk : Packet()) {
      if (chunk.type == ovMFPChunks::kAckRequest) probes.push_back(mNow - start);
    }
  }
  std::vector<uint32_t> gaps;
  uint32_t previous = 0;
  for (uint32_t at : probes) {
    gaps.push_back(at - previous);
    previous = at;
  }
  // The interval doubles from 500 and is capped at 10000, where doubling 8000 would give 16000.
  std::vector<uint32_t> expected = {500, 1000, 2000, 4000, 8000, 10000, 10000, 10000, 10000};
  EXPECT_EQ(gaps, expected);
  // The window opens: the message goes.
  Ack(99, {}, 65536);
  std::vector<Written> packet = Packet();
  ASSERT_EQ(packet.size(), 1u);
  EXPECT_EQ(packet[0].sequence, 100u);
}

TEST_F(MFPReliability, TimeOutsGrowTheRetransmissionTimeOut) {
  Write(500);
  Packet();
  // Packet only writes the chunks; the packet is reported as sent separately, before retransmitAt
  // is used below.
  ovMFPReliability::Sent(mSession, mNow);
  uint32_t timeout = mSession->roundTrip.RetransmitTimeout();
  EXPECT_EQ(timeout, 3000u);
  std::vector<uint32_t> seen;
  for (int i = 0; i < 8; ++i) {
    // Jumps exactly to the moment the time-out is due, so each Tick is one time-out. Nothing is
    // sent in between, and the message stays marked lost.
    mNow = mSession->flows->retransmitAt;
    ovMFPReliability::Tick(mSession, mNow);
    seen.push_back(mSession->roundTrip.RetransmitTimeout());
    EXPECT_TRUE(mFlow->sendList.front()->lost);
    EXPECT_EQ(mSession->flows->window, ovMFPReliability::kSmallWindow);
  }
  // Integer arithmetic for a factor of about the square root of 2, plus one: 3000 becomes 4243,
  // then 6001, then 8487, and the step after that would pass 10000, where it is capped.
  EXPECT_EQ(seen[0], 3000u * 14142 / 10000 + 1);
  EXPECT_EQ(seen[1], seen[0] * 14142 / 10000 + 1);
  EXPECT_EQ(seen.back(), 10000u);
}

TEST_F(MFPReliability, AnAcknowledgementCarriesAtMostFiftyOneRanges) {
  mFlow->cumulative = 1000;
  mFlow->cumulativeValid = true;
  // Eighty separate ranges of one number each, 1002, 1004 and so on to 1160, with every odd number
  // between them missing.
  for (uint32_t i = 0; i < 80; ++i) mFlow->ranges.push_back({1002 + 2 * i, 1002 + 2 * i});
  ovMFPFlow::AckDue(mFlow, true);
  uint8_t buffer[1416];
  size_t length = ovMFPReliability::WriteAck(mSession, buffer, sizeof buffer);
  ASSERT_GT(length, 0u);
  ovMFPChunks::Chunk chunk;
  ASSERT_TRUE(ovMFPChunks::ReadChunk(buffer, length, &chunk));
  EXPECT_EQ(chunk.type, ovMFPChunks::kAck);
  ovMFPAckEntries::Reader reader(chunk.payload, chunk.length);
  ovMFPAckEntries::Entry entry;
  ASSERT_TRUE(reader.Next(&entry));
  EXPECT_EQ(entry.rangeCount, 51);
  EXPECT_EQ(entry.cumulative, 1000u);
  EXPECT_EQ(reader.RangeAt(0).first, 1002u);
}

// Messages behind a gap fill the receive buffer and the next one is turned
// away: it must not be acknowledged (the sender would drop it and its
// forward point would skip the reader past it), while a duplicate held in
// the full queue still is.
TEST_F(MFPReliability, AMessageTurnedAwayForRoomIsNotAcknowledged) {
  // Room for exactly two of the 1024-byte payloads used below.
  mFlow->receiveBuffer = 2048;
  mFlow->cumulativeValid = true;
  mFlow->cumulative = 99;
  ovMFPReceiveContext context = {mInstance, mSession, 0};
  ovMFPChunkSource source = {&context, nullptr, 0};
  std::vector<uint8_t> payload(1024, 0x5A);
  auto arrive = [&](uint32_t aSequence) {
    uint8_t buffer[1400];
    // The numbers are the peer's way round, its own first. The forward point stays at 99, so the
    // flow is never told to skip the gap at 101.
    ovMFPChunks::Data data = {mFlow->remote, mFlow->local, aSequence, 99, {payload.data(), payload.size()}};
    size_t length = ovMFPChunks::EncodeData(buffer, sizeof buffer, 0, data);
    ASSERT_GT(length, 0u);
    ovMFPChunks::Chunk chunk;
    ASSERT_TRUE(ovMFPChunks::ReadChunk(buffer, length, &chunk));
    ++context.packet;
    // OnData is called with the engine lock free, although SetUp took it; it is taken back before
    // the checks read the flow again.
    pthread_mutex_unlock(ovMFPProcess::EngineLock());
    ovMFPFlow::OnData(source, chunk);
    pthread_mutex_lock(ovMFPProcess::EngineLock());
  };
  using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;
  arrive(100);
  ASSERT_NE(mFlow->receive.Peek(), nullptr);
  EXPECT_EQ(mFlow->receive.Take().sequence, 100u);
  EXPECT_EQ(mFlow->cumulative, 100u);
  arrive(102);
  arrive(103);
  EXPECT_EQ(mFlow->receive.Bytes(), 2048u);
  arrive(104);  // no room: not held
  arrive(103);  // held already
  EXPECT_EQ(mFlow->receive.Count(), 2u);
  // 104 is absent from the ranges because it would have made 3072 bytes of 2048, and the repeat of
  // 103 changes nothing.
  EXPECT_EQ(mFlow->ranges, (Ranges{{102, 103}}));
  EXPECT_EQ(mFlow->cumulative, 100u);
  EXPECT_TRUE(mFlow->owesAck);
  // The gap filled, the next in order is always taken.
  arrive(101);
  // 101 is accepted although the buffer is full. It joins the range 102-103, so the cumulative
  // number jumps from 100 to 103 and stops short of 104, which was not kept.
  EXPECT_EQ(mFlow->cumulative, 103u);
  EXPECT_TRUE(mFlow->ranges.empty());
  std::vector<uint32_t> read;
  while (mFlow->receive.Peek()) read.push_back(mFlow->receive.Take().sequence);
  // The repeat of the one turned away is held once the reader made room.
  arrive(104);
  EXPECT_EQ(mFlow->cumulative, 104u);
  while (mFlow->receive.Peek()) read.push_back(mFlow->receive.Take().sequence);
  EXPECT_EQ(read, (std::vector<uint32_t>{101, 102, 103, 104}));
}

ovMFPMessageQueue::Item Item(uint32_t aSequence, const char* aText = "x") {
  ovMFPMessageQueue::Item item;
  item.sequence = aSequence;
  item.last = false;
  item.end = false;
  // The terminating zero is left out, so a four-letter text counts as four bytes against a queue's
  // bound.
  item.data.assign(aText, aText + strlen(aText));
  return item;
}

// Takes until Peek returns null, which for an ordered queue also happens at a gap; messages behind
// the gap stay queued.
std::vector<uint32_t> Drain(ovMFPMessageQueue& aQueue) {
  std::vector<uint32_t> taken;
  while (aQueue.Peek()) taken.push_back(aQueue.Take().sequence);
  return taken;
}

TEST(MFPMessageQueue, OrderedDeliveryDropsDuplicatesAndSkipsGivenUpGaps) {
  ovMFPMessageQueue queue(true);
  EXPECT_EQ(queue.Insert(Item(10), 1000), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(Drain(queue), std::vector<uint32_t>({10}));
  EXPECT_EQ(queue.Insert(Item(12), 1000), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(queue.Insert(Item(11), 1000), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(queue.Insert(Item(11), 1000), ovMFPMessageQueue::kDuplicate);  // queued already
  EXPECT_EQ(queue.Insert(Item(10), 1000), ovMFPMessageQueue::kDuplicate);  // delivered already
  EXPECT_EQ(Drain(queue), std::vector<uint32_t>({11, 12}));
  // 13 was given up: 14 waits until the forward point passes 13.
  EXPECT_EQ(queue.Insert(Item(14), 1000), ovMFPMessageQueue::kQueued);
  // Null although 14 is held: the queue is not empty, only waiting for 13.
  EXPECT_EQ(queue.Peek(), nullptr);
  queue.SetForward(13);
  EXPECT_EQ(Drain(queue), std::vector<uint32_t>({14}));
  // The forward point never moves back.
  queue.SetForward(5);
  EXPECT_EQ(queue.Forward(), 13u);
  // Sequence numbers wrap.
  ovMFPMessageQueue wrapping(true);
  EXPECT_EQ(wrapping.Insert(Item(0xFFFFFFFF), 1000), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(Drain(wrapping), std::vector<uint32_t>({0xFFFFFFFF}));
  // 1 is numerically below the delivered 0xFFFFFFFF, yet must count as later and not as a
  // duplicate. It then waits for 0, the number that follows 0xFFFFFFFF.
  EXPECT_EQ(wrapping.Insert(Item(1), 1000), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(wrapping.Insert(Item(0), 1000), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(Drain(wrapping), std::vector<uint32_t>({0, 1}));
}

TEST(MFPMessageQueue, BoundedExceptForTheNextInOrder) {
  ovMFPMessageQueue queue(true);
  EXPECT_EQ(queue.Insert(Item(1, "aaaa"), 8), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(Drain(queue).size(), 1u);
  EXPECT_EQ(queue.Insert(Item(3, "bbbb"), 8), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(queue.Insert(Item(4, "cccc"), 8), ovMFPMessageQueue::kQueued);
  // 3 and 4 fill the bound of 8 bytes, and 5 would make 12. Message 2 also makes 12 but is
  // accepted below, since refusing it would leave 3 and 4 undeliverable and the queue full for
  // good.
  EXPECT_EQ(queue.Insert(Item(5, "dddd"), 8), ovMFPMessageQueue::kNoRoom);  // beyond the bound
  EXPECT_EQ(queue.Insert(Item(4, "cccc"), 8), ovMFPMessageQueue::kDuplicate);  // held, though the queue is full
  EXPECT_EQ(queue.Insert(Item(2, "eeee"), 8), ovMFPMessageQueue::kQueued);   // the next is always taken
  EXPECT_EQ(Drain(queue), std::vector<uint32_t>({2, 3, 4}));
  // Unordered: whatever is first.
  ovMFPMessageQueue unordered(false);
  EXPECT_EQ(unordered.Insert(Item(9), 100), ovMFPMessageQueue::kQueued);
  EXPECT_EQ(unordered.Insert(Item(7), 100), ovMFPMessageQueue::kQueued);
  // The lowest number held comes out first, whatever the order of arrival, and the missing 8 holds
  // nothing back.
  EXPECT_EQ(Drain(unordered), std::vector<uint32_t>({7, 9}));
}

}  // namespace
