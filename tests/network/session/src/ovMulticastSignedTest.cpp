// The multicast road with the real packet signer: envelopes signed as the
// user (a certificate made by certutil in the profile's NSS database, its
// authority trusted by the network context's trust domains) reach the
// multicast service, whose receiver verifies them with the signer and
// delivers the payload as from the certificate's common name.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ContextDouble.h"
#include "CryptoTestSupport.h"
#include "RuntimeTestSupport.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/session/src/ovMulticastService.h"
#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIVariant.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovIMulticastSender.h"
#include "ovINetworkContext.h"
#include "ovIPrivateKey.h"
#include "ovISessionService.h"
#include "ovIUserCredentials.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovIXmlPacketSigner.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// This one string is the certificate's nickname and common name, the user id in the credentials
// and the To of each envelope. The tests expect it back as the sender's peer id, so these uses
// must stay equal.
const std::string kAlice = "alice@" OV_USERS_DOMAIN;

// Stands in for a namespace service on "urn:chat". The fixture registers the same object as
// service and as packet listener, so the lifecycle methods can do nothing and the record in mGot
// is all that the tests look at.
class Chat final : public ovINetworkService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral("urn:chat");
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Adds one "peer: text" entry per packet. A missing identification or Text property leaves its
  // half empty but the entry is still made, so a wrongly delivered packet shows up in the
  // comparison instead of vanishing.
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) override {
    nsCString peer, text;
    if (aPeer) aPeer->GetPeerId(peer);
    nsCOMPtr<nsIVariant> value;
    if (NS_SUCCEEDED(aPacket->GetProperty(nsCString("Text"), getter_AddRefs(value))) && value) {
      value->GetAsAUTF8String(text);
    }
    mGot.push_back(std::string(peer.get()) + ": " + text.get());
    return NS_OK;
  }
  std::vector<std::string> mGot;

 private:
  ~Chat() = default;
};
NS_IMPL_ISUPPORTS(Chat, ovINetworkService, ovIPacketReceiveListener)

class MulticastSigned : public ::testing::Test {
 protected:
  // Prepares what the tests of the suite share. The database is filled with certificates before
  // the security service is asked for below, and the credentials come last because they name a
  // user whose certificate must exist. A failed ASSERT returns from here at once and leaves the
  // later statics null, which the teardown allows for.
  static void SetUpTestSuite() {
    const std::string profile = ovtest::ModuleEnvironment::Runtime().Profile();
    const std::string tools = profile + "/multicast-tools";
    std::filesystem::create_directories(tools);
    ovtest::CertTool tool{tools, "sql:" + profile};
    // Creates the database in the profile with an empty password, so no later step has to prompt
    // for one. CertTool was given the same "sql:" location and works on this database.
    ovtest::CommandResult r = ovtest::RunCommand("certutil -N --empty-password -d sql:" + profile);
    ASSERT_EQ(r.status, 0) << r.output;
    // The authority comes first: the user's certificate on the next line names it as its issuer by
    // this nickname.
    tool.MakeAuthority(OV_USERS_DOMAIN, "CN=Ovelandi Users,O=Ovelandi");
    tool.MakeIssued(kAlice, "CN=" + kAlice, OV_USERS_DOMAIN);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    // The queue comes back through a raw out-parameter with a reference that this fixture owns.
    // TearDownTestSuite gives it back.
    ASSERT_EQ(queues->GetThreadEventQueue(NS_CURRENT_THREAD, &sQueue), NS_OK);
    nsresult rv;
    sPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    sNetwork = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(sNetwork);
    ASSERT_EQ(sNetwork->Init(nullptr, 35996), NS_OK);
    nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    ASSERT_EQ(own->InitFromNickname(nsCString(kAlice.c_str())), NS_OK);
    nsCOMPtr<ovIPrivateKey> key;
    // The key is reached through the certificate and then given the user's id as its nickname, so
    // certificate, key and credentials all go by one name.
    ASSERT_EQ(own->GetPrivateKey(getter_AddRefs(key)), NS_OK);
    ASSERT_EQ(key->SetNickname(nsCString(kAlice.c_str())), NS_OK);
    nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
    ASSERT_TRUE(credentials);
    ASSERT_EQ(credentials->Init(nsCString(kAlice.c_str()), nsCString(OV_USERS_DOMAIN)), NS_OK);
  }
  // Closes the network context before dropping the reference to it, and releases the queue last.
  // The null checks cover a suite setup that stopped half way.
  static void TearDownTestSuite() {
    if (sNetwork) sNetwork->Close();
    sNetwork = nullptr;
    sPsm = nullptr;
    NS_IF_RELEASE(sQueue);
  }
  // Builds a fresh context, session service, dispatcher and multicast service for each test. The
  // multicast service receives nothing but the context, so the session service and dispatcher are
  // registered there before its Init.
  void SetUp() override {
    mContext = new sessiontest::ContextDouble(sQueue);
    mSessions = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
    ASSERT_EQ(mSessions->Init(mContext), NS_OK);
    mDispatcher = new ovNamespacePacketDispatcher();
    ASSERT_EQ(mDispatcher->Init(mContext, mSessions), NS_OK);
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), mSessions), NS_OK);
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovINamespacePacketDispatcher),
                                         static_cast<ovINamespacePacketDispatcher*>(mDispatcher)),
              NS_OK);
    ASSERT_EQ(mDispatcher->RegisterNamespace(nsCString("urn:chat"), mChat, mChat, nullptr), NS_OK);
    mService = new ovMulticastService();
    ASSERT_EQ(mService->Init(mContext), NS_OK);
  }
  void TearDown() override {
    mSessions->Shutdown();
    mDispatcher->Shutdown();
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    mContext->UnregisterInterface(NS_GET_IID(ovINamespacePacketDispatcher));
  }
  // Makes a "say" packet with the Text property that Chat reads. The checks are EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  static nsCOMPtr<ovIXmlPacket> Payload(const char* aText) {
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    EXPECT_EQ(packet->Init(nsCString("urn:chat"), nsCString("say")), NS_OK);
    nsCOMPtr<nsIWritableVariant> value = new nsVariant();
    value->SetAsAUTF8String(nsCString(aText));
    EXPECT_EQ(packet->SetProperty(nsCString("Text"), value), NS_OK);
    return packet;
  }
  // An envelope for the user, signed by the packet signer as the sender does.
  static nsCOMPtr<ovIXmlPacket> Signed(ovIXmlPacket* aPayload) {
    nsCOMPtr<ovIXmlPacket> envelope = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    EXPECT_EQ(envelope->Init(nsCString(OV_MULTICAST_NAMESPACE), nsCString(OV_MULTICAST_DATAGRAM)), NS_OK);
    nsCOMPtr<ovIXmlChildList> children;
    EXPECT_EQ(envelope->GetChildren(getter_AddRefs(children)), NS_OK);
    EXPECT_EQ(children->Add(aPayload), NS_OK);
    nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID);
    EXPECT_TRUE(signer);
    // The signer reads the payload and writes its results into the envelope, where the test later
    // finds SignatureValue. To is set only afterwards, so the signature cannot depend on the
    // recipient.
    EXPECT_EQ(signer->SignPacket(aPayload, envelope), NS_OK);
    nsCOMPtr<nsIWritableVariant> to = new nsVariant();
    to->SetAsAUTF8String(nsCString(kAlice.c_str()));
    EXPECT_EQ(envelope->SetProperty(nsCString("To"), to), NS_OK);
    return envelope;
  }
  // Hands the envelope to the service as a hub's session would and lets
  // the verification's posted completion run. The envelope is answered as
  // posted: its acknowledgement follows the check.
  std::vector<std::string> Receive(ovIXmlPacket* aEnvelope) {
    // Emptied first, so that the result holds just what this one envelope caused, even when the
    // same envelope is handed in twice.
    mChat->mGot.clear();
    // The carrying session belongs to "hub", while the expected entries name alice. A delivery
    // that took its peer from the session instead of the signature would therefore fail the
    // comparison.
    nsCOMPtr<ovIPeerIdentification> hub = new ovPeerIdentification(nsCString("hub"), nullptr);
    EXPECT_EQ(mService->OnPacketReceived(nullptr, aEnvelope, hub), OV_SUCCESS_PACKET_POSTED);
    EXPECT_TRUE(mChat->mGot.empty()) << "the outcome comes later, never inside the call";
    // The certificate is in the local store: the completion was posted
    // inside the call, so it runs before an event posted now.
    bool marker = false;
    // Events run in the order they were posted, so once the marker is set the completion has run
    // too. An empty result then means that the payload was dropped, not that it was read too
    // early. Ten seconds is just the limit for a stuck queue.
    EXPECT_EQ(ovtest::PostTo(sQueue, [&marker] { marker = true; }), NS_OK);
    EXPECT_TRUE(ovtest::PumpQueueUntil(sQueue, [&marker] { return marker; }, std::chrono::seconds(10)));
    return mChat->mGot;
  }

  // The statics live as long as the suite, the members below for one test, as gtest makes a new
  // fixture object each time. Members are destroyed in reverse order, so the multicast service is
  // released before the dispatcher, sessions and context it was built on.
  static nsIEventQueue* sQueue;
  static nsCOMPtr<nsISupports> sPsm;
  static nsCOMPtr<ovINetworkContext> sNetwork;
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<ovISessionService> mSessions;
  nsCOMPtr<ovNamespacePacketDispatcher> mDispatcher;
  nsCOMPtr<Chat> mChat = new Chat();
  nsCOMPtr<ovMulticastService> mService;
};

nsIEventQueue* MulticastSigned::sQueue = nullptr;
nsCOMPtr<nsISupports> MulticastSigned::sPsm;
nsCOMPtr<ovINetworkContext> MulticastSigned::sNetwork;

// The accepted envelope comes first as the control: it shows that certificate, trust and delivery
// work, so that the empty results after it can be put down to the alteration made in each case.
TEST_F(MulticastSigned, OnlyAPayloadWhoseSignatureVerifiesIsDeliveredAsFromItsSigner) {
  nsCOMPtr<ovIXmlPacket> payload = Payload("hello");
  nsCOMPtr<ovIXmlPacket> envelope = Signed(payload);
  EXPECT_EQ(Receive(envelope), std::vector<std::string>{kAlice + ": hello"});
  // Receive still expects the "posted" answer for the copy. The drop is therefore silent towards
  // the session and shows only in the empty record.
  EXPECT_TRUE(Receive(envelope).empty()) << "a copy of it is not delivered again";

  // The payload changed after signing: its copy no longer matches.
  nsCOMPtr<ovIXmlPacket> changed = Signed(Payload("hello"));
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(changed->GetChildren(getter_AddRefs(children)), NS_OK);
  nsCOMPtr<ovIXmlDocument> first;
  // The change is made on the child found inside the envelope, because that is what the receiver
  // checks. Text goes from "hello" to "goodbye" while SignatureValue stays the one made for
  // "hello".
  ASSERT_EQ(children->GetFirst(nsCString("urn:chat"), nsCString("say"), getter_AddRefs(first)), NS_OK);
  nsCOMPtr<nsIWritableVariant> value = new nsVariant();
  value->SetAsAUTF8String(nsCString("goodbye"));
  ASSERT_EQ(first->SetProperty(nsCString("Text"), value), NS_OK);
  EXPECT_TRUE(Receive(changed).empty());

  // Another envelope's signature over another payload.
  nsCOMPtr<ovIXmlPacket> other = Signed(Payload("other"));
  nsCOMPtr<nsIVariant> signature;
  ASSERT_EQ(other->GetProperty(nsCString("SignatureValue"), getter_AddRefs(signature)), NS_OK);
  nsCOMPtr<ovIXmlPacket> swapped = Signed(Payload("hello"));
  // The replacement is a genuine signature by the same user, but over "other" instead of "hello".
  // Being well formed and from a known signer is thus not enough; it has to fit the payload beside
  // it.
  ASSERT_EQ(swapped->SetProperty(nsCString("SignatureValue"), signature), NS_OK);
  EXPECT_TRUE(Receive(swapped).empty());
}

}  // namespace
