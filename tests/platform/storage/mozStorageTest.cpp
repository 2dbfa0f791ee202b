/*
 * Runs the storage service against real database files in temporary directories and checks it from
 * two sides: through the statement's own getters and through the Sqlite3 helper, which queries the
 * file by its path. Parameters and columns are counted from 0 in these calls. The fixture tests
 * follow one connection through binding, stepping, reading and failing. The last tests turn to
 * ownership and threads: a statement must outlive the caller's connection reference, and its
 * native handle must go away on the thread that prepared it, which RunOn and a blocking queue
 * event make observable.
 */
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plevent.h"

#include "StorageTestSupport.h"

using namespace storagetest;

namespace {

// Each test gets its own fixture object, so every one starts with an empty table in a new
// directory. Members are destroyed in reverse order, which drops the connection reference before
// the directory object goes.
class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile = mDir / "test.db";
    mConnection = Open(mFile);
    ASSERT_TRUE(mConnection);
    // Column v has no declared type, so SQLite applies no affinity and stores a value in the kind
    // it was bound as. Column k is an alias of the rowid, hence unique.
    ASSERT_EQ(mConnection->ExecuteSimpleSQL(nsCString("CREATE TABLE t (k INTEGER PRIMARY KEY, v);")), NS_OK);
  }
  iotest::TempDir mDir;
  std::string mFile;
  nsCOMPtr<mozIStorageConnection> mConnection;
};

TEST_F(StorageTest, ValuesKeepTheirKindOnDisk) {
  nsCOMPtr<mozIStorageStatement> insert = Prepare(mConnection, "INSERT INTO t (k, v) VALUES (?, ?);");
  ASSERT_TRUE(insert);
  PRUint32 count = 0;
  ASSERT_EQ(insert->GetParameterCount(&count), NS_OK);
  EXPECT_EQ(count, 2u);
  const PRUint8 bytes[] = {0xFF, 0x00, 0x41};
  struct Row {
    PRInt64 key;
    std::function<nsresult(mozIStorageStatement*)> bind;
    // Expected typeof(v), a bar, then the bytes in hex. Kinds other than text and blob have
    // nothing after the bar.
    const char* typeAndHex;
  } rows[] = {
      // A text starting with 0xFF is still text, the whole of it.
      {1, [](mozIStorageStatement* s) { return s->BindUTF8StringParameter(1, nsCString("\xFF" "abc")); }, "text|FF616263"},
      {2, [&](mozIStorageStatement* s) { return s->BindBlobParameter(1, bytes, sizeof bytes); }, "blob|FF0041"},
      // An empty blob is a blob, not NULL.
      {3, [](mozIStorageStatement* s) { return s->BindBlobParameter(1, nullptr, 0); }, "blob|"},
      {4, [](mozIStorageStatement* s) { return s->BindUTF8StringParameter(1, nsCString("")); }, "text|"},
      {5, [](mozIStorageStatement* s) { return s->BindInt64Parameter(1, -9007199254740993LL); }, "integer|"},
      {6, [](mozIStorageStatement* s) { return s->BindNullParameter(1); }, "null|"},
      {7, [](mozIStorageStatement* s) { return s->BindUTF8StringParameter(1, nsCString("x');DROP TABLE t;--")); },
       "text|7827293B44524F50205441424C4520743B2D2D"},
  };
  // One statement serves all rows without a Reset in between, so Execute must leave it ready for
  // new bindings. Both parameters are bound each time, so nothing carries over from the row
  // before.
  for (const Row& row : rows) {
    ASSERT_EQ(insert->BindInt64Parameter(0, row.key), NS_OK);
    ASSERT_EQ(row.bind(insert), NS_OK) << row.key;
    ASSERT_EQ(insert->Execute(), NS_OK) << row.key;
  }
  for (const Row& row : rows) {
    std::string got = Sqlite3(mFile, "SELECT typeof(v) || '|' || CASE WHEN typeof(v) IN ('text','blob') THEN hex(v) "
                                     "ELSE '' END FROM t WHERE k = " + std::to_string(row.key) + ";");
    EXPECT_EQ(got, std::string(row.typeAndHex) + "\n") << row.key;
  }
  // The number is -(2^53 + 1), which a double cannot hold: a detour through floating point would
  // give -9007199254740992.
  EXPECT_EQ(Sqlite3(mFile, "SELECT v FROM t WHERE k = 5;"), "-9007199254740993\n");

  // Read back through the statement: kinds and bytes.
  nsCOMPtr<mozIStorageStatement> select = Prepare(mConnection, "SELECT k, v FROM t ORDER BY k;");
  PRUint32 columns = 0;
  ASSERT_EQ(select->GetColumnCount(&columns), NS_OK);
  EXPECT_EQ(columns, 2u);
  nsCString name;
  ASSERT_EQ(select->GetColumnName(1, name), NS_OK);
  EXPECT_EQ(name.Storage(), "v");
  // Listed in key order, 1 to 7, to match the ORDER BY of the select.
  const PRInt32 kinds[] = {MOZ_STORAGE_VALUE_TYPE_TEXT, MOZ_STORAGE_VALUE_TYPE_BLOB, MOZ_STORAGE_VALUE_TYPE_BLOB,
                           MOZ_STORAGE_VALUE_TYPE_TEXT, MOZ_STORAGE_VALUE_TYPE_INTEGER, MOZ_STORAGE_VALUE_TYPE_NULL,
                           MOZ_STORAGE_VALUE_TYPE_TEXT};
  for (PRInt32 kind : kinds) {
    PRBool hasRow = PR_FALSE;
    ASSERT_EQ(select->ExecuteStep(&hasRow), NS_OK);
    ASSERT_TRUE(hasRow);
    PRInt32 type = -1;
    ASSERT_EQ(select->GetTypeOfIndex(1, &type), NS_OK);
    EXPECT_EQ(type, kind);
    PRInt64 key = 0;
    ASSERT_EQ(select->GetInt64(0, &key), NS_OK);
    nsCString value;
    if (key == 1) {
      ASSERT_EQ(select->GetUTF8String(1, value), NS_OK);
      // The literal is split because a, b and c are hex digits and would otherwise be read as part
      // of the \x escape.
      EXPECT_EQ(value.Storage(), "\xFF" "abc");
    } else if (key == 2) {
      ASSERT_EQ(select->GetBlob(1, value), NS_OK);
      // The explicit length 3 is needed, since the literal has a zero byte in the middle and would
      // end after one byte.
      EXPECT_EQ(value.Storage(), std::string("\xFF\x00\x41", 3));
    } else if (key == 5) {
      PRInt64 number = 0;
      ASSERT_EQ(select->GetInt64(1, &number), NS_OK);
      EXPECT_EQ(number, -9007199254740993LL);
    } else if (key == 6) {
      PRBool isNull = PR_FALSE;
      ASSERT_EQ(select->GetIsNull(1, &isNull), NS_OK);
      EXPECT_TRUE(isNull);
      // Reading NULL as text succeeds and gives an empty string, so the type or GetIsNull is what
      // tells it from the empty text of key 4.
      ASSERT_EQ(select->GetUTF8String(1, value), NS_OK);
      EXPECT_TRUE(value.IsEmpty());
    }
  }
  // Starts as true so that the call has to write false: running out of rows is NS_OK with no row,
  // not an error.
  PRBool hasRow = PR_TRUE;
  ASSERT_EQ(select->ExecuteStep(&hasRow), NS_OK);
  EXPECT_FALSE(hasRow);
}

// Walks a statement from READY through EXECUTING to INVALID and, by Reset, back to READY, trying
// calls that do not fit the current state on the way.
TEST_F(StorageTest, StatesAndMisuse) {
  nsCOMPtr<mozIStorageStatement> select = Prepare(mConnection, "SELECT v FROM t WHERE k > ? ORDER BY k;");
  // ExecuteSimpleSQL takes several statements in one text, unlike CreateStatement, which refuses
  // them.
  ASSERT_EQ(mConnection->ExecuteSimpleSQL(nsCString("INSERT INTO t VALUES (1, 'a'); INSERT INTO t VALUES (2, 'b');")),
            NS_OK);
  auto state = [&] {
    PRInt32 s = -1;
    EXPECT_EQ(select->GetState(&s), NS_OK);
    return s;
  };
  nsCString value;
  PRInt64 number;
  EXPECT_EQ(state(), MOZ_STORAGE_STATEMENT_READY);
  EXPECT_EQ(select->GetUTF8String(0, value), NS_ERROR_NOT_AVAILABLE);  // no row yet
  EXPECT_EQ(select->BindInt64Parameter(1, 0), NS_ERROR_INVALID_ARG);  // one parameter only
  EXPECT_EQ(select->BindUTF8StringParameter(7, nsCString("x")), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(select->BindInt64Parameter(0, 0), NS_OK);
  PRBool hasRow = PR_FALSE;
  ASSERT_EQ(select->ExecuteStep(&hasRow), NS_OK);
  ASSERT_TRUE(hasRow);
  EXPECT_EQ(state(), MOZ_STORAGE_STATEMENT_EXECUTING);
  EXPECT_EQ(select->GetInt64(1, &number), NS_ERROR_INVALID_ARG);  // one column only
  ASSERT_EQ(select->GetUTF8String(0, value), NS_OK);
  EXPECT_EQ(value.Storage(), "a");
  // The first of these steps moves to row 2, the second finds the end.
  ASSERT_EQ(select->ExecuteStep(&hasRow), NS_OK);
  ASSERT_EQ(select->ExecuteStep(&hasRow), NS_OK);
  EXPECT_FALSE(hasRow);
  EXPECT_EQ(state(), MOZ_STORAGE_STATEMENT_INVALID);
  EXPECT_EQ(select->GetUTF8String(0, value), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(select->ExecuteStep(&hasRow), NS_ERROR_UNEXPECTED);  // ended until Reset
  ASSERT_EQ(select->Reset(), NS_OK);
  EXPECT_EQ(state(), MOZ_STORAGE_STATEMENT_READY);
  // Reset keeps the binding: the same two rows again.
  int rows = 0;
  while (NS_SUCCEEDED(select->ExecuteStep(&hasRow)) && hasRow) ++rows;
  // With the binding lost the parameter would be NULL, k > NULL would match nothing, and the count
  // would be 0.
  EXPECT_EQ(rows, 2);
}

// GetUTF8Strings copies a run of columns, column first + i into target i. A refused call must
// leave every target as it was.
TEST_F(StorageTest, ColumnsReadTogetherOrNotAtAll) {
  ASSERT_EQ(mConnection->ExecuteSimpleSQL(nsCString("INSERT INTO t VALUES (7, 'seven');")), NS_OK);
  // The four columns are an integer, a text, a NULL and a blob, so the text conversion of each
  // kind is covered.
  nsCOMPtr<mozIStorageStatement> select = Prepare(mConnection, "SELECT k, v, NULL, x'4142' FROM t;");
  ASSERT_TRUE(select);
  nsCString before[4];
  nsACString* beforeTargets[4] = {&before[0], &before[1], &before[2], &before[3]};
  EXPECT_EQ(select->GetUTF8Strings(0, 1, beforeTargets), NS_ERROR_NOT_AVAILABLE);  // no row yet
  PRBool hasRow = PR_FALSE;
  ASSERT_EQ(select->ExecuteStep(&hasRow), NS_OK);
  ASSERT_TRUE(hasRow);
  struct Case {
    PRUint32 first, count;
    nsresult rv;
    // A "-" stands for a target that was not written, which keeps it apart from the empty string a
    // NULL column gives.
    std::vector<std::string> values;  // what the targets hold afterwards
  };
  // For {1, 2}, columns 1 and 2 land in targets 0 and 1 and the other two keep "-". A count of 0
  // is accepted at column 2 but not at 4, as first itself must be an existing column. In the last
  // case first + count wraps to 1 in 32 bits, so a plain check of the sum against 4 would let it
  // through.
  const Case cases[] = {
      {0, 4, NS_OK, {"7", "seven", "", "AB"}},
      {1, 2, NS_OK, {"seven", "", "-", "-"}},
      {3, 1, NS_OK, {"AB", "-", "-", "-"}},
      {2, 0, NS_OK, {"-", "-", "-", "-"}},
      {0, 5, NS_ERROR_INVALID_ARG, {"-", "-", "-", "-"}},
      {3, 2, NS_ERROR_INVALID_ARG, {"-", "-", "-", "-"}},
      {4, 0, NS_ERROR_INVALID_ARG, {"-", "-", "-", "-"}},
      {0xFFFFFFFFu, 2, NS_ERROR_INVALID_ARG, {"-", "-", "-", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    nsCString values[4];
    for (nsCString& v : values) v.Assign("-");
    nsACString* targets[4] = {&values[0], &values[1], &values[2], &values[3]};
    EXPECT_EQ(select->GetUTF8Strings(c.first, c.count, targets), c.rv);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(values[i].Storage(), c.values[i]) << i;
    // One column at a time reads the same.
    if (c.rv != NS_OK) continue;
    for (PRUint32 i = 0; i < c.count; ++i) {
      nsCString one;
      ASSERT_EQ(select->GetUTF8String(c.first + i, one), NS_OK);
      EXPECT_EQ(one.Storage(), c.values[i]);
    }
  }
  // A missing target writes nothing.
  nsCString kept("-");
  nsACString* withHole[2] = {&kept, nullptr};
  // The valid target comes before the null one, so the targets must be checked before the first
  // copy.
  EXPECT_NE(select->GetUTF8Strings(0, 2, withHole), NS_OK);
  EXPECT_EQ(kept.Storage(), "-");
}

TEST_F(StorageTest, FailuresAreReportedAndRecorded) {
  nsCOMPtr<mozIStorageStatement> statement;
  struct Case {
    const char* sql;
    nsresult expected;
    const char* errorText;  // part of the last error text
  } cases[] = {
      {"SELEC 1;", NS_ERROR_FAILURE, "syntax error"},
      {"SELECT * FROM missing;", NS_ERROR_FAILURE, "no such table: missing"},
      // One statement per text: the second would run unreviewed.
      {"SELECT 1; DROP TABLE t;", NS_ERROR_INVALID_ARG, "more than one statement"},
      {"", NS_ERROR_FAILURE, "no statement"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mConnection->CreateStatement(nsCString(c.sql), getter_AddRefs(statement)), c.expected) << c.sql;
    EXPECT_FALSE(statement);
    nsCString text;
    // SQLite itself compiles the first of two statements, and an empty text, without an error, so
    // for those two cases the connection has to supply the error text.
    ASSERT_EQ(mConnection->GetLastErrorString(text), NS_OK);
    EXPECT_NE(text.Storage().find(c.errorText), std::string::npos) << c.sql << ": " << text.get();
  }
  EXPECT_EQ(Sqlite3(mFile, "SELECT count(*) FROM sqlite_master WHERE name = 't';"), "1\n");
  // Trailing blanks and semicolons are no second statement.
  EXPECT_TRUE(Prepare(mConnection, "SELECT 1;  ;\n"));

  // A constraint failure leaves the statement usable.
  nsCOMPtr<mozIStorageStatement> insert = Prepare(mConnection, "INSERT INTO t (k, v) VALUES (?, 'x');");
  ASSERT_EQ(insert->BindInt64Parameter(0, 1), NS_OK);
  ASSERT_EQ(insert->Execute(), NS_OK);
  // The binding survives Execute, so this inserts key 1 a second time.
  EXPECT_EQ(insert->Execute(), NS_ERROR_STORAGE_CONSTRAINT);
  PRInt32 code = 0;
  ASSERT_EQ(mConnection->GetLastError(&code), NS_OK);
  // Extended result codes keep the primary code in the low byte: 1555, a primary key violation, is
  // 0x613, and 0x13 is 19, SQLITE_CONSTRAINT.
  EXPECT_EQ(code & 0xFF, SQLITE_CONSTRAINT);
  PRBool hasRow = PR_TRUE;
  EXPECT_EQ(insert->ExecuteStep(&hasRow), NS_ERROR_STORAGE_CONSTRAINT);
  // Binding straight after two failed runs, with no Reset, shows that a failure also returns the
  // statement to a bindable state.
  ASSERT_EQ(insert->BindInt64Parameter(0, 2), NS_OK);
  EXPECT_EQ(insert->Execute(), NS_OK);
  EXPECT_EQ(Sqlite3(mFile, "SELECT group_concat(k) FROM t;"), "1,2\n");
}

TEST(StorageOpenTest, WhatCannotBeOpened) {
  iotest::TempDir dir;
  nsresult rv = NS_OK;
  // The file is large enough for a database page but lacks the SQLite header. SQLite reads the
  // header lazily, so the error is expected from opening, not from a later statement.
  iotest::WriteFile(dir / "text.db", std::string(4096, 'x'));
  EXPECT_FALSE(Open(dir / "text.db", &rv));
  EXPECT_EQ(rv, NS_ERROR_FILE_CORRUPTED);
  EXPECT_FALSE(Open(dir / "missing/dir/x.db", &rv));
  EXPECT_EQ(rv, NS_ERROR_FILE_NOT_FOUND);
  nsCOMPtr<mozIStorageService> service = do_GetService(MOZ_STORAGE_SERVICE_CONTRACTID);
  nsCOMPtr<mozIStorageConnection> connection;
  EXPECT_EQ(service->OpenDatabase(nullptr, getter_AddRefs(connection)), NS_ERROR_NULL_POINTER);
  // A new file is a database sqlite3 reads.
  ASSERT_TRUE(Open(dir / "new.db"));
  EXPECT_EQ(Sqlite3(dir / "new.db", "PRAGMA integrity_check;"), "ok\n");
}

// Runs aWork on aQueue's thread and waits for it.
void RunOn(nsIEventQueue* aQueue, std::function<void()> aWork) {
  // Deriving from PLEvent lets the queue carry the job as a plain event; both callbacks cast it
  // back.
  struct Job : PLEvent {
    std::function<void()> work;
    std::atomic<bool>* done;
  };
  std::atomic<bool> done{false};
  auto* job = new Job;
  job->work = std::move(aWork);
  job->done = &done;
  PL_InitEvent(job, nullptr, [](PLEvent* e) -> void* {
    auto* j = static_cast<Job*>(e);
    j->work();
    // Must be the last use of anything in the caller's frame: once the flag is set, RunOn may
    // return and the flag is gone. The destroy callback afterwards touches the job alone.
    j->done->store(true);
    return nullptr;
  }, [](PLEvent* e) { delete static_cast<Job*>(e); });
  // A failed ASSERT leaves RunOn but not the test that called it, so callers check their results
  // themselves.
  ASSERT_EQ(aQueue->PostEvent(job), NS_OK);
  ASSERT_TRUE(iotest::SpinUntil([&] { return done.load(); }));
}

TEST(StorageLifetimeTest, StatementsKeepTheDatabaseOpen) {
  iotest::TempDir dir;
  nsCOMPtr<mozIStorageConnection> connection = Open(dir / "life.db");
  ASSERT_TRUE(connection);
  nsCOMPtr<mozIStorageStatement> statement = Prepare(connection, "SELECT 41 + 1;");
  // Drops the test's own reference before the first step, so the statement has to keep the
  // database open by itself.
  connection = nullptr;
  PRBool hasRow = PR_FALSE;
  ASSERT_EQ(statement->ExecuteStep(&hasRow), NS_OK);
  ASSERT_TRUE(hasRow);
  PRInt64 value = 0;
  ASSERT_EQ(statement->GetInt64(0, &value), NS_OK);
  EXPECT_EQ(value, 42);
}

// A statement released elsewhere is finalized on its preparing thread.
TEST(StorageLifetimeTest, StatementsAreFinalizedWhereTheyWerePrepared) {
  iotest::TempDir dir;
  nsCOMPtr<mozIStorageConnection> connection = Open(dir / "life.db");
  ASSERT_TRUE(connection);
  sqlite3* db = connection->GetNativeConnection();
  ovtest::QueueThread preparer(false);
  nsCOMPtr<mozIStorageStatement> statement;
  // Creating the statement on this thread is what makes it the preparing thread.
  RunOn(preparer.Queue(), [&] {
    connection->CreateStatement(nsCString("SELECT 1;"), getter_AddRefs(statement));
  });
  ASSERT_TRUE(statement);
  // Kept for comparing addresses; it is not used as a handle after the release.
  sqlite3_stmt* native = statement->GetNativeStatement();

  // Keep the preparer busy until our release has happened.
  std::atomic<bool> released{false};
  auto* hold = new PLEvent;
  // The flag travels in the event's owner field. While this handler spins, an event posted behind
  // it cannot run, so the check after the release does not race with the finalizing.
  PL_InitEvent(hold, &released, [](PLEvent* e) -> void* {
    auto* flag = static_cast<std::atomic<bool>*>(e->owner);
    while (!flag->load()) std::this_thread::yield();
    return nullptr;
  }, [](PLEvent* e) { delete e; });
  ASSERT_EQ(preparer.Queue()->PostEvent(hold), NS_OK);
  statement = nullptr;
  // With a null second argument sqlite3_next_stmt gives the first statement of the connection, or
  // null when none is left.
  EXPECT_EQ(sqlite3_next_stmt(db, nullptr), native);  // still there: not finalized here
  released = true;
  // Finalizing happens on the other thread at some later moment, so this polls rather than
  // checking once.
  EXPECT_TRUE(iotest::SpinUntil([&] { return sqlite3_next_stmt(db, nullptr) == nullptr; }));

  // A thread without a queue finalizes at once.
  std::thread([&] {
    nsCOMPtr<mozIStorageStatement> local;
    ASSERT_EQ(connection->CreateStatement(nsCString("SELECT 2;"), getter_AddRefs(local)), NS_OK);
    // Passes a reference out, so the statement outlives the thread that prepared it.
    statement = local;
  }).join();
  statement = nullptr;
  // Checked without waiting: the release itself must have finalized the statement.
  EXPECT_EQ(sqlite3_next_stmt(db, nullptr), nullptr);
}

}  // namespace
