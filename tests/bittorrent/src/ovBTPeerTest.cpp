// Known peer records and the table of them: identity, connection state,
// the public-address rule of Connect, and the cap on anonymous peers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BTTestSupport.h"
#include "bittorrent/src/ovBTPeer.h"
#include "bittorrent/src/ovBTPeerTable.h"
#include "nsIEventTarget.h"
#include "ovBTErrors.h"

namespace {

// Both ids are 40 hex digits and differ from the first digit on, so a record that returned the
// wrong one would fail the string comparisons below.
const char kPeerA[] = "0123456789ABCDEF0123456789ABCDEF01234567";
const char kPeerB[] = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

// Plays the connector for a peer or a table. Each call adds one line to calls and then returns the
// result set for it, so a test can check the order of the steps as well as their absence. The
// tests pass its raw address and declare it before the peer or table, so it is destroyed after
// them.
struct RecordingConnector final : ovBTPeerConnector {
  nsresult MarkDirectlyReachable(const nsACString& aContactID) override {
    calls.push_back("reachable " + std::string(nsCString(aContactID).get()));
    return reachableResult;
  }
  // The line has the form "start contact peer named". An anonymous peer's empty id still leaves
  // its separating space, which is why the table below expects two spaces before "anonymous". The
  // target and the last argument are not recorded.
  nsresult StartOutgoing(const nsACString& aContactID, const nsACString& aPeerID, PRBool aAnonymous,
                         nsIEventTarget*, nsISupports*) override {
    calls.push_back("start " + std::string(nsCString(aContactID).get()) + " " + nsCString(aPeerID).get() +
                    (aAnonymous ? " anonymous" : " named"));
    return startResult;
  }
  std::vector<std::string> calls;
  nsresult reachableResult = NS_OK;
  nsresult startResult = NS_OK;
};

// Any non-null pointer will do: the record only hands the target on.
nsIEventTarget* SomeTarget() { return reinterpret_cast<nsIEventTarget*>(0x1000); }

// Init is checked with EXPECT because ASSERT returns without a value and so cannot be used in a
// function that returns one. The record comes back even if Init failed.
nsCOMPtr<ovIBTPeer> Named(ovBTPeerConnector* aConnector, const char* aPeerID) {
  nsCOMPtr<ovIBTPeer> peer = new ovBTPeer(aConnector);
  EXPECT_EQ(peer->Init(nsCString(aPeerID)), NS_OK);
  return peer;
}

TEST(BTPeer, AnonymousUntilIdentifiedOnce) {
  RecordingConnector connector;
  nsCOMPtr<ovIBTPeer> peer = new ovBTPeer(&connector);
  nsCString id;
  // Before either form of Init the record has a code of its own for every call tried here. It
  // differs from the NS_ERROR_UNEXPECTED that an anonymous peer gives further down when asked for
  // its id.
  EXPECT_EQ(peer->GetPeerID(id), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(peer->GetContactID(id), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(peer->SetContactID(nsCString("x")), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(peer->Identify(nsCString(kPeerA)), NS_ERROR_NOT_INITIALIZED);

  ASSERT_EQ(peer->InitAnonymous(), NS_OK);
  // One initialisation uses up both forms: after InitAnonymous, Init is refused as well, so a name
  // can come only through Identify.
  EXPECT_EQ(peer->InitAnonymous(), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(peer->Init(nsCString(kPeerA)), NS_ERROR_ALREADY_INITIALIZED);
  PRBool anonymous = PR_FALSE;
  ASSERT_EQ(peer->GetIsAnonymous(&anonymous), NS_OK);
  EXPECT_TRUE(anonymous);
  EXPECT_EQ(peer->GetPeerID(id), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(peer->GetContactID(id), OV_ERROR_BT_NO_CONTACT_ID);

  ASSERT_EQ(peer->Identify(nsCString(kPeerA)), NS_OK);
  ASSERT_EQ(peer->GetPeerID(id), NS_OK);
  EXPECT_STREQ(id.get(), kPeerA);
  // A second Identify fails and must leave the first id in place, so the id is read again
  // afterwards.
  EXPECT_EQ(peer->Identify(nsCString(kPeerB)), NS_ERROR_UNEXPECTED);
  ASSERT_EQ(peer->GetPeerID(id), NS_OK);
  EXPECT_STREQ(id.get(), kPeerA);
  ASSERT_EQ(peer->GetIsAnonymous(&anonymous), NS_OK);
  EXPECT_FALSE(anonymous);
}

TEST(BTPeer, NullOutArgumentsAreRefused) {
  RecordingConnector connector;
  // The peer is initialised first, so that the null pointer, and not the missing Init, is what
  // gets refused.
  nsCOMPtr<ovIBTPeer> peer = Named(&connector, kPeerA);
  EXPECT_EQ(peer->GetIsConnected(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(peer->GetIsAnonymous(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(peer->GetLastConnectionFailureTimestamp(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(peer->GetDoNotUse(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(peer->IsMarkedForRemoval(nullptr), NS_ERROR_INVALID_ARG);
  // No contact id is set on this peer either. Expecting NS_ERROR_INVALID_ARG therefore also fixes
  // the order of the checks: the null target is found before the missing contact id.
  EXPECT_EQ(peer->Connect(nullptr, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_TRUE(connector.calls.empty());
}

TEST(BTPeer, ConnectionStateAndFailureTime) {
  bttest::ManualClock clock(5 * PR_USEC_PER_SEC);
  RecordingConnector connector;
  nsCOMPtr<ovIBTPeer> peer = Named(&connector, kPeerA);
  // Starts at -1 so that a getter that succeeds without writing would show. With the clock at 5
  // seconds, the 0 expected next means that no failure is recorded, not the time the record was
  // made.
  PRTime failed = -1;
  ASSERT_EQ(peer->GetLastConnectionFailureTimestamp(&failed), NS_OK);
  EXPECT_EQ(failed, 0);

  EXPECT_EQ(peer->OnDisconnected(), NS_ERROR_UNEXPECTED);
  ASSERT_EQ(peer->OnConnected(), NS_OK);
  EXPECT_EQ(peer->OnConnected(), NS_ERROR_UNEXPECTED);
  // A failed attempt cannot be reported while connected. The refused call must not stamp a time
  // either, so the timestamp is still 0.
  EXPECT_EQ(peer->OnConnectFailed(), NS_ERROR_UNEXPECTED);
  ASSERT_EQ(peer->GetLastConnectionFailureTimestamp(&failed), NS_OK);
  EXPECT_EQ(failed, 0);

  clock.SetSeconds(10);
  ASSERT_EQ(peer->OnDisconnected(), NS_OK);
  clock.SetSeconds(20);
  // Losing a connection counts as a failure and was stamped at 10 seconds. This second report
  // comes at 20 seconds with no connection left, and it must not move the stamp.
  EXPECT_EQ(peer->OnDisconnected(), NS_ERROR_UNEXPECTED);
  ASSERT_EQ(peer->GetLastConnectionFailureTimestamp(&failed), NS_OK);
  EXPECT_EQ(failed, 10 * PR_USEC_PER_SEC);
  PRBool connected = PR_TRUE;
  ASSERT_EQ(peer->GetIsConnected(&connected), NS_OK);
  EXPECT_FALSE(connected);

  // Unlike OnDisconnected, this is accepted while not connected, and it replaces the stamp of 10
  // seconds with 20.
  ASSERT_EQ(peer->OnConnectFailed(), NS_OK);
  ASSERT_EQ(peer->GetLastConnectionFailureTimestamp(&failed), NS_OK);
  EXPECT_EQ(failed, 20 * PR_USEC_PER_SEC);

  PRBool marked = PR_TRUE;
  ASSERT_EQ(peer->IsMarkedForRemoval(&marked), NS_OK);
  EXPECT_FALSE(marked);
  ASSERT_EQ(peer->MarkForRemoval(), NS_OK);
  ASSERT_EQ(peer->IsMarkedForRemoval(&marked), NS_OK);
  EXPECT_TRUE(marked);
}

struct ConnectCase {
  const char* name;
  const char* contactID;  // null: none set
  bool anonymous;
  bool doNotUse;
  nsresult expected;
  // The complete list of connector calls in order; an empty list means that Connect stopped before
  // reaching the connector.
  std::vector<std::string> calls;
};

// A contact id that ends in exactly "@internet", in lower case, is marked reachable before the
// handshake starts; other ids go straight to the start. The "do not use" row has a valid public
// address, so only the flag can explain its refusal.
TEST(BTPeer, ConnectTable) {
  const std::string named = std::string(" ") + kPeerA + " named";
  const std::vector<ConnectCase> cases = {
      {"named product peer", "alice@example", false, false, NS_OK, {"start alice@example" + named}},
      {"public address", "10.1.2.3:6881@internet", false, false, NS_OK,
       {"reachable 10.1.2.3:6881@internet", "start 10.1.2.3:6881@internet" + named}},
      {"anonymous public address", "127.0.0.1:51413@internet", true, false, NS_OK,
       {"reachable 127.0.0.1:51413@internet", "start 127.0.0.1:51413@internet  anonymous"}},
      {"text after the suffix", "10.1.2.3:6881@internetx", false, false, NS_OK,
       {"start 10.1.2.3:6881@internetx" + named}},
      {"the suffix alone", "@internet", false, false, NS_OK, {"reachable @internet", "start @internet" + named}},
      {"shorter than the suffix", "internet", false, false, NS_OK, {"start internet" + named}},
      {"upper-case suffix", "10.1.2.3:1@INTERNET", false, false, NS_OK, {"start 10.1.2.3:1@INTERNET" + named}},
      {"no contact id", nullptr, false, false, OV_ERROR_BT_NO_CONTACT_ID, {}},
      {"do not use", "10.1.2.3:6881@internet", false, true, NS_ERROR_NOT_AVAILABLE, {}},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingConnector connector;
    nsCOMPtr<ovIBTPeer> peer = new ovBTPeer(&connector);
    ASSERT_EQ(c.anonymous ? peer->InitAnonymous() : peer->Init(nsCString(kPeerA)), NS_OK);
    if (c.contactID) {
      ASSERT_EQ(peer->SetContactID(nsCString(c.contactID)), NS_OK);
    }
    ASSERT_EQ(peer->SetDoNotUse(c.doNotUse), NS_OK);
    EXPECT_EQ(peer->Connect(SomeTarget(), nullptr), c.expected);
    EXPECT_EQ(connector.calls, c.calls);
    // Connect only starts an attempt. Even when it returns NS_OK the peer is not yet connected, so
    // the flag must come back false in every row.
    PRBool connected = PR_TRUE;
    ASSERT_EQ(peer->GetIsConnected(&connected), NS_OK);
    EXPECT_FALSE(connected);
  }
}

TEST(BTPeer, ConnectPassesTheSeamsFailures) {
  RecordingConnector connector;
  connector.reachableResult = NS_ERROR_FAILURE;
  nsCOMPtr<ovIBTPeer> peer = Named(&connector, kPeerA);
  ASSERT_EQ(peer->SetContactID(nsCString("1.2.3.4:5@internet")), NS_OK);
  EXPECT_EQ(peer->Connect(SomeTarget(), nullptr), NS_ERROR_FAILURE);
  EXPECT_EQ(connector.calls.size(), 1u);  // no handshake started
  // The same record is used again: the earlier failure does not stick, and Connect now gets past
  // the first step and returns the error of the second.
  connector.reachableResult = NS_OK;
  connector.startResult = NS_ERROR_OUT_OF_MEMORY;
  EXPECT_EQ(peer->Connect(SomeTarget(), nullptr), NS_ERROR_OUT_OF_MEMORY);
}

std::string Address(PRUint32 i) {
  return "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255) + ":6881@internet";
}

TEST(BTPeerTable, NamedAndAnonymousKeysAndIdentify) {
  RecordingConnector connector;
  ovBTPeerTable table(&connector);
  ASSERT_EQ(table.AddNamed(nsCString(kPeerA), nsCString("alice@example"), nullptr), NS_OK);
  // Named peers are keyed by peer id, so a different contact id does not make this a new peer.
  EXPECT_EQ(table.AddNamed(nsCString(kPeerA), nsCString("other@example"), nullptr), OV_ERROR_BT_PEER_ALREADY_KNOWN);
  ASSERT_EQ(table.AddAnonymous(nsCString(Address(1).c_str()), nullptr), NS_OK);
  ASSERT_EQ(table.AddAnonymous(nsCString(Address(2).c_str()), nullptr), NS_OK);
  EXPECT_EQ(table.AddAnonymous(nsCString(Address(1).c_str()), nullptr), OV_ERROR_BT_PEER_ALREADY_KNOWN);
  EXPECT_EQ(table.AnonymousCount(), 2u);

  ASSERT_EQ(table.Identify(nsCString(Address(1).c_str()), nsCString(kPeerB)), NS_OK);
  // kPeerA is already a key. The refused call must leave the record anonymous and under its
  // address, which the key list and the count of 1 below confirm.
  EXPECT_EQ(table.Identify(nsCString(Address(2).c_str()), nsCString(kPeerA)), OV_ERROR_BT_PEER_ALREADY_KNOWN);
  EXPECT_EQ(table.Identify(nsCString("9.9.9.9:1@internet"), nsCString(kPeerB)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(table.Keys(), (std::vector<std::string>{kPeerA, Address(2), kPeerB}));
  EXPECT_EQ(table.AnonymousCount(), 1u);

  nsCOMPtr<ovIBTPeer> peer;
  // Identify moved the record from its address to the peer id. The contact id stays with it, while
  // a lookup by the old address now fails.
  ASSERT_EQ(table.Get(nsCString(kPeerB), getter_AddRefs(peer)), NS_OK);
  nsCString contact;
  ASSERT_EQ(peer->GetContactID(contact), NS_OK);
  EXPECT_EQ(std::string(contact.get()), Address(1));
  EXPECT_EQ(table.Get(nsCString(Address(1).c_str()), getter_AddRefs(peer)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(table.Remove(nsCString(kPeerB)), NS_OK);
  EXPECT_EQ(table.Remove(nsCString(kPeerB)), NS_ERROR_NOT_AVAILABLE);
}

TEST(BTPeerTable, AtMostAThousandAnonymousLongestFailedDroppedFirst) {
  bttest::ManualClock clock(1);
  RecordingConnector connector;
  ovBTPeerTable table(&connector);
  ASSERT_EQ(table.AddNamed(nsCString(kPeerA), nsCString("alice@example"), nullptr), NS_OK);
  // Fills the table with addresses 0 to kMaxAnonymous - 1. The newcomers use 5000, 6000 to 6002
  // and 7000, which must stay above that range or they would be refused as already known.
  for (PRUint32 i = 0; i < ovBTPeerTable::kMaxAnonymous; ++i) {
    ASSERT_EQ(table.AddAnonymous(nsCString(Address(i).c_str()), nullptr), NS_OK) << i;
  }
  // Full, and nobody has failed yet: the newcomer is refused.
  EXPECT_EQ(table.AddAnonymous(nsCString(Address(5000).c_str()), nullptr), OV_ERROR_BT_TOO_MANY_PEERS);
  // A named peer does not count against the anonymous cap.
  ASSERT_EQ(table.AddNamed(nsCString(kPeerB), nsCString("bob@example"), nullptr), NS_OK);

  // Failures at 300, 100 (connected since), 200 and 400 seconds.
  const struct {
    PRUint32 address;
    PRInt64 seconds;
    bool reconnected;
  } failures[] = {{7, 300, false}, {3, 100, true}, {9, 200, false}, {11, 400, false}};
  // The failure times follow neither the order of this list nor that of the addresses, so only a
  // choice by time can give the expected result. Address 3 has the oldest failure but is connected
  // again, which protects it.
  for (const auto& f : failures) {
    nsCOMPtr<ovIBTPeer> peer;
    ASSERT_EQ(table.Get(nsCString(Address(f.address).c_str()), getter_AddRefs(peer)), NS_OK);
    // The clock has to be set before OnConnectFailed, which stamps the current time.
    clock.SetSeconds(f.seconds);
    ASSERT_EQ(peer->OnConnectFailed(), NS_OK);
    if (f.reconnected) {
      ASSERT_EQ(peer->OnConnected(), NS_OK);
    }
  }
  // Dropped in order 9 (200 s), 7 (300 s), 11 (400 s); 3 is connected.
  const PRUint32 expectedGone[] = {9, 7, 11};
  for (PRUint32 n = 0; n < 3; ++n) {
    ASSERT_EQ(table.AddAnonymous(nsCString(Address(6000 + n).c_str()), nullptr), NS_OK) << n;
    // Each newcomer displaces exactly one peer, so the table stays full.
    EXPECT_EQ(table.AnonymousCount(), ovBTPeerTable::kMaxAnonymous);
    nsCOMPtr<ovIBTPeer> peer;
    EXPECT_EQ(table.Get(nsCString(Address(expectedGone[n]).c_str()), getter_AddRefs(peer)), NS_ERROR_NOT_AVAILABLE);
  }
  // The three failed peers are gone, address 3 is connected, and the others, newcomers included,
  // have never failed. Nobody can be dropped, so the table refuses again.
  EXPECT_EQ(table.AddAnonymous(nsCString(Address(7000).c_str()), nullptr), OV_ERROR_BT_TOO_MANY_PEERS);
  nsCOMPtr<ovIBTPeer> kept;
  EXPECT_EQ(table.Get(nsCString(Address(3).c_str()), getter_AddRefs(kept)), NS_OK);
  EXPECT_EQ(table.Count(), ovBTPeerTable::kMaxAnonymous + 2);
}

}  // namespace
