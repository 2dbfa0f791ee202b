// The text reader and writer over platform streams and real libxml2.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "XmlTestSupport.h"
#include "nsIOutputStream.h"
#include "nsIStringInputStream.h"
#include "ovIStringOutputStream.h"
#include "ovIXmlTextReader.h"
#include "ovIXmlTextWriter.h"

namespace {

using xmltest::Create;

// Makes a reader that is ready for its first Read. The checks are EXPECT and not ASSERT because
// ASSERT returns without a value and so cannot stand in a function that returns one.
nsCOMPtr<ovIXmlTextReader> ReaderOver(const std::string& aText, bool aPreserve = false) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(aText)), NS_OK);
  nsCOMPtr<ovIXmlTextReader> reader = Create<ovIXmlTextReader>(OV_XMLTEXTREADER_CONTRACTID);
  // Set before Init, so the choice is in place before anything is read from the stream.
  EXPECT_EQ(reader->SetPreserveWhitespace(aPreserve), NS_OK);
  EXPECT_EQ(reader->Init(stream), NS_OK);
  return reader;
}

// "type:name" of each node Read reports, until the end.
std::vector<std::string> Nodes(ovIXmlTextReader* aReader, nsresult* aResult = nullptr) {
  // The nodes collected before a failure are returned as well, so the list alone does not tell a
  // clean end from an error; aResult does.
  std::vector<std::string> nodes;
  for (;;) {
    PRBool more = PR_FALSE;
    nsresult rv = aReader->Read(&more);
    // Overwritten on each pass, which leaves the result of the Read that ended the loop.
    if (aResult) *aResult = rv;
    if (NS_FAILED(rv) || !more) return nodes;
    PRInt16 type = 0;
    nsCString name;
    aReader->NodeType(&type);
    aReader->Name(name);
    nodes.push_back(std::to_string(type) + ":" + name.Storage());
  }
}

// The same text is read twice. The numbers are libxml2's reader node types: 1 starts an element,
// 15 ends one, 14 is whitespace. An empty element such as b gives a start and no end node.
TEST(XmlTextReader, WhitespaceNodesAreSkippedUnlessPreserved) {
  const std::string text = "<a> <b/> </a>";
  struct Case {
    bool preserve;
    std::vector<std::string> nodes;
  } cases[] = {
      {false, {"1:a", "1:b", "15:a"}},
      {true, {"1:a", "14:#text", "1:b", "14:#text", "15:a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preserve);
    nsCOMPtr<ovIXmlTextReader> reader = ReaderOver(text, c.preserve);
    EXPECT_EQ(Nodes(reader), c.nodes);
  }
}

// A subtree reader moves the parent reader along with it, so each row also checks where the parent
// stands afterwards.
TEST(XmlTextReader, SubtreeReaderCoversOneElement) {
  struct Case {
    const char* why;
    std::string text;
    int reads;  // parent reads before the subtree reader is made
    // The element's own start is not reported, since the parent already stands on it, but its end
    // node is: the second row finishes with 15:e.
    std::vector<std::string> subtree;
    // The parent's node once the subtree is used up, in the same type:name form.
    std::string parentAfter;
  } cases[] = {
      {"an empty element has no content", "<r><e/><n/></r>", 2, {}, "1:e"},
      {"the content up to the element's end, where the parent then stands", "<r><e><x>t</x><y/></e><n/></r>", 2,
       {"1:x", "3:#text", "15:x", "1:y", "15:e"}, "15:e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsCOMPtr<ovIXmlTextReader> reader = ReaderOver(c.text);
    PRBool more = PR_FALSE;
    // Two reads pass the start of r and stop on the start of e, the element the subtree reader is
    // then made for.
    for (int i = 0; i < c.reads; ++i) ASSERT_EQ(reader->Read(&more), NS_OK);
    nsCOMPtr<ovIXmlTextReader> subtree;
    ASSERT_EQ(reader->GetSubtreeReader(getter_AddRefs(subtree)), NS_OK);
    EXPECT_EQ(Nodes(subtree), c.subtree);
    // A further Read must succeed with no node and must not move the parent. Were it to read on,
    // the parent would leave e for n and the check of parentAfter below would fail.
    ASSERT_EQ(subtree->Read(&more), NS_OK);
    EXPECT_FALSE(more) << "a finished subtree stays finished";
    PRInt16 type = 0;
    nsCString name;
    reader->NodeType(&type);
    reader->Name(name);
    EXPECT_EQ(std::to_string(type) + ":" + name.Storage(), c.parentAfter);
    // Init, Close and a nested subtree are refused with a code of their own, even though this
    // reader is in working order.
    EXPECT_EQ(subtree->Init(nullptr), NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(subtree->Close(), NS_ERROR_NOT_IMPLEMENTED);
    nsCOMPtr<ovIXmlTextReader> nested;
    EXPECT_EQ(subtree->GetSubtreeReader(getter_AddRefs(nested)), NS_ERROR_NOT_IMPLEMENTED);
  }
}

// Covers an entity declared in the document, a character reference and a predefined entity. x
// gives y&z, &#65; gives A and &lt; gives the less-than sign, which makes y&zA< in all.
TEST(XmlTextReader, InternalEntitiesAreReplaced) {
  nsCOMPtr<ovIXmlTextReader> reader =
      ReaderOver("<!DOCTYPE a [<!ENTITY x \"y&amp;z\">]><a>&x;&#65;&lt;</a>");
  std::vector<std::string> nodes;
  PRBool more = PR_FALSE;
  std::string text;
  while (NS_SUCCEEDED(reader->Read(&more)) && more) {
    PRInt16 type = 0;
    reader->NodeType(&type);
    if (type == OV_XML_NODE_TEXT) {
      nsCString value;
      reader->Value(value);
      // Text is joined over all text nodes, so the test does not depend on how the reader splits
      // it between them.
      text += value.Storage();
    }
  }
  EXPECT_EQ(text, "y&zA<");
}

// Walks one reader through its states: initialised, failed in the middle of reading, closed, and
// closed again.
TEST(XmlTextReader, InitOnceAndMalformedInput) {
  nsCOMPtr<ovIXmlTextReader> reader = ReaderOver("<a><b></a>");
  nsCOMPtr<nsIInputStream> other;
  ASSERT_EQ(NS_NewCStringInputStream(getter_AddRefs(other), NS_LITERAL_CSTRING("<x/>")), NS_OK);
  EXPECT_EQ(reader->Init(other), NS_ERROR_UNEXPECTED) << "while initialised";
  nsresult rv = NS_OK;
  // The nodes themselves do not matter here; the call runs the reader into the end tag that does
  // not match b and keeps the failing result.
  Nodes(reader, &rv);
  EXPECT_EQ(rv, NS_ERROR_UNEXPECTED) << "a read error";
  EXPECT_EQ(reader->Close(), NS_OK);
  // Close is final. A closed reader refuses a new stream, with a different code than one that is
  // still initialised.
  EXPECT_EQ(reader->Init(other), NS_ERROR_FAILURE) << "after Close";
  // Closing twice is allowed and succeeds both times.
  EXPECT_EQ(reader->Close(), NS_OK);
}

// Before Init, calls that need a stream fail with NS_ERROR_FAILURE, the reserved ones stay not
// implemented, and Close succeeds with nothing to close.
TEST(XmlTextReaderWriter, UninitialisedObjectsFail) {
  nsCOMPtr<ovIXmlTextReader> reader = Create<ovIXmlTextReader>(OV_XMLTEXTREADER_CONTRACTID);
  PRBool more = PR_FALSE;
  PRInt32 n = 0;
  PRInt16 type = 0;
  nsCString text;
  EXPECT_EQ(reader->Read(&more), NS_ERROR_FAILURE);
  EXPECT_EQ(reader->Depth(&n), NS_ERROR_FAILURE);
  EXPECT_EQ(reader->NodeType(&type), NS_ERROR_FAILURE);
  EXPECT_EQ(reader->Name(text), NS_ERROR_FAILURE);
  EXPECT_EQ(reader->GetAttribute(NS_LITERAL_CSTRING("x"), text), NS_ERROR_FAILURE);
  EXPECT_EQ(reader->MoveToFirstAttribute(&more), NS_ERROR_FAILURE);
  EXPECT_EQ(reader->ReadString(text), NS_ERROR_FAILURE);
  nsCOMPtr<ovIXmlTextReader> subtree;
  EXPECT_EQ(reader->GetSubtreeReader(getter_AddRefs(subtree)), NS_ERROR_FAILURE);
  EXPECT_EQ(reader->Reserved1(&n), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(reader->SetPreserveWhitespace(PR_TRUE), NS_OK) << "needs no libxml2 reader";
  // The flag set before Init is kept and read back, which ReaderOver relies on when it sets it
  // first.
  EXPECT_EQ(reader->GetPreserveWhitespace(&more), NS_OK);
  EXPECT_TRUE(more);
  EXPECT_EQ(reader->Close(), NS_OK);

  nsCOMPtr<ovIXmlTextWriter> writer = Create<ovIXmlTextWriter>(OV_XMLTEXTWRITER_CONTRACTID);
  EXPECT_EQ(writer->StartElement(NS_LITERAL_CSTRING("a")), NS_ERROR_FAILURE);
  EXPECT_EQ(writer->WriteString(NS_LITERAL_CSTRING("t")), NS_ERROR_FAILURE);
  EXPECT_EQ(writer->EndDocument(), NS_ERROR_FAILURE);
  EXPECT_EQ(writer->SetIndent(1), NS_ERROR_FAILURE);
  EXPECT_EQ(writer->Reserved1(0), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(writer->Close(), NS_OK);
}

nsCOMPtr<ovIStringOutputStream> NewSink() {
  return Create<ovIStringOutputStream>(OV_STRINGOUTPUTSTREAM_CONTRACTID);
}

std::string Data(ovIStringOutputStream* aSink) {
  nsCString data;
  aSink->GetData(data);
  return data.Storage();
}

// Pins the exact bytes of escaping. The carriage return goes out as &#13; because a parser would
// turn a raw one into a line feed; line feed, tab, apostrophe and the two UTF-8 bytes pass
// unchanged.
TEST(XmlTextWriter, ElementWithTextEndsInOneLineFeed) {
  nsCOMPtr<ovIStringOutputStream> sink = NewSink();
  nsCOMPtr<ovIXmlTextWriter> writer = Create<ovIXmlTextWriter>(OV_XMLTEXTWRITER_CONTRACTID);
  ASSERT_EQ(writer->Init(sink), NS_OK);
  ASSERT_EQ(writer->StartElement(NS_LITERAL_CSTRING("e")), NS_OK);
  ASSERT_EQ(writer->WriteString(NS_LITERAL_CSTRING("t<&>\"\r\n\t'\xc3\xa9")), NS_OK);
  // The element is still open here, so EndDocument has to write its end tag and the closing line
  // feed.
  ASSERT_EQ(writer->EndDocument(), NS_OK);
  ASSERT_EQ(writer->Close(), NS_OK);
  EXPECT_EQ(Data(sink), "<e>t&lt;&amp;&gt;&quot;&#13;\n\t'\xc3\xa9</e>\n");
  EXPECT_EQ(writer->StartElement(NS_LITERAL_CSTRING("e")), NS_ERROR_FAILURE) << "closed";
}

// Text XML 1.0 cannot carry is refused before anything is written.
TEST(XmlTextWriter, RefusesWhatNoParserReads) {
  struct Case {
    const char* why;
    // A std::string, so that the NUL row can give its length of 3. In the control row the literal
    // is split after \x01, or the b would be read as another hex digit.
    std::string text;
  } cases[] = {
      {"a C0 control", std::string("a\x01" "b")},
      {"a NUL byte", std::string("a\0b", 3)},
      {"a lone continuation byte", "a\x80"},
      {"a truncated sequence", "\xc3"},
      {"an overlong form", "\xc0\xaf"},
      {"a surrogate", "\xed\xa0\x80"},
      {"U+FFFE", "\xef\xbf\xbe"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nsCOMPtr<ovIStringOutputStream> sink = NewSink();
    nsCOMPtr<ovIXmlTextWriter> writer = Create<ovIXmlTextWriter>(OV_XMLTEXTWRITER_CONTRACTID);
    ASSERT_EQ(writer->Init(sink), NS_OK);
    ASSERT_EQ(writer->StartElement(NS_LITERAL_CSTRING("e")), NS_OK);
    // A refused call must leave the writer usable: the attribute is tried after the refused text,
    // and the document is then ended as usual.
    EXPECT_EQ(writer->WriteString(nsCString(c.text)), NS_ERROR_ILLEGAL_VALUE);
    EXPECT_EQ(writer->WriteAttribute(NS_LITERAL_CSTRING("a"), nsCString(c.text)), NS_ERROR_ILLEGAL_VALUE);
    ASSERT_EQ(writer->EndDocument(), NS_OK);
    ASSERT_EQ(writer->Close(), NS_OK);
    // The empty element form shows that neither call left a trace. Had the text call written even
    // an empty string first, the start tag would already be closed.
    EXPECT_EQ(Data(sink), "<e/>\n");
  }
  // One writer takes all the bad names in turn: an empty one, one with a space, one that begins
  // with a digit and one holding a markup sign.
  nsCOMPtr<ovIXmlTextWriter> writer = Create<ovIXmlTextWriter>(OV_XMLTEXTWRITER_CONTRACTID);
  nsCOMPtr<ovIStringOutputStream> sink = NewSink();
  ASSERT_EQ(writer->Init(sink), NS_OK);
  for (const char* name : {"", "a b", "1a", "a<"})
    EXPECT_EQ(writer->StartElement(nsCString(name)), NS_ERROR_ILLEGAL_VALUE) << name;
  // The refused names opened no element, and text is still accepted after them.
  EXPECT_EQ(writer->WriteString(NS_LITERAL_CSTRING("tab\tlf\ncr\r")), NS_OK) << "the three allowed controls";
}

// An output stream that takes aRoom bytes, then fails.
class FullStream final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  explicit FullStream(size_t aRoom) : mRoom(aRoom) {}
  // The bytes taken so far; its size against mRoom says how much still fits.
  std::string mWritten;

 private:
  // Private because the object is reference counted: only Release may delete it, so it cannot live
  // on the stack.
  ~FullStream() = default;
  size_t mRoom;
};
NS_IMPL_ISUPPORTS(FullStream, nsIOutputStream)
NS_IMETHODIMP FullStream::Close() { return NS_OK; }
// Flush and Close succeed even when the stream is full, so the only error a writer can meet comes
// from Write.
NS_IMETHODIMP FullStream::Flush() { return NS_OK; }
// Fills the room with a short write before it fails. With room for 5, a write of 10 bytes takes 5
// and reports 5, and the next write fails.
NS_IMETHODIMP FullStream::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  if (mWritten.size() >= mRoom) return NS_ERROR_FILE_NO_DEVICE_SPACE;
  // The check above leaves mRoom greater than the size, so the subtraction cannot wrap and at
  // least one byte is taken unless aCount is zero.
  size_t n = std::min<size_t>(aCount, mRoom - mWritten.size());
  mWritten.append(aBuf, n);
  *aResult = PRUint32(n);
  return NS_OK;
}
NS_IMETHODIMP FullStream::WriteFrom(nsIInputStream*, PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FullStream::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP FullStream::IsNonBlocking(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}

// The rooms make the stream fail at the first byte, within the first few bytes, and after a long
// run of successful writes.
TEST(XmlTextWriter, AFailingStreamReachesTheCaller) {
  for (size_t room : {size_t(0), size_t(5), size_t(5000)}) {
    SCOPED_TRACE(room);
    nsCOMPtr<FullStream> stream = new FullStream(room);
    nsCOMPtr<ovIXmlTextWriter> writer = Create<ovIXmlTextWriter>(OV_XMLTEXTWRITER_CONTRACTID);
    ASSERT_EQ(writer->Init(stream), NS_OK);
    nsresult rv = writer->StartElement(NS_LITERAL_CSTRING("e"));
    // Up to 1000 writes of ten bytes come to 10000, twice the largest room, so the stream is sure
    // to fill. The loop ends at the first error, which keeps that error in rv.
    for (int i = 0; i < 1000 && NS_SUCCEEDED(rv); ++i) rv = writer->WriteString(NS_LITERAL_CSTRING("0123456789"));
    if (NS_SUCCEEDED(rv)) rv = writer->EndDocument();
    nsresult closed = writer->Close();
    // Buffering may hide the failure until the end, so it may first show in a write, in
    // EndDocument or in Close; whichever it is, the stream's own code must arrive unchanged.
    EXPECT_EQ(NS_SUCCEEDED(rv) ? closed : rv, NS_ERROR_FILE_NO_DEVICE_SPACE);
    EXPECT_EQ(closed, NS_ERROR_FILE_NO_DEVICE_SPACE) << "Close reports it too";
  }
}

}  // namespace
