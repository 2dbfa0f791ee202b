/*
 * Checks when the buffered streams pass bytes on, what they report when the stream below takes
 * little or nothing, and how seeking, copying and closing act on bytes still in the block. Most
 * output tests write into a RecordingSink and then read its public fields; the seek test needs a
 * real file, since the sink cannot seek. The input test reads a string stream of known content
 * through a small block.
 */
#include <string>

#include "IoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIBufferedInputStream.h"
#include "nsIBufferedOutputStream.h"
#include "nsIFileOutputStream.h"
#include "nsISeekableStream.h"
#include "nsIStringInputStream.h"

namespace {

// A sink that takes at most aTake bytes a write (0: refuses with aError),
// and records what reached it and how often it was flushed and closed.
class RecordingSink final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  explicit RecordingSink(PRUint32 aTake, nsresult aError = NS_ERROR_FILE_NO_DEVICE_SPACE)
      : mTake(aTake), mError(aError) {}
  NS_IMETHOD Close() override {
    ++mCloses;
    return NS_OK;
  }
  NS_IMETHOD Flush() override {
    ++mFlushes;
    return NS_OK;
  }
  // A short write is a success: with mTake 3, a 4-byte request stores 3 bytes and returns NS_OK,
  // and the caller must offer the last byte again. A refusal leaves *aResult untouched but still
  // counts in mWrites.
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    ++mWrites;
    if (mTake == 0) return mError;
    *aResult = std::min(aCount, mTake);
    mData.append(aBuf, *aResult);
    return NS_OK;
  }
  NS_IMETHOD WriteFrom(nsIInputStream*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }

  PRUint32 mTake;
  nsresult mError;
  std::string mData;
  int mWrites = 0, mFlushes = 0, mCloses = 0;

 private:
  // Private because the last Release deletes the object. Tests hold it in an nsRefPtr of the
  // concrete class, which keeps the fields readable after the stream is closed.
  ~RecordingSink() = default;
};

NS_IMPL_ISUPPORTS(RecordingSink, nsIOutputStream)

TEST(BufferedOutputStream, GathersWritesIntoBlocks) {
  nsRefPtr<RecordingSink> sink = new RecordingSink(1000);
  nsCOMPtr<nsIBufferedOutputStream> out = do_CreateInstance(NS_BUFFEREDOUTPUTSTREAM_CONTRACTID);
  ASSERT_TRUE(out);
  PRUint32 n = 0;
  EXPECT_EQ(out->Write("x", 1, &n), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(out->Init(sink, 8), NS_OK);
  for (char c : std::string("abcdefg")) ASSERT_EQ(out->Write(&c, 1, &n), NS_OK);
  EXPECT_EQ(sink->mWrites, 0);  // 7 bytes fit the block
  // 7 + 5 = 12 bytes: one block of 8 goes to the sink and "ijkl" stays behind until the flush.
  ASSERT_EQ(out->Write("hijkl", 5, &n), NS_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(sink->mData, "abcdefgh");  // one full block
  EXPECT_EQ(sink->mWrites, 1);
  ASSERT_EQ(out->Flush(), NS_OK);
  EXPECT_EQ(sink->mData, "abcdefghijkl");
  EXPECT_EQ(sink->mFlushes, 1);
  ASSERT_EQ(out->Write("end", 3, &n), NS_OK);
  // Close has to pass on the partial block before it closes the sink, or "end" would be lost.
  ASSERT_EQ(out->Close(), NS_OK);
  EXPECT_EQ(sink->mData, "abcdefghijklend");
  EXPECT_EQ(sink->mCloses, 1);
  EXPECT_EQ(out->Write("x", 1, &n), NS_BASE_STREAM_CLOSED);
}

TEST(BufferedOutputStream, SinkThatTakesLittleOrNothing) {
  struct Case {
    PRUint32 take;
    nsresult write;     // of a 20-byte write into a 4-byte buffer
    PRUint32 accepted;  // what that write reports
    nsresult close;
  } cases[] = {
      {1, NS_OK, 20, NS_OK},  // slow sink: everything still gets through
      {3, NS_OK, 20, NS_OK},
      {0, NS_OK, 4, NS_ERROR_FILE_NO_DEVICE_SPACE},  // the block is taken, the rest refused
  };
  for (const Case& c : cases) {
    nsRefPtr<RecordingSink> sink = new RecordingSink(c.take);
    nsCOMPtr<nsIOutputStream> out;
    ASSERT_EQ(NS_NewBufferedOutputStream(getter_AddRefs(out), sink, 4), NS_OK);
    PRUint32 n = 0;
    // With take 3 each 4-byte block needs two sink writes, 3 + 1. With take 0 the first 4 bytes
    // fill the buffer and cannot leave it; as some bytes were accepted, the call reports NS_OK
    // with a count of 4, and the error waits for the next call.
    EXPECT_EQ(out->Write("0123456789abcdefghij", 20, &n), c.write) << c.take;
    EXPECT_EQ(n, c.accepted) << c.take;
    if (c.take == 0) {
      // The buffer is still full, so not even one byte can be accepted and the sink's own error
      // comes out.
      EXPECT_EQ(out->Write("x", 1, &n), NS_ERROR_FILE_NO_DEVICE_SPACE);
    }
    // For take 0 the 4 bytes accepted earlier never reached the sink, so Close must not report
    // success.
    EXPECT_EQ(out->Close(), c.close) << c.take;
    if (c.take) {
      EXPECT_EQ(sink->mData, "0123456789abcdefghij");
    }
  }
}

TEST(BufferedOutputStream, SeekWritesTheBlockFirst) {
  iotest::TempDir dir;
  std::string path = dir / "archive";
  nsCOMPtr<nsIOutputStream> file;
  ASSERT_EQ(NS_NewLocalFileOutputStream(getter_AddRefs(file), iotest::LocalFile(path), PR_WRONLY | PR_CREATE_FILE),
            NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(NS_NewBufferedOutputStream(getter_AddRefs(out), file, 2048), NS_OK);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(out);
  ASSERT_TRUE(seekable);
  PRUint32 n;
  ASSERT_EQ(out->Write("header--body----tail", 20, &n), NS_OK);
  PRInt64 pos = 0;
  EXPECT_EQ(seekable->Tell(&pos), NS_OK);
  // The position counts bytes still in the block, not just those the file has received.
  EXPECT_EQ(pos, 20);
  // Rewrite the header in place, as an archive writer does.
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 0), NS_OK);
  ASSERT_EQ(out->Write("HEADER", 6, &n), NS_OK);
  // "HEADER" must reach offset 0 before the file position moves; written after the seek, it would
  // land at 16.
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 16), NS_OK);
  // Cuts at the current position: "HEADER--body----" is 16 bytes, so "tail" goes.
  ASSERT_EQ(seekable->SetEOF(), NS_OK);
  ASSERT_EQ(out->Close(), NS_OK);
  EXPECT_EQ(iotest::ReadFile(path), "HEADER--body----");
}

TEST(BufferedOutputStream, WriteFromAndWriteSegments) {
  nsRefPtr<RecordingSink> sink = new RecordingSink(1000);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(NS_NewBufferedOutputStream(getter_AddRefs(out), sink, 5), NS_OK);
  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(source), nsCString("from a source stream")), NS_OK);
  PRUint32 n = 0;
  // 11 bytes run through two 5-byte blocks and one byte into a third, where the 9 bytes of the
  // next call go on.
  ASSERT_EQ(out->WriteFrom(source, 11, &n), NS_OK);
  EXPECT_EQ(n, 11u);
  const char* text = "+segments";
  ASSERT_EQ(out->WriteSegments(NS_CopySegmentFromBuffer, const_cast<char*>(text), 9, &n), NS_OK);
  EXPECT_EQ(n, 9u);
  ASSERT_EQ(out->Close(), NS_OK);
  EXPECT_EQ(sink->mData, "from a sour+segments");
}

TEST(BufferedInputStream, ReadsThroughABlock) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += char('a' + i % 26);
  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(source), nsCString(data)), NS_OK);
  nsCOMPtr<nsIBufferedInputStream> in = do_CreateInstance(NS_BUFFEREDINPUTSTREAM_CONTRACTID);
  ASSERT_TRUE(in);
  ASSERT_EQ(in->Init(source, 64), NS_OK);
  char buf[10];
  PRUint32 n = 0;
  ASSERT_EQ(in->Read(buf, 10, &n), NS_OK);
  EXPECT_EQ(std::string(buf, n), data.substr(0, 10));
  PRUint32 avail = 0;
  EXPECT_EQ(in->Available(&avail), NS_OK);
  EXPECT_EQ(avail, 990u);  // buffered plus what the source still has
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(in);
  ASSERT_TRUE(seekable);
  PRInt64 pos = 0;
  EXPECT_EQ(seekable->Tell(&pos), NS_OK);
  EXPECT_EQ(pos, 10);
  // Counts from the reader's position, 10, and not from the source's, which is further on once a
  // block has been read ahead.
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_CUR, 5), NS_OK);
  EXPECT_EQ(seekable->Tell(&pos), NS_OK);
  EXPECT_EQ(pos, 15);
  // 7 does not divide the block size of 64, so some reads straddle the edge between two blocks.
  EXPECT_EQ(iotest::ReadAll(in, 7), data.substr(15));
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 990), NS_OK);
  std::string tail;
  PRUint32 got = 0;
  // Appends, so the result is the same whether the 10 remaining bytes come in one call or several.
  // Setting *aWritten to aCount tells the stream that the whole segment was consumed.
  auto writer = [](nsIInputStream*, void* aClosure, const char* aFrom, PRUint32, PRUint32 aCount,
                   PRUint32* aWritten) -> nsresult {
    static_cast<std::string*>(aClosure)->append(aFrom, aCount);
    *aWritten = aCount;
    return NS_OK;
  };
  ASSERT_EQ(in->ReadSegments(writer, &tail, 100, &got), NS_OK);
  EXPECT_EQ(tail, data.substr(990));
  ASSERT_EQ(in->Close(), NS_OK);
  EXPECT_EQ(source->Available(&avail), NS_BASE_STREAM_CLOSED);  // closes the source
}

}  // namespace
