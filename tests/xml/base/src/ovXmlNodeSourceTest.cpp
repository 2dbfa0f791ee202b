// Documents in memory are walked without the text reader's tree: the walk
// must give the nodes the reader gives (types, depths, names, emptiness,
// texts) and fail where it fails, and documents parsed from memory must
// equal those parsed from a stream through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "XmlSchemaFakes.h"
#include "XmlTestSupport.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIXmlSchemaCache.h"
#include "xml/base/src/ovXmlNodeSource.h"
#include "XmlNodeWalk.h"
#include "xml/base/src/ovXmlTextReader.h"

namespace {

using namespace xmltest;

nsCOMPtr<nsIInputStream> StreamOf(const std::string& aBytes) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_NewByteInputStream(getter_AddRefs(stream), aBytes.data(), PRInt32(aBytes.size()), NS_ASSIGNMENT_DEPEND),
            NS_OK);
  return stream;
}

Walked ThroughTheReader(const std::string& aBytes) {
  nsRefPtr<ovXmlTextReader> reader = new ovXmlTextReader();
  EXPECT_EQ(reader->Init(StreamOf(aBytes)), NS_OK);
  reader->SetPreserveWhitespace(PR_TRUE);
  ovXmlNodeSource source(reader.get());
  return WalkAll(source);
}

// Well-formed documents of the kinds a peer sends and the corners of the
// reader's tree: neighbouring text pieces and CDATA sections joined, an
// empty element told from one without content, comments and instructions
// as nodes of their own, white space inside and outside the root.
class Generator {
 public:
  explicit Generator(unsigned aSeed) : mRandom(aSeed) {}

  std::string Document(const std::string& aNamespace) {
    std::string text;
    if (Pick(3) == 0) text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (Pick(3) == 0) text += "\n<!-- first -->\n";
    if (Pick(4) == 0) text += "<?pi before?>";
    text += Element(0, " xmlns=\"" + aNamespace + "\" xmlns:n=\"urn:n\"");
    if (Pick(3) == 0) text += "\n<!-- last -->";
    if (Pick(2) == 0) text += "\n";
    return text;
  }

 private:
  int Pick(int aCount) { return std::uniform_int_distribution<int>(0, aCount - 1)(mRandom); }

  std::string Text() {
    static const char* const kPieces[] = {"x", "label number 7", " ", "\n  ", "\t", "&amp;", "&lt;", "&gt;",
                                          "&quot;", "&apos;", "&#65;", "&#x263A;", "\xC3\xA9", "]]", "a > b"};
    std::string text;
    int count = 1 + Pick(4);
    for (int i = 0; i < count; ++i) text += kPieces[Pick(int(sizeof(kPieces) / sizeof(kPieces[0])))];
    // Now and then one long enough to cross the reader's and the walk's
    // chunks.
    if (Pick(40) == 0) text += std::string(size_t(600 + Pick(70000)), 'z');
    return text;
  }

  std::string Element(int aDepth, const std::string& aAttributes) {
    static const char* const kNames[] = {"a", "b", "p", "label", "size", "n:q", "item", "part"};
    std::string name = kNames[Pick(int(sizeof(kNames) / sizeof(kNames[0])))];
    std::string attributes = aAttributes;
    if (Pick(6) == 0) attributes += " id=\"1&amp;2\"";
    if (Pick(10) == 0) attributes += " xml:space=\"preserve\"";
    if (Pick(12) == 0) attributes += " xmlns=\"urn:other\"";
    if (aDepth > 0 && Pick(5) == 0) return "<" + name + attributes + (Pick(2) ? "/>" : " />");
    std::string text = "<" + name + attributes + ">";
    int count = Pick(5);
    for (int i = 0; i < count; ++i) {
      switch (Pick(7)) {
        case 0:
        case 1:
          text += Text();
          break;
        case 2:
        case 3:
          if (aDepth < 5) text += Element(aDepth + 1, "");
          break;
        case 4:
          text += "<![CDATA[" + (Pick(8) == 0 ? std::string(size_t(300 + Pick(900)), 'c') : Text()) + "]]>";
          break;
        case 5:
          text += Pick(2) ? "<!-- note -->" : "<?pi some data?>";
          break;
        default:
          text += Pick(2) ? "\n    " : " ";
          break;
      }
    }
    return text + "</" + name + ">";
  }

  std::mt19937 mRandom;
};

std::string Nested(int aLevels) {
  std::string text;
  for (int i = 0; i < aLevels; ++i) text += "<e>";
  text += "v";
  for (int i = 0; i < aLevels; ++i) text += "</e>";
  return text;
}

struct Case {
  const char* why;
  std::string bytes;
};

std::vector<Case> EdgeCases() {
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<a>b</a>")) {
    utf16 += c;
    utf16 += '\0';
  }
  return {
      {"empty and without content", "<r><a/><a /><a></a><a> </a><a>\n</a></r>"},
      {"entities joined into one text", "<r><p>a &amp; b &lt;c&gt; &#65;&#x42;</p></r>"},
      {"neighbouring CDATA sections", "<r><p><![CDATA[a]]><![CDATA[b]]>c<![CDATA[d]]></p></r>"},
      {"a long CDATA section", "<r><p><![CDATA[" + std::string(5000, 'c') + "]]></p></r>"},
      {"white space CDATA", "<r><p><![CDATA[  ]]></p></r>"},
      {"text across the walk's pieces", "<r><p>" + std::string(70000, 'y') + "&amp;" + std::string(70000, 'y') +
                                            "</p></r>"},
      {"comments and instructions inside", "<r><p><!--c-->v</p><q>v<?pi x?>w</q></r>"},
      {"a namespace named with an entity", "<a xmlns=\"http://e/?a=1&amp;b=2\"><c/></a>"},
      {"an undeclared prefix", "<r><x:p>v</x:p></r>"},
      {"a byte order mark", "\xEF\xBB\xBF<r><p>v</p></r>"},
      {"UTF-16", utf16},
      {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><p>\xE9</p></r>"},
      {"as deep as the reader goes", Nested(256)},
      {"one deeper", Nested(257)},
      {"two deeper", Nested(258)},
      {"a text over the reader's bound", "<r>" + std::string(10000001, 't') + "</r>"},
      {"malformed inside", "<r><p>v</r>"},
      {"unclosed", "<r><p>v</p>"},
      {"not XML", "\x01\x02"},
      {"junk after the root", "<r><p>v</p></r>junk"},
      {"malformed later: junk far after the root", "<r><p>" + std::string(200000, 'v') + "</p></r><x/>"},
      {"an undeclared entity", "<r><p>&nope;</p></r>"},
      {"nothing", ""},
      {"only white space", " \n\t "},
  };
}

TEST(XmlNodeSource, TextInMemoryWalksAsTheReaderDoes) {
  std::vector<Case> cases = EdgeCases();
  Generator generator(20261227);
  std::vector<std::string> generated;
  for (int i = 0; i < 300; ++i) generated.push_back(generator.Document(i % 2 ? "urn:u" : kTestNs));
  for (size_t i = 0; i < 60; ++i) {
    // Cut short: malformed, wherever the cut falls.
    const std::string& whole = generated[i];
    generated.push_back(whole.substr(0, whole.size() * (i + 1) / 62));
  }
  for (const std::string& bytes : generated) cases.push_back({"generated", bytes});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.bytes.substr(0, 160));
    Walked reader = ThroughTheReader(c.bytes);
    ovXmlNodeSource source(c.bytes);
    Walked memory = WalkAll(source);
    EXPECT_FALSE(source.NeedsReader());
    ASSERT_EQ(memory.failed, reader.failed);
    if (!reader.failed) {
      EXPECT_EQ(memory.nodes, reader.nodes);
    } else {
      // A failure loses the nodes of the chunk it lies in; the walk's
      // chunks are the larger, so it gives at most what the reader gave.
      ASSERT_LE(memory.nodes.size(), reader.nodes.size());
      EXPECT_TRUE(std::equal(memory.nodes.begin(), memory.nodes.end(), reader.nodes.begin()));
    }
  }
}

TEST(XmlNodeSource, ADocTypeIsLeftToTheReader) {
  const Case cases[] = {
      {"a DOCTYPE", "<!DOCTYPE r><r/>"},
      {"an internal subset", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"},
      {"after comments", "<!-- c --><?pi x?><!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ovXmlNodeSource source(c.bytes);
    Walked memory = WalkAll(source);
    EXPECT_TRUE(source.NeedsReader());
    EXPECT_TRUE(memory.failed);
    for (const std::string& node : memory.nodes) EXPECT_NE(node.substr(0, 2), "1 ") << "no element before the DOCTYPE";
  }
}

using ParseFromMemoryTest = TestSchemaSuite;

// Typed (urn:t, the fake schema) and untyped documents: ParseString and a
// parse of the same bytes from a stream give the same result and the same
// compact form.
TEST_F(ParseFromMemoryTest, ADocumentParsedFromMemoryEqualsOneParsedFromAStream) {
  std::vector<Case> cases = EdgeCases();
  cases.push_back({"a typed item", "<item xmlns=\"urn:t\"><id>i</id><name>n</name><flag>1</flag><count>3</count>"
                                   "<tag>a</tag><tag>b</tag><part><label>l &amp; m</label><size>7</size></part>"
                                   "<part><label/></part></item>"});
  cases.push_back({"a typed item with a bad number", "<item xmlns=\"urn:t\"><id>i</id><count>x</count></item>"});
  cases.push_back({"malformed later: after a bad typed value", "<item xmlns=\"urn:t\"><count>x</count><sttem>"});
  cases.push_back({"a DOCTYPE goes to the reader", "<!DOCTYPE item [<!ENTITY e \"from the subset\">]>"
                                                   "<item xmlns=\"urn:u\"><id>&e;</id></item>"});
  Generator generator(7);
  for (int i = 0; i < 300; ++i) cases.push_back({"generated", generator.Document(i % 2 ? "urn:u" : kTestNs)});

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.bytes.substr(0, 160));
    nsCOMPtr<ovIXmlDocument> fromMemory = Create<ovIXmlDocument>(OV_XMLDOCUMENT_CONTRACTID);
    nsCOMPtr<ovIXmlDocument> fromStream = Create<ovIXmlDocument>(OV_XMLDOCUMENT_CONTRACTID);
    nsresult memoryRv = fromMemory->ParseString(nsCString(c.bytes));
    nsresult streamRv = fromStream->Parse(StreamOf(c.bytes));
    if (std::string(c.why).find("malformed later") != std::string::npos) {
      // Malformed text in memory fails as malformed: also where the fault
      // lies after the document element (a stream parse stops at the
      // element's end), or after a value a stream parse fails on first.
      EXPECT_EQ(memoryRv, NS_ERROR_UNEXPECTED);
      continue;
    }
    ASSERT_EQ(memoryRv, streamRv);
    if (NS_FAILED(memoryRv)) continue;
    nsresult memoryWrite = NS_OK, streamWrite = NS_OK;
    std::string memoryBytes = Compact(fromMemory, &memoryWrite);
    std::string streamBytes = Compact(fromStream, &streamWrite);
    EXPECT_EQ(memoryWrite, streamWrite);
    EXPECT_EQ(memoryBytes, streamBytes);
  }
}

}  // namespace
