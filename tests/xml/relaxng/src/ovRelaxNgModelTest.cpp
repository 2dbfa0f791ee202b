// Grammar snippets through the real loader and the model each yields: the
// simplification, occurrence bounds, data types, elements and their base
// types, annotations, and the failures with their log lines. Every failed
// load leaves the schema cache without the grammar's namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <future>
#include <string>
#include <vector>

#include "RelaxNgTestSupport.h"
#include "XmlTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "nsIURI.h"
#include "nsIVariant.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIMutablePropertyBag.h"
#include "ovIProxySchemaService.h"
#include "ovIRelaxNgNode.h"
#include "ovXmlErrors.h"

namespace {

using namespace rngtest;

// Most tests build a grammar as text, load it from a temporary file and then look at the model
// from two sides: through the returned grammar, and through the elements that the load put into
// the schema cache. The helpers Top, GroupOf and SimpleOf walk from a cached element to its type
// and group and pass null along. Since the cache is shared by all tests, each case takes its own
// namespace, which is also what lets a failed load be checked for having left nothing behind.
// Later tests replace the plain load with separate Read and Register steps, included files, or an
// annotation handler set on the loader.
class RelaxNgModelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(RegisterRelaxNgRows(), NS_OK); }
};

const std::string kS = "<data type=\"string\"/>";
// The default content is a string data pattern, which makes the element simple-typed; such an
// element is found in its parent's group but not in the cached schema.
std::string El(const std::string& aName, const std::string& aContent = kS) {
  return "<element name=\"" + aName + "\">" + aContent + "</element>";
}
std::string Start(const std::string& aContent) { return "<start>" + aContent + "</start>"; }

struct ModelCase {
  const char* name;
  std::string body;  // inside the grammar element
  nsresult result;
  std::string model;  // the start's content, when the load succeeds
};

TEST_F(RelaxNgModelTest, GrammarSnippetsYieldTheirModel) {
  // In the "bounds" row, optional turns into a choice with empty, which lowers b to [0,1].
  // zeroOrMore becomes a choice of empty and oneOrMore, so c takes its minimum 0 from the choice
  // and its maximum from the repetition, giving [0,u]. oneOrMore alone leaves d at [1,u].
  const std::vector<ModelCase> cases = {
      {"bounds",
       Start(El("r", El("a") + "<optional>" + El("b") + "</optional><zeroOrMore>" + El("c") +
                         "</zeroOrMore><oneOrMore>" + El("d") + "</oneOrMore>")),
       NS_OK,
       "r[1,1]{group(a[1,1]{data:string}, choice(empty, b[0,1]{data:string}), "
       "choice(empty, oneOrMore(c[0,u]{data:string})), oneOrMore(d[1,u]{data:string}))}"},
      {"nested-group-spliced", Start(El("r", "<group>" + El("a") + "<group>" + El("b") + El("c") + "</group></group>")),
       NS_OK, "r[1,1]{group(a[1,1]{data:string}, b[1,1]{data:string}, c[1,1]{data:string})}"},
      {"interleave-kept",
       Start(El("r", "<group>" + El("a") + "<interleave>" + El("b") + El("c") + "</interleave></group>")), NS_OK,
       "r[1,1]{group(a[1,1]{data:string}, interleave(b[1,1]{data:string}, c[1,1]{data:string}))}"},
      {"choice-keeps-one-empty", Start(El("r", "<choice><empty/><empty/>" + El("a") + "</choice>")), NS_OK,
       "r[1,1]{choice(empty, a[0,1]{data:string})}"},
      {"group-drops-empty", Start(El("r", "<group><empty/>" + El("a") + "</group>")), NS_OK,
       "r[1,1]{a[1,1]{data:string}}"},
      {"group-of-empty-fails", Start(El("r", "<group><empty/></group>")), NS_ERROR_FAILURE, ""},
      {"implicit-group-of-element", Start(El("r", El("a") + El("b"))), NS_OK,
       "r[1,1]{group(a[1,1]{data:string}, b[1,1]{data:string})}"},
      {"ref-to-element-stays", Start(El("r", "<ref name=\"A\"/>")) + "<define name=\"A\">" + El("a") + "</define>",
       NS_OK, "r[1,1]{ref:A[1,1]}"},
      {"ref-to-group-replaced",
       Start(El("r", "<ref name=\"G\"/>")) + "<define name=\"G\">" + El("a") + El("b") + "</define>", NS_OK,
       "r[1,1]{group(a[1,1]{data:string}, b[1,1]{data:string})}"},
      {"oneOrMore-of-ref-unbounded",
       Start(El("r", "<oneOrMore><ref name=\"A\"/></oneOrMore>")) + "<define name=\"A\">" + El("a") + "</define>",
       NS_OK, "r[1,1]{oneOrMore(ref:A[1,u])}"},
      {"optional-ref-followed",
       Start(El("r", "<optional><ref name=\"A\"/></optional>")) + "<define name=\"A\">" + El("a") + "</define>",
       NS_OK, "r[1,1]{choice(empty, ref:A[0,1])}"},
      {"second-define-wins",
       Start(El("r", "<ref name=\"A\"/>")) + "<define name=\"A\">" + El("first") + "</define><define name=\"A\">" +
           El("second") + "</define>",
       NS_OK, "r[1,1]{ref:A[1,1]}"},
      {"no-content-element", Start(El("r", "")), NS_OK, "r[1,1]"},
      {"attribute-without-ns", Start(El("r", "<attribute name=\"id\"/>" + El("a"))), NS_OK,
       "r[1,1]{group(@:id, a[1,1]{data:string})}"},
      {"grammar-without-start", "<define name=\"A\">" + El("a") + "</define>", NS_OK, "no start"},
      {"start-with-two-children", "<start>" + El("a") + El("b") + "</start>", NS_ERROR_UNEXPECTED, ""},
      {"start-with-foreign-beside", "<start>" + El("a") + "<x:note/></start>", NS_ERROR_UNEXPECTED, ""},
      {"unknown-tag", Start(El("r", "<value>x</value>")), NS_ERROR_UNEXPECTED, ""},
      {"text-in-element-fails", Start(El("r", "loose text")), NS_NOINTERFACE, ""},
      {"element-only-annotation", Start(El("r", "<x:note/>")), NS_ERROR_FAILURE, ""},
      {"unresolved-ref", Start(El("r", "<ref name=\"Missing\"/>")), NS_ERROR_NOT_AVAILABLE, ""},
      {"element-of-text-fails", Start(El("r", "<text/>")), NS_NOINTERFACE, ""},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name goes into the namespace, so the cache check of a failing row cannot be upset
    // by what another row registered.
    const std::string ns = std::string("urn:t:model:") + c.name;
    nsCOMPtr<ovIRelaxNgGrammar> grammar;
    EXPECT_EQ(LoadText(Grammar(ns, c.body), &grammar), c.result);
    if (NS_SUCCEEDED(c.result)) {
      EXPECT_EQ(DescribeStart(grammar), c.model);
    } else {
      // A failed load must leave the out pointer null, so that no caller can go on with a
      // half-resolved grammar.
      EXPECT_FALSE(grammar);
      EXPECT_FALSE(CachedSchema(ns)) << "a failed load registered its namespace";
    }
  }
}

TEST_F(RelaxNgModelTest, FailuresLogTheirTexts) {
  struct LogCase {
    const char* name;
    std::string text;
    const char* needle;
  };
  // Each row has one defect, and its needle is the part of the log line that names it; where a tag
  // or a reference is at fault, the needle includes its name.
  const std::vector<LogCase> cases = {
      {"unknown", Grammar("urn:t:log:1", Start(El("r", "<list/>"))), "Unknown tag \"list\" in RELAX NG schema"},
      {"no-grammar", std::string("<element xmlns=\"") + kRng + "\" name=\"r\" ns=\"urn:t:log:2\"><empty/></element>",
       "No grammar defined in RELAX NG schema"},
      {"unresolved", Grammar("urn:t:log:3", Start(El("r", "<ref name=\"Nope\"/>"))),
       "Unresolved reference to 'Nope' in RELAX NG schema"},
      {"annotation-only", Grammar("urn:t:log:4", Start(El("r", "<x:only/>"))), "Node contains only annotation"},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Just the fact of failure is checked here; the exact codes for such snippets stand in the
    // table of the model test.
    EXPECT_TRUE(NS_FAILED(LoadText(c.text)));
    EXPECT_FALSE(xmltest::Logged("xml", c.needle).empty()) << c.needle;
  }
  // A document element that needs the namespace in force of a state below it.
  EXPECT_EQ(LoadText(std::string("<choice xmlns=\"") + kRng + "\"><empty/></choice>"), NS_ERROR_NOT_AVAILABLE);
}

// Returns null both when the namespace has no schema and when the schema lacks the element, so it
// also serves to check that something was not registered.
nsCOMPtr<nsISchemaElement> Top(const std::string& aNs, const char* aName) {
  nsCOMPtr<nsISchema> schema = CachedSchema(aNs);
  nsCOMPtr<nsISchemaElement> element;
  if (schema) schema->GetElementByName(NS_ConvertUTF8toUTF16(aName), getter_AddRefs(element));
  return element;
}

// Accepts null and returns null for a simple-typed element, so calls can be nested as
// GroupOf(Top(ns, name)) with one check at the end.
nsCOMPtr<nsISchemaModelGroup> GroupOf(nsISchemaElement* aElement) {
  nsCOMPtr<nsISchemaType> type;
  if (aElement) aElement->GetType(getter_AddRefs(type));
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
  nsCOMPtr<nsISchemaModelGroup> group;
  if (complex) complex->GetModelGroup(getter_AddRefs(group));
  return group;
}

// Searches a group and not the cached schema, because simple-typed elements can be reached only
// through their parent.
nsCOMPtr<nsISchemaSimpleType> SimpleOf(nsISchemaModelGroup* aGroup, const char* aName) {
  nsCOMPtr<nsISchemaElement> element;
  if (aGroup) aGroup->GetElementByName(NS_ConvertUTF8toUTF16(aName), getter_AddRefs(element));
  nsCOMPtr<nsISchemaType> type;
  if (element) element->GetType(getter_AddRefs(type));
  return nsCOMPtr<nsISchemaSimpleType>(do_QueryInterface(type));
}

TEST_F(RelaxNgModelTest, DataPatternsAreBuiltinOrRestrictionTypes) {
  const std::string ns = "urn:t:data";
  // The four children cover a plain data type, one reached through a define, one narrowed by a
  // param, and a type name that does not exist. The last does not make the load fail; its error
  // appears when the type is asked for its builtin number.
  ASSERT_EQ(LoadText(Grammar(ns, Start(El("r", El("i", "<data type=\"int\"/>") + El("s", "<ref name=\"Size\"/>") +
                                                    El("p", "<data type=\"string\"><param name=\"maxLength\">8</param></data>") +
                                                    El("u", "<data type=\"noSuchType\"/>"))) +
                                       "<define name=\"Size\"><data type=\"int\"/></define>")),
            NS_OK);
  nsCOMPtr<nsISchemaModelGroup> group = GroupOf(Top(ns, "r"));
  ASSERT_TRUE(group);
  struct TypeCase {
    const char* element;
    const char* name;
    PRUint16 category;
    PRUint16 builtin;
  };
  // Rows "i" and "s" are both int and expect the same builtin number, but "s" gets its type
  // through the define and therefore carries the name Size. The param turns "p" into a restriction
  // that keeps the name and the number of its base, string.
  for (const TypeCase& c : {TypeCase{"i", "int", nsISchemaSimpleType::SIMPLE_TYPE_BUILTIN, 14},
                            TypeCase{"s", "Size", nsISchemaSimpleType::SIMPLE_TYPE_BUILTIN, 14},
                            TypeCase{"p", "string", nsISchemaSimpleType::SIMPLE_TYPE_RESTRICTION, 2}}) {
    SCOPED_TRACE(c.element);
    nsCOMPtr<nsISchemaSimpleType> type = SimpleOf(group, c.element);
    ASSERT_TRUE(type);
    nsString name;
    type->GetName(name);
    EXPECT_EQ(NS_ConvertUTF16toUTF8(name).Storage(), c.name);
    PRUint16 category = 0;
    type->GetSimpleType(&category);
    EXPECT_EQ(category, c.category);
    nsCOMPtr<nsISchemaBuiltinType> builtin = do_QueryInterface(type);
    PRUint16 number = 0;
    // This is required of every row: a restriction has to answer the builtin interface too, next
    // to the restriction interface checked below.
    ASSERT_TRUE(builtin);
    EXPECT_EQ(builtin->GetBuiltinType(&number), NS_OK);
    EXPECT_EQ(number, c.builtin);
    if (category == nsISchemaSimpleType::SIMPLE_TYPE_RESTRICTION) {
      nsCOMPtr<nsISchemaRestrictionType> restriction = do_QueryInterface(type);
      nsCOMPtr<nsISchemaSimpleType> base;
      ASSERT_TRUE(restriction);
      EXPECT_EQ(restriction->GetBaseType(getter_AddRefs(base)), NS_OK);
      EXPECT_TRUE(base);
    }
  }
  // An unknown type name answers the built-in collection's failure.
  nsCOMPtr<nsISchemaBuiltinType> unknown = do_QueryInterface(SimpleOf(group, "u"));
  ASSERT_TRUE(unknown);
  PRUint16 number = 0;
  // The unknown type still offers the builtin interface, so a caller has to look at the result
  // code and cannot rely on the interface being there.
  EXPECT_TRUE(NS_FAILED(unknown->GetBuiltinType(&number)));
  // Simple-typed elements are not registered; the complex one is.
  EXPECT_FALSE(Top(ns, "i"));
  EXPECT_TRUE(Top(ns, "r"));
}

TEST_F(RelaxNgModelTest, ElementTypesAndSuperBases) {
  const std::string ns = "urn:t:types";
  // Derived refers to Base with a "super" mark, which makes Base's element its base type and not
  // part of its content. Inside the mark it names "by" again, in order to hang a label on it.
  const std::string body =
      Start(El("top", El("wrap", El("inner")) + El("seq", El("a") + El("b")) + El("none", "") +
                          "<ref name=\"Derived\"/>")) +
      "<define name=\"Base\">" + El("base", El("bx") + El("by")) + "</define>" + "<define name=\"Derived\">" +
      El("derived", "<ref name=\"Base\"><e:super><element name=\"by\"><x:label>Why</x:label><empty/></element>"
                    "</e:super></ref>" + El("c")) +
      "</define>";
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  ASSERT_EQ(LoadText(Grammar(ns, body), &grammar), NS_OK);
  // element(element inner) gets a wrapping group, element(group) the group
  // itself, no content an empty group.
  struct GroupCase {
    const char* element;
    PRUint32 particles;
  };
  // "wrap" holds one element and "seq" two, while "none" has no content and still must offer a
  // group, so that callers need no special case for elements without children.
  for (const GroupCase& c : {GroupCase{"wrap", 1}, GroupCase{"seq", 2}, GroupCase{"none", 0}}) {
    SCOPED_TRACE(c.element);
    nsCOMPtr<nsISchemaModelGroup> group = GroupOf(Top(ns, c.element));
    ASSERT_TRUE(group);
    // Starts at a value no row expects; with 0, a call that left it unset would pass for "none".
    PRUint32 count = 99;
    EXPECT_EQ(group->GetParticleCount(&count), NS_OK);
    EXPECT_EQ(count, c.particles);
    PRUint16 compositor = 0;
    group->GetCompositor(&compositor);
    EXPECT_EQ(compositor, nsISchemaModelGroup::COMPOSITOR_SEQUENCE);
  }
  // The "super" base: model group (c), base type the type of Base's element.
  nsCOMPtr<nsISchemaElement> derived = Top(ns, "derived");
  ASSERT_TRUE(derived);
  nsCOMPtr<nsISchemaType> type;
  ASSERT_EQ(derived->GetType(getter_AddRefs(type)), NS_OK);
  nsCOMPtr<nsISchemaComplexType> complex = do_QueryInterface(type);
  ASSERT_TRUE(complex);
  nsCOMPtr<nsISchemaType> baseType;
  // The base type bears the name of the element "base" and not that of the define "Base", which
  // shows that the reference was followed to the element.
  ASSERT_EQ(complex->GetBaseType(getter_AddRefs(baseType)), NS_OK);
  nsString baseName;
  ASSERT_TRUE(baseType);
  baseType->GetName(baseName);
  EXPECT_EQ(NS_ConvertUTF16toUTF8(baseName).Storage(), "base");
  nsCOMPtr<nsISchemaModelGroup> group = GroupOf(derived);
  PRUint32 count = 0;
  group->GetParticleCount(&count);
  // Just c is counted: the marked reference has left the content, and the elements of the base are
  // reached through the base type.
  EXPECT_EQ(count, 1u);
  PRUint32 attributes = 0;
  EXPECT_EQ(complex->GetAttributeCount(&attributes), NS_ERROR_NOT_IMPLEMENTED);
  // The restated element of "super" gave its annotation to the base's by.
  nsCOMPtr<nsISchemaElement> by;
  // The label is written inside Derived but read here from Base's own element, so the annotation
  // was put on the shared declaration and not on a copy.
  GroupOf(Top(ns, "base"))->GetElementByName(NS_ConvertUTF8toUTF16("by"), getter_AddRefs(by));
  nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(by);
  ASSERT_TRUE(annotations);
  nsCString text;
  EXPECT_EQ(annotations->GetAnnotationText(nsCString("urn:x"), nsCString("label"), text), NS_OK);
  EXPECT_EQ(text.Storage(), "Why");
  EXPECT_EQ(annotations->GetAnnotationText(nsCString("urn:x"), nsCString("absent"), text), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(RelaxNgModelTest, SuperBaseFailures) {
  const std::string base = "<define name=\"Base\">" + El("base", El("bx")) + "</define>";
  struct SuperCase {
    const char* name;
    std::string body;
    nsresult result;
    const char* needle;
  };
  // "two-bases" marks two references in one element, "restates-nothing" names an element that Base
  // does not contain, and in "super-cycle" a has the base b while b has the base a, so following
  // the bases would not end.
  const std::vector<SuperCase> cases = {
      {"two-bases",
       Start(El("d", "<ref name=\"Base\"><e:super/></ref><ref name=\"Base\"><e:super/></ref>" + El("c"))) + base,
       NS_ERROR_FAILURE, "Element \"d\" already has base type"},
      {"restates-nothing",
       Start(El("d", "<ref name=\"Base\"><e:super>" + El("nope") + "</e:super></ref>" + El("c"))) + base,
       NS_ERROR_NOT_AVAILABLE, "not found in RELAX NG schema"},
      // A chain of bases that comes back to its start.
      {"super-cycle",
       Start(El("top", "<ref name=\"A\"/>")) + "<define name=\"A\">" +
           El("a", "<ref name=\"B\"><e:super/></ref>" + El("ax")) + "</define><define name=\"B\">" +
           El("b", "<ref name=\"A\"><e:super/></ref>" + El("bx")) + "</define>",
       NS_ERROR_FAILURE, "form a loop"},
  };
  // Each row checks the result code, the log line and the empty cache together, because a base
  // failure may surface when other elements of the same grammar have already been resolved.
  for (const SuperCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ns = std::string("urn:t:super:") + c.name;
    EXPECT_EQ(LoadText(Grammar(ns, c.body)), c.result);
    EXPECT_FALSE(xmltest::Logged("xml", c.needle).empty()) << c.needle;
    EXPECT_FALSE(CachedSchema(ns));
  }
}

TEST_F(RelaxNgModelTest, AnnotationsKeysReplacementAndInheritance) {
  const std::string ns = "urn:t:annotations";
  // The order of the children matters here: two doc annotations, then "before", then the
  // inheriting flow, then "after" and "later". "before" stands ahead of flow and must not receive
  // it.
  const std::string body = Start(El(
      "r", "<x:doc x=\"1\" y=\"2\">first</x:doc><x:doc>second</x:doc>" + El("before") +
               "<x:flow inherit=\"true\">down</x:flow>" + El("after", El("deep")) + El("later")));
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  ASSERT_EQ(LoadText(Grammar(ns, body), &grammar), NS_OK);
  nsCOMPtr<nsISchemaModelGroup> group = GroupOf(Top(ns, "r"));
  ASSERT_TRUE(group);
  // Gives "-" when the element or the annotation is missing, so the comparisons below can state an
  // absence as plain text.
  auto text = [&](const char* aElement, const char* aLocal) {
    nsCOMPtr<nsISchemaElement> element;
    std::string out = "-";
    if (NS_SUCCEEDED(group->GetElementByName(NS_ConvertUTF8toUTF16(aElement), getter_AddRefs(element)))) {
      nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(element);
      nsCString value;
      if (annotations && NS_SUCCEEDED(annotations->GetAnnotationText(nsCString("urn:x"), nsCString(aLocal), value)))
        out = value.get();
    }
    return out;
  };
  // inherit="true" reaches the siblings that follow it and what they hold.
  EXPECT_EQ(text("before", "flow"), "-");
  EXPECT_EQ(text("after", "flow"), "down");
  {
    // "deep" lies inside "after", so its text has to come down two levels: from flow to the
    // sibling that follows, and from there to that sibling's child.
    nsCOMPtr<nsISchemaElement> after, deep;
    ASSERT_EQ(group->GetElementByName(NS_ConvertUTF8toUTF16("after"), getter_AddRefs(after)), NS_OK);
    ASSERT_EQ(GroupOf(after)->GetElementByName(NS_ConvertUTF8toUTF16("deep"), getter_AddRefs(deep)), NS_OK);
    nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(deep);
    nsCString value;
    EXPECT_EQ(annotations->GetAnnotationText(nsCString("urn:x"), nsCString("flow"), value), NS_OK);
    EXPECT_EQ(value.Storage(), "down");
  }
  EXPECT_EQ(text("later", "flow"), "down");
  // The doc annotations carry no inherit mark and so do not pass to the elements beside them.
  EXPECT_EQ(text("later", "doc"), "-");

  // Next to several patterns the foreign elements stay on the implicit
  // group: the later doc replaced the first, its attribute bag has its keys.
  nsCOMPtr<ovIRelaxNgNode> node = do_QueryInterface(group);
  // The group is asked for its annotations as a grammar node; the same object serves as model
  // group and as node.
  ASSERT_TRUE(node);
  nsCOMPtr<ovIRelaxNgAnnotation> doc;
  ASSERT_EQ(node->GetAnnotation(nsCString("urn:x"), nsCString("doc"), getter_AddRefs(doc)), NS_OK);
  nsCString value;
  doc->GetText(value);
  // Two annotations with the same namespace and name share one slot, and the later one takes it.
  EXPECT_EQ(value.Storage(), "second");

  // A foreign element beside one pattern ends up on the element.
  const std::string ns2 = "urn:t:annotations:single";
  ASSERT_EQ(LoadText(Grammar(ns2, Start(El("r", El("only", "<x:doc a=\"1\" b=\"2\">t</x:doc>" + kS))))), NS_OK);
  nsCOMPtr<nsISchemaElement> only;
  GroupOf(Top(ns2, "r"))->GetElementByName(NS_ConvertUTF8toUTF16("only"), getter_AddRefs(only));
  nsCOMPtr<ovIRelaxNgNode> onlyNode = do_QueryInterface(only);
  ASSERT_TRUE(onlyNode);
  nsCOMPtr<ovIRelaxNgAnnotation> single;
  ASSERT_EQ(onlyNode->GetAnnotation(nsCString("urn:x"), nsCString("doc"), getter_AddRefs(single)), NS_OK);
  nsCOMPtr<ovIMutablePropertyBag> bag;
  ASSERT_EQ(single->GetAttributes(getter_AddRefs(bag)), NS_OK);
  // Each attribute of the foreign element must be found under its plain name, while the unknown
  // key "c" below gives an error and not an empty value.
  for (const char* key : {"a", "b"}) {
    nsCString attribute;
    EXPECT_EQ(single->GetAttribute(nsCString(key), attribute), NS_OK) << key;
  }
  nsCString missing;
  EXPECT_EQ(single->GetAttribute(nsCString("c"), missing), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIRelaxNgElementAnnotations> annotations = do_QueryInterface(only);
  nsCString viaBag;
  // The text is read by namespace and name through the element's own interface too, and must equal
  // what the annotation object holds.
  EXPECT_EQ(annotations->GetAnnotationText(nsCString("urn:x"), nsCString("doc"), viaBag), NS_OK);
  EXPECT_EQ(viaBag.Storage(), "t");
}

TEST_F(RelaxNgModelTest, NamespacesFollowInheritance) {
  // "opt" inherits the grammar's namespace through the optional around it. "own" sets another one,
  // and "kid" inside it states none and so takes "urn:own", the nearest one above it.
  const std::string body = Start(
      El("r", "<optional>" + El("opt") + "</optional><element name=\"own\" ns=\"urn:own\">" + El("kid") +
                  "</element><attribute name=\"a\"/>"));
  ASSERT_EQ(LoadText(Grammar("urn:t:ns", body)), NS_OK);
  nsCOMPtr<nsISchemaModelGroup> group = GroupOf(Top("urn:t:ns", "r"));
  ASSERT_TRUE(group);
  nsCOMPtr<nsISchemaElement> opt;
  ASSERT_EQ(group->GetElementByName(NS_ConvertUTF8toUTF16("opt"), getter_AddRefs(opt)), NS_OK);
  nsString ns;
  opt->GetTargetNamespace(ns);
  EXPECT_EQ(NS_ConvertUTF16toUTF8(ns).Storage(), "urn:t:ns");
  // An element with its own ns keeps it, and its children inherit it; it
  // registers in its own namespace.
  nsCOMPtr<nsISchemaElement> own = Top("urn:own", "own");
  // A single load can therefore fill more than one cached schema: r goes to the grammar's
  // namespace and own to its own.
  ASSERT_TRUE(own);
  nsCOMPtr<nsISchemaElement> kid;
  ASSERT_EQ(GroupOf(own)->GetElementByName(NS_ConvertUTF8toUTF16("kid"), getter_AddRefs(kid)), NS_OK);
  kid->GetTargetNamespace(ns);
  EXPECT_EQ(NS_ConvertUTF16toUTF8(ns).Storage(), "urn:own");
}

TEST_F(RelaxNgModelTest, ParamTextBecomesItsValueAndAGrammarHasNoStartResolution) {
  // The param's text must be taken as its value; loose text directly inside an element makes the
  // load fail, as the model table shows.
  EXPECT_EQ(LoadText(Grammar("urn:t:param",
                             Start(El("r", El("p", "<data type=\"string\"><param name=\"pattern\">[a-z]+</param></data>"))))),
            NS_OK);
  // Without start nothing resolves and nothing registers.
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  ASSERT_EQ(LoadText(Grammar("urn:t:nostart", "<define name=\"D\">" + El("d", El("x")) + "</define>"), &grammar),
            NS_OK);
  nsCOMPtr<ovIRelaxNgStart> start;
  // The grammar loads without error, so a missing start is reported when it is asked for and not
  // before.
  EXPECT_EQ(grammar->GetStart(getter_AddRefs(start)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(CachedSchema("urn:t:nostart"));
  nsCOMPtr<ovIRelaxNgDefine> define;
  EXPECT_EQ(grammar->GetDefinition(nsCString("D"), getter_AddRefs(define)), NS_OK);
  // The definition D can be looked up although nothing was resolved; a name that was not defined
  // gives an error.
  EXPECT_EQ(grammar->GetDefinition(nsCString("E"), getter_AddRefs(define)), NS_ERROR_NOT_AVAILABLE);
  // A define with two children: its content is a group named after it.
  nsCOMPtr<ovIRelaxNgGrammar> two;
  ASSERT_EQ(LoadText(Grammar("urn:t:two", "<define name=\"Pair\">" + El("a") + El("b") + "</define>"), &two), NS_OK);
  ASSERT_EQ(two->GetDefinition(nsCString("Pair"), getter_AddRefs(define)), NS_OK);
  nsCOMPtr<ovIRelaxNgPattern> content;
  ASSERT_EQ(define->GetContent(getter_AddRefs(content)), NS_OK);
  // The two children of the define are wrapped in a group, and that group answers the model group
  // interface as one written in the grammar would.
  nsCOMPtr<nsISchemaModelGroup> pair = do_QueryInterface(content);
  ASSERT_TRUE(pair);
  nsString name;
  pair->GetName(name);
  EXPECT_EQ(NS_ConvertUTF16toUTF8(name).Storage(), "Pair");
}

TEST_F(RelaxNgModelTest, GrammarRegistersOnlyOtherNamespaces) {
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  ASSERT_EQ(LoadText(Grammar("urn:t:reg", Start(El("r", El("a")))), &grammar), NS_OK);
  nsCOMPtr<nsISchemaElement> own = Top("urn:t:reg", "r");
  ASSERT_TRUE(own);
  // The element belongs to the grammar's own namespace, which the grammar refuses to register
  // through this call; the refusal must leave the count below as it is.
  EXPECT_EQ(grammar->RegisterElement(own), NS_ERROR_NOT_IMPLEMENTED);
  nsCOMPtr<nsISchema> schema;
  EXPECT_EQ(grammar->GetSchema(getter_AddRefs(schema)), NS_OK);
  // The grammar returns the cached schema itself, so there is one set of elements per namespace
  // and not one per grammar.
  EXPECT_EQ(schema, CachedSchema("urn:t:reg"));
  PRUint32 count = 0;
  schema->GetElementCount(&count);
  // r alone is counted, since its child a has a simple type.
  EXPECT_EQ(count, 1u);
}

// The faults a grammar must not be able to cause: loops, cycles, other
// schemes, broken files; each fails the load cleanly and registers nothing.
TEST_F(RelaxNgModelTest, MendedFaultsFailTheLoadAndRegisterNothing) {
  struct FaultCase {
    const char* name;
    std::map<std::string, std::string> files;  // "main.rng" is loaded; @NS@ is the case's namespace
    nsresult result;
    const char* needle;
  };
  // The real namespace depends on the row's name and is filled in later, so the rows carry a
  // placeholder for it.
  auto grammar = [](const std::string& aBody) { return Grammar("@NS@", aBody); };
  // Builds a chain without any loop: r refers to r0, r0 to r1, and so on up to r5000, which holds
  // an element. That is 5001 references in a row, so the load must fail on depth and not on loop
  // detection.
  std::string chain = Start(El("r", "<ref name=\"r0\"/>"));
  for (int i = 0; i < 5000; ++i)
    chain += "<define name=\"r" + std::to_string(i) + "\"><ref name=\"r" + std::to_string(i + 1) + "\"/></define>";
  chain += "<define name=\"r5000\">" + El("end") + "</define>";
  // In the last row "ok" is a complete element that could register, while the reference after it
  // cannot be resolved. The empty cache then shows that nothing registers until the whole grammar
  // has been resolved.
  const std::vector<FaultCase> cases = {
      {"self-ref", {{"main.rng", grammar(Start(El("r", "<ref name=\"a\"/>")) + "<define name=\"a\"><ref name=\"a\"/></define>")}},
       NS_ERROR_FAILURE, "Reference loop through 'a'"},
      {"ref-pair",
       {{"main.rng", grammar(Start(El("r", "<ref name=\"a\"/>")) + "<define name=\"a\"><ref name=\"b\"/></define>"
                                                                      "<define name=\"b\"><ref name=\"a\"/></define>")}},
       NS_ERROR_FAILURE, "Reference loop through 'a'"},
      {"oneOrMore-loop",
       {{"main.rng",
         grammar(Start(El("r", "<ref name=\"a\"/>")) + "<define name=\"a\"><oneOrMore><ref name=\"a\"/></oneOrMore></define>")}},
       NS_ERROR_FAILURE, "Reference loop through 'a'"},
      {"long-chain", {{"main.rng", grammar(chain)}}, NS_ERROR_FAILURE, "nest deeper than"},
      {"self-include", {{"main.rng", grammar(Start(El("r")) + "<include href=\"main.rng\"/>")}}, NS_ERROR_FAILURE,
       "includes itself"},
      {"include-pair",
       {{"main.rng", grammar(Start(El("r")) + "<include href=\"b.rng\"/>")},
        {"b.rng", grammar("<include href=\"main.rng\"/>")}},
       NS_ERROR_FAILURE, "includes itself"},
      {"http-include", {{"main.rng", grammar(Start(El("r")) + "<include href=\"http://127.0.0.1:9/x.rng\"/>")}},
       NS_ERROR_UNKNOWN_PROTOCOL, "is not a file, resource or chrome URI"},
      {"truncated", {{"main.rng", grammar(Start(El("r", El("a")))).substr(0, 150)}}, NS_ERROR_UNEXPECTED,
       "is not well-formed XML"},
      // Kept by the grammar around it, not by itself: a cycle would outlive
      // the failed load (LeakSanitizer tells).
      {"nested-grammar", {{"main.rng", grammar(Start(El("r")) + Grammar("@NS@", Start(El("q"))))}},
       NS_ERROR_INVALID_ARG, "refuses its child"},
      {"registration-after-failure",
       {{"main.rng", grammar(Start(El("r", El("ok", El("x")) + "<ref name=\"Missing\"/>")))}}, NS_ERROR_NOT_AVAILABLE,
       "Unresolved reference to 'Missing'"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ns = std::string("urn:t:fault:") + c.name;
    std::map<std::string, std::string> files;
    // The pair is copied and not referenced, because the text is changed here while the table of
    // cases is constant.
    for (auto [name, text] : c.files) {
      // Repeats until no placeholder is left, because the nested grammar row contains it twice. It
      // ends because the inserted namespace does not contain the placeholder itself.
      for (size_t at; (at = text.find("@NS@")) != std::string::npos;) text.replace(at, 4, ns);
      files[name] = text;
    }
    // A directory per case keeps the main.rng and b.rng of one row from being picked up by
    // another.
    corevalues::TempDir dir;
    nsCOMPtr<ovIRelaxNgGrammar> loaded;
    EXPECT_EQ(LoadFiles(dir, files, "main.rng", &loaded), c.result);
    // On failure the out pointer stays null; a grammar that was partly built must be released by
    // the loader and not handed out.
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(xmltest::Logged("xml", c.needle).empty()) << c.needle;
    EXPECT_FALSE(CachedSchema(ns)) << "a failed load registered its namespace";
  }
}

// An include naming no regular file: a FIFO, a link to one (as /dev/stdin
// is), a terminal, a device. Reading one blocked the loader (and so the
// start of the store) for ever; it is refused before it is opened, with a
// line naming it, and the load returns at once.
TEST_F(RelaxNgModelTest, AnIncludeOfNoRegularFileIsRefusedBeforeItIsOpened) {
  corevalues::TempDir dir;
  const std::string fifo = dir / "pipe.rng";
  // Nobody writes to this FIFO, so opening it for reading in the ordinary way would wait without
  // end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The link has an ordinary name, so the check has to look at what the link leads to and not at
  // the link itself.
  std::filesystem::create_symlink(fifo, dir / "stdin.rng");
  int master = -1, slave = -1;
  char tty[256] = {};
  // The master end stays open and nothing is written to it, so a read from the terminal would wait
  // for input.
  ASSERT_EQ(openpty(&master, &slave, tty, nullptr, nullptr), 0);
  // What lets a blocked reader go, so that a failing case ends.
  auto writeFifo = [&] {
    // With O_NONBLOCK the open fails at once if no reader holds the FIFO, and so cannot block the
    // test itself. If a reader is waiting, opening and closing the write end gives it end of file.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  };
  // Closing the master ends a read that waits on the terminal. The descriptor is set to -1 because
  // this runs again after the loop, and a second close could hit a number that has been reused.
  auto hangUp = [&] {
    if (master >= 0) close(master);
    master = -1;
  };
  struct SpecialCase {
    const char* name;
    std::string target;
    std::function<void()> release;
  };
  // Each row pairs a target with the action that frees a reader blocked on it. The device needs
  // none, since a read from it gives end of file at once.
  const std::vector<SpecialCase> cases = {
      {"fifo", fifo, writeFifo},
      {"link-to-fifo", dir / "stdin.rng", writeFifo},
      {"terminal", tty, hangUp},
      {"device", "/dev/null", [] {}},
  };
  for (const SpecialCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ns = std::string("urn:t:special:") + c.name;
    const std::string main = dir / (std::string(c.name) + ".rng");
    corevalues::WriteFile(main, Grammar(ns, Start(El("r")) + "<include href=\"file://" + c.target + "\"/>"));
    const auto begin = std::chrono::steady_clock::now();
    // The load runs on its own thread so that this one can measure and bound it. The path is
    // captured by value, and the loader is created on the thread that uses it.
    std::future<nsresult> load = std::async(std::launch::async, [main] {
      nsresult rv = NS_OK;
      nsCOMPtr<ovIRelaxNgLoader> loader = do_CreateInstance(OV_RELAXNGLOADER_CONTRACTID, &rv);
      if (NS_FAILED(rv)) return rv;
      nsCOMPtr<nsIURI> uri;
      rv = NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + main).c_str()));
      if (NS_FAILED(rv)) return rv;
      nsCOMPtr<ovIRelaxNgGrammar> grammar;
      return loader->Load(uri, getter_AddRefs(grammar));
    });
    // The wait ends when the load returns; the bound only keeps a load that
    // blocks from hanging the test.
    const bool returned = load.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - begin;
    // This must come before get: a load that still blocks would otherwise hold get for ever.
    if (!returned) c.release();
    const nsresult rv = load.get();
    // The assertion waits until get has returned, because leaving the test earlier would stop in
    // the destructor of the future, which waits for the thread as well.
    ASSERT_TRUE(returned) << "the load blocked on " << c.target;
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(NS_FAILED(rv)) << std::hex << rv;
    // Exactly one line is expected, and it names the target as the grammar wrote it: for the link
    // that is the path of the link and not of the FIFO behind it.
    EXPECT_EQ(xmltest::Logged("xml", c.target + "\" is no regular file, not read").size(), 1u);
    EXPECT_FALSE(CachedSchema(ns));
  }
  // Frees the terminal if its row has not done so; the slave end is closed separately.
  hangUp();
  close(slave);
}

// Keeps one element name out of the shared schema.
class RefuseNamed final : public ovIRelaxNgElementFilter {
 public:
  // The destructor is private, so the object has to live on the heap and goes away with its last
  // reference.
  NS_DECL_ISUPPORTS
  explicit RefuseNamed(const char* aName) : mName(aName) {}
  // A refusal is a null choice together with NS_OK; an error code would mean that the filter
  // itself failed. An admitted element is returned as it came.
  NS_IMETHOD Choose(nsISchemaElement* aElement, nsISchemaElement** aChosen) override {
    nsString name;
    aElement->GetName(name);
    *aChosen = nullptr;
    if (NS_ConvertUTF16toUTF8(name).Storage() != mName) {
      // The out pointer carries a reference that the caller releases, by the usual XPCOM rule, so
      // it has to be added here.
      aElement->AddRef();
      *aChosen = aElement;
    }
    return NS_OK;
  }

 private:
  ~RefuseNamed() = default;
  std::string mName;
};

NS_IMPL_ISUPPORTS1(RefuseNamed, ovIRelaxNgElementFilter)

std::set<std::string> HeldNames(ovIRelaxNgGrammar* aGrammar) {
  // A set makes the comparison independent of the order in which the grammar lists its elements.
  std::set<std::string> names;
  nsCOMPtr<nsISimpleEnumerator> held;
  EXPECT_EQ(aGrammar->GetUnregisteredElements(getter_AddRefs(held)), NS_OK);
  PRBool more = PR_FALSE;
  // Checks the enumerator first, so a failed call above gives an empty set and a test failure but
  // no crash.
  while (held && NS_SUCCEEDED(held->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    held->GetNext(getter_AddRefs(next));
    nsCOMPtr<nsISchemaElement> element = do_QueryInterface(next);
    nsString name;
    // An entry that is no schema element leaves the name empty, and the empty string in the set
    // then makes the comparison fail.
    if (element) element->GetName(name);
    names.insert(NS_ConvertUTF16toUTF8(name).Storage());
  }
  return names;
}

// A load in two steps: what Read resolved reaches the shared schema only
// through Register, as far as the filter admits it, and only once.
TEST_F(RelaxNgModelTest, ReadRegistersNothingUntilRegisterAdmitsIt) {
  const std::string ns = "urn:t:two-step";
  corevalues::TempDir dir;
  // Here r, kept and out contain elements and so are due to register, while a and b hold data;
  // this is why three names are held after Read.
  corevalues::WriteFile(dir / "g.rng", Grammar(ns, Start(El("r", El("kept", El("a")) + El("out", El("b"))))));
  nsresult rv = NS_OK;
  nsCOMPtr<ovIRelaxNgLoader> loader = do_CreateInstance(OV_RELAXNGLOADER_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + (dir / "g.rng")).c_str())), NS_OK);
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  ASSERT_EQ(loader->Read(uri, getter_AddRefs(grammar)), NS_OK);
  EXPECT_FALSE(CachedSchema(ns)) << "read, not registered";
  EXPECT_EQ(HeldNames(grammar), (std::set<std::string>{"kept", "out", "r"}));

  nsCOMPtr<ovIRelaxNgElementFilter> filter = new RefuseNamed("out");
  // The filter sees each held element and turns away "out". Refusing one element does not make the
  // call fail.
  ASSERT_EQ(loader->Register(grammar, filter), NS_OK);
  EXPECT_TRUE(Top(ns, "r"));
  EXPECT_TRUE(Top(ns, "kept"));
  EXPECT_FALSE(Top(ns, "out"));
  // The refused element is no longer held either, so it cannot slip into the shared schema later.
  EXPECT_TRUE(HeldNames(grammar).empty());
  // This second call passes no filter, yet it is rejected as a whole and does not let "out" in. A
  // grammar can be registered once.
  EXPECT_EQ(loader->Register(grammar, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_FALSE(Top(ns, "out"));
}

TEST_F(RelaxNgModelTest, IncludesResolveRelativeAndInnerDefinesWin) {
  corevalues::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  const std::string ns = "urn:t:include";
  // main.rng includes sub/lib.rng and restates B inside the include, so B is innerB and not libB.
  // lib.rng then names just "more.rng", which has to be looked for beside lib.rng in sub and not
  // beside main.rng.
  std::map<std::string, std::string> files = {
      {"main.rng", Grammar(ns, Start(El("r", "<ref name=\"A\"/><ref name=\"B\"/>")) +
                                   "<include href=\"sub/lib.rng\"><define name=\"B\">" + El("innerB") +
                                   "</define></include>")},
      {"sub/lib.rng", Grammar(ns, "<define name=\"A\">" + El("libA") + "</define><define name=\"B\">" + El("libB") +
                                      "</define><include href=\"more.rng\"/>")},
      {"sub/more.rng", Grammar(ns, "<define name=\"C\">" + El("moreC") + "</define>")},
  };
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  ASSERT_EQ(LoadFiles(dir, files, "main.rng", &grammar), NS_OK);
  nsCOMPtr<nsISchemaModelGroup> group = GroupOf(Top(ns, "r"));
  ASSERT_TRUE(group);
  nsCOMPtr<nsISchemaElement> found;
  // The group of r holds references, and the search by name follows them to the elements they
  // stand for.
  EXPECT_EQ(group->GetElementByName(NS_ConvertUTF8toUTF16("libA"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(group->GetElementByName(NS_ConvertUTF8toUTF16("innerB"), getter_AddRefs(found)), NS_OK);
  // An element missing from a group gives NS_ERROR_FAILURE, whereas the proxy schema answers
  // NS_ERROR_NOT_AVAILABLE for a missing name.
  EXPECT_EQ(group->GetElementByName(NS_ConvertUTF8toUTF16("libB"), getter_AddRefs(found)), NS_ERROR_FAILURE);
  nsCOMPtr<ovIRelaxNgDefine> define;
  // C comes from a file two includes down and is not referenced anywhere, yet the outermost
  // grammar must know it.
  EXPECT_EQ(grammar->GetDefinition(nsCString("C"), getter_AddRefs(define)), NS_OK);
}

// One element declaration at an optional and at a oneOrMore position: each
// position answers its own bounds and shares the element's type.
TEST_F(RelaxNgModelTest, SharedElementKeepsTheBoundsOfEachPosition) {
  const std::string ns = "urn:t:shared";
  // V is declared once and referred to from "one" and from "many". If the bounds were stored on
  // the declaration, the reference resolved last would overwrite those of the other.
  ASSERT_EQ(LoadText(Grammar(ns, Start(El("r", El("one", "<optional><ref name=\"V\"/></optional>") +
                                                   El("many", "<oneOrMore><ref name=\"V\"/></oneOrMore>"))) +
                                     "<define name=\"V\">" + El("v", "<data type=\"int\"/>") + "</define>")),
            NS_OK);
  struct PositionCase {
    const char* parent;
    PRUint32 min, max;
  };
  nsCOMPtr<nsISchemaType> shared;
  for (const PositionCase& c : {PositionCase{"one", 0, 1}, PositionCase{"many", 1, nsISchemaParticle::OCCURRENCE_UNBOUNDED}}) {
    SCOPED_TRACE(c.parent);
    nsCOMPtr<nsISchemaElement> parent;
    ASSERT_EQ(GroupOf(Top(ns, "r"))->GetElementByName(NS_ConvertUTF8toUTF16(c.parent), getter_AddRefs(parent)), NS_OK);
    nsCOMPtr<nsISchemaElement> v;
    ASSERT_EQ(GroupOf(parent)->GetElementByName(NS_ConvertUTF8toUTF16("v"), getter_AddRefs(v)), NS_OK);
    // Neither bound is 9 in any row, so a getter that leaves its argument unset is noticed.
    PRUint32 min = 9, max = 9;
    v->GetMinOccurs(&min);
    v->GetMaxOccurs(&max);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    nsCOMPtr<nsISchemaType> type;
    ASSERT_EQ(v->GetType(getter_AddRefs(type)), NS_OK);
    // The first round merely stores the type; the second compares with it by name.
    if (shared) {
      nsString a, b;
      shared->GetName(a);
      type->GetName(b);
      EXPECT_TRUE(a.Equals(b));
    }
    shared = type;
  }
}

TEST_F(RelaxNgModelTest, CompositorsAndTheEmptyParticle) {
  const std::string ns = "urn:t:compositors";
  // r gets two particles: a choice of empty and a, and an interleave of b and c.
  ASSERT_EQ(LoadText(Grammar(ns, Start(El("r", "<choice><empty/>" + El("a") + "</choice><interleave>" + El("b") +
                                                   El("c") + "</interleave>")))),
            NS_OK);
  nsCOMPtr<nsISchemaModelGroup> group = GroupOf(Top(ns, "r"));
  ASSERT_TRUE(group);
  PRUint32 count = 0;
  ASSERT_EQ(group->GetParticleCount(&count), NS_OK);
  ASSERT_EQ(count, 2u);
  struct CompositorCase {
    PRUint32 index;
    PRUint16 compositor;
    PRUint32 particles;
  };
  // The interface has no separate answer for interleave here, so it reports a sequence; code that
  // needs the difference has to ask the grammar node. The choice counts its empty child as a
  // particle and so has two.
  for (const CompositorCase& c : {CompositorCase{0, nsISchemaModelGroup::COMPOSITOR_CHOICE, 2},
                                  CompositorCase{1, nsISchemaModelGroup::COMPOSITOR_SEQUENCE, 2}}) {
    SCOPED_TRACE(c.index);
    nsCOMPtr<nsISchemaParticle> particle;
    ASSERT_EQ(group->GetParticle(c.index, getter_AddRefs(particle)), NS_OK);
    nsCOMPtr<nsISchemaModelGroup> inner = do_QueryInterface(particle);
    ASSERT_TRUE(inner);
    PRUint16 compositor = 0;
    inner->GetCompositor(&compositor);
    EXPECT_EQ(compositor, c.compositor);
    inner->GetParticleCount(&count);
    EXPECT_EQ(count, c.particles);
  }
  // The choice's empty child is a model group without particles, bounds 0 and 0.
  nsCOMPtr<nsISchemaParticle> choice, empty;
  group->GetParticle(0, getter_AddRefs(choice));
  nsCOMPtr<nsISchemaModelGroup> choiceGroup = do_QueryInterface(choice);
  ASSERT_EQ(choiceGroup->GetParticle(0, getter_AddRefs(empty)), NS_OK);
  nsCOMPtr<nsISchemaModelGroup> emptyGroup = do_QueryInterface(empty);
  ASSERT_TRUE(emptyGroup);
  // The expected bounds are both 0, so the variables start from another value to show that the
  // getters wrote them.
  PRUint32 min = 9, max = 9;
  emptyGroup->GetMinOccurs(&min);
  emptyGroup->GetMaxOccurs(&max);
  emptyGroup->GetParticleCount(&count);
  EXPECT_EQ(min, 0u);
  EXPECT_EQ(max, 0u);
  EXPECT_EQ(count, 0u);
  nsCOMPtr<nsISchemaElement> none;
  // c stands inside the interleave and not directly in r's group, so the search by name must
  // descend into nested groups.
  EXPECT_EQ(group->GetElementByName(NS_ConvertUTF8toUTF16("c"), getter_AddRefs(none)), NS_OK);
  EXPECT_EQ(group->GetElementByName(NS_ConvertUTF8toUTF16("zz"), getter_AddRefs(none)), NS_ERROR_FAILURE);
}

// A handler registered for a namespace takes its annotations during
// resolution, with the node that carries them; the others stay stored.
class CountingHandler final : public ovIRelaxNgAnnotationHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD HandleAnnotation(ovIRelaxNgAnnotation* aAnnotation, ovIRelaxNgNode* aNode, PRBool* aHandled) override {
    // Records each call as name and node kind, for example "top@5", so a single comparison covers
    // which annotations came, in what order and on what kind of node.
    nsCString name;
    aAnnotation->GetName(name);
    // The value 99 would appear in the record if the call came without a node or the node did not
    // give its kind.
    PRUint16 kind = 99;
    if (aNode) aNode->GetKind(&kind);
    seen.push_back(std::string(name.get()) + "@" + std::to_string(kind));
    *aHandled = PR_TRUE;
    return NS_OK;
  }
  std::vector<std::string> seen;

 private:
  // Reference counting deletes the handler, so the test keeps it in an nsRefPtr to be able to read
  // its record after the load.
  ~CountingHandler() = default;
};
NS_IMPL_ISUPPORTS(CountingHandler, ovIRelaxNgAnnotationHandler)

TEST_F(RelaxNgModelTest, AnnotationHandlersTakeTheirNamespace) {
  nsCOMPtr<ovIRelaxNgLoader> loader = xmltest::Create<ovIRelaxNgLoader>(OV_RELAXNGLOADER_CONTRACTID);
  nsRefPtr<CountingHandler> handler = new CountingHandler();
  // The handler has to be set before the load, since annotations are offered to it while the
  // grammar is being resolved.
  ASSERT_EQ(loader->SetAnnotationHandler(nsCString("urn:h"), handler), NS_OK);
  const std::string ns = "urn:t:handler";
  // "top" sits directly on the grammar and "mark" inside the element a, both in the handled
  // namespace; "kept" is in a namespace without a handler.
  std::string text = std::string("<grammar xmlns=\"") + kRng + "\" xmlns:h=\"urn:h\" xmlns:x=\"urn:x\" ns=\"" + ns +
                     "\"><h:top/><start>" + El("r", El("a", "<h:mark/><x:kept>k</x:kept>" + kS)) + "</start></grammar>";
  corevalues::TempDir dir;
  // The loader is passed in because the handler belongs to this one; without it the helper would
  // load through a new loader that knows no handler.
  ASSERT_EQ(LoadFiles(dir, {{"g.rng", text}}, "g.rng", nullptr, loader), NS_OK);
  // The grammar's own annotation, and the one inside a's implicit group.
  EXPECT_EQ(handler->seen, (std::vector<std::string>{"top@5", "mark@6"}));
  nsCOMPtr<nsISchemaElement> a;
  ASSERT_EQ(GroupOf(Top(ns, "r"))->GetElementByName(NS_ConvertUTF8toUTF16("a"), getter_AddRefs(a)), NS_OK);
  nsCOMPtr<ovIRelaxNgNode> node = do_QueryInterface(a);
  nsCOMPtr<ovIRelaxNgAnnotation> stored;
  // The handler said it had dealt with "mark", so the node does not keep it, while "kept" can
  // still be read from the same node.
  EXPECT_EQ(node->GetAnnotation(nsCString("urn:h"), nsCString("mark"), getter_AddRefs(stored)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(node->GetAnnotation(nsCString("urn:x"), nsCString("kept"), getter_AddRefs(stored)), NS_OK);
}

}  // namespace
