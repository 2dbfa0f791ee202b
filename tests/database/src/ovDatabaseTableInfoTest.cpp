// Table, column and index information and the reflected schema's
// transaction of pending tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/src/ovDatabaseInfo.h"
#include "database/src/ovDatabaseTableInfo.h"
#include "nsISimpleEnumerator.h"

namespace {

// Collects the index names in the order the table's enumerator hands them out, so a test can check
// order as well as content. Failures are recorded with EXPECT because ASSERT would need a function
// returning void.
std::vector<std::string> IndexOrder(ovIDatabaseTableInfo* aTable) {
  std::vector<std::string> names;
  nsCOMPtr<nsISimpleEnumerator> each;
  EXPECT_EQ(aTable->GetIndexEnumerator(getter_AddRefs(each)), NS_OK);
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(each->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    EXPECT_EQ(each->GetNext(getter_AddRefs(next)), NS_OK);
    nsCOMPtr<ovIDatabaseIndexInfo> index = do_QueryInterface(next);
    nsCString name;
    index->GetName(name);
    names.emplace_back(name.get());
  }
  return names;
}

TEST(DatabaseTableInfoTest, NewTableIsEmptyAndNotCompared) {
  nsCOMPtr<ovIDatabaseTableInfo> table = new ovDatabaseTableInfo();
  // The out values start away from the expected ones, so a getter that returned NS_OK without
  // writing would fail the checks below.
  PRUint32 columns = 7, indexes = 7;
  PRBool checked = PR_TRUE;
  EXPECT_EQ(table->GetColumnCount(&columns), NS_OK);
  EXPECT_EQ(table->GetIndexCount(&indexes), NS_OK);
  EXPECT_EQ(table->GetChecked(&checked), NS_OK);
  EXPECT_EQ(columns, 0u);
  EXPECT_EQ(indexes, 0u);
  EXPECT_FALSE(checked);
  EXPECT_EQ(table->SetChecked(PR_TRUE), NS_OK);
  EXPECT_EQ(table->GetChecked(&checked), NS_OK);
  EXPECT_TRUE(checked);
}

TEST(DatabaseTableInfoTest, ColumnsByNameInAnyCaseWithLowerCasedTypes) {
  nsCOMPtr<ovIDatabaseTableInfo> table = new ovDatabaseTableInfo();
  // The third argument is what GetIndex on the column gives back: empty for Id, "true" for Size.
  ASSERT_EQ(table->AddColumn(new ovDatabaseColumnInfo(nsCString("Id"), nsCString("TEXT"), nsCString(""))), NS_OK);
  ASSERT_EQ(table->AddColumn(new ovDatabaseColumnInfo(nsCString("Size"), nsCString("INTEGER"), nsCString("true"))),
            NS_OK);
  struct Case { const char* ask; const char* name; const char* type; const char* index; };
  // No question uses the stored spelling. "ID" finds the column added as "Id": its name keeps the
  // case it was added with, while its type "TEXT" comes back as "text".
  const Case cases[] = {{"ID", "Id", "text", ""}, {"id", "Id", "text", ""}, {"size", "Size", "integer", "true"},
                        {"SIZE", "Size", "integer", "true"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ask);
    nsCOMPtr<ovIDatabaseColumnInfo> column;
    ASSERT_EQ(table->GetColumn(nsCString(c.ask), getter_AddRefs(column)), NS_OK);
    nsCString name, type, index;
    PRBool reserved = PR_TRUE;
    column->GetName(name);
    column->GetType(type);
    column->GetIndex(index);
    column->GetReserved(&reserved);
    EXPECT_STREQ(name.get(), c.name);
    EXPECT_STREQ(type.get(), c.type);
    EXPECT_STREQ(index.get(), c.index);
    EXPECT_FALSE(reserved);
  }
  nsCOMPtr<ovIDatabaseColumnInfo> missing;
  EXPECT_EQ(table->GetColumn(nsCString("Name"), getter_AddRefs(missing)), NS_ERROR_NOT_AVAILABLE);
  // A failed lookup hands back no object along with its error, and the count of 2 below shows that
  // asking did not add a column.
  EXPECT_FALSE(missing);
  PRUint32 count = 0;
  table->GetColumnCount(&count);
  EXPECT_EQ(count, 2u);
}

TEST(DatabaseTableInfoTest, IndexesReplaceByCaseAndRemove) {
  nsCOMPtr<ovIDatabaseTableInfo> table = new ovDatabaseTableInfo();
  // These names are added in alphabetical order, so the first check cannot tell order of adding
  // from sorting; the replacement below can.
  for (const char* name : {"_File_Hash_Index", "_File_ParentId_Index", "_File_Size_Index"})
    ASSERT_EQ(table->AddIndex(new ovDatabaseIndexInfo(nsCString(name))), NS_OK);
  EXPECT_EQ(IndexOrder(table), (std::vector<std::string>{"_File_Hash_Index", "_File_ParentId_Index",
                                                         "_File_Size_Index"}));
  // Same name in another case: replaced, and moved to the end.
  ASSERT_EQ(table->AddIndex(new ovDatabaseIndexInfo(nsCString("_FILE_HASH_INDEX"))), NS_OK);
  // The replacement would sort first by name but stands last, so the enumerator follows the order
  // of adding.
  EXPECT_EQ(IndexOrder(table), (std::vector<std::string>{"_File_ParentId_Index", "_File_Size_Index",
                                                         "_FILE_HASH_INDEX"}));
  PRUint32 count = 0;
  table->GetIndexCount(&count);
  EXPECT_EQ(count, 3u);

  // Removing an unknown name succeeds and changes nothing, so a caller need not look the index up
  // first.
  EXPECT_EQ(table->RemoveIndex(nsCString("no_such_index")), NS_OK);
  table->GetIndexCount(&count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(table->RemoveIndex(nsCString("_file_parentid_index")), NS_OK);
  EXPECT_EQ(IndexOrder(table), (std::vector<std::string>{"_File_Size_Index", "_FILE_HASH_INDEX"}));

  nsCOMPtr<ovIDatabaseIndexInfo> index;
  ASSERT_EQ(table->GetIndex(nsCString("_file_size_index"), getter_AddRefs(index)), NS_OK);
  PRBool used = PR_TRUE;
  index->GetUsed(&used);
  EXPECT_FALSE(used);
  // The flag is set through one pointer and read through another, found by a second lookup in a
  // different case. This holds only if both lookups reach the same stored state.
  index->SetUsed(PR_TRUE);
  nsCOMPtr<ovIDatabaseIndexInfo> again;
  ASSERT_EQ(table->GetIndex(nsCString("_File_Size_Index"), getter_AddRefs(again)), NS_OK);
  again->GetUsed(&used);
  EXPECT_TRUE(used);
  EXPECT_EQ(table->GetIndex(nsCString("_File_ParentId_Index"), getter_AddRefs(again)), NS_ERROR_NOT_AVAILABLE);
}

TEST(DatabaseTableInfoTest, IndexPredicatesAndNames) {
  struct Case { const char* column; const char* value; bool unique; bool indexed; const char* name; };
  // Id is unique whatever its value. Hash follows its value: "unique" makes it unique and indexed,
  // "true" only indexed, "yes" neither. OwnerId, ParentId and ResourceType are indexed even with
  // an empty value, but "ownerid" is not, so these names are matched by case, unlike the table's
  // lookups.
  const Case cases[] = {
      {"Id", "", true, true, "_T_Id_Uniq"},
      {"Id", "true", true, true, "_T_Id_Uniq"},
      {"Hash", "unique", true, true, "_T_Hash_Uniq"},
      {"Hash", "true", false, true, "_T_Hash_Index"},
      {"Hash", "", false, false, "_T_Hash_Index"},
      {"Hash", "yes", false, false, "_T_Hash_Index"},
      {"OwnerId", "", false, true, "_T_OwnerId_Index"},
      {"ParentId", "", false, true, "_T_ParentId_Index"},
      {"ResourceType", "", false, true, "_T_ResourceType_Index"},
      {"ownerid", "", false, false, "_T_ownerid_Index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + "/" + c.value);
    EXPECT_EQ(ovDatabaseIsUnique(nsCString(c.column), nsCString(c.value)), c.unique);
    EXPECT_EQ(ovDatabaseIsIndexed(nsCString(c.column), nsCString(c.value)), c.indexed);
    // The name joins table, column and a suffix chosen by uniqueness: "_T", "Hash" and "unique"
    // give "_T_Hash_Uniq". A name is built even for a column that is not indexed, so having one
    // does not mean that an index is wanted.
    EXPECT_STREQ(ovDatabaseIndexName(nsCString("_T"), nsCString(c.column), nsCString(c.value)).get(), c.name);
  }
}

TEST(DatabaseInfoTest, PendingTablesLiveOnlyUntilRollback) {
  nsCOMPtr<ovDatabaseInfo> info = new ovDatabaseInfo();
  nsCOMPtr<ovIDatabaseTableInfo> table;
  EXPECT_EQ(info->Reserved(), NS_ERROR_NOT_IMPLEMENTED);
  // No transaction is open, so this table is not pending and no later rollback removes it.
  ASSERT_EQ(info->AddTable(nullptr, nsCString("_Resource"), PR_FALSE), NS_OK);
  EXPECT_EQ(info->GetTable(nsCString("_RESOURCE"), getter_AddRefs(table)), NS_OK);

  EXPECT_EQ(info->RollbackTransaction(), NS_ERROR_FAILURE);
  EXPECT_EQ(info->CommitTransaction(), NS_ERROR_FAILURE);
  ASSERT_EQ(info->BeginTransaction(), NS_OK);
  // Transactions do not nest. The refused call leaves the first one open, as the rollback below
  // still succeeds.
  EXPECT_EQ(info->BeginTransaction(), NS_ERROR_FAILURE);
  ASSERT_EQ(info->AddTable(nullptr, nsCString("_File"), PR_FALSE), NS_OK);
  // A pending table can already be looked up before the commit.
  EXPECT_EQ(info->GetTable(nsCString("_file"), getter_AddRefs(table)), NS_OK);
  ASSERT_EQ(info->RollbackTransaction(), NS_OK);
  EXPECT_EQ(info->GetTable(nsCString("_file"), getter_AddRefs(table)), NS_ERROR_NOT_AVAILABLE);
  // The pointer held _File from the lookup above; getter_AddRefs releases it before the call, so a
  // failed lookup leaves null and not the old table.
  EXPECT_FALSE(table);

  ASSERT_EQ(info->BeginTransaction(), NS_OK);
  ASSERT_EQ(info->AddTable(nullptr, nsCString("_File"), PR_FALSE), NS_OK);
  ASSERT_EQ(info->CommitTransaction(), NS_OK);
  EXPECT_EQ(info->GetTable(nsCString("_File"), getter_AddRefs(table)), NS_OK);
  // A later rollback keeps what an earlier transaction committed.
  ASSERT_EQ(info->BeginTransaction(), NS_OK);
  ASSERT_EQ(info->RollbackTransaction(), NS_OK);
  EXPECT_EQ(info->GetTable(nsCString("_File"), getter_AddRefs(table)), NS_OK);

  // Reset also drops tables that were added outside a transaction.
  info->Reset();
  EXPECT_EQ(info->GetTable(nsCString("_Resource"), getter_AddRefs(table)), NS_ERROR_NOT_AVAILABLE);
}

}  // namespace
