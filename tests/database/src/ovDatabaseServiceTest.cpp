// The database service on a real SQLite file in a temporary profile, read
// back with the sqlite3 program: opening, the schema of a fresh file, id
// blocks, statements and their parameters, rows written for resources, the
// registry, a newer stored schema, and the reset.
#include <gtest/gtest.h>

#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreValueTestSupport.h"
#include "DatabaseServiceFixture.h"
#include "DatabaseTestSupport.h"
#include "StorageTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseService.h"
#include "database/src/ovSqlGenerator.h"
#include "module/ovModuleFactory.h"
#include "mozIStorageStatement.h"
#include "nsHostDirectoryProvider.h"
#include "nsILocalFile.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovDatabaseErrors.h"
#include "ovIDatabaseInfo.h"
#include "ovIDatabaseTableInfo.h"

namespace {

using dbtest::Column0;
using dbtest::DatabaseServiceTest;
using dbtest::ModeOf;

TEST_F(DatabaseServiceTest, AFreshProfileGetsAPrivateFileOfTheCurrentSchema) {
  ASSERT_EQ(OpenService(), NS_OK);
  EXPECT_EQ(ModeOf(mProfile->Path() + "/ovelandi"), 0700);
  EXPECT_EQ(ModeOf(mDbPath), 0600);
  EXPECT_TRUE(mImpl->IsDatabaseNew());
  PRBool ready = PR_FALSE;
  mService->IsReady(&ready);
  EXPECT_TRUE(ready);
  EXPECT_EQ(gDatabaseService, mImpl);
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  EXPECT_EQ(Cli("SELECT LastId FROM _Unused_Resource_Id;"), "1\n");
  // One main table per type of the set, the id table, no copies.
  const size_t types = mGrammars->AllTypes().size();
  const std::string mains = Cli("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN (" + [&] {
    std::string list;
    for (auto& [table, type] : mGrammars->AllTypes()) list += (list.empty() ? "'" : ",'") + table + "'";
    return list;
  }() + ");");
  EXPECT_EQ(mains, std::to_string(types) + "\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name LIKE 'OVTMP%';"), "0\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name='_File_Hash_Index';"), "1\n");
  // The schema information knows what the file holds.
  nsCOMPtr<ovIDatabaseInfo> info;
  mService->GetDatabaseInfo(getter_AddRefs(info));
  nsCOMPtr<ovIDatabaseTableInfo> table;
  EXPECT_EQ(info->GetTable(nsCString("_file"), getter_AddRefs(table)), NS_OK);
}

// The layout the grammar set gives, as checked in: a change of the
// grammars or the generator that changes the file shows here.
TEST_F(DatabaseServiceTest, TheSchemaOfAFreshFileIsTheCheckedInOne) {
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  const std::string expected = corevalues::ReadFile(OV_SOURCE_DIR "/tests/database/src/resources-655.sql");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Cli(".schema"), expected);
}

// What a process killed while it made a fresh file leaves behind (the
// tables and the version commit together) is still a new file; a version-0
// file with tables of its own is an old one.
TEST_F(DatabaseServiceTest, AFileWhoseMakingWasCutShortIsBuiltAsANewOne) {
  struct Case {
    const char* name;
    const char* sql;  // run on the file before the service opens it
    bool fresh;
    const char* lastId;
  };
  const Case cases[] = {
      {"an empty file", nullptr, true, "1\n"},
      {"only the id counter",
       "CREATE TABLE _Unused_Resource_Id (LastId BIGINT);INSERT INTO _Unused_Resource_Id VALUES(41);", true, "41\n"},
      {"a table of its own", "CREATE TABLE _Unused_Resource_Id (LastId BIGINT);INSERT INTO _Unused_Resource_Id "
                             "VALUES(7);CREATE TABLE _File (ResourceId TEXT);",
       false, nullptr},
  };
  const std::string expected = corevalues::ReadFile(OV_SOURCE_DIR "/tests/database/src/resources-655.sql");
  ASSERT_FALSE(expected.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Close();
    std::filesystem::remove_all(mProfile->Path() + "/ovelandi");
    std::filesystem::create_directories(mProfile->Path() + "/ovelandi");
    if (c.sql) {
      ASSERT_EQ(Cli(c.sql), "");
    } else {
      std::ofstream(mDbPath).close();
    }
    const nsresult rv = OpenService();
    EXPECT_EQ(bool(mImpl->IsDatabaseNew()), c.fresh);
    if (!c.fresh) {
      EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name='_File_Hash_Index';"), "0\n")
          << "an old file was built as a new one";
      continue;
    }
    ASSERT_EQ(rv, NS_OK);
    PRBool ready = PR_FALSE;
    mService->IsReady(&ready);
    EXPECT_TRUE(ready);
    EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
    EXPECT_EQ(Cli("SELECT LastId FROM _Unused_Resource_Id;"), c.lastId);
    Close();
    EXPECT_EQ(Cli(".schema"), expected);
  }
}

TEST_F(DatabaseServiceTest, ASecondOpeningOfTheSameFileChangesNothing) {
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  const std::string before = corevalues::ReadFile(mDbPath);
  ASSERT_EQ(OpenService(), NS_OK);
  EXPECT_FALSE(mImpl->IsDatabaseNew());
  PRBool ready = PR_FALSE;
  mService->IsReady(&ready);
  EXPECT_TRUE(ready);
  Close();
  EXPECT_EQ(corevalues::ReadFile(mDbPath), before);
}

TEST_F(DatabaseServiceTest, IdsComeInBlocks) {
  ASSERT_EQ(OpenService(), NS_OK);
  EXPECT_EQ(mService->SetIdBlockSize(0), NS_ERROR_INVALID_ARG);
  std::vector<PRInt64> ids;
  for (int i = 0; i < 11; ++i) {
    PRInt64 id = 0;
    ASSERT_EQ(mService->NextResourceId(&id), NS_OK);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<PRInt64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(Cli("SELECT LastId FROM _Unused_Resource_Id;"), "21\n");
  ASSERT_EQ(mService->SetIdBlockSize(3), NS_OK);
  // The rest of the block of 10 first, then a block of 3.
  PRInt64 id = 0;
  for (int i = 0; i < 10; ++i) mService->NextResourceId(&id);
  EXPECT_EQ(id, 21);
  EXPECT_EQ(Cli("SELECT LastId FROM _Unused_Resource_Id;"), "24\n");
  // A block left over at shutdown is never handed out again.
  Close();
  ASSERT_EQ(OpenService(), NS_OK);
  mService->NextResourceId(&id);
  EXPECT_EQ(id, 24);
}

// Ids asked for back to back come in growing blocks (a bulk creation
// commits a block now and then, not every ten ids), still one after the
// other, and never again after a restart.
TEST_F(DatabaseServiceTest, IdBlocksGrowWhileTheyAreUsedUpBackToBack) {
  ASSERT_EQ(OpenService(), NS_OK);
  auto blocks = [] { return xmltest::Logged("database", "Exec SQL: SELECT LastId FROM _Unused_Resource_Id").size(); };
  const size_t before = blocks();
  constexpr PRInt64 kIds = 5000;
  PRInt64 id = 0;
  for (PRInt64 expected = 1; expected <= kIds; ++expected) {
    ASSERT_EQ(mService->NextResourceId(&id), NS_OK);
    ASSERT_EQ(id, expected);
  }
  const size_t taken = blocks() - before;
  // Blocks of 10 would take 500.
  EXPECT_LT(taken, 20u);
  EXPECT_GE(taken, 2u);
  const PRInt64 lastId = std::stoll(Cli("SELECT LastId FROM _Unused_Resource_Id;"));
  EXPECT_GT(lastId, kIds);
  EXPECT_LE(lastId, kIds + 1 + 1280);
  Close();
  ASSERT_EQ(OpenService(), NS_OK);
  ASSERT_EQ(mService->NextResourceId(&id), NS_OK);
  EXPECT_EQ(id, lastId);
}

TEST_F(DatabaseServiceTest, ThePreferenceSeedsTheCounterOfAFreshFile) {
  // The profile's own preferences, read when the profile is chosen.
  corevalues::WriteFile(mProfile->Path() + "/prefs.js", "user_pref(\"ovelandi.unused_resource_id\", \"5000\");\n");
  ASSERT_EQ(OpenService(), NS_OK);
  PRInt64 id = 0;
  ASSERT_EQ(mService->NextResourceId(&id), NS_OK);
  EXPECT_EQ(id, 5000);
}

TEST_F(DatabaseServiceTest, ParametersAreConsumedAcrossStatementsWithTheirKind) {
  ASSERT_EQ(OpenService(), NS_OK);
  ovSqlParameters params(4);
  params[0].value.Assign("\xff" "text", 5);  // a text, whatever its first byte
  params[1].kind = ovSqlParameter::BLOB;
  params[1].value.Assign("\x00\x01\xff", 3);
  params[2].value.Assign("x');DROP TABLE _Resource;--");
  params[3].value.Assign("7");
  ASSERT_EQ(mImpl->ExecuteSql(nsCString("CREATE TABLE T (A, B);INSERT INTO T VALUES(?, ?);;"
                                        "INSERT INTO T VALUES(?, ?);"),
                              &params, nullptr, PR_TRUE), NS_OK);
  EXPECT_EQ(Cli("SELECT typeof(A), hex(A), typeof(B), hex(B) FROM T ORDER BY rowid;"),
            "text|FF74657874|blob|0001FF\ntext|7827293B44524F50205441424C45205F5265736F757263653B2D2D|text|37\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "0\n");
  // Too few or too many parameters run nothing.
  ovSqlParameters one(1);
  one[0].value.Assign("a");
  EXPECT_NE(mImpl->ExecuteSql(nsCString("INSERT INTO T VALUES(?, ?);"), &one, nullptr, PR_TRUE), NS_OK);
  ovSqlParameters three(3);
  EXPECT_NE(mImpl->ExecuteSql(nsCString("INSERT INTO T VALUES(?, ?);"), &three, nullptr, PR_TRUE), NS_OK);
  EXPECT_EQ(Cli("SELECT count(*) FROM T;"), "2\n");
}

// A ";" inside a quoted literal or name belongs to its statement; only
// those outside quotes end one.
TEST_F(DatabaseServiceTest, StatementsEndOnlyAtSemicolonsOutsideQuotes) {
  ASSERT_EQ(OpenService(), NS_OK);
  ASSERT_EQ(mImpl->ExecuteSql(nsCString("CREATE TABLE \"T;1\" (A);"), nullptr, nullptr, PR_TRUE), NS_OK);
  struct Case {
    const char* sql;
    const char* stored;  // A of the rows afterwards, one per line
  };
  const Case cases[] = {
      {"INSERT INTO \"T;1\" VALUES('a;b');", "a;b\n"},
      {"INSERT INTO [T;1] VALUES('it''s; two');INSERT INTO \"T;1\" VALUES(';');", "it's; two\n;\n"},
      {"INSERT INTO `T;1` VALUES('x;y') ;  INSERT INTO \"T;1\" VALUES(''';')", "x;y\n';\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    ASSERT_EQ(Cli("DELETE FROM [T;1];"), "");
    EXPECT_EQ(mImpl->ExecuteSql(nsCString(c.sql), nullptr, nullptr, PR_TRUE), NS_OK);
    EXPECT_EQ(Cli("SELECT A FROM [T;1] ORDER BY rowid;"), c.stored);
  }
}

// Values are bound without copies for the run of a statement only: a
// statement handed back unrun keeps copies, and a cached statement keeps
// nothing of an earlier caller's values.
TEST_F(DatabaseServiceTest, BoundValuesBelongToTheirRunOnly) {
  ASSERT_EQ(OpenService(), NS_OK);
  ASSERT_EQ(mImpl->ExecuteSql(nsCString("CREATE TABLE T (A, B);"), nullptr, nullptr, PR_TRUE), NS_OK);
  struct Case {
    const char* what;
    ovSqlParameter::Kind kindA, kindB;
    std::string a, b;
    const char* stored;  // typeof and hex of A and B
  };
  const Case cases[] = {
      {"empty text and empty blob", ovSqlParameter::TEXT, ovSqlParameter::BLOB, "", "", "text||blob|"},
      {"long values", ovSqlParameter::TEXT, ovSqlParameter::BLOB, std::string(3000, 'a'), std::string(3000, 'b'),
       nullptr},
      {"the same statement again", ovSqlParameter::BLOB, ovSqlParameter::TEXT, "\x01", "z", "blob|01|text|7A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Cli("DELETE FROM T;"), "");
    {
      auto params = std::make_unique<ovSqlParameters>(2);
      (*params)[0].kind = c.kindA;
      (*params)[0].value.Assign(c.a.data(), PRUint32(c.a.size()));
      (*params)[1].kind = c.kindB;
      (*params)[1].value.Assign(c.b.data(), PRUint32(c.b.size()));
      ASSERT_EQ(mImpl->ExecuteSql(nsCString("INSERT INTO T VALUES(?, ?);"), params.get(), nullptr, PR_FALSE), NS_OK);
    }
    if (c.stored) {
      EXPECT_EQ(Cli("SELECT typeof(A), hex(A), typeof(B), hex(B) FROM T;"), std::string(c.stored) + "\n");
    } else {
      EXPECT_EQ(Cli("SELECT length(A), length(B) FROM T;"), "3000|3000\n");
    }
  }
  // A statement handed back bound and unrun outlives the caller's values.
  ASSERT_EQ(Cli("DELETE FROM T;"), "");
  ASSERT_EQ(mImpl->RunOnDatabaseThread([this]() -> nsresult {
    nsCOMPtr<mozIStorageStatement> statement;
    {
      auto params = std::make_unique<ovSqlParameters>(2);
      (*params)[0].value.Assign("kept");
      (*params)[1].value.Assign(std::string(500, 'k').c_str());
      nsresult rv = mImpl->ExecDirect(nsCString("INSERT INTO T VALUES(?, ?);"), params.get(),
                                      getter_AddRefs(statement));
      if (NS_FAILED(rv)) return rv;
    }
    return statement->Execute();
  }),
            NS_OK);
  EXPECT_EQ(Cli("SELECT A, length(B) FROM T;"), "kept|500\n");
}

TEST_F(DatabaseServiceTest, AFailingStatementRollsTheWholeTextBack) {
  ASSERT_EQ(OpenService(), NS_OK);
  ASSERT_EQ(mImpl->ExecSimple(nsCString("CREATE TABLE T (A UNIQUE);")), NS_OK);
  EXPECT_NE(mImpl->ExecSimple(nsCString("INSERT INTO T VALUES(1);INSERT INTO T VALUES(2);INSERT INTO T VALUES(1);")),
            NS_OK);
  EXPECT_EQ(Cli("SELECT count(*) FROM T;"), "0\n");
  EXPECT_NE(mImpl->ExecSimple(nsCString("SELECT * FROM NoSuchTable;")), NS_OK);
  // The service stays usable.
  EXPECT_EQ(mImpl->ExecSimple(nsCString("INSERT INTO T VALUES(3);")), NS_OK);
  EXPECT_EQ(Cli("SELECT A FROM T;"), "3\n");
}

TEST_F(DatabaseServiceTest, RowCallbacksAndValueCallbacks) {
  ASSERT_EQ(OpenService(), NS_OK);
  ASSERT_EQ(mImpl->ExecSimple(nsCString("CREATE TABLE T (A);INSERT INTO T VALUES('a');INSERT INTO T VALUES('b');")),
            NS_OK);
  nsRefPtr<Column0> rows = new Column0();
  ASSERT_EQ(mImpl->ExecuteSql(nsCString("SELECT A FROM T ORDER BY A;SELECT A FROM T WHERE A='b';"), nullptr, rows,
                              PR_FALSE), NS_OK);
  EXPECT_EQ(rows->values, (std::vector<std::string>{"a", "b", "b"}));
  EXPECT_EQ(rows->completed, 1);
  // A resource check answers from _Resource; an id is bound, not spliced.
  PRBool exists = PR_TRUE;
  EXPECT_EQ(mService->ResourceExists(nsCString("x' OR '1'='1"), &exists), NS_OK);
  EXPECT_FALSE(exists);
}

TEST_F(DatabaseServiceTest, RowsAreNamedAsTheirStatementNamesItsColumnsNow) {
  ASSERT_EQ(OpenService(), NS_OK);
  ASSERT_EQ(mImpl->ExecSimple(nsCString("CREATE TABLE T (K, I, A, B);INSERT INTO T VALUES('k', 'i', 'a', 'b');")),
            NS_OK);
  const nsCString rowsOfT("SELECT K, I, * FROM T;");
  struct Step {
    const char* change;  // run before the select, if any
    const char* select;
    std::vector<std::string> named;  // name=value after type and id
  };
  const Step steps[] = {
      {nullptr, rowsOfT.get(), {"K=k", "I=i", "A=a", "B=b"}},
      {nullptr, rowsOfT.get(), {"K=k", "I=i", "A=a", "B=b"}},  // the names kept with the statement
      {nullptr, "SELECT K, I, B AS Other FROM T;", {"Other=b"}},
      {nullptr, rowsOfT.get(), {"K=k", "I=i", "A=a", "B=b"}},
      // As many columns, one of them named otherwise.
      {"ALTER TABLE T RENAME COLUMN A TO C;", rowsOfT.get(), {"K=k", "I=i", "C=a", "B=b"}},
      {"ALTER TABLE T ADD COLUMN D DEFAULT 'd';", rowsOfT.get(), {"K=k", "I=i", "C=a", "B=b", "D=d"}},
      {"ALTER TABLE T DROP COLUMN B;", rowsOfT.get(), {"K=k", "I=i", "C=a", "D=d"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.change ? step.change : "") + step.select);
    if (step.change) {
      ASSERT_EQ(mImpl->ExecSimple(nsCString(step.change)), NS_OK);
    }
    std::vector<ovDatabaseRow> rows;
    ASSERT_EQ(mImpl->SelectRows(nsCString(step.select), ovSqlParameters(), rows), NS_OK);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type.Storage(), "k");
    EXPECT_EQ(rows[0].id.Storage(), "i");
    std::vector<std::string> named;
    for (const auto& [name, value] : rows[0].values) named.push_back(name.Storage() + "=" + value.Storage());
    EXPECT_EQ(named, step.named);
  }
}

TEST_F(DatabaseServiceTest, TheStatementCacheIsBounded) {
  ASSERT_EQ(OpenService(), NS_OK);
  for (int i = 0; i < 1000; ++i) {
    std::string sql = "SELECT " + std::to_string(i) + ";";
    ASSERT_EQ(Select(sql), (std::vector<std::string>{std::to_string(i)}));
  }
  EXPECT_LE(mImpl->CachedStatementCount(), 128u);
  EXPECT_GT(mImpl->CachedStatementCount(), 0u);
}

TEST_F(DatabaseServiceTest, ANewerStoredSchemaIsRefusedAndTheFileKept) {
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  ASSERT_EQ(Cli("PRAGMA user_version=700;"), "");
  const std::string before = corevalues::ReadFile(mDbPath);
  EXPECT_EQ(OpenService(), OV_ERROR_DATABASE_UPDATE_NO_ROLLBACK);
  PRBool ready = PR_TRUE;
  mService->IsReady(&ready);
  EXPECT_FALSE(ready);
  nsCString key;
  mService->GetErrorKey(key);
  EXPECT_STREQ(key.get(), "ERROR_DATABASE_UPDATE_NO_ROLLBACK");
  // Reads work, writes are refused.
  PRBool exists = PR_TRUE;
  EXPECT_EQ(mService->ResourceExists(nsCString("ovelandi:1"), &exists), NS_OK);
  nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource("ovelandi:1:1:1", mGrammars->Type("File"));
  EXPECT_EQ(mImpl->Persist(file, PR_FALSE), NS_ERROR_NOT_AVAILABLE);
  Close();
  EXPECT_EQ(corevalues::ReadFile(mDbPath), before);
  EXPECT_FALSE(std::filesystem::exists(mDbPath + ".zip"));
}

TEST_F(DatabaseServiceTest, PersistAndUnpersistWriteAndRemoveEveryRow) {
  ASSERT_EQ(OpenService(), NS_OK);
  nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource("ovelandi:1:1:5", mGrammars->Type("File"));
  nsCOMPtr<dbtest::TestResource> metadata =
      new dbtest::TestResource("ovelandi:1:1:5#metadata", mGrammars->MetadataType("File_Metadata"));
  file->SetMetadata(metadata);
  mCache->Set(file, "Name", "x');DROP TABLE _Resource;--");
  mCache->Set(file, "Hash", "h5");
  mCache->Set(metadata, "DownloadedBy^0", "peer a");
  nsCOMPtr<dbtest::TestResource> list = new dbtest::TestResource("ovelandi:1:1:6", mGrammars->Type("List"));
  mCache->Set(list, "Item^0", "ovelandi:1:1:5");
  mCache->Set(list, "Item^1", "ovelandi:1:1:9");
  ASSERT_EQ(mImpl->Persist(file, PR_FALSE), NS_OK);
  ASSERT_EQ(mImpl->Persist(list, PR_FALSE), NS_OK);
  PRBool flag = PR_FALSE;
  EXPECT_EQ(mImpl->IsPersisted(file, &flag), NS_OK);
  EXPECT_TRUE(flag);
  mImpl->IsPersisted(metadata, &flag);
  EXPECT_TRUE(flag);
  EXPECT_EQ(mService->ResourceExists(nsCString("ovelandi:1:1:5"), &flag), NS_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='ovelandi:1:1:5';"), "x');DROP TABLE _Resource;--\n");
  // Persisting again with replace keeps one row per table.
  mCache->Set(file, "Hash", "h5b");
  ASSERT_EQ(mImpl->Persist(file, PR_TRUE), NS_OK);
  EXPECT_EQ(Cli("SELECT Hash FROM _File;"), "h5b\n");
  // Single values write through to their declaring table; multi-valued
  // ones to the side table.
  ASSERT_EQ(mImpl->SetValue(file, nsCString("Name"), nsCString("renamed")), NS_OK);
  ASSERT_EQ(mImpl->SetValue(file, nsCString("Size"), nsCString("12")), NS_OK);
  ASSERT_EQ(mImpl->SetValue(metadata, nsCString("DownloadedBy"), nsCString("peer b")), NS_OK);
  EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id='ovelandi:1:1:5';"), "renamed\n");
  EXPECT_EQ(Cli("SELECT Size, typeof(Size) FROM _File;"), "12|integer\n");
  std::vector<nsCString> values;
  ASSERT_EQ(mImpl->LoadValues(metadata, nsCString("DownloadedBy"), values), NS_OK);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_STREQ(values[1].get(), "peer b");
  ASSERT_EQ(mImpl->RemoveValue(metadata, nsCString("DownloadedBy"), nsCString("peer a")), NS_OK);
  ASSERT_EQ(mImpl->RemoveValue(file, nsCString("Size"), nsCString("")), NS_OK);
  EXPECT_EQ(Cli("SELECT Value FROM _File_Metadata_DownloadedBy;"), "peer b\n");
  EXPECT_EQ(Cli("SELECT Size FROM _File;"), "\n");

  ASSERT_EQ(mImpl->Unpersist(file), NS_OK);
  mImpl->IsPersisted(file, &flag);
  EXPECT_FALSE(flag);
  mImpl->IsPersisted(metadata, &flag);
  EXPECT_FALSE(flag);
  for (auto& [table, type] : mGrammars->AllTypes()) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Cli("SELECT count(*) FROM " + table + " WHERE Id LIKE 'ovelandi:1:1:5%';"), "0\n");
  }
  EXPECT_EQ(Cli("SELECT count(*) FROM _File_Metadata_DownloadedBy;"), "0\n");
  // The list lost the item, nothing else.
  EXPECT_EQ(Cli("SELECT Value FROM _List_Item;"), "ovelandi:1:1:9\n");
}

TEST_F(DatabaseServiceTest, TheRegistryKeepsOneLiveObjectPerId) {
  ASSERT_EQ(OpenService(), NS_OK);
  nsCOMPtr<dbtest::TestResource> first = new dbtest::TestResource("ovelandi:1:1:1", mGrammars->Type("File"));
  first->SetRegistry(mService);
  ASSERT_EQ(mService->RegisterResource(first), NS_OK);
  nsCOMPtr<ovIResource> found;
  ASSERT_EQ(mService->LookupResource(nsCString("ovelandi:1:1:1"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), static_cast<ovIResource*>(first.get()));
  found = nullptr;
  EXPECT_EQ(mService->GetResource(nsCString("ovelandi:1:1:1"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), static_cast<ovIResource*>(first.get()));
  found = nullptr;
  EXPECT_EQ(mService->GetResource(nsCString("ovelandi:1:1:404"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);

  // A second object of the id replaces the first; the first one's end
  // leaves the entry and the caches of the id alone.
  nsCOMPtr<dbtest::TestResource> second = new dbtest::TestResource("ovelandi:1:1:1", mGrammars->Type("File"));
  second->SetRegistry(mService);
  ASSERT_EQ(mService->RegisterResource(second), NS_OK);
  const int forgottenBefore = mCache->Forgotten();
  first = nullptr;
  EXPECT_EQ(mCache->Forgotten(), forgottenBefore);
  ASSERT_EQ(mService->LookupResource(nsCString("ovelandi:1:1:1"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), static_cast<ovIResource*>(second.get()));
  found = nullptr;
  second = nullptr;
  EXPECT_EQ(mCache->Forgotten(), forgottenBefore + 1);
  EXPECT_EQ(mService->LookupResource(nsCString("ovelandi:1:1:1"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  // Only objects that answer weak references are held.
  nsCOMPtr<ovIResource> plain = new restest::FakeResource("ovelandi:1:1:2", mGrammars->Type("File"));
  EXPECT_EQ(mService->RegisterResource(plain), NS_ERROR_INVALID_ARG);
}

// Makes registered resources of a type, with a metadata object for File.
using dbtest::TestFactory;

TEST_F(DatabaseServiceTest, RowsBecomeObjectsOnTheCallingThreadAndLiveObjectsWin) {
  nsCOMPtr<ovIDatabaseService> registry;
  // The factory registers with the service it is given once that exists.
  nsRefPtr<dbtest::TestFactory> factory;
  ASSERT_EQ(OpenServiceWithTestFactory(factory), NS_OK);
  std::vector<ovDatabaseRow> rows(2);
  rows[0].type.AssignLiteral("File");
  rows[0].id.AssignLiteral("ovelandi:1:1:20");
  rows[0].values = {{nsCString("Name"), nsCString("twenty")}, {nsCString("Hash"), nsCString("h20")},
                    {nsCString("ReceiveStatus"), nsCString("2048")}};
  rows[1] = rows[0];
  rows[1].id.AssignLiteral("ovelandi:1:1:21");
  // A live object of the second id: its values are not replaced.
  nsCOMPtr<dbtest::TestResource> live = new dbtest::TestResource("ovelandi:1:1:21", mGrammars->Type("File"));
  live->SetRegistry(mService);
  ASSERT_EQ(mService->RegisterResource(live), NS_OK);
  std::vector<nsCOMPtr<ovIResource>> objects;
  ASSERT_EQ(mImpl->ResourcesFromRows(mGrammars->Type("File"), rows, objects), NS_OK);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(factory->made.load(), 1);
  EXPECT_EQ(objects[1].get(), static_cast<ovIResource*>(live.get()));
  EXPECT_TRUE(mCache->Values(live).empty());
  const auto values = mCache->Values(objects[0]);
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"Id", "ovelandi:1:1:20"}, {"Name", "twenty"}, {"Hash", "h20"}}));
  nsCOMPtr<ovIResource> metadata;
  objects[0]->GetMetadata(getter_AddRefs(metadata));
  ASSERT_TRUE(metadata);
  EXPECT_EQ(mCache->Values(metadata), (std::map<std::string, std::string>{{"ReceiveStatus", "2048"}}));
  // Both count as stored: the object registered while its row was loaded,
  // and the metadata this factory never registers.
  for (ovIResource* object : {objects[0].get(), metadata.get()}) {
    PRBool stored = PR_FALSE;
    mImpl->IsPersisted(object, &stored);
    EXPECT_TRUE(stored);
  }
  // The new object is the registered one of its id.
  nsCOMPtr<ovIResource> found;
  ASSERT_EQ(mService->LookupResource(nsCString("ovelandi:1:1:20"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), objects[0].get());
  found = nullptr;
  objects.clear();
  live = nullptr;
  factory = nullptr;
}

TEST_F(DatabaseServiceTest, AResetEmptiesTheFileAndNeverRepeatsAnId) {
  ASSERT_EQ(OpenService(), NS_OK);
  Close();
  // Reopened: the file existed at opening.
  ASSERT_EQ(OpenService(), NS_OK);
  nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource("ovelandi:1:1:3", mGrammars->Type("File"));
  ASSERT_EQ(mImpl->Persist(file, PR_FALSE), NS_OK);
  PRInt64 id = 0;
  for (int i = 0; i < 3; ++i) mService->NextResourceId(&id);
  EXPECT_EQ(id, 3);
  ASSERT_EQ(mService->ResetDatabase(), NS_OK);
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Cli("PRAGMA user_version;"), "655\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "0\n");
  EXPECT_EQ(ModeOf(mDbPath), 0600);
  PRInt64 next = 0;
  ASSERT_EQ(mService->NextResourceId(&next), NS_OK);
  // Above the whole block taken before (ids 1 to 10), not only the three
  // handed out.
  EXPECT_GT(next, 10);
  Close();
  // Ids of an earlier process: the file's counter says how far they went.
  ASSERT_EQ(Cli("UPDATE _Unused_Resource_Id SET LastId=500;"), "");
  ASSERT_EQ(OpenService(), NS_OK);
  ASSERT_EQ(mService->ResetDatabase(), NS_OK);
  ASSERT_EQ(mService->NextResourceId(&next), NS_OK);
  EXPECT_GE(next, 500);
  // The reset file is usable at once.
  ASSERT_EQ(mImpl->Persist(file, PR_FALSE), NS_OK);
  EXPECT_EQ(Cli("SELECT count(*) FROM _File;"), "1\n");
}

// The sqlite3 program holding a read transaction on the file for a moment,
// as a user inspecting the file does.
class ReadingProgram {
 public:
  ReadingProgram(const std::string& aDb, const std::string& aMark, int aHoldMs) {
    const std::string script = "(echo 'BEGIN; SELECT count(*) FROM _Resource;'; echo '.shell touch " + aMark +
                               "'; sleep " + std::to_string(aHoldMs / 1000.0) + "; echo 'COMMIT;') | sqlite3 -batch '" +
                               aDb + "' >/dev/null 2>&1";
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    if (posix_spawnp(&mPid, "sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) mPid = -1;
    // The shell command runs after the select, inside the transaction.
    for (int i = 0; mPid > 0 && i < 2000 && !std::filesystem::exists(aMark); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mHolding = std::filesystem::exists(aMark);
  }
  ~ReadingProgram() { Wait(); }
  bool Holding() const { return mHolding; }
  int Wait() {
    if (mPid > 0) {
      waitpid(mPid, &mStatus, 0);
      mPid = -1;
    }
    return mStatus;
  }

 private:
  pid_t mPid = -1;
  int mStatus = -1;
  bool mHolding = false;
};

TEST_F(DatabaseServiceTest, AnotherProgramsReadLockDelaysWritesAndDeletionsInsteadOfFailingThem) {
  struct Case {
    const char* name;
    const char* preference;  // line of prefs.js, or empty
    bool deletion;           // else a write of a new resource
    nsresult expected;
  };
  const Case kCases[] = {
      {"write, default timeout", "", false, NS_OK},
      {"deletion, default timeout", "", true, NS_OK},
      {"write, timeout set", "user_pref(\"ovelandi.database_busy_timeout\", 4000);\n", false, NS_OK},
      {"write, no waiting", "user_pref(\"ovelandi.database_busy_timeout\", 0);\n", false, NS_ERROR_STORAGE_BUSY},
      {"deletion, no waiting", "user_pref(\"ovelandi.database_busy_timeout\", 0);\n", true, NS_ERROR_STORAGE_BUSY},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    corevalues::WriteFile(mProfile->Path() + "/prefs.js", c.preference);
    ASSERT_EQ(OpenService(), NS_OK);
    nsCOMPtr<dbtest::TestResource> file = new dbtest::TestResource("ovelandi:1:1:7", mGrammars->Type("File"));
    mCache->Set(file, "Hash", "h7");
    if (c.deletion) {
      ASSERT_EQ(mImpl->Persist(file, PR_FALSE), NS_OK);
    }
    const std::string before = Cli("SELECT count(*) FROM _File;");
    ReadingProgram reader(mDbPath, mProfile->Path() + "/reading", 600);
    ASSERT_TRUE(reader.Holding());
    const auto start = std::chrono::steady_clock::now();
    const nsresult rv = c.deletion ? mImpl->Unpersist(file) : mImpl->Persist(file, PR_FALSE);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rv, c.expected);
    EXPECT_EQ(reader.Wait(), 0);
    // Done whole once the reader let go, or not at all.
    const std::string after = Cli("SELECT count(*) FROM _File;");
    if (c.expected == NS_OK) {
      EXPECT_EQ(after, c.deletion ? "0\n" : "1\n");
      EXPECT_GE(waited, std::chrono::milliseconds(300)) << "the lock was gone before the write";
    } else {
      EXPECT_EQ(after, before);
    }
    EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
    Close();
  }
}

}  // namespace
