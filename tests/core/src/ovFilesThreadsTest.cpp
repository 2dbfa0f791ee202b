#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "DirectoryProviderFixture.h"
#include "FilesTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIPrefBranch.h"
#include "ovIVersion.h"

namespace {

// The UI thread is busy (it handles no events) while a worker asks: the
// answer must come anyway.
TEST(VersionThreadsTest, WorkersNeverWaitForTheUIThread) {
  filestest::TempDir extension;
  filestest::RegisterExtension(extension.Path(), "0.61");
  struct Case {
    const char* name;
    bool loaded;
    const char* expected;
  } cases[] = {
      {"before ovelandi-loaded", false, ""},
      {"after ovelandi-loaded", true, "0.61"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIVersion> version = do_CreateInstance(OV_VERSION_CONTRACTID);
    ASSERT_TRUE(version);
    if (c.loaded) {
      nsCOMPtr<nsIObserver> observer = do_QueryInterface(version);
      ASSERT_EQ(observer->Observe(nullptr, "ovelandi-loaded", nullptr), NS_OK);
    }
    auto asked = std::async(std::launch::async, [&] {
      nsCString first, second;
      nsresult rv1 = version->GetVersion(first);
      nsresult rv2 = version->GetVersion(second);
      return std::make_tuple(rv1, std::string(first.get()), rv2, std::string(second.get()));
    });
    ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [rv1, first, rv2, second] = asked.get();
    EXPECT_EQ(rv1, NS_OK);
    EXPECT_EQ(first, c.expected);
    EXPECT_EQ(rv2, NS_OK);
    EXPECT_EQ(second, c.expected);
  }
  filestest::UnregisterExtension();
}

TEST(VersionThreadsTest, ReadersWhileTheTopicsChangeTheStrings) {
  filestest::TempDir extension;
  filestest::RegisterExtension(extension.Path(), "0.62");
  nsCOMPtr<ovIVersion> version = do_CreateInstance(OV_VERSION_CONTRACTID);
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(version);
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::thread reader([&] {
    while (!stop) {
      nsCString text, locale;
      version->GetVersion(text);
      if (!text.IsEmpty() && !text.Equals("0.62") && !text.Equals("0.60rc27") && !text.Equals("0.60rc27hc")) ++odd;
      version->GetLocale(locale);
    }
  });
  for (int i = 0; i < 200; ++i) {
    observer->Observe(nullptr, "ovelandi-loaded", nullptr);
    observer->Observe(nullptr, "ovelandi-unloaded", nullptr);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(odd, 0);
  filestest::UnregisterExtension();
}

class DirectoryProviderThreadsTest : public filestest::DirectoryProviderFixture {};

// A reader on another thread always finds one of the two directories while
// the UI thread switches between them.
TEST_F(DirectoryProviderThreadsTest, ReadersAlwaysFindADirectory) {
  SetDirPref(OV_PREF_DOWNLOAD_DIR, mChosen);
  ASSERT_EQ(mPrefs->SetBoolPref(OV_PREF_USE_DEFAULT_DIR, PR_FALSE), NS_OK);
  Start();
  ASSERT_EQ(Answer(OV_DOWNLOAD_TEMP_DIR), mChosen);
  const std::set<std::string> allowed = {mChosen, DocumentsDefault()};
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::string firstBad;
  std::thread reader([&] {
    while (!stop || reads < 100) {
      for (const char* key : {OV_DOWNLOAD_TEMP_DIR, OV_DOWNLOAD_FINAL_DIR}) {
        std::string answer = Answer(key);
        if (!allowed.count(answer) && bad++ == 0) firstBad = answer;
      }
      ++reads;
    }
  });
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(mPrefs->SetBoolPref(OV_PREF_USE_DEFAULT_DIR, i % 2 ? PR_FALSE : PR_TRUE), NS_OK);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0) << "first unexpected answer: " << firstBad;
  EXPECT_EQ(Answer(OV_DOWNLOAD_FINAL_DIR), mChosen);
}

}  // namespace
