#include <string>
#include <vector>

#include "IoTestSupport.h"
#include "nsIPipe.h"
#include "nsReadLine.h"

namespace {

// Gives its bytes at most aChunk at a time, then fails with aError (or
// ends) once they are used up.
class ChunkedStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  ChunkedStream(std::string aData, PRUint32 aChunk, nsresult aError = NS_OK)
      : mData(std::move(aData)), mChunk(aChunk), mError(aError) {}

  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(PRUint32* aResult) override {
    *aResult = PRUint32(mData.size() - mPos);
    return NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    *aResult = 0;
    if (mPos == mData.size() && NS_FAILED(mError)) return mError;
    PRUint32 n = std::min<PRUint32>({aCount, mChunk, PRUint32(mData.size() - mPos)});
    memcpy(aBuf, mData.data() + mPos, n);
    mPos += n;
    *aResult = n;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }

 private:
  ~ChunkedStream() = default;
  std::string mData;
  size_t mPos = 0;
  PRUint32 mChunk;
  nsresult mError;
};

NS_IMPL_ISUPPORTS(ChunkedStream, nsIInputStream)

// The lines given with more = true, and checks the contract of the end:
// more = false once, with an empty line, and again on every later call.
std::vector<std::string> Lines(nsIInputStream* aStream, nsresult* aResult = nullptr) {
  nsLineBuffer buffer;
  std::vector<std::string> lines;
  nsCString line;
  PRBool more = PR_TRUE;
  nsresult rv = NS_OK;
  for (int guard = 0; guard < 100000; ++guard) {
    rv = NS_ReadLine(aStream, &buffer, line, &more);
    if (NS_FAILED(rv) || !more) break;
    lines.emplace_back(line.get(), line.Length());
  }
  if (aResult) *aResult = rv;
  if (NS_SUCCEEDED(rv)) {
    EXPECT_FALSE(more);
    EXPECT_TRUE(line.IsEmpty());
    EXPECT_EQ(NS_ReadLine(aStream, &buffer, line, &more), NS_OK);
    EXPECT_FALSE(more);
  }
  return lines;
}

using V = std::vector<std::string>;

TEST(LineReader, LineEnds) {
  struct Case {
    std::string input;
    V lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\rtwo\r", {"one", "two"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\rb", {"a", "", "b"}},     // two lone CRs end two lines
      {"a\n\rb", {"a", "", "b"}},     // LF then CR: not one end
      {"mixed\r\nends\nhere\rlast", {"mixed", "ends", "here", "last"}},
      {std::string("nul\0byte\n", 9), {std::string("nul\0byte", 8)}},
  };
  // Reads of every size, so that a CRLF and a line are split anywhere.
  for (PRUint32 chunk : {1u, 2u, 3u, 7u, 4096u}) {
    for (const Case& c : cases) {
      nsCOMPtr<nsIInputStream> stream = new ChunkedStream(c.input, chunk);
      EXPECT_EQ(Lines(stream), c.lines) << "chunk " << chunk << " input " << testing::PrintToString(c.input);
    }
  }
}

TEST(LineReader, LinesLongerThanTheBuffer) {
  std::string longLine(3 * nsLineBuffer::kSize + 17, 'x');
  nsCOMPtr<nsIInputStream> stream = new ChunkedStream(longLine + "\r\nshort\r\n" + longLine, 5000);
  EXPECT_EQ(Lines(stream), (V{longLine, "short", longLine}));
}

TEST(LineReader, ReadFailuresPassUp) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIInputStream> stream = new ChunkedStream("first\nsecond", 4, NS_ERROR_FILE_CORRUPTED);
  EXPECT_EQ(Lines(stream, &rv), (V{"first"}));
  EXPECT_EQ(rv, NS_ERROR_FILE_CORRUPTED);
}

TEST(LineReader, WouldBlockKeepsThePartialLine) {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  ASSERT_EQ(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE), NS_OK);
  nsLineBuffer buffer;
  nsCString line;
  PRBool more = PR_TRUE;
  PRUint32 n;
  ASSERT_EQ(out->Write("par", 3, &n), NS_OK);
  EXPECT_EQ(NS_ReadLine(in, &buffer, line, &more), NS_BASE_STREAM_WOULD_BLOCK);
  ASSERT_EQ(out->Write("tial\r", 5, &n), NS_OK);
  ASSERT_EQ(NS_ReadLine(in, &buffer, line, &more), NS_OK);
  EXPECT_TRUE(more);
  EXPECT_TRUE(line.EqualsLiteral("partial"));
  // The LF of the CRLF comes later and still belongs to it.
  EXPECT_EQ(NS_ReadLine(in, &buffer, line, &more), NS_BASE_STREAM_WOULD_BLOCK);
  ASSERT_EQ(out->Write("\nnext", 5, &n), NS_OK);
  ASSERT_EQ(out->Close(), NS_OK);
  ASSERT_EQ(NS_ReadLine(in, &buffer, line, &more), NS_OK);
  EXPECT_TRUE(line.EqualsLiteral("next"));
  EXPECT_TRUE(more);
  ASSERT_EQ(NS_ReadLine(in, &buffer, line, &more), NS_OK);
  EXPECT_FALSE(more);
}

}  // namespace
