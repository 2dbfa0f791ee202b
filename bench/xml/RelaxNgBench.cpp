// Loading the test grammar set (packet.rng with its include, resource.rng)
// through our loader beside libxml2's own xmlRelaxNGParse of the same
// files; and typed parsing of 10,000 packets with a 500-declaration
// grammar beside untyped parsing of the same bytes (the untyped packets
// name a namespace of the same length that has no schema).
#include <benchmark/benchmark.h>
#include <libxml/relaxng.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/ovCoreDataConstructors.h"
#include "core/src/ovCoreValueConstructors.h"
#include "module/ovModuleRows.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIGenericFactory.h"
#include "nsIURI.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIRelaxNgGrammar.h"
#include "ovIRelaxNgLoader.h"
#include "ovIXmlDocument.h"
#include "xml/base/src/ovXmlConstructors.h"
#include "xml/relaxng/src/ovRelaxNgConstructors.h"

namespace {

// Two pairs of benchmarks: one loads grammar files through our loader and through libxml2, the
// other parses generated packets with and without a matching grammar. This function starts XPCOM
// and registers the needed components once, and has to run before Load() or any other creation of
// a component; the libxml2 benchmark does without it. The packet pair shares ParsePackets(), which
// loads a generated grammar and then parses documents that differ only in their namespace. No
// grammar is handed to the document: the namespace alone decides between the typed and the untyped
// run.
void StartOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (queues) queues->CreateThreadEventQueue();
    struct Row {
      PRUint32 row;
      NSConstructorProcPtr constructor;
    };
    // Each number is an index into kOvModuleRows and must be the row of the class its constructor
    // makes; a wrong pairing would register the constructor under another class's ids.
    static const Row kRows[] = {
        {4, ovArrayThreadsafeConstructor},     {10, ovDateTimeConstructor},
        {18, ovMutablePropertyBagConstructor}, {19, ovPropertySetterConstructor},
        {20, ovPropertyGetterConstructor},     {22, ovStringOutputStreamConstructor},
        {24, ovVariantUtilsConstructor},       {26, ovBinaryStorageConstructor},
        {32, ovWeakReferenceEnumeratorConstructor}, {33, ovThreadsafeVariantConstructor},
        {200, ovProxySchemaServiceConstructor}, {201, ovRelaxNgLoaderConstructor},
        {202, ovXmlDocumentConstructor},       {204, ovXmlSchemaCacheConstructor},
        {205, ovSchemaPropertyBagConstructor}, {206, ovSchemaPropertyEnumeratorConstructor},
        {207, ovXmlSchemaUtilsConstructor},    {208, ovXmlTextReaderConstructor},
        {209, ovXmlTextWriterConstructor},
    };
    // The generic factory keeps the address of its info, so the entries must outlive it and never
    // move. A static deque gives both: emplace_back leaves existing elements in place, where a
    // growing vector would relocate them.
    static std::deque<nsModuleComponentInfo> sInfos;
    nsCOMPtr<nsIComponentRegistrar> registrar;
    NS_GetComponentRegistrar(getter_AddRefs(registrar));
    for (const Row& row : kRows) {
      const ovModuleRowSpec& rowEntry = kOvModuleRows[row.row];
      nsModuleComponentInfo& info = sInfos.emplace_back();
      // The table holds the class id as text; the registrar wants it in binary form.
      info.mCID.Parse(rowEntry.mCID);
      info.mDescription = rowEntry.mDescription;
      info.mContractID = rowEntry.mContractID;
      info.mConstructor = row.constructor;
      nsCOMPtr<nsIGenericFactory> factory;
      NS_NewGenericFactory(getter_AddRefs(factory), &info);
      registrar->RegisterFactory(info.mCID, info.mDescription, info.mContractID, factory);
    }
  });
}

const std::vector<std::string>& Grammars() {
  static const std::vector<std::string> kFiles = {std::string(OV_RELAXNG_CORPUS) + "/packet.rng",
                                                  std::string(OV_RELAXNG_CORPUS) + "/resource.rng"};
  return kFiles;
}

bool Load(const std::string& aPath) {
  nsCOMPtr<ovIRelaxNgLoader> loader = do_CreateInstance(OV_RELAXNGLOADER_CONTRACTID);
  nsCOMPtr<nsIURI> uri;
  if (!loader || NS_FAILED(NS_NewURI(getter_AddRefs(uri), nsCString(("file://" + aPath).c_str())))) return false;
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  return NS_SUCCEEDED(loader->Load(uri, getter_AddRefs(grammar)));
}

void BM_LoadGrammars(benchmark::State& aState) {
  StartOnce();
  for (auto _ : aState) {
    // One iteration loads both files, so the time is for the pair, as in the libxml2 benchmark
    // below.
    for (const std::string& file : Grammars()) {
      if (!Load(file)) aState.SkipWithError("load failed");
    }
  }
}
BENCHMARK(BM_LoadGrammars);

void BM_LibxmlRelaxNGParse(benchmark::State& aState) {
  for (auto _ : aState) {
    for (const std::string& file : Grammars()) {
      xmlRelaxNGParserCtxtPtr context = xmlRelaxNGNewParserCtxt(file.c_str());
      xmlRelaxNGPtr schema = xmlRelaxNGParse(context);
      if (!schema) aState.SkipWithError("xmlRelaxNGParse failed");
      // Schema and parser context are separate allocations, each with its own free function; both
      // releases are timed.
      xmlRelaxNGFree(schema);
      xmlRelaxNGFreeParserCtxt(context);
    }
  }
}
BENCHMARK(BM_LibxmlRelaxNGParse);

constexpr char kTypedNs[] = "urn:bench:typed";
constexpr char kPlainNs[] = "urn:bench:plain";
constexpr int kDeclarations = 500;
constexpr int kPackets = 10000;

// A 500-declaration grammar: a packet of optional simple fields.
bool LoadWideGrammar() {
  static bool sLoaded = [] {
    std::string body;
    // Even fields are strings and odd ones integers: f0 is a string, f1 an int. Packets() follows
    // the same rule when it picks values.
    for (int i = 0; i < kDeclarations; ++i)
      body += "<optional><element name=\"f" + std::to_string(i) + "\"><data type=\"" +
              (i % 2 ? "int" : "string") + "\"/></element></optional>";
    // The ns attribute on the grammar element is inherited by the elements inside it, which places
    // Packet and all its fields in the typed namespace.
    std::string text = std::string("<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\" ns=\"") + kTypedNs +
                       "\"><start><element name=\"Packet\">" + body + "</element></start></grammar>";
    // The process id keeps two benchmark processes running at once from sharing a file.
    std::string path = (std::filesystem::temp_directory_path() / ("ov-bench-wide-" + std::to_string(getpid()) + ".rng")).string();
    std::ofstream(path) << text;
    bool ok = Load(path);
    // Removed whether or not the load succeeded.
    std::filesystem::remove(path);
    return ok;
  }();
  return sLoaded;
}

std::vector<std::string> Packets(const char* aNamespace) {
  std::vector<std::string> packets;
  for (int p = 0; p < kPackets; ++p) {
    std::string bytes = std::string("<Packet xmlns=\"") + aNamespace + "\">";
    // Ten fields per packet, in rising order because the grammar lists them as a sequence. Packet
    // 3 gets f3, f53 and so on up to f453, with the values 6, 56 to 456. The step of 50 is even,
    // so the fields of one packet are either all integers or all strings, and p % 7 varies which
    // from packet to packet.
    for (int f = p % 7; f < kDeclarations; f += 50)
      bytes += "<f" + std::to_string(f) + ">" + (f % 2 ? std::to_string(p + f) : "value " + std::to_string(p)) + "</f" +
               std::to_string(f) + ">";
    packets.push_back(bytes + "</Packet>");
  }
  return packets;
}

void ParsePackets(benchmark::State& aState, const char* aNamespace) {
  StartOnce();
  // Loaded for the untyped run too, so both runs work in a process that holds the same grammar.
  if (!LoadWideGrammar()) {
    aState.SkipWithError("grammar failed");
    return;
  }
  // Built ahead of the loop, so making the text is not timed.
  const std::vector<std::string> packets = Packets(aNamespace);
  for (auto _ : aState) {
    for (const std::string& bytes : packets) {
      // A new document for each packet: its creation and release, and the copy into an nsCString,
      // count equally in both runs.
      nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
      if (!document || NS_FAILED(document->ParseString(nsCString(bytes.c_str())))) {
        aState.SkipWithError("parse failed");
        return;
      }
    }
  }
  // Reports packets per second, at 10,000 for each iteration.
  aState.SetItemsProcessed(aState.iterations() * kPackets);
}

void BM_TypedPackets(benchmark::State& aState) { ParsePackets(aState, kTypedNs); }
void BM_UntypedPackets(benchmark::State& aState) { ParsePackets(aState, kPlainNs); }
BENCHMARK(BM_TypedPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UntypedPackets)->Unit(benchmark::kMillisecond);

}  // namespace
