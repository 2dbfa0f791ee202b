/*
 * Checks string-backed input streams through their XPCOM interfaces: who owns the bytes, which
 * lengths are accepted, and how seeking, truncating, closing and segment reads behave. Streams are
 * either created empty by the component manager and then filled, or built already filled by the
 * NS_New... helpers. Draining a stream moves its position, so a test that wants the same bytes
 * again has to seek back first. The segment tests pass a callback and a closure instead, which
 * shows how the stream lends and counts its data.
 */
#include <cstring>
#include <string>

#include "IoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsISeekableStream.h"
#include "nsIStringInputStream.h"
#include "nsMemory.h"

namespace {

nsCOMPtr<nsIStringInputStream> MakeStream() {
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID);
  EXPECT_TRUE(stream);
  return stream;
}

TEST(StringInputStream, CopiedSharedAndAdoptedData) {
  char text[] = "original";
  nsCOMPtr<nsIStringInputStream> copied = MakeStream();
  nsCOMPtr<nsIStringInputStream> shared = MakeStream();
  ASSERT_EQ(copied->SetData(text, -1), NS_OK);
  ASSERT_EQ(shared->ShareData(text, -1), NS_OK);
  // Both strings are eight characters long, so the copy stops short of the terminator and the
  // shared buffer keeps its length.
  memcpy(text, "CHANGED!", 8);
  // A copy keeps what it was given; a shared stream reads the bytes as they
  // are when it reads.
  EXPECT_EQ(iotest::ReadAll(copied), "original");
  EXPECT_EQ(iotest::ReadAll(shared), "CHANGED!");

  // The clone is seven bytes and has no terminator, so AdoptData must be given the length; -1,
  // which measures the string, would run past the block.
  char* heap = static_cast<char*>(nsMemory::Clone("adopted", 7));
  nsCOMPtr<nsIStringInputStream> adopted = MakeStream();
  ASSERT_EQ(adopted->AdoptData(heap, 7), NS_OK);  // freed by the stream (the leak checker watches)
  EXPECT_EQ(iotest::ReadAll(adopted, 3), "adopted");
}

TEST(StringInputStream, LengthsAndArguments) {
  struct Case {
    const char* data;
    PRInt32 length;
    nsresult result;
    // Compared for accepted rows alone. It is a std::string because a C string would end at the
    // NUL in the second row.
    std::string content;
  } cases[] = {
      {"abc", -1, NS_OK, "abc"},
      {"abc\0def", 7, NS_OK, std::string("abc\0def", 7)},  // NUL bytes are data
      {"abcdef", 2, NS_OK, "ab"},
      {nullptr, 0, NS_OK, ""},
      {nullptr, 3, NS_ERROR_NULL_POINTER, ""},
      {"abc", -2, NS_ERROR_INVALID_ARG, ""},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIStringInputStream> stream = MakeStream();
    EXPECT_EQ(stream->SetData(c.data, c.length), c.result) << c.length;
    if (NS_SUCCEEDED(c.result)) {
      EXPECT_EQ(iotest::ReadAll(stream), c.content) << c.length;
    }
  }
}

TEST(StringInputStream, SeekSetEOFAndClose) {
  nsCOMPtr<nsIStringInputStream> stream = MakeStream();
  ASSERT_EQ(stream->SetData("0123456789", -1), NS_OK);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(stream);
  ASSERT_TRUE(seekable);
  // Position 11 lies beyond the ten bytes and is refused. The moves after it are relative: 10 - 4
  // gives 6, then 6 - 3 gives 3.
  EXPECT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 11), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_END, -4), NS_OK);
  PRInt64 pos = 0;
  EXPECT_EQ(seekable->Tell(&pos), NS_OK);
  EXPECT_EQ(pos, 6);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_CUR, -3), NS_OK);
  // Cuts the data at the current position, 3, leaving "012". Nothing is left to read there, and a
  // read from position 1 gives "12".
  EXPECT_EQ(seekable->SetEOF(), NS_OK);
  PRUint32 avail = 0;
  EXPECT_EQ(stream->Available(&avail), NS_OK);
  EXPECT_EQ(avail, 0u);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 1), NS_OK);
  EXPECT_EQ(iotest::ReadAll(stream), "12");

  ASSERT_EQ(stream->Close(), NS_OK);
  EXPECT_EQ(stream->Available(&avail), NS_BASE_STREAM_CLOSED);
  char c;
  PRUint32 got;
  EXPECT_EQ(stream->Read(&c, 1, &got), NS_BASE_STREAM_CLOSED);
  // New data opens it again.
  ASSERT_EQ(stream->SetData("z", 1), NS_OK);
  EXPECT_EQ(iotest::ReadAll(stream), "z");
}

// Script and record for one ReadSegments call, reached through the closure pointer. The first
// three fields are filled by position, so their order matters; calls and got have their own
// starting values.
struct WriterPlan {
  PRUint32 take;        // bytes to take per call
  nsresult failOnCall;  // returned from the call numbered failAt
  int failAt;
  int calls = 0;
  std::string got;
};

nsresult PlannedWriter(nsIInputStream*, void* aClosure, const char* aFrom, PRUint32, PRUint32 aCount,
                       PRUint32* aWritten) {
  auto* plan = static_cast<WriterPlan*>(aClosure);
  // Counts from 1, so a failAt of 0 never matches and the writer never fails. A failing call
  // leaves aWritten and got untouched.
  if (++plan->calls == plan->failAt) return plan->failOnCall;
  PRUint32 n = aCount < plan->take ? aCount : plan->take;
  plan->got.append(aFrom, n);
  *aWritten = n;
  return NS_OK;
}

TEST(StringInputStream, ReadSegmentsWriterFailures) {
  struct Case {
    PRUint32 take;
    int failAt;
    nsresult result;
    PRUint32 read;
  } cases[] = {
      {100, 0, NS_OK, 6},
      {2, 0, NS_OK, 6},
      {2, 1, NS_ERROR_ABORT, 0},  // nothing consumed: the failure is the answer
      {2, 2, NS_OK, 2},           // bytes consumed: they count, the failure ends the call
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString("abcdef")), NS_OK);
    WriterPlan plan{c.take, NS_ERROR_ABORT, c.failAt};
    // Starts at a value no row expects, so a count that ReadSegments leaves unset shows up, also
    // where 0 is expected.
    PRUint32 read = 99;
    EXPECT_EQ(stream->ReadSegments(PlannedWriter, &plan, 100, &read), c.result) << c.take << "/" << c.failAt;
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(plan.got.size(), c.read);
    // Bytes not accepted must remain: a failure on the second call leaves "cdef".
    EXPECT_EQ(iotest::ReadAll(stream), std::string("abcdef").substr(c.read));
  }
}

// A taken string is read where it lies: the bytes a reader is lent are the
// string's own buffer, and they stay readable and seekable after the
// caller's string is gone.
TEST(StringInputStream, TakenStringIsNotCopied) {
  nsCOMPtr<nsIInputStream> stream;
  const char* buffer = nullptr;
  {
    // Long enough to live on the heap, so moving the string hands over the same buffer. A short
    // string may be stored inside the object itself, and its address would then change with the
    // move.
    std::string bytes(100000, 'x');
    bytes[0] = 'a';
    buffer = bytes.data();
    ASSERT_EQ(NS_NewStringInputStreamTaking(getter_AddRefs(stream), std::move(bytes)), NS_OK);
  }
  const char* lent = nullptr;
  auto writer = [](nsIInputStream*, void* aClosure, const char* aFrom, PRUint32, PRUint32 aCount,
                   PRUint32* aWritten) {
    *static_cast<const char**>(aClosure) = aFrom;
    *aWritten = aCount;
    return NS_OK;
  };
  PRUint32 read = 0;
  ASSERT_EQ(stream->ReadSegments(writer, &lent, 100000, &read), NS_OK);
  EXPECT_EQ(read, 100000u);
  EXPECT_EQ(lent, buffer);
  nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(stream);
  ASSERT_TRUE(seekable);
  ASSERT_EQ(seekable->Seek(nsISeekableStream::NS_SEEK_SET, 0), NS_OK);
  std::string again = iotest::ReadAll(stream);
  ASSERT_EQ(again.size(), 100000u);
  EXPECT_EQ(again[0], 'a');
  EXPECT_EQ(again.find_first_not_of('x', 1), std::string::npos);
  EXPECT_EQ(NS_NewStringInputStreamTaking(nullptr, std::string("x")), NS_ERROR_INVALID_POINTER);
}

TEST(StringInputStream, Helpers) {
  std::string backing = "depend";
  nsCOMPtr<nsIInputStream> depend;
  ASSERT_EQ(NS_NewByteInputStream(getter_AddRefs(depend), backing.data(), PRInt32(backing.size())), NS_OK);
  // Without an assignment argument the stream reads the caller's memory, so backing must outlive
  // it and this edit shows.
  backing[0] = 'D';
  EXPECT_EQ(iotest::ReadAll(depend), "Depend");

  nsCOMPtr<nsIInputStream> copy;
  ASSERT_EQ(NS_NewByteInputStream(getter_AddRefs(copy), backing.data(), 3, NS_ASSIGNMENT_COPY), NS_OK);
  backing[0] = 'x';
  EXPECT_EQ(iotest::ReadAll(copy), "Dep");

  nsCOMPtr<nsIInputStream> wide;
  ASSERT_EQ(NS_NewStringInputStream(getter_AddRefs(wide), nsString(u"h\u00e9")), NS_OK);
  // The wide text comes out as UTF-8: U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(iotest::ReadAll(wide), "h\xc3\xa9");
}

}  // namespace
