/*
 * Builds the one store that the share targets run against and gives them helpers to read it back.
 * The constructor lays out directories on disk, starts XPCOM over them, announces the profile, and
 * only then persists the peers and files through Make, Peer and File. Setup failures trap at once,
 * so a broken environment can't pass for a finding. Nothing here resets the store between inputs,
 * so what one input stores is still there for the next.
 */
#include "ShareFuzzWorld.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIPeerAdapter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceValueList.h"

namespace sharefuzz {

namespace fs = std::filesystem;

// The header's extern declarations give these constants external linkage; without them, const at
// namespace scope would be private to this file.
const char kMe[] = "ovelandi:1";
const char kAlice[] = "ovelandi:2";
const char kBob[] = "ovelandi:3";
const char kCarol[] = "ovelandi:4";
// A file's id starts with its owner's id and a colon: "ovelandi:4" owns "ovelandi:4:f:1".
const char kCarolsFile[] = "ovelandi:4:f:1";
// Named for its recipient: the id's owner part is "ovelandi:1", the user.
const char kBobsFile[] = "ovelandi:1:f:2";

namespace {

nsCOMPtr<nsIFile> FileFor(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file));
  nsCOMPtr<nsIFile> plain = file.get();
  return plain;
}

}  // namespace

// A null resource or an unset property reads as empty text.
std::string Get(ovIResource* aResource, const char* aName) {
  nsCString value;
  if (aResource) aResource->GetProperty(nsCString(aName), value);
  return value.get();
}

// Unlike Get, this needs a non-null resource, and missing metadata traps. A failed lookup or a
// null list counts as 0.
size_t Count(ovIResource* aResource, const char* aName) {
  nsCOMPtr<ovIResource> metadata;
  if (NS_FAILED(aResource->GetMetadata(getter_AddRefs(metadata))) || !metadata) __builtin_trap();
  nsCOMPtr<ovIResourceValueList> values;
  PRUint32 count = 0;
  if (NS_SUCCEEDED(metadata->GetPropertyValues(nsCString(aName), getter_AddRefs(values))) && values)
    values->GetCount(&count);
  return count;
}

World::World() {
  std::string pattern = (fs::temp_directory_path() / "ov-share-fuzz-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so root is taken from pattern afterwards.
  if (!mkdtemp(pattern.data())) __builtin_trap();
  root = pattern;
  // The exit handler captures nothing, so the path must be static. It is constructed before atexit
  // is called, so it is destroyed only after the handler has run.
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
  // A notification reaches only observers registered by now.
  if (!observers || NS_FAILED(observers->NotifyObservers(nullptr, "profile-do-change", nullptr))) __builtin_trap();
  source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
  if (!source) __builtin_trap();
  me = Peer(kMe, "me@users.test", "");
  alice = Peer(kAlice, "alice@users.test", "established");
  bob = Peer(kBob, "bob@users.test", "established");
  carol = Peer(kCarol, "carol@users.test", "established");
  // The four peers are already persisted when the cache loads.
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID);
  if (!peers || NS_FAILED(peers->LoadCache())) __builtin_trap();
  carolsFile = File(kCarolsFile, "carols.jpg");
  // This is the one SharedBy value the file starts with; the receiver target tolerates at most
  // two.
  source->AddValue(Metadata(carolsFile), nsCString("SharedBy"), nsCString(kCarol));
  bobsFile = File(kBobsFile, "for-bob.jpg");
  source->AddValue(Metadata(bobsFile), nsCString("Share"), nsCString(kBob));
  context = new sessiontest::ContextDouble(nullptr);
  confirmations = new ovResourceShareConfirmationService();
  if (NS_FAILED(confirmations->Init(context))) __builtin_trap();
}

nsCOMPtr<ovIResource> World::Metadata(ovIResource* aResource) {
  nsCOMPtr<ovIResource> metadata;
  if (NS_FAILED(aResource->GetMetadata(getter_AddRefs(metadata))) || !metadata) __builtin_trap();
  return metadata;
}

nsCOMPtr<ovIResource> World::Make(const char* aId, const char* aType) {
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  nsCOMPtr<ovIResourceDesc> type;
  nsCOMPtr<ovIResource> made;
  if (!descriptions || NS_FAILED(descriptions->GetDescription(nsCString(aType), getter_AddRefs(type))) ||
      NS_FAILED(factory->CreateResourceWithId(nsCString(aId), type, getter_AddRefs(made))))
    __builtin_trap();
  // The id is given to the factory and also set as a property. Nothing is persisted here; Peer and
  // File do that.
  made->SetProperty(nsCString("Id"), nsCString(aId));
  return made;
}

nsCOMPtr<ovIResource> World::Peer(const char* aId, const char* aCommonName, const char* aRelation) {
  nsCOMPtr<ovIResource> peer = Make(aId, "Peer");
  peer->SetProperty(nsCString("CommonName"), nsCString(aCommonName));
  peer->SetProperty(nsCString("Name"), nsCString(aCommonName));
  if (NS_FAILED(source->Persist(peer))) __builtin_trap();
  // An empty relation, as for the user's own Peer, leaves RelationStatus unset.
  if (*aRelation) Metadata(peer)->SetProperty(nsCString("RelationStatus"), nsCString(aRelation));
  return peer;
}

nsCOMPtr<ovIResource> World::File(const char* aId, const char* aName) {
  nsCOMPtr<ovIResource> file = Make(aId, "File");
  file->SetProperty(nsCString("Name"), nsCString(aName));
  if (NS_FAILED(source->Persist(file))) __builtin_trap();
  return file;
}

}  // namespace sharefuzz
