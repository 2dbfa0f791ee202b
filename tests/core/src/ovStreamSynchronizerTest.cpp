// Stream synchronizers over a real file: one lazy open, own positions,
// bounded windows, closing and reopening, the WriteFrom fallback, deferred
// flushes and the argument refusals.
#include <gtest/gtest.h>

#include <string>

#include "StreamsTestSupport.h"
#include "SynchronizerTestSupport.h"
#include "core/src/ovInputStreamSynchronizer.h"
#include "core/src/ovOutputStreamSynchronizer.h"
#include "nsIStringInputStream.h"

using streamstest::LoggedLines;
using streamstest::ReadFile;
using streamstest::ScratchDir;
using streamstest::WriteFile;
using synctest::FileOpener;
using synctest::ProbeOutputStream;

namespace {

// The characters run from '0' to 'M' and repeat after 30, as index 10 gives ':' and index 29 gives
// 'M'. Offsets that a test must tell apart should not differ by a multiple of 30.
std::string Digits(size_t aSize) {
  std::string s;
  for (size_t i = 0; i < aSize; ++i) s += char('0' + i % 10 + (i / 10) % 3 * 10);
  return s;
}

// Without aRv the read has to succeed; with it the caller judges the result. A failed read returns
// an empty string, and so does the end of the stream, so only aRv can tell the two apart.
std::string ReadSome(nsIInputStream* aStream, PRUint32 aCount, nsresult* aRv = nullptr) {
  std::string buf(aCount, '\0');
  PRUint32 n = 0;
  nsresult rv = aStream->Read(buf.data(), aCount, &n);
  if (aRv) *aRv = rv;
  else EXPECT_EQ(rv, NS_OK);
  // Cuts the buffer to the bytes really read, which may be fewer than asked for.
  buf.resize(NS_SUCCEEDED(rv) ? n : 0);
  return buf;
}

nsresult WriteSome(nsIOutputStream* aStream, const std::string& aBytes) {
  PRUint32 n = 0;
  nsresult rv = aStream->Write(aBytes.data(), PRUint32(aBytes.size()), &n);
  // A successful write has to take all the bytes, so callers need to check just the result code.
  EXPECT_TRUE(NS_FAILED(rv) || n == aBytes.size());
  return rv;
}

// Gives each test a 300-byte file, an opener that counts how often it is used, and an initialised
// root. The tests read through clones, which share the file the root opens.
class InputSync : public ::testing::Test {
 protected:
  void SetUp() override {
    mContent = Digits(300);
    WriteFile(mDir / "data", mContent);
    mOpener = new FileOpener(mDir / "data");
    mRoot = new ovInputStreamSynchronizer();
    ASSERT_EQ(mRoot->Init(mOpener), NS_OK);
  }
  // A length of -1 leaves the clone without an end of its own, so it reads on to the end of the
  // file.
  nsCOMPtr<ovIInputStreamSynchronizer> Clone(PRInt64 aStart, PRInt64 aLength = -1) {
    nsCOMPtr<ovIInputStreamSynchronizer> clone;
    EXPECT_EQ(mRoot->Clone(aStart, aLength, getter_AddRefs(clone)), NS_OK);
    return clone;
  }
  // Declared first and so destroyed last: the streams and the opener let go of the file before the
  // directory object ends.
  ScratchDir mDir;
  std::string mContent;
  nsRefPtr<FileOpener> mOpener;
  nsCOMPtr<ovIInputStreamSynchronizer> mRoot;
};

TEST_F(InputSync, OpensTheFileOnceLazily) {
  nsCOMPtr<ovIInputStreamSynchronizer> a = Clone(0);
  nsCOMPtr<ovIInputStreamSynchronizer> b = Clone(50);
  // Neither Init nor Clone opens the file; the first read does.
  EXPECT_EQ(mOpener->mInputOpens, 0);
  EXPECT_EQ(ReadSome(a, 10), mContent.substr(0, 10));
  EXPECT_EQ(mOpener->mInputOpens, 1);
  EXPECT_EQ(ReadSome(b, 10), mContent.substr(50, 10));
  EXPECT_EQ(mOpener->mInputOpens, 1);
  // A clone of a clone shares the same file and root.
  nsCOMPtr<ovIInputStreamSynchronizer> c;
  ASSERT_EQ(b->Clone(200, -1, getter_AddRefs(c)), NS_OK);
  EXPECT_EQ(ReadSome(c, 5), mContent.substr(200, 5));
  EXPECT_EQ(mOpener->mInputOpens, 1);
}

// Both clones move the one file position, so each has to go back to its own place before it reads.
// 50 reads of 7 ask for 350 bytes: 42 full ones give 294, the next gives 6, and the rest return
// nothing. ReadSome requires NS_OK for those too, unlike for a bounded clone.
TEST_F(InputSync, InterleavedClonesKeepTheirPositions) {
  nsCOMPtr<ovIInputStreamSynchronizer> a = Clone(0);
  nsCOMPtr<ovIInputStreamSynchronizer> b = Clone(0);
  std::string gotA, gotB;
  for (int i = 0; i < 50; ++i) {
    gotA += ReadSome(a, 7);
    gotB += ReadSome(b, 7);
  }
  EXPECT_EQ(gotA, mContent);
  EXPECT_EQ(gotB, mContent);
  PRInt64 pos = 0;
  // Tell is reached through the concrete class, since the pointer is of the synchronizer
  // interface.
  ASSERT_EQ(static_cast<ovInputStreamSynchronizer*>(a.get())->Tell(&pos), NS_OK);
  EXPECT_EQ(pos, 300);
}

TEST_F(InputSync, ABoundedCloneReportsItsEndOnce) {
  // The window covers file positions 100 to 109.
  nsCOMPtr<ovIInputStreamSynchronizer> w = Clone(100, 10);
  nsCOMPtr<nsISeekableStream> seek = do_QueryInterface(w);
  ASSERT_TRUE(seek);
  EXPECT_EQ(ReadSome(w, 4), mContent.substr(100, 4));
  PRUint32 avail = 0;
  ASSERT_EQ(w->Available(&avail), NS_OK);
  EXPECT_EQ(avail, 6u);
  EXPECT_EQ(ReadSome(w, 100), mContent.substr(104, 6));
  nsresult rv;
  // The first read at the end succeeds with no bytes; the one after it reports the stream as
  // closed.
  EXPECT_EQ(ReadSome(w, 100, &rv), "");
  EXPECT_EQ(rv, NS_OK);
  ReadSome(w, 100, &rv);
  EXPECT_EQ(rv, NS_BASE_STREAM_CLOSED);
  // A seek back clears the report.
  ASSERT_EQ(seek->Seek(nsISeekableStream::NS_SEEK_SET, 102), NS_OK);
  EXPECT_EQ(ReadSome(w, 100), mContent.substr(102, 8));
  // A seek past the end: nothing available, the next read is the end.
  ASSERT_EQ(seek->Seek(nsISeekableStream::NS_SEEK_CUR, 50), NS_OK);
  ASSERT_EQ(w->Available(&avail), NS_OK);
  EXPECT_EQ(avail, 0u);
  EXPECT_EQ(ReadSome(w, 5, &rv), "");
  EXPECT_EQ(rv, NS_OK);
}

TEST_F(InputSync, ClosingTheLastOpenOneClosesTheFile) {
  nsCOMPtr<ovIInputStreamSynchronizer> a = Clone(20);
  nsCOMPtr<ovIInputStreamSynchronizer> idle = Clone(0);
  // The log may hold such lines from earlier tests, so the checks look at the growth of the count.
  size_t before = LoggedLines("datacache", "Root input stream closed").size();
  ReadSome(a, 5);
  // A clone counts as a user of the file from its first read on, so this one has nothing to give
  // back and a's file stays open.
  EXPECT_EQ(idle->Close(), NS_OK);  // never read: nothing happens
  EXPECT_EQ(LoggedLines("datacache", "Root input stream closed").size(), before);
  EXPECT_EQ(ReadSome(a, 5), mContent.substr(25, 5));
  EXPECT_EQ(a->Close(), NS_OK);
  EXPECT_EQ(LoggedLines("datacache", "Root input stream closed").size(), before + 1);
  PRInt64 pos = -1;
  static_cast<ovInputStreamSynchronizer*>(a.get())->Tell(&pos);
  // Close sets the position to 0, not back to the clone's start at 20. The read below therefore
  // begins at the start of the file.
  EXPECT_EQ(pos, 0);
  // Reading again opens the file again.
  EXPECT_EQ(ReadSome(a, 3), mContent.substr(0, 3));
  EXPECT_EQ(mOpener->mInputOpens, 2);
}

TEST_F(InputSync, CloseRootThenReopenAndUncount) {
  nsCOMPtr<ovIInputStreamSynchronizer> a = Clone(10);
  nsCOMPtr<ovIInputStreamSynchronizer> b = Clone(60);
  ReadSome(a, 5);
  ReadSome(b, 5);
  // Closes the file under both clones without touching their positions, so b goes on at 65 and a
  // at 15. The first of these reads opens the file again and the second shares it.
  ASSERT_EQ(mRoot->CloseRoot(), NS_OK);
  EXPECT_EQ(ReadSome(b, 5), mContent.substr(65, 5));
  EXPECT_EQ(mOpener->mInputOpens, 2);
  EXPECT_EQ(ReadSome(a, 5), mContent.substr(15, 5));
  EXPECT_EQ(mOpener->mInputOpens, 2);
  // Both were counted before CloseRoot; closing both still closes the
  // reopened file.
  size_t before = LoggedLines("datacache", "Root input stream closed").size();
  EXPECT_EQ(a->Close(), NS_OK);
  EXPECT_EQ(LoggedLines("datacache", "Root input stream closed").size(), before);
  EXPECT_EQ(b->Close(), NS_OK);
  EXPECT_EQ(LoggedLines("datacache", "Root input stream closed").size(), before + 1);
}

// The calls are made while each array is being built, in the order of its rows; the loops just
// compare stored results. The first array must therefore stand before the two Init calls and the
// second after them.
TEST(StreamSynchronizer, RefusesWhatItCannotDo) {
  ScratchDir dir;
  WriteFile(dir / "data", "x");
  nsRefPtr<FileOpener> opener = new FileOpener(dir / "data");
  nsCOMPtr<ovIInputStreamSynchronizer> in = new ovInputStreamSynchronizer();
  nsCOMPtr<ovIOutputStreamSynchronizer> out = new ovOutputStreamSynchronizer();
  nsCOMPtr<nsISeekableStream> inSeek = do_QueryInterface(in);
  nsCOMPtr<nsISeekableStream> outSeek = do_QueryInterface(out);
  char buf[4];
  PRUint32 n;
  PRInt64 pos;
  PRBool nb;
  struct Case {
    const char* what;
    nsresult got;
    nsresult want;
  };
  const Case before[] = {
      {"input read", in->Read(buf, 4, &n), NS_ERROR_NOT_INITIALIZED},
      {"input open", in->Open(), NS_ERROR_NOT_INITIALIZED},
      {"output write", out->Write("a", 1, &n), NS_ERROR_NOT_INITIALIZED},
      {"output tell", outSeek->Tell(&pos), NS_ERROR_NOT_IMPLEMENTED},
      {"output seteof", outSeek->SetEOF(), NS_ERROR_NOT_IMPLEMENTED},
      {"input tell", inSeek->Tell(&pos), NS_OK},
      {"input init null", in->Init(nullptr), NS_ERROR_NULL_POINTER},
      {"output init null", out->Init(nullptr), NS_ERROR_NULL_POINTER},
  };
  for (const Case& c : before) EXPECT_EQ(c.got, c.want) << c.what;
  // Succeeds although a null was passed before, so a refused Init does not count as the one
  // allowed.
  ASSERT_EQ(in->Init(opener), NS_OK);
  ASSERT_EQ(out->Init(opener), NS_OK);
  // The rows on non-blocking state run after Init but before anything opened the file, which is a
  // state of its own for the input side.
  const Case after[] = {
      {"input init twice", in->Init(opener), NS_ERROR_ALREADY_INITIALIZED},
      {"output init twice", out->Init(opener), NS_ERROR_ALREADY_INITIALIZED},
      {"input non-blocking before open", in->IsNonBlocking(&nb), NS_ERROR_NOT_INITIALIZED},
      {"output non-blocking before open", out->IsNonBlocking(&nb), NS_ERROR_NOT_IMPLEMENTED},
      {"input seek origin 3", inSeek->Seek(3, 0), NS_ERROR_INVALID_ARG},
      {"output seek origin 7", outSeek->Seek(7, 0), NS_ERROR_INVALID_ARG},
      {"output write segments", out->WriteSegments(nullptr, nullptr, 1, &n), NS_ERROR_NOT_IMPLEMENTED},
  };
  for (const Case& c : after) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(StreamSynchronizer, AWrapperWithoutALockIsRefusedAndLogged) {
  ScratchDir dir;
  WriteFile(dir / "data", "abc");
  nsRefPtr<FileOpener> opener = new FileOpener(dir / "data", /*aWithLock=*/false);
  nsCOMPtr<ovIInputStreamSynchronizer> in = new ovInputStreamSynchronizer();
  // Init accepts the opener; the absent lock comes to light at the first read.
  ASSERT_EQ(in->Init(opener), NS_OK);
  size_t before = LoggedLines("datacache", "Assertion failed: mRoot->mLock, lock is null").size();
  char buf[4];
  PRUint32 n;
  EXPECT_EQ(in->Read(buf, 3, &n), NS_ERROR_NOT_INITIALIZED);
  // The refusal comes before the file is touched, so nothing is opened without a lock.
  EXPECT_EQ(opener->mInputOpens, 0);
  EXPECT_EQ(LoggedLines("datacache", "Assertion failed: mRoot->mLock, lock is null").size(), before + 1);
}

class OutputSync : public ::testing::Test {
 protected:
  // Called by each test and not from SetUp, because the tests choose whether the stream supports
  // WriteFrom.
  void Make(bool aWriteFrom) {
    WriteFile(mDir / "data", "");
    mOpener = new FileOpener(mDir / "data", true, aWriteFrom);
    mRoot = new ovOutputStreamSynchronizer();
    ASSERT_EQ(mRoot->Init(mOpener), NS_OK);
    // The counters are static and shared by all probe streams, so they would otherwise carry over
    // from the test before.
    ProbeOutputStream::mFlushes = 0;
    ProbeOutputStream::mWriteFromCalls = 0;
  }
  nsCOMPtr<ovIOutputStreamSynchronizer> Clone(PRUint64 aPosition) {
    nsCOMPtr<ovIOutputStreamSynchronizer> clone;
    EXPECT_EQ(mRoot->Clone(aPosition, getter_AddRefs(clone)), NS_OK);
    return clone;
  }
  ScratchDir mDir;
  nsRefPtr<FileOpener> mOpener;
  nsCOMPtr<ovIOutputStreamSynchronizer> mRoot;
};

// In round i the first writer is at 2 * i and the second at 10 + 2 * i, so each write must move
// the shared file back to its writer's place. The ranges 0 to 9 and 10 to 19 meet without
// overlapping.
TEST_F(OutputSync, InterleavedWritersWriteAtTheirOwnPositions) {
  Make(true);
  nsCOMPtr<ovIOutputStreamSynchronizer> a = Clone(0);
  nsCOMPtr<ovIOutputStreamSynchronizer> b = Clone(10);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(WriteSome(a, "ab"), NS_OK);
    ASSERT_EQ(WriteSome(b, "XY"), NS_OK);
  }
  EXPECT_EQ(mOpener->mOutputOpens, 1);
  ASSERT_EQ(a->Close(), NS_OK);
  ASSERT_EQ(b->Close(), NS_OK);
  EXPECT_EQ(ReadFile(mDir / "data"), "ababababab" "XYXYXYXYXY");
  // SetEOF cuts at the caller's own position.
  nsCOMPtr<ovIOutputStreamSynchronizer> c = Clone(4);
  nsCOMPtr<nsISeekableStream> cut = do_QueryInterface(c);
  ASSERT_EQ(cut->SetEOF(), NS_OK);
  ASSERT_EQ(c->Close(), NS_OK);
  EXPECT_EQ(ReadFile(mDir / "data"), "abab");
}

// The first round tries the stream's own WriteFrom, is refused and copies the bytes instead. The
// refusal is remembered, so the second round copies straight away and the probe counts one call
// for both.
TEST_F(OutputSync, WriteFromFallsBackToACopyUntilTheFileCloses) {
  Make(false);
  nsCOMPtr<ovIOutputStreamSynchronizer> a = Clone(0);
  std::string big(20000, 'q');
  for (int round = 0; round < 2; ++round) {
    nsCOMPtr<nsIInputStream> source;
    ASSERT_EQ(NS_NewByteInputStream(getter_AddRefs(source), big.data(), PRInt32(big.size())), NS_OK);
    PRUint32 n = 0;
    ASSERT_EQ(a->WriteFrom(source, PRUint32(big.size()), &n), NS_OK);
    EXPECT_EQ(n, big.size());
  }
  EXPECT_EQ(ProbeOutputStream::mWriteFromCalls, 1);
  // Closing the file makes the next WriteFrom try the stream again.
  ASSERT_EQ(mRoot->CloseRoot(), NS_OK);
  nsCOMPtr<nsIInputStream> source;
  ASSERT_EQ(NS_NewByteInputStream(getter_AddRefs(source), "tail", 4), NS_OK);
  PRUint32 n = 0;
  // 10 bytes are asked for and 4 arrive, which counts as success with n telling the real number.
  ASSERT_EQ(a->WriteFrom(source, 10, &n), NS_OK);  // the source ends first
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(ProbeOutputStream::mWriteFromCalls, 2);
  ASSERT_EQ(a->Close(), NS_OK);
  EXPECT_EQ(ReadFile(mDir / "data"), big + big + "tail");
}

TEST_F(OutputSync, FlushWaitsForAWrite) {
  Make(true);
  // Opens the file explicitly, so the missing flush below cannot be put down to a file that was
  // not open yet.
  ASSERT_EQ(mRoot->Open(), NS_OK);
  ASSERT_EQ(mRoot->Flush(), NS_OK);
  EXPECT_EQ(ProbeOutputStream::mFlushes, 0);
  ASSERT_EQ(WriteSome(mRoot, "data"), NS_OK);
  // The write before it makes this flush reach the stream, and the data can then be read from the
  // file while it is still open.
  ASSERT_EQ(mRoot->Flush(), NS_OK);
  EXPECT_EQ(ProbeOutputStream::mFlushes, 1);
  EXPECT_EQ(ReadFile(mDir / "data"), "data");
}

TEST_F(OutputSync, ReadersAndWritersOfOneOpenerShareItsLock) {
  Make(true);
  nsCOMPtr<ovIInputStreamSynchronizer> in = new ovInputStreamSynchronizer();
  ASSERT_EQ(in->Init(mOpener), NS_OK);
  ASSERT_EQ(WriteSome(mRoot, "hello"), NS_OK);
  // Sends the bytes to the file, which the input side reads through a stream of its own.
  ASSERT_EQ(mRoot->Flush(), NS_OK);
  EXPECT_EQ(ReadSome(in, 10), "hello");
  // Both roots took the one lock of the opener's wrapper.
  nsCOMPtr<ovIAutoLockWrapper> wrapper;
  ASSERT_EQ(mOpener->GetLockWrapper(getter_AddRefs(wrapper)), NS_OK);
  ASSERT_EQ(wrapper->Lock(), NS_OK);
  // Set by the reader thread and read by this one, hence atomic.
  std::atomic<bool> done{false};
  // What the read returns does not matter, as the file is already at its end; the test is about
  // when it returns.
  std::thread reader([&] {
    char b[2];
    PRUint32 n;
    in->Read(b, 1, &n);
    done = true;
  });
  // Gives the reader time to reach the lock. A slow start cannot make the check below fail, since
  // done is then still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);  // the reader waits on the held lock
  // The lock has to be given up before the join, or both threads would wait for each other.
  ASSERT_EQ(wrapper->Unlock(), NS_OK);
  reader.join();
  EXPECT_TRUE(done);
}

}  // namespace
