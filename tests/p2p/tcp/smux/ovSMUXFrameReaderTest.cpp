// The frame reader fed a master connection's bytes in pieces: the same
// frames whatever the cuts, headers held until whole, back-pressure,
// sweeps and the acceptor's signature check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "p2p/tcp/smux/ovSMUXFrameReader.h"

namespace {

// Builds the bytes by hand, so the reader is checked against the wire layout and not against the
// project's own encoder. The short form keeps the length in the bits from 14 up: Frame(2, "hello")
// is 5 << 14 | 2 = 0x14002, sent as 00 01 40 02. That leaves 18 bits, so a payload of 262144 bytes
// or more needs aLong, which sets 0x2000 and puts the length in a second word.
std::string Frame(PRUint32 aFirst, const std::string& aPayload = std::string(), bool aLong = false) {
  std::string out;
  auto put = [&](PRUint32 aWord) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(aWord >> shift));
  };
  if (aLong) {
    put(aFirst | 0x2000);
    put(PRUint32(aPayload.size()));
  } else {
    put(aFirst | (PRUint32(aPayload.size()) << 14));
  }
  return out + aPayload;
}

// Records what the reader hands out; delivers to even channels, sweeps
// odd ones; takes at most mRoom bytes before holding back.
class Recorder final : public ovSMUXFrameReader::Sink {
 public:
  // The event reads H type:channel:length, so a payload header of 5 bytes for channel 2 gives
  // "H0:2:5". Channel 99 stands for a dispatch that fails; its header is still recorded first.
  nsresult OnHeader(const ovSMUXHeader& aHeader, bool* aDeliver) override {
    mEvents.push_back("H" + std::to_string(aHeader.mType) + ":" + std::to_string(aHeader.mChannel) + ":" +
                      std::to_string(aHeader.mLength));
    *aDeliver = aHeader.mChannel % 2 == 0;
    return aHeader.mChannel == 99 ? NS_ERROR_ABORT : NS_OK;
  }
  // Failure is tested before room, so a failing channel fails even when it could take bytes. With
  // no room left aTaken stays untouched; with some room a partial count and NS_OK come back, and
  // the reader has to offer the rest again.
  nsresult OnPayload(PRUint8 aChannel, const char* aBytes, PRUint32 aCount, PRUint32* aTaken) override {
    if (aChannel == mFailing) return NS_ERROR_FAILURE;
    const PRUint32 n = std::min(aCount, mRoom);
    if (n == 0) return NS_BASE_STREAM_WOULD_BLOCK;
    mPayload[aChannel].append(aBytes, n);
    mRoom -= n;
    *aTaken = n;
    return NS_OK;
  }
  void OnPayloadDone(PRUint8 aChannel) override { mEvents.push_back("D" + std::to_string(aChannel)); }

  std::vector<std::string> mEvents;
  std::string mPayload[256];
  PRUint32 mRoom = 0xFFFFFFFFu;
  // Zero means that no channel fails, since the tests deliver payload to even channels from 2 up.
  PRUint8 mFailing = 0;
};

// Feeds aBytes in pieces of aPiece bytes (each piece as often as needed).
nsresult Feed(ovSMUXFrameReader& aReader, const std::string& aBytes, size_t aPiece) {
  for (size_t at = 0; at < aBytes.size();) {
    const PRUint32 n = PRUint32(std::min(aPiece, aBytes.size() - at));
    PRUint32 taken = 0;
    nsresult rv = aReader.Consume(aBytes.data() + at, n, &taken);
    if (NS_FAILED(rv)) return rv;
    EXPECT_EQ(n, taken);
    at += taken;
  }
  return NS_OK;
}

const std::string kBulk(200000, 'b');

// Mixes the cases that could upset the framing: a swept payload (channel 3), one larger than any
// small piece, a long header for a short length (channel 6) and an empty payload (channel 8).
std::string SomeFrames() {
  return Frame(0x1F00) + Frame(0x202) + Frame(2, "hello") + Frame(3, "swept away") + Frame(4, kBulk) +
         Frame(6, "long", true) + Frame(0x402) + Frame(0x803) + Frame(8, "") + Frame(2, "!");
}

TEST(SMUXFrameReader, TheSameFramesWhateverTheCuts) {
  // Channel 3 has its header but no D3, because a swept payload is never reported as done. The
  // empty payload on channel 8 still gives D8.
  const std::vector<std::string> expected = {"H4:0:0",  "H1:2:0", "H0:2:5", "D2",     "H0:3:10", "H0:4:200000",
                                             "D4",      "H0:6:4", "D6",     "H2:2:0", "H3:3:0",  "H0:8:0",
                                             "D8",      "H0:2:1", "D2"};
  // Pieces of 1 and 3 bytes cut through headers, 4 matches a short header exactly, and 1 << 20
  // holds the whole stream of some 200000 bytes in one call.
  for (size_t piece : {size_t(1), size_t(3), size_t(4), size_t(7), size_t(4096), size_t(1) << 20}) {
    Recorder sink;
    ovSMUXFrameReader reader(&sink);
    reader.Start(false, false);
    ASSERT_EQ(NS_OK, Feed(reader, SomeFrames(), piece)) << piece;
    EXPECT_EQ(expected, sink.mEvents) << piece;
    EXPECT_EQ("hello!", sink.mPayload[2]);
    // A plain comparison keeps a failure from printing 200000 bytes; the size is enough to see
    // what went missing.
    EXPECT_TRUE(kBulk == sink.mPayload[4]) << sink.mPayload[4].size();
    EXPECT_EQ("long", sink.mPayload[6]);
    EXPECT_EQ("", sink.mPayload[3]);
    EXPECT_EQ(ovSMUXFrameReader::kHeader, reader.GetState());
  }
}

TEST(SMUXFrameReader, ALongHeaderWaitsForItsSecondWord) {
  Recorder sink;
  ovSMUXFrameReader reader(&sink);
  reader.Start(false, false);
  // 262144 is 1 << 18, the first length that 18 bits cannot hold.
  const std::string frame = Frame(2, std::string(262144, 'x'), true);
  PRUint32 taken = 0;
  ASSERT_EQ(NS_OK, reader.Consume(frame.data(), 4, &taken));
  EXPECT_EQ(4u, taken);
  EXPECT_TRUE(sink.mEvents.empty());
  // Wanted counts down to the end of the header: 4 bytes for the second word, then 1 after three
  // more have come. Until it is whole the sink hears nothing.
  EXPECT_EQ(4u, reader.Wanted());
  ASSERT_EQ(NS_OK, reader.Consume(frame.data() + 4, 3, &taken));
  EXPECT_TRUE(sink.mEvents.empty());
  EXPECT_EQ(1u, reader.Wanted());
  // The rest starts with the last header byte, so the first piece holds 1 byte of header and 4999
  // of payload.
  ASSERT_EQ(NS_OK, Feed(reader, frame.substr(7), 5000));
  EXPECT_EQ((std::vector<std::string>{"H0:2:262144", "D2"}), sink.mEvents);
  EXPECT_EQ(262144u, sink.mPayload[2].size());
}

TEST(SMUXFrameReader, AFullChannelHoldsTheReaderBack) {
  Recorder sink;
  sink.mRoom = 3;
  ovSMUXFrameReader reader(&sink);
  reader.Start(false, false);
  const std::string bytes = Frame(2, "0123456789") + Frame(0x402);
  PRUint32 taken = 0;
  EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK, reader.Consume(bytes.data(), PRUint32(bytes.size()), &taken));
  // The count is valid although the call reports would-block: 4 bytes of header and the 3 that had
  // room. The caller must go on from there, or bytes would be lost or read twice.
  EXPECT_EQ(4u + 3u, taken);
  EXPECT_EQ(ovSMUXFrameReader::kPayload, reader.GetState());
  EXPECT_EQ(7u, reader.Remaining());
  EXPECT_EQ(2, reader.Channel());
  sink.mRoom = 100;
  PRUint32 more = 0;
  // Going on in the middle of a payload repeats no header: the other 7 bytes and the FIN's 4 make
  // 11, and H0:2:10 appears once.
  EXPECT_EQ(NS_OK, reader.Consume(bytes.data() + taken, PRUint32(bytes.size() - taken), &more));
  EXPECT_EQ(bytes.size() - taken, more);
  EXPECT_EQ("0123456789", sink.mPayload[2]);
  EXPECT_EQ((std::vector<std::string>{"H0:2:10", "D2", "H2:2:0"}), sink.mEvents);
}

TEST(SMUXFrameReader, AFailingOrClosedChannelHasTheRestSwept) {
  // Both ways begin with "ab" delivered and 4 bytes of the frame left. Either the owner calls
  // SweepRest, or the sink fails at the next delivery.
  for (bool closedFromAbove : {false, true}) {
    Recorder sink;
    sink.mRoom = 2;
    ovSMUXFrameReader reader(&sink);
    reader.Start(false, false);
    const std::string bytes = Frame(2, "abcdef") + Frame(4, "next");
    PRUint32 taken = 0;
    ASSERT_EQ(NS_BASE_STREAM_WOULD_BLOCK, reader.Consume(bytes.data(), PRUint32(bytes.size()), &taken));
    if (closedFromAbove) {
      reader.SweepRest();
      EXPECT_EQ(ovSMUXFrameReader::kSweep, reader.GetState());
      EXPECT_EQ(4u, reader.Remaining());
    } else {
      // The sink's failure does not come out of Consume: the reader drops the rest of this frame
      // and goes on with channel 4, so one bad channel leaves the others working.
      sink.mFailing = 2;
    }
    sink.mRoom = 100;
    PRUint32 more = 0;
    ASSERT_EQ(NS_OK, reader.Consume(bytes.data() + taken, PRUint32(bytes.size() - taken), &more));
    EXPECT_EQ("ab", sink.mPayload[2]);
    EXPECT_EQ("next", sink.mPayload[4]);
    EXPECT_EQ((std::vector<std::string>{"H0:2:6", "H0:4:4", "D4"}), sink.mEvents);
  }
}

TEST(SMUXFrameReader, TheAcceptorChecksTheSignatureFirst) {
  struct Case {
    bool robust;
    std::string start;
    nsresult result;
  };
  // The third case differs only in its last letter, so the signature has to be compared to its
  // end.
  const Case cases[] = {
      {false, "@ovelandi/smux", NS_OK},
      {true, "@ovelandi/01:smux-rob", NS_OK},
      {false, "@ovelandi/smuX", NS_ERROR_UNEXPECTED},
      {true, "@ovelandi/smux:smux-ro", NS_ERROR_UNEXPECTED},
  };
  for (const Case& c : cases) {
    // One byte at a time spreads the signature over many calls; 64 bytes bring it together with
    // the first frame, which must then be read in the same call.
    for (size_t piece : {size_t(1), size_t(64)}) {
      Recorder sink;
      ovSMUXFrameReader reader(&sink);
      reader.Start(true, c.robust);
      EXPECT_EQ(ovSMUXFrameReader::kSignature, reader.GetState());
      EXPECT_EQ(c.result, Feed(reader, c.start + Frame(0x1F00), piece)) << c.start;
      EXPECT_EQ(NS_SUCCEEDED(c.result) ? 1u : 0u, sink.mEvents.size()) << c.start;
      // A failed master takes nothing more.
      PRUint32 taken = 7;
      if (NS_FAILED(c.result)) {
        // The error is kept, and aTaken is set to 0 even on this path, which the starting value of
        // 7 proves.
        EXPECT_EQ(c.result, reader.Consume("\0\0\0\0", 4, &taken));
        EXPECT_EQ(0u, taken);
      }
    }
  }
}

TEST(SMUXFrameReader, ADispatchFailureStopsTheReader) {
  Recorder sink;
  ovSMUXFrameReader reader(&sink);
  reader.Start(false, false);
  const std::string bytes = Frame(0x200 | 99) + Frame(2, "never");
  PRUint32 taken = 0;
  EXPECT_EQ(NS_ERROR_ABORT, reader.Consume(bytes.data(), PRUint32(bytes.size()), &taken));
  // The header counts as taken although its dispatch failed, and the frame behind it is not
  // touched.
  EXPECT_EQ(4u, taken);
  EXPECT_EQ("", sink.mPayload[2]);
}

}  // namespace
