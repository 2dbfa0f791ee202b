// TLS on the shared port (a free one here), brought up by the TCP start-up
// on a real network context for alice: OpenSSL and NSS clients presenting bob's
// certificate complete the handshake, after which the decrypted stream is
// recognised again and, as nothing takes "hello", the connection is
// closed; a certificate from the second authority is refused.
#include <gtest/gtest.h>
#include <prio.h>
#include <prnetdb.h>

#include <string>

#include "ListeningSocket.h"
#include "RuntimeTestSupport.h"
#include "TlsTestSupport.h"
#include "network/context/src/ovNetworkContext.h"
#include "nsCOMPtr.h"
#include "nsIEventQueueService.h"
#include "nsIObserver.h"
#include "nsServiceManagerUtils.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::Peer;
using ovtest::TlsWorld;

void PumpMain() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> main;
  queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
  if (main) main->ProcessPendingEvents();
}

class TlsSharedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TlsWorld::Get().Ready());
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> main;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(main));
    if (!main) queues->CreateThreadEventQueue();
    mStartup = do_GetService("@ovelandi/tcp/startup;1");
    ASSERT_TRUE(mStartup);
    ASSERT_EQ(mStartup->Observe(nullptr, "xpcom-startup", nullptr), NS_OK);
    mContext = new ovNetworkContext();
  }
  void TearDown() override {
    if (!mContext) return;
    PRInt32 state = 0;
    mContext->GetRunState(&state);
    if (state != OV_RUNSTATE_UNINITIALIZED) mContext->Close();
    if (mStartup) mStartup->Observe(nullptr, "xpcom-shutdown", nullptr);
  }
  nsCOMPtr<nsIObserver> mStartup;
  nsCOMPtr<ovNetworkContext> mContext;
};

TEST_F(TlsSharedPortTest, ClientsCompleteTheHandshakeOrAreRefused) {
  // A port of its own: connections the server closes leave it in
  // TIME_WAIT, which would keep the start-up test from taking 36000.
  ASSERT_EQ(mContext->Init(TlsWorld::Get().Credentials(), ovtest::UnusedLoopbackPort()), NS_OK);
  ASSERT_EQ(mContext->SetWorkOnline(PR_TRUE), NS_OK);
  ASSERT_EQ(mContext->Observe(nullptr, "ovelandi-post-startup", nullptr), NS_OK);
  PRInt32 port = 0;
  ASSERT_TRUE(ovtest::WaitFor([&] {
    PumpMain();
    mContext->GetPort(&port);
    return port > 0 && ovtest::WaitListening(PRUint16(port), 1);
  }));

  const std::string pki = TlsWorld::Get().Pki();
  const std::string target = "127.0.0.1:" + std::to_string(port);
  const std::string openssl = "openssl s_client -connect " + target + " -CAfile " + pki + "/trusted.pem -ign_eof";
  const std::string asBob = " -cert " + pki + "/bob.pem -key " + pki + "/bob.key";
  struct Row {
    const char* mName;
    std::string mCommand;
    const char* mFinished;  // the client's line for a finished handshake; null: refused
    const char* mEnd;       // what it prints when the server ends the connection
  } rows[] = {
      {"openssl", openssl + asBob, "New, TLSv1.3", "\nclosed"},
      {"openssl -tls1_2", openssl + " -tls1_2" + asBob, "Protocol  : TLSv1.2", "\nclosed"},
      {"tstclnt", "tstclnt -h 127.0.0.1 -p " + std::to_string(port) + " -d sql:" + TlsWorld::Get().PeerDb() +
                      " -n bob -V tls1.2:tls1.3 -o -v",
       "SSL version 3.4", "Read from server 0 bytes"},
      {"openssl, bob from the other authority",
       openssl + " -cert " + pki + "/bob-other.pem -key " + pki + "/bob-other.key", nullptr, "alert unknown ca"},
  };
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mName);
    Peer client;
    // A file per client: the last one's text must not answer for this one.
    client.Start("sh -c '(sleep 0.5; echo hello; sleep 30)' | " + row.mCommand,
                 pki + "/shared-client-" + std::to_string(++index) + ".out");
    // The server ends the connection either way: after the handshake
    // because nothing takes "hello", or during it.
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
      PumpMain();
      ended = client.Output().find(row.mEnd) != std::string::npos;
      if (!ended) PR_Sleep(PR_MillisecondsToInterval(50));
    }
    std::string output = client.Output();
    EXPECT_TRUE(ended) << output;
    if (row.mFinished) {
      EXPECT_NE(output.find(row.mFinished), std::string::npos) << output;
      EXPECT_EQ(output.find("alert"), std::string::npos) << output;
    }
    client.Stop();
  }
  ASSERT_EQ(mContext->SetWorkOnline(PR_FALSE), NS_OK);
  PumpMain();
  ASSERT_EQ(mContext->Close(), NS_OK);
}

}  // namespace
