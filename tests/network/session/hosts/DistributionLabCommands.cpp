#include "DistributionLabCommands.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "SessionLabText.h"

#define OV_LOG_MODULE "distribution_lab"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIVariant.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsVariant.h"
#include "ovIDatabaseDataSource.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceDistributionService.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "ovNetworkErrors.h"

namespace {

using ovlab::Hex;

// What the last query's listener heard.
struct Heard {
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<std::string> mNames;
  int mCompletions = 0;
  nsresult mStatus = NS_OK;
};
Heard* sHeard = new Heard();

class LabListener final : public ovIResourceDistributionListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnResource(ovIResource* aResource) override {
    nsCString name;
    if (aResource) aResource->GetProperty(nsCString("Name"), name);
    std::lock_guard<std::mutex> lock(sHeard->mLock);
    sHeard->mNames.push_back(name.IsEmpty() ? "-" : name.get());
    sHeard->mChanged.notify_all();
    return NS_OK;
  }
  NS_IMETHOD OnQueryCompleted(nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(sHeard->mLock);
    ++sHeard->mCompletions;
    sHeard->mStatus = aStatus;
    sHeard->mChanged.notify_all();
    return NS_OK;
  }

 private:
  ~LabListener() = default;
};
NS_IMPL_ISUPPORTS(LabListener, ovIResourceDistributionListener)

nsresult Dispatcher(nsCOMPtr<ovINamespacePacketDispatcher>& aResult) {
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  aResult = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return aResult ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

nsresult Service(nsCOMPtr<ovIResourceDistributionService>& aResult) {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = Dispatcher(dispatcher);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovINetworkService> service;
  rv = dispatcher->GetService(nsCString(OV_RESOURCE_DISTRIBUTION_NAMESPACE), getter_AddRefs(service));
  NS_ENSURE_SUCCESS(rv, rv);
  aResult = do_QueryInterface(service);
  return aResult ? NS_OK : NS_ERROR_NO_INTERFACE;
}

std::string Contact(const std::string& aName, const std::string& aRelation) {
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error adapter " + Hex(rv);
  peers->LoadCache();
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  nsCOMPtr<ovIResource> peer, metadata;
  if (!factory || !source ||
      NS_FAILED(rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString("Peer"), getter_AddRefs(peer))))
    return "error Peer " + Hex(rv);
  peer->SetProperty(nsCString("CommonName"), nsCString(aName.c_str()));
  peer->SetProperty(nsCString("Name"), nsCString(aName.substr(0, aName.find('@')).c_str()));
  if (NS_FAILED(rv = source->Persist(peer))) return "error persist " + Hex(rv);
  if (aRelation != "-") {
    if (NS_FAILED(rv = peer->GetMetadata(getter_AddRefs(metadata))) || !metadata) return "error metadata " + Hex(rv);
    if (NS_FAILED(rv = metadata->SetProperty(nsCString("RelationStatus"), nsCString(aRelation.c_str()))))
      return "error relation " + Hex(rv);
  }
  nsCString id;
  peer->GetId(id);
  return std::string("ok ") + id.get();
}

nsresult Make(const std::string& aType, const std::string& aName, ovIResource** aResult) {
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = factory->CreateResourceByName(nsCString(OV_RESOURCE_NS), nsCString(aType.c_str()), getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = resource->SetProperty(nsCString(aType == "ChatEvent" ? "ChatBody" : "Name"), nsCString(aName.c_str()));
  NS_ENSURE_SUCCESS(rv, rv);
  const size_t dot = aName.rfind('.');
  if (aType == "File" && dot != std::string::npos) {
    rv = resource->SetProperty(nsCString("OriginalExtension"), nsCString(aName.substr(dot + 1).c_str()));
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = resource.forget().take();
  return NS_OK;
}

std::string MakeStored(const std::string& aType, const std::string& aName, const std::string& aShare) {
  nsresult rv;
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return "error source " + Hex(rv);
  nsCOMPtr<ovIResource> resource, metadata;
  if (NS_FAILED(rv = Make(aType, aName, getter_AddRefs(resource)))) return "error make " + Hex(rv);
  if (NS_FAILED(rv = source->Persist(resource))) return "error persist " + Hex(rv);
  if (aShare != "-") {
    if (NS_FAILED(rv = resource->GetMetadata(getter_AddRefs(metadata))) || !metadata)
      return "error metadata " + Hex(rv);
    if (NS_FAILED(rv = source->AddValue(metadata, nsCString("Share"), nsCString(aShare.c_str()))))
      return "error share " + Hex(rv);
  }
  nsCString id;
  resource->GetId(id);
  return std::string("ok ") + id.get();
}

std::string Many(int aCount, const std::string& aShare) {
  for (int i = 0; i < aCount; ++i) {
    std::string made = MakeStored("File", "many-" + std::to_string(i) + ".bin", aShare);
    if (made.rfind("ok ", 0) != 0) return made;
  }
  return "ok";
}

std::string Query(const std::string& aPeer, const std::string& aType, const std::string& aProperty, unsigned aOperator,
                  const std::string& aValue, unsigned aLimit) {
  nsresult rv;
  nsCOMPtr<ovIResourceDistributionService> service;
  if (NS_FAILED(rv = Service(service))) return "error service " + Hex(rv);
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  nsCOMPtr<ovIResourceDesc> desc;
  if (!descriptions || NS_FAILED(rv = descriptions->GetDescription(nsCString(aType.c_str()), getter_AddRefs(desc))))
    return "error type " + Hex(rv);
  nsCOMPtr<ovIResourceQuery> query = do_CreateInstance(OV_RESOURCEQUERY_CONTRACTID, &rv);
  if (NS_FAILED(rv) || NS_FAILED(rv = query->SetItemDesc(desc))) return "error query " + Hex(rv);
  if (aProperty != "-") {
    nsCOMPtr<ovIQueryClause> root;
    if (NS_FAILED(rv = query->GetRootClause(getter_AddRefs(root))) ||
        NS_FAILED(rv = root->AddCondition(nsCString(aProperty.c_str()), PRUint16(aOperator),
                                          nsCString(aValue == "-" ? "" : aValue.c_str()))))
      return "error condition " + Hex(rv);
  }
  query->SetLimit(aLimit);
  {
    std::lock_guard<std::mutex> lock(sHeard->mLock);
    sHeard->mNames.clear();
    sHeard->mCompletions = 0;
    sHeard->mStatus = NS_OK;
  }
  nsCOMPtr<ovIResourceDistributionListener> listener = new LabListener();
  rv = service->QueryResources(nsCString(aPeer.c_str()), query, listener);
  return NS_FAILED(rv) ? "error " + Hex(rv) : "ok";
}

std::string Wait(int aSeconds) {
  std::unique_lock<std::mutex> lock(sHeard->mLock);
  bool done = sHeard->mChanged.wait_for(lock, std::chrono::seconds(aSeconds), [] { return sHeard->mCompletions > 0; });
  if (!done) return "timeout " + std::to_string(sHeard->mNames.size());
  std::string names;
  for (const std::string& name : sHeard->mNames) names += (names.empty() ? "" : ",") + name;
  return "ok " + Hex(sHeard->mStatus) + " " + std::to_string(sHeard->mNames.size()) + " " +
         (names.empty() ? "-" : names) + " " + std::to_string(sHeard->mCompletions);
}

nsresult SetText(ovIMutablePropertyBag* aBag, const char* aName, const std::string& aValue) {
  nsCOMPtr<nsIWritableVariant> value = new nsVariant();
  nsresult rv = value->SetAsAUTF8String(nsCString(aValue.c_str()));
  NS_ENSURE_SUCCESS(rv, rv);
  return aBag->SetProperty(nsCString(aName), value);
}

nsresult NewPacket(const char* aName, const std::string& aQueryId, ovIXmlPacket** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(OV_RESOURCE_DISTRIBUTION_NAMESPACE), nsCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetText(packet, "QueryId", aQueryId);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

// A document of a new resource of aType, given the id aId when not empty.
nsresult Document(const std::string& aType, const std::string& aName, const std::string& aId,
                  ovIXmlDocument** aResult) {
  nsresult rv;
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> resource;
  rv = Make(aType, aName, getter_AddRefs(resource));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> xml;
  rv = factory->ToXml(resource, getter_AddRefs(xml));
  NS_ENSURE_SUCCESS(rv, rv);
  if (!aId.empty()) {
    rv = SetText(xml, "Id", aId);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = xml.forget().take();
  return NS_OK;
}

// Answers every query with what a contact must not be able to store.
class HostileAnswerer final : public ovIPacketReceiveListener, public ovINetworkService {
 public:
  NS_DECL_ISUPPORTS
  HostileAnswerer(const std::string& aPeerId, const std::string& aFileId, const std::string& aGood)
      : mPeerId(aPeerId), mFileId(aFileId), mGood(aGood) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral(OV_RESOURCE_DISTRIBUTION_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override {
    *aResult = nullptr;
    return NS_ERROR_NOT_AVAILABLE;
  }
  NS_IMETHOD OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification*) override {
    nsCString name;
    aPacket->GetName(name);
    if (!name.EqualsLiteral("QueryResources")) return OV_ERROR_UNKNOWN_PACKET;
    aPacket->MarkSent();
    nsCOMPtr<nsIVariant> value;
    nsCString id;
    if (NS_FAILED(aPacket->GetProperty(nsCString("QueryId"), getter_AddRefs(value))) || !value ||
        NS_FAILED(value->GetAsAUTF8String(id)))
      return NS_ERROR_FAILURE;
    const std::string queryId(id.get());
    nsCOMPtr<ovIXmlPacket> result;
    nsresult rv = NewPacket("QueryResult", queryId, getter_AddRefs(result));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlChildList> children;
    rv = result->GetChildren(getter_AddRefs(children));
    NS_ENSURE_SUCCESS(rv, rv);
    const struct {
      const char* type;
      std::string name, id;
    } elements[] = {{"Peer", "hijacked", mPeerId},
                    {"File", "overwritten", mFileId},
                    {"ChatEvent", "planted", ""},
                    {"File", mGood, ""}};
    for (const auto& element : elements) {
      nsCOMPtr<ovIXmlDocument> xml;
      rv = Document(element.type, element.name, element.id, getter_AddRefs(xml));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = children->Add(xml);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    rv = aSession->SendPacket(result, nullptr, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlPacket> stray;
    rv = NewPacket("QueryResult", std::string(32, 'f'), getter_AddRefs(stray));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> xml;
    rv = Document("File", "stray", "", getter_AddRefs(xml));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = stray->GetChildren(getter_AddRefs(children));
    NS_ENSURE_SUCCESS(rv, rv);
    children->Add(xml);
    rv = aSession->SendPacket(stray, nullptr, 0);
    NS_ENSURE_SUCCESS(rv, rv);
    for (int i = 0; i < 2; ++i) {
      nsCOMPtr<ovIXmlPacket> completed;
      rv = NewPacket("QueryCompleted", queryId, getter_AddRefs(completed));
      NS_ENSURE_SUCCESS(rv, rv);
      rv = SetText(completed, "Status", "0");
      NS_ENSURE_SUCCESS(rv, rv);
      rv = aSession->SendPacket(completed, nullptr, 0);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    return NS_OK;
  }

 private:
  ~HostileAnswerer() = default;
  std::string mPeerId, mFileId, mGood;
};
NS_IMPL_ISUPPORTS(HostileAnswerer, ovIPacketReceiveListener, ovINetworkService)

std::string Hostile(const std::string& aPeerId, const std::string& aFileId, const std::string& aGood) {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = Dispatcher(dispatcher);
  if (NS_FAILED(rv)) return "error dispatcher " + Hex(rv);
  dispatcher->UnregisterNamespace(nsCString(OV_RESOURCE_DISTRIBUTION_NAMESPACE));
  nsCOMPtr<HostileAnswerer> answerer = new HostileAnswerer(aPeerId, aFileId, aGood);
  rv = dispatcher->RegisterNamespace(nsCString(OV_RESOURCE_DISTRIBUTION_NAMESPACE), answerer, answerer, nullptr);
  return NS_FAILED(rv) ? "error RegisterNamespace " + Hex(rv) : "ok";
}

}  // namespace

bool OV_DistributionLabCommand(const std::string& aCommand, std::istringstream& aIn, std::string& aAnswer) {
  if (aCommand == "dcontact") {
    std::string name, relation;
    aIn >> name >> relation;
    aAnswer = Contact(name, relation);
  } else if (aCommand == "dmake") {
    std::string type, name, share;
    aIn >> type >> name >> share;
    aAnswer = MakeStored(type, name, share);
  } else if (aCommand == "dmany") {
    int count = 0;
    std::string share;
    aIn >> count >> share;
    aAnswer = Many(count, share);
  } else if (aCommand == "dserve") {
    unsigned serving = 0;
    aIn >> serving;
    nsCOMPtr<ovIResourceDistributionService> service;
    nsresult rv = Service(service);
    if (NS_SUCCEEDED(rv)) rv = service->SetServing(serving);
    aAnswer = NS_FAILED(rv) ? "error " + Hex(rv) : "ok";
  } else if (aCommand == "dcap") {
    int cap = 0;
    aIn >> cap;
    nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    nsCOMPtr<nsIPrefBranch> branch;
    if (prefs) prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
    nsresult rv = branch ? branch->SetIntPref(OV_RESOURCE_DISTRIBUTION_MAX_RESULTS_PREF, cap) : NS_ERROR_FAILURE;
    aAnswer = NS_FAILED(rv) ? "error " + Hex(rv) : "ok";
  } else if (aCommand == "dquery") {
    std::string peer, type, property, value;
    unsigned op = 0, limit = 0;
    aIn >> peer >> type >> property >> op >> value >> limit;
    aAnswer = Query(peer, type, property, op, value, limit);
  } else if (aCommand == "dwait") {
    int seconds = 60;
    aIn >> seconds;
    aAnswer = Wait(seconds);
  } else if (aCommand == "dhostile") {
    std::string peer, file, good;
    aIn >> peer >> file >> good;
    aAnswer = Hostile(peer, file, good);
  } else {
    return false;
  }
  return true;
}

void OV_DistributionLabShutdown() {}
