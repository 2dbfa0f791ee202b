/*
 * Tests the command line object alone and then the run of registered handlers over it. The first
 * group builds command lines from argument lists, takes flags and values off them, and compares
 * what is left. The runner tests start a runtime in a temporary folder, register TestHandler
 * objects as components and list them in the handler category. Running the handlers then fills a
 * shared log, whose order and contents show who was called and which flags were found.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DirTestSupport.h"
#include "nsCommandLineUtils.h"
#include "nsICategoryManager.h"
#include "nsICommandLine.h"
#include "nsICommandLineHandler.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsServiceManagerUtils.h"

namespace {

nsCOMPtr<nsICommandLine> MakeCommandLine(const std::vector<std::string>& aArgs, nsIFile* aWorkingDir = nullptr) {
  nsCOMPtr<nsICommandLine> cmdLine;
  // EXPECT is used because googletest's ASSERT macros return without a value and so cannot stand
  // in a function that returns one.
  EXPECT_EQ(NS_NewCommandLine(aArgs, aWorkingDir, nsICommandLine::STATE_INITIAL_LAUNCH, getter_AddRefs(cmdLine)),
            NS_OK);
  return cmdLine;
}

// Reads the arguments back through GetLength and GetArgument as UTF-8, so a test can compare the
// whole remaining list at once.
std::vector<std::string> Remaining(nsICommandLine* aCmdLine) {
  PRInt32 length = 0;
  aCmdLine->GetLength(&length);
  std::vector<std::string> out;
  for (PRInt32 i = 0; i < length; ++i) {
    nsString arg;
    aCmdLine->GetArgument(i, arg);
    out.push_back(NS_ConvertUTF16toUTF8(arg).Storage());
  }
  return out;
}

// Each row gives the arguments, one request and the arguments that must be left. One or two
// leading dashes match, the whole name must match, and case counts only when asked for. A flag
// takes off just its first occurrence: "-a -a" leaves one "-a". A parameter also takes the next
// argument, even "-5", or the text after "=". When the value is missing the call fails and the
// list stays as it was.
TEST(nsCommandLineTest, FlagsAreTakenOffTheCommandLine) {
  enum Op { eFlag, eParam };
  struct Case {
    std::vector<std::string> args;
    Op op;
    const char16_t* flag;
    bool caseSensitive;
    nsresult rv;
    std::string result;  // "found"/"absent" for flags, the value or "<void>" for params
    std::vector<std::string> remaining;
  } cases[] = {
      {{"-ovlogscreen", "x"}, eFlag, u"ovlogscreen", false, NS_OK, "found", {"x"}},
      {{"-OVLogScreen"}, eFlag, u"ovlogscreen", false, NS_OK, "found", {}},
      {{"-OVLogScreen"}, eFlag, u"ovlogscreen", true, NS_OK, "absent", {"-OVLogScreen"}},
      {{"-ovlogscreen"}, eFlag, u"-ovlogscreen", true, NS_OK, "found", {}},
      {{"--ovlogscreen"}, eFlag, u"ovlogscreen", false, NS_OK, "found", {}},
      {{"ovlogscreen", "-ovlogscreenx"}, eFlag, u"ovlogscreen", false, NS_OK, "absent",
       {"ovlogscreen", "-ovlogscreenx"}},
      {{"-a", "-a"}, eFlag, u"a", false, NS_OK, "found", {"-a"}},
      {{"-ovlogseverity", "BONE", "-x"}, eParam, u"ovlogseverity", false, NS_OK, "BONE", {"-x"}},
      {{"-x", "-OVLOGSEVERITY", "skin"}, eParam, u"ovlogseverity", false, NS_OK, "skin", {"-x"}},
      {{"--ovlogseverity=bone"}, eParam, u"ovlogseverity", false, NS_OK, "bone", {}},
      {{"-ovlogfilelimit", "-5"}, eParam, u"ovlogfilelimit", false, NS_OK, "-5", {}},
      {{"-ovlogseverity"}, eParam, u"ovlogseverity", false, NS_ERROR_INVALID_ARG, "", {"-ovlogseverity"}},
      {{"-a", "-ovlogseverity"}, eParam, u"ovlogseverity", false, NS_ERROR_INVALID_ARG, "", {"-a", "-ovlogseverity"}},
      {{"-other", "v"}, eParam, u"ovlogseverity", false, NS_OK, "<void>", {"-other", "v"}},
      {{"-\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"}, eParam, u"\u00E9t\u00E9", false, NS_OK, "\xE2\x82\xAC", {}},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsICommandLine> cmdLine = MakeCommandLine(c.args);
    std::string result;
    nsresult rv;
    if (c.op == eFlag) {
      PRBool found = PR_FALSE;
      rv = cmdLine->HandleFlag(nsString(c.flag), c.caseSensitive, &found);
      result = found ? "found" : "absent";
    } else {
      nsString value;
      rv = cmdLine->HandleFlagWithParam(nsString(c.flag), c.caseSensitive, value);
      // After a failed call the result stays empty, which is what the error rows expect. A flag
      // that is absent succeeds with a void value instead.
      if (NS_SUCCEEDED(rv)) result = value.IsVoid() ? "<void>" : NS_ConvertUTF16toUTF8(value).Storage();
    }
    // The label uses the first argument, so each row needs at least one.
    std::string label = NS_ConvertUTF16toUTF8(c.flag).Storage() + " in " + c.args[0];
    EXPECT_EQ(rv, c.rv) << label;
    EXPECT_EQ(result, c.result) << label;
    EXPECT_EQ(Remaining(cmdLine), c.remaining) << label;
  }
}

// Each call removes one flag together with its value, so the loop sees "a", "b" and "c" in order
// and stops at the void value of the fourth call. The unrelated flag in between must stay.
TEST(nsCommandLineTest, RepeatedFlagsComeOneOccurrencePerCall) {
  nsCOMPtr<nsICommandLine> cmdLine =
      MakeCommandLine({"-ovlogmodule", "a", "-ovlogscreen", "-OVLOGMODULE", "b", "-ovlogmodule", "c"});
  std::vector<std::string> modules;
  for (;;) {
    nsString value;
    ASSERT_EQ(cmdLine->HandleFlagWithParam(nsString(u"ovlogmodule"), PR_FALSE, value), NS_OK);
    if (value.IsVoid()) break;
    modules.push_back(NS_ConvertUTF16toUTF8(value).Storage());
  }
  EXPECT_EQ(modules, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Remaining(cmdLine), std::vector<std::string>{"-ovlogscreen"});
}

TEST(nsCommandLineTest, IndexesRangesAndFiles) {
  nsCOMPtr<nsIFile> cwd = ovtest::LocalFile("/work/dir");
  nsCOMPtr<nsICommandLine> cmdLine = MakeCommandLine({"a", "-b", "c", "-d"}, cwd);
  PRInt32 index = 0;
  EXPECT_EQ(cmdLine->FindFlag(nsString(u"D"), PR_FALSE, &index), NS_OK);
  EXPECT_EQ(index, 3);
  // "c" is on the command line but has no dash, so it is not a flag. Not finding one is a success
  // with index -1.
  EXPECT_EQ(cmdLine->FindFlag(nsString(u"c"), PR_FALSE, &index), NS_OK);
  EXPECT_EQ(index, -1);
  nsString arg;
  EXPECT_EQ(cmdLine->GetArgument(4, arg), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(cmdLine->GetArgument(-1, arg), NS_ERROR_INVALID_ARG);
  // Both ends of the range are included. With four arguments the last index is 3, so 2 to 4 is
  // refused, as is the reversed range 2 to 1. The range 1 to 2 removes "-b" and "c".
  EXPECT_EQ(cmdLine->RemoveArguments(2, 4), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(cmdLine->RemoveArguments(2, 1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(cmdLine->RemoveArguments(1, 2), NS_OK);
  EXPECT_EQ(Remaining(cmdLine), (std::vector<std::string>{"a", "-d"}));

  nsCOMPtr<nsIFile> file;
  // A relative path is resolved against the working directory and its ".." is folded away; an
  // absolute path ignores that directory.
  ASSERT_EQ(cmdLine->ResolveFile(nsString(u"sub/../x.txt"), getter_AddRefs(file)), NS_OK);
  EXPECT_EQ(ovtest::PathOf(file), "/work/dir/x.txt");
  ASSERT_EQ(cmdLine->ResolveFile(nsString(u"/abs/y"), getter_AddRefs(file)), NS_OK);
  EXPECT_EQ(ovtest::PathOf(file), "/abs/y");
  nsCOMPtr<nsIFile> dir;
  ASSERT_EQ(cmdLine->GetWorkingDirectory(getter_AddRefs(dir)), NS_OK);
  EXPECT_EQ(ovtest::PathOf(dir), "/work/dir");
  // Without a working directory there is nothing to resolve a relative path against, so the call
  // fails.
  EXPECT_EQ(MakeCommandLine({})->ResolveFile(nsString(u"rel"), getter_AddRefs(file)), NS_ERROR_NOT_INITIALIZED);

  // Starts as true so that the check proves the getter wrote the default of false.
  PRBool prevent = PR_TRUE;
  EXPECT_EQ(cmdLine->GetPreventDefault(&prevent), NS_OK);
  EXPECT_FALSE(prevent);
  cmdLine->SetPreventDefault(PR_TRUE);
  EXPECT_EQ(cmdLine->GetPreventDefault(&prevent), NS_OK);
  EXPECT_TRUE(prevent);

  // A help flag counts at any position, in any case and with one or two dashes. A bare "help" or a
  // longer name such as "-helpme" does not.
  EXPECT_TRUE(NS_CommandLineAsksForHelp({"-x", "--HELP"}));
  EXPECT_TRUE(NS_CommandLineAsksForHelp({"-?"}));
  EXPECT_FALSE(NS_CommandLineAsksForHelp({"help", "-helpme"}));
}

// A handler that logs its turn, takes its own flag and answers a result.
class TestHandler final : public nsICommandLineHandler, public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  TestHandler(std::string aName, std::vector<std::string>& aLog, nsresult aResult)
      : mName(std::move(aName)), mLog(aLog), mResult(aResult) {}

  // Removes at most one flag bearing the handler's name, ignoring case, and logs the name with
  // "+flag" if it was there. The stored result is returned whether or not the flag was found.
  NS_IMETHOD Handle(nsICommandLine* aCommandLine) override {
    PRBool found = PR_FALSE;
    aCommandLine->HandleFlag(NS_ConvertUTF8toUTF16(mName), PR_FALSE, &found);
    mLog.push_back(mName + (found ? "+flag" : ""));
    return mResult;
  }
  NS_IMETHOD GetHelpInfo(nsACString& aHelpInfo) override {
    aHelpInfo.Assign(nsCString("-" + mName + "  help of " + mName + "\n"));
    return NS_OK;
  }
  // The handler is its own factory and hands out itself, so each request for its contract ID
  // reaches the same object and the same log.
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    return QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  // Private because the object is owned by its reference count and is deleted from Release.
  ~TestHandler() override = default;
  std::string mName;
  // Borrowed from the fixture; Handle is the only method that writes to it.
  std::vector<std::string>& mLog;
  nsresult mResult;
};

NS_IMPL_ISUPPORTS(TestHandler, nsICommandLineHandler, nsIFactory)

class nsCommandLineRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mRegistrar = nullptr;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(mRegistrar)), NS_OK);
    mCategories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID);
    ASSERT_TRUE(mCategories);
  }
  // Registers a handler under a contract ID made from its name, then lists that ID in the
  // category. The entry name, not the order of these calls, decides when the handler runs.
  void AddHandler(const char* aEntry, const std::string& aName, nsresult aResult) {
    std::string contract = "@ovelandi.test/handler;1?name=" + aName;
    // The counter gives each handler of a test a class ID of its own: the first field ends in 00,
    // 01, 02 and so on.
    nsCID cid = {0x3c0d1e00u + PRUint32(mCount++), 0x1234, 0x4321, {0x8a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x71}};
    nsCOMPtr<nsIFactory> handler = new TestHandler(aName, mLog, aResult);
    ASSERT_EQ(mRegistrar->RegisterFactory(cid, aName.c_str(), contract.c_str(), handler), NS_OK);
    ASSERT_EQ(mCategories->AddCategoryEntry(NS_COMMAND_LINE_HANDLER_CATEGORY, aEntry, contract.c_str(), PR_FALSE,
                                            PR_TRUE, nullptr),
              NS_OK);
  }

  ovtest::TempDir mRoot;
  // Built from mRoot, so it must be declared after it. Members are destroyed in reverse order, so
  // the interface pointers below are released before the runtime goes.
  ovtest::Runtime mRuntime{mRoot};
  nsCOMPtr<nsIComponentRegistrar> mRegistrar;
  nsCOMPtr<nsICategoryManager> mCategories;
  std::vector<std::string> mLog;
  int mCount = 0;
};

TEST_F(nsCommandLineRunnerTest, HandlersRunInEntryNameOrder) {
  AddHandler("m-middle", "middle", NS_OK);
  AddHandler("z-last", "last", NS_OK);
  AddHandler("a-ovelandi-log-startup", "first", NS_OK);
  // An entry whose contract ID is not registered must be passed over without failing the run or
  // stopping later handlers.
  ASSERT_EQ(mCategories->AddCategoryEntry(NS_COMMAND_LINE_HANDLER_CATEGORY, "b-missing",
                                          "@ovelandi.test/not-registered;1", PR_FALSE, PR_TRUE, nullptr),
            NS_OK);
  nsCOMPtr<nsICommandLine> left;
  // "-LAST" shows that case is ignored. "value" is left over because the handler takes only its
  // flag, not an argument after it.
  ASSERT_EQ(NS_RunCommandLineHandlers({"-LAST", "-unknown", "-first", "value"}, nullptr, getter_AddRefs(left)), NS_OK);
  EXPECT_EQ(mLog, (std::vector<std::string>{"first+flag", "middle", "last+flag"}));
  EXPECT_EQ(Remaining(left), (std::vector<std::string>{"-unknown", "value"}));

  nsCString help;
  ASSERT_EQ(NS_GetCommandLineHelp(help), NS_OK);
  EXPECT_EQ(help.Storage(), "-first  help of first\n-middle  help of middle\n-last  help of last\n");
}

TEST_F(nsCommandLineRunnerTest, FailuresAreReportedAndAbortStops) {
  AddHandler("a", "refuses", NS_ERROR_INVALID_ARG);
  AddHandler("b", "goes-on", NS_OK);
  AddHandler("c", "aborts", NS_ERROR_ABORT);
  AddHandler("d", "never", NS_OK);
  // An ordinary failure does not stop the run but is remembered, while NS_ERROR_ABORT stops it
  // before "never" is called. The code returned is the first failure, not the abort.
  EXPECT_EQ(NS_RunCommandLineHandlers({}, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mLog, (std::vector<std::string>{"refuses", "goes-on", "aborts"}));
}

}  // namespace
