// Shared by the tests of the stream helpers, converters and the zip
// writer: the running platform with a main event queue and the log open on
// a temporary directory, scratch directories, whole-file reads and writes,
// and running a Debian program on a file.
#ifndef OV_TESTS_CORE_SRC_STREAMSTESTSUPPORT_H_
#define OV_TESTS_CORE_SRC_STREAMSTESTSUPPORT_H_

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "LogTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsILocalFile.h"

namespace streamstest {

// Lines of aModule whose text contains aNeedle.
std::vector<ovtest::LogLine> LoggedLines(const std::string& aModule, const std::string& aNeedle);

// Occurrences of aNeedle anywhere in the log, for texts that span lines.
size_t LoggedTextCount(const std::string& aNeedle);

nsIEventQueue* MainQueue();
bool PumpMainUntil(const std::function<bool()>& aDone,
                   std::chrono::milliseconds aTimeout = std::chrono::seconds(20));

// A fresh directory, removed with what it holds at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const std::string& aName) const { return mPath + "/" + aName; }
  const std::string& Path() const { return mPath; }

 private:
  std::string mPath;
};

std::string ReadFile(const std::string& aPath);
void WriteFile(const std::string& aPath, const std::string& aBytes);
nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath);

// Runs a shell command; its exit status, with stdout and stderr in aOutput.
int RunCommand(const std::string& aCommand, std::string* aOutput = nullptr);
// Quotes a path for the shell.
std::string Quoted(const std::string& aText);

// Deterministic bytes that compress somewhat (text-like) or hardly at all.
std::string TextBytes(size_t aSize, unsigned aSeed = 1);
std::string NoiseBytes(size_t aSize, unsigned aSeed = 1);

}  // namespace streamstest

#endif  // OV_TESTS_CORE_SRC_STREAMSTESTSUPPORT_H_
