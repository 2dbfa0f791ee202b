// Outside XML through the text reader and a document's Parse, untyped and
// typed (a fixed schema for "urn:t", see XmlSchemaFakes.h): no crash, no
// external load, and a document that parses writes a compact form that
// parses back to the same bytes (serialise, parse, serialise is a fixed
// point).
#include <cstdint>
#include <string>

#include "XmlFuzzSupport.h"
#include "nsIStringInputStream.h"
#include "ovIXmlSchemaCache.h"
#include "ovIXmlTextReader.h"
#include "tests/xml/base/src/XmlSchemaFakes.h"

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

  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  if (NS_FAILED(document->ParseString(nsCString(text)))) return 0;
  std::string first;
  if (!xmlfuzz::Compact(document, first)) return 0;
  nsCOMPtr<ovIXmlDocument> again = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  xmlfuzz::Check(NS_SUCCEEDED(again->ParseString(nsCString(first))));
  std::string second;
  xmlfuzz::Check(xmlfuzz::Compact(again, second));
  xmlfuzz::Check(first == second);
  return 0;
}
