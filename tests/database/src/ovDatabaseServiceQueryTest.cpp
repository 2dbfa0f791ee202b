// Queries through the database service on a seeded file in a temporary
// profile: results as objects in order, counts, existence, loading by id
// (derived rows included) and deletion of every row of the matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "DatabaseServiceFixture.h"
#include "ovIResourceDesc.h"
#include "ovIResourceItemQuery.h"
#include "resource/src/ovResourceItemQuery.h"
#include "resource/src/ovResourceListQuery.h"
#include "ovIResourceQuery.h"
#include "nsISimpleEnumerator.h"

namespace {

using dbtest::DatabaseServiceTest;
using dbtest::TestFactory;

// Every expected count below comes from these rows. Hash h1 belongs to f1 and f3, A is an item of
// both lists, B of l1 only, and _Resource holds seven rows. The hashes are cast because in SQLite
// a text never equals a blob, so a plain 'h1' would be a different value. t1 is a child of f1
// through its own ParentId and has no row in _Resource.
constexpr const char* kSeed =
    "INSERT INTO _Resource (Id, ResourceType, Name) VALUES ('f1','File','alpha'),('f2','File','beta'),"
    "('f3','File','gamma'),('l1','List','one'),('l2','List','two'),('A','Resource','a'),('B','Resource','b');"
    "INSERT INTO _File (Id, Hash, Size) VALUES ('f1',CAST('h1' AS BLOB),10),('f2',CAST('h2' AS BLOB),20),"
    "('f3',CAST('h1' AS BLOB),30);"
    "INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES ('f1#metadata','f1','File_Metadata'),"
    "('f2#metadata','f2','File_Metadata'),('f3#metadata','f3','File_Metadata');"
    "INSERT INTO _File_Metadata (Id, ReceiveStatus) VALUES ('f1#metadata',2048),('f2#metadata',0),"
    "('f3#metadata',2048);"
    "INSERT INTO _File_Metadata_DownloadedBy VALUES ('f1#metadata','p1'),('f3#metadata','p2');"
    "INSERT INTO _List (Id) VALUES ('l1'),('l2');"
    "INSERT INTO _List_Item VALUES ('l1','A'),('l1','B'),('l2','A');"
    "INSERT INTO _TorrentInfo (Id, ParentId, ResourceType, TrackerURL) VALUES ('t1','f1','TorrentInfo','u');";

// Opens the service with a test factory on a temporary profile and fills its file with kSeed, so
// each test starts from the same rows. The helpers build a query on one type, add equality
// conditions to its root clause and flatten an enumerator into comparable strings. Tests may
// change or damage the file, since the next one gets its own.
class DatabaseServiceQueryTest : public DatabaseServiceTest {
 protected:
  void SetUp() override {
    DatabaseServiceTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // lines below would run on a profile that was not set up.
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenServiceWithTestFactory(mFactory), NS_OK);
    // The seed needs the tables that opening a fresh file creates, so it comes after the open. The
    // sqlite3 program prints nothing for inserts that work, so an empty output is the success
    // case.
    ASSERT_EQ(Cli(kSeed), "");
    mManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    ASSERT_TRUE(mManager);
  }
  void TearDown() override {
    // Closing comes first so that the factory is still held here while the service opened with it
    // shuts down. The base class then takes the profile away.
    Close();
    mFactory = nullptr;
    DatabaseServiceTest::TearDown();
  }
  nsCOMPtr<ovIResourceQuery> Query(const char* aType) {
    nsCOMPtr<ovIResourceQuery> query = xmltest::Create<ovIResourceQuery>(OV_RESOURCEQUERY_CONTRACTID);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failure is recorded and the query is still handed back.
    EXPECT_EQ(query->SetItemDesc(restest::Desc(mManager, aType)), NS_OK);
    return query;
  }
  // Repeated calls on one query are joined by AND in its root clause, as the test with the items A
  // and B shows. A failed ASSERT leaves only this helper; the calling test goes on.
  static void Add(ovIResourceQuery* aQuery, const char* aName, PRUint16 aOp, const char* aValue) {
    nsCOMPtr<ovIQueryClause> root;
    ASSERT_EQ(aQuery->GetRootClause(getter_AddRefs(root)), NS_OK);
    ASSERT_EQ(root->AddCondition(nsCString(aName), aOp, nsCString(aValue)), NS_OK);
  }
  // "id:type" of each result, in order.
  std::vector<std::string> Results(nsISimpleEnumerator* aEnum) {
    std::vector<std::string> out;
    PRBool more = PR_FALSE;
    // Reading uses the enumerator up, so a test that also needs the objects has to run its query
    // again or collect them itself.
    while (NS_SUCCEEDED(aEnum->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      aEnum->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
      if (!resource) {
        // An element that is no resource keeps its place as "?", so the comparison shows where it
        // stood instead of merely a shorter list.
        out.push_back("?");
        continue;
      }
      nsCString id;
      resource->GetId(id);
      nsCOMPtr<nsISchemaComplexType> type;
      resource->GetComplexType(getter_AddRefs(type));
      nsString name;
      if (type) type->GetName(name);
      out.push_back(std::string(id.get()) + ":" + NS_ConvertUTF16toUTF8(name).get());
    }
    return out;
  }

  // aCount Files named aName, with ids aName + number and their metadata.
  void SeedFiles(int aCount, const std::string& aName) {
    // All inserts share one transaction; otherwise SQLite would commit each one separately. aName
    // goes into the SQL and the file name unescaped, so it has to be a plain word without quotes.
    std::string seed = "BEGIN;";
    for (int i = 0; i < aCount; ++i) {
      // Counting from 1000 keeps the numbers four digits wide for up to 9000 files, so ids sort as
      // text in the order of their numbers: 100 files named "many" are many1000 to many1099.
      const std::string id = aName + std::to_string(1000 + i);
      seed += "INSERT INTO _Resource (Id, ResourceType, Name) VALUES ('" + id + "','File','" + aName + "');"
              "INSERT INTO _File (Id, Hash, Size) VALUES ('" + id + "',CAST('x" + id + "' AS BLOB)," +
              std::to_string(i) + ");"
              "INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES ('" + id + "#metadata','" + id +
              "','File_Metadata');"
              "INSERT INTO _File_Metadata (Id, ReceiveStatus) VALUES ('" + id + "#metadata',2048);";
    }
    seed += "COMMIT;";
    const std::string path = mProfile->Path() + "/seed-" + aName + ".sql";
    // The statements go through a file and the .read command, so their length does not depend on
    // what a command line can take.
    corevalues::WriteFile(path, seed);
    ASSERT_EQ(Cli(".read " + path), "");
  }

  // Held by the fixture so that a test can read how many objects were made and choose the call
  // that fails.
  nsRefPtr<TestFactory> mFactory;
  nsCOMPtr<ovIResourceDescManager> mManager;
};

TEST_F(DatabaseServiceQueryTest, ResultsCountsAndExistenceOfQueries) {
  nsCOMPtr<ovIResourceQuery> byHash = Query("File");
  // Matches f1 (size 10) and f3 (size 30). Descending size puts f3 first, which is the reverse of
  // the order of insertion and of the ids, so an ignored ordering would show.
  Add(byHash, "Hash", OV_QUERY_EQUAL, "h1");
  byHash->AddOrdering(nsCString("Size"), OV_QUERY_DESCENDING);
  nsCOMPtr<nsISimpleEnumerator> results;
  ASSERT_EQ(mService->ExecuteQuery(byHash, getter_AddRefs(results)), NS_OK);
  // Kept alive so that the values below are those the rows gave.
  std::vector<nsCOMPtr<ovIResource>> held;
  {
    nsCOMPtr<nsISimpleEnumerator> again;
    ASSERT_EQ(mService->ExecuteQuery(byHash, getter_AddRefs(again)), NS_OK);
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(again->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      again->GetNext(getter_AddRefs(next));
      held.push_back(do_QueryInterface(next));
    }
  }
  EXPECT_EQ(Results(results), (std::vector<std::string>{"f3:File", "f1:File"}));
  ASSERT_EQ(held.size(), 2u);
  // The first held object is f3. Id and Name come from _Resource and Size from _File, so the
  // values of one object were gathered from more than one table.
  auto values = mCache->Values(held[0]);
  EXPECT_EQ(values["Id"], "f3");
  EXPECT_EQ(values["Name"], "gamma");
  EXPECT_EQ(values["Size"], "30");
  nsCOMPtr<ovIResource> metadata;
  held[0]->GetMetadata(getter_AddRefs(metadata));
  ASSERT_TRUE(metadata);
  // ReceiveStatus lies in _File_Metadata under the id f3#metadata, and its value is found on the
  // metadata object rather than on the file.
  EXPECT_EQ(mCache->Values(metadata)["ReceiveStatus"], "2048");

  // One query on a type with at most one equality condition; a null property means no condition.
  // The value with a quote and DROP TABLE has to be compared as plain text: it matches nothing,
  // and the last case still counts seven rows in _Resource.
  struct Counted {
    const char* name;
    const char* type;
    const char* property;
    const char* value;
    PRInt64 count;
  } cases[] = {
      {"two by hash", "File", "Hash", "h1", 2},
      {"none by hash", "File", "Hash", "x');DROP TABLE _Resource;--", 0},
      {"lists holding A", "List", "Item", "A", 2},
      {"lists holding B", "List", "Item", "B", 1},
      {"all resources", "Resource", nullptr, nullptr, 7},
  };
  for (const Counted& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIResourceQuery> query = Query(c.type);
    if (c.property) Add(query, c.property, OV_QUERY_EQUAL, c.value);
    // Starting at -1 makes a count that was never written differ from a true result of 0.
    PRInt64 count = -1;
    ASSERT_EQ(mService->CountQuery(query, &count), NS_OK);
    EXPECT_EQ(count, c.count);
    PRBool exists = PR_FALSE;
    ASSERT_EQ(mService->QueryExists(query, &exists), NS_OK);
    EXPECT_EQ(bool(exists), c.count > 0);
  }
  // Item = A AND Item = B: only l1.
  nsCOMPtr<ovIResourceQuery> both = Query("List");
  // No single row of _List_Item has both values, so the two conditions must be met by different
  // rows of the same list. l1 has a row for A and one for B; l2 has only A and drops out.
  Add(both, "Item", OV_QUERY_EQUAL, "A");
  Add(both, "Item", OV_QUERY_EQUAL, "B");
  ASSERT_EQ(mService->ExecuteQuery(both, getter_AddRefs(results)), NS_OK);
  EXPECT_EQ(Results(results), (std::vector<std::string>{"l1:List"}));

  // A refused ordering runs nothing.
  nsCOMPtr<ovIResourceQuery> badOrder = Query("File");
  // The result of AddOrdering is not looked at here: the refusal is expected from ExecuteQuery.
  // The count read back by the sqlite3 program then shows that the text behind the semicolon did
  // not run.
  badOrder->AddOrdering(nsCString("Size DESC; DELETE FROM _File"), 1);
  EXPECT_EQ(mService->ExecuteQuery(badOrder, getter_AddRefs(results)), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(Cli("SELECT count(*) FROM _File;"), "3\n");
}

// Loads by id, through a query on the base type and by the parent's id, and checks that each way
// yields the values of the stored type.
TEST_F(DatabaseServiceQueryTest, StoredResourcesLoadByIdAndAsTheirOwnType) {
  nsCOMPtr<ovIResource> resource;
  ASSERT_EQ(mService->GetResource(nsCString("f2"), getter_AddRefs(resource)), NS_OK);
  nsCString id;
  resource->GetId(id);
  EXPECT_STREQ(id.get(), "f2");
  EXPECT_EQ(mCache->Values(resource)["Hash"], "h2");
  // The live object is handed out again.
  nsCOMPtr<ovIResource> again;
  ASSERT_EQ(mService->GetResource(nsCString("f2"), getter_AddRefs(again)), NS_OK);
  // The same pointer is expected because the first reference still holds the object; a second
  // object for f2 could carry values of its own.
  EXPECT_EQ(again.get(), resource.get());
  EXPECT_EQ(mService->GetResource(nsCString("nothing"), getter_AddRefs(again)), NS_ERROR_NOT_AVAILABLE);
  // A query on the base type finds the File row and loads it with its own
  // columns.
  nsCOMPtr<ovIResourceQuery> byName = Query("Resource");
  // Only f1 is named alpha. Hash is a column of _File and not of _Resource, so finding h1 on the
  // result shows that the derived row was read, not just the base row the condition matched.
  Add(byName, "Name", OV_QUERY_EQUAL, "alpha");
  nsCOMPtr<nsISimpleEnumerator> results;
  ASSERT_EQ(mService->ExecuteQuery(byName, getter_AddRefs(results)), NS_OK);
  PRBool more = PR_FALSE;
  ASSERT_EQ(results->HasMoreElements(&more), NS_OK);
  ASSERT_TRUE(more);
  nsCOMPtr<nsISupports> next;
  results->GetNext(getter_AddRefs(next));
  nsCOMPtr<ovIResource> derived = do_QueryInterface(next);
  ASSERT_TRUE(derived);
  EXPECT_EQ(mCache->Values(derived)["Hash"], "h1");
  nsCOMPtr<nsISchemaComplexType> type;
  derived->GetComplexType(getter_AddRefs(type));
  nsString name;
  type->GetName(name);
  EXPECT_STREQ(NS_ConvertUTF16toUTF8(name).get(), "File");
  // Children by their parent's id.
  std::vector<nsCOMPtr<ovIResource>> children;
  // The parent is the f1 loaded above, and t1 is the one TorrentInfo row whose ParentId is f1. Its
  // tracker value u shows that the child came with its columns.
  ASSERT_EQ(mImpl->LoadChildren(derived, nsCString(OV_RESOURCE_NS), nsCString("TorrentInfo"),
                                mGrammars->Type("TorrentInfo"), children),
            NS_OK);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(mCache->Values(children[0])["TrackerURL"], "u");
}

// Rows become objects while the database thread still reads later ones;
// a row of a derived type asks that thread for its own select meanwhile,
// which must neither wait forever nor lose or reorder a row.
TEST_F(DatabaseServiceQueryTest, LongResultsOfDerivedRowsArriveWholeAndInOrder) {
  std::string seed = "BEGIN;";
  for (int i = 0; i < 3000; ++i) {
    // The ids run from g100000 to g102999, all of one width. The hash carries the bare counter, so
    // g102999 has the hash x2999, which the end of the test looks up.
    const std::string id = "g" + std::to_string(100000 + i);
    seed += "INSERT INTO _Resource (Id, ResourceType, Name) VALUES ('" + id + "','File','many');"
            "INSERT INTO _File (Id, Hash, Size) VALUES ('" + id + "',CAST('x" + std::to_string(i) + "' AS BLOB)," +
            std::to_string(i) + ");"
            "INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES ('" + id + "#metadata','" + id +
            "','File_Metadata');"
            "INSERT INTO _File_Metadata (Id, ReceiveStatus) VALUES ('" + id + "#metadata',2048);";
  }
  seed += "COMMIT;";
  const std::string path = mProfile->Path() + "/seed.sql";
  corevalues::WriteFile(path, seed);
  ASSERT_EQ(Cli(".read " + path), "");
  // Confirms the full seed before anything is measured, so a short result later is the query's
  // doing and not a failed insert.
  ASSERT_EQ(Cli("SELECT count(*) FROM _File JOIN _Resource USING (Id) WHERE Name='many';"), "3000\n");
  // The query's type and the type its objects must report. Both queries match the same 3000 files,
  // but a Resource query has to turn each row into a File.
  struct Case {
    const char* type;
    const char* expectedType;
  };
  // The base type's rows are all derived; the File query's rows are not.
  const Case kCases[] = {{"Resource", "File"}, {"File", "File"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    nsCOMPtr<ovIResourceQuery> query = Query(c.type);
    Add(query, "Name", OV_QUERY_EQUAL, "many");
    // The order the select itself gives, read as plain rows.
    std::vector<ovDatabaseRow> rows;
    // The query has no ordering, so no fixed sequence can be expected. The plain rows of the same
    // query serve as the reference for the order of the objects.
    ASSERT_EQ(mImpl->QueryRows(query, nullptr, rows), NS_OK);
    ASSERT_EQ(rows.size(), 3000u);
    nsCOMPtr<nsISimpleEnumerator> results;
    ASSERT_EQ(mService->ExecuteQuery(query, getter_AddRefs(results)), NS_OK);
    const std::vector<std::string> got = Results(results);
    ASSERT_EQ(got.size(), rows.size());
    // Comparing with the plain rows alone would not notice a row that the select itself gives
    // twice, as both sides would repeat it. 3000 distinct entries rule that out.
    std::set<std::string> distinct;
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(got[i], std::string(rows[i].id.get()) + ":" + c.expectedType) << i;
      distinct.insert(got[i]);
    }
    EXPECT_EQ(distinct.size(), 3000u);
  }
  // The values came with the objects.
  nsCOMPtr<ovIResource> last;
  ASSERT_EQ(mService->GetResource(nsCString("g102999"), getter_AddRefs(last)), NS_OK);
  EXPECT_EQ(mCache->Values(last)["Hash"], "x2999");
}

// A row that cannot become an object ends the query wherever it came in
// the hand-over, on the calling thread or run on the database thread: the
// error comes back without an enumerator, no later row becomes an object
// and no object of an earlier row stays alive. A select that cannot run
// fails the same way.
TEST_F(DatabaseServiceQueryTest, AFailedRowEndsTheQueryAndNoObjectOfItStaysAlive) {
  constexpr int kRows = 100;
  SeedFiles(kRows, "many");
  nsCOMPtr<ovIResourceQuery> query = Query("File");
  Add(query, "Name", OV_QUERY_EQUAL, "many");
  std::vector<ovDatabaseRow> rows;
  // Reads the matches as plain rows, without asking the factory for objects. They supply the order
  // expected of the results and the ids looked up after each case.
  ASSERT_EQ(mImpl->QueryRows(query, nullptr, rows), NS_OK);
  ASSERT_EQ(rows.size(), size_t(kRows));
  std::vector<std::string> all;
  for (const ovDatabaseRow& row : rows) all.push_back(std::string(row.id.get()) + ":File");
  // Each case fails one chosen factory call, or none, and runs the query from the test's thread or
  // from the database thread. Together they cover the first row, one in the middle and the last.
  struct Case {
    const char* name;
    int failAt;  // the factory's failing call, 0: none
    bool onDatabaseThread;
  };
  const Case kCases[] = {
      {"first row", 1, false},      {"a row of a later chunk", 40, false}, {"last row", kRows, false},
      {"no failure", 0, false},     {"first row, on the database thread", 1, true},
      {"a later row, on the database thread", 40, true},                   {"no failure, on the database thread", 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The factory is shared by the cases, so its counter is set back each time. The checks below
    // compare it with failAt and with kRows, which works only if it starts at 0.
    mFactory->made = 0;
    mFactory->failAt = c.failAt;
    nsCOMPtr<nsISimpleEnumerator> results;
    // The lambda writes results by reference and returns the query's own code, so both branches
    // give the same pair of rv and results to check.
    const nsresult rv = c.onDatabaseThread ? mImpl->RunOnDatabaseThread([&] {
      return mService->ExecuteQuery(query, getter_AddRefs(results));
    })
                                           : mService->ExecuteQuery(query, getter_AddRefs(results));
    // Switched off before the checks, so that the chosen failure belongs to the one query and to
    // nothing after it.
    mFactory->failAt = 0;
    if (c.failAt) {
      EXPECT_EQ(rv, NS_ERROR_FILE_ACCESS_DENIED);
      EXPECT_FALSE(results);
      // The failing call is counted too. With failAt 40 the counter must stop at 40, so the
      // remaining 60 of the 100 rows were not tried.
      EXPECT_EQ(mFactory->made.load(), c.failAt);
    } else {
      ASSERT_EQ(rv, NS_OK);
      ASSERT_TRUE(results);
      EXPECT_EQ(Results(results), all);
      // One factory call for each row: none was skipped and none was made twice.
      EXPECT_EQ(mFactory->made.load(), kRows);
      // The enumerator has to go before the count below, since objects it still holds would be
      // found alive in a case that worked.
      results = nullptr;
    }
    int alive = 0;
    for (const ovDatabaseRow& row : rows) {
      nsCOMPtr<ovIResource> found;
      // LookupResource finds only objects that are alive now. GetResource would not do here: it
      // loads a stored row into a new object, so it would succeed for ids whose objects are gone.
      if (NS_SUCCEEDED(mService->LookupResource(row.id, getter_AddRefs(found)))) ++alive;
    }
    EXPECT_EQ(alive, 0);
  }
  // The select itself fails: the plain rows' error, and no enumerator.
  ASSERT_EQ(Cli("ALTER TABLE _File_Metadata RENAME TO _Elsewhere;"), "");
  std::vector<ovDatabaseRow> none;
  // The error of the plain read is kept and not written down as a constant, so the test asks only
  // that ExecuteQuery reports the same code from either thread.
  const nsresult plain = mImpl->QueryRows(query, nullptr, none);
  EXPECT_TRUE(NS_FAILED(plain));
  for (bool onDatabaseThread : {false, true}) {
    SCOPED_TRACE(onDatabaseThread ? "gone, on the database thread" : "gone");
    nsCOMPtr<nsISimpleEnumerator> results;
    const nsresult rv = onDatabaseThread ? mImpl->RunOnDatabaseThread([&] {
      return mService->ExecuteQuery(query, getter_AddRefs(results));
    })
                                         : mService->ExecuteQuery(query, getter_AddRefs(results));
    EXPECT_EQ(rv, plain);
    EXPECT_FALSE(results);
  }
}

// Deletes f1 and f3 by their shared hash, then searches the whole file for what belonged to them:
// their own rows, their metadata and the child t1 of f1.
TEST_F(DatabaseServiceQueryTest, DeleteQueryLeavesNoRowOfTheMatchedResources) {
  nsCOMPtr<ovIResourceQuery> byHash = Query("File");
  Add(byHash, "Hash", OV_QUERY_EQUAL, "h1");
  ASSERT_EQ(mService->DeleteQuery(byHash), NS_OK);
  std::string left;
  // The tables are taken from the file's own schema, with each column that can hold a resource's
  // id. A table added by a later grammar is therefore searched too, without a list to keep up to
  // date here.
  for (const std::string& line : dbtest::Split(
           Cli("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type='table' "
               "AND p.name IN ('Id','ResourceId','ParentId');"),
           '\n')) {
    auto parts = dbtest::Split(line, '|');
    // Skips a line that is not a pair of table and column, such as an empty piece after the last
    // line break.
    if (parts.size() != 2) continue;
    // Each hit is printed as table and id, so a failure names the table that kept a row.
    left += Cli("SELECT '" + parts[0] + "', " + parts[1] + " FROM " + parts[0] + " WHERE " + parts[1] +
                " IN ('f1','f3','f1#metadata','f3#metadata','t1');");
  }
  EXPECT_EQ(left, "");
  // Five of the seven seeded rows remain. f2 has the hash h2 and did not match; the lists and
  // their items A and B were not touched.
  EXPECT_EQ(Cli("SELECT Id FROM _Resource ORDER BY Id;"), "A\nB\nf2\nl1\nl2\n");
  EXPECT_EQ(Cli("SELECT Id FROM _File_Metadata;"), "f2#metadata\n");
  PRInt64 count = -1;
  // The same query object is used again after the deletion and now has to find nothing.
  ASSERT_EQ(mService->CountQuery(byHash, &count), NS_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace

namespace {

// Lists and their items on the seeded file, each query's ids against the
// same question asked by hand-written SQL in the sqlite3 program.
class DatabaseServiceListQueryTest : public DatabaseServiceQueryTest {
 protected:
  // Runs once for the suite, after the base class's own setup. Registering the two constructors is
  // what lets the tests create item and list queries by contract id.
  static void SetUpTestSuite() {
    DatabaseServiceQueryTest::SetUpTestSuite();
    static const xmltest::ModuleRow kRows[] = {{107, ovModuleConstruct<ovResourceItemQuery, true>},
                                               {109, ovModuleConstruct<ovResourceListQuery, true>}};
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }
  void SetUp() override {
    DatabaseServiceQueryTest::SetUp();
    // Needed here as in the base class: a failed ASSERT in the inherited SetUp does not stop this
    // function, and the inserts below build on the seeded rows.
    if (HasFatalFailure()) return;
    // Every resource here has its metadata row; a FileList fl1 holds f1 and
    // f3, l1 holds A and B and f2, l2 holds A; f1 is in two lists.
    ASSERT_EQ(Cli("INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES ('A#metadata','A',"
                  "'Resource_Metadata'),('B#metadata','B','Resource_Metadata'),('l1#metadata','l1','Resource_Metadata'),"
                  "('l2#metadata','l2','Resource_Metadata'),('fl1#metadata','fl1','FileList_Metadata');"
                  "INSERT INTO _Resource (Id, ResourceType, Name) VALUES ('fl1','FileList','files');"
                  "INSERT INTO _List (Id) VALUES ('fl1'); INSERT INTO _FileList (Id) VALUES ('fl1');"
                  "INSERT INTO _FileList_Metadata (Id) VALUES ('fl1#metadata');"
                  "INSERT INTO _List_Item VALUES ('fl1','f1'),('fl1','f3'),('l1','f2'),('l2','f1');"),
              "");
  }
  // Gives the ids one per line, the form in which the sqlite3 program prints them, so both answers
  // compare as strings. It adds an ordering to the caller's query, which stays there for later
  // calls. A failed query becomes an "error" text that equals no list of ids.
  std::string Ids(ovIResourceQuery* aQuery) {
    EXPECT_EQ(aQuery->AddOrdering(nsCString("Id"), 0), NS_OK);
    nsCOMPtr<nsISimpleEnumerator> results;
    nsresult rv = mService->ExecuteQuery(aQuery, getter_AddRefs(results));
    if (NS_FAILED(rv)) return "error " + std::to_string(rv);
    std::string out;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      results->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
      nsCString id;
      if (resource) resource->GetId(id);
      out += std::string(id.get()) + "\n";
    }
    return out;
  }
};

// One question asked twice, through a query object and as SQL. A case of kind "lists" does not
// read the list field, and its property is a condition on the items inside the lists, not on the
// lists. "%M" in the SQL marks where the join with the metadata table goes.
struct ListCase {
  const char* name;
  const char* kind;   // "items" or "lists"
  const char* type;   // the item type of an item query, the list type of a list query
  const char* list;   // items of this list; "" for items of no list
  const char* property;  // a condition on the (listed) items, "" for none
  const char* value;
  const char* sql;    // the same question by hand, ids in order
};

// The expected ids come from running the SQL on the same file. Files of no list is the empty
// answer by design: f1 and f3 are in fl1 and f2 is in l1. Lists holding the file alpha gives fl1
// and l2, since a FileList also has a row in _List.
TEST_F(DatabaseServiceListQueryTest, ItemAndListQueriesAnswerAsHandWrittenSql) {
  const char* withMetadata = " JOIN _Resource_Metadata M ON M.ParentId=R.Id";
  const std::vector<ListCase> cases = {
      {"the items of a list, of every derived type", "items", "Resource", "l1", "", "",
       "SELECT R.Id FROM _Resource R JOIN _List_Item L ON L.Value=R.Id%M WHERE L.ResourceId='l1' ORDER BY R.Id;"},
      {"the items of a list of the item type only", "items", "File", "l1", "", "",
       "SELECT R.Id FROM _Resource R JOIN _File F ON F.Id=R.Id JOIN _List_Item L ON L.Value=R.Id%M"
       " WHERE L.ResourceId='l1' ORDER BY R.Id;"},
      {"items of a list with a condition", "items", "File", "fl1", "Name", "gamma",
       "SELECT R.Id FROM _Resource R JOIN _File F ON F.Id=R.Id JOIN _List_Item L ON L.Value=R.Id%M"
       " WHERE L.ResourceId='fl1' AND R.Name='gamma' ORDER BY R.Id;"},
      {"a list holding nothing of the type", "items", "File", "l2x", "", "",
       "SELECT R.Id FROM _Resource R JOIN _List_Item L ON L.Value=R.Id WHERE L.ResourceId='l2x';"},
      {"items of no list", "items", "Resource", "", "", "",
       "SELECT R.Id FROM _Resource R%M WHERE R.Id NOT IN (SELECT Value FROM _List_Item) ORDER BY R.Id;"},
      {"files of no list", "items", "File", "", "", "",
       "SELECT R.Id FROM _Resource R JOIN _File F ON F.Id=R.Id%M WHERE R.Id NOT IN (SELECT Value FROM _List_Item)"
       " ORDER BY R.Id;"},
      {"lists holding an item of that name", "lists", "List", "", "Name", "a",
       "SELECT DISTINCT R.Id FROM _Resource R JOIN _List ON _List.Id=R.Id JOIN _List_Item L ON L.ResourceId=R.Id"
       "%M JOIN _Resource I ON I.Id=L.Value WHERE I.Name='a' ORDER BY R.Id;"},
      {"lists holding a file of that name", "lists", "List", "", "Name", "alpha",
       "SELECT DISTINCT R.Id FROM _Resource R JOIN _List ON _List.Id=R.Id JOIN _List_Item L ON L.ResourceId=R.Id"
       "%M JOIN _Resource I ON I.Id=L.Value WHERE I.Name='alpha' ORDER BY R.Id;"},
      {"file lists holding a file of that name", "lists", "FileList", "", "Name", "alpha",
       "SELECT DISTINCT R.Id FROM _Resource R JOIN _FileList ON _FileList.Id=R.Id JOIN _List_Item L"
       " ON L.ResourceId=R.Id%M JOIN _Resource I ON I.Id=L.Value WHERE I.Name='alpha' ORDER BY R.Id;"},
      {"lists holding any item", "lists", "List", "", "", "",
       "SELECT DISTINCT R.Id FROM _Resource R JOIN _List ON _List.Id=R.Id JOIN _List_Item L ON L.ResourceId=R.Id"
       "%M ORDER BY R.Id;"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sql = c.sql;
    // Replaces the first marker only, so a statement can have one at most. The case of the unknown
    // list l2x has none and runs as written.
    if (auto at = sql.find("%M"); at != std::string::npos) sql.replace(at, 2, withMetadata);
    const std::string expected = Cli(sql);
    // A mistake in the SQL comes back as text from the sqlite3 program. Stopping here keeps it
    // from being compared as if it were a list of ids.
    ASSERT_EQ(expected.find("Error"), std::string::npos) << expected;
    nsCOMPtr<ovIResourceQuery> query;
    // Where a condition has to be added: the query itself for items, or the inner item query for
    // lists. Setting it in both branches lets the code below treat the two kinds alike.
    nsCOMPtr<ovIResourceQuery> conditions;
    if (std::string(c.kind) == "items") {
      nsCOMPtr<ovIResourceItemQuery> items = xmltest::Create<ovIResourceItemQuery>(OV_RESOURCEITEMQUERY_CONTRACTID);
      ASSERT_TRUE(items);
      ASSERT_EQ(items->SetItemDesc(restest::Desc(mManager, c.type)), NS_OK);
      // An empty name means that SetList is not called at all, and the query then asks for the
      // items that are in no list.
      if (*c.list) {
        // A stand-alone object with an id and no type is enough to name the list; it is not loaded
        // from the file.
        nsCOMPtr<ovIResource> list = new restest::FakeResource(c.list, nullptr);
        ASSERT_EQ(items->SetList(list), NS_OK);
      }
      query = items;
      conditions = items;
    } else {
      nsCOMPtr<ovIResourceListQuery> lists = xmltest::Create<ovIResourceListQuery>(OV_RESOURCELISTQUERY_CONTRACTID);
      ASSERT_TRUE(lists);
      ASSERT_EQ(lists->SetItemDesc(restest::Desc(mManager, c.type)), NS_OK);
      // Has to follow SetItemDesc, because the item query takes its type from the list type and is
      // refused before that is set.
      ASSERT_EQ(lists->GetItemQuery(getter_AddRefs(conditions)), NS_OK);
      query = lists;
    }
    if (*c.property) {
      nsCOMPtr<ovIQueryClause> root;
      ASSERT_EQ(conditions->GetRootClause(getter_AddRefs(root)), NS_OK);
      ASSERT_EQ(root->AddCondition(nsCString(c.property), OV_QUERY_EQUAL, nsCString(c.value)), NS_OK);
    }
    EXPECT_EQ(Ids(query), expected);
    PRBool exists = PR_FALSE;
    ASSERT_EQ(mService->QueryExists(query, &exists), NS_OK);
    EXPECT_EQ(bool(exists), !expected.empty());
    // A list holding two matching items is one result, and counted once.
    PRInt64 count = -1;
    ASSERT_EQ(mService->CountQuery(query, &count), NS_OK);
    // Each id ends with a line break, so the number of breaks is the number of results. For lists
    // holding any item this is 3 (fl1, l1 and l2), although l1 alone has three items.
    EXPECT_EQ(count, PRInt64(std::count(expected.begin(), expected.end(), '\n')));
  }
}

TEST_F(DatabaseServiceListQueryTest, AListQueryAsksItsListTypesItemType) {
  nsCOMPtr<ovIResourceListQuery> lists = xmltest::Create<ovIResourceListQuery>(OV_RESOURCELISTQUERY_CONTRACTID);
  ASSERT_TRUE(lists);
  nsCOMPtr<ovIResourceQuery> items;
  // No list type is set yet, so there is nothing to derive an item type from, and the call fails
  // instead of returning a query without a type.
  EXPECT_EQ(lists->GetItemQuery(getter_AddRefs(items)), NS_ERROR_NOT_INITIALIZED);
  const std::vector<std::pair<const char*, const char*>> cases = {{"List", "Resource"}, {"FileList", "File"}};
  for (const auto& [listType, itemType] : cases) {
    // A new list query for each case, because the item query is made once and kept; a used one
    // could still answer with the item type of the case before.
    lists = xmltest::Create<ovIResourceListQuery>(OV_RESOURCELISTQUERY_CONTRACTID);
    ASSERT_EQ(lists->SetItemDesc(restest::Desc(mManager, listType)), NS_OK);
    ASSERT_EQ(lists->GetItemQuery(getter_AddRefs(items)), NS_OK);
    nsCOMPtr<ovIResourceDesc> desc;
    ASSERT_EQ(items->GetItemDesc(getter_AddRefs(desc)), NS_OK);
    EXPECT_EQ(restest::TypeNameOf(desc), itemType) << listType;
    nsCOMPtr<ovIResourceQuery> again;
    ASSERT_EQ(lists->GetItemQuery(getter_AddRefs(again)), NS_OK);
    // Getting the same object back matters to callers: conditions added through one GetItemQuery
    // call must be on the query that later runs.
    EXPECT_EQ(again.get(), items.get()) << "made once";
  }
}

}  // namespace
