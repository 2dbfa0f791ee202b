// The buffered asynchronous input and output wrappers: whole units in,
// whole units out, over a real non-blocking pipe and over a base stream
// whose acceptance the test scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "UnitReader.h"
#include "network/core/src/ovBufferedAsyncInputStream.h"
#include "nsComponentManagerUtils.h"
#include "nsIPipe.h"
#include "nsIStringInputStream.h"
#include "ovIBufferedAsyncInputStream.h"
#include "ovIBufferedAsyncOutputStream.h"
#include "ovModuleTestSupport.h"

// Drives the two wrappers through their stream interfaces and checks byte counts, error codes and
// the number of callbacks. The input tests put a wrapper on the reading end of a pipe and feed the
// other end; the output tests put one on a scripted base that records accepted writes and hands
// out its callback on demand. A base stream has to be set before the first wait, and the waits
// pass a null event target. The tests rely on callbacks running inside the call that triggers
// them, which is why the counters are compared on the very next line.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

class InputCallback final : public nsIInputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream*) override {
    // Neither reads nor waits again, so a further call can only come from another AsyncWait made
    // by the test.
    ++mCalls;
    return NS_OK;
  }
  int mCalls = 0;

 private:
  // Private because Release deletes the object: instances live on the heap behind an nsCOMPtr, and
  // one on the stack would not compile.
  ~InputCallback() = default;
};
NS_IMPL_ISUPPORTS(InputCallback, nsIInputStreamCallback)

class OutputCallback final : public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream*) override {
    ++mCalls;
    return NS_OK;
  }
  int mCalls = 0;

 private:
  ~OutputCallback() = default;
};
NS_IMPL_ISUPPORTS(OutputCallback, nsIOutputStreamCallback)

// Takes at most mAccept bytes per write (then would-block) and keeps the
// writes; a wait is kept for the test to fire.
class ScriptedOutput final : public nsIAsyncOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Flush() override { return NS_OK; }
  // mAccept limits each call, not the total. With 60, an offer of 100 bytes records 60 and reports
  // 60; a later offer of the remaining 40 is taken whole.
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    PRUint32 n = std::min(aCount, mAccept);
    // An empty write is not a would-block: it succeeds and is recorded as an empty string.
    if (n == 0 && aCount > 0) return NS_BASE_STREAM_WOULD_BLOCK;
    mWrites.emplace_back(aBuf, n);
    *aResult = n;
    return NS_OK;
  }
  // Left unimplemented like WriteSegments, so bytes can reach mWrites only through Write; a
  // wrapper given a source stream has to read it itself.
  NS_IMETHOD WriteFrom(nsIInputStream*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD CloseWithStatus(nsresult) override { return NS_OK; }
  // There is one slot, so a second wait replaces the first. Flags, count and target are ignored,
  // and nothing is called until Fire.
  NS_IMETHOD AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32, PRUint32, nsIEventTarget*) override {
    mWaiting = aCallback;
    return NS_OK;
  }
  void Fire() {
    // The local reference keeps the callback alive during the call, while a wait registered from
    // inside it can fill mWaiting for the next Fire.
    nsCOMPtr<nsIOutputStreamCallback> callback = std::move(mWaiting);
    // Fire needs a pending wait, so each use also proves that the wrapper registered one with its
    // base.
    ASSERT_TRUE(callback);
    callback->OnOutputStreamReady(this);
  }
  PRUint32 mAccept = PR_UINT32_MAX;
  // One entry per accepted call, so the tests can tell a single write of 100 bytes from two of 60
  // and 40.
  std::vector<std::string> mWrites;
  nsCOMPtr<nsIOutputStreamCallback> mWaiting;

 private:
  ~ScriptedOutput() = default;
};
NS_IMPL_ISUPPORTS(ScriptedOutput, nsIAsyncOutputStream, nsIOutputStream)

struct InputOverPipe {
  // Kept beside the wrapper so that a test can ask the pipe itself what was left unread.
  nsCOMPtr<nsIAsyncInputStream> pipeIn;
  nsCOMPtr<nsIAsyncOutputStream> pipeOut;
  nsCOMPtr<nsIAsyncInputStream> buffered;
  InputOverPipe() {
    // Both ends are non-blocking: a read from an empty pipe returns would-block instead of hanging
    // the thread that also has to do the writing.
    EXPECT_EQ(NS_NewPipe2(getter_AddRefs(pipeIn), getter_AddRefs(pipeOut), PR_TRUE, PR_TRUE), NS_OK);
    buffered = do_CreateInstance(OV_BUFFEREDASYNCINPUTSTREAM_CONTRACTID);
    nsCOMPtr<ovIBufferedAsyncInputStream> own = do_QueryInterface(buffered);
    EXPECT_EQ(own->SetBaseStream(pipeIn), NS_OK);
  }
  void Send(const std::string& aBytes) {
    PRUint32 written = 0;
    EXPECT_EQ(pipeOut->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
  }
  // Returns only the bytes reported as read. End of stream and a failed read both give an empty
  // string, so aExpected is what tells them apart.
  std::string Read(PRUint32 aCount, nsresult aExpected = NS_OK) {
    std::string bytes(aCount, '\0');
    PRUint32 read = 0;
    EXPECT_EQ(buffered->Read(bytes.data(), aCount, &read), aExpected);
    bytes.resize(read);
    return bytes;
  }
};

TEST(BufferedInputStreamTest, CallsBackOnlyForWholeUnits) {
  InputOverPipe s;
  nsCOMPtr<InputCallback> callback = new InputCallback();
  ASSERT_EQ(s.buffered->AsyncWait(callback, 0, 10, nullptr), NS_OK);
  // 4 of the 10 bytes asked for: the wait stays pending.
  s.Send("0123");
  EXPECT_EQ(callback->mCalls, 0);
  s.Send("456789ABCDEF");  // more than the unit: the rest stays in the pipe
  // 16 bytes have been sent by now; 10 make up the unit and "ABCDEF" remains in the pipe.
  EXPECT_EQ(callback->mCalls, 1);
  PRUint32 available = 0;
  s.buffered->Available(&available);
  EXPECT_EQ(available, 10u);
  // 10 unread: a wait for 4 is served at once.
  ASSERT_EQ(s.buffered->AsyncWait(callback, 0, 4, nullptr), NS_OK);
  EXPECT_EQ(callback->mCalls, 2);
  // The smaller wait neither drops nor trims what was buffered before.
  s.buffered->Available(&available);
  EXPECT_EQ(available, 10u);
  EXPECT_EQ(s.Read(4), "0123");
  // A read stops at the end of the buffer even when the pipe holds more: 100 asked for, 6
  // returned, and not joined with "ABCDEF".
  EXPECT_EQ(s.Read(100), "456789");
  // Nothing buffered: reads go to the base stream.
  EXPECT_EQ(s.Read(100), "ABCDEF");
}

// Passes everything to a pipe's input, counting the waits on it.
class CountingInput final : public nsIAsyncInputStream {
 public:
  NS_DECL_ISUPPORTS
  explicit CountingInput(nsIAsyncInputStream* aPipe) : mPipe(aPipe) {}
  NS_IMETHOD Close() override { return mPipe->Close(); }
  NS_IMETHOD Available(PRUint32* aResult) override { return mPipe->Available(aResult); }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    return mPipe->Read(aBuf, aCount, aResult);
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun aWriter, void* aClosure, PRUint32 aCount, PRUint32* aResult) override {
    return mPipe->ReadSegments(aWriter, aClosure, aCount, aResult);
  }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override { return mPipe->IsNonBlocking(aResult); }
  NS_IMETHOD CloseWithStatus(nsresult aStatus) override { return mPipe->CloseWithStatus(aStatus); }
  NS_IMETHOD AsyncWait(nsIInputStreamCallback* aCallback, PRUint32 aFlags, PRUint32 aCount,
                       nsIEventTarget* aTarget) override {
    // Counted before forwarding, so a wait the pipe refuses would count too.
    ++mWaits;
    return mPipe->AsyncWait(aCallback, aFlags, aCount, aTarget);
  }
  int mWaits = 0;

 private:
  ~CountingInput() = default;
  nsCOMPtr<nsIAsyncInputStream> mPipe;
};
NS_IMPL_ISUPPORTS(CountingInput, nsIAsyncInputStream, nsIInputStream)

TEST(BufferedInputStreamTest, UnitsAskedForInsideTheCallbackNeedNoWait) {
  InputOverPipe s;
  nsCOMPtr<CountingInput> base = new CountingInput(s.pipeIn);
  nsCOMPtr<ovIBufferedAsyncInputStream> own = do_QueryInterface(s.buffered);
  // Replaces the pipe end set by the constructor, before any wait is made, so that every wait on
  // the base passes through the counter.
  ASSERT_EQ(own->SetBaseStream(base), NS_OK);
  const int kUnits = 1000;
  const std::string bytes = ovtest::NumberedUnits(kUnits);
  // 1000 units of 4 bytes plus 2, so 4002 bytes are in the pipe before the first wait.
  s.Send(bytes + "ta");  // and half of one more
  nsCOMPtr<ovtest::UnitReader> reader = new ovtest::UnitReader();
  // One more than is complete, which leaves the reader waiting on the half unit once the others
  // are delivered.
  reader->mWanted = kUnits + 1;
  ASSERT_EQ(s.buffered->AsyncWait(reader, 0, 4, nullptr), NS_OK);
  std::vector<std::string> units = reader->Units();
  ASSERT_EQ(units.size(), size_t(kUnits));
  for (int i = 0; i < kUnits; ++i) ASSERT_EQ(units[i], bytes.substr(size_t(i) * 4, 4)) << i;
  // One wait to start and one for the unit that is not all there: none per
  // unit, and the callbacks follow each other instead of nesting.
  EXPECT_EQ(base->mWaits, 2);
  // If each callback ran inside the one before it, this would grow with the number of units and a
  // long run could exhaust the stack.
  EXPECT_EQ(reader->mDeepest.load(), 1);
  // "il" completes "ta"; "XY" belongs to no unit that was asked for.
  s.Send("ilXY");
  units = reader->Units();
  ASSERT_EQ(units.size(), size_t(kUnits + 1));
  EXPECT_EQ(units.back(), "tail");
  // Still no byte beyond the units asked for is taken from the base.
  PRUint32 available = 0;
  s.buffered->Available(&available);
  EXPECT_EQ(available, 0u);
  s.pipeIn->Available(&available);
  EXPECT_EQ(available, 2u);
}

TEST(BufferedInputStreamTest, EndInsideAUnit) {
  InputOverPipe s;
  nsCOMPtr<InputCallback> callback = new InputCallback();
  ASSERT_EQ(s.buffered->AsyncWait(callback, 0, 4, nullptr), NS_OK);
  s.Send("ab");
  EXPECT_EQ(callback->mCalls, 0);
  s.pipeOut->Close();
  // The end of the stream answers the wait although only 2 of 4 bytes came; otherwise the caller
  // would never learn of it.
  EXPECT_EQ(callback->mCalls, 1);
  PRUint32 available = 0;
  s.buffered->Available(&available);
  EXPECT_EQ(available, 2u);
  EXPECT_EQ(s.Read(1), "a");
  EXPECT_EQ(s.Read(1), "b");
  // The first read past the last byte succeeds with nothing, and only the next one reports the
  // closed stream, so the order of these two lines matters.
  EXPECT_EQ(s.Read(1), "");
  EXPECT_EQ(s.Read(1, NS_BASE_STREAM_CLOSED), "");
}

// The owner's in-place read: the writer sees the unread bytes where they
// lie, what it takes is consumed as by Read, a refusal consumes nothing,
// and the bytes behind the unit stay in the base stream.
TEST(BufferedInputStreamTest, LendsUnreadBytesInPlace) {
  // Each row starts with "0123456789" buffered and "AB" still in the pipe. In the third, the
  // writer is shown 10 and takes 3, so the next read starts at "3". Only the second empties the
  // buffer, which is why its read reaches "AB".
  struct Case {
    const char* name;
    PRUint32 count;
    PRUint32 take;  // of what the writer is shown
    nsresult writerResult;
    PRUint32 expectedShown, expectedTaken;
    nsresult expectedRv;
    const char* rest;  // read afterwards, up to 100 bytes
  } cases[] = {
      {"fewer than buffered", 4, 4, NS_OK, 4, 4, NS_OK, "456789"},
      {"more than buffered", 100, 100, NS_OK, 10, 10, NS_OK, "AB"},
      {"writer takes part", 10, 3, NS_OK, 10, 3, NS_OK, "3456789"},
      {"writer refuses", 10, 0, NS_ERROR_NOT_AVAILABLE, 10, 0, NS_ERROR_NOT_AVAILABLE, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIAsyncInputStream> pipeIn;
    nsCOMPtr<nsIAsyncOutputStream> pipeOut;
    ASSERT_EQ(NS_NewPipe2(getter_AddRefs(pipeIn), getter_AddRefs(pipeOut), PR_TRUE, PR_TRUE), NS_OK);
    // Held as the concrete class, since LendUnread is called on it directly.
    nsRefPtr<ovBufferedAsyncInputStream> buffered = new ovBufferedAsyncInputStream();
    ASSERT_EQ(buffered->SetBaseStream(pipeIn), NS_OK);
    nsCOMPtr<InputCallback> callback = new InputCallback();
    ASSERT_EQ(buffered->AsyncWait(callback, 0, 10, nullptr), NS_OK);
    PRUint32 written = 0;
    ASSERT_EQ(pipeOut->Write("0123456789AB", 12, &written), NS_OK);
    ASSERT_EQ(callback->mCalls, 1);
    struct Seen {
      std::string bytes;
      // A value no correct call would pass, so the later check for 0 proves that the writer ran
      // and was given the offset.
      PRUint32 offset = 99;
      PRUint32 take;
      nsresult result;
    } seen{"", 99, c.take, c.writerResult};
    // Captures nothing, as it must convert to a plain function pointer; its state travels through
    // aClosure.
    auto writer = [](nsIInputStream*, void* aClosure, const char* aFrom, PRUint32 aToOffset, PRUint32 aCount,
                     PRUint32* aWritten) {
      auto* s = static_cast<Seen*>(aClosure);
      s->bytes.assign(aFrom, aCount);
      s->offset = aToOffset;
      *aWritten = NS_SUCCEEDED(s->result) ? std::min(s->take, aCount) : 0;
      return s->result;
    };
    PRUint32 taken = 77;
    // The writer's error comes back to the caller, unlike with ReadSegments, where by convention
    // it only ends the loop.
    EXPECT_EQ(buffered->LendUnread(buffered, writer, &seen, c.count, &taken), c.expectedRv);
    EXPECT_EQ(seen.bytes, std::string("0123456789").substr(0, c.expectedShown));
    EXPECT_EQ(seen.offset, 0u);
    EXPECT_EQ(taken, c.expectedTaken);
    std::string rest(100, '\0');
    PRUint32 read = 0;
    EXPECT_EQ(buffered->Read(rest.data(), 100, &read), NS_OK);
    rest.resize(read);
    EXPECT_EQ(rest, c.rest);
  }
  // Nothing buffered: nothing is lent and the writer is not called.
  InputOverPipe s;
  nsRefPtr<ovBufferedAsyncInputStream> empty = new ovBufferedAsyncInputStream();
  ASSERT_EQ(empty->SetBaseStream(s.pipeIn), NS_OK);
  bool called = false;
  auto marker = [](nsIInputStream*, void* aClosure, const char*, PRUint32, PRUint32, PRUint32* aWritten) {
    *static_cast<bool*>(aClosure) = true;
    *aWritten = 0;
    return NS_OK;
  };
  PRUint32 taken = 77;
  EXPECT_EQ(empty->LendUnread(empty, marker, &called, 10, &taken), NS_OK);
  // Set to 0 even though nothing was lent; the 77 would show an untouched result.
  EXPECT_EQ(taken, 0u);
  EXPECT_FALSE(called);
}

TEST(BufferedInputStreamTest, WithoutBaseStream) {
  nsCOMPtr<nsIAsyncInputStream> buffered = do_CreateInstance(OV_BUFFEREDASYNCINPUTSTREAM_CONTRACTID);
  nsCOMPtr<InputCallback> callback = new InputCallback();
  EXPECT_EQ(buffered->AsyncWait(callback, 0, 4, nullptr), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(buffered->Close(), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIBufferedAsyncInputStream> own = do_QueryInterface(buffered);
  nsCOMPtr<nsIAsyncInputStream> base;
  EXPECT_EQ(own->GetBaseStream(getter_AddRefs(base)), NS_ERROR_NOT_INITIALIZED);
  // The base is missing here as well, so this also fixes the order of the checks: the null out
  // pointer is reported first.
  EXPECT_EQ(own->GetBaseStream(nullptr), NS_ERROR_NULL_POINTER);
}

// buffered and own are two interfaces of one wrapper object; base is the scripted stream beneath
// it.
struct OutputOverScript {
  nsCOMPtr<ScriptedOutput> base = new ScriptedOutput();
  nsCOMPtr<nsIAsyncOutputStream> buffered;
  nsCOMPtr<ovIBufferedAsyncOutputStream> own;
  OutputOverScript() {
    buffered = do_CreateInstance(OV_BUFFEREDASYNCOUTPUTSTREAM_CONTRACTID);
    own = do_QueryInterface(buffered);
    EXPECT_EQ(own->SetBaseStream(base), NS_OK);
  }
};

TEST(BufferedOutputStreamTest, HeldUnitLeavesInOneWrite) {
  OutputOverScript s;
  nsCOMPtr<OutputCallback> callback = new OutputCallback();
  // The count sets the room for the unit: the 4 and 96 bytes written below fill it exactly.
  ASSERT_EQ(s.buffered->AsyncWait(callback, 0, 100, nullptr), NS_OK);
  s.base->Fire();  // writable: the caller may write its unit
  EXPECT_EQ(callback->mCalls, 1);
  ASSERT_EQ(s.own->HoldWrites(), NS_OK);
  PRUint32 written = 0;
  ASSERT_EQ(s.buffered->Write("LEN4", 4, &written), NS_OK);
  EXPECT_EQ(written, 4u);
  nsCOMPtr<nsIStringInputStream> payload = do_CreateInstance("@mozilla.org/io/string-input-stream;1");
  ASSERT_TRUE(payload);
  std::string body(96, 'p');
  payload->SetData(body.data(), PRInt32(body.size()));
  ASSERT_EQ(s.buffered->WriteFrom(payload, 96, &written), NS_OK);
  EXPECT_EQ(written, 96u);
  // Byte 101 finds no room. Holding does not let the unit grow past what was waited for.
  EXPECT_EQ(s.buffered->Write("x", 1, &written), NS_BASE_STREAM_WOULD_BLOCK);
  EXPECT_TRUE(s.base->mWrites.empty());
  ASSERT_EQ(s.own->ReleaseWrites(), NS_OK);
  ASSERT_EQ(s.base->mWrites.size(), 1u);
  EXPECT_EQ(s.base->mWrites[0], "LEN4" + body);
  // The hold ended with the first release, and a release without a hold is an error.
  EXPECT_EQ(s.own->ReleaseWrites(), NS_ERROR_UNEXPECTED);
}

TEST(BufferedOutputStreamTest, HeldWriteFromTakesWhatFits) {
  const struct {
    const char* name;
    PRUint32 unit, source;
  } cases[] = {
      {"unit of several chunks", 50000, 50000},
      {"source longer than the room", 100, 150},
  };
  for (const auto& c : cases) {
    OutputOverScript s;
    nsCOMPtr<OutputCallback> callback = new OutputCallback();
    ASSERT_EQ(s.buffered->AsyncWait(callback, 0, c.unit, nullptr), NS_OK);
    s.base->Fire();
    ASSERT_EQ(s.own->HoldWrites(), NS_OK);
    std::string body;
    // A repeating alphabet rather than one letter, so that chunks lost or swapped inside the unit
    // can show up in the final comparison.
    for (PRUint32 i = 0; i < c.source; ++i) body += char('a' + i % 26);
    nsCOMPtr<nsIStringInputStream> source = do_CreateInstance("@mozilla.org/io/string-input-stream;1");
    source->SetData(body.data(), PRInt32(body.size()));
    PRUint32 written = 0;
    ASSERT_EQ(s.buffered->WriteFrom(source, c.source, &written), NS_OK) << c.name;
    EXPECT_EQ(written, c.unit) << c.name;
    // Nothing read from the source beyond what was taken.
    PRUint32 left = 0;
    source->Available(&left);
    // 0 for the first row and 50 for the second, where 100 of 150 bytes fit.
    EXPECT_EQ(left, c.source - c.unit) << c.name;
    // The unit is whole: more would-blocks until it has left.
    EXPECT_EQ(s.buffered->WriteFrom(source, 1, &written), NS_BASE_STREAM_WOULD_BLOCK) << c.name;
    ASSERT_EQ(s.own->ReleaseWrites(), NS_OK);
    ASSERT_EQ(s.base->mWrites.size(), 1u) << c.name;
    EXPECT_EQ(s.base->mWrites[0], body.substr(0, c.unit)) << c.name;
  }
}

TEST(BufferedOutputStreamTest, CallerHearsOnlyWhenEverythingLeft) {
  OutputOverScript s;
  s.base->mAccept = 60;
  nsCOMPtr<OutputCallback> callback = new OutputCallback();
  ASSERT_EQ(s.buffered->AsyncWait(callback, 0, 100, nullptr), NS_OK);
  s.base->Fire();
  std::string unit(100, 'u');
  PRUint32 written = 0;
  ASSERT_EQ(s.buffered->Write(unit.data(), 100, &written), NS_OK);
  // The caller is told 100 although the base took 60; the wrapper now owns the other 40 and must
  // send them itself.
  EXPECT_EQ(written, 100u);
  ASSERT_EQ(s.base->mWrites.size(), 1u);
  EXPECT_EQ(s.base->mWrites[0].size(), 60u);
  // The caller waits for everything to leave.
  ASSERT_EQ(s.buffered->AsyncWait(callback, 0, 0, nullptr), NS_OK);
  // Still only the call from the first Fire: with 40 bytes left, even a wait for 0 bytes is not
  // answered at once.
  EXPECT_EQ(callback->mCalls, 1);
  s.base->Fire();  // the remaining 40 leave, then the caller is told
  ASSERT_EQ(s.base->mWrites.size(), 2u);
  EXPECT_EQ(s.base->mWrites[1].size(), 40u);
  EXPECT_EQ(callback->mCalls, 2);
}

TEST(BufferedOutputStreamTest, RecordedFailureAnswersAtOnce) {
  OutputOverScript s;
  ASSERT_EQ(s.buffered->CloseWithStatus(NS_ERROR_NET_RESET), NS_OK);
  PRUint32 written = 0;
  EXPECT_EQ(s.buffered->Write("a", 1, &written), NS_ERROR_NET_RESET);
  EXPECT_EQ(s.own->HoldWrites(), NS_ERROR_NET_RESET);
  nsCOMPtr<OutputCallback> callback = new OutputCallback();
  // The wait itself succeeds and the callback runs without any Fire; the caller then meets the
  // recorded error on its next write.
  ASSERT_EQ(s.buffered->AsyncWait(callback, 0, 10, nullptr), NS_OK);
  EXPECT_EQ(callback->mCalls, 1);

  nsCOMPtr<ovIBufferedAsyncOutputStream> bare = do_CreateInstance(OV_BUFFEREDASYNCOUTPUTSTREAM_CONTRACTID);
  nsCOMPtr<nsIAsyncOutputStream> base;
  // The codes differ from those of the input wrapper, which answers NS_ERROR_NOT_INITIALIZED and
  // NS_ERROR_NULL_POINTER to the same two calls.
  EXPECT_EQ(bare->GetBaseStream(getter_AddRefs(base)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(bare->GetBaseStream(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(bare->SetBaseStream(nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
