// The torrent folder cache over real file caches in a temporary profile:
// the files' windows on the one torrent map, the .torrentparts map file
// (read back by xmllint) and its rebuild from the files, data written
// across file borders, completion and invalidation.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "TorrentStorageFixture.h"
#include "nsIOutputStream.h"
#include "ovIDataSubValidity.h"

namespace torrenttest {
namespace {

using cachetest::SafeRead;
using cachetest::WriteAt;

// 20 bytes: aText cut or padded with '.'.
std::string Hash20(const std::string& aText) {
  std::string hash = aText.substr(0, 20);
  hash.resize(20, '.');
  return hash;
}

std::string RandomBytes(size_t aCount, unsigned aSeed) {
  std::mt19937_64 random(aSeed);
  std::string bytes(aCount, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

void WriteText(const std::string& aPath, const std::string& aText) {
  std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aText;
}

nsCOMPtr<ovIDataValidity> MapOf(ovIFileCache* aCache) {
  nsCOMPtr<ovIDataValidity> map;
  EXPECT_EQ(aCache->GetValidity(getter_AddRefs(map)), NS_OK);
  return map;
}

class TorrentFolderCacheTest : public TorrentStorageTest {};

TEST_F(TorrentFolderCacheTest, EachFileGetsItsWindowInStoredOrder) {
  // Made again by the build, for the torrent's map only.
  std::filesystem::remove_all(TempDir());
  const std::string info = Hash20("windows-info-hash");
  const std::vector<TorrentFile> files = {
      {Hash20("ten-bytes-file"), 10, "a"}, {Hash20("empty-file"), 0, "a/b"}, {Hash20("five-bytes-file"), 5, ""}};
  nsCOMPtr<ovIResource> torrent = MakeTorrent("windows", info, files, Hash20("windows-own-hash"));
  nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
  ASSERT_TRUE(folder);
  nsCOMPtr<ovIDataValidity> map = MapOf(folder);
  ASSERT_TRUE(map);
  PRUint64 length = 0;
  ASSERT_EQ(map->GetLength(&length), NS_OK);
  EXPECT_EQ(length, 15u);
  PRUint32 state = 0;
  ASSERT_EQ(map->GetState(&state), NS_OK);
  EXPECT_EQ(state, ovIDataValidity::STATE_FREE);

  const std::pair<PRUint64, PRUint64> kWindows[] = {{0, 10}, {10, 0}, {10, 5}};
  ASSERT_EQ(mFiles.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    nsCOMPtr<ovIFileCache> cache = FileCacheOf(mFiles[i]);
    ASSERT_TRUE(cache);
    nsCOMPtr<ovIDataValidity> window = MapOf(cache);
    nsCOMPtr<ovIDataSubValidity> sub = do_QueryInterface(window);
    ASSERT_TRUE(sub) << "the file's map is no window of the torrent's";
    PRUint64 offset = ~0ull;
    ASSERT_EQ(sub->GetOffset(&offset), NS_OK);
    ASSERT_EQ(window->GetLength(&length), NS_OK);
    EXPECT_EQ(std::make_pair(offset, length), kWindows[i]);
  }
  // A change through a window is the torrent's.
  nsCOMPtr<ovIDataValidity> third = MapOf(FileCacheOf(mFiles[2]));
  ASSERT_EQ(third->SetState(0, 0, 1, 3, ovIDataValidity::STATE_VALIDATED), NS_OK);
  EXPECT_EQ(RangesIn(map, 0, 15, ovIDataValidity::STATE_VALIDATED), (Ranges{{11, 3}}));

  EXPECT_EQ(Property(LocalInfo(info), "MapFilePath"), MapPath(info));
  struct stat status {};
  ASSERT_EQ(stat(TempDir().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  FlushMap(folder);
  EXPECT_EQ(SafeRead(MapPath(info)),
            "<FileValidity xmlns=\"urn:Ovelandi:LocalCache.ValidityMap\"><Map>0:1,11:4,14:1,15:999</Map>"
            "</FileValidity>\n");
}

TEST_F(TorrentFolderCacheTest, AFolderCacheMadeAgainSharesTheMapItsFilesStillUse) {
  const std::string info = Hash20("made-again-info");
  nsCOMPtr<ovIResource> torrent =
      MakeTorrent("again", info, {{Hash20("again-one"), 6, ""}, {Hash20("again-two"), 6, ""}}, Hash20("again-own"));
  nsCOMPtr<ovIDataValidity> window;
  {
    nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
    ASSERT_TRUE(folder);
    nsCOMPtr<ovIFileCache> second = FileCacheOf(mFiles[1]);
    ASSERT_TRUE(second);
    window = MapOf(second);
    ASSERT_TRUE(window);
  }
  // The folder cache is gone, the second file's window lives on: the next
  // folder cache takes its map, so both see and save the same runs.
  nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
  ASSERT_TRUE(folder);
  ASSERT_EQ(window->SetState(0, 0, 2, 3, ovIDataValidity::STATE_VALIDATED), NS_OK);
  EXPECT_EQ(RangesIn(MapOf(folder), 0, 12, ovIDataValidity::STATE_VALIDATED), (Ranges{{8, 3}}));
  ASSERT_EQ(MapOf(folder)->Flush(), NS_OK);
  EXPECT_EQ(SafeRead(MapPath(info)),
            "<FileValidity xmlns=\"urn:Ovelandi:LocalCache.ValidityMap\"><Map>0:1,8:4,11:1,12:999</Map>"
            "</FileValidity>\n");
  // Once invalidated (the map detached from its file), a new folder cache
  // starts a map of its own.
  ASSERT_EQ(folder->Invalidate(PR_FALSE), NS_OK);
  folder = nullptr;
  ASSERT_EQ(window->SetState(0, 0, 0, 6, ovIDataValidity::STATE_VALIDATED), NS_OK);
  folder = FolderOf(info, torrent);
  ASSERT_TRUE(folder);
  EXPECT_EQ(RangesIn(MapOf(folder), 0, 12, ovIDataValidity::STATE_VALIDATED), Ranges{});
}

// A torrent of three files: the first complete in a file of the user's,
// the second and third known by their hash only.
class TorrentMapRebuildTest : public TorrentFolderCacheTest {
 protected:
  nsCOMPtr<ovIResource> MakeThreeFiles(const std::string& aTag, std::string& aInfo) {
    aInfo = Hash20("rebuild-" + aTag);
    const std::string whole = MakeLocalFile("whole-" + aTag + ".bin", RandomBytes(10, 1));
    return MakeTorrent("rebuild-" + aTag, aInfo,
                       {{whole, 10, ""}, {Hash20("partial-" + aTag), 6, "sub"}, {Hash20("missing-" + aTag), 5, ""}},
                       Hash20("own-" + aTag), false);
  }
};

TEST_F(TorrentMapRebuildTest, TheSecondBuildTakesTheSavedMapOrTheFilesWord) {
  const std::string kHead = "<FileValidity xmlns=\"urn:Ovelandi:LocalCache.ValidityMap\"><Map>";
  const std::string kTail = "</Map></FileValidity>\n";
  struct Case {
    const char* name;
    // What lies in the map file before the second build; kGone: the
    // file the first build saved is deleted.
    std::string map;
    Ranges validated;
    bool setAside;
  };
  const std::string kGone = "<gone>";
  const Case kCases[] = {
      // The complete first file stays validated; the partly present second
      // stays as the map says; the third, whole in the map but not on disk,
      // is freed.
      {"saved", kHead + "0:4,13:1,16:4,21:999" + kTail, {{0, 13}}, false},
      {"gone", kGone, {{0, 10}}, false},
      {"unreadable", "<FileValidity", {{0, 10}}, true},
      {"no valid runs", kHead + "0:4,12:2,21:999" + kTail, {{0, 10}}, true},
      {"another length", kHead + "0:4,30:999" + kTail, {{0, 10}}, true},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string info;
    nsCOMPtr<ovIResource> torrent = MakeThreeFiles(std::to_string(index++), info);
    {
      // The first build has no map file: nothing is present, not even
      // the complete file.
      nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
      ASSERT_TRUE(folder);
      nsCOMPtr<ovIDataValidity> map = MapOf(folder);
      EXPECT_EQ(RangesIn(map, 0, 21, ovIDataValidity::STATE_VALIDATED), Ranges{});
      ASSERT_EQ(map->SetState(0, 0, 10, 2, ovIDataValidity::STATE_VALIDATED), NS_OK);
      // Saved at once: a planned flush would keep the folder cache alive
      // for its timer.
      ASSERT_EQ(map->Flush(), NS_OK);
      ASSERT_TRUE(std::filesystem::exists(MapPath(info)));
    }
    if (c.map == kGone)
      std::filesystem::remove(MapPath(info));
    else
      WriteText(MapPath(info), c.map);
    nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
    ASSERT_TRUE(folder);
    EXPECT_EQ(RangesIn(MapOf(folder), 0, 21, ovIDataValidity::STATE_VALIDATED), c.validated);
    EXPECT_EQ(std::filesystem::exists(MapPath(info) + ".corrupt"), c.setAside);
    // The rebuilt map is the one saved from now on.
    ASSERT_EQ(MapOf(folder)->Flush(), NS_OK);
    nsCOMPtr<ovIDataValidity> saved = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID);
    nsCOMPtr<nsILocalFile> file;
    ASSERT_EQ(NS_NewNativeLocalFile(nsCString(MapPath(info)), PR_TRUE, getter_AddRefs(file)), NS_OK);
    ASSERT_EQ(saved->LoadFromFile(file), NS_OK) << SafeRead(MapPath(info));
    EXPECT_EQ(RangesIn(saved, 0, 21, ovIDataValidity::STATE_VALIDATED), c.validated);
  }
}

TEST_F(TorrentFolderCacheTest, DataAcrossFileBordersReadsBackThroughEachFile) {
  constexpr PRUint64 kMiB = 1024 * 1024;
  const std::vector<TorrentFile> files = {{Hash20("first-of-twenty"), PRInt64(7 * kMiB + 1), "movies"},
                                          {Hash20("second-of-twenty"), PRInt64(6 * kMiB - 3), "movies/extra"},
                                          {Hash20("third-of-twenty"), PRInt64(7 * kMiB + 2), ""}};
  constexpr PRUint64 kTotal = 20 * kMiB;
  const std::string info = Hash20("twenty-mib-info");
  nsCOMPtr<ovIResource> torrent = MakeTorrent("twenty", info, files, Hash20("twenty-own-hash"));
  nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
  ASSERT_TRUE(folder);
  nsCOMPtr<ovIDataValidity> map = MapOf(folder);
  const std::string data = RandomBytes(kTotal, 20);
  // Pieces that do not line up with the files, the last one short.
  constexpr PRUint64 kPiece = kMiB + 4099;
  constexpr PRUint64 kKeptBack = 1000;
  for (PRUint64 offset = 0; offset < kTotal; offset += kPiece) {
    const PRUint64 length = std::min(kPiece, kTotal - offset);
    ASSERT_EQ(WriteAt(folder, offset, data.substr(offset, length)), NS_OK) << offset;
    const PRUint64 validated = std::min(length, kTotal - kKeptBack - std::min(offset, kTotal - kKeptBack));
    if (validated > 0) {
      ASSERT_EQ(map->SetState(0, 0, offset, validated, ovIDataValidity::STATE_VALIDATED), NS_OK);
    }
  }
  PRUint64 start = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    nsCOMPtr<ovIFileCache> cache = FileCacheOf(mFiles[i]);
    ASSERT_TRUE(cache);
    const std::string bytes = ReadAll(cache);
    ASSERT_EQ(bytes.size(), PRUint64(files[i].size));
    EXPECT_TRUE(bytes == data.substr(start, files[i].size)) << "the file's bytes differ from the torrent's";
    start += files[i].size;
  }
  const PRUint64 across = 7 * kMiB - 10;
  EXPECT_TRUE(ReadAll(folder, across) == data.substr(across)) << "reading across the borders differs";

  FlushMap(folder);
  int status = -1;
  const std::string text = corevalues::Run(
      "xmllint --xpath \"//*[local-name()='FileValidity' and namespace-uri()='urn:Ovelandi:LocalCache.ValidityMap']"
      "/*[local-name()='Map']/text()\" '" + MapPath(info) + "'",
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "0:4," + std::to_string(kTotal - kKeptBack) + ":1," + std::to_string(kTotal) + ":999\n");

  // The last bytes complete the torrent: the map file goes, each file is
  // finished in place of its own.
  ASSERT_EQ(map->SetState(0, 0, kTotal - kKeptBack, kKeptBack, ovIDataValidity::STATE_VALIDATED), NS_OK);
  EXPECT_FALSE(std::filesystem::exists(MapPath(info)));
  start = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE("finished file " + std::to_string(i));
    nsCOMPtr<ovIResource> local = LocalInfo(files[i].hash);
    ASSERT_TRUE(local);
    EXPECT_EQ(Property(local, "IsLocal"), "1");
    const std::string path = Property(local, "LocalPath");
    EXPECT_EQ(path.rfind(FinalDir() + "/", 0), 0u) << path;
    EXPECT_TRUE(SafeRead(path) == data.substr(start, files[i].size)) << path;
    start += files[i].size;
  }
  EXPECT_TRUE(ReadAll(folder) == data) << "the finished torrent reads differently";
}

// A file finished between two saves of the torrent map: the map on disk
// must already call it complete when its record turns local, or a process
// killed right after would fetch those bytes again into the finished file.
TEST_F(TorrentFolderCacheTest, AFileFinishedBetweenSavesIsCompleteInTheSavedMap) {
  const std::string info = Hash20("finished-info");
  nsCOMPtr<ovIResource> torrent = MakeTorrent(
      "finished", info, {{Hash20("fin-one"), 8, "f"}, {Hash20("fin-two"), 8, "f"}}, Hash20("fin-own"), false);
  nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
  ASSERT_TRUE(folder);
  nsCOMPtr<ovIDataValidity> map = MapOf(folder);
  ASSERT_EQ(WriteAt(folder, 0, "0123456789abcdef"), NS_OK);
  // No save of the folder cache's own: only the second file's completion.
  ASSERT_EQ(map->SetState(0, 0, 8, 8, ovIDataValidity::STATE_VALIDATED), NS_OK);
  nsCOMPtr<ovIResource> local = LocalInfo(Hash20("fin-two"));
  ASSERT_TRUE(local);
  ASSERT_EQ(Property(local, "IsLocal"), "1");
  EXPECT_EQ(SafeRead(Property(local, "LocalPath")), "89abcdef");
  int status = -1;
  const std::string text = corevalues::Run(
      "xmllint --xpath \"//*[local-name()='FileValidity' and namespace-uri()='urn:Ovelandi:LocalCache.ValidityMap']"
      "/*[local-name()='Map']/text()\" '" + MapPath(info) + "' 2>&1",
      &status);
  EXPECT_EQ(status, 0) << text;
  EXPECT_EQ(text, "0:1,8:4,16:999\n") << "the saved map does not call the finished file complete";
}

TEST_F(TorrentFolderCacheTest, InvalidationFreesTheTorrentAndForgetsItsMap) {
  const std::string info = Hash20("invalidated-info");
  nsCOMPtr<ovIResource> torrent =
      MakeTorrent("invalidated", info, {{Hash20("inv-one"), 8, ""}, {Hash20("inv-two"), 8, ""}}, Hash20("inv-own"));
  nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
  ASSERT_TRUE(folder);
  nsCOMPtr<ovIDataValidity> map = MapOf(folder);
  ASSERT_EQ(WriteAt(folder, 0, "0123456789abcdef"), NS_OK);
  ASSERT_EQ(map->SetState(0, 0, 0, 12, ovIDataValidity::STATE_VALIDATED), NS_OK);
  FlushMap(folder);
  ASSERT_TRUE(std::filesystem::exists(MapPath(info)));
  ASSERT_EQ(folder->Invalidate(PR_FALSE), NS_OK);
  EXPECT_EQ(RangesIn(map, 0, 16, ovIDataValidity::STATE_FREE), (Ranges{{0, 16}}));
  EXPECT_FALSE(std::filesystem::exists(MapPath(info)));
  for (const nsCOMPtr<ovIResource>& file : mFiles) {
    EXPECT_EQ(Property(LocalInfo(Property(file, "Hash")), "DownloadPath"), "") << "a partial file is still recorded";
  }
  // Not terminated: the torrent can be fetched again.
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(folder->OpenInputStream(0, getter_AddRefs(in)), NS_OK);
  ASSERT_EQ(folder->Invalidate(PR_TRUE), NS_OK);
  EXPECT_EQ(folder->OpenInputStream(0, getter_AddRefs(in)), NS_ERROR_ABORT);
}

TEST_F(TorrentFolderCacheTest, ObserversAndTermination) {
  const std::string info = Hash20("observed-info");
  nsCOMPtr<ovIResource> torrent =
      MakeTorrent("observed", info, {{Hash20("obs-one"), 4, ""}, {Hash20("obs-two"), 4, ""}}, Hash20("obs-own"));
  nsCOMPtr<ovIFileCache> folder = FolderOf(info, torrent);
  ASSERT_TRUE(folder);
  nsRefPtr<cachetest::Observer> observer = new cachetest::Observer();
  EXPECT_EQ(folder->AddObserver(observer), NS_OK);
  EXPECT_EQ(folder->AddObserver(observer), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(folder->RemoveObserver(observer), NS_OK);
  EXPECT_EQ(folder->RemoveObserver(observer), NS_ERROR_NOT_AVAILABLE);

  ASSERT_EQ(folder->SetTermination(PR_TRUE), NS_OK);
  nsCOMPtr<nsIInputStream> in;
  EXPECT_EQ(folder->OpenInputStream(0, getter_AddRefs(in)), NS_ERROR_ABORT);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(folder->OpenOutputStream(0, getter_AddRefs(out)), NS_ERROR_ABORT);
  nsCOMPtr<ovIDataValidity> map;
  EXPECT_EQ(folder->GetValidity(getter_AddRefs(map)), NS_ERROR_ABORT);
  ASSERT_EQ(folder->SetTermination(PR_FALSE), NS_OK);
  EXPECT_EQ(folder->OpenInputStream(0, getter_AddRefs(in)), NS_OK);

  // A file cache that finishes is let work again by the folder cache.
  nsCOMPtr<ovIFileCache> first = FileCacheOf(mFiles[0]);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->SetTermination(PR_TRUE), NS_OK);
  ASSERT_EQ(WriteAt(folder, 0, "done"), NS_OK);
  ASSERT_EQ(MapOf(folder)->SetState(0, 0, 0, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_TRUE(Pump([&] {
    PRBool terminated = PR_TRUE;
    return NS_SUCCEEDED(first->IsTerminated(&terminated)) && !terminated;
  }));
}

}  // namespace
}  // namespace torrenttest
