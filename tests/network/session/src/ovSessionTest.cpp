// Sessions built directly over a loopback pair of XML streams, with a
// manual clock: reliability levels and their statuses, acknowledgement
// time-outs, keep-alive, the idle shutdown and closing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "LoopbackSocket.h"
#include "ManualTimer.h"
#include "RuntimeTestSupport.h"
#include "ShaperSupport.h"
#include "SocketTransportSupport.h"
#include "network/session/src/ovSession.h"
#include "network/session/src/ovXmppProtocol.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "ovIDRRService.h"
#include "ovISocketTransport.h"
#include "ovIThreadsafeVariant.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

// Joins two real sessions, alice and bob, by a loopback socket pair and XMPP streams and checks
// what senders, receivers and session listeners are told. The streams run on one queue thread kept
// for the suite, while the test thread sends, polls the recorders with WaitFor and moves a shared
// manual clock, so time-outs cost no real waiting. A packet goes from alice's SendPacket to bob's
// filters, and the filter's result can come back as the status heard by a StatusRecorder. The
// later tests replace the real stream with a double that breaks on demand and give the session a
// context holding an offline store.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;
using sessiontest::ManualTimer;

// Holds plain copies taken during the callback instead of the packet, because a kept packet would
// also keep its session's referent and so hold back the idle timer.
struct Status {
  std::string mName;
  nsresult mStatus;
  std::string mMessage;
  bool mHadSender;
};

class StatusRecorder final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketStatus(ovIPacketSender* aSender, ovIXmlPacket* aPacket, nsresult aStatus) override {
    // The packet is read before the lock is taken, so mLock covers just the vector and no call
    // into the packet runs under it.
    nsCString name, message;
    aPacket->GetName(name);
    aPacket->GetAckMessage(message);
    std::lock_guard<std::mutex> lock(mLock);
    // Of the sender it keeps just whether there was one: a status raised by normal sending has a
    // sender, while one raised by the session's close comes with null.
    mStatuses.push_back({name.Storage(), aStatus, message.Storage(), aSender != nullptr});
    return NS_OK;
  }
  // Returns a copy made under the lock, so a test can index the result while further statuses may
  // still be arriving on another thread.
  std::vector<Status> Statuses() {
    std::lock_guard<std::mutex> lock(mLock);
    return mStatuses;
  }
  size_t Count() { return Statuses().size(); }

 private:
  ~StatusRecorder() = default;
  std::mutex mLock;
  std::vector<Status> mStatuses;
};
NS_IMPL_ISUPPORTS(StatusRecorder, ovIPacketStatusListener)

// The receiving service: records, answers with a result and an ack message.
class Receiver final : public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) override {
    nsCString name;
    aPacket->GetName(name);
    PRUint32 level = 0, ackID = 0;
    aPacket->GetSendReliability(&level);
    aPacket->GetAckID(&ackID);
    {
      // The lock ends with this block, before mDuring runs, so a hook may close the session or
      // take mLock itself without a deadlock.
      std::lock_guard<std::mutex> lock(mLock);
      // Builds name@level#ackID as seen by the receiver, for example three@3#1 for the first
      // packet that carries an acknowledgement ID, and 0 where none was given.
      mReceived.push_back(name.Storage() + "@" + std::to_string(level) + "#" + std::to_string(ackID));
      // Keeping the packet lets a test acknowledge it later, but it also holds the receiving
      // session's referent; tests that count idle timers must clear this vector first.
      mPackets.push_back(aPacket);
    }
    if (mDuring) mDuring(aPacket);
    // Set before the result is returned, so that the acknowledgement made from that result can
    // carry the text back to the sender.
    aPacket->SetAckMessage(nsCString("handled"));
    return mResult;
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(mLock);
    return mReceived;
  }
  // A failure by default, so a sender that hears NS_ERROR_ABORT must have got this receiver's own
  // answer and not a general success. OV_SUCCESS_PACKET_POSTED leaves the packet unanswered.
  nsresult mResult = NS_ERROR_ABORT;
  std::function<void(ovIXmlPacket*)> mDuring;
  // Public because the tests and TearDown lock it themselves when they reach into mPackets.
  std::mutex mLock;
  std::vector<std::string> mReceived;
  std::vector<nsCOMPtr<ovIXmlPacket>> mPackets;

 private:
  ~Receiver() = default;
};
NS_IMPL_ISUPPORTS(Receiver, ovIPacketReceiveListener)

class SessionEvents final : public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnSessionOpened(ovISession*) override {
    ++mOpened;
    return NS_OK;
  }
  NS_IMETHOD OnSessionClosed(ovISession*, nsresult aStatus) override {
    // Stored before the counter goes up, so a test that has waited for mClosed to change reads the
    // status belonging to that close.
    mStatus = aStatus;
    ++mClosed;
    return NS_OK;
  }
  std::atomic<int> mOpened{0}, mClosed{0};
  std::atomic<nsresult> mStatus{NS_OK};

 private:
  ~SessionEvents() = default;
};
NS_IMPL_ISUPPORTS(SessionEvents, ovISessionListener)

// Accepts the incoming stream into a session of its own.
class Acceptor final : public ovISessionAcceptor {
 public:
  NS_DECL_ISUPPORTS
  explicit Acceptor(nsIEventQueue* aQueue) : mQueue(aQueue) {}
  // The session gets its clock, peer and listener before InitIncoming, so an event raised during
  // the start already finds them in place.
  NS_IMETHOD AcceptSession(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) override {
    nsCOMPtr<ovSession> session = new ovSession();
    session->SetTimer(ManualTimer::Instance());
    session->SetPeerId(nsCString("alice"));
    session->AddSessionListener(mEvents);
    nsresult rv = session->InitIncoming(nullptr, aProtocol, aStreamID, mQueue);
    // Taken after InitIncoming, so the lock is not held while the session starts, and a non-null
    // Session() means that InitIncoming has returned.
    std::lock_guard<std::mutex> lock(mLock);
    mSession = session;
    return rv;
  }
  // Null until a stream has been accepted; Connect polls for the change.
  nsCOMPtr<ovSession> Session() {
    std::lock_guard<std::mutex> lock(mLock);
    return mSession;
  }
  nsCOMPtr<SessionEvents> mEvents = new SessionEvents();

 private:
  ~Acceptor() = default;
  nsCOMPtr<nsIEventQueue> mQueue;
  std::mutex mLock;
  nsCOMPtr<ovSession> mSession;
};
NS_IMPL_ISUPPORTS(Acceptor, ovISessionAcceptor)

class Session : public ::testing::Test {
 protected:
  // The clock is one shared instance used by both peers, so an Armed count covers both sides: two
  // idle sessions give 2.
  static void SetUpTestSuite() {
    sSocketThread = new ovtest::QueueThread();
    sClock = ManualTimer::Instance();
  }
  static void TearDownTestSuite() {
    nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
    if (shaper) {
      // The shaper has to be idle before the queue thread is deleted, since traffic it still holds
      // belongs to sessions that worked on that queue.
      EXPECT_TRUE(ovtest::WaitForShaperIdle(shaper));
    }
    delete sSocketThread;
    sSocketThread = nullptr;
  }

  nsIEventQueue* Queue() { return sSocketThread->Queue(); }

  nsCOMPtr<ovISocketTransport> TransportOver(ovISocketWrapper* aWrapper) {
    // The qualification matters: inside the class the plain name means this method, not the helper
    // in ovtest.
    nsCOMPtr<ovISocketTransport> transport = ovtest::TransportOver(aWrapper, Queue());
    EXPECT_TRUE(transport);
    return transport;
  }

  // alice (connecting) and bob (accepting) over a loopback pair; bob's
  // receiver takes every packet through the raw filter.
  void Connect() {
    nsCOMPtr<ovtest::LoopbackSocket> a, b;
    ovtest::NewSocketPair(a, b);
    mAcceptor = new Acceptor(Queue());
    nsCOMPtr<ovXmppProtocol> accepting = new ovXmppProtocol();
    // The accepting end starts before the connecting one, so bob's side is ready when alice's
    // stream opens. A failed ASSERT leaves just this helper, which is why the tests wrap Connect
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(accepting->StartAccepting(mAcceptor, TransportOver(b), Queue()), NS_OK);
    nsCOMPtr<ovXmppProtocol> connecting = new ovXmppProtocol();
    ASSERT_EQ(connecting->InitConnecting(TransportOver(a), Queue()), NS_OK);
    mAlice = new ovSession();
    mAlice->SetTimer(sClock);
    mAlice->SetPeerId(nsCString("bob"));
    mAlice->AddSessionListener(mAliceEvents);
    ASSERT_EQ(mAlice->InitOutgoing(nullptr, connecting, Queue()), NS_OK);
    // A second start must be refused without disturbing the first one, whose connection the rest
    // of the test goes on to use.
    EXPECT_EQ(mAlice->InitOutgoing(nullptr, connecting, Queue()), NS_ERROR_ALREADY_CONNECTED);
    // Both conditions are needed, because alice may hear of her opening before the acceptor has
    // published bob's session.
    ASSERT_TRUE(WaitFor([&] { return mAliceEvents->mOpened == 1 && mAcceptor->Session(); }));
    mBob = mAcceptor->Session();
    // A null contract ID with an empty filter string selects the raw filter, which sees packets of
    // whatever namespace.
    ASSERT_EQ(mBob->AddFilteredListener(nullptr, nsCString(), mReceiver), NS_OK);
  }

  void TearDown() override {
    if (mAlice) {
      // The result is ignored, since several tests have closed the session already. For the same
      // reason the wait below asks for a count above zero instead of exactly one.
      mAlice->Close();
      EXPECT_TRUE(WaitFor([&] { return mAliceEvents->mClosed > 0 && mAcceptor->mEvents->mClosed > 0; }));
    }
    // Received packets hold bob's referent, and bob's filter holds the
    // receiver: let go of both ends.
    if (mBob) mBob->RemoveFilteredListener(mReceiver);
    std::lock_guard<std::mutex> lock(mReceiver->mLock);
    mReceiver->mPackets.clear();
    // The hook may refer to locals of the test body, which has ended by now, so it is dropped
    // together with the packets.
    mReceiver->mDuring = nullptr;
  }

  // Makes a packet in urn:test with one text property of aSize characters. One is enough for
  // ordinary traffic; a large value pushes the packet over the size limit.
  nsCOMPtr<ovIXmlPacket> Packet(const char* aName, size_t aSize = 1) {
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    EXPECT_EQ(packet->Init(nsCString("urn:test"), nsCString(aName)), NS_OK);
    nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    value->SetAsAUTF8String(nsCString(std::string(aSize, 'x').c_str()));
    packet->SetProperty(nsCString("p"), value);
    return packet;
  }

  static ovtest::QueueThread* sSocketThread;
  static ManualTimer* sClock;
  nsCOMPtr<Acceptor> mAcceptor;
  nsCOMPtr<ovSession> mAlice, mBob;
  nsCOMPtr<SessionEvents> mAliceEvents = new SessionEvents();
  nsCOMPtr<Receiver> mReceiver = new Receiver();
};
ovtest::QueueThread* Session::sSocketThread = nullptr;
ManualTimer* Session::sClock = nullptr;

// Shows what the sender hears at each level. At levels 1 and 2 it hears NS_OK although bob's
// receiver returns NS_ERROR_ABORT; at level 3 it hears the receiver's result and message.
TEST_F(Session, EachLevelEndsWithItsStatus) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  struct Case {
    const char* mName;
    // The low bits give the level and 0x10000 allows offline delivery. With that flag, levels 0
    // and 1 are raised to 2 and get an acknowledgement ID: 0x10001 arrives as @2. Without it, 0
    // and 4 both arrive as @1 and report no status.
    PRUint32 mWord;
    const char* mReceivedAs;  // name@level#ackID at bob
    bool mStatus;             // the listener hears one status
    nsresult mExpected;
    const char* mMessage;
  } kCases[] = {
      {"zero", 0, "zero@1#0", false, NS_OK, ""},
      {"one", 1, "one@1#0", true, NS_OK, ""},
      {"two", 2, "two@2#0", true, NS_OK, ""},
      {"three", 3, "three@3#1", true, NS_ERROR_ABORT, "handled"},
      {"offline-zero", 0x10000, "offline-zero@2#2", true, NS_OK, ""},
      {"offline-one", 0x10001, "offline-one@2#3", true, NS_OK, ""},
      {"four", 4, "four@1#0", false, NS_OK, ""},
  };
  std::vector<std::string> expected;
  std::vector<nsCOMPtr<StatusRecorder>> listeners;
  for (const Case& c : kCases) {
    listeners.push_back(new StatusRecorder());
    ASSERT_EQ(mAlice->SendPacket(Packet(c.mName), listeners.back(), c.mWord), NS_OK) << c.mName;
    expected.push_back(c.mReceivedAs);
  }
  // The stream keeps order: once the last one's status is back, every
  // status that will ever come has come.
  nsCOMPtr<StatusRecorder> probe = new StatusRecorder();
  ASSERT_EQ(mAlice->SendPacket(Packet("probe"), probe, 3), NS_OK);
  // The IDs come from one counter: three took 1, the two offline packets 2 and 3, so the probe has
  // 4. Packets shown with #0 used none up.
  expected.push_back("probe@3#4");
  ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    auto statuses = listeners[i]->Statuses();
    // Checks the number too, so a second status for the same packet would fail here, as would a
    // status for zero or four.
    ASSERT_EQ(statuses.size(), c.mStatus ? 1u : 0u) << c.mName;
    if (!c.mStatus) continue;
    EXPECT_EQ(statuses[0].mStatus, c.mExpected) << c.mName;
    EXPECT_EQ(statuses[0].mMessage, c.mMessage) << c.mName;
    EXPECT_TRUE(statuses[0].mHadSender) << c.mName;
  }
  // Compares the complete list, which proves order and single delivery besides the levels and IDs.
  EXPECT_EQ(mReceiver->Received(), expected);
}

TEST_F(Session, ALateAcknowledgementAfterTheTimeOutIsDropped) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Bob keeps the packet and answers only later.
  mReceiver->mResult = OV_SUCCESS_PACKET_POSTED;
  nsCOMPtr<StatusRecorder> listener = new StatusRecorder();
  ASSERT_EQ(mAlice->SendPacket(Packet("slow"), listener, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mReceiver->Received().size() == 1; }));
  // Bob having the packet does not prove that alice's timer is set. Moving the clock before it is
  // armed would let the time pass without firing it, and the wait below would then fail.
  ASSERT_TRUE(WaitFor([&] { return sClock->Armed(OV_SESSION_ACK_TIMEOUT_MS) >= 1; }));
  sClock->Advance(OV_SESSION_ACK_TIMEOUT_MS);
  ASSERT_TRUE(WaitFor([&] { return listener->Count() == 1; }));
  EXPECT_EQ(listener->Statuses()[0].mStatus, OV_ERROR_PACKET_NOT_ACKNOWLEDGED);
  EXPECT_EQ(listener->Statuses()[0].mMessage, "Packet not acknowledged");
  nsCOMPtr<ovIXmlPacket> kept;
  {
    std::lock_guard<std::mutex> lock(mReceiver->mLock);
    kept = mReceiver->mPackets[0];
  }
  // Answers the kept packet from the test thread, after alice has already reported the time-out
  // for it.
  ASSERT_EQ(kept->CreateAckPacket(NS_OK), NS_OK);
  // A round trip later the late one has arrived and was dropped.
  nsCOMPtr<StatusRecorder> probe = new StatusRecorder();
  // Lets the probe be acknowledged at once. Its acknowledgement follows the late one on the same
  // ordered stream, so when the probe is done the late one has been handled.
  mReceiver->mResult = NS_OK;
  ASSERT_EQ(mAlice->SendPacket(Packet("probe"), probe, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
  // Still one: an acknowledgement whose packet was already timed out must not reach the listener
  // as a second status.
  EXPECT_EQ(listener->Count(), 1u);
}

TEST_F(Session, AnOversizedPacketFailsAloneAtLevelOneAndThree) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  for (PRUint32 level : {1u, 3u}) {
    nsCOMPtr<StatusRecorder> listener = new StatusRecorder();
    // The text alone fills the whole limit, so the packet's other content takes it over.
    EXPECT_EQ(mAlice->SendPacket(Packet("huge", OV_XML_PACKET_MAX_BYTES), listener, level), OV_ERROR_PACKET_TOO_LARGE);
    // No wait is needed: the listener is told before SendPacket returns, and it gets the same code
    // as the caller.
    ASSERT_EQ(listener->Count(), 1u) << level;
    EXPECT_EQ(listener->Statuses()[0].mStatus, OV_ERROR_PACKET_TOO_LARGE);
  }
  // A refused packet must leave the stream usable, so an ordinary one has to pass and be
  // acknowledged afterwards.
  nsCOMPtr<StatusRecorder> after = new StatusRecorder();
  mReceiver->mResult = NS_OK;
  ASSERT_EQ(mAlice->SendPacket(Packet("after"), after, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return after->Count() == 1; }));
  EXPECT_EQ(after->Statuses()[0].mStatus, NS_OK);
}

TEST_F(Session, CloseDuringAFilterClosesOnlyAfterItReturned) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Starts at -1 so that the final check for 0 also proves the hook ran.
  std::atomic<int> closedDuring{-1};
  mReceiver->mDuring = [&](ovIXmlPacket*) {
    // This runs inside bob's own filter call. Close has to accept the request there and put off
    // the closing until the filter has returned.
    EXPECT_EQ(mBob->Close(), NS_OK);
    closedDuring = mAcceptor->mEvents->mClosed.load();
  };
  mReceiver->mResult = NS_OK;
  nsCOMPtr<StatusRecorder> listener = new StatusRecorder();
  ASSERT_EQ(mAlice->SendPacket(Packet("last"), listener, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mAliceEvents->mClosed == 1 && mAcceptor->mEvents->mClosed == 1; }));
  EXPECT_EQ(closedDuring.load(), 0);
  // The acknowledgement went out before the stream closed.
  ASSERT_EQ(listener->Count(), 1u);
  EXPECT_EQ(listener->Statuses()[0].mStatus, NS_OK);
}

// Closing stays closing: a packet that still arrives puts off no idle
// shutdown, so the last user's release arms no idle timer on a session
// that closed.
TEST_F(Session, APacketReceivedAfterTheCloseArmsNoIdleTimer) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The clock is shared, so the test compares with the count found here instead of expecting zero.
  const int armedBefore = sClock->Armed(OV_SESSION_IDLE_MS);
  {
    // Held across the close on purpose. It is released at the end of the block, after the late
    // packet, and that release is the moment at which an idle timer could be armed.
    nsCOMPtr<ovISession> held;
    ASSERT_EQ(mAlice->GetReferent(getter_AddRefs(held)), NS_OK);
    ASSERT_EQ(mAlice->Close(), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return mAliceEvents->mClosed == 1; }));
    // Hands the packet to the session through the interface its stream uses, so the late arrival
    // does not depend on winning a race with the real close.
    nsCOMPtr<ovIXmlProtocolListener> listener = do_QueryInterface(static_cast<ovISession*>(mAlice.get()));
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->OnPacketReceived(nullptr, Packet("late")), NS_OK);
  }
  EXPECT_EQ(sClock->Armed(OV_SESSION_IDLE_MS), armedBefore) << "the release after the late packet";
}

TEST_F(Session, PendingPacketsEndOnceAtCloseAndOfflineOnesWithoutStorageSaySo) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  mReceiver->mResult = OV_SUCCESS_PACKET_POSTED;  // never acknowledged
  nsCOMPtr<StatusRecorder> plain = new StatusRecorder(), offline = new StatusRecorder();
  ASSERT_EQ(mAlice->SendPacket(Packet("plain"), plain, 3), NS_OK);
  ASSERT_EQ(mAlice->SendPacket(Packet("offline"), offline, 0x10003), NS_OK);
  // Both packets must have reached bob first, so that at the close they are sent and waiting for
  // an acknowledgement, not still queued.
  ASSERT_TRUE(WaitFor([&] { return mReceiver->Received().size() == 2; }));
  ASSERT_EQ(mBob->Close(), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mAliceEvents->mClosed == 1; }));
  EXPECT_EQ(mAliceEvents->mStatus.load(), NS_ERROR_NET_RESET);
  ASSERT_EQ(plain->Count(), 1u);
  EXPECT_EQ(plain->Statuses()[0].mStatus, NS_ERROR_NET_RESET);
  // A status raised by the close has no sender, unlike those that come from normal sending.
  EXPECT_FALSE(plain->Statuses()[0].mHadSender);
  ASSERT_EQ(offline->Count(), 1u) << "no storage: told, not lost";
  // Connect passes a null context, so the session finds no offline storage and has to report the
  // failure instead of keeping the packet.
  EXPECT_EQ(offline->Statuses()[0].mStatus, OV_ERROR_NETWORK_TARGETPEEROFFLINE);
  // After the close, a packet allowed offline is told the same at once.
  nsCOMPtr<StatusRecorder> late = new StatusRecorder();
  // Here the error comes back from the call as well as through the listener, unlike the refused
  // packet below.
  EXPECT_EQ(mAlice->SendPacket(Packet("late"), late, 0x10000), OV_ERROR_NETWORK_TARGETPEEROFFLINE);
  EXPECT_EQ(late->Count(), 1u);
  // And one that is not: the closed stream refuses it, reported once.
  nsCOMPtr<StatusRecorder> refused = new StatusRecorder();
  // The call returns NS_OK although the stream refuses the packet. The failure comes through the
  // listener alone, so the returned value does not prove that a packet was sent.
  EXPECT_EQ(mAlice->SendPacket(Packet("refused"), refused, 3), NS_OK);
  ASSERT_EQ(refused->Count(), 1u);
  EXPECT_EQ(refused->Statuses()[0].mStatus, NS_ERROR_NOT_CONNECTED);
  EXPECT_EQ(refused->Statuses()[0].mMessage, "OV_ERROR_NOTWORK_UNSPECIFIED");
}

TEST_F(Session, TwoIdleSessionsCloseByShutdownAfterThirtySeconds) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Both sides' users take and release their referents.
  for (ovSession* s : {mAlice.get(), mBob.get()}) {
    // Letting go of the last referent is what arms the idle timer, so each side takes one and
    // drops it at the end of the loop body.
    nsCOMPtr<ovISession> referent;
    ASSERT_EQ(s->GetReferent(getter_AddRefs(referent)), NS_OK);
  }
  // Both timers must be armed before the clock moves, or one session would miss the single advance
  // below.
  ASSERT_TRUE(WaitFor([&] { return sClock->Armed(OV_SESSION_IDLE_MS) == 2; }));
  sClock->Advance(OV_SESSION_IDLE_MS);
  ASSERT_TRUE(WaitFor([&] { return mAliceEvents->mClosed == 1 && mAcceptor->mEvents->mClosed == 1; }));
  EXPECT_EQ(mAliceEvents->mStatus.load(), NS_ERROR_NET_RESET);
  EXPECT_EQ(mAcceptor->mEvents->mStatus.load(), NS_ERROR_NET_RESET);
  nsCOMPtr<ovISession> again;
  // A closed session hands out no new referent, so it cannot be brought back into use this way.
  EXPECT_EQ(mAlice->GetReferent(getter_AddRefs(again)), NS_ERROR_NOT_CONNECTED);
}

// Referents taken and let go on several threads at once, the count passing
// through one and zero again and again: while anyone holds one no idle
// timer may stay armed, and once the last goes exactly one is. Packets
// take the session's referent the way the raw pointer is taken here.
TEST_F(Session, ReferentsTakenAndDroppedOnManyThreadsArmTheIdleTimerOnlyAtTheLast) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Keeps the address without a reference. It stays usable because mAlice owns the session, and
  // assigning it to an nsCOMPtr takes the referent again.
  ovISession* raw = nullptr;
  {
    nsCOMPtr<ovISession> first;
    ASSERT_EQ(mAlice->GetReferent(getter_AddRefs(first)), NS_OK);
    raw = first;
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> failed{0};
    std::vector<std::thread> users;
    // Six threads share three roles by t % 3: 0 keeps a referent across steps, 1 makes short
    // copies, and 2 takes it through the raw pointer.
    for (int t = 0; t < 6; ++t) {
      users.emplace_back([&, t] {
        nsCOMPtr<ovISession> kept;
        for (int i = 0; i < 3000; ++i) {
          nsCOMPtr<ovISession> referent;
          if (t % 3 == 2) {
            referent = raw;
          } else if (NS_FAILED(mAlice->GetReferent(getter_AddRefs(referent)))) {
            ++failed;
          }
          // Some keep one across steps, some let it go at once; copies
          // move the count above one without touching zero.
          if (t % 3 == 0 && i % 7 == 0) kept = referent;
          if (t % 3 == 1) {
            nsCOMPtr<ovISession> copy = referent;
          }
          if (t % 3 == 0 && i % 11 == 0) kept = nullptr;
        }
      });
    }
    for (auto& user : users) user.join();
    EXPECT_EQ(failed.load(), 0);
    // After the join no thread holds a referent. Two timers would mean that one was armed twice,
    // and none that the last release was missed.
    ASSERT_TRUE(WaitFor([&] { return sClock->Armed(OV_SESSION_IDLE_MS) == 1; })) << sClock->Armed(OV_SESSION_IDLE_MS);
    nsCOMPtr<ovISession> held = raw;
    // Checked without waiting, since the timer must be gone as soon as the referent is taken. The
    // release at the end of the round arms it again for the next one.
    EXPECT_EQ(sClock->Armed(OV_SESSION_IDLE_MS), 0) << "held again: the timer is cancelled";
  }
}

TEST_F(Session, KeepAlivePinsBothSidesUntilItIsDropped) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  {
    nsCOMPtr<ovISession> referent;
    ASSERT_EQ(mAlice->GetReferent(getter_AddRefs(referent)), NS_OK);
    ASSERT_EQ(referent->SetKeepAlive(PR_TRUE), NS_OK);
    PRBool keep = PR_FALSE;
    referent->GetKeepAlive(&keep);
    EXPECT_TRUE(keep);
  }
  // The setting has to travel over the stream to bob, so it shows up there some time after alice
  // has set it.
  ASSERT_TRUE(WaitFor([&] {
    PRBool keep = PR_FALSE;
    mBob->GetKeepAlive(&keep);
    return keep != PR_FALSE;
  }));
  // A round trip later nothing holds the referents but the pins.
  nsCOMPtr<StatusRecorder> probe = new StatusRecorder();
  mReceiver->mResult = NS_OK;
  ASSERT_EQ(mAlice->SendPacket(Packet("probe"), probe, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return probe->Count() == 1; }));
  probe = nullptr;
  {
    std::lock_guard<std::mutex> lock(mReceiver->mLock);
    // These packets hold bob's referent. Without clearing them a count of zero timers could be due
    // to them and not to the pin.
    mReceiver->mPackets.clear();
  }
  EXPECT_EQ(sClock->Armed(OV_SESSION_IDLE_MS), 0) << "the pinned sides start no idle timer";
  {
    nsCOMPtr<ovISession> referent;
    ASSERT_EQ(mAlice->GetReferent(getter_AddRefs(referent)), NS_OK);
    // Dropping the pin on alice's side alone must release both, which the wait for two timers
    // shows.
    ASSERT_EQ(referent->SetKeepAlive(PR_FALSE), NS_OK);
  }
  // Alice's timer starts once the last packet holding her referent went;
  // bob's once he was told.
  ASSERT_TRUE(WaitFor([&] { return sClock->Armed(OV_SESSION_IDLE_MS) == 2; }));
}

// Records the order in which filters hand a packet on.
class OrderListener final : public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OrderListener(const char* aName, nsresult aResult, bool aConsume, std::vector<std::string>* aOrder,
                std::mutex* aLock)
      : mName(aName), mResult(aResult), mConsume(aConsume), mOrder(aOrder), mLock(aLock) {}
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification*) override {
    {
      // The list and its lock belong to the test and are shared by its listeners, so their calls
      // form one sequence across the filters.
      std::lock_guard<std::mutex> lock(*mLock);
      mOrder->push_back(mName);
    }
    // Marking the packet as sent is how a listener consumes it: the filters after this one are
    // then not asked, and this result becomes the answer.
    if (mConsume) aPacket->MarkSent();
    return mResult;
  }

 private:
  ~OrderListener() = default;
  std::string mName;
  nsresult mResult;
  bool mConsume;
  std::vector<std::string>* mOrder;
  std::mutex* mLock;
};
NS_IMPL_ISUPPORTS(OrderListener, ovIPacketReceiveListener)

TEST_F(Session, FiltersRunByPriorityUntilOneConsumesThePacket) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::mutex lock;
  std::vector<std::string> order;
  // Added raw first, then namespace, then packet id: the order is theirs.
  mBob->RemoveFilteredListener(mReceiver);
  nsCOMPtr<OrderListener> raw = new OrderListener("raw", NS_ERROR_ABORT, false, &order, &lock);
  nsCOMPtr<OrderListener> byNamespace = new OrderListener("namespace", OV_ERROR_UNKNOWN_PACKET, false, &order, &lock);
  nsCOMPtr<OrderListener> consuming = new OrderListener("consuming", NS_ERROR_NOT_AVAILABLE, true, &order, &lock);
  nsCOMPtr<OrderListener> byId = new OrderListener("id", NS_OK, false, &order, &lock);
  ASSERT_EQ(mBob->AddFilteredListener(nullptr, nsCString(), raw), NS_OK);
  ASSERT_EQ(mBob->AddFilteredListener(OV_NAMESPACEPACKETFILTER_CONTRACTID, nsCString("urn:test"), byNamespace), NS_OK);
  ASSERT_EQ(mBob->AddFilteredListener(OV_NAMESPACEPACKETFILTER_CONTRACTID, nsCString("urn:eaten"), consuming), NS_OK);
  ASSERT_EQ(mBob->AddFilteredListener(OV_PACKETIDFILTER_CONTRACTID, nsCString("k1"), byId), NS_OK);
  // An unknown filter must be refused without adding the listener, or raw would show up twice in
  // the orders below.
  EXPECT_EQ(mBob->AddFilteredListener("@ovelandi/no-such-filter;1", nsCString(), raw) == NS_OK, false);

  struct Case {
    const char* mName;
    const char* mNamespace;
    const char* mId;  // null: no "Id"
    std::vector<std::string> mOrder;
    nsresult mStatus;
  } kCases[] = {
      // id says 0, the namespace listener passes (unknown), raw has the last word
      {"all three", "urn:test", "k1", {"id", "namespace", "raw"}, NS_ERROR_ABORT},
      // no "Id": the id filter answers success without calling anyone
      {"no id", "urn:other", nullptr, {"raw"}, NS_ERROR_ABORT},
      // consumed by the namespace listener: raw never sees it
      {"consumed", "urn:eaten", "zz", {"consuming"}, NS_ERROR_NOT_AVAILABLE},
  };
  for (const Case& c : kCases) {
    {
      std::lock_guard<std::mutex> guard(lock);
      order.clear();
    }
    // Built by hand because Packet fixes the namespace and sets no Id.
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    ASSERT_EQ(packet->Init(nsCString(c.mNamespace), nsCString("m")), NS_OK);
    if (c.mId) {
      nsCOMPtr<nsIWritableVariant> id = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
      id->SetAsAUTF8String(nsCString(c.mId));
      packet->SetProperty(nsCString("Id"), id);
    }
    nsCOMPtr<StatusRecorder> listener = new StatusRecorder();
    ASSERT_EQ(mAlice->SendPacket(packet, listener, 3), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return listener->Count() == 1; })) << c.mName;
    // At level 3 the status is the result of the filter run. For all three, id gives NS_OK,
    // namespace gives unknown packet, and raw's NS_ERROR_ABORT is what alice hears.
    EXPECT_EQ(listener->Statuses()[0].mStatus, c.mStatus) << c.mName;
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(order, c.mOrder) << c.mName;
  }
  // The listeners point at order and lock on this stack, so they leave bob's filters before those
  // go out of scope.
  mBob->RemoveFilteredListener(raw);
  mBob->RemoveFilteredListener(byNamespace);
  mBob->RemoveFilteredListener(consuming);
  mBob->RemoveFilteredListener(byId);
}

// ---- a stream breaking while a packet allowed offline is sent ----

// The hub's offline store as the session finds it in the context: records
// every packet it is given.
class OfflineStore final : public ovIOfflinePacketStorage {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StorePacket(const nsACString&, nsISupports* aPacket) override {
    std::lock_guard<std::mutex> lock(mLock);
    // Duplicates are kept on purpose, so a packet stored twice shows up in the count.
    mStored.push_back(aPacket);
    return NS_OK;
  }
  // The pointers serve to compare identity and stay valid while the store holds the packets, that
  // is until Clear.
  std::vector<nsISupports*> Stored() {
    std::lock_guard<std::mutex> lock(mLock);
    std::vector<nsISupports*> raw;
    for (auto& p : mStored) raw.push_back(p.get());
    return raw;
  }
  // Stored packets hold their session, which holds the context holding us.
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    mStored.clear();
  }

 private:
  ~OfflineStore() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<nsISupports>> mStored;
};
NS_IMPL_ISUPPORTS(OfflineStore, ovIOfflinePacketStorage)

// A stream the test breaks: with mBreakOnSend the socket thread's close
// lands inside SendPacket, after the session queued the packet as pending
// and before the stream refuses it; otherwise it takes every packet.
class BreakingStream final : public ovIXmlProtocol {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SetListener(ovIXmlProtocolListener* aListener) override {
    mListener = aListener;
    return NS_OK;
  }
  // Reports success without telling the listener that the stream opened; the one event this double
  // raises is OnClose.
  NS_IMETHOD Open() override { return NS_OK; }
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD SendPacket(ovIXmlPacket*, PRBool) override {
    if (!mBreakOnSend) return NS_OK;
    // The close is delivered first and the refusal follows, so the session meets the same packet
    // twice: as pending in OnClose and as a failed send.
    Break();
    return NS_ERROR_NOT_CONNECTED;
  }
  NS_IMETHOD GetPeerIdentification(nsISupports** aResult) override {
    *aResult = nullptr;
    return NS_OK;
  }
  // Runs OnClose on the calling thread, which lets a test choose the thread that breaks the
  // stream. SetListener must have been called before.
  void Break() { mListener->OnClose(this, NS_ERROR_NET_RESET); }
  bool mBreakOnSend = false;
  nsCOMPtr<ovIXmlProtocolListener> mListener;

 private:
  ~BreakingStream() = default;
};
NS_IMPL_ISUPPORTS(BreakingStream, ovIXmlProtocol)

struct OfflineWorld {
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsCOMPtr<OfflineStore> store = new OfflineStore();
  nsCOMPtr<BreakingStream> stream = new BreakingStream();
  nsCOMPtr<ovSession> session = new ovSession();
  // Both halves hold each other; so do the store's packets and the session.
  ~OfflineWorld() {
    // Runs before the members are released and cuts the references between stream and session and
    // from the stored packets, which would otherwise keep them all alive.
    stream->mListener = nullptr;
    store->Clear();
  }
};

void MakeOfflineWorld(OfflineWorld& aWorld, nsIEventQueue* aQueue) {
  aWorld.context = new sessiontest::ContextDouble(aQueue);
  // The store goes into the context before the session starts, registered under the interface ID
  // by which the session looks it up.
  ASSERT_EQ(aWorld.context->RegisterInterface(NS_GET_IID(ovIOfflinePacketStorage), aWorld.store), NS_OK);
  aWorld.session->SetTimer(ManualTimer::Instance());
  aWorld.session->SetPeerId(nsCString("bob"));
  ASSERT_EQ(aWorld.session->InitOutgoing(aWorld.context, aWorld.stream, aQueue), NS_OK);
}

TEST_F(Session, APacketSentAsItsStreamBreaksIsStoredOfflineOnce) {
  OfflineWorld world;
  ASSERT_NO_FATAL_FAILURE(MakeOfflineWorld(world, Queue()));
  world.stream->mBreakOnSend = true;
  nsCOMPtr<StatusRecorder> listener = new StatusRecorder();
  nsCOMPtr<ovIXmlPacket> packet = Packet("offline");
  // Counts as a success because the packet was stored, although the stream refused it.
  EXPECT_EQ(world.session->SendPacket(packet, listener, 0x10003), NS_OK);
  std::vector<nsISupports*> stored = world.store->Stored();
  ASSERT_EQ(stored.size(), 1u) << "the close and the refused send must not both store it";
  // The store must hold the very object that was sent, not a copy.
  EXPECT_EQ(stored[0], static_cast<nsISupports*>(packet.get()));
  EXPECT_EQ(listener->Count(), 0u) << "stored: nobody is told of a failure";
}

// The close on the socket thread racing the sender's check of the
// session's condition: every packet ends in the store exactly once.
TEST_F(Session, PacketsSentWhileTheStreamBreaksOnAnotherThreadAreStoredOnceEach) {
  constexpr int kRounds = 300;
  constexpr int kPackets = 32;
  for (int round = 0; round < kRounds; ++round) {
    OfflineWorld world;
    ASSERT_NO_FATAL_FAILURE(MakeOfflineWorld(world, Queue()));
    // The packets are made before the race starts, so the sends fill the short time in which the
    // stream breaks.
    std::vector<nsCOMPtr<ovIXmlPacket>> packets;
    for (int i = 0; i < kPackets; ++i) packets.push_back(Packet("offline"));
    nsCOMPtr<StatusRecorder> listener = new StatusRecorder();
    std::atomic<bool> ready{false}, go{false};
    std::thread breaker([&] {
      ready = true;
      // Both sides spin on flags so that the break and the first send start close together; a
      // sleeping wait would spread them apart.
      while (!go.load()) {
      }
      world.stream->Break();
    });
    while (!ready.load()) {
    }
    go = true;
    // Results are ignored, since the break may fall before, between or after the sends. Packets
    // the stream took earlier are stored by the close, later ones by the send itself.
    for (auto& packet : packets) world.session->SendPacket(packet, listener, 0x10003);
    breaker.join();
    std::vector<nsISupports*> stored = world.store->Stored();
    ASSERT_EQ(stored.size(), size_t(kPackets)) << "round " << round;
    for (auto& packet : packets) {
      // With 32 entries in total and one for each packet, nothing was lost and nothing stored
      // twice.
      ASSERT_EQ(std::count(stored.begin(), stored.end(), static_cast<nsISupports*>(packet.get())), 1)
          << "round " << round;
    }
    EXPECT_EQ(listener->Count(), 0u) << "round " << round;
  }
}

}  // namespace
