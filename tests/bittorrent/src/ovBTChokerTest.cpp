// The role, our interest in peers and the two chokers, over real
// connections on fake streams and a clock moved by hand. What a peer sees
// is read back from the bytes the connection wrote to it.
#include <gtest/gtest.h>

#include "BTTestSupport.h"
#include "ChokerTestSupport.h"

#include "ovBTErrors.h"


namespace {

using bttest::ChokerSwarm;
using bttest::WireRig;
using bttest::kBase;
using bttest::SetChunks;
using bttest::Have;
using bttest::Interested;
using bttest::Choked;
using bttest::Message;
using bttest::Word;

// Gives each test a swarm with no peers and a clock standing at kBase seconds. Connections stamp
// their messages with this clock, so a test ages a peer by moving the clock back, feeding it, and
// moving the clock to the present again before the choker runs.
class ChokerTest : public ::testing::Test {
 protected:
  ChokerTest() : clock(kBase * PR_USEC_PER_SEC) {}
  // Now minus aSecondsAgo on the engine's clock.
  void At(PRInt64 aSecondsAgo) { clock.SetSeconds(kBase - aSecondsAgo); }

  // Declared before the swarm, so it is constructed first and destroyed last, and the swarm's
  // connections find the manual clock in place for their whole life.
  bttest::ManualClock clock;
  ChokerSwarm swarm;
};

TEST_F(ChokerTest, EmptyRegionStaysSeederUntilARegionChunkIsMissing) {
  WireRig& a = swarm.Add("A");
  WireRig& b = swarm.Add("B");
  a.Feed(Have(3));
  b.Feed(Have(7));
  EXPECT_EQ(swarm.choker.Role(), PRUint32(ovBTChoker::ROLE_SEEDER));

  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  EXPECT_EQ(swarm.choker.Role(), PRUint32(ovBTChoker::ROLE_SEEDER));
  // The host hears of role changes only. A check that confirms the starting role reports nothing,
  // so the list stays empty.
  EXPECT_TRUE(swarm.host.roles.empty());
  EXPECT_EQ(swarm.Written(0), "");

  // A region over chunk 3, which we lack: leecher, interested in A only.
  SetChunks(swarm.host.region, {3});
  ASSERT_EQ(swarm.choker.PostCheckRoleEvent(), NS_OK);
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  EXPECT_EQ(swarm.choker.Role(), PRUint32(ovBTChoker::ROLE_LEECHER));
  EXPECT_EQ(swarm.host.roles, std::vector<PRUint32>{ovBTChoker::ROLE_LEECHER});
  EXPECT_EQ(swarm.Written(0), "interested");
  EXPECT_EQ(swarm.Written(1), "");
  EXPECT_TRUE(Interested(a));
  EXPECT_FALSE(Interested(b));

  // Looked at again with nothing changed: nothing more is said.
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  // Written hands out what was sent since the previous call, so an empty string here means that
  // the second check wrote nothing, not that the first interest was lost.
  EXPECT_EQ(swarm.Written(0), "");
  EXPECT_EQ(swarm.host.roles.size(), 1u);
}

TEST_F(ChokerTest, LastRegionChunkValidatedSwitchesToSeederThenHaves) {
  // We hold 4 from the start, so of the region {3, 4} only chunk 3 is wanted. B offers just 4 and
  // never becomes interesting, while C's extra chunk 9 lies outside the region and does not keep
  // our interest alive later.
  SetChunks(swarm.host.have, {4});
  WireRig& a = swarm.Add("A");
  swarm.Add("B");
  WireRig& c = swarm.Add("C");
  a.Feed(Have(3));
  swarm.rigs[1]->Feed(Have(4));
  c.Feed(Have(3) + Have(9));
  ASSERT_TRUE(swarm.MakeLeecher({3, 4}));
  EXPECT_EQ(swarm.Written(0), "interested");
  EXPECT_EQ(swarm.Written(1), "");
  EXPECT_EQ(swarm.Written(2), "interested");

  // The bitmap has to change before the event runs, because the role check compares it with the
  // region. ChunkValidated only notes which chunk is to be announced.
  SetChunks(swarm.host.have, {3, 4});
  swarm.choker.ChunkValidated(3);
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  EXPECT_EQ(swarm.choker.Role(), PRUint32(ovBTChoker::ROLE_SEEDER));
  EXPECT_EQ(swarm.host.roles, (std::vector<PRUint32>{ovBTChoker::ROLE_LEECHER, ovBTChoker::ROLE_SEEDER}));
  // Interest goes first, the have after it.
  EXPECT_EQ(swarm.Written(0), "not-interested have 3");
  EXPECT_EQ(swarm.Written(1), "have 3");
  EXPECT_EQ(swarm.Written(2), "not-interested have 3");
  EXPECT_FALSE(Interested(a));
  EXPECT_FALSE(Interested(c));

  // The chunk is told once.
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  EXPECT_EQ(swarm.Written(1), "");
}

// The region's chunk 5 is offered by nobody and never arrives, which keeps us a leecher
// throughout. So interest is withdrawn peer by peer here, not by a change of role.
TEST_F(ChokerTest, ValidatedChunkWithdrawsInterestOnlyFromPeersWithNothingLeft) {
  WireRig& a = swarm.Add("A");
  WireRig& b = swarm.Add("B");
  a.Feed(Have(3));
  b.Feed(Have(3) + Have(4));
  ASSERT_TRUE(swarm.MakeLeecher({3, 4, 5}));
  EXPECT_EQ(swarm.Written(0), "interested");
  EXPECT_EQ(swarm.Written(1), "interested");

  SetChunks(swarm.host.have, {3});
  swarm.choker.ChunkValidated(3);
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  EXPECT_EQ(swarm.choker.Role(), PRUint32(ovBTChoker::ROLE_LEECHER));
  // The order is the reverse of the switch to seeder: the have is broadcast first, and then the
  // interesting peers are looked at again. A offered only 3 and loses our interest, while B still
  // offers 4.
  EXPECT_EQ(swarm.Written(0), "have 3 not-interested");
  EXPECT_EQ(swarm.Written(1), "have 3");
  EXPECT_FALSE(Interested(a));
  EXPECT_TRUE(Interested(b));

  // Without a validated chunk the interesting peers are not looked at.
  SetChunks(swarm.host.have, {3, 4});
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  EXPECT_EQ(swarm.Written(1), "");
  EXPECT_TRUE(Interested(b));
}

TEST_F(ChokerTest, ReinvestigatePeerAsTable) {
  struct Row {
    const char* name;
    bool leecher;
    bool closing;
    PRUint32 announced;
    bool interestedBefore;
    nsresult result;
    const char* written;
  };
  // Region {3, 4, 5}, we hold 4.
  const Row rows[] = {
      {"leecher, a region chunk we lack", true, false, 3, false, NS_OK, "interested"},
      {"leecher, a chunk we hold", true, false, 4, false, NS_OK, ""},
      {"leecher, a chunk outside the region", true, false, 9, false, NS_OK, ""},
      {"leecher, already interested", true, false, 5, true, NS_OK, ""},
      {"seeder, a region chunk we lack", false, false, 3, false, NS_OK, ""},
      {"closing", true, true, 3, false, OV_ERROR_BT_CLOSING, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A swarm of its own for each row, so role, interest and unread output cannot leak from one
    // row into the next.
    ChokerSwarm local;
    SetChunks(local.host.have, {4});
    WireRig& peer = local.Add("P");
    if (row.leecher) {
      ASSERT_TRUE(local.MakeLeecher({3, 4, 5}));
    }
    if (row.interestedBefore) {
      peer.mConnection->Interested();
      // Throws away the "interested" just written. The row then expects an empty string, which
      // shows that the message is not sent a second time.
      local.Written(0);
      ASSERT_TRUE(Interested(peer));
    }
    peer.Feed(Have(row.announced));
    // Set only after the peer is fed and the role is settled, so the call under test is the one
    // that meets it. Apart from this flag the row equals the first one, which does write
    // "interested".
    local.host.closing = row.closing;
    EXPECT_EQ(local.choker.ReinvestigatePeer(nsCString("P")), row.result);
    EXPECT_EQ(local.Written(0), row.written);
    local.host.closing = false;
  }
  // A peer id without a connection.
  ASSERT_TRUE(swarm.MakeLeecher({3}));
  EXPECT_EQ(swarm.choker.ReinvestigatePeer(nsCString("nobody")), NS_ERROR_UNEXPECTED);
}

// One peer of a choker case, seen from the run's moment.
struct PeerCase {
  bool interested;  // the peer is interested in us
  bool chokesUs;    // the peer never unchoked us
  int created;      // seconds before the run the connection was made
  int pieceAge;     // seconds before the run its last block came; -1 none
  int silentFor;    // seconds before the run its last message came
  // Must not exceed 1000, since the opposite direction is given 1000 minus this value and the
  // subtraction is unsigned.
  PRUint32 rate;    // bytes/s: received from it (leecher), sent to it (seeder)
  bool unchoked;    // we unchoke it before the run
};

// After the last run, per peer: U unchoke written, u left unchoked, C
// choke written, c left choked, X closed.
struct ChokerRow {
  const char* name;
  bool seeder;
  int runs;
  std::vector<PeerCase> peers;
  // One letter for each peer, in the order of peers.
  const char* expect;
};

// Checks the bytes sent against the connection's own choke state and gives '?' when they disagree
// or when anything but a single choke or unchoke was written. Reading the output also empties it,
// so a second call would show only the state left behind.
std::string Outcome(ChokerSwarm& aSwarm) {
  std::string out;
  for (size_t i = 0; i < aSwarm.rigs.size(); ++i) {
    WireRig& rig = *aSwarm.rigs[i];
    const std::string written = aSwarm.Written(i);
    if (rig.mConnection->IsClosed()) {
      // The comparison wants exactly one disconnect with our own close reason. A second report or
      // another reason gives '!', which no row expects.
      out += rig.mHost->mDisconnects == std::vector<nsresult>{ovBTPeerConnection::kClosedByUs} ? 'X' : '!';
    } else if (written == "unchoke") {
      out += Choked(rig) ? '?' : 'U';
    } else if (written == "choke") {
      out += Choked(rig) ? 'C' : '?';
    } else if (written.empty()) {
      out += Choked(rig) ? 'c' : 'u';
    } else {
      out += '?';
    }
  }
  return out;
}

TEST_F(ChokerTest, ChokersAsTable) {
  constexpr bool kIn = true, kOut = false, kChokes = true, kGives = false, kPre = true, kNo = false;
  // The rates are 30, 80, 10, 50, 70, 20, 60 and 40. The five fastest are peers 1, 4, 6, 3 and 7,
  // peer 0 takes the one slot left over, and peers 2 and 5 are choked: "uuCuuCuu".
  const std::vector<PeerCase> eight = {
      {kIn, kGives, 20, 5, 5, 30, kPre}, {kIn, kGives, 20, 5, 5, 80, kPre}, {kIn, kGives, 20, 5, 5, 10, kPre},
      {kIn, kGives, 20, 5, 5, 50, kPre}, {kIn, kGives, 20, 5, 5, 70, kPre}, {kIn, kGives, 20, 5, 5, 20, kPre},
      {kIn, kGives, 20, 5, 5, 60, kPre}, {kIn, kGives, 20, 5, 5, 40, kPre}};
  std::vector<PeerCase> eightChoked = eight;
  for (PeerCase& peer : eightChoked) peer.unchoked = kNo;
  // Peers 0 and 2 both choke us, but only peer 0 is interested in us. The third leecher run closes
  // peer 0 in spite of its rate of 100 and leaves peer 2 alone.
  const std::vector<PeerCase> refusal = {{kIn, kChokes, 20, -1, 20, 100, kNo},
                                         {kIn, kGives, 20, -1, 20, 10, kNo},
                                         {kOut, kChokes, 20, -1, 20, 0, kNo}};
  // Pins the silence limit from both sides: 180 seconds is still allowed and 181 is not. Peers 1
  // and 2 are older than that, so what counts is the last message and not the age of the
  // connection.
  const std::vector<PeerCase> silence = {{kOut, kGives, 181, -1, 181, 0, kNo},
                                         {kOut, kGives, 200, -1, 179, 0, kNo},
                                         {kOut, kGives, 200, -1, 180, 0, kNo}};
  // Rates 40 and 30 win the two fast places. The remaining slot goes by list order and not by
  // rate: peer 0 with 5 gets it ahead of peer 3 with 10.
  const std::vector<PeerCase> seeding = {{kIn, kGives, 100, -1, 50, 5, kNo},
                                         {kIn, kGives, 100, -1, 50, 40, kNo},
                                         {kIn, kGives, 100, -1, 50, 30, kNo},
                                         {kIn, kGives, 100, -1, 50, 10, kNo}};
  std::vector<PeerCase> seedingUnchoked = seeding;
  for (PeerCase& peer : seedingUnchoked) peer.unchoked = kPre;

  // The optimistic slot goes to the first interested peer not already chosen. Uninterested peers
  // before it are unchoked without using it up, those after it are choked: in "UUcC" peer 0 is
  // uninterested, peer 1 takes the slot, and peers 2 and 3 come too late. With no interested peer
  // the slot stays open and everyone is unchoked.
  const ChokerRow rows[] = {
      {"leecher, 8 recent givers: the 5 fastest and the first other", false, 1, eight, "uuCuuCuu"},
      {"leecher, the same from choked", false, 1, eightChoked, "UUcUUcUU"},
      {"leecher, a peer 20 s old without a block is a candidate", false, 1,
       {{kIn, kGives, 100, 40, 40, 0, kNo}, {kIn, kGives, 20, -1, 20, 0, kNo}, {kIn, kGives, 100, -1, 100, 0, kNo}},
       "UUc"},
      {"leecher, a block 30 s ago is not recent, 29 s is", false, 1,
       {{kIn, kGives, 100, 40, 40, 0, kNo}, {kIn, kGives, 100, 30, 30, 0, kNo}, {kIn, kGives, 100, 29, 29, 0, kNo}},
       "UcU"},
      {"leecher, silent 181 s closed, 179 s and 180 s not", false, 1, silence, "XUU"},
      {"leecher, first run keeps a peer that refuses us", false, 1, refusal, "UUU"},
      {"leecher, second run keeps it too", false, 2, refusal, "uuu"},
      {"leecher, third run closes it, though the fastest", false, 3, refusal, "Xuu"},
      {"leecher, uninterested peers do not use the optimistic slot", false, 1,
       {{kOut, kGives, 100, -1, 100, 0, kNo},
        {kIn, kGives, 100, -1, 100, 0, kNo},
        {kIn, kGives, 100, -1, 100, 0, kNo},
        {kOut, kGives, 100, -1, 100, 0, kPre}},
       "UUcC"},
      {"leecher, no interested peer: every peer unchoked", false, 1,
       {{kOut, kGives, 100, -1, 100, 0, kNo}, {kOut, kChokes, 100, -1, 100, 0, kPre}}, "Uu"},
      {"seeder, 4 interested: the 2 we sent most to and the first other", true, 1, seeding, "UUUc"},
      {"seeder, the same from unchoked", true, 1, seedingUnchoked, "uuuC"},
      {"seeder, silent 181 s closed, 179 s and 180 s not", true, 1, silence, "XUU"},
      {"seeder, no refusal check", true, 3, refusal, "uuu"},
      {"seeder, uninterested peers do not use the optimistic slot", true, 1,
       {{kOut, kGives, 100, -1, 50, 0, kNo},
        {kIn, kGives, 100, -1, 50, 1, kNo},
        {kIn, kGives, 100, -1, 50, 3, kNo},
        {kIn, kGives, 100, -1, 50, 2, kNo},
        {kIn, kGives, 100, -1, 50, 0, kNo}},
       "UUUUc"},
  };
  for (const ChokerRow& row : rows) {
    SCOPED_TRACE(row.name);
    ChokerSwarm local;
    for (size_t i = 0; i < row.peers.size(); ++i) {
      const PeerCase& peerCase = row.peers[i];
      // A new connection counts its creation as its last sign of life, so a peer cannot have been
      // silent for longer than it has existed.
      ASSERT_LE(peerCase.silentFor, peerCase.created);
      // Each peer is built in its own past, from creation through its block to its last message.
      // For the next peer the clock goes back again.
      At(peerCase.created);
      WireRig& rig = local.Add("P" + std::to_string(i));
      if (peerCase.interested) rig.Feed(Message(2));
      if (!peerCase.chokesUs) rig.Feed(Message(1));
      if (peerCase.pieceAge >= 0) {
        ASSERT_LE(peerCase.silentFor, peerCase.pieceAge);
        At(peerCase.pieceAge);
        rig.Feed(Message(7, Word(0) + Word(0) + std::string(16, 'x')));
      }
      // An empty frame, the protocol's keep-alive, is needed only if the last message is to be
      // newer than both the creation and the block. A peer created 200 seconds ago and silent for
      // 179 gets one; a peer whose block came 5 seconds ago and which is silent for 5 does not.
      if (peerCase.silentFor < peerCase.created && (peerCase.pieceAge < 0 || peerCase.silentFor < peerCase.pieceAge)) {
        At(peerCase.silentFor);
        rig.Feed(Word(0));
      }
      At(0);
      // Guards the setup itself: if the steps above left another time, the row would test a
      // different silence from the one it names.
      ASSERT_EQ(rig.mConnection->GetLastPacketTime(), (kBase - peerCase.silentFor) * PR_USEC_PER_SEC);
      if (peerCase.unchoked) {
        ASSERT_EQ(rig.mConnection->Unchoke(), NS_OK);
        // Reading the message also removes it, so Outcome sees only what the choker writes.
        ASSERT_EQ(local.Written(i), "unchoke");
      }
      // The rate the choker sorts by, and the other direction in reverse
      // order, so a choker reading the wrong one fails the row.
      nsRefPtr<ovBTStatistics> download, upload;
      ASSERT_EQ(rig.mConnection->GetPeersDownloadStatistics(getter_AddRefs(download)), NS_OK);
      ASSERT_EQ(rig.mConnection->GetPeersUploadStatistics(getter_AddRefs(upload)), NS_OK);
      // Both directions get their bytes at the moment of the run. For a leecher row with rate 80
      // that is 800 bytes down and 9200 up.
      const PRTime now = kBase * PR_USEC_PER_SEC;
      (row.seeder ? upload : download)->AddData(now, peerCase.rate * 10, 0);
      (row.seeder ? download : upload)->AddData(now, (1000 - peerCase.rate) * 10, 0);
    }
    for (int run = 0; run < row.runs; ++run) {
      if (run > 0) {
        // Drops what earlier runs wrote, so the letters describe the last run alone. The clock
        // stands still between runs, which means the refusal check depends on the number of runs
        // and not on time passed.
        for (size_t i = 0; i < local.rigs.size(); ++i) local.Written(i);
      }
      EXPECT_EQ(row.seeder ? local.choker.SeederChoker() : local.choker.LeecherChoker(), NS_OK);
    }
    EXPECT_EQ(Outcome(local), row.expect);
  }
}

// Seeder runs leave the rotation counter as it is, and leecher runs take it through 1, 2 and back
// to 0. The run that brings it to 0 closes a peer that is interested in us but never unchoked us.
TEST_F(ChokerTest, RefusalCheckCountsLeecherRunsAcrossRoles) {
  WireRig& refuser = swarm.Add("R");
  refuser.Feed(Message(2));
  EXPECT_EQ(swarm.choker.LeecherChoker(), NS_OK);
  EXPECT_EQ(swarm.choker.RotationCounter(), 1);
  EXPECT_EQ(swarm.choker.SeederChoker(), NS_OK);
  EXPECT_EQ(swarm.choker.LeecherChoker(), NS_OK);
  EXPECT_EQ(swarm.choker.SeederChoker(), NS_OK);
  EXPECT_EQ(swarm.choker.RotationCounter(), 2);
  swarm.Written(0);
  EXPECT_FALSE(refuser.mConnection->IsClosed());
  EXPECT_EQ(swarm.choker.LeecherChoker(), NS_OK);
  EXPECT_EQ(swarm.choker.RotationCounter(), 0);
  swarm.Written(0);
  EXPECT_TRUE(refuser.mConnection->IsClosed());
  EXPECT_EQ(refuser.mHost->mDisconnects, std::vector<nsresult>{ovBTPeerConnection::kClosedByUs});
}

TEST_F(ChokerTest, MissingAndClosedConnectionsAreSkipped) {
  WireRig& a = swarm.Add("A");
  // Stands between A and B in the host's list but has no rig. Written therefore still counts A, B
  // and C as 0, 1 and 2.
  swarm.host.connections.emplace_back("gone", nullptr);
  WireRig& b = swarm.Add("B");
  WireRig& c = swarm.Add("C");
  a.Feed(Message(2));
  b.Feed(Message(2));
  // C is closed from the other side and stays in the host's list, so the chokers and the broadcast
  // meet a dead connection as well as a null one.
  c.mIn->PeerCloses();
  c.Pump();
  ASSERT_TRUE(c.mConnection->IsClosed());

  EXPECT_EQ(swarm.choker.LeecherChoker(), NS_OK);
  EXPECT_EQ(swarm.Written(0), "unchoke");
  EXPECT_EQ(swarm.Written(1), "unchoke");
  EXPECT_EQ(swarm.choker.SeederChoker(), NS_OK);

  EXPECT_EQ(swarm.choker.BroadcastHave(6), NS_OK);
  EXPECT_EQ(swarm.Written(0), "have 6");
  EXPECT_EQ(swarm.Written(1), "have 6");
  EXPECT_EQ(swarm.Written(2), "");

  // Becoming leecher, every peer is looked at in turn: the missing one
  // ends the walk, the role stays changed, a later have brings B in.
  a.Feed(Have(2));
  b.Feed(Have(2));
  SetChunks(swarm.host.region, {2});
  EXPECT_EQ(swarm.RunEvent(), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(swarm.choker.Role(), PRUint32(ovBTChoker::ROLE_LEECHER));
  EXPECT_EQ(swarm.Written(0), "interested");
  EXPECT_EQ(swarm.Written(1), "");
  // Looks up B by its id instead of walking the list, so the null entry before it does not matter.
  EXPECT_EQ(swarm.choker.ReinvestigatePeer(nsCString("B")), NS_OK);
  EXPECT_EQ(swarm.Written(1), "interested");
}

TEST_F(ChokerTest, FailedRoleCheckKeepsValidatedChunksForTheNextEvent) {
  swarm.Add("A");
  SetChunks(swarm.host.region, {1, 2});
  // We hold the whole region, so the role stays seeder and the only thing the event has to do is
  // announce chunk 2.
  SetChunks(swarm.host.have, {1, 2});
  swarm.choker.ChunkValidated(2);
  swarm.host.bitmapResult = NS_ERROR_OUT_OF_MEMORY;
  EXPECT_EQ(swarm.RunEvent(), NS_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(swarm.Written(0), "");
  EXPECT_TRUE(swarm.host.roles.empty());

  swarm.host.bitmapResult = NS_OK;
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  // ChunkValidated was not called again, so this have comes from the chunk kept over the failed
  // event.
  EXPECT_EQ(swarm.Written(0), "have 2");
  EXPECT_EQ(swarm.choker.Role(), PRUint32(ovBTChoker::ROLE_SEEDER));
}

TEST_F(ChokerTest, CheckRoleEventIsPostedOnceAndRetriedAfterAFailedPost) {
  swarm.host.postResult = NS_ERROR_FAILURE;
  EXPECT_EQ(swarm.choker.PostCheckRoleEvent(), NS_ERROR_FAILURE);
  EXPECT_EQ(swarm.choker.PostCheckRoleEvent(), NS_ERROR_FAILURE);
  // The host counts attempts, failed ones included. Both calls reached it, so a failed post does
  // not leave the event marked as pending; otherwise no later call would post again.
  EXPECT_EQ(swarm.host.posts.load(), 2);

  swarm.host.postResult = NS_OK;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(swarm.choker.PostCheckRoleEvent(), NS_OK);
  // Five calls add a single post, because the first leaves the event pending until it runs. Once
  // it has run, the next call posts again.
  EXPECT_EQ(swarm.host.posts.load(), 3);
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  EXPECT_EQ(swarm.choker.PostCheckRoleEvent(), NS_OK);
  EXPECT_EQ(swarm.host.posts.load(), 4);
  EXPECT_EQ(swarm.host.doublePosts.load(), 0);
}

TEST_F(ChokerTest, ClosingContextChangesNoRoleAndSendsNoHave) {
  WireRig& a = swarm.Add("A");
  a.Feed(Have(1));
  // With the context open this would make us a leecher interested in A, which offers the missing
  // chunk 1, and would announce chunk 2. The closing flag stops both, and the event still returns
  // NS_OK.
  SetChunks(swarm.host.region, {1, 2});
  swarm.choker.ChunkValidated(2);
  ASSERT_EQ(swarm.choker.PostCheckRoleEvent(), NS_OK);
  swarm.host.closing = true;
  ASSERT_EQ(swarm.RunEvent(), NS_OK);
  EXPECT_EQ(swarm.choker.Role(), PRUint32(ovBTChoker::ROLE_SEEDER));
  EXPECT_TRUE(swarm.host.roles.empty());
  EXPECT_EQ(swarm.Written(0), "");
  // The pending flag went with the event.
  EXPECT_EQ(swarm.choker.PostCheckRoleEvent(), NS_OK);
  EXPECT_EQ(swarm.host.posts.load(), 2);
}

}  // namespace
