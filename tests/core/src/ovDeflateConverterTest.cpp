// The deflate converter: block sizes and offsets, the context handed on,
// what inflates back (zlib here and Python's zlib as a peer), and refusals.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "StreamsTestSupport.h"
#include "core/src/ovDeflateConverter.h"
#include "nsIStringInputStream.h"
#include "nsISupportsImpl.h"
#include "nsComponentManagerUtils.h"
#include "nsISupportsPrimitives.h"

using streamstest::NoiseBytes;
using streamstest::Quoted;
using streamstest::ReadFile;
using streamstest::RunCommand;
using streamstest::ScratchDir;
using streamstest::TextBytes;
using streamstest::WriteFile;

namespace {

// A listener that keeps what it is given, to be checked after the calls. Contexts from all three
// callbacks go into one list, as plain pointers that serve just for comparing; the test holds the
// objects themselves. The class is reference counted and its destructor is private, so an instance
// must be made with new and held by an nsRefPtr.
class Collector final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports* aContext) override {
    ++mStarts;
    mContexts.push_back(aContext);
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports* aContext, nsresult aStatus) override {
    ++mStops;
    mContexts.push_back(aContext);
    mStatus = aStatus;
    return NS_OK;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports* aContext, nsIInputStream* aStream, PRUint32 aOffset,
                             PRUint32 aCount) override {
    mContexts.push_back(aContext);
    mOffsets.push_back(aOffset);
    mCounts.push_back(aCount);
    // The offset and count are noted by now but the bytes are not read, so a refused block appears
    // in mCounts and not in mBytes.
    if (NS_FAILED(mFailWith)) return mFailWith;
    std::string block(aCount, '\0');
    PRUint32 n = 0;
    nsresult rv = aStream->Read(block.data(), aCount, &n);
    // The whole block must come out of one Read(): a short read is a failure, as mBytes would
    // otherwise miss data.
    if (NS_FAILED(rv) || n != aCount) return NS_ERROR_UNEXPECTED;
    mBytes += block;
    return NS_OK;
  }
  int mStarts = 0, mStops = 0;
  // Starts as a failure, so finding NS_OK later proves that OnStopRequest delivered it.
  nsresult mStatus = NS_ERROR_UNEXPECTED;
  nsresult mFailWith = NS_OK;
  std::vector<nsISupports*> mContexts;
  std::vector<PRUint32> mOffsets, mCounts;
  std::string mBytes;

 private:
  ~Collector() = default;
};
NS_IMPL_ISUPPORTS(Collector, nsIStreamListener, nsIRequestObserver)

std::string Inflate(const std::string& aRaw) {
  // The braces zero the struct, which zlib needs before inflateInit2: null zalloc and zfree select
  // its own allocator. Negative window bits mean raw deflate data, with no zlib header or
  // checksum, and 15 allows the full 32 KB window.
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aRaw.data()));
  zs.avail_in = uInt(aRaw.size());
  int zerr;
  // Each turn drains up to 16384 bytes. A truncated stream ends the loop too: with no input left
  // and nothing to write, inflate returns Z_BUF_ERROR, which the check after the loop reports.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    zerr = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (zerr == Z_OK);
  EXPECT_EQ(zerr, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

// With aChunk at 1000, 2500 bytes go in at offsets 0, 1000 and 2000 with counts 1000, 1000 and
// 500. Empty data makes no call at all. The first failure is returned and the chunks after it are
// not sent.
nsresult Feed(nsIStreamListener* aConv, const std::string& aData, nsISupports* aIncoming, size_t aChunk = 1000) {
  for (size_t at = 0; at < aData.size(); at += aChunk) {
    std::string chunk = aData.substr(at, aChunk);
    nsCOMPtr<nsIInputStream> in;
    NS_NewByteInputStream(getter_AddRefs(in), chunk.data(), PRInt32(chunk.size()), NS_ASSIGNMENT_COPY);
    nsresult rv = aConv->OnDataAvailable(nullptr, aIncoming, in, PRUint32(at), PRUint32(chunk.size()));
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

TEST(DeflateConverter, DeflatesInBlocksAtConsecutiveOffsets) {
  struct Case {
    const char* what;
    std::string data;
    PRInt32 level;
  } cases[] = {
      {"empty", "", -1},
      {"text, level 1", TextBytes(200000), 1},
      {"noise, level 6", NoiseBytes(30000), 6},
      {"noise, stored level", NoiseBytes(9000), 0},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    nsRefPtr<ovDeflateConverter> conv = new ovDeflateConverter();
    conv->SetLevel(c.level);
    nsRefPtr<Collector> sink = new Collector();
    // Two different objects, so the test can tell that the converter hands on the context given to
    // AsyncConvertData and not the one arriving with the incoming calls.
    nsCOMPtr<nsISupports> context = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
    nsCOMPtr<nsISupports> incoming = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
    ASSERT_TRUE(context && incoming);
    ASSERT_EQ(conv->AsyncConvertData("uncompressed", "deflate", sink, context), NS_OK);
    ASSERT_EQ(conv->OnStartRequest(nullptr, incoming), NS_OK);
    ASSERT_EQ(Feed(conv, c.data, incoming), NS_OK) << c.what;
    ASSERT_EQ(conv->OnStopRequest(nullptr, incoming, NS_OK), NS_OK);
    EXPECT_EQ(sink->mStarts, 1);
    EXPECT_EQ(sink->mStops, 1);
    EXPECT_EQ(sink->mStatus, NS_OK);
    for (nsISupports* got : sink->mContexts) EXPECT_EQ(got, context.get()) << c.what;
    PRUint32 offset = 0;
    ASSERT_FALSE(sink->mCounts.empty()) << c.what;  // even an empty stream has its final block
    // Each block must begin where the one before it ended and hold from 1 to 4095 bytes.
    for (size_t k = 0; k < sink->mCounts.size(); ++k) {
      EXPECT_EQ(sink->mOffsets[k], offset) << c.what;
      EXPECT_LE(sink->mCounts[k], 4095u);
      EXPECT_GT(sink->mCounts[k], 0u);
      offset += sink->mCounts[k];
    }
    if (c.data.size() > 20000) {
      EXPECT_GT(sink->mCounts.size(), 1u) << c.what;
    }
    if (c.data.empty()) {
      EXPECT_EQ(sink->mCounts.size(), 1u);
    }
    EXPECT_EQ(Inflate(sink->mBytes), c.data) << c.what;
    // Python's zlib as the other side.
    WriteFile(dir / "raw", sink->mBytes);
    ASSERT_EQ(RunCommand("/usr/bin/python3 -c \"import zlib,sys;sys.stdout.buffer.write(zlib.decompress("
                         "open(sys.argv[1],'rb').read(),-15))\" " +
                         Quoted(dir / "raw") + " > " + Quoted(dir / "back")),
              0);
    EXPECT_EQ(ReadFile(dir / "back"), c.data) << c.what;
  }
}

// One converter goes through its whole life here, so the order of the checks matters. Calls before
// AsyncConvertData are refused, the null listener must leave it unused so that the later call
// succeeds, and once OnStopRequest has finished the stream, both more data and a second stop fail.
TEST(DeflateConverter, Refusals) {
  nsRefPtr<ovDeflateConverter> conv = new ovDeflateConverter();
  nsRefPtr<Collector> sink = new Collector();
  nsCOMPtr<nsIInputStream> in;
  NS_NewByteInputStream(getter_AddRefs(in), "abc", 3, NS_ASSIGNMENT_COPY);
  EXPECT_EQ(conv->OnStartRequest(nullptr, nullptr), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(conv->OnDataAvailable(nullptr, nullptr, in, 0, 3), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(conv->OnStopRequest(nullptr, nullptr, NS_OK), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(conv->AsyncConvertData("a", "b", nullptr, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(conv->Convert(in, "a", "b", nullptr, nullptr), NS_ERROR_NOT_IMPLEMENTED);
  // zlib takes levels from -1 to 9; the refusal of 10 shows in AsyncConvertData.
  nsRefPtr<ovDeflateConverter> badLevel = new ovDeflateConverter();
  badLevel->SetLevel(10);
  EXPECT_EQ(badLevel->AsyncConvertData("a", "b", sink, nullptr), NS_ERROR_OUT_OF_MEMORY);
  ASSERT_EQ(conv->AsyncConvertData("a", "b", sink, nullptr), NS_OK);
  EXPECT_EQ(conv->AsyncConvertData("a", "b", sink, nullptr), NS_ERROR_ALREADY_INITIALIZED);
  // A stream that ends before the count it offered.
  EXPECT_EQ(conv->OnDataAvailable(nullptr, nullptr, in, 0, 10), NS_ERROR_FAILURE);
  // The failed read does not stick: the stream can still be finished normally.
  ASSERT_EQ(conv->OnStopRequest(nullptr, nullptr, NS_OK), NS_OK);
  // The deflate stream has ended: more data is a failure, not dropped.
  NS_NewByteInputStream(getter_AddRefs(in), "abc", 3, NS_ASSIGNMENT_COPY);
  EXPECT_EQ(conv->OnDataAvailable(nullptr, nullptr, in, 0, 3), NS_ERROR_FAILURE);
  EXPECT_EQ(conv->OnStopRequest(nullptr, nullptr, NS_OK), NS_ERROR_FAILURE);
}

TEST(DeflateConverter, AListenerFailureIsPassedUp) {
  nsRefPtr<ovDeflateConverter> conv = new ovDeflateConverter();
  nsRefPtr<Collector> sink = new Collector();
  sink->mFailWith = NS_ERROR_FILE_DISK_FULL;
  ASSERT_EQ(conv->AsyncConvertData("a", "b", sink, nullptr), NS_OK);
  // All 50000 bytes go in as one chunk and OnStopRequest is not called, so the listener's error
  // has to come back out of OnDataAvailable itself.
  EXPECT_EQ(Feed(conv, NoiseBytes(50000), nullptr, 50000), NS_ERROR_FILE_DISK_FULL);
}

}  // namespace
