// The ordered table of resources by id, through its array and property
// interfaces.
#include <gtest/gtest.h>

#include <string>

#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "nsIMutableArray.h"
#include "nsIProperties.h"
#include "nsISimpleEnumerator.h"
#include "nsISupportsPrimitives.h"

namespace {

// Each test works on a new array seen through two interfaces of one object: mArray for order and
// mProperties for names. The component rows are registered once for the suite, before the first
// array is created.
class HashedResourceArrayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(restest::RegisterResourceRows(), NS_OK); }
  void SetUp() override {
    mArray = xmltest::Create<nsIMutableArray>("@ovelandi/resource/hashed-array;1");
    ASSERT_TRUE(mArray);
    // A query on the same object, not a second instance, so both members share one table.
    mProperties = do_QueryInterface(mArray);
    ASSERT_TRUE(mProperties);
  }
  // The ids in order, through the enumerator and through QueryElementAt.
  std::string Order() {
    // Walks the table in two independent ways and expects the same sequence, so each call also
    // checks that enumerator and index agree. An empty table gives "".
    std::string byEnumerator, byIndex;
    nsCOMPtr<nsISimpleEnumerator> each;
    EXPECT_EQ(mArray->Enumerate(getter_AddRefs(each)), NS_OK);
    PRBool more = PR_FALSE;
    // A failing HasMoreElements ends the loop like the end of the list; the shortened text then
    // differs from the one built by index.
    while (NS_SUCCEEDED(each->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      each->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
      nsCString id;
      resource->GetId(id);
      byEnumerator += std::string(byEnumerator.empty() ? "" : ",") + id.get();
    }
    PRUint32 length = 0;
    EXPECT_EQ(mArray->GetLength(&length), NS_OK);
    for (PRUint32 i = 0; i < length; ++i) {
      nsCOMPtr<ovIResource> resource;
      EXPECT_EQ(mArray->QueryElementAt(i, NS_GET_IID(ovIResource), getter_AddRefs(resource)), NS_OK);
      nsCString id;
      resource->GetId(id);
      byIndex += std::string(byIndex.empty() ? "" : ",") + id.get();
    }
    EXPECT_EQ(byEnumerator, byIndex);
    return byIndex;
  }
  // No schema type is given because these cases use only the id; GetComplexType on such a double
  // would fail.
  static nsCOMPtr<ovIResource> Resource(const char* aId) { return new restest::FakeResource(aId, nullptr); }
  nsCOMPtr<nsIMutableArray> mArray;
  nsCOMPtr<nsIProperties> mProperties;
};

TEST_F(HashedResourceArrayTest, AppendingKeepsOrderAndAnIdAddedAgainMovesToTheEnd) {
  nsCOMPtr<ovIResource> a = Resource("A"), b = Resource("B"), c = Resource("C"), a2 = Resource("A"),
                        lower = Resource("a");
  for (ovIResource* r : {a.get(), b.get(), c.get()}) ASSERT_EQ(mArray->AppendElement(r, PR_FALSE), NS_OK);
  EXPECT_EQ(Order(), "A,B,C");
  // a2 is another object with the id "A". The old entry leaves the front and the new one goes to
  // the end, so "A,B,C" becomes "B,C,A" and the length stays 3.
  ASSERT_EQ(mArray->AppendElement(a2, PR_FALSE), NS_OK);
  EXPECT_EQ(Order(), "B,C,A");
  nsCOMPtr<ovIResource> last;
  ASSERT_EQ(mArray->QueryElementAt(2, NS_GET_IID(ovIResource), getter_AddRefs(last)), NS_OK);
  // Compares the objects themselves, since the id alone could not show whether a or a2 was kept.
  EXPECT_EQ(last, a2) << "the new object";
  ASSERT_EQ(mArray->AppendElement(lower, PR_FALSE), NS_OK);
  EXPECT_EQ(Order(), "B,C,A,a") << "keys differ in case";
  // Four elements are held, so index 4 is the first one past the end, for reading and for removal.
  EXPECT_EQ(mArray->QueryElementAt(4, NS_GET_IID(ovIResource), getter_AddRefs(last)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mArray->RemoveElementAt(4), NS_ERROR_NOT_AVAILABLE);
  // Index 1 is C in "B,C,A,a"; the later elements move up by one.
  ASSERT_EQ(mArray->RemoveElementAt(1), NS_OK);
  EXPECT_EQ(Order(), "B,A,a");
  EXPECT_EQ(mArray->InsertElementAt(c, 0, PR_FALSE), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(mArray->ReplaceElementAt(c, 0, PR_FALSE), NS_ERROR_NOT_IMPLEMENTED);
  // A string primitive is an XPCOM object but no ovIResource, so it has no id to be filed under.
  nsCOMPtr<nsISupports> notResource = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  EXPECT_EQ(mArray->AppendElement(notResource, PR_FALSE), NS_NOINTERFACE);
  EXPECT_EQ(Order(), "B,A,a");
  ASSERT_EQ(mArray->Clear(), NS_OK);
  EXPECT_EQ(Order(), "");
}

TEST_F(HashedResourceArrayTest, PropertiesByName) {
  nsCOMPtr<ovIResource> x = Resource("ovelandi:1");
  // The key is the given name "first", not the resource's id "ovelandi:1".
  ASSERT_EQ(mProperties->Set("first", x), NS_OK);
  nsCOMPtr<ovIResource> got;
  ASSERT_EQ(mProperties->Get("first", NS_GET_IID(ovIResource), getter_AddRefs(got)), NS_OK);
  EXPECT_EQ(got, x);
  EXPECT_EQ(mProperties->Get("First", NS_GET_IID(ovIResource), getter_AddRefs(got)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsISupports> notResource = do_CreateInstance(NS_SUPPORTS_CSTRING_CONTRACTID);
  EXPECT_EQ(mProperties->Set("second", notResource), NS_NOINTERFACE);
  // Starts as true, so the false expected below can only come from Has writing it.
  PRBool has = PR_TRUE;
  ASSERT_EQ(mProperties->Has("second", &has), NS_OK);
  EXPECT_FALSE(has) << "a refused value changes nothing";
  ASSERT_EQ(mProperties->Has("first", &has), NS_OK);
  EXPECT_TRUE(has);
  ASSERT_EQ(mProperties->Undefine("first"), NS_OK);
  ASSERT_EQ(mProperties->Has("first", &has), NS_OK);
  EXPECT_FALSE(has);
  PRUint32 count = 0;
  char** keys = nullptr;
  // The call is refused, so no key array is handed out and there is nothing to free.
  EXPECT_EQ(mProperties->GetKeys(&count, &keys), NS_ERROR_NOT_IMPLEMENTED);
}

}  // namespace
