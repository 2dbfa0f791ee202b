// The product URI's grammar: URI texts and what they parse into.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "module/ovModuleFactory.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIURI.h"
#include "nsNetCID.h"
#include "ovIURI.h"
#include "protocol/src/ovURI.h"

namespace {

// Checks how ovURI splits a product URI into a resource and key/value pairs, and how it answers as
// an nsIURI. Each case creates URIs through the component manager, calls Init with a text and
// reads the parts back through the getters. Init may fail and still leave the parts read so far,
// so the table compares resource and pairs after failures too. The lookup case covers keys, index
// bounds and a second Init; the last one covers the calls before Init, comparison, cloning and
// object identity.
class ProductURITest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const xmltest::ModuleRow kRows[] = {
        {15, ovLexicalAnalyzerConstructor},
        {119, ovModuleConstruct<ovURI, false>},
    };
    ASSERT_EQ(xmltest::RegisterModuleRows(kRows), NS_OK);
  }

  static nsCOMPtr<ovIURI> NewURI() {
    nsresult rv;
    nsCOMPtr<ovIURI> uri = do_CreateInstance(OV_URI_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return uri;
  }

  // Reads pairs by index until a key is refused, so it relies on GetQueryKey failing just past the
  // last pair. It works after a failed Init as well and then gives the pairs read before the
  // error.
  static std::vector<std::pair<std::string, std::string>> Pairs(ovIURI* aURI) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (PRInt32 i = 0;; ++i) {
      nsCString key, value;
      if (NS_FAILED(aURI->GetQueryKey(i, key))) break;
      EXPECT_EQ(aURI->GetQueryValue(i, value), NS_OK);
      pairs.emplace_back(key.Storage(), value.Storage());
    }
    return pairs;
  }
};

// The resource and pairs are expected values for failing texts too, not just for those that parse.
struct SpecCase {
  const char* text;
  nsresult result;
  const char* resource;
  std::vector<std::pair<std::string, std::string>> pairs;
};

TEST_F(ProductURITest, SpecsParseIntoTheResourceAndItsPairs) {
  // One or two slashes after the scheme are dropped, a third is an error. The first "?" starts the
  // query, later ones belong to the value, so "a?x=1?y=2" gives x the value "1?y=2". Values stay
  // as written: "%20" is not decoded. A text without a resource, such as "ovelandi:", gives an
  // empty one, without the scheme. In "a?x=1&y=" the pair x is complete and stays, while y has no
  // value and is left out.
  const SpecCase cases[] = {
      {"ovelandi:", NS_OK, "", {}},
      {"ovelandi:12:0:345", NS_OK, "ovelandi:12:0:345", {}},
      {"ovelandi:peer:7:abc", NS_OK, "ovelandi:peer:7:abc", {}},
      {"ovelandi://status", NS_OK, "ovelandi:status", {}},
      {"ovelandi:/status", NS_OK, "ovelandi:status", {}},
      {"ovelandi:///status", NS_ERROR_MALFORMED_URI, "", {}},
      {"ovelandi:status?x=1", NS_OK, "ovelandi:status", {{"x", "1"}}},
      {"ovelandi:fileThumbnail?url=file:///home/u/a%20b.png&width=100&height=75",
       NS_OK,
       "ovelandi:fileThumbnail",
       {{"url", "file:///home/u/a%20b.png"}, {"width", "100"}, {"height", "75"}}},
      {"ovelandi:1:2:3?load=raw", NS_OK, "ovelandi:1:2:3", {{"load", "raw"}}},
      {"ovelandi:1:2:3?load=raw&property=Name", NS_OK, "ovelandi:1:2:3", {{"load", "raw"}, {"property", "Name"}}},
      // A value holds anything but "&".
      {"ovelandi:a?v=x=y?z:w/p%25.q", NS_OK, "ovelandi:a", {{"v", "x=y?z:w/p%25.q"}}},
      {"ovelandi:?load=raw", NS_OK, "", {{"load", "raw"}}},
      {"ovelandi:a?k2=v", NS_OK, "ovelandi:a", {{"k2", "v"}}},
      // What came before an error stays.
      {"ovelandi:a?x=1&y=", NS_ERROR_MALFORMED_URI, "ovelandi:a", {{"x", "1"}}},
      {"ovelandi:a?x=1&", NS_ERROR_MALFORMED_URI, "ovelandi:a", {{"x", "1"}}},
      {"ovelandi:a?x=", NS_ERROR_MALFORMED_URI, "ovelandi:a", {}},
      {"ovelandi:a?x", NS_ERROR_MALFORMED_URI, "ovelandi:a", {}},
      {"ovelandi:a?2x=1", NS_ERROR_MALFORMED_URI, "ovelandi:a", {}},
      {"ovelandi:a?=1", NS_ERROR_MALFORMED_URI, "ovelandi:a", {}},
      {"ovelandi:a b", NS_ERROR_MALFORMED_URI, "ovelandi:a", {}},
      {"ovelandi:a?x=1 2", NS_ERROR_MALFORMED_URI, "ovelandi:a", {{"x", "1"}}},
      {"ovelandi:a/b", NS_ERROR_MALFORMED_URI, "ovelandi:a", {}},
      {"ovelandi:a?x=1?y=2", NS_OK, "ovelandi:a", {{"x", "1?y=2"}}},
      {"ovelandi:a#frag", NS_ERROR_MALFORMED_URI, "ovelandi:a", {}},
      {"no scheme", NS_ERROR_MALFORMED_URI, "", {}},
  };
  for (const SpecCase& c : cases) {
    // A new object per text, so nothing left by the row before can pass for a result of this one.
    nsCOMPtr<ovIURI> uri = NewURI();
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->Init(nsCString(c.text)), c.result) << c.text;
    nsCString resource;
    EXPECT_EQ(uri->GetResourceURI(resource), NS_OK);
    EXPECT_STREQ(resource.get(), c.resource) << c.text;
    EXPECT_EQ(Pairs(uri), c.pairs) << c.text;
  }
}

TEST_F(ProductURITest, QueryLookupsAndTheirBounds) {
  nsCOMPtr<ovIURI> uri = NewURI();
  ASSERT_EQ(uri->Init(NS_LITERAL_CSTRING("ovelandi:a?k=first&other=x&k=second")), NS_OK);
  nsCString value;
  ASSERT_EQ(uri->GetQueryValueByKey(NS_LITERAL_CSTRING("k"), value), NS_OK);
  // A repeated key gives its first value; the second pair can still be reached by index, as index
  // 2 shows below.
  EXPECT_STREQ(value.get(), "first");
  // Keys are compared with case.
  EXPECT_EQ(uri->GetQueryValueByKey(NS_LITERAL_CSTRING("K"), value), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(uri->GetQueryValueByKey(NS_LITERAL_CSTRING("missing"), value), NS_ERROR_INVALID_ARG);
  // Three pairs make 0 to 2 valid. The index is signed, so -1 has to be refused as well as 3, the
  // first one past the end.
  for (PRInt32 index : {-1, 3, 100}) {
    EXPECT_EQ(uri->GetQueryKey(index, value), NS_ERROR_INVALID_ARG) << index;
    EXPECT_EQ(uri->GetQueryValue(index, value), NS_ERROR_INVALID_ARG) << index;
  }
  ASSERT_EQ(uri->GetQueryKey(2, value), NS_OK);
  EXPECT_STREQ(value.get(), "k");
  // A new Init starts over.
  ASSERT_EQ(uri->Init(NS_LITERAL_CSTRING("ovelandi:b")), NS_OK);
  EXPECT_EQ(uri->GetQueryKey(0, value), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(uri->GetResourceURI(value), NS_OK);
  EXPECT_STREQ(value.get(), "ovelandi:b");
}

TEST_F(ProductURITest, TheURIAnswersAsItsSimpleURI) {
  nsCOMPtr<ovIURI> fresh = NewURI();
  // The interface is there before Init, but without a parsed text its calls fail with an error
  // instead of crashing.
  nsCOMPtr<nsIURI> before = do_QueryInterface(fresh);
  ASSERT_TRUE(before);
  nsCString text;
  EXPECT_EQ(before->GetSpec(text), NS_ERROR_NULL_POINTER);
  nsCOMPtr<nsIURI> clone;
  EXPECT_EQ(before->Clone(getter_AddRefs(clone)), NS_ERROR_NULL_POINTER);

  const char kText[] = "ovelandi:1:2:3?load=raw";
  nsCOMPtr<ovIURI> first = NewURI();
  nsCOMPtr<ovIURI> second = NewURI();
  ASSERT_EQ(first->Init(NS_LITERAL_CSTRING(kText)), NS_OK);
  ASSERT_EQ(second->Init(NS_LITERAL_CSTRING(kText)), NS_OK);
  nsCOMPtr<nsIURI> a = do_QueryInterface(first);
  nsCOMPtr<nsIURI> b = do_QueryInterface(second);
  ASSERT_EQ(a->GetSpec(text), NS_OK);
  EXPECT_STREQ(text.get(), kText);
  ASSERT_EQ(a->GetScheme(text), NS_OK);
  EXPECT_STREQ(text.get(), "ovelandi");
  ASSERT_EQ(a->GetPath(text), NS_OK);
  // The path is everything after the scheme's colon, query included.
  EXPECT_STREQ(text.get(), "1:2:3?load=raw");
  PRBool equal = PR_FALSE;
  ASSERT_EQ(a->Equals(b, &equal), NS_OK);
  EXPECT_TRUE(equal);
  nsCOMPtr<ovIURI> other = NewURI();
  // Differs from the first in the query alone, so equality has to cover the whole text and not
  // just the resource.
  ASSERT_EQ(other->Init(NS_LITERAL_CSTRING("ovelandi:1:2:3?load=preview")), NS_OK);
  nsCOMPtr<nsIURI> c = do_QueryInterface(other);
  ASSERT_EQ(a->Equals(c, &equal), NS_OK);
  EXPECT_FALSE(equal);
  ASSERT_EQ(a->Clone(getter_AddRefs(clone)), NS_OK);
  ASSERT_EQ(clone->GetSpec(text), NS_OK);
  EXPECT_STREQ(text.get(), kText);
  PRInt32 port = 0;
  EXPECT_NE(a->GetPort(&port), NS_OK);
  nsCOMPtr<nsISupports> asSupports = do_QueryInterface(first);
  nsCOMPtr<nsISupports> viaURI = do_QueryInterface(a);
  // COM identity: asking any interface of an object for nsISupports must give the same pointer.
  // The nsIURI side therefore has to answer as the product URI, not as an object of its own.
  EXPECT_EQ(asSupports.get(), viaURI.get());
}

}  // namespace
