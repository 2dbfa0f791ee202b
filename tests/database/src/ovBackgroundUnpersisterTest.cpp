// The background unpersister and the List adapter's deletion of a list
// with items, over the real resource stack (ResourceStoreFixture.h).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ResourceStoreFixture.h"
#include "ResourceServiceDoubles.h"
#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "database/src/ovBackgroundUnpersister.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "nsComponentManagerUtils.h"
#include "nsEnumeratorUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundUnpersister.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIResourceAdapter.h"
#include "ovIResourceList.h"
#include "ovIResourceQuery.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceFactory.h"
#include "resource/src/ovResourceServices.h"

namespace {

// Waits for the end of a run and keeps its condition and step count.
class FinishSink final : public ovIBackgroundProcessProgressSink {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64) override { return NS_OK; }
  NS_IMETHOD OnProgress(nsISupports*, nsISupports*, PRInt64, PRInt64) override {
    ++steps;
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports*, nsISupports*, nsresult aCondition) override {
    // Set under the mutex that Wait holds while it tests mDone, so an end reported between that
    // test and the sleep cannot be missed.
    std::lock_guard<std::mutex> lock(mMutex);
    mCondition = aCondition;
    mDone = true;
    mCv.notify_all();
    return NS_OK;
  }
  // The run's condition; NS_ERROR_NOT_AVAILABLE when it did not end.
  nsresult Wait(int aSeconds = 60) {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is tested before sleeping, so a run that ended before Wait was called returns
    // at once, and a spurious wakeup goes back to waiting.
    if (!mCv.wait_for(lock, std::chrono::seconds(aSeconds), [&] { return mDone; })) return NS_ERROR_NOT_AVAILABLE;
    return mCondition;
  }
  // Raised by the run and read by test threads, in one test while the run still goes on, so it is
  // atomic rather than guarded by mMutex.
  std::atomic<int> steps{0};

 private:
  ~FinishSink() = default;
  std::mutex mMutex;
  std::condition_variable mCv;
  bool mDone = false;
  nsresult mCondition = NS_OK;
};
NS_IMPL_ISUPPORTS(FinishSink, ovIBackgroundProcessProgressSink)

// The order in which resources are unpersisted (told before their rows go).
class OrderObserver final : public ovIDatabasePersistObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPersisted(ovIResource*) override { return NS_OK; }
  // Can come from the background thread while the test calls Ids, hence the lock here and the copy
  // handed out there.
  NS_IMETHOD OnUnpersisted(ovIResource* aResource) override {
    nsCString id;
    aResource->GetId(id);
    std::lock_guard<std::mutex> lock(mMutex);
    mIds.emplace_back(id.get());
    return NS_OK;
  }
  std::vector<std::string> Ids() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mIds;
  }

 private:
  ~OrderObserver() = default;
  std::mutex mMutex;
  std::vector<std::string> mIds;
};
NS_IMPL_ISUPPORTS(OrderObserver, ovIDatabasePersistObserver)

class BackgroundUnpersisterTest : public dbtest::ResourceStoreTest {
 protected:
  void SetUp() override {
    dbtest::ResourceStoreTest::SetUp();
    // An ASSERT in the base SetUp leaves only that function; without this check the code would go
    // on with an mSource that may not be set.
    if (HasFatalFailure()) return;
    mOrder = new OrderObserver();
    ASSERT_EQ(mSource->AddPersistObserver(mOrder), NS_OK);
  }
  void TearDown() override {
    // googletest calls TearDown even after a fatal failure in SetUp, so either pointer can still
    // be null here.
    if (mSource && mOrder) mSource->RemovePersistObserver(mOrder);
    dbtest::ResourceStoreTest::TearDown();
  }

  nsCOMPtr<ovIBackgroundUnpersister> NewUnpersister() {
    return xmltest::Create<ovIBackgroundUnpersister>(OV_BACKGROUNDUNPERSISTER_CONTRACTID);
  }
  // Starts a prepared unpersister on the background thread; its condition.
  nsresult Run(ovIBackgroundUnpersister* aUnpersister, FinishSink* aSink = nullptr) {
    // The sink is added before Start so that no step and no end goes unseen. The unpersister must
    // already be prepared, else AddProgressSink fails. A run that does not end gives
    // NS_ERROR_NOT_AVAILABLE once Wait's 60 seconds are over.
    nsRefPtr<FinishSink> sink = aSink ? aSink : new FinishSink();
    EXPECT_EQ(aUnpersister->AddProgressSink(sink), NS_OK);
    EXPECT_EQ(aUnpersister->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
    return sink->Wait();
  }

  nsRefPtr<OrderObserver> mOrder;
};

TEST_F(BackgroundUnpersisterTest, ListsAreDeletedWhenReachedBeforeTheirItems) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> lists;  // innermost first
    std::vector<std::string> files;
    std::vector<std::string> given;  // handed to the unpersister
    std::vector<std::string> order;  // of deletion
    std::string left;                // stored afterwards
  };
  // The expected order is breadth first: a deleted list's items go behind everything already
  // waiting. In the three-level case A leaves B and f2 waiting, B adds C and f1 behind f2, and C
  // names f1 again, which gives A, B, f2, C, f1 with f1 deleted once. An emptied store reads as a
  // lone newline.
  const std::vector<Case> cases = {
      {"a list that holds a list",
       {{"B", {"f3", "f4"}}, {"A", {"f1", "f2", "B"}}},
       {"f1", "f2", "f3", "f4", "f5"},
       {"A"},
       {"A", "f1", "f2", "B", "f3", "f4"},
       "f5\n"},
      {"plain resources and a list, in the order given",
       {{"L", {"f2"}}},
       {"f1", "f2", "f3"},
       {"f3", "L", "f1"},
       {"f3", "L", "f1", "f2"},
       "\n"},
      {"three levels, an item in two lists",
       {{"C", {"f1"}}, {"B", {"C", "f1"}}, {"A", {"B", "f2"}}},
       {"f1", "f2"},
       {"A"},
       {"A", "B", "f2", "C", "f1"},
       "\n"},
      {"an item id that is not stored is skipped",
       {{"A", {"f1", "ghost", "f2"}}},
       {"f1", "f2"},
       {"A"},
       {"A", "f1", "f2"},
       "\n"},
      {"an empty list", {{"A", {}}}, {"f1"}, {"A"}, {"A"}, "f1\n"},
      {"an empty enumerator", {}, {"f1"}, {}, {}, "f1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and reuse ids such as A and f1, so the rows of the case before
    // must go first.
    ASSERT_EQ(Cli("DELETE FROM _Resource; DELETE FROM _File; DELETE FROM _Resource_Metadata; DELETE FROM "
                  "_File_Metadata; DELETE FROM _File_Metadata_DownloadedBy; DELETE FROM _List; DELETE FROM "
                  "_List_Item;"),
              "");
    for (const std::string& file : c.files) StoreFile(file);
    for (const auto& [list, items] : c.lists) StoreList(list, items);
    nsCOMPtr<ovIBackgroundUnpersister> unpersister = NewUnpersister();
    ASSERT_TRUE(unpersister);
    // The observer lives for the whole test and keeps the ids of earlier cases; this marks where
    // the current case begins.
    const size_t before = mOrder->Ids().size();
    ASSERT_EQ(unpersister->UnpersistResources(Enumerate(c.given), PR_FALSE), NS_OK);
    nsRefPtr<FinishSink> sink = new FinishSink();
    EXPECT_EQ(Run(unpersister, sink), NS_OK);
    // One step for each resource really deleted: the list with the item "ghost" takes 3 steps, not
    // 4, and the empty enumerator ends with NS_OK after 0.
    EXPECT_EQ(sink->steps, int(c.order.size()));
    const std::vector<std::string> all = mOrder->Ids();
    EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), c.order);
    EXPECT_EQ(Stored(), c.left);
    // No row of a deleted resource is left anywhere.
    EXPECT_EQ(Count("_File") + Count("_File_Metadata") + Count("_Resource_Metadata"), 3 * Count("_Resource"));
    // The sums work because no case leaves a list behind, and a stored file has one row in each of
    // these tables. With f5 left, the three tables above add up to 3 * 1 and this one holds 1.
    EXPECT_EQ(Count("_File_Metadata_DownloadedBy"), Count("_Resource"));
    EXPECT_EQ(Count("_List") + Count("_List_Item"), 0);
  }
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

TEST_F(BackgroundUnpersisterTest, AQueryDeletesItsResultsOnly) {
  for (const char* id : {"f1", "f2", "f3"}) StoreFile(id);
  StoreList("L", {"f3"});
  nsCOMPtr<ovIResourceQuery> query = xmltest::Create<ovIResourceQuery>(OV_RESOURCEQUERY_CONTRACTID);
  // Restricts the results to files, so the list L is not a candidate even though it is stored
  // beside them.
  ASSERT_EQ(query->SetItemDesc(restest::Desc(mGrammars->Manager(), "File")), NS_OK);
  nsCOMPtr<ovIQueryClause> root;
  ASSERT_EQ(query->GetRootClause(getter_AddRefs(root)), NS_OK);
  ASSERT_EQ(root->AddCondition(nsCString("Name"), OV_QUERY_EQUAL, nsCString("f2")), NS_OK);
  nsCOMPtr<ovIBackgroundUnpersister> unpersister = NewUnpersister();
  ASSERT_EQ(unpersister->UnpersistQuery(query, PR_FALSE), NS_OK);
  // The query runs when the process starts, not before.
  StoreFile("f4");
  // The query matches on Name, not on the id: f4 was stored after UnpersistQuery and now carries
  // f2's name, so it has to go along with f2.
  ASSERT_EQ(Cli("UPDATE _Resource SET Name='f2' WHERE Id='f4';"), "");
  EXPECT_EQ(Run(unpersister), NS_OK);
  EXPECT_EQ(Stored(), "L f1 f3\n");
  // Neither L nor f3 matched, so the row that ties them together must have survived too.
  EXPECT_EQ(Cli("SELECT Value FROM _List_Item;"), "f3\n");
  EXPECT_EQ(mOrder->Ids(), (std::vector<std::string>{"f2", "f4"}));
}

TEST_F(BackgroundUnpersisterTest, PreparingAndControlRefuseWhatTheyCannotServe) {
  nsCOMPtr<nsISimpleEnumerator> empty = Enumerate({});
  nsCOMPtr<ovIResourceQuery> query = xmltest::Create<ovIResourceQuery>(OV_RESOURCEQUERY_CONTRACTID);
  {
    SCOPED_TRACE("before preparing");
    nsCOMPtr<ovIBackgroundUnpersister> fresh = NewUnpersister();
    nsRefPtr<FinishSink> sink = new FinishSink();
    // Until UnpersistQuery or UnpersistResources has succeeded there is no run to control, and
    // each of these calls must say so with an error instead of doing nothing quietly.
    EXPECT_EQ(fresh->Cancel(NS_ERROR_ABORT), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(fresh->Pause(), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(fresh->Resume(), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(fresh->AddProgressSink(sink), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(fresh->RemoveProgressSink(sink), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(fresh->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(fresh->UnpersistQuery(nullptr, PR_FALSE), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(fresh->UnpersistResources(nullptr, PR_FALSE), NS_ERROR_NULL_POINTER);
    // The same object seen through its process interface: unprepared, it has no progress to give,
    // and asking for the loop condition is an error rather than a plain "no more".
    nsCOMPtr<ovIBackgroundProcess> process = do_QueryInterface(fresh);
    ASSERT_TRUE(process);
    PRInt64 total = 0;
    EXPECT_EQ(process->GetProgress(&total), NS_ERROR_NOT_AVAILABLE);
    PRBool more = PR_TRUE;
    EXPECT_EQ(process->GetLoopCondition(&more), NS_ERROR_FAILURE);
  }
  // One deletion per object, whichever way it was prepared.
  using Prepare = std::function<nsresult(ovIBackgroundUnpersister*)>;
  const Prepare byQuery = [&](ovIBackgroundUnpersister* u) { return u->UnpersistQuery(query, PR_FALSE); };
  // The pairs below can share one query and one enumerator because no run is started here, so
  // nothing is read from the query, and the enumerator has nothing to use up.
  const Prepare byResources = [&](ovIBackgroundUnpersister* u) { return u->UnpersistResources(empty, PR_FALSE); };
  const struct {
    const char* name;
    Prepare first, second;
  } twice[] = {{"resources, resources", byResources, byResources},
               {"resources, query", byResources, byQuery},
               {"query, query", byQuery, byQuery},
               {"query, resources", byQuery, byResources}};
  for (const auto& c : twice) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIBackgroundUnpersister> unpersister = NewUnpersister();
    ASSERT_EQ(c.first(unpersister), NS_OK);
    // The refused second call must leave the first preparation in force. The Cancel below shows
    // it: on an unprepared object it would return NS_ERROR_NULL_POINTER, as checked above.
    EXPECT_EQ(c.second(unpersister), nsresult(0xC1F30002));
    EXPECT_EQ(unpersister->Cancel(NS_ERROR_ABORT), NS_OK);  // forwarded to the runner
  }
}

TEST_F(BackgroundUnpersisterTest, AFailedDeletionEndsTheRunAndKeepsTheRestStored) {
  for (const char* id : {"f1", "f2", "f3"}) StoreFile(id);
  StoreList("L", {"f1", "f2", "f3"});
  // SQLite itself refuses to delete f2: its transaction rolls back whole.
  ASSERT_EQ(Cli("CREATE TRIGGER keep_f2 BEFORE DELETE ON _File WHEN old.Id='f2' BEGIN SELECT RAISE(ABORT,'kept'); "
                "END;"),
            "");
  nsCOMPtr<ovIBackgroundUnpersister> unpersister = NewUnpersister();
  // Only L is handed over; f1, f2 and f3 are reached through it, in the list's order.
  ASSERT_EQ(unpersister->UnpersistResources(Enumerate({"L"}), PR_FALSE), NS_OK);
  EXPECT_TRUE(NS_FAILED(Run(unpersister)));
  // Each resource goes in a transaction of its own: L and f1 were already deleted and stay so, f2
  // is refused, and f3 is never reached because the run ends at the failure.
  EXPECT_EQ(Stored(), "f2 f3\n");
  // One row from each of the four tables, so 4 in all; a smaller sum would mean that part of f2's
  // deletion outlived the rollback.
  EXPECT_EQ(Count("_File", "Id='f2'") + Count("_Resource_Metadata", "Id='f2#metadata'") +
                Count("_File_Metadata", "Id='f2#metadata'") +
                Count("_File_Metadata_DownloadedBy", "ResourceId='f2#metadata'"),
            4);
  EXPECT_EQ(Count("_List") + Count("_List_Item") + Count("_File", "Id='f1'"), 0);
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

TEST_F(BackgroundUnpersisterTest, APausedRunDeletesNothingAndCancelEndsIt) {
  for (const char* id : {"f1", "f2"}) StoreFile(id);
  nsCOMPtr<ovIBackgroundUnpersister> unpersister = NewUnpersister();
  ASSERT_EQ(unpersister->UnpersistResources(Enumerate({"f1", "f2"}), PR_FALSE), NS_OK);
  nsRefPtr<FinishSink> sink = new FinishSink();
  ASSERT_EQ(unpersister->AddProgressSink(sink), NS_OK);
  // Paused before Start, so that the background thread has no moment in which to delete f1 first;
  // the 0 steps expected below depend on this order.
  ASSERT_EQ(unpersister->Pause(), NS_OK);
  ASSERT_EQ(unpersister->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
  // Cancelling must end a run that is still paused and pass this very condition to OnFinish;
  // otherwise Wait would time out with NS_ERROR_NOT_AVAILABLE.
  ASSERT_EQ(unpersister->Cancel(NS_ERROR_ABORT), NS_OK);
  EXPECT_EQ(sink->Wait(), NS_ERROR_ABORT);
  EXPECT_EQ(sink->steps, 0);
  EXPECT_EQ(Stored(), "f1 f2\n");
}

// The List adapter: the list's own rows go at once, its items in the
// background; when the list cannot be deleted nothing is.
TEST_F(BackgroundUnpersisterTest, TheListAdapterDeletesTheListAndThenItsItems) {
  std::vector<std::string> items;
  for (int i = 0; i < 25; ++i) {
    // Counting from 100 gives ids of equal width, f100 to f124, so their order as text is also the
    // order in which they were made.
    items.push_back("f" + std::to_string(100 + i));
    StoreFile(items.back());
  }
  StoreFile("other");
  {
    // The list keeps its query as a child (a table named after a keyword).
    nsCOMPtr<ovIResource> list = Make("L", "FileList");
    nsCOMPtr<ovIResource> query = Make("L-query", "Query");
    ASSERT_EQ(query->SetProperty(nsCString("ItemName"), nsCString("File")), NS_OK);
    ASSERT_EQ(list->AddChild(query), NS_OK);
    // Persisting the list stores its child query as well; the _Query row checked below, with L as
    // its parent, comes from this call.
    ASSERT_EQ(mSource->Persist(list), NS_OK);
    for (const std::string& item : items)
      ASSERT_EQ(mSource->AddValue(list, nsCString("Item"), nsCString(item.c_str())), NS_OK);
  }
  ASSERT_EQ(Cli("SELECT ParentId, ItemName FROM _Query;"), "L|File\n");
  nsCOMPtr<ovIResourceAdapter> adapter = do_CreateInstance(OV_RESOURCEADAPTER_CONTRACTID_PREFIX "List");
  ASSERT_TRUE(adapter);
  {
    SCOPED_TRACE("the list's deletion fails");
    // Refuses the list's own row in _List, so that the adapter fails at the list itself, before
    // any item's turn.
    ASSERT_EQ(Cli("CREATE TRIGGER keep_list BEFORE DELETE ON _List WHEN old.Id='L' BEGIN SELECT "
                  "RAISE(ABORT,'kept'); END;"),
              "");
    EXPECT_TRUE(NS_FAILED(adapter->Unpersist(Load("L"), PR_FALSE)));
    // 27 is the 25 items, "other" and L; the child query has its row in _Query and is not counted
    // here. All 25 item links must be intact as well.
    EXPECT_EQ(Count("_Resource"), 27);
    EXPECT_EQ(Count("_List_Item", "ResourceId='L'"), 25);
    ASSERT_EQ(Cli("DROP TRIGGER keep_list;"), "");
  }
  nsCOMPtr<ovIResource> list = Load("L");
  // Taken after the failed attempt, so whatever the observer was told during it stays out of the
  // comparison below.
  const size_t before = mOrder->Ids().size();
  ASSERT_EQ(adapter->Unpersist(list, PR_FALSE), NS_OK);
  // The list is gone when the call returns; its items follow.
  // Read through the service while the items go: the sqlite3 program's
  // read lock would make the service's next write fail busy.
  EXPECT_EQ(Select("SELECT (SELECT count(*) FROM _Resource WHERE Id='L') + (SELECT count(*) FROM _List) + "
                   "(SELECT count(*) FROM _List_Item) + (SELECT count(*) FROM _Query);"),
            std::vector<std::string>{"0"});
  // The adapter hands out no sink to wait on, so the end is found by polling until only "other" is
  // left.
  EXPECT_TRUE(Eventually([&] { return Select("SELECT count(*) FROM _Resource;") == std::vector<std::string>{"1"}; }));
  EXPECT_EQ(Stored(), "other\n");
  EXPECT_EQ(Count("_File_Metadata_DownloadedBy"), 1);
  // The observer must hear of the list first and then of its items in the order they were added,
  // the background part included.
  std::vector<std::string> expected{"L"};
  expected.insert(expected.end(), items.begin(), items.end());
  const std::vector<std::string> all = mOrder->Ids();
  EXPECT_EQ(std::vector<std::string>(all.begin() + long(before), all.end()), expected);
  // A resource that is no list: deleted by the data source alone.
  StoreFile("plain");
  // The count below is taken without polling, so for a plain resource the deletion has to be
  // complete when the call returns.
  EXPECT_EQ(adapter->Unpersist(Load("plain"), PR_FALSE), NS_OK);
  EXPECT_EQ(Count("_Resource", "Id='plain'"), 0);
}

// The deletion runs on the background thread while other threads query
// and read the same resources: each reader sees a resource whole or not
// at all, and the run still deletes every item.
// An object made from a row becomes visible to lookups only with its row's
// values and marked stored (else a reader finding it while the run loads
// the same item reads empty values).
TEST_F(BackgroundUnpersisterTest, DeletionRacesQueriesOnOtherThreads) {
  std::vector<std::string> items;
  for (int i = 0; i < 120; ++i) {
    items.push_back("f" + std::to_string(1000 + i));
    StoreFile(items.back());
  }
  StoreList("L", items);
  nsCOMPtr<ovIResourceQuery> query = xmltest::Create<ovIResourceQuery>(OV_RESOURCEQUERY_CONTRACTID);
  ASSERT_EQ(query->SetItemDesc(restest::Desc(mGrammars->Manager(), "File")), NS_OK);
  nsCOMPtr<ovIBackgroundUnpersister> unpersister = NewUnpersister();
  ASSERT_EQ(unpersister->UnpersistResources(Enumerate({"L"}), PR_FALSE), NS_OK);
  nsRefPtr<FinishSink> sink = new FinishSink();
  ASSERT_EQ(unpersister->AddProgressSink(sink), NS_OK);
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  std::atomic<int> seen{0};
  // Guards reasons, which both readers may append to; the test itself reads it only after joining
  // them.
  std::mutex why;
  std::vector<std::string> reasons;
  // Runs the query over and over until told to stop. A result set that shrinks or is empty is
  // fine, since files are being deleted; only a failing query or a file with wrong values ends the
  // reader early.
  auto reader = [&] {
    while (!stop) {
      nsCOMPtr<nsISimpleEnumerator> results;
      if (NS_FAILED(mService->ExecuteQuery(query, getter_AddRefs(results)))) {
        std::lock_guard<std::mutex> lock(why);
        reasons.push_back("query failed");
        failed = true;
        return;
      }
      PRBool more = PR_FALSE;
      while (NS_SUCCEEDED(results->HasMoreElements(&more)) && more) {
        nsCOMPtr<nsISupports> next;
        results->GetNext(getter_AddRefs(next));
        nsCOMPtr<ovIResource> file = do_QueryInterface(next);
        nsCString id, name;
        // Each file was stored with its id as its Name, so the two must agree: f1005 read with an
        // empty Name is an object seen before its values were filled in.
        if (!file || NS_FAILED(file->GetId(id)) || NS_FAILED(file->GetProperty(nsCString("Name"), name)) ||
            !name.Equals(id)) {
          std::lock_guard<std::mutex> lock(why);
          // Collected for the failure message: whether a lookup of the id gives this same object,
          // and whether a second read of Name now gives a value, which would show that it was
          // filled in late.
          nsCOMPtr<ovIResource> live;
          mService->LookupResource(id, getter_AddRefs(live));
          PRBool stored = PR_FALSE;
          mSource->IsPersisted(file, &stored);
          nsCString again;
          file->GetProperty(nsCString("Name"), again);
          reasons.push_back(std::string("read ") + id.get() + " as '" + name.get() + "' registered " +
                            (live == file ? "same"
                             : live       ? "other"
                                          : "none") +
                            " stored " + std::to_string(stored) + " again '" + again.get() + "' done " +
                            std::to_string(sink->steps));
          failed = true;
          return;
        }
        ++seen;
      }
    }
  };
  // Both readers are created before Start, so that they can overlap with the run from its first
  // deletion on.
  std::thread first(reader), second(reader);
  ASSERT_EQ(unpersister->Start(OV_BACKGROUND_THREAD_EVENTQ), NS_OK);
  EXPECT_EQ(sink->Wait(), NS_OK);
  // Set only once the run has ended. A reader looks at it between queries, so it first finishes
  // the results it holds; the joins must follow before the locals captured by reference go away.
  stop = true;
  first.join();
  second.join();
  EXPECT_FALSE(failed) << (reasons.empty() ? "" : reasons.front());
  // Without at least one file read whole, the absence of failures would prove nothing.
  EXPECT_GT(seen, 0);
  EXPECT_EQ(Count("_Resource"), 0);
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

}  // namespace
