// The database file importer and its target on the real resource stack in
// a temporary profile, read back with the sqlite3 program: what a path is
// known as, what Finish stores (once, in one transaction, never twice) and
// what the wrapper forwards.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DatabaseImportFixture.h"
#include "database/src/ovDatabaseFileImporter.h"
#include "database/src/ovDatabaseGlobals.h"

namespace {

using dbtest::DatabaseImportTest;

// Each case holds one call through the wrapper and the record the inner importer's double must
// keep of it, arguments included where they are part of the record. NS_ERROR_ABORT is 0x80004004,
// which is 2147500036 in decimal, so the Cancel case also shows that the status passes through
// unchanged.
TEST_F(DatabaseImportTest, TheWrapperForwardsToTheInnerImporterAndKeepsItsTarget) {
  nsCOMPtr<ovIFileImporter> importer;
  nsCOMPtr<ovIFileImportTarget> target;
  ASSERT_EQ(NewImporter(importer, target), NS_OK);
  struct Case {
    const char* call;
    std::function<nsresult(ovIFileImporter*)> run;
  };
  const Case cases[] = {
      {"Cancel 2147500036", [](ovIFileImporter* i) { return i->Cancel(NS_ERROR_ABORT); }},
      {"Pause", [](ovIFileImporter* i) { return i->Pause(); }},
      {"Resume", [](ovIFileImporter* i) { return i->Resume(); }},
      {"AddProgressSink", [](ovIFileImporter* i) { return i->AddProgressSink(nullptr); }},
      {"RemoveProgressSink", [](ovIFileImporter* i) { return i->RemoveProgressSink(nullptr); }},
      {"Start", [](ovIFileImporter* i) { return i->Start(nullptr); }},
      {"ImportAsync /some/folder", [](ovIFileImporter* i) { return i->ImportAsync(nsCString("/some/folder"), nullptr); }},
      {"Import /some/file", [](ovIFileImporter* i) {
         nsCOMPtr<nsISupports> result;
         return i->Import(nsCString("/some/file"), nullptr, getter_AddRefs(result));
       }},
  };
  // Running the cases with a success and then a failure shows that the wrapper hands back the
  // inner importer's own answer. A wrapper that always returned NS_OK would pass the first round
  // and fail the second.
  for (nsresult answer : {NS_OK, NS_ERROR_FILE_NOT_DIRECTORY}) {
    mImporterDouble->answer = answer;
    for (const Case& c : cases) {
      // Cleared before each call, so the comparison with a one-element vector demands exactly one
      // forwarded call, with nothing before or after it.
      mImporterDouble->calls.clear();
      EXPECT_EQ(c.run(importer), answer) << c.call;
      EXPECT_EQ(mImporterDouble->calls, std::vector<std::string>{c.call});
    }
  }
  // The database target cannot be read or replaced through the wrapper.
  nsCOMPtr<ovIFileImportTarget> read;
  EXPECT_EQ(importer->GetTarget(getter_AddRefs(read)), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_FALSE(read);
  EXPECT_EQ(importer->SetTarget(nullptr), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_FALSE(mImporterDouble->TakeTarget());  // nothing reached the inner importer
}

TEST_F(DatabaseImportTest, WithoutAnInnerImporterEveryForwardedCallIsANullPointer) {
  // Constructed directly rather than through NewImporter, so nothing has given it an inner
  // importer to forward to. Each forwarding method then has to answer with an error of its own
  // instead of dereferencing null.
  nsRefPtr<ovDatabaseFileImporter> bare = new ovDatabaseFileImporter();
  nsCOMPtr<nsISupports> result;
  EXPECT_EQ(bare->Cancel(NS_ERROR_ABORT), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bare->Pause(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bare->Resume(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bare->AddProgressSink(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bare->RemoveProgressSink(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bare->Start(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bare->ImportAsync(nsCString("/x"), nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(bare->Import(nsCString("/x"), nullptr, getter_AddRefs(result)), NS_ERROR_NULL_POINTER);
}

TEST_F(DatabaseImportTest, TheImporterNeedsTheDatabaseService) {
  ovDatabaseService* service = gDatabaseService;
  gDatabaseService = nullptr;
  // Starts as success, so the error checked below can only come from the failed creation.
  nsresult rv = NS_OK;
  nsCOMPtr<ovIFileImporter> importer = do_CreateInstance("@ovelandi/database/file-importer;1", &rv);
  // Put back right after the one call that needs it missing and before any check, so whatever runs
  // later in this process finds the service again.
  gDatabaseService = service;
  EXPECT_EQ(rv, NS_ERROR_UNEXPECTED);
  EXPECT_FALSE(importer);
  EXPECT_FALSE(xmltest::Logged("database", "NS_ENSURE_TRUE(gDatabaseService) failed").empty());
}

// A folder is matched through the source directory of a stored list. A file is matched in two
// steps: the cache manager gives the hash recorded for the path, then a stored File with that hash
// is looked for. The cases break each step in turn.
TEST_F(DatabaseImportTest, APathIsKnownByItsListsSourceDirectoryOrItsFilesContentHash) {
  const std::string root = mFiles->Path();
  MakeTree(root, {"known/a.txt", "unknown/b.txt", "cached.txt", "uncached.txt", "nofile.txt"});
  // Stored beforehand: the folder "known" and files of two contents.
  nsCOMPtr<ovIResource> knownList = NewList(root + "/known");
  nsCOMPtr<ovIResource> cachedFile = NewFile("cached.txt", "content c");
  // Stored under another name and never recorded in the cache for uncached.txt. The lookup of that
  // path must therefore come back empty, which shows that FindResource relies on the cache's
  // record and does not hash the file itself.
  nsCOMPtr<ovIResource> sameContent = NewFile("other name", "content u");
  for (ovIResource* stored : {knownList.get(), cachedFile.get(), sameContent.get()})
    ASSERT_EQ(mSource->Persist(stored), NS_OK);
  // The content string is the same one cachedFile was made from, and this is what links the path
  // to that File. The names play no part in the match.
  ASSERT_EQ(mCaches->Record(root + "/cached.txt", "content c", mInfoType), NS_OK);
  // A file the cache knows whose content no stored File has.
  ASSERT_EQ(mCaches->Record(root + "/nofile.txt", "content n", mInfoType), NS_OK);
  // Taken as strings now because the objects themselves are released by later cases, while their
  // ids are still needed for comparison.
  const std::string knownListId = IdOf(knownList), cachedId = IdOf(cachedFile);

  struct Case {
    const char* what;
    std::string path;
    bool dropObjects;  // found by loading from the file rather than live
    // What the cache manager double answers during the lookup. A failure must reach the caller as
    // it is, except for a path that doesn't exist: there the expected result is NS_OK with null,
    // so existence has to be checked before the cache is asked.
    nsresult cacheFailure;
    nsresult result;
    std::string id;  // "" for null
  };
  const Case cases[] = {
      {"no such path", root + "/missing.txt", false, NS_OK, NS_OK, ""},
      {"no such folder", root + "/missing/", false, NS_OK, NS_OK, ""},
      {"stored folder", root + "/known", false, NS_OK, NS_OK, knownListId},
      {"stored folder, loaded", root + "/known", true, NS_OK, NS_OK, knownListId},
      {"folder never stored", root + "/unknown", false, NS_OK, NS_OK, ""},
      {"file the cache knows", root + "/cached.txt", false, NS_OK, NS_OK, cachedId},
      {"file the cache knows, loaded", root + "/cached.txt", true, NS_OK, NS_OK, cachedId},
      {"file unknown to the cache though its content is stored", root + "/uncached.txt", false, NS_OK, NS_OK, ""},
      {"file the cache knows, no File of its content", root + "/nofile.txt", false, NS_OK, NS_OK, ""},
      {"the cache manager fails", root + "/cached.txt", false, NS_ERROR_FAILURE, NS_ERROR_FAILURE, ""},
      {"a missing path is not asked of the cache", root + "/gone.txt", false, NS_ERROR_FAILURE, NS_OK, ""},
  };
  nsCOMPtr<ovIFileImporter> importer;
  nsCOMPtr<ovIFileImportTarget> target;
  ASSERT_EQ(NewImporter(importer, target), NS_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The references are shared by all the cases, so once one case drops them they stay dropped
    // for the rest. Keep this in mind when reordering cases or adding one that needs a live
    // object.
    if (c.dropObjects) {
      knownList = nullptr;
      cachedFile = nullptr;
      sameContent = nullptr;
    }
    mCaches->failure = c.cacheFailure;
    nsCOMPtr<ovIResource> found;
    EXPECT_EQ(target->FindResource(nsCString(c.path.c_str()), getter_AddRefs(found)), c.result);
    // Reset at once so that the injected failure covers only the lookup and not the reads of the
    // found resource below.
    mCaches->failure = NS_OK;
    EXPECT_EQ(IdOf(found), c.id);
    if (found) {
      // A resource found by path must already be marked as stored, whether it was live or loaded;
      // otherwise a later Finish could take it for a new one.
      EXPECT_TRUE(Persisted(found));
    }
  }
}

// The tree yields five resources: lists for A and B, files for x.jpg, y.mp3 and z.txt. The walk
// hands them to the target, and only the condition given to Finish decides whether any of them
// reach the database.
TEST_F(DatabaseImportTest, FinishStoresTheWholeImportOrNothing) {
  const std::string root = mFiles->Path() + "/A";
  MakeTree(root, {"x.jpg", "B/y.mp3", "z.txt"});
  struct Case {
    const char* what;
    nsresult condition;
    bool stored;
  };
  // The successful case has to stay last. Its rows remain in the database, and the failing cases
  // expect empty tables. The custom code 0x80460001 has the top bit set, which makes it a failure
  // even though it is no standard error, so Finish has to test for failure in general and not for
  // particular codes.
  const Case cases[] = {
      {"a failed import stores nothing", NS_ERROR_ABORT, false},
      {"a cancelled import with a custom failure stores nothing", nsresult(0x80460001), false},
      {"a finished import stores everything", NS_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The observer and cache doubles outlive a case, so what they gathered in the previous round
    // is dropped here.
    mObserver->Forget();
    mCaches->Clear();
    nsCOMPtr<ovIFileImporter> importer;
    nsCOMPtr<ovIFileImportTarget> target;
    ASSERT_EQ(NewImporter(importer, target), NS_OK);
    std::vector<std::string> made;
    ASSERT_EQ(Walk(target, root, nullptr, &made), NS_OK);
    // Five in the failing cases too: resources are made during the walk, before the outcome of the
    // import is known.
    EXPECT_EQ(made.size(), 5u);
    // The return value tells whether Finish itself worked. Discarding a failed import is a normal
    // outcome, so NS_OK is expected for every condition.
    EXPECT_EQ(target->Finish(c.condition), NS_OK);
    const int lists = c.stored ? 2 : 0, files = c.stored ? 3 : 0;
    EXPECT_EQ(Count("_Resource"), lists + files);
    EXPECT_EQ(Count("_FileList"), lists);
    EXPECT_EQ(Count("_File"), files);
    EXPECT_EQ(Count("_File_Metadata_DownloadedBy"), files);
    EXPECT_EQ(Count("_List_Item"), c.stored ? 4 : 0);  // A: B, x, z; B: y
    EXPECT_EQ(mObserver->Heard().size(), size_t(lists + files));
    if (!c.stored) continue;
    // Each list keeps the full path of its folder, which is what FindResource matches on a later
    // import.
    EXPECT_EQ(Cli("SELECT m.SourceDirectory FROM _FileList_Metadata m JOIN _Resource_Metadata r ON r.Id = m.Id "
                  "ORDER BY m.SourceDirectory;"),
              root + "\n" + root + "/B\n");
    // Items refer to members by resource id, so the join goes from item to member for the name and
    // from item to owning list for the filter. In SQLite's default byte order the capital B sorts
    // before x and z.
    EXPECT_EQ(Cli("SELECT r.Name FROM _List_Item i JOIN _Resource r ON r.Id = i.Value JOIN _Resource l "
                  "ON l.Id = i.ResourceId WHERE l.Name = 'A' ORDER BY r.Name;"),
              "B\nx.jpg\nz.txt\n");
    EXPECT_EQ(Cli("SELECT Name FROM _Resource WHERE Id IN (SELECT Value FROM _List_Item WHERE ResourceId IN "
                  "(SELECT Id FROM _Resource WHERE Name = 'B'));"),
              "y.mp3\n");
    // The cast makes the hash readable in the output, while typeof shows that the column really
    // holds a blob and not text. The sqlite3 program puts a bar between columns.
    EXPECT_EQ(Cli("SELECT CAST(Hash AS TEXT), typeof(Hash) FROM _File f JOIN _Resource r ON r.Id = f.Id "
                  "WHERE r.Name = 'z.txt';"),
              "hash of " + root + "/z.txt|blob\n");
    // Heard maps a resource id to the number of notifications. The size check above can't see a
    // repeated one, so the counts are checked here.
    for (const auto& [id, times] : mObserver->Heard()) EXPECT_EQ(times, 1) << id;
    EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
  }
}

TEST_F(DatabaseImportTest, AReimportAddsNoRowsAndStoresOnlyWhatIsNew) {
  const std::string root = mFiles->Path() + "/A";
  MakeTree(root, {"x.jpg", "B/y.mp3", "z.txt"});
  ASSERT_EQ(ImportFolder(root), NS_OK);
  const std::vector<std::string> tables = {"_Resource", "_Resource_Metadata", "_File", "_File_Metadata",
                                           "_File_Metadata_DownloadedBy", "_FileList", "_FileList_Metadata",
                                           "_List_Item"};
  // Row counts in the order of the tables vector, so index 0 is _Resource.
  auto counts = [&] {
    std::vector<int> out;
    for (const auto& table : tables) out.push_back(Count(table));
    return out;
  };
  const std::vector<int> first = counts();
  ASSERT_EQ(first[0], 5);
  // Ids are compared as well as counts, because deleting the rows and writing them again under new
  // ids would leave every count the same.
  const std::string before = Cli("SELECT Id, ResourceType, Name FROM _Resource ORDER BY Id;");

  struct Case {
    const char* what;
    std::vector<std::string> added;  // files added to the tree first
    // Folders count as well: adding C/v.txt makes two resources, the list for C and the file in
    // it.
    int newResources;
  };
  // The cases build on one another in the same database, with totals of 5, 5, 6 and 8. Those that
  // add nothing must come first, since they are compared with the counts and ids taken after the
  // first import.
  const Case cases[] = {
      {"the same tree again", {}, 0},
      {"again, the objects still alive", {}, 0},
      {"a new file in a known folder", {"B/w.txt"}, 1},
      {"a new folder with a file", {"C/v.txt"}, 2},
  };
  int total = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeTree(root, c.added);
    mObserver->Forget();
    std::vector<std::string> made;
    ASSERT_EQ(ImportFolder(root, &made), NS_OK);
    // Only resources the walk had to create are collected here; those found by path are not.
    EXPECT_EQ(int(made.size()), c.newResources);
    total += c.newResources;
    EXPECT_EQ(Count("_Resource"), total);
    // Equal counts of distinct pairs and of rows mean that no list holds the same member twice. A
    // reimport that appended its members again would fail here.
    EXPECT_EQ(Cli("SELECT count(*) FROM (SELECT DISTINCT ResourceId, Value FROM _List_Item);"),
              std::to_string(Count("_List_Item")) + "\n");
    // For example, 8 resources after the last case give 7 items.
    EXPECT_EQ(Count("_List_Item"), total - 1);  // every resource but the root is an item once
    EXPECT_EQ(Count("_File_Metadata_DownloadedBy"), Count("_File"));
    // The persist observers hear the whole batch, found members included.
    EXPECT_EQ(int(mObserver->Heard().size()), total);
    if (c.newResources == 0) {
      EXPECT_EQ(counts(), first);
      EXPECT_EQ(Cli("SELECT Id, ResourceType, Name FROM _Resource ORDER BY Id;"), before);
    }
  }
  EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
}

// Finish has to decide per member whether its rows are still missing, and neither the moment it
// was added nor the flag on the object settles that. Each case makes one of these misleading and
// then counts the rows.
TEST_F(DatabaseImportTest, MembersTheFileAlreadyHoldsAreNotWrittenAgain) {
  struct Case {
    const char* what;
    // Builds the batch; returns the members expected stored.
    std::function<std::vector<nsCOMPtr<ovIResource>>(ovIFileImportTarget*)> batch;
    int rows;
  };
  const Case cases[] = {
      {"a member stored by other means during the import",
       [&](ovIFileImportTarget* t) {
         // Early is stored after it was added but before Finish runs, so the batch holds one
         // member already written and one that is not. Both must end up with exactly one set of
         // rows.
         nsCOMPtr<ovIResource> early = NewFile("early", "e"), late = NewFile("late", "l");
         t->AddResource(early);
         t->AddResource(late);
         // An EXPECT and not an ASSERT, because GoogleTest's fatal assertions only compile in
         // functions returning void and this lambda returns the members.
         EXPECT_EQ(mSource->Persist(early), NS_OK);
         return std::vector<nsCOMPtr<ovIResource>>{early, late};
       },
       2},
      {"a member handed over twice",
       [&](ovIFileImportTarget* t) {
         nsCOMPtr<ovIResource> twice = NewFile("twice", "t");
         t->AddResource(twice);
         t->AddResource(twice);
         return std::vector<nsCOMPtr<ovIResource>>{twice};
       },
       1},
      {"a member whose rows were written, then its object marked unstored",
       [&](ovIFileImportTarget* t) {
         nsCOMPtr<ovIResource> written = NewFile("written", "w");
         EXPECT_EQ(mSource->Persist(written), NS_OK);
         // Clears the mark on the object while its rows stay in the file. Finish can't go by the
         // mark alone here; it has to leave the existing rows and set the mark again, as checked
         // below.
         EXPECT_EQ(mImpl->MarkPersisted(written, PR_FALSE), NS_OK);
         t->AddResource(written);
         return std::vector<nsCOMPtr<ovIResource>>{written};
       },
       1},
      {"an empty import", [&](ovIFileImportTarget*) { return std::vector<nsCOMPtr<ovIResource>>{}; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row counts below are absolute, so each case starts from empty tables. The sqlite3
    // program prints nothing when the statements succeed, hence the empty string.
    ASSERT_EQ(Cli("DELETE FROM _Resource; DELETE FROM _File; DELETE FROM _Resource_Metadata; "
                  "DELETE FROM _File_Metadata; DELETE FROM _File_Metadata_DownloadedBy;"),
              "");
    nsCOMPtr<ovIFileImporter> importer;
    nsCOMPtr<ovIFileImportTarget> target;
    ASSERT_EQ(NewImporter(importer, target), NS_OK);
    // Held until after Finish so that the marks are checked on the very objects that were handed
    // over.
    const auto members = c.batch(target);
    EXPECT_EQ(target->Finish(NS_OK), NS_OK);
    EXPECT_EQ(Count("_Resource"), c.rows);
    EXPECT_EQ(Count("_File_Metadata_DownloadedBy"), c.rows);
    for (const auto& member : members) {
      EXPECT_TRUE(Persisted(member)) << IdOf(member);
      EXPECT_EQ(Cli("SELECT count(*) FROM _File WHERE Id = '" + IdOf(member) + "';"), "1\n");
    }
  }
}

// Whatever point the failure strikes at, the tables, the marks on the objects and the observers
// must all look as if Finish had never been called.
TEST_F(DatabaseImportTest, AFailingMemberRollsBackTheWholeBatch) {
  // Many chunks of rows are written before the last member's insert fails
  // (its table is gone under the service); a member without a type fails
  // before anything is written.
  struct Case {
    const char* what;
    int filesBefore;
    bool typeless;
  };
  const Case cases[] = {
      {"the insert of the last of two members fails", 1, false},
      {"the insert of the last of 1,000 members fails", 999, false},
      {"a member has no type", 10, true},
  };
  // Only a member of type Image needs this table. The plain files ahead of it can still be
  // inserted, which puts the failure at the end of the batch.
  ASSERT_EQ(Cli("DROP TABLE _Image;"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mObserver->Forget();
    nsCOMPtr<ovIFileImporter> importer;
    nsCOMPtr<ovIFileImportTarget> target;
    ASSERT_EQ(NewImporter(importer, target), NS_OK);
    std::vector<nsCOMPtr<ovIResource>> members;
    // Name and content both differ per file, so no two members share a hash and each one needs
    // rows of its own.
    for (int i = 0; i < c.filesBefore; ++i) members.push_back(NewFile("f" + std::to_string(i), std::to_string(i)));
    if (c.typeless) {
      members.push_back(nsCOMPtr<ovIResource>(new restest::FakeResource("ovelandi:typeless", nullptr)));
    } else {
      members.push_back(NewFile("picture", "p", "Image"));
    }
    for (const auto& member : members) {
      ASSERT_TRUE(member);
      ASSERT_EQ(target->AddResource(member), NS_OK);
    }
    // Any failure code is accepted, since the two kinds of failure arise in different places.
    EXPECT_TRUE(NS_FAILED(target->Finish(NS_OK)));
    for (const char* table : {"_Resource", "_File", "_Resource_Metadata", "_File_Metadata",
                              "_File_Metadata_DownloadedBy"})
      EXPECT_EQ(Count(table), 0) << table;
    for (const auto& member : members) EXPECT_FALSE(Persisted(member));
    // Observers may hear of a resource only once its rows are certain to stay. Notifying during
    // the writing would announce members that are then rolled back.
    EXPECT_TRUE(mObserver->Heard().empty());
    EXPECT_EQ(Cli("PRAGMA integrity_check;"), "ok\n");
  }
  // The service still writes afterwards.
  nsCOMPtr<ovIResource> later = NewFile("later", "l");
  // A transaction left open by the failed batches would show here. The new file doesn't need the
  // dropped table, and the count of 1, read by the separate sqlite3 program, means that its row
  // was committed and nothing from earlier came with it.
  EXPECT_EQ(mSource->Persist(later), NS_OK);
  EXPECT_EQ(Count("_File"), 1);
}

}  // namespace
