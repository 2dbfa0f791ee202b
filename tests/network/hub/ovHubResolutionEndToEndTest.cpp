// The road of a connection to a peer named by identity: the host
// information service asks the stand-in hub through the resolver client,
// and the connection manager reaches the address of the answer, an openssl
// s_server presenting bob's certificate of the test PKI, at level 6.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "HubTestSupport.h"
#include "ListeningSocket.h"
#include "PrivateNetwork.h"
#include "RuntimeTestSupport.h"
#include "TlsTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "ovDeploymentSettings.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovICertificate.h"
#include "ovIConnectionManager.h"
#include "ovIConnectionMechanism.h"
#include "ovIHostInfoStructure.h"
#include "ovIPeerIdentification.h"
#include "ovISocketWrapper.h"
#include "ovITrustDomainManager.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::HisAt;
using ovtest::HubEnvironment;
using ovtest::StandinHub;
using ovtest::TlsWorld;
using ovtest::WaitFor;

const char kHub[] = OV_BUILTIN_HUB_IDENTITY;

// Keeps the outcome of one Connect for the test thread to poll. The counter tells that a result
// came, and the status and connection are read after it.
class ConnectListener final : public ovIConnectionMechanismListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  std::atomic<int> mCalls{0};
  std::atomic<nsresult> mStatus{NS_OK};
  // Hands out a strong reference taken under the lock, so the caller's connection stays alive even
  // if another result replaces the member.
  nsCOMPtr<ovISocketWrapper> Connection() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mConnection;
  }

 private:
  ~ConnectListener() = default;
  std::mutex mMutex;
  nsCOMPtr<ovISocketWrapper> mConnection;
};
NS_IMPL_ISUPPORTS(ConnectListener, ovIConnectionMechanismListener)
NS_IMETHODIMP ConnectListener::OnMechanismResult(ovIConnectionMechanism*, nsresult aStatus,
                                                 ovISocketWrapper* aWrapper) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mConnection = aWrapper;
  }
  mStatus.store(aStatus);
  // Counted last: a test that sees 1 here also sees the connection and the status stored above.
  // Counting first would let it read the initial NS_OK and a null connection.
  ++mCalls;
  return NS_OK;
}

class HubResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TlsWorld::Get().Ready());
    // The credentials take effect only on the first Get of the process; later calls return the
    // environment as it already runs.
    mEnvironment = &HubEnvironment::Get(TlsWorld::Get().Credentials());
    if (!mEnvironment->RealService()) GTEST_SKIP() << "needs the host information service";
    nsCOMPtr<ovITrustDomainManager> trust = do_GetInterface(mEnvironment->Context());
    ASSERT_TRUE(trust);
    trust->AddTrustedCertificate(nsCString(TlsWorld::Get().Domain().c_str()));
    mHub = std::make_unique<StandinHub>();
    // The port stays 0 until the hub process is up, so this stops the test before a useless
    // address is cached.
    ASSERT_NE(mHub->Port(), 0);
    mEnvironment->HubAt(kHub, mHub->Port());
    // Drops a registration an earlier test may have left. The result is ignored, since usually
    // there is none; the registration that follows must succeed.
    mEnvironment->HostInfo()->UnregisterResolver(kHub);
    ASSERT_EQ(mEnvironment->HostInfo()->RegisterResolver(kHub), NS_OK);
    mManager = do_GetInterface(mEnvironment->Context());
    ASSERT_TRUE(mManager);
  }
  void TearDown() override {
    // Google Test runs TearDown after a skip or a fatal failure in SetUp too, so the environment
    // may still be null or lack the real service.
    if (!mEnvironment || !mEnvironment->RealService()) return;
    mEnvironment->HostInfo()->UnregisterResolver(kHub);
    mEnvironment->Forget(kHub);
  }
  // An unresolved cached structure of aPeer, preferring aMechanism.
  void CacheUnresolved(const std::string& aPeer, const char* aMechanism) {
    mEnvironment->Forget(aPeer.c_str());
    nsCOMPtr<ovIHostInfoStructureMutable> view;
    ASSERT_EQ(mEnvironment->HostInfo()->EditHostInfoStructure(aPeer.c_str(), getter_AddRefs(view)), NS_OK);
    // Without a mechanism the entry has no preference, which is what makes a request depend on
    // this host's setup.
    if (aMechanism) {
      EXPECT_EQ(view->SetPreferredMechanism(aMechanism), NS_OK);
    }
    EXPECT_EQ(view->SetUnresolved(PR_TRUE), NS_OK);
  }

  HubEnvironment* mEnvironment = nullptr;
  // A new hub for each test, so its log holds only that test's queries. It outlives TearDown,
  // where the resolver is unregistered.
  std::unique_ptr<StandinHub> mHub;
  nsCOMPtr<ovIConnectionManager> mManager;
};

TEST_F(HubResolutionTest, BobResolvedThroughTheHubIsReachedAtLevel6) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  const std::string bob = "bob@" + TlsWorld::Get().Domain();
  const std::string pki = TlsWorld::Get().Pki();
  unsigned short port = ovtest::UnusedLoopbackPort();
  ovtest::Peer server;
  // With -Verify and -verify_return_error the server demands a client certificate and breaks off
  // the handshake if it does not verify, so a connection proves both sides were authenticated.
  server.Start("openssl s_server -accept " + std::to_string(port) + " -cert " + pki + "/bob.pem -key " + pki +
                   "/bob.key -CAfile " + pki + "/trusted.pem -Verify 1 -verify_return_error",
               pki + "/hub_s_server.out");
  // The server starts as a separate process; connecting before it listens would be refused.
  ASSERT_TRUE(ovtest::WaitListening(port));
  mHub->Script("{\"resolve\": {\"" + bob + "\": {\"RV\": 0, \"H\": " + HisAt("127.0.0.1:" + std::to_string(port)) +
               "}}}");
  CacheUnresolved(bob, "direct");
  nsCOMPtr<ConnectListener> listener = new ConnectListener();
  ASSERT_EQ(mManager->Connect(bob.c_str(), nullptr, 0, listener, nullptr), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return listener->mCalls.load() == 1; }, std::chrono::seconds(60)));
  ASSERT_EQ(listener->mStatus.load(), NS_OK);
  nsCOMPtr<ovISocketWrapper> connection = listener->Connection();
  ASSERT_TRUE(connection);
  // Starts at 0 so that a getter that fails cannot pass for level 6.
  PRUint32 level = 0;
  connection->GetSecurityLevel(&level);
  EXPECT_EQ(level, 6u);
  nsCOMPtr<ovIPeerIdentification> peer;
  ASSERT_EQ(connection->GetPeerIdentification(getter_AddRefs(peer)), NS_OK);
  ASSERT_TRUE(peer);
  nsCString id;
  peer->GetPeerId(id);
  EXPECT_EQ(std::string(id.get()), bob);
  // One query went to the hub, and the answer is cached.
  EXPECT_EQ(mHub->Logged("\"packet\": {\"A\": \"Q\", \"Q\": \"" + bob + "\"}").size(), 1u);
  nsCOMPtr<ovIHostInfoStructure> cached;
  ASSERT_EQ(mEnvironment->HostInfo()->GetCachedHostInfoStructure(bob.c_str(), getter_AddRefs(cached)), NS_OK);
  PRBool unresolved = PR_TRUE;
  cached->GetUnresolved(&unresolved);
  EXPECT_FALSE(unresolved);
  connection->Close();
}

TEST_F(HubResolutionTest, WithoutPreferenceTheRequestWaitsForThisHostsSetup) {
  const std::string carol = "carol@" + TlsWorld::Get().Domain();
  // A closed port on loopback: the attempt fails the same way on every
  // machine, where an outside address gets whatever its network answers.
  const std::string closed = "127.0.0.1:" + std::to_string(ovtest::UnusedLoopbackPort());
  mHub->Script("{\"resolve\": {\"" + carol + "\": {\"RV\": 0, \"H\": " + HisAt(closed) + "}}}");
  CacheUnresolved(carol, nullptr);
  // The context is shared, so a setup left by another test would let the request go on at once.
  mEnvironment->Context()->SetThisHostSetup(nullptr);
  nsCOMPtr<ConnectListener> listener = new ConnectListener();
  ASSERT_EQ(mManager->Connect(carol.c_str(), nullptr, 0, listener, nullptr), NS_OK);
  ASSERT_TRUE(mHub->WaitLogged("\"Q\": \"" + carol + "\""));
  // Resolved, then waiting: nothing ends it until this host's setup exists.
  ASSERT_TRUE(WaitFor([&] {
    nsCOMPtr<ovIHostInfoStructure> cached;
    PRBool unresolved = PR_TRUE;
    return NS_SUCCEEDED(mEnvironment->HostInfo()->GetCachedHostInfoStructure(carol.c_str(), getter_AddRefs(cached))) &&
           NS_SUCCEEDED(cached->GetUnresolved(&unresolved)) && !unresolved;
  }));
  // Passes by timing out: 300 ms without a call shows the resolved request is being held, not
  // failed.
  EXPECT_FALSE(WaitFor([&] { return listener->mCalls.load() > 0; }, std::chrono::milliseconds(300)));
  nsCOMPtr<ovHostInfoStructureMutable> setup =
      new ovHostInfoStructureMutable(nullptr, nsCString(("alice@" + TlsWorld::Get().Domain()).c_str()));
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  ASSERT_EQ(setup->GetHostInfoStructure(getter_AddRefs(snapshot)), NS_OK);
  // Releases the held request, which then tries the closed port and ends with the error checked
  // below.
  ASSERT_EQ(mEnvironment->Context()->SetThisHostSetup(snapshot), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return listener->mCalls.load() == 1; }, std::chrono::seconds(60)));
  EXPECT_EQ(listener->mStatus.load(), OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE);
  mEnvironment->Context()->SetThisHostSetup(nullptr);
}

// A peer's host information dictionary carries any certificate it likes:
// it becomes the identification of the host only when the authority of the
// id's own domain issued it, so the hubs' authority names no user.
TEST_F(HubResolutionTest, DictionaryCertificateNamesOnlyIdsOfItsAuthoritysDomain) {
  const std::string users = TlsWorld::Get().Domain();
  const std::string pki = TlsWorld::Get().Pki();
  const struct {
    std::string peer;
    const char* pem;
    // Whether the dictionary's certificate replaces the identification set beforehand. For alice's
    // id, "alice" gives true and "alice-hubs" false: the same user, but another issuer.
    bool taken;
  } cases[] = {
      {"alice@" + users, "alice", true},
      {"hub1@" OV_HUBS_DOMAIN, "hub1", true},
      {"alice@" + users, "alice-hubs", false},
      {"bob@" + users, "bob-hubs", false},
      {"bob@" + users, "bob-other", false},
      // Of the users' authority, but naming someone else.
      {"bob@" + users, "alice", false},
  };
  for (const auto& c : cases) {
    const std::string der = pki + "/" + c.pem + ".der";
    ASSERT_EQ(ovtest::Shell("openssl x509 -in " + pki + "/" + c.pem + ".pem -outform DER -out " + der), 0) << c.pem;
    const std::string bytes = ovtest::ReadFile(der);
    ASSERT_FALSE(bytes.empty()) << der;
    nsCOMPtr<nsIStorageStream> storage;
    ASSERT_EQ(NS_NewStorageStream(1024, PR_UINT32_MAX, getter_AddRefs(storage)), NS_OK);
    nsCOMPtr<nsIOutputStream> out;
    storage->GetOutputStream(0, getter_AddRefs(out));
    PRUint32 written = 0;
    ASSERT_EQ(out->Write(bytes.data(), PRUint32(bytes.size()), &written), NS_OK);
    out->Close();
    nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID);
    ASSERT_TRUE(dictionary);
    ASSERT_EQ(dictionary->SetBinary(nsCString("Cert"), storage), NS_OK);
    ASSERT_EQ(dictionary->SetString(nsCString("GlobalAddress"), nsCString("192.0.2.7:36000")), NS_OK);
    nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary);

    mEnvironment->Forget(c.peer.c_str());
    // An identification with an id and no certificate, the baseline that a refused certificate
    // must leave in place.
    nsCOMPtr<ovIPeerIdentification> before = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    ASSERT_TRUE(before);
    before->SetPeerId(nsCString(c.peer.c_str()));
    {
      nsCOMPtr<ovIHostInfoStructureMutable> view;
      ASSERT_EQ(mEnvironment->HostInfo()->EditHostInfoStructure(c.peer.c_str(), getter_AddRefs(view)), NS_OK);
      ASSERT_TRUE(view);
      ASSERT_EQ(view->SetPeerIdentification(before), NS_OK);
      // Succeeds for refused certificates too: the dictionary is still read, and only the
      // identification shows the refusal.
      ASSERT_EQ(view->Deserialize(readable), NS_OK) << c.pem;
    }
    nsCOMPtr<ovIHostInfoStructure> cached;
    ASSERT_EQ(mEnvironment->HostInfo()->GetCachedHostInfoStructure(c.peer.c_str(), getter_AddRefs(cached)), NS_OK);
    nsCOMPtr<ovIPeerIdentification> after;
    ASSERT_EQ(cached->GetPeerIdentification(getter_AddRefs(after)), NS_OK);
    ASSERT_TRUE(after);
    // Compares objects, not contents: a taken certificate brings a new identification, a refused
    // one leaves the very object set before.
    EXPECT_EQ(after.get() != before.get(), c.taken) << c.pem << " for " << c.peer;
    nsCOMPtr<ovICertificate> certificate;
    nsresult rv = after->GetCertificate(getter_AddRefs(certificate));
    if (c.taken) {
      ASSERT_EQ(rv, NS_OK) << c.pem;
      nsCString name;
      certificate->GetCommonName(name);
      EXPECT_EQ(std::string(name.get()), c.peer);
    } else {
      // The baseline is still there, and it never had a certificate to give.
      EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE) << c.pem << " for " << c.peer;
    }
    // Several cases use the same id, so the next one must not find this identification in the
    // cache.
    mEnvironment->Forget(c.peer.c_str());
  }
}

}  // namespace
