// The peer wire connection over in-memory streams: framing and the length
// checks made before any buffer exists, the messages' effects, the send
// queue's flow control, cancel and choke, counters and the end.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "BTTestSupport.h"
#include "WireTestSupport.h"
#include "bittorrent/src/ovBTDataRequest.h"
#include "nsComponentManagerUtils.h"
#include "nsError.h"
#include "ovBTErrors.h"
#include "ovIBencodedDictionaryMutable.h"

namespace {

using bttest::BlockMessage;
using bttest::Message;
using bttest::RecordingHost;
using bttest::WireRig;
using bttest::Word;

constexpr PRTime kSecond = PR_USEC_PER_SEC;

// 20 pieces: a bitfield of 3 bytes.
constexpr PRUint32 kBitfieldBytes = 3;

// Takes the unchoke frame out of the output, so that tests compare only what follows. Its 5 bytes
// still count in the connection's transfer counters.
void Unchoke(WireRig& aRig) {
  ASSERT_EQ(aRig.mConnection->Unchoke(), NS_OK);
  aRig.Pump();
  ASSERT_EQ(aRig.mOut->Take(), Message(1));
}

TEST(BTPeerConnection, KeepAliveCountsAndStampsOnly) {
  // Set before the rig is built, so the connection's first time stamps are 1000 s.
  bttest::ManualClock clock(1000 * kSecond);
  WireRig rig;
  clock.SetSeconds(1005);
  rig.Feed(Word(0));
  EXPECT_EQ(rig.mConnection->PacketsReceived(), 1u);
  EXPECT_EQ(rig.mConnection->GetLastPacketTime(), 1005 * kSecond);
  // A keep-alive moves the packet time to 1005 s, but the piece time stays at its starting value.
  EXPECT_EQ(rig.mConnection->GetLastPieceTime(), 1000 * kSecond);
  EXPECT_TRUE(rig.mOut->Take().empty());
  EXPECT_TRUE(rig.mHost->mDisconnects.empty());
  // Reading goes on: the wait for the next message is armed again.
  EXPECT_TRUE(rig.mIn->Armed());
}

TEST(BTPeerConnection, LengthPrefixIsCheckedAgainstItsIdFirst) {
  struct Case {
    const char* name;
    // The length counts the id byte: a have is 1 + 4 = 5, a request or cancel 1 + 3 * 4 = 13, and
    // a piece 9 plus its data. The rows lie just beside these values.
    PRUint32 length;
    PRUint8 id;
    nsresult closedWith;  // NS_OK: accepted, the connection goes on
  };
  const Case cases[] = {
      {"unknown id 20", 1000, 20, NS_ERROR_NOT_AVAILABLE},
      {"unknown id 254", 1, 254, NS_ERROR_NOT_AVAILABLE},
      {"choke of 2", 2, 0, NS_ERROR_ABORT},
      {"interested of 1", 1, 2, NS_OK},
      {"not interested of 5", 5, 3, NS_ERROR_ABORT},
      {"have of 4", 4, 4, NS_ERROR_ABORT},
      {"have of 6", 6, 4, NS_ERROR_ABORT},
      {"request of 12", 12, 6, NS_ERROR_ABORT},
      {"request of 14", 14, 6, NS_ERROR_ABORT},
      {"cancel of 14", 14, 8, NS_ERROR_ABORT},
      {"bitfield B - 1", kBitfieldBytes, 5, NS_ERROR_ABORT},
      {"bitfield B + 1", kBitfieldBytes + 2, 5, NS_ERROR_ABORT},
      {"bitfield B", kBitfieldBytes + 1, 5, NS_OK},
      {"piece of 8", 8, 7, NS_ERROR_ABORT},
      {"piece of 131072 bytes", 9 + 131072, 7, NS_OK},
      {"piece of 131073 bytes", 9 + 131073, 7, NS_ERROR_ABORT},
      {"piece 0x7FFFFFFF", 0x7FFFFFFF, 7, NS_ERROR_ABORT},
      {"piece 0xFFFFFFFF", 0xFFFFFFFF, 7, NS_ERROR_ABORT},
      {"dictionary 0xFFFFFFFF", 0xFFFFFFFF, 253, NS_ERROR_ABORT},
      {"dictionary over 64 KiB", 65538, 253, NS_ERROR_ABORT},
  };
  if (bttest::SanitizerBuild()) {
    // In a sanitizer build a missing watch is a failure; elsewhere the size check below is just
    // left out.
    ASSERT_TRUE(bttest::BlockWatchAvailable());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireRig rig;
    // Only the prefix and the id: a refusal needs nothing more.
    bttest::StartBlockWatch();
    rig.Feed(Word(c.length) + char(c.id));
    const size_t largest = bttest::StopBlockWatch();
    if (c.closedWith != NS_OK && bttest::BlockWatchAvailable()) {
      // No buffer for what the prefix claims.
      EXPECT_LT(largest, size_t(4096));
    }
    // Accepted rows may still wait for their payload, so an open connection with an armed input is
    // all that can be checked.
    if (c.closedWith == NS_OK) {
      EXPECT_TRUE(rig.mHost->mDisconnects.empty());
      EXPECT_FALSE(rig.mConnection->IsClosed());
      EXPECT_TRUE(rig.mIn->Armed());
    } else {
      ASSERT_EQ(rig.mHost->mDisconnects.size(), 1u);
      EXPECT_EQ(rig.mHost->mDisconnects[0], c.closedWith);
      EXPECT_TRUE(rig.mConnection->IsClosed());
      EXPECT_TRUE(rig.mIn->ClosedByUs());
      EXPECT_TRUE(rig.mOut->ClosedByUs());
    }
  }
}

TEST(BTPeerConnection, UnknownIdClosesBeforeTheRestIsRead) {
  WireRig rig;
  rig.Feed(Word(1000) + char(20) + std::string(999, 'z'));
  ASSERT_EQ(rig.mHost->mDisconnects.size(), 1u);
  EXPECT_EQ(rig.mHost->mDisconnects[0], NS_ERROR_NOT_AVAILABLE);
  // Of the 1004 bytes, only the length and the id were taken; the 999 after them stay in the
  // stream.
  EXPECT_EQ(rig.mIn->Unread(), 999u);
}

TEST(BTPeerConnection, RequestsUpTo131072BytesAreServed) {
  struct Case {
    PRUint32 length;
    bool served;
  };
  for (const Case& c : {Case{16384, true}, Case{131072, true}, Case{131073, false}}) {
    SCOPED_TRACE(c.length);
    WireRig rig;
    Unchoke(rig);
    // Piece 2, offset 16384. One byte over 131072 closes the connection instead of leaving the
    // request unanswered.
    rig.Feed(BlockMessage(6, 2, 16384, c.length));
    std::string out = rig.mOut->Take();
    if (c.served) {
      EXPECT_EQ(out, Word(9 + c.length) + char(7) + Word(2) + Word(16384) + bttest::BlockBytes(2, 16384, c.length));
      EXPECT_TRUE(rig.mHost->mDisconnects.empty());
      PRUint32 ps, os, pr, orr;
      rig.mConnection->GetAndResetTransferCounters(&ps, &os, &pr, &orr);
      EXPECT_EQ(ps, c.length);
      // Block bytes count as payload and the rest as overhead: 4 + 1 + 4 + 4 = 13 for the piece
      // and 4 + 1 for the unchoke. The request received is 4 + 13 = 17.
      EXPECT_EQ(os, 13u + 5u);  // the piece's header and the unchoke
      EXPECT_EQ(orr, 17u);
    } else {
      EXPECT_TRUE(out.empty());
      ASSERT_EQ(rig.mHost->mDisconnects.size(), 1u);
      EXPECT_EQ(rig.mHost->mDisconnects[0], NS_ERROR_ABORT);
    }
  }
}

TEST(BTPeerConnection, ChokeWrittenLateStillAnswersThenDropsThePiece) {
  WireRig rig;
  // Choked: a request gets nothing, and no error.
  rig.Feed(BlockMessage(6, 0, 0, 16384));
  EXPECT_TRUE(rig.mOut->Take().empty());
  EXPECT_TRUE(rig.mHost->mServed.empty());
  Unchoke(rig);
  // No room keeps the choke in the queue, and our choke state changes when the frame is written,
  // not when Choke is called.
  rig.mOut->SetRoom(0);
  ASSERT_EQ(rig.mConnection->Choke(), NS_OK);
  bool choked, interested, peerChoked, peerInterested;
  rig.mConnection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
  EXPECT_FALSE(choked);  // not written yet
  rig.Feed(BlockMessage(6, 0, 0, 16384));
  // By the state the peer knows, it is still unchoked, so its request is served and the piece
  // queued behind the choke: 2 packets.
  EXPECT_EQ(rig.mHost->mServed.size(), 1u);
  EXPECT_EQ(rig.mConnection->QueuedPackets(), 2u);
  rig.mOut->SetRoom(size_t(-1));
  rig.Pump();
  // Writing the choke discards the piece queued behind it, so the peer gets no data after being
  // choked.
  EXPECT_EQ(rig.mOut->Take(), Message(0));
  rig.mConnection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
  EXPECT_TRUE(choked);
  EXPECT_EQ(rig.mConnection->QueuedPackets(), 0u);
}

TEST(BTPeerConnection, CancelRemovesTheOldestMatchingQueuedPiece) {
  WireRig rig;
  Unchoke(rig);
  // The first piece is being written (10 bytes out) when the cancels come.
  rig.mOut->SetRoom(10);
  rig.Feed(BlockMessage(6, 1, 0, 100) + BlockMessage(6, 1, 100, 100) + BlockMessage(6, 1, 100, 100) +
           BlockMessage(6, 1, 200, 100));
  // Four were asked for, but the one being written no longer counts as queued.
  EXPECT_EQ(rig.mConnection->QueuedPackets(), 3u);
  // The first cancel comes too late, as half a frame cannot be taken back. The second removes one
  // of the two equal pieces, and the third matches nothing and is ignored without an error. That
  // leaves 3 - 1 = 2.
  rig.Feed(BlockMessage(8, 1, 0, 100) + BlockMessage(8, 1, 100, 100) + BlockMessage(8, 9, 9, 9));
  EXPECT_EQ(rig.mConnection->QueuedPackets(), 2u);
  rig.mOut->SetRoom(size_t(-1));
  rig.Pump();
  auto piece = [](PRUint32 aOffset) {
    return Word(109) + char(7) + Word(1) + Word(aOffset) + bttest::BlockBytes(1, aOffset, 100);
  };
  EXPECT_EQ(rig.mOut->Take(), piece(0) + piece(100) + piece(200));
  EXPECT_TRUE(rig.mHost->mDisconnects.empty());
  // The first piece went out in two writes, the first one all header.
  PRUint32 ps, os, pr, orr;
  rig.mConnection->GetAndResetTransferCounters(&ps, &os, &pr, &orr);
  EXPECT_EQ(ps, 300u);
  // The unchoke and three piece headers, 5 + 39 = 44. The 10 bytes of the first write fell within
  // a header, so none may count as payload.
  EXPECT_EQ(os, 5u + 3 * 13);
}

TEST(BTPeerConnection, PeersChokeDropsQueuedRequestsAndTellsTheTorrent) {
  WireRig rig;
  ASSERT_EQ(rig.mConnection->Interested(), NS_OK);
  bool choked, interested, peerChoked, peerInterested;
  rig.mConnection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
  EXPECT_FALSE(interested);  // set once written
  rig.Pump();
  rig.mConnection->GetChokeState(&choked, &interested, &peerChoked, &peerInterested);
  EXPECT_TRUE(interested);
  EXPECT_EQ(rig.mOut->Take(), Message(2));
  for (PRUint32 i = 0; i < 6; ++i) rig.mHost->mNextRequests.emplace_back(0, i * 16384, 16384);
  // Above the 5 that an unchoke asks for, so this limit is not what stops the requests.
  rig.mConnection->SetMaxRequests(10);
  rig.mOut->SetRoom(0);
  rig.Feed(Message(1));
  EXPECT_EQ(rig.mConnection->QueuedPackets(), 5u);  // an unchoke asks for 5
  rig.Feed(Message(0));
  // The requests had not been written yet, and a choking peer would not answer them.
  EXPECT_EQ(rig.mConnection->QueuedPackets(), 0u);
  EXPECT_EQ(rig.mHost->mChokes, 1);
  rig.mOut->SetRoom(size_t(-1));
  rig.Pump();
  EXPECT_TRUE(rig.mOut->Take().empty());
  // Requests stop while the peer chokes us, or the torrent is suspended.
  EXPECT_EQ(rig.mConnection->RequestData(3), NS_OK);
  EXPECT_EQ(rig.mConnection->QueuedPackets(), 0u);
  rig.Feed(Message(1));
  // The host handed out its first five blocks before the choke, so the sixth, at offset 5 * 16384,
  // is what remains for this unchoke.
  EXPECT_EQ(rig.mOut->Take(), BlockMessage(6, 0, 5 * 16384, 16384));
  rig.mHost->mSuspended = true;
  rig.mHost->mNextRequests.emplace_back(1, 0, 16384);
  EXPECT_EQ(rig.mConnection->RequestData(3), NS_OK);
  rig.Pump();
  EXPECT_TRUE(rig.mOut->Take().empty());
}

TEST(BTPeerConnection, TheFortyFirstQueuedMessagePausesReadingUntil35) {
  WireRig rig;
  rig.mOut->SetRoom(0);
  // Without room nothing leaves, so the queue grows by one with each have: 40 still read, 41
  // pause.
  for (PRUint32 i = 0; i < 40; ++i) ASSERT_EQ(rig.mConnection->SendHave(i), NS_OK);
  EXPECT_FALSE(rig.mConnection->IsReceivePaused());
  ASSERT_EQ(rig.mConnection->SendHave(40), NS_OK);
  EXPECT_TRUE(rig.mConnection->IsReceivePaused());
  // The wait armed before the pause reads one message, then reading stops.
  rig.Feed(Word(0) + Word(0) + Word(0));
  EXPECT_EQ(rig.mConnection->PacketsReceived(), 1u);
  EXPECT_FALSE(rig.mIn->Armed());
  // A have is 4 + 1 + 4 = 9 bytes, so this is room for five of them. Pausing at 41 but resuming at
  // 35 keeps the reading from switching on and off with each message.
  rig.mOut->SetRoom(9 * 5);  // 41 - 5 = 36 left
  rig.Pump();
  EXPECT_TRUE(rig.mConnection->IsReceivePaused());
  EXPECT_EQ(rig.mConnection->PacketsReceived(), 1u);
  rig.mOut->SetRoom(9);  // 35 left
  rig.Pump();
  EXPECT_FALSE(rig.mConnection->IsReceivePaused());
  // The two keep-alives that had already arrived are read on resuming, without new input to
  // trigger it.
  EXPECT_EQ(rig.mConnection->PacketsReceived(), 3u);
  std::string out = rig.mOut->Take();
  ASSERT_EQ(out.size(), 9u * 6);
  EXPECT_EQ(out.substr(0, 9), Message(4, Word(0)));  // oldest first
  // The sixth frame starts at 5 * 9 = 45.
  EXPECT_EQ(out.substr(45, 9), Message(4, Word(5)));
}

TEST(BTPeerConnection, BitfieldAndHavesFillThePeersBitmap) {
  WireRig rig;
  // The highest bit of a byte is the lowest piece: 0x80 sets piece 0 and 0x01 in the second byte
  // piece 15. Of 0xFF, the upper four bits are pieces 16 to 19 and the lower four are spare.
  rig.Feed(Message(5, std::string("\x80\x01\xFF", 3)));  // spare bits taken as they come
  nsCOMPtr<ovIBTBitmap> bitmap;
  ASSERT_EQ(rig.mConnection->GetBitmap(getter_AddRefs(bitmap)), NS_OK);
  PRBool valid = PR_FALSE;
  bitmap->IsChunkValid(0, &valid);
  EXPECT_TRUE(valid);
  bitmap->IsChunkValid(15, &valid);
  EXPECT_TRUE(valid);
  bitmap->IsChunkValid(1, &valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(rig.mHost->mReinvestigations, 1);
  rig.Feed(Message(4, Word(1)) + Message(4, Word(1)));
  bitmap->IsChunkValid(1, &valid);
  EXPECT_TRUE(valid);
  EXPECT_EQ(rig.mHost->mReinvestigations, 3);  // a piece already held still counts
  EXPECT_TRUE(rig.mHost->mDisconnects.empty());
  // With 20 pieces the indices run from 0 to 19, so 20 is the first one refused.
  rig.Feed(Message(4, Word(20)));  // N: past the last piece
  ASSERT_EQ(rig.mHost->mDisconnects.size(), 1u);
  EXPECT_NE(rig.mHost->mDisconnects[0], NS_OK);
}

TEST(BTPeerConnection, PieceInSlicesIsStoredAndItsHeaderIsOverhead) {
  // A fixed seed, so a failing round fails again on the next run.
  std::mt19937 random(46);
  for (int round = 0; round < 20; ++round) {
    WireRig rig;
    std::string block = bttest::BlockBytes(3, 32768, 16384);
    std::string frame = Word(9 + 16384) + char(7) + Word(3) + Word(32768) + block;
    size_t pos = 0;
    while (pos < frame.size()) {
      // Slices of 1 to 40 bytes, cut at the frame's end, so breaks fall inside the 13-byte header
      // as well as in the data.
      size_t n = std::min<size_t>(frame.size() - pos, 1 + random() % 40);
      rig.Feed(frame.substr(pos, n));
      pos += n;
    }
    ASSERT_EQ(rig.mHost->mStored.size(), 1u);
    EXPECT_EQ(rig.mHost->mStored[0], bttest::Block(3, 32768, 16384));
    EXPECT_EQ(rig.mHost->mStoredBytes[0], block);
    PRUint32 ps, os, pr, orr;
    rig.mConnection->GetAndResetTransferCounters(&ps, &os, &pr, &orr);
    EXPECT_EQ(pr, 16384u);
    EXPECT_EQ(orr, 13u);
    rig.mConnection->GetAndResetTransferCounters(&ps, &os, &pr, &orr);
    // The first call reset the counters, so bytes are reported once.
    EXPECT_EQ(pr + orr, 0u);
  }
}

TEST(BTPeerConnection, PieceTheTorrentRefusesIsDroppedAndOneMoreIsAsked) {
  struct Case {
    nsresult setData;
    nsresult closedWith;
    size_t requests;
  };
  // An invalid piece costs only that block and the connection asks for the next one, while a
  // closing torrent ends the connection with the torrent's own code.
  for (const Case& c : {Case{OV_ERROR_BT_INVALID_PIECE, NS_OK, 1}, Case{OV_ERROR_BT_CLOSING, OV_ERROR_BT_CLOSING, 0},
                        Case{NS_OK, NS_OK, 1}}) {
    WireRig rig;
    rig.mConnection->Interested();
    rig.Pump();
    // The host has no blocks to hand out yet, so this unchoke asks for nothing; the request seen
    // later comes from the piece.
    rig.Feed(Message(1));
    rig.mOut->Take();
    rig.mHost->mSetDataResult = c.setData;
    rig.mHost->mNextRequests.emplace_back(4, 0, 16384);
    rig.Feed(Word(9 + 4) + char(7) + Word(4) + Word(0) + "abcd");
    // A request frame is 17 bytes, so the size shows whether one or none was sent.
    EXPECT_EQ(rig.mOut->Take().size(), 17 * c.requests);
    if (c.closedWith == NS_OK) {
      EXPECT_TRUE(rig.mHost->mDisconnects.empty());
    } else {
      ASSERT_EQ(rig.mHost->mDisconnects.size(), 1u);
      EXPECT_EQ(rig.mHost->mDisconnects[0], c.closedWith);
    }
  }
}

TEST(BTPeerConnection, DictionaryMessageGoesToTheTorrent) {
  WireRig rig;
  const std::string dictionary = "d2:RVi2255159318e1:T1:Ee";
  rig.Feed(Message(253, dictionary));
  ASSERT_EQ(rig.mHost->mProductPackets.size(), 1u);
  EXPECT_EQ(rig.mHost->mProductPackets[0].first, "E");
  EXPECT_EQ(rig.mHost->mProductPackets[0].second, 2255159318u);
  // Not a dictionary: the connection ends.
  rig.Feed(Message(253, "i5e"));
  // "i5e" is valid bencoding, but an integer. It ends the connection and does not reach the
  // torrent.
  ASSERT_EQ(rig.mHost->mDisconnects.size(), 1u);
}

TEST(BTPeerConnection, OutgoingFramesAreExact) {
  WireRig rig;
  // Pieces 0 and 9 give 0x80 and 0x40 in the first two bytes; the third is sent although it is
  // zero.
  rig.mHost->mOwn->SetChunkValid(0, PR_TRUE);
  rig.mHost->mOwn->SetChunkValid(9, PR_TRUE);
  nsCOMPtr<ovIBTDataRequest> request;
  ovBTDataRequest::Create(7, 16384, 16384, getter_AddRefs(request));
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  // T is set before RV, but bencoding sorts the keys, so RV comes first on the wire. 0x866B0016 is
  // 2255159318 in decimal.
  dictionary->SetString(nsCString("T"), nsCString("E"));
  dictionary->SetUint32(nsCString("RV"), 0x866B0016);
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);
  ASSERT_EQ(rig.mConnection->SendBitfield(), NS_OK);
  ASSERT_EQ(rig.mConnection->SendHave(300), NS_OK);
  ASSERT_EQ(rig.mConnection->SendRequest(request), NS_OK);
  ASSERT_EQ(rig.mConnection->SendCancel(request), NS_OK);
  ASSERT_EQ(rig.mConnection->NotInterested(), NS_OK);
  ASSERT_EQ(rig.mConnection->SendKeepAlive(), NS_OK);
  ASSERT_EQ(rig.mConnection->SendDictionary(readable), NS_OK);
  rig.Pump();
  EXPECT_EQ(bttest::HexOf(rig.mOut->Take()),
            bttest::HexOf(Message(5, std::string("\x80\x40\x00", 3)) + Message(4, Word(300)) +
                          BlockMessage(6, 7, 16384, 16384) + BlockMessage(8, 7, 16384, 16384) + Message(3) +
                          Word(0) + Message(253, "d2:RVi2255159318e1:T1:Ee")));
  // The keep-alive counts as a packet although it has no id.
  EXPECT_EQ(rig.mConnection->PacketsSent(), 7u);
}

// A socket that said it was writable and then would block (a shaped one
// without credit) takes nothing: the connection waits and sends the same
// frames later, whole, instead of taking it for a peer that went away.
TEST(BTPeerConnection, AWriteThatWouldBlockIsTriedAgain) {
  for (int refusals : {1, 3}) {
    SCOPED_TRACE(refusals);
    WireRig rig;
    rig.mOut->RefuseWrites(refusals);
    ASSERT_EQ(rig.mConnection->SendHave(300), NS_OK);
    ASSERT_EQ(rig.mConnection->Unchoke(), NS_OK);
    // Two pumps more than there are refusals, so both frames have time to go out.
    for (int i = 0; i < refusals + 2; ++i) rig.Pump();
    EXPECT_FALSE(rig.mConnection->IsClosed());
    EXPECT_TRUE(rig.mHost->mDisconnects.empty());
    EXPECT_EQ(bttest::HexOf(rig.mOut->Take()), bttest::HexOf(Message(4, Word(300)) + Message(1)));
    // Refused attempts are not counted: two frames, two packets.
    EXPECT_EQ(rig.mConnection->PacketsSent(), 2u);
  }
}

TEST(BTPeerConnection, KeepAliveAfter120QuietSeconds) {
  bttest::ManualClock clock(1000 * kSecond);
  WireRig rig;
  // 119 s after the start at 1000 s, one second short of the limit.
  EXPECT_EQ(rig.mConnection->KeepAlive(1119 * kSecond), NS_OK);
  rig.Pump();
  EXPECT_TRUE(rig.mOut->Take().empty());
  EXPECT_EQ(rig.mConnection->KeepAlive(1120 * kSecond), NS_OK);
  rig.Pump();
  EXPECT_EQ(rig.mOut->Take(), Word(0));
  // Output resets the quiet spell.
  clock.SetSeconds(1200);
  rig.mConnection->SendHave(1);
  rig.Pump();
  rig.mOut->Take();
  rig.mConnection->KeepAlive(1300 * kSecond);
  rig.Pump();
  EXPECT_TRUE(rig.mOut->Take().empty());
  rig.mConnection->KeepAlive(1320 * kSecond);
  rig.Pump();
  EXPECT_EQ(rig.mOut->Take(), Word(0));
}

TEST(BTPeerConnection, UploadReportFollowsWrittenUnchokeAndChoke) {
  // 20 pieces of 262144 bytes, with the last one 1000 bytes short.
  nsRefPtr<RecordingHost> host = new RecordingHost(20, 262144, 1000);
  host->mUploadReports = true;
  WireRig rig(host);
  // A report needs both the peer's interest and our unchoke, and the unchoke counts from when it
  // is written.
  rig.Feed(Message(2));
  EXPECT_TRUE(host->mMonitors.empty());  // we still choke
  rig.mOut->SetRoom(0);
  rig.mConnection->Unchoke();
  rig.Pump();
  EXPECT_TRUE(host->mMonitors.empty());  // not written yet
  rig.mOut->SetRoom(size_t(-1));
  rig.Pump();
  ASSERT_EQ(host->mMonitors.size(), 1u);
  rig.Feed(Message(4, Word(0)) + Message(4, Word(19)));
  auto& monitor = host->mMonitors[0];
  ASSERT_EQ(monitor->mProgress.size(), 2u);
  EXPECT_EQ(monitor->mProgress[0], 262144u);
  // Piece 19 is the short last one: 262144 + 261144 = 523288 bytes.
  EXPECT_EQ(monitor->mProgress[1], 2u * 262144 - 1000);
  rig.mConnection->Choke();
  rig.Pump();
  EXPECT_EQ(monitor->mStops, 1);
}

TEST(BTPeerConnection, DisconnectedOnceWithWhoEndedIt) {
  {
    WireRig rig;
    ASSERT_EQ(rig.mConnection->Close(), NS_OK);
    rig.Pump();
    // The host gets code 1 when we close and 3 when the peer does.
    EXPECT_EQ(rig.mHost->mDisconnects, std::vector<nsresult>{nsresult(1)});
    // A second Close is refused and must not tell the host again.
    EXPECT_EQ(rig.mConnection->Close(), NS_ERROR_NOT_CONNECTED);
    rig.Pump();
    EXPECT_EQ(rig.mHost->mDisconnects.size(), 1u);
  }
  {
    WireRig rig;
    rig.mIn->Feed(Word(0));
    rig.mIn->PeerCloses();
    rig.Pump();
    EXPECT_EQ(rig.mHost->mDisconnects, std::vector<nsresult>{nsresult(3)});
    // What arrived before the peer went away is still handled.
    EXPECT_EQ(rig.mConnection->PacketsReceived(), 1u);
  }
  {
    // The peer goes while we write, and we close too.
    WireRig rig;
    rig.mOut->PeerCloses();
    rig.mConnection->SendHave(1);
    rig.mConnection->Close();
    rig.Pump();
    // The failed write and our own Close both lead to the end, and the host may hear of it just
    // once. Which code it gets is left open here.
    EXPECT_EQ(rig.mHost->mDisconnects.size(), 1u);
  }
}

TEST(BTPeerConnection, InitRefusesMissingObjects) {
  nsRefPtr<ovBTPeerConnection> connection = new ovBTPeerConnection();
  nsRefPtr<bttest::FakeInput> in = new bttest::FakeInput();
  // The input is the one real object, so the refusal comes from the missing ones.
  EXPECT_EQ(connection->Init(nsCString("A"), nsCString(), nullptr, nullptr, in, nullptr, nullptr),
            NS_ERROR_INVALID_ARG);
}

}  // namespace
