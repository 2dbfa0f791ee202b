// Start tags under bounds: the SAX parser given small bounds (from the
// first two bytes) over a pipe, the input written in pieces whose sizes
// the fuzzer chooses. No element past a bound reaches the handler, the
// parse ends once, with OV_ERROR_XML_START_TAG_TOO_LARGE exactly when the
// tag scanner reading the input whole finds a tag past a bound before
// libxml2 failed, and the scanner's verdict does not depend on where the
// input was cut.
#include <cstdint>
#include <string>
#include <vector>

#include "XmlFuzzSupport.h"
#include "core/src/ovMutablePropertyBag.h"
#include "nsComponentManagerUtils.h"
#include "nsIPipe.h"
#include "nsIVariant.h"
#include "ovIMutablePropertyBag.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"
#include "ovXmlErrors.h"
#include "xml/base/src/ovXmlTagScanner.h"

namespace {

class Handler final : public ovISAXContentHandler {
 public:
  NS_DECL_ISUPPORTS
  Handler(uint32_t aMaxBytes, uint32_t aMaxAttributes) : mMaxBytes(aMaxBytes), mMaxAttributes(aMaxAttributes) {}
  NS_IMETHOD StartDocument() override { return Seen(); }
  NS_IMETHOD EndDocument() override { return Seen(); }
  NS_IMETHOD StartElement(const nsACString& aName, ovIMutablePropertyBag* aAttributes) override {
    // What the tag held at least, as written: "<", the name, ">" and each
    // attribute with a space, "=" and its quotes; a value read back is no
    // longer than it was written.
    size_t bytes = aName.Length() + 2;
    size_t count = 0;
    nsRefPtr<ovMutablePropertyBag> bag;
    xmlfuzz::Check(aAttributes &&
                   NS_SUCCEEDED(aAttributes->QueryInterface(NS_GET_IID(ovMutablePropertyBag), getter_AddRefs(bag))));
    ovMutablePropertyBag::Entries entries;
    xmlfuzz::Check(NS_SUCCEEDED(bag->Snapshot(entries)));
    for (const auto& [name, value] : entries) {
      nsCString text;
      if (value) value->GetAsAUTF8String(text);
      bytes += name.Length() + text.Length() + 4;
      ++count;
    }
    xmlfuzz::Check(count <= mMaxAttributes);
    xmlfuzz::Check(bytes <= mMaxBytes);
    return Seen();
  }
  NS_IMETHOD EndElement(const nsACString&) override { return Seen(); }
  NS_IMETHOD Characters(const nsACString&) override { return Seen(); }
  NS_IMETHOD OnError(nsresult aStatus) override {
    xmlfuzz::Check(mErrors++ == 0);
    mStatus = aStatus;
    return NS_OK;
  }
  nsresult Seen() {
    xmlfuzz::Check(mErrors == 0);
    return NS_OK;
  }
  const uint32_t mMaxBytes, mMaxAttributes;
  int mErrors = 0;
  nsresult mStatus = NS_OK;

 private:
  ~Handler() = default;
};
NS_IMPL_ISUPPORTS(Handler, ovISAXContentHandler)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  nsIEventQueue* queue = xmlfuzz::StartPlatform();
  if (aSize < 3) return 0;
  const uint32_t maxAttributes = 1 + aData[0] % 8;
  const uint32_t maxBytes = 8 + aData[1];
  unsigned seed = aData[2];
  const char* bytes = reinterpret_cast<const char*>(aData + 3);
  const size_t length = aSize - 3;

  // The scanner's verdict, whole and in the pieces below.
  ovXmlTagScanner whole(maxBytes, maxAttributes);
  const ovXmlTagScanner::Verdict wholeVerdict = whole.Scan(bytes, length);
  ovXmlTagScanner pieces(maxBytes, maxAttributes);

  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, 4096,
                                          PR_UINT32_MAX)));
  nsRefPtr<Handler> handler = new Handler(maxBytes, maxAttributes);
  nsCOMPtr<ovISAXParser> parser = do_CreateInstance(OV_SAXPARSER_CONTRACTID);
  xmlfuzz::Check(parser && NS_SUCCEEDED(parser->SetBounds(maxBytes, maxAttributes)));
  xmlfuzz::Check(NS_SUCCEEDED(parser->Start(handler, in, queue)));
  xmlfuzz::Check(parser->SetBounds(1, 1) == NS_ERROR_ALREADY_INITIALIZED);
  size_t done = 0;
  ovXmlTagScanner::Verdict pieceVerdict = ovXmlTagScanner::Verdict::kFine;
  while (done < length) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = std::min<size_t>(length - done, 1 + (seed >> 16) % 700);
    pieceVerdict = pieces.Scan(bytes + done, piece);
    PRUint32 written = 0;
    xmlfuzz::Check(NS_SUCCEEDED(out->Write(bytes + done, PRUint32(piece), &written)) && written == piece);
    done += piece;
    queue->ProcessPendingEvents();
  }
  xmlfuzz::Check(pieceVerdict == wholeVerdict);
  out->Close();
  for (size_t i = 0; i < length / 1024 + 16 && handler->mErrors == 0; ++i) queue->ProcessPendingEvents();
  xmlfuzz::Check(handler->mErrors == 1);
  // A tag past a bound ends the parse with the bound's code unless libxml2
  // found the input broken before; a parse without one never ends so.
  if (wholeVerdict == ovXmlTagScanner::Verdict::kFine) {
    xmlfuzz::Check(handler->mStatus != OV_ERROR_XML_START_TAG_TOO_LARGE);
  } else {
    xmlfuzz::Check(handler->mStatus == OV_ERROR_XML_START_TAG_TOO_LARGE ||
                   handler->mStatus == OV_ERROR_XML_PARSE_FAILED);
  }
  parser->Stop();
  return 0;
}
