/*
 * Tests string bundles from file to formatted text. A test writes a properties file into the
 * temporary directory, opens it by URL through the bundle service, and reads entries by name, by
 * number or by enumeration. The file must be written before the bundle is opened, and the service
 * keeps opened bundles until it is flushed. Strings come back in buffers that the caller must
 * free, which the fixture's Take does.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DirTestSupport.h"
#include "nsIPropertyElement.h"
#include "nsISimpleEnumerator.h"
#include "nsIStringBundle.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"

namespace {

using ovtest::WriteText;

class nsStringBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mService = do_GetService(NS_STRINGBUNDLE_CONTRACTID);
    ASSERT_TRUE(mService);
  }
  std::string FileURL(const std::string& aRelative) { return "file://" + mRoot.Sub(aRelative); }
  // Returns null when the bundle cannot be created; pass aRv to learn why.
  nsCOMPtr<nsIStringBundle> Open(const std::string& aURL, nsresult* aRv = nullptr) {
    nsCOMPtr<nsIStringBundle> bundle;
    nsresult rv = mService->CreateBundle(aURL.c_str(), getter_AddRefs(bundle));
    if (aRv) *aRv = rv;
    return bundle;
  }
  // Copies the text and frees the caller's buffer, so call it once per returned string. The
  // caller's pointer is stale afterwards. Null turns into "<null>", which makes a comparison fail
  // and not crash.
  static std::u16string Take(PRUnichar* aText) {
    std::u16string out = aText ? aText : u"<null>";
    nsMemory::Free(aText);
    return out;
  }

  // Must stay before mRuntime, which is built from it and has to shut down before the directory is
  // removed.
  ovtest::TempDir mRoot;
  ovtest::Runtime mRuntime{mRoot};
  nsCOMPtr<nsIStringBundleService> mService;
};

TEST_F(nsStringBundleTest, LooksUpAndFormatsEntries) {
  WriteText(mRoot.Sub("texts.properties"),
            "# formats\n"
            "plain=No placeholder %S stays\n"
            "seq=%S then %S\n"
            "pos=%2$S before %1$S, again %2$s\n"
            "mixed=%1$S and %S\n"
            "percent=100%% of %S%\n"
            "short=%S, %S and %S\n"
            "escapes=caf\\u00e9\\tTab\\nLine \\\\ end\n"
            "lower=%s\n"
            "big=%12$S\n"
            "7=numbered %S\n");
  nsCOMPtr<nsIStringBundle> bundle = Open(FileURL("texts.properties"));
  ASSERT_TRUE(bundle);

  const PRUnichar* ab[] = {u"a", u"b"};
  const PRUnichar* one[] = {u"x"};
  // A null parameter formats as nothing: "%S then %S" becomes " then b". A missing parameter, by
  // contrast, leaves its placeholder visible.
  const PRUnichar* withNull[] = {nullptr, u"b"};
  struct Case {
    const char16_t* key;
    const PRUnichar** params;
    PRUint32 count;
    std::u16string expected;
  } cases[] = {
      {u"seq", ab, 2, u"a then b"},
      {u"pos", ab, 2, u"b before a, again b"},
      {u"mixed", ab, 2, u"a and a"},
      {u"percent", one, 1, u"100% of x%"},
      {u"short", ab, 2, u"a, b and %S"},  // no third parameter: left visible
      {u"lower", one, 1, u"x"},
      {u"big", ab, 2, u"%12$S"},
      {u"seq", withNull, 2, u" then b"},
      {u"seq", nullptr, 0, u"%S then %S"},
      {u"escapes", one, 1, u"caf\u00E9\tTab\nLine \\ end"},
  };
  for (const Case& c : cases) {
    PRUnichar* text = nullptr;
    // Numbered placeholders do not advance the plain ones, so "%1$S and %S" with a and b gives "a
    // and a". A doubled percent sign becomes one, a lone one stays, and %12$S stays because there
    // are only two parameters.
    EXPECT_EQ(bundle->FormatStringFromName(c.key, c.params, c.count, &text), NS_OK);
    EXPECT_TRUE(Take(text) == c.expected) << NS_ConvertUTF16toUTF8(c.key).get();
  }

  PRUnichar* text = nullptr;
  // Plain lookup does no formatting, so %S comes back untouched.
  ASSERT_EQ(bundle->GetStringFromName(u"plain", &text), NS_OK);
  EXPECT_TRUE(Take(text) == u"No placeholder %S stays");
  // The number is looked up as the decimal key "7".
  ASSERT_EQ(bundle->GetStringFromID(7, &text), NS_OK);
  EXPECT_TRUE(Take(text) == u"numbered %S");
  ASSERT_EQ(bundle->FormatStringFromID(7, one, 1, &text), NS_OK);
  EXPECT_TRUE(Take(text) == u"numbered x");

  EXPECT_EQ(bundle->GetStringFromName(u"absent", &text), NS_ERROR_FAILURE);
  // The variable still held the address freed by the last Take, so null here proves that the
  // failed call cleared it.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(bundle->FormatStringFromName(u"absent", ab, 2, &text), NS_ERROR_FAILURE);
  EXPECT_EQ(bundle->GetStringFromID(8, &text), NS_ERROR_FAILURE);
}

TEST_F(nsStringBundleTest, EnumeratesInFileOrderWithTheLastValueOfAKey) {
  // The key b occurs twice. It keeps its first position but takes its last value, giving b=3
  // before a=2. The final key is UTF-8 and must come back with the same bytes.
  WriteText(mRoot.Sub("dup.properties"), "b=1\na=2\nb=3\n\xC3\xA9=4\n");
  nsCOMPtr<nsIStringBundle> bundle = Open(FileURL("dup.properties"));
  ASSERT_TRUE(bundle);
  nsCOMPtr<nsISimpleEnumerator> items;
  ASSERT_EQ(bundle->GetSimpleEnumeration(getter_AddRefs(items)), NS_OK);
  std::vector<std::string> seen;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(items->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> element;
    ASSERT_EQ(items->GetNext(getter_AddRefs(element)), NS_OK);
    nsCOMPtr<nsIPropertyElement> item = do_QueryInterface(element);
    ASSERT_TRUE(item);
    nsCString key;
    nsString value;
    item->GetKey(key);
    item->GetValue(value);
    // Keys arrive as UTF-8 and values as UTF-16, so just the value is converted.
    seen.push_back(key.Storage() + "=" + NS_ConvertUTF16toUTF8(value).Storage());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"b=3", "a=2", "\xC3\xA9=4"}));
}

TEST_F(nsStringBundleTest, BundlesAreSharedUntilFlushed) {
  WriteText(mRoot.Sub("live.properties"), "k=old\n");
  nsCOMPtr<nsIStringBundle> first = Open(FileURL("live.properties"));
  // Rewritten between the two opens, so a service that read the file again would be noticed.
  WriteText(mRoot.Sub("live.properties"), "k=new\n");
  nsCOMPtr<nsIStringBundle> second = Open(FileURL("live.properties"));
  ASSERT_TRUE(first && second);
  // Compares addresses: the same URL must give the same object.
  EXPECT_EQ(first.get(), second.get());
  ASSERT_EQ(mService->FlushBundles(), NS_OK);
  nsCOMPtr<nsIStringBundle> third = Open(FileURL("live.properties"));
  ASSERT_TRUE(third);
  PRUnichar* text = nullptr;
  ASSERT_EQ(third->GetStringFromName(u"k", &text), NS_OK);
  EXPECT_TRUE(Take(text) == u"new");
  // The old text shows that the first bundle was read before the file was rewritten, and that
  // flushing leaves bundles in use untouched.
  ASSERT_EQ(first->GetStringFromName(u"k", &text), NS_OK);  // handed-out bundles keep their texts
  EXPECT_TRUE(Take(text) == u"old");
}

TEST_F(nsStringBundleTest, MissingFilesFailAndChromeURLsReachTheExtension) {
  nsresult rv = NS_OK;
  EXPECT_FALSE(Open(FileURL("nowhere.properties"), &rv));
  EXPECT_EQ(rv, NS_ERROR_FILE_NOT_FOUND);
  // Text that is not a URL has to fail, but no particular error code is promised.
  EXPECT_FALSE(Open("no scheme at all", &rv));
  EXPECT_TRUE(NS_FAILED(rv));

  // The chrome URL below has no language part; the file is found under en-US in the extension
  // directory that Runtime creates by default.
  WriteText(mRoot.Sub("extension/chrome/locale/en-US/peer/ovPeer.properties"),
            "FriendsGroup=Friends\nFamilyGroup=Family\n");
  nsCOMPtr<nsIStringBundle> peer = Open("chrome://ovelandi/locale/peer/ovPeer.properties", &rv);
  ASSERT_TRUE(peer) << std::hex << rv;
  PRUnichar* text = nullptr;
  ASSERT_EQ(peer->GetStringFromName(u"FamilyGroup", &text), NS_OK);
  EXPECT_TRUE(Take(text) == u"Family");
}

}  // namespace
