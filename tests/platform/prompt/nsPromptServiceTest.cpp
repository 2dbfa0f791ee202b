/*
 * Tests the prompt service and the window watcher's prompters on top of scripted answers. The
 * service tests build an nsPromptService directly on an answers object of their own, while the
 * window watcher tests start XPCOM and go through the registered components, which read the
 * process-wide answers. In both, a script is loaded first and each dialog call then uses it up
 * line by line. Strings passed in and out belong to the caller: Dup makes them, a call may replace
 * them, and Take reads and frees them. The log is captured to prove that it names the dialogs but
 * holds no secrets.
 */
#include "nsPromptService.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsDebug.h"
#include "nsIDOMWindow.h"
#include "nsIPrompt.h"
#include "nsIWindowWatcher.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"

namespace {

// Guards gLog between the log sink and the tests. The sink takes it too, so no code that may log
// can be called while it is held.
std::mutex gLogLock;
std::vector<std::string> gLog;

void CaptureLog(PRUint32, const char* aModule, const char*, PRInt32, const void*, PRUint32, const char* aText) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.push_back(std::string(aModule) + ": " + aText);
}

// Makes a string on the heap that a prompt call may free and replace; a literal could not be
// passed in its place.
PRUnichar* Dup(const char16_t* aText) { return ToNewUnicode(nsString(aText)); }

// Copies the text, frees the original and sets the caller's pointer to null, so the variable can
// go straight into the next call as "no initial value". Null reads as an empty string.
std::u16string Take(PRUnichar*& aText) {
  std::u16string s = aText ? std::u16string(aText) : std::u16string();
  nsMemory::Free(aText);
  aText = nullptr;
  return s;
}

class PromptServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    mAnswers.SetTerminal(-1, -1);
    // Built by hand on this fixture's own answers, so XPCOM need not be started here and no script
    // leaks into another test.
    mService = new nsPromptService(mAnswers);
    std::lock_guard<std::mutex> lock(gLogLock);
    gLog.clear();
    // The previous sink is kept and put back in TearDown, because the sink is set for the whole
    // process.
    mOldSink = NS_SetLogSink(CaptureLog);
  }
  void TearDown() override { NS_SetLogSink(mOldSink); }
  void Script(const char* aText) { ASSERT_EQ(mAnswers.SetAnswersText(aText), NS_OK); }

  // Declared before mService and thus destroyed after it, so the service is let go while its
  // source of answers still exists.
  nsPromptAnswers mAnswers;
  nsCOMPtr<nsIPromptService> mService;
  nsLogSink mOldSink = nullptr;
};

TEST_F(PromptServiceTest, PasswordReplacesTheCallersStringOnlyWhenAnswered) {
  // The escapes are the UTF-8 bytes of "ü" (C3 BC) and "ß" (C3 9F), which must come back as
  // UTF-16. The literal is split before the "e" because a hex escape would otherwise take that
  // letter as one more digit.
  Script("password\tgr\xC3\xBC\xC3\x9F" "e\ncancel\n");
  PRUnichar* password = Dup(u"old");
  PRBool confirmed = PR_FALSE;
  ASSERT_EQ(mService->PromptPassword(nullptr, u"T", u"Enter", &password, nullptr, nullptr, &confirmed), NS_OK);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(std::u16string(password), u"grüße");
  // Uses the cancel line: the string from the first call must survive unchanged. Take then leaves
  // null behind, and the third call finds the script exhausted.
  ASSERT_EQ(mService->PromptPassword(nullptr, u"T", u"Enter", &password, nullptr, nullptr, &confirmed), NS_OK);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(Take(password), u"grüße");
  // Null in, null out when cancelled (the caller frees nothing).
  ASSERT_EQ(mService->PromptPassword(nullptr, u"T", u"Enter", &password, nullptr, nullptr, &confirmed), NS_OK);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(password, nullptr);
}

TEST_F(PromptServiceTest, TextAndLoginPrompts) {
  Script("prompt\tnew text\tchecked\nlogin\talice\tpw\ncancel\n");
  PRUnichar* value = Dup(u"initial");
  PRBool check = PR_FALSE, confirmed = PR_FALSE;
  ASSERT_EQ(mService->Prompt(nullptr, u"T", u"Name?", &value, u"Remember", &check, &confirmed), NS_OK);
  EXPECT_TRUE(confirmed);
  EXPECT_TRUE(check);
  EXPECT_EQ(Take(value), u"new text");

  PRUnichar* user = Dup(u"bob");
  PRUnichar* password = nullptr;
  ASSERT_EQ(
      mService->PromptUsernameAndPassword(nullptr, u"T", u"Login", &user, &password, nullptr, nullptr, &confirmed),
      NS_OK);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(Take(user), u"alice");
  EXPECT_EQ(Take(password), u"pw");

  user = Dup(u"bob");
  // password is null again after Take, so the cancelled login must leave one string as it was and
  // the other null.
  ASSERT_EQ(
      mService->PromptUsernameAndPassword(nullptr, u"T", u"Login", &user, &password, nullptr, nullptr, &confirmed),
      NS_OK);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(Take(user), u"bob");
  EXPECT_EQ(password, nullptr);
}

struct ConfirmExCase {
  const char* script;
  PRUint32 flags;
  PRInt32 pressed;
};

class PromptServiceConfirmEx : public PromptServiceTest, public testing::WithParamInterface<ConfirmExCase> {};

TEST_P(PromptServiceConfirmEx, AnswersTheButtonPosition) {
  Script(GetParam().script);
  // No button has this position, so a call that never wrote its result would be noticed.
  PRInt32 pressed = -7;
  ASSERT_EQ(mService->ConfirmEx(nullptr, u"Quit", u"Uploads are running. Quit?", GetParam().flags, nullptr, nullptr,
                                u"Later", nullptr, nullptr, &pressed),
            NS_OK);
  EXPECT_EQ(pressed, GetParam().pressed);
}

// Multiplying a title constant by a position constant moves it into that position's bits, so the
// sum adds a third button to the two standard ones. Its title is the "Later" string that the test
// passes.
constexpr PRUint32 kYesNoLater =
    nsIPrompt::STD_YES_NO_BUTTONS + nsIPrompt::BUTTON_TITLE_IS_STRING * nsIPrompt::BUTTON_POS_2;

// Position 1 has two meanings: "button\t1" presses it, and a cancelled dialog reports it as well.
// The mismatched "confirm\t1" line therefore ends in 1 through cancellation and not because of its
// number.
INSTANTIATE_TEST_SUITE_P(Buttons, PromptServiceConfirmEx,
                         testing::Values(ConfirmExCase{"button\t0\n", 1027, 0},
                                         ConfirmExCase{"button\t1\n", 1027, 1},
                                         ConfirmExCase{"button\t2\n", kYesNoLater, 2},
                                         // No button at position 2: cancelled, which presses 1.
                                         ConfirmExCase{"button\t2\n", 1027, 1},
                                         ConfirmExCase{"", nsIPrompt::STD_OK_CANCEL_BUTTONS, 1},
                                         ConfirmExCase{"confirm\t1\n", 1027, 1}));

TEST_F(PromptServiceTest, ConfirmAndSelect) {
  // The second line answers 0 and "checked" together, which shows that a check field counts for
  // nothing when the dialog is declined. The last line names index 3 in a list of three and so
  // cancels the second Select.
  Script("confirm\t1\nconfirm\t0\tchecked\nselect\t2\nselect\t3\n");
  PRBool confirmed = PR_FALSE, check = PR_FALSE;
  ASSERT_EQ(mService->Confirm(nullptr, u"T", u"Sure?", &confirmed), NS_OK);
  EXPECT_TRUE(confirmed);
  // Cancel pressed: the check box is left as it was.
  ASSERT_EQ(mService->ConfirmCheck(nullptr, u"T", u"Sure?", u"Always", &check, &confirmed), NS_OK);
  EXPECT_FALSE(confirmed);
  EXPECT_FALSE(check);

  const PRUnichar* list[] = {u"red", u"green", u"blue"};
  PRInt32 chosen = -1;
  ASSERT_EQ(mService->Select(nullptr, u"T", u"Colour", 3, list, &chosen, &confirmed), NS_OK);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(chosen, 2);
  // Reset so that the check below shows a cancelled Select writing no index.
  chosen = -1;
  ASSERT_EQ(mService->Select(nullptr, u"T", u"Colour", 3, list, &chosen, &confirmed), NS_OK);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(chosen, -1);

  EXPECT_EQ(mService->Confirm(nullptr, u"T", u"Sure?", nullptr), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(mService->Select(nullptr, u"T", u"Colour", 3, nullptr, &chosen, &confirmed), NS_ERROR_INVALID_POINTER);
}

TEST_F(PromptServiceTest, SecretsNeverReachTheLog) {
  Script("password\tTopSecret1\nlogin\tuser\tTopSecret2\n");
  PRUnichar* password = nullptr;
  PRUnichar* user = nullptr;
  PRBool confirmed = PR_FALSE;
  mService->PromptPassword(nullptr, u"Master password", u"Enter it", &password, nullptr, nullptr, &confirmed);
  Take(password);
  mService->PromptUsernameAndPassword(nullptr, u"Proxy", u"Log in", &user, &password, nullptr, nullptr, &confirmed);
  Take(user);
  Take(password);
  mService->Alert(nullptr, u"Note", u"Done");

  // Taken after the last service call, since the sink locks the same mutex.
  std::lock_guard<std::mutex> lock(gLogLock);
  std::string all;
  for (const std::string& line : gLog) all += line + "\n";
  EXPECT_NE(all.find("\"Master password\" answered by answers line 1"), std::string::npos) << all;
  EXPECT_NE(all.find("\"Proxy\" answered by answers line 2"), std::string::npos) << all;
  EXPECT_NE(all.find("alert \"Note\": Done"), std::string::npos) << all;
  // The common prefix of both secrets is searched for, so one check covers the password and the
  // login.
  EXPECT_EQ(all.find("TopSecret"), std::string::npos) << all;
}

// A window with no behaviour beyond reference counting; it serves as an identity to store and
// compare.
class TestWindow final : public nsIDOMWindow {
 public:
  NS_DECL_ISUPPORTS
  TestWindow() = default;

 private:
  ~TestWindow() = default;
};
NS_IMPL_ISUPPORTS(TestWindow, nsIDOMWindow)

// The registered components, answered from the process-wide source.
class WindowWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    nsPromptAnswers::Global().SetTerminal(-1, -1);
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
  }
  void TearDown() override {
    // The answers outlive the test, so leftover lines are dropped here before another test can
    // take them.
    nsPromptAnswers::Global().SetAnswersFile(nullptr);
    EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  }
};

TEST_F(WindowWatcherTest, KeepsTheActiveWindow) {
  nsresult rv;
  nsCOMPtr<nsIWindowWatcher> watcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIDOMWindow> active;
  ASSERT_EQ(watcher->GetActiveWindow(getter_AddRefs(active)), NS_OK);
  EXPECT_FALSE(active);
  nsCOMPtr<nsIDOMWindow> window = new TestWindow();
  ASSERT_EQ(watcher->SetActiveWindow(window), NS_OK);
  ASSERT_EQ(watcher->GetActiveWindow(getter_AddRefs(active)), NS_OK);
  // The same pointer has to come back, not a wrapper around the window.
  EXPECT_EQ(active.get(), window.get());
  ASSERT_EQ(watcher->SetActiveWindow(nullptr), NS_OK);
  ASSERT_EQ(watcher->GetActiveWindow(getter_AddRefs(active)), NS_OK);
  EXPECT_FALSE(active);
}

TEST_F(WindowWatcherTest, PromptersShareTheAnswers) {
  ASSERT_EQ(nsPromptAnswers::Global().SetAnswersText("confirm\t1\npassword\tfrom-file\n"), NS_OK);
  nsCOMPtr<nsIWindowWatcher> watcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID);
  ASSERT_TRUE(watcher);
  nsCOMPtr<nsIDOMWindow> window = new TestWindow();
  nsCOMPtr<nsIPrompt> forWindow, forNone;
  ASSERT_EQ(watcher->GetNewPrompter(window, getter_AddRefs(forWindow)), NS_OK);
  ASSERT_EQ(watcher->GetNewPrompter(nullptr, getter_AddRefs(forNone)), NS_OK);
  ASSERT_TRUE(forWindow && forNone);
  // Two separate prompters, yet both draw on one script: forWindow takes the confirm line, and
  // forNone then finds the password line next.
  EXPECT_NE(forWindow.get(), forNone.get());

  PRBool confirmed = PR_FALSE;
  ASSERT_EQ(forWindow->Confirm(u"T", u"Go?", &confirmed), NS_OK);
  EXPECT_TRUE(confirmed);
  PRUnichar* password = nullptr;
  ASSERT_EQ(forNone->PromptPassword(u"T", u"Password", &password, nullptr, nullptr, &confirmed), NS_OK);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(Take(password), u"from-file");
  // Exhausted: cancelled.
  ASSERT_EQ(forWindow->PromptPassword(u"T", u"Password", &password, nullptr, nullptr, &confirmed), NS_OK);
  EXPECT_FALSE(confirmed);
  EXPECT_EQ(password, nullptr);

  nsCOMPtr<nsIPromptService> service = do_GetService(NS_PROMPTSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  // Loading a new text replaces the exhausted one, and the registered service reads it without
  // being told.
  ASSERT_EQ(nsPromptAnswers::Global().SetAnswersText("button\t0\n"), NS_OK);
  PRInt32 pressed = -1;
  ASSERT_EQ(service->ConfirmEx(window, u"Quit", u"Quit now?", nsIPromptService::STD_YES_NO_BUTTONS, nullptr, nullptr,
                               nullptr, nullptr, nullptr, &pressed),
            NS_OK);
  EXPECT_EQ(pressed, 0);
}

}  // namespace
