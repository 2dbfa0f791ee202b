// The resource XML round trip of the two shapes peers exchange most: a
// File type with 20 properties set (a Video: the File's own and its media
// values) and a FileList of 1,000 items. Each half is measured on its own
// (ToXml + Serialize of a live resource; ParseString + FromElement of its
// text into a new object) beside libxml2 reading the same text with
// xmlReadMemory and writing it with xmlDocDumpMemory.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ResourceServiceDoubles.h"
#include "ResourceTestSupport.h"
#include "XmlTestSupport.h"
#include "core/src/ovCoreValueConstructors.h"
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovDatabaseDataSource.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIBasicTypeConverterService.h"
#include "ovIResourceFactory.h"
#include "ovIResourceValueEditor.h"
#include "ovIStringOutputStream.h"
#include "ovIXmlDocument.h"
#include "resource/src/ovResourceConstructors.h"
#include "resource/src/ovResourceFactory.h"

namespace {

// The benchmarks share one World, built on the first call to TheWorld(): it starts XPCOM,
// registers the components and makes, for each shape, a live resource plus the serialized text of
// a second one. The write half runs Write() on the live resource, while the read half and the
// libxml2 baseline both start from the stored text. Before timing starts, one round trip per shape
// must reproduce its text exactly, or the process aborts. Index 0 is the Video and index 1 the
// FileList in MakeShape(), the shapes array, the labels and the benchmark arguments alike, so
// these must change together.
constexpr int kListItems = 1000;

struct Shape {
  nsCOMPtr<ovIResource> live;  // written by the write half
  // Carries id ovelandi:1:2:11 for the Video and ovelandi:1:2:12 for the FileList, so reading it
  // never names the live resource, which stays held for the whole run.
  std::string text;            // the form of another id, read by the read half
};

// Members are destroyed in reverse order: the live resources go before the factory, source and
// manager they were made with, and the directories go last. Keep that order when adding a member.
struct World {
  std::unique_ptr<restest::Directories> dirs;
  nsCOMPtr<ovIResourceDescManager> manager;
  nsCOMPtr<restest::RegistryService> service;
  nsCOMPtr<restest::EmptyStore> store;
  nsCOMPtr<ovIDatabaseDataSource> source;
  nsCOMPtr<ovResourceFactory> factory;
  Shape shapes[2];
};

// Takes numbers and dates as text too. A refused value aborts, because a resource short of a
// property would still be timed and give a figure for a smaller shape.
void Set(ovIResource* aResource, const char* aName, const char* aValue) {
  if (NS_FAILED(aResource->SetProperty(nsCString(aName), nsCString(aValue)))) abort();
}

// Sets 8 common properties on both shapes. The Video gets 12 more, which makes the 20 in its
// label; the FileList gets its items instead. Adding or removing a Set() call here means changing
// the label as well.
nsCOMPtr<ovIResource> MakeShape(World& aWorld, int aShape, const std::string& aId) {
  nsCOMPtr<ovIResourceDesc> desc = restest::Desc(aWorld.manager, aShape == 0 ? "Video" : "FileList");
  nsCOMPtr<ovIResource> resource;
  if (!desc || NS_FAILED(aWorld.factory->CreateResourceWithId(nsCString(aId.c_str()), desc, getter_AddRefs(resource))))
    abort();
  Set(resource, "Id", aId.c_str());
  Set(resource, "OwnerId", "ovelandi:1:2");
  Set(resource, "Created", "2026-12-27T08:00:00.000Z");
  Set(resource, "Modified", "2026-12-27T08:30:00.000Z");
  Set(resource, "Name", aShape == 0 ? "Holiday by the sea.avi" : "Photos of the year");
  Set(resource, "Version", "3");
  Set(resource, "Description", "What we saw, and what we kept of it");
  Set(resource, "Creator", "alice@users.ovelandi.org");
  if (aShape == 0) {
    Set(resource, "Hash", "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3");
    Set(resource, "Size", "734003200");
    Set(resource, "MimeType", "video/x-msvideo");
    Set(resource, "OriginalExtension", "avi");
    Set(resource, "OriginMimeType", "video/x-msvideo");
    Set(resource, "OriginURI", "file:///home/alice/Videos/Holiday%20by%20the%20sea.avi");
    Set(resource, "Width", "1280");
    Set(resource, "Height", "720");
    Set(resource, "Length", "5400000");
    Set(resource, "FrameRate", "25");
    Set(resource, "DataRate", "1048576");
    Set(resource, "SampleSize", "24");
  } else {
    // Item holds many values, so they are added one by one through an editor instead of with
    // SetProperty. The suffix runs from 100000 to 100999: the ids are distinct and equally long,
    // so each item adds the same amount of text.
    nsCOMPtr<ovIResourceValueEditor> items;
    if (NS_FAILED(resource->GetPropertyEditor(nsCString("Item"), getter_AddRefs(items)))) abort();
    for (int i = 0; i < kListItems; ++i) {
      if (NS_FAILED(items->AddValue(nsCString(("ovelandi:1:2:" + std::to_string(100000 + i)).c_str())))) abort();
    }
  }
  return resource;
}

// Turns a failure at any step into an empty string, so callers must test for empty. The output
// stream is made anew on each call and the text is copied out by its length; both costs are part
// of the write figure.
std::string Write(World& aWorld, ovIResource* aResource) {
  nsCOMPtr<ovIXmlDocument> document;
  if (NS_FAILED(aWorld.factory->ToXml(aResource, getter_AddRefs(document)))) return "";
  nsCOMPtr<ovIStringOutputStream> out = do_CreateInstance(OV_STRINGOUTPUTSTREAM_CONTRACTID);
  nsCString text;
  if (!out || NS_FAILED(document->Serialize(out)) || NS_FAILED(out->GetData(text))) return "";
  return std::string(text.get(), text.Length());
}

// The World is first constructed with null pointers, then filled inside call_once, so XPCOM need
// not be running when it is constructed. Each benchmark calls this ahead of its timed loop, which
// keeps the set-up out of the figures.
World& TheWorld() {
  static World world;
  static std::once_flag once;
  std::call_once(once, [] {
    // Has to come first: the service lookups and registrations below need a running component
    // manager.
    NS_InitXPCOM2(nullptr, nullptr, nullptr);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    // The queue belongs to the calling thread, that is, the one that happens to ask for the World
    // first.
    if (queues) queues->CreateThreadEventQueue();
    restest::RegisterResourceRows();
    static const xmltest::ModuleRow kRows[] = {{10, ovDateTimeConstructor}, {15, ovLexicalAnalyzerConstructor},
                                               {103, ovResourceAdapterConstructor},
                                               {108, ovResourceListAdapterConstructor}};
    xmltest::RegisterModuleRows(kRows);
    world.dirs = std::make_unique<restest::Directories>();
    if (NS_FAILED(world.dirs->NewManager(world.manager))) abort();
    world.service = new restest::RegistryService();
    // The double is reachable in two ways: by contract id from here on, and as the object passed
    // straight to InitWith() below.
    restest::RegisterDouble(OV_DATABASESERVICE_CONTRACTID, static_cast<ovIDatabaseService*>(world.service));
    world.store = new restest::EmptyStore();
    OV_SetDatabaseStore(world.store);
    // Calls the constructor function directly, without a lookup by contract id; the null first
    // argument means no aggregation.
    ovDatabaseDataSourceConstructor(nullptr, NS_GET_IID(ovIDatabaseDataSource), getter_AddRefs(world.source));
    nsCOMPtr<ovIBasicTypeConverterService> converter = do_GetService(OV_BASICTYPECONVERTERSERVICE_CONTRACTID);
    world.factory = new ovResourceFactory();
    if (NS_FAILED(world.factory->InitWith(converter, world.manager, world.source,
                                          static_cast<ovIDatabaseService*>(world.service))))
      abort();
    for (int shape = 0; shape < 2; ++shape) {
      // The live resources get ids ending in 1 and 2, the ones that are only written out get 11
      // and 12.
      world.shapes[shape].live = MakeShape(world, shape, "ovelandi:1:2:" + std::to_string(1 + shape));
      nsCOMPtr<ovIResource> other = MakeShape(world, shape, "ovelandi:1:2:" + std::to_string(11 + shape));
      world.shapes[shape].text = Write(world, other);
      if (world.shapes[shape].text.empty()) abort();
      // Released before the text is read back, so this function no longer holds a resource with
      // the id that the text names.
      other = nullptr;
      // What the read half makes is the resource that was written.
      nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
      nsCOMPtr<ovIResource> back;
      // The comparison is on text: the resource read back is written again and must match byte for
      // byte. A property lost in reading therefore aborts here instead of making the read half
      // look fast. A failed Write() cannot pass, since its empty result differs from the text
      // checked above.
      if (NS_FAILED(document->ParseString(nsCString(world.shapes[shape].text.c_str()))) ||
          NS_FAILED(world.factory->FromElement(document, getter_AddRefs(back))) ||
          Write(world, back) != world.shapes[shape].text)
        abort();
    }
  });
  return world;
}

const char* const kShapeNames[] = {"File of 20 properties", "FileList of 1,000 items"};

void BM_ResourceToXmlAndSerialize(benchmark::State& aState) {
  World& world = TheWorld();
  aState.SetLabel(kShapeNames[aState.range(0)]);
  // A plain pointer is enough, as the World keeps the reference.
  ovIResource* resource = world.shapes[aState.range(0)].live;
  for (auto _ : aState) {
    std::string text = Write(world, resource);
    if (text.empty()) aState.SkipWithError("not written");
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ResourceToXmlAndSerialize)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

void BM_ResourceParseAndFromElement(benchmark::State& aState) {
  World& world = TheWorld();
  aState.SetLabel(kShapeNames[aState.range(0)]);
  // Converted once outside the loop, so the copy into an nsCString is not timed.
  const nsCString text(world.shapes[aState.range(0)].text.c_str());
  for (auto _ : aState) {
    // Document and resource are new in each iteration, and their release at the end of the body is
    // timed along with the parsing.
    nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    nsCOMPtr<ovIResource> resource;
    if (!document || NS_FAILED(document->ParseString(text)) ||
        NS_FAILED(world.factory->FromElement(document, getter_AddRefs(resource))))
      aState.SkipWithError("not read");
    benchmark::DoNotOptimize(resource.get());
  }
}
BENCHMARK(BM_ResourceParseAndFromElement)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

// The baseline: the same text read into a libxml2 tree and written back.
void BM_LibxmlReadMemoryAndDocDumpMemory(benchmark::State& aState) {
  // One figure covers reading and writing together, so set it beside the sum of the two benchmarks
  // above, not beside either alone. No resource object is built here, only the tree.
  World& world = TheWorld();
  aState.SetLabel(kShapeNames[aState.range(0)]);
  const std::string& text = world.shapes[aState.range(0)].text;
  for (auto _ : aState) {
    xmlDocPtr doc = xmlReadMemory(text.data(), int(text.size()), nullptr, nullptr, 0);
    if (!doc) aState.SkipWithError("not parsed");
    xmlChar* out = nullptr;
    int length = 0;
    // Allocates the output buffer itself; the caller owns it and must release it with xmlFree,
    // separately from the tree.
    xmlDocDumpMemory(doc, &out, &length);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_LibxmlReadMemoryAndDocDumpMemory)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace
