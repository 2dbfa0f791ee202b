/*
 * Checks the logging service as an object within the test process: the calls it accepts while open
 * or closed, the form of a line, the filter, thread names, rotation and the moment when lines
 * reach the disk. A test opens a service on a temporary directory with Init, sends lines through
 * Log or the calls built for one type, and parses the file that results. Information lines may be
 * gathered in memory, so a reader has to flush first; the last test leaves that out on purpose to
 * see when writing happens by itself. Severity, screened modules and thread names belong to one
 * service, so a fresh service starts without them.
 */
#include "core/src/ovLoggingService.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <prtime.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

#include "LogTestSupport.h"
#include "nsCOMPtr.h"

using ovtest::LogDir;
using ovtest::LogLine;
using ovtest::LogName;

namespace {

// The UTF-8 byte order mark. It is three bytes long, so the header of a file is looked for from
// position 3.
const std::string kBom = "\xEF\xBB\xBF";

nsRefPtr<ovLoggingService> NewService() { return nsRefPtr<ovLoggingService>(new ovLoggingService()); }

// A service opened in its own directory.
struct OpenService {
  // Declared before the service and therefore destroyed after it, so the directory is still there
  // while the service goes away.
  LogDir dir;
  nsRefPtr<ovLoggingService> service = NewService();
  // The default size limit is roomy enough to keep a test in file 1 unless it asks for rotation.
  // The last argument, PR_FALSE, lets information lines be gathered instead of written at once.
  explicit OpenService(PRUint32 aSizeLimit = 1 << 20, PRUint32 aFileLimit = 20) {
    EXPECT_EQ(service->Init(dir.Path().c_str(), aSizeLimit, aFileLimit, PR_FALSE), NS_OK);
  }
  // Gathered lines are written first, as a reader would wait for them.
  std::string Text(unsigned aNumber = 1) const {
    service->Flush();
    return dir.Read(LogName(aNumber));
  }
  std::vector<LogLine> Lines(unsigned aNumber = 1) const { return ovtest::LogLines(Text(aNumber)); }
};

// Uses the kernel's id of the calling thread, so it has to run on the thread whose log line it is
// compared with.
std::string HexThreadId() {
  char id[32];
  snprintf(id, sizeof(id), "[#%x]", unsigned(syscall(SYS_gettid)));
  return id;
}

// SetFileLimit is the one call in the table that succeeds without an open log; the others answer
// that the service is not initialized. The same table runs against a service that was never opened
// and one that was closed, as the two must behave alike.
TEST(ovLoggingServiceTest, ClosedServiceAnswersNotInitialized) {
  struct Op {
    const char* name;
    std::function<nsresult(ovLoggingService*)> call;
    nsresult expected;
  } ops[] = {
      {"SetFileLimit", [](ovLoggingService* s) { return s->SetFileLimit(3); }, NS_OK},
      {"Screen", [](ovLoggingService* s) { return s->Screen("m", PR_TRUE); }, NS_ERROR_NOT_INITIALIZED},
      {"ScreenAll", [](ovLoggingService* s) { return s->ScreenAll(PR_TRUE); }, NS_ERROR_NOT_INITIALIZED},
      {"LogInfo",
       [](ovLoggingService* s) { return s->LogInfo(3, nsCString("m"), nullptr, nsCString("x"), nsCString("f"), 1); },
       NS_ERROR_NOT_INITIALIZED},
      {"LogError",
       [](ovLoggingService* s) { return s->LogError(3, nsCString("m"), nullptr, nsCString("x"), nsCString("f"), 1); },
       NS_ERROR_NOT_INITIALIZED},
      {"GetOutputSeverity",
       [](ovLoggingService* s) {
         PRUint32 severity;
         return s->GetOutputSeverity(&severity);
       },
       NS_ERROR_NOT_INITIALIZED},
      {"SetOutputSeverity", [](ovLoggingService* s) { return s->SetOutputSeverity(0); }, NS_ERROR_NOT_INITIALIZED},
      {"Close", [](ovLoggingService* s) { return s->Close(); }, NS_ERROR_NOT_INITIALIZED},
      {"NameThread", [](ovLoggingService* s) { return s->NameThread("t"); }, NS_ERROR_NOT_INITIALIZED},
      {"IsRuntimeEnabled",
       [](ovLoggingService* s) {
         // Starts as true, so the check below proves that the service stores false even though it
         // also returns an error.
         PRBool enabled = PR_TRUE;
         nsresult rv = s->IsRuntimeEnabled("m", 3, &enabled);
         EXPECT_FALSE(enabled);
         return rv;
       },
       NS_ERROR_NOT_INITIALIZED},
      {"Log", [](ovLoggingService* s) { return s->Log(2, 3, "m", nullptr, "x", "f", 1); }, NS_ERROR_NOT_INITIALIZED},
  };
  // Never opened, and opened then closed.
  nsRefPtr<ovLoggingService> fresh = NewService();
  OpenService closed;
  ASSERT_EQ(closed.service->Close(), NS_OK);
  // Taken after Close but before the calls in the table, so a line that one of them let through
  // would make the file grow.
  const size_t sizeAfterClose = closed.Text().size();
  for (ovLoggingService* service : {fresh.get(), closed.service.get()})
    for (const Op& op : ops) EXPECT_EQ(op.call(service), op.expected) << op.name;
  EXPECT_EQ(closed.Text().size(), sizeAfterClose) << "nothing is written after Close";
}

TEST(ovLoggingServiceTest, InitTwiceAndReopening) {
  OpenService open;
  // The refused call must not open a file either: the names 1 and 2 checked below belong to the
  // two calls of Init that succeed.
  EXPECT_EQ(open.service->Init(open.dir.Path().c_str(), 1 << 20, 20, PR_FALSE), NS_ERROR_ALREADY_INITIALIZED);
  ASSERT_EQ(open.service->Close(), NS_OK);
  // Again in the same directory: the next number.
  ASSERT_EQ(open.service->Init(open.dir.Path().c_str(), 1 << 20, 20, PR_FALSE), NS_OK);
  EXPECT_EQ(open.dir.Names(), ovtest::LogNames({1, 2}));
  ASSERT_EQ(open.service->Close(), NS_OK);
  // And in another one.
  LogDir other;
  // Numbering follows the directory and not the service, so the log starts at 1 here after 1 and 2
  // in the first directory.
  ASSERT_EQ(open.service->Init(other.Path().c_str(), 1 << 20, 20, PR_FALSE), NS_OK);
  EXPECT_EQ(open.service->Log(0, 3, "m", nullptr, "in the other directory", "f.cpp", 1), NS_OK);
  ASSERT_EQ(open.service->Flush(), NS_OK);
  EXPECT_EQ(ovtest::LogLines(other.Read(LogName(1))).size(), 1u);
}

TEST(ovLoggingServiceTest, DirectoryThatCannotBeOpenedKeepsTheServiceOpenAndSilent) {
  LogDir dir;
  nsRefPtr<ovLoggingService> service = NewService();
  // Init reports the failure but still leaves the service open. A second Init is therefore refused
  // even with a good directory, lines are dropped with NS_OK, and Close is needed before another
  // try.
  EXPECT_EQ(service->Init((dir.Path() + "/missing").c_str(), 1 << 20, 20, PR_FALSE), NS_ERROR_FAILURE);
  EXPECT_EQ(service->Init(dir.Path().c_str(), 1 << 20, 20, PR_FALSE), NS_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(service->Log(2, 3, "m", nullptr, "dropped", "f.cpp", 1), NS_OK);
  EXPECT_TRUE(dir.Names().empty());
  EXPECT_EQ(service->Close(), NS_OK);
}

TEST(ovLoggingServiceTest, FileStartsWithMarkAndHeaderInTheZoneOfTheProcess) {
  struct Zone {
    // In this POSIX form the offset is what must be added to local time to reach UTC, so its sign
    // is the reverse of the header's: -5:30 lies east of Greenwich and gives GMT+05.
    const char* tz;
    const char* gmt;
  } zones[] = {
      {"UTC0", "GMT+00"},
      {"<+0530>-5:30", "GMT+05"},  // whole hours, truncated
      {"<-0330>3:30", "GMT-03"},   // toward zero
      {"<+14>-14", "GMT+14"},
  };
  const char* saved = getenv("TZ");
  // Copied because setenv may change the storage that getenv points to. The pointer is still
  // tested at the end, so that a variable that was not set is removed again and not left empty.
  std::string savedTz = saved ? saved : "";
  for (const Zone& zone : zones) {
    setenv("TZ", zone.tz, 1);
    // Makes the C library take up the new zone before the service is opened and writes its header.
    tzset();
    OpenService open;
    std::string text = open.Text();
    ASSERT_EQ(text.substr(0, 3), kBom) << zone.tz;
    std::smatch m;
    std::string rest = text.substr(3);
    ASSERT_TRUE(std::regex_search(rest, m, std::regex(R"(^OVELANDILOGGING/1\.2/(GMT[+-]\d{2})/DST\+00/(\d{4})\n\n)")))
        << rest;
    EXPECT_EQ(m[1].str(), zone.gmt) << zone.tz;
    time_t now = time(nullptr);
    struct tm gmt;
    // The year in the header is compared with the year in GMT, whichever zone the row has set.
    gmtime_r(&now, &gmt);
    EXPECT_EQ(std::stoi(m[2].str()), gmt.tm_year + 1900);
  }
  if (saved) setenv("TZ", savedTz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(ovLoggingServiceTest, LinesHaveTheFormatFieldByField) {
  struct Case {
    PRUint32 type;
    PRUint32 severity;
    const char* module;
    // Written in hexadecimal with at least eight digits: 0x1234 is padded to 00001234, while
    // 0x7f00deadbeef keeps all twelve.
    uintptr_t object;
    const char* text;
    const char* file;
    PRInt32 line;
    // Stands for the severity, such as M for 0 and S for 3. A number without a letter, like 7, is
    // still written and shows a question mark.
    char letter;
    const char* object_text;
    // Follows from the type and not from the severity: 1 is a warning, 2 an error, and both 0 and
    // 100 have none.
    const char* prefix;
    const char* file_text;
  } cases[] = {
      {0, 3, "netcontext", 0x1234, "plain info", "/src/core/ovFoo.cpp", 42, 'S', "00001234", "", "ovFoo.cpp"},
      {1, 2, "timer", 0, "careful", "C:\\work\\core\\ovTimer.cpp", 7, 'F', "00000000", "@WARN: ", "ovTimer.cpp"},
      {2, 0, "pool", 0x7f00deadbeef, "broken", "mixed/dir\\x.cpp", -1, 'M', "7f00deadbeef", "@ERROR: ", "x.cpp"},
      {2, 7, "odd", 0xabcdef12, "severity seven", "plain.cpp", 0, '?', "abcdef12", "@ERROR: ", "plain.cpp"},
      {100, 3, "links", 0x10, "@JOINT: peer=00000020", nullptr, 5, 'S', "00000010", "", "<undefined>"},
      {0, 3, "fmt", 0, "100% %s %d %n literal", "f.cpp", 1, 'S', "00000000", "", "f.cpp"},
  };
  OpenService open;
  // Together with the stamp taken after the loop this encloses the time of the calls. Both are cut
  // to whole seconds, so the comparisons below allow equality.
  std::string before = ovtest::GmtStamp(time_t(PR_Now() / PR_USEC_PER_SEC));
  for (const Case& c : cases)
    ASSERT_EQ(open.service->Log(c.type, c.severity, c.module, reinterpret_cast<const void*>(c.object), c.text,
                                c.file, c.line),
              NS_OK);
  std::string after = ovtest::GmtStamp(time_t(PR_Now() / PR_USEC_PER_SEC));

  std::vector<LogLine> lines = open.Lines();
  ASSERT_EQ(lines.size(), std::size(cases)) << open.Text();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Case& c = cases[i];
    const LogLine& l = lines[i];
    EXPECT_GE(l.stamp, before);
    EXPECT_LE(l.stamp, after);
    EXPECT_EQ(l.severity, c.letter) << c.text;
    EXPECT_EQ(l.module, c.module);
    EXPECT_EQ(l.object, c.object_text);
    EXPECT_EQ(l.prefix, c.prefix);
    EXPECT_EQ(l.text, c.text);
    EXPECT_EQ(l.file, c.file_text);
    EXPECT_EQ(l.line, c.line);
    EXPECT_EQ(l.thread, HexThreadId()) << "an unnamed thread shows its identity";
  }
}

TEST(ovLoggingServiceTest, ElapsedMillisecondsCountFromInit) {
  // Taken before Init, so the span measured up to the first line cannot be shorter than what the
  // service counted. The extra millisecond in the check allows for rounding.
  auto before = std::chrono::steady_clock::now();
  OpenService open;
  ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, "first", "f.cpp", 1), NS_OK);
  auto sinceInit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, "second", "f.cpp", 2), NS_OK);
  std::vector<LogLine> lines = open.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LE(lines[0].elapsed, unsigned(sinceInit.count()) + 1);
  // The sleep lasts at least 60 milliseconds, and cutting both readings to whole milliseconds
  // cannot shrink the difference below that: 3.7 and 63.7 become 3 and 63.
  EXPECT_GE(lines[1].elapsed - lines[0].elapsed, 60u);
  EXPECT_NE(open.Text().find(" 000000"), std::string::npos) << "eight digits, zero-padded";
}

TEST(ovLoggingServiceTest, MessageTextIsCopiedUnchangedAndLongLinesAreCut) {
  OpenService open;
  ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, "two\nlines", "f.cpp", 1), NS_OK);
  // Longer than the 65535 characters that a line may have, so it has to be cut.
  std::string huge(70000, 'x');
  ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, huge.c_str(), "f.cpp", 2), NS_OK);
  ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, "after", "f.cpp", 3), NS_OK);
  std::string text = open.Text();
  // A line feed inside a message is not escaped, so one message can cover two lines of the file.
  // The raw text is searched here, since the pieces do not stand alone as log lines.
  EXPECT_NE(text.find("|two\nlines| f.cpp(1) "), std::string::npos);
  std::vector<std::string> lines = ovtest::Lines(text);
  auto cut = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("xxxx") != std::string::npos; });
  ASSERT_NE(cut, lines.end());
  // Splitting removed the line feed, so it is added back: 65534 characters and the line feed make
  // 65535.
  EXPECT_EQ(cut->size() + 1, 65535u) << "cut at 65535 characters with its line feed";
  ASSERT_EQ(ovtest::LogLines(text).back().text, "after") << "the next line starts on a line of its own";
}

// A line is written if it is an error, if its severity reaches the output severity or if its
// module is screened. Screen-all is different: it makes IsRuntimeEnabled answer true for a module
// but does not change what Log writes.
TEST(ovLoggingServiceTest, FilterBySeverityTypeAndModule) {
  struct Case {
    PRUint32 output;
    const char* screened;  // or null
    bool screenAll;
    PRUint32 type;
    PRUint32 severity;
    const char* module;
    bool written;
  } cases[] = {
      {2, nullptr, false, 0, 1, "m", false},  // bone information below flesh
      {2, nullptr, false, 2, 1, "m", true},   // the same as an error
      {2, nullptr, false, 1, 1, "m", false},  // warnings obey the severity
      {2, nullptr, false, 100, 1, "m", false},
      {2, nullptr, false, 0, 2, "m", true},
      {2, nullptr, false, 0, 3, "m", true},
      {2, "m", false, 0, 0, "m", true},   // a screened module writes everything
      {2, "m", false, 0, 0, "n", false},  // others do not
      {2, nullptr, true, 0, 1, "m", false},  // screen-all does not change the filter
      {0, nullptr, false, 0, 0, "m", true},
      {3, nullptr, false, 0, 2, "m", false},
  };
  for (const Case& c : cases) {
    // A new service for every row, because the output severity and the screened modules stay set
    // for as long as a service is open.
    OpenService open;
    ASSERT_EQ(open.service->SetOutputSeverity(c.output), NS_OK);
    if (c.screened) {
      ASSERT_EQ(open.service->Screen(c.screened, PR_TRUE), NS_OK);
    }
    if (c.screenAll) {
      ASSERT_EQ(open.service->ScreenAll(PR_TRUE), NS_OK);
    }
    ASSERT_EQ(open.service->Log(c.type, c.severity, c.module, nullptr, "probe", "f.cpp", 1), NS_OK);
    // Nothing else writes log lines in this directory, so the count alone tells whether the probe
    // passed the filter.
    EXPECT_EQ(open.Lines().size(), c.written ? 1u : 0u)
        << "output " << c.output << " type " << c.type << " severity " << c.severity << " module " << c.module;
  }
}

TEST(ovLoggingServiceTest, ScreenKeepsOneEntryAndScreenAllEmptiesTheList) {
  OpenService open;
  ovLoggingService* s = open.service;
  auto enabled = [s](const char* aModule, PRUint32 aSeverity) {
    PRBool on = PR_FALSE;
    EXPECT_EQ(s->IsRuntimeEnabled(aModule, aSeverity, &on), NS_OK);
    return on != PR_FALSE;
  };
  EXPECT_FALSE(enabled("a", 1));
  EXPECT_TRUE(enabled("a", 2)) << "at the output severity";
  ASSERT_EQ(s->Screen("a", PR_TRUE), NS_OK);
  // Added a second time on purpose: the list holds a name once, so the single removal below is
  // enough to end the screening.
  ASSERT_EQ(s->Screen("a", PR_TRUE), NS_OK);
  ASSERT_EQ(s->Screen("b", PR_TRUE), NS_OK);
  EXPECT_TRUE(enabled("a", 0));
  ASSERT_EQ(s->Screen("a", PR_FALSE), NS_OK);
  EXPECT_FALSE(enabled("a", 0)) << "one entry only: one removal ends it";
  EXPECT_TRUE(enabled("b", 0)) << "the other name survives the removal";
  // Removing a name that was not screened counts as success.
  ASSERT_EQ(s->Screen("never", PR_FALSE), NS_OK);

  ASSERT_EQ(s->ScreenAll(PR_TRUE), NS_OK);
  EXPECT_TRUE(enabled("anything", 0));
  // "b" was still screened when screen-all went on. Switching it off does not bring the name back,
  // so severity 0 is refused again.
  ASSERT_EQ(s->ScreenAll(PR_FALSE), NS_OK);
  EXPECT_FALSE(enabled("b", 0)) << "screen-all emptied the list";
}

TEST(ovLoggingServiceTest, ModuleListHoldsAtMost2047Names) {
  OpenService open;
  // Fills the list with distinct names from m0 upwards, since a repeated name would not use up a
  // place.
  for (PRUint32 i = 0; i < ovLoggingService::kMaxModules; ++i)
    ASSERT_EQ(open.service->Screen(("m" + std::to_string(i)).c_str(), PR_TRUE), NS_OK) << i;
  EXPECT_EQ(open.service->Screen("one-too-many", PR_TRUE), NS_ERROR_OUT_OF_MEMORY);
  EXPECT_EQ(open.service->Screen("m7", PR_TRUE), NS_OK) << "a name already there is no new entry";
  // Frees one place, and the name that was refused before now fits.
  ASSERT_EQ(open.service->Screen("m7", PR_FALSE), NS_OK);
  EXPECT_EQ(open.service->Screen("one-too-many", PR_TRUE), NS_OK);
}

// A run of white space becomes one space, and none is kept at either end. The backspace counts as
// white space too, which is why "c\b " ends in c, and a message of nothing else is written as an
// empty text.
TEST(ovLoggingServiceTest, LogInfoFoldsWhiteSpace) {
  struct Case {
    const char* message;
    const char* written;
  } cases[] = {
      {"  a\t\tb \r\n c\b ", "a b c"},
      {"one", "one"},
      {"\n\n\t", ""},
      {"keep-%s-and-%d", "keep-%s-and-%d"},
  };
  for (const Case& c : cases) {
    OpenService open;
    ASSERT_EQ(open.service->LogInfo(3, nsCString("m"), nullptr, nsCString(c.message), nsCString("f.cpp"), 9), NS_OK);
    ASSERT_EQ(open.service->LogWarning(3, nsCString("m"), nullptr, nsCString(c.message), nsCString("f.cpp"), 9),
              NS_OK);
    // Severity 0 is below the default threshold of 2, but the line is still written because it is
    // an error.
    ASSERT_EQ(open.service->LogError(0, nsCString("m"), nullptr, nsCString(c.message), nsCString("f.cpp"), 9), NS_OK);
    std::vector<LogLine> lines = open.Lines();
    ASSERT_EQ(lines.size(), 3u) << c.message;
    EXPECT_EQ(lines[0].text, c.written);
    EXPECT_EQ(lines[0].prefix, "");
    EXPECT_EQ(lines[1].prefix, "@WARN: ");
    EXPECT_EQ(lines[2].prefix, "@ERROR: ");
    EXPECT_EQ(lines[2].severity, 'M');
  }
}

TEST(ovLoggingServiceTest, ThreadNamesAreCopiedAndEndWithTheirThread) {
  OpenService open;
  char name[16] = "worker-1";
  std::thread worker([&] {
    ASSERT_EQ(open.service->NameThread(name), NS_OK);
    memcpy(name, "changed!", 8);  // the caller's buffer is not the name
    ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, "from the worker", "f.cpp", 1), NS_OK);
  });
  worker.join();
  EXPECT_EQ(open.service->NamedThreadCount(), 0u) << "the entry went with its thread";
  // The system may give this thread the same identity as the one that has just ended. It must show
  // up as unnamed all the same, and not inherit "worker-1".
  std::thread unnamed([&] { ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, "unnamed", "f.cpp", 2), NS_OK); });
  unnamed.join();

  ASSERT_EQ(open.service->NameThread("main"), NS_OK);
  // Naming a thread again replaces its entry, so the count below stays at 1 and the line carries
  // the later name.
  ASSERT_EQ(open.service->NameThread("main-renamed"), NS_OK);
  ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, "from main", "f.cpp", 3), NS_OK);
  EXPECT_EQ(open.service->NamedThreadCount(), 1u);

  std::vector<LogLine> lines = open.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].thread, "worker-1");
  EXPECT_TRUE(std::regex_match(lines[1].thread, std::regex(R"(\[#[0-9a-f]+\])"))) << lines[1].thread;
  EXPECT_EQ(lines[2].thread, "main-renamed");
  ASSERT_EQ(open.service->Close(), NS_OK);
  EXPECT_EQ(open.service->NamedThreadCount(), 0u) << "Close forgets every name";
}

TEST(ovLoggingServiceTest, RotationThroughTheServiceCarriesHeaderAndMarks) {
  // A size limit of 400 makes twenty lines run through several files, and a file limit of 2 makes
  // the older ones disappear on the way.
  OpenService open(400, 2);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(open.service->Log(0, 3, "m", nullptr, ("line " + std::to_string(i)).c_str(), "f.cpp", i), NS_OK);
  std::vector<std::string> names = open.dir.Names();
  ASSERT_EQ(names.size(), 2u);
  int seen = 0;
  unsigned first = 0;
  // How many files were filled depends on the length of the lines, so the first number is read
  // from the directory. The two survivors are consecutive, which the loop relies on.
  ASSERT_TRUE(ovRotatingLogFile::ParseFileName(names[0].c_str(), "log", &first));
  for (unsigned n = first; n <= first + 1; ++n) {
    std::string text = open.Text(n);
    EXPECT_EQ(text.substr(0, 3), kBom);
    EXPECT_EQ(text.compare(3, 16, "OVELANDILOGGING/"), 0);
    // The older survivor names its predecessor as well, although that file has been deleted by
    // then.
    EXPECT_NE(text.find("<<<<<< continues from " + LogName(n - 1)), std::string::npos) << n;
    seen += int(ovtest::LogLines(text).size());
  }
  EXPECT_NE(open.Text(first).find(">>>>>> continues in " + LogName(first + 1)), std::string::npos);
  EXPECT_GT(first, 2u) << "older files were deleted";
  EXPECT_EQ(ovtest::LogLines(open.Text(first + 1)).back().text, "line 19");
  EXPECT_GT(seen, 0);
}

}  // namespace

namespace {

// Reads the file without a flush, unlike OpenService::Lines, so it counts just the lines that the
// service has written out by itself.
size_t LinesOnDisk(const LogDir& aDir) { return ovtest::LogLines(aDir.Read(LogName(1))).size(); }

TEST(ovLoggingServiceWritingTest, WhenLinesReachTheFile) {
  // Synchronous: every line at once.
  {
    LogDir dir;
    nsRefPtr<ovLoggingService> service = NewService();
    ASSERT_EQ(service->Init(dir.Path().c_str(), 1 << 20, 20, PR_TRUE), NS_OK);
    ASSERT_EQ(service->Log(0, 3, "m", nullptr, "info", "f.cpp", 1), NS_OK);
    EXPECT_EQ(LinesOnDisk(dir), 1u);
  }
  // Otherwise warnings and errors at once, information shortly after.
  LogDir dir;
  nsRefPtr<ovLoggingService> service = NewService();
  ASSERT_EQ(service->Init(dir.Path().c_str(), 1 << 20, 20, PR_FALSE), NS_OK);
  ASSERT_EQ(service->Log(0, 3, "m", nullptr, "info", "f.cpp", 1), NS_OK);
  ASSERT_EQ(service->Log(1, 3, "m", nullptr, "warning", "f.cpp", 2), NS_OK);
  EXPECT_EQ(LinesOnDisk(dir), 2u) << "a warning takes the lines before it along";
  ASSERT_EQ(service->Log(0, 3, "m", nullptr, "info again", "f.cpp", 3), NS_OK);
  ASSERT_EQ(service->Log(2, 0, "m", nullptr, "error", "f.cpp", 4), NS_OK);
  EXPECT_EQ(LinesOnDisk(dir), 4u);
  ASSERT_EQ(service->Log(0, 3, "m", nullptr, "late info", "f.cpp", 5), NS_OK);
  // The delay before gathered lines are written is not fixed here, so the test looks again every
  // 10 milliseconds for up to 5 seconds and goes on as soon as the fifth line is there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (LinesOnDisk(dir) < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(LinesOnDisk(dir), 5u) << "written without another call";
  // May still be in memory when Close is called, so the sixth line on disk shows that closing
  // writes out what was gathered.
  ASSERT_EQ(service->Log(0, 3, "m", nullptr, "at close", "f.cpp", 6), NS_OK);
  ASSERT_EQ(service->Close(), NS_OK);
  EXPECT_EQ(LinesOnDisk(dir), 6u);
}

}  // namespace
