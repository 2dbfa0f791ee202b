// The SQL generator over the application's grammar set: DDL of new
// tables, the comparison with tables a real SQLite file holds, and the
// row statements with their parameters, run on that file and read back by
// the sqlite3 program.
#include <gtest/gtest.h>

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

class SqlGeneratorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(restest::RegisterResourceRows(), NS_OK); }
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
  void TearDown() override { gDataSource = nullptr; }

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
  nsCOMPtr<ovIDatabaseTableInfo> Reflect(const std::string& aTable) {
    nsCOMPtr<ovIDatabaseTableInfo> table;
    EXPECT_EQ(ovDatabaseReflectTable(mConnection, nsCString(aTable.c_str()), getter_AddRefs(table)), NS_OK);
    return table;
  }
  std::string Update(const std::string& aTable, nsISchemaComplexType* aType, ovIDatabaseTableInfo* aInfo) {
    nsCString sql;
    EXPECT_EQ(mGenerator->UpdateTable(nsCString(aTable.c_str()), aInfo, aType, sql), NS_OK) << aTable;
    return sql.get();
  }
  std::string Cli(const std::string& aSql) { return storagetest::Sqlite3(mFile, aSql); }

  corevalues::TempDir mDir;
  std::string mFile;
  std::unique_ptr<Grammars> mGrammars;
  nsCOMPtr<ovDatabaseInfo> mInfo;
  std::unique_ptr<ovSqlGenerator> mGenerator;
  nsCOMPtr<dbtest::TestCache> mCache;
  nsCOMPtr<mozIStorageConnection> mConnection;
};

TEST(SqlIdentifierTest, OnlyPlainNamesThatAreNoKeyword) {
  struct Case { const char* name; bool ok; };
  const Case cases[] = {{"_File", true}, {"Hash", true}, {"File_Metadata", true}, {"x1", true},
                        {"", false}, {"1x", false}, {"a b", false}, {"a-b", false}, {"x');DROP TABLE _Resource;--", false},
                        {"Select", false}, {"ORDER", false}, {"values", false}, {"Index", false},
                        {"caf\xc3\xa9", false}, {"a\"b", false}};
  for (const Case& c : cases) EXPECT_EQ(ovSqlIsIdentifier(nsCString(c.name)), c.ok) << c.name;
}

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

TEST_F(SqlGeneratorTest, NewTablesOfRootDerivedAndPlainTypes) {
  // Resource is described: no ParentId of the generator's own (its
  // ParentId is the schema's element); Resource_Metadata is plain.
  EXPECT_EQ(Create("_Resource", mGrammars->Type("Resource")),
            "CREATE TABLE _Resource(Id text PRIMARY KEY, ResourceType text, OwnerId TEXT, Created TEXT, "
            "Modified TEXT, Name TEXT, ParentId TEXT, Version INTEGER, Description TEXT, Creator TEXT);"
            "CREATE INDEX _Resource_ResourceType_Index ON _Resource (ResourceType);"
            "CREATE INDEX _Resource_OwnerId_Index ON _Resource (OwnerId);"
            "CREATE INDEX _Resource_ParentId_Index ON _Resource (ParentId);");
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

TEST_F(SqlGeneratorTest, EveryTableOfTheGrammarSetIsMadeInTheFile) {
  CreateAll();
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(Cli("SELECT count(*) FROM sqlite_master WHERE name='_File_Hash_Index';"), "1\n");
  EXPECT_EQ(Cli("SELECT name FROM pragma_table_info('_List');"), "Id\n");
  EXPECT_EQ(Cli("SELECT name FROM pragma_table_info('_List_Item');"), "ResourceId\nValue\n");
  EXPECT_EQ(Cli("SELECT type FROM pragma_table_info('_Image') WHERE name='Thumbnail';"), "BLOB\n");
}

}  // namespace
