// The relation service over a real store and a real NSS database in the
// test profile (certificates made by certutil, relation certificates issued
// by the service itself), with scripted sessions: the relation transitions,
// what each packet does with outside input, the verification of a shown
// relation certificate and the "RequestRC" answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "CryptoTestSupport.h"
#include "PeerStoreFixture.h"
#include "RelationCertificateSupport.h"
#include "ResourceTestSupport.h"
#include "ScriptedSessions.h"
#include "core/src/ovStreamUtils.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIStorageStream.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "ovIBase64Utils.h"
#include "ovIBinaryStorage.h"
#include "ovICertificate.h"
#include "ovICertificateRequest.h"
#include "ovICertificationUtil.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIPresenceService.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovISessionService.h"
#include "ovIUserCredentials.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "peer/contacts/ovPeerRelationService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;

const char kMe[] = OV_TEST_USER_ID;  // alice@users.test
// The nickname our user certificate has in the database. Signing relation certificates and looking
// up our key both go through it.
const char kMyNickname[] = "Ovelandi User Certificate";
// Each user's id is also put into that user's certificate as an e-mail alternative name, so the id
// in a packet's Peer can be held against the one the sender's certificate shows.
const char kMyId[] = "ovelandi:77";
const char kBob[] = "bob@users.test";
const char kBobId[] = "ovelandi:2";
const char kCarol[] = "carol@users.test";
const char kCarolId[] = "ovelandi:3";
// A user of another authority, with a name of our users' domain.
const char kMallory[] = "mallory@users.test";
const char kMalloryId[] = "ovelandi:9";
// A user name of 53 characters: our relation name with it is 70 long.
const std::string kLongUser(53, 'l');
// 53 characters and the 11 of "@users.test" make 64, the X.509 limit for a common name. The
// contact's own certificate can therefore still carry its name in full, while the relation name
// cannot.
const std::string kLong = kLongUser + "@users.test";
const char kLongId[] = "ovelandi:5";
const char kRelationNs[] = OV_RELATION_SERVICE_NAMESPACE;

// Every relation topic heard, with the common name of its subject.
class TopicRecorder final : public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar*) override {
    nsCOMPtr<ovIResource> peer = do_QueryInterface(aSubject);
    nsCString name;
    if (peer) peer->GetProperty(nsCString("CommonName"), name);
    // A subject that is no resource is recorded with an empty name, so the entry does not match
    // what a case expects and is not lost.
    mHeard.push_back(std::string(aTopic) + " " + name.get());
    return NS_OK;
  }
  // In the order heard; a fresh recorder is made for each SetUp(), so nothing carries over.
  std::vector<std::string> mHeard;

 private:
  // Private because the object is reference-counted: Release() deletes it, and it cannot be put on
  // the stack.
  ~TopicRecorder() = default;
};
NS_IMPL_ISUPPORTS(TopicRecorder, nsIObserver)

const char* const kTopics[] = {OV_PEER_RELATION_INVITE, OV_PEER_RELATION_REQUEST, OV_PEER_RELATION_ACCEPT,
                               OV_PEER_RELATION_DECLINE};

// Reads at most 1 << 20 bytes, that is 1048576. A failure is recorded but does not stop the case;
// the caller goes on with whatever was read, usually an empty string.
std::string Bytes(nsIStorageStream* aStorage) {
  std::string bytes;
  nsCOMPtr<nsIInputStream> in;
  if (!aStorage || NS_FAILED(aStorage->NewInputStream(0, getter_AddRefs(in))) ||
      NS_FAILED(OV_ReadStreamToEnd(in, 1 << 20, bytes)))
    ADD_FAILURE() << "unreadable storage";
  return bytes;
}

nsCOMPtr<ovIBinaryStorage> Binary(const std::string& aBytes) {
  nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID);
  nsCOMPtr<nsIOutputStream> out;
  PRUint32 written = 0;
  EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
  EXPECT_EQ(out->Write(aBytes.data(), PRUint32(aBytes.size()), &written), NS_OK);
  // Closed before the storage is handed on, so that readers start on finished contents.
  out->Close();
  return storage;
}

using peertest::CertificateBytes;
using peertest::RequestBytes;
using peertest::RequestFor;

nsCOMPtr<ovICertificate> Certificate(const std::string& aNickname) { return peertest::CertificateOf(aNickname); }
// aIssuer is the nickname of the signing certificate. Any certificate in the database can sign,
// which is how the cases below get certificates issued by the wrong contact.
nsCOMPtr<ovICertificate> Issue(const std::string& aIssuer, ovICertificateRequest* aRequest) {
  return peertest::IssueFor(aIssuer, aRequest);
}

// Gives "(none)" when the property cannot be read, so a comparison can tell that from a property
// that is there but empty.
std::string Text(ovIXmlDocument* aDocument, const char* aName) {
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString text;
  if (!getter || NS_FAILED(getter->Init(aDocument)) || NS_FAILED(getter->GetPropertyAsString(nsCString(aName), text)))
    return "(none)";
  return text.get();
}

// Gives an empty string on any failure, which matches none of the certificates or requests
// compared with it.
std::string BinaryOf(ovIXmlDocument* aDocument, const char* aName) {
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCOMPtr<nsIStorageStream> stored;
  if (!getter || NS_FAILED(getter->Init(aDocument)) ||
      NS_FAILED(getter->GetPropertyAsBinary(nsCString(aName), getter_AddRefs(stored))) || !stored)
    return "";
  return Bytes(stored);
}

// A value that was never set reads as an empty string, which is what "" in the transition table
// means. Failing to read is kept apart as "(unreadable)", so it cannot pass for that.
std::string Meta(ovIResource* aPeer, const char* aName) {
  nsCOMPtr<ovIResource> metadata;
  nsCString value;
  if (NS_FAILED(aPeer->GetMetadata(getter_AddRefs(metadata))) || !metadata ||
      NS_FAILED(metadata->GetProperty(nsCString(aName), value)))
    return "(unreadable)";
  return value.get();
}

// No metadata or no value counts as not subscribed, because the result starts as PR_FALSE.
bool Subscribed(ovIResource* aPeer) {
  nsCOMPtr<ovIResource> metadata;
  PRBool subscribed = PR_FALSE;
  if (NS_SUCCEEDED(aPeer->GetMetadata(getter_AddRefs(metadata))) && metadata)
    metadata->GetBoolProperty(nsCString("Subscribed"), &subscribed);
  return subscribed;
}

// A sender's Peer in its XML form, as its own Peer resource goes out.
nsCOMPtr<ovIXmlDocument> PeerXml(const std::string& aId, const std::string& aCommonName, const std::string& aName,
                                 const std::string& aEmail, const std::string& aCertificateNickname) {
  // Id, common name and certificate are chosen separately, so a case can build a Peer whose parts
  // contradict each other or the session it arrives on.
  nsCOMPtr<ovIXmlDocument> peer = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
  EXPECT_EQ(peer->Init(nsCString(OV_RESOURCE_NS), nsCString("Peer")), NS_OK);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  EXPECT_EQ(setter->Init(peer), NS_OK);
  EXPECT_EQ(setter->SetPropertyAsString(nsCString("Id"), nsCString(aId.c_str())), NS_OK);
  EXPECT_EQ(setter->SetPropertyAsString(nsCString("CommonName"), nsCString(aCommonName.c_str())), NS_OK);
  EXPECT_EQ(setter->SetPropertyAsString(nsCString("Name"), nsCString(aName.c_str())), NS_OK);
  EXPECT_EQ(setter->SetPropertyAsString(nsCString("Email"), nsCString(aEmail.c_str())), NS_OK);
  nsCOMPtr<nsIStorageStream> certificate;
  EXPECT_EQ(Certificate(aCertificateNickname)->ToStorage(getter_AddRefs(certificate)), NS_OK);
  EXPECT_EQ(setter->SetPropertyAsBinary(nsCString("Certificate"), certificate), NS_OK);
  return peer;
}

// What may go into a packet. The names are bare pointers and are meant for string literals; the
// values are owned, and binaries holds raw bytes that Packet() wraps in a storage.
struct PacketParts {
  const char* name;
  nsCOMPtr<ovIXmlDocument> peer;  // null: no child
  std::vector<std::pair<const char*, std::string>> strings, binaries;
};

nsCOMPtr<ovIXmlPacket> Packet(const PacketParts& aParts, const char* aNamespace = kRelationNs) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString(aParts.name)), NS_OK);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  EXPECT_EQ(setter->Init(packet), NS_OK);
  for (const auto& [name, value] : aParts.strings)
    EXPECT_EQ(setter->SetPropertyAsString(nsCString(name), nsCString(value.c_str())), NS_OK);
  for (const auto& [name, value] : aParts.binaries)
    EXPECT_EQ(setter->SetPropertyAsBinary(nsCString(name), Binary(value)), NS_OK);
  // The Peer travels as a child element beside the properties. Packets such as "RequestRC" and
  // "Decline" are made without one.
  if (aParts.peer) {
    nsCOMPtr<ovIXmlChildList> children;
    EXPECT_EQ(packet->GetChildren(getter_AddRefs(children)), NS_OK);
    EXPECT_EQ(children->Add(aParts.peer), NS_OK);
  }
  return packet;
}

// Certificates, NSS and the adapter are made once for the process because they are slow to set up.
// The store's Peers, the sessions, the context and the service under test are new for each case.
class PeerRelationServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Running the suite again in one process, as with --gtest_repeat, must not create the database
    // a second time. The flag is set before the work, so a set-up that failed halfway is not
    // retried either.
    if (sReady) return;
    sReady = true;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // The main thread needs an event queue of its own: the context is built on it, and TearDown()
    // runs what is left in it.
    queues->CreateThreadEventQueue();
    const std::string profile = ovtest::ModuleEnvironment::Runtime().Profile();
    const std::string tools = profile + "/relation-tools";
    std::filesystem::create_directories(tools);
    // certutil fills the database before the PSM component is started below, so NSS finds the
    // certificates when it opens this profile. The empty password keeps both from asking for one.
    ovtest::CommandResult r = ovtest::RunCommand("certutil -N --empty-password -d sql:" + profile);
    ASSERT_EQ(r.status, 0) << r.output;
    sDb = "sql:" + profile;
    ovtest::CertTool tool{tools, sDb};
    // Alice, bob, carol and the long-named user come from the first authority, mallory alone from
    // the second. The authority is therefore what tells mallory apart, since the domain in the
    // name does not.
    tool.MakeAuthority("users.test", "CN=Test Users,O=Ovelandi");
    tool.MakeAuthority("Other Users", "CN=Other Users,O=Elsewhere");
    tool.MakeIssued(kMyNickname, std::string("CN=") + kMe, "users.test", std::string("--extSAN email:") + kMyId);
    // Our own certificate issues relation certificates: trusted as such.
    r = ovtest::RunCommand("certutil -M -n " + ovtest::Quote(kMyNickname) + " -t PTu,, -d " + sDb);
    ASSERT_EQ(r.status, 0) << r.output;
    tool.MakeIssued("bob", std::string("CN=") + kBob, "users.test", std::string("--extSAN email:") + kBobId);
    tool.MakeIssued("carol", std::string("CN=") + kCarol, "users.test", std::string("--extSAN email:") + kCarolId);
    tool.MakeIssued("long", "CN=" + kLong, "users.test", std::string("--extSAN email:") + kLongId);
    tool.MakeIssued("mallory", std::string("CN=") + kMallory, "Other Users",
                    std::string("--extSAN email:") + kMalloryId);
    nsresult rv;
    sPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    PeerStore::Open();
    // Makes alice the local user, with the same nickname, name and id her certificate was made
    // with. It comes before the adapter is fetched, so the adapter never runs without a user.
    PeerStore::SetUserCertificate(kMyNickname, "alice", "users.test", kMyId);
    // One adapter for the whole process, loaded once. After that it has to follow the Peers that
    // each SetUp() clears and stores.
    sPeers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(sPeers->LoadCache(), NS_OK);
  }

  void SetUp() override {
    PeerStore::Clear("Peer");
    // Accepting a certificate leaves it in the shared NSS database, which clearing the store does
    // not touch. The exit status is ignored because most of these nicknames do not exist at this
    // point. The "sql:" format lets certutil work on the database while NSS has it open.
    for (const std::string& nickname :
       std::vector<std::string>{"alice@bob.users.test", "alice@carol.users.test", "alice@" + kLongUser + ".users.test"})
      ovtest::RunCommand("certutil -D -n " + ovtest::Quote(nickname) + " -d " + sDb);
    // Our own Peer goes into the store first, because a "Request" carries it as a child.
    mMine = StoreWithId(kMyId, kMe, "alice", "alice@example.test", kMyNickname);
    mSessions = new peertest::ScriptedSessionService();
    mContext = new sessiontest::ContextDouble(ovtest::MainQueue());
    // Registered before the two Init() calls below, so that both services find the scripted
    // sessions in the context and no real connection is tried.
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mSessions)),
              NS_OK);
    // Unlike mService this is the process-wide instance, initialised anew with each context;
    // TearDown() therefore has to shut it down.
    mPresence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
    ASSERT_TRUE(mPresence);
    ASSERT_EQ(mPresence->Init(mContext), NS_OK);
    mService = new ovPeerRelationService();
    ASSERT_EQ(mService->Init(mContext), NS_OK);
    // Added last, so nothing that the set-up itself causes gets into the record.
    mTopics = new TopicRecorder();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    for (const char* topic : kTopics) ASSERT_EQ(observers->AddObserver(mTopics, topic, PR_FALSE), NS_OK);
  }
  // Has to bear being run twice in a row: the table test calls it at the end of a row, again
  // before the next SetUp(), and googletest calls it once more after the last row. For that reason
  // the results of the removals are not checked.
  void TearDown() override {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    for (const char* topic : kTopics) observers->RemoveObserver(mTopics, topic);
    mPresence->Shutdown();
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    mSessions->Clear();
    // Runs last: events queued by this case are handled now and not in the middle of the next one.
    nsCOMPtr<nsIEventQueue> queue = ovtest::MainQueue();
    if (queue) queue->ProcessPendingEvents();
  }

  // Takes a chosen id instead of a generated one, so that the stored Peer, the Peer in a packet
  // and the certificate can agree on who the contact is.
  static nsCOMPtr<ovIResource> StoreWithId(const std::string& aId, const std::string& aCommonName,
                                           const std::string& aName, const std::string& aEmail,
                                           const std::string& aCertificateNickname) {
    nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
    nsCOMPtr<ovIResourceDesc> type;
    EXPECT_EQ(descriptions->GetDescription(nsCString("Peer"), getter_AddRefs(type)), NS_OK);
    nsCOMPtr<ovIResource> peer;
    EXPECT_EQ(PeerStore::Factory()->CreateResourceWithId(nsCString(aId.c_str()), type, getter_AddRefs(peer)), NS_OK);
    EXPECT_EQ(peer->SetProperty(nsCString("Id"), nsCString(aId.c_str())), NS_OK);
    EXPECT_EQ(peer->SetProperty(nsCString("CommonName"), nsCString(aCommonName.c_str())), NS_OK);
    EXPECT_EQ(peer->SetProperty(nsCString("Name"), nsCString(aName.c_str())), NS_OK);
    EXPECT_EQ(peer->SetProperty(nsCString("Email"), nsCString(aEmail.c_str())), NS_OK);
    EXPECT_EQ(peer->SetBinaryProperty(nsCString("Certificate"),
                                      Binary(CertificateBytes(Certificate(aCertificateNickname)))),
              NS_OK);
    // Persisted once the properties are in place, so the adapter, which follows the store, never
    // meets a Peer without its common name.
    EXPECT_EQ(PeerStore::Source()->Persist(peer), NS_OK);
    return peer;
  }
  // A null aStatus stores bob without any relation, which is not the same as not storing him. With
  // aEmailOnly his name equals his address, the condition the adapter's IsEmailOnly() goes by.
  nsCOMPtr<ovIResource> StoreBob(const char* aStatus, bool aEmailOnly = false) {
    nsCOMPtr<ovIResource> bob =
        StoreWithId(kBobId, kBob, aEmailOnly ? "bob@example.test" : "Bob", "bob@example.test", "bob");
    if (aStatus) {
      nsCOMPtr<ovIResource> metadata;
      EXPECT_EQ(bob->GetMetadata(getter_AddRefs(metadata)), NS_OK);
      EXPECT_EQ(metadata->SetProperty(nsCString("RelationStatus"), nsCString(aStatus)), NS_OK);
    }
    return bob;
  }
  // Looks in the database and not in the adapter's cache; null means that no such Peer is stored,
  // and some cases check just that.
  static nsCOMPtr<ovIResource> Stored(const char* aId) {
    nsCOMPtr<ovIResource> peer;
    PeerStore::Database()->GetResource(nsCString(aId), getter_AddRefs(peer));
    return peer;
  }

  // What the session knows about the sender: its common name and its certificate. This is kept
  // apart from the Peer in the packet, which the sender can fill in freely.
  static nsCOMPtr<ovIPeerIdentification> From(const std::string& aCommonName, const std::string& aNickname) {
    nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    EXPECT_TRUE(peer);
    peer->SetPeerId(nsCString(aCommonName.c_str()));
    peer->SetCertificate(Certificate(aNickname));
    return peer;
  }
  // Delivers a packet as if it had come over the sender's session. The session is picked by the
  // same common name, so whatever the service answers can be read back from
  // mSessions->Session(aCommonName).
  nsresult Receive(ovIXmlPacket* aPacket, const std::string& aCommonName = kBob, const std::string& aNickname = "bob") {
    nsCOMPtr<peertest::ScriptedSession> session = mSessions->Session(aCommonName);
    return static_cast<ovIPacketReceiveListener*>(mService.get())
        ->OnPacketReceived(session, aPacket, From(aCommonName, aNickname));
  }
  // The relation packets sent to aPeer so far, by element name.
  std::vector<std::string> RelationPacketsTo(const std::string& aPeer) {
    std::vector<std::string> names;
    for (const auto& sent : mSessions->Session(aPeer)->SentPackets()) {
      nsCString ns, name;
      sent.mPacket->GetNamespace(ns);
      sent.mPacket->GetName(name);
      // The presence service works on the same sessions, and an answer to "RequestRC" goes out in
      // the asker's namespace. Filtering keeps both out of the lists the cases compare.
      if (ns.EqualsLiteral(OV_RELATION_SERVICE_NAMESPACE)) names.push_back(name.get());
    }
    return names;
  }
  // Null when no relation packet was sent, so callers assert the result before they use it.
  nsCOMPtr<ovIXmlPacket> LastRelationPacketTo(const std::string& aPeer) {
    nsCOMPtr<ovIXmlPacket> last;
    for (const auto& sent : mSessions->Session(aPeer)->SentPackets()) {
      nsCString ns;
      sent.mPacket->GetNamespace(ns);
      if (ns.EqualsLiteral(OV_RELATION_SERVICE_NAMESPACE)) last = sent.mPacket;
    }
    return last;
  }

  // Bob's request for a relation certificate for his own key.
  static std::string BobsRequest() { return RequestBytes(RequestFor("bob", "CN=bob@alice.users.test, O=My Ovelandi Relatives")); }
  // The certificate bob issues for our key, as his "Accept" carries it.
  static std::string BobsCertificateForMe() {
    // The request is for our key and bob's user certificate signs it: he is the issuer, alice the
    // holder.
    return CertificateBytes(Issue("bob", RequestFor(kMyNickname, "CN=alice@bob.users.test, O=My Ovelandi Relatives")));
  }
  // The last two arguments change just what the XML claims. The certificate inside stays bob's,
  // and so does the session unless Receive() is told otherwise.
  nsCOMPtr<ovIXmlPacket> RequestFromBob(const std::string& aRequest, const char* aMessage = "hello",
                                        const std::string& aXmlCommonName = kBob, const std::string& aXmlId = kBobId) {
    return Packet({"Request", PeerXml(aXmlId, aXmlCommonName, "Bob", "bob@example.test", "bob"),
                   {{"Message", aMessage}}, {{"Request", aRequest}}});
  }
  nsCOMPtr<ovIXmlPacket> AcceptFromBob(const std::string& aCertificate) {
    return Packet({"Accept", PeerXml(kBobId, kBob, "Bob", "bob@example.test", "bob"), {}, {{"Certificate", aCertificate}}});
  }
  // Asks certutil and not the service, so the check does not rest on the code under test. An empty
  // string means that no certificate has this nickname.
  std::string Trust(const std::string& aNickname) {
    ovtest::CertTool tool{ovtest::ModuleEnvironment::Runtime().Profile() + "/relation-tools", sDb};
    return tool.ListedTrust(aNickname);
  }

  // These are static references, and their destructors would run after main(), long after XPCOM
  // has gone. They are dropped here while the components can still be released.
  static void Release() {
    sPeers = nullptr;
    sPsm = nullptr;
  }
  // Release() is protected, and the environment below is not a test of this fixture.
  friend struct SharedRelease;

  static inline bool sReady = false;
  static inline std::string sDb;
  static inline nsCOMPtr<nsISupports> sPsm;
  static inline nsCOMPtr<ovIPeerAdapter> sPeers;

  nsCOMPtr<ovIResource> mMine;
  nsCOMPtr<peertest::ScriptedSessionService> mSessions;
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<ovIPresenceService> mPresence;
  nsRefPtr<ovPeerRelationService> mService;
  nsCOMPtr<TopicRecorder> mTopics;
};

// Drops the fixture's adapter before PeerStore lets go of the store that the adapter follows.
struct SharedRelease : ::testing::Environment {
  void TearDown() override {
    PeerRelationServiceTest::Release();
    PeerStore::Release();
  }
};
::testing::Environment* const sSharedRelease = ::testing::AddGlobalTestEnvironment(new SharedRelease);

// Three kinds of event: calls made by our user, packets arriving from bob, and declining, which is
// split in two by whether bob is also denied from then on.
enum class Event {
  kPrearrange,
  kRequestRelation,
  kInvitingReceived,
  kRequestReceived,
  kAcceptRelation,
  kDeclineDeny,
  kDeclineKeep,
  kBreak,
  kAcceptReceived,
  kDeclineReceived,
};

// One row: bob's state before, one event, and what must be seen afterwards in the store, on the
// wire and among the topics.
struct Transition {
  const char* from;  // nullptr: no relation yet
  Event event;
  bool emailOnly;          // bob is known to us by e-mail only
  bool storedRequest;      // his request is kept before the event
  // Decides whether accepting his request also sends ours: without his certificate we still have
  // to ask for one.
  bool certificateFromHim;  // his relation certificate is in our database
  const char* to;           // "" : no value
  // What the call, or the handling of the packet, returns. A refused packet gives NS_ERROR_ABORT
  // and must leave the status as it was.
  nsresult result;
  std::vector<std::string> sent;  // relation packets to bob, in order
  // At most one topic may be heard, and its subject must be bob.
  const char* topic;              // nullptr: none
  bool subscribed;
};

// Take "invited" with kRequestReceived: we had already agreed, so no topic asks the user, the
// status becomes "established", and "Accept" goes out followed by our own "Request". The
// "established" row with his certificate at hand sends "Accept" alone. From "requested" the same
// packet just raises the topic and waits. A denied contact's packets are refused, though our own
// kPrearrange still lifts the denial.
const Transition kTransitions[] = {
    {nullptr, Event::kPrearrange, false, false, false, "established", NS_OK, {}, nullptr, false},
    {"denied", Event::kPrearrange, true, false, false, "invited", NS_OK, {}, nullptr, false},
    {"requested", Event::kRequestRelation, false, false, false, "requested", NS_OK, {"Request"}, nullptr, false},
    {nullptr, Event::kRequestRelation, true, false, false, "", NS_OK, {"Inviting"}, nullptr, false},
    {"requested", Event::kInvitingReceived, false, false, false, "inviting", NS_OK, {}, OV_PEER_RELATION_INVITE, false},
    {"denied", Event::kInvitingReceived, false, false, false, "denied", NS_ERROR_ABORT, {}, nullptr, false},
    {nullptr, Event::kRequestReceived, false, false, false, "requested", NS_OK, {}, OV_PEER_RELATION_REQUEST, false},
    {"inviting", Event::kRequestReceived, false, false, false, "requested", NS_OK, {}, OV_PEER_RELATION_REQUEST, false},
    {"requested", Event::kRequestReceived, false, false, false, "requested", NS_OK, {}, OV_PEER_RELATION_REQUEST, false},
    {"invited", Event::kRequestReceived, false, false, false, "established", NS_OK, {"Accept", "Request"}, nullptr, true},
    {"established", Event::kRequestReceived, false, false, false, "established", NS_OK, {"Accept", "Request"}, nullptr,
     true},
    {"established", Event::kRequestReceived, false, false, true, "established", NS_OK, {"Accept"}, nullptr, true},
    {"denied", Event::kRequestReceived, false, false, false, "denied", NS_ERROR_ABORT, {}, nullptr, false},
    {"inviting", Event::kAcceptRelation, false, false, false, "established", NS_OK, {}, nullptr, true},
    {"inviting", Event::kAcceptRelation, true, false, false, "invited", NS_OK, {}, nullptr, true},
    {"requested", Event::kAcceptRelation, false, true, false, "established", NS_OK, {"Accept"}, nullptr, true},
    {"requested", Event::kAcceptRelation, false, false, false, "requested", NS_ERROR_NOT_AVAILABLE, {}, nullptr, false},
    {"established", Event::kDeclineDeny, false, false, false, "denied", NS_OK, {}, nullptr, false},
    {"requested", Event::kDeclineKeep, false, false, false, "requested", NS_OK, {}, nullptr, false},
    {"established", Event::kBreak, false, false, true, "denied", NS_OK, {}, nullptr, false},
    {"established", Event::kAcceptReceived, false, false, false, "established", NS_OK, {}, OV_PEER_RELATION_ACCEPT, true},
    {"requested", Event::kDeclineReceived, false, false, false, "requested", NS_OK, {}, OV_PEER_RELATION_DECLINE, false},
};

TEST_F(PeerRelationServiceTest, EveryTransitionOfTheRelationTable) {
  int row = 0;
  for (const Transition& t : kTransitions) {
    SCOPED_TRACE("row " + std::to_string(row));
    // Googletest has already run SetUp() for the first row; each later row needs a new store, new
    // sessions and a new service.
    if (row++ > 0) {
      TearDown();
      SetUp();
    }
    // Bob is stored in every row. A null status is a known contact without a relation, not an
    // unknown one.
    nsCOMPtr<ovIResource> bob = StoreBob(t.from, t.emailOnly);
    const std::string request = BobsRequest();
    // A request that waits for the user is kept as Base64 text in the metadata. AcceptRelation()
    // issues from it: with it a "requested" contact gets an "Accept", without it the call gives
    // NS_ERROR_NOT_AVAILABLE.
    if (t.storedRequest) {
      nsCString text;
      nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID);
      ASSERT_EQ(base64->Encode(reinterpret_cast<const PRUint8*>(request.data()), PRUint32(request.size()), PR_FALSE,
                               text),
                NS_OK);
      nsCOMPtr<ovIResource> metadata;
      ASSERT_EQ(bob->GetMetadata(getter_AddRefs(metadata)), NS_OK);
      ASSERT_EQ(metadata->SetProperty(nsCString("RelationRequest"), text), NS_OK);
    }
    if (t.certificateFromHim) {
      nsCOMPtr<ovICertificate> his = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
      nsCOMPtr<nsIInputStream> in;
      ASSERT_EQ(Binary(BobsCertificateForMe())->NewInputStream(0, getter_AddRefs(in)), NS_OK);
      ASSERT_EQ(his->InitFromPackage(in), NS_OK);
      nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
      // Filed under the relation name as nickname, with the trust that makes it count as valid.
      // The service must find it there and not ask bob for another.
      ASSERT_EQ(util->ImportCertificate(nsCString("alice@bob.users.test"), "Pu,,", his, PR_TRUE), NS_OK);
    }
    // No row expects this value, so an event without a case in the switch fails its row.
    nsresult rv = NS_ERROR_UNEXPECTED;
    switch (t.event) {
      case Event::kPrearrange: rv = mService->PrearrangeRelation(bob); break;
      case Event::kRequestRelation: rv = mService->RequestRelation(bob, nsCString("hi")); break;
      case Event::kInvitingReceived:
        rv = Receive(Packet({"Inviting", PeerXml(kBobId, kBob, "Bob", "bob@example.test", "bob"),
                             {{"Message", "join me"}}, {}}));
        break;
      case Event::kRequestReceived: rv = Receive(RequestFromBob(request)); break;
      case Event::kAcceptRelation: rv = mService->AcceptRelation(bob); break;
      case Event::kDeclineDeny: rv = mService->DeclineRelation(bob, PR_TRUE); break;
      case Event::kDeclineKeep: rv = mService->DeclineRelation(bob, PR_FALSE); break;
      case Event::kBreak: rv = mService->BreakRelation(bob); break;
      case Event::kAcceptReceived: rv = Receive(AcceptFromBob(BobsCertificateForMe())); break;
      case Event::kDeclineReceived: rv = Receive(Packet({"Decline", nullptr, {}, {}})); break;
    }
    EXPECT_EQ(rv, t.result);
    // Read again from the database, because the outcome has to be stored and not just held by the
    // object made above. Even kBreak leaves the Peer in the store and changes its status.
    nsCOMPtr<ovIResource> now = Stored(kBobId);
    ASSERT_TRUE(now);
    EXPECT_EQ(Meta(now, "RelationStatus"), t.to);
    EXPECT_EQ(RelationPacketsTo(kBob), t.sent);
    std::vector<std::string> topics;
    if (t.topic) topics.push_back(std::string(t.topic) + " " + kBob);
    EXPECT_EQ(mTopics->mHeard, topics);
    EXPECT_EQ(Subscribed(now), t.subscribed);
    // What the event leaves of his certificate to us.
    const bool kept = (t.certificateFromHim && t.event != Event::kBreak) || t.event == Event::kAcceptReceived;
    // certutil lists "u" in every column of a certificate for our own key.
    EXPECT_EQ(Trust("alice@bob.users.test"), kept ? "Pu,u,u" : "");
    // The request is kept whatever the status, even when a denied contact's packet was answered
    // with NS_ERROR_ABORT. Its message is checked in the rows where a topic went out, since that
    // is when a user is asked.
    if (t.event == Event::kRequestReceived) {
      EXPECT_FALSE(Meta(now, "RelationRequest").empty());
      if (t.topic) {
        EXPECT_EQ(Meta(now, "RequestMessage"), "hello");
      }
    }
    if (t.event == Event::kInvitingReceived && t.topic) {
      EXPECT_EQ(Meta(now, "RequestMessage"), "join me");
    }
    TearDown();
  }
}

// What the packets carry: our own Peer, the message, a request for our key
// under the relation name, a certificate issued for the request kept.
TEST_F(PeerRelationServiceTest, RequestAndAcceptCarryOurPeerAndTheRelationCertificates) {
  // Bob is known by name and not just by e-mail, so RequestRelation() sends a "Request"; an
  // e-mail-only contact would get an "Inviting".
  nsCOMPtr<ovIResource> bob = StoreBob("established");
  ASSERT_EQ(mService->RequestRelation(bob, nsCString("be my contact")), NS_OK);
  nsCOMPtr<ovIXmlPacket> request = LastRelationPacketTo(kBob);
  ASSERT_TRUE(request);
  EXPECT_EQ(Text(request, "Message"), "be my contact");
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(request->GetChildren(getter_AddRefs(children)), NS_OK);
  nsCOMPtr<ovIXmlDocument> mine;
  ASSERT_EQ(children->GetFirst(nsCString(OV_RESOURCE_NS), nsCString("Peer"), getter_AddRefs(mine)), NS_OK);
  ASSERT_TRUE(mine);
  EXPECT_EQ(Text(mine, "Id"), kMyId);
  EXPECT_EQ(Text(mine, "CommonName"), kMe);
  nsCOMPtr<ovICertificateRequest> csr = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
  ASSERT_EQ(csr->InitFromStorage(Binary(BinaryOf(request, "Request"))), NS_OK);
  nsCString subject;
  ASSERT_EQ(csr->GetCommonName(subject), NS_OK);
  // Holder first, then issuer: alice asks bob to issue, so her user name stands before the "@" and
  // his after it.
  EXPECT_EQ(std::string(subject.get()), "alice@bob.users.test");
  nsCOMPtr<ovIPublicKey> requested, ours;
  ASSERT_EQ(csr->GetPublicKey(getter_AddRefs(requested)), NS_OK);
  ASSERT_EQ(Certificate(kMyNickname)->GetPublicKey(getter_AddRefs(ours)), NS_OK);
  PRBool same = PR_FALSE;
  ASSERT_EQ(requested->Equals(ours, &same), NS_OK);
  // The relation certificate is for the key of our user certificate; no separate key pair is made
  // for a contact.
  EXPECT_TRUE(same);

  // Bob's request arrives; we accept: the certificate is for his key, by us.
  ASSERT_EQ(Receive(RequestFromBob(BobsRequest())), NS_OK);  // established: accepted at once
  nsCOMPtr<ovIXmlPacket> accept;
  // The "Accept" has to be searched for. Our first "Request" was sent before it and, as bob's
  // certificate is not here yet, another "Request" follows it, so the last packet is the wrong
  // one.
  for (const auto& sent : mSessions->Session(kBob)->SentPackets()) {
    nsCString name;
    sent.mPacket->GetName(name);
    if (name.EqualsLiteral("Accept")) accept = sent.mPacket;
  }
  ASSERT_TRUE(accept);
  nsCOMPtr<ovICertificate> issued = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  nsCOMPtr<nsIInputStream> in;
  ASSERT_EQ(Binary(BinaryOf(accept, "Certificate"))->NewInputStream(0, getter_AddRefs(in)), NS_OK);
  ASSERT_EQ(issued->InitFromPackage(in), NS_OK);
  nsCString holder;
  ASSERT_EQ(issued->GetCommonName(holder), NS_OK);
  EXPECT_EQ(std::string(holder.get()), "bob@alice.users.test");
  PRBool valid = PR_FALSE;
  // What we issue must pass our own check when bob shows it, or the relation would be useless to
  // him.
  ASSERT_EQ(mService->VerifyRelationCertificate(Certificate("bob"), issued, &valid), NS_OK);
  EXPECT_TRUE(valid);
}

// One certificate and the one who shows it. A null holderKey means that nothing is issued and bob
// shows his own user certificate instead.
struct ShownCase {
  const char* what;
  const char* holderKey;  // whose key the certificate is for
  const char* subject;
  const char* issuer;
  const char* shownBy;  // the sender's certificate
  bool valid;
};

TEST_F(PeerRelationServiceTest, VerifiesOnlyTheCertificateWeIssuedToTheShower) {
  // The first row is the good one and the others each spoil a single thing: the name, the issuer,
  // the key, the holder's authority, or the kind of certificate. Mallory's is signed by us, with a
  // fitting name and key, and still fails because another authority issued the user certificate
  // shown with it.
  const ShownCase cases[] = {
      {"ours, for bob", "bob", "CN=bob@alice.users.test, O=My Ovelandi Relatives", kMyNickname, "bob", true},
      {"another pair's name", "bob", "CN=carol@alice.users.test, O=My Ovelandi Relatives", kMyNickname, "bob", false},
      {"issued by another contact", "bob", "CN=bob@alice.users.test, O=My Ovelandi Relatives", "carol", "bob", false},
      {"for another key", "carol", "CN=bob@alice.users.test, O=My Ovelandi Relatives", kMyNickname, "bob", false},
      {"holder of another authority", "mallory", "CN=mallory@alice.users.test, O=My Ovelandi Relatives", kMyNickname,
       "mallory", false},
      {"bob's own user certificate", nullptr, nullptr, nullptr, "bob", false},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<ovICertificate> shown = c.holderKey ? Issue(c.issuer, RequestFor(c.holderKey, c.subject)) : Certificate("bob");
    // Starts as the opposite of the expected answer, so a call that leaves the result unwritten
    // fails.
    PRBool valid = !c.valid;
    // A certificate that does not verify is an answer and not an error: the call returns NS_OK and
    // says so in valid. Errors are for null arguments, as below.
    EXPECT_EQ(mService->VerifyRelationCertificate(Certificate(c.shownBy), shown, &valid), NS_OK);
    EXPECT_EQ(bool(valid), c.valid);
  }
  PRBool valid;
  EXPECT_EQ(mService->VerifyRelationCertificate(nullptr, Certificate("bob"), &valid), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(mService->VerifyRelationCertificate(Certificate("bob"), nullptr, &valid), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(mService->VerifyRelationCertificate(Certificate("bob"), Certificate("bob"), nullptr),
            NS_ERROR_INVALID_POINTER);
}

// A relation name over 64 characters is shortened in the request's subject
// (and so in what the contact issues), never in the nickname it is kept by.
TEST_F(PeerRelationServiceTest, ALongRelationNameIsShortenedInTheSubjectOnly) {
  const std::string full = "alice@" + kLongUser + ".users.test";
  // 6 characters for "alice@", 53 for the user name and 11 for ".users.test". The case means
  // nothing unless this is over 64.
  ASSERT_EQ(full.size(), 70u);
  nsCOMPtr<ovIResource> contact = StoreWithId(kLongId, kLong, "Long", "long@example.test", "long");
  ASSERT_EQ(mService->RequestRelation(contact, nsCString()), NS_OK);
  nsCOMPtr<ovIXmlPacket> request = LastRelationPacketTo(kLong);
  ASSERT_TRUE(request);
  nsCOMPtr<ovICertificateRequest> csr = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
  ASSERT_EQ(csr->InitFromStorage(Binary(BinaryOf(request, "Request"))), NS_OK);
  nsCString subject;
  ASSERT_EQ(csr->GetCommonName(subject), NS_OK);
  const std::string shortened = subject.get();
  // 64 is the X.509 limit for a common name. The holder's part must survive the shortening, and
  // the "~" marks the name as a shortened one.
  EXPECT_LE(shortened.size(), 64u);
  EXPECT_NE(shortened, full);
  EXPECT_EQ(shortened.rfind("alice@", 0), 0u) << shortened;
  EXPECT_NE(shortened.find('~'), std::string::npos) << shortened;

  // The contact issues for that request; it is kept under the full name.
  nsCOMPtr<ovICertificate> issued;
  ASSERT_EQ(Certificate("long")->Issue(csr, nsCString(), nsCString(), 0, 12, 0, getter_AddRefs(issued)), NS_OK);
  nsCOMPtr<ovIXmlPacket> accept = Packet(
      {"Accept", PeerXml(kLongId, kLong, "Long", "long@example.test", "long"), {}, {{"Certificate", CertificateBytes(issued)}}});
  // The certificate carries the shortened name, so the service has to compare it with the
  // shortened form of the name it expects; comparing with the full 70 characters would refuse it.
  ASSERT_EQ(Receive(accept, kLong, "long"), NS_OK);
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
  PRBool found = PR_FALSE;
  // Looked up by nickname: the full name must be there and the shortened one must not, or later
  // lookups by the full name would miss the certificate.
  ASSERT_EQ(util->HasCertificate(nsCString(full.c_str()), &found), NS_OK);
  EXPECT_TRUE(found);
  ASSERT_EQ(util->HasCertificate(nsCString(shortened.c_str()), &found), NS_OK);
  EXPECT_FALSE(found);
  nsCOMPtr<ovICertificate> kept;
  ASSERT_EQ(mService->GetRelationCertificate(contact, getter_AddRefs(kept)), NS_OK);
  PRBool same = PR_FALSE;
  // The lookup goes from the contact to the full name and gives back the very certificate that
  // came in, without dropping it over its shortened subject.
  ASSERT_EQ(kept->Equals(issued, &same), NS_OK);
  EXPECT_TRUE(same);
}

TEST_F(PeerRelationServiceTest, RequestRCIsAnsweredWithTheStoredCertificateOnItsSession) {
  StoreBob("established");
  // The packet names the service that wants the certificate. The answer goes out in that namespace
  // and not in the relation service's own.
  nsCOMPtr<ovIXmlPacket> ask = Packet({"RequestRC", nullptr, {{"NamespaceURI", "urn:Test:Chat.Service"}}, {}});
  // Nothing from bob yet: nothing to show.
  EXPECT_EQ(Receive(ask), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mSessions->Session(kBob)->SentCount(), 0u);

  const std::string his = BobsCertificateForMe();
  ASSERT_EQ(Receive(AcceptFromBob(his)), NS_OK);
  // Counted after the "Accept" was handled, so that the last packet is shown to be a new one and
  // not left over from earlier.
  const size_t before = mSessions->Session(kBob)->SentCount();
  ASSERT_EQ(Receive(ask), NS_OK);
  auto sent = mSessions->Session(kBob)->SentPackets();
  ASSERT_GT(sent.size(), before);
  nsCOMPtr<ovIXmlPacket> answer = sent.back().mPacket;
  nsCString ns, name;
  answer->GetNamespace(ns);
  answer->GetName(name);
  EXPECT_STREQ(ns.get(), "urn:Test:Chat.Service");
  EXPECT_STREQ(name.get(), "RelationCertificate");
  EXPECT_EQ(sent.back().mFlags, 0u);
  // Compared byte for byte: the certificate is passed on as bob issued it.
  EXPECT_EQ(BinaryOf(answer, "Certificate"), his);

  // And the packet that asks for it.
  nsCOMPtr<ovIXmlPacket> built;
  // The other side of the exchange: the namespace of the service passed in ends up in
  // "NamespaceURI", here that of the presence service, so the answer is addressed to it.
  ASSERT_EQ(mService->RequestRelationCertificate(mPresence, getter_AddRefs(built)), NS_OK);
  built->GetNamespace(ns);
  built->GetName(name);
  EXPECT_STREQ(ns.get(), OV_RELATION_SERVICE_NAMESPACE);
  EXPECT_STREQ(name.get(), "RequestRC");
  EXPECT_EQ(Text(built, "NamespaceURI"), OV_PRESENCE_NAMESPACE);
  // The two null arguments have different errors: no service gives NS_ERROR_INVALID_POINTER, no
  // place for the result NS_ERROR_INVALID_ARG.
  EXPECT_EQ(mService->RequestRelationCertificate(nullptr, getter_AddRefs(built)), NS_ERROR_INVALID_POINTER);
  EXPECT_EQ(mService->RequestRelationCertificate(mPresence, nullptr), NS_ERROR_INVALID_ARG);
}

// A certificate from bob that does not verify (here: kept without the
// trust that makes it valid) is still handed out; asked for with his Peer
// it is dropped and a new request goes to him, asked for by "RequestRC" (no
// Peer) nothing more happens.
TEST_F(PeerRelationServiceTest, AnInvalidCertificateIsHandedOutAndReRequestedOnlyWithThePeer) {
  nsCOMPtr<ovIResource> bob = StoreBob("established");
  const std::string invalid = BobsCertificateForMe();
  {
    nsCOMPtr<ovICertificate> his = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    nsCOMPtr<nsIInputStream> in;
    ASSERT_EQ(Binary(invalid)->NewInputStream(0, getter_AddRefs(in)), NS_OK);
    ASSERT_EQ(his->InitFromPackage(in), NS_OK);
    nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
    // Same nickname as the service uses, but no trust given. The certificate is found and then
    // does not verify.
    ASSERT_EQ(util->ImportCertificate(nsCString("alice@bob.users.test"), ",,", his, PR_TRUE), NS_OK);
  }
  // Makes sure the starting point is right. The "u" marks come from our holding the private key;
  // what is lacking compared with "Pu,u,u" is the "P".
  ASSERT_EQ(Trust("alice@bob.users.test"), "u,u,u");

  nsCOMPtr<ovIXmlPacket> ask = Packet({"RequestRC", nullptr, {{"NamespaceURI", "urn:Test:Chat.Service"}}, {}});
  ASSERT_EQ(Receive(ask), NS_OK);
  EXPECT_EQ(BinaryOf(mSessions->Session(kBob)->SentPackets().back().mPacket, "Certificate"), invalid);
  // Being asked by the contact changes nothing: the certificate stays, and no "Request" is sent.
  // The answer itself does not count among the relation packets because of its namespace.
  EXPECT_EQ(Trust("alice@bob.users.test"), "u,u,u");
  EXPECT_TRUE(RelationPacketsTo(kBob).empty());

  nsCOMPtr<ovICertificate> handed;
  // This getter has side effects. The caller still receives the old certificate, while the stored
  // copy is removed and a new "Request" goes to bob.
  ASSERT_EQ(mService->GetRelationCertificate(bob, getter_AddRefs(handed)), NS_OK);
  EXPECT_EQ(CertificateBytes(handed), invalid);
  EXPECT_EQ(Trust("alice@bob.users.test"), "");
  EXPECT_EQ(RelationPacketsTo(kBob), std::vector<std::string>{"Request"});

  // His answer to that request is kept and handed out without more ado.
  const std::string fresh = BobsCertificateForMe();
  // Coming in through "Accept", the certificate gets its trust from the service, so the next
  // lookup finds it valid.
  ASSERT_EQ(Receive(AcceptFromBob(fresh)), NS_OK);
  ASSERT_EQ(mService->GetRelationCertificate(bob, getter_AddRefs(handed)), NS_OK);
  EXPECT_EQ(CertificateBytes(handed), fresh);
  // Still the one "Request" from before: a valid certificate is handed out without asking again.
  EXPECT_EQ(RelationPacketsTo(kBob), std::vector<std::string>{"Request"});
}

// An "Accept" that bob sends on his own session, described by what is wrong with it. The sender's
// identity is right in every row.
struct HostileAccept {
  const char* what;
  const char* status;  // bob's stored status; nullptr: bob not stored
  const char* issuer;
  const char* holderKey;
  const char* subject;
};

// Nothing but our certificate from him, asked for, enters the database.
TEST_F(PeerRelationServiceTest, AnAcceptIsTakenOnlyFromAnAskedContactForOurKeyByItsSender) {
  // The first two rows carry a perfectly good certificate but no relation that would allow it. In
  // the other three bob is established, and the issuer, the key or the name is wrong.
  const HostileAccept cases[] = {
      {"unasked", nullptr, "bob", kMyNickname, "CN=alice@bob.users.test, O=My Ovelandi Relatives"},
      {"from a denied contact", "denied", "bob", kMyNickname, "CN=alice@bob.users.test, O=My Ovelandi Relatives"},
      {"issued by another", "established", "carol", kMyNickname, "CN=alice@bob.users.test, O=My Ovelandi Relatives"},
      {"for another key", "established", "bob", "carol", "CN=alice@bob.users.test, O=My Ovelandi Relatives"},
      {"for another name", "established", "bob", kMyNickname, "CN=carol@bob.users.test, O=My Ovelandi Relatives"},
  };
  bool first = true;
  for (const HostileAccept& c : cases) {
    SCOPED_TRACE(c.what);
    if (!first) {
      TearDown();
      SetUp();
    }
    first = false;
    // Without a status bob is not stored at all, so there is no contact that could have been
    // asked.
    if (c.status) StoreBob(c.status);
    const std::string certificate = CertificateBytes(Issue(c.issuer, RequestFor(c.holderKey, c.subject)));
    EXPECT_EQ(Receive(AcceptFromBob(certificate)), NS_ERROR_ABORT);
    // Looked for under the nickname the service would use and under the name in the last row's
    // subject, so a certificate filed under either would be noticed.
    EXPECT_EQ(Trust("alice@bob.users.test"), "");
    EXPECT_EQ(Trust("carol@bob.users.test"), "");
    // The user must not be told of an acceptance that was refused.
    EXPECT_TRUE(mTopics->mHeard.empty());
    if (c.status) {
      EXPECT_FALSE(Subscribed(Stored(kBobId)));
    }
  }
}

// The sender's Peer is kept under what its session proved.
TEST_F(PeerRelationServiceTest, ARequestIsStoredUnderTheSessionsIdentityNotTheXmls) {
  // Its XML names carol: stored as bob all the same, with bob's certificate.
  ASSERT_EQ(Receive(RequestFromBob(BobsRequest(), "hello", kCarol)), NS_OK);
  nsCOMPtr<ovIResource> stored = Stored(kBobId);
  ASSERT_TRUE(stored);
  nsCString commonName;
  stored->GetProperty(nsCString("CommonName"), commonName);
  EXPECT_STREQ(commonName.get(), kBob);
  nsCOMPtr<ovICertificate> kept;
  // The stored certificate has to be the session's too, since later checks of this contact rest on
  // it.
  ASSERT_EQ(sPeers->GetPeerCertificate(stored, getter_AddRefs(kept)), NS_OK);
  PRBool same = PR_FALSE;
  ASSERT_EQ(kept->Equals(Certificate("bob"), &same), NS_OK);
  EXPECT_TRUE(same);
  nsCOMPtr<ovIResource> carol;
  // The name in the XML must not create or alter a Peer for carol.
  EXPECT_NE(sPeers->GetPeerByCommonName(nsCString(kCarol), getter_AddRefs(carol)), NS_OK);

  // A Peer that is not the sender's is refused, and nothing is stored.
  EXPECT_EQ(Receive(RequestFromBob(BobsRequest(), "hello", kCarol, kCarolId)), OV_ERROR_SECURITY_NOTAUTHORIZED);
  // A Peer that is carol's in every part, sent on bob's session. "Inviting" is held to the same
  // rule as "Request".
  EXPECT_EQ(Receive(Packet({"Inviting", PeerXml(kCarolId, kCarol, "Carol", "carol@example.test", "carol"),
                            {{"Message", "hi"}}, {}})),
            OV_ERROR_SECURITY_NOTAUTHORIZED);
  EXPECT_FALSE(Stored(kCarolId));
  // One topic in all, from the first request; neither refused packet may reach the user.
  EXPECT_TRUE(mTopics->mHeard.size() == 1 && mTopics->mHeard[0] == std::string(OV_PEER_RELATION_REQUEST " ") + kBob)
      << mTopics->mHeard.size();
  // A request for another key than the sender's is refused before anything
  // is touched: carol sends one for bob's key.
  const std::string bobs = RequestBytes(RequestFor("bob", "CN=carol@alice.users.test, O=My Ovelandi Relatives"));
  nsCOMPtr<ovIXmlPacket> fromCarol = Packet({"Request", PeerXml(kCarolId, kCarol, "Carol", "carol@example.test", "carol"),
                                             {{"Message", "hi"}}, {{"Request", bobs}}});
  EXPECT_EQ(Receive(fromCarol, kCarol, "carol"), NS_ERROR_ABORT);
  EXPECT_FALSE(Stored(kCarolId));
  // Without a sender there is nobody to relate to; unknown packets are not ours.
  nsCOMPtr<peertest::ScriptedSession> session = mSessions->Session(kBob);
  EXPECT_EQ(static_cast<ovIPacketReceiveListener*>(mService.get())
                ->OnPacketReceived(session, RequestFromBob(BobsRequest()), nullptr),
            OV_ERROR_SECURITY_NOTAUTHORIZED);
  // The namespace is ours but the element name is unknown, which gets an error of its own, apart
  // from the refusals above.
  EXPECT_EQ(Receive(Packet({"Befriend", nullptr, {}, {}})), OV_ERROR_UNKNOWN_PACKET);
  EXPECT_EQ(mService->AcceptRelation(nullptr), NS_ERROR_INVALID_ARG);
}

}  // namespace
