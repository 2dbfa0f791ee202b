// Typed XML against libxml2 on the same bytes, for a 2 KB and a 200 KB
// document: untyped and typed parse and the compact serialisation beside
// xmlReadMemory and xmlDocDumpMemory (documents/s), and SAX through a pipe
// beside a bare xmlParseChunk loop (bytes/s), also for a document whose
// elements carry attributes.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "module/ovModuleRows.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIGenericFactory.h"
#include "nsIOutputStream.h"
#include "nsIPipe.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIMutablePropertyBag.h"
#include "ovISAXContentHandler.h"
#include "ovISAXParser.h"
#include "ovIXmlDocument.h"
#include "ovIXmlSchemaCache.h"
#include "tests/xml/base/src/XmlSchemaFakes.h"
#include "xml/base/src/ovXmlConstructors.h"

namespace {

// Queue of the thread that ran StartOnce's body. SAXThroughPipe pumps it itself, so the SAX
// benchmarks have to run on that same thread. The reference from GetThreadEventQueue is held in
// this raw pointer and is not released here.
nsIEventQueue* gQueue = nullptr;

// Several benchmarks call this first and the body runs for just one of them. The order inside
// matters: XPCOM comes up, then the factories are registered, and only then can the schema cache
// be fetched by contract ID.
void StartOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Pairs an index into kOvModuleRows with the constructor for that entry. The two must agree:
    // {202, ovXmlDocumentConstructor} registers that constructor under the class ID and contract
    // ID found in kOvModuleRows[202].
    struct Row {
      PRUint32 row;
      NSConstructorProcPtr constructor;
    };
    static const Row kRows[] = {
        {4, ovArrayThreadsafeConstructor},     {5, ovBase64UtilsConstructor},      {10, ovDateTimeConstructor},
        {18, ovMutablePropertyBagConstructor}, {19, ovPropertySetterConstructor},  {20, ovPropertyGetterConstructor},
        {22, ovStringOutputStreamConstructor}, {24, ovVariantUtilsConstructor},    {26, ovBinaryStorageConstructor},
        {33, ovThreadsafeVariantConstructor},  {202, ovXmlDocumentConstructor},    {203, ovSAXParserConstructor},
        {204, ovXmlSchemaCacheConstructor},    {205, ovSchemaPropertyBagConstructor},
        {206, ovSchemaPropertyEnumeratorConstructor}, {207, ovXmlSchemaUtilsConstructor},
        {208, ovXmlTextReaderConstructor},     {209, ovXmlTextWriterConstructor},
    };
    // A static deque because each factory is given the address of its info. Adding at the end of a
    // deque does not move the elements already there, as a growing vector would.
    static std::deque<nsModuleComponentInfo> infos;
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIComponentRegistrar> registrar;
    NS_GetComponentRegistrar(getter_AddRefs(registrar));
    for (const Row& row : kRows) {
      const ovModuleRowSpec& rowEntry = kOvModuleRows[row.row];
      nsModuleComponentInfo& info = infos.emplace_back();
      info.mCID.Parse(rowEntry.mCID);
      info.mDescription = rowEntry.mDescription;
      info.mContractID = rowEntry.mContractID;
      info.mConstructor = row.constructor;
      nsCOMPtr<nsIGenericFactory> factory;
      NS_NewGenericFactory(getter_AddRefs(factory), &info);
      registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory);
    }
    // Static, so the schema outlives this lambda. It has to be in the cache before the first typed
    // document is parsed.
    static xmltest::TestSchema schema = xmltest::MakeTestSchema();
    nsCOMPtr<ovIXmlSchemaCache> cache = do_GetService(OV_XMLSCHEMACACHE_CONTRACTID);
    cache->AddSchema(schema.schema);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->CreateThreadEventQueue();
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, &gQueue);
  });
}

// A document of about aBytes in the compact form: typed items of the test
// schema (urn:t) or the same shape untyped (urn:u).
std::string Document(size_t aBytes, bool aTyped) {
  // Both names have the same length, so typed and untyped documents of one size have the same
  // number of parts and bytes, and differ only in the namespace.
  const std::string ns = aTyped ? "urn:t" : "urn:u";
  std::string text = "<item xmlns=\"" + ns + "\"><id>root</id><name>n</name><flag>1</flag><count>3</count>"
                     "<tag>a</tag><tag>b</tag><note>note &amp; more</note>";
  int i = 0;
  // The 80 bytes leave room for one more part and the closing tag. A part takes 64 characters plus
  // the digits of i and i * 7, so 66 for i = 0. An aBytes smaller than the opening text adds no
  // part, and the result is then longer than asked.
  while (text.size() + 80 < aBytes) {
    text += "<part><label>label number " + std::to_string(i) + " &lt;x&gt;</label><size>" + std::to_string(i * 7) +
            "</size></part>";
    ++i;
  }
  return text + "</item>\n";
}

// A document of about aBytes whose elements carry attributes, as the
// stanzas of a stream do.
std::string DocumentWithAttributes(size_t aBytes) {
  std::string text = "<stream xmlns=\"urn:u\" xmlns:s=\"urn:s\" id=\"s1\" version=\"1.0\">";
  int i = 0;
  // The margin is larger than in Document because a part with attributes is longer: 84 characters
  // plus the digits of i twice and of i * 7.
  while (text.size() + 120 < aBytes) {
    text += "<part id=\"p" + std::to_string(i) + "\" s:kind=\"k\"><label lang=\"en\">label " + std::to_string(i) +
            "</label><size unit=\"b\" of=\"" + std::to_string(i * 7) + "\"/></part>";
    ++i;
  }
  return text + "</stream>\n";
}

// Makes a new document for each call and aborts if parsing fails, so a failed parse cannot pass as
// a fast one.
nsCOMPtr<ovIXmlDocument> Parse(const std::string& aText) {
  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  if (NS_FAILED(document->ParseString(nsCString(aText)))) std::abort();
  return document;
}

// Does not touch XPCOM, so it needs no StartOnce. Freeing the tree is timed, to match ParseBench,
// where the document is released at the end of each pass.
void BM_LibxmlReadMemory(benchmark::State& aState) {
  std::string text = Document(size_t(aState.range(0)), false);
  for (auto _ : aState) {
    xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  aState.SetItemsProcessed(aState.iterations());
}

// Creating the document object and building the nsCString are timed along with the parse. The text
// itself is made before the loop.
void ParseBench(benchmark::State& aState, bool aTyped) {
  StartOnce();
  std::string text = Document(size_t(aState.range(0)), aTyped);
  for (auto _ : aState) {
    nsCOMPtr<ovIXmlDocument> document = Parse(text);
    benchmark::DoNotOptimize(document.get());
  }
  aState.SetItemsProcessed(aState.iterations());
}
void BM_UntypedParse(benchmark::State& aState) { ParseBench(aState, false); }
void BM_TypedParse(benchmark::State& aState) { ParseBench(aState, true); }

void BM_LibxmlDocDumpMemory(benchmark::State& aState) {
  std::string text = Document(size_t(aState.range(0)), false);
  // The tree is built once outside the loop, so only the dump, with the allocation and freeing of
  // its buffer, is measured.
  xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, XML_PARSE_NONET);
  for (auto _ : aState) {
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &out, &size);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  xmlFreeDoc(doc);
  aState.SetItemsProcessed(aState.iterations());
}

void BM_CompactSerialize(benchmark::State& aState) {
  StartOnce();
  // Typed here, while the libxml2 dump uses the untyped text of the same length.
  nsCOMPtr<ovIXmlDocument> document = Parse(Document(size_t(aState.range(0)), true));
  for (auto _ : aState) {
    nsCOMPtr<nsIStorageStream> storage;
    // A new stream for each pass, so output does not pile up across iterations. It grows in
    // 16384-byte segments with the largest possible size limit.
    NS_NewStorageStream(16384, PR_UINT32_MAX, getter_AddRefs(storage));
    nsCOMPtr<nsIOutputStream> out;
    storage->GetOutputStream(0, getter_AddRefs(out));
    if (NS_FAILED(document->Serialize(out))) std::abort();
  }
  aState.SetItemsProcessed(aState.iterations());
}

void BareParseChunk(benchmark::State& aState, const std::string& aText) {
  for (auto _ : aState) {
    xmlSAXHandler handler;
    // With every callback null, libxml2 parses without reporting anything or building a tree,
    // which leaves the bare parser's cost.
    std::memset(&handler, 0, sizeof(handler));
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
    // Feeds the text in steps of 3072 bytes with a shorter last one: 7000 bytes go in as 3072,
    // 3072 and 856.
    for (size_t done = 0; done < aText.size(); done += 3072)
      xmlParseChunk(context, aText.data() + done, int(std::min<size_t>(3072, aText.size() - done)), 0);
    xmlFreeParserCtxt(context);
  }
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(aText.size()));
}
void BM_BareParseChunk(benchmark::State& aState) { BareParseChunk(aState, Document(size_t(aState.range(0)), false)); }
void BM_BareParseChunkAttributes(benchmark::State& aState) {
  BareParseChunk(aState, DocumentWithAttributes(size_t(aState.range(0))));
}

// Handler that ignores the content, so the figure is the parser's and the pipe's cost. Only
// OnError sets mDone, and EndDocument does not, so the wait in SAXThroughPipe lasts until the
// parser calls OnError.
class Quiet final : public ovISAXContentHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StartDocument() override { return NS_OK; }
  NS_IMETHOD EndDocument() override { return NS_OK; }
  NS_IMETHOD StartElement(const nsACString&, ovIMutablePropertyBag*) override { return NS_OK; }
  NS_IMETHOD EndElement(const nsACString&) override { return NS_OK; }
  NS_IMETHOD Characters(const nsACString&) override { return NS_OK; }
  NS_IMETHOD OnError(nsresult) override {
    mDone = true;
    return NS_OK;
  }
  bool mDone = false;

 private:
  ~Quiet() = default;
};
NS_IMPL_ISUPPORTS(Quiet, ovISAXContentHandler)

void SAXThroughPipe(benchmark::State& aState, const std::string& aText) {
  StartOnce();
  for (auto _ : aState) {
    nsCOMPtr<nsIAsyncInputStream> in;
    nsCOMPtr<nsIAsyncOutputStream> out;
    // Both ends are non-blocking and the segment count is effectively unlimited. The whole text is
    // written before anything reads it, on the same thread, so a bounded pipe could not take a
    // large document: 204800 bytes need 13 segments of 16384.
    NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, 16384, PR_UINT32_MAX);
    PRUint32 written = 0;
    out->Write(aText.data(), PRUint32(aText.size()), &written);
    // Closing the output marks the end of the data; without it the reader would go on waiting for
    // more.
    out->Close();
    nsRefPtr<Quiet> handler = new Quiet();
    nsCOMPtr<ovISAXParser> parser = do_CreateInstance(OV_SAXPARSER_CONTRACTID);
    parser->Start(handler, in, gQueue);
    while (!handler->mDone) gQueue->ProcessPendingEvents();
  }
  // Counts the real text length, which can differ a little from the size asked for.
  aState.SetBytesProcessed(int64_t(aState.iterations()) * int64_t(aText.size()));
}
void BM_SAXThroughPipe(benchmark::State& aState) { SAXThroughPipe(aState, Document(size_t(aState.range(0)), false)); }
void BM_SAXThroughPipeAttributes(benchmark::State& aState) {
  SAXThroughPipe(aState, DocumentWithAttributes(size_t(aState.range(0))));
}

}  // namespace

// Each Arg arrives as range(0), the approximate document size in bytes. Keep the sizes equal
// across the entries, or the figures no longer compare.
BENCHMARK(BM_LibxmlReadMemory)->Arg(2048)->Arg(204800);
BENCHMARK(BM_UntypedParse)->Arg(2048)->Arg(204800);
BENCHMARK(BM_TypedParse)->Arg(2048)->Arg(204800);
BENCHMARK(BM_LibxmlDocDumpMemory)->Arg(2048)->Arg(204800);
BENCHMARK(BM_CompactSerialize)->Arg(2048)->Arg(204800);
BENCHMARK(BM_BareParseChunk)->Arg(2048)->Arg(204800);
BENCHMARK(BM_SAXThroughPipe)->Arg(2048)->Arg(204800);
BENCHMARK(BM_BareParseChunkAttributes)->Arg(2048)->Arg(204800);
BENCHMARK(BM_SAXThroughPipeAttributes)->Arg(2048)->Arg(204800);
