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
#include "core/src/ovLoggingService.h"

namespace streamstest {

namespace {

ovtest::LogDir* gLogDir = nullptr;
nsIEventQueue* gMainQueue = nullptr;

class StreamsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    ASSERT_EQ(service->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(service->GetThreadEventQueue(NS_CURRENT_THREAD, &gMainQueue), NS_OK);
    ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
    ASSERT_NO_FATAL_FAILURE(ovtest::OpenTestLog(gLogDir));
  }
  void TearDown() override {
    NS_IF_RELEASE(gMainQueue);
    NS_ShutdownXPCOM(nullptr);
    OV_LogClose();
    delete gLogDir;
    gLogDir = nullptr;
  }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new StreamsEnvironment());

}  // namespace

std::vector<ovtest::LogLine> LoggedLines(const std::string& aModule, const std::string& aNeedle) {
  std::vector<ovtest::LogLine> found;
  if (!gLogDir) return found;
  // Lines wait in the service's buffer for a moment: write them out first.
  nsCOMPtr<ovILoggingService> service = do_GetService(OV_LOGGINGSERVICE_CONTRACTID);
  void* impl = nullptr;
  if (service && NS_SUCCEEDED(service->QueryInterface(ovLoggingService::kImplIID, &impl)) && impl) {
    auto* logging = static_cast<ovILoggingService*>(impl);
    static_cast<ovLoggingService*>(logging)->Flush();
    logging->Release();
  }
  for (const std::string& name : gLogDir->Names())
    for (ovtest::LogLine& line : ovtest::LogLines(gLogDir->Read(name)))
      if (line.module == aModule && line.text.find(aNeedle) != std::string::npos) found.push_back(line);
  return found;
}

size_t LoggedTextCount(const std::string& aNeedle) {
  LoggedLines("", "");  // writes out the buffered lines
  size_t count = 0;
  if (!gLogDir) return count;
  for (const std::string& name : gLogDir->Names()) {
    std::string text = gLogDir->Read(name);
    for (size_t at = text.find(aNeedle); at != std::string::npos; at = text.find(aNeedle, at + 1)) ++count;
  }
  return count;
}

nsIEventQueue* MainQueue() { return gMainQueue; }

bool PumpMainUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout) {
  return ovtest::PumpQueueUntil(gMainQueue, aDone, aTimeout);
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ovstreams-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (char* made = mkdtemp(buf.data())) mPath = made;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
}

std::string ReadFile(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream s;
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string TextBytes(size_t aSize, unsigned aSeed) {
  static const char* const kWords[] = {"peer ", "share ", "folder ", "torrent ", "chat ", "hub ", "relay ", "\n"};
  std::mt19937 gen(aSeed);
  std::string out;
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
