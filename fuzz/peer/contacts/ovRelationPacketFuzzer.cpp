// Relation packets as a peer may send them, through the relation service's
// handler over a real store and NSS database: the first byte says whether
// the sender is identified (bit 7 clear), whether it is a stored contact
// (bit 6) and, in its low bits, that contact's relation status; the rest is
// the packet's XML text (its Peer XML, certificate request and certificate
// bytes included). Whatever it holds: an unidentified sender is refused,
// an unknown element is not ours, the sender's Peer never takes another
// common name, and no certificate reaches the database, since none can
// carry the sender's signature for our key.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "NetworkPlatform.h"
#include "ScriptedSessions.h"
#include "network/core/src/ovPeerIdentification.h"
#include "nsComponentManagerUtils.h"
#include "nsHostDirectoryProvider.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovDeploymentSettings.h"
#include "ovIBinaryStorage.h"
#include "ovICertificate.h"
#include "ovICertificationUtil.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIUserCredentials.h"
#include "ovIXmlPacket.h"
#include "ovNetworkErrors.h"
#include "peer/contacts/ovPeerRelationService.h"

namespace {

namespace fs = std::filesystem;

// The same nickname goes to certutil, to the credentials and to the lookup of our own certificate,
// so the three must agree.
const char kNickname[] = "Ovelandi User Certificate";
const char kSender[] = "bob@" OV_USERS_DOMAIN;
const char kSenderId[] = "ovelandi:2";
const char kMyId[] = "ovelandi:1";
// What bob's certificate to us would be kept as.
const char kRelationNickname[] = "alice@bob." OV_USERS_DOMAIN;
// Indexed by the low three bits of an input's first byte, so it must keep eight entries; 4, for
// example, picks "established".
const char* const kStatuses[] = {"", "inviting", "requested", "invited", "established", "denied", "", ""};

// Traps on a nonzero exit, so a broken setup stops at once. For a pipeline the shell reports the
// status of the last command, here certutil's.
void Run(const std::string& aCommand) {
  if (system(aCommand.c_str()) != 0) __builtin_trap();
}

nsCOMPtr<nsIFile> FileFor(const std::string& aPath) {
  nsCOMPtr<nsILocalFile> file;
  NS_NewNativeLocalFile(nsCString(aPath.c_str()), PR_TRUE, getter_AddRefs(file));
  nsCOMPtr<nsIFile> plain = file.get();
  return plain;
}

// Everything the runs share, built once in a fixed order: the profile, schemas and certificates on
// disk, then XPCOM, then the services that read them, and last the relation service under test.
// Each failed step traps, because later checks would mean nothing on a half-built world.
struct World {
  World() {
    std::string pattern = (fs::temp_directory_path() / "ov-relation-fuzz-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so root can only be taken from pattern
    // afterwards.
    if (!mkdtemp(pattern.data())) __builtin_trap();
    root = pattern;
    // atexit takes a plain function, so the lambda cannot capture the path and reads it from a
    // static. The string is constructed before the handler is registered and therefore outlives it
    // at exit.
    static std::string sRemove;
    sRemove = root;
    atexit([] {
      // The error_code overload keeps a failed removal from throwing during exit.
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
    // The -z file gives certutil its random seed, so it does not wait for keystrokes. The
    // redirection closes the command, so this piece must be appended last.
    const std::string noise = " -z " + root + "/noise >/dev/null 2>&1";
    Run("certutil -N --empty-password -d " + db + " >/dev/null");
    Run("head -c 64 /dev/urandom > " + root + "/noise");
    // The self-signed issuer comes first, because both later commands name it with -c. The piped
    // lines answer the questions of -2: yes to being a CA, -1 for no path length limit, yes to
    // critical.
    Run("printf 'y\\n-1\\ny\\n' | certutil -S -x -n " OV_USERS_DOMAIN " -s 'CN=Ovelandi Users,O=Ovelandi' -m 1 "
        "-t CT,CT,CT -2 -k rsa -g 1024 -Z SHA256 -v 120 -d " + db + noise);
    // NSS tells certificates apart by issuer and serial number, so the -m values under this one
    // issuer must differ: 1 for the issuer itself, 2 here, 3 for bob.
    Run(std::string("certutil -S -n '") + kNickname + "' -s 'CN=alice@" OV_USERS_DOMAIN "' -c " OV_USERS_DOMAIN
        " -t PTu,, -k rsa -g 1024 -Z SHA256 -m 2 --extSAN email:" + kMyId + " -d " + db + noise);
    Run("certutil -S -n bob -s 'CN=" + std::string(kSender) + "' -c " OV_USERS_DOMAIN
        " -t u,u,u -k rsa -g 1024 -Z SHA256 -m 3 --extSAN email:" + kSenderId + " -d " + db + noise);
    std::vector<nsCOMPtr<nsIFile>> extensions{FileFor(OV_EXTENSION_DIR)};
    nsCOMPtr<nsIDirectoryServiceProvider> provider =
        new nsHostDirectoryProvider(FileFor(profile), FileFor(root + "/app"), std::move(extensions));
    if (NS_FAILED(NS_InitXPCOM2(nullptr, nullptr, provider))) __builtin_trap();
    ovtest::RegisterNetworkComponents();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (!queues || NS_FAILED(queues->CreateThreadEventQueue())) __builtin_trap();
    // These services are created before the profile notification below, which reaches only
    // observers registered by the time it is sent.
    psm = do_GetService(NS_PSM_CONTRACTID);
    factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID);
    database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
    if (!psm || !factory || !database) __builtin_trap();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (!observers || NS_FAILED(observers->NotifyObservers(nullptr, "profile-do-change", nullptr))) __builtin_trap();
    source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID);
    nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
    if (!source || !credentials || NS_FAILED(credentials->Init(nsCString(kNickname), nsCString(OV_USERS_DOMAIN))))
      __builtin_trap();
    peers = do_GetService(OV_PEERADAPTER_CONTRACTID);
    if (!peers || NS_FAILED(peers->LoadCache())) __builtin_trap();
    util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
    sender = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    mine = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    if (!util || !sender || !mine || NS_FAILED(sender->InitFromNickname(nsCString("bob"))) ||
        NS_FAILED(mine->InitFromNickname(nsCString(kNickname))))
      __builtin_trap();
    // Our own Peer is stored once and stays for all runs; only bob's is removed and stored again
    // between inputs.
    Store(kMyId, "alice@" OV_USERS_DOMAIN, mine);
    sessions = new peertest::ScriptedSessionService();
    context = new sessiontest::ContextDouble(nullptr);
    // The session double must be in the context before the service is given that context in Init.
    context->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(sessions));
    service = new ovPeerRelationService();
    if (NS_FAILED(service->Init(context))) __builtin_trap();
  }

  // Creates a Peer under a fixed id, fills it in and persists it. The resource is returned so that
  // the caller can go on to set its metadata.
  nsCOMPtr<ovIResource> Store(const char* aId, const char* aCommonName, ovICertificate* aCertificate) {
    nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    nsCOMPtr<ovIResourceDesc> type;
    nsCOMPtr<ovIResource> peer;
    if (!descriptions || NS_FAILED(descriptions->GetDescription(nsCString("Peer"), getter_AddRefs(type))) ||
        NS_FAILED(factory->CreateResourceWithId(nsCString(aId), type, getter_AddRefs(peer))))
      __builtin_trap();
    peer->SetProperty(nsCString("Id"), nsCString(aId));
    peer->SetProperty(nsCString("CommonName"), nsCString(aCommonName));
    peer->SetProperty(nsCString("Name"), nsCString(aCommonName));
    peer->SetProperty(nsCString("Email"), nsCString("someone@example.test"));
    if (NS_FAILED(source->Persist(peer))) __builtin_trap();
    return peer;
  }

  std::string root;
  // Held only to keep the component alive; nothing is called through it.
  nsCOMPtr<nsISupports> psm;
  nsCOMPtr<ovIResourceFactory> factory;
  nsCOMPtr<ovIDatabaseService> database;
  nsCOMPtr<ovIDatabaseDataSource> source;
  nsCOMPtr<ovIPeerAdapter> peers;
  nsCOMPtr<ovICertificationUtil> util;
  nsCOMPtr<ovICertificate> sender, mine;
  nsCOMPtr<peertest::ScriptedSessionService> sessions;
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsRefPtr<ovPeerRelationService> service;
};

// A missing Peer is fine here: the first run, or one after an input that stored none, has nothing
// to remove.
void Forget(World& aWorld, const char* aId) {
  nsCOMPtr<ovIResource> peer;
  if (NS_SUCCEEDED(aWorld.database->GetResource(nsCString(aId), getter_AddRefs(peer))) && peer)
    aWorld.source->Unpersist(peer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // Built on the first call and never deleted, so the costly key generation happens once per
  // process.
  static World* sWorld = new World();
  if (aSize < 1) return 0;
  World& w = *sWorld;
  // For example, 0x44 has bit 7 clear and bit 6 set: bob is identified and stored as
  // "established". With 0x85 he is neither, and the low bits go unused.
  const bool identified = (aData[0] & 0x80) == 0;
  const bool stored = (aData[0] & 0x40) != 0;
  // The store outlives each run, so bob's Peer is dropped first; otherwise a status or property
  // left by the last input would make results depend on input order.
  Forget(w, kSenderId);
  if (stored) {
    nsCOMPtr<ovIResource> bob = w.Store(kSenderId, kSender, w.sender);
    nsCOMPtr<ovIResource> metadata;
    if (NS_FAILED(bob->GetMetadata(getter_AddRefs(metadata))) || !metadata) __builtin_trap();
    metadata->SetProperty(nsCString("RelationStatus"), nsCString(kStatuses[aData[0] & 0x07]));
  }
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet) __builtin_trap();
  // Text that does not parse ends the run before a session is asked for, so there is nothing to
  // clear on this path.
  if (NS_FAILED(packet->ParseString(nsCString(reinterpret_cast<const char*>(aData + 1), PRUint32(aSize - 1)))))
    return 0;
  nsCOMPtr<ovIPeerIdentification> peer;
  // Left null for an unidentified sender, which is how the handler is told that nobody is known.
  if (identified) peer = new ovPeerIdentification(nsCString(kSender), w.sender);
  nsCOMPtr<peertest::ScriptedSession> session = w.sessions->Session(kSender);
  const nsresult rv = static_cast<ovIPacketReceiveListener*>(w.service.get())->OnPacketReceived(session, packet, peer);
  nsCString name;
  packet->GetName(name);
  // This holds for every element name, so the refusal must come before the handler looks at what
  // the packet is.
  if (!identified && rv != OV_ERROR_SECURITY_NOTAUTHORIZED) __builtin_trap();
  // For these five names an identified sender may get any result; only the state checks below
  // apply.
  const bool ours = name.EqualsLiteral("Inviting") || name.EqualsLiteral("Request") || name.EqualsLiteral("Accept") ||
                    name.EqualsLiteral("Decline") || name.EqualsLiteral("RequestRC");
  if (identified && !ours && rv != OV_ERROR_UNKNOWN_PACKET) __builtin_trap();
  // Nobody but bob himself could sign a certificate for our key.
  PRBool kept = PR_FALSE;
  // A failed lookup traps as well, so a database that cannot be read does not pass for one without
  // the certificate.
  if (NS_FAILED(w.util->HasCertificate(nsCString(kRelationNickname), &kept)) || kept) __builtin_trap();
  // The sender's Peer, when there is one, is still his.
  nsCOMPtr<ovIResource> bob;
  // Read back from the database rather than from the resource stored above, so a Peer that the
  // packet itself created is checked too.
  if (NS_SUCCEEDED(w.database->GetResource(nsCString(kSenderId), getter_AddRefs(bob))) && bob) {
    nsCString commonName;
    bob->GetProperty(nsCString("CommonName"), commonName);
    if (!commonName.EqualsLiteral(kSender)) __builtin_trap();
  }
  // The session double is shared by all runs, so what this one left in it goes before the next
  // input.
  w.sessions->Clear();
  return 0;
}
