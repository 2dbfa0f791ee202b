// Shared by the tests of the file components: the running platform with the
// components registered under their contract IDs (as the module's table
// does), temporary directories, the extension's registration and the log.
#ifndef OV_TESTS_CORE_SRC_FILESTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_FILESTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "nsCOMPtr.h"
#include "nsIFile.h"
#include "nsILocalFile.h"
#include "nsString.h"

namespace filestest {

// The desktop and documents folders that the directory service hands out
// (XDG_DESKTOP_DIR / XDG_DOCUMENTS_DIR point into a directory of the run).
std::string DesktopPath();
std::string DocumentsPath();

// A fresh directory, removed with what it holds at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return mPath; }
  std::string operator/(const std::string& aName) const { return mPath + "/" + aName; }

 private:
  std::string mPath;
};

void WriteFile(const std::string& aPath, const std::string& aContent);
void MakeDirectory(const std::string& aPath);
nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath);
std::string NativePath(nsIFile* aFile);

// The extension as the host registers it: its directory and version. An
// empty version still registers (the item then has an empty version).
void RegisterExtension(const std::string& aDirectory, const std::string& aVersion);
void UnregisterExtension();

// Handles the main thread's events until aDone() or the time is up.
bool SpinUntil(const std::function<bool()>& aDone, int aTimeoutMs = 10000);

// Logging open in a directory of its own while the object lives.
class CapturedLog {
 public:
  CapturedLog();
  ~CapturedLog();
  // Closes logging (so that what is still buffered is written), then
  // gives the message texts (between the bars, prefix included) of aModule.
  std::vector<std::string> Messages(const std::string& aModule) const;

 private:
  TempDir mDir;
};

}  // namespace filestest

#endif  // OV_TESTS_CORE_SRC_FILESTESTSUPPORT_H_
