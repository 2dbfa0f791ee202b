// Deleting by a query against deleting one resource, over the real
// resource stack (ResourceStoreFixture.h): the lists that held a deleted
// resource lose it as an item either way, in the file and in the cache.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ResourceStoreFixture.h"
#include "XmlTestSupport.h"
#include "ovIResourceList.h"
#include "ovIResourceQuery.h"

namespace {

class DatabaseServiceDeleteTest : public dbtest::ResourceStoreTest {};

TEST_F(DatabaseServiceDeleteTest, DeletedResourcesLeaveEveryListAsUnpersistLeavesThem) {
  struct Case {
    const char* name;
    std::function<nsresult()> remove;  // deletes the File "f2"
  };
  const Case cases[] = {
      {"Unpersist", [this] { return mSource->Unpersist(Load("f2")); }},
      {"DeleteQuery",
       [this] {
         nsCOMPtr<ovIResourceQuery> query = xmltest::Create<ovIResourceQuery>(OV_RESOURCEQUERY_CONTRACTID);
         nsresult rv = query->SetItemDesc(restest::Desc(mGrammars->Manager(), "File"));
         if (NS_FAILED(rv)) return rv;
         nsCOMPtr<ovIQueryClause> root;
         rv = query->GetRootClause(getter_AddRefs(root));
         if (NS_FAILED(rv)) return rv;
         rv = root->AddCondition(nsCString("Name"), OV_QUERY_EQUAL, nsCString("f2"));
         if (NS_FAILED(rv)) return rv;
         return mService->DeleteQuery(query);
       }},
  };
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row of every type's tables goes (the id counter stays).
    std::string empty;
    for (const std::string& table :
         dbtest::Split(Cli("SELECT name FROM sqlite_master WHERE type='table' AND name GLOB '_*' AND "
                           "name <> '_Unused_Resource_Id';"),
                       '\n'))
      if (!table.empty()) empty += "DELETE FROM " + table + ";";
    ASSERT_EQ(Cli(empty), "");
    for (const char* file : {"f1", "f2", "f3"}) StoreFile(file);
    StoreList("L1", {"f1", "f2"});
    StoreList("L2", {"f2", "f3", "f2"});
    StoreList("FL", {"f2"}, "FileList");
    // L1 stays live with its items cached, as a view that shows it.
    nsCOMPtr<ovIResourceList> live = do_QueryInterface(Load("L1"));
    ASSERT_TRUE(live);
    PRUint32 count = 0;
    ASSERT_EQ(live->GetCount(&count), NS_OK);
    ASSERT_EQ(count, 2u);

    ASSERT_EQ(c.remove(), NS_OK);
    const std::string items = Cli("SELECT ResourceId, Value FROM _List_Item ORDER BY ResourceId, Value;");
    EXPECT_EQ(items, "L1|f1\nL2|f3\n");
    EXPECT_EQ(Stored(), "FL L1 L2 f1 f3\n");
    if (first.empty()) first = items;
    EXPECT_EQ(items, first) << "both roads leave the same lists";
    ASSERT_EQ(live->GetCount(&count), NS_OK);
    EXPECT_EQ(count, 1u);
    nsCOMPtr<ovIResource> item;
    ASSERT_EQ(live->GetItem(0, getter_AddRefs(item)), NS_OK);
    nsCString id;
    ASSERT_EQ(item->GetId(id), NS_OK);
    EXPECT_STREQ(id.get(), "f1");
    // The next case stores its own objects of these ids.
    item = nullptr;
    live = nullptr;
  }
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
