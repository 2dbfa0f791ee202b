// Localised texts from a real properties file through the platform's
// string bundle service: arguments in order with the empty ones left out,
// unformatted text without arguments, and an empty text (logged) for a key
// the bundle lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/src/ovMessageResource.h"
#include "nsIStringBundle.h"
#include "nsServiceManagerUtils.h"
#include "ovModuleTestSupport.h"

// Each test gets a newly written properties file opened as a string bundle, builds
// ovMessageResource objects from that bundle, a key and up to ten arguments, and compares the text
// they hand back. The module environment's runtime supplies both the directory for that file and
// the log that the last test reads. Both the narrow and the wide string constructors are covered.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

class MessageResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = ovtest::ModuleEnvironment::Runtime().Root() + "/texts/messages.properties";
    ovtest::WriteFile(path,
                      "two=%S then %S\n"
                      "one=only %S\n"
                      "plain=No placeholder %S stays\n"
                      "ten=%S%S%S%S%S%S%S%S%S%S\n"
                      "accents=caf\\u00e9 for %S\n");
    nsCOMPtr<nsIStringBundleService> service = do_GetService(NS_STRINGBUNDLE_CONTRACTID);
    ASSERT_TRUE(service);
    ASSERT_EQ(service->CreateBundle(("file://" + path).c_str(), getter_AddRefs(mBundle)), NS_OK);
    ASSERT_TRUE(mBundle);
  }
  // A lookup that found nothing must still return NS_OK here, with an empty text.
  static std::string Utf8(const ovMessageResource& aMessage) {
    nsCString text;
    EXPECT_EQ(aMessage.GetMessageUTF8(text), NS_OK);
    return text.get();
  }
  nsCOMPtr<nsIStringBundle> mBundle;
};

TEST_F(MessageResourceTest, ArgumentsFillThePlaceholdersInOrderWithoutTheEmptyOnes) {
  struct Case {
    const char* key;
    std::vector<const char*> args;
    const char* expected;
  };
  const Case cases[] = {
      {"two", {"a", "b"}, "a then b"},
      {"two", {"a", "", "b"}, "a then b"},
      {"two", {"", "", "", "a", "", "b"}, "a then b"},
      {"one", {"x"}, "only x"},
      {"plain", {}, "No placeholder %S stays"},
      {"plain", {"", ""}, "No placeholder %S stays"},
      {"ten", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "0123456789"},
      {"accents", {"\xc3\xa9t\xc3\xa9"}, "caf\xc3\xa9 for \xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    // All ten strings are passed every time and the unused ones stay empty, so {} and {"", ""}
    // make the same call. In the third row "a" sits in a[3] and "b" in a[5], yet they fill the
    // first and second %S. A row may hold at most ten arguments.
    nsCString a[10];
    for (size_t i = 0; i < c.args.size(); ++i) a[i].Assign(c.args[i]);
    ovMessageResource message(mBundle, c.key, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    EXPECT_EQ(Utf8(message), c.expected) << c.key << " with " << c.args.size() << " arguments";
  }
}

TEST_F(MessageResourceTest, TheWideFormTakesTheSameArguments) {
  ovMessageResource message(mBundle, "two", nsString(u"a"), nsString(), nsString(u"b"));
  EXPECT_EQ(Utf8(message), "a then b");
  EXPECT_TRUE(message.Message().Equals(nsString(u"a then b")));
}

TEST_F(MessageResourceTest, AMissingKeyOrBundleGivesAnEmptyTextAndALogLine) {
  // Taken before the messages are built, so that substr(mark) leaves out what earlier tests
  // logged.
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  ovMessageResource missing(mBundle, "no_such_key", nsCString("a"));
  EXPECT_EQ(Utf8(missing), "");
  ovMessageResource noBundle(nullptr, "two", nsCString("a"));
  EXPECT_EQ(Utf8(noBundle), "");
  ovtest::ModuleRuntime::FlushLog();
  std::vector<std::string> logged =
      ovtest::LoggedTexts(ovtest::ModuleEnvironment::Runtime().LogText().substr(mark), "messageresource");
  // Stops the test on a wrong count, since both entries are indexed below.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("Failed to create message resource from name \"no_such_key\""), std::string::npos)
      << logged[0];
  EXPECT_NE(logged[1].find("\"two\""), std::string::npos) << logged[1];
}

}  // namespace
