/*
 * Takes local file objects through path editing, creation, metadata, copying, moving, removal,
 * listing, containment, links and open descriptors. The tests that only work on path text use
 * fixed absolute names such as /base, which they do not create. The others work inside an
 * iotest::TempDir and often check the result by a second route, such as iotest::ReadFile, stat or
 * std::filesystem. File objects are changed in place by calls such as AppendNative, CreateUnique
 * and MoveToNative, so later steps of a test depend on the earlier ones.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "IoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"

namespace {

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns a string. After a failure the test therefore goes on with whatever path held.
std::string PathOf(nsIFile* aFile) {
  nsCString path;
  EXPECT_EQ(aFile->GetNativePath(path), NS_OK);
  return path.get();
}

TEST(LocalFile, InitWithPath) {
  struct Case {
    const char* input;
    nsresult result;
    // Null where the input is refused, which skips the path check.
    const char* path;
  } cases[] = {
      {"/", NS_OK, "/"},
      {"/usr/lib", NS_OK, "/usr/lib"},
      {"//usr///lib//", NS_OK, "/usr/lib"},
      {"/a/./b/../c", NS_OK, "/a/./b/../c"},  // kept until Normalize
      {"relative/path", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
      {"", NS_ERROR_FILE_UNRECOGNIZED_PATH, nullptr},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsILocalFile> file = do_CreateInstance(NS_LOCAL_FILE_CONTRACTID);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->InitWithNativePath(nsCString(c.input)), c.result) << c.input;
    if (c.path) {
      EXPECT_EQ(PathOf(file), c.path) << c.input;
    }
  }
  // An object that was created but never given a path answers with an error of its own, not with
  // an empty path or a false result.
  nsCOMPtr<nsILocalFile> blank = do_CreateInstance(NS_LOCAL_FILE_CONTRACTID);
  PRBool exists;
  nsCString path;
  EXPECT_EQ(blank->Exists(&exists), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(blank->GetNativePath(path), NS_ERROR_NOT_INITIALIZED);
}

// AppendNative takes a single name, so "a/b" and ".." are refused, and an empty name changes
// nothing. AppendRelativeNativePath accepts several components but no absolute path, and it
// refuses "a/../../etc", which from /base would lead to /etc.
TEST(LocalFile, AppendingNames) {
  struct Case {
    const char* node;
    bool relative;  // AppendRelativeNativePath rather than AppendNative
    nsresult result;
    // The path after the call, checked on failure too: a refused append must leave /base as it
    // was.
    const char* path;
  } cases[] = {
      {"leaf", false, NS_OK, "/base/leaf"},
      {"", false, NS_OK, "/base"},
      {"a/b", false, NS_ERROR_FILE_UNRECOGNIZED_PATH, "/base"},
      {"..", false, NS_ERROR_FILE_UNRECOGNIZED_PATH, "/base"},
      {"a/b/c", true, NS_OK, "/base/a/b/c"},
      {"/abs", true, NS_ERROR_FILE_UNRECOGNIZED_PATH, "/base"},
      {"a/../../etc", true, NS_ERROR_FILE_UNRECOGNIZED_PATH, "/base"},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsILocalFile> file = iotest::LocalFile("/base");
    nsresult rv = c.relative ? file->AppendRelativeNativePath(nsCString(c.node)) : file->AppendNative(nsCString(c.node));
    EXPECT_EQ(rv, c.result) << c.node;
    EXPECT_EQ(PathOf(file), c.path) << c.node;
  }
  // The root already ends in a slash, so appending must not add another and give "//tmp".
  nsCOMPtr<nsILocalFile> root = iotest::LocalFile("/");
  ASSERT_EQ(root->AppendNative(nsCString("tmp")), NS_OK);
  EXPECT_EQ(PathOf(root), "/tmp");
}

TEST(LocalFile, NamesParentsAndWideText) {
  nsCOMPtr<nsILocalFile> file = iotest::LocalFile("/one/two/three.txt");
  nsCString leaf;
  ASSERT_EQ(file->GetNativeLeafName(leaf), NS_OK);
  EXPECT_TRUE(leaf.EqualsLiteral("three.txt"));
  // Only the last component is replaced. The refused "x/y" below must leave that result alone,
  // which the first entry of the parent chain confirms.
  ASSERT_EQ(file->SetNativeLeafName(nsCString("four")), NS_OK);
  EXPECT_EQ(PathOf(file), "/one/two/four");
  EXPECT_EQ(file->SetNativeLeafName(nsCString("x/y")), NS_ERROR_FILE_UNRECOGNIZED_PATH);

  std::vector<std::string> chain;
  nsCOMPtr<nsIFile> walk = file.get();
  // The loop ends because GetParent on "/" succeeds and yields null. From /one/two/four that makes
  // four rounds, the root included.
  while (walk) {
    chain.push_back(PathOf(walk));
    nsCOMPtr<nsIFile> parent;
    ASSERT_EQ(walk->GetParent(getter_AddRefs(parent)), NS_OK);
    walk = parent;
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"/one/two/four", "/one/two", "/one", "/"}));

  // The wide names are the UTF-16 form of the UTF-8 bytes on disk.
  nsCOMPtr<nsILocalFile> wide;
  ASSERT_EQ(NS_NewLocalFile(nsString(u"/tmp/\u0444\u0430\u0439\u043b \u00fc.txt"), PR_TRUE, getter_AddRefs(wide)),
            NS_OK);
  // Each non-ASCII character here takes two bytes in UTF-8: U+0444 becomes D1 84 and U+00FC
  // becomes C3 BC.
  EXPECT_EQ(PathOf(wide), "/tmp/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb \xc3\xbc.txt");
  nsString wideLeaf;
  ASSERT_EQ(wide->GetLeafName(wideLeaf), NS_OK);
  EXPECT_TRUE(wideLeaf.Equals(u"\u0444\u0430\u0439\u043b \u00fc.txt"));
  ASSERT_EQ(wide->Append(nsString(u"\u00e9")), NS_OK);
  // The last three bytes are the slash that Append put in and the two bytes of U+00E9.
  EXPECT_EQ(PathOf(wide).substr(PathOf(wide).size() - 3), "/\xc3\xa9");
}

TEST(LocalFile, CreateExistsAndKinds) {
  iotest::TempDir dir;
  nsCOMPtr<nsILocalFile> file = iotest::LocalFile(dir / "a/b/c/file.txt");
  // Starts as true so that a call which succeeds without storing an answer is caught.
  PRBool flag = PR_TRUE;
  ASSERT_EQ(file->Exists(&flag), NS_OK);
  EXPECT_FALSE(flag);
  // For a missing file the kind is an error, not a plain "no"; only Exists answers false.
  EXPECT_EQ(file->IsFile(&flag), NS_ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(file->Create(nsIFile::NORMAL_FILE_TYPE, 0600), NS_OK);  // parents made too
  EXPECT_EQ(file->Create(nsIFile::NORMAL_FILE_TYPE, 0600), NS_ERROR_FILE_ALREADY_EXISTS);
  ASSERT_EQ(file->IsFile(&flag), NS_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(file->IsDirectory(&flag), NS_OK);
  EXPECT_FALSE(flag);
  // The missing parents take their mode from the file's, with search permission added where
  // reading is allowed: 0600 for the file gives 0700 for a/b.
  struct stat st;
  ASSERT_EQ(stat((dir / "a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the owner may enter what he may read

  nsCOMPtr<nsILocalFile> sub = iotest::LocalFile(dir / "newdir");
  ASSERT_EQ(sub->Create(nsIFile::DIRECTORY_TYPE, 0755), NS_OK);
  ASSERT_EQ(sub->IsDirectory(&flag), NS_OK);
  EXPECT_TRUE(flag);
  // The directory already exists at this point, yet the bad type is what gets reported, not the
  // existing path.
  EXPECT_EQ(sub->Create(7, 0755), NS_ERROR_FILE_UNKNOWN_TYPE);

  // This file is never created, so IsHidden must succeed on the name alone.
  nsCOMPtr<nsILocalFile> hidden = iotest::LocalFile(dir / ".hidden");
  ASSERT_EQ(hidden->IsHidden(&flag), NS_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(file->IsHidden(&flag), NS_OK);
  EXPECT_FALSE(flag);

  // A file below a plain file cannot be made.
  nsCOMPtr<nsILocalFile> under = iotest::LocalFile(dir / "a/b/c/file.txt/inner");
  EXPECT_TRUE(NS_FAILED(under->Create(nsIFile::NORMAL_FILE_TYPE, 0644)));
}

TEST(LocalFile, CreateUniquePicksFreeNames) {
  iotest::TempDir dir;
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    // Every round asks for the same name with a new object. CreateUnique writes the name it
    // settled on back into the object, which is where the leaf is read from.
    nsCOMPtr<nsILocalFile> file = iotest::LocalFile(dir / "report.txt");
    ASSERT_EQ(file->CreateUnique(nsIFile::NORMAL_FILE_TYPE, 0644), NS_OK);
    nsCString leaf;
    file->GetNativeLeafName(leaf);
    made.push_back(leaf.get());
  }
  // The number goes before the extension, so the name keeps its type.
  EXPECT_EQ(made, (std::vector<std::string>{"report.txt", "report-1.txt", "report-2.txt"}));
  // A leading dot does not start an extension, so the number goes at the end. The first call finds
  // .config free and leaves the object's path unchanged; the second, on the same object, finds it
  // taken and moves on to .config-1.
  nsCOMPtr<nsILocalFile> dotted = iotest::LocalFile(dir / ".config");
  ASSERT_EQ(dotted->CreateUnique(nsIFile::DIRECTORY_TYPE, 0755), NS_OK);
  ASSERT_EQ(dotted->CreateUnique(nsIFile::DIRECTORY_TYPE, 0755), NS_OK);
  EXPECT_EQ(PathOf(dotted), dir / ".config-1");
}

TEST(LocalFile, SizesTimesAndPermissions) {
  iotest::TempDir dir;
  iotest::WriteFile(dir / "data", "0123456789");
  nsCOMPtr<nsILocalFile> file = iotest::LocalFile(dir / "data");
  PRInt64 size = 0;
  ASSERT_EQ(file->GetFileSize(&size), NS_OK);
  EXPECT_EQ(size, 10);
  // Shrinking keeps the front of the file: of ten bytes the first four remain.
  ASSERT_EQ(file->SetFileSize(4), NS_OK);
  EXPECT_EQ(iotest::ReadFile(dir / "data"), "0123");

  // The trailing 123 would be lost if the time passed through whole seconds.
  const PRInt64 when = 1234567890123LL;  // milliseconds are kept
  ASSERT_EQ(file->SetLastModifiedTime(when), NS_OK);
  PRInt64 got = 0;
  ASSERT_EQ(file->GetLastModifiedTime(&got), NS_OK);
  EXPECT_EQ(got, when);
  // Zero is not stored as a time but stands for the present, so the value read back must be later
  // than the one set before.
  ASSERT_EQ(file->SetLastModifiedTime(0), NS_OK);  // now
  ASSERT_EQ(file->GetLastModifiedTime(&got), NS_OK);
  EXPECT_GT(got, when);

  struct Case {
    PRUint32 perm;
    bool executable;
  } cases[] = {{0644, false}, {0755, true}, {0600, false}, {0700, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(file->SetPermissions(c.perm), NS_OK);
    PRUint32 perm = 0;
    // The mode must come back exactly as set, without the file type bits that st_mode carries
    // beside the permissions.
    ASSERT_EQ(file->GetPermissions(&perm), NS_OK);
    EXPECT_EQ(perm, c.perm);
    PRBool exec = PR_FALSE;
    ASSERT_EQ(file->IsExecutable(&exec), NS_OK);
    // Prints the mode in octal on failure, the way the table writes it.
    EXPECT_EQ(bool(exec), c.executable) << std::oct << c.perm;
  }
  PRBool readable = PR_FALSE;
  ASSERT_EQ(file->IsReadable(&readable), NS_OK);
  EXPECT_TRUE(readable);

  nsCOMPtr<nsILocalFile> missing = iotest::LocalFile(dir / "nothing");
  EXPECT_EQ(missing->GetFileSize(&size), NS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing->GetLastModifiedTime(&got), NS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing->IsReadable(&readable), NS_ERROR_FILE_NOT_FOUND);
  PRInt64 space = 0;
  // Free space belongs to the volume, so it is answered even for a path that does not exist, here
  // one whose parent directory does.
  ASSERT_EQ(missing->GetDiskSpaceAvailable(&space), NS_OK);
  EXPECT_GT(space, 0);
}

TEST(LocalFile, RemoveCopyAndMove) {
  iotest::TempDir dir;
  nsCOMPtr<nsILocalFile> tree = iotest::LocalFile(dir / "tree");
  ASSERT_EQ(tree->Create(nsIFile::DIRECTORY_TYPE, 0755), NS_OK);
  iotest::WriteFile(dir / "tree/one", "1");
  // A mode unlike the 0755 of the tree itself, so that the check on the copy shows each directory
  // keeping its own.
  mkdir((dir / "tree/sub").c_str(), 0750);
  iotest::WriteFile(dir / "tree/sub/two", "22");
  // The target is relative, so the copied link names the "one" beside it in the copy, not the
  // original.
  ASSERT_EQ(symlink("one", (dir / "tree/link").c_str()), 0);

  // Copy the tree; the link stays a link.
  nsCOMPtr<nsILocalFile> dest = iotest::LocalFile(dir / "copies");
  ASSERT_EQ(tree->CopyToNative(dest, nsCString("tree2")), NS_OK);
  EXPECT_EQ(iotest::ReadFile(dir / "copies/tree2/sub/two"), "22");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "copies/tree2/link"));
  struct stat st;
  ASSERT_EQ(stat((dir / "copies/tree2/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // A directory is not merged into an existing one, unlike a file, which replaces a file of the
  // same name below.
  EXPECT_EQ(tree->CopyToNative(dest, nsCString("tree2")), NS_ERROR_FILE_ALREADY_EXISTS);
  nsCOMPtr<nsILocalFile> inside = iotest::LocalFile(dir / "tree/sub");
  // A tree copied into its own subdirectory would have to contain itself, so this is refused.
  EXPECT_EQ(tree->CopyToNative(inside, nsCString("")), NS_ERROR_FILE_COPY_OR_MOVE_FAILED);

  // A file is copied over a file.
  nsCOMPtr<nsILocalFile> one = iotest::LocalFile(dir / "tree/one");
  // A null parent stands for the file's own directory, so this makes tree/two.
  ASSERT_EQ(one->CopyToNative(nullptr, nsCString("two")), NS_OK);
  ASSERT_EQ(one->CopyToNative(iotest::LocalFile(dir / "tree/sub"), nsCString("two")), NS_OK);
  // This file held "22" before, so reading "1" shows that the old content was replaced and not
  // just partly overwritten.
  EXPECT_EQ(iotest::ReadFile(dir / "tree/sub/two"), "1");

  // Moving updates the object.
  ASSERT_EQ(one->MoveToNative(iotest::LocalFile(dir / "moved"), nsCString("uno")), NS_OK);
  EXPECT_EQ(PathOf(one), dir / "moved/uno");
  EXPECT_EQ(iotest::ReadFile(dir / "moved/uno"), "1");
  EXPECT_FALSE(std::filesystem::exists(dir / "tree/one"));

  // Removing: a link goes, not what it names; a full directory needs
  // recursion.
  nsCOMPtr<nsILocalFile> copyLink = iotest::LocalFile(dir / "copies/tree2/link");
  ASSERT_EQ(copyLink->Remove(PR_FALSE), NS_OK);
  EXPECT_TRUE(std::filesystem::exists(dir / "copies/tree2/one"));
  nsCOMPtr<nsILocalFile> copies = iotest::LocalFile(dir / "copies");
  EXPECT_EQ(copies->Remove(PR_FALSE), NS_ERROR_FILE_DIR_NOT_EMPTY);
  ASSERT_EQ(copies->Remove(PR_TRUE), NS_OK);
  EXPECT_FALSE(std::filesystem::exists(dir / "copies"));
  // Recursion does not turn a missing path into a success.
  EXPECT_EQ(copies->Remove(PR_TRUE), NS_ERROR_FILE_NOT_FOUND);
}

TEST(LocalFile, DirectoryEntries) {
  iotest::TempDir dir;
  for (const char* name : {"a", "b.txt", ".dot"}) iotest::WriteFile(dir / name, name);
  mkdir((dir / "d").c_str(), 0755);
  nsCOMPtr<nsISimpleEnumerator> entries;
  ASSERT_EQ(iotest::LocalFile(dir.Path())->GetDirectoryEntries(getter_AddRefs(entries)), NS_OK);
  // A set, because the order of directory entries is not specified.
  std::set<std::string> names;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(entries->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    ASSERT_EQ(entries->GetNext(getter_AddRefs(item)), NS_OK);
    nsCOMPtr<nsIFile> file = do_QueryInterface(item);
    ASSERT_TRUE(file);
    nsCString leaf;
    file->GetNativeLeafName(leaf);
    names.insert(leaf.get());
    EXPECT_EQ(PathOf(file), dir / leaf.get());
  }
  // The dot file is listed like the others, while the "." and ".." entries of the directory itself
  // must not appear.
  EXPECT_EQ(names, (std::set<std::string>{"a", "b.txt", ".dot", "d"}));
  nsCOMPtr<nsISupports> past;
  // This has to come before the two calls below, since they reuse entries as their out parameter
  // and so let go of this enumerator.
  EXPECT_EQ(entries->GetNext(getter_AddRefs(past)), NS_ERROR_FAILURE);
  EXPECT_EQ(iotest::LocalFile(dir / "a")->GetDirectoryEntries(getter_AddRefs(entries)), NS_ERROR_FILE_NOT_DIRECTORY);
  EXPECT_EQ(iotest::LocalFile(dir / "none")->GetDirectoryEntries(getter_AddRefs(entries)), NS_ERROR_FILE_NOT_FOUND);
}

// The first answer covers immediate children only, the second any depth: /a/b/c/d lies below /a/b
// but not directly in it. A path does not contain itself.
TEST(LocalFile, EqualsAndContains) {
  struct Case {
    const char* parent;
    const char* child;
    bool direct;
    bool recursive;
  } cases[] = {
      {"/a/b", "/a/b/c", true, true},
      {"/a/b", "/a/b/c/d", false, true},
      {"/a/b", "/a/bc", false, false},  // a shared prefix is no containment
      {"/a/b", "/a/b", false, false},
      {"/a/b", "/a", false, false},
      {"/", "/x", true, true},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsILocalFile> parent = iotest::LocalFile(c.parent);
    nsCOMPtr<nsILocalFile> child = iotest::LocalFile(c.child);
    PRBool result = PR_FALSE;
    ASSERT_EQ(parent->Contains(child, PR_FALSE, &result), NS_OK);
    EXPECT_EQ(bool(result), c.direct) << c.parent << " " << c.child;
    ASSERT_EQ(parent->Contains(child, PR_TRUE, &result), NS_OK);
    EXPECT_EQ(bool(result), c.recursive) << c.parent << " " << c.child;
  }
  nsCOMPtr<nsILocalFile> a = iotest::LocalFile("/x/y");
  nsCOMPtr<nsIFile> clone;
  ASSERT_EQ(a->Clone(getter_AddRefs(clone)), NS_OK);
  PRBool same = PR_FALSE;
  ASSERT_EQ(a->Equals(clone, &same), NS_OK);
  EXPECT_TRUE(same);
  ASSERT_EQ(clone->AppendNative(nsCString("z")), NS_OK);  // the clone is a separate object
  ASSERT_EQ(a->Equals(clone, &same), NS_OK);
  EXPECT_FALSE(same);
  EXPECT_EQ(PathOf(a), "/x/y");
}

TEST(LocalFile, NormalizeAndDescriptors) {
  iotest::TempDir dir;
  mkdir((dir / "real").c_str(), 0755);
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "alias").c_str()), 0);
  // The temporary directory may itself lie behind a link. Normalize resolves that too, so the
  // expected paths are built from the resolved base and not from dir.
  char resolved[PATH_MAX];
  ASSERT_TRUE(realpath(dir.Path().c_str(), resolved));
  std::string base = resolved;

  // In the last case alias is resolved to real, and since not/yet does not exist, its ".." is
  // taken out of the text: not/yet/../there becomes not/there.
  struct Case {
    std::string input;
    std::string normal;
  } cases[] = {
      {dir / "real/./../real", base + "/real"},
      {dir / "alias", base + "/real"},  // links are followed where they exist
      {dir / "alias/not/yet/../there", base + "/real/not/there"},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsILocalFile> file = iotest::LocalFile(c.input);
    ASSERT_EQ(file->Normalize(), NS_OK) << c.input;
    EXPECT_EQ(PathOf(file), c.normal) << c.input;
  }

  nsCOMPtr<nsILocalFile> alias = iotest::LocalFile(dir / "alias");
  PRBool link = PR_FALSE;
  ASSERT_EQ(alias->IsSymlink(&link), NS_OK);
  EXPECT_TRUE(link);
  nsCString target;
  ASSERT_EQ(alias->GetNativeTarget(target), NS_OK);
  // The target comes back as the link stores it, so it is compared with dir and not with the
  // resolved base.
  EXPECT_EQ(std::string(target.get()), dir / "real");
  EXPECT_EQ(iotest::LocalFile(dir / "real")->GetNativeTarget(target), NS_ERROR_FILE_INVALID_PATH);

  // The two paths share /srv/data. The components left in from, profiles and one, each become a
  // "..", and the rest of the target path follows.
  nsCOMPtr<nsILocalFile> from = iotest::LocalFile("/srv/data/profiles/one");
  nsCOMPtr<nsILocalFile> to = iotest::LocalFile("/srv/data/shared/certs/ca.pem");
  nsCString relative;
  ASSERT_EQ(to->GetRelativeDescriptor(from, relative), NS_OK);
  EXPECT_TRUE(relative.EqualsLiteral("../../shared/certs/ca.pem")) << relative.get();
  // Starts without any path: setting a descriptor is enough to initialise it.
  nsCOMPtr<nsILocalFile> back = do_CreateInstance(NS_LOCAL_FILE_CONTRACTID);
  ASSERT_EQ(back->SetRelativeDescriptor(from, relative), NS_OK);
  EXPECT_EQ(PathOf(back), "/srv/data/shared/certs/ca.pem");
  nsCString persistent;
  ASSERT_EQ(to->GetPersistentDescriptor(persistent), NS_OK);
  ASSERT_EQ(back->SetPersistentDescriptor(persistent), NS_OK);
  PRBool same = PR_FALSE;
  ASSERT_EQ(back->Equals(to, &same), NS_OK);
  EXPECT_TRUE(same);
}

TEST(LocalFile, OpenDescriptors) {
  iotest::TempDir dir;
  nsCOMPtr<nsILocalFile> file = iotest::LocalFile(dir / "fd");
  PRFileDesc* fd = nullptr;
  ASSERT_EQ(file->OpenNSPRFileDesc(PR_WRONLY | PR_CREATE_FILE, 0600, &fd), NS_OK);
  ASSERT_EQ(PR_Write(fd, "nspr", 4), 4);
  PR_Close(fd);
  FILE* f = nullptr;
  // Append mode makes the second handle continue after "nspr" instead of emptying the file.
  ASSERT_EQ(file->OpenANSIFileDesc("a", &f), NS_OK);
  fputs("+ansi", f);
  // Closing flushes the stdio buffer; without it the read below could miss "+ansi".
  fclose(f);
  EXPECT_EQ(iotest::ReadFile(dir / "fd"), "nspr+ansi");
  EXPECT_EQ(iotest::LocalFile(dir / "no/such")->OpenNSPRFileDesc(PR_RDONLY, 0, &fd), NS_ERROR_FILE_NOT_FOUND);
}

}  // namespace
