/*
 * Checks that the stream reading helpers cope with short reads, with streams that claim less than
 * they hold and with streams that stop midway. A test stream hands out a known alphabet pattern in
 * small steps, and tables of cases set its length, its step and the offset at which it starts to
 * refuse. Each test then compares the result code and the collected bytes with the same pattern,
 * including the part gathered before a refusal.
 */
#include "core/src/ovStreamUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsError.h"
#include "nsISupportsImpl.h"

namespace {

// Gives its bytes a few at a time and claims less than it has, like a
// network stream; optionally answers "would block" in the middle.
class TrickleStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  TrickleStream(std::string aBytes, size_t aStep, size_t aBlockAt)
      : mBytes(std::move(aBytes)), mStep(aStep), mBlockAt(aBlockAt) {}

  NS_IMETHOD Close() override { return NS_OK; }
  // The claim never exceeds one step: with 70000 bytes left and a step of 7 it is 7. A caller that
  // took it for the remaining length would stop far too early.
  NS_IMETHOD Available(PRUint32* aResult) override {
    *aResult = PRUint32(std::min(mStep, mBytes.size() - mAt));
    return NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    // The position does not advance here, so once reached, the block is permanent. The count is
    // left unwritten, and a block offset of npos never matches.
    if (mAt == mBlockAt) return NS_BASE_STREAM_WOULD_BLOCK;
    // At the end of the data this gives 0, which is returned with NS_OK as the usual end-of-stream
    // signal.
    size_t n = std::min({size_t(aCount), mStep, mBytes.size() - mAt});
    // Shortens the read to end exactly on the block offset; a step that jumped over it would never
    // meet the equality test above.
    if (mBlockAt > mAt) n = std::min(n, mBlockAt - mAt);
    memcpy(aBuf, mBytes.data() + mAt, n);
    mAt += n;
    *aResult = PRUint32(n);
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = mBlockAt != std::string::npos;
    return NS_OK;
  }

 private:
  // Private because the object is reference counted and must be destroyed through Release.
  ~TrickleStream() = default;
  std::string mBytes;
  size_t mAt = 0;
  size_t mStep;
  size_t mBlockAt;
};
NS_IMPL_ISUPPORTS(TrickleStream, nsIInputStream)

std::string Pattern(size_t aLength) {
  std::string s(aLength, '\0');
  // The pattern repeats every 26 bytes, so a lost or repeated chunk shifts the letters unless its
  // size is a multiple of 26.
  for (size_t i = 0; i < aLength; ++i) s[i] = char('a' + i % 26);
  return s;
}

struct ReadCase {
  const char* name;
  size_t length;
  size_t step;
  size_t blockAt;
  size_t limit;
  nsresult expected;
};

TEST(ReadStreamToEnd, ReadsPastWhatAvailableClaims) {
  const ReadCase cases[] = {
      {"empty", 0, 7, std::string::npos, 100, NS_OK},
      {"trickle", 70000, 7, std::string::npos, kOvStreamNoLimit, NS_OK},
      {"exactly at the limit", 1000, 300, std::string::npos, 1000, NS_OK},
      {"one byte over the limit", 1001, 300, std::string::npos, 1000, NS_ERROR_FILE_TOO_BIG},
      {"would block midway", 5000, 100, 2500, kOvStreamNoLimit, NS_BASE_STREAM_WOULD_BLOCK},
      {"would block at once", 10, 5, 0, kOvStreamNoLimit, NS_BASE_STREAM_WOULD_BLOCK},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = Pattern(c.length);
    nsCOMPtr<nsIInputStream> stream = new TrickleStream(bytes, c.step, c.blockAt);
    std::string got;
    EXPECT_EQ(c.expected, OV_ReadStreamToEnd(stream, c.limit, got));
    // For the over-limit case only the result code is checked; what the buffer holds then is left
    // open.
    if (c.expected == NS_OK) {
      EXPECT_EQ(bytes, got);
    } else if (c.expected == NS_BASE_STREAM_WOULD_BLOCK) {
      // Bytes that arrived before the block must be kept: the first 2500 in one case, none when
      // the block is at offset 0.
      EXPECT_EQ(bytes.substr(0, c.blockAt), got);
    }
  }
}

TEST(ReadStreamToEnd, EveryBufferKindHoldsTheSameBytes) {
  // With steps of 1000, 4097 bytes take five reads, the last of 97 bytes.
  std::string bytes = Pattern(4097);
  // Reading uses a stream up, so each buffer kind needs its own.
  nsCOMPtr<nsIInputStream> a = new TrickleStream(bytes, 1000, std::string::npos);
  nsCOMPtr<nsIInputStream> b = new TrickleStream(bytes, 1000, std::string::npos);
  std::vector<unsigned char> vec;
  nsCString text;
  ASSERT_EQ(NS_OK, OV_ReadStreamToEnd(a, kOvStreamNoLimit, vec));
  ASSERT_EQ(NS_OK, OV_ReadStreamToEnd(b, kOvStreamNoLimit, text));
  EXPECT_EQ(bytes, std::string(vec.begin(), vec.end()));
  EXPECT_EQ(bytes, std::string(text.get(), text.Length()));
  EXPECT_EQ(NS_ERROR_INVALID_POINTER, OV_ReadStreamToEnd(nullptr, 10, vec));
}

struct ExactCase {
  const char* name;
  size_t length;  // bytes the stream holds
  size_t step;
  size_t blockAt;
  PRUint32 asked;
  nsresult expected;
  PRUint32 read;
};

TEST(ReadExactly, ReadsAcrossShortReadsUntilTheCountOrTheEnd) {
  const ExactCase cases[] = {
      {"one byte per call", 16384, 1, std::string::npos, 16384, NS_OK, 16384},
      {"uneven steps", 16384, 7, std::string::npos, 16384, NS_OK, 16384},
      {"more there than asked", 5000, 300, std::string::npos, 1000, NS_OK, 1000},
      {"ends early", 900, 64, std::string::npos, 1000, NS_OK, 900},
      {"nothing asked", 10, 3, std::string::npos, 0, NS_OK, 0},
      {"would block midway", 5000, 100, 2500, 5000, NS_BASE_STREAM_WOULD_BLOCK, 2500},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Pattern(c.length);
    nsCOMPtr<nsIInputStream> stream = new TrickleStream(bytes, c.step, c.blockAt);
    // The filler is not a letter of the pattern, so a byte counted as read but never written fails
    // the comparison.
    std::string out(c.asked, '#');
    // The odd start value proves that the count is written in every case, also when nothing is
    // asked or the stream blocks.
    PRUint32 read = 12345;
    EXPECT_EQ(OV_ReadExactly(stream, out.data(), c.asked, &read), c.expected);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(out.substr(0, read), bytes.substr(0, read));
  }
  PRUint32 read = 0;
  char buffer[4];
  EXPECT_EQ(OV_ReadExactly(nullptr, buffer, 4, &read), NS_ERROR_INVALID_POINTER);
}

}  // namespace
