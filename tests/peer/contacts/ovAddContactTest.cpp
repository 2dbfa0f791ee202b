// The invitation client, the add-contact client and the add-contact
// workflow over a real store (SQLite), with scripted
// sessions standing for the registrar and a stand-in relation service:
// what goes to the registrar, which answers are taken (and from whom), the
// order of overlapping invitations, and the keys an addition finishes with.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "PeerStoreFixture.h"
#include "RelationServiceDouble.h"
#include "ResourceTestSupport.h"
#include "ScriptedSessions.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIAddContactClientService.h"
#include "ovIAddContactUtil.h"
#include "ovIInviteClientService.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIPresenceService.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIResourceFactory.h"
#include "ovISessionService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "peer/contacts/ovAddContactClientService.h"
#include "peer/contacts/ovAddContactUtil.h"
#include "peer/contacts/ovInviteClientService.h"

// Each case plays both ends of an exchange. A client or the workflow sends through a scripted
// registrar session that records the packet, and the case then either completes that send with a
// status through Answer or hands a reply packet to OnPacketReceived. Outcomes land in a Heard
// listener; those of invitations and of the workflow may need the main event queue to run first,
// so cases spin until something is heard and then drain to catch a second call. The store, the
// doubles and the client services outlive a single case, so SetUp clears them and points the
// clients at a new context, and TearDown ends what is still open.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using peertest::ScriptedSession;

const std::string kRegistrar = OV_REGISTRAR_IDENTITY;
// The id the store fixture's user certificate names.
const char kMyId[] = "ovelandi:77";

// Stands in for the presence service: counts the resets, fails them on demand.
class PresenceDouble final : public ovIPresenceService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  // From here on, methods other than ResetPeerPresence return an error, so code that starts to use
  // more of the presence service gets a failing status instead of a silent success.
  NS_IMETHOD GetNamespace(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetMyPresenceStatus(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetMyPresenceStatus(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddPresenceListener(const nsACString&, ovIPresenceListener*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD RemovePresenceListener(const nsACString&, ovIPresenceListener*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD SendMyPresence(ovIResource*, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SendPresenceStatus(ovIResource*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerPresenceByResource(ovIResource*, ovIPresenceListener*, ovIPeerPresence**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD GetPeerPresence(const nsACString&, ovIPresenceListener*, ovIPeerPresence**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Records the call before returning the scripted result, so a reset that is made to fail still
  // shows up in Reset(). A null peer is recorded with an empty name.
  NS_IMETHOD ResetPeerPresence(ovIResource* aPeer) override {
    nsCString name;
    if (aPeer) aPeer->GetProperty(nsCString("CommonName"), name);
    std::lock_guard<std::mutex> lock(mLock);
    mReset.push_back(name.get());
    return mResetResult;
  }
  // Returns a copy taken under the lock, so the caller can compare it while further calls come in.
  std::vector<std::string> Reset() {
    std::lock_guard<std::mutex> lock(mLock);
    return mReset;
  }
  std::mutex mLock;
  std::vector<std::string> mReset;
  // Stays in force for later calls until it is set again; SetUp puts it back to NS_OK before each
  // case.
  nsresult mResetResult = NS_OK;

 private:
  // The object is reference counted and deletes itself on the last Release, so the destructor is
  // private to keep it off the stack and away from a plain delete.
  ~PresenceDouble() = default;
};
// The base interface ovINetworkService is listed as well, so a query for it succeeds on this
// object.
NS_IMPL_ISUPPORTS(PresenceDouble, ovIPresenceService, ovINetworkService)

// What a listener heard, in order.
class Heard final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  struct One {
    std::string mCommonName;  // "" without a resource
    std::string mId;
    // The clients put their operation name here, while the workflow puts its ERROR_ADDCONTACT key
    // here; the cases compare both through this field.
    std::string mOperation;
    nsresult mStatus;
    bool mHadContext;
    // Holds a reference, so the resource outlives the callback and a case can check that it is the
    // very object it stored.
    nsCOMPtr<ovIResource> mResource;
  };
  NS_IMETHOD OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation,
                           nsresult aStatus) override {
    // The query yields null both for a null result and for a result that is no ovIResource, and
    // the two names then stay empty. A null operation is turned into an empty string because
    // std::string must not be built from a null pointer.
    One one{"", "", aOperation ? aOperation : "", aStatus, aContext != nullptr, do_QueryInterface(aResult)};
    if (one.mResource) {
      nsCString text;
      one.mResource->GetProperty(nsCString("CommonName"), text);
      one.mCommonName = text.get();
      one.mResource->GetProperty(nsCString("Id"), text);
      one.mId = text.get();
    }
    // The lock is taken after the properties are read, so no call into the resource is made while
    // holding it. Racing threads are therefore serialised only around the push.
    std::lock_guard<std::mutex> lock(mLock);
    mHeard.push_back(one);
    return NS_OK;
  }
  // Hands out a copy, so indexing into the result stays valid while another callback appends to
  // the vector.
  std::vector<One> All() {
    std::lock_guard<std::mutex> lock(mLock);
    return mHeard;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mLock);
    return mHeard.size();
  }

 private:
  ~Heard() = default;
  std::mutex mLock;
  std::vector<One> mHeard;
};
NS_IMPL_ISUPPORTS(Heard, ovIOperationListener)

std::string TextOf(ovIXmlDocument* aDocument, const char* aName) {
  // A missing element comes back as "(none)", as does a failure to create or initialise the
  // getter. Cases use that text to assert that a packet does not carry an element.
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString text;
  if (!getter || NS_FAILED(getter->Init(aDocument)) || NS_FAILED(getter->GetPropertyAsString(nsCString(aName), text)))
    return "(none)";
  return text.get();
}

// A Peer document as the registrar sends one; the object it was made from
// is gone, so the id is not in the store unless the test stores it.
nsCOMPtr<ovIXmlDocument> PeerDocument(const char* aCommonName, const char* aName, const char* aEmail,
                                      const char* aId = nullptr) {
  nsCOMPtr<ovIXmlDocument> document;
  nsCOMPtr<ovIResource> peer = PeerStore::Make("Peer");
  // EXPECT is used with an explicit return because the ASSERT macros return void and cannot be
  // used in a function with a result. On failure the caller receives a null document.
  EXPECT_TRUE(peer);
  if (!peer) return document;
  // Without aId the document carries whatever Id the resource was made with, so a case that checks
  // or stores by id has to pass one.
  if (aId) {
    EXPECT_EQ(peer->SetProperty(nsCString("Id"), nsCString(aId)), NS_OK);
  }
  EXPECT_EQ(peer->SetProperty(nsCString("CommonName"), nsCString(aCommonName)), NS_OK);
  EXPECT_EQ(peer->SetProperty(nsCString("Name"), nsCString(aName)), NS_OK);
  EXPECT_EQ(peer->SetProperty(nsCString("Email"), nsCString(aEmail)), NS_OK);
  EXPECT_EQ(PeerStore::Factory()->ToXml(peer, getter_AddRefs(document)), NS_OK);
  return document;
}

// Builds the packet a registrar would send: namespace and name first, then an optional QueryId,
// then the Peer documents as children in the order given. Tests of several Peers rely on that
// order.
nsCOMPtr<ovIXmlPacket> Answer(const char* aNamespace, const char* aName, const std::vector<nsCOMPtr<ovIXmlDocument>>& aPeers,
                              const std::string& aQueryId = "") {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString(aName)), NS_OK);
  // PeerResource packets go without a QueryId, because invitations are matched by order; query
  // results need one to find their query.
  if (!aQueryId.empty()) {
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    EXPECT_EQ(setter->Init(packet), NS_OK);
    EXPECT_EQ(setter->SetPropertyAsString(nsCString("QueryId"), nsCString(aQueryId.c_str())), NS_OK);
  }
  nsCOMPtr<ovIXmlChildList> children;
  EXPECT_EQ(packet->GetChildren(getter_AddRefs(children)), NS_OK);
  for (ovIXmlDocument* peer : aPeers) EXPECT_EQ(children->Add(peer), NS_OK);
  return packet;
}

// Makes the identification that accompanies a packet from an authenticated session. Passing null
// in its place is how the cases represent an unauthenticated sender.
nsCOMPtr<ovIPeerIdentification> From(const std::string& aId) {
  nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  EXPECT_TRUE(peer);
  peer->SetPeerId(nsCString(aId.c_str()));
  return peer;
}

bool Spin(const std::function<bool()>& aDone) { return ovtest::SpinUntil(aDone); }

// Lets what the proxies posted so far run.
void Drain() {
  // Does not wait: it runs what is pending on the main queue and returns. Cases call it after the
  // expected completion, so that a wrongly posted second one is counted before they check.
  nsCOMPtr<nsIEventQueue> queue = ovtest::MainQueue();
  if (queue) queue->ProcessPendingEvents();
}

struct SharedRelease;

// Holds the setup that the invitation, query and workflow cases share. The static members last for
// the whole run, the others are renewed for each case.
class AddContactTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The suite setup can run more than once in a process, for instance when googletest repeats
    // the tests, while the queue, the store and the registered doubles must be set up a single
    // time.
    if (sReady) return;
    sReady = true;
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    // The thread needs its own event queue before anything is posted to it; Drain and the context
    // given to the clients both use the main queue.
    queues->CreateThreadEventQueue();
    nsresult rv;
    PeerStore::Open();
    // The static pointer keeps its own reference next to the registration, so cases can script the
    // double and read its calls directly.
    sRelations = new peertest::RelationServiceDouble();
    ASSERT_EQ(restest::RegisterDouble(OV_PEERRELATIONSERVICE_CONTRACTID,
                                      static_cast<ovIPeerRelationService*>(sRelations)),
              NS_OK);
    sPresence = new PresenceDouble();
    ASSERT_EQ(restest::RegisterDouble(OV_PRESENCESERVICE_CONTRACTID, static_cast<ovIPresenceService*>(sPresence)),
              NS_OK);
    // Fetched after the store is open and the doubles are registered, since loading the cache
    // needs a store to read from.
    sPeers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(sPeers->LoadCache(), NS_OK);
  }

  void SetUp() override {
    // Peers and groups left by an earlier case would change results here: a Peer still in a group,
    // for example, is refused as already added.
    PeerStore::Clear("Peer");
    PeerStore::Clear("PeerList");
    {
      std::lock_guard<std::mutex> lock(sRelations->mLock);
      sRelations->mCalls.clear();
      sRelations->mPrearrangeResult = NS_OK;
      sRelations->mRequestResult = NS_OK;
    }
    {
      std::lock_guard<std::mutex> lock(sPresence->mLock);
      sPresence->mReset.clear();
      sPresence->mResetResult = NS_OK;
    }
    // A new session service means a new registrar session with an empty record, which is why each
    // case can count its sent packets from index 0.
    mSessions = new peertest::ScriptedSessionService();
    mContext = new sessiontest::ContextDouble(ovtest::MainQueue());
    // The session service has to be in the context before the clients are initialised with that
    // context, as it is their way to the scripted sessions.
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mSessions)),
              NS_OK);
    nsresult rv;
    // do_GetService returns the same instance in each case, so Init is called again to move it to
    // the new context. Anything left waiting in it would also carry over, which TearDown prevents.
    mInvites = do_GetService(OV_INVITECLIENTSERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    ASSERT_EQ(mInvites->Init(mContext), NS_OK);
    // The concrete class is needed for WaitingCount, which the cases read directly. The pointer
    // owns nothing and is valid as long as mInvites holds the service.
    mInviteService = static_cast<ovInviteClientService*>(mInvites.get());
    mQueries = do_GetService(OV_ADDCONTACTCLIENTSERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    nsCOMPtr<ovINetworkService> queries = do_QueryInterface(mQueries);
    ASSERT_TRUE(queries);
    ASSERT_EQ(queries->Init(mContext), NS_OK);
    mQueryService = static_cast<ovAddContactClientService*>(mQueries.get());
    // Asking for the same identity yields the session the clients send through, so this pointer
    // sees their packets and can answer them.
    mRegistrar = mSessions->Session(kRegistrar);
  }
  // Ends the sends first, then runs the notifications this posted, and only then takes the session
  // service out of the context. In another order, a callback of this case could run during the
  // next one.
  void TearDown() override {
    // Nothing of one case waits into the next.
    for (size_t i = 0; i < mRegistrar->SentCount(); ++i) mRegistrar->Answer(i, NS_ERROR_ABORT);
    Drain();
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    mSessions->Clear();
  }

  // Delivers the packet directly to the client, as if it came over the session of aFrom with that
  // identity proven. The client's verdict is returned at once, though the listener may hear of it
  // later.
  nsresult ReceiveInvite(ovIXmlPacket* aPacket, const std::string& aFrom = kRegistrar) {
    nsCOMPtr<ovIPacketReceiveListener> listener = do_QueryInterface(mInvites);
    return listener->OnPacketReceived(mSessions->Session(aFrom), aPacket, From(aFrom));
  }
  nsresult ReceiveQuery(ovIXmlPacket* aPacket, const std::string& aFrom = kRegistrar) {
    nsCOMPtr<ovIPacketReceiveListener> listener = do_QueryInterface(mQueries);
    return listener->OnPacketReceived(mSessions->Session(aFrom), aPacket, From(aFrom));
  }
  // Gives null for an index past the last send, so a case fails on a missing packet instead of
  // reading beyond the vector. SentPackets returns the record in sending order.
  nsCOMPtr<ovIXmlPacket> Sent(size_t aIndex) {
    std::vector<ScriptedSession::Sent> sent = mRegistrar->SentPackets();
    return aIndex < sent.size() ? sent[aIndex].mPacket : nullptr;
  }
  // The client picks the id at random, so a matching reply can only be built by reading the id
  // back from the packet it sent.
  std::string QueryIdOf(size_t aIndex) {
    nsCOMPtr<ovIXmlPacket> sent = Sent(aIndex);
    return sent ? TextOf(sent, "QueryId") : "";
  }
  nsCOMPtr<ovIXmlPacket> PeerResource(const std::vector<nsCOMPtr<ovIXmlDocument>>& aPeers) {
    return Answer(OV_INVITE_CLIENT_SERVICE_NAMESPACE, "PeerResource", aPeers);
  }
  // aIndex is the position of the query among the packets sent in this case. QueryResult(1, ...)
  // thus answers the second send, whatever the order in which replies are delivered.
  nsCOMPtr<ovIXmlPacket> QueryResult(size_t aIndex, const std::vector<nsCOMPtr<ovIXmlDocument>>& aPeers) {
    return Answer(OV_ADDCONTACT_CLIENT_NAMESPACE, "QueryResult", aPeers, QueryIdOf(aIndex));
  }
  // Reads from the store and not from a listener's resource. A failed lookup, a null result and an
  // object that is alive but not persisted all give "(not stored)".
  static std::string StoredName(const std::string& aId) {
    nsCOMPtr<ovIResource> stored;
    if (NS_FAILED(PeerStore::Database()->GetResource(nsCString(aId.c_str()), getter_AddRefs(stored))) || !stored)
      return "(not stored)";
    // A live object of the id is handed out whether stored or not.
    PRBool persisted = PR_FALSE;
    if (NS_FAILED(PeerStore::Source()->IsPersisted(stored, &persisted)) || !persisted) return "(not stored)";
    nsCString name;
    stored->GetProperty(nsCString("Name"), name);
    return name.get();
  }

  // Drops the shared services while the store is still open; SharedRelease closes the store
  // afterwards.
  static void Release() {
    sPeers = nullptr;
    sRelations = nullptr;
    sPresence = nullptr;
  }
  // Release is protected, and SharedRelease is not derived from the fixture.
  friend struct SharedRelease;

  static inline bool sReady = false;
  static inline nsCOMPtr<peertest::RelationServiceDouble> sRelations;
  static inline nsCOMPtr<PresenceDouble> sPresence;
  static inline nsCOMPtr<ovIPeerAdapter> sPeers;

  nsCOMPtr<peertest::ScriptedSessionService> mSessions;
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<ScriptedSession> mRegistrar;
  nsCOMPtr<ovIInviteClientService> mInvites;
  ovInviteClientService* mInviteService = nullptr;
  nsCOMPtr<ovIAddContactClientService> mQueries;
  ovAddContactClientService* mQueryService = nullptr;
};

// Googletest owns the registered environment and calls its TearDown after the last test. Without
// it the static pointers would be released during static destruction, when the component system
// may already be gone.
struct SharedRelease : ::testing::Environment {
  void TearDown() override {
    AddContactTest::Release();
    PeerStore::Release();
  }
};
::testing::Environment* const sSharedRelease = ::testing::AddGlobalTestEnvironment(new SharedRelease);

// --- Invitations ---------------------------------------------------------

TEST_F(AddContactTest, AnInvitationCarriesItsTextsOrAsksForNoMail) {
  // The texts contain "&" and "<b>", which have a meaning in XML, so reading them back unchanged
  // also shows that they are escaped on the way into the packet.
  nsCOMPtr<Heard> heard = new Heard();
  ASSERT_EQ(mInvites->InviteByEmail(nsCString("dora@mail.test"), nsCString("Come & share"),
                                    nsCString("<b>Come</b>"), heard),
            NS_OK);
  ASSERT_EQ(mInvites->InviteByEmailSilently(nsCString("eve@mail.test"), heard), NS_OK);
  std::vector<ScriptedSession::Sent> sent = mRegistrar->SentPackets();
  ASSERT_EQ(sent.size(), 2u);
  // One row for each element, with its text in the mail invitation and in the silent one. "(none)"
  // is what TextOf gives for an absent element: the silent packet has no message, and the other
  // has no SuppressEmailSend.
  struct Expected {
    const char* element;
    std::string first, second;
  };
  const Expected expected[] = {{"Email", "dora@mail.test", "eve@mail.test"},
                               {"MessagePlain", "Come & share", "(none)"},
                               {"MessageHtml", "<b>Come</b>", "(none)"},
                               {"SuppressEmailSend", "(none)", "1"}};
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.element);
    EXPECT_EQ(TextOf(sent[0].mPacket, e.element), e.first);
    EXPECT_EQ(TextOf(sent[1].mPacket, e.element), e.second);
  }
  for (const auto& one : sent) {
    nsCString ns, name;
    one.mPacket->GetNamespace(ns);
    one.mPacket->GetName(name);
    EXPECT_EQ(std::string(ns.get()), OV_INVITE_REGISTRAR_SERVICE_NAMESPACE);
    EXPECT_EQ(std::string(name.get()), "Invite");
    EXPECT_EQ(one.mFlags, 3u);
  }
}

TEST_F(AddContactTest, OverlappingInvitationsAreAnsweredInTheOrderTheyWereSent) {
  nsCOMPtr<Heard> first = new Heard(), second = new Heard(), third = new Heard();
  for (Heard* listener : {first.get(), second.get(), third.get()})
    ASSERT_EQ(mInvites->InviteByEmailSilently(nsCString("x@mail.test"), listener), NS_OK);
  // Each invitation waits from the moment it is sent, and the replies carry nothing that names the
  // invitation, so the order of this queue decides who gets which Peer.
  EXPECT_EQ(mInviteService->WaitingCount(), 3u);
  // The registrar answers before it acknowledges, and refuses the second.
  ASSERT_EQ(ReceiveInvite(PeerResource({PeerDocument("p1@users.test", "P1", "p1@mail.test", "ovelandi:1")})), NS_OK);
  // The first invitation has already been answered, so this late success must neither notify its
  // listener again nor take another invitation off the queue.
  mRegistrar->Answer(0, NS_OK);
  // A failed status removes its own invitation, even from the middle. The queue goes from 1, 2, 3
  // to 2, 3 with the first Peer and to 3 with this refusal, so the next Peer reaches the third
  // listener and not the second.
  mRegistrar->Answer(1, NS_ERROR_ABORT);
  ASSERT_EQ(ReceiveInvite(PeerResource({PeerDocument("p3@users.test", "P3", "p3@mail.test", "ovelandi:3")})), NS_OK);
  mRegistrar->Answer(2, NS_OK);
  // Listeners are told through the event queue, so the counts are still unreliable right after the
  // calls above. The Drain that follows lets a duplicate arrive before the exact counts are
  // checked.
  ASSERT_TRUE(Spin([&] { return first->Count() && second->Count() && third->Count(); }));
  Drain();
  ASSERT_EQ(first->Count(), 1u);
  ASSERT_EQ(second->Count(), 1u);
  ASSERT_EQ(third->Count(), 1u);
  EXPECT_EQ(first->All()[0].mId, "ovelandi:1");
  EXPECT_EQ(first->All()[0].mStatus, NS_OK);
  EXPECT_EQ(first->All()[0].mOperation, OV_INVITE_OPERATION);
  EXPECT_EQ(second->All()[0].mStatus, NS_ERROR_ABORT);
  EXPECT_FALSE(second->All()[0].mResource);
  EXPECT_EQ(third->All()[0].mId, "ovelandi:3");
  EXPECT_EQ(mInviteService->WaitingCount(), 0u);
  // Nothing is stored by the client.
  EXPECT_EQ(StoredName("ovelandi:1"), "(not stored)");
}

TEST_F(AddContactTest, APeerResourceIsTakenOnlyFromTheRegistrarAndOnlyForAWaitingInvitation) {
  nsCOMPtr<Heard> heard = new Heard();
  // Nobody waits: ignored, nothing changes.
  EXPECT_EQ(ReceiveInvite(PeerResource({PeerDocument("p@users.test", "P", "p@mail.test", "ovelandi:7")})), NS_OK);
  // The packet above came before this invitation and must not be kept for it: the listener has to
  // stay silent until a reply arrives that is sent after this line.
  ASSERT_EQ(mInvites->InviteByEmailSilently(nsCString("p@mail.test"), heard), NS_OK);
  struct Case {
    const char* what;
    std::string from;
    bool identified;
    const char* name;
    nsresult expected;
  };
  // Each row breaks one condition and leaves the others right. The second comes over the
  // registrar's own session but without an identification, so the session's name alone is not
  // enough to be believed.
  const Case cases[] = {
      {"another peer", "mallory@users.test", true, "PeerResource", OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"an unauthenticated session", kRegistrar, false, "PeerResource", OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"another packet", kRegistrar, true, "PeerResources", OV_ERROR_UNKNOWN_PACKET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<ovIXmlPacket> packet =
        Answer(OV_INVITE_CLIENT_SERVICE_NAMESPACE, c.name, {PeerDocument("m@users.test", "M", "p@mail.test", "ovelandi:8")});
    nsCOMPtr<ovIPacketReceiveListener> listener = do_QueryInterface(mInvites);
    // The identification made by From is a temporary that lives until the end of this full
    // expression, so the raw pointer stays valid during the call.
    EXPECT_EQ(listener->OnPacketReceived(mSessions->Session(c.from), packet, c.identified ? From(c.from).get() : nullptr),
              c.expected);
    // A refused packet must not use up the invitation, or any peer could cancel it by sending a
    // bad reply.
    EXPECT_EQ(mInviteService->WaitingCount(), 1u);
  }
  Drain();
  EXPECT_EQ(heard->Count(), 0u);
  // The refused packets named ovelandi:8 and this one names ovelandi:7, so the id heard at the end
  // tells which packet was taken.
  ASSERT_EQ(ReceiveInvite(PeerResource({PeerDocument("p@users.test", "P", "p@mail.test", "ovelandi:7")})), NS_OK);
  ASSERT_TRUE(Spin([&] { return heard->Count() == 1; }));
  EXPECT_EQ(heard->All()[0].mId, "ovelandi:7");
}

TEST_F(AddContactTest, AnInvitationOfAStoredPeerYieldsThatPeerUpdated) {
  nsCOMPtr<ovIResource> stored = PeerStore::StorePeer("fay@users.test", "Fay", "fay@mail.test");
  nsCString id;
  stored->GetProperty(nsCString("Id"), id);
  nsCOMPtr<Heard> heard = new Heard();
  ASSERT_EQ(mInvites->InviteByEmailSilently(nsCString("fay@mail.test"), heard), NS_OK);
  ASSERT_EQ(ReceiveInvite(PeerResource({PeerDocument("fay@users.test", "Fay Jones", "fay@mail.test", id.get())})),
            NS_OK);
  ASSERT_TRUE(Spin([&] { return heard->Count() == 1; }));
  // The pointers are compared, not the contents: a document with the id of a living resource
  // updates that object and yields it. Whoever holds the stored Peer therefore sees the new name
  // without loading it again.
  EXPECT_EQ(heard->All()[0].mResource.get(), stored.get());
  nsCString name;
  stored->GetProperty(nsCString("Name"), name);
  EXPECT_EQ(std::string(name.get()), "Fay Jones");
}

TEST_F(AddContactTest, AFailedInvitationReachesTheListenerWithoutASubjectOrIsReturned) {
  nsCOMPtr<Heard> heard = new Heard();
  ASSERT_EQ(mInvites->InviteByEmailSilently(nsCString("g@mail.test"), heard), NS_OK);
  // Here the status of the send is the only outcome, as no PeerResource follows. The listener gets
  // the registrar's status unchanged and a null subject.
  mRegistrar->Answer(0, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  ASSERT_TRUE(Spin([&] { return heard->Count() == 1; }));
  EXPECT_EQ(heard->All()[0].mStatus, OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  EXPECT_FALSE(heard->All()[0].mResource);
  // A PeerResource that is no Peer document: a failure, no subject.
  nsCOMPtr<Heard> broken = new Heard();
  ASSERT_EQ(mInvites->InviteByEmailSilently(nsCString("h@mail.test"), broken), NS_OK);
  // The packet itself is acceptable, so OnPacketReceived returns NS_OK, and it still uses up the
  // waiting invitation. The missing Peer is reported to the listener alone.
  ASSERT_EQ(ReceiveInvite(PeerResource({})), NS_OK);
  ASSERT_TRUE(Spin([&] { return broken->Count() == 1; }));
  EXPECT_EQ(broken->All()[0].mStatus, NS_ERROR_FAILURE);
  // A send that fails is returned and nobody is told.
  nsCOMPtr<Heard> unsent = new Heard();
  // With mRefuse set the send itself fails, so the error comes back from the call and no status
  // will follow.
  mRegistrar->mRefuse = NS_ERROR_NOT_CONNECTED;
  EXPECT_EQ(mInvites->InviteByEmailSilently(nsCString("i@mail.test"), unsent), NS_ERROR_NOT_CONNECTED);
  mRegistrar->mRefuse = NS_OK;
  // An invitation that was never sent must not stay in the queue, or it would receive the Peer
  // meant for the next one.
  EXPECT_EQ(mInviteService->WaitingCount(), 0u);
  Drain();
  EXPECT_EQ(unsent->Count(), 0u);
}

// The registrar's answer and a failed status of the same invitation from
// two threads at once, again and again: its listener hears exactly once.
TEST_F(AddContactTest, AnAnswerRacingAFailedStatusTellsTheListenerOnce) {
  // Many rounds are needed because each tries just one interleaving of the two threads.
  const int kRounds = 200;
  std::vector<nsCOMPtr<Heard>> listeners;
  for (int round = 0; round < kRounds; ++round) {
    nsCOMPtr<Heard> heard = new Heard();
    listeners.push_back(heard);
    ASSERT_EQ(mInvites->InviteByEmailSilently(nsCString("race@mail.test"), heard), NS_OK);
    // The packet is built before the threads start, so that the race is between the two deliveries
    // and not slowed by making the document.
    nsCOMPtr<ovIXmlPacket> answer = PeerResource({PeerDocument("r@users.test", "R", "race@mail.test")});
    // Both threads spin on this flag, so they begin together; thread creation takes long enough
    // that they would otherwise mostly run one after the other.
    std::atomic<bool> go{false};
    std::thread registrar([&] {
      while (!go.load()) {
      }
      ReceiveInvite(answer);
    });
    std::thread status([&] {
      while (!go.load()) {
      }
      // Each round sends exactly one packet, so the round number is also the index of its send.
      mRegistrar->Answer(size_t(round), OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
    });
    go = true;
    // Both threads are joined before the next ASSERT, which returns from the test on failure:
    // destroying a thread that is still joinable would end the process.
    registrar.join();
    status.join();
    // Whichever side wins removes the invitation and the loser finds nothing. A leftover entry
    // would take the answer of the next round and shift the replies by one.
    ASSERT_EQ(mInviteService->WaitingCount(), 0u) << round;
  }
  ASSERT_TRUE(Spin([&] {
    for (Heard* heard : listeners)
      if (heard->Count() == 0) return false;
    return true;
  }));
  Drain();
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(listeners[round]->Count(), 1u) << round;
    const Heard::One one = listeners[round]->All()[0];
    // Either the answer with its Peer or the failure without one.
    EXPECT_EQ(one.mStatus == NS_OK, bool(one.mResource)) << round;
  }
}

// --- Contact queries -----------------------------------------------------

TEST_F(AddContactTest, AQueryGoesToTheAskedIdentityWithARandomId) {
  nsCOMPtr<Heard> heard = new Heard();
  ASSERT_EQ(mQueries->QueryContact(nsCString(kRegistrar.c_str()), nsCString("Email"), nsCString("j@mail.test"), heard),
            NS_OK);
  ASSERT_EQ(mQueries->QueryContact(nsCString(kRegistrar.c_str()), nsCString("Name"), nsCString("j@users.test"), heard),
            NS_OK);
  ASSERT_EQ(mRegistrar->SentCount(), 2u);
  nsCOMPtr<ovIXmlPacket> sent = Sent(0);
  nsCString ns, name;
  sent->GetNamespace(ns);
  sent->GetName(name);
  EXPECT_EQ(std::string(ns.get()), OV_ADDCONTACT_REGISTRAR_NAMESPACE);
  EXPECT_EQ(std::string(name.get()), "QueryContact");
  EXPECT_EQ(mRegistrar->SentPackets()[0].mFlags, 3u);
  EXPECT_EQ(TextOf(sent, "Field"), "Email");
  EXPECT_EQ(TextOf(sent, "Value"), "j@mail.test");
  const std::string id = QueryIdOf(0);
  // 32 lowercase hexadecimal digits stand for 16 bytes, or 128 bits. The id is the key by which a
  // result finds its query, so two queries must not share one.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_NE(id, QueryIdOf(1));
  EXPECT_EQ(mQueryService->PendingCount(), 2u);
}

TEST_F(AddContactTest, AQueryResultIsTakenOnlyFromTheIdentityTheQueryWentTo) {
  nsCOMPtr<Heard> heard = new Heard();
  ASSERT_EQ(mQueries->QueryContact(nsCString(kRegistrar.c_str()), nsCString("Name"), nsCString("k@users.test"), heard),
            NS_OK);
  struct Case {
    const char* what;
    std::string from;
    bool identified;
    std::string queryId;
    const char* name;
    nsresult expected;
  };
  // The first row knows the right QueryId and is still refused, because the sender must also be
  // the identity the query went to. A missing identification has its own error code here, unlike
  // in the invitation client.
  const Case cases[] = {
      {"another peer", "mallory@users.test", true, QueryIdOf(0), "QueryResult", OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"an unauthenticated session", kRegistrar, false, QueryIdOf(0), "QueryResult",
       OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED},
      {"an unknown query", kRegistrar, true, "00000000000000000000000000000000", "QueryResult", NS_ERROR_UNEXPECTED},
      {"another packet", kRegistrar, true, QueryIdOf(0), "QueryAnswer", OV_ERROR_UNKNOWN_PACKET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<ovIXmlPacket> packet = Answer(OV_ADDCONTACT_CLIENT_NAMESPACE, c.name,
                                           {PeerDocument("k@users.test", "K", "k@mail.test", "ovelandi:11")}, c.queryId);
    nsCOMPtr<ovIPacketReceiveListener> listener = do_QueryInterface(mQueries);
    EXPECT_EQ(listener->OnPacketReceived(mSessions->Session(c.from), packet, c.identified ? From(c.from).get() : nullptr),
              c.expected);
    // None of the refused packets may remove the query, since the genuine result arrives after
    // them and has to find it.
    EXPECT_EQ(mQueryService->PendingCount(), 1u);
  }
  EXPECT_EQ(heard->Count(), 0u);
  // Several Peers: one completion each, in order; the query is done.
  ASSERT_EQ(ReceiveQuery(QueryResult(0, {PeerDocument("k@users.test", "K", "k@mail.test", "ovelandi:11"),
                                         PeerDocument("k2@users.test", "K2", "k@mail.test", "ovelandi:12")})),
            NS_OK);
  // No spinning is needed: the query client calls its listener from within OnPacketReceived, so
  // both completions are there when the call returns.
  ASSERT_EQ(heard->Count(), 2u);
  EXPECT_EQ(heard->All()[0].mId, "ovelandi:11");
  EXPECT_EQ(heard->All()[1].mId, "ovelandi:12");
  EXPECT_EQ(heard->All()[1].mOperation, OV_ADDCONTACT_QUERY_OPERATION);
  EXPECT_EQ(mQueryService->PendingCount(), 0u);
  // The query was removed with its first result, so the same id is now unknown and a repeated
  // result is rejected instead of being reported twice.
  EXPECT_EQ(ReceiveQuery(QueryResult(0, {})), NS_ERROR_UNEXPECTED);
}

TEST_F(AddContactTest, ARefusedQueryReachesItsListenerOnce) {
  nsCOMPtr<Heard> heard = new Heard();
  ASSERT_EQ(mQueries->QueryContact(nsCString(kRegistrar.c_str()), nsCString("Name"), nsCString("l@users.test"), heard),
            NS_OK);
  mRegistrar->Answer(0, NS_OK);  // a success only confirms
  EXPECT_EQ(heard->Count(), 0u);
  nsCOMPtr<Heard> refused = new Heard();
  ASSERT_EQ(mQueries->QueryContact(nsCString(kRegistrar.c_str()), nsCString("Name"), nsCString("m@users.test"), refused),
            NS_OK);
  mRegistrar->Answer(1, NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(refused->Count(), 1u);
  EXPECT_EQ(refused->All()[0].mStatus, NS_ERROR_NOT_AVAILABLE);
  EXPECT_FALSE(refused->All()[0].mResource);
  // The refused query is gone; the one left is the first, which was merely confirmed and still
  // waits for its result.
  EXPECT_EQ(mQueryService->PendingCount(), 1u);
}

// --- The workflow --------------------------------------------------------

class Workflow {
 public:
  // The utility is created and not fetched as a service, so each Workflow has its own instance and
  // its own listener, and the completions of one case in a table cannot be counted for another.
  Workflow() : mUtil(do_CreateInstance(OV_ADDCONTACTUTIL_CONTRACTID)), mHeard(new Heard()) {}
  nsCOMPtr<ovIAddContactUtil> mUtil;
  nsCOMPtr<Heard> mHeard;
  // Waits for the one completion (and a moment more for a second one).
  Heard::One Result() {
    EXPECT_TRUE(ovtest::SpinUntil([&] { return mHeard->Count() > 0; }));
    Drain();
    EXPECT_EQ(mHeard->Count(), 1u);
    // Keeps a case from reading past an empty list after a timeout. The failure has already been
    // recorded above, and "(nothing)" matches none of the expected keys.
    return mHeard->Count() ? mHeard->All()[0] : Heard::One{"", "", "(nothing)", NS_OK, false, nullptr};
  }
};

TEST_F(AddContactTest, FailedLookupsFinishWithTheirKeys) {
  struct Case {
    const char* how;  // "email", "name", "invite"
    nsresult status;
    const char* message;
  };
  // The key depends on the status and on the step that failed. NS_ERROR_NOT_AVAILABLE gives a
  // different key by e-mail than by name, and NS_ERROR_INVALID_ARG means SERVERQUERY for a query
  // but PEERINVITATIONFAILURE for an invitation.
  const Case cases[] = {
      {"email", NS_ERROR_NOT_AVAILABLE, "ERROR_ADDCONTACT_NOSUCHPEER_BYEMAIL"},
      {"name", NS_ERROR_NOT_AVAILABLE, "ERROR_ADDCONTACT_NOSUCHPEER"},
      {"name", OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE, "ERROR_ADDCONTACT_SERVERINACCESSIBLE"},
      {"email", OV_ERROR_SECURITY_NOTAUTHORIZED, "ERROR_ADDCONTACT_NOTAUTHORIZED"},
      {"name", NS_ERROR_INVALID_ARG, "ERROR_ADDCONTACT_SERVERQUERY"},
      {"invite", NS_ERROR_ABORT, "ERROR_ADDCONTACT_INVITEINVALIDACTIVATION"},
      {"invite", NS_ERROR_FAILURE, "ERROR_ADDCONTACT_SERVERINVITATIONFAILURE"},
      {"invite", NS_ERROR_UNEXPECTED, "ERROR_ADDCONTACT_DATABASESTORAGE"},
      {"invite", OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE, "ERROR_ADDCONTACT_SERVERINACCESSIBLE"},
      {"invite", OV_ERROR_SECURITY_NOTAUTHORIZED, "ERROR_ADDCONTACT_NOTAUTHORIZED"},
      {"invite", NS_ERROR_INVALID_ARG, "ERROR_ADDCONTACT_PEERINVITATIONFAILURE"},
  };
  // The rows share one registrar session whose record keeps growing. The third row, for example,
  // expects three sends in total and answers the one at index 2.
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + c.message);
    Workflow workflow;
    const std::string how = c.how;
    if (how == "email")
      ASSERT_EQ(workflow.mUtil->AddContactByEmail(nsCString("n@mail.test"), nsCString("hi"), workflow.mHeard), NS_OK);
    else if (how == "name")
      ASSERT_EQ(workflow.mUtil->AddContactByName(nsCString("n@users.test"), nsCString("hi"), workflow.mHeard), NS_OK);
    else
      ASSERT_EQ(workflow.mUtil->CreateContactByEmail(nsCString("n@mail.test"), workflow.mHeard), NS_OK);
    ASSERT_EQ(mRegistrar->SentCount(), index + 1);
    mRegistrar->Answer(index++, c.status);
    Heard::One result = workflow.Result();
    // The original status is passed on next to the key, so a caller can still tell apart failures
    // that share one.
    EXPECT_EQ(result.mStatus, c.status);
    EXPECT_EQ(result.mOperation, c.message);
    EXPECT_TRUE(result.mHadContext);
    EXPECT_FALSE(result.mResource);
  }
  // A failed lookup has to end the workflow before the presence reset and before any relation
  // call.
  EXPECT_TRUE(sRelations->Calls().empty());
  EXPECT_TRUE(sPresence->Reset().empty());
}

TEST_F(AddContactTest, AContactFoundByNameIsStoredResetAndAskedForARelation) {
  Workflow workflow;
  ASSERT_EQ(workflow.mUtil->AddContactByName(nsCString("bob@users.test"), nsCString("Hello Bob"), workflow.mHeard),
            NS_OK);
  // This single result sets off the rest: the Peer is stored, its presence reset and the relation
  // requested, before the caller hears of success.
  ASSERT_EQ(ReceiveQuery(QueryResult(0, {PeerDocument("bob@users.test", "bob@users.test", "bob@mail.test",
                                                      "ovelandi:21")})),
            NS_OK);
  Heard::One result = workflow.Result();
  EXPECT_EQ(result.mStatus, NS_OK);
  EXPECT_EQ(result.mOperation, "");
  EXPECT_EQ(result.mCommonName, "bob@users.test");
  EXPECT_EQ(StoredName("ovelandi:21"), "bob@users.test");
  EXPECT_EQ(sPresence->Reset(), (std::vector<std::string>{"bob@users.test"}));
  // The order matters as well as the content: the relation is prearranged before it is requested,
  // and the user's message travels with the request.
  EXPECT_EQ(sRelations->Calls(),
            (std::vector<std::string>{"prearrange bob@users.test", "request bob@users.test Hello Bob"}));
}

TEST_F(AddContactTest, AGroupedContactOrTheUserIsRefusedBeforeAnyRelation) {
  // The user's own Peer, by the id its certificate names.
  nsCOMPtr<ovIResource> me;
  ASSERT_EQ(PeerStore::Factory()->FromElement(PeerDocument(OV_TEST_USER_ID, "Alice", "alice@mail.test", kMyId),
                                              getter_AddRefs(me)),
            NS_OK);
  ASSERT_EQ(PeerStore::Source()->Persist(me), NS_OK);
  nsCOMPtr<ovIResource> found;
  // The row for oneself depends on the adapter finding this Peer by the certificate's id, so that
  // is checked before the workflow is tried.
  ASSERT_EQ(sPeers->GetMyPeer(getter_AddRefs(found)), NS_OK);
  nsCOMPtr<ovIResource> carol = PeerStore::StorePeer("carol@users.test", "Carol", "carol@mail.test");
  nsCString carolId;
  carol->GetProperty(nsCString("Id"), carolId);
  nsCOMPtr<ovIResource> friends = PeerStore::StoreGroup("Friends");
  // Group membership is kept as the Peer's id under "Item". Being stored is not what gets Carol
  // refused; being in a group is.
  ASSERT_EQ(PeerStore::Source()->AddValue(friends, nsCString("Item"), carolId), NS_OK);
  struct Case {
    const char* what;
    nsCOMPtr<ovIXmlDocument> document;
    nsresult status;
    const char* message;
  };
  const Case cases[] = {
      {"grouped", PeerDocument("carol@users.test", "Carol", "carol@mail.test", carolId.get()), NS_ERROR_ABORT,
       "ERROR_ADDCONTACT_PEERALREADYADDED"},
      {"oneself", PeerDocument(OV_TEST_USER_ID, "Alice", "alice@mail.test", kMyId), NS_ERROR_FAILURE,
       "ERROR_ADDCONTACT_PEER_IS_YOURSELF"},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workflow workflow;
    // The name asked for is arbitrary, since the refusal is decided by the Peer in the result and
    // not by what was typed.
    ASSERT_EQ(workflow.mUtil->AddContactByName(nsCString("someone"), nsCString("hi"), workflow.mHeard), NS_OK);
    ASSERT_EQ(ReceiveQuery(QueryResult(index++, {c.document})), NS_OK);
    Heard::One result = workflow.Result();
    EXPECT_EQ(result.mStatus, c.status);
    EXPECT_EQ(result.mOperation, c.message);
  }
  // Both refusals come before anything is changed, so there is neither a relation nor a presence
  // reset to undo.
  EXPECT_TRUE(sRelations->Calls().empty());
  EXPECT_TRUE(sPresence->Reset().empty());
}

TEST_F(AddContactTest, GettingAContactByNameNeitherStoresNorRelatesIt) {
  Workflow workflow;
  ASSERT_EQ(workflow.mUtil->GetContactByName(nsCString("dan@users.test"), workflow.mHeard), NS_OK);
  // Two Peers: only the first reaches the caller.
  ASSERT_EQ(ReceiveQuery(QueryResult(0, {PeerDocument("dan@users.test", "Dan", "dan@mail.test", "ovelandi:31"),
                                         PeerDocument("dan2@users.test", "Dan2", "dan@mail.test", "ovelandi:32")})),
            NS_OK);
  // The query client reports both Peers, one call each. Result checks that the workflow passed on
  // one completion and dropped the second.
  Heard::One result = workflow.Result();
  EXPECT_EQ(result.mStatus, NS_OK);
  EXPECT_EQ(result.mId, "ovelandi:31");
  // The listener still holds the resource, so a lookup by id could find the living object;
  // StoredName asks for persistence to tell the two apart.
  EXPECT_EQ(StoredName("ovelandi:31"), "(not stored)");
  EXPECT_TRUE(sRelations->Calls().empty());
}

TEST_F(AddContactTest, CreatingAContactByEmailInvitesSilentlyAndRequestsWithAnEmptyMessage) {
  Workflow workflow;
  ASSERT_EQ(workflow.mUtil->CreateContactByEmail(nsCString("new@mail.test"), workflow.mHeard), NS_OK);
  ASSERT_EQ(mRegistrar->SentCount(), 1u);
  // The silent form is used, so the registrar is asked to send no mail of its own.
  EXPECT_EQ(TextOf(Sent(0), "SuppressEmailSend"), "1");
  EXPECT_EQ(TextOf(Sent(0), "Email"), "new@mail.test");
  // The registrar's Peer of an address: known by e-mail only.
  ASSERT_EQ(ReceiveInvite(PeerResource({PeerDocument("ovelandi:41@unregistered.test", "new@mail.test",
                                                     "new@mail.test", "ovelandi:41")})),
            NS_OK);
  Heard::One result = workflow.Result();
  EXPECT_EQ(result.mStatus, NS_OK);
  EXPECT_EQ(result.mOperation, "");
  EXPECT_EQ(StoredName("ovelandi:41"), "new@mail.test");
  // The relation calls use the CommonName the registrar assigned and not the address, which is
  // kept as the Peer's Name.
  EXPECT_EQ(sRelations->Calls(), (std::vector<std::string>{"prearrange ovelandi:41@unregistered.test",
                                                           "request ovelandi:41@unregistered.test "}));
}

TEST_F(AddContactTest, FailuresWhileEstablishingTheRelationReachTheCaller) {
  struct Case {
    const char* what;
    nsresult reset, request;
    nsresult status;
    const char* message;
    bool stored;
  };
  // The two rows show how far the steps got. A failed reset leaves no stored Peer, whereas a
  // refused request comes after storing, so the Peer stays although the caller is told of a
  // failure.
  const Case cases[] = {
      {"presence not reset", NS_ERROR_FAILURE, NS_OK, NS_ERROR_FAILURE, "ERROR_ADDCONTACT_DATABASESTORAGE", false},
      {"relation refused", NS_OK, NS_ERROR_NOT_AVAILABLE, NS_ERROR_NOT_AVAILABLE,
       "ERROR_ADDCONTACT_RELATIONESTABLISHMENT", true},
  };
  size_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sPresence->mResetResult = c.reset;
    sRelations->mRequestResult = c.request;
    // Each row has its own id, ovelandi:50 and then ovelandi:51, so that the check of the store
    // cannot pick up the Peer of the other row.
    const std::string id = "ovelandi:5" + std::to_string(index);
    Workflow workflow;
    ASSERT_EQ(workflow.mUtil->AddContactByEmail(nsCString("erin@mail.test"), nsCString("hi"), workflow.mHeard), NS_OK);
    ASSERT_EQ(ReceiveQuery(QueryResult(index++, {PeerDocument("erin@users.test", "Erin", "erin@mail.test", id.c_str())})),
              NS_OK);
    Heard::One result = workflow.Result();
    EXPECT_EQ(result.mStatus, c.status);
    EXPECT_EQ(result.mOperation, c.message);
    EXPECT_EQ(StoredName(id) != "(not stored)", c.stored);
  }
  // Called directly, a storing failure is returned.
  sPresence->mResetResult = NS_ERROR_FAILURE;
  nsCOMPtr<ovIAddContactUtil> util = do_CreateInstance(OV_ADDCONTACTUTIL_CONTRACTID);
  nsCOMPtr<ovIResource> peer = PeerStore::Make("Peer");
  // There is no listener in this call, so the return value is the only way to learn of the
  // failure.
  EXPECT_EQ(util->EstablishRelation(peer, nsCString()), NS_ERROR_FAILURE);
  // The reset is still scripted to fail, yet a null peer gives NS_ERROR_INVALID_ARG, so the
  // argument error takes precedence over the storing failure.
  EXPECT_EQ(util->EstablishRelation(nullptr, nsCString()), NS_ERROR_INVALID_ARG);
}

}  // namespace
