/*
 * Replaces a file's contents in one step, so that a reader opening the path finds either the old
 * data or the new. NS_WriteFileAtomically fills and syncs a temporary file beside the target,
 * renames it over the target, then syncs the directory. Failures up to and including the rename
 * remove the temporary file and leave the target as it was.
 */
#include "nsAtomicFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "nsIOErrors.h"

namespace {

// Tries before giving up on finding a free name.
constexpr int kNameTries = 64;

// The process id and the counter already separate names between running processes and within one,
// so a zero after a failed getrandom still gives a usable name.
std::string UniqueSuffix() {
  static std::atomic<unsigned> sCounter{0};
  unsigned long long random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) random = 0;
  char buf[64];
  snprintf(buf, sizeof buf, ".tmp-%d-%u-%016llx", int(getpid()), sCounter.fetch_add(1), random);
  return buf;
}

}  // namespace

// The suffix goes on the full path, which keeps the file in the target's directory and lets rename
// work. On success the caller owns aFd and the file named by aTemp; on failure neither output is
// set.
nsresult NS_CreateTempFileBeside(const std::string& aPath, int aMode, std::string& aTemp, int& aFd) {
  for (int k = 0; k < kNameTries; ++k) {
    std::string temp = aPath + UniqueSuffix();
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, aMode);
    if (fd >= 0) {
      aTemp = temp;
      aFd = fd;
      return NS_OK;
    }
    // Another name can cure only a collision; other errors would come back on each try.
    if (errno != EEXIST) return NS_ErrorForErrno(errno);
  }
  return NS_ErrorForErrno(EEXIST);
}

nsresult NS_SyncFile(const std::string& aPath) {
  int fd = open(aPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NS_ErrorForErrno(errno);
  int synced = fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  close(fd);
  return synced == 0 ? NS_OK : NS_ErrorForErrno(err);
}

nsresult NS_SyncParentDirectory(const std::string& aPath) {
  size_t slash = aPath.rfind('/');
  // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : aPath.substr(0, slash);
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return NS_ErrorForErrno(errno);
  int synced = fsync(dirFd);
  int err = errno;
  close(dirFd);
  // Some file systems cannot sync a directory; the rename is then as
  // durable as they make it.
  if (synced != 0 && err != EINVAL) return NS_ErrorForErrno(err);
  return NS_OK;
}

nsresult NS_WriteFileAtomically(const std::string& aPath, std::string_view aData, int aMode) {
  std::string temp;
  int fd = -1;
  nsresult rv = NS_CreateTempFileBeside(aPath, aMode, temp, fd);
  if (NS_FAILED(rv)) return rv;
  size_t done = 0;
  while (done < aData.size()) {
    ssize_t n = write(fd, aData.data() + done, aData.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      unlink(temp.c_str());
      return NS_ErrorForErrno(err);
    }
    done += size_t(n);
  }
  // The data must be on disk before the rename makes it the file.
  int synced = fsync(fd);
  int err = errno;
  if (close(fd) != 0 && synced == 0) synced = -1, err = errno;
  if (synced != 0) {
    unlink(temp.c_str());
    return NS_ErrorForErrno(err);
  }
  // Once this succeeds the new contents are in place, even if the directory sync below returns an
  // error.
  if (rename(temp.c_str(), aPath.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return NS_ErrorForErrno(err);
  }
  // The rename itself is durable only once the directory is.
  return NS_SyncParentDirectory(aPath);
}
