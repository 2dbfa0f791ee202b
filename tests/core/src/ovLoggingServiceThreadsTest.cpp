// Many threads logging at once: every line whole, in each thread's order,
// and thread names that come and go with their threads.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "LogTestSupport.h"
#include "core/src/ovLoggingService.h"
#include "nsCOMPtr.h"

using ovtest::LogDir;
using ovtest::LogName;

namespace {

// Each line carries its writer and its number twice, in the text and in the fields beside it, so a
// torn, lost or reordered line shows up as a mismatch when the files are read back.
TEST(ovLoggingServiceThreadsTest, LinesOfManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  LogDir dir;
  nsRefPtr<ovLoggingService> service = new ovLoggingService();
  // Small files: rotation runs while the threads write.
  ASSERT_EQ(service->Init(dir.Path().c_str(), 64 * 1024, 1000, PR_FALSE), NS_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string name = "writer-" + std::to_string(t);
      ASSERT_EQ(service->NameThread(name.c_str()), NS_OK);
      for (int i = 0; i < kLines; ++i) {
        // The fill letter encodes the writer: t = 2 writes only 'c', which the check below turns
        // back into "writer-2". Lengths run from 20 to 69 fill characters, so neighbouring lines
        // differ in size.
        std::string text = "seq " + std::to_string(i) + " " + std::string(size_t(20 + i % 50), 'a' + char(t));
        ASSERT_EQ(service->Log(i % 3, 3, "threads", nullptr, text.c_str(), "t.cpp", i), NS_OK);
        if (i % 100 == 0) {
          PRBool enabled;
          service->IsRuntimeEnabled("threads", 0, &enabled);
          service->Screen("threads", (i / 100) % 2 ? PR_TRUE : PR_FALSE);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(service->NamedThreadCount(), 0u);
  ASSERT_EQ(service->Close(), NS_OK);

  std::map<std::string, int> next;
  size_t files = 0;
  // The expected number of a thread carries over from file to file, so Names() has to give the
  // files in the order they were written.
  for (const std::string& name : dir.Names()) {
    ++files;
    for (const std::string& raw : ovtest::Lines(dir.Read(name))) {
      if (raw.find("threads:") == std::string::npos) continue;
      auto line = ovtest::ParseLogLine(raw);
      ASSERT_TRUE(line) << raw;
      // Skips the four characters of "seq "; stoi stops at the space before the fill.
      int seq = std::stoi(line->text.substr(4));
      EXPECT_EQ(seq, next[line->thread]) << line->thread;
      next[line->thread] = seq + 1;
      EXPECT_EQ(line->line, seq);
      char fill = line->text.back();
      EXPECT_EQ(line->thread, "writer-" + std::to_string(fill - 'a')) << "text and thread of one line";
    }
  }
  // The fill alone comes to 142,400 bytes (8 writers, 400 lines, 44.5 on average), more than two
  // files of 65,536 can hold.
  EXPECT_GT(files, 2u);
  ASSERT_EQ(next.size(), size_t(kThreads));
  for (const auto& [thread, count] : next) EXPECT_EQ(count, kLines) << thread;
}

}  // namespace
