// The log start-up, the log service and the debug logger in a running
// component runtime with a profile, the real preferences service and real
// command lines.
#include <gtest/gtest.h>

#include <prthread.h>

#include <thread>

#include "DirTestSupport.h"
#include "LogTestSupport.h"
#include "LoggingComponents.h"
#include "core/src/ovLogService.h"
#include "core/src/ovLogStartup.h"
#include "core/static/ovLogAPI.h"
#include "nsCOMPtr.h"
#include "nsCommandLineUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsICommandLine.h"
#include "nsICommandLineHandler.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "nsThreadUtils.h"
#include "ovIDebugLogger.h"
#include "ovILogService.h"
#include "ovLog.h"

using ovtest::LogLine;
using ovtest::LogName;

namespace {

// The old files carry the numbers 1 to 30, so the file that logging opens over them is number 31.
// That is why the tests ask for LogName(kOldFiles + 1) when they mean the open file.
constexpr unsigned kOldFiles = 30;

// A runtime over a fresh profile whose log directory already holds 30 old
// files, so the file limit shows in what is left.
class LogComponentsTest : public ::testing::Test {
 protected:
  // The old files have to be on disk before logging opens, since the number of the new file
  // follows from the ones already there. The runtime comes next, because the components are
  // registered with it.
  void SetUp() override {
    mRoot = std::make_unique<ovtest::TempDir>();
    mLogDir = mRoot->Sub("profile/ovelandi/log");
    std::filesystem::create_directories(mLogDir);
    for (unsigned n = 1; n <= kOldFiles; ++n) ovtest::WriteText(mLogDir + "/" + LogName(n), "old\n");
    mRuntime = std::make_unique<ovtest::Runtime>(*mRoot);
    ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
    // The OV_Log calls take no handle and so share one state in the process. Closing here keeps a
    // log left open by an earlier test from leaking into this one.
    OV_LogClose();
  }
  // Goes backwards through SetUp: the log is closed first, then the runtime ends, and the
  // directory goes last because both work inside it. CommandLineAndPreferenceTable also calls this
  // by hand, followed by SetUp, to get a new fixture within one test.
  void TearDown() override {
    OV_LogClose();
    mRuntime.reset();
    mRoot.reset();
  }

  // Asks the component manager for an instance on every call, so a test decides whether the
  // start-up observer and the command line handler are the same object. The check is an EXPECT
  // because gtest's ASSERT macros need a function that returns void.
  nsCOMPtr<nsIObserver> NewStartup() {
    nsresult rv;
    nsCOMPtr<nsIObserver> startup = do_CreateInstance("@ovelandi/core/log-startup;1", &rv);
    EXPECT_EQ(rv, NS_OK);
    return startup;
  }
  // The branch supplies the prefix, so the name "logfilelimit" sets ovelandi.logfilelimit. A
  // failed ASSERT leaves just this helper; the test is marked as failed but the calling code goes
  // on.
  void SetPref(const char* aName, PRInt32 aValue) {
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    nsCOMPtr<nsIPrefBranch> branch;
    ASSERT_EQ(prefs->GetBranch("ovelandi.", getter_AddRefs(branch)), NS_OK);
    ASSERT_EQ(branch->SetIntPref(aName, aValue), NS_OK);
  }
  // Stores a string where SetPref stores an integer, which lets a test put a value of the wrong
  // type under a name that is read as a number.
  void SetCharPref(const char* aName, const char* aValue) {
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    nsCOMPtr<nsIPrefBranch> branch;
    ASSERT_EQ(prefs->GetBranch("ovelandi.", getter_AddRefs(branch)), NS_OK);
    ASSERT_EQ(branch->SetCharPref(aName, aValue), NS_OK);
  }
  // Goes through the real observer service, so the topic reaches just the objects that registered
  // for it. The tests call Observe directly for xpcom-startup and use this for xpcom-shutdown.
  nsresult Notify(const char* aTopic) {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    return observers->NotifyObservers(nullptr, aTopic, nullptr);
  }
  // A directory iterator gives names in no fixed order. Sorting makes whole lists comparable and
  // puts the newest file at the back, which the table test relies on.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mLogDir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Flushes first, as information lines may still be waiting in memory. It reads file 31, so it
  // fits tests that keep the 30 old files and open the log once.
  std::vector<LogLine> CurrentLines() const {
    OV_LogFlushPending();
    return ovtest::LogLines(ovtest::ReadText(mLogDir + "/" + LogName(kOldFiles + 1)));
  }
  // The lowest severity at which an unscreened module is written.
  static PRInt32 EffectiveSeverity() {
    // Counts upwards, so the first hit is the threshold: with severity 2 in force, 0 and 1 are
    // refused and 2 is returned. A closed log refuses all four and gives -1, while screen-all
    // enables severity 0 and would hide the real threshold.
    for (PRUint32 s = 0; s <= 3; ++s)
      if (OV_LogIsRuntimeEnabled("unscreened.module", s) == 1) return PRInt32(s);
    return -1;
  }

  // Held by pointer, like the runtime, so that both can be ended at a chosen moment and made again
  // within one test.
  std::unique_ptr<ovtest::TempDir> mRoot;
  std::string mLogDir;
  std::unique_ptr<ovtest::Runtime> mRuntime;
};

// The start is a direct call, but the shutdown arrives through the observer service, so the
// closing also shows that the start-up object registered itself for that topic.
TEST_F(LogComponentsTest, StartupOpensLoggingInTheProfileAndShutdownClosesIt) {
  nsCOMPtr<nsIObserver> startup = NewStartup();
  ASSERT_EQ(startup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  EXPECT_EQ(LogFiles().size(), kOldFiles + 1) << "nothing deleted before the preference is known";
  EXPECT_EQ(EffectiveSeverity(), 2);

  ASSERT_EQ(Notify("xpcom-shutdown"), NS_OK);
  EXPECT_EQ(OV_LogIsRuntimeEnabled("unscreened.module", 3), 0) << "closed";
  std::vector<LogLine> lines = CurrentLines();
  // Two lines come from the opening and one from the closing. They carry severity S, which is 3,
  // and so pass the threshold of 2.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "Logging initialized with severity 2 and disabled screen output");
  EXPECT_EQ(lines[1].text, "Logging directory is " + mLogDir);
  EXPECT_EQ(lines[2].text, "Closed logging");
  for (const LogLine& l : lines) {
    EXPECT_EQ(l.module, "logging");
    EXPECT_EQ(l.severity, 'S');
    EXPECT_EQ(l.thread, "UI");
  }
}

TEST_F(LogComponentsTest, StartupMakesAPrivateLogDirectory) {
  // Removes the parent as well, so that both ovelandi and log have to be created by the start-up.
  // The old files go with it, and numbering begins at 1 again.
  std::filesystem::remove_all(mRoot->Sub("profile/ovelandi"));
  nsCOMPtr<nsIObserver> startup = NewStartup();
  ASSERT_EQ(startup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  std::filesystem::perms perms = std::filesystem::status(mLogDir).permissions();
  // The mask keeps the nine permission bits and drops the set-id and sticky bits, so the
  // comparison asks for exactly 0700: full access for the owner and none for group or others.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(LogFiles(), std::vector<std::string>{LogName(1)});
}

TEST_F(LogComponentsTest, StartupWithoutProfileFails) {
  // The fixture's runtime has to end before another can be started by hand below, this time with a
  // directory provider that was given no profile.
  mRuntime.reset();
  ovtest::TempDir bare;
  nsCOMPtr<nsIDirectoryServiceProvider> noProfile = new nsHostDirectoryProvider(nullptr, nullptr, {});
  ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, noProfile), NS_OK);
  ASSERT_EQ(ovtest::RegisterLoggingComponents(), NS_OK);
  nsCOMPtr<nsIObserver> startup = NewStartup();
  EXPECT_TRUE(NS_FAILED(startup->Observe(nullptr, "xpcom-startup", nullptr)));
  EXPECT_EQ(OV_LogIsRuntimeEnabled("m", 3), 0) << "logging never opened";
  // The reference must go before the runtime shuts down, since an object made by a component must
  // not outlive the runtime it belongs to.
  startup = nullptr;
  EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
}

// Every row gets a new profile, an optional preference and one command line, which is handled by
// the object that saw the start-up. The result is read from three sides: the arguments left over,
// the files left in the directory and the last line of the log.
TEST_F(LogComponentsTest, CommandLineAndPreferenceTable) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<PRInt32> pref;  // ovelandi.logfilelimit
    nsresult rv;
    // When set, the checks end after the last log line has been compared; severity and screening
    // mean nothing once the log is closed.
    bool closed;
    PRInt32 severity;  // effective; -1: not checked
    bool screenAll;
    // Counts the open file too: a limit of 7 leaves files 25 to 31, that is six old ones and the
    // new one. The value kOldFiles + 1 means that nothing was deleted.
    unsigned filesKept;
    // Modules that must be enabled at severity 0 although the threshold of the row is higher.
    std::vector<std::string> screened;
    // What the handler leaves on the command line. It takes out its own flags with their values
    // and keeps the order of the others; a refused command line is left whole.
    std::vector<std::string> remaining;
  } cases[] = {
      {"nothing given", {}, std::nullopt, NS_OK, false, 2, false, 20, {}, {}},
      {"BONE", {"-ovlogseverity", "BONE"}, std::nullopt, NS_OK, false, 1, false, 20, {}, {}},
      {"flag in upper case", {"-OVLOGSEVERITY", "skin"}, std::nullopt, NS_OK, false, 3, false, 20, {}, {}},
      {"marrow", {"-ovlogseverity", "marrow"}, std::nullopt, NS_OK, false, 0, false, 20, {}, {}},
      {"unknown word", {"-ovlogseverity", "wood"}, std::nullopt, NS_OK, false, 2, false, 20, {}, {}},
      {"two modules", {"-ovlogmodule", "a", "-x", "-ovlogmodule", "b"}, std::nullopt, NS_OK, false, 2, false, 20,
       {"a", "b"}, {"-x"}},
      {"screen", {"-ovlogscreen"}, std::nullopt, NS_OK, false, -1, true, 20, {}, {}},
      {"flags given twice are all taken, the last value counts",
       {"-ovlogscreen", "-ovlogseverity", "skin", "-ovlogscreen", "-ovlogseverity", "bone", "-y"}, std::nullopt,
       NS_OK, false, 1, true, 20, {}, {"-y"}},
      {"preference 7", {}, 7, NS_OK, false, 2, false, 7, {}, {}},
      {"preference -5", {}, -5, NS_OK, false, 2, false, 20, {}, {}},
      {"preference 0 closes", {}, 0, NS_OK, true, -1, false, kOldFiles + 1, {}, {}},
      {"flag wins over preference", {"-ovlogfilelimit", "3"}, 7, NS_OK, false, 2, false, 3, {}, {}},
      {"flag 0 is the default", {"-ovlogfilelimit", "0"}, std::nullopt, NS_OK, false, 2, false, 20, {}, {}},
      {"flag -5 is the default", {"-ovlogfilelimit", "-5"}, std::nullopt, NS_OK, false, 2, false, 20, {}, {}},
      {"unparsable flag keeps all and skips the preference", {"-ovlogfilelimit", "3x"}, 7, NS_OK, false, 2, false,
       kOldFiles + 1, {}, {}},
      {"suppress", {"-ovlogsuppress", "-ovlogmodule", "a"}, std::nullopt, NS_OK, true, -1, false, kOldFiles + 1, {},
       {}},
      {"value missing: nothing applied", {"-ovlogmodule", "a", "-ovlogseverity"}, std::nullopt, NS_ERROR_INVALID_ARG,
       false, 2, false, kOldFiles + 1, {}, {"-ovlogmodule", "a", "-ovlogseverity"}},
  };
  for (const Case& c : cases) {
    // The framework has already run SetUp for the test as a whole, so the first pass throws that
    // fixture away and later passes discard the one of the row before. Preferences, files and
    // screened modules therefore do not carry over.
    TearDown();
    SetUp();
    // In place before the start-up, yet files are deleted no earlier than the handling of the
    // command line. The rows with both a preference of 7 and a flag depend on this: an early
    // deletion down to 7 files could not be undone for the row that must keep 31.
    if (c.pref) SetPref("logfilelimit", *c.pref);
    nsCOMPtr<nsIObserver> startup = NewStartup();
    ASSERT_EQ(startup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK) << c.what;
    nsCOMPtr<nsICommandLine> cmdLine;
    ASSERT_EQ(NS_NewCommandLine(c.args, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH, getter_AddRefs(cmdLine)),
              NS_OK);
    // Queries the started object for its other interface instead of creating a second one, so both
    // steps run on one instance.
    nsCOMPtr<nsICommandLineHandler> handler = do_QueryInterface(startup);
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->Handle(cmdLine), c.rv) << c.what;

    PRInt32 length = 0;
    cmdLine->GetLength(&length);
    std::vector<std::string> remaining;
    // Rebuilds the argument list in order from what is left, so that a flag taken without its
    // value, or a foreign argument taken by mistake, shows up as a difference.
    for (PRInt32 i = 0; i < length; ++i) {
      nsString arg;
      cmdLine->GetArgument(i, arg);
      remaining.push_back(NS_ConvertUTF16toUTF8(arg).Storage());
    }
    EXPECT_EQ(remaining, c.remaining) << c.what;
    EXPECT_EQ(LogFiles().size(), c.filesKept) << c.what;
    EXPECT_EQ(LogFiles().back(), LogName(kOldFiles + 1)) << "the open file is kept: " << c.what;
    if (c.closed) {
      EXPECT_EQ(OV_LogIsRuntimeEnabled("unscreened.module", 3), 0) << c.what;
      std::vector<LogLine> lines = CurrentLines();
      ASSERT_FALSE(lines.empty());
      // The row with preference 0 expects the same wording as the one with -ovlogsuppress,
      // although no flag was given there.
      EXPECT_EQ(lines.back().text, "Logging suppressed from command line, closing all logging") << c.what;
      continue;
    }
    // Screen-all enables severity 0 whatever the threshold is, so the threshold cannot be probed
    // here. It is still checked through the setup line further down.
    if (c.screenAll) {
      EXPECT_EQ(OV_LogIsRuntimeEnabled("unscreened.module", 0), 1) << c.what;
    } else {
      EXPECT_EQ(EffectiveSeverity(), c.severity) << c.what;
    }
    for (const std::string& module : c.screened) EXPECT_EQ(OV_LogIsRuntimeEnabled(module.c_str(), 0), 1) << module;
    // A refused command line applies nothing, so the setup line is expected from the rows that
    // succeed.
    if (c.rv == NS_OK) {
      char expected[128];
      // A severity of -1 in the row means that it was not probed, and the line must then name the
      // default: the plain -ovlogscreen row expects "severity 2 and enabled".
      snprintf(expected, sizeof(expected), "Logging setup from command line with severity %d and %s screen output",
               c.severity < 0 ? 2 : c.severity, c.screenAll ? "enabled" : "disabled");
      EXPECT_EQ(CurrentLines().back().text, expected) << c.what;
    }
  }
}

TEST_F(LogComponentsTest, HandlerOtherThanTheStartedInstanceStartsFromFlesh) {
  nsCOMPtr<nsIObserver> started = NewStartup();
  ASSERT_EQ(started->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  // As a host that gets the handler as a separate instance does.
  nsCOMPtr<nsICommandLineHandler> handler = do_QueryInterface(NewStartup());
  nsCOMPtr<nsICommandLine> cmdLine;
  ASSERT_EQ(NS_NewCommandLine({}, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH, getter_AddRefs(cmdLine)), NS_OK);
  // This instance has seen no xpcom-startup of its own and still arrives at severity 2. The log is
  // shared, however, so its setup line lands in the file that the first instance opened.
  ASSERT_EQ(handler->Handle(cmdLine), NS_OK);
  EXPECT_EQ(EffectiveSeverity(), 2);
  EXPECT_EQ(CurrentLines().back().text, "Logging setup from command line with severity 2 and disabled screen output");
}

TEST_F(LogComponentsTest, UnreadablePreferenceGivesTheDefault) {
  // The type is wrong here, not just the value: reading a string preference as an integer fails,
  // and the limit falls back to 20. That leaves 19 old files and the open one.
  SetCharPref("logfilelimit", "seven");
  nsCOMPtr<nsIObserver> startup = NewStartup();
  ASSERT_EQ(startup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  nsCOMPtr<nsICommandLine> cmdLine;
  ASSERT_EQ(NS_NewCommandLine({}, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH, getter_AddRefs(cmdLine)), NS_OK);
  nsCOMPtr<nsICommandLineHandler> handler = do_QueryInterface(startup);
  ASSERT_EQ(handler->Handle(cmdLine), NS_OK);
  EXPECT_EQ(LogFiles().size(), 20u);
}

TEST_F(LogComponentsTest, SuppressedLoggingWritesNothingMore) {
  nsCOMPtr<nsIObserver> startup = NewStartup();
  ASSERT_EQ(startup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  nsCOMPtr<nsICommandLine> cmdLine;
  ASSERT_EQ(NS_NewCommandLine({"-ovlogsuppress"}, nullptr, nsICommandLine::STATE_INITIAL_LAUNCH,
                              getter_AddRefs(cmdLine)),
            NS_OK);
  nsCOMPtr<nsICommandLineHandler> handler = do_QueryInterface(startup);
  ASSERT_EQ(handler->Handle(cmdLine), NS_OK);
  // Counted before the two attempts below, so one comparison covers both the late message and the
  // shutdown notice.
  const size_t lines = CurrentLines().size();
  // An error at the highest severity would pass the filter of an open log, so its absence shows
  // that the log is closed and not merely strict.
  OV_LogMessage(OV_LOG_TYPE_ERROR, "m", __FILE__, __LINE__, nullptr, OV_LOG_SKIN, "after suppression");
  ASSERT_EQ(Notify("xpcom-shutdown"), NS_OK);
  EXPECT_EQ(CurrentLines().size(), lines);
  // Two lines from the opening and the suppression line. The shutdown adds no "Closed logging",
  // since the log was closed before it came.
  EXPECT_EQ(lines, 3u);
}

// Needs no runtime: the object is created directly and the two parsers are static.
TEST(ovLogStartupTest, HelpTextAndValueParsing) {
  nsRefPtr<ovLogStartup> startup = new ovLogStartup();
  nsCString help;
  ASSERT_EQ(startup->GetHelpInfo(help), NS_OK);
  // The exact length catches a changed space or line feed that the checks of single lines would
  // miss, so it has to be updated together with the help text.
  EXPECT_EQ(help.Length(), 636u);
  std::vector<std::string> lines = ovtest::Lines(help.Storage());
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Ovelandi extension logging");
  EXPECT_EQ(lines[9], "-ovlogfilelimit number       changes the limit number of log files, default is 20");
  EXPECT_EQ(help.Last(), '\n');

  struct Limit {
    const char16_t* text;
    bool parsed;
    PRUint32 limit;
  } limits[] = {{u"3", true, 3},     {u"+4", true, 4},      {u"0", true, 20},          {u"-5", true, 20},
                {u"", false, 0},     {u"3x", false, 0},     {u" 3", false, 0},         {u"99999999999", false, 0},
                {u"\u0131", false, 0}, {u"2147483647", true, 2147483647u}};
  // Zero and negative numbers parse but give the default of 20, while 99999999999 does not fit
  // into 32 bits and is refused. U+0131 ends in the byte 0x31, the digit 1, so a parser that cut
  // characters down to bytes would wrongly accept it.
  for (const Limit& l : limits) {
    PRUint32 limit = 0;
    EXPECT_EQ(ovLogStartup::ParseFileLimit(nsString(l.text), &limit), l.parsed) << NS_ConvertUTF16toUTF8(nsString(l.text)).get();
    if (l.parsed) {
      EXPECT_EQ(limit, l.limit);
    }
  }
  struct Severity {
    const char16_t* text;
    PRInt32 severity;  // -1: not a severity word
  } severities[] = {{u"marrow", 0}, {u"BONE", 1}, {u"Flesh", 2}, {u"sKiN", 3},
                    {u"wood", -1},  {u"bones", -1}, {u"", -1},   {u"\u0142one", -1}};
  // Case does not matter, but the whole word must match, so "bones" is refused. U+0142 ends in the
  // byte 0x42, the letter B, and would turn the last text into "Bone" if characters were cut down
  // to bytes.
  for (const Severity& s : severities) {
    // Starts outside the range 0 to 3, so a parser that reports success without storing a result
    // fails the comparison below.
    PRUint32 severity = 99;
    EXPECT_EQ(ovLogStartup::ParseSeverity(nsString(s.text), &severity), s.severity >= 0);
    if (s.severity >= 0) {
      EXPECT_EQ(PRInt32(severity), s.severity);
    }
  }
}

// A listener that records where and what it was called with.
class RecordingListener final : public ovIDebugLogger {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Log(PRUint16 aKind, const nsAString& aMessage, const char* aFile, PRInt32 aLine) override {
    // Copies the texts, because the arguments need not live longer than the call. A null file
    // becomes an empty string, as a std::string cannot be built from a null pointer.
    calls.push_back({aKind, NS_ConvertUTF16toUTF8(aMessage).Storage(), aFile ? aFile : "", aLine,
                     PR_GetCurrentThread()});
    return NS_OK;
  }
  struct Call {
    PRUint16 kind;
    std::string message, file;
    PRInt32 line;
    PRThread* thread;
  };
  // Has no lock: the listener is expected to be called on the main thread, which is also where the
  // tests read the list.
  std::vector<Call> calls;

 private:
  // Private, so that a listener ends through its reference count and cannot be deleted or put on
  // the stack by a test.
  ~RecordingListener() = default;
};
NS_IMPL_ISUPPORTS(RecordingListener, ovIDebugLogger)

class LogServiceTest : public LogComponentsTest {
 protected:
  // The service delivers broadcasts as events, so the main thread gets its queue before the
  // service is created. The tests then decide with ProcessPendingEvents when the listeners run.
  void SetUp() override {
    LogComponentsTest::SetUp();
    mQueues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(mQueues);
    ASSERT_EQ(mQueues->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(mQueues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue)), NS_OK);
    nsresult rv;
    mService = do_CreateInstance(OV_LOGSERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  // Releases the service, then runs the events that are still queued, so that nothing they hold
  // outlives the runtime, which the base class ends last. The null checks matter because gtest
  // calls TearDown even after a SetUp that stopped half way.
  void TearDown() override {
    mService = nullptr;
    if (mQueue) mQueue->ProcessPendingEvents();
    mQueue = nullptr;
    if (mQueues) mQueues->DestroyThreadEventQueue();
    mQueues = nullptr;
    LogComponentsTest::TearDown();
  }
  nsCOMPtr<nsIEventQueueService> mQueues;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovILogService> mService;
};

TEST_F(LogServiceTest, ListenersRunOnTheMainThreadWithCopiedArguments) {
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(mService->AddListener(listener), NS_OK);
  std::thread worker([&] {
    nsString message(u"from a worker");
    EXPECT_EQ(mService->Broadcast(ovIDebugLogger::KIND_WARNING, message, "worker.cpp", 12), NS_OK);
    // Runs after Broadcast has returned but before the event is handled. A service that kept a
    // reference to the caller's string would deliver this text instead.
    message.Assign(u"changed after the call");
  });
  // Once the worker has been joined its event is certainly posted, so the empty list checked next
  // is not a matter of timing.
  worker.join();
  EXPECT_TRUE(listener->calls.empty()) << "nothing runs before the main thread handles its events";
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
  ASSERT_EQ(listener->calls.size(), 1u);
  EXPECT_EQ(listener->calls[0].kind, ovIDebugLogger::KIND_WARNING);
  EXPECT_EQ(listener->calls[0].message, "from a worker");
  EXPECT_EQ(listener->calls[0].file, "worker.cpp");
  EXPECT_EQ(listener->calls[0].line, 12);
  EXPECT_EQ(listener->calls[0].thread, NS_GetMainThread());

  // Even a broadcast from the main thread only posts.
  ASSERT_EQ(mService->Broadcast(ovIDebugLogger::KIND_INFO, nsString(u"main"), "m.cpp", 1), NS_OK);
  EXPECT_EQ(listener->calls.size(), 1u);
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(listener->calls.size(), 2u);
}

// The list keeps duplicates and a removal takes out one entry. The count follows from that: two
// entries give 2 calls, one entry brings it to 3, and with none left it stays at 3.
TEST_F(LogServiceTest, ListenerAddedTwiceIsCalledTwiceAndRemovedOneAtATime) {
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  nsRefPtr<RecordingListener> stranger = new RecordingListener();
  EXPECT_EQ(mService->RemoveListener(stranger), NS_ERROR_FAILURE) << "never added";
  ASSERT_EQ(mService->AddListener(listener), NS_OK);
  ASSERT_EQ(mService->AddListener(listener), NS_OK);
  ASSERT_EQ(mService->Broadcast(1, nsString(u"one"), "f", 1), NS_OK);
  mQueue->ProcessPendingEvents();
  EXPECT_EQ(listener->calls.size(), 2u);
  ASSERT_EQ(mService->RemoveListener(listener), NS_OK);
  ASSERT_EQ(mService->Broadcast(1, nsString(u"two"), "f", 2), NS_OK);
  mQueue->ProcessPendingEvents();
  EXPECT_EQ(listener->calls.size(), 3u);
  ASSERT_EQ(mService->RemoveListener(listener), NS_OK);
  EXPECT_EQ(mService->RemoveListener(listener), NS_ERROR_FAILURE);
  ASSERT_EQ(mService->Broadcast(1, nsString(u"three"), "f", 3), NS_OK);
  mQueue->ProcessPendingEvents();
  EXPECT_EQ(listener->calls.size(), 3u);
  EXPECT_TRUE(stranger->calls.empty());
}

TEST_F(LogServiceTest, ServiceWithoutItsSecondStepRefusesEverything) {
  // Made with new alone and not through its contract id, so the object has been constructed but
  // not set up any further.
  nsRefPtr<ovLogService> bare = new ovLogService();
  nsRefPtr<RecordingListener> listener = new RecordingListener();
  EXPECT_EQ(bare->AddListener(listener), NS_ERROR_FAILURE);
  EXPECT_EQ(bare->RemoveListener(listener), NS_ERROR_FAILURE);
  EXPECT_EQ(bare->Broadcast(1, nsString(u"x"), "f", 1), NS_ERROR_FAILURE);
}

TEST_F(LogServiceTest, DebugLoggerWritesLiterallyAndRefusesUnknownKinds) {
  nsCOMPtr<nsIObserver> startup = NewStartup();
  ASSERT_EQ(startup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
  nsresult rv;
  nsCOMPtr<ovIDebugLogger> logger = do_CreateInstance(OV_DEBUGLOGGER_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  struct Case {
    PRUint16 kind;
    const char16_t* message;
    nsresult rv;
    const char* prefix;
    const char* written;  // null: nothing written
  } cases[] = {
      {1, u"hello %s %d", NS_OK, "", "hello %s %d"},
      {2, u"caut\u00e9", NS_OK, "@WARN: ", "caut\xc3\xa9"},
      {3, u"broken", NS_OK, "@ERROR: ", "broken"},
      {4, u"never", NS_ERROR_UNEXPECTED, nullptr, nullptr},
      {0, u"never", NS_ERROR_UNEXPECTED, nullptr, nullptr},
  };
  // Kinds 0 and 4 lie just outside the accepted range of 1 to 3. The first row carries %s and %d,
  // which must come out as they went in, so the message cannot be used as a format string on the
  // way.
  for (const Case& c : cases)
    EXPECT_EQ(logger->Log(c.kind, nsString(c.message), "chrome://ovelandi/content/ui.js", 77), c.rv);
  // Through the log service, as a listener on the main thread.
  ASSERT_EQ(mService->AddListener(logger), NS_OK);
  // The logger implements the listener interface, so the service can hold it directly. This
  // broadcast makes the fourth line, after the three accepted kinds above.
  ASSERT_EQ(mService->Broadcast(3, nsString(u"broadcast"), "b.js", 5), NS_OK);
  mQueue->ProcessPendingEvents();

  std::vector<LogLine> lines;
  // The start-up writes to the same file under another module name, so its lines are filtered out
  // before counting.
  for (const LogLine& l : CurrentLines())
    if (l.module == "debuglogger") lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  // Counts written lines, while the loop runs over all rows; a refused kind must not move it on,
  // or the later rows would be compared with the wrong line.
  size_t i = 0;
  for (const Case& c : cases) {
    if (!c.written) continue;
    EXPECT_EQ(lines[i].text, c.written);
    EXPECT_EQ(lines[i].prefix, c.prefix);
    // The kind shows in the prefix alone: information, warnings and errors from this logger have
    // the same severity, flesh.
    EXPECT_EQ(lines[i].severity, 'F');
    EXPECT_EQ(lines[i].object, "00000000");
    EXPECT_EQ(lines[i].file, "ui.js");
    EXPECT_EQ(lines[i].line, 77);
    ++i;
  }
  EXPECT_EQ(lines[3].text, "broadcast");
  EXPECT_EQ(lines[3].thread, "UI");
}

}  // namespace
