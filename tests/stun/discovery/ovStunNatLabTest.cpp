// NAT discovery through a router in network namespaces (nat_lab.sh):
// coturn on two addresses behind it, the router's translation and
// filtering set by nftables. The test thread enters the client's namespace
// for the run, so the discovery thread and its socket live there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nss.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "NamespaceLab.h"
#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetworkContext.h"
#include "ovModuleTestSupport.h"
#include "stun/discovery/ovStunClientService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

const std::string kLab = OV_SOURCE_DIR "/tests/stun/discovery/nat_lab.sh";

using ovtest::Child;
using ovtest::InNamespace;
using ovtest::NamespaceRefusal;
using ovtest::Shell;

// Shares the host double and the preference for plain types among its tests. Service, context and
// callback are made anew for each router mode inside the test.
class StunNatLabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NSS_IsInitialized()) {
      ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
    }
    sThisHost = new ovtest::ThisHostDouble;
    NS_ADDREF(sThisHost);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, sThisHost);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->CreateThreadEventQueue();
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    // Set for the whole suite because coturn answers plain types only; TearDownTestSuite clears it
    // again for whatever runs later in the process.
    prefs->SetBoolPref(OV_STUN_PLAIN_TYPES_PREF, PR_TRUE);
  }
  static void TearDownTestSuite() {
    nsCOMPtr<nsIPrefBranch> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    prefs->ClearUserPref(OV_STUN_PLAIN_TYPES_PREF);
    NS_RELEASE(sThisHost);
  }

  static inline ovtest::ThisHostDouble* sThisHost = nullptr;
};

// For each router mode this builds the lab, starts coturn in the server's namespace, runs
// discovery from the client's, and compares the NAT type and global address found.
TEST_F(StunNatLabTest, RouterBehavioursGiveTheirNatTypes) {
  std::string refusal = NamespaceRefusal();
  if (!refusal.empty()) GTEST_SKIP() << "cannot create network namespaces: " << refusal;

  // The address alone does not tell the modes apart: "static", "static-addr" and "static-port" all
  // keep port 35000 and differ in type. "filtered" shows an address other than the router's that
  // is still hidden.
  const struct {
    const char* mode;
    PRUint16 nat;
    const char* global;  // empty: the router's address with any port
  } cases[] = {
      {"static", 2, "203.0.113.1:35000 hidden"},
      {"static-addr", 3, "203.0.113.1:35000 hidden"},
      {"static-port", 4, "203.0.113.1:35000 hidden"},
      {"masquerade", 4, "203.0.113.1:35000 hidden"},
      {"random", 6, ""},
      {"filtered", 5, "10.77.0.2:35000 hidden"},
  };
  // Keeps the namespace names of concurrent runs apart and short: process 123456 uses ovs3456 and
  // ovc3456.
  const std::string suffix = std::to_string(getpid() % 10000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Declared before the lab goes up, so that a failed ASSERT, which returns from the test, still
    // takes down a half-built lab.
    struct LabDown {
      std::string command;
      ~LabDown() { Shell(command); }
    } down{kLab + " down " + suffix};
    int status = 0;
    std::string out = Shell(kLab + " up " + suffix + " " + c.mode, &status);
    ASSERT_EQ(status, 0) << out;
    {
      std::vector<std::string> command = {"ip", "netns", "exec", "ovs" + suffix};
      for (const std::string& word : ovtest::CoturnCommand("203.0.113.10", "203.0.113.11")) command.push_back(word);
      // Lives in the inner block, so the server is ended before the lab's down command runs.
      Child coturn(command);
      sThisHost->Reset();
      nsCOMPtr<ovINetworkContext> context = do_CreateInstance(OV_NETWORKCONTEXT_CONTRACTID);
      context->SetThisHostSetup(nullptr);
      auto* service = new ovStunClientService;
      nsCOMPtr<ovINetStateService> serviceRef = static_cast<ovINetStateService*>(service);
      nsCOMPtr<ovtest::RecordingCallback> callback = new ovtest::RecordingCallback;
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      nsCOMPtr<nsIEventQueue> queue;
      queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
      {
        // Only this thread changes namespace. Discover has to be called before the block ends,
        // because a new thread inherits the namespace its creator is in at that moment and keeps
        // it when the creator leaves.
        InNamespace client("ovc" + suffix);
        ASSERT_TRUE(client.Entered());
        // Sent from the client's side, so an answer shows that the path through the router works
        // as well as the server.
        ASSERT_TRUE(ovtest::StunAnswers("203.0.113.10")) << "coturn did not come up";
        service->AddServerName("203.0.113.10");
        ASSERT_EQ(service->Discover(context, callback), NS_OK);
      }
      // Waiting needs no place in the client's namespace: the pump only handles events queued for
      // this thread.
      EXPECT_TRUE(ovtest::PumpQueueUntil(queue, [&] { return callback->mCalls > 0; }, std::chrono::seconds(90)));
      EXPECT_EQ(callback->mStatus, NS_OK);
      nsCOMPtr<ovIHostInfoStructure> view = sThisHost->Snapshot();
      PRUint16 nat = 0;
      view->GetNATType(&nat);
      EXPECT_EQ(nat, c.nat);
      nsCOMPtr<ovIIPAddress> global;
      view->GetGlobalUDPAddress(getter_AddRefs(global));
      std::string text = ovtest::AddressText(global);
      if (*c.global) {
        EXPECT_EQ(text, c.global);
      } else {
        EXPECT_EQ(text.rfind("203.0.113.1:", 0), 0u) << text;
        EXPECT_NE(text.find(" hidden"), std::string::npos) << text;
      }
    }
  }
}

}  // namespace
