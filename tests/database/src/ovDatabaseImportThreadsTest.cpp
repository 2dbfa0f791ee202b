// Imports while other threads write and query the same database: four
// threads store and change Files, two query, one imports a folder again
// and again. Every write lands, every import is stored once and whole, and
// no query fails.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DatabaseImportFixture.h"
#include "nsISimpleEnumerator.h"
#include "ovIResourceQuery.h"

namespace {

using dbtest::DatabaseImportTest;

// Runs seven threads against one database, joins them all, then compares table counts with totals
// worked out from the constants, so the result does not depend on how the threads interleave.
TEST_F(DatabaseImportTest, ImportsRunBesideWritersAndQueries) {
  const std::string root = mFiles->Path() + "/shared";
  // Enough files that one Finish hands its rows over in several chunks.
  std::vector<std::string> tree = {"a.txt", "b.txt", "sub/c.txt", "sub/deeper/d.txt"};
  for (int i = 0; i < 600; ++i) tree.push_back("many/f" + std::to_string(i));
  MakeTree(root, tree);
  // One list per directory: the root, sub, sub/deeper and many. The 4 is kept by hand, so a new
  // directory in the tree must raise it; files follows the tree, here 604.
  const int files = int(tree.size()), lists = 4;
  constexpr int kWriters = 4, kPerWriter = 30, kImports = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> queries{0};
  auto fail = [&failures](const char* aWhat, nsresult aResult) {
    if (NS_FAILED(aResult)) {
      ++failures;
      ADD_FAILURE() << aWhat << " 0x" << std::hex << unsigned(aResult);
    }
  };

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The index is captured by value because the loop changes it while the thread runs. The other
    // locals are shared by reference, so every thread must be joined before the test returns.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        nsCOMPtr<ovIResource> file = NewFile("w" + std::to_string(w), "writer " + std::to_string(w) + "/" +
                                                                            std::to_string(i));
        if (!file) {
          // NewFile gives no result code, so a null file is counted through a fixed error, and the
          // rest of the round, which would dereference it, is skipped.
          fail("NewFile", NS_ERROR_FAILURE);
          continue;
        }
        fail("Persist", mSource->Persist(file));
        // Set after Persist, so this changes a resource already handed to the database; the
        // MimeType count at the end looks for it.
        fail("SetProperty", file->SetProperty(nsCString("MimeType"), nsCString("text/plain")));
        nsCOMPtr<ovIResource> metadata;
        fail("GetMetadata", file->GetMetadata(getter_AddRefs(metadata)));
        if (metadata) fail("AddValue", mSource->AddValue(metadata, nsCString("DownloadedBy"), nsCString("later")));
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&, r] {
      nsCOMPtr<ovIResourceDesc> desc = restest::Desc(mManager, r == 0 ? "File" : "FileList");
      while (!stop) {
        nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID);
        if (!query || NS_FAILED(query->SetItemDesc(desc))) {
          fail("query", NS_ERROR_FAILURE);
          break;
        }
        // The count is not compared with the rows read below, since a writer or the import may
        // store more between the two calls.
        PRInt64 count = 0;
        fail("CountQuery", mService->CountQuery(query, &count));
        nsCOMPtr<nsISimpleEnumerator> results;
        fail("ExecuteQuery", mService->ExecuteQuery(query, getter_AddRefs(results)));
        PRBool more = PR_FALSE;
        while (results && NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
          nsCOMPtr<nsISupports> next;
          fail("GetNext", results->GetNext(getter_AddRefs(next)));
          nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
          nsCString name;
          if (resource) fail("GetProperty", resource->GetProperty(nsCString("Name"), name));
        }
        ++queries;
      }
    });
  }
  std::thread importer([&] {
    for (int i = 0; i < kImports; ++i) fail("ImportFolder", ImportFolder(root));
  });

  // Readers stop only after the importer and the writers are joined, so queries keep running for
  // as long as anything is written.
  importer.join();
  for (auto& writer : writers) writer.join();
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(queries, 0);

  // The tree once, whatever ran beside it.
  EXPECT_EQ(Cli("SELECT count(*) FROM _FileList_Metadata WHERE SourceDirectory LIKE '" + root + "%';"),
            std::to_string(lists) + "\n");
  EXPECT_EQ(Count("_FileList"), lists);
  EXPECT_EQ(Count("_File"), kWriters * kPerWriter + files);
  // Each list but the root is an item of its parent, and each file an item of one list: 3 + 604 =
  // 607, even after eight imports.
  EXPECT_EQ(Count("_List_Item"), lists - 1 + files);
  EXPECT_EQ(Cli("SELECT count(*) FROM _File WHERE MimeType = 'text/plain';"), std::to_string(kWriters * kPerWriter) + "\n");
  // Each writer's file: its own value and the one added later.
  EXPECT_EQ(Count("_File_Metadata_DownloadedBy"), 2 * kWriters * kPerWriter + files);
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
