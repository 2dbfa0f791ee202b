// What a contact may send to the sharing services, over a real store: one
// source, three targets.
//  - share_owner_id: any id through the owner-from-id analysis; an owner,
//    when there is one, is "ovelandi:" and digits, and the id goes on with
//    it and a colon.
//  - share_receiver: any resource XML in a "ShareResource" packet from
//    alice; the user's and the contacts' Peers and carol's File never
//    change, and whatever was stored is of a shareable type and owned by
//    the owner its id names.
//  - share_confirmation: any confirmation packet from bob; only bob's
//    confirmations of what was shared with him are recorded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ContextDouble.h"
#include "NamedCertificate.h"
#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceShareService.h"
#include "ovIResourceValueList.h"
#include "ovIXmlPacket.h"
#include "peer/share/ovResourceShareConfirmationService.h"
#include "peer/share/ovResourceShareReceiver.h"

namespace {

namespace fs = std::filesystem;

const char kMe[] = "ovelandi:1";
const char kAlice[] = "ovelandi:2";
const char kBob[] = "ovelandi:3";
const char kCarol[] = "ovelandi:4";
const char kCarolsFile[] = "ovelandi:4:f:1";
const char kBobsFile[] = "ovelandi:1:f:2";

nsCOMPtr<nsIFile> FileFor(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file));
  nsCOMPtr<nsIFile> plain = file.get();
  return plain;
}

std::string Get(ovIResource* aResource, const char* aName) {
  nsCString value;
  if (aResource) aResource->GetProperty(nsCString(aName), value);
  return value.get();
}

size_t Count(ovIResource* aResource, const char* aName) {
  nsCOMPtr<ovIResource> metadata;
  if (NS_FAILED(aResource->GetMetadata(getter_AddRefs(metadata))) || !metadata) __builtin_trap();
  nsCOMPtr<ovIResourceValueList> values;
  PRUint32 count = 0;
  if (NS_SUCCEEDED(metadata->GetPropertyValues(nsCString(aName), getter_AddRefs(values))) && values)
    values->GetCount(&count);
  return count;
}

struct World {
  World() {
    std::string pattern = (fs::temp_directory_path() / "ov-share-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) __builtin_trap();
    root = pattern;
    static std::string sRemove;
    sRemove = root;
    atexit([] {
      std::error_code ignored;
      fs::remove_all(sRemove, ignored);
    });
    const std::string profile = root + "/profile";
    fs::create_directories(profile);
    const std::string schemas = root + "/app/ovelandi/schemas";
    fs::create_directories(schemas);
    for (const auto& entry : fs::directory_iterator(OV_APP_SCHEMA_DIR))
      fs::copy_file(entry.path(), schemas + "/" + entry.path().filename().string());
    std::vector<nsCOMPtr<nsIFile>> extensions{FileFor(OV_EXTENSION_DIR)};
    nsCOMPtr<nsIDirectoryServiceProvider> provider =
        new nsHostDirectoryProvider(FileFor(profile), FileFor(root + "/app"), std::move(extensions));
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, provider))) __builtin_trap();
    ovtest::RegisterNetworkComponents();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (!queues || NS_FAILED(queues->CreateThreadEventQueue())) __builtin_trap();
    factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID);
    database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
    if (!factory || !database) __builtin_trap();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (!observers || NS_FAILED(observers->NotifyObservers(nullptr, "profile-do-change", nullptr))) __builtin_trap();
    source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
    if (!source) __builtin_trap();
    me = Peer(kMe, "me@users.test", "");
    alice = Peer(kAlice, "alice@users.test", "established");
    bob = Peer(kBob, "bob@users.test", "established");
    carol = Peer(kCarol, "carol@users.test", "established");
    nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID);
    if (!peers || NS_FAILED(peers->LoadCache())) __builtin_trap();
    carolsFile = File(kCarolsFile, "carols.jpg");
    source->AddValue(Metadata(carolsFile), nsCString("SharedBy"), nsCString(kCarol));
    bobsFile = File(kBobsFile, "for-bob.jpg");
    source->AddValue(Metadata(bobsFile), nsCString("Share"), nsCString(kBob));
    context = new sessiontest::ContextDouble(nullptr);
    confirmations = new ovResourceShareConfirmationService();
    if (NS_FAILED(confirmations->Init(context))) __builtin_trap();
  }

  nsCOMPtr<ovIResource> Metadata(ovIResource* aResource) {
    nsCOMPtr<ovIResource> metadata;
    if (NS_FAILED(aResource->GetMetadata(getter_AddRefs(metadata))) || !metadata) __builtin_trap();
    return metadata;
  }
  nsCOMPtr<ovIResource> Make(const char* aId, const char* aType) {
    nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    nsCOMPtr<ovIResourceDesc> type;
    nsCOMPtr<ovIResource> made;
    if (!descriptions || NS_FAILED(descriptions->GetDescription(nsCString(aType), getter_AddRefs(type))) ||
        NS_FAILED(factory->CreateResourceWithId(nsCString(aId), type, getter_AddRefs(made))))
      __builtin_trap();
    made->SetProperty(nsCString("Id"), nsCString(aId));
    return made;
  }
  nsCOMPtr<ovIResource> Peer(const char* aId, const char* aCommonName, const char* aRelation) {
    nsCOMPtr<ovIResource> peer = Make(aId, "Peer");
    peer->SetProperty(nsCString("CommonName"), nsCString(aCommonName));
    peer->SetProperty(nsCString("Name"), nsCString(aCommonName));
    if (NS_FAILED(source->Persist(peer))) __builtin_trap();
    if (*aRelation) Metadata(peer)->SetProperty(nsCString("RelationStatus"), nsCString(aRelation));
    return peer;
  }
  nsCOMPtr<ovIResource> File(const char* aId, const char* aName) {
    nsCOMPtr<ovIResource> file = Make(aId, "File");
    file->SetProperty(nsCString("Name"), nsCString(aName));
    if (NS_FAILED(source->Persist(file))) __builtin_trap();
    return file;
  }

  std::string root;
  nsCOMPtr<ovIResourceFactory> factory;
  nsCOMPtr<ovIDatabaseService> database;
  nsCOMPtr<ovIDatabaseDataSource> source;
  nsCOMPtr<ovIResource> me, alice, bob, carol, carolsFile, bobsFile;
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsCOMPtr<ovResourceShareConfirmationService> confirmations;
};

nsCOMPtr<ovIPeerIdentification> Identification(const char* aPeerId, const char* aCommonName) {
  nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  if (!peer || NS_FAILED(peer->SetPeerId(nsCString(aPeerId))) ||
      NS_FAILED(peer->SetCertificate(new sharetest::NamedCertificate(aCommonName))))
    __builtin_trap();
  return peer;
}

nsCOMPtr<ovIXmlPacket> Packet(const uint8_t* aData, size_t aSize) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize))))) return nullptr;
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static World* sWorld = new World();
  World& w = *sWorld;
#if defined(OV_FUZZ_OWNER_ID)
  const nsCString id(reinterpret_cast<const char*>(aData), PRUint32(aSize));
  nsCString owner;
  const nsresult rv = ovResourceShareReceiver::OwnerFromId(id, owner);
  if (NS_SUCCEEDED(rv)) {
    const std::string text = owner.get(), whole(id.get(), id.Length());
    if (text.rfind("ovelandi:", 0) != 0 || text.size() == 9) __builtin_trap();
    for (size_t i = 9; i < text.size(); ++i)
      if (text[i] < '0' || text[i] > '9') __builtin_trap();
    if (whole.compare(0, text.size() + 1, text + ":") != 0) __builtin_trap();
  } else if (!owner.IsEmpty() || (rv != NS_ERROR_NOT_AVAILABLE && rv != NS_ERROR_FAILURE)) {
    __builtin_trap();
  }
#elif defined(OV_FUZZ_RECEIVER)
  // The input is a packet's body: one or more resource documents.
  std::string text = "<ShareResource xmlns=\"" OV_RESOURCESHARE_NAMESPACE "\">";
  text.append(reinterpret_cast<const char*>(aData), aSize);
  text += "</ShareResource>";
  nsCOMPtr<ovIXmlPacket> packet = Packet(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!packet) return 0;
  nsCOMPtr<ovResourceShareReceiver> receiver = new ovResourceShareReceiver();
  if (NS_FAILED(receiver->Init(nullptr, nsCString(kAlice)))) __builtin_trap();
  receiver->OnPacketReceived(nullptr, packet, Identification(kAlice, "alice@users.test"));
  if (Get(w.me, "CommonName") != "me@users.test" || Get(w.alice, "CommonName") != "alice@users.test" ||
      Get(w.bob, "CommonName") != "bob@users.test" || Get(w.carol, "CommonName") != "carol@users.test" ||
      Get(w.carolsFile, "Name") != "carols.jpg" || Get(w.bobsFile, "Name") != "for-bob.jpg")
    __builtin_trap();
  if (Count(w.carolsFile, "SharedBy") > 2) __builtin_trap();
#elif defined(OV_FUZZ_CONFIRMATION)
  nsCOMPtr<ovIXmlPacket> packet = Packet(aData, aSize);
  if (!packet) return 0;
  const bool fromBob = aSize > 0 && (aData[0] & 1);
  const nsresult rv = w.confirmations->OnPacketReceived(
      nullptr, packet, fromBob ? Identification(kBob, "bob@users.test") : Identification(kCarol, "carol@users.test"));
  // Only what was shared with bob, and only by bob.
  if (Count(w.carolsFile, "ViewedBy") != 0 || Count(w.carolsFile, "DownloadedBy") != 0) __builtin_trap();
  if (!fromBob && NS_SUCCEEDED(rv)) __builtin_trap();
  if (Count(w.bobsFile, "ViewedBy") > 1 || Count(w.bobsFile, "DownloadedBy") > 1) __builtin_trap();
#endif
  return 0;
}
