// Confirmations on the sharer's side over a real store: who may confirm
// what, "ViewedBy" / "DownloadedBy" keep each contact once, listeners are
// told, and bad packets record nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "ContextDouble.h"
#include "ScriptedSessions.h"
#include "PeerStoreFixture.h"
#include "NamedCertificate.h"
#include "ShareStoreSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovICertificate.h"
#include "ovIPeerAdapter.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovISessionService.h"
#include "ovIShareConfirmationService.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "peer/share/ovResourceShareConfirmationService.h"

// Drives the confirmation service from both ends: one test hands it incoming packets and reads
// back the file's metadata and a listener's calls, the other reports metadata changes and reads
// what scripted sessions were asked to send. The metadata is the state both directions share:
// "Share" values decide who may confirm a resource, "SharedBy" values decide who is told about it.
// The cases inside a test run in order against one file and one service, so their expected lists
// and counts are cumulative.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace sharetest;

// The tests open the store but leave it open; googletest calls this once, after the last test of
// the program. It also owns the registered object, so nothing here deletes it.
struct StoreRelease : ::testing::Environment {
  void TearDown() override { PeerStore::Release(); }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);


// Keeps what it was told as text, in order of arrival. It is reference counted with a private
// destructor, so it has to live on the heap behind an nsCOMPtr.
class Listener final : public ovIShareConfirmationListener {
 public:
  NS_DECL_ISUPPORTS
  std::vector<std::string> mCalls;
  NS_IMETHOD OnDownloaded(ovIResource* aResource, ovIResource* aPeer) override {
    return Record("downloaded", aResource, aPeer);
  }
  NS_IMETHOD OnViewed(ovIResource* aResource, ovIResource* aPeer) override {
    return Record("viewed", aResource, aPeer);
  }

 private:
  ~Listener() = default;
  // Both callbacks end here, so one list keeps the order across the two kinds. A view by bob of
  // resource X becomes "viewed X by ovelandi:31".
  nsresult Record(const char* aKind, ovIResource* aResource, ovIResource* aPeer) {
    nsCString resource, peer;
    aResource->GetId(resource);
    aPeer->GetId(peer);
    mCalls.push_back(std::string(aKind) + " " + resource.get() + " by " + peer.get());
    // An error of a listener changes nothing.
    return NS_ERROR_FAILURE;
  }
};
NS_IMPL_ISUPPORTS(Listener, ovIShareConfirmationListener)

const char kBob[] = "ovelandi:31";
const char kCarol[] = "ovelandi:32";

// A null aCommonName leaves the identification without a certificate. The check inside is an
// EXPECT because googletest's ASSERT macros cannot be used in a function that returns a value.
nsCOMPtr<ovIPeerIdentification> Sender(const char* aPeerId, const char* aCommonName) {
  nsCOMPtr<ovIPeerIdentification> peer = Identification(aPeerId);
  if (aCommonName) {
    EXPECT_EQ(peer->SetCertificate(new sharetest::NamedCertificate(aCommonName)), NS_OK);
  }
  return peer;
}

// The id is a pointer so that a case can leave it out: null gives a packet with no ResourceId
// property at all, which is not the same as an empty one.
nsCOMPtr<ovIXmlPacket> Confirmation(const char* aRoot, const std::string* aResourceId) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString(OV_SHARECONFIRMATION_NAMESPACE), nsCString(aRoot)), NS_OK);
  if (aResourceId) {
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    EXPECT_EQ(setter->Init(packet), NS_OK);
    EXPECT_EQ(setter->SetPropertyAsString(nsCString("ResourceId"), nsCString(aResourceId->c_str())), NS_OK);
  }
  return packet;
}

TEST(ResourceShareConfirmationTest, OnlyAContactTheResourceWasSharedWithConfirmsIt) {
  PeerStore::Open();
  StoreContact(kBob, "bob@users.test", "established");
  StoreContact(kCarol, "carol@users.test", "established");
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID);
  ASSERT_TRUE(adapter);
  // Has to follow the two StoreContact calls, so that the cache is loaded from a store that
  // already holds bob and carol.
  ASSERT_EQ(adapter->LoadCache(), NS_OK);
  nsCOMPtr<ovIResource> file = PeerStore::Make("File");
  ASSERT_EQ(PeerStore::Source()->Persist(file), NS_OK);
  nsCString fileId;
  file->GetId(fileId);
  const std::string id = fileId.get();
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  // Only bob gets a "Share" value. Carol is an established contact just as he is, so her refusals
  // below come from this missing value and not from her relation.
  ASSERT_EQ(PeerStore::Source()->AddValue(metadata, nsCString("Share"), nsCString(kBob)), NS_OK);

  nsCOMPtr<ovResourceShareConfirmationService> service = new ovResourceShareConfirmationService();
  // A refused Init leaves the object usable: the same instance is initialised with a real context
  // next.
  EXPECT_EQ(service->Init(nullptr), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovINetworkContext> context = new sessiontest::ContextDouble(ovtest::MainQueue());
  ASSERT_EQ(service->Init(context), NS_OK);
  nsCOMPtr<Listener> listener = new Listener();
  ASSERT_EQ(service->AddListener(listener), NS_OK);
  // A second registration is refused; if it were kept, each confirmation would reach the listener
  // twice and the call counts below would be too high.
  EXPECT_EQ(service->AddListener(listener), NS_ERROR_FAILURE);

  // Built from the real id, so it has a plausible form but names nothing in the store.
  const std::string unknown = id + "-gone";
  // The lists and the call count describe the state after the case, not its own effect. The three
  // accepted packets take the count to 1, 2 and 3; every later case is refused and has to leave it
  // at 3 and both lists at bob alone.
  struct Case {
    const char* name;
    const char* root;
    const std::string* resource;
    const char* peerId;
    const char* commonName;  // null: no certificate
    bool identified;
    nsresult result;
    std::vector<std::string> viewedBy, downloadedBy;
    size_t calls;
  } const cases[] = {
      {"viewed by bob", "Viewed", &id, kBob, "bob@users.test", true, NS_OK, {kBob}, {}, 1},
      {"downloaded by bob", "Downloaded", &id, kBob, "bob@users.test", true, NS_OK, {kBob}, {kBob}, 2},
      {"downloaded again: kept once, told again", "Downloaded", &id, kBob, "bob@users.test", true, NS_OK, {kBob},
       {kBob}, 3},
      {"carol was not shared it", "Viewed", &id, kCarol, "carol@users.test", true, NS_ERROR_ABORT, {kBob}, {kBob}, 3},
      {"carol downloading", "Downloaded", &id, kCarol, "carol@users.test", true, NS_ERROR_ABORT, {kBob}, {kBob}, 3},
      {"not a contact", "Viewed", &id, "ovelandi:99", "eve@users.test", true, NS_ERROR_NOT_AVAILABLE, {kBob}, {kBob},
       3},
      {"unknown resource", "Viewed", &unknown, kBob, "bob@users.test", true, NS_ERROR_NOT_AVAILABLE, {kBob}, {kBob},
       3},
      {"no resource id", "Downloaded", nullptr, kBob, "bob@users.test", true, NS_ERROR_NOT_AVAILABLE, {kBob}, {kBob}, 3},
      {"unknown root", "Deleted", &id, kBob, "bob@users.test", true, OV_ERROR_UNKNOWN_PACKET, {kBob}, {kBob}, 3},
      {"unauthenticated", "Viewed", &id, kBob, "bob@users.test", false, OV_ERROR_SECURITY_NOTAUTHORIZED, {kBob},
       {kBob}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null identification is how an unauthenticated sender arrives. It gets its own error,
    // although the resource was shared with the contact named in that row.
    nsCOMPtr<ovIPeerIdentification> sender = c.identified ? Sender(c.peerId, c.commonName) : nullptr;
    EXPECT_EQ(service->OnPacketReceived(nullptr, Confirmation(c.root, c.resource), sender), c.result);
    EXPECT_EQ(MetadataValues(file, "ViewedBy"), c.viewedBy);
    EXPECT_EQ(MetadataValues(file, "DownloadedBy"), c.downloadedBy);
    EXPECT_EQ(listener->mCalls.size(), c.calls);
  }
  // Two "downloaded" lines against one DownloadedBy value: the store drops the repeat, the
  // listener still hears of it.
  EXPECT_EQ(listener->mCalls,
            (std::vector<std::string>{"viewed " + id + " by " + kBob, "downloaded " + id + " by " + kBob,
                                      "downloaded " + id + " by " + kBob}));
  EXPECT_EQ(service->RemoveListener(listener), NS_OK);
  // Fails because one removal was enough, so the refused second AddListener left no registration
  // behind.
  EXPECT_EQ(service->RemoveListener(listener), NS_ERROR_FAILURE);
}

// Until aDone holds, or 60 s.
template <typename Pred>
bool WaitUntil(Pred aDone) {
  // The condition is tried before the clock, so it is tested at least once. The loop runs no
  // events of the calling thread: what it waits for has to happen on another one.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(ResourceShareConfirmationTest, SettingNewToZeroSendsViewedToEverySharer) {
  PeerStore::Open();
  StoreContact("ovelandi:41", "dora@users.test", "established");
  StoreContact("ovelandi:42", "emil@users.test", "established");
  nsCOMPtr<ovIResource> file = PeerStore::Make("File");
  ASSERT_EQ(PeerStore::Source()->Persist(file), NS_OK);
  nsCString fileId;
  file->GetId(fileId);
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(file->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  for (const char* peer : {"ovelandi:41", "ovelandi:42"}) {
    ASSERT_EQ(PeerStore::Source()->AddValue(metadata, nsCString("SharedBy"), nsCString(peer)), NS_OK);
  }
  nsCOMPtr<peertest::ScriptedSessionService> sessions = new peertest::ScriptedSessionService();
  nsCOMPtr<sessiontest::ContextDouble> context = new sessiontest::ContextDouble(ovtest::MainQueue());
  // Registered before Init, so that the service finds the sessions whether it asks for them at
  // once or at its first send.
  ASSERT_EQ(context->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(sessions)),
            NS_OK);
  nsCOMPtr<ovResourceShareConfirmationService> service = new ovResourceShareConfirmationService();
  ASSERT_EQ(service->Init(context), NS_OK);
  nsCOMPtr<peertest::ScriptedSession> dora = sessions->Session("dora@users.test");
  nsCOMPtr<peertest::ScriptedSession> emil = sessions->Session("emil@users.test");

  struct Case {
    const char* name;
    const char* property;
    const char* value;
    const char* sent;  // null: nothing
  } const cases[] = {
      {"New set to 1", "New", "1", nullptr},
      {"another property set to 0", "IsPublished", "0", nullptr},
      {"New set to 0", "New", "0", "Viewed"},
      {"New set to 0 again", "New", "0", "Viewed"},
  };
  // Packets each session should have been given so far: 0 after the first two cases, 1 and 2 after
  // the next two, 3 after the direct call at the end.
  size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The change is reported on the metadata, yet the packet has to carry the file's own id, so
    // the service goes from the metadata back to its resource. Changes it ignores succeed too.
    EXPECT_EQ(service->OnValueAdded(metadata, nsCString(c.property), nsCString(c.value)), NS_OK);
    if (!c.sent) continue;
    // Nothing went for the cases before: the counts are exact.
    ++expected;
    // Waits with >= and compares exactly afterwards: a surplus packet then fails the comparison at
    // once instead of running into the timeout.
    ASSERT_TRUE(WaitUntil([&] { return dora->SentCount() >= expected && emil->SentCount() >= expected; }));
    for (peertest::ScriptedSession* session : {dora.get(), emil.get()}) {
      std::vector<peertest::ScriptedSession::Sent> sent = session->SentPackets();
      ASSERT_EQ(sent.size(), expected);
      nsCString name, id;
      ASSERT_EQ(sent.back().mPacket->GetName(name), NS_OK);
      EXPECT_STREQ(name.get(), c.sent);
      nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
      ASSERT_EQ(getter->Init(sent.back().mPacket), NS_OK);
      ASSERT_EQ(getter->GetPropertyAsString(nsCString("ResourceId"), id), NS_OK);
      EXPECT_EQ(id, fileId);
      EXPECT_EQ(sent.back().mFlags, 0x10000u);
    }
  }
  // Downloaded goes the same way; an unknown kind builds nothing.
  ASSERT_EQ(service->SendConfirmation(file, 7), NS_OK);
  // Takes the resource itself, not its metadata. Kind 7 before it reports success but sends
  // nothing, so the two calls together raise the count by one, from 2 to 3.
  ASSERT_EQ(service->SendConfirmation(file, 1), NS_OK);
  ++expected;
  ASSERT_TRUE(WaitUntil([&] { return dora->SentCount() >= expected && emil->SentCount() >= expected; }));
  EXPECT_EQ(dora->SentCount(), expected);
  nsCString name;
  ASSERT_EQ(dora->SentPackets().back().mPacket->GetName(name), NS_OK);
  EXPECT_STREQ(name.get(), "Downloaded");
}

}  // namespace
