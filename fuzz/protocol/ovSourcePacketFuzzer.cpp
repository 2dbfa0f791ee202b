// A packet of the source namespace as any peer may send it: the whole input
// is its XML text (any element name, texts and children). The store holds
// one File, "ovelandi:1", whose source cache lives in memory. Whatever
// arrives, the cache never holds more than its limit, holds only user
// names, and only a SourceRequest for the held file is answered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "MulticastDoubles.h"
#include "NetworkPlatform.h"
#include "DatabaseServiceDoubleBase.h"
#include "RefusingResource.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIDatabaseService.h"
#include "ovIPacketSender.h"
#include "ovIResourceDesc.h"
#include "ovIResourceValueEditor.h"
#include "ovIResourceValueList.h"
#include "ovISourceService.h"
#include "ovIXmlPacket.h"
#include "ovNetworkErrors.h"
#include "ovResourceErrors.h"
#include "protocol/src/ovSourceService.h"

namespace {

// Feeds one parsed packet to a single long-lived ovSourceService, then inspects what the in-memory
// store and the counting sender show. World registers Database as the database service before it
// initialises the service, so a lookup of the held id reaches File and from there its Source
// child, whose names Values copies out and Editor writes into. World outlives each input, so a run
// drops the Source child and compares the counters with readings taken just before the packet. A
// broken expectation traps, while input that does not parse as XML ends before the service is
// called.
const char kFileId[] = "ovelandi:1";

// A snapshot: the names are copied in the constructor, so a list already handed out does not show
// names an Editor adds later.
class Values final : public ovIResourceValueList {
 public:
  NS_DECL_ISUPPORTS
  explicit Values(const std::vector<std::string>& aValues) : mValues(aValues) {}
  NS_IMETHOD GetCount(PRUint32* aResult) override {
    *aResult = PRUint32(mValues.size());
    return NS_OK;
  }
  NS_IMETHOD GetValue(PRUint32 aIndex, nsACString& aResult) override {
    if (aIndex >= mValues.size()) return NS_ERROR_NOT_AVAILABLE;
    // The explicit length keeps any NUL bytes inside a name, so the reader gets the stored bytes
    // whole.
    aResult.Assign(mValues[aIndex].c_str(), mValues[aIndex].size());
    return NS_OK;
  }
  // Names are plain strings here, so each typed getter refuses and leaves its out parameter
  // untouched.
  NS_IMETHOD GetInt64Value(PRUint32, PRInt64*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDoubleValue(PRUint32, double*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetBoolValue(PRUint32, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDateTimeValue(PRUint32, ovIDateTime**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetBinaryValue(PRUint32, ovIBinaryStorage**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ContainsValue(const nsACString& aValue, PRBool* aResult) override {
    *aResult = PR_FALSE;
    // Compares whole values byte for byte, so "A@b" does not match "a@b"; an empty list leaves the
    // result at PR_FALSE.
    for (const std::string& value : mValues)
      if (aValue.Equals(nsDependentCString(value.c_str(), PRUint32(value.size())))) *aResult = PR_TRUE;
    return NS_OK;
  }

 private:
  // Private, so the object can only live on the heap and goes away through its last Release.
  ~Values() = default;
  std::vector<std::string> mValues;
};
NS_IMPL_ISUPPORTS(Values, ovIResourceValueList)

class Editor final : public ovIResourceValueEditor {
 public:
  NS_DECL_ISUPPORTS
  explicit Editor(std::vector<std::string>& aValues) : mValues(aValues) {}
  // A duplicate succeeds without growing the list: adding "a@b" twice leaves one entry. No limit
  // or name check is applied here, so whatever the service lets through stays visible to the
  // checks after the packet.
  NS_IMETHOD AddValue(const nsACString& aValue) override {
    std::string value(aValue.BeginReading(), aValue.Length());
    for (const std::string& present : mValues)
      if (present == value) return NS_OK;
    mValues.push_back(value);
    return NS_OK;
  }
  NS_IMETHOD AddInt64Value(PRInt64) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddDoubleValue(double) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddBoolValue(PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddDateTimeValue(ovIDateTime*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddBinaryValue(ovIBinaryStorage*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Removal and clearing are refused, so within one input the list can only grow through this
  // editor.
  NS_IMETHOD RemoveValue(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveInt64Value(PRInt64) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveDoubleValue(double) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveBoolValue(PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveDateTimeValue(ovIDateTime*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveBinaryValue(ovIBinaryStorage*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemoveValueAt(PRUint32) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ClearValues() override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~Editor() = default;
  // Refers to the Source's own vector, which is how an added name reaches the cache at once. It
  // holds no reference on the Source, so an Editor must not be used after that Source is released.
  std::vector<std::string>& mValues;
};
NS_IMPL_ISUPPORTS(Editor, ovIResourceValueEditor)

// The Source child: its names in memory. Building an answer from it fails
// (it has no type), which the target takes as "tried to answer".
class Source final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetId(nsACString& aResult) override {
    aResult.AssignLiteral("ovelandi:2");
    return NS_OK;
  }
  // The property name is ignored: whichever property is asked for, the answer comes from the same
  // mNames that GetPropertyEditor writes to.
  NS_IMETHOD GetPropertyValues(const nsACString&, ovIResourceValueList** aResult) override {
    NS_ADDREF(*aResult = new Values(mNames));
    return NS_OK;
  }
  NS_IMETHOD GetPropertyEditor(const nsACString&, ovIResourceValueEditor** aResult) override {
    NS_ADDREF(*aResult = new Editor(mNames));
    return NS_OK;
  }
  std::vector<std::string> mNames;

 private:
  ~Source() = default;
};
NS_IMPL_ISUPPORTS(Source, ovIResource)

// The File and its metadata in one object.
class File final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetId(nsACString& aResult) override {
    aResult.AssignLiteral(kFileId);
    return NS_OK;
  }
  // Returns the File itself with a new reference, so child calls made on the metadata land in
  // GetChild and CreateChild below.
  NS_IMETHOD GetMetadata(ovIResource** aResult) override {
    NS_ADDREF(*aResult = this);
    return NS_OK;
  }
  NS_IMETHOD GetChild(const nsACString&, const nsACString& aName, ovIResource** aResult) override {
    // Until CreateChild has run for this input there is no Source, and the lookup fails just as it
    // does for an unknown child name.
    if (!aName.EqualsLiteral("Source") || !mSource) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = mSource);
    return NS_OK;
  }
  NS_IMETHOD CreateChild(const nsACString&, const nsACString& aName, ovIResource** aResult) override {
    if (!aName.EqualsLiteral("Source")) return NS_ERROR_INVALID_ARG;
    // Creates at most one Source per input; a second call returns the existing one with its names
    // intact.
    if (!mSource) mSource = new Source();
    NS_ADDREF(*aResult = mSource);
    return NS_OK;
  }
  // Null means that nothing has been cached yet; the checks after the packet also use it to tell
  // whether a Source was created at all.
  nsCOMPtr<Source> mSource;

 private:
  ~File() = default;
};
NS_IMPL_ISUPPORTS(File, ovIResource)

class Database final : public restest::DatabaseServiceDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetResource(const nsACString& aId, ovIResource** aResult) override {
    // Counted before the id is compared, so a lookup that fails counts too.
    ++mLookups;
    if (!aId.EqualsLiteral(kFileId)) return NS_ERROR_NOT_AVAILABLE;
    NS_ADDREF(*aResult = mFile);
    return NS_OK;
  }
  nsCOMPtr<File> mFile = new File();
  int mLookups = 0;

 private:
  ~Database() = default;
};
NS_IMPL_ISUPPORTS(Database, ovIDatabaseService)

class Sender final : public ovIPacketSender {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendPacket(ovIXmlPacket*, ovIPacketStatusListener*, PRUint32) override {
    // Only counts: the packet is not kept and the status listener is not called.
    ++mSent;
    return NS_OK;
  }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  int mSent = 0;

 private:
  ~Sender() = default;
};
NS_IMPL_ISUPPORTS(Sender, ovIPacketSender)

struct World {
  // The member initialisers below have already run when this body starts, so database exists when
  // it is registered. The thread's event queue is also created before the service is initialised.
  World() {
    if (NS_FAILED(sessiontest::RegisterSingleton(OV_DATABASESERVICE_CONTRACTID,
                                                 static_cast<ovIDatabaseService*>(database))))
      __builtin_trap();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (!queues || NS_FAILED(queues->CreateThreadEventQueue())) __builtin_trap();
    context = new sessiontest::ContextDouble(nullptr);
    service = new ovSourceService();
    if (NS_FAILED(service->Init(context))) __builtin_trap();
  }
  nsCOMPtr<Database> database = new Database();
  nsCOMPtr<Sender> sender = new Sender();
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsRefPtr<ovSourceService> service;
};

// Exactly one "@" with at least one byte on either side, and at most 64 bytes in all. "a@b" passes
// (at is 1, and 2 < 3); "@b" fails on at > 0, "a@" fails because 2 < 2 is false, and "a@b@c" fails
// on the second "@".
bool IsUserName(const std::string& aName) {
  const size_t at = aName.find('@');
  return at != std::string::npos && at > 0 && at + 1 < aName.size() && aName.size() <= 64 &&
         aName.find('@', at + 1) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  // Built on the first input and never freed, so the singleton registration and the event queue
  // creation happen once per process.
  static World* sWorld = new World();
  World& w = *sWorld;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize))))) return 0;
  // Each input starts from an empty cache.
  w.database->mFile->mSource = nullptr;
  // Both counters run on across inputs, so only their change during this packet means anything.
  const int sent = w.sender->mSent;
  const int lookups = w.database->mLookups;
  nsresult rv = w.service->OnPacketReceived(w.sender, packet, nullptr);
  nsCString name;
  packet->GetName(name);
  const bool known = name.EqualsLiteral("SourceUpdate") || name.EqualsLiteral("SourceRequest");
  // An element name other than the two known ones must be refused by name alone, before the store
  // is asked for anything.
  if (!known && (rv != OV_ERROR_UNKNOWN_PACKET || w.database->mLookups != lookups)) __builtin_trap();
  // Nothing was cached before, so nothing can be answered.
  if (w.sender->mSent != sent) __builtin_trap();
  // A borrowed pointer, kept alive by the File's mSource. A null one means that no cache was
  // created and there are no names to check.
  if (Source* source = w.database->mFile->mSource) {
    // A SourceRequest may leave an empty Source behind, but only a SourceUpdate may put names in
    // it.
    if (!name.EqualsLiteral("SourceUpdate") && !source->mNames.empty()) __builtin_trap();
    // Exactly OV_SOURCE_CACHE_LIMIT names still pass; one more traps.
    if (source->mNames.size() > OV_SOURCE_CACHE_LIMIT) __builtin_trap();
    for (const std::string& stored : source->mNames)
      if (!IsUserName(stored)) __builtin_trap();
  }
  // Reporting the resource as not in the database must go with no side effect: a Source child
  // created on that path traps, even an empty one.
  if (rv == OV_ERROR_RESOURCE_NOT_IN_DATABASE && w.database->mFile->mSource) __builtin_trap();
  return 0;
}
