// Shared by the tests of the directory service, preferences, string
// bundles and command line: real temporary directories and a running
// component runtime whose directory service knows them.
#ifndef OV_TESTS_PLATFORM_DIRSVC_DIRTESTSUPPORT_H_
#define OV_TESTS_PLATFORM_DIRSVC_DIRTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsHostDirectoryProvider.h"
#include "nsILocalFile.h"
#include "nsXPCOM.h"

namespace ovtest {

// Owns a fresh directory and deletes it with its contents on destruction, so copying is disabled:
// two owners would both remove the same path. If mkdtemp fails, Path() stays empty and the
// destructor removes nothing.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovtest-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    if (made) mPath = made;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return mPath; }
  std::string Sub(const std::string& aRelative) const { return mPath + "/" + aRelative; }

 private:
  std::string mPath;
};

// Creates missing parent directories and replaces existing content. The stream closes on return,
// so the text can be read straight afterwards.
inline void WriteText(const std::string& aPath, const std::string& aText) {
  std::filesystem::create_directories(std::filesystem::path(aPath).parent_path());
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out << aText;
}

// A file that cannot be opened reads as an empty string, not as an error.
inline std::string ReadText(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A failed creation is recorded against the running test without stopping it, and the returned
// pointer may then be null.
inline nsCOMPtr<nsIFile> LocalFile(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file)), NS_OK) << aPath;
  nsCOMPtr<nsIFile> plain = file.get();
  return plain;
}

inline std::string PathOf(nsIFile* aFile) {
  nsCString path;
  if (!aFile || NS_FAILED(aFile->GetNativePath(path))) return "<none>";
  return path.Storage();
}

// The runtime for one test, with a host provider naming a profile, an
// application and extension directories under one temporary directory.
class Runtime {
 public:
  // The directories must exist before the runtime starts. Extension directories reach the provider
  // in the order given.
  explicit Runtime(const TempDir& aRoot, std::vector<std::string> aExtensions = {"extension"}) {
    std::filesystem::create_directories(aRoot.Sub("profile"));
    std::filesystem::create_directories(aRoot.Sub("app"));
    std::vector<nsCOMPtr<nsIFile>> extensions;
    for (const std::string& e : aExtensions) {
      std::filesystem::create_directories(aRoot.Sub(e));
      extensions.push_back(LocalFile(aRoot.Sub(e)));
    }
    mProvider = new nsHostDirectoryProvider(LocalFile(aRoot.Sub("profile")), LocalFile(aRoot.Sub("app")),
                                            std::move(extensions));
    mStarted = NS_InitXPCOM2(nullptr, nullptr, mProvider) == NS_OK;
    EXPECT_TRUE(mStarted);
  }
  ~Runtime() { Stop(); }
  // May be called early by a test. The flag keeps the destructor from shutting down twice, or from
  // shutting down a runtime that never started.
  void Stop() {
    if (mStarted) {
      EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
    }
    mStarted = false;
  }

 private:
  nsCOMPtr<nsIDirectoryServiceProvider> mProvider;
  bool mStarted = false;
};

}  // namespace ovtest

#endif  // OV_TESTS_PLATFORM_DIRSVC_DIRTESTSUPPORT_H_
