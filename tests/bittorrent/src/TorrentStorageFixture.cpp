/*
 * Puts a real local data cache manager and torrent folder cache manager under test, with a client
 * double in place of the BitTorrent client. SetUp registers the manager and the double under their
 * contract IDs, so code that looks up either contract reaches the fixture's objects. A test stores
 * a torrent with MakeTorrent, gets its folder cache with FolderOf, which first points the double
 * at that torrent, and then reads bytes or ranges back through the helpers. Most helpers report
 * problems as non-fatal expectations and hand back null or a marker value, so callers check what
 * they get.
 */
#include "TorrentStorageFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "file/src/ovInputFileStreamMultiplexor.h"
#include "file/src/ovMultiplexedStreamOpener.h"
#include "file/src/ovOutputFileStreamMultiplexor.h"
#include "module/ovModuleFactory.h"
#include "nsEnumeratorUtils.h"
#include "nsIInputStream.h"
#include "nsMemory.h"
#include "ovIResourceDesc.h"
#include "ovITimerCallback.h"

namespace torrenttest {

Ranges RangesIn(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength, PRUint32 aState) {
  PRUint64 *offsets = nullptr, *lengths = nullptr;
  PRUint32 count = 0;
  Ranges out;
  // A failed call answers one impossible range, so a comparison with an expected list fails even
  // when the test expects no ranges at all.
  if (NS_FAILED(aValidity->GetRanges(aOffset, aLength, aState, &offsets, &lengths, &count))) return {{~0ull, 0}};
  for (PRUint32 i = 0; i < count; ++i) out.emplace_back(offsets[i], lengths[i]);
  // GetRanges allocates both arrays and the caller owns them, so they go back through nsMemory.
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  return out;
}

NS_IMPL_THREADSAFE_ISUPPORTS1(ClientDouble, ovITorrentInfoLookup)

NS_IMETHODIMP ClientDouble::FindResourcesByInfoHash(nsIStorageStream*, nsISimpleEnumerator** aResult) {
  ++mFinds;
  std::vector<nsCOMPtr<nsISupports>> items(mResources.begin(), mResources.end());
  return NS_NewArrayEnumerator(aResult, std::move(items));
}

NS_IMETHODIMP ClientDouble::FillTorrentInfoFromFile(ovIResource* aResource) {
  // Counted before the result is chosen, so calls made to fail show up in mFills too.
  ++mFills;
  if (NS_FAILED(mFillResult)) return mFillResult;
  nsCOMPtr<ovIResource> info;
  nsresult rv = aResource->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                    getter_AddRefs(info));
  if (NS_FAILED(rv)) return rv;
  nsCString hash;
  aResource->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
  return info->SetProperty(NS_LITERAL_CSTRING("InfoHash"), hash);
}

void TorrentStorageTest::SetUpTestSuite() {
  cachetest::FileCacheTest::SetUpTestSuite();
  static const xmltest::ModuleRow kRows[] = {
      {221, ovModuleConstruct<ovInputFileStreamMultiplexor, false>},
      {222, ovModuleConstruct<ovOutputFileStreamMultiplexor, false>},
      {223, ovModuleConstruct<ovMultiplexedStreamOpener, false>},
  };
  ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
}

void TorrentStorageTest::SetUp() {
  FileCacheTest::SetUp();
  // A fatal assertion in the base SetUp only leaves that function, so this one has to stop by
  // itself.
  if (HasFatalFailure()) return;
  // The real manager takes the contract from the fixture's double.
  mReal = new ovLocalDataCacheManager();
  ASSERT_EQ(restest::RegisterDouble(OV_LOCALDATACACHEMANAGER_CONTRACTID,
                                    static_cast<ovILocalDataCacheManager*>(mReal.get())),
            NS_OK);
  mTorrents = new ovTorrentFolderCacheManager();
  ASSERT_EQ(mReal->RegisterCacheCreator(mTorrents), NS_OK);
  mClient = new ClientDouble();
  ASSERT_EQ(restest::RegisterDouble(OV_BITTORRENTCLIENT_CONTRACTID, static_cast<ovITorrentInfoLookup*>(mClient.get())),
            NS_OK);
}

// With OV_DUMP_LOG set, a failed test prints its "bittorrent" log lines to stderr before anything
// is torn down.
void TorrentStorageTest::TearDown() {
  if (getenv("OV_DUMP_LOG") && HasFailure()) {
    for (const auto& line : xmltest::Logged("bittorrent", ""))
      fprintf(stderr, "LOG bittorrent %c %s\n", line.severity, line.text.c_str());
  }
  // The fixture's own references go before the base class takes down the environment that these
  // objects were built on.
  mFiles.clear();
  mClient = nullptr;
  mTorrents = nullptr;
  mReal = nullptr;
  FileCacheTest::TearDown();
}

nsCOMPtr<ovIResource> TorrentStorageTest::MakeTorrent(const std::string& aName, const std::string& aInfoHash,
                                                      const std::vector<TorrentFile>& aFiles,
                                                      const std::string& aOwnHash, bool aWithFiles) {
  PRInt64 total = 0;
  // The torrent's File is as large as its parts together: files of 300 and 200 bytes give 500.
  for (const TorrentFile& file : aFiles) total += file.size;
  nsCOMPtr<ovIResource> torrent = MakeFile(aName, "", total, aOwnHash);
  if (!torrent) return nullptr;
  nsCOMPtr<ovIResource> info;
  EXPECT_EQ(torrent->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                 getter_AddRefs(info)),
            NS_OK);
  if (!info) return nullptr;
  // The hash is raw bytes and may hold a zero byte, so its length is passed along instead of being
  // found from a terminator.
  EXPECT_EQ(info->SetProperty(NS_LITERAL_CSTRING("InfoHash"), nsCString(aInfoHash.data(), aInfoHash.size())), NS_OK);
  for (const TorrentFile& file : aFiles) {
    nsCOMPtr<ovIResource> entry;
    EXPECT_EQ(info->CreateChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                                getter_AddRefs(entry)),
              NS_OK);
    if (!entry) return nullptr;
    EXPECT_EQ(entry->SetProperty(NS_LITERAL_CSTRING("FileHash"), nsCString(file.hash.data(), file.hash.size())),
              NS_OK);
    EXPECT_EQ(entry->SetInt64Property(NS_LITERAL_CSTRING("FileSize"), file.size), NS_OK);
    EXPECT_EQ(entry->SetProperty(NS_LITERAL_CSTRING("PathInfix"), nsCString(file.infix)), NS_OK);
    // The suffix is the running size of mFiles, which keeps growing across calls: torrent "a" with
    // two files gives "a-0" and "a-1", and a following torrent "b" starts at "b-2".
    if (aWithFiles) mFiles.push_back(MakeFile(aName + "-" + std::to_string(mFiles.size()), "bin", file.size, file.hash));
  }
  return torrent;
}

std::string TorrentStorageTest::MakeLocalFile(const std::string& aName, const std::string& aBytes) {
  const std::string folder = mProfilePath + "/shared";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + aName;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the cache is pointed at it.
  std::ofstream(path, std::ios::binary) << aBytes;
  nsCOMPtr<ovIResource> file = MakeFile(aName, "bin", PRInt64(aBytes.size()), "placeholder-" + aName);
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  EXPECT_TRUE(cache);
  if (!cache) return {};
  nsCOMPtr<nsILocalFile> local;
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(path), PR_TRUE, getter_AddRefs(local)), NS_OK);
  EXPECT_EQ(cache->Update(local), NS_OK);
  // The File was created with a placeholder hash, so the property is read only after Update has
  // run.
  return Property(file, "Hash");
}

nsCOMPtr<ovIFileCache> TorrentStorageTest::FolderOf(const std::string& aInfoHash, ovIResource* aTorrent,
                                                    nsresult aExpected) {
  // Replaces the whole list, so from here on the double names just this torrent, whichever info
  // hash it is asked for.
  mClient->mResources = {aTorrent};
  nsCOMPtr<ovIFileCache> folder;
  EXPECT_EQ(mTorrents->GetFileCacheByInfoHash(nsCString(aInfoHash.data(), aInfoHash.size()), getter_AddRefs(folder)),
            aExpected);
  return folder;
}

nsCOMPtr<ovIFileCache> TorrentStorageTest::FileCacheOf(ovIResource* aFile) {
  nsCOMPtr<ovIFileCache> cache;
  EXPECT_EQ(mReal->GetDataCacheAs(aFile, getter_AddRefs(cache)), NS_OK);
  return cache;
}

std::string TorrentStorageTest::MapPath(const std::string& aInfoHash) const {
  return TempDir() + "/" + cachetest::HexOf(aInfoHash) + ".torrentparts";
}

// Plans the flush and then calls the timer callback by hand, so no test waits for a real timer. A
// failed assertion leaves only this helper; the calling test goes on.
void TorrentStorageTest::FlushMap(ovIFileCache* aFolder) {
  ASSERT_EQ(aFolder->PlanFlush(), NS_OK);
  nsCOMPtr<ovITimerCallback> flush = do_QueryInterface(aFolder);
  ASSERT_TRUE(flush);
  ASSERT_EQ(flush->OnTimer("", nullptr), NS_OK);
}

std::string TorrentStorageTest::ReadAll(ovIFileCache* aCache, PRUint64 aOffset) {
  // The largest length never limits the read, so it runs until the stream ends or fails.
  return ReadRange(aCache, aOffset, ~0ull);
}

std::string TorrentStorageTest::ReadRange(ovIFileCache* aCache, PRUint64 aOffset, PRUint64 aLength) {
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(aCache->OpenInputStream(aOffset, getter_AddRefs(in)), NS_OK);
  if (!in) return "<no stream>";
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < aLength) {
    PRUint32 read = 0;
    // Asks for no more than is still missing: for 100000 bytes, a first read that fills the buffer
    // takes 65536 and the next asks for 34464.
    const PRUint32 want = PRUint32(std::min<PRUint64>(sizeof(buffer), aLength - bytes.size()));
    // The end of the stream and a read error both end the loop, and the bytes gathered so far are
    // returned without a failure.
    if (NS_FAILED(in->Read(buffer, want, &read)) || read == 0) break;
    bytes.append(buffer, read);
  }
  in->Close();
  return bytes;
}

}  // namespace torrenttest
