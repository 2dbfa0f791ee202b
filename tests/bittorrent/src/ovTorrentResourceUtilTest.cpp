// The torrent resource utility over the real resource database of a
// temporary profile, the real MIME service, file helper and background
// thread: .torrent files made by mktorrent, imported from file: URIs and
// from a python http.server on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ChunkTestSupport.h"
#include "CoreValueTestSupport.h"
#include "FileCacheFixture.h"
#include "SecurityTestSupport.h"
#include "XmlTestSupport.h"
#include "bittorrent/src/ovBTChunkChecker.h"
#include "bittorrent/src/ovTorrentResourceUtil.h"
#include "core/src/ovCoreDataConstructors.h"
#include "security/src/ovSecurityConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "core/src/ovSchedulingConstructors.h"
#include "core/src/ovFileHelper.h"
#include "core/src/ovMIMEService.h"
#include "module/ovModuleFactory.h"
#include "nsExtensionManager.h"
#include "ovBTErrors.h"
#include "nsILocalFile.h"
#include "nsIObserver.h"
#include "ovILocation.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "ovIBackgroundThreadPool.h"
#include "ovIBinaryStorage.h"
#include "ovIDatabaseService.h"
#include "ovIOperationListener.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "ovIResourceValueList.h"
#include "ResourceTestSupport.h"

namespace {

namespace fs = std::filesystem;

class Completion final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation,
                           nsresult aStatus) override {
    mSubject = aResult;
    mContext = aContext;
    mOperation = aOperation ? aOperation : "";
    mStatus = aStatus;
    mThread = std::this_thread::get_id();
    ++mCalls;
    return NS_OK;
  }
  nsCOMPtr<nsISupports> mSubject;
  nsCOMPtr<nsISupports> mContext;
  std::string mOperation;
  nsresult mStatus = NS_OK;
  std::thread::id mThread;
  int mCalls = 0;

 private:
  ~Completion() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Completion, ovIOperationListener)

std::string Bytes(nsIStorageStream* aStorage) {
  nsCOMPtr<nsIInputStream> in;
  if (!aStorage || NS_FAILED(aStorage->NewInputStream(0, getter_AddRefs(in)))) return std::string();
  return corevalues::ReadAll(in);
}

std::string Upper(const std::string& aBytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : aBytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

std::string ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of a bencoded string value found after aKey.
std::string StringAfter(const std::string& aBencoded, const std::string& aKey) {
  size_t at = aBencoded.find(aKey);
  if (at == std::string::npos) return "";
  at += aKey.size();
  size_t colon = aBencoded.find(':', at);
  if (colon == std::string::npos) return "";
  return aBencoded.substr(colon + 1, std::stoul(aBencoded.substr(at, colon - at)));
}

class TorrentResourceUtilTest : public cachetest::FileCacheTest {
 protected:
  static void SetUpTestSuite() {
    cachetest::FileCacheTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {
        {7, ovBencodedDictionaryMutableConstructor},
        {8, ovBencodedListMutableConstructor},
        {14, ovModuleConstruct<ovFileHelper, false>},
        {26, ovBinaryStorageConstructor},
        {28, ovBackgroundThreadPoolConstructor},
        {40, ovModuleConstruct<ovMIMEService, false>},
        {60, ovHashUtilConstructor},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
    // The MIME types of the shipped table, as the module reads them at
    // start-up.
    nsCOMPtr<nsILocalFile> dir;
    ASSERT_EQ(NS_NewNativeLocalFile(NS_LITERAL_CSTRING(OV_EXTENSION_DIR), PR_TRUE, getter_AddRefs(dir)), NS_OK);
    ASSERT_EQ(NS_RegisterExtension(NS_LITERAL_STRING(OV_EXTENSION_ID), NS_LITERAL_STRING("1.0"),
                                   NS_LITERAL_STRING("Ovelandi"), dir),
              NS_OK);
    nsCOMPtr<nsIObserver> mime = do_GetService(OV_MIMESERVICE_CONTRACTID);
    ASSERT_TRUE(mime);
    ASSERT_EQ(mime->Observe(nullptr, "app-startup", nullptr), NS_OK);
  }
  void SetUp() override {
    cachetest::FileCacheTest::SetUp();
    nsresult rv;
    nsCOMPtr<ovIBackgroundThreadPool> pool = do_GetService(OV_BACKGROUNDTHREADPOOL_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    nsCOMPtr<nsIEventQueue> queue;
    if (NS_FAILED(pool->GetEventQueue("ovelandi.background", getter_AddRefs(queue)))) {
      ASSERT_EQ(pool->CreateThread("ovelandi.background", 0, PR_FALSE, getter_AddRefs(queue)), NS_OK);
    }
    mDir = fs::path(mProfilePath) / "torrents";
    fs::create_directories(mDir / "data");
  }
  void TearDown() override {
    if (mServer > 0) {
      kill(mServer, SIGTERM);
      waitpid(mServer, nullptr, 0);
    }
    if (mServerOut >= 0) close(mServerOut);
    cachetest::FileCacheTest::TearDown();
  }

  void RandomFile(const fs::path& aPath, size_t aLength) {
    fs::create_directories(aPath.parent_path());
    std::string bytes(aLength, '\0');
    for (char& c : bytes) c = char(mRandom());
    std::ofstream(aPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  }

  fs::path Mktorrent(const std::string& aSource, int aExponent) {
    fs::path out = mDir / (fs::path(aSource).filename().string() + ".torrent");
    auto result = ovtest::RunCommand("mktorrent -l " + std::to_string(aExponent) +
                                     " -a http://tracker.test/announce -o " + ovtest::Quote(out.string()) + " " +
                                     ovtest::Quote((mDir / "data" / aSource).string()));
    EXPECT_EQ(result.status, 0) << result.output;
    return out;
  }

  // libtorrent's info hash of a .torrent, as 20 bytes.
  std::string InfoHashOf(const fs::path& aTorrent) {
    auto result = ovtest::RunCommand(
        "/usr/bin/python3 -c 'import sys, libtorrent as lt; print(lt.torrent_info(sys.argv[1]).info_hash())' " +
        ovtest::Quote(aTorrent.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    std::string hex = result.output.substr(0, 40);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }

  nsRefPtr<Completion> Import(ovITorrentResourceUtil* aUtil, const std::string& aSpec) {
    nsRefPtr<Completion> done = new Completion();
    EXPECT_EQ(aUtil->createResource(nsCString(aSpec.c_str()), done), NS_OK) << aSpec;
    EXPECT_TRUE(xmltest::PumpMainUntil([&] { return done->mCalls > 0; }, std::chrono::seconds(60))) << aSpec;
    EXPECT_EQ(done->mOperation, "ovITorrentResourceUtil.createResource");
    EXPECT_EQ(done->mThread, std::this_thread::get_id());
    EXPECT_FALSE(done->mContext);
    return done;
  }

  std::vector<nsCOMPtr<ovIResource>> OfType(const char* aType) {
    std::vector<nsCOMPtr<ovIResource>> found;
    nsCOMPtr<ovIResourceDesc> desc;
    EXPECT_EQ(mGrammars->Manager()->GetDescription(nsDependentCString(aType), getter_AddRefs(desc)), NS_OK);
    nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
    query->SetItemDesc(desc);
    nsCOMPtr<nsISimpleEnumerator> results;
    EXPECT_EQ(mService->ExecuteQuery(query, getter_AddRefs(results)), NS_OK);
    PRBool more = PR_FALSE;
    while (results && NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      results->GetNext(getter_AddRefs(next));
      found.push_back(do_QueryInterface(next));
    }
    return found;
  }

  // The stored resources named by the Torrent's "Item", in order.
  std::vector<nsCOMPtr<ovIResource>> Items(ovIResource* aTorrent) {
    std::map<std::string, nsCOMPtr<ovIResource>> byId;
    for (const char* type : {"File", "Image", "Video", "Audio"}) {
      for (auto& resource : OfType(type)) {
        nsCString id;
        resource->GetId(id);
        byId[cachetest::Str(id)] = resource;
      }
    }
    std::vector<nsCOMPtr<ovIResource>> items;
    nsCOMPtr<ovIResourceValueList> values;
    EXPECT_EQ(aTorrent->GetPropertyValues(NS_LITERAL_CSTRING("Item"), getter_AddRefs(values)), NS_OK);
    PRUint32 count = 0;
    if (values) values->GetCount(&count);
    for (PRUint32 i = 0; i < count; ++i) {
      nsCString id;
      values->GetValue(i, id);
      items.push_back(byId[cachetest::Str(id)]);
    }
    return items;
  }

  std::string Binary(ovIResource* aResource, const char* aName) {
    nsCOMPtr<ovIBinaryStorage> value;
    EXPECT_EQ(aResource->GetBinaryProperty(nsDependentCString(aName), getter_AddRefs(value)), NS_OK) << aName;
    return Bytes(value);
  }

  std::string Text(ovIResource* aResource, const char* aName) {
    PRBool has = PR_FALSE;
    aResource->HasProperty(nsDependentCString(aName), &has);
    if (!has) return "<absent>";
    return Property(aResource, aName);
  }

  struct FileEntry {
    std::string hash;
    PRInt64 size;
    std::string pathInfix;
  };
  std::vector<FileEntry> Entries(ovIResource* aInfo) {
    std::vector<FileEntry> entries;
    nsCOMPtr<nsISimpleEnumerator> children;
    EXPECT_EQ(aInfo->GetChildren(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentFileInfo"),
                                 getter_AddRefs(children)),
              NS_OK);
    PRBool more = PR_FALSE;
    while (children && NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      children->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> entry = do_QueryInterface(next);
      PRInt64 size = -1;
      entry->GetInt64Property(NS_LITERAL_CSTRING("FileSize"), &size);
      entries.push_back({Binary(entry, "FileHash"), size, Text(entry, "PathInfix")});
    }
    return entries;
  }

  // A python http.server serving mDir on 127.0.0.1; its port.
  int StartServer() {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    mServer = fork();
    if (mServer == 0) {
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(out[0]);
      execl("/usr/bin/python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
            mDir.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char c;
    while (text.find(") ...") == std::string::npos && read(out[0], &c, 1) == 1) text += c;
    // Kept open: the server logs each request there.
    mServerOut = out[0];
    size_t at = text.find("port ");
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? 0 : std::stoi(text.substr(at + 5));
  }

  fs::path mDir;
  pid_t mServer = -1;
  int mServerOut = -1;
  std::mt19937 mRandom{123};
};

TEST_F(TorrentResourceUtilTest, SingleFileTorrentFromAFileURI) {
  RandomFile(mDir / "data" / "movie.avi", 70001);
  fs::path torrent = Mktorrent("movie.avi", 15);
  const std::string infoHash = InfoHashOf(torrent);
  ASSERT_EQ(infoHash.size(), 20u);
  nsRefPtr<ovTorrentResourceUtil> util = new ovTorrentResourceUtil();
  nsRefPtr<Completion> done = Import(util, "file://" + torrent.string());
  ASSERT_EQ(done->mStatus, NS_OK);
  nsCOMPtr<ovIResource> result = do_QueryInterface(done->mSubject);
  ASSERT_TRUE(result);
  EXPECT_EQ(Property(result, "Name"), "movie.avi");
  PRBool isTorrent = PR_FALSE;
  EXPECT_EQ(result->IsOfType(NS_LITERAL_CSTRING("Torrent"), &isTorrent), NS_OK);
  EXPECT_TRUE(isTorrent);
  ASSERT_EQ(OfType("Torrent").size(), 1u);
  auto items = Items(result);
  ASSERT_EQ(items.size(), 1u);
  ovIResource* file = items[0];
  ASSERT_TRUE(file);
  PRBool isVideo = PR_FALSE;
  file->IsOfType(NS_LITERAL_CSTRING("Video"), &isVideo);
  EXPECT_TRUE(isVideo);
  EXPECT_EQ(Text(file, "Name"), "movie");
  EXPECT_EQ(Text(file, "OriginalExtension"), "avi");
  EXPECT_EQ(Text(file, "MimeType").substr(0, 6), "video/");
  EXPECT_EQ(Text(file, "OriginMimeType"), "application/x-bittorrent");
  EXPECT_EQ(Text(file, "OriginURI"), "<absent>");
  PRInt64 size = 0;
  EXPECT_EQ(file->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size), NS_OK);
  EXPECT_EQ(size, 70001);
  EXPECT_EQ(Binary(file, "Hash"), infoHash);
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  PRBool published = PR_FALSE;
  EXPECT_EQ(metadata->GetBoolProperty(NS_LITERAL_CSTRING("IsPublished"), &published), NS_OK);
  EXPECT_TRUE(published);

  nsCOMPtr<ovIResource> info;
  ASSERT_EQ(file->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                           getter_AddRefs(info)),
            NS_OK);
  ASSERT_TRUE(info);
  EXPECT_EQ(Binary(info, "InfoHash"), infoHash);
  EXPECT_EQ(Binary(info, "ChunkHashes"), StringAfter(ReadAll(torrent), "6:pieces"));
  PRInt64 chunkSize = 0;
  EXPECT_EQ(info->GetInt64Property(NS_LITERAL_CSTRING("ChunkSize"), &chunkSize), NS_OK);
  EXPECT_EQ(chunkSize, 32768);
  EXPECT_EQ(Text(info, "TrackerURL"), "http://tracker.test/announce");
  auto entries = Entries(info);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].hash, infoHash);
  EXPECT_EQ(entries[0].size, 70001);
  EXPECT_TRUE(entries[0].pathInfix.empty() || entries[0].pathInfix == "<absent>") << entries[0].pathInfix;
}

TEST_F(TorrentResourceUtilTest, FolderTorrentFromHttpNamesEachFileWithinTheSwarm) {
  RandomFile(mDir / "data" / "album" / "cd1" / "track1.mp3", 40000);
  RandomFile(mDir / "data" / "album" / "cd2" / "track1.mp3", 30000);
  RandomFile(mDir / "data" / "album" / "notes.qqqzz", 7);
  fs::path torrent = Mktorrent("album", 15);
  const std::string infoHash = InfoHashOf(torrent);
  const int port = StartServer();
  ASSERT_GT(port, 0);
  nsRefPtr<ovTorrentResourceUtil> util = new ovTorrentResourceUtil();
  // The scheme counts whatever its case.
  const std::string uriText = "HTTP://127.0.0.1:" + std::to_string(port) + "/album.torrent";
  nsRefPtr<Completion> done = Import(util, uriText);
  ASSERT_EQ(done->mStatus, NS_OK);
  nsCOMPtr<ovIResource> result = do_QueryInterface(done->mSubject);
  ASSERT_TRUE(result);
  EXPECT_EQ(Property(result, "Name"), "album");
  auto items = Items(result);
  ASSERT_EQ(items.size(), 3u);
  // mktorrent lists a folder's files sorted by path.
  const struct {
    const char* type;
    const char* name;
    const char* extension;
    const char* directory;
    const char* fileName;
    PRInt64 size;
  } kFiles[] = {
      {"Audio", "track1", "mp3", "album/cd1", "track1.mp3", 40000},
      {"Audio", "track1", "mp3", "album/cd2", "track1.mp3", 30000},
      {"File", "notes", "qqqzz", "album", "notes.qqqzz", 7},
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ovIResource* file = items[i];
    ASSERT_TRUE(file);
    PRBool isType = PR_FALSE;
    file->IsOfType(nsDependentCString(kFiles[i].type), &isType);
    EXPECT_TRUE(isType);
    EXPECT_EQ(Text(file, "Name"), kFiles[i].name);
    EXPECT_EQ(Text(file, "OriginalExtension"), kFiles[i].extension);
    EXPECT_EQ(Text(file, "OriginURI"), uriText);
    if (std::string(kFiles[i].type) == "File") {
      EXPECT_TRUE(Text(file, "MimeType").empty() || Text(file, "MimeType") == "<absent>");
    }
    const std::string hash = chunktest::Sha1Of(Upper(infoHash) + kFiles[i].directory + kFiles[i].fileName);
    EXPECT_EQ(Binary(file, "Hash"), hash);
    nsCOMPtr<ovIResource> info;
    ASSERT_EQ(file->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                             getter_AddRefs(info)),
              NS_OK);
    ASSERT_TRUE(info);
    EXPECT_EQ(Binary(info, "InfoHash"), infoHash);
    auto entries = Entries(info);
    ASSERT_EQ(entries.size(), 3u);
    for (size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(entries[j].hash, chunktest::Sha1Of(Upper(infoHash) + kFiles[j].directory + kFiles[j].fileName)) << j;
      EXPECT_EQ(entries[j].size, kFiles[j].size);
      EXPECT_EQ(entries[j].pathInfix, kFiles[j].directory);
    }
  }
  // Two files of one name in two folders: two identities.
  EXPECT_NE(Binary(items[0], "Hash"), Binary(items[1], "Hash"));
}

TEST_F(TorrentResourceUtilTest, RefusedTransfersAndTorrentsStoreNothing) {
  // Larger than the pipe, an HTTP error, a path leaving the torrent's
  // folder, no file at all.
  RandomFile(mDir / "big.torrent", 1048577);
  // A sound torrent made larger than the pipe by a comment: refused for its
  // size alone.
  RandomFile(mDir / "data" / "small.bin", 1000);
  const std::string sound = ReadAll(Mktorrent("small.bin", 15));
  ASSERT_EQ(sound[0], 'd');
  std::ofstream(mDir / "padded.torrent", std::ios::binary)
      << "d7:comment1048600:" << std::string(1048600, 'x') << sound.substr(1);
  const std::string pieces = std::string(20, 'p');
  std::ofstream(mDir / "escape.torrent", std::ios::binary)
      << "d4:infod5:filesld6:lengthi5e4:pathl2:..4:evileee4:name3:top12:piece lengthi16384e6:pieces20:" << pieces
      << "ee";
  std::ofstream(mDir / "latin1.torrent", std::ios::binary)
      << "d4:infod6:lengthi5e4:name7:caf\xe9.mp312:piece lengthi16384e6:pieces20:" << pieces << "ee";
  std::ofstream(mDir / "empty.torrent", std::ios::binary)
      << "d4:infod5:filesle4:name3:top12:piece lengthi16384e6:pieces0:ee";
  const int port = StartServer();
  ASSERT_GT(port, 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(port);
  const std::string kUris[] = {"file://" + (mDir / "big.torrent").string(), http + "/big.torrent",
                                "file://" + (mDir / "padded.torrent").string(), http + "/padded.torrent",
                                http + "/missing.torrent", "file://" + (mDir / "escape.torrent").string(),
                                "file://" + (mDir / "empty.torrent").string(),
                                "file://" + (mDir / "latin1.torrent").string(),
                                "file://" + (mDir / "absent.torrent").string()};
  nsRefPtr<ovTorrentResourceUtil> util = new ovTorrentResourceUtil();
  for (const std::string& uriText : kUris) {
    SCOPED_TRACE(uriText);
    nsRefPtr<Completion> done = new Completion();
    nsresult rv = util->createResource(nsCString(uriText.c_str()), done);
    if (NS_SUCCEEDED(rv)) {
      ASSERT_TRUE(xmltest::PumpMainUntil([&] { return done->mCalls > 0; }, std::chrono::seconds(60)));
      EXPECT_TRUE(NS_FAILED(done->mStatus));
      EXPECT_FALSE(done->mSubject);
    } else {
      EXPECT_EQ(done->mCalls, 0);
    }
    EXPECT_TRUE(OfType("Torrent").empty());
    EXPECT_TRUE(OfType("File").empty());
  }
}

TEST_F(TorrentResourceUtilTest, OneImportAtATimeAndNoListenerNeeded) {
  RandomFile(mDir / "data" / "song.mp3", 5000);
  fs::path torrent = Mktorrent("song.mp3", 15);
  nsRefPtr<ovTorrentResourceUtil> util = new ovTorrentResourceUtil();
  nsRefPtr<Completion> first = new Completion();
  ASSERT_EQ(util->createResource(nsCString(("file://" + torrent.string()).c_str()), first), NS_OK);
  nsRefPtr<Completion> second = new Completion();
  EXPECT_EQ(util->createResource(nsCString(("file://" + torrent.string()).c_str()), second), NS_ERROR_FAILURE);
  ASSERT_TRUE(xmltest::PumpMainUntil([&] { return first->mCalls > 0; }, std::chrono::seconds(60)));
  EXPECT_EQ(first->mStatus, NS_OK);
  EXPECT_EQ(second->mCalls, 0);
  EXPECT_EQ(OfType("Torrent").size(), 1u);
  // Without a listener: imported all the same.
  ASSERT_EQ(util->createResource(nsCString(("file://" + torrent.string()).c_str()), nullptr), NS_OK);
  EXPECT_TRUE(xmltest::PumpMainUntil([&] { return OfType("Torrent").size() == 2; }, std::chrono::seconds(60)));
}

// What a user imports, by file: and by http:, read the way a standard
// client reads it: the stored info hash is python3-libtorrent's, also for
// torrents written by hand with their keys out of order (the hash is that
// of the info dictionary's bytes as they stand, not of a re-encoding).
TEST_F(TorrentResourceUtilTest, ImportsByFileAndHttpKeepTheStandardInfoHash) {
  RandomFile(mDir / "data" / "clip.avi", 90001);
  for (int i = 0; i < 5; ++i) RandomFile(mDir / "data" / "five" / ("part" + std::to_string(i) + ".bin"), 3000 + i);
  Mktorrent("clip.avi", 16);
  Mktorrent("five", 15);
  const std::string pieces(20, 'q');
  // Top-level "info" before "announce"; inside it "pieces", "name", then
  // "length" before "piece length".
  std::ofstream(mDir / "unordered1.torrent", std::ios::binary)
      << "d4:infod6:pieces20:" << pieces << "4:name5:a.bin6:lengthi5e12:piece lengthi16384ee"
      << "8:announce28:http://tracker.test/announcee";
  // Files whose "path" comes before "length", the list before "name".
  std::ofstream(mDir / "unordered2.torrent", std::ios::binary)
      << "d4:infod6:pieces20:" << pieces
      << "5:filesld4:pathl3:sub5:a.txte6:lengthi5eed6:lengthi7e4:pathl5:b.mp3eee4:name3:top"
      << "12:piece lengthi16384ee8:announce28:http://tracker.test/announcee";
  const int port = StartServer();
  ASSERT_GT(port, 0);
  struct Case {
    const char* torrent;
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // directory, file name
    std::vector<PRInt64> sizes;
  };
  const Case cases[] = {
      {"clip.avi.torrent", "clip.avi", {{"", "clip.avi"}}, {90001}},
      {"five.torrent",
       "five",
       {{"five", "part0.bin"}, {"five", "part1.bin"}, {"five", "part2.bin"}, {"five", "part3.bin"}, {"five", "part4.bin"}},
       {3000, 3001, 3002, 3003, 3004}},
      {"unordered1.torrent", "a.bin", {{"", "a.bin"}}, {5}},
      {"unordered2.torrent", "top", {{"top/sub", "a.txt"}, {"top", "b.mp3"}}, {5, 7}},
  };
  nsRefPtr<ovTorrentResourceUtil> util = new ovTorrentResourceUtil();
  size_t torrents = 0;
  for (const Case& c : cases) {
    const std::string infoHash = InfoHashOf(mDir / c.torrent);
    ASSERT_EQ(infoHash.size(), 20u) << c.torrent;
    for (bool http : {false, true}) {
      const std::string uriText = http ? "http://127.0.0.1:" + std::to_string(port) + "/" + c.torrent
                                       : "file://" + (mDir / c.torrent).string();
      SCOPED_TRACE(uriText);
      nsRefPtr<Completion> done = Import(util, uriText);
      ASSERT_EQ(done->mStatus, NS_OK);
      ++torrents;
      EXPECT_EQ(OfType("Torrent").size(), torrents);
      nsCOMPtr<ovIResource> result = do_QueryInterface(done->mSubject);
      ASSERT_TRUE(result);
      EXPECT_EQ(Property(result, "Name"), c.name);
      auto items = Items(result);
      ASSERT_EQ(items.size(), c.files.size());
      for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(c.files[i].second);
        ovIResource* file = items[i];
        ASSERT_TRUE(file);
        EXPECT_EQ(Text(file, "OriginURI"), http ? uriText : std::string("<absent>"));
        PRInt64 size = -1;
        file->GetInt64Property(NS_LITERAL_CSTRING("Size"), &size);
        EXPECT_EQ(size, c.sizes[i]);
        const std::string hash =
            c.files.size() == 1 ? infoHash
                                : chunktest::Sha1Of(Upper(infoHash) + c.files[i].first + c.files[i].second);
        EXPECT_EQ(Binary(file, "Hash"), hash);
        nsCOMPtr<ovIResource> info;
        ASSERT_EQ(file->GetChild(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("TorrentInfo"),
                                 getter_AddRefs(info)),
                  NS_OK);
        ASSERT_TRUE(info);
        EXPECT_EQ(Binary(info, "InfoHash"), infoHash);
        EXPECT_EQ(Text(info, "TrackerURL"), "http://tracker.test/announce");
        auto entries = Entries(info);
        ASSERT_EQ(entries.size(), c.files.size());
        EXPECT_EQ(entries[i].hash, hash);
        EXPECT_EQ(entries[i].size, c.sizes[i]);
        if (c.files.size() > 1) {
          EXPECT_EQ(entries[i].pathInfix, c.files[i].first);
        }
      }
    }
  }
}

// The engine's own metainfo checks refuse a torrent before anything is
// stored, whichever file of it fails; the listener hears why.
TEST_F(TorrentResourceUtilTest, TorrentsTheEngineRefusesStoreNothing) {
  const std::string p20(20, 'p');
  const std::string good = "d6:lengthi5e4:pathl5:a.txtee";  // a sound first file
  struct Case {
    const char* label;
    std::string info;
  };
  const Case cases[] = {
      {"piece length 0", "d6:lengthi5e4:name5:a.bin12:piece lengthi0e6:pieces20:" + p20 + "e"},
      {"piece length above 64 MiB", "d6:lengthi5e4:name5:a.bin12:piece lengthi67108865e6:pieces20:" + p20 + "e"},
      {"negative length", "d6:lengthi-5e4:name5:a.bin12:piece lengthi16384e6:pieces20:" + p20 + "e"},
      {"nothing to share", "d6:lengthi0e4:name5:a.bin12:piece lengthi16384e6:pieces0:e"},
      {"a hash short", "d6:lengthi5e4:name5:a.bin12:piece lengthi16384e6:pieces19:" + p20.substr(1) + "e"},
      {"a hash too many", "d6:lengthi5e4:name5:a.bin12:piece lengthi16384e6:pieces40:" + p20 + p20 + "e"},
      {"name with a slash", "d6:lengthi5e4:name7:../a.b112:piece lengthi16384e6:pieces20:" + p20 + "e"},
      {"second file leaves the folder",
       "d5:filesl" + good + "d6:lengthi5e4:pathl2:..5:b.txteee4:name3:top12:piece lengthi16384e6:pieces20:" + p20 +
           "e"},
      {"second file named \".\"",
       "d5:filesl" + good + "d6:lengthi5e4:pathl1:.eee4:name3:top12:piece lengthi16384e6:pieces20:" + p20 + "e"},
      {"second file with a control character",
       "d5:filesl" + good + "d6:lengthi5e4:pathl3:b\tceee4:name3:top12:piece lengthi16384e6:pieces20:" + p20 + "e"},
      {"second file with an empty component",
       "d5:filesl" + good + "d6:lengthi5e4:pathl0:5:b.txteee4:name3:top12:piece lengthi16384e6:pieces20:" + p20 +
           "e"},
  };
  nsRefPtr<ovTorrentResourceUtil> util = new ovTorrentResourceUtil();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = mDir / ("refused" + std::to_string(index++) + ".torrent");
    std::ofstream(path, std::ios::binary) << "d4:info" << c.info << "e";
    nsRefPtr<Completion> done = Import(util, "file://" + path.string());
    EXPECT_EQ(done->mStatus, OV_ERROR_BT_BAD_DATA);
    EXPECT_FALSE(done->mSubject);
    EXPECT_TRUE(OfType("Torrent").empty());
    EXPECT_TRUE(OfType("File").empty());
    EXPECT_TRUE(OfType("Audio").empty());
  }
  // The same torrent with its second file sound imports both files.
  const fs::path sound = mDir / "sound.torrent";
  std::ofstream(sound, std::ios::binary)
      << "d4:infod5:filesl" << good << "d6:lengthi5e4:pathl5:b.txteee4:name3:top12:piece lengthi16384e6:pieces20:"
      << p20 << "e8:announce28:http://tracker.test/announcee";
  nsRefPtr<Completion> done = Import(util, "file://" + sound.string());
  EXPECT_EQ(done->mStatus, NS_OK);
  EXPECT_EQ(OfType("File").size(), 2u);
}

// 1048576 bytes is the most a .torrent may have: the limit itself
// imports, one byte more is refused; by http: (where the channel counts
// the answer's head against the same limit) a torrent just under it
// imports and one just over it is refused.
TEST_F(TorrentResourceUtilTest, TorrentsUpToTheLimitImportAndLargerOnesAreRefused) {
  RandomFile(mDir / "data" / "tiny.bin", 100);
  const std::string sound = ReadAll(Mktorrent("tiny.bin", 15));
  ASSERT_EQ(sound[0], 'd');
  // The sound torrent grown to exactly aTotal bytes by a comment.
  auto sized = [&](size_t aTotal) {
    const size_t body = aTotal - sound.size();  // what "7:comment<n>:<n bytes>" adds
    size_t n = body;
    while (n > 0 && 9 + std::to_string(n).size() + 1 + n != body) --n;
    const std::string name = "sized" + std::to_string(aTotal) + ".torrent";
    std::ofstream(mDir / name, std::ios::binary)
        << "d7:comment" << n << ":" << std::string(n, 'x') << sound.substr(1);
    EXPECT_EQ(fs::file_size(mDir / name), aTotal);
    return name;
  };
  const int port = StartServer();
  ASSERT_GT(port, 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(port) + "/";
  const struct {
    std::string uri;
    bool imports;
  } cases[] = {
      {"file://" + (mDir / sized(1048576)).string(), true},
      {"file://" + (mDir / sized(1048577)).string(), false},
      {http + sized(1048576 - 4096), true},
      {http + sized(1048577), false},
  };
  nsRefPtr<ovTorrentResourceUtil> util = new ovTorrentResourceUtil();
  size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    nsRefPtr<Completion> done = new Completion();
    nsresult rv = util->createResource(nsCString(c.uri.c_str()), done);
    if (NS_SUCCEEDED(rv)) {
      ASSERT_TRUE(xmltest::PumpMainUntil([&] { return done->mCalls > 0; }, std::chrono::seconds(60)));
      rv = done->mStatus;
    } else {
      EXPECT_EQ(done->mCalls, 0);
    }
    if (c.imports) {
      EXPECT_EQ(rv, NS_OK);
      EXPECT_TRUE(done->mSubject);
      ++stored;
    } else {
      EXPECT_TRUE(NS_FAILED(rv));
      EXPECT_FALSE(done->mSubject);
    }
    EXPECT_EQ(OfType("Torrent").size(), stored);
    EXPECT_EQ(OfType("File").size(), stored);
  }
}

}  // namespace
