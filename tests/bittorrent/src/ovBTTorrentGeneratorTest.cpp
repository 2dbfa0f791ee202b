// The torrent generator over the real file cache and resource database of
// a temporary profile: piece sizes from the file's 64-bit length, digests
// compared with mktorrent's for the same file, also read through a stream
// that hands out only a few bytes per read.
#include <gtest/gtest.h>
#include <prmem.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChunkTestSupport.h"
#include "CoreValueTestSupport.h"
#include "FileCacheFixture.h"
#include "SecurityTestSupport.h"
#include "bittorrent/src/ovBTChunkChecker.h"
#include "bittorrent/src/ovBTTorrentGenerator.h"
#include "bittorrent/src/ovBTTorrentInfo.h"
#include "core/src/ovSchedulingConstructors.h"
#include "XmlTestSupport.h"
#include "ovIBackgroundThreadPool.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "ovBTErrors.h"
#include "ovFileErrors.h"
#include "ovIBTBinaryData.h"
#include "ovIBinaryStorage.h"
#include "ovILocalDataCacheManager.h"
#include "ovIOperationListener.h"
#include "ovIResourceDesc.h"
#include "ResourceTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Hands out at most a few bytes per read, a different count each time.
class ShortReadStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  explicit ShortReadStream(nsIInputStream* aInner) : mInner(aInner) {}
  NS_IMETHOD Close() override { return mInner->Close(); }
  NS_IMETHOD Available(PRUint32* aResult) override { return mInner->Available(aResult); }
  // The limit comes from kSteps in turn: on a fresh stream the third call passes on at most 4093
  // bytes of a 64 KiB request, and the eighth call starts again with 1. A request below the step
  // goes through as it is, so the inner stream is never asked for more than aBuffer holds.
  NS_IMETHOD Read(char* aBuffer, PRUint32 aCount, PRUint32* aRead) override {
    static const PRUint32 kSteps[] = {1, 7, 4093, 16385, 3, 65521, 1000};
    PRUint32 step = kSteps[mNext++ % (sizeof(kSteps) / sizeof(kSteps[0]))];
    ++mReads;
    return mInner->Read(aBuffer, aCount < step ? aCount : step, aRead);
  }
  // Refusing segments forces a consumer through Read, where the shortening and the counting take
  // place.
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Reported as blocking, so a small count from Read is just a small count and no sign that the
  // caller must wait and try again.
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  // Counts the calls of Read, so that OurPieces can tell that the data really came in many
  // portions.
  int mReads = 0;

 private:
  ~ShortReadStream() = default;
  nsCOMPtr<nsIInputStream> mInner;
  unsigned mNext = 0;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(ShortReadStream, nsIInputStream)

// Hands out one cache for every resource, or a failure.
class OneCacheManager final : public ovILocalDataCacheManager {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetDataCache(ovIResource*, nsISupports** aResult) override {
    ++mLookups;
    // The failure is looked at before the cache, so a test can make the lookup fail while mCache
    // is still set.
    if (NS_FAILED(mFailure)) return mFailure;
    if (!mCache) return NS_ERROR_NOT_AVAILABLE;
    // The added reference belongs to the caller, as XPCOM expects of an out parameter.
    NS_ADDREF(*aResult = mCache.get());
    return NS_OK;
  }
  // The lookup by resource above is the one call answered with a cache; the rest of the interface
  // refuses.
  NS_IMETHOD GetDataCacheAs(ovIResource*, ovIFileCache**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RegisterCacheCreator(ovIFileCacheCreator*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByHash(nsIVariant*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfoByPath(const nsACString&, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLocalInfo(ovIResource*, ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  nsCOMPtr<ovIFileCache> mCache;
  nsresult mFailure = NS_OK;
  int mLookups = 0;

 private:
  ~OneCacheManager() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(OneCacheManager, ovILocalDataCacheManager)

class Completion final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation,
                           nsresult aStatus) override {
    mSubject = aResult;
    mContext = aContext;
    // A null name is kept as an empty string, because std::string cannot be built from a null
    // pointer.
    mOperation = aOperation ? aOperation : "";
    mStatus = aStatus;
    // Taken inside the call, so it names the thread that delivered the result and not the one that
    // asked for it.
    mThread = std::this_thread::get_id();
    // Raised last: a test on another thread waits for this count, and once it sees the atomic
    // change it may also read the plain fields written above.
    ++mCalls;
    return NS_OK;
  }
  std::thread::id mThread;
  nsCOMPtr<nsISupports> mSubject;
  nsCOMPtr<nsISupports> mContext;
  std::string mOperation;
  nsresult mStatus = NS_OK;
  std::atomic<int> mCalls{0};

 private:
  ~Completion() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Completion, ovIOperationListener)

std::string Bytes(nsIStorageStream* aStorage) {
  nsCOMPtr<nsIInputStream> in;
  // A missing storage and an empty one both give an empty string, so a caller that must tell them
  // apart has to check the storage itself.
  if (!aStorage || NS_FAILED(aStorage->NewInputStream(0, getter_AddRefs(in)))) return std::string();
  return corevalues::ReadAll(in);
}

// Two managers take turns under one contract ID here: the fixture's own, needed while a cache is
// made, and mOneCache, which the generator meets. FileWith switches between them and leaves
// mOneCache registered with the new cache in it; TearDown switches back.
class TorrentGeneratorTest : public cachetest::FileCacheTest {
 protected:
  static void SetUpTestSuite() {
    cachetest::FileCacheTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {{28, ovBackgroundThreadPoolConstructor}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }
  void SetUp() override {
    cachetest::FileCacheTest::SetUp();
    mOneCache = new OneCacheManager();
  }
  // The file cache's creator asks the fixture's manager; the generator
  // gets the one cache of the case.
  void Use(ovILocalDataCacheManager* aManager) {
    // The manager registered last is the one the next lookup meets. A failed ASSERT leaves only
    // this helper, so the caller carries on.
    ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID, aManager), NS_OK);
  }
  void TearDown() override {
    // The fixture's manager is back in place, and our references to the cache are dropped, before
    // the base class takes its own things down.
    Use(mManager);
    if (mOneCache) mOneCache->mCache = nullptr;
    mOneCache = nullptr;
    cachetest::FileCacheTest::TearDown();
  }

  // A File whose cache holds aBytes; the cache's file path in aPath.
  nsCOMPtr<ovIResource> FileWith(const std::string& aBytes, const std::string& aHash, std::string* aPath) {
    nsCOMPtr<ovIResource> file = MakeFile("data", "bin", PRInt64(aBytes.size()), aHash);
    // With mOneCache still registered, a lookup made while the cache is created would get the
    // cache of the previous call, or NS_ERROR_NOT_AVAILABLE on the first one.
    Use(mManager);
    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    Use(mOneCache);
    EXPECT_TRUE(cache);
    // A null result tells the test to stop; the tests assert on it before they go on.
    if (!cache) return nullptr;
    if (!aBytes.empty()) {
      EXPECT_EQ(cachetest::WriteAt(cache, 0, aBytes), NS_OK);
    }
    nsCOMPtr<nsILocalFile> local;
    EXPECT_EQ(cache->GetFile(getter_AddRefs(local)), NS_OK);
    nsCString path;
    if (local) local->GetNativePath(path);
    *aPath = cachetest::Str(path);
    // An empty file: the cache makes its file only on a write.
    if (!fs::exists(*aPath)) std::ofstream(*aPath, std::ios::binary).flush();
    // Replaces the cache of an earlier call, so a test that loops over several files works on the
    // newest one only.
    mOneCache->mCache = cache;
    return file;
  }

  std::string RandomBytes(size_t aLength) {
    std::string bytes(aLength, '\0');
    // Each draw has 32 bits, of which the cast keeps the low eight, so zero bytes and bytes above
    // 127 occur too.
    for (char& c : bytes) c = char(mRandom());
    return bytes;
  }

  // The result of GetChild is ignored on purpose: a file without the child gives null, which the
  // failure test expects.
  nsCOMPtr<ovIResource> InfoOf(ovIResource* aFile) {
    nsCOMPtr<ovIResource> info;
    aFile->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"), getter_AddRefs(info));
    return info;
  }

  std::string BinaryOf(ovIResource* aResource, const char* aName) {
    nsCOMPtr<ovIBinaryStorage> value;
    // A missing property is reported here with its name, and the test goes on with an empty
    // string.
    EXPECT_EQ(aResource->GetBinaryProperty(nsDependentCString(aName), getter_AddRefs(value)), NS_OK) << aName;
    return Bytes(value);
  }

  // mktorrent's "pieces" for aPath with pieces of 2^aExponent bytes.
  std::string MktorrentPieces(const std::string& aPath, int aExponent) {
    fs::path out = fs::path(mProfilePath) / ("mk-" + std::to_string(aExponent) + ".torrent");
    // The name depends on the exponent alone, so a loop over several lengths meets the file of its
    // previous round. Removing it makes sure that the digests parsed below come from this run.
    fs::remove(out);
    auto result = ovtest::RunCommand("mktorrent -l " + std::to_string(aExponent) +
                                     " -a http://tracker.test/announce -o " + ovtest::Quote(out.string()) + " " +
                                     ovtest::Quote(aPath));
    EXPECT_EQ(result.status, 0) << result.output;
    std::ifstream in(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // mktorrent writes one "pieces" key, inside "info": its string is the
    // digests.
    const std::string key = "6:pieces";
    // A bencoded string is its length in decimal, a colon and the bytes. Three pieces appear as
    // "6:pieces60:" followed by 60 bytes, so the digits between the key and the next colon give
    // the count to cut out. The key "piece length" does not match, having another length and
    // another ending.
    size_t at = bytes.find(key);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return "";
    at += key.size();
    size_t colon = bytes.find(':', at);
    EXPECT_NE(colon, std::string::npos);
    if (colon == std::string::npos) return "";
    const size_t length = std::stoul(bytes.substr(at, colon - at));
    // substr silently shortens a count that runs past the end, so a truncated torrent file is
    // caught here.
    EXPECT_LE(colon + 1 + length, bytes.size());
    return bytes.substr(colon + 1, length);
  }

  // Our digests for the cache's data with pieces of aPieceSize bytes.
  std::string OurPieces(PRUint32 aPieceSize, bool aShortReads, PRUint64* aTotal) {
    nsCOMPtr<nsIInputStream> input;
    EXPECT_EQ(mOneCache->mCache->OpenInputStream(0, getter_AddRefs(input)), NS_OK);
    if (!input) return "";
    nsRefPtr<ShortReadStream> shortReads;
    if (aShortReads) {
      shortReads = new ShortReadStream(input);
      // The wrapper owns the cache's stream, so input can be pointed at the wrapper without losing
      // it; shortReads stays to read the counter afterwards.
      input = shortReads.get();
    }
    nsCOMPtr<nsIStorageStream> storage;
    EXPECT_EQ(NS_NewStorageStream(1024, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
    nsCOMPtr<nsIOutputStream> out;
    storage->GetOutputStream(0, getter_AddRefs(out));
    EXPECT_EQ(ovBTTorrentGenerator::HashPieces(input, aPieceSize, out, aTotal), NS_OK);
    out->Close();
    input->Close();
    if (shortReads) {
      // One round of the seven steps passes on at most 87,010 bytes. The 5,243,657 bytes of the
      // digest test therefore need more than 60 rounds, over 420 reads, and 100 leaves a wide
      // margin.
      EXPECT_GT(shortReads->mReads, 100);
    }
    return Bytes(storage);
  }

  nsRefPtr<OneCacheManager> mOneCache;
  // A fixed seed in a fixture made anew for each test: the bytes are the same on every run and do
  // not depend on which tests ran before.
  std::mt19937 mRandom{47};
};

// The rows sit on both sides of each step. With m as the length divided by 2048 and rounded down,
// the expected size is the first power of two above m, held between 131072 and 2097152: 536870911
// gives m = 262143 and 262144, one byte more gives m = 262144 and 524288. A length cut to 32 bits
// would turn the 5 GiB row into 1048576.
TEST_F(TorrentGeneratorTest, PieceSizeComesFromTheWhole64BitLength) {
  const struct {
    PRUint64 length;
    PRUint32 pieceSize;
  } kCases[] = {
      {0, 131072},
      {1, 131072},
      {268435455, 131072},  // m = 131071
      {268435456, 262144},  // m = 131072
      {536870911, 262144},
      {536870912, 524288},
      {1073741824, 1048576},
      {2147483647, 1048576},
      {2147483648ull, 2097152},
      {4294967295ull, 2097152},
      {4294967296ull, 2097152},      // 0 in a 32-bit count
      {5368709120ull, 2097152},      // 5 GiB: 1 GiB in a 32-bit count
      {0xFFFFFFFFFFFFFFFFull, 2097152},
  };
  for (const auto& c : kCases) EXPECT_EQ(ovBTTorrentGenerator::PieceSize(c.length), c.pieceSize) << c.length;
}

TEST_F(TorrentGeneratorTest, DigestsEqualMktorrentsPiecesAlsoThroughShortReads) {
  std::string path;
  // The 777 bytes over 5 MiB leave a short last piece at each size tried: 41 pieces at 2^17, 21 at
  // 2^18 and 3 at 2^21, so 820, 420 and 60 bytes of digests.
  const std::string data = RandomBytes(5 * 1048576 + 777);
  ASSERT_TRUE(FileWith(data, std::string(20, '\x21'), &path));
  for (int exponent : {17, 18, 21}) {
    const std::string theirs = MktorrentPieces(path, exponent);
    const PRUint32 pieceSize = 1u << exponent;
    // Rounds up, so the short last piece has its digest too. It also makes sure that two empty
    // strings cannot pass as equal below.
    ASSERT_EQ(theirs.size(), 20 * ((data.size() + pieceSize - 1) / pieceSize)) << exponent;
    for (bool shortReads : {false, true}) {
      PRUint64 total = 0;
      EXPECT_EQ(OurPieces(pieceSize, shortReads, &total), theirs) << exponent << (shortReads ? " short reads" : "");
      EXPECT_EQ(total, data.size());
    }
  }
}

// The lengths cover no piece at all, a single byte, one exactly full piece, and two full pieces
// with a third of 37,857 bytes.
TEST_F(TorrentGeneratorTest, AppendWritesATrackerlessTorrentInfoEqualToMktorrents) {
  const struct {
    size_t length;
    PRInt64 chunkSize;
  } kCases[] = {{0, 131072}, {1, 131072}, {131072, 131072}, {300001, 131072}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    std::string path;
    // The length makes the hash differ from case to case, and the dots fill it up so that the cut
    // to 20 bytes below always has enough to take.
    const std::string hash = "file-hash-" + std::to_string(c.length) + std::string(20, '.');
    const std::string data = RandomBytes(c.length);
    nsCOMPtr<ovIResource> file = FileWith(data, hash.substr(0, 20), &path);
    ASSERT_TRUE(file);
    nsRefPtr<ovBTTorrentGenerator> generator = new ovBTTorrentGenerator();
    nsRefPtr<Completion> done = new Completion();
    ASSERT_EQ(generator->appendProtocolInformation(file, done), NS_OK);
    // The generator is called directly and not through a proxy, so the listener has been called by
    // the time the method returns.
    ASSERT_EQ(done->mCalls, 1);
    EXPECT_EQ(done->mStatus, NS_OK);
    EXPECT_EQ(done->mOperation, "ovIDataProtocolPlugin.appendProtocolInformation");
    nsCOMPtr<ovIResource> subject = do_QueryInterface(done->mSubject);
    EXPECT_EQ(subject.get(), file.get());
    EXPECT_FALSE(done->mContext);

    nsCOMPtr<ovIResource> info = InfoOf(file);
    ASSERT_TRUE(info);
    PRInt64 chunkSize = 0;
    EXPECT_EQ(info->GetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), &chunkSize), NS_OK);
    EXPECT_EQ(chunkSize, c.chunkSize);
    const std::string hashes = BinaryOf(info, "ChunkHashes");
    if (c.length == 0) {
      EXPECT_TRUE(hashes.empty());
    } else {
      EXPECT_EQ(hashes, MktorrentPieces(path, 17));
    }
    // The torrent is trackerless: its info hash is the file's own hash.
    EXPECT_EQ(BinaryOf(info, "InfoHash"), hash.substr(0, 20));
    PRUint32 state = 9;
    EXPECT_EQ(ovBTTorrentInfo::GetTorrentState(file, &state), NS_OK);
    EXPECT_EQ(state, PRUint32(ovBTTorrentInfo::STATE_TRACKERLESS));
    nsCOMPtr<nsISimpleEnumerator> entries;
    ASSERT_EQ(info->GetChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                                getter_AddRefs(entries)),
              NS_OK);
    std::vector<nsCOMPtr<ovIResource>> list;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      entries->GetNext(getter_AddRefs(next));
      list.push_back(do_QueryInterface(next));
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(BinaryOf(list[0], "FileHash"), hash.substr(0, 20));
    // Starts at -1 because 0 is a right answer for the empty file and would hide a value that was
    // never written.
    PRInt64 size = -1;
    EXPECT_EQ(list[0]->GetInt64Property(NS_LITERAL_CSTRING("FileSize"), &size), NS_OK);
    EXPECT_EQ(size, PRInt64(c.length));
    // A stored TorrentInfo of our own passes the engine's checks (which
    // refuse a torrent without data).
    EXPECT_EQ(ovBTTorrentInfo::Check(info), c.length ? NS_OK : OV_ERROR_BT_BAD_DATA);
  }
}

TEST_F(TorrentGeneratorTest, SparseFiveGiBFileGetsTwoMiBPiecesOverItsWholeLength) {
  std::string path;
  nsCOMPtr<ovIResource> file = FileWith("start", std::string(20, '\x55'), &path);
  ASSERT_TRUE(file);
  const PRUint64 kLength = 5ull << 30;
  // Grows the file behind the cache, without writing: the added range reads as zeros, and where
  // the file system supports holes it takes next to no disk space.
  fs::resize_file(path, kLength);
  nsRefPtr<ovBTTorrentGenerator> generator = new ovBTTorrentGenerator();
  nsRefPtr<Completion> done = new Completion();
  ASSERT_EQ(generator->appendProtocolInformation(file, done), NS_OK);
  ASSERT_EQ(done->mCalls, 1);
  ASSERT_EQ(done->mStatus, NS_OK);
  nsCOMPtr<ovIResource> info = InfoOf(file);
  ASSERT_TRUE(info);
  PRInt64 chunkSize = 0;
  EXPECT_EQ(info->GetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), &chunkSize), NS_OK);
  EXPECT_EQ(chunkSize, 2097152);
  const std::string hashes = BinaryOf(info, "ChunkHashes");
  // 5 GiB in pieces of 2 MiB makes 2560 digests. A length cut to 32 bits would be 1 GiB and give
  // far fewer.
  ASSERT_EQ(hashes.size(), 20u * 2560);
  std::string first(2097152, '\0');
  first.replace(0, 5, "start");
  EXPECT_EQ(hashes.substr(0, 20), chunktest::Sha1Of(first));
  const std::string zeros = chunktest::Sha1Of(std::string(2097152, '\0'));
  // ASSERT ends the loop at the first wrong digest, where EXPECT could report thousands.
  for (size_t i = 1; i < 2560; ++i) ASSERT_EQ(hashes.substr(20 * i, 20), zeros) << i;
  fs::resize_file(path, 0);
}

// Bad arguments are answered by the return value and leave the listener alone. Once the arguments
// are accepted the call returns NS_OK, and a failure arrives through the listener instead.
TEST_F(TorrentGeneratorTest, RefusalsAndFailuresReachTheListenerOnlyAfterTheArgumentChecks) {
  std::string path;
  nsCOMPtr<ovIResource> file = FileWith("abc", std::string(20, '\x66'), &path);
  ASSERT_TRUE(file);
  nsRefPtr<ovBTTorrentGenerator> generator = new ovBTTorrentGenerator();
  nsRefPtr<Completion> done = new Completion();
  EXPECT_EQ(generator->appendProtocolInformation(nullptr, done), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(generator->appendProtocolInformation(file, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(done->mCalls, 0);
  EXPECT_EQ(ovBTTorrentGenerator::Generate(file, nullptr, 0), NS_ERROR_INVALID_ARG);
  EXPECT_FALSE(InfoOf(file));

  // No cache, and a terminated one: reported, no TorrentInfo made.
  const nsresult kFailures[] = {NS_ERROR_NOT_AVAILABLE, NS_ERROR_ABORT};
  nsCOMPtr<ovIFileCache> cache = mOneCache->mCache;
  for (nsresult failure : kFailures) {
    // Terminating the cache comes second, and the failure set in the first round must be cleared
    // with it; otherwise the lookup would fail before the terminated cache is reached.
    if (failure == NS_ERROR_ABORT) {
      ASSERT_EQ(cache->Terminate(), NS_OK);
      mOneCache->mCache = cache;
      mOneCache->mFailure = NS_OK;
    } else {
      mOneCache->mFailure = failure;
    }
    // A fresh listener for each round, so that the count of one covers this call alone.
    done = new Completion();
    EXPECT_EQ(generator->appendProtocolInformation(file, done), NS_OK);
    ASSERT_EQ(done->mCalls, 1);
    EXPECT_EQ(done->mStatus, failure);
    EXPECT_EQ(done->mOperation, "ovIDataProtocolPlugin.appendProtocolInformation");
    EXPECT_FALSE(InfoOf(file));
  }
}

TEST_F(TorrentGeneratorTest, RunsOnTheBackgroundThreadThroughItsProxy) {
  nsresult rv;
  nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIEventQueue> queue;
  // The pool is a service and may already have a thread of this name; one is created only when it
  // has none.
  if (NS_FAILED(pool->GetEventQueue("ovelandi.background", getter_AddRefs(queue)))) {
    ASSERT_EQ(pool->CreateThread("ovelandi.background", 0, PR_FALSE, getter_AddRefs(queue)), NS_OK);
  }
  std::string path;
  const std::string data = RandomBytes(200000);
  nsCOMPtr<ovIResource> file = FileWith(data, std::string(20, '\x77'), &path);
  ASSERT_TRUE(file);
  nsCOMPtr<ovIBTTorrentGenerator> proxy;
  {
    // The inner scope drops our own reference, so from its end on the generator depends on the
    // proxy to keep it alive.
    nsRefPtr<ovBTTorrentGenerator> generator = new ovBTTorrentGenerator();
    ASSERT_EQ(pool->GetProxyForObject(static_cast<ovIBTTorrentGenerator*>(generator.get()),
                                      NS_GET_IID(ovIBTTorrentGenerator), "ovelandi.background",
                                      getter_AddRefs(proxy)),
              NS_OK);
  }
  nsRefPtr<Completion> done = new Completion();
  // Asynchronous: the call returns before the work.
  ASSERT_EQ(proxy->appendProtocolInformation(file, done), NS_OK);
  // The main queue is kept running while waiting. The count is the atomic member of the listener,
  // so its other fields may be read afterwards.
  ASSERT_TRUE(xmltest::PumpMainUntil([&] { return done->mCalls.load() > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(done->mStatus, NS_OK);
  // Shows that the work was done elsewhere: the listener was called on a thread other than this
  // one.
  EXPECT_NE(done->mThread, std::this_thread::get_id());
  proxy = nullptr;
  nsCOMPtr<ovIResource> info = InfoOf(file);
  ASSERT_TRUE(info);
  // 200,000 bytes are below the first step of the piece size, so the pieces are 2^17 bytes and
  // there are two digests.
  EXPECT_EQ(BinaryOf(info, "ChunkHashes"), MktorrentPieces(path, 17));
}

}  // namespace
