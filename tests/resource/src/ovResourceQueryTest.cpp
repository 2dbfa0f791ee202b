// Queries over the application's types: conditions resolved along the
// base chain, LIKE escapes, ordering, metadata subqueries, and the query
// XML that peers exchange (round trip, refusals, bounds, validation).
#include <gtest/gtest.h>

#include <string>

#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIResourceQuery.h"
#include "ovIXmlChildList.h"

namespace {

using corevalues::HaveProgram;

// The type descriptions are set up once and shared through sManager, while each test makes its own
// queries. Root and Describe turn a query's clause tree into one line of text that tests can
// compare.
class ResourceQueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(restest::RegisterResourceRows(), NS_OK);
    sDirs = new restest::Directories();
    // The service the queries find types through.
    nsCOMPtr<ovIResourceDescManager> probe;
    ASSERT_EQ(sDirs->NewManager(probe), NS_OK);
    sManager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    ASSERT_TRUE(sManager);
  }
  // The manager is released before the directories object is deleted, so the fixture holds no
  // manager once the directories are gone.
  static void TearDownTestSuite() {
    sManager = nullptr;
    delete sDirs;
  }
  // A null aType leaves the query without an item type. Reading XML needs such a query, because
  // FromXml takes the type from the document and refuses a query that has been read into before.
  static nsCOMPtr<ovIResourceQuery> NewQuery(const char* aType) {
    nsCOMPtr<ovIResourceQuery> query = xmltest::Create<ovIResourceQuery>(OV_RESOURCEQUERY_CONTRACTID);
    if (aType) {
      EXPECT_EQ(query->SetItemDesc(restest::Desc(sManager, aType)), NS_OK);
    }
    return query;
  }
  // Returns the query's own root clause, not a copy: what one call adds is seen through the next.
  // It expects success, so a query without an item type has to call GetRootClause directly.
  static nsCOMPtr<ovIQueryClause> Root(ovIResourceQuery* aQuery) {
    nsCOMPtr<ovIQueryClause> root;
    EXPECT_EQ(aQuery->GetRootClause(getter_AddRefs(root)), NS_OK);
    return root;
  }
  static restest::Directories* sDirs;
  static nsCOMPtr<ovIResourceDescManager> sManager;
};

restest::Directories* ResourceQueryTest::sDirs = nullptr;
nsCOMPtr<ovIResourceDescManager> ResourceQueryTest::sManager;

// A null type gives an empty name, which Describe shows as "[]" instead of failing.
std::string TypeName(nsISchemaComplexType* aType) {
  nsString name;
  if (aType) aType->GetName(name);
  return NS_ConvertUTF16toUTF8(name).get();
}

// "name op value [declaring type]" per condition, "or(...|...)" per
// or-condition, in order.
std::string Describe(ovIQueryClause* aClause) {
  // Calls itself for both sides of an or-condition, so nesting shows up as "or(... | or(... |
  // ...))". Operators are printed as numbers, for example "Width 1 640 [Image]" for an equality.
  // The text keeps the enumeration order, and tests rely on that when they compare two queries.
  std::string out;
  nsCOMPtr<nsISimpleEnumerator> conditions;
  aClause->GetConditions(getter_AddRefs(conditions));
  PRBool more = PR_FALSE;
  // An enumerator error ends the loop just as the end of the list does.
  while (NS_SUCCEEDED(conditions->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    conditions->GetNext(getter_AddRefs(next));
    if (!out.empty()) out += "; ";
    // An entry is told apart by the interface it answers to: first a single condition, then an
    // or-condition.
    if (nsCOMPtr<ovIQueryCondition> c = do_QueryInterface(next)) {
      nsCOMPtr<nsISchemaElement> element;
      c->GetElement(getter_AddRefs(element));
      nsString name;
      element->GetName(name);
      PRUint16 op = 0;
      c->GetOperator(&op);
      nsCString value;
      c->GetValue(value);
      nsCOMPtr<nsISchemaComplexType> declaring;
      c->GetDeclaringType(getter_AddRefs(declaring));
      out += std::string(NS_ConvertUTF16toUTF8(name).get()) + " " + std::to_string(op) + " " + value.get() + " [" +
             TypeName(declaring) + "]";
    } else if (nsCOMPtr<ovIQueryOrCondition> o = do_QueryInterface(next)) {
      nsCOMPtr<ovIQueryClause> c1, c2;
      o->GetClause1(getter_AddRefs(c1));
      o->GetClause2(getter_AddRefs(c2));
      out += "or(" + Describe(c1) + " | " + Describe(c2) + ")";
    }
  }
  return out;
}

TEST_F(ResourceQueryTest, ConditionsResolveAlongTheBaseChainAndEscapeForLike) {
  nsCOMPtr<ovIResourceQuery> query = NewQuery("Image");
  nsCOMPtr<ovIQueryClause> root = Root(query);
  PRBool empty = PR_FALSE;
  ASSERT_EQ(root->IsEmpty(&empty), NS_OK);
  EXPECT_TRUE(empty) << "no conditions: every resource of the type";
  struct Row {
    const char* name;
    const char* value;
    bool escaped;
    nsresult result;
  };
  // Image declares Width itself, while Hash is found on File and Name on Resource further up the
  // chain. The value a\b%c_d must be stored as a\\b\%c\_d so that LIKE matches those characters
  // literally. A property that no type in the chain declares is refused.
  const Row kRows[] = {
      {"Width", "640", false, NS_OK},
      {"Hash", "abc", false, NS_OK},
      {"Name", "a\\b%c_d", true, NS_OK},
      {"Name", "plain", true, NS_OK},
      {"Name", "", true, NS_OK},
      {"NoSuchProperty", "x", false, NS_ERROR_NOT_AVAILABLE},
  };
  for (const Row& row : kRows) {
    const nsresult rv = row.escaped ? root->AddEscapedCondition(nsCString(row.name), OV_QUERY_LIKE, nsCString(row.value))
                                    : root->AddCondition(nsCString(row.name), OV_QUERY_EQUAL, nsCString(row.value));
    // Only success or failure is compared here, not the exact code in the row.
    EXPECT_EQ(NS_SUCCEEDED(rv), NS_SUCCEEDED(row.result)) << row.name;
  }
  // The value does not fit 32 bits, so a narrowing on the way to its decimal text would show in
  // the description below.
  ASSERT_EQ(root->AddInt64Condition(nsCString("Size"), OV_QUERY_GREATER, 1234567890123LL), NS_OK);
  // Six conditions are expected from six rows and the Size call, since the refused NoSuchProperty
  // must leave nothing behind. The two blanks after the last "Name 7" surround the empty value.
  EXPECT_EQ(Describe(root),
            "Width 1 640 [Image]; Hash 1 abc [File]; Name 7 a\\\\b\\%c\\_d [Resource]; Name 7 plain [Resource]; "
            "Name 7  [Resource]; Size 3 1234567890123 [File]");
}

TEST_F(ResourceQueryTest, MetadataSubqueriesOrderingAndPaging) {
  nsCOMPtr<ovIResourceQuery> query = NewQuery("File");
  nsCOMPtr<ovIQueryClause> metadata;
  ASSERT_EQ(Root(query)->CreateMetadataSubquery(getter_AddRefs(metadata)), NS_OK);
  nsCOMPtr<nsISchemaComplexType> type;
  ASSERT_EQ(metadata->GetComplexType(getter_AddRefs(type)), NS_OK);
  EXPECT_EQ(TypeName(type), "File_Metadata");
  ASSERT_EQ(metadata->AddCondition(nsCString("ReceiveStatus"), OV_QUERY_EQUAL, nsCString("2048")), NS_OK);
  ASSERT_EQ(metadata->AddCondition(nsCString("New"), OV_QUERY_EQUAL, nsCString("1")), NS_OK);
  // Metadata types have a base chain of their own: ReceiveStatus is declared by File_Metadata, but
  // New is found on Resource_Metadata.
  EXPECT_EQ(Describe(metadata), "ReceiveStatus 1 2048 [File_Metadata]; New 1 1 [Resource_Metadata]");
  // A metadata type is no description: it has no metadata of its own.
  nsCOMPtr<ovIQueryClause> none;
  EXPECT_EQ(metadata->CreateMetadataSubquery(getter_AddRefs(none)), NS_NOINTERFACE);
  PRBool empty = PR_TRUE;
  ASSERT_EQ(Root(query)->IsEmpty(&empty), NS_OK);
  // The root has no condition of its own, yet the subquery counts as content.
  EXPECT_FALSE(empty);

  // Orderings keep the order in which they were added, so this one is index 0 and Size is index 1.
  ASSERT_EQ(query->AddOrdering(nsCString("_Resource.Name"), OV_QUERY_DESCENDING), NS_OK);
  ASSERT_EQ(query->AddOrdering(nsCString("_File.Size"), 1), NS_OK);
  PRUint32 count = 0;
  ASSERT_EQ(query->GetOrderingCount(&count), NS_OK);
  ASSERT_EQ(count, 2u);
  PRUint16 direction = 0;
  nsCString term;
  ASSERT_EQ(query->GetOrdering(0, &direction, term), NS_OK);
  EXPECT_EQ(direction, OV_QUERY_DESCENDING);
  EXPECT_STREQ(term.get(), "_Resource.Name");
  // Index 2 equals the count and is the first one out of range.
  EXPECT_EQ(query->GetOrdering(2, &direction, term), NS_ERROR_NOT_AVAILABLE);
  // The index is valid here, so the refusal comes from the null out pointer alone.
  EXPECT_EQ(query->GetOrdering(0, nullptr, term), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(query->SetOffset(20), NS_OK);
  ASSERT_EQ(query->SetLimit(10), NS_OK);
  PRUint32 offset = 0, limit = 0;
  query->GetOffset(&offset);
  query->GetLimit(&limit);
  EXPECT_EQ(offset, 20u);
  EXPECT_EQ(limit, 10u);

  // A new item type starts over with an empty clause.
  ASSERT_EQ(query->SetItemDesc(restest::Desc(sManager, "Image")), NS_OK);
  ASSERT_EQ(Root(query)->IsEmpty(&empty), NS_OK);
  EXPECT_TRUE(empty);
}

TEST_F(ResourceQueryTest, AQueryWithoutItemTypeRefusesClauseWork) {
  nsCOMPtr<ovIResourceQuery> query = NewQuery(nullptr);
  nsCOMPtr<ovIQueryClause> root;
  // The missing item type is reported with a different code here than by ToXml and CreateClause
  // below, so callers cannot test for one code only.
  EXPECT_EQ(query->GetRootClause(getter_AddRefs(root)), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIXmlDocument> document;
  EXPECT_EQ(query->ToXml(getter_AddRefs(document)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(query->CreateClause(getter_AddRefs(root)), NS_ERROR_NOT_INITIALIZED);
}

// The query with a condition and an or-condition, written, sent as bytes,
// and read back.
TEST_F(ResourceQueryTest, XmlRoundTripKeepsTheConditionsInOrder) {
  nsCOMPtr<ovIResourceQuery> query = NewQuery("File");
  nsCOMPtr<ovIQueryClause> root = Root(query);
  // The value is stored in its escaped form. Reading the document back must not escape it a second
  // time, which would double the backslashes and break the comparison with expected.
  ASSERT_EQ(root->AddEscapedCondition(nsCString("Name"), OV_QUERY_LIKE, nsCString("a\\b%c_d")), NS_OK);
  nsCOMPtr<ovIQueryClause> c1, c2, inner1, inner2;
  ASSERT_EQ(query->CreateClause(getter_AddRefs(c1)), NS_OK);
  ASSERT_EQ(query->CreateClause(getter_AddRefs(c2)), NS_OK);
  ASSERT_EQ(query->CreateClause(getter_AddRefs(inner1)), NS_OK);
  ASSERT_EQ(query->CreateClause(getter_AddRefs(inner2)), NS_OK);
  // The value holds markup characters, which have to be escaped in the document and come back as
  // they were.
  ASSERT_EQ(c1->AddCondition(nsCString("Hash"), OV_QUERY_EQUAL, nsCString("x<&y")), NS_OK);
  ASSERT_EQ(inner1->AddCondition(nsCString("Size"), OV_QUERY_LESS, nsCString("10")), NS_OK);
  ASSERT_EQ(inner2->AddCondition(nsCString("Size"), OV_QUERY_GREATER, nsCString("99")), NS_OK);
  // Puts an or-condition inside a clause that itself becomes one side of another, so the round
  // trip covers two levels.
  ASSERT_EQ(c2->AddOrCondition(inner1, inner2), NS_OK);
  // The document keeps the conditions in order and the or-conditions in
  // order, the single ones first.
  ASSERT_EQ(root->AddCondition(nsCString("Version"), OV_QUERY_GREATER_OR_EQUAL, nsCString("0")), NS_OK);
  ASSERT_EQ(root->AddOrCondition(c1, c2), NS_OK);
  query->SetLimit(5);
  query->AddOrdering(nsCString("_Resource.Name"), 1);
  // Taken before ToXml runs, so it describes the query as it was built and would also reveal a
  // change made by writing.
  const std::string expected = Describe(root);

  nsCOMPtr<ovIXmlDocument> document;
  ASSERT_EQ(query->ToXml(getter_AddRefs(document)), NS_OK);
  const std::string bytes = xmltest::Compact(document);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIXmlDocument> parsed = xmltest::Parsed(bytes, &rv);
  ASSERT_EQ(rv, NS_OK) << bytes;
  // Starts without an item type; the check for "File" further down shows that the document
  // supplied it.
  nsCOMPtr<ovIResourceQuery> back = NewQuery(nullptr);
  ASSERT_EQ(back->FromXml(parsed), NS_OK) << bytes;
  EXPECT_EQ(Describe(Root(back)), expected);
  nsCOMPtr<ovIResourceDesc> item;
  ASSERT_EQ(back->GetItemDesc(getter_AddRefs(item)), NS_OK);
  EXPECT_EQ(restest::TypeNameOf(item), "File");
  // Both start at 1, so the zeros expected below must have been written by the getters.
  PRUint32 limit = 1, orderings = 1;
  back->GetLimit(&limit);
  back->GetOrderingCount(&orderings);
  EXPECT_EQ(limit, 0u) << "paging is not written";
  EXPECT_EQ(orderings, 0u);
  // A query can be read into once. A second document would otherwise be mixed with the conditions
  // already there.
  EXPECT_EQ(back->FromXml(parsed), NS_ERROR_ALREADY_INITIALIZED);

  // The checks above need no outside program and have run by now; skipping leaves out only the
  // validation against the schema.
  if (!HaveProgram("test -x /usr/bin/jing") || !HaveProgram("xmllint --version"))
    GTEST_SKIP() << "jing or xmllint missing";
  corevalues::TempDir dir;
  int status = -1;
  // Both validators get the flattened schema instead of Query.rng itself. If the tool fails there
  // is nothing to validate against, hence the fatal check of its status.
  corevalues::Run(std::string("python3 '") + OV_SOURCE_DIR + "/tools/flatten-super' '" + sDirs->Schemas(0) +
                      "/Query.rng' '" + (dir / "flat.rng") + "'",
                  &status);
  ASSERT_EQ(status, 0);
  corevalues::WriteFile(dir / "query.xml", bytes);
  // The status of this pipeline is that of grep, which is 1 when no line is left over. The verdict
  // is therefore the remaining text: jing prints nothing for a valid document.
  std::string said = corevalues::Run("jing '" + (dir / "flat.rng") + "' '" + (dir / "query.xml") + "' 2>&1 | grep -v warning", &status);
  EXPECT_EQ(said, "") << bytes;
  // Here the exit status decides, because xmllint also prints a line when the document is valid.
  said = corevalues::Run("xmllint --noout --relaxng '" + (dir / "flat.rng") + "' '" + (dir / "query.xml") + "' 2>&1",
                         &status);
  EXPECT_EQ(status, 0) << said << bytes;
}

// Builds an equality condition (operator 1) with the value "v". The arguments go in without
// escaping, so they must not hold markup characters. Passing another namespace makes a condition
// that FromXml refuses.
std::string ConditionXml(const char* aName, const char* aNamespace = OV_RESOURCE_NS) {
  return std::string("<QueryCondition><Name>") + aName + "</Name><Operator>1</Operator><Namespace>" + aNamespace +
         "</Namespace><Value>v</Value></QueryCondition>";
}

// The default namespace on the root also covers the children passed in, so they need no
// declaration of their own. The item type is File throughout, which is why the conditions use
// names such as Name and Hash.
std::string QueryXml(const std::string& aChildren) {
  return "<Query xmlns=\"" OV_RESOURCE_NS "\"><ItemNamespace>" OV_RESOURCE_NS
         "</ItemNamespace><ItemName>File</ItemName>" +
         aChildren + "</Query>";
}

// Each turn wraps what is there as the first clause of a new or-condition and adds one condition
// as the second. Depth 1 gives one or-condition with two conditions; depth d gives d or-conditions
// and d + 1 conditions.
std::string Nested(int aDepth) {
  std::string inner = ConditionXml("Name");
  for (int i = 0; i < aDepth; ++i)
    inner = "<QueryOrCondition><Clause1>" + inner + "</Clause1><Clause2>" + ConditionXml("Hash") +
            "</Clause2></QueryOrCondition>";
  return inner;
}

// Puts aCount equal conditions side by side; duplicates are accepted and each one counts towards
// the bound.
std::string Many(int aCount) {
  std::string all;
  for (int i = 0; i < aCount; ++i) all += ConditionXml("Name");
  return all;
}

// Or-conditions of two empty clauses: each costs the peer a few bytes only.
std::string ManyOr(int aCount) {
  std::string all;
  for (int i = 0; i < aCount; ++i) all += "<QueryOrCondition><Clause1/><Clause2/></QueryOrCondition>";
  return all;
}

// What a peer may send: refused as a whole where it is wrong or too big.
TEST_F(ResourceQueryTest, QueryXmlFromPeersIsCheckedAndBounded) {
  struct Row {
    const char* name;
    std::string children;
    nsresult result;
  };
  // Conditions and or-conditions share one bound, wherever they stand. Nested(1) holds one
  // or-condition and two conditions, so OV_QUERY_MAX_CONDITIONS - 2 more make a total of one too
  // many. A nesting of d adds up to 2d + 1 entries, so the nesting rows test the depth only while
  // that sum stays within the condition bound.
  const Row kRows[] = {
      {"nesting at the bound", Nested(OV_QUERY_MAX_OR_NESTING), NS_OK},
      {"nesting past the bound", Nested(OV_QUERY_MAX_OR_NESTING + 1), NS_ERROR_FAILURE},
      {"conditions at the bound", Many(OV_QUERY_MAX_CONDITIONS), NS_OK},
      {"conditions past the bound", Many(OV_QUERY_MAX_CONDITIONS + 1), NS_ERROR_FAILURE},
      {"or-conditions at the bound", ManyOr(OV_QUERY_MAX_CONDITIONS), NS_OK},
      {"or-conditions past the bound", ManyOr(OV_QUERY_MAX_CONDITIONS + 1), NS_ERROR_FAILURE},
      {"conditions and or-conditions past the bound", Many(OV_QUERY_MAX_CONDITIONS) + ManyOr(1), NS_ERROR_FAILURE},
      {"nested or-conditions count too", Many(OV_QUERY_MAX_CONDITIONS - 2) + Nested(1), NS_ERROR_FAILURE},
      {"a condition in another namespace", ConditionXml("Name") + ConditionXml("Hash", "urn:other"),
       NS_ERROR_UNEXPECTED},
      {"an unknown property", ConditionXml("Nothing"), NS_ERROR_NOT_AVAILABLE},
      {"an or-condition without its second clause",
       "<QueryOrCondition><Clause1>" + ConditionXml("Name") + "</Clause1></QueryOrCondition>", NS_ERROR_NOT_AVAILABLE},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    nsresult rv = NS_OK;
    nsCOMPtr<ovIXmlDocument> parsed = xmltest::Parsed(QueryXml(row.children), &rv);
    // The text must parse in each row, so that a refusal comes from the query and not from the XML
    // parser.
    ASSERT_EQ(rv, NS_OK);
    // Each row needs a new query, since one that has been read into refuses the next document.
    nsCOMPtr<ovIResourceQuery> query = NewQuery(nullptr);
    EXPECT_EQ(query->FromXml(parsed), row.result);
  }
  // Conditions read before a refused one stay.
  nsCOMPtr<ovIXmlDocument> parsed = xmltest::Parsed(QueryXml(ConditionXml("Name") + ConditionXml("Hash", "urn:x")));
  nsCOMPtr<ovIResourceQuery> query = NewQuery(nullptr);
  EXPECT_EQ(query->FromXml(parsed), NS_ERROR_UNEXPECTED);
  // A failed read is not undone: the item type and the first condition are in place although
  // FromXml returned an error. Callers must go by the result, not by whether the query looks
  // empty.
  EXPECT_EQ(Describe(Root(query)), "Name 1 v [Resource]");
  // An item type without description fails.
  nsCOMPtr<ovIXmlDocument> unknown = xmltest::Parsed(
      "<Query xmlns=\"" OV_RESOURCE_NS "\"><ItemNamespace>x</ItemNamespace><ItemName>Nothing</ItemName></Query>");
  EXPECT_EQ(NewQuery(nullptr)->FromXml(unknown), NS_ERROR_NOT_AVAILABLE);
}

}  // namespace

#include "ovIXmlSchemaCache.h"

namespace {

// The BitTorrent engine asks for TorrentInfo and BitTorrentStats, types
// without description.
TEST_F(ResourceQueryTest, APlainTypeCanBeTheItemType) {
  nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
  ASSERT_TRUE(cache);
  for (const char* plain : {"TorrentInfo", "BitTorrentStats"}) {
    SCOPED_TRACE(plain);
    nsCOMPtr<nsISchemaElement> element;
    // The type is reached through its global element: the cache finds the element by name and
    // namespace, and the element gives its type.
    ASSERT_EQ(cache->GetElement(NS_ConvertUTF8toUTF16(plain), NS_ConvertUTF8toUTF16(OV_RESOURCE_NS),
                                getter_AddRefs(element)),
              NS_OK);
    ASSERT_TRUE(element);
    nsCOMPtr<nsISchemaType> type;
    ASSERT_EQ(element->GetType(getter_AddRefs(type)), NS_OK);
    nsCOMPtr<nsISchemaComplexType> complexType = do_QueryInterface(type);
    ASSERT_TRUE(complexType);
    nsCOMPtr<ovIResourceQuery> query = NewQuery(nullptr);
    // Takes the place of SetItemDesc, which needs a description that these types do not have.
    ASSERT_EQ(query->SetItemType(complexType), NS_OK);
    nsCOMPtr<ovIResourceDesc> desc;
    ASSERT_EQ(query->GetItemDesc(getter_AddRefs(desc)), NS_OK);
    // GetItemDesc succeeds with a null result here, so callers have to check the pointer as well
    // as the code.
    EXPECT_FALSE(desc);
    ASSERT_EQ(Root(query)->AddCondition(nsCString("InfoHash"), OV_QUERY_EQUAL, nsCString("abc")), NS_OK);
    // Conditions still resolve without a description, and the declaring type is the plain type
    // itself.
    EXPECT_EQ(Describe(Root(query)), std::string("InfoHash 1 abc [") + plain + "]");
    nsCOMPtr<ovIXmlDocument> document;
    ASSERT_EQ(query->ToXml(getter_AddRefs(document)), NS_OK);
    // The written item name has to come from the schema type, as there is no description to take
    // it from.
    EXPECT_NE(xmltest::Compact(document).find(std::string("<ItemName>") + plain + "</ItemName>"), std::string::npos);
  }
}

}  // namespace
