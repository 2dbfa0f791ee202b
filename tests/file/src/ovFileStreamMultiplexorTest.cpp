// The stream multiplexors and the multiplexed opener: reads, writes and
// seeks across part borders (tables over parts of 10, 0 and 20 bytes),
// short parts, flush and close results, and several files written and
// read as one through the opener, against a byte-array model.
#include <atomic>
#include <random>
#include <thread>

#include "FileTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "ovIInputFileStreamMultiplexor.h"
#include "ovILocalFileStreamOpener.h"
#include "ovIMultiplexedStreamOpener.h"
#include "ovIOutputFileStreamMultiplexor.h"

namespace filetest {
namespace {

// Checks streams that present several part streams as one run of bytes with its own position. Most
// multiplexor tests build Parts, join them with Over, seek, and then look at both the bytes moved
// and the counters kept by the fake parts. The opener tests go one level up: parts are registered
// once with AddPart, and the streams handed out afterwards share those part streams while keeping
// separate positions. With the two strings here, positions 0 to 9 fall in the first part, 10 to 29
// in the second, and 30 is the end.
const std::string kFirst = "abcdefghij";
const std::string kSecond = "ABCDEFGHIJKLMNOPQRST";

// Creates a component by contract ID. A failed creation is recorded with the ID but does not stop
// the test, so a caller that goes on to use the pointer may still meet a null one.
template <class T>
nsCOMPtr<T> Make(const char* aContractID) {
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<T> object = do_CreateInstance(aContractID, &rv);
  EXPECT_EQ(rv, NS_OK) << aContractID;
  return object;
}

// Fresh fakes for one case, since writes, calls and injected results leave traces in them. The
// middle part holds text but is added with length 0, so a multiplexor that went by the stream's
// content instead of the stated length would show up in the results.
struct Parts {
  nsRefPtr<FakePart> first = new FakePart(kFirst);
  nsRefPtr<FakePart> empty = new FakePart("never read");
  nsRefPtr<FakePart> second = new FakePart(kSecond);
};

// Joins the three parts into a multiplexor of either direction, with a total of 30. The same
// FakePart objects can sit under an input and an output multiplexor at once. The cast picks one
// interface because FakePart is both an input and an output stream, which makes a direct
// conversion to nsISupports ambiguous; the output multiplexor therefore has to query for the
// interface it needs.
template <class MuxT>
nsCOMPtr<MuxT> Over(const Parts& aParts, const char* aContractID) {
  nsCOMPtr<MuxT> mux = Make<MuxT>(aContractID);
  EXPECT_EQ(mux->AddStream(static_cast<nsIInputStream*>(aParts.first.get()), 10), NS_OK);
  EXPECT_EQ(mux->AddStream(static_cast<nsIInputStream*>(aParts.empty.get()), 0), NS_OK);
  EXPECT_EQ(mux->AddStream(static_cast<nsIInputStream*>(aParts.second.get()), 20), NS_OK);
  return mux;
}

PRInt64 TellOf(nsISupports* aStream) {
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(aStream);
  // Starts at -1, which is no valid position, so a Tell that fails or sets nothing cannot pass for
  // position 0.
  PRInt64 at = -1;
  EXPECT_EQ(seekable->Tell(&at), NS_OK);
  return at;
}

// One read: seek to at, ask for count, then expect exactly bytes and the position after. The
// position advances by the bytes delivered, not by those asked for: at 25 with count 100 only 5
// remain, so after is 30.
struct ReadCase {
  PRInt64 at;
  PRUint32 count;
  std::string bytes;
  PRInt64 after;
};

TEST(InputFileStreamMultiplexor, ReadsAcrossParts) {
  // The cases sit on the borders. Reading 2 at 9 takes "j" from the first part and "A" from the
  // second, passing over the empty part between them. Reading at 30 is a success with 0 bytes,
  // which is how the end is told, and a count of 0 leaves the position at 4.
  const ReadCase cases[] = {
      {5, 15, "fghij" + kSecond.substr(0, 10), 20},
      {0, 30, kFirst + kSecond, 30},
      {0, 7, "abcdefg", 7},
      {9, 2, "jA", 11},
      {10, 3, "ABC", 13},
      {25, 100, "PQRST", 30},
      {30, 10, "", 30},
      {4, 0, "", 4},
  };
  for (const ReadCase& c : cases) {
    Parts parts;
    nsCOMPtr<ovIInputFileStreamMultiplexor> mux =
        Over<ovIInputFileStreamMultiplexor>(parts, OV_INPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
    nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mux);
    ASSERT_TRUE(seekable);
    ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, c.at), NS_OK);
    // The extra '?' lies beyond what Read may fill. If Read left n at 12345, substr would clip to
    // the whole buffer, '?' included, and the comparison would fail.
    std::string buf(c.count + 1, '?');
    PRUint32 n = 12345;
    ASSERT_EQ(mux->Read(buf.data(), c.count, &n), NS_OK) << c.at << "+" << c.count;
    EXPECT_EQ(buf.substr(0, n), c.bytes) << c.at << "+" << c.count;
    EXPECT_EQ(TellOf(mux), c.after) << c.at << "+" << c.count;
    // A part of length 0 must be skipped without being touched, even when the read starts at 10,
    // where it and the second part both begin.
    EXPECT_EQ(parts.empty->mCalls, 0);
  }
}

// Five bytes at 8 split into "12" for offsets 8 and 9 of the first part and "345" for offsets 0 to
// 2 of the second. A multiplexor cannot grow its last part: from 28 only 2 of 3 bytes fit, and at
// 30 a write succeeds with 0 written. Callers must therefore compare the written count with what
// they asked for, as NS_OK alone does not mean that all of it was taken.
TEST(OutputFileStreamMultiplexor, WritesAcrossParts) {
  Parts parts;
  nsCOMPtr<ovIOutputFileStreamMultiplexor> mux =
      Over<ovIOutputFileStreamMultiplexor>(parts, OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(mux);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 8), NS_OK);
  PRUint32 n = 0;
  ASSERT_EQ(mux->Write("12345", 5, &n), NS_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(parts.first->mBytes, "abcdefgh12");
  EXPECT_EQ(parts.second->mBytes, "345DEFGHIJKLMNOPQRST");
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_END, -2), NS_OK);
  ASSERT_EQ(mux->Write("xyz", 3, &n), NS_OK);
  EXPECT_EQ(n, 2u);  // the last part ends the data
  EXPECT_EQ(parts.second->mBytes, "345DEFGHIJKLMNOPQRxy");
  ASSERT_EQ(mux->Write("more", 4, &n), NS_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(TellOf(mux), 30);
  EXPECT_EQ(parts.empty->mCalls, 0);
}

// One seek tried on both multiplexors. They agree on seeks that succeed and on targets before 0,
// but a target past the total gives NS_ERROR_NOT_IMPLEMENTED from input and NS_ERROR_INVALID_ARG
// from output, hence the two result fields.
struct SeekCase {
  PRInt32 whence;
  PRInt64 offset;
  nsresult input, output;  // what each multiplexor answers
  PRInt64 after;           // from position 12
};

TEST(FileStreamMultiplexors, SeekStaysInsideTheTotal) {
  // From 12, a relative 5 lands on 17 and -12 on 0, while -13 would give -1 and is refused. The
  // end itself, 30, is a valid position and 31 is not. INT64_MAX relative to 12 does not fit in 64
  // signed bits, so it has to be refused as past the end instead of wrapping to a negative
  // position. The whence value 3 is none of the three known ones.
  const SeekCase cases[] = {
      {nsISeekableStream::NS_SEEK_SET, 0, NS_OK, NS_OK, 0},
      {nsISeekableStream::NS_SEEK_SET, 30, NS_OK, NS_OK, 30},
      {nsISeekableStream::NS_SEEK_SET, 31, NS_ERROR_NOT_IMPLEMENTED, NS_ERROR_INVALID_ARG, 12},
      {nsISeekableStream::NS_SEEK_CUR, 5, NS_OK, NS_OK, 17},
      {nsISeekableStream::NS_SEEK_CUR, -12, NS_OK, NS_OK, 0},
      {nsISeekableStream::NS_SEEK_CUR, -13, NS_ERROR_INVALID_ARG, NS_ERROR_INVALID_ARG, 12},
      {nsISeekableStream::NS_SEEK_CUR, INT64_MAX, NS_ERROR_NOT_IMPLEMENTED, NS_ERROR_INVALID_ARG, 12},
      {nsISeekableStream::NS_SEEK_END, -5, NS_OK, NS_OK, 25},
      {nsISeekableStream::NS_SEEK_END, 1, NS_ERROR_NOT_IMPLEMENTED, NS_ERROR_INVALID_ARG, 12},
      {nsISeekableStream::NS_SEEK_SET, INT64_MIN, NS_ERROR_INVALID_ARG, NS_ERROR_INVALID_ARG, 12},
      {3, 0, NS_ERROR_INVALID_ARG, NS_ERROR_INVALID_ARG, 12},
  };
  for (const SeekCase& c : cases) {
    Parts parts;
    // The temporaries returned by Over live until the end of this declaration, by which time the
    // array holds its own references.
    nsCOMPtr<nsISupports> muxes[2] = {
        Over<ovIInputFileStreamMultiplexor>(parts, OV_INPUTFILESTREAMMULTIPLEXOR_CONTRACTID).get(),
        Over<ovIOutputFileStreamMultiplexor>(parts, OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID).get()};
    for (int i = 0; i < 2; ++i) {
      nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(muxes[i]);
      // Restarts from 12 before the tried seek, so that a refused seek can be seen to leave the
      // position alone.
      ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 12), NS_OK);
      EXPECT_EQ(seekable->Seek(c.whence, c.offset), i == 0 ? c.input : c.output)
          << (i == 0 ? "input " : "output ") << c.whence << " " << c.offset;
      EXPECT_EQ(TellOf(muxes[i]), c.after) << c.whence << " " << c.offset;
    }
    // Seeking alone moves no part.
    EXPECT_EQ(parts.first->mCalls + parts.second->mCalls, 0);
  }
}

// A part that moves fewer bytes than its stated length promises is an error, unlike running out at
// the total, which is a success with a smaller count. Going on would put later bytes at the wrong
// place.
TEST(FileStreamMultiplexors, ShortPartsFailInTheMiddle) {
  // Ten bytes from 0 fill the first part, from 5 they straddle the border, and from 12 they lie
  // wholly in the second part.
  for (const PRUint32 at : {0u, 5u, 12u}) {
    Parts parts;
    parts.first->mShortBy = 1;
    parts.second->mShortBy = 1;
    nsCOMPtr<ovIInputFileStreamMultiplexor> in =
        Over<ovIInputFileStreamMultiplexor>(parts, OV_INPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
    nsCOMPtr<ovIOutputFileStreamMultiplexor> out =
        Over<ovIOutputFileStreamMultiplexor>(parts, OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
    nsCOMPtr<nsISeekableStream> inSeek = do_QueryInterface(in), outSeek = do_QueryInterface(out);
    ASSERT_EQ(inSeek->Seek(nsISeekableStream::NS_SEEK_SET, at), NS_OK);
    ASSERT_EQ(outSeek->Seek(nsISeekableStream::NS_SEEK_SET, at), NS_OK);
    char buf[30];
    PRUint32 n = 777;
    EXPECT_EQ(in->Read(buf, 10, &n), NS_ERROR_UNEXPECTED) << at;
    EXPECT_EQ(out->Write(buf, 10, &n), NS_ERROR_UNEXPECTED) << at;
    EXPECT_EQ(n, 777u);  // not set on failure
  }
}

TEST(FileStreamMultiplexors, RefuseBadArgumentsAndUnseekableParts) {
  nsCOMPtr<ovIInputFileStreamMultiplexor> in = Make<ovIInputFileStreamMultiplexor>(
      OV_INPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
  nsCOMPtr<ovIOutputFileStreamMultiplexor> out = Make<ovIOutputFileStreamMultiplexor>(
      OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
  EXPECT_EQ(in->AddStream(nullptr, 5), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(out->AddStream(nullptr, 5), NS_ERROR_INVALID_ARG);
  nsRefPtr<FakePart> fake = new FakePart("0123456789");
  nsISupports* part = static_cast<nsIInputStream*>(fake.get());
  // The length is only added up here and not compared with the ten bytes the fake holds. It leaves
  // room for 5 more, so adding 6 would bring the total to INT64_MAX + 1, which a signed seek
  // position cannot express.
  ASSERT_EQ(in->AddStream(part, PRUint64(INT64_MAX) - 5), NS_OK);
  EXPECT_EQ(in->AddStream(part, 6), NS_ERROR_INVALID_ARG);  // positions would overflow
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(in);
  EXPECT_EQ(seekable->Tell(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(seekable->SetEOF(), NS_ERROR_NOT_IMPLEMENTED);
  PRUint32 n = 0;
  char buf[4];
  EXPECT_EQ(in->Read(nullptr, 4, &n), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(in->Read(buf, 4, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(out->Write(nullptr, 4, &n), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(in->Available(&n), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(in->ReadSegments(nullptr, nullptr, 4, &n), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(out->WriteFrom(nullptr, 4, &n), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(out->WriteSegments(nullptr, nullptr, 4, &n), NS_ERROR_NOT_IMPLEMENTED);
  // Starts as true so that the check below proves the call wrote its answer.
  PRBool nonBlocking = PR_TRUE;
  EXPECT_EQ(in->IsNonBlocking(&nonBlocking), NS_OK);
  EXPECT_FALSE(nonBlocking);

  // A part is checked when it is reached, not when it is added.
  nsCOMPtr<ovIInputFileStreamMultiplexor> pipeLike = Make<ovIInputFileStreamMultiplexor>(
      OV_INPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
  ASSERT_EQ(pipeLike->AddStream(part, 10), NS_OK);
  nsRefPtr<UnseekablePart> unseekable = new UnseekablePart();
  ASSERT_EQ(pipeLike->AddStream(unseekable.get(), 10), NS_OK);
  ASSERT_EQ(pipeLike->Read(buf, 4, &n), NS_OK);
  EXPECT_EQ(std::string(buf, n), "0123");
  char rest[16];
  // Six bytes are left in the first part, but the request for 16 runs on into the second, which
  // lacks the seek interface. The whole read then fails instead of returning the six.
  EXPECT_EQ(pipeLike->Read(rest, 16, &n), NS_ERROR_NO_INTERFACE);
  // An input stream is no part of an output multiplexor.
  ASSERT_EQ(out->AddStream(unseekable.get(), 3), NS_OK);
  // The null part was refused earlier, so this input-only stream is the first part the write
  // reaches.
  EXPECT_EQ(out->Write("abc", 3, &n), NS_ERROR_NO_INTERFACE);
}

// A failing part does not stop the flush, and the zero-length part is flushed too, unlike in reads
// and writes. Failures are combined bit by bit: one failure comes back unchanged because NS_OK is
// 0, but two different ones may give a value that is neither code. Callers can test the result for
// failure but should not compare it with a particular error.
TEST(OutputFileStreamMultiplexor, FlushReachesEveryPartAndOrsFailures) {
  struct FlushCase {
    nsresult first, second;
    nsresult expected;
  };
  const FlushCase cases[] = {
      {NS_OK, NS_OK, NS_OK},
      {NS_ERROR_FILE_NO_DEVICE_SPACE, NS_OK, NS_ERROR_FILE_NO_DEVICE_SPACE},
      {NS_ERROR_FILE_NO_DEVICE_SPACE, NS_ERROR_FILE_ACCESS_DENIED,
       nsresult(PRUint32(NS_ERROR_FILE_NO_DEVICE_SPACE) | PRUint32(NS_ERROR_FILE_ACCESS_DENIED))},
  };
  for (const FlushCase& c : cases) {
    Parts parts;
    parts.first->mFlushResult = c.first;
    parts.second->mFlushResult = c.second;
    nsCOMPtr<ovIOutputFileStreamMultiplexor> out =
        Over<ovIOutputFileStreamMultiplexor>(parts, OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
    EXPECT_EQ(out->Flush(), c.expected) << unsigned(c.first) << " " << unsigned(c.second);
    EXPECT_EQ(parts.first->mFlushes, 1);
    EXPECT_EQ(parts.empty->mFlushes, 1);
    EXPECT_EQ(parts.second->mFlushes, 1);
  }
  // A part that is no output stream counts as not initialised.
  nsCOMPtr<ovIOutputFileStreamMultiplexor> out = Make<ovIOutputFileStreamMultiplexor>(
      OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
  nsRefPtr<FakePart> failing = new FakePart();
  failing->mFlushResult = NS_ERROR_FILE_ACCESS_DENIED;
  nsRefPtr<UnseekablePart> inputOnly = new UnseekablePart();
  ASSERT_EQ(out->AddStream(static_cast<nsIOutputStream*>(failing.get()), 1), NS_OK);
  ASSERT_EQ(out->AddStream(inputOnly.get(), 1), NS_OK);
  // The failing part comes first and the input-only one second, so both results appear in the
  // combined value and the first failure did not end the loop.
  EXPECT_EQ(out->Flush(), nsresult(PRUint32(NS_ERROR_FILE_ACCESS_DENIED) | PRUint32(NS_ERROR_NOT_INITIALIZED)));
}

// Unlike Flush, Close does not combine codes: the failure of the part added earliest wins, here
// that of the zero-length part over the later NS_ERROR_FAILURE. The close counts are 2 because
// both multiplexors close the same three parts.
TEST(FileStreamMultiplexors, CloseReachesEveryPartAndAnswersTheFirstFailure) {
  Parts parts;
  parts.empty->mCloseResult = NS_ERROR_FILE_ACCESS_DENIED;
  parts.second->mCloseResult = NS_ERROR_FAILURE;
  nsCOMPtr<ovIInputFileStreamMultiplexor> in =
      Over<ovIInputFileStreamMultiplexor>(parts, OV_INPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
  nsCOMPtr<ovIOutputFileStreamMultiplexor> out =
      Over<ovIOutputFileStreamMultiplexor>(parts, OV_OUTPUTFILESTREAMMULTIPLEXOR_CONTRACTID);
  EXPECT_EQ(in->Close(), NS_ERROR_FILE_ACCESS_DENIED);
  EXPECT_EQ(out->Close(), NS_ERROR_FILE_ACCESS_DENIED);
  EXPECT_EQ(parts.first->mCloses, 2);
  EXPECT_EQ(parts.empty->mCloses, 2);
  EXPECT_EQ(parts.second->mCloses, 2);
}

// Files of a torrent through one file opener each, added to a multiplexed
// opener: random chunks written in random order through fresh output
// multiplexors, then random reads through two input multiplexors taking
// turns on the same part streams, all against one byte array.
class MultiplexedStreamOpenerFiles : public ::testing::Test {
 protected:
  // The order matters for a file. The lock wrapper goes in before SetFile, which fails without
  // one, and the output stream is opened before the input stream, because opening for output
  // creates the folder and the file while opening a missing file for input fails. The per-file
  // openers go away at the end of each turn; their streams live on in mOpener.
  void SetUp() override {
    mOpener = Make<ovIMultiplexedStreamOpener>(OV_MUXSTREAMOPENER_CONTRACTID);
    ASSERT_TRUE(mOpener);
    ASSERT_EQ(mOpener->SetLockWrapper(mLock.Wrapper()), NS_OK);
    for (size_t i = 0; i < std::size(kLengths); ++i) {
      nsCOMPtr<ovILocalFileStreamOpener> file = Make<ovILocalFileStreamOpener>(OV_FILESTREAMOPENER_CONTRACTID);
      ASSERT_EQ(file->SetLockWrapper(mLock.Wrapper()), NS_OK);
      ASSERT_EQ(file->SetFile(LocalFile(Path(i))), NS_OK);
      nsCOMPtr<nsIOutputStream> out;
      ASSERT_EQ(file->OpenOutputStream(getter_AddRefs(out)), NS_OK);
      nsCOMPtr<nsIInputStream> in;
      ASSERT_EQ(file->OpenInputStream(getter_AddRefs(in)), NS_OK);
      ASSERT_EQ(mOpener->AddPart(in, out, kLengths[i]), NS_OK);
      mTotal += kLengths[i];
    }
  }

  std::string Path(size_t aIndex) const { return mDir / ("Trip/file" + std::to_string(aIndex)); }

  // The total is 70636 and the files start at 0, 1000, 1000, 5097 and 5100. The empty file shares
  // its start with the next one, and the 3-byte file is small enough for one chunk or read to span
  // it and both neighbours.
  static constexpr PRUint64 kLengths[] = {1000, 0, 4097, 3, 65536};
  TempDir mDir;
  OwnerLock mLock;
  // Declared after the folder and the lock, so it is destroyed before them and lets go of its
  // streams while both still exist.
  nsCOMPtr<ovIMultiplexedStreamOpener> mOpener;
  PRUint64 mTotal = 0;
};

TEST_F(MultiplexedStreamOpenerFiles, WritesAndReadsAsOneRun) {
  // A fixed seed, so a failure can be repeated.
  std::mt19937 random(22);
  std::string model(mTotal, '\0');
  for (char& c : model) c = char(random());
  // Chunks of the model in random order, each through its own multiplexor.
  std::vector<std::pair<PRUint64, PRUint32>> chunks;
  // Cuts the model into adjoining chunks of 1 to 3000 bytes, the last one clipped to what remains:
  // with 636 bytes left, a draw of 2000 becomes 636. Every byte belongs to exactly one chunk, so
  // the files must equal the model whatever order the shuffle gives.
  for (PRUint64 at = 0; at < mTotal;) {
    PRUint32 n = PRUint32(std::min<PRUint64>(1 + random() % 3000, mTotal - at));
    chunks.emplace_back(at, n);
    at += n;
  }
  std::shuffle(chunks.begin(), chunks.end(), random);
  for (const auto& [at, n] : chunks) {
    nsCOMPtr<nsIOutputStream> out;
    ASSERT_EQ(mOpener->OpenOutputStream(getter_AddRefs(out)), NS_OK);
    nsCOMPtr<ovIOutputFileStreamMultiplexor> mux = do_QueryInterface(out);
    ASSERT_TRUE(mux);
    nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(out);
    // A new multiplexor has its own position, but the part streams beneath were left elsewhere by
    // the previous chunk, so it has to place them itself before writing.
    ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, PRInt64(at)), NS_OK);
    PRUint32 written = 0;
    ASSERT_EQ(out->Write(model.data() + at, n, &written), NS_OK);
    ASSERT_EQ(written, n);
    // The part streams stay open in mOpener, so the file comparison below relies on this flush and
    // not on a close.
    ASSERT_EQ(out->Flush(), NS_OK);
  }
  // Running start of each file within the model. It does not move over the empty file, whose
  // expected content is the empty string.
  PRUint64 start = 0;
  for (size_t i = 0; i < std::size(kLengths); ++i) {
    EXPECT_EQ(ReadFile(Path(i)), model.substr(start, kLengths[i])) << i;
    start += kLengths[i];
  }

  nsCOMPtr<nsIInputStream> readers[2];
  ASSERT_EQ(mOpener->OpenInputStream(getter_AddRefs(readers[0])), NS_OK);
  ASSERT_EQ(mOpener->OpenInputStream(getter_AddRefs(readers[1])), NS_OK);
  ASSERT_NE(readers[0].get(), readers[1].get());
  PRInt64 positions[2] = {0, 0};
  std::string buf(9000, '\0');
  // The readers alternate, and about two steps in three go on without a seek. Such a read succeeds
  // only if the reader puts the shared part streams back to its own position after the other one
  // moved them.
  for (int step = 0; step < 300; ++step) {
    int r = step % 2;
    nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(readers[r]);
    if (random() % 3 == 0) {
      // The + 1 lets the draw include the end itself, where the next read must give 0 bytes.
      positions[r] = PRInt64(random() % (mTotal + 1));
      ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, positions[r]), NS_OK);
    }
    PRUint32 count = random() % 9000;
    PRUint32 n = 0;
    ASSERT_EQ(readers[r]->Read(buf.data(), count, &n), NS_OK) << step;
    // Only the end of the data may shorten a read, never a border between files: at 70000 a
    // request for 8000 gives 636.
    PRUint32 expected = PRUint32(std::min<PRUint64>(count, mTotal - PRUint64(positions[r])));
    ASSERT_EQ(n, expected) << step;
    ASSERT_EQ(buf.substr(0, n), model.substr(PRUint64(positions[r]), n)) << step;
    positions[r] += n;
    ASSERT_EQ(TellOf(readers[r]), positions[r]);
  }
}

TEST(MultiplexedStreamOpener, RefusesMissingStreamsAndWrapper) {
  nsCOMPtr<ovIMultiplexedStreamOpener> opener = Make<ovIMultiplexedStreamOpener>(OV_MUXSTREAMOPENER_CONTRACTID);
  nsRefPtr<FakePart> part = new FakePart("xyz");
  EXPECT_EQ(opener->AddPart(part, nullptr, 3), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(opener->AddPart(nullptr, part, 3), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIAutoLockWrapper> wrapper;
  EXPECT_EQ(opener->GetLockWrapper(getter_AddRefs(wrapper)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIAutoLockWrapper> empty = do_CreateInstance(OV_AUTOLOCKWRAPPER_CONTRACTID);
  // A wrapper that holds no lock is refused, whereas null further down is accepted and clears the
  // wrapper.
  EXPECT_EQ(opener->SetLockWrapper(empty), NS_ERROR_NOT_AVAILABLE);
  OwnerLock lock;
  ASSERT_EQ(opener->SetLockWrapper(lock.Wrapper()), NS_OK);
  ASSERT_EQ(opener->GetLockWrapper(getter_AddRefs(wrapper)), NS_OK);
  EXPECT_EQ(wrapper.get(), lock.Wrapper());
  EXPECT_EQ(opener->SetLockWrapper(nullptr), NS_OK);
  EXPECT_EQ(opener->GetLockWrapper(getter_AddRefs(wrapper)), NS_ERROR_NOT_AVAILABLE);

  // Without parts the streams hold nothing; the refused parts were not kept.
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(opener->OpenInputStream(getter_AddRefs(in)), NS_OK);
  char buf[4];
  // Starts at 9 so that the 0 below must have been written by Read.
  PRUint32 n = 9;
  ASSERT_EQ(in->Read(buf, 4, &n), NS_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(part->mCalls, 0);
}

// A torrent's files are added while other threads open streams and swap
// the wrapper: every multiplexor sees a whole prefix of the parts.
TEST(MultiplexedStreamOpener, PartsAddedWhileOthersOpen) {
  // Each part has length 1, so the position after seeking to the end equals the number of parts a
  // stream was given. That lets one number show whether the stream got a consistent list.
  nsCOMPtr<ovIMultiplexedStreamOpener> opener = Make<ovIMultiplexedStreamOpener>(OV_MUXSTREAMOPENER_CONTRACTID);
  OwnerLock lock;
  nsRefPtr<FakePart> part = new FakePart("x");
  constexpr int kParts = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> openers;
  for (int t = 0; t < 2; ++t) {
    // The index is captured by value because the loop variable changes; the rest is shared by
    // reference, so the threads must be joined before those locals go.
    openers.emplace_back([&, t] {
      PRInt64 last = 0;
      while (!done) {
        nsCOMPtr<nsISupports> stream;
        nsresult rv = NS_OK;
        if (t == 0) {
          nsCOMPtr<nsIInputStream> in;
          rv = opener->OpenInputStream(getter_AddRefs(in));
          stream = in;
        } else {
          nsCOMPtr<nsIOutputStream> out;
          rv = opener->OpenOutputStream(getter_AddRefs(out));
          stream = out;
        }
        nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(stream);
        PRInt64 total = -1;
        // AddPart only appends, so a thread must not see the total shrink between two opens, nor
        // exceed kParts.
        if (NS_FAILED(rv) || !seekable || NS_FAILED(seekable->Seek(nsISeekableStream::NS_SEEK_END, 0)) ||
            NS_FAILED(seekable->Tell(&total)) || total < last || total > kParts) {
          ++bad;
        }
        last = total;
        // One thread sets the wrapper while the other clears it. Getting either the owner's
        // wrapper or none is right, so the result of GetLockWrapper is not checked, only that no
        // other pointer comes back.
        opener->SetLockWrapper(t == 0 ? lock.Wrapper() : nullptr);
        nsCOMPtr<ovIAutoLockWrapper> wrapper;
        opener->GetLockWrapper(getter_AddRefs(wrapper));
        if (wrapper && wrapper.get() != lock.Wrapper()) ++bad;
      }
    });
  }
  int refused = 0;
  for (int i = 0; i < kParts; ++i) {
    // The same fake serves as input and output of all 3000 parts, which works because the threads
    // only seek and ask for the position.
    if (opener->AddPart(part, part, 1) != NS_OK) ++refused;
  }
  // Set only after the last part is added, so the openers keep running throughout the additions.
  // The counters are read after the joins, when no thread can change them any more.
  done = true;
  for (auto& t : openers) t.join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(bad, 0);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(opener->OpenInputStream(getter_AddRefs(in)), NS_OK);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(in);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_END, 0), NS_OK);
  EXPECT_EQ(TellOf(in), kParts);
}

}  // namespace
}  // namespace filetest
