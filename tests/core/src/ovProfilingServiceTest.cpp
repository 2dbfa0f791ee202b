/*
 * Runs a profiling service through real Start and Stop pairs and judges it by the text it leaves
 * in a log directory. The Profiler fixture opens the service on that directory, and its Measure
 * wraps one Start, an optional sleep and one Stop. StatsLines then turns the statistics in the
 * file back into numbers through one of two patterns, stamped or plain, so that counts, sums and
 * deviations can be compared. Init has to come before the measurements; a pause or Close ends the
 * collecting and writes the complete statistics block.
 */
#include "core/src/ovProfilingService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <regex>
#include <thread>

#include "LogTestSupport.h"
#include "nsCOMPtr.h"

using ovtest::LogDir;
using ovtest::LogName;

namespace {

// Groups 1 to 7 are the key, av, min, max, s, N and tot. StatsLines reads them by position, so
// both patterns must keep the same groups in the same order.
const std::regex kStampedLine(
    R"(^\d{2}-\d{2}, \d{2}:\d{2}:\d{2}, \d{8}, ([^ ]*)   \|av=(\d+\.\d), min=(\d+), max=(\d+), s=(\d+\.\d\d), N=(\d+), tot=(\d+)\|$)");
// The form used inside the complete statistics block. A stamped line has single blanks ahead of
// its key, which this pattern refuses, so no line can count for both forms.
const std::regex kPlainLine(
    R"(^([^ ]*)   \|av=(\d+\.\d), min=(\d+), max=(\d+), s=(\d+\.\d\d), N=(\d+), tot=(\d+)\|$)");

struct Stats {
  std::string key;
  double av;
  int min, max;
  double s;
  int n, tot;
};

// Lines that do not fit the whole pattern, such as the header or error messages, are skipped; an
// empty result means that no line had this form, not that the file is empty.
std::vector<Stats> StatsLines(const std::string& aText, const std::regex& aForm) {
  std::vector<Stats> out;
  for (const std::string& line : ovtest::Lines(aText)) {
    std::smatch m;
    if (!std::regex_match(line, m, aForm)) continue;
    // Filled by position: the order of the Stats fields has to follow the groups of the patterns.
    out.push_back({m[1], std::stod(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stod(m[5]), std::stoi(m[6]),
                   std::stoi(m[7])});
  }
  return out;
}

// dir is declared before service, so it is built first and destroyed last, and outlives the
// reference to the service held here.
struct Profiler {
  LogDir dir;
  nsRefPtr<ovProfilingService> service = new ovProfilingService();
  Profiler() { EXPECT_EQ(service->Init(dir.Path().c_str(), 1 << 20, 20, PR_FALSE), NS_OK); }
  std::string Text() const { return dir.Read(LogName(1, "prof")); }
  // A failed ASSERT leaves just this helper, so the calling test goes on after it.
  void Measure(const char* aName, const void* aLink, const char* aParameter, PRUint32 aInterval, int aSleepMs = 0) {
    ASSERT_EQ(service->Start(aName, aLink), NS_OK);
    if (aSleepMs) std::this_thread::sleep_for(std::chrono::milliseconds(aSleepMs));
    ASSERT_EQ(service->Stop(aName, aLink, aParameter, aInterval), NS_OK);
  }
};

TEST(ovProfilingServiceTest, ClosedServiceAnswersNotInitialized) {
  nsRefPtr<ovProfilingService> fresh = new ovProfilingService();
  Profiler closed;
  ASSERT_EQ(closed.service->Close(), NS_OK);
  // Taken after Close, because Close itself writes the statistics block.
  const size_t size = closed.Text().size();
  struct Op {
    const char* name;
    std::function<nsresult(ovProfilingService*)> call;
  } ops[] = {
      {"Start", [](ovProfilingService* s) { return s->Start("n", nullptr); }},
      {"StartShort", [](ovProfilingService* s) { return s->StartShort("n", nullptr); }},
      {"Stop", [](ovProfilingService* s) { return s->Stop("n", nullptr, "p", 1); }},
      {"StopShort", [](ovProfilingService* s) { return s->StopShort("n", nullptr, "p", 1); }},
      {"PrintStatistics", [](ovProfilingService* s) { return s->PrintStatistics("n", "p", PR_FALSE); }},
      {"GetPaused",
       [](ovProfilingService* s) {
         PRBool paused;
         return s->GetPaused(&paused);
       }},
      {"SetPaused", [](ovProfilingService* s) { return s->SetPaused(PR_TRUE); }},
      {"Close", [](ovProfilingService* s) { return s->Close(); }},
  };
  for (ovProfilingService* service : {fresh.get(), closed.service.get()})
    for (const Op& op : ops) EXPECT_EQ(op.call(service), NS_ERROR_NOT_INITIALIZED) << op.name;
  EXPECT_EQ(closed.Text().size(), size) << "nothing written while closed";
}

TEST(ovProfilingServiceTest, FileHasItsOwnExtensionAndHeader) {
  Profiler p;
  EXPECT_EQ(p.service->Init(p.dir.Path().c_str(), 1 << 20, 20, PR_FALSE), NS_ERROR_ALREADY_INITIALIZED);
  std::string text = p.Text();
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(std::regex_search(text.substr(3), std::regex(R"(^OVELANDIPROFILING/0\.1/GMT[+-]\d{2}/DST[+-]\d{2}/\d{4}\n\n$)")))
      << text;
  // One name in the directory: the refused second Init made no further file.
  EXPECT_EQ(p.dir.Names(), ovtest::LogNames({1}, "prof"));
}

// Stop prints when the count reaches a multiple of the interval. With interval 2 and 5
// measurements that is after the 2nd and the 4th, so there are 2 lines, with N=2 and N=4.
TEST(ovProfilingServiceTest, PrintIntervalDecidesWhenStopPrints) {
  struct Case {
    PRUint32 interval;
    int measurements;
    size_t lines;
  } cases[] = {
      {1, 3, 3},
      {2, 5, 2},
      {ovIProfilingService::kNeverPrint, 4, 0},
      {0, 3, 0},  // no division by zero: never prints
  };
  for (const Case& c : cases) {
    Profiler p;
    int link = 0;
    for (int i = 0; i < c.measurements; ++i) p.Measure("op", &link, "param", c.interval);
    std::vector<Stats> lines = StatsLines(p.Text(), kStampedLine);
    ASSERT_EQ(lines.size(), c.lines) << "interval " << c.interval;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].key, "op:param");
      EXPECT_EQ(lines[i].n, int((i + 1) * c.interval));
    }
  }
}

TEST(ovProfilingServiceTest, StatisticsOfMeasuredDurations) {
  Profiler p;
  int link = 0;
  p.Measure("io", &link, nullptr, ovIProfilingService::kNeverPrint, 20);
  // PR_FALSE keeps the record, so the next measurement adds to it and N becomes 2; the later call
  // with PR_TRUE drops it after printing.
  ASSERT_EQ(p.service->PrintStatistics("io", nullptr, PR_FALSE), NS_OK);
  p.Measure("io", &link, nullptr, ovIProfilingService::kNeverPrint, 60);
  ASSERT_EQ(p.service->PrintStatistics("io", "", PR_TRUE), NS_OK) << "a null parameter is the empty one";
  std::vector<Stats> lines = StatsLines(p.Text(), kStampedLine);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].key, "io:");
  EXPECT_EQ(lines[0].n, 1);
  EXPECT_EQ(lines[0].s, 0.0) << "one measurement has no deviation";
  EXPECT_GE(lines[0].min, 20);
  EXPECT_EQ(lines[0].min, lines[0].max);
  EXPECT_EQ(lines[1].n, 2);
  EXPECT_GE(lines[1].max, 60);
  EXPECT_GE(lines[1].min, 20);
  // min, max and tot are whole numbers in the text, so they can be one apart: if fractions are
  // cut, 20.6 and 60.6 show as 20 and 60, while their sum 81.2 shows as 81.
  EXPECT_NEAR(lines[1].tot, lines[1].min + lines[1].max, 1);
  EXPECT_NEAR(lines[1].av, (lines[1].min + lines[1].max) / 2.0, 1.5);
  // Two samples deviate by their distance over the square root of two.
  EXPECT_NEAR(lines[1].s, (lines[1].max - lines[1].min) / std::sqrt(2.0), 1.5);

  EXPECT_EQ(p.service->PrintStatistics("io", nullptr, PR_FALSE), NS_ERROR_NOT_AVAILABLE) << "removed";
  EXPECT_NE(p.Text().find("No profiling was made for name io with parameter "), std::string::npos);
}

TEST(ovProfilingServiceTest, MisuseIsAnsweredAndWritten) {
  Profiler p;
  int a = 0, b = 0;
  ASSERT_EQ(p.service->Start("op", &a), NS_OK);
  EXPECT_EQ(p.service->Start("op", &a), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(p.service->Start("op", &b), NS_OK) << "another link of the same name";
  EXPECT_EQ(p.service->Stop("never", &a, nullptr, 1), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(p.service->Stop("op", &a, nullptr, 1), NS_OK);
  EXPECT_EQ(p.service->Stop("op", &a, nullptr, 1), NS_ERROR_NOT_INITIALIZED) << "stopped already";

  char expected[128];
  std::string text = p.Text();
  snprintf(expected, sizeof(expected), "ERROR: Profiling already running for name op and link %p\n", (void*)&a);
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // An unknown name is reported without a link; a known name whose link is not running is reported
  // with it.
  EXPECT_NE(text.find("ERROR: Profiling is not running for name never\n"), std::string::npos);
  snprintf(expected, sizeof(expected), "ERROR: Profiling is not running for name op and link %p\n", (void*)&a);
  EXPECT_NE(text.find(expected), std::string::npos);
}

TEST(ovProfilingServiceTest, NamesAreCopied) {
  Profiler p;
  int link = 0;
  std::string name = "transient";
  ASSERT_EQ(p.service->Start(name.c_str(), &link), NS_OK);
  std::string other = "transient";
  // The buffer given to Start now holds other text, so Stop can find the measurement only if the
  // service compares with a copy of the name.
  name.assign("overwritten");
  EXPECT_EQ(p.service->Stop(other.c_str(), &link, "x", 1), NS_OK);
  EXPECT_EQ(StatsLines(p.Text(), kStampedLine).at(0).key, "transient:x");
}

TEST(ovProfilingServiceTest, PausingPrintsEverythingOnceAndForgetsRunningMeasurements) {
  Profiler p;
  int link = 0;
  p.Measure("a", &link, "1", ovIProfilingService::kNeverPrint);
  p.Measure("b", &link, "2", ovIProfilingService::kNeverPrint);
  ASSERT_EQ(p.service->Start("running", &link), NS_OK);
  ASSERT_EQ(p.service->SetPaused(PR_TRUE), NS_OK);
  ASSERT_EQ(p.service->SetPaused(PR_TRUE), NS_OK) << "no change, nothing printed";
  PRBool paused = PR_FALSE;
  ASSERT_EQ(p.service->GetPaused(&paused), NS_OK);
  EXPECT_TRUE(paused);
  // With interval 1 this pair would print a stamped line if it were measured; the last check of
  // the test finds none.
  EXPECT_EQ(p.service->Start("c", &link), NS_OK);
  EXPECT_EQ(p.service->Stop("c", &link, "3", 1), NS_OK) << "paused: nothing happens";
  ASSERT_EQ(p.service->SetPaused(PR_FALSE), NS_OK);
  EXPECT_EQ(p.service->Stop("running", &link, nullptr, 1), NS_ERROR_NOT_INITIALIZED) << "forgotten by the pause";
  EXPECT_EQ(p.service->PrintStatistics("a", "1", PR_FALSE), NS_ERROR_NOT_AVAILABLE) << "records forgotten";

  std::string text = p.Text();
  size_t begin = text.find("\n--- Complete statistics begin\n\n");
  size_t end = text.find("\n--- Complete statistics end\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // begin is at the line feed before the dashes, so the first mark starts at begin + 1 and a
  // search from begin + 5 can only meet a second one.
  EXPECT_EQ(text.find("--- Complete statistics begin", begin + 5), std::string::npos) << "printed once";
  std::vector<Stats> all = StatsLines(text.substr(begin, end - begin), kPlainLine);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].key, "a:1:") << "the key stands for the name, the parameter is empty";
  EXPECT_EQ(all[1].key, "b:2:");
  EXPECT_EQ(StatsLines(text, kStampedLine).size(), 0u);
}

TEST(ovProfilingServiceTest, CloseWritesTheCompleteStatistics) {
  Profiler p;
  int link = 0;
  p.Measure("z", &link, "q", ovIProfilingService::kNeverPrint);
  ASSERT_EQ(p.service->Close(), NS_OK);
  std::string text = p.Text();
  EXPECT_NE(text.find("\n--- Complete statistics begin\n\nz:q:   |"), std::string::npos) << text;
  const std::string end = "\n--- Complete statistics end\n";
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
  // Opened again, the lines are stamped as in a fresh service.
  ASSERT_EQ(p.service->Init(p.dir.Path().c_str(), 1 << 20, 20, PR_FALSE), NS_OK);
  p.Measure("z", &link, "q", 1);
  // The second Init starts file number 2, so Text, which reads number 1, would miss this line.
  EXPECT_EQ(StatsLines(p.dir.Read(LogName(2, "prof")), kStampedLine).size(), 1u);
}

}  // namespace
