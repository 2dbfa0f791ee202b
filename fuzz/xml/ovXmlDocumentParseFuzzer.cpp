// Outside XML through the text reader and a document's Parse, untyped and
// typed (a fixed schema for "urn:t", see XmlSchemaFakes.h): no crash, no
// external load, and a document that parses writes a compact form that
// parses back to the same bytes (serialise, parse, serialise is a fixed
// point). Text in memory, walked without the reader's tree, gives the
// nodes the reader gives and the document a stream parse gives.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "XmlFuzzSupport.h"
#include "nsIStringInputStream.h"
#include "ovIXmlSchemaCache.h"
#include "ovIXmlTextReader.h"
#include "tests/xml/base/src/XmlNodeWalk.h"
#include "tests/xml/base/src/XmlSchemaFakes.h"
#include "xml/base/src/ovXmlNodeSource.h"
#include "xml/base/src/ovXmlTextReader.h"

namespace {

void ThroughReader(const std::string& aText) {
  nsCOMPtr<nsIInputStream> stream;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(aText))));
  nsCOMPtr<ovIXmlTextReader> reader = do_CreateInstance(OV_XMLTEXTREADER_CONTRACTID);
  xmlfuzz::Check(reader && NS_SUCCEEDED(reader->Init(stream)));
  PRBool more = PR_FALSE;
  size_t seen = 0;
  while (NS_SUCCEEDED(reader->Read(&more)) && more) {
    nsCString value;
    reader->Value(value);
    seen += value.Length();
    xmlfuzz::Check(seen < (256u << 20));
  }
}

using xmltest::Walked;
using xmltest::WalkAll;

// Both walks over the whole text; true when the text ends malformed.
bool WalksAgree(const std::string& aText) {
  nsCOMPtr<nsIInputStream> stream;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewByteInputStream(getter_AddRefs(stream), aText.data(), PRInt32(aText.size()),
                                                    NS_ASSIGNMENT_DEPEND)));
  nsRefPtr<ovXmlTextReader> reader = new ovXmlTextReader();
  xmlfuzz::Check(NS_SUCCEEDED(reader->Init(stream)));
  reader->SetPreserveWhitespace(PR_TRUE);
  ovXmlNodeSource throughReader(reader.get());
  Walked expected = WalkAll(throughReader);
  ovXmlNodeSource inMemory(aText);
  Walked walked = WalkAll(inMemory);
  if (inMemory.NeedsReader()) return expected.failed;
  xmlfuzz::Check(walked.failed == expected.failed);
  if (!expected.failed) {
    xmlfuzz::Check(walked.nodes == expected.nodes);
  } else {
    // A failure loses the nodes of its chunk; the walk's are the larger.
    xmlfuzz::Check(walked.nodes.size() <= expected.nodes.size());
    xmlfuzz::Check(std::equal(walked.nodes.begin(), walked.nodes.end(), expected.nodes.begin()));
  }
  return expected.failed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static bool started = [] {
    xmlfuzz::StartPlatform();
    static xmltest::TestSchema schema = xmltest::MakeTestSchema();
    nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
    xmlfuzz::Check(cache && NS_SUCCEEDED(cache->AddSchema(schema.schema)));
    return true;
  }();
  (void)started;
  std::string text(reinterpret_cast<const char*>(aData), aSize);
  ThroughReader(text);

  bool malformed = aSize <= size_t(PR_INT32_MAX) && WalksAgree(text);

  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  nsresult parsed = document->ParseString(nsCString(text));
  nsCOMPtr<nsIInputStream> stream;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(text))));
  nsCOMPtr<ovIXmlDocument> fromStream = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  nsresult streamed = fromStream->Parse(stream);
  // The same result for well-formed text. Malformed text in memory fails
  // as malformed, wherever the fault lies (after the document element,
  // or after a value that a stream parse failed on first).
  xmlfuzz::Check(parsed == streamed || (malformed && NS_FAILED(parsed)));
  if (NS_FAILED(parsed)) return 0;
  std::string first;
  bool written = xmlfuzz::Compact(document, first);
  std::string fromStreamBytes;
  xmlfuzz::Check(written == xmlfuzz::Compact(fromStream, fromStreamBytes));
  if (!written) return 0;
  xmlfuzz::Check(first == fromStreamBytes);
  nsCOMPtr<ovIXmlDocument> again = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  xmlfuzz::Check(NS_SUCCEEDED(again->ParseString(nsCString(first))));
  std::string second;
  xmlfuzz::Check(xmlfuzz::Compact(again, second));
  xmlfuzz::Check(first == second);
  return 0;
}
