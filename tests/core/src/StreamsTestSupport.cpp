/*
 * Gives the stream tests a shared runtime, log queries, and helpers for files, shell commands and
 * test data. The environment is handed to gtest during static initialization, and the log and
 * queue helpers depend on it, so they are of use only between its SetUp and TearDown. Log queries
 * flush the logging service first and then read the files from disk.
 */
#include "StreamsTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovLog.h"

namespace streamstest {

namespace {

// gtest owns the environment and returns it as the base type, hence the cast; this pointer merely
// borrows it.
ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
    })));

}  // namespace

std::vector<ovtest::LogLine> LoggedLines(const std::string& aModule, const std::string& aNeedle) {
  if (!gEnvironment->Log()) return {};
  ovtest::FlushLoggingService();
  return ovtest::FindLogged(gEnvironment->Log(), aModule, aNeedle);
}

size_t LoggedTextCount(const std::string& aNeedle) {
  LoggedLines("", "");  // writes out the buffered lines
  size_t count = 0;
  ovtest::LogDir* dir = gEnvironment->Log();
  if (!dir) return count;
  for (const std::string& name : dir->Names()) {
    std::string text = dir->Read(name);
    // Resuming one byte further counts overlapping matches: "aa" is found twice in "aaa". Files
    // are searched one by one, so a text split across two is not counted.
    for (size_t at = text.find(aNeedle); at != std::string::npos; at = text.find(aNeedle, at + 1)) ++count;
  }
  return count;
}

nsIEventQueue* MainQueue() { return gEnvironment->MainQueue(); }

bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(gEnvironment->MainQueue(), aDone, aTimeout);
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ovstreams-XXXXXX").string();
  // mkdtemp overwrites the X's in place and needs a writable, terminated buffer. If it fails,
  // mPath stays empty and the destructor removes nothing.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (char* made = mkdtemp(buf.data())) mPath = made;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
}

std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
  // A file that cannot be opened gives an empty string, just as an empty file does.
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& aPath, const std::string& aBytes) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(aBytes.data(), std::streamsize(aBytes.size()));
}

nsCOMPtr<nsILocalFile> LocalFile(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(aPath), PR_TRUE, getter_AddRefs(file)), NS_OK);
  return file;
}

int RunCommand(const std::string& aCommand, std::string* aOutput) {
  std::string command = aCommand + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = pclose(pipe);
  if (aOutput) *aOutput = output;
  // -1 means that popen failed, with aOutput untouched, or that the shell did not exit normally,
  // with aOutput filled.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string TextBytes(size_t aSize, unsigned aSeed) {
  static const char* const kWords[] = {"peer ", "share ", "folder ", "torrent ", "chat ", "hub ", "relay ", "\n"};
  std::mt19937 gen(aSeed);
  std::string out;
  // The last word may overshoot by up to seven bytes before the cut. For a size of 10, "torrent "
  // and "folder " make 15, trimmed to 10.
  out.reserve(aSize + 16);
  while (out.size() < aSize) out += kWords[gen() % 8];
  out.resize(aSize);
  return out;
}

std::string NoiseBytes(size_t aSize, unsigned aSeed) {
  std::mt19937 gen(aSeed);
  std::string out(aSize, '\0');
  for (char& c : out) c = char(gen());
  return out;
}

}  // namespace streamstest
