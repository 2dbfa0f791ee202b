// The SQL generator over the application's grammar set: DDL of new
// tables, the comparison with tables a real SQLite file holds, and the
// row statements with their parameters, run on that file and read back by
// the sqlite3 program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CoreValueTestSupport.h"
#include "DatabaseTestSupport.h"
#include "StorageTestSupport.h"
#include "database/src/ovDatabaseGlobals.h"
#include "database/src/ovDatabaseInfo.h"
#include "database/src/ovDatabaseTableInfo.h"
#include "database/src/ovSqlGenerator.h"

namespace {

using dbtest::Grammars;

// Each test gets its own generator, an ovDatabaseInfo to which SetUp adds no table, and a
// connection to resources.db in its own directory. The generator only produces text. A test runs
// that text over mConnection and then asks the sqlite3 program what the file holds, so a wrong
// statement can't be hidden by the code that made it.
class SqlGeneratorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(restest::RegisterResourceRows(), NS_OK); }
  // The grammar set has to load before its Utils and Manager go to the generator. A failed ASSERT
  // here keeps the test body from running. The cache is put into gDataSource because the row
  // statements find the values of a resource there: the tests set them on mCache and never hand it
  // to the generator.
  void SetUp() override {
    mGrammars = std::make_unique<Grammars>();
    ASSERT_EQ(mGrammars->Result(), NS_OK);
    mInfo = new ovDatabaseInfo();
    mGenerator = std::make_unique<ovSqlGenerator>(mInfo, mGrammars->Utils());
    mGenerator->SetDescriptionManager(mGrammars->Manager());
    mCache = new dbtest::TestCache();
    gDataSource = mCache;
    mFile = mDir / "resources.db";
    mConnection = storagetest::Open(mFile);
  }
  // Clears the global while mCache still holds the cache, so nothing reaches it through
  // gDataSource once the fixture is gone.
  void TearDown() override { gDataSource = nullptr; }

  // Returns the text without running it. The check is an EXPECT because gtest's ASSERT macros need
  // a function that returns void; after a failure the caller goes on with whatever text there is.
  std::string Create(const std::string& aTable, nsISchemaComplexType* aType) {
    nsCString sql;
    EXPECT_EQ(mGenerator->CreateTable(nsCString(aTable.c_str()), aType, sql), NS_OK) << aTable;
    return sql.get();
  }
  // Every table of the grammar set, made in the file.
  void CreateAll() {
    std::string all;
    for (auto& [table, type] : mGrammars->AllTypes()) all += Create(table, type);
    std::string error;
    ASSERT_EQ(dbtest::RunSql(mConnection, all, {}, &error), NS_OK) << error;
  }
  // Reads the shape of the table from the file as it is at this moment. Changes made to the file
  // later don't show in the returned object, so reflect after the DDL that sets up the case.
  nsCOMPtr<ovIDatabaseTableInfo> Reflect(const std::string& aTable) {
    nsCOMPtr<ovIDatabaseTableInfo> table;
    EXPECT_EQ(ovDatabaseReflectTable(mConnection, nsCString(aTable.c_str()), getter_AddRefs(table)), NS_OK);
    return table;
  }
  // The helper takes the type before the table info, while UpdateTable takes them the other way
  // round.
  std::string Update(const std::string& aTable, nsISchemaComplexType* aType, ovIDatabaseTableInfo* aInfo) {
    nsCString sql;
    EXPECT_EQ(mGenerator->UpdateTable(nsCString(aTable.c_str()), aInfo, aType, sql), NS_OK) << aTable;
    return sql.get();
  }
  // The query runs in another program on the same file, so it sees committed data only. Results
  // come back as one line per row with '|' between columns, which is the form of the expected
  // strings.
  std::string Cli(const std::string& aSql) { return storagetest::Sqlite3(mFile, aSql); }

  // Members are destroyed in reverse order, so the connection is released before the directory
  // object that its file lives under.
  corevalues::TempDir mDir;
  std::string mFile;
  std::unique_ptr<Grammars> mGrammars;
  nsCOMPtr<ovDatabaseInfo> mInfo;
  std::unique_ptr<ovSqlGenerator> mGenerator;
  nsCOMPtr<dbtest::TestCache> mCache;
  nsCOMPtr<mozIStorageConnection> mConnection;
};

// Table and column names can't be bound as parameters and have to stand in the SQL text, so this
// check decides what may get there. The cases ask for ASCII letters, digits and underscores, no
// digit in front and no empty name. Keywords are refused in any case: "Select", "ORDER" and
// "values" all fail.
TEST(SqlIdentifierTest, OnlyPlainNamesThatAreNoKeyword) {
  struct Case { const char* name; bool ok; };
  const Case cases[] = {{"_File", true}, {"Hash", true}, {"File_Metadata", true}, {"x1", true},
                        {"", false}, {"1x", false}, {"a b", false}, {"a-b", false}, {"x');DROP TABLE _Resource;--", false},
                        {"Select", false}, {"ORDER", false}, {"values", false}, {"Index", false},
                        {"caf\xc3\xa9", false}, {"a\"b", false}};
  for (const Case& c : cases) EXPECT_EQ(ovSqlIsIdentifier(nsCString(c.name)), c.ok) << c.name;
}

// A null type in a case means that no column can be declared for that variant. ovSqlTypeName must
// then return NS_ERROR_NOT_IMPLEMENTED, and the out string isn't looked at.
TEST(SqlTypeNameTest, VariantTypesToDeclaredTypes) {
  struct Case { PRUint16 variant; const char* type; };
  const Case cases[] = {{0, "INTEGER"}, {7, "INTEGER"}, {10, "INTEGER"}, {8, "REAL"},  {9, "REAL"},
                        {14, "TEXT"},   {17, "TEXT"},   {23, "TEXT"},    {25, "TEXT"}, {101, "TEXT"},
                        {100, "BLOB"},  {11, nullptr},  {13, nullptr},   {18, nullptr}, {22, nullptr},
                        {26, nullptr},  {99, nullptr},  {102, nullptr}};
  for (const Case& c : cases) {
    nsCString type;
    nsresult rv = ovSqlTypeName(c.variant, type);
    if (c.type) {
      EXPECT_EQ(rv, NS_OK) << c.variant;
      EXPECT_STREQ(type.get(), c.type) << c.variant;
    } else {
      EXPECT_EQ(rv, NS_ERROR_NOT_IMPLEMENTED) << c.variant;
    }
  }
}

// The texts are compared byte for byte, so case counts. Columns the generator adds itself are
// declared "text", while columns from schema elements carry the upper-case names of ovSqlTypeName.
// That is how the two kinds of ParentId can be told apart: "ParentId TEXT" in _Resource is an
// element, "ParentId text" in _Resource_Metadata is the generator's.
TEST_F(SqlGeneratorTest, NewTablesOfRootDerivedAndPlainTypes) {
  // Resource is described: no ParentId of the generator's own (its
  // ParentId is the schema's element); Resource_Metadata is plain.
  EXPECT_EQ(Create("_Resource", mGrammars->Type("Resource")),
            "CREATE TABLE _Resource(Id text PRIMARY KEY, ResourceType text, OwnerId TEXT, Created TEXT, "
            "Modified TEXT, Name TEXT, ParentId TEXT, Version INTEGER, Description TEXT, Creator TEXT);"
            "CREATE INDEX _Resource_ResourceType_Index ON _Resource (ResourceType);"
            "CREATE INDEX _Resource_OwnerId_Index ON _Resource (OwnerId);"
            "CREATE INDEX _Resource_ParentId_Index ON _Resource (ParentId);");
  // An element that can hold several values gets no column. It becomes a side table named after
  // table and element, with one row per value and an index on each of its two columns. The side
  // tables come before the main table, which here keeps New as the only column from an element.
  EXPECT_EQ(Create("_Resource_Metadata", mGrammars->MetadataType("Resource_Metadata")),
            "CREATE TABLE _Resource_Metadata_Share (ResourceId text, Value TEXT);"
            "CREATE INDEX _Resource_Metadata_Share_ResourceId_Index ON _Resource_Metadata_Share (ResourceId);"
            "CREATE INDEX _Resource_Metadata_Share_Value_Index ON _Resource_Metadata_Share (Value);"
            "CREATE TABLE _Resource_Metadata_SharedBy (ResourceId text, Value TEXT);"
            "CREATE INDEX _Resource_Metadata_SharedBy_ResourceId_Index ON _Resource_Metadata_SharedBy (ResourceId);"
            "CREATE INDEX _Resource_Metadata_SharedBy_Value_Index ON _Resource_Metadata_SharedBy (Value);"
            "CREATE TABLE _Resource_Metadata_ViewedBy (ResourceId text, Value TEXT);"
            "CREATE INDEX _Resource_Metadata_ViewedBy_ResourceId_Index ON _Resource_Metadata_ViewedBy (ResourceId);"
            "CREATE INDEX _Resource_Metadata_ViewedBy_Value_Index ON _Resource_Metadata_ViewedBy (Value);"
            "CREATE TABLE _Resource_Metadata(Id text PRIMARY KEY, ParentId text, ResourceType text, New INTEGER);"
            "CREATE INDEX _Resource_Metadata_ParentId_Index ON _Resource_Metadata (ParentId);"
            "CREATE INDEX _Resource_Metadata_ResourceType_Index ON _Resource_Metadata (ResourceType);");
  // A derived type: only its own elements, its "index" annotation.
  EXPECT_EQ(Create("_File", mGrammars->Type("File")),
            "CREATE TABLE _File(Id text PRIMARY KEY, Hash TEXT, Size INTEGER, MimeType TEXT, "
            "OriginalExtension TEXT, OriginMimeType TEXT, OriginURI TEXT);"
            "CREATE INDEX _File_Hash_Index ON _File (Hash);");
}

// _List shows Id alone because its element Item is multi-valued and lives in _List_Item. The
// queries pick one example of each kind: an index, a main table, a side table and a BLOB column.
TEST_F(SqlGeneratorTest, EveryTableOfTheGrammarSetIsMadeInTheFile) {
  CreateAll();
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name='_File_Hash_Index';"), "1\n");
  EXPECT_EQ(Cli("SELECT name FROM pragma_table_info('_List');"), "Id\n");
  EXPECT_EQ(Cli("SELECT name FROM pragma_table_info('_List_Item');"), "ResourceId\nValue\n");
  EXPECT_EQ(Cli("SELECT type FROM pragma_table_info('_Image') WHERE name='Thumbnail';"), "BLOB\n");
}


// The wanted _File columns, in the generator's order.
const char kFileColumns[] =
    "Id text PRIMARY KEY, Hash TEXT, Size INTEGER, MimeType TEXT, OriginalExtension TEXT, OriginMimeType TEXT, "
    "OriginURI TEXT";
// What a rebuild emits once the old table is renamed. SQLite keeps an index with its renamed table
// and wants index names unique in the database, so an existing _File_Hash_Index has to be dropped
// before this text can create it again.
const char kFileCreate[] =
    "CREATE TABLE _File(Id text PRIMARY KEY, Hash TEXT, Size INTEGER, MimeType TEXT, OriginalExtension TEXT, "
    "OriginMimeType TEXT, OriginURI TEXT);CREATE INDEX _File_Hash_Index ON _File (Hash);";
// The SELECT names its columns because the old table may have them in another order or have more
// of them. The INSERT names none, so the list must follow the column order of kFileCreate exactly.
const char kFileCopy[] =
    "INSERT INTO _File SELECT Id, Hash, Size, MimeType, OriginalExtension, OriginMimeType, OriginURI FROM "
    "OVTMP_File;";

// The comparison has three outcomes. Matching columns and indexes give an empty text, matching
// columns with other indexes give only CREATE INDEX or DROP INDEX, and any difference in the
// columns gives a rebuild: drop the indexes, rename to OVTMP_File, create, copy.
TEST_F(SqlGeneratorTest, AnExistingTableStaysIsCompletedOrIsRebuilt) {
  struct Case {
    const char* name;
    std::string existing;  // the file's _File before the comparison
    std::string expected;  // what UpdateTable emits
  };
  const std::string index = "CREATE INDEX _File_Hash_Index ON _File (Hash);";
  // Column order and the case of names and types don't count, but the declared type name does:
  // BIGINT forces a rebuild although SQLite gives it the same affinity as INTEGER. That case
  // starts without an index, so its expected text has no DROP INDEX. For a missing column the copy
  // selects null in its place, as for OriginURI in the last case.
  const Case cases[] = {
      {"same columns in another order",
       "CREATE TABLE _File(Size INTEGER, OriginURI TEXT, Id text PRIMARY KEY, Hash TEXT, MimeType TEXT, "
       "OriginalExtension TEXT, OriginMimeType TEXT);" + index,
       ""},
      {"declared types in another case",
       "CREATE TABLE _File(ID Text PRIMARY KEY, hash text, Size integer, MimeType TEXT, OriginalExtension TEXT, "
       "OriginMimeType TEXT, OriginURI TEXT);" + index,
       ""},
      {"a missing index", std::string("CREATE TABLE _File(") + kFileColumns + ");", index},
      {"a superfluous index",
       std::string("CREATE TABLE _File(") + kFileColumns + ");" + index +
           "CREATE INDEX _File_Size_Index ON _File (Size);",
       "DROP INDEX _File_Size_Index;"},
      {"one extra column",
       std::string("CREATE TABLE _File(") + kFileColumns + ", Extra TEXT);" + index,
       std::string("DROP INDEX _File_Hash_Index;ALTER TABLE _File RENAME TO OVTMP_File;") + kFileCreate + kFileCopy},
      {"BIGINT is no INTEGER",
       "CREATE TABLE _File(Id text PRIMARY KEY, Hash TEXT, Size BIGINT, MimeType TEXT, OriginalExtension TEXT, "
       "OriginMimeType TEXT, OriginURI TEXT);",
       std::string("ALTER TABLE _File RENAME TO OVTMP_File;") + kFileCreate + kFileCopy},
      {"a missing column",
       "CREATE TABLE _File(Id text PRIMARY KEY, Hash TEXT, Size INTEGER, MimeType TEXT, OriginalExtension TEXT, "
       "OriginMimeType TEXT);" + index,
       std::string("DROP INDEX _File_Hash_Index;ALTER TABLE _File RENAME TO OVTMP_File;") + kFileCreate +
           "INSERT INTO _File SELECT Id, Hash, Size, MimeType, OriginalExtension, OriginMimeType, null FROM "
           "OVTMP_File;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // OVTMP_File has to go as well. A rebuild leaves it behind, and the emitted text doesn't drop
    // it, so the rename of the next rebuild would fail on the existing name. SQLite drops the
    // indexes together with their table.
    ASSERT_EQ(dbtest::RunSql(mConnection, "DROP TABLE IF EXISTS _File;DROP TABLE IF EXISTS OVTMP_File;" + c.existing,
                             {}, &error), NS_OK) << error;
    nsCOMPtr<ovIDatabaseTableInfo> table = Reflect("_File");
    ASSERT_TRUE(table);
    // The columns are named so that one statement fits every shape in the cases, whatever the
    // order or number of columns. SQLite ignores case in names, so it also fits the table that
    // declares ID and hash.
    ASSERT_EQ(dbtest::RunSql(mConnection, "INSERT INTO _File (Id, Hash) VALUES ('f1', 'h1');", {}, &error), NS_OK);
    const std::string sql = Update("_File", mGrammars->Type("File"), table);
    EXPECT_EQ(sql, c.expected);
    // The text runs on the file and keeps the row.
    ASSERT_EQ(dbtest::RunSql(mConnection, sql, {}, &error), NS_OK) << error;
    EXPECT_EQ(Cli("SELECT Id || '|' || Hash FROM _File;"), "f1|h1\n");
    // SQLite makes an index of its own for the text primary key and stores it with a null sql, so
    // "sql NOT NULL" leaves just the declared ones. After a rebuild the old table's entries carry
    // the tbl_name OVTMP_File and don't match either.
    EXPECT_EQ(Cli("SELECT name FROM sqlite_master WHERE tbl_name='_File' AND type='index' AND sql NOT NULL;"),
              "_File_Hash_Index\n");
    // Compared once: a second comparison emits nothing.
    EXPECT_EQ(Update("_File", mGrammars->Type("File"), table), "");
  }
}

// A rebuild copies only wanted columns, so the values of Legacy would be lost if the renamed table
// were dropped. The test holds the generator to leaving OVTMP_File in the file with its rows
// complete.
TEST_F(SqlGeneratorTest, ARebuiltTableKeepsTheDroppedColumnsInItsCopy) {
  CreateAll();
  std::string error;
  ASSERT_EQ(dbtest::RunSql(mConnection,
                           "DROP TABLE _File;CREATE TABLE _File(Id text PRIMARY KEY, Hash TEXT, Legacy TEXT);"
                           "CREATE INDEX _File_Hash_Index ON _File (Hash);"
                           "INSERT INTO _File VALUES ('a', 'ha', 'old a');INSERT INTO _File VALUES ('b', 'hb', 'old b');",
                           {}, &error), NS_OK) << error;
  mInfo->AddTable(nullptr, nsCString("_File_Metadata_DownloadedBy"), PR_FALSE);
  const std::string sql = Update("_File", mGrammars->Type("File"), Reflect("_File"));
  ASSERT_EQ(dbtest::RunSql(mConnection, sql, {}, &error), NS_OK) << error << "\n" << sql;
  // quote() prints a null as the word NULL, where a bare column would print as nothing and look
  // like an empty text. Size was not in the old table, so both rows must have null there.
  EXPECT_EQ(Cli("SELECT Id, Hash, quote(Size) FROM _File ORDER BY Id;"), "a|ha|NULL\nb|hb|NULL\n");
  EXPECT_EQ(Cli("SELECT Legacy FROM OVTMP_File ORDER BY Id;"), "old a\nold b\n");
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

// For side tables the generator goes by what ovDatabaseInfo knows of them, not by the file. The
// test therefore has to enter _List_Item and its remaining index in mInfo by hand.
TEST_F(SqlGeneratorTest, SideTablesAreMadeOrCompletedButNotCompared) {
  std::string error;
  ASSERT_EQ(dbtest::RunSql(mConnection, Create("_List", mGrammars->Type("List")), {}, &error), NS_OK) << error;
  // The side table exists but lost its value index.
  ASSERT_EQ(dbtest::RunSql(mConnection, "DROP INDEX _List_Item_Value_Index;", {}, &error), NS_OK);
  ASSERT_EQ(mInfo->AddTable(nullptr, nsCString("_List_Item"), PR_FALSE), NS_OK);
  nsCOMPtr<ovIDatabaseTableInfo> side;
  ASSERT_EQ(mInfo->GetTable(nsCString("_List_Item"), getter_AddRefs(side)), NS_OK);
  // Index infos are matched by name. With the ResourceId index entered and the Value index left
  // out, the generator has just the second one to create.
  side->AddIndex(new ovDatabaseIndexInfo(nsCString("_List_Item_ResourceId_Index")));
  EXPECT_EQ(Update("_List", mGrammars->Type("List"), Reflect("_List")),
            "CREATE INDEX _List_Item_Value_Index ON _List_Item (Value);");
  // Without the side table it is created whole.
  nsCOMPtr<ovDatabaseInfo> empty = new ovDatabaseInfo();
  // This generator's info knows no table, so it emits _List_Item in full although the file has
  // one. The text is only compared; running it here would fail on the existing table.
  ovSqlGenerator fresh(empty, mGrammars->Utils());
  fresh.SetDescriptionManager(mGrammars->Manager());
  nsCString sql;
  ASSERT_EQ(fresh.UpdateTable(nsCString("_List"), Reflect("_List"), mGrammars->Type("List"), sql), NS_OK);
  EXPECT_STREQ(sql.get(),
               "CREATE TABLE _List_Item (ResourceId text, Value TEXT);"
               "CREATE INDEX _List_Item_ResourceId_Index ON _List_Item (ResourceId);"
               "CREATE INDEX _List_Item_Value_Index ON _List_Item (Value);");
}

// A File with metadata and two torrent children, stored and removed.
class SqlGeneratorRowsTest : public SqlGeneratorTest {
 protected:
  // A failed ASSERT in the base SetUp returns from that function alone, so the failure has to be
  // asked for before the grammars and the connection are used. Metadata and children hang on
  // mFileResource, and the tests pass only that one resource to the generator.
  void SetUp() override {
    SqlGeneratorTest::SetUp();
    if (HasFatalFailure()) return;
    CreateAll();
    mFileResource = new dbtest::TestResource("ovelandi:1:2:7", mGrammars->Type("File"));
    mMetadata = new dbtest::TestResource("ovelandi:1:2:7#metadata", mGrammars->MetadataType("File_Metadata"));
    mFileResource->SetMetadata(mMetadata);
    mChild1 = new dbtest::TestResource("ovelandi:1:2:8", mGrammars->Type("TorrentInfo"));
    mChild2 = new dbtest::TestResource("ovelandi:1:2:9", mGrammars->Type("TorrentInfo"));
    mCache->AddChild(mFileResource, mChild1);
    mCache->AddChild(mFileResource, mChild2);
    // A stale cached "Id" must not reach the rows.
    mCache->Set(mFileResource, "Id", "stale");
    mCache->Set(mFileResource, "Name", "x');DROP TABLE _Resource;--");
    // The literal is split because a, b and c are hex digits and would be read as part of the
    // escape. The bytes are not valid UTF-8, which shows whether a text is passed on unchanged.
    mCache->Set(mFileResource, "Hash", std::string("\xff" "abc", 4));
    mCache->Set(mFileResource, "Size", "42");
    mCache->Set(mMetadata, "ReceiveStatus", "2048");
    // Values of a multi-valued element are cached as name^index, counted from 0. Index 2 is left
    // out on purpose, so "peer d" at 3 must not be stored.
    mCache->Set(mMetadata, "DownloadedBy^0", "peer a");
    mCache->Set(mMetadata, "DownloadedBy^1", "peer b");
    mCache->Set(mMetadata, "DownloadedBy^3", "peer d");
    // The length is given because the value has a zero byte in the middle; without it the string
    // would end after the first byte. The second child gets no InfoHash at all, to cover the
    // missing value.
    mCache->Set(mChild1, "InfoHash", std::string("\x01\x00\xff", 3));
    mCache->Set(mChild2, "TrackerURL", "http://tracker.example/announce");
  }
  nsCOMPtr<dbtest::TestResource> mFileResource, mMetadata, mChild1, mChild2;
};

// One call covers the whole tree: the resource from base type to derived type, its metadata in the
// same order followed by the side rows, then the children. The children's rows name the file as
// their ParentId.
TEST_F(SqlGeneratorRowsTest, InsertResourceWritesEveryLevelInOrderWithTypedParameters) {
  nsCString sql;
  ovSqlParameters params;
  ASSERT_EQ(mGenerator->InsertResource(mFileResource, nsCString(""), sql, params), NS_OK);
  // Splitting at ';' works only while no value stands in the text. The cached Name contains a
  // semicolon, so if it were written into the SQL there would be extra pieces and the list of
  // targets would not match.
  std::vector<std::string> statements = dbtest::Split(sql.get(), ';');
  std::vector<std::string> targets;
  // Cuts each statement down to its table. Most have a column list, so " (" comes first; side
  // table inserts read "INSERT INTO _File_Metadata_DownloadedBy VALUES(?, ?)", where " (" isn't
  // found and the position of " VALUES" is the smaller one.
  for (auto& s : statements) targets.push_back(s.substr(0, std::min(s.find(" ("), s.find(" VALUES"))));
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "INSERT INTO _Resource", "INSERT INTO _File", "INSERT INTO _Resource_Metadata",
                         "INSERT INTO _File_Metadata", "INSERT INTO _File_Metadata_DownloadedBy",
                         "INSERT INTO _File_Metadata_DownloadedBy", "INSERT INTO _TorrentInfo",
                         "INSERT INTO _TorrentInfo"}));
  // No value in the text: the type name is bound too.
  EXPECT_EQ(sql.Find("File'"), -1);
  EXPECT_EQ(sql.Find("peer"), -1);
  std::string error;
  ASSERT_EQ(dbtest::RunSql(mConnection, sql.get(), params, &error), NS_OK) << error;
  EXPECT_EQ(Cli("SELECT Id, ResourceType, Name FROM _Resource;"), "ovelandi:1:2:7|File|x');DROP TABLE _Resource;--\n");
  // typeof shows the stored class, not the declared one. Hash must stay a text in spite of its
  // first byte 0xFF, and Size, cached as the string "42", must end up as an integer.
  EXPECT_EQ(Cli("SELECT Id, typeof(Hash), hex(Hash), Size, typeof(Size) FROM _File;"),
            "ovelandi:1:2:7|text|FF616263|42|integer\n");
  EXPECT_EQ(Cli("SELECT Id, ParentId, ResourceType FROM _Resource_Metadata;"),
            "ovelandi:1:2:7#metadata|ovelandi:1:2:7|File_Metadata\n");
  EXPECT_EQ(Cli("SELECT ReceiveStatus FROM _File_Metadata;"), "2048\n");
  // The scan stops at the first missing index.
  EXPECT_EQ(Cli("SELECT ResourceId, Value FROM _File_Metadata_DownloadedBy ORDER BY Value;"),
            "ovelandi:1:2:7#metadata|peer a\novelandi:1:2:7#metadata|peer b\n");
  // The zero byte inside the first hash must survive, giving 0100FF. The second child has no
  // InfoHash, and its column must hold an empty blob, since typeof would answer "null" for a null.
  EXPECT_EQ(Cli("SELECT Id, ParentId, typeof(InfoHash), hex(InfoHash) FROM _TorrentInfo ORDER BY Id;"),
            "ovelandi:1:2:8|ovelandi:1:2:7|blob|0100FF\novelandi:1:2:9|ovelandi:1:2:7|blob|\n");
}

// DeleteResource gets the file resource alone and has to find the rows of its base types,
// metadata, side tables and children itself. The tables held nothing else, so every count must be
// 0.
TEST_F(SqlGeneratorRowsTest, DeleteResourceLeavesNoRowOfTheResourceInAnyTable) {
  nsCString sql;
  ovSqlParameters params;
  ASSERT_EQ(mGenerator->InsertResource(mFileResource, nsCString(""), sql, params), NS_OK);
  std::string error;
  ASSERT_EQ(dbtest::RunSql(mConnection, sql.get(), params, &error), NS_OK) << error;
  sql.Truncate();
  params.clear();
  ASSERT_EQ(mGenerator->DeleteResource(mFileResource, sql, params), NS_OK);
  ASSERT_EQ(dbtest::RunSql(mConnection, sql.get(), params, &error), NS_OK) << error;
  for (auto& [table, type] : mGrammars->AllTypes()) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Cli("SELECT count(*) FROM " + table + ";"), "0\n");
  }
  // AllTypes lists the tables of types, while a side table belongs to an element, so it needs a
  // check of its own.
  EXPECT_EQ(Cli("SELECT count(*) FROM _File_Metadata_DownloadedBy;"), "0\n");
}

TEST_F(SqlGeneratorRowsTest, ValueStatementsBindForTheirElement) {
  nsCOMPtr<ovIResourceDesc> image = restest::Desc(mGrammars->Manager(), "Image");
  ASSERT_TRUE(image);
  nsCOMPtr<nsISchemaElement> thumbnail, width;
  ASSERT_EQ(image->GetPropertyElement(nsCString("Thumbnail"), getter_AddRefs(thumbnail)), NS_OK);
  nsCString sql;
  ovSqlParameters params;
  // The parameters follow the question marks, not the arguments: the new value is params[0] and
  // the id is params[1]. The kind comes from the element, so Thumbnail is bound as a BLOB and the
  // id as TEXT.
  ASSERT_EQ(mGenerator->UpdateValue(nsCString("Image"), nsCString("i1"), thumbnail, nsCString("Thumbnail"),
                                    nsCString("\xff\x01"), sql, params), NS_OK);
  EXPECT_STREQ(sql.get(), "UPDATE _Image SET Thumbnail=? WHERE Id=?;");
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].kind, ovSqlParameter::BLOB);
  EXPECT_EQ(params[1].kind, ovSqlParameter::TEXT);
  EXPECT_STREQ(params[1].value.get(), "i1");

  nsCOMPtr<ovIResourceDesc> list = restest::Desc(mGrammars->Manager(), "List");
  nsCOMPtr<nsISchemaElement> item;
  ASSERT_EQ(list->GetPropertyElement(nsCString("Item"), getter_AddRefs(item)), NS_OK);
  sql.Truncate();
  params.clear();
  ASSERT_EQ(mGenerator->InsertValue(nsCString("List"), nsCString("l1"), item, nsCString("\xff" "x"), sql, params),
            NS_OK);
  // sql and params are not emptied after InsertValue, and this call appends to both. The insert
  // therefore owns params 0 and 1 and the delete owns 2 and 3, in the order of the statements.
  ASSERT_EQ(mGenerator->DeleteValue(nsCString("List"), nsCString("l1"), item, nsCString("Item"), nsCString("y"), sql,
                                    params), NS_OK);
  EXPECT_STREQ(sql.get(), "INSERT INTO _List_Item VALUES(?, ?);DELETE FROM _List_Item WHERE ResourceId=? AND Value=?;");
  ASSERT_EQ(params.size(), 4u);
  // A text stays a text whatever its first byte.
  EXPECT_EQ(params[1].kind, ovSqlParameter::TEXT);
  EXPECT_EQ(params[1].value.Length(), 2u);
  // Names that are no identifier never reach the text.
  sql.Truncate();
  EXPECT_EQ(mGenerator->UpdateValue(nsCString("Image;DROP TABLE _Resource"), nsCString("i1"), nullptr,
                                    nsCString("Name"), nsCString("v"), sql, params), NS_ERROR_INVALID_ARG);
  // Type and element are valid here and only the name "Item--" is not, so the error must come from
  // checking the name.
  EXPECT_EQ(mGenerator->DeleteValue(nsCString("List"), nsCString("l1"), item, nsCString("Item--"), nsCString("y"), sql,
                                    params), NS_ERROR_INVALID_ARG);
  // A refused call must not leave a partial statement behind, since callers gather several
  // statements in one string.
  EXPECT_STREQ(sql.get(), "");
}

// A map answers for a type and its bases together. Asked about Image, it knows Hash, which is a
// column of _File, and Name, which is a column of _Resource.
TEST_F(SqlGeneratorTest, PropertyMapsClimbToTheBaseType) {
  ovSqlPropertyMap* map = nullptr;
  ASSERT_EQ(mGenerator->GetPropertyMap(mGrammars->Type("Image"), &map), NS_OK);
  ASSERT_TRUE(map);
  struct Case { const char* name; bool column; const char* multiOwner; };
  const Case cases[] = {{"Thumbnail", true, nullptr}, {"Hash", true, nullptr}, {"Name", true, nullptr},
                        {"Id", true, nullptr},         {"Nothing", false, nullptr}};
  for (const Case& c : cases) {
    PRBool column = PR_FALSE;
    EXPECT_EQ(map->IsColumn(nsCString(c.name), &column), NS_OK);
    EXPECT_EQ(bool(column), c.column) << c.name;
    nsCOMPtr<nsISchemaComplexType> owner;
    // Single-valued and unknown names get the same answer, so this result alone doesn't tell
    // whether a name exists; IsColumn does.
    EXPECT_EQ(map->GetMultiValuedOwner(nsCString(c.name), getter_AddRefs(owner)), NS_ERROR_NOT_AVAILABLE) << c.name;
  }
  ovSqlPropertyMap* metadata = nullptr;
  ASSERT_EQ(mGenerator->GetPropertyMap(mGrammars->MetadataType("File_Metadata"), &metadata), NS_OK);
  struct Owner { const char* name; const char* owner; };
  const Owner owners[] = {{"DownloadedBy", "File_Metadata"}, {"SharedBy", "Resource_Metadata"},
                          {"ViewedBy", "Resource_Metadata"}};
  for (const Owner& o : owners) {
    nsCOMPtr<nsISchemaComplexType> owner;
    // The owner is the type that declares the element, and its name leads to the side table:
    // DownloadedBy is kept in _File_Metadata_DownloadedBy, but SharedBy of the same metadata in
    // _Resource_Metadata_SharedBy.
    ASSERT_EQ(metadata->GetMultiValuedOwner(nsCString(o.name), getter_AddRefs(owner)), NS_OK) << o.name;
    nsCString name;
    ovSqlGenerator::TypeName(owner, name);
    EXPECT_STREQ(name.get(), o.owner);
    // Starts as true so that the check below fails unless IsColumn really writes false.
    PRBool column = PR_TRUE;
    metadata->IsColumn(nsCString(o.name), &column);
    EXPECT_FALSE(column) << o.name;
  }
  // Child types by qualified name, also the base type's.
  ovSqlPropertyMap* file = nullptr;
  ASSERT_EQ(mGenerator->GetPropertyMap(mGrammars->Type("Image"), &file), NS_OK);
  nsCOMPtr<nsISchemaComplexType> child;
  EXPECT_EQ(file->GetChildType(nsCString("{" OV_RESOURCE_NS "}TorrentInfo"), getter_AddRefs(child)), NS_OK);
  EXPECT_TRUE(child);
  EXPECT_EQ(file->GetChildType(nsCString("{" OV_RESOURCE_NS "}Nothing"), getter_AddRefs(child)),
            NS_ERROR_NOT_AVAILABLE);
  // One map per type.
  ovSqlPropertyMap* again = nullptr;
  ASSERT_EQ(mGenerator->GetPropertyMap(mGrammars->Type("Image"), &again), NS_OK);
  EXPECT_EQ(again, map);
}

// Last in this program: its extension types join the schema cache.
class SqlGeneratorExtensionTest : public SqlGeneratorTest {};

TEST_F(SqlGeneratorExtensionTest, NamesThatAreNoIdentifierChangeNothing) {
  mGrammars = std::make_unique<Grammars>(std::vector<std::pair<std::string, std::string>>{
      {"Dashed.rng", restest::ResourceGrammar("<d:Title>Dashed</d:Title><start><element name=\"Odd-Type\">"
                                              "<element name=\"Body\"><data type=\"string\"/></element>"
                                              "</element></start>")},
      {"Odd.rng", restest::ResourceGrammar("<d:Title>Odd</d:Title><start><element name=\"Odd\">"
                                           "<element name=\"Order\"><data type=\"string\"/></element>"
                                           "<element name=\"a-b\"><data type=\"string\"/></element>"
                                           "<element name=\"Fine\"><data type=\"string\"/></element>"
                                           "</element></start>")}});
  ASSERT_EQ(mGrammars->Result(), NS_OK);
  // The generator from SetUp was built on the Utils and Manager of the grammar set just replaced,
  // so a new one is needed to see the added types.
  mGenerator = std::make_unique<ovSqlGenerator>(mInfo, mGrammars->Utils());
  mGenerator->SetDescriptionManager(mGrammars->Manager());
  ASSERT_TRUE(mGrammars->Type("Odd-Type"));
  ASSERT_TRUE(mGrammars->Type("Odd"));
  // A type whose own name is no identifier gets no table. That is no error: Create expects NS_OK,
  // and the text is simply empty.
  EXPECT_EQ(Create("_Odd-Type", mGrammars->Type("Odd-Type")), "");
  // Order is a keyword and a-b has a dash, so both columns are left out while Fine and the table
  // itself stay.
  EXPECT_EQ(Create("_Odd", mGrammars->Type("Odd")), "CREATE TABLE _Odd(Id text PRIMARY KEY, ResourceType text, "
                                                      "Fine TEXT);CREATE INDEX _Odd_ResourceType_Index ON _Odd "
                                                      "(ResourceType);");
  // Their rows leave the odd names out as well.
  nsCOMPtr<dbtest::TestResource> odd = new dbtest::TestResource("ovelandi:1:1:1", mGrammars->Type("Odd"));
  mCache->Set(odd, "Order", "x");
  mCache->Set(odd, "a-b", "y");
  mCache->Set(odd, "Fine", "z");
  nsCString sql;
  ovSqlParameters params;
  ASSERT_EQ(mGenerator->InsertResource(odd, nsCString(""), sql, params), NS_OK);
  EXPECT_STREQ(sql.get(), "INSERT INTO _Odd (ResourceType, Fine) VALUES (?, ?);");
  nsCOMPtr<dbtest::TestResource> dashed = new dbtest::TestResource("ovelandi:1:1:2", mGrammars->Type("Odd-Type"));
  sql.Truncate();
  // Without a table there is nothing to insert, so the call succeeds with an empty text, in line
  // with CreateTable.
  ASSERT_EQ(mGenerator->InsertResource(dashed, nsCString(""), sql, params), NS_OK);
  EXPECT_STREQ(sql.get(), "");
}

TEST_F(SqlGeneratorExtensionTest, AnIndexThatBecomesUniqueIsReplacedOnATableThatStays) {
  mGrammars = std::make_unique<Grammars>(std::vector<std::pair<std::string, std::string>>{
      {"Tagged.rng", restest::ResourceGrammar("<d:Title>Tagged</d:Title><start><element name=\"Tagged\">"
                                              "<element name=\"Code\"><e:index>unique</e:index>"
                                              "<data type=\"string\"/></element></element></start>")}});
  ASSERT_EQ(mGrammars->Result(), NS_OK);
  mGenerator = std::make_unique<ovSqlGenerator>(mInfo, mGrammars->Utils());
  mGenerator->SetDescriptionManager(mGrammars->Manager());
  std::string error;
  ASSERT_EQ(dbtest::RunSql(mConnection,
                           "CREATE TABLE _Tagged(Id text PRIMARY KEY, ResourceType text, Code TEXT);"
                           "CREATE INDEX _Tagged_ResourceType_Index ON _Tagged (ResourceType);"
                           "CREATE INDEX _Tagged_Code_Index ON _Tagged (Code);",
                           {}, &error), NS_OK) << error;
  const std::string sql = Update("_Tagged", mGrammars->Type("Tagged"), Reflect("_Tagged"));
  // A unique index ends in _Uniq and a plain one in _Index, so the change shows up as one missing
  // and one superfluous name. The columns are the same, so the table isn't rebuilt, and the new
  // index is created before the old one is dropped.
  EXPECT_EQ(sql, "CREATE UNIQUE INDEX _Tagged_Code_Uniq ON _Tagged (Code);DROP INDEX _Tagged_Code_Index;");
  ASSERT_EQ(dbtest::RunSql(mConnection, sql, {}, &error), NS_OK) << error;
  EXPECT_EQ(Cli("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='_Tagged' AND sql NOT NULL ORDER BY name;"),
            "_Tagged_Code_Uniq\n_Tagged_ResourceType_Index\n");
}

}  // namespace
