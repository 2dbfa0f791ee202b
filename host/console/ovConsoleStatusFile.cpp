/*
 * Joins the lines into one text, writes that to a temporary file and renames it over the target. A
 * failure after the temporary file was made deletes it and leaves the target alone.
 */
#include "host/console/ovConsoleStatusFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

bool ovConsoleStatusFile::Write(const std::vector<std::string>& aLines) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(mPath).parent_path(), ec);
  std::string text;
  for (const std::string& line : aLines) {
    std::string clean = line;
    // A line break inside an entry would split it in two: "a", line feed, "b" is written as "a b".
    for (char& c : clean)
      if (c == '\n' || c == '\r') c = ' ';
    text += clean;
    text += '\n';
  }
  // It lies in the target's folder because rename works only within one file system.
  std::string temp = mPath + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  // The status lasts across a crash only when its bytes reached the disk
  // before the name moved.
  bool ok = done == text.size() && fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even when ok is
  // already false.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), mPath.c_str()) == 0;
  if (!ok) unlink(temp.c_str());
  return ok;
}
