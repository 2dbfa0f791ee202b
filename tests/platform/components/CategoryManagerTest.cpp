/*
 * Tests the category manager, a two-level table from category and entry name to a string value.
 * The fixture fetches it as a service from a running runtime, and its helpers turn lookups and
 * enumerators into plain strings for comparison. The tests cover replacing, sorted enumeration and
 * deletion, and end with a category used to create services and send each one a topic.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "nsICategoryManager.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"
#include "nsMemory.h"

namespace {

class CategoryManagerTest : public ovtest::RuntimeTest {
 protected:
  void SetUp() override {
    ovtest::RuntimeTest::SetUp();
    nsresult rv;
    mCategories = do_GetService(NS_CATEGORYMANAGER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  void TearDown() override {
    // The reference is dropped before the base class cleans up, so the fixture does not hold on to
    // the service during that step.
    mCategories = nullptr;
    ovtest::RuntimeTest::TearDown();
  }

  // Folds the outcome into one string: the value, "<absent>" when the manager reports
  // NS_ERROR_NOT_AVAILABLE, or "<error>" for another failure.
  std::string Entry(const char* aCategory, const char* aEntry) {
    char* value = nullptr;
    nsresult rv = mCategories->GetCategoryEntry(aCategory, aEntry, &value);
    if (NS_FAILED(rv)) return rv == NS_ERROR_NOT_AVAILABLE ? "<absent>" : "<error>";
    std::string result(value);
    // The value is a copy owned by the caller, so it is freed once the std::string has been made
    // from it.
    nsMemory::Free(value);
    return result;
  }

  // Walks the enumerator to its end, so it can be used once per enumerator. Each element must
  // answer nsISupportsCString; one that does not fails the test and adds an empty name.
  static std::vector<std::string> Names(nsISimpleEnumerator* aEnumerator) {
    std::vector<std::string> names;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      aEnumerator->GetNext(getter_AddRefs(element));
      nsCOMPtr<nsISupportsCString> name = do_QueryInterface(element);
      EXPECT_TRUE(name);
      nsCString text;
      if (name) name->GetData(text);
      names.emplace_back(text.get());
    }
    return names;
  }

  nsCOMPtr<nsICategoryManager> mCategories;
};

TEST_F(CategoryManagerTest, ReplaceSemantics) {
  // The steps build on each other: each one works on the value that the step before it left in the
  // same entry.
  struct Step {
    const char* value;
    PRBool replace;
    bool askOld;
    nsresult expected;
    const char* oldValue;  // null: none handed back
    const char* stored;
  };
  const Step steps[] = {
      {"one", PR_FALSE, true, NS_OK, nullptr, "one"},
      {"two", PR_FALSE, true, NS_ERROR_INVALID_ARG, nullptr, "one"},
      {"three", PR_TRUE, true, NS_OK, "one", "three"},
      {"four", PR_TRUE, false, NS_OK, nullptr, "four"},
      {"five", PR_FALSE, false, NS_ERROR_INVALID_ARG, nullptr, "four"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.value);
    // An address no allocation would give shows whether the call writes the old-value pointer even
    // when there is none to hand back. It must then be null, including when the add is refused.
    char* old = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(mCategories->AddCategoryEntry("test-category", "entry", s.value, PR_TRUE, s.replace,
                                            s.askOld ? &old : nullptr),
              s.expected);
    if (s.askOld) {
      // An old value is handed back only when one was replaced: storing "three" returns "one". The
      // caller then owns that string.
      if (s.oldValue) {
        ASSERT_NE(old, nullptr);
        EXPECT_STREQ(old, s.oldValue);
        nsMemory::Free(old);
      } else {
        EXPECT_EQ(old, nullptr);
      }
    }
    EXPECT_EQ(Entry("test-category", "entry"), s.stored);
  }
}

TEST_F(CategoryManagerTest, EntriesEnumerateSortedByName) {
  // Added out of order on purpose. "a-b" must come before "a-ovelandi-log-startup" because "b"
  // sorts before "o" after the shared "a-".
  const char* names[] = {"b-handler", "y-last", "a-ovelandi-log-startup", "m-middle", "a-b"};
  for (const char* name : names)
    ASSERT_EQ(mCategories->AddCategoryEntry("command-line-handler", name, "@test/x;1", PR_TRUE, PR_TRUE, nullptr),
              NS_OK);
  ASSERT_EQ(mCategories->AddCategoryEntry("xpcom-startup", "Zebra", "@test/z;1", PR_FALSE, PR_FALSE, nullptr), NS_OK);

  nsCOMPtr<nsISimpleEnumerator> entries;
  ASSERT_EQ(mCategories->EnumerateCategory("command-line-handler", getter_AddRefs(entries)), NS_OK);
  EXPECT_EQ(Names(entries),
            (std::vector<std::string>{"a-b", "a-ovelandi-log-startup", "b-handler", "m-middle", "y-last"}));

  // An unknown category is no error but gives an enumerator with no elements.
  ASSERT_EQ(mCategories->EnumerateCategory("no-such-category", getter_AddRefs(entries)), NS_OK);
  EXPECT_TRUE(Names(entries).empty());

  nsCOMPtr<nsISimpleEnumerator> categories;
  ASSERT_EQ(mCategories->EnumerateCategories(getter_AddRefs(categories)), NS_OK);
  // The category asked for in vain above must not appear here: enumerating a name does not create
  // it.
  EXPECT_EQ(Names(categories), (std::vector<std::string>{"command-line-handler", "xpcom-startup"}));
}

TEST_F(CategoryManagerTest, Deletion) {
  mCategories->AddCategoryEntry("cat", "keep", "k", PR_FALSE, PR_FALSE, nullptr);
  mCategories->AddCategoryEntry("cat", "drop", "d", PR_FALSE, PR_FALSE, nullptr);
  mCategories->AddCategoryEntry("other", "x", "x", PR_FALSE, PR_FALSE, nullptr);

  EXPECT_EQ(mCategories->DeleteCategoryEntry("cat", "drop", PR_TRUE), NS_OK);
  EXPECT_EQ(Entry("cat", "drop"), "<absent>");
  EXPECT_EQ(Entry("cat", "keep"), "k");
  EXPECT_EQ(mCategories->DeleteCategoryEntry("cat", "drop", PR_TRUE), NS_OK) << "deleting twice is harmless";
  // Deleting from a category that does not exist succeeds as well, so callers need not check
  // first.
  EXPECT_EQ(mCategories->DeleteCategoryEntry("nowhere", "drop", PR_TRUE), NS_OK);

  // After deletion a plain add (no replace) works again.
  EXPECT_EQ(mCategories->AddCategoryEntry("cat", "drop", "again", PR_FALSE, PR_FALSE, nullptr), NS_OK);
  EXPECT_EQ(Entry("cat", "drop"), "again");

  // Takes all entries of this one category; those of "other" must stay.
  EXPECT_EQ(mCategories->DeleteCategory("cat"), NS_OK);
  EXPECT_EQ(Entry("cat", "keep"), "<absent>");
  EXPECT_EQ(Entry("other", "x"), "x");
  EXPECT_EQ(Entry("other", "missing"), "<absent>");
}

TEST_F(CategoryManagerTest, CategoryServicesAreToldOfTheTopic) {
  std::vector<std::string> log;
  nsCOMPtr<nsIObserver> first = new ovtest::RecordingObserver("first", &log);
  nsCOMPtr<nsIObserver> second = new ovtest::RecordingObserver("second", &log);
  // Makes a factory that hands out one existing observer. The lambda captures a counted pointer by
  // value, which keeps the observer alive as long as the factory.
  auto serviceOf = [](nsIObserver* aObserver) {
    nsCOMPtr<nsIObserver> held = aObserver;
    return new ovtest::FunctionFactory([held](nsISupports*, REFNSIID aIID, void** aResult) {
      return held->QueryInterface(aIID, aResult);
    });
  };
  nsCOMPtr<nsIFactory> f1 = serviceOf(first);
  nsCOMPtr<nsIFactory> f2 = serviceOf(second);
  ASSERT_EQ(mRegistrar->RegisterFactory(ovtest::MakeTestCID(), "first", "@test/first;1", f1), NS_OK);
  ASSERT_EQ(mRegistrar->RegisterFactory(ovtest::MakeTestCID(), "second", "@test/second;1", f2), NS_OK);
  // The entry "b-second" is added before "a-first", so a log that starts with "first" shows that
  // services are made in order of entry name.
  mCategories->AddCategoryEntry("test-startup", "b-second", "@test/second;1", PR_TRUE, PR_TRUE, nullptr);
  mCategories->AddCategoryEntry("test-startup", "a-first", "@test/first;1", PR_TRUE, PR_TRUE, nullptr);
  mCategories->AddCategoryEntry("test-startup", "c-missing", "@test/missing;1", PR_TRUE, PR_TRUE, nullptr);

  // The unregistered entry decides the returned code, yet the two services sorted before it are
  // still told of the topic.
  EXPECT_EQ(NS_CreateServicesFromCategory("test-startup", nullptr, "test-topic"), NS_ERROR_FACTORY_NOT_REGISTERED);
  EXPECT_EQ(log, (std::vector<std::string>{"first:test-topic", "second:test-topic"}));
}

}  // namespace
