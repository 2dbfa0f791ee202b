// The UPnP service and the Linux engine against miniupnpd in a gateway
// namespace (upnp_lab.sh), this process's test thread in the LAN
// namespace: both ports mapped to the LAN address as "Ovelandi automatic
// port" and gone after going offline, a router rule that refuses the UDP
// port, and no router at all. The "mux" double connects through the
// gateway to a listener there; upnpc lists what the router holds.
#include <gtest/gtest.h>
#include <prio.h>
#include <prnetdb.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "LoopbackSocket.h"
#include "NamespaceLab.h"
#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "UPnPTestSupport.h"
#include "network/context/src/ovNetworkContext.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIRandomGenerator.h"
#include "ovModuleTestSupport.h"
#include "upnp/src/ovUPnPService.h"

// Each case builds a fresh lab, opens the ports through a new service and compares the completion
// and the external ports with the table. Where a router runs, its own list is checked as well,
// once after opening and once after going offline. Sockets and child processes stay in the
// namespace they were started in, so the test enters the gateway to listen and the LAN side to
// open or close ports. Cleanup relies on destruction order: the lab's guard is declared first and
// so runs last.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

const std::string kLab = OV_SOURCE_DIR "/tests/upnp/lab/upnp_lab.sh";
const PRUint16 kHubPort = 7777;

using ovtest::Shell;

// A TCP connection from the calling thread's namespace, or null.
PRFileDesc* ConnectTo(const char* aHost, PRUint16 aPort, PRIntervalTime aTimeout) {
  PRNetAddr address{};
  if (PR_StringToNetAddr(aHost, &address) != PR_SUCCESS) return nullptr;
  // Set after the parse, which fills in the family and address; the port must be in network order.
  address.inet.port = PR_htons(aPort);
  PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET);
  // On success the caller owns the descriptor. A failed connect closes it here, so retry loops do
  // not pile up sockets.
  if (fd && PR_Connect(fd, &address, aTimeout) == PR_SUCCESS) return fd;
  if (fd) PR_Close(fd);
  return nullptr;
}

class UPnPLabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Completions are waited for by pumping this thread's event queue, so the queue must exist
    // before a test asks for it.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->CreateThreadEventQueue();
    // The suite holds a reference to each double until teardown, so the static pointers stay valid
    // through the test.
    sHosts = new ovtest::ThisHostDouble;
    NS_ADDREF(sHosts);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, sHosts);
    sRandom = new ovtest::ScriptedRandom;
    NS_ADDREF(sRandom);
    ovtest::RegisterServiceDouble(OV_RANDOMGENERATOR_CONTRACTID, static_cast<ovIRandomGenerator*>(sRandom));
    sMux = new ovtest::MuxDouble;
    NS_ADDREF(sMux);
    ovtest::RegisterServiceDouble(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX "mux",
                                  static_cast<ovIConnectionMechanism*>(sMux));
    // The connection starts in the namespace of the thread that runs this function. A failed
    // connect becomes a null wrapper.
    sMux->SetConnector([] {
      PRFileDesc* fd = ConnectTo("10.78.0.1", kHubPort, PR_SecondsToInterval(5));
      return fd ? nsCOMPtr<ovISocketWrapper>(new ovtest::LoopbackSocket(fd)) : nsCOMPtr<ovISocketWrapper>();
    });
  }
  static void TearDownTestSuite() {
    NS_RELEASE(sHosts);
    NS_RELEASE(sRandom);
    NS_RELEASE(sMux);
  }

  static inline ovtest::ThisHostDouble* sHosts = nullptr;
  static inline ovtest::ScriptedRandom* sRandom = nullptr;
  static inline ovtest::MuxDouble* sMux = nullptr;
};

TEST_F(UPnPLabTest, MappingsOnARealRouter) {
  std::string refusal = ovtest::NamespaceRefusal();
  if (!refusal.empty()) GTEST_SKIP() << "cannot create network namespaces: " << refusal;
  for (const char* tool : {"/usr/sbin/miniupnpd", "/usr/bin/upnpc", "/usr/sbin/nft"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << "cannot run the router lab: " << tool << " is missing";

  const struct {
    const char* name;
    bool router;
    // Passed on to the lab's config command; an empty string adds no argument there.
    const char* denied;  // an external port the router refuses
    nsresult status;
    // External ports expected after opening, with -1 for one that was not mapped.
    PRInt32 tcp, udp;
  } cases[] = {
      {"both mapped", true, "", NS_OK, 49152, 65535},
      {"router refuses the UDP port", true, "65535", NS_OK, 49152, -1},
      {"no router answers", false, "", NS_ERROR_FAILURE, -1, -1},
  };
  const std::string suffix = std::to_string(getpid() % 10000);
  const std::string dir = ovtest::ModuleEnvironment::Runtime().Root() + "/upnplab";
  std::filesystem::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs on every way out of the iteration, including a failed ASSERT and the continue for the
    // case without a router.
    struct LabDown {
      std::string command;
      ~LabDown() { Shell(command); }
    } down{kLab + " down " + suffix};
    int status = 0;
    std::string out = Shell(kLab + " up " + suffix, &status);
    ASSERT_EQ(status, 0) << out;
    out = Shell(kLab + " config " + suffix + " " + dir + " " + c.denied, &status);
    ASSERT_EQ(status, 0) << out;

    // The hub stands behind the gateway: a listener in its namespace.
    PRFileDesc* hub = nullptr;
    {
      // Only the socket has to be created here: it goes on listening in the gateway after the
      // thread has left.
      ovtest::InNamespace gateway("ovgw" + suffix);
      ASSERT_TRUE(gateway.Entered());
      hub = PR_OpenTCPSocket(PR_AF_INET);
      PRNetAddr address{};
      PR_StringToNetAddr("10.78.0.1", &address);
      address.inet.port = PR_htons(kHubPort);
      ASSERT_TRUE(hub && PR_Bind(hub, &address) == PR_SUCCESS && PR_Listen(hub, 8) == PR_SUCCESS);
    }
    // Closes the listener before the lab's teardown command, being declared after that guard.
    struct Closer {
      PRFileDesc* fd;
      ~Closer() { PR_Close(fd); }
    } closeHub{hub};

    // Stays null in the last case, where the gateway and the hub exist but nothing answers UPnP.
    // Otherwise it is destroyed before the hub closes and the lab goes down.
    std::unique_ptr<ovtest::Child> router;
    if (c.router)
      router = std::make_unique<ovtest::Child>(
          std::vector<std::string>{"ip", "netns", "exec", "ovgw" + suffix, "/usr/sbin/miniupnpd", "-f",
                                   dir + "/miniupnpd.conf", "-d", "-P", dir + "/miniupnpd.pid"},
          dir + "/miniupnpd.log");

    // The two scripted values choose the external ports as offsets from 49152: 0 gives 49152 for
    // TCP, and 0x3FFF, or 16383, gives 65535 for UDP.
    sRandom->Set({0, 0x3FFF});
    nsCOMPtr<ovNetworkContext> context = new ovNetworkContext();
    context->SetPort(36000);
    context->SetUdpPort(35000);
    // The concrete class is kept because the test calls Observe, OpenPorts and the port getters on
    // one object.
    nsRefPtr<ovUPnPService> service = new ovUPnPService();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    nsCOMPtr<nsIEventQueue> queue;
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
    nsCOMPtr<ovtest::CompletionRecorder> done = new ovtest::CompletionRecorder();
    {
      ovtest::InNamespace home("ovln" + suffix);
      ASSERT_TRUE(home.Entered());
      if (c.router) {
        // The router is up once its HTTP port answers.
        PRFileDesc* probe = nullptr;
        // At most 100 rounds of a 200 ms connect and a 50 ms pause, about 25 seconds, before the
        // router's log is shown.
        for (int i = 0; i < 100 && !probe; ++i) {
          probe = ConnectTo("10.78.0.1", 5555, PR_MillisecondsToInterval(200));
          if (!probe) PR_Sleep(PR_MillisecondsToInterval(50));
        }
        ASSERT_TRUE(probe) << "miniupnpd did not come up: " << Shell("cat " + dir + "/miniupnpd.log");
        PR_Close(probe);
      }
      // The service gets its network start notice before OpenPorts, in the order the test depends
      // on.
      ASSERT_EQ(service->Observe(nullptr, "ovelandi-network-pre-init", nullptr), NS_OK);
      ASSERT_EQ(service->OpenPorts(context, done), NS_OK);
      EXPECT_TRUE(ovtest::PumpQueueUntil(queue, [&] { return !done->Completions().empty(); }, std::chrono::seconds(60)));
      // The condition is never true, so this pumps for the full 200 ms and gives a wrongly
      // repeated completion time to arrive; the count below would then not be 1.
      ovtest::PumpQueueUntil(queue, [] { return false; }, std::chrono::milliseconds(200));
      // Joined before the LAN scope ends, so the double's work is finished while this thread is
      // still in that namespace.
      sMux->Join();
    }
    auto completions = done->Completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].operation, OV_UPNP_OPEN_OPERATION);
    EXPECT_EQ(completions[0].status, c.status);
    // Starting at 0, which no row expects, so a getter that writes nothing cannot pass as -1.
    PRInt32 tcp = 0, udp = 0;
    service->GetTCPExternalPort(&tcp);
    service->GetUDPExternalPort(&udp);
    EXPECT_EQ(tcp, c.tcp);
    EXPECT_EQ(udp, c.udp);
    if (!c.router) continue;

    const std::string list = "ip netns exec ovln" + suffix + " upnpc -l";
    const std::string tcpLine = "TCP 49152->10.78.0.2:36000 'Ovelandi automatic port'";
    const std::string udpLine = "UDP 65535->10.78.0.2:35000 'Ovelandi automatic port'";
    std::string listed = Shell(list);
    EXPECT_NE(listed.find(tcpLine), std::string::npos) << listed;
    // Holds in both directions: a refused UDP port must also be missing from the router's list.
    EXPECT_EQ(listed.find(udpLine) != std::string::npos, c.udp != -1) << listed;

    {
      ovtest::InNamespace home("ovln" + suffix);
      ASSERT_TRUE(home.Entered());
      ASSERT_EQ(service->Observe(nullptr, "ovelandi-post-work-offline", nullptr), NS_OK);
      // Observe can return before the mappings are gone, so the getters are polled until both
      // ports read -1, for up to 30 seconds.
      EXPECT_TRUE(ovtest::WaitFor(
          [&] {
            service->GetTCPExternalPort(&tcp);
            service->GetUDPExternalPort(&udp);
            return tcp == -1 && udp == -1;
          },
          std::chrono::seconds(30)));
    }
    // Searches for the description alone, so a leftover mapping on any port is found.
    listed = Shell(list);
    EXPECT_EQ(listed.find("Ovelandi automatic port"), std::string::npos) << listed;
  }
}

}  // namespace
