// The life of a file cache's data on a real resource database: recording
// a user's file (Update), checking it (Validate), discarding it
// (Invalidate), and finishing a download (the completion), with the
// metadata read back from the FileLocalInfo.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileCacheFixture.h"
#include "XmlTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsMemory.h"
#include "ovIDataValidity.h"

namespace cachetest {
namespace {

std::string PathOf(nsIFile* aFile) {
  nsCString path;
  if (!aFile || NS_FAILED(aFile->GetNativePath(path))) return "";
  return Str(path);
}

void WriteFile(const std::string& aPath, const std::string& aBytes) {
  std::filesystem::create_directories(std::filesystem::path(aPath).parent_path());
  FILE* out = fopen(aPath.c_str(), "wb");
  ASSERT_NE(out, nullptr) << aPath;
  fwrite(aBytes.data(), 1, aBytes.size(), out);
  fclose(out);
}

void SetMtime(const std::string& aPath, time_t aSeconds) {
  struct utimbuf times {aSeconds, aSeconds};
  ASSERT_EQ(utime(aPath.c_str(), &times), 0);
}

nsCOMPtr<nsILocalFile> FileAt(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file));
  return file;
}

// Every byte's state as one letter per run: "F:0-10" style runs.
std::vector<std::pair<PRUint64, PRUint32>> Runs(ovIFileCache* aCache) {
  nsCOMPtr<ovIDataValidity> validity;
  if (NS_FAILED(aCache->GetValidity(getter_AddRefs(validity)))) return {};
  PRUint64 length = 0;
  validity->GetLength(&length);
  std::vector<std::pair<PRUint64, PRUint32>> runs;
  for (PRUint32 state = 1; state <= 5; ++state) {
    PRUint64 *offsets = nullptr, *lengths = nullptr;
    PRUint32 count = 0;
    validity->GetRanges(0, length, state, &offsets, &lengths, &count);
    for (PRUint32 i = 0; i < count; ++i) runs.emplace_back(offsets[i], state);
    nsMemory::Free(offsets);
    nsMemory::Free(lengths);
  }
  std::sort(runs.begin(), runs.end());
  runs.emplace_back(length, 999u);
  return runs;
}

using Runs_t = std::vector<std::pair<PRUint64, PRUint32>>;

// The transactions, among the database's statements after the first
// aSkip, that wrote the local information: each BEGIN..COMMIT, and each
// write run outside one (SQLite commits it alone).
int LocalInfoCommits(size_t aSkip) {
  const std::vector<ovtest::LogLine> lines = xmltest::Logged("database", "Exec SQL: ");
  int commits = 0;
  bool open = false, wrote = false;
  for (size_t i = aSkip; i < lines.size(); ++i) {
    const std::string sql = lines[i].text.substr(lines[i].text.find("Exec SQL: ") + 10);
    auto starts = [&](const char* aWord) { return sql.rfind(aWord, 0) == 0; };
    const bool write = (starts("INSERT") || starts("UPDATE")) && sql.find("_FileLocalInfo_Metadata") != std::string::npos;
    if (starts("BEGIN")) {
      open = true;
      wrote = false;
    } else if (starts("COMMIT")) {
      commits += wrote ? 1 : 0;
      open = false;
    } else if (write) {
      if (open)
        wrote = true;
      else
        ++commits;
    }
  }
  return commits;
}

size_t SqlLines() { return xmltest::Logged("database", "Exec SQL: ").size(); }


class FileCacheLifeCycleTest : public FileCacheTest {
 protected:
  // A user's own file recorded by Update.
  nsCOMPtr<ovIFileCache> Shared(const std::string& aPath, const std::string& aBytes, nsCOMPtr<ovIResource>& aFile) {
    WriteFile(aPath, aBytes);
    aFile = MakeFile("own", "txt", 0, "");
    nsCOMPtr<ovIFileCache> cache;
    nsRefPtr<ovFileCache> impl = new ovFileCache();
    EXPECT_EQ(impl->BindResource(aFile), NS_OK);
    cache = impl.get();
    EXPECT_EQ(cache->Update(FileAt(aPath)), NS_OK);
    return cache;
  }
  std::string InfoOf(ovIResource* aFile, const char* aProperty) {
    nsCString hash;
    aFile->GetProperty(NS_LITERAL_CSTRING("Hash"), hash);
    nsCOMPtr<ovIResource> info = LocalInfo(Str(hash));
    return info ? Property(info, aProperty) : "<no info>";
  }
  // What a process ended after it saved the last bytes as validated, and
  // before the completion, leaves: the bytes in the partial file and a
  // complete map (its path returned).
  std::string LeaveDownloadSavedComplete(ovIResource* aFile, const std::string& aBytes) {
    nsCOMPtr<ovIFileCache> cache = CacheFor(aFile);
    EXPECT_EQ(WriteAt(cache, 0, aBytes), NS_OK);
    nsCOMPtr<ovIDataValidity> validity;
    EXPECT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
    cache->Terminate();
    const std::string mapPath = InfoOf(aFile, "MapFilePath");
    nsCOMPtr<ovIDataValidity> saved = do_CreateInstance(OV_DATAVALIDITY_CONTRACTID);
    EXPECT_EQ(saved->Init(aBytes.size(), ovIDataValidity::STATE_FREE), NS_OK);
    EXPECT_EQ(saved->LoadFromFile(FileAt(mapPath)), NS_OK);
    EXPECT_EQ(saved->SetState(0, 0, 0, aBytes.size(), ovIDataValidity::STATE_VALIDATED), NS_OK);
    EXPECT_EQ(saved->Flush(), NS_OK);
    return mapPath;
  }
};

TEST_F(FileCacheLifeCycleTest, UpdateRecordsTheFileUnderANewHashEachTime) {
  const std::string own = mProfile->Path() + "/shared/notes.txt";
  nsCOMPtr<ovIResource> file;
  nsCOMPtr<ovIFileCache> cache = Shared(own, "twelve bytes", file);
  const std::string firstHash = Property(file, "Hash");
  EXPECT_EQ(firstHash.size(), 20u);
  EXPECT_EQ(Property(file, "Size"), "12");
  EXPECT_EQ(InfoOf(file, "IsLocal"), "1");
  EXPECT_EQ(InfoOf(file, "LocalPath"), own);
  EXPECT_EQ(InfoOf(file, "DownloadPath"), "");
  EXPECT_EQ(Runs(cache), (Runs_t{{0, 4}, {12, 999}}));
  nsCOMPtr<nsILocalFile> held;
  ASSERT_EQ(cache->GetFile(getter_AddRefs(held)), NS_OK);
  EXPECT_EQ(PathOf(held), own);

  ASSERT_EQ(cache->Update(nullptr), NS_OK) << "the recorded file again";
  const std::string secondHash = Property(file, "Hash");
  EXPECT_EQ(secondHash.size(), 20u);
  EXPECT_NE(secondHash, firstHash);
  EXPECT_EQ(InfoOf(file, "LocalPath"), own);
  EXPECT_EQ(InfoOf(file, "Hash"), secondHash);
  cache->Terminate();

  // Not local and no file given: only the hash changes.
  nsCOMPtr<ovIResource> remote = MakeFile("remote", "bin", 7, "remote-hash-00000001");
  nsCOMPtr<ovIFileCache> download = CacheFor(remote);
  EXPECT_EQ(download->Update(nullptr), NS_ERROR_FILE_NOT_FOUND);
  EXPECT_NE(Property(remote, "Hash"), "remote-hash-00000001");
  EXPECT_EQ(Property(remote, "Size"), "7");
  EXPECT_EQ(InfoOf(remote, "IsLocal"), "");
  download->Terminate();
}

// A cache that records a file without local information yet writes the
// whole record at once: one transaction, not a commit per property; a
// failing step stores what was written before it (the new hash).
TEST_F(FileCacheLifeCycleTest, ANewRecordIsWrittenInOneTransaction) {
  struct Case {
    const char* name;
    bool withFile;
    nsresult result;
    const char* isLocal;
  };
  const Case kCases[] = {
      {"own file", true, NS_OK, "1"},
      {"no file", false, NS_ERROR_FILE_NOT_FOUND, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string own = mProfilePath + "/shared/" + c.name + ".txt";
    WriteFile(own, "eleven byte");
    nsCOMPtr<ovIResource> file = MakeFile(c.name, "txt", 0, "");
    nsRefPtr<ovFileCache> cache = new ovFileCache();
    ASSERT_EQ(cache->BindResource(file), NS_OK);
    const size_t before = SqlLines();
    EXPECT_EQ(cache->Update(c.withFile ? FileAt(own).get() : nullptr), c.result);
    EXPECT_EQ(LocalInfoCommits(before), 1);
    const std::string hash = Property(file, "Hash");
    ASSERT_EQ(hash.size(), 20u);
    nsCOMPtr<ovIResource> info = LocalInfo(hash);
    ASSERT_TRUE(info);
    EXPECT_EQ(Property(info, "IsLocal"), c.isLocal);
    EXPECT_EQ(Property(info, "LocalPath"), c.withFile ? own : "");
    EXPECT_EQ(Property(file, "Size"), c.withFile ? "11" : "0");
    cache->Terminate();
  }
}

// Every change of a stored record is written in one transaction, however
// many of its properties it sets: recording the file again, a validation
// that finds it changed, discarding it. A finished download takes three,
// each a state a later set-up finishes: the reserved final name, the local
// record, the forgotten map.
TEST_F(FileCacheLifeCycleTest, EachChangeOfTheRecordIsOneTransaction) {
  struct Case {
    const char* name;
    bool own;  // a user's file recorded by Update, else a download
    std::function<void(ovFileCache*, const std::string&)> change;
    const char* isLocal;  // afterwards
    int commits = 1;
  };
  const Case kCases[] = {
      {"update again", true, [](ovFileCache* aCache, const std::string&) { EXPECT_EQ(aCache->Update(nullptr), NS_OK); },
       "1"},
      {"validate a changed file", true,
       [](ovFileCache* aCache, const std::string& aPath) {
         SetMtime(aPath, 1000000);
         PRBool valid = PR_TRUE;
         EXPECT_EQ(aCache->Validate(2, &valid), NS_OK);
         EXPECT_FALSE(valid);
       },
       "0"},
      {"invalidate", true, [](ovFileCache* aCache, const std::string&) { EXPECT_EQ(aCache->Invalidate(PR_FALSE), NS_OK); },
       "0"},
      {"complete a download", false,
       [](ovFileCache* aCache, const std::string&) {
         nsCOMPtr<ovIDataValidity> validity;
         ASSERT_EQ(aCache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
         EXPECT_EQ(validity->SetState(0, 0, 0, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
       },
       "1", 3},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string name = "change" + std::to_string(round++);
    const std::string own = mProfilePath + "/shared/" + name + ".txt";
    nsCOMPtr<ovIResource> file;
    nsRefPtr<ovFileCache> cache = new ovFileCache();
    if (c.own) {
      WriteFile(own, "some bytes");
      file = MakeFile(name, "txt", 0, "");
      ASSERT_EQ(cache->BindResource(file), NS_OK);
      ASSERT_EQ(cache->Update(FileAt(own)), NS_OK);
    } else {
      file = MakeFile(name, "bin", 4, name + "-hash-0000000000");
      ASSERT_EQ(cache->InitWithResource(file), NS_OK);
      ASSERT_EQ(WriteAt(cache, 0, "abcd"), NS_OK);
      // The map and its file set up (and recorded) before.
      nsCOMPtr<ovIDataValidity> validity;
      ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
    }
    const size_t before = SqlLines();
    c.change(cache, own);
    EXPECT_EQ(LocalInfoCommits(before), c.commits);
    EXPECT_EQ(InfoOf(file, "IsLocal"), c.isLocal);
    cache->Terminate();
  }
}

TEST_F(FileCacheLifeCycleTest, ValidateChecksTheRecordedFileAtEachLevel) {
  struct Case {
    const char* title;
    PRUint32 level;
    int change;  // 0 none, 1 remove the file, 2 touch it
    bool valid;
  } cases[] = {
      {"level 0 trusts the record", 0, 1, true},
      {"level 1, file there", 1, 2, true},
      {"level 1, file gone", 1, 1, false},
      {"level 2, unchanged", 2, 0, true},
      {"level 2, modified", 2, 2, false},
      {"level 3 checks what 2 does", 3, 2, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string own = mProfile->Path() + "/shared/file" + std::to_string(round++) + ".txt";
    WriteFile(own, "0123456789");
    SetMtime(own, 1700000000);
    nsCOMPtr<ovIResource> file;
    nsCOMPtr<ovIFileCache> cache = Shared(own, "0123456789", file);
    SetMtime(own, 1700000000);
    ASSERT_EQ(cache->Update(nullptr), NS_OK);
    if (c.change == 1) std::filesystem::remove(own);
    if (c.change == 2) SetMtime(own, 1700000100);
    PRBool valid = !c.valid;
    ASSERT_EQ(cache->Validate(c.level, &valid), NS_OK);
    EXPECT_EQ(bool(valid), c.valid);
    if (c.valid) {
      EXPECT_EQ(InfoOf(file, "IsLocal"), "1");
      EXPECT_EQ(InfoOf(file, "LocalPath"), own);
    } else {
      EXPECT_EQ(InfoOf(file, "IsLocal"), "0");
      EXPECT_EQ(InfoOf(file, "LocalPath"), "");
      EXPECT_EQ(Runs(cache), (Runs_t{{0, 1}, {10, 999}})) << "the data must be fetched again";
      nsCOMPtr<nsILocalFile> partial;
      ASSERT_EQ(cache->GetFile(getter_AddRefs(partial)), NS_OK);
      EXPECT_EQ(PathOf(partial), TempDir() + "/" + HexOf(Property(file, "Hash")) + ".ovtemp");
      EXPECT_EQ(std::filesystem::exists(own), c.change != 1) << "the user's file is left alone";
    }
    cache->Terminate();
  }
}

TEST_F(FileCacheLifeCycleTest, ValidateOfDataNotLocal) {
  // Not local, some bytes: invalid, and nothing changes.
  nsCOMPtr<ovIResource> remote = MakeFile("movie", "mkv", 100, "not-local-hash-00001");
  nsCOMPtr<ovIFileCache> cache = CacheFor(remote);
  PRBool valid = PR_TRUE;
  ASSERT_EQ(cache->Validate(2, &valid), NS_OK);
  EXPECT_FALSE(valid);
  EXPECT_EQ(InfoOf(remote, "LocalPath"), "");
  EXPECT_TRUE(std::filesystem::is_empty(FinalDir()));
  cache->Terminate();

  // An empty File: its empty final file is made and recorded local.
  nsCOMPtr<ovIResource> empty = MakeFile("empty", "txt", 0, "zero-length-hash-001");
  cache = CacheFor(empty);
  ASSERT_EQ(cache->Validate(2, &valid), NS_OK);
  EXPECT_TRUE(valid);
  const std::string made = FinalDir() + "/empty.txt";
  EXPECT_TRUE(std::filesystem::exists(made));
  EXPECT_EQ(std::filesystem::file_size(made), 0u);
  EXPECT_EQ(InfoOf(empty, "IsLocal"), "1");
  EXPECT_EQ(InfoOf(empty, "LocalPath"), made);
  ASSERT_EQ(cache->Validate(2, &valid), NS_OK) << "and stays valid";
  EXPECT_TRUE(valid);
  cache->Terminate();

  // Someone else's file already has the name: not valid, not recorded.
  WriteFile(FinalDir() + "/taken.txt", "not ours");
  nsCOMPtr<ovIResource> taken = MakeFile("taken", "txt", 0, "zero-length-hash-002");
  cache = CacheFor(taken);
  valid = PR_TRUE;
  ASSERT_EQ(cache->Validate(2, &valid), NS_OK);
  EXPECT_FALSE(valid);
  EXPECT_EQ(InfoOf(taken, "IsLocal"), "");
  EXPECT_EQ(InfoOf(taken, "LocalPath"), "");
  EXPECT_EQ(SafeRead(FinalDir() + "/taken.txt"), "not ours");
  cache->Terminate();
}

TEST_F(FileCacheLifeCycleTest, InvalidateDiscardsTheDataAndTellsObservers) {
  struct Case {
    const char* title;
    bool local;
    PRBool terminate;
  } cases[] = {
      {"local file, cache stays usable", true, PR_FALSE},
      {"partial download, cache terminated", false, PR_TRUE},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    nsCOMPtr<ovIResource> file;
    nsCOMPtr<ovIFileCache> cache;
    std::string doomed;
    if (c.local) {
      doomed = mProfile->Path() + "/shared/doomed" + std::to_string(round++) + ".txt";
      cache = Shared(doomed, "abcdef", file);
    } else {
      file = MakeFile("partial", "bin", 6, "partial-hash-0000001");
      cache = CacheFor(file);
      ASSERT_EQ(WriteAt(cache, 0, "abc"), NS_OK);
      nsCOMPtr<nsILocalFile> partial;
      ASSERT_EQ(cache->GetFile(getter_AddRefs(partial)), NS_OK);
      doomed = PathOf(partial);
      nsCOMPtr<ovIDataValidity> validity;
      ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
      ASSERT_EQ(validity->SetState(0, 0, 0, 3, ovIDataValidity::STATE_VALIDATED), NS_OK);
    }
    ASSERT_TRUE(std::filesystem::exists(doomed));
    nsRefPtr<Observer> observer = new Observer();
    cache->AddObserver(observer);
    ASSERT_EQ(cache->Invalidate(c.terminate), NS_OK);
    EXPECT_FALSE(std::filesystem::exists(doomed));
    EXPECT_EQ(InfoOf(file, "IsLocal"), c.local ? "0" : "");
    for (const char* path : {"LocalPath", "DownloadPath", "MapFilePath"}) EXPECT_EQ(InfoOf(file, path), "") << path;
    EXPECT_TRUE(Pump([&] { return observer->mInvalidated > 0; }));
    EXPECT_EQ(observer->mInvalidated, 1);
    EXPECT_EQ(observer->mComplete, 0);
    EXPECT_TRUE(observer->mCacheLockFree);
    PRBool terminated = !c.terminate;
    cache->IsTerminated(&terminated);
    EXPECT_EQ(terminated, c.terminate);
    if (c.terminate) {
      EXPECT_EQ(cache->Invalidate(PR_FALSE), NS_ERROR_ABORT);
    } else {
      EXPECT_EQ(Runs(cache), (Runs_t{{0, 1}, {6, 999}}));
      nsCOMPtr<nsILocalFile> partial;
      EXPECT_EQ(cache->GetFile(getter_AddRefs(partial)), NS_OK);
    }
    cache->Terminate();
  }
}

TEST_F(FileCacheLifeCycleTest, CompletionMovesToAFreeNameOnceAndGapsDoNothing) {
  WriteFile(FinalDir() + "/report.pdf", "someone else's");
  nsCOMPtr<ovIResource> file = MakeFile("report", "pdf", 10, "report-hash-00000001");
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  nsRefPtr<Observer> observer = new Observer();
  cache->AddObserver(observer);
  nsCOMPtr<nsIOutputStream> out;
  ASSERT_EQ(cache->OpenOutputStream(0, getter_AddRefs(out)), NS_OK);
  PRUint32 written = 0;
  ASSERT_EQ(out->Write("0123456789", 10, &written), NS_OK);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
  ASSERT_EQ(validity->SetState(0, 0, 0, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(validity->SetState(0, 0, 6, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(validity->Flush(), NS_OK);
  const std::string mapPath = InfoOf(file, "MapFilePath");
  ASSERT_TRUE(std::filesystem::exists(mapPath));
  EXPECT_EQ(InfoOf(file, "IsLocal"), "") << "a gap is left";
  ASSERT_EQ(validity->SetState(0, 0, 4, 2, ovIDataValidity::STATE_VALIDATED), NS_OK);

  const std::string local = InfoOf(file, "LocalPath");
  EXPECT_NE(local, FinalDir() + "/report.pdf");
  EXPECT_EQ(std::filesystem::path(local).parent_path().string(), FinalDir());
  EXPECT_EQ(SafeRead(local), "0123456789");
  EXPECT_EQ(SafeRead(FinalDir() + "/report.pdf"), "someone else's");
  EXPECT_EQ(InfoOf(file, "IsLocal"), "1");
  EXPECT_EQ(InfoOf(file, "DownloadPath"), "");
  EXPECT_EQ(InfoOf(file, "MapFilePath"), "");
  EXPECT_FALSE(InfoOf(file, "LocalModified").empty());
  EXPECT_FALSE(std::filesystem::exists(mapPath));
  // The dropped map reaches nobody any more.
  ASSERT_EQ(validity->SetState(0, 0, 0, 10, ovIDataValidity::STATE_FREE), NS_OK);
  ASSERT_EQ(validity->SetState(0, 0, 0, 10, ovIDataValidity::STATE_VALIDATED), NS_OK);
  EXPECT_TRUE(Pump([&] { return observer->mComplete > 0; }));
  xmltest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(observer->mComplete, 1);
  EXPECT_EQ(Runs(cache), (Runs_t{{0, 4}, {10, 999}}));
  nsCOMPtr<nsILocalFile> now;
  ASSERT_EQ(cache->GetFile(getter_AddRefs(now)), NS_OK);
  EXPECT_EQ(PathOf(now), local);
  cache->Terminate();
}

TEST_F(FileCacheLifeCycleTest, AFailedCompletionKeepsTheFinishedDownload) {
  // The final folder cannot be made: a file stands where it should be.
  nsCOMPtr<ovIResource> peer = MakeResource("Peer", "Bob");
  nsCOMPtr<ovIResource> file = MakeFile("song", "ogg", 4, "blocked-hash-0000001");
  nsCOMPtr<ovIResource> metadata;
  file->GetMetadata(getter_AddRefs(metadata));
  nsCString peerId;
  peer->GetId(peerId);
  AddValue(metadata, "SharedBy", Str(peerId));
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  ASSERT_EQ(WriteAt(cache, 0, "data"), NS_OK);
  WriteFile(FinalDir() + "/Bob", "a file, not a folder");
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
  ASSERT_EQ(validity->SetState(0, 0, 0, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ASSERT_EQ(validity->Flush(), NS_OK);
  EXPECT_EQ(InfoOf(file, "IsLocal"), "");
  const std::string partial = InfoOf(file, "DownloadPath");
  EXPECT_EQ(SafeRead(partial), "data");
  EXPECT_TRUE(std::filesystem::exists(InfoOf(file, "MapFilePath"))) << "the map of the finished bytes is kept";
  cache->Terminate();
  cache = nullptr;
  validity = nullptr;
  // A later cache still knows every byte is there.
  nsCOMPtr<ovIFileCache> again = CacheFor(file);
  EXPECT_EQ(Runs(again), (Runs_t{{0, 4}, {4, 999}}));
  again->Terminate();
}

TEST_F(FileCacheLifeCycleTest, AMapSavedCompleteFinishesTheDownloadOnTheNextSetUp) {
  // The process ended after the last bytes were saved as validated and
  // before the move.
  nsCOMPtr<ovIResource> file = MakeFile("late", "dat", 6, "saved-complete-hash1");
  const std::string mapPath = LeaveDownloadSavedComplete(file, "abcdef");
  ASSERT_FALSE(HasFailure());

  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  nsRefPtr<Observer> observer = new Observer();
  cache->AddObserver(observer);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
  ASSERT_TRUE(validity);
  EXPECT_EQ(InfoOf(file, "IsLocal"), "1");
  EXPECT_EQ(InfoOf(file, "LocalPath"), FinalDir() + "/late.dat");
  EXPECT_EQ(SafeRead(FinalDir() + "/late.dat"), "abcdef");
  EXPECT_FALSE(std::filesystem::exists(mapPath));
  EXPECT_TRUE(Pump([&] { return observer->mComplete > 0; }));
  EXPECT_EQ(observer->mComplete, 1);
  EXPECT_EQ(Runs(cache), (Runs_t{{0, 4}, {6, 999}}));
  cache->Terminate();
}

// An invalidation that is the first to set the map up, and finds it saved
// complete: the set-up finishes the download, and the invalidation then
// discards the finished file, not the partial one that is gone.
TEST_F(FileCacheLifeCycleTest, InvalidatingAMapSavedCompleteDiscardsTheFinishedFile) {
  nsCOMPtr<ovIResource> file = MakeFile("doomed", "dat", 6, "saved-complete-hash2");
  const std::string mapPath = LeaveDownloadSavedComplete(file, "abcdef");
  ASSERT_FALSE(HasFailure());
  const std::string partial = InfoOf(file, "DownloadPath");

  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  ASSERT_EQ(cache->Invalidate(PR_FALSE), NS_OK);
  EXPECT_FALSE(std::filesystem::exists(FinalDir() + "/doomed.dat"));
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(mapPath));
  EXPECT_EQ(InfoOf(file, "IsLocal"), "0");
  for (const char* path : {"LocalPath", "DownloadPath", "MapFilePath"}) EXPECT_EQ(InfoOf(file, path), "") << path;
  EXPECT_EQ(Runs(cache), (Runs_t{{0, 1}, {6, 999}}));
  cache->Terminate();
}

// Another connection holding the database's write lock: every write of
// the cache's meanwhile fails busy, once the busy timeout is out.
class WriteLock {
 public:
  explicit WriteLock(const std::string& aDbPath) {
    if (sqlite3_open_v2(aDbPath.c_str(), &mDb, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
      mHeld = sqlite3_exec(mDb, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~WriteLock() { Release(); }
  bool Held() const { return mHeld; }
  void Release() {
    if (mHeld) sqlite3_exec(mDb, "ROLLBACK;", nullptr, nullptr, nullptr);
    mHeld = false;
    if (mDb) sqlite3_close(mDb);
    mDb = nullptr;
  }

 private:
  sqlite3* mDb = nullptr;
  bool mHeld = false;
};

// An invalidation whose record cannot be written: the record, and the data
// it names, stay as they were; the map the cache serves afterwards is the
// one the record calls for, not the reset one, and the reset map, still
// held by a transfer, saves nothing over a map file. Once the database is
// free again the invalidation goes through.
TEST_F(FileCacheLifeCycleTest, AnInvalidationWhoseRecordFailsKeepsTheRecordAndItsData) {
  struct Case {
    const char* title;
    bool local;
    Runs_t after;  // the map served after the failure
  } cases[] = {
      {"local file", true, {{0, ovIDataValidity::STATE_VALIDATED}, {6, 999}}},
      {"partial download with a map file", false, {{0, ovIDataValidity::STATE_FREE}, {6, 999}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    nsCOMPtr<ovIResource> file;
    nsCOMPtr<ovIFileCache> cache;
    nsCOMPtr<ovIDataValidity> stale;
    std::string data, mapPath;
    if (c.local) {
      data = mProfile->Path() + "/shared/kept.txt";
      cache = Shared(data, "abcdef", file);
    } else {
      file = MakeFile("kept", "bin", 6, "failed-record-hash-01");
      cache = CacheFor(file);
      ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(stale)), NS_OK);
      ASSERT_EQ(WriteAt(cache, 0, "abc"), NS_OK);
      ASSERT_EQ(stale->SetState(0, 0, 0, 3, ovIDataValidity::STATE_VALIDATED), NS_OK);
      ASSERT_EQ(stale->Flush(), NS_OK);
      data = InfoOf(file, "DownloadPath");
      mapPath = InfoOf(file, "MapFilePath");
      ASSERT_TRUE(std::filesystem::exists(mapPath));
    }
    ASSERT_TRUE(std::filesystem::exists(data));
    const std::string localPath = InfoOf(file, "LocalPath");
    const std::string isLocal = InfoOf(file, "IsLocal");
    {
      WriteLock lock(mDbPath);
      ASSERT_TRUE(lock.Held());
      EXPECT_NE(cache->Invalidate(PR_FALSE), NS_OK);
    }
    EXPECT_EQ(InfoOf(file, "IsLocal"), isLocal);
    EXPECT_EQ(InfoOf(file, "LocalPath"), localPath);
    EXPECT_EQ(InfoOf(file, c.local ? "LocalPath" : "DownloadPath"), data);
    EXPECT_EQ(SafeRead(data), c.local ? "abcdef" : "abc");
    EXPECT_EQ(Runs(cache), c.after);
    if (!c.local) {
      EXPECT_FALSE(std::filesystem::exists(mapPath));
      // A transfer still holding the reset map saves nothing over it.
      EXPECT_EQ(stale->Flush(), NS_OK);
      EXPECT_FALSE(std::filesystem::exists(mapPath));
    }

    ASSERT_EQ(cache->Invalidate(PR_FALSE), NS_OK);
    EXPECT_FALSE(std::filesystem::exists(data));
    for (const char* path : {"LocalPath", "DownloadPath", "MapFilePath"}) EXPECT_EQ(InfoOf(file, path), "") << path;
    EXPECT_EQ(Runs(cache), (Runs_t{{0, ovIDataValidity::STATE_FREE}, {6, 999}}));
    cache->Terminate();
  }
}

// What a completion cut short leaves, as the next set-up finds it: the map
// saved complete and the record not local, with the final name it had
// recorded and the files as a kill between the steps leaves them (or as
// someone changed them since). The set-up finishes the download from
// them, never taking someone's file or an empty name for the data.
TEST_F(FileCacheLifeCycleTest, ACompletionCutShortIsFinishedFromTheNameItRecorded) {
  struct Case {
    const char* name;
    bool partialKept;       // else renamed onto the recorded name
    const char* recorded;   // bytes under the recorded name, null: no file
    const char* landed;     // where the data is afterwards, null: not finished
  };
  const Case kCases[] = {
      {"reserved, not renamed", true, "", "cut.dat"},
      {"reservation gone", true, nullptr, "cut.dat"},
      {"the name holds someone's data", true, "theirs", "cut-1.dat"},
      {"renamed", false, "abcdef", "cut.dat"},
      {"renamed file gone, an empty name left", false, "", nullptr},
      {"renamed file cut short", false, "abc", nullptr},
      {"renamed file gone", false, nullptr, nullptr},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(FinalDir());
    std::filesystem::create_directories(FinalDir());
    const std::string hash = "cut-short-hash-" + std::to_string(round++);
    nsCOMPtr<ovIResource> file = MakeFile("cut", "dat", 6, hash);
    const std::string mapPath = LeaveDownloadSavedComplete(file, "abcdef");
    ASSERT_FALSE(HasFailure());
    const std::string partial = InfoOf(file, "DownloadPath");
    const std::string reserved = FinalDir() + "/cut.dat";
    if (!c.partialKept) std::filesystem::remove(partial);
    if (c.recorded) WriteFile(reserved, c.recorded);
    nsCOMPtr<ovIResource> info = LocalInfo(hash);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->SetProperty(NS_LITERAL_CSTRING("LocalPath"), nsCString(reserved)), NS_OK);

    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    nsRefPtr<Observer> observer = new Observer();
    cache->AddObserver(observer);
    nsCOMPtr<ovIDataValidity> validity;
    ASSERT_EQ(cache->GetValidity(getter_AddRefs(validity)), NS_OK);
    if (c.landed) {
      const std::string landed = FinalDir() + "/" + c.landed;
      EXPECT_EQ(InfoOf(file, "IsLocal"), "1");
      EXPECT_EQ(InfoOf(file, "LocalPath"), landed);
      EXPECT_EQ(InfoOf(file, "DownloadPath"), "");
      EXPECT_EQ(InfoOf(file, "MapFilePath"), "");
      EXPECT_EQ(SafeRead(landed), "abcdef");
      EXPECT_FALSE(std::filesystem::exists(partial));
      EXPECT_FALSE(std::filesystem::exists(mapPath));
      if (c.recorded && landed != reserved) {
        EXPECT_EQ(SafeRead(reserved), c.recorded) << "someone's file was touched";
      }
      EXPECT_TRUE(Pump([&] { return observer->mComplete > 0; }));
    } else {
      // Nothing there to be the data: left as it was, tried again later.
      EXPECT_NE(InfoOf(file, "IsLocal"), "1");
      EXPECT_EQ(InfoOf(file, "LocalPath"), reserved);
      EXPECT_TRUE(std::filesystem::exists(mapPath));
      if (c.recorded) {
        EXPECT_EQ(SafeRead(reserved), c.recorded);
      }
      xmltest::PumpMainUntil([] { return false; }, std::chrono::milliseconds(50));
      EXPECT_EQ(observer->mComplete, 0);
    }
    cache->Terminate();
  }
}

// A map saved over a partial file that is then lost or cut: a new cache
// keeps only the validated bytes the file still holds, so the download
// never completes (nor records a file local) from bytes that are gone, and
// finishes once they are fetched again.
TEST_F(FileCacheLifeCycleTest, AMapKeepsOnlyTheRangesItsPartialFileHolds) {
  struct Case {
    const char* name;
    bool deleted;  // else cut to one byte
    Runs_t resumed;
  };
  const Case kCases[] = {
      {"partial file deleted", true, {{0, 1}, {4, 4}, {8, 999}}},
      {"partial file cut to one byte", false, {{0, 4}, {1, 1}, {4, 4}, {8, 999}}},
  };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string hash = "lost-partial-hash-" + std::to_string(round++);
    nsCOMPtr<ovIResource> file = MakeFile("eight", "bin", 8, hash);
    nsCOMPtr<ovIFileCache> cache = CacheFor(file);
    nsCOMPtr<ovIDataValidity> validity;
    ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
    ASSERT_EQ(WriteAt(cache, 0, "ABCD"), NS_OK);
    ASSERT_EQ(validity->SetState(0, 0, 0, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
    ASSERT_EQ(validity->Flush(), NS_OK);
    cache->Terminate();
    cache = nullptr;
    validity = nullptr;
    const std::string partial = InfoOf(file, "DownloadPath");
    ASSERT_EQ(SafeRead(partial), "ABCD");
    if (c.deleted)
      std::filesystem::remove(partial);
    else
      std::filesystem::resize_file(partial, 1);

    nsCOMPtr<ovIFileCache> again = CacheFor(file);
    nsRefPtr<Observer> observer = new Observer();
    again->AddObserver(observer);
    ASSERT_EQ(WriteAt(again, 4, "EFGH"), NS_OK);
    ASSERT_EQ(again->GetValidity(getter_AddRefs(validity)), NS_OK);
    ASSERT_EQ(validity->SetState(0, 0, 4, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
    EXPECT_EQ(InfoOf(file, "IsLocal"), "") << "made local from bytes that are not there";
    EXPECT_FALSE(std::filesystem::exists(FinalDir() + "/eight.bin"));
    EXPECT_EQ(Runs(again), c.resumed);

    // Fetched again, the missing bytes finish it.
    ASSERT_EQ(WriteAt(again, 0, "ABCD"), NS_OK);
    ASSERT_EQ(validity->SetState(0, 0, 0, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
    EXPECT_EQ(InfoOf(file, "IsLocal"), "1");
    EXPECT_EQ(SafeRead(FinalDir() + "/eight.bin"), "ABCDEFGH");
    EXPECT_TRUE(Pump([&] { return observer->mComplete > 0; }));
    again->Terminate();
    std::filesystem::remove(FinalDir() + "/eight.bin");
  }
}

// A rename that fails after the final name was reserved and recorded: the
// download stays where it is served, with its map; no final name is
// recorded; the next set-up finishes it under a free name.
TEST_F(FileCacheLifeCycleTest, AFailedRenameKeepsTheDownloadServedAndRecordsNoName) {
  static std::string sBlocker;
  nsCOMPtr<ovIResource> file = MakeFile("blocked", "dat", 4, "failed-rename-hash-01");
  nsCOMPtr<ovIFileCache> cache = CacheFor(file);
  ASSERT_EQ(WriteAt(cache, 0, "data"), NS_OK);
  nsCOMPtr<ovIDataValidity> validity;
  ASSERT_EQ(cache->SetValidityMapFile(getter_AddRefs(validity)), NS_OK);
  // Between the reservation and the rename a folder with a file in it
  // takes the reserved name: the rename cannot replace it.
  sBlocker = FinalDir() + "/blocked.dat";
  ovFileCache::SetCompletionStepHook([](const char* aStep) {
    if (std::string(aStep) != "recorded") return;
    std::filesystem::remove(sBlocker);
    std::filesystem::create_directories(sBlocker);
    WriteFile(sBlocker + "/inside", "x");
  });
  EXPECT_EQ(validity->SetState(0, 0, 0, 4, ovIDataValidity::STATE_VALIDATED), NS_OK);
  ovFileCache::SetCompletionStepHook(nullptr);
  EXPECT_EQ(InfoOf(file, "IsLocal"), "");
  EXPECT_EQ(InfoOf(file, "LocalPath"), "");
  const std::string partial = InfoOf(file, "DownloadPath");
  EXPECT_EQ(SafeRead(partial), "data");
  EXPECT_TRUE(std::filesystem::is_directory(sBlocker)) << "someone's folder was removed";
  EXPECT_TRUE(std::filesystem::exists(InfoOf(file, "MapFilePath"))) << "the map of the finished bytes is kept";
  nsCOMPtr<nsILocalFile> served;
  ASSERT_EQ(cache->GetFile(getter_AddRefs(served)), nsresult(NS_OK));
  EXPECT_EQ(PathOf(served), partial);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(cache->OpenInputStream(0, getter_AddRefs(in)), NS_OK);
  char bytes[4] = {};
  PRUint32 read = 0;
  EXPECT_EQ(in->Read(bytes, 4, &read), NS_OK);
  EXPECT_EQ(std::string(bytes, read), "data");
  in->Close();
  cache->Terminate();
  cache = nullptr;
  validity = nullptr;

  nsCOMPtr<ovIFileCache> again = CacheFor(file);
  ASSERT_EQ(again->GetValidity(getter_AddRefs(validity)), NS_OK);
  EXPECT_EQ(InfoOf(file, "IsLocal"), "1");
  EXPECT_EQ(InfoOf(file, "LocalPath"), FinalDir() + "/blocked-1.dat");
  EXPECT_EQ(SafeRead(FinalDir() + "/blocked-1.dat"), "data");
  again->Terminate();
}

}  // namespace
}  // namespace cachetest
