// The prompt utilities through the platform's window watcher and prompt
// service, answered from scripted answers or from a real pseudo-terminal
// that keeps a dialog open while other threads ask for more.
#include "core/static/ovPromptUtils.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIDOMWindow.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIFactory.h"
#include "nsIPrompt.h"
#include "nsIWindowWatcher.h"
#include "nsMemory.h"
#include "nsPromptAnswers.h"
#include "nsServiceManagerUtils.h"
#include "tests/module/ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::LoggedTexts;
using ovtest::ModuleEnvironment;

// Has no behaviour; the tests need just its address, to see which parent a prompter was asked for.
class TestWindow final : public nsIDOMWindow {
 public:
  NS_DECL_ISUPPORTS

 private:
  ~TestWindow() = default;
};
NS_IMPL_ISUPPORTS(TestWindow, nsIDOMWindow)

// Stands in front of the platform's window watcher: passes everything on,
// remembers the parent asked for, and can be told to give no prompter.
class WatcherInFront final : public nsIWindowWatcher, public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIFACTORY

  explicit WatcherInFront(nsIWindowWatcher* aReal) : mReal(aReal) {}
  NS_IMETHOD GetNewPrompter(nsIDOMWindow* aParent, nsIPrompt** aResult) override {
    // Noted before the branch below, so a request that gets no prompter is counted as well. The
    // pointers hold no reference and are meant for comparison, not for use.
    sParents.push_back(aParent);
    if (sGiveNone) {
      *aResult = nullptr;
      // Success with a null result, so a caller that looks at the return code alone would go on
      // without a prompter.
      return NS_OK;
    }
    return mReal->GetNewPrompter(aParent, aResult);
  }
  NS_IMETHOD GetNewAuthPrompter(nsIDOMWindow* aParent, nsIAuthPrompt** aResult) override {
    return mReal->GetNewAuthPrompter(aParent, aResult);
  }
  NS_IMETHOD GetActiveWindow(nsIDOMWindow** aWindow) override { return mReal->GetActiveWindow(aWindow); }
  NS_IMETHOD SetActiveWindow(nsIDOMWindow* aWindow) override { return mReal->SetActiveWindow(aWindow); }

  // Static because the tests reach the object through the service manager as a plain
  // nsIWindowWatcher. The value outlasts a test, so SetUp has to reset it.
  static inline bool sGiveNone = false;
  static inline std::vector<nsIDOMWindow*> sParents;  // UI thread only

 private:
  ~WatcherInFront() = default;
  nsCOMPtr<nsIWindowWatcher> mReal;
};

NS_IMPL_ISUPPORTS(WatcherInFront, nsIWindowWatcher, nsIFactory)
NS_IMETHODIMP WatcherInFront::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  // The object is its own factory: creating an instance hands out this same watcher, with the real
  // one already inside.
  return QueryInterface(aIID, aResult);
}
NS_IMETHODIMP WatcherInFront::LockFactory(PRBool) { return NS_OK; }

// The name means the OK button and not a success. A missing prompter is expected to end in the
// same code, so the two cases can't be told apart by it.
constexpr nsresult kOK = NS_ERROR_FAILURE;  // what a question answered with OK ends in

class PromptUtilsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Must come before the factory is registered. Afterwards the contract ID belongs to the
    // watcher in front, which would then be given itself to pass calls on to.
    nsCOMPtr<nsIWindowWatcher> real = do_GetService(NS_WINDOWWATCHER_CONTRACTID);
    ASSERT_TRUE(real);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    nsCOMPtr<nsIFactory> front = new WatcherInFront(real);
    // A class ID of its own, so the contract ID is pointed at the new factory without registering
    // anything over the platform's class.
    constexpr nsCID kFrontCID = {0x1e5b7a90, 0xc3d2, 0x4f61, {0x8a, 0x07, 0x55, 0xe9, 0x2b, 0x14, 0x6d, 0xc3}};
    ASSERT_EQ(registrar->RegisterFactory(kFrontCID, "watcher in front", NS_WINDOWWATCHER_CONTRACTID, front), NS_OK);
  }
  void SetUp() override {
    mQueues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(mQueues);
    // Gives the test's thread an event queue and so makes it the UI thread. It must exist before
    // it can be fetched below.
    ASSERT_EQ(mQueues->CreateThreadEventQueue(), NS_OK);
    ASSERT_EQ(mQueues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue)), NS_OK);
    // Takes away a terminal that an earlier test may have left, and the next line does the same
    // for its answers.
    Answers().SetTerminal(-1, -1);
    Answers().SetAnswersText("");
    WatcherInFront::sGiveNone = false;
    WatcherInFront::sParents.clear();
  }
  void TearDown() override {
    // Runs what a test left queued before the queue goes, and while the answers are still in
    // place. The pointer is null if the test without a queue stopped before making a new one.
    if (mQueue) mQueue->ProcessPendingEvents();
    mQueue = nullptr;
    mQueues->DestroyThreadEventQueue();
    Answers().SetAnswersFile(nullptr);
    Answers().SetTerminal(-1, -1);
  }
  static nsPromptAnswers& Answers() { return nsPromptAnswers::Global(); }
  size_t Mark() const { return ModuleEnvironment::Runtime().LogText().size(); }
  std::vector<std::string> LoggedSince(size_t aMark) const {
    return LoggedTexts(ModuleEnvironment::Runtime().LogSince(aMark), "promptutils");
  }
  bool Pending() const {
    // Stays false if the query fails, so a failure reads as nothing pending.
    PRBool pending = PR_FALSE;
    mQueue->PendingEvents(&pending);
    return pending;
  }

  nsCOMPtr<nsIEventQueueService> mQueues;
  nsCOMPtr<nsIEventQueue> mQueue;
};

// Builds the line expected when a question fails. For the text "second" and NS_ERROR_FAILURE it
// ends in "'second' to user failed with 0x80004005".
std::string Failed(const char* aText, nsresult aRv) {
  char line[256];
  snprintf(line, sizeof(line), "@ERROR: Showing the alert '%s' to user failed with 0x%08x", aText, aRv);
  return line;
}
// The line of the failed check inside the utilities, which carries no alert text. Where both lines
// are expected, this one comes first.
std::string ShowFailed(nsresult aRv) {
  char line[64];
  snprintf(line, sizeof(line), "@ERROR: ShowAlert(..) failed with 0x%08x", aRv);
  return line;
}

TEST_F(PromptUtilsTest, TheAnswerDecidesWhatIsLogged) {
  struct Case {
    const char* name;
    const char* answers;
    PRBool confirm;
    std::vector<std::string> logged;
  } cases[] = {
      {"message box", "alert\n", PR_FALSE, {}},
      {"message box without an answer line", "", PR_FALSE, {}},
      {"question answered Cancel", "confirm\t0\n", PR_TRUE, {}},
      {"question cancelled", "cancel\n", PR_TRUE, {}},
      {"question answered OK", "confirm\t1\n", PR_TRUE, {ShowFailed(kOK), Failed("Still there?", kOK)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Answers().SetAnswersText(c.answers), NS_OK);
    size_t mark = Mark();
    // NS_OK says that the request was queued, not how it was answered. The user's answer shows up
    // in the log and nowhere else.
    EXPECT_EQ(ovPromptUtils::ShowAlert(NS_LITERAL_STRING("Ovelandi"), NS_LITERAL_STRING("Still there?"), c.confirm), NS_OK);
    EXPECT_TRUE(Pending()) << "shown on the UI thread, not at once";
    // The dialog runs inside this call, on this thread, and takes its scripted answer. With
    // "confirm\t0" nothing is logged; with "confirm\t1" the two failure lines are.
    ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
    // A leftover line would mean that the dialog was not shown or asked for something else.
    EXPECT_EQ(Answers().AnswersLeft(), 0u);
    EXPECT_EQ(LoggedSince(mark), c.logged);
    EXPECT_FALSE(ovPromptUtils::IsDialogShown());
  }
}

TEST_F(PromptUtilsTest, RequestsMadeBeforeTheFirstOpensAreShownInTurn) {
  // The answers are taken in order. Cancel goes to the first question and OK to the second, so the
  // one failure must name "second"; had the order been swapped, it would name "first".
  ASSERT_EQ(Answers().SetAnswersText("confirm\t0\nconfirm\t1\n"), NS_OK);
  size_t mark = Mark();
  std::thread other([] { EXPECT_EQ(ovPromptUtils::ShowAlert(NS_LITERAL_STRING("T"), NS_LITERAL_STRING("first"), PR_TRUE), NS_OK); });
  // Joined before the second request is made, which fixes the order of the two in the queue.
  other.join();
  EXPECT_EQ(ovPromptUtils::ShowAlert(NS_LITERAL_STRING("T"), NS_LITERAL_STRING("second"), PR_TRUE), NS_OK);
  // Neither dialog was open when the requests came in, so both are still queued and this one call
  // shows them in turn.
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);
  EXPECT_EQ(Answers().AnswersLeft(), 0u);
  EXPECT_EQ(LoggedSince(mark), (std::vector<std::string>{ShowFailed(kOK), Failed("second", kOK)}));
}

TEST_F(PromptUtilsTest, ThePrompterNamesTheActiveWindowOrNone) {
  nsCOMPtr<nsIWindowWatcher> watcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID);
  nsCOMPtr<nsIDOMWindow> window = new TestWindow();
  // The cast gives the null pointer the same type as window.get(), without which the list's type
  // can't be deduced.
  for (nsIDOMWindow* active : {static_cast<nsIDOMWindow*>(nullptr), window.get()}) {
    watcher->SetActiveWindow(active);
    WatcherInFront::sParents.clear();
    EXPECT_EQ(ovPromptUtils::ShowAlert(NS_LITERAL_STRING("T"), NS_LITERAL_STRING("parent"), PR_FALSE), NS_OK);
    mQueue->ProcessPendingEvents();
    // Compares against exactly one parent. With no active window that is a list holding one null
    // pointer, not an empty list, so the prompter must still have been asked for once.
    EXPECT_EQ(WatcherInFront::sParents, std::vector<nsIDOMWindow*>{active});
  }
  // Keeps the window of this test from being taken as the parent in later ones.
  watcher->SetActiveWindow(nullptr);
}

TEST_F(PromptUtilsTest, WithoutAPrompterTheDialogFails) {
  WatcherInFront::sGiveNone = true;
  struct Case {
    PRBool confirm;
    std::vector<std::string> logged;
  } cases[] = {
      {PR_FALSE, {ShowFailed(NS_ERROR_FAILURE)}},
      {PR_TRUE, {ShowFailed(NS_ERROR_FAILURE), Failed("no prompter", NS_ERROR_FAILURE)}},
  };
  for (const Case& c : cases) {
    size_t mark = Mark();
    // The request itself still succeeds, because the missing prompter is met only when the queued
    // event runs.
    EXPECT_EQ(ovPromptUtils::ShowAlert(NS_LITERAL_STRING("T"), NS_LITERAL_STRING("no prompter"), c.confirm), NS_OK);
    mQueue->ProcessPendingEvents();
    EXPECT_EQ(LoggedSince(mark), c.logged) << c.confirm;
    EXPECT_FALSE(ovPromptUtils::IsDialogShown());
  }
}

TEST_F(PromptUtilsTest, WithoutAUIQueueTheRequestFails) {
  // The reference is dropped before the queue is destroyed.
  mQueue = nullptr;
  ASSERT_EQ(mQueues->DestroyThreadEventQueue(), NS_OK);
  for (PRBool confirm : {PR_FALSE, PR_TRUE}) {
    size_t mark = Mark();
    nsresult rv = ovPromptUtils::ShowAlert(NS_LITERAL_STRING("T"), NS_LITERAL_STRING("nowhere"), confirm);
    // Which failure code comes back is left open; the same rv is then used to build the expected
    // line.
    EXPECT_TRUE(NS_FAILED(rv));
    std::vector<std::string> logged = LoggedSince(mark);
    // An ASSERT is needed here, because back() on an empty vector is undefined.
    ASSERT_FALSE(logged.empty());
    // The question's failure is logged with its text; a message box's only
    // by the failed check.
    EXPECT_EQ(logged.back() == Failed("nowhere", rv), bool(confirm)) << logged.back();
  }
  // A queue is made again because TearDown drains and destroys one.
  ASSERT_EQ(mQueues->CreateThreadEventQueue(), NS_OK);
  ASSERT_EQ(mQueues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue)), NS_OK);
}

// A pseudo-terminal answers the question: the dialog stays open until the
// test types the answer, and requests from another thread meanwhile are
// dropped.
class Terminal {
 public:
  // The slave can be opened only after grantpt and unlockpt have succeeded on the master. A
  // failure leaves mSlave at -1, which Ok reports. O_NOCTTY keeps the terminal from becoming the
  // controlling one of the test process.
  Terminal() {
    mMaster = posix_openpt(O_RDWR | O_NOCTTY);
    if (mMaster < 0 || grantpt(mMaster) != 0 || unlockpt(mMaster) != 0) return;
    const char* name = ptsname(mMaster);
    if (name) mSlave = open(name, O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (mSlave >= 0) close(mSlave);
    if (mMaster >= 0) close(mMaster);
  }
  bool Ok() const { return mMaster >= 0 && mSlave >= 0; }
  int Slave() const { return mSlave; }
  // Reads what the dialog writes until aText appears (or 10 s pass).
  bool WaitFor(const std::string& aText) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The text may arrive in pieces, so the search covers all that has been read so far. That is
    // kept between calls, and text seen earlier is found at once.
    while (mSeen.find(aText) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd fd{mMaster, POLLIN, 0};
      // Waits at most 100 ms at a time, so the deadline is looked at even when nothing is written.
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = read(mMaster, buffer, sizeof(buffer));
      if (n > 0) mSeen.append(buffer, size_t(n));
    }
    return true;
  }
  // What is written to the master arrives as typed input on the slave. The line must end in a
  // newline to count as entered.
  void Type(const char* aLine) { EXPECT_EQ(write(mMaster, aLine, strlen(aLine)), ssize_t(strlen(aLine))); }

 private:
  int mMaster = -1;
  int mSlave = -1;
  std::string mSeen;
};

TEST_F(PromptUtilsTest, RequestsWhileADialogIsOpenAreDropped) {
  Terminal terminal;
  ASSERT_TRUE(terminal.Ok());
  // This answer is to be typed, so the scripted answers from SetUp are taken away before the
  // terminal is set.
  Answers().SetAnswersFile(nullptr);
  Answers().SetTerminal(terminal.Slave(), terminal.Slave());
  size_t mark = Mark();
  // Queues the question; the dialog opens only when the events are processed below.
  ASSERT_EQ(ovPromptUtils::ShowAlert(NS_LITERAL_STRING("Question"), NS_LITERAL_STRING("first"), PR_TRUE), NS_OK);

  std::atomic<bool> shownWhileOpen{false}, sawDialog{false};
  // Must be started before the events are processed. That call blocks until an answer is typed,
  // and this thread is what types it.
  std::thread other([&] {
    // A timeout doesn't end the thread: it goes on and still types the answer, so the test fails
    // on sawDialog instead of hanging.
    sawDialog = terminal.WaitFor("OK? [y/N]");
    shownWhileOpen = ovPromptUtils::IsDialogShown();
    EXPECT_EQ(ovPromptUtils::ShowAlert(NS_LITERAL_STRING("Question"), NS_LITERAL_STRING("second"), PR_TRUE), NS_OK);
    EXPECT_EQ(ovPromptUtils::ShowAlert(NS_LITERAL_STRING("Note"), NS_LITERAL_STRING("third"), PR_FALSE), NS_OK);
    // Typed last, so that both requests above arrive while the dialog is open.
    terminal.Type("n\n");  // Cancel: the open dialog ends without a failure
  });
  ASSERT_EQ(mQueue->ProcessPendingEvents(), NS_OK);  // the dialog blocks here
  other.join();
  // Takes the descriptors back before terminal goes out of scope and closes them.
  Answers().SetTerminal(-1, -1);

  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(shownWhileOpen);
  EXPECT_FALSE(ovPromptUtils::IsDialogShown());
  EXPECT_FALSE(Pending()) << "dropped requests post nothing";
  // One line per dropped request, for the question and the message box alike, and no failure line,
  // since the first question was cancelled.
  EXPECT_EQ(LoggedSince(mark), (std::vector<std::string>{
                                   "Alert dialog already shown, ignoring request for alert 'second'",
                                   "Alert dialog already shown, ignoring request for alert 'third'",
                               }));
}

}  // namespace
