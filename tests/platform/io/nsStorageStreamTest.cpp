/*
 * Exercises the in-memory storage stream through its public interfaces: bytes go in through the
 * single output stream a storage allows at a time and come back through input streams opened at
 * chosen offsets. Segment sizes are kept small in most tests so that reads and writes cross
 * segment ends, and the maximum is set just around the amount written to pin down where a write is
 * refused. The order of calls matters: a storage needs Init before use, and a writer must be
 * closed before another is opened or the storage is set up again. The tests check results by
 * reading everything back and comparing it with the expected text.
 */
#include <cstring>
#include <string>

#include "IoTestSupport.h"
#include "nsIOutputStream.h"
#include "nsISeekableStream.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsComponentManagerUtils.h"

namespace {

nsCOMPtr<nsIStorageStream> MakeStorage(PRUint32 aSegment, PRUint32 aMax) {
  nsCOMPtr<nsIStorageStream> storage;
  EXPECT_EQ(NS_NewStorageStream(aSegment, aMax, getter_AddRefs(storage)), NS_OK);
  return storage;
}

// Makes a single Write call and does not retry, so a refusal or a short count shows up unchanged.
// A caller that passes aWritten gets the count even when the write failed.
nsresult WriteAll(nsIOutputStream* aOut, const std::string& aData, PRUint32* aWritten = nullptr) {
  PRUint32 written = 0;
  nsresult rv = aOut->Write(aData.data(), PRUint32(aData.size()), &written);
  if (aWritten) *aWritten = written;
  return rv;
}

// Gives the length as text for comparison with a literal. If GetLength fails, the expectation in
// here reports it.
std::string Length(nsIStorageStream* aStorage) {
  PRUint32 length = 0;
  EXPECT_EQ(aStorage->GetLength(&length), NS_OK);
  return std::to_string(length);
}

// Segments of 4 bytes so that every read below crosses segment ends.
TEST(StorageStream, InputStreamsReadFromTheirOffsets) {
  nsCOMPtr<nsIStorageStream> storage = MakeStorage(4, PR_UINT32_MAX);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  const std::string data = "0123456789abcdefXYZ";
  ASSERT_EQ(WriteAll(out, data), NS_OK);
  ASSERT_EQ(out->Close(), NS_OK);

  // The 19 bytes fill four segments and 3 bytes of a fifth. Start 3 with chunks of 4 reads bytes 3
  // to 6, across the first segment end; start 4 begins right on one. Start 19 is the end itself,
  // which is allowed and gives no bytes.
  struct Case {
    PRInt32 start;
    PRUint32 chunk;
  } cases[] = {{0, 1}, {0, 7}, {3, 4}, {4, 5}, {17, 100}, {19, 3}};
  for (const Case& c : cases) {
    nsCOMPtr<nsIInputStream> in;
    ASSERT_EQ(storage->NewInputStream(c.start, getter_AddRefs(in)), NS_OK) << c.start;
    PRUint32 avail = 0;
    EXPECT_EQ(in->Available(&avail), NS_OK);
    EXPECT_EQ(avail, data.size() - c.start) << c.start;
    EXPECT_EQ(iotest::ReadAll(in, c.chunk), data.substr(c.start)) << c.start << "/" << c.chunk;
  }
  // One past the end is refused, unlike 19 above, and so is -1: the value that means "append" for
  // an output stream has no such meaning for an input stream.
  nsCOMPtr<nsIInputStream> beyond;
  EXPECT_EQ(storage->NewInputStream(20, getter_AddRefs(beyond)), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(storage->NewInputStream(-1, getter_AddRefs(beyond)), NS_ERROR_INVALID_ARG);
}

TEST(StorageStream, WritesBeyondTheMaximumAreRefusedWhole) {
  // The binary storage's sizes: 2048-byte segments, at most 64 KiB.
  nsCOMPtr<nsIStorageStream> storage = MakeStorage(2048, 65536);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);

  // Starts at neither 0 nor the size written, and the check for 0 shows that nothing of the 65537
  // bytes, one more than the maximum, was taken.
  PRUint32 written = 99;
  EXPECT_EQ(WriteAll(out, std::string(65537, 'a'), &written), NS_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(Length(storage), "0");

  EXPECT_EQ(WriteAll(out, std::string(65000, 'b'), &written), NS_OK);
  EXPECT_EQ(written, 65000u);
  // 65000 + 537 is 65537, one too many, so none of it is stored; 65000 + 536 is exactly 65536 and
  // fits. The refused write must leave the length at 65000 for the second one to succeed.
  EXPECT_EQ(WriteAll(out, std::string(537, 'c'), &written), NS_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(WriteAll(out, std::string(536, 'c'), &written), NS_OK);
  EXPECT_EQ(Length(storage), "65536");
  EXPECT_EQ(WriteAll(out, "d", &written), NS_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(Length(storage), "65536");

  // Offset 64999 holds the last 'b'. Reading from there shows that the refused writes of 'c' and
  // 'd' left no bytes behind.
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(storage->NewInputStream(64999, getter_AddRefs(in)), NS_OK);
  EXPECT_EQ(iotest::ReadAll(in, 3), "b" + std::string(536, 'c'));
}

// A maximum of 0 is a real limit and does not mean "unlimited". Writing zero bytes still succeeds,
// since that exceeds nothing, and a reader can be opened at offset 0 of the empty storage.
TEST(StorageStream, ZeroMaximumHoldsNothing) {
  // An empty file's contents are copied into a storage of maximum 0.
  nsCOMPtr<nsIStorageStream> storage = MakeStorage(1024, 0);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRUint32 written = 1;
  EXPECT_EQ(out->Write("", 0, &written), NS_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(WriteAll(out, "x"), NS_ERROR_OUT_OF_MEMORY);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(storage->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  EXPECT_EQ(iotest::ReadAll(in), "");
}

// Unlike Write, which refuses a block that does not fit, WriteFrom takes a part and reports
// success with the smaller count. With a maximum of 6 and segments of 4, the limit falls inside
// the second segment, so room left in a segment must not be used past the maximum.
TEST(StorageStream, WriteFromTakesOnlyWhatFits) {
  nsCOMPtr<nsIStorageStream> storage = MakeStorage(4, 6);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(source), nsCString("0123456789")), NS_OK);
  PRUint32 written = 0;
  EXPECT_EQ(out->WriteFrom(source, 10, &written), NS_OK);
  EXPECT_EQ(written, 6u);
  // What did not fit is still in the source, not lost.
  EXPECT_EQ(iotest::ReadAll(source), "6789");
  // The source has been read out by now as well, yet the full storage must still report an error
  // here and not a successful write of 0 bytes.
  EXPECT_EQ(out->WriteFrom(source, 10, &written), NS_ERROR_OUT_OF_MEMORY);
}

TEST(StorageStream, OneWriterAtATimeAndRewritingTruncates) {
  nsCOMPtr<nsIStorageStream> storage = MakeStorage(3, PR_UINT32_MAX);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRBool writing = PR_FALSE;
  EXPECT_EQ(storage->GetWriteInProgress(&writing), NS_OK);
  EXPECT_TRUE(writing);
  nsCOMPtr<nsIOutputStream> second;
  // Refused because the first writer is still open; closing it below is what makes the later
  // GetOutputStream calls possible.
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(second)), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(WriteAll(out, "hello world"), NS_OK);
  ASSERT_EQ(out->Close(), NS_OK);
  EXPECT_EQ(storage->GetWriteInProgress(&writing), NS_OK);
  EXPECT_FALSE(writing);
  EXPECT_EQ(WriteAll(out, "late"), NS_BASE_STREAM_CLOSED);

  // A reader opened before the rewrite sees the new bytes where they are.
  nsCOMPtr<nsIInputStream> early;
  ASSERT_EQ(storage->NewInputStream(0, getter_AddRefs(early)), NS_OK);
  // The storage holds the 11 bytes of "hello world", so 12 lies past the end. Opening at 5 cuts it
  // to "hello" at once, before anything is written, as the length check shows.
  EXPECT_EQ(storage->GetOutputStream(12, getter_AddRefs(second)), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(storage->GetOutputStream(5, getter_AddRefs(second)), NS_OK);
  EXPECT_EQ(Length(storage), "5");
  ASSERT_EQ(WriteAll(second, ", there"), NS_OK);
  // The early reader has read nothing yet, so it starts at 0 and sees the 5 bytes kept plus the 7
  // written since.
  EXPECT_EQ(iotest::ReadAll(early, 2), "hello, there");

  // -1 appends at the end.
  ASSERT_EQ(second->Close(), NS_OK);
  ASSERT_EQ(storage->GetOutputStream(-1, getter_AddRefs(second)), NS_OK);
  ASSERT_EQ(WriteAll(second, "!"), NS_OK);
  second->Close();
  // The storage holds 13 bytes, "hello, there!". SetLength can only shorten: 100 is refused, while
  // 4 leaves "hell".
  EXPECT_EQ(storage->SetLength(100), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(storage->SetLength(4), NS_OK);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(storage->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  EXPECT_EQ(iotest::ReadAll(in), "hell");
}

TEST(StorageStream, InputStreamsSeek) {
  nsCOMPtr<nsIStorageStream> storage = MakeStorage(4, PR_UINT32_MAX);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  ASSERT_EQ(WriteAll(out, "abcdefghij"), NS_OK);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(storage->NewInputStream(2, getter_AddRefs(in)), NS_OK);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(in);
  ASSERT_TRUE(seekable);

  // The cases share one stream and run in order, each starting from where the last one ended.
  // Positions count from the start of the storage, not from the offset 2 the reader was opened at:
  // 2 + 3 is 5, then 5 - 5 is 0. From the end, 10 - 3 is 7. Position 10, the end itself, is
  // allowed, but one beyond it is not. The whence 7 is none of the three known values.
  struct Case {
    PRInt32 whence;
    PRInt64 offset;
    nsresult result;
    PRInt64 position;  // after the seek (unchanged when refused)
  } cases[] = {
      {nsISeekableStream::NS_SEEK_CUR, 3, NS_OK, 5},
      {nsISeekableStream::NS_SEEK_CUR, -5, NS_OK, 0},
      {nsISeekableStream::NS_SEEK_CUR, -1, NS_ERROR_INVALID_ARG, 0},
      {nsISeekableStream::NS_SEEK_END, -3, NS_OK, 7},
      {nsISeekableStream::NS_SEEK_END, 1, NS_ERROR_INVALID_ARG, 7},
      {nsISeekableStream::NS_SEEK_SET, 10, NS_OK, 10},
      {nsISeekableStream::NS_SEEK_SET, 4, NS_OK, 4},
      {7, 0, NS_ERROR_INVALID_ARG, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seekable->Seek(c.whence, c.offset), c.result) << c.whence << " " << c.offset;
    PRInt64 pos = -1;
    EXPECT_EQ(seekable->Tell(&pos), NS_OK);
    EXPECT_EQ(pos, c.position) << c.whence << " " << c.offset;
  }
  // The last accepted seek went to 4, so reading continues with 'e'; this ties the position Tell
  // reports to the bytes actually read.
  EXPECT_EQ(iotest::ReadAll(in), "efghij");
  EXPECT_EQ(seekable->SetEOF(), NS_ERROR_NOT_IMPLEMENTED);
  ASSERT_EQ(in->Close(), NS_OK);
  char c;
  PRUint32 got;
  EXPECT_EQ(in->Read(&c, 1, &got), NS_BASE_STREAM_CLOSED);
}

// An instance made through the component manager has no sizes yet, so its calls fail until Init
// succeeds. A segment size of 0 is refused and leaves the storage uninitialised.
TEST(StorageStream, UninitialisedAndReinitialised) {
  nsCOMPtr<nsIStorageStream> storage = do_CreateInstance(NS_STORAGESTREAM_CONTRACTID);
  ASSERT_TRUE(storage);
  nsCOMPtr<nsIInputStream> in;
  nsCOMPtr<nsIOutputStream> out;
  PRUint32 length;
  EXPECT_EQ(storage->NewInputStream(0, getter_AddRefs(in)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(storage->GetLength(&length), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(storage->Init(0, 10, nullptr), NS_ERROR_INVALID_ARG);

  // The maximum of 4 is smaller than one segment of 16. The maximum decides, so five bytes are
  // refused even though a segment would have room for them.
  ASSERT_EQ(storage->Init(16, 4, nullptr), NS_OK);
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  EXPECT_EQ(storage->Init(16, 100, nullptr), NS_ERROR_NOT_AVAILABLE);  // not while writing
  EXPECT_EQ(WriteAll(out, "12345"), NS_ERROR_OUT_OF_MEMORY);
  ASSERT_EQ(WriteAll(out, "1234"), NS_OK);
  out->Close();
  // Init again with another maximum: the data goes, the new size holds.
  ASSERT_EQ(storage->Init(16, 100, nullptr), NS_OK);
  EXPECT_EQ(Length(storage), "0");
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  // Exactly the new maximum; under the old one of 4 this write would be refused.
  EXPECT_EQ(WriteAll(out, std::string(100, 'z')), NS_OK);
}

// At most 3 bytes per callback means at least four callbacks for the 10 requested, with segment
// ends at 5 and 10 in between.
TEST(StorageStream, ReadSegmentsHandsOutTheBytes) {
  nsCOMPtr<nsIStorageStream> storage = MakeStorage(5, PR_UINT32_MAX);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  ASSERT_EQ(WriteAll(out, "segmented bytes"), NS_OK);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(storage->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  // Takes at most 3 bytes per call, to see partial consumption respected.
  auto writer = [](nsIInputStream*, void* aClosure, const char* aFrom, PRUint32, PRUint32 aCount,
                   PRUint32* aWritten) -> nsresult {
    // The closure is the string the test collects into. Reporting fewer bytes than were offered is
    // not an error: ReadSegments has to offer the rest again.
    auto* s = static_cast<std::string*>(aClosure);
    PRUint32 n = aCount < 3 ? aCount : 3;
    s->append(aFrom, n);
    *aWritten = n;
    return NS_OK;
  };
  std::string got;
  PRUint32 read = 0;
  EXPECT_EQ(in->ReadSegments(writer, &got, 10, &read), NS_OK);
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(got, "segmented ");
  // Only the 10 bytes reported as taken may have been consumed, so the last 5 are still there to
  // read.
  EXPECT_EQ(iotest::ReadAll(in), "bytes");
}

}  // namespace
