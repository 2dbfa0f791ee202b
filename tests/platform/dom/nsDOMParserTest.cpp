/*
 * Runs pages through the XPCOM DOM parser and serializer and checks the tree, its text and the
 * markup written back. The fixture starts XPCOM for each test, creates both components, and
 * replaces libxml2's process-wide entity loader with one that logs requests in gLoaderCalls;
 * teardown undoes this in turn. Pages go in as bytes, as UTF-16 text or through a pipe, and small
 * helpers reduce the resulting document to strings for comparison. A malformed page still parses
 * with NS_OK, so the document's root element, not the return code, tells success from failure.
 */
#include <gtest/gtest.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIDOMDocument.h"
#include "nsIDOMParser.h"
#include "nsIDOMSerializer.h"
#include "nsIPipe.h"
#include "nsIStringInputStream.h"
#include "nsIURI.h"
#include "nsMemory.h"
#include "nsNetUtil.h"
#include "nsXPCOM.h"

namespace {

// Leaves the internal subset open: whoever uses it may append more declarations and must then add
// "]>" before the page's root element. The reference to %xhtmlDTD; is what makes the parser load
// the external DTD; the declaration alone would not.
const char kXhtmlPrologue[] =
    "<!DOCTYPE html [\n"
    "<!ENTITY % xhtmlDTD PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n"
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
    "%xhtmlDTD;\n";

// Passes the length along, so the result does not stop at an embedded null.
std::string Utf8(const nsAString& aText) {
  NS_ConvertUTF16toUTF8 utf8(aText);
  return std::string(utf8.get(), utf8.Length());
}

// A chrome: DTD served by a stand-in for the module's input hook, which
// records what it was asked for.
std::vector<std::string> gLoaderCalls;
const char kLocaleDTD[] = "<!ENTITY ov.test.greeting \"Hello from the locale\">\n";

// Matches libxml2's loader signature, hence the unused aID. Every request is logged before it is
// judged, so a refused one shows up in gLoaderCalls too; a null URL is logged as an empty string.
// Returning nullptr means the entity has no content to offer.
xmlParserInputPtr ChromeLoader(const char* aURL, const char* aID, xmlParserCtxtPtr aContext) {
  gLoaderCalls.push_back(aURL ? aURL : "");
  if (aURL && !strcmp(aURL, "chrome://ovelandi/locale/test/test.dtd"))
    return xmlNewStringInputStream(aContext, BAD_CAST kLocaleDTD);
  return nullptr;
}

class DOMParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // XPCOM has to be up before do_CreateInstance can find a component. A failed ASSERT leaves
    // SetUp at once, and the test body is then not run.
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    mParser = do_CreateInstance(NS_DOMPARSER_CONTRACTID);
    mSerializer = do_CreateInstance(NS_XMLSERIALIZER_CONTRACTID);
    ASSERT_TRUE(mParser);
    ASSERT_TRUE(mSerializer);
    xmlInitParser();
    // The loader belongs to the whole process, so the previous one is kept here and put back in
    // TearDown; otherwise ChromeLoader would go on answering for code outside this fixture.
    mSavedLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(ChromeLoader);
    gLoaderCalls.clear();
  }
  void TearDown() override {
    xmlSetExternalEntityLoader(mSavedLoader);
    // The members outlive TearDown, so they are released by hand: their references must be gone
    // before XPCOM shuts down, not when the fixture is destroyed.
    mParser = nullptr;
    mSerializer = nullptr;
    EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  }

  // A negative aLength stands for the whole of aBytes; any other value is passed on as given, even
  // when it is shorter than the stream. NS_OK and a document are expected for malformed pages as
  // well, so a caller who cares about well-formedness has to look at RootOf.
  nsCOMPtr<nsIDOMDocument> ParseBytes(const std::string& aBytes, PRInt32 aLength = -1,
                                      const char* aType = "application/xhtml+xml") {
    nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID);
    EXPECT_TRUE(stream);
    EXPECT_EQ(stream->SetData(aBytes.data(), PRInt32(aBytes.size())), NS_OK);
    nsCOMPtr<nsIDOMDocument> document;
    EXPECT_EQ(mParser->ParseFromStream(stream, nullptr, aLength < 0 ? PRInt32(aBytes.size()) : aLength, aType,
                                       getter_AddRefs(document)),
              NS_OK);
    EXPECT_TRUE(document);
    return document;
  }

  // The document element's namespace and local name, "ns|name".
  static std::string RootOf(nsIDOMDocument* aDocument) {
    nsCOMPtr<nsIDOMElement> root;
    EXPECT_EQ(aDocument->GetDocumentElement(getter_AddRefs(root)), NS_OK);
    // No root gives "", which differs from any real answer because those contain the bar: an
    // element p without a namespace gives "|p".
    if (!root) return "";
    nsString ns, name;
    root->GetNamespaceURI(ns);
    root->GetLocalName(name);
    return Utf8(ns) + "|" + Utf8(name);
  }

  // Returns "" both for a missing root and for a root without text; RootOf tells the two apart.
  static std::string TextOf(nsIDOMDocument* aDocument) {
    nsCOMPtr<nsIDOMElement> root;
    aDocument->GetDocumentElement(getter_AddRefs(root));
    nsString text;
    if (root) root->GetTextContent(text);
    return Utf8(text);
  }

  std::string Serialize(nsIDOMNode* aNode) {
    PRUnichar* text = nullptr;
    EXPECT_EQ(mSerializer->SerializeToString(aNode, &text), NS_OK);
    if (!text) return "";
    std::string result = Utf8(nsString(text));
    // The serializer hands over ownership of the buffer, so it is freed here, after its contents
    // have been copied.
    nsMemory::Free(text);
    return result;
  }

  nsCOMPtr<nsIDOMParser> mParser;
  nsCOMPtr<nsIDOMSerializer> mSerializer;
  xmlExternalEntityLoader mSavedLoader = nullptr;
};

TEST_F(DOMParserTest, InternalSubsetEntitiesAreExpanded) {
  // Each row is joined into one page, the first being <!DOCTYPE p [<!ENTITY who
  // "Alice">]><p>&who;</p>. The root is p in every row, since the checks below rely on "|p" and on
  // the DOCTYPE's name. The image row expects empty text because an img element contributes none.
  const struct {
    const char* declarations;
    const char* body;
    const char* text;  // the document element's text
    const char* markup;  // found in the serialised page
  } cases[] = {
      {"<!ENTITY who \"Alice\">", "<p>&who;</p>", "Alice", "<p>Alice</p>"},
      // Markup in a value becomes elements.
      {"<!ENTITY pic \"<img src='cid:logo' alt=''/>\">", "<p>&pic;</p>", "", "<img src=\"cid:logo\" alt=\"\"/>"},
      // Character references in a value are expanded when it is declared
      // (&#39; would end a single-quoted attribute), &apos; when it is used.
      {"<!ENTITY link \"<a title='x&apos;y'>t</a>\">", "<p>&link;</p>", "t", "title=\"x'y\""},
      {"<!ENTITY inner \"in\"><!ENTITY outer \"out-&inner;\">", "<p>&outer;</p>", "out-in", "<p>out-in</p>"},
      // The first declaration holds.
      {"<!ENTITY pad \"20\"><!ENTITY pad \"0\">", "<p>&pad;</p>", "20", "<p>20</p>"},
  };
  for (const auto& c : cases) {
    std::string page = std::string("<!DOCTYPE p [") + c.declarations + "]>" + c.body;
    nsCOMPtr<nsIDOMDocument> document = ParseBytes(page);
    ASSERT_TRUE(document);
    EXPECT_EQ(RootOf(document), "|p") << page;
    EXPECT_EQ(TextOf(document), c.text) << page;
    std::string out = Serialize(document);
    EXPECT_NE(out.find(c.markup), std::string::npos) << out;
    // The DOCTYPE keeps the internal subset, and there is no declaration.
    EXPECT_EQ(out.rfind("<!DOCTYPE p [", 0), 0u) << out;
    EXPECT_NE(out.find("]>"), std::string::npos) << out;
    EXPECT_EQ(out.find("<?xml"), std::string::npos) << out;
  }
}

TEST_F(DOMParserTest, XhtmlDTDComesFromTheCatalogAndChromeFromTheHook) {
  std::string page = std::string(kXhtmlPrologue) +
                     "<!ENTITY % localeDTD SYSTEM \"chrome://ovelandi/locale/test/test.dtd\">\n"
                     "%localeDTD;\n"
                     "]><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
                     "<body><p>caf&eacute;&nbsp;&ov.test.greeting;</p></body></html>";
  nsCOMPtr<nsIDOMDocument> document = ParseBytes(page);
  ASSERT_TRUE(document);
  // If the parse failed, the document's text is the error message, so it is printed here. On
  // success the text of the title and the body run together without a gap, which is where the
  // leading "t" in the expected text comes from.
  ASSERT_EQ(RootOf(document), "http://www.w3.org/1999/xhtml|html") << TextOf(document);
  // &eacute; and &nbsp; are the XHTML DTD's own entity sets.
  EXPECT_EQ(TextOf(document), "tcaf\xC3\xA9\xC2\xA0Hello from the locale");
  // The process's loader saw the chrome DTD and never the web address.
  ASSERT_EQ(gLoaderCalls.size(), 1u);
  // The exact count above matters as much as this address: a request for the XHTML DTD reaching
  // the hook would have made it two.
  EXPECT_EQ(gLoaderCalls[0], "chrome://ovelandi/locale/test/test.dtd");

  // Whatever the DTDs bring into the written internal subset, the first "]>"
  // closes the DOCTYPE: what follows is the page.
  std::string out = Serialize(document);
  size_t close = out.find("]>");
  ASSERT_NE(close, std::string::npos) << out.substr(0, 400);
  std::string body = out.substr(close + 2);
  // Drops the line break or spaces between the DOCTYPE and the root. If nothing but whitespace
  // followed, find_first_not_of gives npos, the whole string is erased and the next check fails
  // instead of throwing.
  body.erase(0, body.find_first_not_of("\r\n \t"));
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test.
  EXPECT_EQ(body.rfind("<html xmlns=\"http://www.w3.org/1999/xhtml\">", 0), 0u) << body.substr(0, 200);
  EXPECT_NE(body.find("caf\xC3\xA9\xC2\xA0Hello from the locale"), std::string::npos) << body;
}

TEST_F(DOMParserTest, FailuresBecomeParserErrorDocuments) {
  // In the row with &#39; the reference is expanded at declaration, so the stored value reads <a
  // title='it's'>x</a>. The attribute then ends after "it" and the rest is malformed once &t; is
  // used.
  const struct {
    const char* page;
    const char* messagePart;
  } cases[] = {
      {"<p>open", "XML Parsing Error:"},
      {"<p></q>", "mismatch"},
      {"<p>&undeclared;</p>", "undeclared"},
      {"", "XML Parsing Error:"},
      // An entity whose value quotes the same way as the attribute it sits in.
      {"<!DOCTYPE p [<!ENTITY t \"<a title='it&#39;s'>x</a>\">]><p>&t;</p>", "XML Parsing Error:"},
      {"<p a='1' a='2'/>", "XML Parsing Error:"},
  };
  for (const auto& c : cases) {
    nsCOMPtr<nsIDOMDocument> document = ParseBytes(c.page);
    ASSERT_TRUE(document);
    EXPECT_EQ(RootOf(document), std::string(NS_PARSERERROR_NAMESPACE) + "|parsererror") << c.page;
    nsCOMPtr<nsIDOMElement> root;
    document->GetDocumentElement(getter_AddRefs(root));
    ASSERT_TRUE(root);
    nsCOMPtr<nsIDOMNode> first;
    // The message is expected as a text node that is the root's first child, so it is read from
    // there and not from the root's whole text, which might include more.
    ASSERT_EQ(root->GetFirstChild(getter_AddRefs(first)), NS_OK);
    ASSERT_TRUE(first) << c.page;
    PRUint16 type = 0;
    first->GetNodeType(&type);
    EXPECT_EQ(type, nsIDOMNode::TEXT_NODE);
    nsString message;
    first->GetNodeValue(message);
    EXPECT_EQ(Utf8(message).rfind("XML Parsing Error: ", 0), 0u) << Utf8(message);
    EXPECT_NE(Utf8(message).find(c.messagePart), std::string::npos) << Utf8(message);
  }
}

TEST_F(DOMParserTest, MessageNamesTheBaseURI) {
  nsCOMPtr<nsIURI> base;
  ASSERT_EQ(NS_NewURI(getter_AddRefs(base), nsCString("chrome://ovelandi/content/mail/page.xhtml")), NS_OK);
  // The base has to be set before the parse whose error message is to name it. The unclosed <p>
  // below is there only to provoke that message.
  ASSERT_EQ(mParser->SetBaseURI(base), NS_OK);
  nsCOMPtr<nsIDOMDocument> document = ParseBytes("<p>");
  EXPECT_NE(TextOf(document).find("Location: chrome://ovelandi/content/mail/page.xhtml"), std::string::npos)
      << TextOf(document);
}

TEST_F(DOMParserTest, ReadsOnlyTheLengthAndKnownTypes) {
  // Only the first 8 bytes are the document.
  nsCOMPtr<nsIDOMDocument> document = ParseBytes("<p>a</p>trailing garbage <", 8);
  // "<p>a</p>" is exactly 8 bytes. Reading even one more would put a "t" after the root element,
  // which XML forbids, and the root would be parsererror.
  EXPECT_EQ(RootOf(document), "|p");
  EXPECT_EQ(TextOf(document), "a");

  const struct {
    const char* type;
    nsresult rv;
  } types[] = {{"text/xml", NS_OK},
               {"application/xml", NS_OK},
               {"application/xhtml+xml", NS_OK},
               {"text/html", NS_ERROR_NOT_IMPLEMENTED},
               {nullptr, NS_ERROR_NOT_IMPLEMENTED}};
  for (const auto& t : types) {
    nsCOMPtr<nsIDOMDocument> result;
    const char16_t text[] = u"<p/>";
    EXPECT_EQ(mParser->ParseFromString(text, t.type, getter_AddRefs(result)), t.rv) << (t.type ? t.type : "null");
    // A refused type must leave the result null, and an accepted one must fill it.
    EXPECT_EQ(!!result, NS_SUCCEEDED(t.rv));
  }
}

TEST_F(DOMParserTest, SerialisesUTF16AndReadsBack) {
  // The &amp; inside the entity value is left alone at declaration and becomes "&" when &n; is
  // used, so the serializer has to escape it again. The emoji lies beyond the 16-bit range and
  // takes two PRUnichar units.
  const char16_t page[] = u"<!DOCTYPE p [<!ENTITY n \"\u65E5\u672C &amp; caf\u00E9\">]><p a=\"&lt;\">&n; \U0001F600</p>";
  nsCOMPtr<nsIDOMDocument> document;
  ASSERT_EQ(mParser->ParseFromString(page, "text/xml", getter_AddRefs(document)), NS_OK);
  ASSERT_EQ(RootOf(document), "|p");
  PRUnichar* first = nullptr;
  ASSERT_EQ(mSerializer->SerializeToString(document, &first), NS_OK);
  std::u16string out(first);
  nsMemory::Free(first);
  // Characters stay characters (a surrogate pair included), markup is escaped.
  EXPECT_NE(out.find(u"<p a=\"&lt;\">\u65E5\u672C &amp; caf\u00E9 \U0001F600</p>"), std::u16string::npos);

  nsCOMPtr<nsIDOMDocument> again;
  ASSERT_EQ(mParser->ParseFromString(out.c_str(), "text/xml", getter_AddRefs(again)), NS_OK);
  ASSERT_EQ(RootOf(again), "|p");
  PRUnichar* second = nullptr;
  ASSERT_EQ(mSerializer->SerializeToString(again, &second), NS_OK);
  // The second pass must reproduce the first exactly, DOCTYPE included: expanding and escaping a
  // page again may not change it further.
  EXPECT_EQ(std::u16string(second), out);
  nsMemory::Free(second);

  // An element alone: no DOCTYPE.
  nsCOMPtr<nsIDOMElement> root;
  document->GetDocumentElement(getter_AddRefs(root));
  std::string element = Serialize(root);
  EXPECT_EQ(element.rfind("<p a=\"&lt;\">", 0), 0u) << element;
}

// The way a composer hands a page over: written into a non-blocking pipe
// of 4096-byte segments, parsed with the length it has available; a
// length beyond what was written reads what is there.
TEST_F(DOMParserTest, ReadsAPageAcrossPipeSegments) {
  // Numbered entities make every stretch of the page distinct, so bytes lost, repeated or swapped
  // at a segment boundary show up in the text.
  std::string declarations, body;
  for (int i = 0; i < 400; ++i) {
    declarations += "<!ENTITY e" + std::to_string(i) + " \"value " + std::to_string(i) + " \xC3\xA9\">\n";
    body += "&e" + std::to_string(i) + ";|";
  }
  const std::string page = "<!DOCTYPE p [\n" + declarations + "]><p>" + body + "</p>";
  // The page comes to 14493 bytes: three full segments of 4096 and 2205 bytes in a fourth.
  ASSERT_GT(page.size(), 3u * 4096);
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "value " + std::to_string(i) + " \xC3\xA9|";

  // With 1000 extra, the parser is told 15493 bytes while the pipe holds 14493. The output end is
  // still open then, so running dry is not the same as a closed stream, and the parser must still
  // finish the page.
  for (PRInt32 extra : {0, 1000}) {
    nsCOMPtr<nsIAsyncInputStream> in;
    nsCOMPtr<nsIAsyncOutputStream> out;
    // Both ends are non-blocking and the segment count is practically unlimited, so the whole page
    // can be written before anything reads it.
    ASSERT_EQ(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, 4096, PR_UINT32_MAX), NS_OK);
    // In pieces that do not line up with the segments.
    for (size_t at = 0; at < page.size(); at += 1000) {
      PRUint32 written = 0;
      // The last piece is shorter: fourteen writes of 1000 and one of 493. The fifth write covers
      // bytes 4000 to 4999 and so straddles the first boundary at 4096.
      PRUint32 count = PRUint32(std::min<size_t>(1000, page.size() - at));
      ASSERT_EQ(out->Write(page.data() + at, count, &written), NS_OK);
      ASSERT_EQ(written, count);
    }
    PRUint32 available = 0;
    ASSERT_EQ(in->Available(&available), NS_OK);
    ASSERT_EQ(available, page.size());
    nsCOMPtr<nsIDOMDocument> document;
    ASSERT_EQ(mParser->ParseFromStream(in, nullptr, PRInt32(available) + extra, "application/xhtml+xml",
                                       getter_AddRefs(document)),
              NS_OK);
    ASSERT_EQ(RootOf(document), "|p") << TextOf(document);
    EXPECT_EQ(TextOf(document), expected);
  }
}

// A node that is not part of the parser's own tree. It claims to be an element with no children or
// siblings and answers every call with NS_OK, so a refusal cannot be put down to a failing getter.
class ForeignNode final : public nsIDOMNode {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetNodeName(nsAString&) override { return NS_OK; }
  NS_IMETHOD GetNodeValue(nsAString&) override { return NS_OK; }
  NS_IMETHOD GetNodeType(PRUint16* aType) override {
    *aType = ELEMENT_NODE;
    return NS_OK;
  }
  NS_IMETHOD GetNamespaceURI(nsAString&) override { return NS_OK; }
  NS_IMETHOD GetLocalName(nsAString&) override { return NS_OK; }
  NS_IMETHOD GetFirstChild(nsIDOMNode** aNode) override {
    *aNode = nullptr;
    return NS_OK;
  }
  NS_IMETHOD GetNextSibling(nsIDOMNode** aNode) override {
    *aNode = nullptr;
    return NS_OK;
  }
  NS_IMETHOD GetTextContent(nsAString&) override { return NS_OK; }

 private:
  ~ForeignNode() = default;
};
NS_IMPL_ISUPPORTS(ForeignNode, nsIDOMNode)

TEST_F(DOMParserTest, SerializerRefusesForeignNodes) {
  nsCOMPtr<nsIDOMNode> foreign = new ForeignNode();
  PRUnichar* text = nullptr;
  EXPECT_EQ(mSerializer->SerializeToString(foreign, &text), NS_ERROR_INVALID_ARG);
  // The out parameter is still null after the refusal, so there is nothing to free.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(mSerializer->SerializeToString(nullptr, &text), NS_ERROR_NULL_POINTER);
}

}  // namespace
