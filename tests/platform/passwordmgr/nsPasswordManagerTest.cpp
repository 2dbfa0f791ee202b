/*
 * Checks that saved logins reach signons.txt and come back after the platform is stopped and
 * started, and that the auth prompter stores a login only under the right conditions. The fixture
 * ties each platform run to one temporary profile directory, so Restart drops what is in memory
 * while the files stay. The cases change state through the password manager or a prompter and read
 * it back through Saved, or look at the raw file through FileText.
 */
#include <nss.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIAuthPrompt.h"
#include "nsIDirectoryService.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsIPasswordManager.h"
#include "nsIProperties.h"
#include "nsIWindowWatcher.h"
#include "nsMemory.h"
#include "nsPromptAnswers.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"

namespace fs = std::filesystem;

namespace {

// A platform over a fresh NSS profile (made by certutil, without a master
// password), started and stopped as often as a case needs.
class PasswordManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp overwrites the six X characters in place.
    char templ[] = "/tmp/ov-signons-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    mProfile = templ;
    std::string command = "certutil -N -d sql:" + mProfile.string() + " --empty-password >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    nsPromptAnswers::Global().SetTerminal(-1, -1);
    Start();
  }
  void TearDown() override {
    Stop();
    nsPromptAnswers::Global().SetAnswersFile(nullptr);
    // Removed only after Stop, so the platform is no longer running on the directory when it goes.
    fs::remove_all(mProfile);
  }
  void Start() {
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    nsCOMPtr<nsILocalFile> file;
    ASSERT_EQ(NS_NewNativeLocalFile(nsCString(mProfile.string()), PR_TRUE, getter_AddRefs(file)), NS_OK);
    nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    ASSERT_TRUE(directories);
    // Has to be set again at each start, since shutdown takes the directory service down with it,
    // and before a case asks for the password manager, whose signons.txt is expected in this
    // directory.
    ASSERT_EQ(directories->Set(NS_APP_USER_PROFILE_50_DIR, file), NS_OK);
    mRunning = true;
  }
  void Stop() {
    // Lets TearDown call this even when Start failed before setting mRunning.
    if (!mRunning) return;
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->NotifyObservers(nullptr, "xpcom-shutdown", nullptr);
    // Drops the reference while XPCOM is still up; otherwise the nsCOMPtr would release it at the
    // end of the scope, after the shutdown.
    observers = nullptr;
    EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
    mRunning = false;
  }
  void Restart() {
    Stop();
    Start();
  }

  // Fetched anew for each call, so that no reference to the service is held across a Restart.
  static nsCOMPtr<nsIPasswordManager> Manager() {
    nsCOMPtr<nsIPasswordManager> manager = do_GetService(NS_PASSWORDMANAGER_CONTRACTID);
    return manager;
  }

  // The saved password for a host, or "-" when there is none.
  static std::u16string Saved(const char16_t* aHost, std::u16string* aUser = nullptr) {
    nsString host;
    PRUnichar *user = nullptr, *password = nullptr;
    // Only the host is given; user and password are empty in the query and come back through the
    // out parameters.
    nsresult rv = Manager()->FindPasswordEntry(nsString(aHost), nsString(), nsString(), host, &user, &password);
    if (NS_FAILED(rv)) return u"-";
    // Copied before the buffer is freed. The two results go back by different routes: the user
    // through nsMemory, the password through NS_FreeSecretUTF16.
    std::u16string result(password);
    if (aUser) *aUser = user;
    nsMemory::Free(user);
    NS_FreeSecretUTF16(password);
    return result;
  }

  // A file that can't be opened gives an empty string, so a check that some text is absent means
  // something only beside one that finds text.
  std::string FileText() const {
    std::ifstream in(mProfile / "signons.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path mProfile;
  bool mRunning = false;
};

TEST_F(PasswordManagerTest, LoginsOutliveARestartEncrypted) {
  ASSERT_EQ(Manager()->AddUser(nsCString("proxy:3128 (Squid)"), nsString(u"alice"), nsString(u"s3cret-pw")), NS_OK);
  ASSERT_EQ(Manager()->AddUser(nsCString("other"), nsString(u"bob"), nsString(u"x")), NS_OK);
  // The same user again replaces the password.
  ASSERT_EQ(Manager()->AddUser(nsCString("other"), nsString(u"bob"), nsString(u"y")), NS_OK);
  // From here the answers must come from the file, not from what the first run held in memory.
  Restart();
  std::u16string user;
  EXPECT_EQ(Saved(u"proxy:3128 (Squid)", &user), u"s3cret-pw");
  EXPECT_EQ(user, u"alice");
  EXPECT_EQ(Saved(u"other"), u"y");
  // The host matches as a whole: the same proxy without its " (Squid)" part finds nothing.
  EXPECT_EQ(Saved(u"proxy:3128"), u"-");
  std::string text = FileText();
  EXPECT_NE(text.find("proxy:3128 (Squid)"), std::string::npos);
  // The host above stands in the file as plain text, while password and user name must not.
  EXPECT_EQ(text.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(text.find("alice"), std::string::npos);
  EXPECT_EQ(fs::status(mProfile / "signons.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ASSERT_EQ(Manager()->RemoveUser(nsCString("proxy:3128 (Squid)"), nsString(u"alice")), NS_OK);
  EXPECT_EQ(Manager()->RemoveUser(nsCString("proxy:3128 (Squid)"), nsString(u"alice")), NS_ERROR_NOT_AVAILABLE);
  // A second restart shows that the removal was written out too, and that the other login survived
  // it.
  Restart();
  EXPECT_EQ(Saved(u"proxy:3128 (Squid)"), u"-");
  EXPECT_EQ(Saved(u"other"), u"y");
  // A host text that would break the file is refused.
  EXPECT_EQ(Manager()->AddUser(nsCString("a\tb"), nsString(u"u"), nsString(u"p")), NS_ERROR_INVALID_ARG);
}

TEST_F(PasswordManagerTest, AuthPrompterSavesOnlyWhatTheUserAskedToKeep) {
  struct Case {
    const char* answers;
    PRUint32 save;
    bool confirmed;
    const char16_t* saved;  // what the realm holds afterwards
  };
  // The login is kept only when the answer carries "checked" and the caller passes
  // SAVE_PASSWORD_PERMANENTLY. The second row lacks the former, the third the latter, and the last
  // is cancelled.
  const Case cases[] = {
      {"login\tcarol\tpw1\tchecked\n", nsIAuthPrompt::SAVE_PASSWORD_PERMANENTLY, true, u"pw1"},
      {"login\tcarol\tpw2\n", nsIAuthPrompt::SAVE_PASSWORD_PERMANENTLY, true, u"-"},
      {"login\tcarol\tpw3\tchecked\n", nsIAuthPrompt::SAVE_PASSWORD_NEVER, true, u"-"},
      {"cancel\n", nsIAuthPrompt::SAVE_PASSWORD_PERMANENTLY, false, u"-"},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each case gets its own realm, realm-0 to realm-3, because all share one profile and pw1
    // saved by the first would otherwise show up in the later lookups.
    std::u16string realm = u"realm-" + std::u16string(1, char16_t(u'0' + index++));
    ASSERT_EQ(nsPromptAnswers::Global().SetAnswersText(c.answers), NS_OK);
    nsCOMPtr<nsIWindowWatcher> watcher = do_GetService(NS_WINDOWWATCHER_CONTRACTID);
    ASSERT_TRUE(watcher);
    nsCOMPtr<nsIAuthPrompt> prompter;
    ASSERT_EQ(watcher->GetNewAuthPrompter(nullptr, getter_AddRefs(prompter)), NS_OK);
    ASSERT_TRUE(prompter);
    PRUnichar *user = nullptr, *password = nullptr;
    PRBool confirmed = PR_FALSE;
    ASSERT_EQ(prompter->PromptUsernameAndPassword(u"Title", u"Text", realm.c_str(), c.save, &user, &password,
                                                  &confirmed),
              NS_OK);
    EXPECT_EQ(bool(confirmed), c.confirmed) << c.answers;
    // The user is read only after a confirmed prompt, since building a string from a null pointer
    // is undefined.
    if (confirmed) {
      EXPECT_EQ(std::u16string(user), u"carol");
    }
    nsMemory::Free(user);
    NS_FreeSecretUTF16(password);
    EXPECT_EQ(Saved(realm.c_str()), c.saved) << c.answers;
  }
}

}  // namespace
