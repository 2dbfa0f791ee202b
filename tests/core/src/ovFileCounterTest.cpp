/*
 * Checks the counter that says how many files lie under a path, giving up once it has passed a
 * limit. MakeFiles() lays out small trees in a temporary directory, and Count() runs a new counter
 * on a path and returns its result code with both outputs. A recursive count goes through the
 * whole tree, while a plain one ends at the first sub-directory and reports it. Further tests
 * cover null arguments, unreadable directories and symbolic links.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "FilesTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovIFileCounter.h"

using filestest::LocalFile;
using filestest::TempDir;

namespace {

// With aCount at 0 only the directory is made. Callers also pass nested paths such as
// "onlydirs/a/b/c" and rely on the missing parents being created.
void MakeFiles(const std::string& aDir, int aCount, const std::string& aPrefix = "f") {
  filestest::MakeDirectory(aDir);
  for (int i = 0; i < aCount; ++i) filestest::WriteFile(aDir + "/" + aPrefix + std::to_string(i), "x");
}

struct Counted {
  nsresult result;
  PRBool hasSubdirectory;
  PRUint32 count;
};

Counted Count(const std::string& aPath, PRUint32 aLimit, bool aRecursive) {
  nsresult rv;
  nsCOMPtr<ovIFileCounter> counter = do_CreateInstance(OV_FILECOUNTER_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  // Both outputs hold misleading values beforehand, so the "empty" case, which expects 0 and
  // PR_FALSE, passes only if CountFiles writes them.
  Counted c{NS_ERROR_FAILURE, PR_TRUE, 12345};
  c.result = counter->CountFiles(LocalFile(aPath), aLimit, aRecursive ? PR_TRUE : PR_FALSE, &c.hasSubdirectory,
                                 &c.count);
  return c;
}

// How many plain files the platform lists in aDir before its first
// sub-directory: what a non-recursive count can see.
PRUint32 FilesBeforeFirstDirectory(const std::string& aDir) {
  nsCOMPtr<nsISimpleEnumerator> entries;
  EXPECT_EQ(LocalFile(aDir)->GetDirectoryEntries(getter_AddRefs(entries)), NS_OK);
  PRUint32 files = 0;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    entries->GetNext(getter_AddRefs(element));
    nsCOMPtr<nsIFile> file = do_QueryInterface(element);
    PRBool isDirectory = PR_FALSE;
    file->IsDirectory(&isDirectory);
    if (isDirectory) break;
    ++files;
  }
  return files;
}

TEST(FileCounterTest, CountsUpToTheLimit) {
  TempDir root;
  filestest::WriteFile(root / "single.txt", "x");
  MakeFiles(root / "empty", 0);
  MakeFiles(root / "five", 5);
  MakeFiles(root / "thousand", 1000);
  MakeFiles(root / "tree", 3);
  MakeFiles(root / "tree/sub", 4);
  MakeFiles(root / "tree/sub/deeper", 2);
  MakeFiles(root / "tree/emptysub", 0);
  MakeFiles(root / "onlydirs/a/b/c", 1);

  // A count of limit + 1 means "more than the limit": 1000 files with limit 300 give 301. "tree"
  // holds 3 + 4 + 2 = 9 files, and limit 5 stops it at 6. A recursive count leaves hasSubdirectory
  // at PR_FALSE even where there are sub-directories. A start path that is itself a file counts as
  // 1.
  struct Case {
    const char* start;
    PRUint32 limit;
    bool recursive;
    PRUint32 count;
    PRBool hasSubdirectory;
  } cases[] = {
      {"single.txt", 10, false, 1, PR_FALSE},
      {"single.txt", 0, true, 1, PR_FALSE},
      {"empty", 10, true, 0, PR_FALSE},
      {"five", 10, false, 5, PR_FALSE},
      {"five", 5, false, 5, PR_FALSE},  // reaching the limit is not passing it
      {"five", 4, false, 5, PR_FALSE},  // one past it, then it stops
      {"five", 0, true, 1, PR_FALSE},
      {"thousand", 300, true, 301, PR_FALSE},
      {"thousand", 300, false, 301, PR_FALSE},
      {"thousand", 5000, true, 1000, PR_FALSE},
      {"tree", 100, true, 9, PR_FALSE},
      {"tree", 5, true, 6, PR_FALSE},
      {"onlydirs", 100, true, 1, PR_FALSE},
      {"onlydirs", 100, false, 0, PR_TRUE},
  };
  for (const Case& c : cases) {
    Counted got = Count(root / c.start, c.limit, c.recursive);
    std::string name = std::string(c.start) + " limit " + std::to_string(c.limit) + (c.recursive ? " recursive" : "");
    EXPECT_EQ(got.result, NS_OK) << name;
    EXPECT_EQ(got.count, c.count) << name;
    EXPECT_EQ(got.hasSubdirectory, c.hasSubdirectory) << name;
  }
}

TEST(FileCounterTest, NonRecursiveStopsAtTheFirstSubdirectory) {
  TempDir root;
  MakeFiles(root.Path(), 20);
  MakeFiles(root / "sub", 7);
  Counted got = Count(root.Path(), 1000, false);
  ASSERT_EQ(got.result, NS_OK);
  EXPECT_EQ(got.hasSubdirectory, PR_TRUE);
  // The count depends on where "sub" falls in the platform's listing, anywhere from 0 to 20, so
  // the expected number comes from listing the same directory again.
  EXPECT_EQ(got.count, FilesBeforeFirstDirectory(root.Path()));
  EXPECT_LE(got.count, 20u);
}

TEST(FileCounterTest, Failures) {
  TempDir root;
  Counted missing = Count(root / "missing", 10, true);
  EXPECT_EQ(missing.result, NS_ERROR_FILE_NOT_FOUND);

  nsCOMPtr<ovIFileCounter> counter = do_CreateInstance(OV_FILECOUNTER_CONTRACTID);
  ASSERT_TRUE(counter);
  PRBool flag = PR_FALSE;
  PRUint32 count = 0;
  EXPECT_EQ(counter->CountFiles(nullptr, 1, PR_TRUE, &flag, &count), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(counter->CountFiles(LocalFile(root.Path()), 1, PR_TRUE, nullptr, &count), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(counter->CountFiles(LocalFile(root.Path()), 1, PR_TRUE, &flag, nullptr), NS_ERROR_NULL_POINTER);
}

TEST(FileCounterTest, UnreadableDirectoriesCountAsEmpty) {
  // Permission bits do not stop root, so the chmod below would hide nothing and the count would be
  // 2 + 3 = 5.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir root;
  MakeFiles(root / "open", 2);
  MakeFiles(root / "closed", 3);
  ASSERT_EQ(chmod((root / "closed").c_str(), 0), 0);
  Counted got = Count(root.Path(), 100, true);
  EXPECT_EQ(got.result, NS_OK);
  EXPECT_EQ(got.count, 2u);
}

}  // namespace

// Links back up would make the count run until paths grow too long; a
// dangling link holds no file; a link to a folder elsewhere is counted.
TEST(FileCounterTest, LinksBackUpAreNotFollowedAgain) {
  TempDir root;
  TempDir other;
  ASSERT_EQ(mkdir((root / "A").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root / "A/B").c_str(), 0700), 0);
  filestest::WriteFile(root / "A/f", "x");
  filestest::WriteFile(root / "A/B/g", "x");
  filestest::WriteFile(other / "o", "x");
  // Relative targets start from the link's own directory, so both "self" and "up" lead back to A.
  // The three files expected are f, g and, through the link to the other directory, o. Following a
  // loop would count f again on every round, until the limit of 100 was passed.
  ASSERT_EQ(symlink(".", (root / "A/self").c_str()), 0);
  ASSERT_EQ(symlink("..", (root / "A/B/up").c_str()), 0);
  ASSERT_EQ(symlink(other.Path().c_str(), (root / "A/other").c_str()), 0);
  ASSERT_EQ(symlink((root / "gone").c_str(), (root / "A/dangling").c_str()), 0);
  Counted c = Count(root / "A", 100, true);
  EXPECT_EQ(c.result, NS_OK);
  EXPECT_EQ(c.count, 3u);
}
