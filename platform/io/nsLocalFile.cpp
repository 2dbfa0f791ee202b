/*
 * Implements a file object that is just an absolute UTF-8 path and a follow-links flag, asking the
 * file system afresh through POSIX calls each time. Paths enter through InitWithNativePath, which
 * cleans them up, and the append and leaf methods then edit the text alone, so mPath is either
 * empty or free of doubled and trailing slashes. The UTF-16 methods convert to or from UTF-8
 * around the same work. Helpers at the top handle path text and recursive copying and removal,
 * turning errno into an nsresult at the point of failure. Directory listings are handed out
 * through a small enumerator.
 */
#include "nsLocalFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIOErrors.h"
#include "nsISimpleEnumerator.h"
#include "nsPlatformComponents.h"

#define OV_LOG_MODULE "localfile"

// Returns from the enclosing method, so it fits only functions that return nsresult. It must come
// before mPath is used, as an empty path marks an object not yet set up.
#define CHECK_INITIALIZED() \
  do {                      \
    if (mPath.IsEmpty()) return NS_ERROR_NOT_INITIALIZED; \
  } while (0)

namespace {

// Call it before anything else that could change errno, including a close during cleanup.
nsresult ErrnoResult() { return NS_ErrorForErrno(errno); }

// "/a//b/" -> "/a/b"; a leading "~" is the home directory. False for a path
// that is not absolute.
bool CanonicalPath(const std::string& aIn, std::string& aOut) {
  std::string path = aIn;
  // Only "~" alone or before a slash is expanded. "~name/x" keeps its tilde and fails the absolute
  // test below.
  if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
    const char* home = getenv("HOME");
    // An unset or relative HOME cannot give an absolute path, so the whole path is refused.
    if (!home || home[0] != '/') return false;
    path = std::string(home) + path.substr(1);
  }
  if (path.empty() || path[0] != '/') return false;
  aOut.clear();
  for (char c : path) {
    // Skips a slash that follows a slash. The "." and ".." components are kept, because removing
    // them by text can name a different file when a link is involved.
    if (c == '/' && !aOut.empty() && aOut.back() == '/') continue;
    aOut.push_back(c);
  }
  while (aOut.size() > 1 && aOut.back() == '/') aOut.pop_back();
  return true;
}

// Splits at slashes and drops empty parts: "/a//b/" gives "a" and "b", while "/" gives an empty
// list.
std::vector<std::string> Components(const std::string& aPath) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < aPath.size()) {
    size_t j = aPath.find('/', i);
    if (j == std::string::npos) j = aPath.size();
    if (j > i) parts.push_back(aPath.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The reverse of Components, with an absolute path as the result; an empty list is the root.
std::string Join(const std::vector<std::string>& aParts) {
  if (aParts.empty()) return "/";
  std::string out;
  for (const auto& p : aParts) out += "/" + p;
  return out;
}

// Resolves "." and ".." by the text alone ("/.." is "/").
std::string LexicalNormal(const std::string& aPath) {
  std::vector<std::string> out;
  for (auto& p : Components(aPath)) {
    if (p == ".") continue;
    // "/a/./b/../c" becomes "/a/c". At the root there is nothing to pop and ".." is dropped.
    if (p == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(p);
  }
  return Join(out);
}

// Accepts a single component. A slash or ".." would let a name lead out of the directory it is
// meant for.
bool ValidLeaf(const nsACString& aName) {
  return !aName.IsEmpty() && aName.FindChar('/') < 0 && !aName.EqualsLiteral("..");
}

// Needs an absolute path. "/a/b" gives "/a", while "/a" and "/" both give "/", so a loop that
// climbs must test for the root itself.
std::string ParentOf(const std::string& aPath) {
  size_t slash = aPath.rfind('/');
  return slash == 0 ? std::string("/") : aPath.substr(0, slash);
}

// "/a/b.txt" gives "b.txt"; the root gives an empty string.
std::string LeafOf(const std::string& aPath) { return aPath.substr(aPath.rfind('/') + 1); }

// Makes every missing directory above aPath.
nsresult CreateAncestors(const std::string& aPath, mode_t aMode) {
  std::vector<std::string> parts = Components(aPath);
  std::string dir;
  // The last component is left to the caller: for "/a/b/c" this makes "/a" and "/a/b". Writing i +
  // 1 rather than size() - 1 keeps the bound from wrapping when there are no parts.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    dir += "/" + parts[i];
    // Making the directory first and accepting EEXIST means another process may create it at the
    // same moment without causing a failure.
    if (mkdir(dir.c_str(), aMode) != 0 && errno != EEXIST) return ErrnoResult();
    struct stat st;
    // stat follows links, so a link to a directory will do as an ancestor, while a plain file in
    // the way is an error.
    if (stat(dir.c_str(), &st) != 0) return ErrnoResult();
    if (!S_ISDIR(st.st_mode)) return NS_ERROR_FILE_DESTINATION_NOT_DIR;
  }
  return NS_OK;
}

nsresult RemoveTree(const std::string& aPath) {
  struct stat st;
  // lstat sees a link as a link, so the link is unlinked and the tree it points to is left alone.
  if (lstat(aPath.c_str(), &st) != 0) return ErrnoResult();
  if (!S_ISDIR(st.st_mode)) return unlink(aPath.c_str()) == 0 ? NS_OK : ErrnoResult();
  DIR* dir = opendir(aPath.c_str());
  if (!dir) return ErrnoResult();
  // All names are gathered and the directory closed before going deeper. Deleting then cannot
  // disturb readdir, and a deep tree does not hold one open directory per level.
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  }
  closedir(dir);
  for (const auto& n : names) {
    nsresult rv = RemoveTree(aPath + "/" + n);
    // The first failure ends the removal; entries already deleted stay deleted.
    if (NS_FAILED(rv)) return rv;
  }
  return rmdir(aPath.c_str()) == 0 ? NS_OK : ErrnoResult();
}

nsresult CopyFileData(const std::string& aFrom, const std::string& aTo, mode_t aMode) {
  int in = open(aFrom.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrnoResult();
  // O_TRUNC empties an existing target. The mode matters only for a new file and is cut by the
  // umask (0666 under 022 gives 0644), which is why it is set again after the copy.
  int out = open(aTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, aMode & 07777);
  if (out < 0) {
    // Saved before close, which may change errno.
    nsresult rv = ErrnoResult();
    close(in);
    return rv;
  }
  nsresult rv = NS_OK;
  char buf[65536];
  while (true) {
    ssize_t n = read(in, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      rv = ErrnoResult();
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered: if 40000 of 65536 are accepted, the next round
    // offers the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        rv = ErrnoResult();
        break;
      }
      done += w;
    }
    // The break after a failed write leaves only the inner loop; this one ends the copy.
    if (NS_FAILED(rv)) break;
  }
  close(in);
  // Data may still be lost at close (full disk on a network file system).
  if (close(out) != 0 && NS_SUCCEEDED(rv)) rv = ErrnoResult();
  if (NS_SUCCEEDED(rv)) fchmodat(AT_FDCWD, aTo.c_str(), aMode & 07777, 0);  // umask aside
  return rv;
}

nsresult CopyTree(const std::string& aFrom, const std::string& aTo, bool aFollowLinks, bool aTop) {
  struct stat st;
  // With aFollowLinks the thing a link points to is copied; without it, the link itself is.
  int r = aFollowLinks ? stat(aFrom.c_str(), &st) : lstat(aFrom.c_str(), &st);
  if (r != 0) return ErrnoResult();
  if (S_ISLNK(st.st_mode)) {
    // A link's st_size is the length of its target text. Where it is reported as 0, PATH_MAX is
    // used instead. The extra byte holds the terminator, which readlink does not write.
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(aFrom.c_str(), target.data(), target.size() - 1);
    if (n < 0) return ErrnoResult();
    target[size_t(n)] = 0;
    // symlink fails if the name is taken, so an old target is cleared first. Below the top level
    // the parent directory was newly made by this copy and needs no clearing.
    if (aTop) unlink(aTo.c_str());
    return symlink(target.data(), aTo.c_str()) == 0 ? NS_OK : ErrnoResult();
  }
  if (S_ISDIR(st.st_mode)) {
    // The owner's full rights are added so the contents can be written: a 0555 directory is made
    // from mode 0755, and its real mode is set once it is filled.
    if (mkdir(aTo.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return ErrnoResult();
    DIR* dir = opendir(aFrom.c_str());
    if (!dir) return ErrnoResult();
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(dir);
    // A failure in here leaves a partial copy behind; cleaning up is the caller's business, as
    // MoveToNative does.
    for (const auto& n : names) {
      nsresult rv = CopyTree(aFrom + "/" + n, aTo + "/" + n, aFollowLinks, false);
      if (NS_FAILED(rv)) return rv;
    }
    chmod(aTo.c_str(), st.st_mode & 07777);
    return NS_OK;
  }
  // Pipes, sockets and devices have no contents to copy in this way.
  if (!S_ISREG(st.st_mode)) return NS_ERROR_FILE_UNKNOWN_TYPE;
  return CopyFileData(aFrom, aTo, st.st_mode);
}

// Rounds down to whole milliseconds, also before 1970: -1 s with 500000000 ns gives -500.
PRInt64 Millis(const struct timespec& aTime) {
  return PRInt64(aTime.tv_sec) * 1000 + aTime.tv_nsec / 1000000;
}

// Sets the modification time in milliseconds since 1970; aFlags chooses between a link and its
// target.
nsresult SetTime(const std::string& aPath, PRInt64 aMillis, int aFlags) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time as it is.
  times[0].tv_nsec = UTIME_OMIT;
  // Zero stands for the current time, so the epoch itself cannot be set through here.
  if (aMillis == 0) {
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_NOW;
  } else {
    PRInt64 sec = aMillis / 1000, ms = aMillis % 1000;
    // Division rounds toward zero, but tv_nsec may not be negative. For -1500 the parts are -1 and
    // -500, which become -2 s and 500 ms.
    if (ms < 0) {
      ms += 1000;
      --sec;
    }
    times[1].tv_sec = time_t(sec);
    times[1].tv_nsec = long(ms) * 1000000;
  }
  return utimensat(AT_FDCWD, aPath.c_str(), times, aFlags) == 0 ? NS_OK : ErrnoResult();
}

// Walks a list of full paths collected beforehand and makes a file object only when one is asked
// for. Changes to the directory after the listing are not seen, so an entry may name a file that
// is gone.
class nsDirEnumerator final : public nsISimpleEnumerator {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSISIMPLEENUMERATOR

  nsDirEnumerator(std::vector<std::string>&& aPaths, bool aFollowLinks)
      : mPaths(std::move(aPaths)), mFollowLinks(aFollowLinks) {}

 private:
  ~nsDirEnumerator() = default;
  std::vector<std::string> mPaths;
  // Index of the next path to hand out; equal to the size at the end.
  size_t mNext = 0;
  bool mFollowLinks;
};

NS_IMPL_ISUPPORTS(nsDirEnumerator, nsISimpleEnumerator)

NS_IMETHODIMP nsDirEnumerator::HasMoreElements(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mNext < mPaths.size();
  return NS_OK;
}

NS_IMETHODIMP nsDirEnumerator::GetNext(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  // Going past the end is a failure with a null result, so callers should ask HasMoreElements
  // first.
  if (mNext >= mPaths.size()) return NS_ERROR_FAILURE;
  // Each entry inherits the link setting of the directory object it came from.
  nsCOMPtr<nsILocalFile> file = new nsLocalFile(nsCString(mPaths[mNext++]), mFollowLinks);
  *aResult = file.forget().take();
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(nsLocalFile, nsILocalFile, nsIFile)

nsresult nsLocalFile::Stat(struct stat* aStat, bool aFollow) const {
  // The two differ for a link: on a dangling one stat fails with ENOENT, while lstat succeeds.
  int r = aFollow ? stat(mPath.get(), aStat) : lstat(mPath.get(), aStat);
  return r == 0 ? NS_OK : ErrnoResult();
}

// nsILocalFile

NS_IMETHODIMP nsLocalFile::InitWithNativePath(const nsACString& aFilePath) {
  std::string canonical;
  if (!CanonicalPath(aFilePath.Storage(), canonical)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  // System calls stop at the first NUL and would act on a shorter path than the one stored. mPath
  // is assigned only after both checks, so a failed call keeps the old path.
  if (canonical.find('\0') != std::string::npos) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  mPath.Assign(canonical.data(), PRUint32(canonical.size()));
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::InitWithPath(const nsAString& aFilePath) {
  return InitWithNativePath(NS_ConvertUTF16toUTF8(aFilePath));
}

NS_IMETHODIMP nsLocalFile::InitWithFile(nsILocalFile* aFile) {
  NS_ENSURE_ARG_POINTER(aFile);
  // Only the path is taken over; the other file's link setting is not.
  nsCString path;
  nsresult rv = aFile->GetNativePath(path);
  NS_ENSURE_SUCCESS(rv, rv);
  return InitWithNativePath(path);
}

NS_IMETHODIMP nsLocalFile::GetFollowLinks(PRBool* aFollowLinks) {
  NS_ENSURE_ARG_POINTER(aFollowLinks);
  *aFollowLinks = mFollowLinks;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetFollowLinks(PRBool aFollowLinks) {
  // Governs Exists, GetFileSize and the directory, file and special tests, and is passed on to
  // clones, parents, unique-name probes and listed entries. Methods with a fixed rule, such as the
  // permission getters and the copy methods, ignore it.
  mFollowLinks = aFollowLinks;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::OpenNSPRFileDesc(PRInt32 aFlags, PRInt32 aMode, PRFileDesc** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  CHECK_INITIALIZED();
  *aResult = PR_Open(mPath.get(), aFlags, aMode);
  // PR_Open leaves its reason in NSPR's own error, so errno is not used here.
  return *aResult ? NS_OK : NS_ErrorAccordingToNSPR();
}

NS_IMETHODIMP nsLocalFile::OpenANSIFileDesc(const char* aMode, FILE** aResult) {
  NS_ENSURE_ARG_POINTER(aMode);
  NS_ENSURE_ARG_POINTER(aResult);
  CHECK_INITIALIZED();
  *aResult = fopen(mPath.get(), aMode);
  return *aResult ? NS_OK : ErrnoResult();
}

NS_IMETHODIMP nsLocalFile::GetDiskSpaceAvailable(PRInt64* aDiskSpaceAvailable) {
  NS_ENSURE_ARG_POINTER(aDiskSpaceAvailable);
  CHECK_INITIALIZED();
  // A file not made yet: ask about the directory it would go to.
  std::string path = mPath.Storage();
  // f_bavail counts the blocks open to ordinary users in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000.
  struct statvfs fs;
  // Climbs one level per failure: for "/data/new/x" where only "/data" exists, the third try
  // answers. The test for "/" is needed because ParentOf("/") is "/" and the loop would not end.
  while (statvfs(path.c_str(), &fs) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || path == "/") return ErrnoResult();
    path = ParentOf(path);
  }
  *aDiskSpaceAvailable = PRInt64(fs.f_bavail) * PRInt64(fs.f_frsize);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::AppendRelativeNativePath(const nsACString& aRelativeFilePath) {
  CHECK_INITIALIZED();
  if (aRelativeFilePath.IsEmpty()) return NS_OK;
  // An absolute path is refused rather than quietly glued on.
  if (aRelativeFilePath.First() == '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  // All parts are checked before mPath changes, so a bad one leaves the object as it was. Refusing
  // ".." keeps the new path textually below the old one.
  std::vector<std::string> parts = Components(aRelativeFilePath.Storage());
  for (const auto& p : parts)
    if (p == ".." || p.find('\0') != std::string::npos) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  std::string path = mPath.Storage();
  // The root already ends in a slash: "/" with "a" and "b" gives "/a/b", not "//a/b".
  for (const auto& p : parts) path += (path == "/" ? "" : "/") + p;
  mPath.Assign(path.data(), PRUint32(path.size()));
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::AppendRelativePath(const nsAString& aRelativeFilePath) {
  return AppendRelativeNativePath(NS_ConvertUTF16toUTF8(aRelativeFilePath));
}

// The descriptor is the path itself, so it no longer finds a file that has been moved.
NS_IMETHODIMP nsLocalFile::GetPersistentDescriptor(nsACString& aDescriptor) { return GetNativePath(aDescriptor); }

NS_IMETHODIMP nsLocalFile::SetPersistentDescriptor(const nsACString& aDescriptor) {
  return InitWithNativePath(aDescriptor);
}

NS_IMETHODIMP nsLocalFile::Reveal() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsLocalFile::Launch() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsLocalFile::GetRelativeDescriptor(nsILocalFile* aFromFile, nsACString& aResult) {
  NS_ENSURE_ARG_POINTER(aFromFile);
  CHECK_INITIALIZED();
  nsCString from;
  nsresult rv = aFromFile->GetNativePath(from);
  NS_ENSURE_SUCCESS(rv, rv);
  // aFromFile is treated as a directory, and the comparison is by text: links are not looked at.
  std::vector<std::string> a = Components(from.Storage()), b = Components(mPath.Storage());
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string out;
  // One "../" for each part of the start that is not shared. From "/a/b/c" to "/a/d/e" only "a" is
  // common, which gives "../../d/e".
  for (size_t i = common; i < a.size(); ++i) out += "../";
  for (size_t i = common; i < b.size(); ++i) out += b[i] + (i + 1 < b.size() ? "/" : "");
  // Needed when the target is an ancestor: "/a/b/c" to "/a" gives "../../", trimmed to "../..".
  // Equal paths give an empty descriptor.
  if (!out.empty() && out.back() == '/') out.pop_back();
  aResult.Assign(out.data(), PRUint32(out.size()));
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetRelativeDescriptor(nsILocalFile* aFromFile, const nsACString& aRelativeDesc) {
  NS_ENSURE_ARG_POINTER(aFromFile);
  if (!aRelativeDesc.IsEmpty() && aRelativeDesc.First() == '/') return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  nsCString from;
  nsresult rv = aFromFile->GetNativePath(from);
  NS_ENSURE_SUCCESS(rv, rv);
  // Undoes GetRelativeDescriptor: "/a/b/c" with "../../d/e" becomes "/a/d/e". An empty descriptor
  // gives aFromFile's own path.
  std::string joined = LexicalNormal(from.Storage() + "/" + aRelativeDesc.Storage());
  return InitWithNativePath(nsCString(joined));
}

// nsIFile: names and paths

NS_IMETHODIMP nsLocalFile::AppendNative(const nsACString& aNode) {
  CHECK_INITIALIZED();
  // Tested ahead of ValidLeaf, which would refuse an empty name; here it changes nothing.
  if (aNode.IsEmpty()) return NS_OK;
  if (!ValidLeaf(aNode)) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  return AppendRelativeNativePath(aNode);
}

NS_IMETHODIMP nsLocalFile::Append(const nsAString& aNode) { return AppendNative(NS_ConvertUTF16toUTF8(aNode)); }

NS_IMETHODIMP nsLocalFile::Normalize() {
  CHECK_INITIALIZED();
  char resolved[PATH_MAX];
  if (realpath(mPath.get(), resolved)) {
    mPath.Assign(resolved);
    return NS_OK;
  }
  // Only a missing part is worked around; other errors, such as a denied directory, are returned.
  if (errno != ENOENT && errno != ENOTDIR) return ErrnoResult();
  // Resolve the longest part that exists; the rest goes by its text.
  std::vector<std::string> parts = Components(mPath.Storage());
  // Drops one trailing part per round, down to the root. For "/link/new/../x", where "/link"
  // points to "/real" and "new" is missing, "/link" is the first head to resolve and the result is
  // "/real/x".
  for (size_t keep = parts.size(); keep-- > 0;) {
    std::string head = Join(std::vector<std::string>(parts.begin(), parts.begin() + keep));
    if (!realpath(head.c_str(), resolved)) continue;
    std::string rest;
    for (size_t i = keep; i < parts.size(); ++i) rest += "/" + parts[i];
    // Going by the text is acceptable for the rest, since it begins at a part that could not be
    // resolved on disk.
    std::string result = LexicalNormal(std::string(resolved) + rest);
    mPath.Assign(result.data(), PRUint32(result.size()));
    return NS_OK;
  }
  return ErrnoResult();
}

NS_IMETHODIMP nsLocalFile::GetNativeLeafName(nsACString& aLeafName) {
  CHECK_INITIALIZED();
  // For the root the leaf is empty, and the call still succeeds.
  std::string leaf = LeafOf(mPath.Storage());
  aLeafName.Assign(leaf.data(), PRUint32(leaf.size()));
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetLeafName(nsAString& aLeafName) {
  nsCString leaf;
  nsresult rv = GetNativeLeafName(leaf);
  if (NS_SUCCEEDED(rv)) CopyUTF8toUTF16(leaf, aLeafName);
  return rv;
}

NS_IMETHODIMP nsLocalFile::SetNativeLeafName(const nsACString& aLeafName) {
  CHECK_INITIALIZED();
  // The root has no leaf to replace.
  if (!ValidLeaf(aLeafName) || mPath.EqualsLiteral("/")) return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  // Changes only the path in this object: "/a/b" with "c" becomes "/a/c", and nothing on disk is
  // renamed.
  std::string parent = ParentOf(mPath.Storage());
  std::string path = (parent == "/" ? "" : parent) + "/" + aLeafName.Storage();
  mPath.Assign(path.data(), PRUint32(path.size()));
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetLeafName(const nsAString& aLeafName) {
  return SetNativeLeafName(NS_ConvertUTF16toUTF8(aLeafName));
}

NS_IMETHODIMP nsLocalFile::GetNativePath(nsACString& aPath) {
  CHECK_INITIALIZED();
  aPath.Assign(mPath);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetPath(nsAString& aPath) {
  CHECK_INITIALIZED();
  CopyUTF8toUTF16(mPath, aPath);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetNativeTarget(nsACString& aTarget) {
  CHECK_INITIALIZED();
  struct stat st;
  nsresult rv = Stat(&st, false);
  if (NS_FAILED(rv)) return rv;
  // Asking for the target of something that is not a link is an error, not an empty answer.
  if (!S_ISLNK(st.st_mode)) return NS_ERROR_FILE_INVALID_PATH;
  std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  ssize_t n = readlink(mPath.get(), target.data(), target.size() - 1);
  if (n < 0) return ErrnoResult();
  // The text is given as stored in the link. It may be relative, and then counts from the link's
  // own directory.
  aTarget.Assign(target.data(), PRUint32(n));
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetTarget(nsAString& aTarget) {
  nsCString target;
  nsresult rv = GetNativeTarget(target);
  if (NS_SUCCEEDED(rv)) CopyUTF8toUTF16(target, aTarget);
  return rv;
}

// nsIFile: making, copying, moving, removing

NS_IMETHODIMP nsLocalFile::Create(PRUint32 aType, PRUint32 aPermissions) {
  CHECK_INITIALIZED();
  if (aType != NORMAL_FILE_TYPE && aType != DIRECTORY_TYPE) return NS_ERROR_FILE_UNKNOWN_TYPE;
  // A directory is searchable wherever it is readable.
  mode_t dirMode = mode_t((aPermissions | ((aPermissions & 0444) >> 2)) & 07777);
  // Missing parents get the widened mode: 0644 has read bits 0444, shifted to 0111, which makes
  // 0755. Without the search bits the next level could not be created inside them.
  nsresult rv = CreateAncestors(mPath.Storage(), dirMode);
  if (NS_FAILED(rv)) return rv;
  if (aType == DIRECTORY_TYPE) {
    // The directory asked for gets aPermissions as given, less the umask, without the added search
    // bits.
    if (mkdir(mPath.get(), mode_t(aPermissions & 07777)) != 0) return ErrnoResult();
    return NS_OK;
  }
  // O_EXCL makes an existing file or link an error instead of opening it. CreateUnique relies on
  // that to know that a name is taken.
  int fd = open(mPath.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(aPermissions & 07777));
  if (fd < 0) return ErrnoResult();
  close(fd);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::CreateUnique(PRUint32 aType, PRUint32 aPermissions) {
  CHECK_INITIALIZED();
  nsresult rv = Create(aType, aPermissions);
  // Success ends the search with the name unchanged, and a failure other than a taken name would
  // not be cured by another name.
  if (rv != NS_ERROR_FILE_ALREADY_EXISTS) return rv;
  std::string parent = ParentOf(mPath.Storage());
  std::string leaf = LeafOf(mPath.Storage());
  // The last dot splits the name, so "a.tar.gz" is followed by "a.tar-1.gz".
  size_t dot = leaf.rfind('.');
  // "name.tar" keeps its extension; ".profile" is all name.
  std::string base = (dot == std::string::npos || dot == 0) ? leaf : leaf.substr(0, dot);
  std::string ext = (dot == std::string::npos || dot == 0) ? "" : leaf.substr(dot);
  for (int i = 1; i < 10000; ++i) {
    std::string candidate = (parent == "/" ? "" : parent) + "/" + base + "-" + std::to_string(i) + ext;
    nsLocalFile probe(nsCString(candidate), mFollowLinks);
    // Creating is itself the test for a free name, so no other process can take the name between a
    // check and the creation.
    rv = probe.Create(aType, aPermissions);
    if (rv == NS_ERROR_FILE_ALREADY_EXISTS) continue;
    // The object takes the new name only once the file exists; on failure it keeps the old one.
    if (NS_SUCCEEDED(rv)) mPath.Assign(candidate.data(), PRUint32(candidate.size()));
    return rv;
  }
  // Reached when the plain name and all of the suffixes 1 to 9999 are taken.
  return NS_ERROR_FILE_TOO_BIG;
}

// A null parent means the present directory and an empty name the present leaf. With both left out
// the result is this file's own path, which the callers detect by comparing it with mPath.
nsresult nsLocalFile::Destination(nsIFile* aNewParentDir, const nsACString& aNewName, nsCString& aResult) const {
  nsCString parent;
  if (aNewParentDir) {
    nsresult rv = aNewParentDir->GetNativePath(parent);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    parent.Assign(nsCString(ParentOf(mPath.Storage())));
  }
  nsCString name;
  if (aNewName.IsEmpty())
    name.Assign(nsCString(LeafOf(mPath.Storage())));
  else if (!ValidLeaf(aNewName))
    return NS_ERROR_FILE_UNRECOGNIZED_PATH;
  else
    name.Assign(aNewName);
  aResult.Assign(parent);
  if (!parent.EqualsLiteral("/")) aResult.Append('/');
  aResult.Append(name);
  return NS_OK;
}

nsresult nsLocalFile::StatAndDestination(nsIFile* aNewParentDir, const nsACString& aNewName, bool aFollowLinks,
                                         struct stat* aStat, nsCString& aTarget) const {
  CHECK_INITIALIZED();
  // The source must exist. When links are followed, a dangling link fails here, before anything is
  // created.
  nsresult rv = Stat(aStat, aFollowLinks);
  if (NS_FAILED(rv)) return rv;
  return Destination(aNewParentDir, aNewName, aTarget);
}

nsresult nsLocalFile::CopyInternal(nsIFile* aNewParentDir, const nsACString& aNewName, bool aFollowLinks) {
  struct stat st;
  nsCString target;
  nsresult rv = StatAndDestination(aNewParentDir, aNewName, aFollowLinks, &st, target);
  if (NS_FAILED(rv)) return rv;
  // Copying onto its own path would truncate the file before it is read.
  if (target == mPath) return NS_ERROR_FILE_ALREADY_EXISTS;
  // The new parent is made when it is missing.
  rv = CreateAncestors(target.Storage(), 0755);
  if (NS_FAILED(rv)) return rv;
  struct stat existing;
  // lstat looks at the target name itself, so a link to a directory does not count as a directory.
  if (lstat(target.get(), &existing) == 0) {
    // A file is copied over a file; nothing is copied over a directory.
    if (S_ISDIR(existing.st_mode) || S_ISDIR(st.st_mode)) return NS_ERROR_FILE_ALREADY_EXISTS;
  }
  if (S_ISDIR(st.st_mode)) {
    // A directory copied into itself would never end.
    std::string prefix = mPath.Storage() + "/";
    // The added slash matters: copying "/a/b" to "/a/bc" is fine, while "/a/b/c" lies inside the
    // source and is refused.
    if (target.Storage().compare(0, prefix.size(), prefix) == 0) return NS_ERROR_FILE_COPY_OR_MOVE_FAILED;
  }
  return CopyTree(mPath.Storage(), target.Storage(), aFollowLinks, true);
}

NS_IMETHODIMP nsLocalFile::CopyToNative(nsIFile* aNewParentDir, const nsACString& aNewName) {
  // Links are copied as links, including those deeper in a tree.
  return CopyInternal(aNewParentDir, aNewName, false);
}

NS_IMETHODIMP nsLocalFile::CopyTo(nsIFile* aNewParentDir, const nsAString& aNewName) {
  return CopyInternal(aNewParentDir, NS_ConvertUTF16toUTF8(aNewName), false);
}

NS_IMETHODIMP nsLocalFile::CopyToFollowingLinksNative(nsIFile* aNewParentDir, const nsACString& aNewName) {
  // Links are replaced by what they point to, so a dangling link anywhere in the tree fails the
  // copy.
  return CopyInternal(aNewParentDir, aNewName, true);
}

NS_IMETHODIMP nsLocalFile::CopyToFollowingLinks(nsIFile* aNewParentDir, const nsAString& aNewName) {
  return CopyInternal(aNewParentDir, NS_ConvertUTF16toUTF8(aNewName), true);
}

NS_IMETHODIMP nsLocalFile::MoveToNative(nsIFile* aNewParentDir, const nsACString& aNewName) {
  struct stat st;
  nsCString target;
  nsresult rv = StatAndDestination(aNewParentDir, aNewName, false, &st, target);
  if (NS_FAILED(rv)) return rv;
  // Moving a file to where it already is succeeds, whereas copying it there is an error.
  if (target == mPath) return NS_OK;
  rv = CreateAncestors(target.Storage(), 0755);
  if (NS_FAILED(rv)) return rv;
  // Within one file system rename does the whole move in one step and replaces an existing file.
  // Only EXDEV leads to the slower copy.
  if (rename(mPath.get(), target.get()) != 0) {
    if (errno != EXDEV) return ErrnoResult();
    // Another file system: copy, then remove the original.
    struct stat existing;
    // rename was not able to judge the target, so the copy makes its own checks: no directory is
    // overwritten, and a directory does not replace a file.
    if (lstat(target.get(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) return NS_ERROR_FILE_ALREADY_EXISTS;
      if (S_ISDIR(st.st_mode)) return NS_ERROR_FILE_DESTINATION_NOT_DIR;
    }
    rv = CopyTree(mPath.Storage(), target.Storage(), false, true);
    // The original is removed only after a complete copy; if copying fails, the partial target
    // goes and the source stays.
    if (NS_FAILED(rv)) {
      RemoveTree(target.Storage());
      return rv;
    }
    rv = RemoveTree(mPath.Storage());
    if (NS_FAILED(rv)) return rv;
  }
  // The object follows the file and names its new place from now on.
  mPath = target;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::MoveTo(nsIFile* aNewParentDir, const nsAString& aNewName) {
  return MoveToNative(aNewParentDir, NS_ConvertUTF16toUTF8(aNewName));
}

NS_IMETHODIMP nsLocalFile::Remove(PRBool aRecursive) {
  CHECK_INITIALIZED();
  struct stat st;
  // lstat again, so removing a link removes just the link, even if it points to a directory.
  nsresult rv = Stat(&st, false);
  if (NS_FAILED(rv)) return rv;
  if (!S_ISDIR(st.st_mode)) return unlink(mPath.get()) == 0 ? NS_OK : ErrnoResult();
  if (aRecursive) return RemoveTree(mPath.Storage());
  // POSIX allows rmdir to report a directory with contents as EEXIST as well as ENOTEMPTY; the
  // general mapping would turn the former into "already exists".
  if (rmdir(mPath.get()) != 0) return errno == EEXIST ? NS_ERROR_FILE_DIR_NOT_EMPTY : ErrnoResult();
  return NS_OK;
}

// nsIFile: attributes

NS_IMETHODIMP nsLocalFile::GetPermissions(PRUint32* aPermissions) {
  NS_ENSURE_ARG_POINTER(aPermissions);
  CHECK_INITIALIZED();
  struct stat st;
  // Follows links whatever mFollowLinks says, matching chmod in SetPermissions.
  nsresult rv = Stat(&st, true);
  if (NS_FAILED(rv)) return rv;
  *aPermissions = PRUint32(st.st_mode & 07777);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetPermissions(PRUint32 aPermissions) {
  CHECK_INITIALIZED();
  // The mask lets through the permission, setuid, setgid and sticky bits and nothing above them.
  return chmod(mPath.get(), mode_t(aPermissions & 07777)) == 0 ? NS_OK : ErrnoResult();
}

NS_IMETHODIMP nsLocalFile::GetPermissionsOfLink(PRUint32* aPermissions) {
  NS_ENSURE_ARG_POINTER(aPermissions);
  CHECK_INITIALIZED();
  struct stat st;
  nsresult rv = Stat(&st, false);
  if (NS_FAILED(rv)) return rv;
  *aPermissions = PRUint32(st.st_mode & 07777);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetPermissionsOfLink(PRUint32 aPermissions) {
  CHECK_INITIALIZED();
  // Linux links have no permissions of their own: refused for a link.
  return fchmodat(AT_FDCWD, mPath.get(), mode_t(aPermissions & 07777), AT_SYMLINK_NOFOLLOW) == 0 ? NS_OK
                                                                                                 : ErrnoResult();
}

NS_IMETHODIMP nsLocalFile::GetLastModifiedTime(PRInt64* aTime) {
  NS_ENSURE_ARG_POINTER(aTime);
  CHECK_INITIALIZED();
  struct stat st;
  // Reads through a link, like SetLastModifiedTime, so the two work on the same file.
  nsresult rv = Stat(&st, true);
  if (NS_FAILED(rv)) return rv;
  *aTime = Millis(st.st_mtim);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetLastModifiedTime(PRInt64 aTime) {
  CHECK_INITIALIZED();
  // A time of 0 sets the current time; see SetTime.
  return SetTime(mPath.Storage(), aTime, 0);
}

NS_IMETHODIMP nsLocalFile::GetLastModifiedTimeOfLink(PRInt64* aTime) {
  NS_ENSURE_ARG_POINTER(aTime);
  CHECK_INITIALIZED();
  struct stat st;
  nsresult rv = Stat(&st, false);
  if (NS_FAILED(rv)) return rv;
  *aTime = Millis(st.st_mtim);
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetLastModifiedTimeOfLink(PRInt64 aTime) {
  CHECK_INITIALIZED();
  return SetTime(mPath.Storage(), aTime, AT_SYMLINK_NOFOLLOW);
}

NS_IMETHODIMP nsLocalFile::GetFileSize(PRInt64* aFileSize) {
  NS_ENSURE_ARG_POINTER(aFileSize);
  *aFileSize = 0;
  CHECK_INITIALIZED();
  struct stat st;
  // With links not followed, a link reports the length of its target text.
  nsresult rv = Stat(&st, mFollowLinks);
  if (NS_FAILED(rv)) return rv;
  // A directory's size on disk says nothing about its contents.
  if (!S_ISDIR(st.st_mode)) *aFileSize = st.st_size;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::SetFileSize(PRInt64 aFileSize) {
  CHECK_INITIALIZED();
  if (aFileSize < 0) return NS_ERROR_INVALID_ARG;
  // Shortening discards the tail and lengthening fills with zero bytes; the file must already
  // exist.
  return truncate(mPath.get(), off_t(aFileSize)) == 0 ? NS_OK : ErrnoResult();
}

NS_IMETHODIMP nsLocalFile::GetFileSizeOfLink(PRInt64* aFileSize) {
  NS_ENSURE_ARG_POINTER(aFileSize);
  *aFileSize = 0;
  CHECK_INITIALIZED();
  struct stat st;
  nsresult rv = Stat(&st, false);
  if (NS_FAILED(rv)) return rv;
  if (!S_ISDIR(st.st_mode)) *aFileSize = st.st_size;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::Exists(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  CHECK_INITIALIZED();
  // Any failure to stat counts as absent, including a parent directory that may not be searched.
  // With links followed, a dangling link does not exist either.
  struct stat st;
  *aResult = NS_SUCCEEDED(Stat(&st, mFollowLinks));
  return NS_OK;
}

nsresult nsLocalFile::CheckAccess(int aMode, PRBool* aResult) const {
  NS_ENSURE_ARG_POINTER(aResult);
  CHECK_INITIALIZED();
  *aResult = access(mPath.get(), aMode) == 0;
  // A denial or a read-only file system is the answer "no", not an error. Other causes, such as a
  // missing file, are returned as failures.
  if (*aResult || errno == EACCES || errno == EROFS) return NS_OK;
  return ErrnoResult();
}

NS_IMETHODIMP nsLocalFile::IsWritable(PRBool* aResult) { return CheckAccess(W_OK, aResult); }

NS_IMETHODIMP nsLocalFile::IsReadable(PRBool* aResult) { return CheckAccess(R_OK, aResult); }

NS_IMETHODIMP nsLocalFile::IsExecutable(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  CHECK_INITIALIZED();
  struct stat st;
  // Looked up first because access with X_OK also succeeds for a directory that may be searched.
  nsresult rv = Stat(&st, true);
  if (NS_FAILED(rv)) return rv;
  // A directory can be entered, but it is not a program.
  if (S_ISDIR(st.st_mode)) return NS_OK;
  return CheckAccess(X_OK, aResult);
}

NS_IMETHODIMP nsLocalFile::IsHidden(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  CHECK_INITIALIZED();
  *aResult = LeafOf(mPath.Storage()).starts_with('.');
  return NS_OK;
}

// Shared by the type tests below. The result is false before anything can fail, and aTest receives
// the whole st_mode. It is a plain function pointer, so the lambdas passed in cannot capture.
nsresult nsLocalFile::ModeIs(PRBool* aResult, bool aFollow, bool (*aTest)(unsigned aMode)) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  CHECK_INITIALIZED();
  struct stat st;
  nsresult rv = Stat(&st, aFollow);
  if (NS_FAILED(rv)) return rv;
  *aResult = aTest(unsigned(st.st_mode));
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::IsDirectory(PRBool* aResult) {
  // A link to a directory counts as a directory only while links are followed.
  return ModeIs(aResult, mFollowLinks, [](unsigned aMode) -> bool { return S_ISDIR(aMode); });
}

NS_IMETHODIMP nsLocalFile::IsFile(PRBool* aResult) {
  return ModeIs(aResult, mFollowLinks, [](unsigned aMode) -> bool { return S_ISREG(aMode); });
}

NS_IMETHODIMP nsLocalFile::IsSymlink(PRBool* aResult) {
  // Must not follow: stat would report the target and a link would never be seen.
  return ModeIs(aResult, false, [](unsigned aMode) -> bool { return S_ISLNK(aMode); });
}

NS_IMETHODIMP nsLocalFile::IsSpecial(PRBool* aResult) {
  return ModeIs(aResult, mFollowLinks, [](unsigned aMode) -> bool {
    // True for pipes, sockets and devices, that is, whatever is none of the three common types.
    return !S_ISREG(aMode) && !S_ISDIR(aMode) && !S_ISLNK(aMode);
  });
}

// nsIFile: relations

NS_IMETHODIMP nsLocalFile::Clone(nsIFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  // There is no check for an empty path, so an object not yet set up can be cloned too.
  nsCOMPtr<nsIFile> copy = new nsLocalFile(mPath, mFollowLinks);
  *aResult = copy.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::Equals(nsIFile* aInFile, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aInFile);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  nsCString other;
  // Paths are compared as text, so two names for one file are unequal; Normalize both first where
  // links matter.
  if (NS_FAILED(aInFile->GetNativePath(other))) return NS_OK;  // an empty file object equals nothing
  *aResult = !mPath.IsEmpty() && other == mPath;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::Contains(nsIFile* aInFile, PRBool aRecursive, PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aInFile);
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_FALSE;
  CHECK_INITIALIZED();
  nsCString other;
  nsresult rv = aInFile->GetNativePath(other);
  NS_ENSURE_SUCCESS(rv, rv);
  // The closing slash keeps "/a/b" from containing "/a/bc".
  std::string prefix = mPath.EqualsLiteral("/") ? "/" : mPath.Storage() + "/";
  const std::string& path = other.Storage();
  // A path does not contain itself. Beyond the prefix, a non-recursive test allows no further
  // slash: "/a" holds "/a/b" directly, but "/a/b/c" only recursively. Neither file needs to exist.
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return NS_OK;
  *aResult = aRecursive || path.find('/', prefix.size()) == std::string::npos;
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetParent(nsIFile** aParent) {
  NS_ENSURE_ARG_POINTER(aParent);
  *aParent = nullptr;
  CHECK_INITIALIZED();
  // The root gives success with a null parent, so a loop going upwards must test the pointer and
  // not only the result.
  if (mPath.EqualsLiteral("/")) return NS_OK;
  nsCOMPtr<nsIFile> parent = new nsLocalFile(nsCString(ParentOf(mPath.Storage())), mFollowLinks);
  *aParent = parent.forget().take();
  return NS_OK;
}

NS_IMETHODIMP nsLocalFile::GetDirectoryEntries(nsISimpleEnumerator** aEntries) {
  NS_ENSURE_ARG_POINTER(aEntries);
  *aEntries = nullptr;
  CHECK_INITIALIZED();
  struct stat st;
  // A link to a directory can be listed regardless of mFollowLinks.
  nsresult rv = Stat(&st, true);
  if (NS_FAILED(rv)) return rv;
  if (!S_ISDIR(st.st_mode)) return NS_ERROR_FILE_NOT_DIRECTORY;
  DIR* dir = opendir(mPath.get());
  if (!dir) return ErrnoResult();
  std::vector<std::string> paths;
  // Empty for the root, so entries become "/x" and not "//x".
  std::string base = mPath.EqualsLiteral("/") ? "" : mPath.Storage();
  // The whole directory is read here, in the order readdir gives, which is not sorted.
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) paths.push_back(base + "/" + e->d_name);
  }
  closedir(dir);
  nsCOMPtr<nsISimpleEnumerator> entries = new nsDirEnumerator(std::move(paths), mFollowLinks);
  *aEntries = entries.forget().take();
  return NS_OK;
}

nsresult NS_NewNativeLocalFile(const nsACString& aPath, PRBool aFollowLinks, nsILocalFile** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<nsILocalFile> file = new nsLocalFile();
  file->SetFollowLinks(aFollowLinks);
  // An empty path gives an uninitialised file, to be set up by the caller.
  if (!aPath.IsEmpty()) {
    nsresult rv = file->InitWithNativePath(aPath);
    // A refused path frees the new object, and aResult stays null.
    if (NS_FAILED(rv)) return rv;
  }
  *aResult = file.forget().take();
  return NS_OK;
}

nsresult NS_NewLocalFile(const nsAString& aPath, PRBool aFollowLinks, nsILocalFile** aResult) {
  return NS_NewNativeLocalFile(NS_ConvertUTF16toUTF8(aPath), aFollowLinks, aResult);
}

// An object made by the factory starts with an empty path, so one of the Init methods has to be
// called before the methods that check for it.
NS_GENERIC_FACTORY_CONSTRUCTOR(nsLocalFile)
NS_PLATFORM_COMPONENT(LocalFile, "Local File", NS_LOCAL_FILE_CID, NS_LOCAL_FILE_CONTRACTID, nsLocalFileConstructor);
