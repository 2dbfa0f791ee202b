// A torrent's peers and connections: adding peers, the limits on
// connections and attempts, failures and disconnections, message 253 and
// the maintenance that starts new attempts. Connections are real ones over
// fake streams; the connector records the attempts it is asked to start.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "WireTestSupport.h"
#include "bittorrent/src/ovBTPeer.h"
#include "bittorrent/src/ovBTPeerConnection.h"
#include "bittorrent/src/ovBTPeerManager.h"
#include "bittorrent/src/ovBTSupermap.h"
#include "nsComponentManagerUtils.h"
#include "ovBTErrors.h"
#include "ovIBencodedDictionaryMutable.h"

namespace {

using bttest::WireRig;

// Stands in for the code that opens connections. StartOutgoing succeeds without connecting
// anything, so an attempt stays pending until the test itself reports the outcome through
// AddHandledConnection or ConnectionFailed. The contact IDs are kept in call order, which lets a
// test check both how many attempts began and which came first.
struct Connector final : ovBTPeerConnector {
  nsresult MarkDirectlyReachable(const nsACString&) override { return NS_OK; }
  nsresult StartOutgoing(const nsACString& aContactID, const nsACString&, PRBool, nsIEventTarget*,
                         nsISupports*) override {
    started.push_back(std::string(nsCString(aContactID).get()));
    return NS_OK;
  }
  std::vector<std::string> started;
};

// Plays the torrent that the manager reports to. The plain fields at the end are switches a test
// sets before a call and counters or lists it reads afterwards. The supermap is a real one for 20
// pieces, so accepted connections register real bitmaps in it.
struct Host final : ovBTPeerManagerHost {
  Host() : supermap(new ovBTSupermap()) { supermap->Init(20); }
  bool IsClosing() override { return closing; }
  bool IsLeecher() override { return leecher; }
  bool IsProductTracked() override { return product; }
  bool IsLocalPeerID(const nsACString& aPeerID) override { return nsCString(aPeerID).Equals(local); }
  PRUint8 GetTrackerOutcome() override { return outcome; }
  // The counter goes up on each call, even when the value stays the same, so a test can tell one
  // decision from a repeated one.
  void SetTrackerOutcome(PRUint8 aOutcome) override {
    outcome = aOutcome;
    ++activityStamps;
  }
  void UpdateDownloadStatus() override { ++statusUpdates; }
  ovIBTSupermap* Supermap() override { return supermap; }
  void ForgetPeerInChunks(const nsACString& aPeerID) override {
    forgotten.push_back(std::string(nsCString(aPeerID).get()));
  }
  nsresult DisvalueSource(const nsACString& aContactID) override {
    votes.push_back(std::string(nsCString(aContactID).get()));
    return NS_OK;
  }
  // A non-null marker, not an object. It can be passed along and compared, but calling a method
  // through it would crash; the Connector above ignores the argument.
  nsIEventTarget* EventQueue() override { return reinterpret_cast<nsIEventTarget*>(0x1000); }
  // Any live nsISupports object will do here, since the Connector does not look at it. The
  // supermap is at hand and lives as long as the host.
  nsISupports* TorrentContext() override { return supermap; }

  bool closing = false;
  bool leecher = true;
  bool product = false;
  // Cannot clash with the IDs PeerID makes for the small numbers used here, because those begin
  // with zeros.
  nsCString local{"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
  PRUint8 outcome = 0;
  int activityStamps = 0;
  int statusUpdates = 0;
  nsRefPtr<ovBTSupermap> supermap;
  std::vector<std::string> forgotten;
  std::vector<std::string> votes;
};

// 40 upper-case hexadecimal characters, distinct per n.
nsCString PeerID(int n) {
  // Forty digits and the terminating null. Adding 1 below keeps PeerID(0) from being all zeros: it
  // ends in 01, and PeerID(1000) ends in 3E9.
  char text[41];
  snprintf(text, sizeof(text), "%040X", unsigned(n + 1));
  return nsCString(text);
}

nsCString Address(int n) {
  char text[64];
  snprintf(text, sizeof(text), "10.0.%d.%d:6881@internet", n / 200, n % 200 + 1);
  return nsCString(text);
}

// Member order matters. The manager keeps pointers to the host and the connector, so both are
// declared before it and outlive it. The rigs come last and are destroyed first, which is why the
// destructor body empties the manager's tables while the connections' streams still exist.
class PeerManagerTest : public ::testing::Test {
 protected:
  PeerManagerTest() : manager(&host, &connector) {}
  ~PeerManagerTest() override { manager.ClearTables(); }

  // A connection not yet receiving, as the handshake hands it over.
  ovBTPeerConnection* NewConnection() {
    // The rig stays in the vector for the whole test and callers do not release the returned
    // pointer. The newest connection's streams are at rigs.back(), and earlier rigs keep their
    // index and address as the vector grows.
    rigs.push_back(std::make_unique<WireRig>(nullptr, false));
    EXPECT_EQ(rigs.back()->mInitResult, NS_OK);
    return rigs.back()->mConnection;
  }
  // n incoming connections from peers 1000.. .
  void Connect(int n) {
    // Numbering from 1000 leaves the small numbers free for the peers a test names itself. A
    // failed ASSERT leaves only this helper, not the test that called it.
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(manager.AddIncomingConnection(PeerID(1000 + i), nsCString(), NewConnection()), NS_OK);
    }
  }
  // n pending anonymous attempts to addresses 500.. .
  void Pend(int n) {
    // Adding and connecting are separate steps because an immediate connect is subject to the
    // leecher and pending limits, while an explicit ConnectToAnonymousPeer can go past them.
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(manager.AddAnonymousPeer(Address(500 + i), false), NS_OK);
      ASSERT_EQ(manager.ConnectToAnonymousPeer(Address(500 + i)), NS_OK);
    }
  }
  PRUint8 Registered() {
    PRUint8 count = 0;
    host.supermap->GetNumOfRegisteredBitmaps(&count);
    return count;
  }

  Host host;
  Connector connector;
  ovBTPeerManager manager;
  std::vector<std::unique_ptr<WireRig>> rigs;
};

// Each row builds its own manager, fills it with connections and pending attempts, then counts
// what a single maintenance pass starts.
TEST_F(PeerManagerTest, MaintenanceStartsFourThreeTwoTwo) {
  struct Row {
    int connections;
    int pending;
    size_t started;
  };
  // Below 20 connections a pass tops the pending attempts up to four but starts at least two: 0
  // pending gives 4, 1 gives 3, 2 gives 2, and 3 or 5 still give 2. At 20 connections it starts
  // none. The last row shows that pending attempts do not reserve places: with 19 connected and 3
  // pending, two more begin.
  const Row rows[] = {{10, 0, 4}, {10, 1, 3}, {10, 2, 2}, {10, 3, 2}, {10, 5, 2}, {20, 0, 0}, {19, 3, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.connections << " connections, " << row.pending << " pending");
    Host localHost;
    Connector localConnector;
    std::vector<std::unique_ptr<WireRig>> localRigs;
    ovBTPeerManager local(&localHost, &localConnector);
    for (int i = 0; i < row.connections; ++i) {
      localRigs.push_back(std::make_unique<WireRig>(nullptr, false));
      ASSERT_EQ(local.AddIncomingConnection(PeerID(1000 + i), nsCString(), localRigs.back()->mConnection), NS_OK);
    }
    for (int i = 0; i < row.pending; ++i) {
      ASSERT_EQ(local.AddAnonymousPeer(Address(500 + i), true), NS_OK);
      // The immediate connect stops once four attempts are pending, so in the row with five the
      // last one has to be started explicitly.
      if (local.Pending().size() < size_t(i + 1)) {
        ASSERT_EQ(local.ConnectToAnonymousPeer(Address(500 + i)), NS_OK);
      }
    }
    ASSERT_EQ(local.Pending().size(), size_t(row.pending));
    // Eight idle candidates exceed the largest expected number of starts, so the result shows the
    // manager's limit and not a shortage of peers. Passing false leaves the starting to
    // maintenance.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(local.AddAnonymousPeer(Address(i), false), NS_OK);
    // The attempts made while setting up the row were recorded too and must be taken off.
    const size_t before = localConnector.started.size();
    ASSERT_EQ(local.PeersMaintenance(), NS_OK);
    EXPECT_EQ(localConnector.started.size() - before, row.started);
    EXPECT_EQ(local.Pending().size(), size_t(row.pending) + row.started);
    local.ClearTables();
  }
}

// The limit counts established connections only. An attempt begun at 19 may therefore find the
// last place gone when its handshake finishes.
TEST_F(PeerManagerTest, TwentyConnectionsAtMost) {
  Connect(19);
  EXPECT_EQ(Registered(), 19);
  ASSERT_EQ(manager.AddPeer(PeerID(1), Address(1), true), NS_OK);
  ASSERT_EQ(manager.Pending().size(), 1u);
  // The 20th arrives from outside and is taken.
  ASSERT_EQ(manager.AddIncomingConnection(PeerID(2), Address(2), NewConnection()), NS_OK);
  EXPECT_EQ(manager.Connections(), 20u);
  EXPECT_EQ(Registered(), 20);
  EXPECT_EQ(manager.AddIncomingConnection(PeerID(3), nsCString(), NewConnection()), OV_ERROR_BT_TOO_MANY_PEERS);
  // Our own attempt completes too late: refused, still pending until the
  // handshake reports the failure.
  EXPECT_EQ(manager.AddHandledConnection(PeerID(1), NewConnection()), OV_ERROR_BT_TOO_MANY_PEERS);
  EXPECT_EQ(manager.Pending().size(), 1u);
  EXPECT_EQ(manager.ConnectionFailed(PeerID(1), false, OV_ERROR_BT_TOO_MANY_PEERS), NS_OK);
  EXPECT_TRUE(manager.Pending().empty());
  EXPECT_EQ(manager.Connections(), 20u);
  // This peer is already connected, yet the full table is what gets reported: the limit is checked
  // before the duplicate. Below the limit the same call gives NS_ERROR_ALREADY_CONNECTED, as the
  // next test shows.
  EXPECT_EQ(manager.AddIncomingConnection(PeerID(2), nsCString(), NewConnection()), OV_ERROR_BT_TOO_MANY_PEERS);
}

TEST_F(PeerManagerTest, ConnectionsAreStartedAndRegistered) {
  ASSERT_EQ(manager.AddPeer(PeerID(1), Address(1), true), NS_OK);
  // The connector is given the peer's address; the peer ID is the key inside the manager.
  ASSERT_EQ(connector.started, std::vector<std::string>{Address(1).get()});
  ovBTPeerConnection* connection = NewConnection();
  ASSERT_EQ(manager.AddHandledConnection(PeerID(1), connection), NS_OK);
  EXPECT_TRUE(manager.Pending().empty());
  EXPECT_EQ(Registered(), 1);
  nsCOMPtr<ovIBTPeer> peer;
  ASSERT_EQ(manager.GetKnownPeer(PeerID(1), getter_AddRefs(peer)), NS_OK);
  PRBool connected = PR_FALSE;
  peer->GetIsConnected(&connected);
  EXPECT_TRUE(connected);
  // Our bitfield went out: 4 + 1 + 3 bytes for 20 pieces.
  rigs.back()->Pump();
  EXPECT_EQ(rigs.back()->mOut->Take().size(), 8u);
  // The duplicate is recognised although the peer has no pending attempt left, so a second
  // handshake cannot replace the live connection.
  EXPECT_EQ(manager.AddHandledConnection(PeerID(1), NewConnection()), NS_ERROR_ALREADY_CONNECTED);
  EXPECT_EQ(manager.AddIncomingConnection(PeerID(1), nsCString(), NewConnection()), NS_ERROR_ALREADY_CONNECTED);
  EXPECT_EQ(manager.ConnectToPeer(PeerID(1)), NS_ERROR_ALREADY_CONNECTED);
  EXPECT_EQ(manager.AddHandledConnection(PeerID(7), NewConnection()), OV_ERROR_BT_UNKNOWN_PEER);
  EXPECT_EQ(manager.AddHandledConnection(PeerID(1), nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(manager.AddHandledConnection(nsCString(), NewConnection()), NS_ERROR_INVALID_ARG);

  // An incoming connection from a stranger adds the peer with its name.
  ASSERT_EQ(manager.AddIncomingConnection(PeerID(2), nsCString("bob@example"), NewConnection()), NS_OK);
  ASSERT_EQ(manager.GetKnownPeer(PeerID(2), getter_AddRefs(peer)), NS_OK);
  nsCString contact;
  ASSERT_EQ(peer->GetContactID(contact), NS_OK);
  EXPECT_STREQ(contact.get(), "bob@example");
  EXPECT_EQ(Registered(), 2);

  // Disconnection: the chunks forget the peer, the bitmap leaves with the
  // connection once nothing holds it.
  ASSERT_EQ(manager.PeerDisconnected(PeerID(1), nsresult(3)), NS_OK);
  EXPECT_EQ(host.forgotten, std::vector<std::string>{PeerID(1).get()});
  EXPECT_EQ(manager.Connections(), 1u);
  // A disconnected peer stays known, which is what allows a later retry.
  ASSERT_EQ(manager.GetKnownPeer(PeerID(1), getter_AddRefs(peer)), NS_OK);
  peer->GetIsConnected(&connected);
  EXPECT_FALSE(connected);
  PRTime failed = 0;
  peer->GetLastConnectionFailureTimestamp(&failed);
  // Losing an established connection stamps the failure time just as a failed attempt does. Zero
  // means no failure has been recorded, so any other value proves the stamp.
  EXPECT_NE(failed, 0);
  EXPECT_EQ(manager.PeerDisconnected(PeerID(9), nsresult(1)), OV_ERROR_BT_UNKNOWN_PEER);
}

// The immediate-connect flag is a request, not an order: when it is not honoured, the add still
// succeeds and the peer waits for maintenance.
TEST_F(PeerManagerTest, ImmediateConnectOnlyAsLeecherUnderFourPending) {
  host.leecher = false;
  ASSERT_EQ(manager.AddPeer(PeerID(1), Address(1), true), NS_OK);
  EXPECT_TRUE(connector.started.empty());
  host.leecher = true;
  Pend(4);
  const size_t before = connector.started.size();
  ASSERT_EQ(manager.AddPeer(PeerID(2), Address(2), true), NS_OK);
  ASSERT_EQ(manager.AddAnonymousPeer(Address(3), true), NS_OK);
  EXPECT_EQ(connector.started.size(), before);
  // One peer added as seeder, four from Pend and the last two. Identified and anonymous peers
  // share this count.
  EXPECT_EQ(manager.KnownPeers(), 7u);
}

// The tracker outcome and the status update are separate effects. A refused add still moves the
// outcome from 0 to 1, while the status update needs a peer that was really added.
TEST_F(PeerManagerTest, AddingRefusalsStillCountTheFirstPeer) {
  EXPECT_EQ(manager.AddPeer(host.local, Address(1), true), OV_ERROR_BT_SELF_CONNECTION);
  EXPECT_EQ(manager.KnownPeers(), 0u);
  EXPECT_EQ(host.outcome, 1);
  EXPECT_EQ(host.statusUpdates, 0);

  host.outcome = 0;
  ASSERT_EQ(manager.AddPeer(PeerID(1), Address(1), false), NS_OK);
  EXPECT_EQ(host.statusUpdates, 1);
  // Cleared again so that the change made by the refused duplicate below can be seen.
  host.outcome = 0;
  EXPECT_EQ(manager.AddPeer(PeerID(1), Address(2), false), OV_ERROR_BT_PEER_ALREADY_KNOWN);
  EXPECT_EQ(host.outcome, 1);
  // An address held by an identified peer also blocks an anonymous entry. Address(2), offered with
  // the refused AddPeer above, was not stored, so the next line can still add it.
  EXPECT_EQ(manager.AddAnonymousPeer(Address(1), false), OV_ERROR_BT_PEER_ALREADY_KNOWN);
  ASSERT_EQ(manager.AddAnonymousPeer(Address(2), false), NS_OK);
  EXPECT_EQ(manager.AddAnonymousPeer(Address(2), false), OV_ERROR_BT_PEER_ALREADY_KNOWN);
  // Only the very first peer moves the status on.
  EXPECT_EQ(host.statusUpdates, 1);
  EXPECT_EQ(manager.AddPeer(nsCString(), Address(3), false), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(manager.AddAnonymousPeer(nsCString(), false), NS_ERROR_INVALID_ARG);

  // A product torrent's outcome is not the peers' to set.
  Host productHost;
  productHost.product = true;
  Connector other;
  ovBTPeerManager product(&productHost, &other);
  ASSERT_EQ(product.AddPeer(PeerID(1), nsCString("p1"), false), NS_OK);
  EXPECT_EQ(productHost.outcome, 0);
  product.ClearTables();
}

TEST_F(PeerManagerTest, PendingAttemptsAreNotStartedTwice) {
  ASSERT_EQ(manager.AddPeer(PeerID(1), Address(1), false), NS_OK);
  ASSERT_EQ(manager.ConnectToPeer(PeerID(1)), NS_OK);
  EXPECT_EQ(manager.ConnectToPeer(PeerID(1)), OV_ERROR_BT_CONNECTION_PENDING);
  ASSERT_EQ(manager.AddAnonymousPeer(Address(2), false), NS_OK);
  ASSERT_EQ(manager.ConnectToAnonymousPeer(Address(2)), NS_OK);
  EXPECT_EQ(manager.ConnectToAnonymousPeer(Address(2)), OV_ERROR_BT_CONNECTION_PENDING);
  EXPECT_EQ(connector.started.size(), 2u);
  EXPECT_EQ(manager.ConnectToPeer(PeerID(5)), OV_ERROR_BT_UNKNOWN_PEER);
  EXPECT_EQ(manager.ConnectToAnonymousPeer(Address(5)), OV_ERROR_BT_UNKNOWN_PEER);
  // Maintenance does not start them again either.
  ASSERT_EQ(manager.PeersMaintenance(), NS_OK);
  // With two attempts pending a pass could start two more, but both known peers are already being
  // tried, so nothing is left to pick.
  EXPECT_EQ(connector.started.size(), 2u);
}

// Follows one attempt that begins under an address and ends under a peer ID. Identification has to
// carry the pending state across, or the finished handshake would find no attempt to complete.
TEST_F(PeerManagerTest, AnonymousPeerIdentifiedThenConnected) {
  ASSERT_EQ(manager.AddAnonymousPeer(Address(1), true), NS_OK);
  ASSERT_EQ(manager.AddPeer(PeerID(2), Address(2), false), NS_OK);
  EXPECT_EQ(manager.IdentifyAnonymousPeer(Address(9), PeerID(1)), OV_ERROR_BT_UNKNOWN_PEER);
  EXPECT_EQ(manager.IdentifyAnonymousPeer(Address(1), PeerID(2)), OV_ERROR_BT_PEER_ALREADY_KNOWN);
  nsCOMPtr<ovIBTPeer> peer;
  // The refused identification must leave the anonymous entry in place; the valid one below
  // depends on it.
  EXPECT_EQ(manager.GetAnonymousPeer(Address(1), getter_AddRefs(peer)), NS_OK);
  ASSERT_EQ(manager.IdentifyAnonymousPeer(Address(1), PeerID(1)), NS_OK);
  EXPECT_EQ(manager.GetAnonymousPeer(Address(1), getter_AddRefs(peer)), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(manager.GetKnownPeer(PeerID(1), getter_AddRefs(peer)), NS_OK);
  ASSERT_EQ(manager.AddHandledConnection(PeerID(1), NewConnection()), NS_OK);
  EXPECT_TRUE(manager.Pending().empty());
  // Identification moved the entry instead of adding one, so the count is still the two peers
  // added at the start.
  EXPECT_EQ(manager.KnownPeers(), 2u);
}

TEST_F(PeerManagerTest, FailedAttemptsMarkAndVoteOnProductTorrents) {
  struct Row {
    bool product;
    bool anonymous;
    nsresult reason;
    bool marked;
    bool vote;
  };
  // On a product torrent each failure marks the peer for removal, but a vote against the source is
  // cast only when the reason reflects on the peer. An already known peer or a closing torrent
  // does not. On a public torrent neither happens, whatever the reason.
  const Row rows[] = {
      {true, true, OV_ERROR_BT_PEER_ALREADY_KNOWN, true, false},
      {true, true, OV_ERROR_BT_CLOSING, true, false},
      {true, true, NS_ERROR_NET_TIMEOUT, true, true},
      {true, false, NS_ERROR_CONNECTION_REFUSED, true, true},
      {false, true, NS_ERROR_NET_TIMEOUT, false, false},
      {false, false, OV_ERROR_BT_PEER_ID_MISMATCH, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "product " << row.product << " anonymous " << row.anonymous << " reason "
                                    << std::hex << unsigned(row.reason));
    Host localHost;
    localHost.product = row.product;
    Connector localConnector;
    ovBTPeerManager local(&localHost, &localConnector);
    // Failures are reported under the key the attempt was started with: the address for an
    // anonymous peer, the peer ID for an identified one.
    const nsCString key = row.anonymous ? Address(1) : PeerID(1);
    if (row.anonymous) {
      ASSERT_EQ(local.AddAnonymousPeer(Address(1), true), NS_OK);
    } else {
      ASSERT_EQ(local.AddPeer(PeerID(1), Address(1), true), NS_OK);
    }
    ASSERT_EQ(local.Pending().size(), 1u);
    ASSERT_EQ(local.ConnectionFailed(key, row.anonymous, row.reason), NS_OK);
    EXPECT_TRUE(local.Pending().empty());
    nsCOMPtr<ovIBTPeer> peer;
    ASSERT_EQ(row.anonymous ? local.GetAnonymousPeer(key, getter_AddRefs(peer))
                            : local.GetKnownPeer(key, getter_AddRefs(peer)),
              NS_OK);
    PRBool marked = PR_FALSE;
    peer->IsMarkedForRemoval(&marked);
    EXPECT_EQ(bool(marked), row.marked);
    EXPECT_EQ(localHost.votes.size(), row.vote ? 1u : 0u);
    if (row.vote) {
      // The vote names the address even when the failure was reported by peer ID.
      EXPECT_EQ(localHost.votes[0], Address(1).get());
    }
    // Not pending any more: a second report is unexpected.
    EXPECT_EQ(local.ConnectionFailed(key, row.anonymous, row.reason), NS_ERROR_UNEXPECTED);
    local.ClearTables();
  }
  // The fixture's own manager was given no peers, so these keys are unknown to it, unlike the
  // known but idle peers in the rows.
  EXPECT_EQ(manager.ConnectionFailed(Address(1), true, NS_ERROR_FAILURE), OV_ERROR_BT_UNKNOWN_PEER);
  EXPECT_EQ(manager.ConnectionFailed(PeerID(1), false, NS_ERROR_FAILURE), OV_ERROR_BT_UNKNOWN_PEER);
}

TEST_F(PeerManagerTest, DisconnectedProductPeerDroppedPublicOneRetriedLongestFailedFirst) {
  bttest::ManualClock clock(1000 * PR_USEC_PER_SEC);
  {
    Host productHost;
    productHost.product = true;
    Connector other;
    ovBTPeerManager product(&productHost, &other);
    ovBTPeerConnection* connection = NewConnection();
    ASSERT_EQ(product.AddIncomingConnection(PeerID(1), nsCString("p1"), connection), NS_OK);
    ASSERT_EQ(product.PeerDisconnected(PeerID(1), nsresult(3)), NS_OK);
    // Disconnecting does not remove the peer at once; the next maintenance pass drops it, and
    // without trying it again.
    EXPECT_EQ(product.KnownPeers(), 1u);
    ASSERT_EQ(product.PeersMaintenance(), NS_OK);
    EXPECT_EQ(product.KnownPeers(), 0u);
    EXPECT_TRUE(other.started.empty());
  }
  // Public: three peers failing at 300, 100 and 200 s, and one never tried.
  const int failedAt[] = {300, 100, 200};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(manager.AddPeer(PeerID(i), Address(i), false), NS_OK);
    ASSERT_EQ(manager.ConnectToPeer(PeerID(i)), NS_OK);
  }
  for (int i = 0; i < 3; ++i) {
    clock.SetSeconds(failedAt[i]);
    ASSERT_EQ(manager.ConnectionFailed(PeerID(i), false, NS_ERROR_NET_TIMEOUT), NS_OK);
  }
  ASSERT_EQ(manager.AddPeer(PeerID(3), Address(3), false), NS_OK);
  // Drops the three setup attempts, leaving only what maintenance starts.
  connector.started.clear();
  ASSERT_EQ(manager.PeersMaintenance(), NS_OK);
  EXPECT_EQ(manager.KnownPeers(), 4u);
  // The untried peer goes first, then the failures from oldest to newest: 100 s, 200 s, 300 s.
  // Nothing is pending any more, so one pass has room for all four.
  const std::vector<std::string> expected = {Address(3).get(), Address(1).get(), Address(2).get(),
                                             Address(0).get()};
  EXPECT_EQ(connector.started, expected);
}

// As a seeder neither kind of torrent honours the immediate-connect flag. The difference shows in
// maintenance, which tries both peers of a public torrent and none of a product torrent.
TEST_F(PeerManagerTest, SeedersStartAttemptsOnlyForPublicTorrents) {
  for (bool product : {true, false}) {
    SCOPED_TRACE(product ? "product" : "public");
    Host localHost;
    localHost.product = product;
    localHost.leecher = false;
    Connector localConnector;
    ovBTPeerManager local(&localHost, &localConnector);
    ASSERT_EQ(local.AddPeer(PeerID(1), Address(1), true), NS_OK);
    ASSERT_EQ(local.AddAnonymousPeer(Address(2), true), NS_OK);
    EXPECT_TRUE(localConnector.started.empty());
    ASSERT_EQ(local.PeersMaintenance(), NS_OK);
    EXPECT_EQ(localConnector.started.size(), product ? 0u : 2u);
    local.ClearTables();
  }
}

// A connection is due after 120 quiet seconds, counted from what it last sent. Bitfields sent at
// 1000 s make 1119 too early and 1120 due; the message sent at 1050 s moves that connection to
// 1170.
TEST_F(PeerManagerTest, KeepAlivesOnlyToQuietConnections) {
  const PRTime second = PR_USEC_PER_SEC;
  bttest::ManualClock clock(1000 * second);
  Connect(3);
  for (auto& rig : rigs) {
    rig->Pump();
    rig->mOut->Take();  // the bitfields
  }
  // One connection talks later: its quiet spell starts again.
  clock.SetSeconds(1050);
  ovBTPeerConnection* talker = nullptr;
  ASSERT_EQ(manager.GetConnection(PeerID(1001), &talker), NS_OK);
  ASSERT_EQ(talker->SendHave(1), NS_OK);
  rigs[1]->Pump();
  rigs[1]->mOut->Take();
  // GetConnection hands back a counted reference through a raw pointer, so it has to be released
  // by hand.
  NS_RELEASE(talker);

  manager.SendKeepAlives(1119 * second);
  for (auto& rig : rigs) {
    rig->Pump();
    EXPECT_TRUE(rig->mOut->Take().empty());
  }
  manager.SendKeepAlives(1120 * second);
  // A keep-alive is a length prefix of zero with no body. The count constructor is needed because
  // a string built from a literal would end at the first null byte.
  const std::string keepAlive(4, '\0');
  for (size_t i = 0; i < rigs.size(); ++i) {
    SCOPED_TRACE(i);
    rigs[i]->Pump();
    EXPECT_EQ(rigs[i]->mOut->Take(), i == 1 ? std::string() : keepAlive);
  }
  manager.SendKeepAlives(1170 * second);
  rigs[1]->Pump();
  EXPECT_EQ(rigs[1]->mOut->Take(), keepAlive);
  // A connection that has ended is left alone.
  ASSERT_EQ(rigs[2]->mConnection->Close(), NS_OK);
  rigs[2]->Pump();
  manager.SendKeepAlives(1400 * second);
  rigs[2]->Pump();
  EXPECT_TRUE(rigs[2]->mOut->Take().empty());
  rigs[0]->Pump();
  // This rig was last drained after the call at 1120 s, so the single message covers both the call
  // at 1170, only 50 s later, and the one at 1400.
  EXPECT_EQ(rigs[0]->mOut->Take(), keepAlive);
}

// Builds a message in which either key can be missing: a null type leaves out T, and a false
// aWithCode leaves out RV. The checks use EXPECT because ASSERT cannot be used in a function that
// returns a value.
nsCOMPtr<ovIBencodedDictionary> Message(const char* aType, bool aWithCode, PRUint32 aCode) {
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  if (aType) dictionary->SetString(nsCString("T"), nsCString(aType));
  if (aWithCode) dictionary->SetUint32(nsCString("RV"), aCode);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);
  return readable;
}

TEST_F(PeerManagerTest, ErrorMessageSetsDoNotUse) {
  struct Row {
    bool product;
    const char* type;
    bool withCode;
    PRUint32 code;
    int peer;
    nsresult result;
    bool doNotUse;
  };
  // Only the exact combination counts: a product torrent, type E, code 2255159318 and a known
  // sender. That code is 0x866B0016, so the third row is off by one. Other messages on a product
  // torrent are accepted without effect, even from an unknown peer, while a public torrent refuses
  // the message outright.
  const Row rows[] = {
      {true, "E", true, 2255159318u, 1, NS_OK, true},
      {false, "E", true, 2255159318u, 1, NS_ERROR_UNEXPECTED, false},
      {true, "E", true, 0x866B0017u, 1, NS_OK, false},
      {true, "E", false, 0, 1, NS_OK, false},
      {true, "X", true, 2255159318u, 1, NS_OK, false},
      {true, nullptr, true, 2255159318u, 1, NS_OK, false},
      {true, "E", true, 2255159318u, 9, NS_OK, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "product " << row.product << " type " << (row.type ? row.type : "-")
                                    << " code " << std::hex << row.code << " peer " << row.peer);
    Host localHost;
    localHost.product = row.product;
    Connector localConnector;
    ovBTPeerManager local(&localHost, &localConnector);
    ASSERT_EQ(local.AddPeer(PeerID(1), nsCString("p1"), false), NS_OK);
    EXPECT_EQ(local.OnProductPacket(PeerID(row.peer), Message(row.type, row.withCode, row.code)), row.result);
    nsCOMPtr<ovIBTPeer> peer;
    ASSERT_EQ(local.GetKnownPeer(PeerID(1), getter_AddRefs(peer)), NS_OK);
    PRBool doNotUse = PR_FALSE;
    peer->GetDoNotUse(&doNotUse);
    EXPECT_EQ(bool(doNotUse), row.doNotUse);
    // A DoNotUse peer is never tried again.
    ASSERT_EQ(local.PeersMaintenance(), NS_OK);
    EXPECT_EQ(localConnector.started.size(), row.doNotUse ? 0u : 1u);
    // Compared as a yes or no because a usable peer fails here as well, with a different error:
    // maintenance has just started its attempt.
    EXPECT_EQ(local.ConnectToPeer(PeerID(1)) == NS_ERROR_NOT_AVAILABLE, row.doNotUse);
    local.ClearTables();
  }
}

TEST_F(PeerManagerTest, TrackerOutcomeSetOnce) {
  struct Row {
    bool product;
    std::vector<bool> answers;
    PRUint8 outcome;
  };
  // The first answer decides. On a public torrent a refusal gives 3 and an acceptance 2, and a
  // later opposite answer changes nothing. A product torrent gets 1 either way.
  const Row rows[] = {{false, {true, false}, 3}, {false, {false, true}, 2}, {true, {true}, 1}, {true, {false}, 1}};
  for (const Row& row : rows) {
    Host localHost;
    localHost.product = row.product;
    Connector localConnector;
    ovBTPeerManager local(&localHost, &localConnector);
    for (bool refused : row.answers) ASSERT_EQ(local.OnTrackerResponse(refused), NS_OK);
    EXPECT_EQ(localHost.outcome, row.outcome);
    // A later answer must not even store the same value again, since each store would raise this
    // counter.
    EXPECT_EQ(localHost.activityStamps, 1);
  }
}

TEST_F(PeerManagerTest, ClosingRefusesEverything) {
  ASSERT_EQ(manager.AddPeer(PeerID(1), Address(1), true), NS_OK);
  ASSERT_EQ(manager.AddAnonymousPeer(Address(2), true), NS_OK);
  ovBTPeerConnection* connection = NewConnection();
  ASSERT_EQ(manager.AddIncomingConnection(PeerID(3), nsCString(), connection), NS_OK);
  // Set only after one peer is pending, one is anonymous and one is connected, so the refusals
  // below come from closing and not from missing entries.
  host.closing = true;
  EXPECT_EQ(manager.AddPeer(PeerID(4), Address(4), true), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.AddAnonymousPeer(Address(5), true), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.AddIncomingConnection(PeerID(6), nsCString(), NewConnection()), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.AddHandledConnection(PeerID(1), NewConnection()), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.IdentifyAnonymousPeer(Address(2), PeerID(2)), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.ConnectionFailed(PeerID(1), false, NS_ERROR_FAILURE), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.ConnectToPeer(PeerID(1)), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.ConnectToAnonymousPeer(Address(2)), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.OnTrackerResponse(false), OV_ERROR_BT_CLOSING);
  EXPECT_EQ(manager.OnProductPacket(PeerID(1), Message("E", true, 2255159318u)), OV_ERROR_BT_CLOSING);
  // Every connection closes; its late report changes nothing.
  manager.DisconnectEveryPeer();
  // The connected peer's rig was the first one created; the refused connections added theirs
  // behind it.
  rigs.front()->Pump();
  EXPECT_TRUE(connection->IsClosed());
  EXPECT_EQ(rigs.front()->mHost->mDisconnects, std::vector<nsresult>{nsresult(1)});
  EXPECT_EQ(manager.PeerDisconnected(PeerID(3), nsresult(1)), OV_ERROR_BT_CLOSING);
  // The refused report leaves the entry in the table, so closing a connection does not lower this
  // count; ClearTables does.
  EXPECT_EQ(manager.Connections(), 1u);
  // The fixture's destructor clears the tables once more, so ClearTables has to cope with tables
  // that are already empty and with a host that is closing.
  manager.ClearTables();
  EXPECT_EQ(manager.Connections(), 0u);
  EXPECT_EQ(manager.KnownPeers(), 0u);
  EXPECT_TRUE(manager.Pending().empty());
}

}  // namespace
