#include "nsAtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "nsIOErrors.h"

nsresult NS_WriteFileAtomically(const std::string& aPath, std::string_view aData, int aMode) {
  std::string temp = aPath + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, aMode);
  if (fd < 0) return NS_ErrorForErrno(errno);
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
  if (fsync(fd) != 0 || close(fd) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return NS_ErrorForErrno(err);
  }
  if (rename(temp.c_str(), aPath.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return NS_ErrorForErrno(err);
  }
  // The rename itself is durable only once the directory is.
  size_t slash = aPath.rfind('/');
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
