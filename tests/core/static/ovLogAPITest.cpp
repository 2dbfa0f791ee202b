/*
 * Tests the exported logging functions against a registered logging service, by writing to a real
 * log and parsing the file back into lines. Tests on the closed log drive OV_LogInit and
 * OV_LogClose themselves; the others use a fixture that opens a log in its own directory and
 * resets the filter settings. Those settings belong to the one service all tests share, so what a
 * test changes can reach the next one. The platform's check macros are covered too, through a
 * function and a small class whose checks fail on demand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "LogTestSupport.h"
#include "LoggingComponents.h"
#include "core/static/ovLogAPI.h"
#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsISupportsImpl.h"
#include "nsXPCOM.h"
#include "nsServiceManagerUtils.h"
#include "ovILoggingService.h"
#include "ovLog.h"

// The check macros expand where they are used, so this name ends up as the module in the lines
// they write; the expected texts below contain it.
#define OV_LOG_MODULE "apitest"

using ovtest::LogDir;
using ovtest::LogLine;
using ovtest::LogName;

namespace {

class Runtime : public ::testing::Environment {
 public:
  // The logging components can be registered only once XPCOM runs.
  void SetUp() override {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
  }
  void TearDown() override { NS_ShutdownXPCOM(nullptr); }
};
const auto* const kRuntime = ::testing::AddGlobalTestEnvironment(new Runtime);

// Logging open in a directory of its own for one test.
class LogAPITest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OV_LogInit fails on a log that is already open, so one left over is closed first. The result
    // is ignored because closing a closed log returns a failure.
    OV_LogClose();
    ASSERT_EQ(OV_LogInit(mDir.Path().c_str(), 1 << 20, 20), PR_SUCCESS);
    // Severity and screen-all outlive a Close, as the start-up expects.
    OV_LogSetOutputSeverity(OV_LOG_FLESH);
    // SeverityScreeningAndRuntimeEnabled ends with screen-all on; without this reset, the tests
    // after it would find no line filtered out.
    OV_LogScreenAll(0);
  }
  // The directory object is a member and is destroyed after TearDown, so the log is closed by
  // then.
  void TearDown() override { OV_LogClose(); }
  // Flushes first, because pending lines may not be in the file yet. The result holds all lines of
  // the first log file since the log was opened, not just those since the last call.
  std::vector<LogLine> Lines() const {
    OV_LogFlushPending();
    return ovtest::LogLines(mDir.Read(LogName(1)));
  }
  LogDir mDir;
};

// aTrue alone decides the first check since event stays null; the second check is reached only
// when aTrue is true. The tests compare the logged expression text, so renaming event or aTrue
// changes what they must expect.
nsresult FailingChecks(bool aTrue, nsresult aResult) {
  void* event = nullptr;
  NS_ENSURE_TRUE(event || aTrue, NS_ERROR_OUT_OF_MEMORY);
  NS_ENSURE_SUCCESS(aResult, aResult);
  return NS_OK;
}

// Gives the check macro a component object to report: the line logged from Check carries this
// object's address. mReady is never set, so Check always fails with NS_ERROR_UNEXPECTED.
class Checker final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS
  nsresult Check() {
    NS_ENSURE_STATE(mReady);
    return NS_OK;
  }

 private:
  ~Checker() = default;
  bool mReady = false;
};
NS_IMPL_ISUPPORTS(Checker, nsISupports)

TEST(LogAPIClosedTest, ExportedFunctionsBeforeInit) {
  OV_LogClose();
  // Only its address matters; the link calls never get to use it as an int.
  int dummy = 0;
  struct Case {
    const char* name;
    std::function<PRInt32()> call;
    PRInt32 expected;
  } cases[] = {
      {"OV_LogSetOutputSeverity", [] { return PRInt32(OV_LogSetOutputSeverity(1)); }, 0},
      {"OV_LogSetFileLimit", [] { return PRInt32(OV_LogSetFileLimit(5)); }, 0},
      {"OV_LogClose", [] { return PRInt32(OV_LogClose()); }, -1},
      {"OV_LogScreen", [] { return PRInt32(OV_LogScreen(1, "m")); }, -1},
      {"OV_LogScreenAll", [] { return PRInt32(OV_LogScreenAll(1)); }, -1},
      {"OV_LogNameThread", [] { return PRInt32(OV_LogNameThread("t")); }, -1},
      {"OV_LogMessage info",
       [] { return PRInt32(OV_LogMessage(OV_LOG_TYPE_INFO, "m", __FILE__, __LINE__, nullptr, 0, "x")); }, -1},
      {"OV_LogMessage error",
       [] { return PRInt32(OV_LogMessage(OV_LOG_TYPE_ERROR, "m", __FILE__, __LINE__, nullptr, 3, "x")); }, -1},
      {"OV_LogJoint", [&] { return PRInt32(OV_LogJoint("m", __FILE__, __LINE__, nullptr, &dummy, 3, "n")); }, -1},
      {"OV_LogSplit", [&] { return PRInt32(OV_LogSplit("m", __FILE__, __LINE__, nullptr, &dummy, 3, "n")); }, -1},
      {"OV_LogDisposeLink", [] { return PRInt32(OV_LogDisposeLink("m", __FILE__, __LINE__, nullptr, 3)); }, -1},
      {"OV_LogIsRuntimeEnabled", [] { return OV_LogIsRuntimeEnabled("m", 3); }, 0},
  };
  // On a closed log the two setters succeed and the runtime check answers a plain 0; the rest
  // fail. The severity set here stays in the service, which is one reason the fixture sets its
  // own.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
}

TEST(LogAPIClosedTest, InitTwiceFails) {
  LogDir dir;
  OV_LogClose();
  ASSERT_EQ(OV_LogInit(dir.Path().c_str(), 1 << 20, 20), PR_SUCCESS);
  // The refused second call leaves the first log open, so the close after it succeeds.
  EXPECT_EQ(OV_LogInit(dir.Path().c_str(), 1 << 20, 20), PR_FAILURE);
  EXPECT_EQ(OV_LogClose(), PR_SUCCESS);
  EXPECT_EQ(OV_LogInit((dir.Path() + "/missing").c_str(), 1 << 20, 20), PR_FAILURE);
  // Closing succeeds even though the OV_LogInit before it failed for the missing directory. A
  // failed open therefore still needs its OV_LogClose.
  EXPECT_EQ(OV_LogClose(), PR_SUCCESS);
}

// Once the log is closed the module's sink is still installed; platform
// warnings and errors that reach it then (the security manager's shutdown
// warnings) go to stderr instead of nowhere.
TEST(LogAPIClosedTest, PlatformLinesAroundAnOpenLogReachStderr) {
  LogDir dir;
  OV_LogClose();
  ASSERT_EQ(OV_LogInit(dir.Path().c_str(), 1 << 20, 20), PR_SUCCESS);
  testing::internal::CaptureStderr();
  NS_WARNING("written to the log");
  // Reading the capture also ends it, so a new one is started after the close.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an open log takes the line";
  ASSERT_EQ(OV_LogClose(), PR_SUCCESS);
  testing::internal::CaptureStderr();
  NS_WARNING("token still held at shutdown");
  // Adds an error next to the warning: the failed check writes its own line to stderr.
  EXPECT_EQ(FailingChecks(false, NS_OK), NS_ERROR_OUT_OF_MEMORY);
  std::string err = testing::internal::GetCapturedStderr();
  // The line number between "(" and ")" is left out of the match, so the text is searched in two
  // pieces and edits above do not break the test.
  EXPECT_NE(err.find("ovelandi warning apitest: ovLogAPITest.cpp("), std::string::npos) << err;
  EXPECT_NE(err.find(") token still held at shutdown\n"), std::string::npos) << err;
  EXPECT_NE(err.find("ovelandi error apitest: ovLogAPITest.cpp("), std::string::npos) << err;
  EXPECT_NE(err.find("NS_ENSURE_TRUE(event || aTrue) failed"), std::string::npos) << err;
}

TEST_F(LogAPITest, MessagesLinksAndFilteredCalls) {
  int target = 0;
  EXPECT_EQ(OV_LogMessage(OV_LOG_TYPE_INFO, "m", "dir/a.cpp", 10, nullptr, OV_LOG_SKIN, "value %d of %s", 7, "x"),
            PR_SUCCESS);
  EXPECT_EQ(OV_LogMessage(OV_LOG_TYPE_INFO, "m", "dir/a.cpp", 11, nullptr, OV_LOG_BONE, "dropped"), PR_SUCCESS)
      << "a filtered-out line is no failure";
  // Arguments are not formatted a second time: the percent signs in the string come out as they
  // went in.
  EXPECT_EQ(OV_LogMessage(OV_LOG_TYPE_INFO, "m", "dir/a.cpp", 12, nullptr, OV_LOG_SKIN, "%s", "100% %s %n"),
            PR_SUCCESS);
  EXPECT_EQ(OV_LogJoint("m", "b.cpp", 20, &target, nullptr, OV_LOG_SKIN, "peer"), PR_SUCCESS);
  EXPECT_EQ(OV_LogSplit("m", "b.cpp", 21, nullptr, reinterpret_cast<void*>(0xabc), OV_LOG_SKIN, "peer"), PR_SUCCESS);
  EXPECT_EQ(OV_LogDisposeLink("m", "b.cpp", 22, nullptr, OV_LOG_SKIN), PR_SUCCESS);
  EXPECT_EQ(OV_LogJoint("m", "b.cpp", 23, nullptr, &target, OV_LOG_BONE, "peer"), PR_SUCCESS)
      << "links obey the severity";

  std::vector<LogLine> lines = Lines();
  // Seven calls, of which the two at OV_LOG_BONE are filtered out, leave five lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "value 7 of x");
  EXPECT_EQ(lines[0].file, "a.cpp");
  EXPECT_EQ(lines[0].line, 10);
  EXPECT_EQ(lines[1].text, "100% %s %n");
  EXPECT_EQ(lines[2].text, "@JOINT: peer=00000000");
  char object[32];
  // Pads to at least eight hex digits and grows for wider pointers, matching the log's own form:
  // 0xabc is written as 00000abc and null as 00000000.
  snprintf(object, sizeof(object), "%08llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&target)));
  EXPECT_EQ(lines[2].object, object);
  EXPECT_EQ(lines[2].prefix, "");
  EXPECT_EQ(lines[3].text, "@SPLIT: peer=00000abc");
  EXPECT_EQ(lines[4].text, "@DISPOSE");
}

// Longer text is shortened silently: of 5000 characters 4095 arrive, and the call still reports
// success.
TEST_F(LogAPITest, FormattedMessageIsCutAt4095Characters) {
  std::string longText(5000, 'y');
  ASSERT_EQ(OV_LogMessage(OV_LOG_TYPE_INFO, "m", "a.cpp", 1, nullptr, OV_LOG_SKIN, "%s", longText.c_str()),
            PR_SUCCESS);
  std::vector<LogLine> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, std::string(4095, 'y'));
}

TEST_F(LogAPITest, SeverityScreeningAndRuntimeEnabled) {
  // The fixture's OV_LOG_FLESH is the threshold: a severity equal to it passes, OV_LOG_BONE does
  // not.
  EXPECT_EQ(OV_LogIsRuntimeEnabled("m", OV_LOG_BONE), 0);
  EXPECT_EQ(OV_LogIsRuntimeEnabled("m", OV_LOG_FLESH), 1);
  ASSERT_EQ(OV_LogScreen(1, "m"), PR_SUCCESS);
  EXPECT_EQ(OV_LogIsRuntimeEnabled("m", OV_LOG_MARROW), 1);
  EXPECT_EQ(OV_LogIsRuntimeEnabled("other", OV_LOG_MARROW), 0);
  // With a screened module the filter cannot drop lines without looking.
  EXPECT_EQ(OV_LogMessage(OV_LOG_TYPE_INFO, "m", "a.cpp", 1, nullptr, OV_LOG_MARROW, "screened"), PR_SUCCESS);
  // Screening lets through only the named module; this line is dropped although the call succeeds.
  EXPECT_EQ(OV_LogMessage(OV_LOG_TYPE_INFO, "other", "a.cpp", 2, nullptr, OV_LOG_MARROW, "not screened"), PR_SUCCESS);
  ASSERT_EQ(OV_LogScreen(0, "m"), PR_SUCCESS);
  ASSERT_EQ(OV_LogSetOutputSeverity(OV_LOG_MARROW), PR_SUCCESS);
  EXPECT_EQ(OV_LogMessage(OV_LOG_TYPE_INFO, "other", "a.cpp", 3, nullptr, OV_LOG_MARROW, "marrow now"), PR_SUCCESS);
  ASSERT_EQ(OV_LogSetOutputSeverity(OV_LOG_SKIN), PR_SUCCESS);
  // The output severity is now OV_LOG_SKIN and the module is not screened, yet the line is
  // written, because errors bypass the severity filter.
  EXPECT_EQ(OV_LogMessage(OV_LOG_TYPE_ERROR, "other", "a.cpp", 4, nullptr, OV_LOG_MARROW, "errors always"),
            PR_SUCCESS);
  ASSERT_EQ(OV_LogScreenAll(1), PR_SUCCESS);
  EXPECT_EQ(OV_LogIsRuntimeEnabled("anything", OV_LOG_MARROW), 1);

  std::vector<LogLine> lines = Lines();
  // Of the four messages only the one from the unscreened module is absent.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "screened");
  EXPECT_EQ(lines[1].text, "marrow now");
  EXPECT_EQ(lines[2].text, "errors always");
  EXPECT_EQ(lines[2].prefix, "@ERROR: ");
}

// Link records meet the same filter as messages: below the severity only
// a screened module's get through, whichever of the three calls makes them.
TEST_F(LogAPITest, LinkRecordsBelowTheSeverityOnlyForAScreenedModule) {
  int target = 0;
  struct Case {
    const char* module;
    PRUint32 severity;
    bool written;
  };
  const Case cases[] = {
      {"m", OV_LOG_SKIN, true},
      {"m", OV_LOG_MARROW, false},
      {"screened", OV_LOG_MARROW, true},
      {"screened", OV_LOG_BONE, true},
      {"other", OV_LOG_BONE, false},
  };
  ASSERT_EQ(OV_LogScreen(1, "screened"), PR_SUCCESS);
  // Running total, since Lines() returns the whole file: after the five rows it is 3, 3, 6, 9 and
  // 9.
  size_t expected = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(OV_LogJoint(c.module, "b.cpp", 1, nullptr, &target, c.severity, "peer"), PR_SUCCESS) << c.module;
    EXPECT_EQ(OV_LogSplit(c.module, "b.cpp", 2, nullptr, &target, c.severity, "peer"), PR_SUCCESS) << c.module;
    EXPECT_EQ(OV_LogDisposeLink(c.module, "b.cpp", 3, nullptr, c.severity), PR_SUCCESS) << c.module;
    if (c.written) expected += 3;
    std::vector<LogLine> lines = Lines();
    ASSERT_EQ(lines.size(), expected) << c.module << " at " << c.severity;
    if (c.written) {
      // rfind with position 0 tests for a prefix; the rest of the text is an address that differs
      // from run to run.
      EXPECT_EQ(lines[expected - 3].text.rfind("@JOINT: peer=", 0), 0u) << lines[expected - 3].text;
      EXPECT_EQ(lines[expected - 2].text.rfind("@SPLIT: peer=", 0), 0u) << lines[expected - 2].text;
      EXPECT_EQ(lines[expected - 1].text, "@DISPOSE");
      EXPECT_EQ(lines[expected - 1].module, c.module);
    }
  }
  // Must come before the close, because OV_LogScreen fails on a closed log and the module would
  // not be released by it.
  ASSERT_EQ(OV_LogScreen(0, "screened"), PR_SUCCESS);
  // Closed: a link record is a failure, as a message is.
  ASSERT_EQ(OV_LogClose(), PR_SUCCESS);
  // OV_LOG_MARROW would be filtered out with success on an open log. The failure shows that the
  // closed state is checked ahead of the filter.
  EXPECT_EQ(OV_LogJoint("m", "b.cpp", 4, nullptr, &target, OV_LOG_MARROW, "peer"), PR_FAILURE);
  EXPECT_EQ(OV_LogDisposeLink("m", "b.cpp", 5, nullptr, OV_LOG_SKIN), PR_FAILURE);
  EXPECT_EQ(OV_LogMessage(OV_LOG_TYPE_INFO, "m", "a.cpp", 6, nullptr, OV_LOG_MARROW, "closed"), PR_FAILURE);
}

// The answer follows each setting both ways, also where it is given
// without the service's lock.
TEST_F(LogAPITest, RuntimeEnabledFollowsEverySetting) {
  struct Case {
    const char* name;
    std::function<void()> set;
    const char* module;
    PRUint32 severity;
    PRInt32 enabled;
  };
  // Each row acts on the state the rows before it left, so their order matters: "another module"
  // means something only while "m" is screened, and the last row closes the log.
  const Case cases[] = {
      {"below the output severity", [] {}, "m", OV_LOG_BONE, 0},
      {"at the output severity", [] {}, "m", OV_LOG_FLESH, 1},
      {"severity lowered", [] { OV_LogSetOutputSeverity(OV_LOG_MARROW); }, "m", OV_LOG_MARROW, 1},
      {"severity raised again", [] { OV_LogSetOutputSeverity(OV_LOG_SKIN); }, "m", OV_LOG_FLESH, 0},
      {"module screened", [] { OV_LogScreen(1, "m"); }, "m", OV_LOG_MARROW, 1},
      {"another module", [] {}, "other", OV_LOG_MARROW, 0},
      {"module unscreened", [] { OV_LogScreen(0, "m"); }, "m", OV_LOG_MARROW, 0},
      {"screen-all on", [] { OV_LogScreenAll(1); }, "anything", OV_LOG_MARROW, 1},
      {"screen-all off", [] { OV_LogScreenAll(0); }, "anything", OV_LOG_MARROW, 0},
      {"closed", [] { OV_LogClose(); }, "m", OV_LOG_SKIN, 0},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_EQ(OV_LogIsRuntimeEnabled(c.module, c.severity), c.enabled) << c.name;
  }
}

// The exported check answers without the service's lock where it can: after
// every change its answer must still be the service's own, taken under it.
TEST_F(LogAPITest, RuntimeEnabledAnswersAsTheServiceAfterEveryChange) {
  nsresult rv;
  // The reference keeps the service usable past the final step, where the log is closed but the
  // object is still asked.
  nsCOMPtr<ovILoggingService> service = do_GetService(OV_LOGGINGSERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"as opened", [] {}},
      {"severity marrow", [] { OV_LogSetOutputSeverity(OV_LOG_MARROW); }},
      {"severity skin", [] { OV_LogSetOutputSeverity(OV_LOG_SKIN); }},
      {"m screened", [] { OV_LogScreen(1, "m"); }},
      {"m and n screened", [] { OV_LogScreen(1, "n"); }},
      {"m let go", [] { OV_LogScreen(0, "m"); }},
      {"all screened", [] { OV_LogScreenAll(1); }},
      {"all let go", [] { OV_LogScreenAll(0); }},
      {"n screened again", [] { OV_LogScreen(1, "n"); }},
      {"severity 4", [] { OV_LogSetOutputSeverity(4); }},
      {"closed", [] { OV_LogClose(); }},
  };
  // The changes add up from step to step. After each, three modules are asked at every severity
  // from OV_LOG_MARROW to 4, so a stale answer for a module the step did not name shows up as
  // well.
  for (const Step& step : steps) {
    step.change();
    for (const char* module : {"m", "n", "other"}) {
      for (PRUint32 severity = OV_LOG_MARROW; severity <= 4; ++severity) {
        PRBool enabled = PR_FALSE;
        nsresult checked = service->IsRuntimeEnabled(module, severity, &enabled);
        // A failing service call counts as 0, since the exported function has only 0 to give once
        // the log is closed.
        const PRInt32 expected = NS_SUCCEEDED(checked) && enabled ? 1 : 0;
        EXPECT_EQ(OV_LogIsRuntimeEnabled(module, severity), expected)
            << step.what << ", module " << module << ", severity " << severity;
      }
    }
  }
}

TEST_F(LogAPITest, FailedChecksWriteTheUniformLine) {
  EXPECT_EQ(FailingChecks(false, NS_OK), NS_ERROR_OUT_OF_MEMORY);
  // Passes the first check and fails the second, so it adds exactly one line.
  EXPECT_EQ(FailingChecks(true, NS_ERROR_FILE_NOT_FOUND), NS_ERROR_FILE_NOT_FOUND);
  nsRefPtr<Checker> checker = new Checker();
  EXPECT_EQ(checker->Check(), NS_ERROR_UNEXPECTED);

  std::vector<LogLine> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  char code[16];
  snprintf(code, sizeof(code), "0x%08x", NS_ERROR_FILE_NOT_FOUND);
  // NS_ENSURE_TRUE logs the expression as written, while NS_ENSURE_SUCCESS logs a fixed "rv" and
  // the code instead of the argument's name. NS_ENSURE_STATE reports itself as NS_ENSURE_TRUE.
  const std::string texts[] = {"NS_ENSURE_TRUE(event || aTrue) failed",
                               std::string("NS_ENSURE_SUCCESS(rv) failed, result is ") + code,
                               "NS_ENSURE_TRUE(mReady) failed"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].text, texts[i]);
    EXPECT_EQ(lines[i].prefix, "@ERROR: ");
    EXPECT_EQ(lines[i].severity, 'S');
    EXPECT_EQ(lines[i].module, "apitest");
    EXPECT_EQ(lines[i].file, "ovLogAPITest.cpp");
    // Only checked to be positive, so that moving the checks within the file does not break the
    // test.
    EXPECT_GT(lines[i].line, 0);
  }
  EXPECT_EQ(lines[0].object, "00000000") << "no object outside a component";
  char object[32];
  // Cast to nsISupports first, so that the compared address is that of the interface pointer.
  snprintf(object, sizeof(object), "%08llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(static_cast<nsISupports*>(checker.get()))));
  EXPECT_EQ(lines[2].object, object);
}

TEST_F(LogAPITest, NamedThreadAppearsInItsLines) {
  // Needs the open log the fixture provides; on a closed one the call fails.
  ASSERT_EQ(OV_LogNameThread("api-main"), PR_SUCCESS);
  ASSERT_EQ(OV_LogMessage(OV_LOG_TYPE_WARNING, "m", "a.cpp", 1, nullptr, OV_LOG_SKIN, "named"), PR_SUCCESS);
  std::vector<LogLine> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].thread, "api-main");
  EXPECT_EQ(lines[0].prefix, "@WARN: ");
}

}  // namespace
