// A chat window over 200,000 stored ChatEvents in 100 conversations (one
// of 20,000, the rest about 1,818 each), through the chat history as the
// window display calls it - the count, the newest "Topic", a slice of 4
// newest first - and a page of 15 from offset 10,000; beside the SQL the
// database service runs for the same queries (its translator's text with
// its parameters), prepared once and stepped through SQLite's C API on
// the same file, every column read as text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DatabaseBenchSupport.h"
#include "DatabaseTestSupport.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "chat/src/ovChatHistory.h"
#include "chat/src/ovChatMessage.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovSqlGenerator.h"
#include "module/ovModuleFactory.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIDateTime.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceQuery.h"

namespace {

// Conversation 0 takes events 0 to 19,999. The other 180,000 go round conversations 1 to 99, so 1
// to 18 hold 1,819 each and 19 to 99 hold 1,818.
constexpr int kEvents = 200000;
constexpr int kConversations = 100;
constexpr int kBig = 20000;  // conversation 0
// PRTime counts microseconds. Event i is stamped i seconds after this, so no two events share a
// timestamp and the order by time is fully determined.
constexpr PRTime kStart = PRTime(1700000000) * PR_USEC_PER_SEC;

const char kMe[] = "ovelandi:me";
std::string Party(int aConversation) { return "ovelandi:p" + std::to_string(aConversation); }

// Built once by TheWorld and shared by the four benchmarks. The db member is a connection of the
// benchmark's own to the service's file: it bulk loads the events, then runs the C API rows. The
// key member is the ParentId that conversation 0's events carry, and history is bound to that same
// conversation, so both sides query the same 20,000 events.
struct World {
  std::string profile, dbFile, key;
  std::unique_ptr<dbtest::Grammars> grammars;
  nsCOMPtr<ovIDatabaseService> service;
  dbbench::ResourceStack stack;
  nsCOMPtr<ovIChatHistory> history;
  sqlite3* db = nullptr;
};

// Each run's time, for the median and the 99th percentile beside the mean.
class Samples {
 public:
  void Start() { mStart = std::chrono::steady_clock::now(); }
  void Stop() {
    mMicros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - mStart).count());
  }
  // Sorts the samples in place, so it belongs after the timing loop. The indexes round down: with
  // 40 samples p50 is element 20, the 21st fastest, and p99 is element 39, which is the slowest
  // run. With no samples there is nothing to index and no counter is set.
  void Report(benchmark::State& aState) {
    if (mMicros.empty()) return;
    std::sort(mMicros.begin(), mMicros.end());
    aState.counters["p50_us"] = mMicros[mMicros.size() / 2];
    aState.counters["p99_us"] = mMicros[std::min(mMicros.size() - 1, mMicros.size() * 99 / 100)];
  }

 private:
  std::chrono::steady_clock::time_point mStart;
  std::vector<double> mMicros;
};

void Exec(sqlite3* aDb, const char* aSql) { sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr); }

// The first benchmark to call this pays for the whole setup, before its timing loop starts; later
// calls get the same World. The steps inside depend on each other: platform, grammars, profile,
// service, resource stack, tables, events, and the history last.
World& TheWorld() {
  static World world;
  static std::once_flag once;
  std::call_once(once, [] {
    dbbench::StartPlatform();
    world.grammars = std::make_unique<dbtest::Grammars>();
    world.profile = dbbench::NewProfile("ov-chat-history-bench", *world.grammars);
    world.service = do_CreateInstance(OV_DATABASESERVICE_CONTRACTID);
    // The history asks for the service by contract, as callers do.
    restest::RegisterDouble(OV_DATABASESERVICE_CONTRACTID, world.service);
    world.stack = dbbench::MakeResourceStack(world.service);
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(world.service);
    // Tells the service that the profile is there. The inserts below create no tables, so they
    // rely on the service having set up resources.db by the time the file is opened here.
    observer->Observe(nullptr, "profile-do-change", nullptr);
    world.dbFile = world.profile + "/ovelandi/resources.db";
    sqlite3_open(world.dbFile.c_str(), &world.db);
    // One transaction around all 800,000 inserts; otherwise SQLite would commit each insert by
    // itself. IMMEDIATE takes the write lock now instead of at the first insert.
    Exec(world.db, "BEGIN IMMEDIATE;");
    // An event is four rows in four tables. Event 7 has "e7" in _Resource and _ChatEvent, and
    // "e7#metadata" in _Resource_Metadata, whose ParentId is "e7", and in _ChatEvent_Metadata,
    // which holds the timestamp.
    sqlite3_stmt *resource, *event, *meta, *eventMeta;
    sqlite3_prepare_v2(world.db, "INSERT INTO _Resource (Id, ResourceType, OwnerId, ParentId) VALUES (?,?,?,?);", -1,
                       &resource, nullptr);
    sqlite3_prepare_v2(world.db, "INSERT INTO _ChatEvent (Id, ChatEventType, ChatBody) VALUES (?,?,?);", -1, &event,
                       nullptr);
    sqlite3_prepare_v2(world.db, "INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES (?,?,?);", -1,
                       &meta, nullptr);
    sqlite3_prepare_v2(world.db, "INSERT INTO _ChatEvent_Metadata (Id, ChatTimestamp) VALUES (?,?);", -1, &eventMeta,
                       nullptr);
    // SQLITE_TRANSIENT makes SQLite copy the text at once. That is needed because several callers
    // pass a temporary string that is gone before the statement is stepped.
    auto text = [](sqlite3_stmt* s, int i, const std::string& v) {
      sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    };
    // A failed insert stops the process, so no figure comes from a partly filled database. The
    // reset is what allows the next event's values to be bound, as SQLite refuses to bind to a
    // statement that has been stepped and not reset.
    auto run = [](sqlite3_stmt* s) {
      if (sqlite3_step(s) != SQLITE_DONE) __builtin_trap();
      sqlite3_reset(s);
    };
    // The timestamps as the service writes date-times.
    nsCOMPtr<ovIDateTime> stamp = do_CreateInstance(OV_DATETIME_CONTRACTID);
    for (int i = 0; i < kEvents; ++i) {
      // Event 20,000 goes to conversation 1, event 20,098 to 99, and event 20,099 to 1 again.
      const int conversation = i < kBig ? 0 : 1 + (i - kBig) % (kConversations - 1);
      const std::string id = "e" + std::to_string(i), party = Party(conversation);
      nsCString key;
      // The key is computed by the same call that later fills world.key, so the ParentId stored
      // here matches the one the queries ask for.
      ovChatMessage::ConversationKey(nsCString(kMe), nsCString(party.c_str()), key);
      text(resource, 1, id);
      text(resource, 2, "ChatEvent");
      text(resource, 3, i % 2 ? party : kMe);
      text(resource, 4, key.get());
      run(resource);
      text(event, 1, id);
      // One event in 50 is a "Topic", which gives conversation 0 400 of them. Its newest is event
      // 19,957, so a walk back from event 19,999 meets it as the 43rd event.
      text(event, 2, i % 50 == 7 ? "Topic" : "Chat");
      text(event, 3, "line " + std::to_string(i));
      run(event);
      text(meta, 1, id + "#metadata");
      text(meta, 2, id);
      text(meta, 3, "ChatEvent_Metadata");
      run(meta);
      nsCString iso;
      // Time follows i, so conversation 0 holds the oldest 20,000 events. A newest-first walk over
      // all conversations would pass the 180,000 others before reaching it.
      stamp->SetTime(kStart + PRTime(i) * PR_USEC_PER_SEC);
      stamp->GetISO8601String(iso);
      text(eventMeta, 1, id + "#metadata");
      text(eventMeta, 2, iso.get());
      run(eventMeta);
    }
    // Must come before the history's first query: the service reads through its own connection,
    // which would not see uncommitted rows.
    Exec(world.db, "COMMIT;");
    for (sqlite3_stmt* s : {resource, event, meta, eventMeta}) sqlite3_finalize(s);
    world.history = new ovChatHistory();
    world.history->Init(nsCString(kMe), nsCString(Party(0).c_str()));
    nsCString key;
    ovChatMessage::ConversationKey(nsCString(kMe), nsCString(Party(0).c_str()), key);
    world.key = key.get();
    // One query first, untimed: the schema and the file's pages are then
    // warm for both sides alike.
    PRUint32 count = 0;
    world.history->GetMessageCount(&count);
  });
  return world;
}

// What the display reads of each listed message.
size_t ReadMessages(nsISimpleEnumerator* aMessages) {
  size_t rows = 0;
  PRBool more = PR_FALSE;
  // A null enumerator counts as no rows, and a failing HasMoreElements ends the walk like a normal
  // end.
  while (aMessages && NS_SUCCEEDED(aMessages->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    aMessages->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
    nsCString type, body, owner;
    resource->GetProperty(nsCString("ChatEventType"), type);
    resource->GetProperty(nsCString("ChatBody"), body);
    resource->GetProperty(nsCString("OwnerId"), owner);
    // The timestamp is a property of the event's metadata resource, not of the event, so reading
    // it takes this extra step. Without metadata or a stamp the time stays 0 and the row still
    // counts.
    nsCOMPtr<ovIResource> metadata;
    resource->GetMetadata(getter_AddRefs(metadata));
    nsCOMPtr<ovIDateTime> stamp;
    if (metadata) metadata->GetDateTimeProperty(nsCString("ChatTimestamp"), getter_AddRefs(stamp));
    PRTime time = 0;
    if (stamp) stamp->GetTime(&time);
    benchmark::DoNotOptimize(time);
    ++rows;
  }
  return rows;
}

void BM_ShowWindowThroughTheHistory(benchmark::State& state) {
  World& world = TheWorld();
  size_t rows = 0;
  Samples samples;
  for (auto _ : state) {
    samples.Start();
    PRUint32 count = 0;
    // Checks that the history sees the full conversation, so a wrong result is reported as an
    // error and not as a fast run.
    if (NS_FAILED(world.history->GetMessageCount(&count)) || count != kBig) state.SkipWithError("count");
    nsCOMPtr<nsISimpleEnumerator> topic, slice;
    if (NS_FAILED(world.history->GetMessagesByType(nsCString("Topic"), 0, 1, OV_CHAT_HISTORY_DESCENDING,
                                                   getter_AddRefs(topic))))
      state.SkipWithError("topic");
    rows += ReadMessages(topic);
    if (NS_FAILED(world.history->GetMessages(0, 4, OV_CHAT_HISTORY_DESCENDING, getter_AddRefs(slice))))
      state.SkipWithError("slice");
    rows += ReadMessages(slice);
    // Stops before the two enumerators are released at the end of the scope, so the percentiles
    // leave that release out while the benchmark's own mean includes it.
    samples.Stop();
  }
  samples.Report(state);
  // Averaged over the iterations: 5 when the one topic and the four slice messages all arrive. The
  // C API row reports the same counter, so the two can be compared.
  state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShowWindowThroughTheHistory)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

void BM_PageOf15AtOffset10000ThroughTheHistory(benchmark::State& state) {
  World& world = TheWorld();
  size_t rows = 0;
  Samples samples;
  for (auto _ : state) {
    samples.Start();
    nsCOMPtr<nsISimpleEnumerator> page;
    // Newest first, offset 10,000 is event 9,999, so the page runs down to event 9,985.
    if (NS_FAILED(world.history->GetMessages(10000, 15, OV_CHAT_HISTORY_DESCENDING, getter_AddRefs(page))))
      state.SkipWithError("page");
    rows += ReadMessages(page);
    samples.Stop();
  }
  samples.Report(state);
  state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PageOf15AtOffset10000ThroughTheHistory)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

// The history's queries built the same way, translated by the service's
// own translator, prepared once.
struct Statement {
  // Has no destructor: the benchmark that called Prepare finalizes the statement after its loop.
  // It stays null when translation or preparation fails.
  sqlite3_stmt* statement = nullptr;
  ovSqlParameters params;
};

// A null aType means no type condition, and 0 for aFrom or aCount means no offset or limit. On
// failure the benchmark is marked as skipped and the caller finds a null statement.
Statement Prepare(benchmark::State& aState, World& aWorld, const char* aType, PRUint32 aFrom, PRUint32 aCount,
                  bool aOrdered, bool aCountOnly) {
  Statement out;
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
  nsCOMPtr<ovIResourceDesc> desc;
  aWorld.stack.manager->GetDescription(nsCString("ChatEvent"), getter_AddRefs(desc));
  query->SetItemDesc(desc);
  if (aOrdered) query->AddOrdering(nsCString("ChatTimestamp"), OV_CHAT_HISTORY_DESCENDING);
  nsCOMPtr<ovIQueryClause> root;
  query->GetRootClause(getter_AddRefs(root));
  root->AddCondition(nsCString("ParentId"), OV_QUERY_EQUAL, nsCString(aWorld.key.c_str()));
  if (aFrom) query->SetOffset(aFrom);
  if (aCount) query->SetLimit(aCount);
  if (aType) root->AddCondition(nsCString("ChatEventType"), OV_QUERY_EQUAL, nsCString(aType));
  nsCString sql;
  const nsresult rv = aCountOnly ? gSqlGenerator->SelectCount(query, sql, out.params)
                                 : gSqlGenerator->SelectQuery(query, sql, out.params);
  if (NS_FAILED(rv) || sqlite3_prepare_v2(aWorld.db, sql.get(), int(sql.Length()), &out.statement, nullptr) !=
                           SQLITE_OK) {
    aState.SkipWithError("translation or prepare failed");
    return out;
  }
  // Parameters are bound by position, so their order must be that of the placeholders in the text.
  // SQLite numbers them from 1, hence i + 1.
  for (size_t i = 0; i < out.params.size(); ++i) {
    const ovSqlParameter& p = out.params[i];
    if (p.kind == ovSqlParameter::BLOB)
      sqlite3_bind_blob(out.statement, int(i) + 1, p.value.get(), int(p.value.Length()), SQLITE_TRANSIENT);
    else
      sqlite3_bind_text(out.statement, int(i) + 1, p.value.get(), int(p.value.Length()), SQLITE_TRANSIENT);
  }
  return out;
}

// SQLite produces rows as they are stepped, so the walk has to reach the end to cost what the
// query costs. The reset then rewinds the statement for the next iteration and keeps its bindings,
// which is why Prepare binds just once.
size_t StepEveryRow(sqlite3_stmt* aStatement) {
  size_t rows = 0;
  while (sqlite3_step(aStatement) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(aStatement);
    for (int col = 0; col < columns; ++col) benchmark::DoNotOptimize(sqlite3_column_text(aStatement, col));
    ++rows;
  }
  sqlite3_reset(aStatement);
  return rows;
}

void BM_ShowWindowSqlThroughTheCApi(benchmark::State& state) {
  World& world = TheWorld();
  Statement count = Prepare(state, world, nullptr, 0, 0, false, true);
  Statement topic = Prepare(state, world, "Topic", 0, 1, true, false);
  Statement slice = Prepare(state, world, nullptr, 0, 4, true, false);
  if (!count.statement || !topic.statement || !slice.statement) return;
  size_t rows = 0;
  Samples samples;
  for (auto _ : state) {
    samples.Start();
    // A count yields a single row, so one step is enough. The reset after it is still needed, or
    // the next iteration's step would run past that row.
    if (sqlite3_step(count.statement) != SQLITE_ROW || sqlite3_column_int64(count.statement, 0) != kBig)
      state.SkipWithError("count");
    sqlite3_reset(count.statement);
    rows += StepEveryRow(topic.statement);
    rows += StepEveryRow(slice.statement);
    samples.Stop();
  }
  samples.Report(state);
  for (Statement* s : {&count, &topic, &slice}) sqlite3_finalize(s->statement);
  state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ShowWindowSqlThroughTheCApi)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

void BM_PageOf15AtOffset10000SqlThroughTheCApi(benchmark::State& state) {
  World& world = TheWorld();
  // The same offset and limit as the history's page, so both sides list events 9,999 down to
  // 9,985.
  Statement page = Prepare(state, world, nullptr, 10000, 15, true, false);
  if (!page.statement) return;
  size_t rows = 0;
  Samples samples;
  for (auto _ : state) {
    samples.Start();
    rows += StepEveryRow(page.statement);
    samples.Stop();
  }
  samples.Report(state);
  sqlite3_finalize(page.statement);
  state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PageOf15AtOffset10000SqlThroughTheCApi)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(40);

}  // namespace
