// The file importer over the real resource database, factory and file and
// media adapters (real file caches), the data transfer's services as
// doubles; folder imports run on the main thread's queue.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "FileAdapterTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovFileCounter.h"
#include "core/src/ovSchedulingConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "file/src/ovFileImporter.h"
#include "nsComponentManagerUtils.h"
#include "nsILocalFile.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIBackgroundProcess.h"
#include "ovIDebugLogger.h"
#include "ovIFileImporter.h"
#include "ovILogService.h"
#include "ovIResourceList.h"
#include "module/ovModuleFactory.h"

namespace adaptertest {
namespace {

namespace fs = std::filesystem;

// What the runner tells: every step's item, the total, the end.
class Progress final : public ovIBackgroundProcessProgressSink {
 public:
  // The object is reference counted and its destructor is private, so a test holds it through
  // nsRefPtr and the last release deletes it.
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnBegin(nsISupports*, PRInt64 aTotal) override {
    mTotal = aTotal;
    return NS_OK;
  }
  NS_IMETHOD OnProgress(nsISupports*, nsISupports* aItem, PRInt64, PRInt64) override {
    // Every step adds an entry, even a null one when the item is no ovIResource, so the size of
    // mItems is the number of steps told so far.
    mItems.push_back(do_QueryInterface(aItem));
    // The hook runs after the item is recorded and before a possible cancel, so it also sees the
    // step that triggers the cancel.
    if (mOnStep) mOnStep();
    // Compared for equality, so the cancel is sent once even if further steps are told afterwards.
    // With mCancelAfter at 2, the second step cancels from inside its own notification; 0 turns
    // this off.
    if (mCancelAfter && mItems.size() == mCancelAfter && mControl) mControl->Cancel(NS_ERROR_ABORT);
    return NS_OK;
  }
  NS_IMETHOD OnFinish(nsISupports*, nsISupports* aItem, nsresult aCondition) override {
    mResult = do_QueryInterface(aItem);
    mCondition = aCondition;
    // Set after the result and the condition, because Run stops pumping on this flag and the tests
    // then read the other two.
    mFinished = true;
    return NS_OK;
  }
  // No test expects -2, so a total of 0, as for an empty folder, can be told apart from OnBegin
  // never having been called.
  PRInt64 mTotal = -2;
  std::vector<nsCOMPtr<ovIResource>> mItems;
  nsCOMPtr<ovIResource> mResult;
  nsresult mCondition = NS_OK;
  bool mFinished = false;
  size_t mCancelAfter = 0;
  // Not owned: whoever calls Run must keep the importer alive until Run returns.
  ovIBackgroundProcessControl* mControl = nullptr;
  std::function<void()> mOnStep;

 private:
  ~Progress() = default;
};
NS_IMPL_ISUPPORTS(Progress, ovIBackgroundProcessProgressSink)

// Hears what the log service broadcasts to the user.
class UserLog final : public ovIDebugLogger {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Log(PRUint16 aKind, const nsAString& aMessage, const char*, PRInt32) override {
    // The text is converted and copied into a std::string, since the message belongs to the
    // caller; the kind stays beside it so that a test can check both.
    mLines.emplace_back(aKind, NS_ConvertUTF16toUTF8(aMessage).get());
    return NS_OK;
  }
  std::vector<std::pair<PRUint16, std::string>> mLines;

 private:
  ~UserLog() = default;
};
NS_IMPL_ISUPPORTS(UserLog, ovIDebugLogger)

class FileImporterTest : public FileAdapterTest {
 protected:
  static void SetUpTestSuite() {
    FileAdapterTest::SetUpTestSuite();
    // Registered on top of what FileAdapterTest sets up, so that the plain importer and the
    // database importer can both be created by contract. The array is static and stays valid after
    // this function returns.
    static const xmltest::ModuleRow kRows[] = {
        {13, ovModuleConstruct<ovFileCounter, false>},
        {29, ovBackgroundProcessRunnerConstructor},
        {115, ovDatabaseFileImporterConstructor},
        {215, ovModuleConstruct<ovFileImporter, true>},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }

  // Fatal assertions need a void function, so a failed creation is only recorded here and null is
  // returned; tests that go on to use the pointer can stop with ASSERT_TRUE. The default contract
  // is the importer without the database.
  static nsCOMPtr<ovIFileImporter> NewImporter(const char* aContract = OV_FILEIMPORTER_CONTRACTID) {
    nsresult rv;
    nsCOMPtr<ovIFileImporter> importer = do_CreateInstance(aContract, &rv);
    EXPECT_EQ(rv, NS_OK);
    return importer;
  }

  // Runs a prepared folder import on the main queue to its end.
  static nsRefPtr<Progress> Run(ovIFileImporter* aImporter, size_t aCancelAfter = 0,
                                std::function<void()> aOnStep = nullptr) {
    // ImportAsync must have been called before this: until then the importer answers
    // AddProgressSink and Start with NS_ERROR_NULL_POINTER.
    nsRefPtr<Progress> progress = new Progress();
    progress->mCancelAfter = aCancelAfter;
    progress->mOnStep = std::move(aOnStep);
    progress->mControl = aImporter;
    // The sink goes in before Start, so that it hears OnBegin and the first step.
    EXPECT_EQ(aImporter->AddProgressSink(progress), NS_OK);
    // The steps are queued on the calling thread, so the walk advances only while the next line
    // pumps that queue.
    EXPECT_EQ(aImporter->Start(NS_CURRENT_EVENTQ), NS_OK);
    // After 60 seconds this gives up and records a failure, but still returns the sink; mFinished
    // then remains false, which is why callers check it before relying on the result.
    EXPECT_TRUE(xmltest::PumpMainUntil([&] { return progress->mFinished; }, std::chrono::seconds(60)));
    return progress;
  }
  static nsRefPtr<Progress> ImportFolder(ovIFileImporter* aImporter, const std::string& aPath,
                                         nsISupports* aParent = nullptr) {
    // A null aParent leaves the new root list unattached; otherwise the root is appended to that
    // list once the import is done.
    EXPECT_EQ(aImporter->ImportAsync(nsCString(aPath.c_str()), aParent), NS_OK);
    return Run(aImporter);
  }

  // A null resource gets a printable name, so that a failed comparison shows it instead of
  // crashing.
  static std::string Name(ovIResource* aResource) { return aResource ? Property(aResource, "Name") : "(null)"; }
  static std::string TypeOf(ovIResource* aResource) {
    nsCOMPtr<nsISchemaComplexType> type;
    // A null resource and one without a type both give an empty string, which equals none of the
    // type names the tests expect.
    if (!aResource || NS_FAILED(aResource->GetComplexType(getter_AddRefs(type))) || !type) return "";
    nsString name;
    type->GetName(name);
    return NS_ConvertUTF16toUTF8(name).get();
  }
  // The list's items as "name:Type", found among aKnown (the run's
  // resources) or in the database.
  static std::vector<std::string> Items(ovIResource* aList, const std::vector<nsCOMPtr<ovIResource>>& aKnown) {
    std::vector<std::string> items;
    for (const nsCOMPtr<ovIResource>& item : ItemResources(aList, aKnown)) items.push_back(Label(item));
    return items;
  }
  static std::vector<nsCOMPtr<ovIResource>> ItemResources(ovIResource* aList,
                                                          const std::vector<nsCOMPtr<ovIResource>>& aKnown) {
    std::vector<nsCOMPtr<ovIResource>> items;
    EXPECT_TRUE(aList);
    if (!aList) return items;
    // Starts at zero, so a failed GetValueCount leads to an empty result and not to a loop over a
    // random count.
    PRUint32 count = 0;
    EXPECT_EQ(sSource->GetValueCount(aList, nsCString("Item"), &count), NS_OK);
    for (PRUint32 i = 0; i < count; ++i) {
      nsCString id;
      EXPECT_EQ(sSource->GetValueAt(aList, nsCString("Item"), i, id), NS_OK);
      nsCOMPtr<ovIResource> found;
      // The run's own resources are tried first and the database only when none of them has the
      // id. The loop does not stop at a match, so among several resources with one id the last is
      // taken.
      for (const nsCOMPtr<ovIResource>& known : aKnown) {
        nsCString knownId;
        // A null entry leaves knownId empty, and so does not match the id of a real item.
        if (known) known->GetId(knownId);
        if (knownId.Equals(id)) found = known;
      }
      if (!found) sService->GetResource(id, getter_AddRefs(found));
      EXPECT_TRUE(found) << id.get();
      // An item that was not found is still added, as null, so that positions and count stay those
      // of the list; Label then shows it as "(null)".
      items.push_back(found);
    }
    return items;
  }
  // The file name again: "Name" and "OriginalExtension".
  static std::string Label(ovIResource* aResource) {
    if (!aResource) return "(null)";
    std::string name = Name(aResource);
    // Name holds the file name without its extension, so "c" with the OriginalExtension "txt"
    // becomes "c.txt". A dot is put in only if the extension does not already begin with one.
    // Lists keep their bare folder name.
    if (TypeOf(aResource) != "FileList" && Has(aResource, "OriginalExtension")) {
      const std::string extension = Property(aResource, "OriginalExtension");
      if (!extension.empty()) name += (extension[0] == '.' ? "" : ".") + extension;
    }
    return name + ":" + TypeOf(aResource);
  }
  // The folder's entry names in the order the platform enumerates them.
  static std::vector<std::string> Enumerated(const std::string& aFolder) {
    // Directory order is up to the file system, so a test that checks the order of files asks for
    // it here, through the same kind of enumeration, and does not assume a sorted one.
    std::vector<std::string> names;
    nsCOMPtr<nsILocalFile> folder;
    EXPECT_EQ(NS_NewNativeLocalFile(nsCString(aFolder.c_str()), PR_TRUE, getter_AddRefs(folder)), NS_OK);
    nsCOMPtr<nsISimpleEnumerator> entries;
    EXPECT_EQ(folder->GetDirectoryEntries(getter_AddRefs(entries)), NS_OK);
    PRBool more = PR_FALSE;
    while (entries && NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      entries->GetNext(getter_AddRefs(next));
      nsCOMPtr<nsIFile> file = do_QueryInterface(next);
      nsCString leaf;
      file->GetNativeLeafName(leaf);
      names.emplace_back(leaf.get());
    }
    return names;
  }
  // Rows of every table of the resource database.
  static std::map<std::string, int> Rows() {
    std::map<std::string, int> rows;
    // The table names come from the schema, one on each line, so a table created later is counted
    // too. Comparing two of these maps therefore shows new tables as well as new rows.
    std::stringstream tables(Cli("SELECT name FROM sqlite_master WHERE type='table';"));
    std::string table;
    while (std::getline(tables, table)) {
      if (table.empty()) continue;
      // The name is quoted, so that unusual table names work, and stoi stops at the newline that
      // ends the output.
      rows[table] = std::stoi(Cli("SELECT count(*) FROM \"" + table + "\";"));
    }
    return rows;
  }
  // The column of _List_Item that holds the item's id.
  static std::string ListItemColumn() {
    // The column name is looked up by the words Item or Value. If several columns match, the last
    // one listed wins; if none does, the result is empty.
    std::stringstream columns(Cli("SELECT name FROM pragma_table_info('_List_Item');"));
    std::string column, found;
    while (std::getline(columns, column))
      if (column.find("Item") != std::string::npos || column.find("Value") != std::string::npos) found = column;
    return found;
  }
  void Write(const std::string& aRelative, const std::string& aText = "some bytes") {
    // Makes all missing folders on the way and accepts those that exist: "A/B/y.mp3" creates both
    // A and A/B. Paths are relative to the test's own folder.
    fs::create_directories(fs::path(Root() + "/" + aRelative).parent_path());
    corevalues::WriteFile(Root() + "/" + aRelative, aText);
  }
  std::string Root() { return mFiles->Path(); }
};

// Exactly five characters are compared, with case. "imagex/foo" is therefore an Image and
// "Image/png" a File; for text the slash is the fifth character, so "text/" is Text while "text"
// is too short and becomes a File.
TEST_F(FileImporterTest, TheTypeFollowsTheFirstFiveCharactersOfTheMIMEType) {
  const struct {
    const char* mime;
    const char* type;
  } kCases[] = {
      {"image/png", "Image"}, {"imagex/foo", "Image"}, {"Image/png", "File"},  {"video/mp4", "Video"},
      {"audio/mpeg", "Audio"}, {"text/plain", "Text"},  {"text", "File"},       {"text/", "Text"},
      {"application/octet-stream", "File"}, {"", "File"}, {"imag", "File"},
  };
  for (const auto& c : kCases) {
    nsCString type;
    EXPECT_EQ(ovFileImporter::TypeForMIMEType(nsCString(c.mime), type), NS_OK);
    EXPECT_STREQ(type.get(), c.type) << c.mime;
  }
}

TEST_F(FileImporterTest, AFileBecomesOneResourceOfItsMIMETypesKind) {
  const struct {
    const char* name;
    const char* type;
  } kCases[] = {{"a.jpg", "Image"}, {"b.mp3", "Audio"}, {"c.mp4", "Video"}, {"d.txt", "Text"}, {"e.unknownext", "File"}};
  nsCOMPtr<ovIResource> parent = Create("FileList");
  ASSERT_TRUE(parent);
  std::vector<std::string> expected;
  std::vector<nsCOMPtr<ovIResource>> made;
  for (const auto& c : kCases) {
    // All five files hold the same bytes, so their different types can only come from their names.
    Write(c.name, "not really media");
    nsCOMPtr<ovIFileImporter> importer = NewImporter();
    ASSERT_TRUE(importer);
    nsCOMPtr<nsISupports> one;
    // A single file is imported within the call, without a runner or pumping, and is appended to
    // the parent. A fresh importer for each file shows that the order in the parent depends on the
    // calls alone.
    ASSERT_EQ(importer->Import(nsCString((Root() + "/" + c.name).c_str()), parent, getter_AddRefs(one)), NS_OK);
    nsCOMPtr<ovIResource> resource = do_QueryInterface(one);
    ASSERT_TRUE(resource) << c.name;
    made.push_back(resource);
    EXPECT_EQ(TypeOf(resource), c.type) << c.name;
    EXPECT_EQ(Label(resource), std::string(c.name) + ":" + c.type);
    expected.push_back(std::string(c.name) + ":" + c.type);
  }
  EXPECT_EQ(Items(parent, made), expected);
}

TEST_F(FileImporterTest, ControlBeforeAnyFolderImportIsANullPointer) {
  nsCOMPtr<ovIFileImporter> importer = NewImporter();
  ASSERT_TRUE(importer);
  nsRefPtr<Progress> sink = new Progress();
  // These calls are passed to the runner, which ImportAsync creates, so each of them fails until
  // then. GetTarget below does not need the runner: it succeeds and hands out null.
  EXPECT_EQ(importer->Cancel(NS_ERROR_ABORT), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(importer->Pause(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(importer->Resume(), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(importer->AddProgressSink(sink), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(importer->RemoveProgressSink(sink), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(importer->Start(NS_CURRENT_EVENTQ), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIFileImportTarget> target;
  EXPECT_EQ(importer->GetTarget(getter_AddRefs(target)), NS_OK);
  EXPECT_FALSE(target);
  // A plain file is no folder: the runner exists but has nothing to walk.
  Write("plain.txt");
  EXPECT_EQ(importer->ImportAsync(nsCString((Root() + "/plain.txt").c_str()), nullptr), NS_ERROR_FILE_NOT_DIRECTORY);
  // The failed ImportAsync has still created the runner, so the call that gave a null pointer
  // above now succeeds.
  EXPECT_EQ(importer->AddProgressSink(sink), NS_OK);
  nsCOMPtr<ovIBackgroundProcess> process = do_QueryInterface(importer);
  ASSERT_TRUE(process);
  // Starts as true, so the false checked below must have been written by GetLoopCondition.
  PRBool more = PR_TRUE;
  EXPECT_EQ(process->GetLoopCondition(&more), NS_OK);
  EXPECT_FALSE(more);
  // Finished before any step made a resource.
  nsCOMPtr<nsISupports> result;
  // Even a good status cannot finish the process here, because there is no root list to return.
  EXPECT_EQ(process->ProcessFinish(NS_OK, getter_AddRefs(result)), NS_ERROR_UNEXPECTED);
  EXPECT_FALSE(result);
}

// Folder A: x.jpg, B/y.mp3, z.txt; lists first, then files in the order
// the folder enumerates them; the caller's list gets A last.
TEST_F(FileImporterTest, FoldersBecomeListsOfTheirSubFoldersFirstThenTheirFiles) {
  Write("A/x.jpg");
  Write("A/B/y.mp3");
  Write("A/z.txt");
  // Made directly, since Write would put a file into it.
  fs::create_directories(Root() + "/Empty");
  std::vector<std::string> aFiles;
  // B is left out because lists come before files whatever the directory order. Of the two names
  // left, x.jpg is the Image and z.txt the Text.
  for (const std::string& name : Enumerated(Root() + "/A"))
    if (name != "B") aFiles.push_back(name + (name == "x.jpg" ? ":Image" : ":Text"));

  // The total counts files at every depth and no folders: x.jpg, z.txt and B/y.mp3 make 3 for A,
  // and Empty has 0.
  const struct {
    const char* folder;
    bool parent;
    PRInt64 total;
  } kCases[] = {{"A", false, 3}, {"A", true, 3}, {"Empty", true, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.folder) + (c.parent ? " into a list" : ""));
    nsCOMPtr<ovIResource> parent = c.parent ? Create("FileList") : nullptr;
    nsCOMPtr<ovIFileImporter> importer = NewImporter();
    nsRefPtr<Progress> run = ImportFolder(importer, Root() + "/" + c.folder, parent);
    ASSERT_TRUE(run->mFinished);
    EXPECT_EQ(run->mCondition, NS_OK);
    EXPECT_EQ(run->mTotal, c.total);
    ASSERT_TRUE(run->mResult);
    EXPECT_EQ(Name(run->mResult), c.folder);
    EXPECT_EQ(TypeOf(run->mResult), "FileList");
    if (parent) {
      EXPECT_EQ(Items(parent, {run->mResult}), std::vector<std::string>{std::string(c.folder) + ":FileList"});
    }
    if (std::string(c.folder) == "Empty") {
      EXPECT_TRUE(Items(run->mResult, run->mItems).empty());
      // An empty folder still takes one step, the one that makes its own list.
      EXPECT_EQ(run->mItems.size(), 1u);
      continue;
    }
    std::vector<std::string> expected{"B:FileList"};
    expected.insert(expected.end(), aFiles.begin(), aFiles.end());
    EXPECT_EQ(Items(run->mResult, run->mItems), expected);
    nsCOMPtr<ovIResource> b = ItemResources(run->mResult, run->mItems)[0];
    EXPECT_EQ(Items(b, run->mItems), std::vector<std::string>{"y.mp3:Audio"});
    // One step per folder and per file, the root first.
    ASSERT_EQ(run->mItems.size(), 5u);
    // Compares pointers: the first step must tell the very object that OnFinish hands out, not
    // another resource with the same id.
    EXPECT_EQ(run->mItems[0], run->mResult);
  }
}

TEST_F(FileImporterTest, CountingStopsPastThreeHundredFiles) {
  // Each file holds its own number, so no two have the same content.
  for (int i = 0; i < 305; ++i) Write("Many/f" + std::to_string(i) + ".dat", std::to_string(i));
  nsCOMPtr<ovIFileImporter> importer = NewImporter();
  nsRefPtr<Progress> run = ImportFolder(importer, Root() + "/Many");
  EXPECT_EQ(run->mCondition, NS_OK);
  // The count goes no further than 301, which thus stands for "more than 300". The walk has no
  // such limit: 305 files and the folder itself make 306 steps, and all 305 files reach the list.
  EXPECT_EQ(run->mTotal, 301);
  EXPECT_EQ(run->mItems.size(), 306u);
  EXPECT_EQ(Items(run->mResult, run->mItems).size(), 305u);
}

// Links back up, FIFOs and sockets would never let the walk end; a link to
// a folder elsewhere and a dangling link are entries like others.
TEST_F(FileImporterTest, LinkLoopsAndFIFOsEndTheImportCleanly) {
  Write("A/f.txt");
  Write("A/B/g.txt");
  Write("Other/o.txt");
  // A/self leads to A itself, and so does A/B/up from one level down; A/B/root does the same
  // through an absolute path. Followed blindly, each of them would start the walk of A again.
  ASSERT_EQ(symlink(".", (Root() + "/A/self").c_str()), 0);
  ASSERT_EQ(symlink("..", (Root() + "/A/B/up").c_str()), 0);
  ASSERT_EQ(symlink((Root() + "/A").c_str(), (Root() + "/A/B/root").c_str()), 0);
  ASSERT_EQ(symlink((Root() + "/Other").c_str(), (Root() + "/A/other").c_str()), 0);
  ASSERT_EQ(symlink((Root() + "/gone").c_str(), (Root() + "/A/dangling.txt").c_str()), 0);
  // Opening a FIFO to read blocks until somebody writes, and nobody does here. One has a text
  // file's extension and one has none, so the name cannot be what rules them out.
  ASSERT_EQ(mkfifo((Root() + "/A/pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((Root() + "/A/B/pipe2").c_str(), 0600), 0);

  nsRefPtr<UserLog> user = new UserLog();
  nsCOMPtr<ovILogService> logs = do_GetService(OV_LOGSERVICE_CONTRACTID);
  ASSERT_TRUE(logs);
  // Added before the import starts, so that no message is missed.
  ASSERT_EQ(logs->AddListener(user), NS_OK);
  nsCOMPtr<ovIFileImporter> importer = NewImporter();
  nsRefPtr<Progress> run = ImportFolder(importer, Root() + "/A");
  ASSERT_TRUE(run->mFinished);
  EXPECT_EQ(run->mCondition, NS_OK);
  ASSERT_TRUE(run->mResult);
  // The order depends on the directory, so the items are compared unordered; a multiset still
  // notices an entry that was imported twice, which a set would hide.
  std::multiset<std::string> top;
  for (const std::string& item : Items(run->mResult, run->mItems)) top.insert(item);
  EXPECT_EQ(top, (std::multiset<std::string>{"B:FileList", "other:FileList", "f.txt:Text"}));
  for (const nsCOMPtr<ovIResource>& list : ItemResources(run->mResult, run->mItems)) {
    if (TypeOf(list) != "FileList") continue;
    const std::vector<std::string> expected =
        Name(list) == "B" ? std::vector<std::string>{"g.txt:Text"} : std::vector<std::string>{"o.txt:Text"};
    EXPECT_EQ(Items(list, run->mItems), expected) << Name(list);
  }
  // The dangling link is told to the user; the FIFOs are passed over.
  EXPECT_TRUE(xmltest::PumpMainUntil([&] { return !user->mLines.empty(); }, std::chrono::seconds(5)));
  // Taken off before the fatal check below, which could otherwise leave the test with the listener
  // still registered.
  EXPECT_EQ(logs->RemoveListener(user), NS_OK);
  ASSERT_EQ(user->mLines.size(), 1u);
  EXPECT_EQ(user->mLines[0].first, 2);
  const std::string expected = ShippedText("ImportFailed");
  // The text must hold the placeholder, as the expected line is built by cutting around it: what
  // stands before "%S", the path, then what follows its two characters.
  ASSERT_NE(expected.find("%S"), std::string::npos);
  EXPECT_EQ(user->mLines[0].second,
            expected.substr(0, expected.find("%S")) + Root() + "/A/dangling.txt" +
                expected.substr(expected.find("%S") + 2));

  // Given alone, a FIFO is refused at once rather than read.
  nsCOMPtr<nsISupports> made;
  // The refusal is no error: the call returns NS_OK and leaves the result null, so a caller has to
  // check the pointer as well as the status.
  EXPECT_EQ(NewImporter()->Import(nsCString((Root() + "/A/pipe.txt").c_str()), nullptr, getter_AddRefs(made)), NS_OK);
  EXPECT_FALSE(made);
}

// A cancelled walk leaves levels behind; the next import of the same
// importer must not go on with them.
TEST_F(FileImporterTest, ANewFolderImportStartsWithoutTheLevelsOfACancelledOne) {
  for (int i = 0; i < 4; ++i) Write("P/p" + std::to_string(i) + ".txt");
  Write("Q/q.txt");
  nsCOMPtr<ovIFileImporter> importer = NewImporter();
  ASSERT_EQ(importer->ImportAsync(nsCString((Root() + "/P").c_str()), nullptr), NS_OK);
  // The first step is folder P and the second one of its four files, so the cancel comes with
  // three files still to go.
  nsRefPtr<Progress> first = Run(importer, 2);
  ASSERT_TRUE(first->mFinished);
  EXPECT_EQ(first->mCondition, NS_ERROR_ABORT);
  ASSERT_EQ(first->mItems.size(), 2u);
  nsCOMPtr<ovIResource> p = first->mItems[0];
  EXPECT_TRUE(Items(p, first->mItems).empty());  // its folder never completed

  nsRefPtr<Progress> second = ImportFolder(importer, Root() + "/Q");
  EXPECT_EQ(second->mCondition, NS_OK);
  EXPECT_EQ(Name(second->mResult), "Q");
  EXPECT_EQ(Items(second->mResult, second->mItems), std::vector<std::string>{"q.txt:Text"});
  // Q and q.txt make two steps; levels left over from P would add more.
  EXPECT_EQ(second->mItems.size(), 2u);
  // Checked again, since a leftover level could also complete during the second run and fill the
  // old list.
  EXPECT_TRUE(Items(p, first->mItems).empty());
}

// Through the database file importer: the first import stores the tree;
// importing it again finds every folder and file and adds no row; a new
// file adds its own rows only.
TEST_F(FileImporterTest, AReimportThroughTheDatabaseImporterAddsNoRows) {
  Write("A/x.jpg");
  Write("A/B/y.mp3");
  Write("A/z.txt");
  nsCOMPtr<ovIFileImporter> first = NewImporter("@ovelandi/database/file-importer;1");
  ASSERT_TRUE(first);
  nsRefPtr<Progress> run = ImportFolder(first, Root() + "/A");
  ASSERT_EQ(run->mCondition, NS_OK);
  // Taken after the first import, so that the comparison below covers every table and not just
  // those of lists and files.
  const std::map<std::string, int> before = Rows();
  const std::string listItems = Cli("SELECT count(*) FROM _List_Item;");
  EXPECT_EQ(std::stoi(listItems), 4) << "A: B, x.jpg, z.txt; B: y.mp3";

  // The temporary importer lives until the end of this whole statement, and thus through the
  // complete run.
  nsRefPtr<Progress> again = ImportFolder(NewImporter("@ovelandi/database/file-importer;1"), Root() + "/A");
  ASSERT_EQ(again->mCondition, NS_OK);
  EXPECT_EQ(Rows(), before);
  nsCString firstId, againId;
  run->mResult->GetId(firstId);
  again->mResult->GetId(againId);
  // The root is the stored list again, not a new one with the same name.
  EXPECT_EQ(std::string(againId.get()), std::string(firstId.get()));
  EXPECT_EQ(Items(again->mResult, again->mItems).size(), 3u);

  // The other three files share Write's default text; different bytes give this one a hash of its
  // own, so it cannot be taken for a file already stored.
  Write("A/B/new.txt", "new bytes");
  nsRefPtr<Progress> third = ImportFolder(NewImporter("@ovelandi/database/file-importer;1"), Root() + "/A");
  ASSERT_EQ(third->mCondition, NS_OK);
  const std::map<std::string, int> after = Rows();
  EXPECT_EQ(std::stoi(Cli("SELECT count(*) FROM _List_Item;")), 5);
  std::string newId;
  // The new file's id is known only from the steps of this run, so it is picked out there by its
  // label.
  for (const nsCOMPtr<ovIResource>& item : third->mItems) {
    if (Label(item) == "new.txt:Text") {
      nsCString id;
      item->GetId(id);
      newId = id.get();
    }
  }
  ASSERT_FALSE(newId.empty());
  EXPECT_EQ(Cli("SELECT count(*) FROM _List_Item WHERE " + ListItemColumn() + " = '" + newId + "';"), "1\n");
  // A table that did not exist before counts as having had no rows, so one created by this import
  // is held to the same limit.
  for (const auto& [table, rows] : after) {
    auto old = before.find(table);
    const int was = old == before.end() ? 0 : old->second;
    EXPECT_LE(rows - was, 1) << table;  // one File, its metadata, its item
  }
}


// The local information of the imported files (what the caches record)
// goes into the database importer's one transaction: none of it is in the
// file while the walk runs, all of it afterwards, each File's hash with
// its path; a cancelled import leaves none behind. Without a target the
// caches store it themselves as they record the files.
TEST_F(FileImporterTest, TheFilesLocalInformationIsStoredWithTheImport) {
  struct Case {
    const char* contract;
    size_t cancelAfter;  // items; 0 runs to the end
    bool storedDuringWalk;
    int stored;  // new local information rows at the end
  };
  const Case kCases[] = {
      {"@ovelandi/database/file-importer;1", 0, false, 4},
      {"@ovelandi/database/file-importer;1", 3, false, 0},
      {OV_FILEIMPORTER_CONTRACTID, 0, true, 4},
  };
  auto infos = [] { return std::stoi(Cli("SELECT count(*) FROM _FileLocalInfo_Metadata;")); };
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.contract) + " cancel after " + std::to_string(c.cancelAfter));
    const std::string folder = "L" + std::to_string(round++);
    // The folder's name is part of each text, as in "L0a.txt", so every file in every round has
    // its own content and a row from an earlier round cannot stand in for a new one.
    for (const char* name : {"a.txt", "b.dat", "S/c.txt", "S/d.bin"}) Write(folder + "/" + name, folder + name);
    // Rows of earlier rounds stay in the database, so only the growth from here on is judged.
    const int before = infos();
    std::vector<int> during;
    nsCOMPtr<ovIFileImporter> importer = NewImporter(c.contract);
    ASSERT_TRUE(importer);
    ASSERT_EQ(importer->ImportAsync(nsCString((Root() + "/" + folder).c_str()), nullptr), NS_OK);
    // Every step takes a sample, which shows what is already in the database while the walk is
    // still going on.
    nsRefPtr<Progress> run = Run(importer, c.cancelAfter, [&] { during.push_back(infos() - before); });
    ASSERT_TRUE(run->mFinished);
    EXPECT_EQ(run->mCondition, c.cancelAfter ? NS_ERROR_ABORT : NS_OK);
    ASSERT_FALSE(during.empty());
    // When the caches store for themselves the number grows from file to file, so only the last
    // sample is fixed. With the database importer every single sample must be zero.
    if (c.storedDuringWalk)
      EXPECT_EQ(during.back(), c.stored);
    else
      EXPECT_EQ(during, std::vector<int>(during.size(), 0));
    EXPECT_EQ(infos() - before, c.stored);
    if (!c.stored) continue;
    // Each File found by its hash, recorded local at its own path.
    int files = 0;
    for (const nsCOMPtr<ovIResource>& item : run->mItems) {
      if (TypeOf(item) == "FileList") continue;
      ++files;
      std::string hex;
      // Written in upper case because SQLite's hex() gives upper case: byte 0xAF becomes "AF". The
      // unsigned type keeps both digit indexes between 0 and 15.
      for (unsigned char byte : Binary(item, "Hash")) {
        static const char kDigits[] = "0123456789ABCDEF";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
      }
      ASSERT_EQ(hex.size(), 40u);
      // Only c and d were written below S, so the name alone tells the folder: c in the first
      // round gives L0/S/c.txt below the root.
      const std::string path = Root() + "/" + folder + "/" + (Name(item) == "c" || Name(item) == "d" ? "S/" : "") +
                               Name(item) + "." + Property(item, "OriginalExtension");
      // The command line tool puts a bar between columns and a newline after a row, so this also
      // proves that exactly one row has the hash.
      EXPECT_EQ(Cli("SELECT LocalPath, IsLocal FROM _FileLocalInfo_Metadata WHERE hex(Hash) = '" + hex + "';"),
                path + "|1\n");
    }
    // Makes sure that the checks in the loop really ran for all four files.
    EXPECT_EQ(files, 4);
  }
}

}  // namespace
}  // namespace adaptertest
