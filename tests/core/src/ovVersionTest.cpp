/*
 * Checks how the version component finds the extension's version and the user interface locale,
 * and what it answers when either is unknown. A test first registers a fake extension and sets the
 * locale preference, then creates a component and passes it a topic, and reads the two values
 * after that. This order matters, because the component takes in both sources around the loaded
 * topic. The extension registration and the preference are shared by the whole process, so the
 * fixture clears them before and after each test. The last test goes through the observer service,
 * where the others call the component directly.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "FilesTestSupport.h"
#include "core/src/ovVersion.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserverService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovIVersion.h"

namespace {

const char kLocalePref[] = "general.useragent.locale";
// Matched against whole log lines, so its spelling has to stay exactly that of the message the
// component writes.
const char kWarning[] = "@WARN: Cannot derermine useragent locale, use default value";

class VersionTest : public ::testing::Test {
 protected:
  // Clearing beforehand as well as in TearDown keeps a test independent of whatever ran earlier in
  // the process.
  void SetUp() override {
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    mPrefs->DeleteBranch(kLocalePref);
    filestest::UnregisterExtension();
  }
  void TearDown() override {
    mPrefs->DeleteBranch(kLocalePref);
    filestest::UnregisterExtension();
  }
  // A new component, told a topic the way the start-up chain tells it.
  nsCOMPtr<ovIVersion> NewVersion() {
    nsCOMPtr<ovIVersion> version = do_CreateInstance(OV_VERSION_CONTRACTID);
    EXPECT_TRUE(version);
    return version;
  }
  // A void function, as gtest's ASSERT macros require. A failure here ends this helper but not the
  // test that called it.
  static void Tell(ovIVersion* aVersion, const char* aTopic) {
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(aVersion);
    ASSERT_EQ(observer->Observe(nullptr, aTopic, nullptr), NS_OK) << aTopic;
  }

  nsCOMPtr<nsIPrefBranch> mPrefs;
  // The directory under which the fake extension is registered. Being a member, it lasts for the
  // whole test and serves all of its rows.
  filestest::TempDir mExtension;
};

// Each value has its own fallback: an unknown version becomes a built-in one and an unknown locale
// becomes "en-US". An empty string counts as unknown for both. The missing version is reported as
// an error on the first call, and the missing locale as a warning in the log.
TEST_F(VersionTest, VersionAndLocaleFallbacks) {
  struct Case {
    const char* name;
    const char* extensionVersion;  // null: the extension manager does not know it
    const char* locale;            // null: the preference is missing
    nsresult firstResult;
    const char* version;  // from the first successful call on
    const char* expectedLocale;
    bool warned;
  } cases[] = {
      {"extension and locale known", "0.60", "de-DE", NS_OK, "0.60", "de-DE", false},
      {"extension unknown", nullptr, "fr", NS_ERROR_NOT_AVAILABLE, "0.60rc27hc", "fr", false},
      {"locale missing", "1.2.3", nullptr, NS_OK, "1.2.3", "en-US", true},
      {"locale empty", "1.2.3", "", NS_OK, "1.2.3", "en-US", true},
      {"nothing known", nullptr, nullptr, NS_ERROR_NOT_AVAILABLE, "0.60rc27hc", "en-US", true},
      {"extension without a version", "", "it", NS_ERROR_NOT_AVAILABLE, "0.60rc27hc", "it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous row, since a row with a null field sets nothing and would otherwise
    // inherit the earlier extension or locale.
    filestest::UnregisterExtension();
    if (c.extensionVersion) filestest::RegisterExtension(mExtension.Path(), c.extensionVersion);
    mPrefs->DeleteBranch(kLocalePref);
    if (c.locale) { ASSERT_EQ(mPrefs->SetCharPref(kLocalePref, c.locale), NS_OK); }

    // Created before the component, so that lines written while it loads are caught, and anew for
    // each row, so that the counts below belong to one load.
    filestest::CapturedLog log;
    nsCOMPtr<ovIVersion> version = NewVersion();
    Tell(version, "ovelandi-loaded");
    nsCString text;
    EXPECT_EQ(version->GetVersion(text), c.firstResult);
    // The text is not checked when the first call reports an error; what the caller can rely on
    // starts with the next call.
    if (c.firstResult == NS_OK) { EXPECT_STREQ(text.get(), c.version); }
    // The error is given once: from the second call on, the fallback is returned with NS_OK.
    // Emptying the text each time keeps an earlier answer from passing for a new one.
    for (int call = 0; call < 2; ++call) {
      text.Truncate();
      EXPECT_EQ(version->GetVersion(text), NS_OK);
      EXPECT_STREQ(text.get(), c.version);
    }
    nsCString locale;
    EXPECT_EQ(version->GetLocale(locale), NS_OK);
    EXPECT_STREQ(locale.get(), c.expectedLocale);

    std::vector<std::string> lines = log.Messages("version");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kWarning), c.warned ? 1 : 0);
    // This line names 0.60rc27 in all rows, also when the extension manager knows another version;
    // the manager's answer is logged in a line of its own.
    const std::string loadedLine = std::string("Ovelandi version is 0.60rc27, locale is ") + c.expectedLocale;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), loadedLine), 1);
    if (c.extensionVersion && *c.extensionVersion) {
      const std::string managerLine = std::string("Ovelandi version by ext manager is ") + c.extensionVersion;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), managerLine), 1);
    }
  }
}

TEST_F(VersionTest, NothingIsKnownOutsideLoadedAndUnloaded) {
  filestest::RegisterExtension(mExtension.Path(), "0.60");
  ASSERT_EQ(mPrefs->SetCharPref(kLocalePref, "en-GB"), NS_OK);
  nsCOMPtr<ovIVersion> version = NewVersion();
  nsCString locale, text;
  // The preference is already set, so the failure shows that the locale depends on the loaded
  // topic and is not looked up on demand.
  EXPECT_EQ(version->GetLocale(locale), NS_ERROR_FAILURE);

  Tell(version, "ovelandi-loaded");
  ASSERT_EQ(version->GetVersion(text), NS_OK);
  EXPECT_STREQ(text.get(), "0.60");
  ASSERT_EQ(version->GetLocale(locale), NS_OK);
  EXPECT_STREQ(locale.get(), "en-GB");

  Tell(version, "ovelandi-unloaded");
  // After unloading, GetVersion succeeds but must clear the caller's text, while GetLocale fails.
  // The preset text shows that the empty answer is really written.
  text.AssignLiteral("stale");
  EXPECT_EQ(version->GetVersion(text), NS_OK);
  EXPECT_STREQ(text.get(), "");
  EXPECT_EQ(version->GetLocale(locale), NS_ERROR_FAILURE);

  // A profile switch loads again.
  ASSERT_EQ(mPrefs->SetCharPref(kLocalePref, "nl"), NS_OK);
  Tell(version, "ovelandi-loaded");
  ASSERT_EQ(version->GetVersion(text), NS_OK);
  EXPECT_STREQ(text.get(), "0.60");
  ASSERT_EQ(version->GetLocale(locale), NS_OK);
  EXPECT_STREQ(locale.get(), "nl");
}

TEST_F(VersionTest, AFirstCallBeforeLoadedOnTheUIThreadAsksTheExtensionManager) {
  struct Case {
    const char* extensionVersion;
    nsresult result;
    const char* text;
  } cases[] = {
      {"2.0", NS_OK, "2.0"},
      {nullptr, NS_ERROR_NOT_AVAILABLE, ""},
  };
  for (const Case& c : cases) {
    filestest::UnregisterExtension();
    if (c.extensionVersion) filestest::RegisterExtension(mExtension.Path(), c.extensionVersion);
    nsCOMPtr<ovIVersion> version = NewVersion();
    nsCString text;
    EXPECT_EQ(version->GetVersion(text), c.result);
    EXPECT_STREQ(text.get(), c.text);
    // Reported once only.
    EXPECT_EQ(version->GetVersion(text), NS_OK);
  }
}

// Subscribed through the observer service as the start-up chain notifies.
TEST_F(VersionTest, HearsTheStartUpTopics) {
  filestest::RegisterExtension(mExtension.Path(), "3.1");
  nsCOMPtr<ovIVersion> version = NewVersion();
  // Told directly, because this topic is what makes the component subscribe; the topics after it
  // arrive through the observer service.
  Tell(version, "xpcom-startup");
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_EQ(observers->NotifyObservers(nullptr, "ovelandi-loaded", nullptr), NS_OK);
  nsCString text;
  ASSERT_EQ(version->GetVersion(text), NS_OK);
  EXPECT_STREQ(text.get(), "3.1");
  ASSERT_EQ(observers->NotifyObservers(nullptr, "ovelandi-unloaded", nullptr), NS_OK);
  // GetLocale works as the probe here, since it fails unless a load is in effect.
  nsCString locale;
  EXPECT_EQ(version->GetLocale(locale), NS_ERROR_FAILURE);
  // Ends the subscription. If the component still listened, the next loaded topic would make
  // GetLocale succeed with the "en-US" fallback.
  Tell(version, "xpcom-shutdown");
  ASSERT_EQ(observers->NotifyObservers(nullptr, "ovelandi-loaded", nullptr), NS_OK);
  EXPECT_EQ(version->GetLocale(locale), NS_ERROR_FAILURE);
}

}  // namespace
