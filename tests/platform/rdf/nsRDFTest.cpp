/*
 * Exercises the RDF service and the in-memory data source through their XPCOM interfaces. The
 * fixture fetches the service and creates a store before a test body runs; its helpers turn plain
 * strings into nodes and enumerators back into strings, so expectations can be written as lists.
 * One test compares nodes with each other. The other asserts a few statements, queries the store
 * by source, arc and target, then removes one statement and queries again.
 */
#include "IoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIRDFDataSource.h"
#include "nsIRDFService.h"
#include "nsISimpleEnumerator.h"
#include "nsMemory.h"

namespace {

class RDFTest : public ::testing::Test {
 protected:
  // The service is fetched with do_GetService but the store is made with do_CreateInstance, so a
  // test does not see statements asserted by another one.
  void SetUp() override {
    mRDF = do_GetService(NS_RDFSERVICE_CONTRACTID);
    ASSERT_TRUE(mRDF);
    mStore = do_CreateInstance(NS_INMEMORYDATASOURCE_CONTRACTID);
    ASSERT_TRUE(mStore);
  }
  nsCOMPtr<nsIRDFResource> Resource(const char* aURI) {
    // EXPECT is used because ASSERT returns without a value and would not compile in a function
    // that returns a pointer. If the call fails, the test goes on with whatever is in r.
    nsCOMPtr<nsIRDFResource> r;
    EXPECT_EQ(mRDF->GetResource(nsCString(aURI), getter_AddRefs(r)), NS_OK);
    return r;
  }
  nsCOMPtr<nsIRDFNode> Literal(const char16_t* aText) {
    nsCOMPtr<nsIRDFLiteral> l;
    EXPECT_EQ(mRDF->GetLiteral(reinterpret_cast<const PRUnichar*>(aText), getter_AddRefs(l)), NS_OK);
    return nsCOMPtr<nsIRDFNode>(l.get());
  }
  // Drains the enumerator into strings. Resources come out bare and literals in double quotes, so
  // the resource urn:a and a literal of the same text stay distinguishable. An element that is
  // neither is skipped.
  static std::vector<std::string> Uris(nsISimpleEnumerator* aEnumerator) {
    std::vector<std::string> out;
    PRBool more = PR_FALSE;
    while (NS_SUCCEEDED(aEnumerator->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> element;
      aEnumerator->GetNext(getter_AddRefs(element));
      nsCOMPtr<nsIRDFResource> resource = do_QueryInterface(element);
      nsCOMPtr<nsIRDFLiteral> literal = do_QueryInterface(element);
      if (resource) {
        // GetValueConst lends a pointer that is not freed here, so the text is copied into out
        // while resource still holds the node.
        const char* uri = nullptr;
        resource->GetValueConst(&uri);
        out.push_back(uri);
      } else if (literal) {
        const PRUnichar* text = nullptr;
        literal->GetValueConst(&text);
        out.push_back("\"" + NS_ConvertUTF16toUTF8(text).Storage() + "\"");
      }
    }
    return out;
  }
  nsCOMPtr<nsIRDFService> mRDF;
  nsCOMPtr<nsIRDFDataSource> mStore;
};

TEST_F(RDFTest, NodesCompareByValue) {
  nsCOMPtr<nsIRDFResource> a = Resource("urn:a"), a2 = Resource("urn:a"), b = Resource("urn:b");
  nsCOMPtr<nsIRDFNode> text = Literal(u"urn:a"), text2 = Literal(u"urn:a");
  struct Case {
    nsIRDFNode* left;
    nsIRDFNode* right;
    bool equal;
  } cases[] = {{a, a2, true}, {a, b, false}, {text, text2, true}, {a, text, false}, {text, a, false}};
  for (const Case& c : cases) {
    // Starts at the opposite of the expected answer, so a call that returned NS_OK without writing
    // its result would fail the check.
    PRBool equal = !c.equal;
    ASSERT_EQ(c.left->EqualsNode(c.right, &equal), NS_OK);
    EXPECT_EQ(bool(equal), c.equal);
  }
  PRBool same = PR_FALSE;
  ASSERT_EQ(a->EqualsString("urn:a", &same), NS_OK);
  EXPECT_TRUE(same);
  char* copy = nullptr;
  // Unlike GetValueConst, GetValue hands over a buffer that the caller releases with
  // nsMemory::Free.
  ASSERT_EQ(a->GetValue(&copy), NS_OK);
  EXPECT_STREQ(copy, "urn:a");
  nsMemory::Free(copy);
  nsCOMPtr<nsISupports> delegate;
  EXPECT_EQ(a->GetDelegate("resource", NS_GET_IID(nsISupports), getter_AddRefs(delegate)), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIRDFResource> empty;
  EXPECT_EQ(mRDF->GetResource(nsCString(""), getter_AddRefs(empty)), NS_ERROR_INVALID_ARG);
}

TEST_F(RDFTest, InMemoryStatements) {
  nsCOMPtr<nsIRDFResource> s = Resource("urn:s"), p = Resource("urn:p"), q = Resource("urn:q"), o = Resource("urn:o");
  ASSERT_EQ(mStore->Assert(s, p, Literal(u"one"), PR_TRUE), NS_OK);
  ASSERT_EQ(mStore->Assert(s, p, Literal(u"two"), PR_TRUE), NS_OK);
  ASSERT_EQ(mStore->Assert(s, p, Literal(u"one"), PR_TRUE), NS_OK);  // no second copy
  ASSERT_EQ(mStore->Assert(s, q, o, PR_TRUE), NS_OK);

  // Found through equal nodes made apart from the ones asserted.
  nsCOMPtr<nsIRDFNode> target;
  ASSERT_EQ(mStore->GetTarget(Resource("urn:s"), Resource("urn:p"), PR_TRUE, getter_AddRefs(target)), NS_OK);
  PRBool equal = PR_FALSE;
  target->EqualsNode(Literal(u"one"), &equal);
  EXPECT_TRUE(equal);
  // Nothing was asserted with a false truth value, so there is no match, and target, which held
  // "one" until now, must end up null.
  EXPECT_EQ(mStore->GetTarget(s, p, PR_FALSE, getter_AddRefs(target)), NS_RDF_NO_VALUE);
  EXPECT_FALSE(target);
  EXPECT_EQ(mStore->GetTarget(o, p, PR_TRUE, getter_AddRefs(target)), NS_RDF_NO_VALUE);

  nsCOMPtr<nsISimpleEnumerator> e;
  ASSERT_EQ(mStore->GetTargets(s, p, PR_TRUE, getter_AddRefs(e)), NS_OK);
  // Targets come back in the order they were asserted, and the repeated "one" appears once.
  EXPECT_EQ(Uris(e), (std::vector<std::string>{"\"one\"", "\"two\""}));
  ASSERT_EQ(mStore->ArcLabelsOut(s, getter_AddRefs(e)), NS_OK);
  EXPECT_EQ(Uris(e), (std::vector<std::string>{"urn:p", "urn:q"}));
  ASSERT_EQ(mStore->ArcLabelsIn(o, getter_AddRefs(e)), NS_OK);
  EXPECT_EQ(Uris(e), (std::vector<std::string>{"urn:q"}));
  ASSERT_EQ(mStore->GetAllResources(getter_AddRefs(e)), NS_OK);
  // p and q occur just as arcs and the literals are not resources, which leaves the source s and
  // the target o.
  EXPECT_EQ(Uris(e), (std::vector<std::string>{"urn:s", "urn:o"}));
  nsCOMPtr<nsIRDFResource> source;
  ASSERT_EQ(mStore->GetSource(q, Resource("urn:o"), PR_TRUE, getter_AddRefs(source)), NS_OK);
  PRBool sameSource = PR_FALSE;
  source->EqualsNode(s, &sameSource);
  EXPECT_TRUE(sameSource);
  ASSERT_EQ(mStore->GetSources(p, Literal(u"two"), PR_TRUE, getter_AddRefs(e)), NS_OK);
  EXPECT_EQ(Uris(e), (std::vector<std::string>{"urn:s"}));

  PRBool has = PR_FALSE;
  ASSERT_EQ(mStore->HasAssertion(s, p, Literal(u"two"), PR_TRUE, &has), NS_OK);
  EXPECT_TRUE(has);
  ASSERT_EQ(mStore->HasArcOut(s, q, &has), NS_OK);
  EXPECT_TRUE(has);
  // has is still true from the check before, so false must really be written: the one arc into o
  // is q.
  ASSERT_EQ(mStore->HasArcIn(o, p, &has), NS_OK);
  EXPECT_FALSE(has);

  ASSERT_EQ(mStore->Unassert(s, p, Literal(u"one")), NS_OK);
  // Removing a statement that is not there succeeds and leaves the others alone.
  ASSERT_EQ(mStore->Unassert(s, p, Literal(u"absent")), NS_OK);
  ASSERT_EQ(mStore->GetTargets(s, p, PR_TRUE, getter_AddRefs(e)), NS_OK);
  EXPECT_EQ(Uris(e), (std::vector<std::string>{"\"two\""}));
  EXPECT_EQ(mStore->Change(s, p, Literal(u"two"), Literal(u"three")), NS_ERROR_NOT_IMPLEMENTED);
}

}  // namespace
