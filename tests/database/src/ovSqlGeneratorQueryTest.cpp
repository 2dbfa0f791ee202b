// The reading half of the SQL generator: the exact text and parameters of
// each query shape, and the results of the generated statements on a
// seeded real SQLite file against hand-written SQL run by sqlite3.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "DatabaseTestSupport.h"
#include "StorageTestSupport.h"
#include "XmlTestSupport.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseInfo.h"
#include "database/src/ovSqlGenerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIResourceDesc.h"
#include "ovIResourceQuery.h"

namespace {

using dbtest::Grammars;

// Kept as a macro so that string literal concatenation can join it to the rest of each select at
// compile time. The order matters beyond the text comparison: Id is the second column, and the
// seeded test reads the ids of a generated query from column index 1.
#define OV_RESOURCE_COLUMNS                                                                          \
  "SELECT DISTINCT _Resource.ResourceType, _Resource.Id, _Resource.OwnerId, _Resource.Created, "     \
  "_Resource.Modified, _Resource.Name, _Resource.ParentId, _Resource.Version, _Resource.Description, " \
  "_Resource.Creator"
// Every level root first, then the metadata levels joined on ParentId.
constexpr const char* kFileSelect = OV_RESOURCE_COLUMNS
    ", _File.Hash, _File.Size, _File.MimeType, _File.OriginalExtension, _File.OriginMimeType, "
    "_File.OriginURI, _Resource_Metadata.New, _File_Metadata.ReceiveStatus, _File_Metadata.IsPublished "
    "FROM _File INNER JOIN _Resource ON _File.Id=_Resource.Id INNER JOIN _Resource_Metadata ON "
    "_Resource_Metadata.ParentId=_File.Id INNER JOIN _File_Metadata ON _File_Metadata.Id=_Resource_Metadata.Id";
// The list select adds no column of its own and no metadata join. Item can hold several values and
// lives in _List_Item, so it shows up only in conditions.
constexpr const char* kListSelect = OV_RESOURCE_COLUMNS " FROM _List INNER JOIN _Resource ON _List.Id=_Resource.Id";

// Fixture with one generator and one database file per test. Members are destroyed in reverse
// order of declaration, so the connection goes before the temporary directory that holds its file,
// and the generator goes before the grammars and the info object it was built from. Keep that
// order when adding members.
class SqlGeneratorQueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(restest::RegisterResourceRows(), NS_OK); }
  // A fatal failure here makes gtest skip the test body, so the tests can use the generator and
  // the connection without checking them again.
  void SetUp() override {
    mGrammars = std::make_unique<Grammars>();
    ASSERT_EQ(mGrammars->Result(), NS_OK);
    // The queries find their types through the service.
    mManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    ASSERT_TRUE(mManager);
    mInfo = new ovDatabaseInfo();
    mGenerator = std::make_unique<ovSqlGenerator>(mInfo, mGrammars->Utils());
    mGenerator->SetDescriptionManager(mManager);
    // The path is kept beside the open connection because Cli hands the same file to the sqlite3
    // program. Both sides of a comparison therefore read the same rows.
    mFile = mDir / "resources.db";
    mConnection = storagetest::Open(mFile);
  }

  // The description has to be set before any clause is added, since it tells the generator which
  // type's tables to select from. The checks are EXPECT because gtest's fatal assertions work only
  // in functions that return void.
  nsCOMPtr<ovIResourceQuery> Query(const char* aType) {
    nsCOMPtr<ovIResourceQuery> query = xmltest::Create<ovIResourceQuery>(OV_RESOURCEQUERY_CONTRACTID);
    EXPECT_TRUE(query);
    EXPECT_EQ(query->SetItemDesc(restest::Desc(mManager, aType)), NS_OK);
    return query;
  }
  static nsCOMPtr<ovIQueryClause> Root(ovIResourceQuery* aQuery) {
    nsCOMPtr<ovIQueryClause> root;
    EXPECT_EQ(aQuery->GetRootClause(getter_AddRefs(root)), NS_OK);
    return root;
  }
  // The new clause is not part of the query's conditions yet. The callers fill it and then attach
  // it with AddOrCondition on the root.
  static nsCOMPtr<ovIQueryClause> Clause(ovIResourceQuery* aQuery) {
    nsCOMPtr<ovIQueryClause> clause;
    EXPECT_EQ(aQuery->CreateClause(getter_AddRefs(clause)), NS_OK);
    return clause;
  }
  // The length is passed along with the value, so the text is not cut at a zero byte. A failed
  // ASSERT leaves only this helper; the caller goes on with the condition missing, and its own
  // comparison then fails too.
  static void Add(ovIQueryClause* aClause, const char* aName, PRUint16 aOp, const std::string& aValue) {
    ASSERT_EQ(aClause->AddCondition(nsCString(aName), aOp, nsCString(aValue.c_str(), aValue.size())), NS_OK)
        << aName;
  }
  // Flattens the parameters in binding order, with "b:" before each blob. A Hash h1 followed by a
  // Size 5 gives "b:h1,5", so a hash bound as text by mistake would show as a difference.
  static std::string Params(const ovSqlParameters& aParams) {
    std::string out;
    for (auto& p : aParams) {
      if (!out.empty()) out += ",";
      out += (p.kind == ovSqlParameter::BLOB ? "b:" : "") + std::string(p.value.get(), p.value.Length());
    }
    return out;
  }
  // Every table of the grammar set, made in the file.
  void CreateAll() {
    // The statements of all tables are collected first and run as one script, so an error message
    // may concern any table of the set.
    std::string all;
    for (auto& [table, type] : mGrammars->AllTypes()) {
      nsCString sql;
      ASSERT_EQ(mGenerator->CreateTable(nsCString(table.c_str()), type, sql), NS_OK) << table;
      all += sql.get();
    }
    std::string error;
    ASSERT_EQ(dbtest::RunSql(mConnection, all, {}, &error), NS_OK) << error;
  }
  // Rows of one statement as sqlite3 prints them: "a|b\n" per row.
  std::string Rows(const std::string& aSql, const ovSqlParameters& aParams) {
    nsCOMPtr<mozIStorageStatement> statement;
    nsresult rv = mConnection->CreateStatement(nsCString(aSql.c_str()), getter_AddRefs(statement));
    if (NS_FAILED(rv)) {
      // Returns the same empty string as a statement without rows, but the failure is already
      // recorded with SQLite's message, so the test cannot pass by it.
      nsCString error;
      mConnection->GetLastErrorString(error);
      ADD_FAILURE() << aSql << ": " << error.get();
      return "";
    }
    PRUint32 count = 0;
    statement->GetParameterCount(&count);
    // Ties the text to the parameters: one placeholder too many or too few is reported here, even
    // where the result would happen to be right.
    EXPECT_EQ(count, aParams.size()) << aSql;
    // Bounded by both counts, so a mismatch reported above does not read past the end of the
    // parameters. Binding indexes start at 0 here.
    for (PRUint32 i = 0; i < count && i < aParams.size(); ++i) {
      const ovSqlParameter& p = aParams[i];
      // The kind must be kept when binding. SQLite never treats a BLOB and a TEXT value as equal,
      // so a hash bound as text would find none of the seeded rows, whose hashes are cast to BLOB.
      EXPECT_EQ(p.kind == ovSqlParameter::BLOB
                    ? statement->BindBlobParameter(i, reinterpret_cast<const PRUint8*>(p.value.get()),
                                                   p.value.Length())
                    : statement->BindUTF8StringParameter(i, p.value),
                NS_OK);
    }
    std::string out;
    PRBool row = PR_FALSE;
    // A failing step ends the loop just as the end of the rows does, so the text then holds the
    // rows read so far.
    while (NS_SUCCEEDED(statement->ExecuteStep(&row)) && row) {
      PRUint32 columns = 0;
      statement->GetColumnCount(&columns);
      for (PRUint32 c = 0; c < columns; ++c) {
        nsCString value;
        statement->GetUTF8String(c, value);
        if (c) out += "|";
        out += std::string(value.get(), value.Length());
      }
      out += "\n";
    }
    return out;
  }
  // Runs in a separate program, outside mConnection, so it sees only what has been committed to
  // the file.
  std::string Cli(const std::string& aSql) { return storagetest::Sqlite3(mFile, aSql); }

  corevalues::TempDir mDir;
  std::string mFile;
  std::unique_ptr<Grammars> mGrammars;
  nsCOMPtr<ovIResourceDescManager> mManager;
  nsCOMPtr<ovDatabaseInfo> mInfo;
  std::unique_ptr<ovSqlGenerator> mGenerator;
  nsCOMPtr<mozIStorageConnection> mConnection;
};

TEST_F(SqlGeneratorQueryTest, SelectsOfOneResourceAndOfChildren) {
  nsCString sql;
  ovSqlParameters params;
  nsCOMPtr<nsISchemaComplexType> file = do_QueryInterface(restest::Desc(mManager, "File"));
  // The quote in the id shows that the value travels as a parameter: it appears in the parameter
  // list and not in the statement text.
  ASSERT_EQ(mGenerator->SelectById(file, nsCString("x'1"), sql, params), NS_OK);
  EXPECT_EQ(std::string(sql.get()), std::string(kFileSelect) + " WHERE _Resource.Id=?;");
  EXPECT_EQ(Params(params), "x'1");
  // Leftover text on purpose: the exact comparison below fails if the generator appends to the
  // string instead of replacing it. The parameters are cleared by hand before each new call.
  sql.AssignLiteral("old text");
  params.clear();
  // An empty child id asks for all children of that type under the parent, so ParentId is the only
  // condition. The child table carries ResourceType and Id itself, which is why there is no join
  // to _Resource.
  ASSERT_EQ(mGenerator->SelectChildren(nsCString(""), nsCString("p1"), nsCString("TorrentInfo"),
                                       mGrammars->Type("TorrentInfo"), sql, params),
            NS_OK);
  EXPECT_STREQ(sql.get(),
               "SELECT DISTINCT _TorrentInfo.ResourceType, _TorrentInfo.Id, _TorrentInfo.InfoHash, "
               "_TorrentInfo.ChunkHashes, _TorrentInfo.ChunkSize, _TorrentInfo.TrackerURL FROM _TorrentInfo "
               "WHERE _TorrentInfo.ParentId=?;");
  EXPECT_EQ(Params(params), "p1");
  params.clear();
  // With a child id the condition narrows to one row. The arguments come child first, but the
  // parameters must follow the placeholders, parent first: "p1,c1".
  ASSERT_EQ(mGenerator->SelectChildren(nsCString("c1"), nsCString("p1"), nsCString("TorrentInfo"),
                                       mGrammars->Type("TorrentInfo"), sql, params),
            NS_OK);
  EXPECT_NE(std::string(sql.get()).find(" WHERE _TorrentInfo.ParentId=? AND _TorrentInfo.Id=?;"),
            std::string::npos);
  EXPECT_EQ(Params(params), "p1,c1");
  EXPECT_EQ(mGenerator->SelectChildren(nsCString(""), nsCString("p1"), nsCString("X"), nullptr, sql, params),
            NS_ERROR_INVALID_ARG);
  // The child's name becomes a table name, and SQL has no placeholder for identifiers. It
  // therefore has to be refused, even though the type passed with it is valid.
  EXPECT_EQ(mGenerator->SelectChildren(nsCString("c1"), nsCString("p1"), nsCString("X;DROP"),
                                       mGrammars->Type("TorrentInfo"), sql, params),
            NS_ERROR_INVALID_ARG);
}

// One case for SelectQuery. The expected text is only what follows the select list and is compared
// exactly, spaces included. It has no closing semicolon, unlike the texts of SelectById and
// SelectChildren.
struct Shape {
  const char* name;
  const char* type;
  std::function<void(SqlGeneratorQueryTest*, ovIResourceQuery*)> build;
  const char* sql;  // after the select list
  const char* params;
};

TEST_F(SqlGeneratorQueryTest, EachQueryShapeHasItsTextAndParameters) {
  using T = SqlGeneratorQueryTest;
  const Shape shapes[] = {
      {"no conditions", "File", [](T*, ovIResourceQuery*) {}, "", ""},
      {"limit 0 offset 20: no LIMIT", "File", [](T*, ovIResourceQuery* q) { q->SetOffset(20); }, "", ""},
      {"limit 10 offset 0", "File", [](T*, ovIResourceQuery* q) { q->SetLimit(10); }, " LIMIT ?,?", "0,10"},
      {"Id is the root's, Name its owner's", "File",
       [](T*, ovIResourceQuery* q) {
         // Both properties end up on _Resource although the query is for File, because each name
         // is resolved to the table of the type level that declares it.
         Add(Root(q), "Id", OV_QUERY_EQUAL, "a");
         Add(Root(q), "Name", OV_QUERY_NOT_EQUAL, "b");
       },
       " WHERE _Resource.Id=? AND _Resource.Name<>?", "a,b"},
      {"every operator", "File",
       [](T*, ovIResourceQuery* q) {
         // The expected text fixes the meaning of these numbers: 3, 4, 5 and 6 become >, <, >= and
         // <=, each with a parameter of its own.
         for (PRUint16 op : {3, 4, 5, 6}) Add(Root(q), "Size", op, "1");
         // Each like condition ends with an escape clause and a trailing space. That is why the
         // expected text has two spaces before the following AND and one space at its very end.
         Add(Root(q), "Name", OV_QUERY_LIKE, "a%");
         Add(Root(q), "Name", OV_QUERY_NOT_LIKE, "b%");
       },
       " WHERE _File.Size>? AND _File.Size<? AND _File.Size>=? AND _File.Size<=? AND _Resource.Name like ? "
       "escape '\\'  AND _Resource.Name not like ? escape '\\' ",
       "1,1,1,1,a%,b%"},
      {"two values of a multi-valued property", "List",
       [](T*, ovIResourceQuery* q) {
         // Each value needs its own EXISTS. A single row of _List_Item holds one value, so testing
         // one row for both A and B would never match any list.
         Add(Root(q), "Item", OV_QUERY_EQUAL, "A");
         Add(Root(q), "Item", OV_QUERY_EQUAL, "B");
       },
       " WHERE EXISTS (SELECT 1 FROM _List_Item WHERE _List_Item.ResourceId=_List.Id AND _List_Item.Value=?) "
       "AND EXISTS (SELECT 1 FROM _List_Item WHERE _List_Item.ResourceId=_List.Id AND _List_Item.Value=?)",
       "A,B"},
      {"or of two clauses", "File",
       [](T*, ovIResourceQuery* q) {
         nsCOMPtr<ovIQueryClause> a = Clause(q), b = Clause(q);
         Add(a, "Hash", OV_QUERY_EQUAL, "h1");
         Add(b, "Hash", OV_QUERY_EQUAL, "h2");
         Add(b, "Size", OV_QUERY_GREATER, "5");
         // Each side gets its own brackets and the pair an outer one, so the AND inside the second
         // clause and any condition next to the pair keep their grouping. The parameters follow
         // the text: h1, then h2 and 5.
         ASSERT_EQ(Root(q)->AddOrCondition(a, b), NS_OK);
       },
       " WHERE ((_File.Hash=?) OR (_File.Hash=? AND _File.Size>?))", "b:h1,b:h2,5"},
      {"metadata sub-clause and an empty one", "File",
       [](T*, ovIResourceQuery* q) {
         // The empty sub-clause must leave nothing behind. A stray AND or a pair of empty brackets
         // would make the statement invalid.
         nsCOMPtr<ovIQueryClause> empty, metadata;
         ASSERT_EQ(Root(q)->CreateMetadataSubquery(getter_AddRefs(empty)), NS_OK);
         ASSERT_EQ(Root(q)->CreateMetadataSubquery(getter_AddRefs(metadata)), NS_OK);
         Add(metadata, "ReceiveStatus", OV_QUERY_EQUAL, "2048");
       },
       " WHERE _File_Metadata.ReceiveStatus=?", "2048"},
      {"ordering resolved to columns", "File",
       [](T*, ovIResourceQuery* q) {
         q->AddOrdering(nsCString("Size"), OV_QUERY_DESCENDING);
         q->AddOrdering(nsCString("Name"), 1);
         // SQLite's two-value LIMIT takes the offset first, so these calls give "5,7": skip five
         // rows, return at most seven.
         q->SetOffset(5);
         q->SetLimit(7);
       },
       " ORDER BY _File.Size DESC, _Resource.Name LIMIT ?,?", "5,7"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    nsCOMPtr<ovIResourceQuery> query = Query(shape.type);
    shape.build(this, query);
    nsCString sql;
    ovSqlParameters params;
    ASSERT_EQ(mGenerator->SelectQuery(query, sql, params), NS_OK);
    EXPECT_EQ(Params(params), shape.params);
    // Any type other than List is compared with the File select, so a case for a third type needs
    // a select text of its own here.
    const std::string select = std::string(shape.type) == "List" ? kListSelect : kFileSelect;
    EXPECT_EQ(std::string(sql.get()), select + shape.sql);
  }
}

TEST_F(SqlGeneratorQueryTest, CountExistsAndRefusedQueries) {
  nsCOMPtr<ovIResourceQuery> query = Query("File");
  Add(Root(query), "Hash", OV_QUERY_EQUAL, "h");
  nsCOMPtr<ovIQueryClause> metadata;
  ASSERT_EQ(Root(query)->CreateMetadataSubquery(getter_AddRefs(metadata)), NS_OK);
  Add(metadata, "ReceiveStatus", OV_QUERY_EQUAL, "2");
  // Counting and existence ignore paging: the expected texts have no LIMIT and the parameters
  // below stay "b:h,2", with no 0 and 3 after them.
  query->SetLimit(3);
  nsCString sql;
  ovSqlParameters params;
  ASSERT_EQ(mGenerator->SelectCount(query, sql, params), NS_OK);
  // No select list: the metadata tables come with the sub-clause only.
  EXPECT_STREQ(sql.get(),
               "SELECT COUNT(*) FROM _File INNER JOIN _Resource ON _File.Id=_Resource.Id INNER JOIN "
               "_Resource_Metadata ON _Resource_Metadata.ParentId=_File.Id INNER JOIN _File_Metadata ON "
               "_File_Metadata.Id=_Resource_Metadata.Id WHERE _File.Hash=? AND _File_Metadata.ReceiveStatus=?");
  EXPECT_EQ(Params(params), "b:h,2");
  sql.Truncate();
  params.clear();
  ASSERT_EQ(mGenerator->SelectExists(query, sql, params), NS_OK);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. Together with the ending checked next, it pins the wrapper around the inner select
  // without repeating the joins.
  EXPECT_EQ(std::string(sql.get()).rfind("SELECT EXISTS(SELECT 1 FROM _File INNER JOIN _Resource", 0), 0u);
  EXPECT_EQ(std::string(sql.get()).substr(sql.Length() - 2), ");");
  EXPECT_EQ(Params(params), "b:h,2");

  // The operator selects the path: with OV_QUERY_EQUAL the term is tried as an ordering, with any
  // other value it names the property of a condition that uses that operator.
  struct Refused {
    const char* name;
    const char* term;
    PRUint16 op;
  } refused[] = {
      {"unknown ordering term", "Nothing", OV_QUERY_EQUAL},
      {"ordering by text", "Name; DROP TABLE _Resource", OV_QUERY_EQUAL},
      {"ordering by a multi-valued property", "DownloadedBy", OV_QUERY_EQUAL},
      {"operator below the table", "Name", 0},
      {"operator above the table", "Name", 9},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    nsCOMPtr<ovIResourceQuery> q = Query("File");
    q->AddOrdering(nsCString(r.term), 1);
    if (r.op == OV_QUERY_EQUAL) {
      sql.Truncate();
      params.clear();
      // An ordering term has to be resolved to a single column. A multi-valued property has a
      // table of its own instead of a column, so it is refused like an unknown name.
      EXPECT_EQ(mGenerator->SelectQuery(q, sql, params), NS_ERROR_INVALID_ARG);
      continue;
    }
    nsCOMPtr<ovIResourceQuery> byOp = Query("File");
    // The clause may already refuse the operator. Then there is no query to translate and the case
    // is settled; otherwise the generator has to refuse it.
    if (NS_FAILED(Root(byOp)->AddCondition(nsCString(r.term), r.op, nsCString("x")))) continue;
    sql.Truncate();
    params.clear();
    EXPECT_EQ(mGenerator->SelectQuery(byOp, sql, params), NS_ERROR_INVALID_ARG);
  }
}

// Files f1..f4 with metadata, lists l1 {A, B}, l2 {A}, l3 {B, C}, a
// torrent child of f1.
constexpr const char* kSeed =
    "INSERT INTO _Resource (Id, ResourceType, Name) VALUES ('f1','File','alpha'),('f2','File','beta'),"
    "('f3','File','gamma'),('f4','File','al_pha'),('l1','List','one'),('l2','List','two'),('l3','List','three'),"
    "('A','Resource','a'),('B','Resource','b'),('C','Resource','c');"
    "INSERT INTO _File (Id, Hash, Size) VALUES ('f1',CAST('h1' AS BLOB),10),('f2',CAST('h2' AS BLOB),20),"
    "('f3',CAST('h1' AS BLOB),30),('f4',CAST('h4' AS BLOB),5);"
    "INSERT INTO _Resource_Metadata (Id, ParentId, ResourceType) VALUES ('f1#metadata','f1','File_Metadata'),"
    "('f2#metadata','f2','File_Metadata'),('f3#metadata','f3','File_Metadata'),"
    "('f4#metadata','f4','File_Metadata');"
    "INSERT INTO _File_Metadata (Id, ReceiveStatus) VALUES ('f1#metadata',2048),('f2#metadata',0),"
    "('f3#metadata',2048),('f4#metadata',1);"
    "INSERT INTO _File_Metadata_DownloadedBy VALUES ('f1#metadata','p1'),('f1#metadata','p2'),"
    "('f3#metadata','p2');"
    "INSERT INTO _List (Id) VALUES ('l1'),('l2'),('l3');"
    "INSERT INTO _List_Item VALUES ('l1','A'),('l1','B'),('l2','A'),('l3','B'),('l3','C');"
    "INSERT INTO _TorrentInfo (Id, ParentId, ResourceType, TrackerURL) VALUES ('t1','f1','TorrentInfo','u');";

// The column differs by source: 1 for generated selects, where Id comes second, and 0 for the
// hand-written ones. A row that is too short yields an empty id instead of being dropped, so the
// number of rows still counts in the comparison.
std::vector<std::string> Ids(const std::string& aRows, size_t aColumn) {
  std::vector<std::string> ids;
  for (const std::string& line : dbtest::Split(aRows, '\n')) {
    if (line.empty()) continue;
    auto columns = dbtest::Split(line, '|');
    ids.push_back(aColumn < columns.size() ? columns[aColumn] : "");
  }
  return ids;
}

// The count is the number of matches without paging, so it can be larger than the list of ids. An
// empty hand-written statement means that no id is expected.
struct Compared {
  const char* name;
  const char* type;
  std::function<void(SqlGeneratorQueryTest*, ovIResourceQuery*)> build;
  const char* handWritten;  // the ids in the expected order
  const char* count;
};

TEST_F(SqlGeneratorQueryTest, ResultsEqualHandWrittenSqlOnASeededFile) {
  CreateAll();
  // Inserts print nothing, so any output here means that the seed did not go in as written.
  ASSERT_EQ(Cli(kSeed), "");
  using T = SqlGeneratorQueryTest;
  const Compared cases[] = {
      {"all files by id", "File", [](T*, ovIResourceQuery* q) { q->AddOrdering(nsCString("Id"), 1); },
       "SELECT Id FROM _File ORDER BY Id;", "4"},
      {"by hash, size descending", "File",
       [](T*, ovIResourceQuery* q) {
         // Hash h1 belongs to f1 with size 10 and f3 with size 30, so the expected order is f3,
         // f1.
         Add(Root(q), "Hash", OV_QUERY_EQUAL, "h1");
         q->AddOrdering(nsCString("Size"), OV_QUERY_DESCENDING);
       },
       "SELECT Id FROM _File WHERE Hash=CAST('h1' AS BLOB) ORDER BY Size DESC;", "2"},
      {"numeric comparison of a bound text", "File",
       [](T*, ovIResourceQuery* q) {
         // The value is bound as text but has to compare as a number. That gives f1, f2 and f3
         // with 10, 20 and 30; compared as text, the 5 of f4 would also rank above "10" and join
         // them.
         Add(Root(q), "Size", OV_QUERY_GREATER_OR_EQUAL, "10");
         q->AddOrdering(nsCString("Size"), 1);
       },
       "SELECT Id FROM _File WHERE Size>=10 ORDER BY Size;", "3"},
      {"like with an escaped underscore", "File",
       [](T*, ovIResourceQuery* q) {
         ASSERT_EQ(Root(q)->AddEscapedCondition(nsCString("Name"), OV_QUERY_LIKE, nsCString("al_pha")), NS_OK);
       },
       "SELECT Id FROM _Resource WHERE ResourceType='File' AND Name LIKE 'al\\_pha' ESCAPE '\\';", "1"},
      {"or of two clauses", "File",
       [](T* t, ovIResourceQuery* q) {
         // The two sides match different files: f2 by its hash and f4 by its size of 5.
         nsCOMPtr<ovIQueryClause> a = Clause(q), b = Clause(q);
         Add(a, "Hash", OV_QUERY_EQUAL, "h2");
         Add(b, "Size", OV_QUERY_LESS, "8");
         ASSERT_EQ(Root(q)->AddOrCondition(a, b), NS_OK);
         q->AddOrdering(nsCString("Id"), 1);
       },
       "SELECT Id FROM _File WHERE Hash=CAST('h2' AS BLOB) OR Size<8 ORDER BY Id;", "2"},
      {"metadata sub-clause", "File",
       [](T*, ovIResourceQuery* q) {
         nsCOMPtr<ovIQueryClause> metadata;
         ASSERT_EQ(Root(q)->CreateMetadataSubquery(getter_AddRefs(metadata)), NS_OK);
         // Status 2048 is on the metadata rows of f1 and f3. The result must still carry the ids
         // of the files, so the hand-written statement selects ParentId and not the metadata id.
         Add(metadata, "ReceiveStatus", OV_QUERY_EQUAL, "2048");
         q->AddOrdering(nsCString("Id"), 1);
       },
       "SELECT m.ParentId FROM _Resource_Metadata m JOIN _File_Metadata f ON f.Id=m.Id "
       "WHERE f.ReceiveStatus=2048 ORDER BY m.ParentId;",
       "2"},
      {"multi-valued metadata property", "File",
       [](T*, ovIResourceQuery* q) {
         nsCOMPtr<ovIQueryClause> metadata;
         ASSERT_EQ(Root(q)->CreateMetadataSubquery(getter_AddRefs(metadata)), NS_OK);
         // Both values must belong to the same metadata object. f1 has p1 and p2, f3 only p2, so
         // f1 alone matches.
         Add(metadata, "DownloadedBy", OV_QUERY_EQUAL, "p1");
         Add(metadata, "DownloadedBy", OV_QUERY_EQUAL, "p2");
       },
       "SELECT m.ParentId FROM _Resource_Metadata m WHERE m.Id IN (SELECT ResourceId FROM "
       "_File_Metadata_DownloadedBy WHERE Value='p1') AND m.Id IN (SELECT ResourceId FROM "
       "_File_Metadata_DownloadedBy WHERE Value='p2');",
       "1"},
      {"Item = A and Item = B", "List",
       [](T*, ovIResourceQuery* q) {
         // Only l1 holds both values; l2 lacks B and l3 lacks A. With a single row no ordering is
         // needed for the comparison.
         Add(Root(q), "Item", OV_QUERY_EQUAL, "A");
         Add(Root(q), "Item", OV_QUERY_EQUAL, "B");
       },
       "SELECT ResourceId FROM _List_Item WHERE Value='A' INTERSECT SELECT ResourceId FROM _List_Item "
       "WHERE Value='B';",
       "1"},
      {"Item = A or Item = C", "List",
       [](T* t, ovIResourceQuery* q) {
         // A brings l1 and l2, C brings l3. In descending order that is l3, l2, l1.
         nsCOMPtr<ovIQueryClause> a = Clause(q), c = Clause(q);
         Add(a, "Item", OV_QUERY_EQUAL, "A");
         Add(c, "Item", OV_QUERY_EQUAL, "C");
         ASSERT_EQ(Root(q)->AddOrCondition(a, c), NS_OK);
         q->AddOrdering(nsCString("Id"), OV_QUERY_DESCENDING);
       },
       "SELECT DISTINCT ResourceId FROM _List_Item WHERE Value IN ('A','C') ORDER BY ResourceId DESC;", "3"},
      {"a page", "File",
       [](T*, ovIResourceQuery* q) {
         // By name the files run al_pha, alpha, beta, gamma, since the underscore sorts before p.
         // Skipping one and taking two leaves f1 and f2, while the count stays 4.
         q->AddOrdering(nsCString("Name"), 1);
         q->SetOffset(1);
         q->SetLimit(2);
       },
       "SELECT Id FROM _Resource WHERE ResourceType='File' ORDER BY Name LIMIT 1,2;", "4"},
      {"a hostile value is a value", "File",
       [](T*, ovIResourceQuery* q) { Add(Root(q), "Name", OV_QUERY_EQUAL, "x');DROP TABLE _Resource;--"); }, "",
       "0"},
  };
  for (const Compared& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIResourceQuery> query = Query(c.type);
    c.build(this, query);
    nsCString sql;
    ovSqlParameters params;
    ASSERT_EQ(mGenerator->SelectQuery(query, sql, params), NS_OK);
    const std::string expected = *c.handWritten ? Cli(c.handWritten) : "";
    // Compares the ids in order, so cases with more than one match set an ordering; without one
    // SQLite may return the rows in any order.
    EXPECT_EQ(Ids(Rows(sql.get(), params), 1), Ids(expected, 0)) << sql.get();
    nsCString count;
    ovSqlParameters countParams;
    ASSERT_EQ(mGenerator->SelectCount(query, count, countParams), NS_OK);
    EXPECT_EQ(Rows(count.get(), countParams), std::string(c.count) + "\n");
    nsCString exists;
    ovSqlParameters existsParams;
    ASSERT_EQ(mGenerator->SelectExists(query, exists, existsParams), NS_OK);
    EXPECT_EQ(Rows(exists.get(), existsParams), std::string(c.count) == "0" ? "0\n" : "1\n");
  }
  // Four files, three lists and three plain resources: the table and all its rows outlived the
  // value that contains a DROP TABLE.
  EXPECT_EQ(Cli("SELECT count(*) FROM _Resource;"), "10\n");

  // A query by Hash searches the Hash index, also for a count.
  nsCOMPtr<ovIResourceQuery> byHash = Query("File");
  Add(Root(byHash), "Hash", OV_QUERY_EQUAL, "h1");
  // The first pass explains the select, the second the count.
  for (int which = 0; which < 2; ++which) {
    nsCString sql;
    ovSqlParameters params;
    ASSERT_EQ(which ? mGenerator->SelectCount(byHash, sql, params) : mGenerator->SelectQuery(byHash, sql, params),
              NS_OK);
    // The prefix makes SQLite describe its plan instead of running the statement. The placeholders
    // stay the same, so Rows can bind the parameters as usual.
    const std::string plan = Rows("EXPLAIN QUERY PLAN " + std::string(sql.get()), params);
    EXPECT_NE(plan.find("USING INDEX _File_Hash_Index"), std::string::npos) << plan;
  }
}

TEST_F(SqlGeneratorQueryTest, DeleteByQueryLeavesNoRowOfTheMatchedResources) {
  CreateAll();
  ASSERT_EQ(Cli(kSeed), "");
  std::vector<ovSqlGenerator::KeyedTable> tables;
  // Reads the key columns from the schema itself, so a table added to the grammars is covered
  // without a change here. A table with both Id and ParentId gives two lines and so two entries.
  for (const std::string& line : dbtest::Split(
           Cli("SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type='table' "
               "AND p.name IN ('Id','ResourceId','ParentId');"),
           '\n')) {
    auto parts = dbtest::Split(line, '|');
    if (parts.size() == 2) tables.push_back({nsCString(parts[0].c_str()), nsCString(parts[1].c_str())});
  }
  // Guards the check of leftovers below: with an empty table list it would look at nothing and
  // pass.
  ASSERT_GT(tables.size(), 10u);
  // By a column of a derived level: the subquery must still find f1 and
  // f3 after their _File rows went.
  nsCOMPtr<ovIResourceQuery> query = Query("File");
  Add(Root(query), "Hash", OV_QUERY_EQUAL, "h1");
  nsCString sql;
  ovSqlParameters params;
  ASSERT_EQ(mGenerator->DeleteByQuery(query, tables, sql, params), NS_OK);
  std::string error;
  ASSERT_EQ(dbtest::RunSql(mConnection, sql.get(), params, &error), NS_OK) << error;
  std::string left;
  for (auto& t : tables) {
    // Each line found names its table, so a failure shows where rows were left. The ids cover the
    // two files, their metadata objects and t1, the torrent child of f1.
    left += Cli("SELECT '" + std::string(t.table.get()) + "', " + t.column.get() + " FROM " + t.table.get() +
                " WHERE " + t.column.get() + " IN ('f1','f3','f1#metadata','f3#metadata','t1');");
  }
  EXPECT_EQ(left, "");
  EXPECT_EQ(Cli("SELECT Id FROM _Resource ORDER BY Id;"), "A\nB\nC\nf2\nf4\nl1\nl2\nl3\n");
  EXPECT_EQ(Cli("SELECT Id FROM _File_Metadata ORDER BY Id;"), "f2#metadata\nf4#metadata\n");
  // The lists are unrelated to the query and keep all their entries: two, one and two.
  EXPECT_EQ(Cli("SELECT count(*) FROM _List_Item;"), "5\n");
}

// Threads that translate at once on a fresh generator race to build its
// cached select lists and property maps; every text must be the one a
// single thread writes.
TEST_F(SqlGeneratorQueryTest, ThreadsTranslateAtOnceOnAFreshGenerator) {
  // The expected texts come from the fixture's own generator on this thread, before any other
  // thread starts.
  const char* const types[] = {"File", "List", "Resource", "Image"};
  std::map<std::string, std::string> expected;
  for (const char* type : types) {
    nsCString sql;
    ovSqlParameters params;
    ASSERT_EQ(mGenerator->SelectQuery(Query(type), sql, params), NS_OK);
    expected[type] = sql.get();
  }
  // The caches of a generator are empty only once, so each round needs a new one to have another
  // chance at the race.
  for (int round = 0; round < 20; ++round) {
    auto generator = std::make_unique<ovSqlGenerator>(mInfo, mGrammars->Utils());
    generator->SetDescriptionManager(mManager);
    // Queries are one-thread objects: each thread gets its own.
    std::vector<std::vector<nsCOMPtr<ovIResourceQuery>>> queries(4);
    // All queries are made here, before the threads start. The shift by t makes each thread begin
    // with a different type, and its eight queries cover every type twice.
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 8; ++i) queries[t].push_back(Query(types[(t + i) % 4]));
    std::vector<std::vector<std::string>> texts(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // The thread number is captured by copy because the loop changes it while the threads run.
      // The rest can be captured by reference since all threads are joined before those variables
      // go away.
      threads.emplace_back([&, t] {
        for (auto& query : queries[t]) {
          nsCString sql;
          ovSqlParameters params;
          // Each thread appends only to its own inner vector, and the outer one already has its
          // full size, so no lock is needed. A failure is stored as a text that matches no select
          // and is reported after the join.
          texts[t].push_back(NS_SUCCEEDED(generator->SelectQuery(query, sql, params)) ? sql.get() : "failed");
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 8; ++i) EXPECT_EQ(texts[t][i], expected[types[(t + i) % 4]]) << round << " " << t;
  }
}

// Rows of several threads ask a fresh generator's maps whether their
// values are columns at once; the first question gathers the base chain's
// columns, and every answer must be the one a single thread gets.
TEST_F(SqlGeneratorQueryTest, ThreadsAskForColumnsAtOnceOnAFreshGenerator) {
  struct Case {
    const char* type;
    bool metadata;
    const char* name;
    bool column;
  };
  // Image must answer for its whole base chain: Hash comes from File, Name and Id from Resource.
  // The reverse does not hold, so Thumbnail is no column of File. Child elements, multi-valued
  // properties and unknown names are expected to succeed with the answer false, not to fail.
  const Case cases[] = {{"Image", false, "Thumbnail", true},       {"Image", false, "Hash", true},
                        {"Image", false, "Name", true},            {"Image", false, "Id", true},
                        {"Image", false, "TorrentInfo", false},    {"Image", false, "Nothing", false},
                        {"File", false, "Thumbnail", false},       {"File", false, "Size", true},
                        {"File_Metadata", true, "ReceiveStatus", true}, {"File_Metadata", true, "New", true},
                        {"File_Metadata", true, "DownloadedBy", false}, {"File_Metadata", true, "SharedBy", false}};
  // Looked up once on this thread and kept in the order of the cases, so the threads share the
  // index and only read the vector.
  std::vector<nsCOMPtr<nsISchemaComplexType>> types;
  for (const Case& c : cases) {
    types.push_back(c.metadata ? mGrammars->MetadataType(c.type) : mGrammars->Type(c.type));
    ASSERT_TRUE(types.back()) << c.type;
  }
  constexpr int kThreads = 4;
  for (int round = 0; round < 20; ++round) {
    auto generator = std::make_unique<ovSqlGenerator>(mInfo, mGrammars->Utils());
    generator->SetDescriptionManager(mManager);
    std::vector<std::vector<int>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (size_t k = 0; k < std::size(cases); ++k) {
          // Each thread starts three cases further on. With twelve cases they begin at 0, 3, 6 and
          // 9, so the first questions go to different types or properties.
          const size_t i = (k + size_t(t) * 3) % std::size(cases);
          ovSqlPropertyMap* map = nullptr;
          PRBool column = PR_FALSE;
          const bool asked = NS_SUCCEEDED(generator->GetPropertyMap(types[i], &map)) && map &&
                             NS_SUCCEEDED(map->IsColumn(nsCString(cases[i].name), &column));
          // A failed call is stored as -1, which differs from both valid answers, so it cannot
          // pass for a false one.
          answers[t].push_back(asked ? int(bool(column)) : -1);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t)
      for (size_t k = 0; k < std::size(cases); ++k) {
        // Answers are stored in the order asked, so the same shift is needed to find the case each
        // one belongs to. Change both places together.
        const size_t i = (k + size_t(t) * 3) % std::size(cases);
        EXPECT_EQ(answers[t][k], int(cases[i].column)) << round << " " << cases[i].type << "." << cases[i].name;
      }
  }
}

}  // namespace
