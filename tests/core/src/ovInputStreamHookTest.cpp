// The input stream hook: copies of what is read, hooked streams that fail,
// take nothing or take only part, and the base stream's pass-throughs.
#include <gtest/gtest.h>

#include <string>

#include "StreamsTestSupport.h"
#include "core/src/ovInputStreamHook.h"
#include "nsIStorageStream.h"
#include "nsIStringInputStream.h"
#include "nsISupportsImpl.h"

using streamstest::LoggedTextCount;
using streamstest::TextBytes;

namespace {

// A sink that takes at most mLimit bytes a call (0: nothing), or fails.
class Sink final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  Sink(PRUint32 aLimit, nsresult aResult) : mLimit(aLimit), mResult(aResult) {}
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Flush() override { return NS_OK; }
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    ++mCalls;
    if (NS_FAILED(mResult)) return mResult;
    *aResult = std::min(aCount, mLimit);
    mBytes.append(aBuf, *aResult);
    return NS_OK;
  }
  NS_IMETHOD WriteFrom(nsIInputStream*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  std::string mBytes;
  int mCalls = 0;

 private:
  ~Sink() = default;
  PRUint32 mLimit;
  nsresult mResult;
};
NS_IMPL_ISUPPORTS(Sink, nsIOutputStream)

nsCOMPtr<nsIInputStream> BytesStream(const std::string& aBytes) {
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(NS_NewByteInputStream(getter_AddRefs(in), aBytes.data(), PRInt32(aBytes.size()), NS_ASSIGNMENT_COPY),
            NS_OK);
  return in;
}

std::string ReadAllThrough(nsIInputStream* aStream, PRUint32 aChunk) {
  std::string got, buf(aChunk, '\0');
  for (;;) {
    PRUint32 n = 0;
    EXPECT_EQ(aStream->Read(buf.data(), aChunk, &n), NS_OK);
    if (n == 0) return got;
    got.append(buf.data(), n);
  }
}

TEST(InputStreamHook, EveryHookedStreamGetsWhatWasReadWhateverItTakesPerCall) {
  std::string data = TextBytes(10000);
  nsCOMPtr<ovIInputStreamHook> hook = new ovInputStreamHook();
  nsCOMPtr<nsIInputStream> base = BytesStream(data);
  hook->SetBaseStream(base);
  nsRefPtr<Sink> whole = new Sink(PR_UINT32_MAX, NS_OK);
  nsRefPtr<Sink> stingy = new Sink(3, NS_OK);  // takes three bytes a call
  nsRefPtr<Sink> failing = new Sink(PR_UINT32_MAX, NS_ERROR_FAILURE);
  nsRefPtr<Sink> full = new Sink(0, NS_OK);  // takes nothing
  nsRefPtr<Sink> after = new Sink(PR_UINT32_MAX, NS_OK);
  for (Sink* s : {whole.get(), stingy.get(), failing.get(), full.get(), after.get()})
    ASSERT_EQ(hook->AddHookedStream(s), NS_OK);
  ASSERT_EQ(hook->AddHookedStream(whole), NS_OK);  // hooked once only
  size_t before = LoggedTextCount("Cannot store data to a hooked stream");
  EXPECT_EQ(ReadAllThrough(hook, 1000), data);
  EXPECT_EQ(whole->mBytes, data);
  EXPECT_EQ(stingy->mBytes, data);
  EXPECT_EQ(after->mBytes, data);
  EXPECT_EQ(full->mBytes, "");
  // Ten chunks refused by each of the two, and the failing one also fails
  // the empty chunk of the final read.
  EXPECT_EQ(LoggedTextCount("Cannot store data to a hooked stream"), before + 21);
  // A removed stream gets nothing more.
  ASSERT_EQ(hook->RemoveHookedStream(whole), NS_OK);
  hook->SetBaseStream(BytesStream("more"));
  EXPECT_EQ(ReadAllThrough(hook, 10), "more");
  EXPECT_EQ(whole->mBytes, data);
  EXPECT_EQ(after->mBytes, data + "more");
}

TEST(InputStreamHook, ReadSegmentsBypassesTheHookedStreams) {
  nsCOMPtr<ovIInputStreamHook> hook = new ovInputStreamHook();
  nsCOMPtr<nsIStorageStream> storage;
  ASSERT_EQ(NS_NewStorageStream(64, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> writer;
  ASSERT_EQ(storage->GetOutputStream(0, getter_AddRefs(writer)), NS_OK);
  ASSERT_EQ(NS_OK, [&] {
    PRUint32 n;
    return writer->Write("segmented", 9, &n);
  }());
  nsCOMPtr<nsIInputStream> base;
  ASSERT_EQ(storage->NewInputStream(0, getter_AddRefs(base)), NS_OK);
  hook->SetBaseStream(base);
  nsRefPtr<Sink> sink = new Sink(PR_UINT32_MAX, NS_OK);
  hook->AddHookedStream(sink);
  char buf[16] = {};
  PRUint32 n = 0;
  ASSERT_EQ(hook->ReadSegments(NS_CopySegmentToBuffer, buf, 16, &n), NS_OK);
  EXPECT_EQ(std::string(buf, n), "segmented");
  EXPECT_EQ(sink->mCalls, 0);
  PRUint32 avail = 1;
  ASSERT_EQ(hook->Available(&avail), NS_OK);
  EXPECT_EQ(avail, 0u);
}

TEST(InputStreamHook, WithoutABaseStream) {
  nsCOMPtr<ovIInputStreamHook> hook = new ovInputStreamHook();
  char buf[4];
  PRUint32 n;
  PRBool nb;
  EXPECT_EQ(hook->Close(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hook->Available(&n), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hook->IsNonBlocking(&nb), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hook->ReadSegments(NS_CopySegmentToBuffer, buf, 4, &n), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(hook->Read(buf, 4, &n), NS_ERROR_NOT_INITIALIZED);
  hook->SetBaseStream(BytesStream("ab"));
  EXPECT_EQ(hook->Read(buf, 4, nullptr), NS_ERROR_INVALID_ARG);
  hook->SetBaseStream(nullptr);
  EXPECT_EQ(hook->Read(buf, 4, &n), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
