// A folder of 10,000 files of 64 KiB imported through the database file
// importer (real factory, file adapters, file caches and resource database
// in a temporary profile) and every file read back through its cache,
// beside one file of the same 625 MiB taken the same way: the per-file cost
// against the byte rate. Before timing, a small import counts the SQL
// statements and transactions per file from the database's log lines. A
// third row does only the work every import of the folder has to do, in
// plain C++ over the C APIs: the walk with its stat calls, the statements
// our import runs (their texts taken from those log lines, each prepared
// once and bound per file, committed as often) and, reading back, the query
// and open/read/close of each file: the best any import can reach here. The
// temporary folders go when the program ends.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "FileImportBenchSupport.h"
#include "RuntimeTestSupport.h"
#include "XmlTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "ovIFileCache.h"
#include "ovIFileCacheCreator.h"
#include "ovILocalDataCacheManager.h"
#include "ovLog.h"


namespace {

namespace fs = std::filesystem;

// The three sizes belong together: 10,000 times 65,536 bytes is 655,360,000 bytes, so both folders
// hold the same amount of data and differ only in the number of files.
constexpr int kFiles = 10000;
constexpr size_t kSmall = 64 * 1024;
constexpr size_t kLarge = size_t(kFiles) * kSmall;  // 625 MiB

// Catches the cache that CreateDataCache hands out, so ReadBack can open it. mCache stays null
// when no cache is delivered, which ReadBack takes as an item without data. The private destructor
// leaves deletion to the reference count, so an instance must live on the heap behind an nsRefPtr.
class Registry final : public ovIDataCacheCollector {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD AddDataCache(nsIVariant*, ovIFileCache* aCache) override {
    mCache = aCache;
    return NS_OK;
  }
  nsCOMPtr<ovIFileCache> mCache;

 private:
  ~Registry() = default;
};
NS_IMPL_ISUPPORTS(Registry, ovIDataCacheCollector)

struct Data {
  // Owns the directory that holds both data folders, the counted folder and the database copies.
  // Null when importbench::Up() failed.
  std::unique_ptr<corevalues::TempDir> root;
  std::string small, large, counted;
  // The statement texts of the counted import and read back, in order, and
  // a copy of the database as that import left it.
  std::vector<std::string> statements;
  std::string floorTemplate;
  // Set only after every folder is filled; the benchmarks check it before they use the paths.
  bool ok = false;
};

void WriteBytes(const std::string& aPath, size_t aSize, unsigned aSeed) {
  std::string bytes(aSize, '\0');
  // The pattern repeats every 256 bytes and the seed shifts it: byte 2 with seed 3 is (262 + 21) &
  // 0xff = 27.
  for (size_t i = 0; i < aSize; ++i) bytes[i] = char((i * 131 + aSeed * 7) & 0xff);
  std::ofstream(aPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Builds the test data at the first call and returns the same object afterwards. Callers must
// reach it before their timing loop, or writing more than a gigabyte of files would be timed as
// well.
Data& TheData() {
  static Data data;
  static bool made = false;
  if (made) return data;
  // Set before the work starts, so a failed set-up is not tried again: later calls return at once
  // with ok still false.
  made = true;
  if (!importbench::Up()) return data;
  data.root = std::make_unique<corevalues::TempDir>();
  data.small = data.root->Path() + "/small";
  data.large = data.root->Path() + "/large";
  data.counted = data.root->Path() + "/counted";
  fs::create_directories(data.small);
  fs::create_directories(data.large);
  fs::create_directories(data.counted);
  for (int i = 0; i < kFiles; ++i) WriteBytes(data.small + "/f" + std::to_string(i) + ".dat", kSmall, unsigned(i));
  // The number of files here must equal kCounted in CountStatements, which divides by it.
  for (int i = 0; i < 100; ++i) WriteBytes(data.counted + "/c" + std::to_string(i) + ".dat", 16, unsigned(i));
  WriteBytes(data.large + "/one.dat", kLarge, 1);
  data.ok = true;
  return data;
}

// Reads every File's data through its cache; the byte count.
nsresult ReadBack(const std::vector<nsCOMPtr<ovIResource>>& aItems, size_t& aBytes, unsigned& aSum) {
  nsresult rv;
  // One creator serves all items; each item gets a Registry of its own, so a cache from the item
  // before can't be mistaken for this one's.
  nsCOMPtr<ovIFileCacheCreator> creator = do_CreateInstance(OV_FILECACHECREATOR_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  std::vector<char> buffer(kSmall);
  for (const nsCOMPtr<ovIResource>& item : aItems) {
    nsRefPtr<Registry> registry = new Registry();
    // A failure here is skipped as well as a missing cache. A file lost this way shows up later in
    // Run, where the byte total no longer matches.
    if (NS_FAILED(creator->CreateDataCache(item, registry)) || !registry->mCache) continue;  // the lists
    nsCOMPtr<nsIInputStream> in;
    rv = registry->mCache->OpenInputStream(0, getter_AddRefs(in));
    if (NS_FAILED(rv)) return rv;
    for (;;) {
      PRUint32 read = 0;
      rv = in->Read(buffer.data(), PRUint32(buffer.size()), &read);
      if (NS_FAILED(rv)) return rv;
      // Zero bytes with a success code marks the end of the stream; a short read only means
      // another round.
      if (read == 0) break;
      // Added to the caller's total and not reset here, so the total grows over several calls.
      aBytes += read;
      // One byte of each chunk goes into the sum, which the caller passes to DoNotOptimize, so the
      // data read has a visible use at almost no cost.
      aSum += unsigned(static_cast<unsigned char>(buffer[read - 1]));
    }
    in->Close();
  }
  return NS_OK;
}

// Statements and commits in the database's log lines after the first
// aSkip: an explicit COMMIT, or a write run outside BEGIN..COMMIT (SQLite
// commits each such statement on its own, with its own syncs).
struct Tally {
  size_t statements = 0, commits = 0;
};
// Fetches all logged lines again and tallies those from index aSkip on. aSeen receives the total
// number of lines, which the caller passes as the next aSkip, so consecutive calls neither overlap
// nor leave a gap.
Tally TallyFrom(size_t aSkip, size_t& aSeen, std::vector<std::string>* aTexts = nullptr) {
  Tally tally;
  const std::vector<ovtest::LogLine> lines = xmltest::Logged("database", "Exec SQL: ");
  aSeen = lines.size();
  bool open = false;
  for (size_t i = aSkip; i < lines.size(); ++i) {
    // The 10 is the length of "Exec SQL: "; what remains is the bare statement, ready to be
    // prepared again.
    const std::string sql = lines[i].text.substr(lines[i].text.find("Exec SQL: ") + 10);
    // BEGIN and COMMIT are kept too, though they don't count as statements, because FloorRun looks
    // up their texts.
    if (aTexts) aTexts->push_back(sql);
    auto starts = [&](const char* aWord) { return sql.rfind(aWord, 0) == 0; };
    if (starts("BEGIN")) {
      open = true;
    } else if (starts("COMMIT") || starts("ROLLBACK")) {
      if (starts("COMMIT")) ++tally.commits;
      open = false;
    } else {
      ++tally.statements;
      // BEGIN, INSERT, INSERT, COMMIT gives two statements and one commit; a lone UPDATE gives one
      // and one. A ROLLBACK ends the transaction without adding a commit.
      if (!open && (starts("INSERT") || starts("UPDATE") || starts("DELETE") || starts("REPLACE"))) ++tally.commits;
    }
  }
  return tally;
}

// Copies through SQLite's backup interface instead of copying the file, so the result is a
// consistent database even while another connection has the source open, including pages still in
// a write-ahead log.
nsresult CopyDatabase(const std::string& aFrom, const std::string& aTo) {
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  int rc = sqlite3_open_v2(aFrom.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_open_v2(aTo.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(from, 5000);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    // With -1 all pages are copied in one call. Success is SQLITE_DONE, not SQLITE_OK; a lock held
    // beyond the five seconds above ends as a failure.
    rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
    // The backup must be finished before the connections close, since SQLite refuses to close a
    // connection that a backup still uses.
    if (backup) sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  // Both closes run on every path: a failed open can still leave a handle to release, and closing
  // a null one does nothing.
  sqlite3_close(from);
  sqlite3_close(to);
  return rc == SQLITE_OK ? NS_OK : NS_ERROR_FAILURE;
}

// The small import, logged at the lowest severity, once per program.
struct Counted {
  Tally import, read;
  // Stays at this failure code when the set-up failed, so callers need to test only this field.
  nsresult result = NS_ERROR_NOT_INITIALIZED;
};
const Counted& CountedImport() {
  static Counted counted;
  static bool made = false;
  if (made) return counted;
  made = true;
  Data& data = TheData();
  if (!data.ok) return counted;
  OV_LogSetOutputSeverity(OV_LOG_MARROW);
  size_t seen = 0;
  // Called only for the line count, so that statements logged before the small import are left
  // out.
  TallyFrom(0, seen);
  const size_t start = seen;
  std::vector<nsCOMPtr<ovIResource>> items;
  counted.result = importbench::ImportFolder(data.counted, items);
  // The import's texts go into data.statements first and those of the read back are appended after
  // them. FloorRun takes the first match for a prefix, so this order matters.
  counted.import = TallyFrom(start, seen, &data.statements);
  const size_t afterImport = seen;
  size_t bytes = 0;
  unsigned sum = 0;
  if (NS_SUCCEEDED(counted.result)) counted.result = ReadBack(items, bytes, sum);
  counted.read = TallyFrom(afterImport, seen, &data.statements);
  // Restored whether or not the import worked, so the runs that follow don't log at the counting
  // level.
  OV_LogSetOutputSeverity(OV_LOG_SKIN);
  data.floorTemplate = data.root->Path() + "/floor-template.db";
  // Taken after the read back, so the copy has the tables and the counter row that the floor's
  // statements need, along with the rows of the counted files.
  if (NS_SUCCEEDED(counted.result)) counted.result = CopyDatabase(importbench::DatabasePath(), data.floorTemplate);
  return counted;
}

// Statements and commits per file, from the log of a small import.
void CountStatements(benchmark::State& state) {
  // The folder's list causes statements of its own, and these are spread over the files: 620
  // statements would show as 6.2 per file.
  constexpr double kCounted = 100.0;
  const Counted& counted = CountedImport();
  if (NS_FAILED(counted.result)) state.SkipWithError("counted import failed");
  const Tally& import = counted.import;
  const Tally& read = counted.read;
  // Nothing is timed; the loop runs because the library expects it, and the results are the
  // counters below.
  for (auto _ : state) {
  }
  state.counters["import_statements_per_file"] = double(import.statements) / kCounted;
  state.counters["import_commits_per_file"] = double(import.commits) / kCounted;
  state.counters["readback_statements_per_file"] = double(read.statements) / kCounted;
  state.counters["readback_commits_per_file"] = double(read.commits) / kCounted;
}
// Registered first so that the database template is copied before the 10,000 files are imported. A
// template taken later could already hold their records, and FloorRun stops when it finds a path
// of the folder known.
BENCHMARK(CountStatements)->Iterations(1);

void Run(benchmark::State& state, const std::string& aFolder, size_t aFiles) {
  Data& data = TheData();
  if (!data.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<nsCOMPtr<ovIResource>> items;
    if (NS_FAILED(importbench::ImportFolder(aFolder, items))) state.SkipWithError("import failed");
    unsigned sum = 0;
    if (NS_FAILED(ReadBack(items, bytes, sum))) state.SkipWithError("read back failed");
    // One item more than the files, for the list that stands for the folder.
    if (items.size() != aFiles + 1) state.SkipWithError("not every file was imported");
    benchmark::DoNotOptimize(sum);
  }
  // Both cases expect 655,360,000 bytes: 10,000 × 65,536 × 1 or 1 × 65,536 × 10,000. The total
  // runs over all iterations, so the check holds for the single iteration registered below.
  if (bytes != aFiles * kSmall * (aFiles == 1 ? kFiles : 1)) state.SkipWithError("bytes read back differ");
  state.SetBytesProcessed(int64_t(bytes));
}

// TheData() is evaluated as an argument, so the files are written before Run starts its timed
// loop.
void BM_TenThousandFilesOf64KiB(benchmark::State& state) { Run(state, TheData().small, kFiles); }
BENCHMARK(BM_TenThousandFilesOf64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_OneFileOf625MiB(benchmark::State& state) { Run(state, TheData().large, 1); }
BENCHMARK(BM_OneFileOf625MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor: only what every import and read back of the folder does.

// A statement prepared once from its logged text.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  // Must happen before the database closes, as sqlite3_close refuses while statements exist.
  // FloorRun ensures this by declaring its statements after the closer. Finalizing a null handle
  // does nothing.
  ~Statement() { sqlite3_finalize(mStatement); }
  // To be called once per object: a second call would overwrite the handle without finalizing the
  // first.
  bool Prepare(sqlite3* aDb, const std::string& aText) {
    return sqlite3_prepare_v2(aDb, aText.c_str(), int(aText.size()), &mStatement, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* operator->() const { return mStatement; }
  sqlite3_stmt* get() const { return mStatement; }
  void Text(int aIndex, const std::string& aValue) const {
    // Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as
    // listId + "#metadata" may be passed.
    sqlite3_bind_text(mStatement, aIndex, aValue.data(), int(aValue.size()), SQLITE_TRANSIENT);
  }
  void Blob(int aIndex, const void* aData, int aSize) const {
    sqlite3_bind_blob(mStatement, aIndex, aData, aSize, SQLITE_TRANSIENT);
  }
  void Int(int aIndex, sqlite3_int64 aValue) const { sqlite3_bind_int64(mStatement, aIndex, aValue); }
  // Runs to the end; the rows it gave, or -1 on failure.
  int Run() const {
    int rows = 0;
    int rc;
    while ((rc = sqlite3_step(mStatement)) == SQLITE_ROW) {
      ++rows;
      // Each column is fetched, so a query's cost includes reading out its values and not just
      // finding the row.
      for (int c = 0, n = sqlite3_column_count(mStatement); c < n; ++c) {
        benchmark::DoNotOptimize(sqlite3_column_blob(mStatement, c));
        benchmark::DoNotOptimize(sqlite3_column_bytes(mStatement, c));
      }
    }
    sqlite3_reset(mStatement);
    // Clearing leaves every parameter NULL for the next run. Callers therefore bind only the
    // columns that have a value, and nothing carries over from the row before.
    sqlite3_clear_bindings(mStatement);
    return rc == SQLITE_DONE ? rows : -1;
  }

 private:
  sqlite3_stmt* mStatement = nullptr;
};

// The first logged text that starts with aPrefix, or empty.
std::string Logged(const std::vector<std::string>& aTexts, const std::string& aPrefix) {
  for (const std::string& text : aTexts)
    if (text.rfind(aPrefix, 0) == 0) return text;
  return std::string();
}

// A logged "... IN (?,?...);" with aCount places.
std::string WithPlaces(const std::string& aText, size_t aCount) {
  // The search runs from the end, so an earlier parenthesis stays untouched. "... IN (?,?,?);"
  // with aCount 2 becomes "... IN (?,?);". At least one place is always written, so aCount must be
  // 1 or more.
  const size_t open = aText.rfind("(?");
  if (open == std::string::npos) return std::string();
  std::string text = aText.substr(0, open) + "(?";
  for (size_t i = 1; i < aCount; ++i) text += ",?";
  return text + ");";
}

struct FloorFile {
  std::string path, name;
};

// Returns an empty string, or what went wrong.
std::string FloorRun(const std::string& aFolder, const std::string& aDatabase, size_t& aBytes, unsigned& aSum,
                     double& aWalkSeconds, double& aImportSqlSeconds, double& aReadSqlSeconds,
                     double& aReadFileSeconds) {
  using Clock = std::chrono::steady_clock;
  // Filled by CountedImport, which must have succeeded before this function is called.
  const std::vector<std::string>& texts = TheData().statements;
  auto since = [](Clock::time_point aStart) { return std::chrono::duration<double>(Clock::now() - aStart).count(); };

  // The walk: every entry read and looked at once.
  Clock::time_point start = Clock::now();
  std::vector<FloorFile> files;
  struct stat folderInfo {};
  if (::stat(aFolder.c_str(), &folderInfo) != 0) return "stat of the folder";
  DIR* dir = ::opendir(aFolder.c_str());
  if (!dir) return "opendir";
  while (dirent* entry = ::readdir(dir)) {
    if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
    FloorFile file{aFolder + "/" + entry->d_name, entry->d_name};
    struct stat info {};
    // Unlike stat, lstat doesn't follow links, so a symbolic link is not taken for a regular file.
    if (::lstat(file.path.c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode)) files.push_back(std::move(file));
  }
  ::closedir(dir);
  // This and the other times are added up, so the caller gets sums over all its iterations.
  aWalkSeconds += since(start);

  start = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(aDatabase.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite can hand out a handle even when opening fails, and it has to be closed.
    sqlite3_close(db);
    return "open database";
  }
  // Declared before all statements, so it is destroyed after them. On an early return inside the
  // transaction, closing the connection rolls the open work back.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  sqlite3_busy_timeout(db, 5000);
  // Several queries share this beginning, so whereTail also looks for the WHERE clause to tell the
  // lookup by path from the one by hash.
  const std::string localInfo = "SELECT DISTINCT _FileLocalInfo_Metadata.ResourceType, ";
  auto whereTail = [&](const char* aTail) {
    for (const std::string& text : texts)
      if (text.rfind(localInfo, 0) == 0 && text.find(aTail) != std::string::npos) return text;
    return std::string();
  };
  const std::string byPathText = whereTail("WHERE _FileLocalInfo_Metadata.LocalPath=?");
  const std::string byHashText = whereTail("WHERE _FileLocalInfo_Metadata.Hash=?");
  const std::string lastIdText = Logged(texts, "SELECT LastId FROM _Unused_Resource_Id");
  // The prefix ends at the plus sign because the number after it is the block size, which differs
  // from one logged line to the next.
  const std::string reserveText = Logged(texts, "UPDATE _Unused_Resource_Id SET LastId=LastId+");
  const std::string resourceIds = Logged(texts, "SELECT Id FROM _Resource WHERE Id IN (");
  const std::string localInfoIds = Logged(texts, "SELECT Id FROM _FileLocalInfo_Metadata WHERE Id IN (");
  const std::string beginText = Logged(texts, "BEGIN IMMEDIATE");
  const std::string commitText = Logged(texts, "COMMIT");
  // The order must match the enum further down, which indexes the statements prepared from these
  // texts. The opening parenthesis keeps "_File (" from matching the _FileList and _File_Metadata
  // inserts.
  const char* kInserts[] = {
      "INSERT INTO _Resource (", "INSERT INTO _File (", "INSERT INTO _Resource_Metadata (",
      "INSERT INTO _File_Metadata (", "INSERT INTO _FileLocalInfo_Metadata (", "INSERT INTO _List_Item ",
      "INSERT INTO _FileList (", "INSERT INTO _List (", "INSERT INTO _FileList_Metadata ("};
  std::string insertTexts[9];
  for (int i = 0; i < 9; ++i) {
    insertTexts[i] = Logged(texts, kInserts[i]);
    if (insertTexts[i].empty()) return std::string("not logged: ") + kInserts[i];
  }
  if (byPathText.empty() || byHashText.empty() || lastIdText.empty() || reserveText.empty() ||
      resourceIds.empty() || localInfoIds.empty() || beginText.empty() || commitText.empty())
    return "a statement of the import is not in the log";

  Statement byPath, byHash, lastId, begin, commit, inserts[9];
  if (!byPath.Prepare(db, byPathText) || !byHash.Prepare(db, byHashText) || !lastId.Prepare(db, lastIdText) ||
      !begin.Prepare(db, beginText) || !commit.Prepare(db, commitText))
    return "prepare";
  for (int i = 0; i < 9; ++i)
    if (!inserts[i].Prepare(db, insertTexts[i])) return "prepare insert";
  enum { kResource, kFile, kMetadata, kFileMetadata, kLocalInfo, kListItem, kFileList, kList, kFileListMetadata };

  // Each file's values, as the import makes them: an id from the counter's
  // blocks (taken as ours are: a block when none is left, doubling while
  // they go fast, at most 1280), a 20-byte hash, its path and times.
  constexpr sqlite3_int64 kMaxBlock = 1280;
  sqlite3_int64 nextId = 0, idsLeft = 0, blockSize = 10, blocks = 0;
  // The lambda returns an id and can't report an error, so it leaves the message here and the
  // callers check it after use.
  std::string failed;
  // Gives the next id and reserves a block in a transaction of its own when none is left. It must
  // not be called once the big transaction below has begun, since SQLite doesn't nest BEGIN.
  auto nextIdOf = [&]() -> sqlite3_int64 {
    if (idsLeft == 0) {
      // BEGIN IMMEDIATE takes the write lock before LastId is read, so no other writer can move
      // the counter between the read and the update.
      if (begin.Run() < 0) failed = "begin";
      Statement reserve;
      sqlite3_int64 first = 0;
      if (sqlite3_step(lastId.get()) == SQLITE_ROW) first = sqlite3_column_int64(lastId.get(), 0);
      // Ends the read before the commit and makes the statement ready for the next block.
      sqlite3_reset(lastId.get());
      // The size is part of the text and not a parameter, so each block needs a newly prepared
      // statement. With LastId at 100 and a block of 10, the ids are 100 to 109 and the counter
      // becomes 110.
      const std::string text = reserveText.substr(0, reserveText.find('+') + 1) + std::to_string(blockSize) + ";";
      if (!reserve.Prepare(db, text) || reserve.Run() < 0) failed = "reserve";
      if (commit.Run() < 0) failed = "commit";
      nextId = first;
      idsLeft = blockSize;
      // Blocks run 10, 10, 20, 40 and so on up to 1280. The 10,000 files and the list need 20,001
      // ids, which takes 23 blocks and so 23 small commits.
      if (++blocks >= 2) blockSize = std::min(kMaxBlock, blockSize * 2);
    }
    --idsLeft;
    return nextId++;
  };
  struct Values {
    std::string id, localId, hash;
  };
  std::vector<Values> values(files.size());
  const std::string now = "2026-12-27T17:00:00Z";
  const std::string listId = "floor:" + std::to_string(nextIdOf());
  for (size_t i = 0; i < files.size() && failed.empty(); ++i) {
    // Known already? (Asked by path before anything else of the file.)
    byPath.Text(1, files[i].path);
    // Zero rows is the only good answer; a failed query gives -1 and ends here too.
    if (byPath.Run() != 0) return "a file of the folder is known already";
    values[i].id = "floor:" + std::to_string(nextIdOf());
    values[i].localId = "floor:" + std::to_string(nextIdOf());
    values[i].hash.resize(20);
    // Made from the index, so no file content is hashed. The low 32 bits of the product repeat
    // five times, each byte mixed with its position. As the multiplier is odd, different indexes
    // give different hashes, which the read back relies on when it expects exactly one row.
    for (size_t b = 0; b < 20; ++b) values[i].hash[b] = char((i * 2654435761u) >> (b % 4 * 8)) ^ char(b * 37);
  }
  if (!failed.empty()) return failed;

  // One transaction: what the database holds already is read first, a few
  // hundred ids a statement, then every row.
  if (begin.Run() < 0) return "begin";
  for (const std::string* idsText : {&resourceIds, &localInfoIds}) {
    // The extra one is the list's id, asked for last. For 10,001 ids that makes 20 statements of
    // 500 and one of a single id, for each of the two tables.
    for (size_t first = 0; first < files.size() + 1; first += 500) {
      const size_t count = std::min<size_t>(500, files.size() + 1 - first);
      Statement select;
      if (!select.Prepare(db, WithPlaces(*idsText, count))) return "prepare ids";
      for (size_t k = 0; k < count; ++k) {
        const size_t i = first + k;
        const std::string& id = i < files.size() ? (idsText == &resourceIds ? values[i].id : values[i].localId) : listId;
        select.Text(int(k + 1), id);
      }
      if (select.Run() != 0) return "ids known already";
    }
  }
  // The parameter numbers follow the column order of the logged inserts and must change with it.
  // Numbers left out, such as 3 and 5 here, are stored as NULL.
  inserts[kResource].Text(1, "FileList");
  inserts[kResource].Text(2, listId);
  inserts[kResource].Text(4, now);
  inserts[kResource].Text(6, aFolder);
  if (inserts[kResource].Run() < 0) return "insert list";
  inserts[kFileList].Text(1, listId);
  inserts[kList].Text(1, listId);
  inserts[kMetadata].Text(1, "FileList_Metadata");
  inserts[kMetadata].Text(2, listId + "#metadata");
  inserts[kMetadata].Text(3, listId);
  inserts[kMetadata].Int(4, 1);
  inserts[kFileListMetadata].Text(1, listId + "#metadata");
  inserts[kFileListMetadata].Text(2, aFolder);
  if (inserts[kFileList].Run() < 0 || inserts[kList].Run() < 0 || inserts[kMetadata].Run() < 0 ||
      inserts[kFileListMetadata].Run() < 0)
    return "insert list rows";
  // Six inserts per file, all in the one open transaction: 60,000 rows beside the five of the
  // list.
  for (size_t i = 0; i < files.size(); ++i) {
    const Values& v = values[i];
    const std::string metadataId = v.id + "#metadata";
    const Statement& resource = inserts[kResource];
    resource.Text(1, "File");
    resource.Text(2, v.id);
    resource.Text(4, now);
    resource.Text(5, now);
    resource.Text(6, files[i].name);
    resource.Int(8, 1);
    const Statement& file = inserts[kFile];
    file.Text(1, v.id);
    file.Blob(2, v.hash.data(), 20);
    // A fixed size, not the one from lstat, so the recorded size is right only for folders of 64
    // KiB files.
    file.Int(3, sqlite3_int64(kSmall));
    file.Text(4, "application/octet-stream");
    file.Text(5, "dat");
    const Statement& metadata = inserts[kMetadata];
    metadata.Text(1, "File_Metadata");
    metadata.Text(2, metadataId);
    metadata.Text(3, v.id);
    metadata.Int(4, 1);
    const Statement& fileMetadata = inserts[kFileMetadata];
    fileMetadata.Text(1, metadataId);
    fileMetadata.Int(2, 0);
    fileMetadata.Int(3, 1);
    const Statement& local = inserts[kLocalInfo];
    local.Text(1, "FileLocalInfo_Metadata");
    local.Text(2, v.localId);
    // The same bytes as in the _File row; the lookup by hash in the read back searches this table.
    local.Blob(3, v.hash.data(), 20);
    local.Int(4, sqlite3_int64(kSmall));
    local.Text(5, files[i].name);
    local.Text(6, "application/octet-stream");
    local.Text(7, "dat");
    local.Text(8, files[i].path);
    local.Int(11, 1);
    local.Text(12, now);
    local.Text(13, now);
    const Statement& item = inserts[kListItem];
    item.Text(1, listId);
    item.Text(2, v.id);
    for (const Statement* each : {&resource, &file, &metadata, &fileMetadata, &local, &item})
      if (each->Run() < 0) return "insert";
  }
  if (commit.Run() < 0) return "commit";
  aImportSqlSeconds += since(start);

  // Reading back: each file's record by its hash, then its bytes.
  std::vector<char> buffer(kSmall);
  for (size_t i = 0; i < files.size(); ++i) {
    // The clock restarts twice per file, to keep the query's time apart from that of opening,
    // reading and closing.
    start = Clock::now();
    byHash.Blob(1, values[i].hash.data(), 20);
    if (byHash.Run() != 1) return "record not found by its hash";
    aReadSqlSeconds += since(start);
    start = Clock::now();
    const int fd = ::open(files[i].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "open";
    for (;;) {
      // A file of 64 KiB fills the buffer in one read, and a second read returns 0 for the end.
      const ssize_t read = ::read(fd, buffer.data(), buffer.size());
      if (read < 0) {
        ::close(fd);
        return "read";
      }
      if (read == 0) break;
      aBytes += size_t(read);
      aSum += unsigned(static_cast<unsigned char>(buffer[size_t(read) - 1]));
    }
    ::close(fd);
    aReadFileSeconds += since(start);
  }
  return std::string();
}

void BM_TenThousandFilesOf64KiBPrescribedWorkOnly(benchmark::State& state) {
  Data& data = TheData();
  // CountedImport supplies both the statement texts and the template database, and runs here ahead
  // of the timed loop.
  if (!data.ok || NS_FAILED(CountedImport().result)) {
    state.SkipWithError("set-up failed");
    return;
  }
  size_t bytes = 0;
  double walk = 0, importSql = 0, readSql = 0, readFile = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets a fresh copy, because FloorRun stops if the folder's files are already
    // in the database. Copying and removing it stay outside the timing.
    const std::string database = data.root->Path() + "/floor-" + std::to_string(round++) + ".db";
    if (NS_FAILED(CopyDatabase(data.floorTemplate, database))) state.SkipWithError("copy of the database failed");
    state.ResumeTiming();
    unsigned sum = 0;
    const std::string failed = FloorRun(data.small, database, bytes, sum, walk, importSql, readSql, readFile);
    if (!failed.empty()) state.SkipWithError(failed.c_str());
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    fs::remove(database);
    state.ResumeTiming();
  }
  // Here the expected total is multiplied by the iterations, as the bytes add up over all of them.
  if (bytes != size_t(kFiles) * kSmall * size_t(state.iterations())) state.SkipWithError("bytes read back differ");
  state.SetBytesProcessed(int64_t(bytes));
  // Turns summed seconds into microseconds per file: with one iteration the factor is 100, so a
  // walk of 0.05 s shows as 5.
  const double perFile = 1e6 / (double(kFiles) * double(state.iterations()));
  state.counters["walk_us_per_file"] = walk * perFile;
  state.counters["import_sql_us_per_file"] = importSql * perFile;
  state.counters["readback_sql_us_per_file"] = readSql * perFile;
  state.counters["readback_file_us_per_file"] = readFile * perFile;
}
BENCHMARK(BM_TenThousandFilesOf64KiBPrescribedWorkOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

// The data object is static and would otherwise be destroyed only after main returns, so its
// folder is released by hand ahead of importbench::Down(). The exit code is 0 even when a
// benchmark reported an error; failures show only in the report.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Every temporary folder goes with the program, also when a run failed.
  TheData().root.reset();
  importbench::Down();
  return 0;
}
