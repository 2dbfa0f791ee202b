// The direct mechanism end to end over TLS: bob at 127.0.0.1 is an
// `openssl s_server -Verify 1` or a `selfserv -r -r` presenting bob's
// certificate, a certificate for another name or one from the second
// authority; the connection comes up at level 6 with alice's certificate,
// or the attempt fails and bob's address is marked not accessible.
#include <gtest/gtest.h>
#include <prnetdb.h>

#include <string>

#include "DirectTestSupport.h"
#include "ListeningSocket.h"
#include "RuntimeTestSupport.h"
#include "TlsTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIInterfaceRequestor.h"
#include "ovITrustDomainManager.h"
#include "ovIPeerIdentification.h"
#include "ovModuleTestSupport.h"
#include "ovDeploymentSettings.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "ovNetworkErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::MakeHost;
using ovtest::MechanismListener;
using ovtest::Peer;
using ovtest::Snapshot;
using ovtest::TlsWorld;

class DirectTlsTest : public ovtest::NetworkFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TlsWorld::Get().Ready());
    ovtest::NetworkFixture::SetUp();
    // The network's trust domains vouch for the test PKI's users, as the
    // user's own domain does in the field.
    nsCOMPtr<ovITrustDomainManager> trust = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
    ASSERT_TRUE(trust);
    ASSERT_EQ(trust->AddTrustedCertificate(nsCString(TlsWorld::Get().Domain().c_str())), NS_OK);
  }
  ovIUserCredentials* Credentials() override { return TlsWorld::Get().Credentials(); }
  std::string Bob() const { return "bob@" + TlsWorld::Get().Domain(); }
  // Connects bob with the default configurator, which raises a connection
  // to an identified peer to level 6; the listener once told.
  nsCOMPtr<MechanismListener> Run(ovHostInfoStructureMutable* aBob) {
    nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("direct");
    nsCOMPtr<MechanismListener> listener = new MechanismListener();
    EXPECT_EQ(mechanism->Connect(mContext, nullptr, Snapshot(aBob), nullptr, 0, listener), NS_OK);
    EXPECT_TRUE(WaitForResult(listener, 60));
    return listener;
  }
  void ExpectLevel6WithBob(ovISocketWrapper* aConnection) {
    ASSERT_TRUE(aConnection);
    PRUint32 level = 0;
    aConnection->GetSecurityLevel(&level);
    EXPECT_EQ(level, 6u);
    nsCOMPtr<ovIPeerIdentification> peer;
    ASSERT_EQ(aConnection->GetPeerIdentification(getter_AddRefs(peer)), NS_OK);
    ASSERT_TRUE(peer);
    nsCString id;
    peer->GetPeerId(id);
    EXPECT_EQ(std::string(id.get()), Bob());
  }
};

TEST_F(DirectTlsTest, OpensslServerDemandingAlicesCertificate) {
  const std::string pki = TlsWorld::Get().Pki();
  struct Row {
    const char* mName;
    std::string mServerCert;
    bool mConnects;
    std::string mSslFailure;  // the SSL linker's result in the log
  } rows[] = {
      {"bob from the users' authority", "bob", true, ""},
      {"another name", "carol", false, "failed with 0x86680010"},
      {"another authority", "bob-other", false, "failed with 0x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    unsigned short port = ovtest::UnusedLoopbackPort();
    Peer server;
    server.Start("openssl s_server -accept " + std::to_string(port) + " -cert " + pki + "/" + row.mServerCert +
                     ".pem -key " + pki + "/" + row.mServerCert + ".key -CAfile " + pki +
                     "/trusted.pem -Verify 1 -verify_return_error",
                 pki + "/direct_s_server.out");
    ASSERT_TRUE(ovtest::WaitListening(port));
    nsCOMPtr<ovHostInfoStructureMutable> bob = MakeHost({Bob(), "127.0.0.1:" + std::to_string(port), true, "", false, false, true});
    size_t mark = LogMark();
    nsCOMPtr<MechanismListener> listener = Run(bob);
    if (row.mConnects) {
      ASSERT_EQ(listener->mStatus, NS_OK) << server.Output();
      ExpectLevel6WithBob(listener->mConnection);
      PRUint32 written = 0;
      EXPECT_EQ(listener->mConnection->Write("ping\n", 5, &written), NS_OK);
      EXPECT_TRUE(ovtest::WaitFor([&] { return server.Output().find("ping") != std::string::npos; },
                                  std::chrono::seconds(10)))
          << server.Output();
      // The server verified alice's certificate.
      EXPECT_NE(server.Output().find("alice@"), std::string::npos) << server.Output();
      EXPECT_TRUE(ovtest::GlobalAccessible(bob));
      listener->mConnection->Close();
    } else {
      EXPECT_EQ(listener->mStatus, NS_ERROR_FAILURE);
      EXPECT_FALSE(listener->mConnection);
      EXPECT_EQ(Logged(mark, "SSL direct connection attempt to " + Bob() + " " + row.mSslFailure).size(), 1u)
          << ovtest::ModuleEnvironment::Runtime().LogSince(mark);
      EXPECT_FALSE(ovtest::GlobalAccessible(bob));
    }
  }
}

TEST_F(DirectTlsTest, SelfservRequiringClientCertificate) {
  unsigned short port = ovtest::UnusedLoopbackPort();
  Peer server;
  server.Start("selfserv -d sql:" + TlsWorld::Get().PeerDb() + " -n bob -p " + std::to_string(port) +
                   " -r -r -V tls1.2:tls1.3 -v",
               TlsWorld::Get().Pki() + "/direct_selfserv.out");
  ASSERT_TRUE(ovtest::WaitListening(port));
  nsCOMPtr<ovHostInfoStructureMutable> bob = MakeHost({Bob(), "127.0.0.1:" + std::to_string(port), true, "", false, false, true});
  nsCOMPtr<MechanismListener> listener = Run(bob);
  ASSERT_EQ(listener->mStatus, NS_OK) << server.Output();
  ExpectLevel6WithBob(listener->mConnection);
  // selfserv answers a request only after it accepted alice's certificate
  // (under TLS 1.3 it checks it after our side finished).
  const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
  PRUint32 written = 0;
  EXPECT_EQ(listener->mConnection->Write(kRequest, sizeof(kRequest) - 1, &written), NS_OK);
  std::string answer;
  nsresult readStatus = NS_OK;
  EXPECT_TRUE(ovtest::WaitFor(
      [&] {
        char buffer[256];
        PRUint32 got = 0;
        readStatus = listener->mConnection->Read(buffer, sizeof(buffer), &got);
        if (NS_SUCCEEDED(readStatus)) answer.append(buffer, got);
        return !answer.empty() || (NS_FAILED(readStatus) && readStatus != NS_BASE_STREAM_WOULD_BLOCK);
      },
      std::chrono::seconds(10)));
  EXPECT_FALSE(answer.empty()) << "read ended with 0x" << std::hex << unsigned(readStatus) << "\n" << server.Output();
  listener->mConnection->Close();
}

// Two network contexts in one process, one trusting only the users'
// authority and one only the hubs': each accepts exactly the clients of
// its own authority, whichever of them started last, since each secures
// its connections with its own TLS environment.
TEST_F(DirectTlsTest, TwoContextsInOneProcessEachTrustOnlyTheirOwnAuthority) {
  nsCOMPtr<ovNetworkContext> hubs = new ovNetworkContext();
  ASSERT_EQ(hubs->Init(Credentials(), 36000), NS_OK);
  nsCOMPtr<ovITrustDomainManager> usersTrust = do_GetInterface(static_cast<ovINetworkContext*>(mContext));
  nsCOMPtr<ovITrustDomainManager> hubsTrust = do_GetInterface(static_cast<ovINetworkContext*>(hubs));
  ASSERT_TRUE(usersTrust && hubsTrust);
  ASSERT_NE(usersTrust, hubsTrust);
  ASSERT_EQ(usersTrust->RemoveTrustedCertificate(nsCString(OV_HUBS_DOMAIN)), NS_OK);
  while (NS_SUCCEEDED(hubsTrust->RemoveTrustedCertificate(nsCString(TlsWorld::Get().Domain().c_str())))) {
  }
  nsCOMPtr<ovPollingSocketService> service = new ovPollingSocketService();
  const std::string pki = TlsWorld::Get().Pki();
  struct Case {
    const char* context;
    ovINetworkContext* which;
    const char* client;
    const char* id;  // null: refused
  } kCases[] = {
      {"users", mContext, "bob", "bob@" OV_USERS_DOMAIN},
      {"users", mContext, "hub1", nullptr},
      {"hubs", hubs, "hub1", "hub1@" OV_HUBS_DOMAIN},
      {"hubs", hubs, "bob", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.client) + " at the " + c.context + " context");
    PRFileDesc* listening = PR_NewTCPSocket();
    PRNetAddr addr;
    PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
    ASSERT_EQ(PR_Bind(listening, &addr), PR_SUCCESS);
    ASSERT_EQ(PR_Listen(listening, 4), PR_SUCCESS);
    ASSERT_EQ(PR_GetSockName(listening, &addr), PR_SUCCESS);
    Peer client;
    client.Start("printf 'hello\\n' | openssl s_client -connect 127.0.0.1:" + std::to_string(PR_ntohs(addr.inet.port)) +
                     " -ign_eof -cert " + pki + "/" + c.client + ".pem -key " + pki + "/" + c.client + ".key",
                 pki + "/two-contexts.out");
    PRFileDesc* accepted = PR_Accept(listening, nullptr, PR_SecondsToInterval(20));
    PR_Close(listening);
    ASSERT_TRUE(accepted);
    nsCOMPtr<ovFileDescWrapper> connection = new ovFileDescWrapper();
    ASSERT_EQ(connection->InitWithService(accepted, service), NS_OK);
    ASSERT_EQ(connection->SetSSL(c.which), NS_OK);
    std::string read;
    nsresult rv = ovtest::ReadUntil(connection, "hello", &read);
    if (c.id) {
      ASSERT_EQ(rv, NS_OK) << client.Output();
      nsCOMPtr<ovIPeerIdentification> peer;
      ASSERT_EQ(connection->GetPeerIdentification(getter_AddRefs(peer)), NS_OK);
      nsCString id;
      peer->GetPeerId(id);
      EXPECT_EQ(std::string(id.get()), c.id);
    } else {
      EXPECT_TRUE(NS_FAILED(rv)) << read;
    }
    connection->Close();
  }
  service->Shutdown();
  hubs->Close();
}

// Without the peer's identification the default configurator leaves the
// connection as it is: plain TCP, reported at once.
TEST_F(DirectTlsTest, APeerWithoutIdentificationStaysPlain) {
  ovtest::LoopbackServer server;
  nsCOMPtr<ovHostInfoStructureMutable> bob = MakeHost({Bob(), "127.0.0.1:" + std::to_string(server.Port()), true});
  nsCOMPtr<MechanismListener> listener = Run(bob);
  ASSERT_EQ(listener->mStatus, NS_OK);
  ASSERT_TRUE(listener->mConnection);
  PRUint32 level = 7;
  listener->mConnection->GetSecurityLevel(&level);
  EXPECT_EQ(level, 0u);
  listener->mConnection->Close();
}

}  // namespace
