/*
 * Builds the process-wide surroundings in a fixed order: directories and certificate database on
 * disk first, then XPCOM, the event queue, the services and finally the context with its two
 * senders. After that, a target removes the old certificate, relinks the context to its new
 * client, and spins the queue while that client works. Input bytes become a packet and a sender
 * through two small helpers. The temporary directory is removed at exit.
 */
#include "AccountFuzzWorld.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovICertificationUtil.h"
#include "ovIDatabaseService.h"
#include "ovIPrivateKey.h"
#include "ovIResourceFactory.h"

namespace accountfuzz {

namespace fs = std::filesystem;

// The credentials, the link and the certificate helpers all use this nickname; if one differed,
// HoldsUserCertificate would look for a certificate nobody stores.
const char kNickname[] = "Ovelandi User Certificate";

NS_IMPL_ISUPPORTS(Recorder, ovIRegistrationListener)

NS_IMETHODIMP Recorder::OnFinished(nsresult, const nsACString&) {
  // Success and failure count alike, so a positive count says that the process ended, not how.
  ++mFinished;
  return NS_OK;
}

NS_IMETHODIMP Recorder::OnProgress(const nsACString&) { return NS_OK; }

namespace {

nsCOMPtr<nsIFile> FileFor(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file));
  nsCOMPtr<nsIFile> plain = file.get();
  return plain;
}

// For a pipeline the shell reports the last command's status, so in the piped call below it is
// certutil's failure that traps.
void Run(const std::string& aCommand) {
  if (system(aCommand.c_str()) != 0) __builtin_trap();
}

// Takes every packet and never answers.
class SilentRegistrar final : public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket*, ovIPeerIdentification*) override { return NS_OK; }

 private:
  ~SilentRegistrar() = default;
};
NS_IMPL_ISUPPORTS(SilentRegistrar, ovIPacketReceiveListener)

nsCOMPtr<nsIEventQueue> MainQueue() {
  // Gives the calling thread's queue, which is the main one only because callers run there. The
  // result is null without the service or a queue.
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (queues) queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  return queue;
}

}  // namespace

World& World::Get() {
  // Never deleted, so its services and links are not torn down by static destructors at exit.
  static World* sWorld = new World();
  return *sWorld;
}

World::World() {
  std::string pattern = (fs::temp_directory_path() / "ov-account-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so root may be taken only after this call.
  if (!mkdtemp(pattern.data())) __builtin_trap();
  root = pattern;
  // The exit handler cannot capture, hence the static copy. It is constructed before atexit is
  // called, so it is destroyed only after the handler has run.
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
  const std::string db = "sql:" + profile;
  // Creates the empty database that the next certutil call adds to.
  Run("certutil -N --empty-password -d " + db + " >/dev/null");
  Run("head -c 64 /dev/urandom > " + root + "/noise");
  // The piped answers meet the prompts of -2: a CA certificate, no path length limit, critical.
  // The noise file replaces typing at the keyboard, and the nickname is the one credentials->Init
  // receives below.
  Run("printf 'y\\n-1\\ny\\n' | certutil -S -x -n " OV_USERS_DOMAIN " -s 'CN=Ovelandi Users,O=Ovelandi' -m 1 "
      "-t CT,CT,CT -2 -k rsa -g 1024 -Z SHA256 -v 120 -d " + db + " -z " + root + "/noise >/dev/null 2>&1");
  std::vector<nsCOMPtr<nsIFile>> extensions{FileFor(OV_EXTENSION_DIR)};
  nsCOMPtr<nsIDirectoryServiceProvider> provider =
      new nsHostDirectoryProvider(FileFor(profile), FileFor(root + "/app"), std::move(extensions));
  if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, provider))) __builtin_trap();
  ovtest::RegisterNetworkComponents();
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (!queues || NS_FAILED(queues->CreateThreadEventQueue())) __builtin_trap();
  // Fetched before the profile notification, because the observer service reaches only observers
  // registered by then.
  psm = do_GetService(NS_PSM_CONTRACTID);
  factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID);
  database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  if (!psm || !factory || !database) __builtin_trap();
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (!observers || NS_FAILED(observers->NotifyObservers(nullptr, "profile-do-change", nullptr))) __builtin_trap();

  credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  if (!credentials || NS_FAILED(credentials->Init(nsCString(kNickname), nsCString(OV_USERS_DOMAIN))))
    __builtin_trap();
  context = new sessiontest::ContextDouble(MainQueue());
  context->mCredentials = credentials;
  registrar = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  mallory = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  if (!registrar || !mallory) __builtin_trap();
  registrar->SetPeerId(nsCString(OV_REGISTRAR_IDENTITY));
  mallory->SetPeerId(nsCString("mallory@" OV_USERS_DOMAIN));
}

void World::Relink(ovIPacketReceiveListener* aClient) {
  // The first call has no link yet. Later ones stop the old link and withdraw it, so the context
  // holds one session service at a time.
  if (link) {
    link->Stop();
    context->UnregisterInterface(NS_GET_IID(ovISessionService));
  }
  link = new registrationtest::RegistrarLink(new SilentRegistrar(), aClient);
  link->SetClientNickname(nsCString(kNickname));
  if (NS_FAILED(context->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(link))))
    __builtin_trap();
}

// The condition is tested before each round, so events are handled only while it is false.
void World::SpinUntil(const std::function<bool()>& aDone) {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!aDone()) {
    // Checked between rounds: a handler that blocks is not interrupted.
    if (std::chrono::steady_clock::now() > deadline) __builtin_trap();
    PRBool pending = PR_FALSE;
    if (queue) queue->PendingEvents(&pending);
    if (pending) queue->ProcessPendingEvents();
    else std::this_thread::yield();
  }
}

bool World::HoldsUserCertificate() {
  nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  return own && NS_SUCCEEDED(own->InitFromNickname(nsCString(kNickname)));
}

void World::RemoveUserCertificate() {
  nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  // The key is reached through its certificate, so the key goes first and the certificate after
  // it. Without a certificate there is nothing to start from.
  if (!own || NS_FAILED(own->InitFromNickname(nsCString(kNickname)))) return;
  nsCOMPtr<ovIPrivateKey> key;
  if (NS_SUCCEEDED(own->GetPrivateKey(getter_AddRefs(key))) && key) key->DeleteFromToken();
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
  if (util) util->DeleteCertificate(nsCString(kNickname));
}

nsCOMPtr<ovIXmlPacket> World::Parse(const uint8_t* aData, size_t aSize) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  // A packet that cannot be created is a broken setup and traps; text that does not parse is
  // ordinary input and gives null.
  if (!packet) __builtin_trap();
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData), PRUint32(aSize))))) return nullptr;
  return packet;
}

ovIPeerIdentification* World::SenderOf(uint8_t aPick) const {
  // Only the low two bits count: 0x06 gives mallory, 0x07 the registrar, 0x04 nobody. The pointer
  // is borrowed; the world keeps the reference.
  switch (aPick & 3) {
    case 1:
    case 3:
      return registrar;
    case 2:
      return mallory;
    default:
      return nullptr;
  }
}

}  // namespace accountfuzz
