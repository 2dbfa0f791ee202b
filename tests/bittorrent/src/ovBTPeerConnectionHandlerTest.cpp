// The handshake over in-memory streams, byte for byte, in both roles: the
// acceptor answering field by field, the connector's 68 bytes at once,
// every refusal, and the 30 s bound on a hand-moved timer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "BTTestSupport.h"
#include "ManualTimer.h"
#include "WireTestSupport.h"
#include "bittorrent/src/ovBTPeerConnectionHandler.h"
#include "nsError.h"
#include "ovBTErrors.h"

namespace {

using bttest::FakeInput;
using bttest::FakeOutput;
using bttest::HandshakeClient;
using bttest::HandshakeTorrent;
using sessiontest::ManualTimer;

// The length byte 19 and then 19 characters, 20 bytes in all.
const std::string kPrefix = std::string(1, char(19)) + "BitTorrent protocol";
// Each 20-byte field repeats a byte of its own, so a field sent in the wrong place shows up in a
// comparison. kHash and kOwn have to match what the stub client and torrent report by default.
const std::string kHash(20, char(0x11));
const std::string kOwn(20, char(0xAA));
const std::string kRemote(20, char(0x22));
// kRemote in hex, the form in which peer ids are passed to the handler and recorded by the stub
// torrent.
const char kRemoteHex[] = "2222222222222222222222222222222222222222";

// Fires both streams in turn until neither has anything to do. The input is fired before fired is
// tested, so it gets its turn even when the output has just run. The bound of 10000 rounds turns
// an endless exchange into a test failure instead of a hang.
void Pump(FakeInput* aIn, FakeOutput* aOut) {
  for (int i = 0; i < 10000; ++i) {
    bool fired = aOut->FireIfReady();
    fired = aIn->FireIfReady() || fired;
    if (!fired) return;
  }
  ADD_FAILURE() << "the streams did not settle";
}

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timer instance is shared, and the tests count its armed events, so leftovers from an
    // earlier test would spoil the counts.
    ManualTimer::Instance()->CancelAll();
    ovBTPeerConnectionHandler::SetTimerForTesting(ManualTimer::Instance());
  }
  void TearDown() override {
    ManualTimer::Instance()->CancelAll();
    // The timer is set through a static method, so it would otherwise stay in place after this
    // fixture is gone.
    ovBTPeerConnectionHandler::SetTimerForTesting(nullptr);
  }
  // Moves the timer on; what falls due is handled until aDone.
  void Advance(PRUint32 aMilliseconds, const std::function<bool()>& aDone) {
    // The time-out takes effect through the main queue, so moving the timer is not enough: the
    // queue is pumped until aDone sees the result.
    ManualTimer::Instance()->Advance(aMilliseconds);
    EXPECT_TRUE(bttest::PumpMainUntil(aDone, std::chrono::seconds(60)));
  }
};

// The accepting side with its streams and client. One FakeInput serves as both input arguments of
// InitIncoming.
struct Acceptor {
  nsRefPtr<FakeInput> in = new FakeInput();
  nsRefPtr<FakeOutput> out = new FakeOutput();
  nsRefPtr<HandshakeClient> client = new HandshakeClient();
  nsRefPtr<ovBTPeerConnectionHandler> handler = new ovBTPeerConnectionHandler();
  nsresult Start(const char* aPeerName) {
    return handler->InitIncoming(nsCString(aPeerName), static_cast<nsIAsyncInputStream*>(in), in, out,
                                 bttest::MainQueue(), client);
  }
  // Returns what the handler wrote in reply to these bytes alone, since Take empties the output.
  std::string Feed(const std::string& aBytes) {
    in->Feed(aBytes);
    Pump(in, out);
    return out->Take();
  }
  ~Acceptor() {
    // A null callback clears the pending wait, so the streams hold no reference to a handler or
    // connection past the test.
    in->AsyncWait(nullptr, 0, 0, nullptr);
    out->AsyncWait(nullptr, 0, 0, nullptr);
  }
};

// The acceptor answers with the torrent's own peer id (a product torrent's
// differs from the public one the client hands out), and with the
// client's when it has no such torrent.
TEST_F(HandshakeTest, AcceptorAnswersWithTheTorrentsPeerID) {
  struct Row {
    const char* mName;
    bool mKnown;
    std::string mExpected;
  };
  const std::vector<Row> rows = {
      {"known torrent", true, std::string(20, char(0xBB))},
      {"unknown torrent", false, kOwn},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    Acceptor a;
    // Otherwise mTorrent stays null, which is how the stub client says it has no such torrent.
    if (row.mKnown) {
      a.client->mTorrent = new HandshakeTorrent();
      a.client->mTorrent->mOwnID = std::string(20, char(0xBB));
    }
    ASSERT_EQ(a.Start("peer@example"), NS_OK);
    // Just 48 bytes go in, without the remote peer id, yet the full 20 + 8 + 20 + 20 = 68 bytes
    // come out: the acceptor names itself before it knows who is calling.
    EXPECT_EQ(a.Feed(kPrefix + std::string(8, '\0') + kHash), kPrefix + std::string(8, '\0') + kHash + row.mExpected);
  }
}

TEST_F(HandshakeTest, AcceptorAnswersFieldByField) {
  Acceptor a;
  a.client->mTorrent = new HandshakeTorrent();
  ASSERT_EQ(a.Start("peer@example"), NS_OK);
  // The acceptor's time-out runs from the start, before any byte has come.
  EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 1);
  // A field is answered when complete: 19 of the prefix's 20 bytes bring nothing, and the
  // twentieth brings the whole prefix.
  EXPECT_EQ(a.Feed(kPrefix.substr(0, 19)), "");
  EXPECT_EQ(a.Feed(kPrefix.substr(19)), kPrefix);
  EXPECT_EQ(a.Feed(std::string(8, char(0xFF))), std::string(8, '\0'));  // any reserved bytes
  // The hash is the last field answered. Our peer id goes out with it, and the remote id that
  // follows gets no reply.
  EXPECT_EQ(a.Feed(kHash), kHash + kOwn);
  EXPECT_TRUE(a.client->mTorrent->mAdded.empty());
  EXPECT_EQ(a.Feed(kRemote), "");
  ASSERT_EQ(a.client->mTorrent->mAdded.size(), 1u);
  EXPECT_EQ(a.client->mTorrent->mAdded[0], std::string("incoming ") + kRemoteHex + " peer@example");
  // Handing the connection to the torrent disarms the time-out; left armed, it could hit a running
  // connection.
  EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 0);
  EXPECT_FALSE(a.in->ClosedByUs());
  EXPECT_EQ(a.client->mCreates, std::vector<bool>{true});
  // The connection reads from here on.
  ASSERT_EQ(a.client->mTorrent->mConnections.size(), 1u);
  // The stub torrent now holds the connection, so the test closes it and pumps until the streams
  // settle.
  a.client->mTorrent->mConnections[0]->Close();
  Pump(a.in, a.out);
}

TEST_F(HandshakeTest, AcceptorRefusals) {
  // The message a named peer gets when we do not have its torrent, framed as a wire message with
  // id 253.
  const std::string dictionary = "d2:RVi2255159318e1:T1:Ee";
  const std::string error = bttest::Message(253, dictionary);
  struct Case {
    const char* name;
    // An empty name stands for an anonymous peer.
    const char* peerName;
    bool known;
    bool productTracked;
    std::string prefix;
    std::string remote;
    std::string written;
    bool added;
  };
  const Case cases[] = {
      {"wrong prefix", "peer", true, false, std::string(1, char(19)) + "BitTorrent protocoL", kRemote, "", false},
      {"unknown hash, anonymous", "", false, false, kPrefix, kRemote, kPrefix + std::string(8, '\0'), false},
      {"product torrent, anonymous", "", true, true, kPrefix, kRemote, kPrefix + std::string(8, '\0'), false},
      {"product torrent, named", "peer", true, true, kPrefix, kRemote, kPrefix + std::string(8, '\0') + kHash + kOwn,
       true},
      {"unknown hash, named", "peer", false, false, kPrefix, kRemote,
       kPrefix + std::string(8, '\0') + kHash + kOwn + error, false},
      {"self", "peer", true, false, kPrefix, kOwn, kPrefix + std::string(8, '\0') + kHash + kOwn, false},
      {"public torrent, anonymous", "", true, false, kPrefix, kRemote, kPrefix + std::string(8, '\0') + kHash + kOwn,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Acceptor a;
    // Created in every row, even when the client is not given it, so that mAdded can be checked
    // for unknown hashes too.
    nsRefPtr<HandshakeTorrent> torrent = new HandshakeTorrent();
    torrent->mProductTracked = c.productTracked;
    if (c.known) a.client->mTorrent = torrent;
    ASSERT_EQ(a.Start(c.peerName), NS_OK);
    // All four fields are fed even after a refusal; anything the handler still wrote would show in
    // the sum.
    std::string written = a.Feed(c.prefix);
    written += a.Feed(std::string(8, '\0'));
    written += a.Feed(kHash);
    written += a.Feed(c.remote);
    EXPECT_EQ(bttest::HexOf(written), bttest::HexOf(c.written));
    EXPECT_EQ(torrent->mAdded.size(), c.added ? 1u : 0u);
    EXPECT_EQ(a.in->ClosedByUs(), !c.added);
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 0);
    for (auto& connection : torrent->mConnections) connection->Close();
    Pump(a.in, a.out);
  }
}

// The connecting side. InitOutgoing takes no streams: they are mIn and mOut of the stub torrent.
struct Connector {
  nsRefPtr<HandshakeTorrent> torrent = new HandshakeTorrent();
  nsRefPtr<ovBTPeerConnectionHandler> handler = new ovBTPeerConnectionHandler();
  nsresult Start(bool aAnonymous, const char* aExpected = kRemoteHex) {
    return handler->InitOutgoing(nsCString("127.0.0.1:6881@internet"), nsCString(aExpected), aAnonymous,
                                 bttest::MainQueue(), torrent);
  }
  std::string Feed(const std::string& aBytes) {
    torrent->mIn->Feed(aBytes);
    Pump(torrent->mIn, torrent->mOut);
    return torrent->mOut->Take();
  }
  ~Connector() {
    // Connections handed over are closed and settled first; clearing the waits earlier would leave
    // their closing unfinished.
    for (auto& connection : torrent->mConnections) connection->Close();
    Pump(torrent->mIn, torrent->mOut);
    torrent->mIn->AsyncWait(nullptr, 0, 0, nullptr);
    torrent->mOut->AsyncWait(nullptr, 0, 0, nullptr);
  }
};

TEST_F(HandshakeTest, ConnectorWrites68AtOnceAndChecksTheAnswer) {
  const std::string hello = kPrefix + std::string(8, '\0') + kHash + kOwn;
  struct Case {
    const char* name;
    bool anonymous;
    std::string answer;
    bool peerCloses;
    // What the stub torrent returns when it is offered the connection; failure is what it must
    // then be told.
    nsresult addResult;
    nsresult failure;  // NS_OK: handed over
  };
  const Case cases[] = {
      {"named", false, kPrefix + std::string(8, char(0x5A)) + kHash + kRemote, false, NS_OK, NS_OK},
      {"anonymous", true, kPrefix + std::string(8, '\0') + kHash + kRemote, false, NS_OK, NS_OK},
      {"wrong prefix", false, std::string(1, char(18)) + kPrefix.substr(1) + std::string(8, '\0') + kHash + kRemote,
       false, NS_OK, NS_ERROR_UNEXPECTED},
      {"wrong hash", false, kPrefix + std::string(8, '\0') + std::string(20, char(0x12)) + kRemote, false, NS_OK,
       NS_ERROR_UNEXPECTED},
      {"another peer id", false, kPrefix + std::string(8, '\0') + kHash + std::string(20, char(0x23)), false, NS_OK,
       OV_ERROR_BT_PEER_ID_MISMATCH},
      {"self, anonymous", true, kPrefix + std::string(8, '\0') + kHash + kOwn, false, NS_OK,
       OV_ERROR_BT_SELF_CONNECTION},
      {"peer closes", false, kPrefix, true, NS_OK, NS_ERROR_NET_INTERRUPT},
      {"torrent closing", false, kPrefix + std::string(8, '\0') + kHash + kRemote, false, OV_ERROR_BT_CLOSING,
       OV_ERROR_BT_CLOSING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connector k;
    k.torrent->mAddResult = c.addResult;
    // With no room the hello cannot leave, which shows that the time-out is armed by the write and
    // not by Start.
    k.torrent->mOut->SetRoom(0);
    ASSERT_EQ(k.Start(c.anonymous), NS_OK);
    // No time-out before the first write.
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 0);
    // The largest size_t, in effect no limit.
    k.torrent->mOut->SetRoom(size_t(-1));
    // Feeding nothing just pumps: the hello goes out whole without waiting for the peer.
    EXPECT_EQ(k.Feed(""), hello);
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 1);
    if (c.peerCloses) k.torrent->mIn->PeerCloses();
    k.Feed(c.answer);
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 0);
    if (c.failure == NS_OK) {
      EXPECT_TRUE(k.torrent->mFailures.empty());
      ASSERT_EQ(k.torrent->mAdded.size(), 1u);
      EXPECT_EQ(k.torrent->mAdded[0], std::string("handled ") + kRemoteHex);
      // The torrent knows an anonymous peer by address, so it is told which id belongs to that
      // address; a named peer's id was known beforehand.
      EXPECT_EQ(k.torrent->mIdentified.size(), c.anonymous ? 1u : 0u);
      if (c.anonymous) {
        EXPECT_EQ(k.torrent->mIdentified[0], std::string("127.0.0.1:6881@internet ") + kRemoteHex);
      }
    } else {
      ASSERT_EQ(k.torrent->mFailures.size(), 1u);
      auto [peer, anonymous, reason] = k.torrent->mFailures[0];
      // A failure is reported under the name the torrent used: the address for an anonymous peer,
      // the expected id for a named one.
      EXPECT_EQ(peer, c.anonymous ? "127.0.0.1:6881@internet" : kRemoteHex);
      EXPECT_EQ(anonymous, c.anonymous);
      EXPECT_EQ(reason, c.failure);
      EXPECT_TRUE(k.torrent->mIn->ClosedByUs());
    }
  }
}

TEST_F(HandshakeTest, ThirtySecondsBoundBothRoles) {
  {
    Acceptor a;
    a.client->mTorrent = new HandshakeTorrent();
    ASSERT_EQ(a.Start("peer"), NS_OK);
    a.Feed(kPrefix);
    // One millisecond short of the limit. The timer is moved directly because nothing falls due
    // and there is no result to wait for.
    ManualTimer::Instance()->Advance(29999);
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 1);
    EXPECT_FALSE(a.in->ClosedByUs());
    Advance(1, [&] { return a.in->ClosedByUs(); });
    Pump(a.in, a.out);
    EXPECT_TRUE(a.in->ClosedByUs());
    EXPECT_TRUE(a.out->ClosedByUs());
    EXPECT_EQ(a.Feed(std::string(8, '\0')), "");  // nothing more is answered
  }
  {
    Connector k;
    ASSERT_EQ(k.Start(false), NS_OK);
    // The connector's limit starts with its first write, so the hello has to go out before the
    // timer is moved.
    k.Feed("");
    ManualTimer::Instance()->Advance(29999);
    EXPECT_EQ(ManualTimer::Instance()->ArmedEvents(), 1);
    EXPECT_TRUE(k.torrent->mFailures.empty());
    Advance(1, [&] { return k.torrent->mIn->ClosedByUs(); });
    Pump(k.torrent->mIn, k.torrent->mOut);
    ASSERT_EQ(k.torrent->mFailures.size(), 1u);
    EXPECT_EQ(std::get<2>(k.torrent->mFailures[0]), NS_ERROR_NET_TIMEOUT);
  }
}

TEST_F(HandshakeTest, AStartedHandlerRefusesASecondStart) {
  Connector k;
  ASSERT_EQ(k.Start(false), NS_OK);
  // A second start is refused in either role and leaves the running handshake untouched, as the 68
  // bytes written below show.
  EXPECT_EQ(k.Start(false), OV_ERROR_BT_BAD_DATA);
  nsRefPtr<HandshakeClient> client = new HandshakeClient();
  EXPECT_EQ(k.handler->InitIncoming(nsCString(), k.torrent->mIn, k.torrent->mIn, k.torrent->mOut,
                                    bttest::MainQueue(), client),
            OV_ERROR_BT_BAD_DATA);
  EXPECT_EQ(k.Feed(""), kPrefix + std::string(8, '\0') + kHash + kOwn);  // the first goes on
  nsRefPtr<ovBTPeerConnectionHandler> fresh = new ovBTPeerConnectionHandler();
  // The missing argument is the event queue. A new handler is used because a started one would
  // fail for the other reason.
  EXPECT_EQ(fresh->InitOutgoing(nsCString("a"), nsCString(), true, nullptr, k.torrent), NS_ERROR_INVALID_ARG);
}

}  // namespace
