// The profile's status file as the console front end keeps it: the whole
// text is written to a temporary file beside it, then renamed over it, so
// a reader sees the old text or the new one, never a part.
#ifndef OV_HOST_CONSOLE_OVCONSOLESTATUSFILE_H_
#define OV_HOST_CONSOLE_OVCONSOLESTATUSFILE_H_

#include <string>
#include <vector>

class ovConsoleStatusFile {
 public:
  explicit ovConsoleStatusFile(std::string aPath) : mPath(std::move(aPath)) {}
  const std::string& Path() const { return mPath; }
  // Replaces the file by these lines (each ended by a line feed); makes
  // the folder when missing. False when nothing could be written: the old
  // file then stays as it was.
  bool Write(const std::vector<std::string>& aLines) const;

 private:
  std::string mPath;
};

#endif  // OV_HOST_CONSOLE_OVCONSOLESTATUSFILE_H_
