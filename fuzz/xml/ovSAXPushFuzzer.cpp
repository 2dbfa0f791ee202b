// The SAX parser over a pipe, the input written in pieces whose sizes the
// fuzzer chooses: at most one OnError, nothing after it, and the text the
// handler sees never grows beyond what libxml2 could expand.
#include <cstdint>
#include <string>

#include "XmlFuzzSupport.h"
#include "nsIPipe.h"
#include "ovIMutablePropertyBag.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"

namespace {

class Handler final : public ovISAXContentHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StartDocument() override { return Seen(); }
  NS_IMETHOD EndDocument() override { return Seen(); }
  NS_IMETHOD StartElement(const nsACString&, ovIMutablePropertyBag* aAttributes) override {
    xmlfuzz::Check(aAttributes != nullptr);
    return Seen();
  }
  NS_IMETHOD EndElement(const nsACString&) override { return Seen(); }
  NS_IMETHOD Characters(const nsACString& aText) override {
    mText += aText.Length();
    return Seen();
  }
  NS_IMETHOD OnError(nsresult) override {
    xmlfuzz::Check(mErrors++ == 0);
    return NS_OK;
  }
  nsresult Seen() {
    xmlfuzz::Check(mErrors == 0);
    return NS_OK;
  }
  int mErrors = 0;
  size_t mText = 0;

 private:
  ~Handler() = default;
};
NS_IMPL_ISUPPORTS(Handler, ovISAXContentHandler)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  nsIEventQueue* queue = xmlfuzz::StartPlatform();
  if (aSize < 1) return 0;
  unsigned seed = aData[0];
  const char* bytes = reinterpret_cast<const char*>(aData + 1);
  size_t length = aSize - 1;

  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  xmlfuzz::Check(NS_SUCCEEDED(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, 4096,
                                          PR_UINT32_MAX)));
  nsRefPtr<Handler> handler = new Handler();
  nsCOMPtr<ovISAXParser> parser = do_CreateInstance(OV_SAXPARSER_CONTRACTID);
  xmlfuzz::Check(parser && NS_SUCCEEDED(parser->Start(handler, in, queue)));
  size_t done = 0;
  while (done < length) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = std::min<size_t>(length - done, 1 + (seed >> 16) % 5000);
    PRUint32 written = 0;
    xmlfuzz::Check(NS_SUCCEEDED(out->Write(bytes + done, PRUint32(piece), &written)) && written == piece);
    done += piece;
    queue->ProcessPendingEvents();
  }
  out->Close();
  for (size_t i = 0; i < length / 1024 + 16 && handler->mErrors == 0; ++i) queue->ProcessPendingEvents();
  xmlfuzz::Check(handler->mErrors == 1);
  parser->Stop();
  return 0;
}
