// XML documents: the compact form byte for byte, the readable form,
// parsing, typed documents over the hand-built schema, and the tools that
// read what we write (xmllint, Python's xml.etree).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "XmlSchemaFakes.h"
#include "XmlTestSupport.h"
#include "nsIArray.h"
#include "nsIMutableArray.h"
#include "nsISimpleEnumerator.h"
#include "SecurityTestSupport.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "ovIThreadsafeVariant.h"
#include "ovIXmlChildList.h"
#include "ovIXmlSchemaCache.h"
#include "ovIXmlTextWriter.h"
#include "xml/base/src/ovXmlCompactWriter.h"
#include "xml/base/src/ovXmlDocument.h"
#include "xml/base/src/ovXmlTextWriter.h"

namespace {

using namespace xmltest;

// A gtest ASSERT returns from the function it stands in, so a failed set ends this helper, not the
// test that called it. The failure is still recorded, with the property name, and the test runs on
// without that value.
void Set(ovIXmlDocument* aDocument, const char* aName, nsIVariant* aValue) {
  ASSERT_EQ(aDocument->SetProperty(nsCString(aName), aValue), NS_OK) << aName;
}
// Adds one more value under a name instead of replacing what is there: two calls with the same
// name give two elements in the output, in the order of the calls.
void Append(ovIXmlDocument* aDocument, const char* aName, nsIVariant* aValue) {
  ASSERT_EQ(aDocument->AppendValue(nsCString(aName), aValue), NS_OK) << aName;
}
// Children are added through the list that GetChildren hands out, not through the document itself.
// The list is live: what is added to it shows up when the parent is written.
void AddChild(ovIXmlDocument* aParent, ovIXmlDocument* aChild) {
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(aParent->GetChildren(getter_AddRefs(children)), NS_OK);
  ASSERT_EQ(children->Add(aChild), NS_OK);
}
// Lists the children in enumeration order, each as the namespace in braces followed by the name,
// with "#label" added when the child has a label. Braces are printed for a child in no namespace
// too, so the two parts can't run together.
std::vector<std::string> ChildNames(ovIXmlDocument* aDocument) {
  std::vector<std::string> names;
  nsCOMPtr<nsISimpleEnumerator> each;
  EXPECT_EQ(aDocument->EnumerateChildren(getter_AddRefs(each)), NS_OK);
  PRBool more = PR_FALSE;
  // The null test on the enumerator matters because the EXPECT above records a failed
  // EnumerateChildren but doesn't stop the function. The result is then an empty list, not a
  // crash.
  while (each && NS_SUCCEEDED(each->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    each->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    nsCString ns, name, label;
    child->GetNamespace(ns);
    child->GetName(name);
    child->GetLabel(label);
    names.push_back("{" + ns.Storage() + "}" + name.Storage() + (label.IsEmpty() ? "" : "#" + label.Storage()));
  }
  return names;
}

// The compact form, checked by xmllint and read back to the same bytes.
std::string Checked(ovIXmlDocument* aDocument) {
  std::string bytes = Compact(aDocument);
  std::string lint;
  EXPECT_TRUE(XmllintAccepts(bytes, &lint)) << bytes << lint;
  // Parsing and writing again has to be a fixed point. This catches a value that is written in a
  // well-formed way but read back changed, which xmllint alone would accept.
  nsCOMPtr<ovIXmlDocument> again = Parsed(bytes);
  EXPECT_EQ(Compact(again), bytes) << "a parsed document writes back the same bytes";
  return bytes;
}

TEST(XmlDocumentCompactForm, TheTwoExamplesByteForByte) {
  nsCOMPtr<ovIXmlDocument> one = NewDocument("urn:x", "a");
  Set(one, "p", Text("v"));
  std::string first = Checked(one);
  EXPECT_EQ(first, "<a xmlns=\"urn:x\"><p>v</p></a>\n");
  // Each line of the tree is the depth, the qualified name and, where there is text, the quoted
  // text. A property element carries no declaration of its own but inherits the default namespace
  // of its document, so p is reported in urn:x.
  EXPECT_EQ(PythonTree(first), "0 {urn:x}a\n1 {urn:x}p='v'\n");

  nsCOMPtr<ovIXmlDocument> two = NewDocument("urn:x", "a");
  nsCOMPtr<ovIXmlDocument> b = NewDocument("urn:y", "b");
  Set(b, "q", Empty());
  AddChild(two, b);  // a child before the properties: properties still come first
  Append(two, "p", Int32(1));
  Append(two, "p", Int32(2));
  std::string second = Checked(two);
  EXPECT_EQ(second, "<a xmlns=\"urn:x\"><p>1</p><p>2</p><b xmlns=\"urn:y\"><q/></b></a>\n");
  EXPECT_EQ(PythonTree(second), "0 {urn:x}a\n1 {urn:x}p='1'\n1 {urn:x}p='2'\n1 {urn:y}b\n2 {urn:y}q\n");
  nsCOMPtr<ovIXmlDocument> parsed = Parsed(second);
  PRUint32 count = 0;
  // The two p elements are now one property with two values, so the count is asked by name. The
  // child b isn't part of it, as it is a document and not a value.
  ASSERT_EQ(parsed->GetValueCount(NS_LITERAL_CSTRING("p"), &count), NS_OK);
  EXPECT_EQ(count, 2u) << "repeated elements read back as a list";
}

TEST(XmlDocumentCompactForm, ValuesAndTheirText) {
  // The carriage return is written as a character reference because an XML parser turns a raw one
  // into a line feed, and the value would not survive reading. Line feed, tab and the single quote
  // stay as they are. An empty value and an empty string share one written form, so they can't be
  // told apart afterwards and both read back as empty.
  struct Case {
    const char* why;
    nsCOMPtr<nsIVariant> value;
    std::string element;  // as written
    std::string readBack;
  } cases[] = {
      {"the escapes", Text("<a & b> \"q\" 'x'\r\n\ttab \xc3\xa9"),
       "<p>&lt;a &amp; b&gt; &quot;q&quot; 'x'&#13;\n\ttab \xc3\xa9</p>", "<a & b> \"q\" 'x'\r\n\ttab \xc3\xa9"},
      {"an empty value", Empty(), "<p/>", "<empty>"},
      {"an empty string", Text(""), "<p/>", "<empty>"},
      {"a string of white space keeps it", Text("  \n "), "<p>  \n </p>", "  \n "},
      {"a number", Int32(-42), "<p>-42</p>", "-42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:x", "a");
    Set(document, "p", c.value);
    std::string bytes = Checked(document);
    EXPECT_EQ(bytes, "<a xmlns=\"urn:x\">" + c.element + "</a>\n");
    // Compares the value itself after parsing, while Checked compares bytes alone. An escape that
    // was wrong in the same way in both directions would pass the byte comparison and fail here.
    EXPECT_EQ(TextOf(Parsed(bytes), "p"), c.readBack);
  }
}

TEST(XmlDocumentCompactForm, NamespacesOfChildren) {
  // A child declares a namespace when it differs from its parent's, and otherwise inherits it. The
  // empty declaration is needed for a child in no namespace under urn:x: without it a reader would
  // put the child into urn:x, as the expected tree would show.
  struct Case {
    const char* why;
    std::string parentNs, childNs;
    std::string expected;
    std::string tree;
  } cases[] = {
      {"the same namespace: no declaration", "urn:x", "urn:x", "<a xmlns=\"urn:x\"><c/></a>\n",
       "0 {urn:x}a\n1 {urn:x}c\n"},
      {"another namespace: its own", "urn:x", "urn:z", "<a xmlns=\"urn:x\"><c xmlns=\"urn:z\"/></a>\n",
       "0 {urn:x}a\n1 {urn:z}c\n"},
      {"no namespace under one: an empty declaration", "urn:x", "", "<a xmlns=\"urn:x\"><c xmlns=\"\"/></a>\n",
       "0 {urn:x}a\n1 c\n"},
      {"a root in no namespace carries none", "", "", "<a><c/></a>\n", "0 a\n1 c\n"},
      {"a namespace escaped as an attribute", "http://e/?a=1&b=2", "http://e/?a=1&b=2",
       "<a xmlns=\"http://e/?a=1&amp;b=2\"><c/></a>\n", "0 {http://e/?a=1&b=2}a\n1 {http://e/?a=1&b=2}c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsCOMPtr<ovIXmlDocument> parent = NewDocument(c.parentNs, "a");
    AddChild(parent, NewDocument(c.childNs, "c"));
    std::string bytes = Checked(parent);
    EXPECT_EQ(bytes, c.expected);
    EXPECT_EQ(PythonTree(bytes), c.tree);
  }
}

// Child groups come in the order their key first came, never in an order
// a hash table picks; parsing adds them in document order.
TEST(XmlDocumentCompactForm, ChildGroupsKeepTheOrderOfTheirFirstChild) {
  // The first appearances are zeta, alpha, mid, omega, beta, which is not alphabetical, so sorted
  // output would fail too. zeta and alpha come twice with other names between them to show that
  // the later one moves up to its group.
  const char* names[] = {"zeta", "alpha", "zeta", "mid", "alpha", "omega", "beta"};
  nsCOMPtr<ovIXmlDocument> root = NewDocument("urn:x", "r");
  int n = 0;
  // The number stored in each child is its place in the order of adding. It makes both orders
  // visible in the bytes: zeta holds 0 and 2 and alpha holds 1 and 4, so groups follow their first
  // child and members of a group stay in the order added.
  for (const char* name : names) {
    nsCOMPtr<ovIXmlDocument> child = NewDocument("urn:x", name);
    Set(child, "n", Int32(n++));
    AddChild(root, child);
  }
  std::string bytes = Checked(root);
  EXPECT_EQ(bytes,
            "<r xmlns=\"urn:x\"><zeta><n>0</n></zeta><zeta><n>2</n></zeta><alpha><n>1</n></alpha>"
            "<alpha><n>4</n></alpha><mid><n>3</n></mid><omega><n>5</n></omega><beta><n>6</n></beta></r>\n");
  EXPECT_EQ(ChildNames(Parsed(bytes)), (std::vector<std::string>{"{urn:x}zeta", "{urn:x}zeta", "{urn:x}alpha",
                                                                  "{urn:x}alpha", "{urn:x}mid", "{urn:x}omega",
                                                                  "{urn:x}beta"}));
  // Read in the order they were added, the children fall into the same
  // groups; a name of another namespace is a group of its own.
  std::string interleaved = "<r xmlns=\"urn:x\">";
  // Counting starts again at 0 because the same seven children are now written as text, this time
  // in their original order and not yet grouped. The two added below are therefore 7 and 8.
  n = 0;
  for (const char* name : names)
    interleaved += std::string("<") + name + "><n>" + std::to_string(n++) + "</n></" + name + ">";
  interleaved += "<zeta xmlns=\"urn:y\"><n>7</n></zeta><alpha><n>8</n></alpha></r>";
  // The last alpha joins the two earlier ones although zeta of urn:y came before it, which gives
  // three in a row. That zeta opens a new group at the end, since the key is the namespace
  // together with the name.
  EXPECT_EQ(ChildNames(Parsed(interleaved)),
            (std::vector<std::string>{"{urn:x}zeta", "{urn:x}zeta", "{urn:x}alpha", "{urn:x}alpha", "{urn:x}alpha",
                                      "{urn:x}mid", "{urn:x}omega", "{urn:x}beta", "{urn:y}zeta"}));
}

TEST(XmlDocumentCompactForm, WriterFailuresReachTheCaller) {
  // These documents are built without complaint, as Set asserts: an untyped document checks
  // neither names nor text when a property is stored. The refusal comes when it is written, so a
  // caller has to look at the result of the write.
  struct Case {
    const char* why;
    std::string name;
    nsCOMPtr<nsIVariant> value;
  } cases[] = {
      {"a C0 control in a value", "p", Text("a\x02z")},
      {"malformed UTF-8 in a value", "p", Text("\xff\xfe")},
      {"a property name that is no XML name", "two words", Text("v")},
      {"a property name with a prefix", "p:x", Text("v")},
      {"a property name in malformed UTF-8", "n\xf7", Text("v")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:x", "a");
    Set(document, c.name.c_str(), c.value);
    nsresult rv = NS_OK;
    Compact(document, &rv);
    EXPECT_EQ(rv, NS_ERROR_ILLEGAL_VALUE);
    nsCString text;
    // The readable form must refuse with the same code as the compact one, so that a caller can
    // treat both alike.
    EXPECT_EQ(document->ToString(text), NS_ERROR_ILLEGAL_VALUE);
  }
  // A document that was created but never given a name has nothing to write as its root element.
  // That is reported with a code of its own, apart from the one for bad content.
  nsCOMPtr<ovIXmlDocument> unnamed = Create<ovIXmlDocument>(OV_XMLDOCUMENT_CONTRACTID);
  nsresult rv = NS_OK;
  Compact(unnamed, &rv);
  EXPECT_EQ(rv, NS_ERROR_NOT_INITIALIZED) << "never initialised";
}

TEST(XmlDocumentCompactForm, LargeDocumentsAreWrittenWhole) {
  nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:x", "big");
  const std::string chunk(60000, 'x');
  for (int i = 0; i < 40; ++i) Append(document, "blob", Text(chunk));
  std::string bytes = Compact(document);
  // Each blob element adds 6 characters for its start tag and 7 for its end tag, which is the 13.
  // With 60000 characters of text, 40 elements come to 2400520 bytes, and the root's tags and line
  // end add 26 more.
  EXPECT_EQ(bytes.size(), std::string("<big xmlns=\"urn:x\"></big>\n").size() + 40 * (chunk.size() + 13));
  // The size alone would not show where bytes went missing or were doubled. The last seven
  // characters are the root's end tag and the line feed, so the tail was written after all the
  // blobs.
  EXPECT_EQ(bytes.substr(bytes.size() - 7), "</big>\n");
}

TEST(XmlDocumentReadableForm, DeclarationAndOneSpaceIndent) {
  nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:x", "a");
  Set(document, "p", Text("v"));
  AddChild(document, NewDocument("urn:x", "c"));
  nsCString text;
  ASSERT_EQ(document->ToString(text), NS_OK);
  EXPECT_EQ(text.Storage(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a xmlns=\"urn:x\">\n <p>v</p>\n <c/>\n</a>\n");
  // The line feeds and spaces that the indent puts between elements are dropped when read, as they
  // stand beside child elements. White space that is the whole text of a property is kept, as the
  // value cases above show.
  EXPECT_EQ(Compact(Parsed(text.Storage())), "<a xmlns=\"urn:x\"><p>v</p><c/></a>\n")
      << "the readable form parses to the same document";
}

// A prefix isn't remembered: the document keeps the namespace, and writing it back declares that
// as the default. Attributes are lost in the same way, so the expected text is what the document
// holds and not the input again.
TEST(XmlDocumentParsing, EdgesOfTheInput) {
  struct Case {
    const char* why;
    std::string input;
    nsresult expected;
    std::string compact;  // written back, when parsing succeeds
  } cases[] = {
      {"attributes are ignored", "<a xmlns=\"urn:x\" id=\"7\"><p q=\"1\">v</p></a>", NS_OK,
       "<a xmlns=\"urn:x\"><p>v</p></a>\n"},
      {"a prefixed namespace", "<n:a xmlns:n=\"urn:x\"><n:p>v</n:p></n:a>", NS_OK, "<a xmlns=\"urn:x\"><p>v</p></a>\n"},
      {"a declaration and a comment first", "<?xml version=\"1.0\"?><!-- c --><a/>", NS_OK, "<a/>\n"},
      {"malformed", "<a><p>v</a>", NS_ERROR_UNEXPECTED, ""},
      {"not XML at all", "\x01\x02", NS_ERROR_UNEXPECTED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsresult rv = NS_OK;
    nsCOMPtr<ovIXmlDocument> document = Parsed(c.input, &rv);
    EXPECT_EQ(rv, c.expected);
    // After a failed parse just the error code is compared. What the document holds then is left
    // open, so nothing here should be read as a promise about its content.
    if (c.expected == NS_OK) {
      EXPECT_EQ(Compact(document), c.compact);
    }
  }
  // Input with no element in it counts as success and leaves the document as it was. It neither
  // clears the document nor reports an error, so a caller that needs to know whether something was
  // read must look at the input first.
  nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:x", "kept");
  Set(document, "p", Text("v"));
  ASSERT_EQ(document->ParseString(EmptyCString()), NS_OK) << "empty input";
  ASSERT_EQ(document->ParseString(NS_LITERAL_CSTRING(" \n ")), NS_OK) << "only white space";
  EXPECT_EQ(Compact(document), "<kept xmlns=\"urn:x\"><p>v</p></kept>\n") << "unchanged";
}

TEST(XmlDocument, CopyAndClear) {
  nsCOMPtr<ovIXmlDocument> source = NewDocument("urn:x", "a");
  Set(source, "p", Text("v"));
  nsCOMPtr<ovIXmlDocument> child = NewDocument("urn:x", "c");
  AddChild(source, child);
  // The copy is created without Init. It gets its name and namespace from the source along with
  // the content, which is why it can be written right after the copy.
  nsCOMPtr<ovIXmlDocument> copy = Create<ovIXmlDocument>(OV_XMLDOCUMENT_CONTRACTID);
  EXPECT_EQ(copy->CopyFromDocument(nullptr), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(copy->CopyFromDocument(source), NS_OK);
  EXPECT_EQ(Compact(copy), Compact(source));
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(copy->GetChildren(getter_AddRefs(children)), NS_OK);
  PRBool shared = PR_FALSE;
  // Contains is asked for the very child object that was added to the source. Since the two lists
  // hold the same object, a change to that child through one document is seen through the other.
  ASSERT_EQ(children->Contains(child, &shared), NS_OK);
  EXPECT_TRUE(shared) << "children are shared, not copied";
  // Clearing drops the properties and the children but keeps the name and the namespace, so the
  // document can still be written, as an empty root element.
  ASSERT_EQ(copy->ClearDocument(), NS_OK);
  EXPECT_EQ(Compact(copy), "<a xmlns=\"urn:x\"/>\n");
}

// The values of a repeated property, as text, in order.
std::vector<std::string> ValuesOf(ovIXmlDocument* aDocument, const char* aName) {
  std::vector<std::string> values;
  PRUint32 count = 0;
  // A name for which no count can be had gives a marker, not an empty vector. A test that expects
  // no values therefore passes only if the property exists as a list of length zero.
  if (NS_FAILED(aDocument->GetValueCount(nsCString(aName), &count))) return {"<no list>"};
  for (PRUint32 i = 0; i < count; ++i) {
    nsCOMPtr<nsIVariant> value;
    EXPECT_EQ(aDocument->GetValueAt(nsCString(aName), i, getter_AddRefs(value)), NS_OK);
    nsCString text;
    // A null value leaves the text empty but still takes its place in the result, so the positions
    // in the vector match the indexes in the document.
    if (value) value->GetAsAUTF8String(text);
    values.push_back(text.Storage());
  }
  return values;
}

// The compact writer takes as an element name exactly what the text
// writer takes: an NCName in well-formed UTF-8.
TEST(XmlDocumentCompactForm, ElementNamesAreCheckedAsTheTextWriterChecksThem) {
  // No expected answer is written beside the names, because the test compares two implementations.
  // The set covers bad first characters, characters that are good only after the first, colons,
  // the empty name, white space, and names outside ASCII, well formed and not.
  const char* const names[] = {"a", "Z", "_", "_a1", "a-b", "a.b", "a1", "A_b-c.d9", "1a", "-a", ".a", "a:b", ":a", "",
                               "a b", "a\tb", "a/b", "a$", "a+b", "\xc3\xa9t\xc3\xa9", "a\xc3\xa9", "\xc3\x97",
                               "\xff", "a\xff"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    // A new writer for each name keeps the names it remembers from an earlier round out of the
    // answer. The first call takes the full check, and the second, which opens a nested element of
    // the same name, may be answered from memory.
    ovXmlCompactWriter writer;
    bool taken = NS_SUCCEEDED(writer.StartElement(name));
    bool ncname = ovXmlTextWriter::IsNCName(nsDependentCString(name));
    EXPECT_EQ(taken, ncname);
    // A name taken once is taken again (the writer remembers some).
    if (taken) {
      EXPECT_EQ(writer.StartElement(name), NS_OK);
    }
  }
}

// Tests that need the schema derive from this fixture. A document made in kTestNs is bound to the
// type declared for its name, while one made in urn:x stays untyped, and several tests use the two
// side by side.
class TypedDocumentTest : public TestSchemaSuite {
 protected:
  // An item with every declared simple element set.
  nsCOMPtr<ovIXmlDocument> FullItem() {
    // A caller that wants to write the item needs all of these, as an unset count or tag makes the
    // write fail. The numbers are given as text on purpose of comparison with parsed input: the
    // typed value appears when the document is read. The part child is left to the tests that need
    // it.
    nsCOMPtr<ovIXmlDocument> item = NewDocument(kTestNs, "item");
    Set(item, "id", Text("i-1"));
    Set(item, "name", Text("thing"));
    Set(item, "flag", Text("1"));
    Set(item, "count", Text("12"));
    Append(item, "tag", Text("t1"));
    Append(item, "tag", Text("t2"));
    Set(item, "note", Text("n"));
    return item;
  }
};

TEST_F(TypedDocumentTest, SchemaOrderAndTypedRoundTrip) {
  nsCOMPtr<ovIXmlDocument> item = FullItem();
  nsCOMPtr<ovIXmlDocument> part = NewDocument(kTestNs, "part");
  Set(part, "label", Text("L"));
  Set(part, "size", Text("5"));
  AddChild(item, part);
  std::string bytes = Checked(item);
  EXPECT_EQ(bytes,
            "<item xmlns=\"urn:t\"><id>i-1</id><name>thing</name><flag>1</flag><count>12</count><tag>t1</tag>"
            "<tag>t2</tag><note>n</note><part><label>L</label><size>5</size></part></item>\n");
  nsCOMPtr<ovIXmlDocument> parsed = Parsed(bytes);
  nsCOMPtr<nsIVariant> count;
  // The count was stored as the text "12" and written as such. After parsing, the schema's
  // declaration decides the type of the value, so it comes back as a 32-bit integer.
  ASSERT_EQ(parsed->GetProperty(NS_LITERAL_CSTRING("count"), getter_AddRefs(count)), NS_OK);
  PRUint16 type = 0;
  count->GetDataType(&type);
  EXPECT_EQ(type, nsIDataType::VTYPE_INT32) << "converted to the declared type";
  nsCOMPtr<nsISchemaComplexType> parsedType;
  ASSERT_EQ(parsed->GetComplexType(getter_AddRefs(parsedType)), NS_OK);
  // Compares addresses: the parsed document has to point to the schema's own type object, not to
  // an equal one. Binding happened through the namespace and name of the root alone, as nothing
  // else was passed to the parser.
  EXPECT_EQ(parsedType.get(), static_cast<nsISchemaComplexType*>(sSchema->item.get()));
  nsCOMPtr<nsISimpleEnumerator> declarations;
  ASSERT_EQ(parsed->GetChildDeclarations(getter_AddRefs(declarations)), NS_OK);
  PRBool more = PR_FALSE;
  ASSERT_EQ(declarations->HasMoreElements(&more), NS_OK);
  EXPECT_TRUE(more) << "the part declaration was reported";
}

// A copy is bound to the type its source was bound to: typed, it writes in
// the schema's order and refuses undeclared names; untyped, it takes them.
TEST_F(TypedDocumentTest, ACopyIsBoundLikeItsSource) {
  // The names are set in the order z, a, so a copy that sorted them would write other bytes than
  // its source.
  nsCOMPtr<ovIXmlDocument> untyped = NewDocument("urn:x", "any");
  Set(untyped, "z", Text("1"));
  Set(untyped, "a", Text("2"));
  struct Case {
    const char* why;
    nsCOMPtr<ovIXmlDocument> source;
    nsISchemaComplexType* type;
    nsresult undeclared;
  } cases[] = {
      {"typed", FullItem(), sSchema->item.get(), NS_ERROR_NOT_AVAILABLE},
      {"untyped", untyped, nullptr, NS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The copy was bound to the other kind before: nothing of that stays.
    nsCOMPtr<ovIXmlDocument> copy = c.type ? NewDocument("urn:x", "before") : NewDocument(kTestNs, "part");
    ASSERT_EQ(copy->CopyFromDocument(c.source), NS_OK);
    EXPECT_EQ(Compact(copy), Compact(c.source));
    // Starts as null, so for the untyped case the comparison below holds whether the call hands
    // back null or returns without setting a result.
    nsCOMPtr<nsISchemaComplexType> type;
    copy->GetComplexType(getter_AddRefs(type));
    EXPECT_EQ(type.get(), c.type);
    EXPECT_EQ(copy->SetProperty(NS_LITERAL_CSTRING("undeclared"), Text("u")), c.undeclared);
  }
}

TEST_F(TypedDocumentTest, OnlyDeclaredPropertiesAreWritten) {
  nsCOMPtr<ovIXmlDocument> item = FullItem();
  nsCOMPtr<ovIXmlDocument> extra = NewDocument("urn:x", "any");
  Set(extra, "undeclared", Text("u"));
  // CopyFrom stores the name although the item's type doesn't declare it, where SetProperty
  // refuses the same name below. Writing a typed document goes by the declarations and not by what
  // is stored, so the extra value never reaches the output.
  ASSERT_EQ(item->CopyFrom(extra), NS_OK) << "copied without checks";
  std::string bytes = Compact(item);
  EXPECT_EQ(bytes.find("undeclared"), std::string::npos) << bytes;
  EXPECT_EQ(item->SetProperty(NS_LITERAL_CSTRING("undeclared"), Text("u")), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(TypedDocumentTest, AnUnsetOptionalOrRepeatedElementFailsTheWrite) {
  for (const char* unset : {"count", "tag"}) {
    SCOPED_TRACE(unset);
    nsCOMPtr<ovIXmlDocument> item = FullItem();
    // Deleting leaves the property unset, which is not the same as empty: an empty value is
    // written as an empty element, while an unset one stops the write with an error. Leaving the
    // element out is not an outcome here, even for the optional one.
    ASSERT_EQ(item->DeleteProperty(nsCString(unset)), NS_OK);
    nsresult rv = NS_OK;
    Compact(item, &rv);
    EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE);
  }
}

// A repeated property's values are kept in the order read, whatever
// elements come between them.
TEST_F(TypedDocumentTest, RepeatedValuesKeepTheOrderTheyWereReadIn) {
  // The values are compared as text, with the name beside them to show that gathering the tags
  // doesn't disturb its neighbours. Empty tags count as values, and a single space is kept, so
  // four tags in the input give four entries. With none in the input the list exists and has
  // length zero.
  struct Case {
    const char* why;
    const char* body;  // inside <item xmlns="urn:t">
    std::vector<std::string> tags;
    const char* name;
  } cases[] = {
      {"side by side", "<id>i</id><tag>a</tag><tag>b</tag><tag>c</tag><name>n</name>", {"a", "b", "c"}, "n"},
      {"last in the element", "<name>n</name><tag>a</tag><tag>b</tag>", {"a", "b"}, "n"},
      {"other names between", "<tag>a</tag><name>n</name><tag>b</tag><id>i</id><tag>c</tag>", {"a", "b", "c"}, "n"},
      {"a child between", "<tag>a</tag><part><label>L</label></part><tag>b</tag>", {"a", "b"}, ""},
      {"empty and white space values", "<tag/><tag> </tag><tag>x</tag><tag></tag>", {"", " ", "x", ""}, ""},
      {"one value", "<tag>only</tag>", {"only"}, ""},
      {"none", "<name>n</name>", {}, "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Begins as a failure so that the assertion below holds only when parsing really reported
    // success.
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<ovIXmlDocument> parsed =
        Parsed(std::string("<item xmlns=\"urn:t\">") + c.body + "</item>", &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(ValuesOf(parsed, "tag"), c.tags);
    // Cases without a name in the body expect empty text here. That covers a missing property, a
    // null value and an empty one alike, as each leaves the string untouched or empty.
    nsCOMPtr<nsIVariant> name;
    nsCString text;
    if (NS_SUCCEEDED(parsed->GetProperty(NS_LITERAL_CSTRING("name"), getter_AddRefs(name))) && name)
      name->GetAsAUTF8String(text);
    EXPECT_EQ(text.Storage(), c.name);
  }
}

// AppendValues against AppendValue of each value in turn.
TEST_F(TypedDocumentTest, AppendValuesStoresAsAppendValueOfEachOrNothing) {
  // The last column says whether one value under that name is accepted at all. A single element
  // and an undeclared name must be refused by the batch call just as by the call for one value.
  struct Case {
    const char* why;
    bool typed;
    const char* name;
    bool taken;
  } cases[] = {
      {"a repeated element", true, "tag", true},
      {"a single element", true, "name", false},
      {"an undeclared name", true, "nope", false},
      {"an untyped document", false, "anything", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsCOMPtr<ovIXmlDocument> each = c.typed ? NewDocument(kTestNs, "item") : NewDocument("urn:x", "a");
    nsCOMPtr<ovIXmlDocument> batched = c.typed ? NewDocument(kTestNs, "item") : NewDocument("urn:x", "a");
    // AppendValues is called on the concrete class, which is reached by querying for its own
    // interface id. The document is the same object as before, so results can be read through
    // either pointer.
    nsRefPtr<ovXmlDocument> ours;
    ASSERT_EQ(batched->QueryInterface(NS_GET_IID(ovXmlDocument), getter_AddRefs(ours)), NS_OK);
    // Both documents get one value first, so the batch is added behind an existing value and can't
    // pass by replacing the list. The v1 that comes twice in the batch shows that equal values are
    // kept.
    nsresult first = each->AppendValue(nsCString(c.name), Text("v0"));
    ASSERT_EQ(first, ours->AppendValue(nsCString(c.name), Text("v0")));
    std::vector<nsCOMPtr<nsIVariant>> values;
    for (const char* value : {"v1", "v2", "v1"}) {
      values.push_back(Text(value));
      each->AppendValue(nsCString(c.name), Text(value));
    }
    nsresult rv = ours->AppendValues(nsCString(c.name), values);
    EXPECT_EQ(rv, first) << "refused as one value is";
    EXPECT_EQ(NS_SUCCEEDED(rv), c.taken);
    if (c.taken) {
      EXPECT_EQ(ValuesOf(batched, c.name), (std::vector<std::string>{"v0", "v1", "v2", "v1"}));
      EXPECT_EQ(ValuesOf(batched, c.name), ValuesOf(each, c.name));
    } else {
      // After a refusal either the name has no count or the count is zero. Both mean that no part
      // of the batch was stored.
      PRUint32 count = 0;
      if (NS_SUCCEEDED(batched->GetValueCount(nsCString(c.name), &count))) {
        EXPECT_EQ(count, 0u);
      }
    }
  }
}

// Any failure code will do here, unlike for untyped input, where the exact code is checked. The
// three inputs are well formed, so it is the schema that rejects them.
TEST_F(TypedDocumentTest, ParseFailures) {
  struct Case {
    const char* why;
    std::string input;
  } cases[] = {
      {"an element the type does not declare", "<item xmlns=\"urn:t\"><id>1</id><stray>x</stray></item>"},
      {"a value that does not convert", "<item xmlns=\"urn:t\"><count>twelve</count></item>"},
      {"a root the schema does not declare", "<nothing xmlns=\"urn:t\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsresult rv = NS_OK;
    Parsed(c.input, &rv);
    EXPECT_TRUE(NS_FAILED(rv));
  }
  nsCOMPtr<ovIXmlDocument> document = Create<ovIXmlDocument>(OV_XMLDOCUMENT_CONTRACTID);
  // Init looks the name up in the schema. A name that isn't declared and a declared one with a
  // simple type fail with different codes, because a typed document needs a complex type to bind
  // to.
  EXPECT_EQ(document->Init(nsCString(kTestNs), NS_LITERAL_CSTRING("nothing")), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(document->Init(nsCString(kTestNs), NS_LITERAL_CSTRING("label")), NS_ERROR_INVALID_ARG)
      << "a simple-typed declaration";
}

// Documents of one type after the first are bound from what the first did:
// a declared element that is missing keeps its default, one that is there
// keeps its value, whatever came before in the document.
TEST_F(TypedDocumentTest, LaterDocumentsOfATypeGetTheDefaultsOfTheirMissingElements) {
  // A null label leaves the element out of the input, while an empty string puts in an empty
  // element. Both have to read as an empty value. The order matters: the second part, with no
  // label, follows one labelled "one", so a value carried over from the document before would
  // show.
  struct Part {
    const char* label;  // null: missing
    const char* size;
  } parts[] = {{"one", "1"}, {nullptr, "2"}, {nullptr, "3"}, {"four", "4"}, {"", "5"}, {nullptr, "6"}};
  std::string text =
      "<item xmlns=\"urn:t\"><id>i</id><name>n</name><flag>1</flag><count>3</count><tag>t</tag><note>o</note>";
  nsCOMPtr<ovIXmlDocument> built = NewDocument(kTestNs, "item");
  Set(built, "id", Text("i"));
  Set(built, "name", Text("n"));
  Set(built, "flag", Text("1"));
  Set(built, "count", Text("3"));
  Append(built, "tag", Text("t"));
  Set(built, "note", Text("o"));
  for (const Part& part : parts) {
    text += std::string("<part>") + (part.label ? std::string("<label>") + part.label + "</label>" : "") + "<size>" +
            part.size + "</size></part>";
    nsCOMPtr<ovIXmlDocument> child = NewDocument(kTestNs, "part");
    // The label is simply not set on the hand-built part, which still can be written because a new
    // typed document starts with the default in place. The comparison of the bytes at the end
    // depends on this.
    if (part.label) Set(child, "label", Text(part.label));
    Set(child, "size", Text(part.size));
    AddChild(built, child);
  }
  text += "</item>";
  nsresult rv = NS_OK;
  nsCOMPtr<ovIXmlDocument> parsed = Parsed(text, &rv);
  ASSERT_EQ(rv, NS_OK);

  nsCOMPtr<nsISimpleEnumerator> each;
  ASSERT_EQ(parsed->EnumerateChildren(getter_AddRefs(each)), NS_OK);
  // The parts can be walked in step with the enumerator because they share one namespace and name.
  // They form a single group, and a group keeps the order in which its children were read.
  for (const Part& part : parts) {
    SCOPED_TRACE(part.size);
    PRBool more = PR_FALSE;
    ASSERT_EQ(each->HasMoreElements(&more), NS_OK);
    ASSERT_TRUE(more);
    nsCOMPtr<nsISupports> next;
    ASSERT_EQ(each->GetNext(getter_AddRefs(next)), NS_OK);
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    ASSERT_TRUE(child);
    nsCOMPtr<nsIVariant> label;
    ASSERT_EQ(child->GetProperty(NS_LITERAL_CSTRING("label"), getter_AddRefs(label)), NS_OK) << "never unset";
    PRUint16 type = 0;
    label->GetDataType(&type);
    // The second test looks at the first character, so a label that is present but empty takes the
    // other branch, together with the missing ones.
    if (part.label && *part.label) {
      EXPECT_EQ(type, nsIDataType::VTYPE_UTF8STRING);
      EXPECT_EQ(TextOf(child, "label"), part.label);
    } else {
      EXPECT_EQ(type, nsIDataType::VTYPE_EMPTY) << "the default, or an empty element";
    }
    EXPECT_EQ(TextOf(child, "size"), part.size);
  }
  std::string bytes = Compact(parsed, &rv);
  ASSERT_EQ(rv, NS_OK);
  EXPECT_EQ(bytes, Compact(built)) << "as the same document built by hand";
  EXPECT_NE(bytes.find("<part><label/><size>2</size></part>"), std::string::npos) << bytes;
}

// The compact form through libxml2's text writer: WriteElement over the
// writer interface, as Serialize wrote it before it had a writer of its own.
std::string ThroughTextWriter(ovIXmlDocument* aDocument, nsresult* aResult) {
  // Whatever was written before a failure is still returned, along with the error. The text is
  // complete only if the result is a success, and the caller has to check that before comparing
  // it.
  nsCOMPtr<nsIStorageStream> storage;
  EXPECT_EQ(NS_NewStorageStream(4096, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  nsCOMPtr<ovIXmlTextWriter> writer = Create<ovIXmlTextWriter>(OV_XMLTEXTWRITER_CONTRACTID);
  // Each step runs only if those before it succeeded, so the first error is the one that is
  // reported. Running on after a failed element would hide its code behind a later one.
  nsresult rv = writer->Init(out);
  if (NS_SUCCEEDED(rv)) rv = writer->SetIndent(0);
  if (NS_SUCCEEDED(rv)) rv = aDocument->WriteElement(writer, EmptyCString());
  if (NS_SUCCEEDED(rv)) rv = writer->EndDocument();
  // Closing is done on the failure path too, and its own result counts only when nothing failed
  // earlier. An error that shows first when the writer closes is thereby not lost.
  nsresult closed = writer->Close();
  if (NS_SUCCEEDED(rv)) rv = closed;
  out->Close();
  *aResult = rv;
  std::vector<unsigned char> bytes = ovtest::StorageBytes(storage);
  return std::string(bytes.begin(), bytes.end());
}

// Serialize and the text writer agree: the same bytes, or the same failure.
void ExpectBothWaysEqual(ovIXmlDocument* aDocument) {
  // When both ways fail, the codes must match but the partial output is not compared. The ASSERT
  // leaves just this helper, so a caller that loops has to ask for a fatal failure itself if it
  // wants to stop.
  nsresult direct = NS_OK, written = NS_OK;
  std::string bytes = Compact(aDocument, &direct);
  std::string expected = ThroughTextWriter(aDocument, &written);
  ASSERT_EQ(direct, written) << expected;
  if (NS_SUCCEEDED(direct)) {
    EXPECT_EQ(bytes, expected);
  }
}

// Random documents over the characters the two writers escape (or refuse)
// differently if at all: markup, white space, quotes, every UTF-8 length,
// non-characters, controls and malformed bytes.
class RandomDocuments {
 public:
  // The seed fixes the whole sequence, as the generator's output is set by the C++ standard and
  // values are taken with a plain remainder, not through a library distribution. A failing seed
  // can be run again alone. Adding or moving a draw changes what the existing seeds produce.
  explicit RandomDocuments(unsigned aSeed) : mRandom(aSeed) {}

  // Joins up to 11 pieces, possibly none. One of the pieces is itself an escaped ampersand, whose
  // own ampersand must be escaped again.
  std::string Text(bool aMayBeBad) {
    static const char* const kPieces[] = {"a", "Z", "0", " ", "\t", "\n", "\r", "<", ">", "&", "\"", "'", "]]>",
                                          "&amp;", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\x80",
                                          "\xef\xbf\xbd", "\xf4\x8f\xbf\xbf"};
    static const char* const kBad[] = {"\x01", "\x7f\x00", "\xff", "\xc3", "\xef\xbf\xbe", "\xed\xa0\x80",
                                       "\xc0\xaf"};
    std::string text;
    int length = int(mRandom() % 12);
    for (int i = 0; i < length; ++i) text += kPieces[mRandom() % std::size(kPieces)];
    // About one text in 25 gets an extra piece at half its length. The place is counted in bytes,
    // so the insertion can also split a character of several bytes. With the flag off, the first
    // condition ends the test and no number is drawn.
    if (aMayBeBad && mRandom() % 25 == 0) text.insert(text.size() / 2, kBad[mRandom() % std::size(kBad)]);
    return text;
  }

  std::string Name() {
    static const char* const kFirst[] = {"a", "p", "_", "Item", "\xc3\xa9", "\xe5\x90\x8d", "x"};
    static const char* const kMore[] = {"b", "1", "-", ".", "_", "\xc2\xb7", "\xce\xa9"};
    // About one name in 60 comes from the list of refused names, so the failure paths are met
    // without drowning the documents that can be written. The rest have one piece that may start a
    // name and up to three that may follow it.
    if (mRandom() % 60 == 0) {
      static const char* const kBadNames[] = {"a:b", "1x", "two words", "-a", "a\x01", "\xff"};
      return kBadNames[mRandom() % std::size(kBadNames)];
    }
    std::string name = kFirst[mRandom() % std::size(kFirst)];
    int more = int(mRandom() % 4);
    for (int i = 0; i < more; ++i) name += kMore[mRandom() % std::size(kMore)];
    return name;
  }

  // Half of the draws keep the parent's namespace, one in six has none, and the rest are new. This
  // mixes children that inherit, children that need the empty declaration and children that
  // declare their own. The last form may hold characters to escape in an attribute, or bad ones.
  std::string Namespace(const std::string& aParent) {
    switch (mRandom() % 6) {
      case 0: case 1: case 2: return aParent;
      case 3: return "";
      case 4: return "urn:" + Name();
      default: return "urn:" + Text(true);
    }
  }

  // Builds a tree by recursion, handing each child the namespace drawn for this document.
  // Documents at depth 3 get no children, so with at most three per document a tree has four
  // levels and no more than 1 + 3 + 9 + 27 = 40 documents.
  nsCOMPtr<ovIXmlDocument> Document(const std::string& aParentNamespace, int aDepth) {
    std::string ns = Namespace(aParentNamespace);
    std::string name = Name();
    nsCOMPtr<ovIXmlDocument> document = NewDocument(ns, name);
    if (!document) return nullptr;
    int properties = int(mRandom() % 5);
    for (int i = 0; i < properties; ++i) {
      nsCString key(Name());
      switch (mRandom() % 4) {
        case 0: document->SetProperty(key, Empty()); break;
        // The remainder is made signed before 1000 is taken off, which gives -1000 to 999.
        // Subtracting from the generator's unsigned type would wrap round instead of going
        // negative.
        case 1: document->SetProperty(key, Int32(PRInt32(mRandom() % 2000) - 1000)); break;
        case 2: {
          int values = 1 + int(mRandom() % 3);
          // The inner Text is the member that draws characters and the outer one makes a variant
          // of them. The outer name needs its namespace, because inside the class the member hides
          // it.
          for (int v = 0; v < values; ++v) document->AppendValue(key, xmltest::Text(Text(true)));
          break;
        }
        default: document->SetProperty(key, xmltest::Text(Text(true)));
      }
    }
    if (aDepth < 3) {
      int children = int(mRandom() % 4);
      nsCOMPtr<ovIXmlChildList> list;
      document->GetChildren(getter_AddRefs(list));
      for (int i = 0; i < children; ++i) {
        nsCOMPtr<ovIXmlDocument> child = Document(ns, aDepth + 1);
        // A child that could not be made is skipped and its siblings are still added. At the root
        // the same null fails the test that asked for the document.
        if (child) list->Add(child);
      }
    }
    return document;
  }

 private:
  std::mt19937 mRandom;
};

// Long texts are checked and escaped eight bytes at a time: a character to
// escape or refuse is found at every place in and across those words, in a
// value's text and in a namespace.
TEST(XmlDocumentCompactForm, EscapesAndRefusalsAreFoundAtEveryOffsetOfALongText) {
  // The flag says whether the text can be carried in XML at all: what can must be written and read
  // back, and what can't must be refused. The null character is built by length because a literal
  // would end before it and give an empty string.
  struct Piece {
    std::string text;
    bool carriable;
  } pieces[] = {
      {"<", true}, {">", true}, {"&", true}, {"\"", true}, {"\r", true}, {"\n", true}, {"\t", true},
      {"'", true}, {"\x7f", true}, {"\xc3\xa9", true}, {"\xe2\x82\xac", true}, {"\xf0\x9f\x98\x80", true},
      {"\x01", false}, {"\x1f", false}, {std::string(1, '\0'), false}, {"\x80", false}, {"\xc3", false},
      {"\xc0\xaf", false}, {"\xed\xa0\x80", false}, {"\xef\xbf\xbe", false},
  };
  const std::string filler = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The trace shows the piece in hexadecimal because several pieces are control characters or
  // malformed bytes that would spoil a log. A less-than sign, for example, shows as 3c.
  auto hex = [](const std::string& aText) {
    std::string shown;
    for (unsigned char c : aText) shown += "0123456789abcdef"[c >> 4], shown += "0123456789abcdef"[c & 15];
    return shown;
  };
  for (const Piece& piece : pieces) {
    // Eighteen positions cover two full words of eight and the start of a third. A piece of three
    // bytes at position 7 takes places 7 to 9 and so lies across the first boundary.
    for (size_t at = 0; at <= 17; ++at) {
      // The tail is always 19 characters: the filler has 36, and the last position, 17, leaves
      // exactly that many. A piece near the start of the text is thus followed by more than two
      // whole words.
      std::string text = filler.substr(0, at) + piece.text + filler.substr(at, 19);
      SCOPED_TRACE("piece " + hex(piece.text) + " at " + std::to_string(at));
      for (bool inNamespace : {false, true}) {
        // In the namespace the fixed "urn:" moves the piece four bytes on, so it meets other
        // places in a word than in the value. The document is made even with a bad namespace, and
        // the write is what refuses it.
        nsCOMPtr<ovIXmlDocument> document =
            inNamespace ? NewDocument("urn:" + text, "a") : NewDocument("urn:x", "a");
        ASSERT_TRUE(document);
        if (!inNamespace) Set(document, "p", Text(text));
        nsresult rv = NS_OK;
        std::string bytes = Compact(document, &rv);
        EXPECT_EQ(rv, piece.carriable ? NS_OK : NS_ERROR_ILLEGAL_VALUE) << inNamespace << " " << bytes;
        ExpectBothWaysEqual(document);
        if (piece.carriable && !inNamespace && NS_SUCCEEDED(rv)) {
          // For the carriage return this works because it was written as a reference. As a raw
          // character it would come back as a line feed.
          EXPECT_EQ(TextOf(Parsed(bytes), "p"), text) << "read back as it was";
        }
      }
    }
  }
}

TEST(XmlDocumentCompactForm, SerializeWritesWhatTheTextWriterWrites) {
  int failures = 0, written = 0;
  for (unsigned seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    RandomDocuments random(seed);
    // The name drawn here stands for the namespace of a parent that doesn't exist. The root may
    // take it over, but it still has to declare it, since nothing above it did.
    nsCOMPtr<ovIXmlDocument> document = random.Document("urn:" + random.Name(), 0);
    ASSERT_TRUE(document);
    ExpectBothWaysEqual(document);
    // The fatal assertion inside the helper returned only from the helper. Without this test the
    // loop would go on through the remaining seeds after the first mismatch.
    if (::testing::Test::HasFatalFailure()) return;
    nsresult rv = NS_OK;
    Compact(document, &rv);
    (NS_SUCCEEDED(rv) ? written : failures)++;
  }
  // Both outcomes were compared, not only one.
  EXPECT_GT(written, 100);
  // The seeds are fixed, so both counts are the same on each run. The limits guard against a
  // change to the generator that would leave one of the outcomes almost unseen while the
  // comparisons still pass.
  EXPECT_GT(failures, 20);
}

// A child list of another kind: the documents in it are written through
// the writer interface, with the same bytes.
class ForwardingChildList final : public ovIXmlChildList {
 public:
  // Each method passes its arguments on and returns the inner list's result, so the content is
  // that of an ordinary list. What differs is the identity of the object: code that asks it for a
  // concrete list class can't get one.
  NS_DECL_ISUPPORTS
  explicit ForwardingChildList(ovIXmlChildList* aInner) : mInner(aInner) {}
  NS_IMETHOD Enumerate(nsISimpleEnumerator** aResult) override { return mInner->Enumerate(aResult); }
  NS_IMETHOD Add(ovIXmlDocument* aDocument) override { return mInner->Add(aDocument); }
  NS_IMETHOD AddAll(nsISimpleEnumerator* aDocuments) override { return mInner->AddAll(aDocuments); }
  NS_IMETHOD Contains(ovIXmlDocument* aDocument, PRBool* aResult) override {
    return mInner->Contains(aDocument, aResult);
  }
  NS_IMETHOD GetFirst(const nsACString& aNamespace, const nsACString& aName, ovIXmlDocument** aResult) override {
    return mInner->GetFirst(aNamespace, aName, aResult);
  }
  NS_IMETHOD GetAll(const nsACString& aNamespace, const nsACString& aName, nsISimpleEnumerator** aResult) override {
    return mInner->GetAll(aNamespace, aName, aResult);
  }
  NS_IMETHOD Remove(ovIXmlDocument* aDocument) override { return mInner->Remove(aDocument); }
  NS_IMETHOD RemoveAll(const nsACString& aNamespace, const nsACString& aName) override {
    return mInner->RemoveAll(aNamespace, aName);
  }
  NS_IMETHOD Clear() override { return mInner->Clear(); }

 private:
  // Private, because the object is reference counted: it is destroyed by its last Release, and a
  // stack object or a direct delete won't compile.
  ~ForwardingChildList() = default;
  nsCOMPtr<ovIXmlChildList> mInner;
};
// The object answers to the child list interface and its base, and to nothing else. This is what
// keeps the wrapped list from being reached through a query.
NS_IMPL_ISUPPORTS(ForwardingChildList, ovIXmlChildList)

TEST(XmlDocumentCompactForm, AForeignChildListIsWrittenThroughTheWriter) {
  nsCOMPtr<ovIXmlDocument> root = NewDocument("urn:x", "root");
  Set(root, "p", Text("a<b"));
  nsCOMPtr<ovIXmlDocument> middle = NewDocument("urn:x", "middle");
  nsCOMPtr<ovIXmlChildList> own;
  // The document's own list is taken out, wrapped and put back, so the wrapper ends up holding the
  // list the document had at the start. The leaf is then added through the wrapper, after it has
  // been set.
  ASSERT_EQ(middle->GetChildren(getter_AddRefs(own)), NS_OK);
  nsCOMPtr<ovIXmlChildList> foreign = new ForwardingChildList(own);
  ASSERT_EQ(middle->SetChildren(foreign), NS_OK);
  nsCOMPtr<ovIXmlDocument> leaf = NewDocument("urn:y", "leaf");
  Set(leaf, "q", Text("\xc3\xa9"));
  ASSERT_EQ(foreign->Add(leaf), NS_OK);
  // The foreign list hangs one level down, under a root with an ordinary list. The change of
  // method therefore happens in the middle of a document, where the open elements and the
  // namespace in force must carry over: middle declares nothing and leaf declares its own.
  AddChild(root, middle);
  EXPECT_EQ(Compact(root),
            "<root xmlns=\"urn:x\"><p>a&lt;b</p><middle><leaf xmlns=\"urn:y\"><q>\xc3\xa9</q></leaf></middle></root>\n");
  ExpectBothWaysEqual(root);
}

TEST_F(TypedDocumentTest, SerializeWritesWhatTheTextWriterWritesForTypedDocuments) {
  // One generator serves all the rounds, so a round's texts depend on those before it and can't be
  // repeated by starting the loop at that round.
  RandomDocuments random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    nsCOMPtr<ovIXmlDocument> item = FullItem();
    Set(item, "note", Text(random.Text(true)));
    // Runs through 0 to 4 parts, each number eight times in the 40 rounds. The labels may hold bad
    // text in each third round, the note in all of them, so typed documents that fail are compared
    // as well.
    int parts = round % 5;
    for (int i = 0; i < parts; ++i) {
      nsCOMPtr<ovIXmlDocument> part = NewDocument(kTestNs, "part");
      part->SetProperty(NS_LITERAL_CSTRING("label"), Text(random.Text(round % 3 == 0)));
      Set(part, "size", Int32(i * 7));
      AddChild(item, part);
    }
    ExpectBothWaysEqual(item);
    // Parsed back, the typed document writes the same bytes both ways too.
    nsresult rv = NS_OK;
    std::string bytes = Compact(item, &rv);
    // Only a successful write gives text to parse. The reparsed item holds values converted to
    // their declared types, not the texts and numbers set above, so this compares the two writers
    // on another kind of content.
    if (NS_SUCCEEDED(rv)) ExpectBothWaysEqual(Parsed(bytes));
  }
}

// Chains of nested documents around the depths the writer keeps in place
// and past them, each holding string values of every kind a writer may
// meet: our variant's UTF-8 and narrow strings, a fixed one, an empty one,
// one with escapes, and the platform's own variant. The bytes are the
// expected ones, and the same as the text writer's.
TEST(XmlDocumentCompactForm, DeepChainsWithEveryKindOfStringValue) {
  // Makes one of our variants and lets the caller choose the setter, since the UTF-8 and the
  // narrow string are stored through different calls. The value is set first and the variant made
  // read-only after that.
  auto ours = [](auto aSet, bool aFixed) {
    nsCOMPtr<nsIWritableVariant> v = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    EXPECT_TRUE(v);
    EXPECT_EQ(aSet(v.get()), NS_OK);
    if (aFixed) {
      EXPECT_EQ(v->SetWritable(PR_FALSE), NS_OK);
    }
    // The returned pointer takes its own reference before the local one lets go, so the variant
    // outlives the lambda.
    return nsCOMPtr<nsIVariant>(v.get());
  };
  // The depths from 15 to 18 step across sixteen one level at a time, where an error by one would
  // show, and 40 goes well beyond it.
  for (int depth : {1, 2, 15, 16, 17, 18, 40}) {
    SCOPED_TRACE(depth);
    std::vector<nsCOMPtr<ovIXmlDocument>> chain;
    // The expected text is gathered from both ends: start tags and values are added at the back of
    // the first string, and end tags are put in front of the second. At depth 2 the closing part
    // is thus the end of d1 followed by the end of d0.
    std::string expected, closing;
    for (int level = 0; level < depth; ++level) {
      const std::string name = "d" + std::to_string(level), n = std::to_string(level);
      nsCOMPtr<ovIXmlDocument> document = NewDocument("urn:x", name);
      ASSERT_TRUE(document);
      Set(document, "u", ours([&](nsIWritableVariant* v) { return v->SetAsAUTF8String(nsCString("u" + n)); }, false));
      Set(document, "c", ours([&](nsIWritableVariant* v) { return v->SetAsACString(nsCString("c" + n)); }, false));
      Set(document, "f", ours([&](nsIWritableVariant* v) { return v->SetAsAUTF8String(nsCString("f" + n)); }, true));
      Set(document, "e", ours([&](nsIWritableVariant* v) { return v->SetAsAUTF8String(EmptyCString()); }, false));
      Set(document, "x", Text("a<b&\"" + n + "\xc3\xa9"));
      nsCOMPtr<nsIWritableVariant> platform = do_CreateInstance(NS_VARIANT_CONTRACTID);
      ASSERT_TRUE(platform);
      ASSERT_EQ(platform->SetAsAUTF8String(nsCString("p" + n)), NS_OK);
      Set(document, "p", platform);
      // The last entry is still the level above, because the new document is pushed after this
      // line. Turning the two round would add the document to its own children.
      if (!chain.empty()) AddChild(chain.back(), document);
      chain.push_back(document);
      // Only level 0 declares the namespace, as the deeper levels inherit it. The properties are
      // expected in the order they were set, which is the rule for an untyped document, and the
      // child follows them.
      expected += "<" + name + (level ? "" : " xmlns=\"urn:x\"") + "><u>u" + n + "</u><c>c" + n + "</c><f>f" + n +
                  "</f><e/><x>a&lt;b&amp;&quot;" + n + "\xc3\xa9</x><p>p" + n + "</p>";
      closing = "</" + name + ">" + closing;
    }
    EXPECT_EQ(Compact(chain.front()), expected + closing + "\n");
    ExpectBothWaysEqual(chain.front());
  }
}

}  // namespace
