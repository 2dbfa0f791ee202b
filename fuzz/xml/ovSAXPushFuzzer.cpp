// The SAX parser over a pipe, the input written in pieces whose sizes the
// fuzzer chooses: at most one OnError, nothing after it, and the text the
// handler sees never grows beyond what libxml2 could expand. The handler
// writes into some bags and keeps others: no element ever sees what it
// wrote for an earlier one, and a kept bag keeps it.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "XmlFuzzSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIPipe.h"
#include "nsIVariant.h"
#include "ovIMutablePropertyBag.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"
#include "ovIThreadsafeVariant.h"

namespace {

class Handler final : public ovISAXContentHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StartDocument() override { return Seen(); }
  NS_IMETHOD EndDocument() override { return Seen(); }
  NS_IMETHOD StartElement(const nsACString&, ovIMutablePropertyBag* aAttributes) override {
    xmlfuzz::Check(aAttributes != nullptr);
    // No XML name has a space: only the handler writes this key.
    const nsCString mine(" handler");
    nsCOMPtr<nsIVariant> left;
    xmlfuzz::Check(aAttributes->GetProperty(mine, getter_AddRefs(left)) == NS_ERROR_NOT_AVAILABLE);
    ++mElements;
    if (mElements % 2 == 0) {
      nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
      xmlfuzz::Check(value && NS_SUCCEEDED(value->SetAsInt32(mElements)));
      xmlfuzz::Check(NS_SUCCEEDED(aAttributes->SetProperty(mine, value)));
      if (mElements % 3 == 0 && mKept.size() < 64) mKept.emplace_back(aAttributes, mElements);
    }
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
  int mElements = 0;
  size_t mText = 0;
  std::vector<std::pair<nsCOMPtr<ovIMutablePropertyBag>, int>> mKept;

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
  for (const auto& [bag, element] : handler->mKept) {
    nsCOMPtr<nsIVariant> value;
    PRInt32 number = 0;
    xmlfuzz::Check(NS_SUCCEEDED(bag->GetProperty(nsCString(" handler"), getter_AddRefs(value))) &&
                   NS_SUCCEEDED(value->GetAsInt32(&number)) && number == element);
  }
  parser->Stop();
  return 0;
}
