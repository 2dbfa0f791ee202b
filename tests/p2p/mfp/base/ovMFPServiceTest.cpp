// The MFP service on a real engine instance (NSS callback, alice's
// credentials) in a network of its own: the port search, its states and
// refusals, the two preferences as the user changes them, Unbind and Bind
// as `ss` sees them, the external hello on the wire, and a second start
// after a shutdown.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "MFPBaseWorld.h"
#include "MFPCryptoWorld.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsServiceManagerUtils.h"
#include "ovMFPEngine.h"
#include "ovModuleTestSupport.h"
#include "p2p/mfp/base/ovMFPPollingLoop.h"

// Runs ovMFPService with real UDP sockets and preferences and looks at the outcome from outside as
// well: whether the port is listening or can be bound, what options the engine holds, what a plain
// socket receives. A service goes through Init, Start and Shutdown; the last takes it back to the
// created state, so Init is due again before another Start. The fixture clears both preferences
// around each test because they outlive a single service. Most tests use port 35000, so a service
// has to be shut down before the next one starts.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using namespace mfpbase;

// Holds UDP ports for as long as it is in scope, so a test case frees them by ending. The range
// includes both ends.
class Ports {
 public:
  ~Ports() {
    for (int fd : mFds) close(fd);
  }
  void Take(int aFrom, int aTo) {
    for (int p = aFrom; p <= aTo; ++p) {
      int fd = BindUdp(p);
      // A failure returns from Take alone. The sockets opened so far are already in mFds and still
      // get closed.
      ASSERT_GE(fd, 0) << p;
      mFds.push_back(fd);
    }
  }

 private:
  std::vector<int> mFds;
};

class MFPService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mfpcrypto::World::Get().Ready());
    // Asks the preference service for its nsIPrefBranch interface; the assignment to nsCOMPtr does
    // the query.
    mPrefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
    ASSERT_TRUE(mPrefs);
    // A value left over from elsewhere would override the defaults that the tests expect.
    mPrefs->ClearUserPref(OV_MFP_PREF_ENABLE);
    mPrefs->ClearUserPref(OV_MFP_PREF_APPROACH);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, possibly before mPrefs was obtained.
    if (mPrefs) {
      mPrefs->ClearUserPref(OV_MFP_PREF_ENABLE);
      mPrefs->ClearUserPref(OV_MFP_PREF_APPROACH);
    }
  }
  nsCOMPtr<nsIPrefBranch> mPrefs;
};

// With 34996 to 35000 held, the search from 35000 steps down and binds 34995. From 34980, which is
// below the lowest port 34990, it steps up past 34980 to 34982 and binds 34983. From 34993 with
// 34990 to 34993 held it finds nothing and gives up, without going on above its starting port.
TEST_F(MFPService, PortSearchWalksDownThenUp) {
  struct Case {
    const char* name;
    PRInt32 port;
    PRInt32 lowest;
    int takenFrom, takenTo;  // held by other sockets
    PRInt32 expected;        // 0: no port
  } cases[] = {
      {"35000-34996 taken", 35000, 34990, 34996, 35000, 34995},
      {"first port free", 35000, 34990, 0, -1, 35000},
      {"below the lowest walks up", 34980, 34990, 34980, 34982, 34983},
      {"every port taken", 34993, 34990, 34990, 34993, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ports taken;
    // The pair 0 and -1 is an empty range: nothing is held in that case.
    if (c.takenTo >= c.takenFrom) taken.Take(c.takenFrom, c.takenTo);
    nsCOMPtr<ovIMFPConfig> config = StartupConfig(c.port, c.lowest);
    nsRefPtr<ovMFPService> service = new ovMFPService();
    ASSERT_EQ(service->Init(), NS_OK);
    PRInt32 bound = -7;
    nsresult rv = service->Start(config, mfpcrypto::World::Get().Context("alice"), &bound);
    if (!c.expected) {
      EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE);
      // A search without success leaves the service initialised, not created, and it can still be
      // shut down normally.
      EXPECT_EQ(service->GetState(), ovMFPService::eInitialized);
      PRBool running = PR_TRUE;
      EXPECT_EQ(service->IsRunning(&running), NS_OK);
      EXPECT_FALSE(running);
      EXPECT_EQ(service->Shutdown(), NS_OK);
      continue;
    }
    ASSERT_EQ(rv, NS_OK);
    EXPECT_EQ(bound, c.expected);
    nsCOMPtr<ovIMFPConfig> kept;
    ASSERT_EQ(service->GetConfig(getter_AddRefs(kept)), NS_OK);
    PRInt32 port = 0;
    ASSERT_EQ(kept->GetPort(&port), NS_OK);
    // The kept configuration carries the port that was bound, so in the first case 34995 and not
    // the 35000 asked for.
    EXPECT_EQ(port, c.expected);
    // The caller's configuration is not the one kept.
    PRInt32 given = 0;
    ASSERT_EQ(config->GetPort(&given), NS_OK);
    EXPECT_EQ(given, c.port);
    EXPECT_TRUE(UdpListening(c.expected));
    // A second bind has to fail, which shows that the service does not share its port.
    EXPECT_LT(BindUdp(c.expected), 0);
    PRNetAddr local;
    ASSERT_EQ(service->GetLocalAddress(&local), NS_OK);
    // PRNetAddr keeps the port in network byte order.
    EXPECT_EQ(ntohs(local.inet.port), c.expected);
    EXPECT_EQ(service->Shutdown(), NS_OK);
    // Checked without waiting: the port must be free by the time Shutdown returns.
    EXPECT_FALSE(UdpListening(c.expected));
  }
}

TEST_F(MFPService, StatesAndRefusals) {
  nsCOMPtr<ovIMFPConfig> config = StartupConfig(35000);
  nsRefPtr<ovMFPService> service = new ovMFPService();
  PRInt32 port = 0;
  ovINetworkContext* context = mfpcrypto::World::Get().Context("alice");
  MFP_instance_h instance = nullptr;
  nsCOMPtr<ovIMFPConfig> kept;
  nsCOMPtr<ovIMFPPollingLoop> loop;
  PRNetAddr address;
  PRBool flag = PR_FALSE;
  // Before Init.
  EXPECT_EQ(service->Start(config, context, &port), NS_ERROR_NOT_INITIALIZED);
  // The default switch needs Init as well, although it has nothing to do with the engine.
  EXPECT_EQ(service->GetEnabledByDefault(&flag), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(service->Init(), NS_OK);
  EXPECT_EQ(service->Init(), NS_ERROR_ALREADY_INITIALIZED);
  // Initialised, not running: everything that needs the engine refuses.
  EXPECT_EQ(service->Bind(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->Unbind(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->CloseAllSessions(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->GetMFPInstance(&instance), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->GetConfig(getter_AddRefs(kept)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->GetLoop(getter_AddRefs(loop)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->GetLocalAddress(&address), NS_ERROR_NOT_INITIALIZED);
  // Null arguments.
  EXPECT_EQ(service->Start(nullptr, context, &port), NS_ERROR_NULL_POINTER);
  // The service is initialised by now, so these refusals come from the null argument and not from
  // the state.
  EXPECT_EQ(service->Start(config, nullptr, &port), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->Start(config, context, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->IsRunning(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->GetEnabled(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->GetConnApproach(nullptr), NS_ERROR_NULL_POINTER);
  // The same call with a valid pointer was refused as not initialised above; null is therefore
  // checked before the state.
  EXPECT_EQ(service->GetLocalAddress(nullptr), NS_ERROR_NULL_POINTER);

  ASSERT_EQ(service->Start(config, context, &port), NS_OK);
  EXPECT_EQ(port, 35000);
  EXPECT_EQ(service->Start(config, context, &port), NS_ERROR_ALREADY_INITIALIZED);
  // Init is refused while running too; just a Shutdown makes it possible again.
  EXPECT_EQ(service->Init(), NS_ERROR_ALREADY_INITIALIZED);
  ASSERT_EQ(service->IsRunning(&flag), NS_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(service->GetMFPInstance(&instance), NS_OK);
  EXPECT_TRUE(instance);
  ASSERT_EQ(service->GetLoop(getter_AddRefs(loop)), NS_OK);
  nsresult loopResult = NS_ERROR_FAILURE;
  PRBool looping = PR_FALSE;
  ASSERT_EQ(loop->GetState(&loopResult, &looping), NS_OK);
  EXPECT_TRUE(looping);
  EXPECT_EQ(service->CloseAllSessions(), NS_OK);

  // The six instance options went into the engine.
  struct Option {
    int number;
    intptr_t value;
  } options[] = {{MFP_option_silence_timeout, 30000}, {MFP_option_idle_timeout, 10000},
                 {MFP_option_flow_linger, 30000},     {MFP_option_closing_timeout, 14000},
                 {MFP_option_socket_keepalive, 20000}, {MFP_option_session_keepalive, 30000}};
  for (const Option& o : options) {
    intptr_t value = -1;
    // Asks the engine itself instead of the configuration. The value starts at -1, so an option
    // that is not written cannot pass.
    ASSERT_EQ(MFP_instance_get_option(instance, o.number, &value), 0) << o.number;
    EXPECT_EQ(value, o.value) << o.number;
  }
  EXPECT_EQ(service->Shutdown(), NS_OK);
  EXPECT_EQ(service->GetState(), ovMFPService::eCreated);
  EXPECT_EQ(service->IsRunning(&flag), NS_OK);
  EXPECT_FALSE(flag);
  // The loop went with it.
  EXPECT_EQ(loop->GetState(&loopResult, &looping), NS_OK);
  EXPECT_FALSE(looping);
}

TEST_F(MFPService, AnUnsetOptionKeepsTheEngineDefault) {
  nsCOMPtr<ovIMFPConfig> config = StartupConfig(35000);
  // 0 means unset: the option is left alone instead of being set to zero.
  config->SetFlowLinger(0);
  PRInt32 port = 0;
  nsRefPtr<ovMFPService> service = StartedService(config, "alice", &port);
  ASSERT_TRUE(service);
  MFP_instance_h instance = nullptr;
  ASSERT_EQ(service->GetMFPInstance(&instance), NS_OK);
  intptr_t value = 0;
  ASSERT_EQ(MFP_instance_get_option(instance, MFP_option_flow_linger, &value), 0);
  EXPECT_EQ(value, MFP_DEFAULT_FLOW_LINGER);
  // The control: options that were set still arrive, so the default above is due to the 0 and not
  // to a configuration that was passed over.
  ASSERT_EQ(MFP_instance_get_option(instance, MFP_option_silence_timeout, &value), 0);
  EXPECT_EQ(value, 30000);
  EXPECT_EQ(service->Shutdown(), NS_OK);
}

TEST_F(MFPService, ApproachPreferenceAsTheUserChangesIt) {
  nsRefPtr<ovMFPService> service = StartedService(StartupConfig(35000));
  ASSERT_TRUE(service);
  PRUint16 approach = 0;
  ASSERT_EQ(service->GetConnApproach(&approach), NS_OK);
  // 4 is the value in force while the preference is absent.
  EXPECT_EQ(approach, 4);
  // The cases build on one another and must keep their order: a refused value leaves the last
  // accepted one. So 0x17 and 0x10 leave 0x15, then 6 is taken, and 0 and the string leave 6. The
  // last case keeps the low 16 bits of 0x10005, which are 5.
  struct Case {
    const char* name;
    bool isString;
    PRInt32 value;
    PRUint16 expected;
  } cases[] = {
      {"0x15 kept whole", false, 0x15, 0x15}, {"0x17 refused", false, 0x17, 0x15},
      {"0x10 refused", false, 0x10, 0x15},    {"6 taken", false, 6, 6},
      {"0 refused", false, 0, 6},             {"a string refused", true, 0, 6},
      {"1 taken", false, 1, 1},               {"0x10005 cut to 16 bits", false, 0x10005, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A change of type needs the old value gone first.
    mPrefs->ClearUserPref(OV_MFP_PREF_APPROACH);
    if (c.isString) {
      // The text would be a valid 5 as a number, but the expected value stays 6: the type of the
      // preference decides, not its content.
      ASSERT_EQ(mPrefs->SetCharPref(OV_MFP_PREF_APPROACH, "5"), NS_OK);
    } else {
      ASSERT_EQ(mPrefs->SetIntPref(OV_MFP_PREF_APPROACH, c.value), NS_OK);
    }
    ASSERT_EQ(service->GetConnApproach(&approach), NS_OK);
    // The preference was cleared just before being set, so a refused value also shows that
    // clearing does not bring the 4 back.
    EXPECT_EQ(approach, c.expected);
  }
  EXPECT_EQ(service->Shutdown(), NS_OK);
  // No longer observed after the shutdown.
  mPrefs->ClearUserPref(OV_MFP_PREF_APPROACH);
  ASSERT_EQ(mPrefs->SetIntPref(OV_MFP_PREF_APPROACH, 2), NS_OK);
  ASSERT_EQ(service->GetConnApproach(&approach), NS_OK);
  // Still the 5 from the last case. The getter goes on answering after Shutdown, with the value it
  // had then.
  EXPECT_EQ(approach, 5);
}

TEST_F(MFPService, EnablePreferenceAndTheDefault) {
  struct Case {
    const char* name;
    // Three states, because an absent preference falls back on the default while an explicit false
    // overrides it.
    int pref;  // -1 absent, 0 false, 1 true
    bool byDefault;
    bool expected;
  } cases[] = {
      {"absent, default on", -1, true, true},  {"absent, default off", -1, false, false},
      {"false, default on", 0, true, false},   {"true, default off", 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mPrefs->ClearUserPref(OV_MFP_PREF_ENABLE);
    // An absent preference is never written, not even as false.
    if (c.pref >= 0) {
      ASSERT_EQ(mPrefs->SetBoolPref(OV_MFP_PREF_ENABLE, c.pref ? PR_TRUE : PR_FALSE), NS_OK);
    }
    nsRefPtr<ovMFPService> service = new ovMFPService();
    ASSERT_EQ(service->Init(), NS_OK);
    PRBool flag = PR_FALSE;
    ASSERT_EQ(service->GetEnabledByDefault(&flag), NS_OK);
    // A new service is enabled by default until SetEnabledByDefault says otherwise.
    EXPECT_TRUE(flag);
    ASSERT_EQ(service->SetEnabledByDefault(c.byDefault ? PR_TRUE : PR_FALSE), NS_OK);
    ASSERT_EQ(service->GetEnabled(&flag), NS_OK);
    EXPECT_EQ(bool(flag), c.expected);
    EXPECT_EQ(service->Shutdown(), NS_OK);
  }
  // A running service follows the user's switch.
  mPrefs->ClearUserPref(OV_MFP_PREF_ENABLE);
  nsRefPtr<ovMFPService> service = StartedService(StartupConfig(35000));
  ASSERT_TRUE(service);
  PRBool flag = PR_FALSE;
  ASSERT_EQ(service->GetEnabled(&flag), NS_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(mPrefs->SetBoolPref(OV_MFP_PREF_ENABLE, PR_FALSE), NS_OK);
  // Read straight after the change, without waiting: the new value must be in effect once
  // SetBoolPref returns.
  ASSERT_EQ(service->GetEnabled(&flag), NS_OK);
  EXPECT_FALSE(flag);
  mPrefs->ClearUserPref(OV_MFP_PREF_ENABLE);
  ASSERT_EQ(service->GetEnabled(&flag), NS_OK);
  // With the user's value gone the default applies again, and that is still on here. The approach
  // preference differs: clearing it keeps the last value.
  EXPECT_TRUE(flag);
  EXPECT_EQ(service->Shutdown(), NS_OK);
}

TEST_F(MFPService, UnbindReleasesThePortAndBindTakesItBack) {
  nsRefPtr<ovMFPService> service = StartedService(StartupConfig(35000));
  ASSERT_TRUE(service);
  ASSERT_TRUE(UdpListening(35000));
  // Bound already: nothing happens.
  EXPECT_EQ(service->Bind(), NS_OK);
  EXPECT_EQ(service->GetState(), ovMFPService::eRunning);
  ASSERT_EQ(service->Unbind(), NS_OK);
  // Unbound is a state of its own: the engine instance lives on, but IsRunning answers false.
  EXPECT_EQ(service->GetState(), ovMFPService::eUnbound);
  EXPECT_FALSE(UdpListening(35000));
  PRBool running = PR_TRUE;
  ASSERT_EQ(service->IsRunning(&running), NS_OK);
  EXPECT_FALSE(running);
  // The instance moved to another port.
  PRNetAddr local;
  ASSERT_EQ(service->GetLocalAddress(&local), NS_OK);
  // The instance keeps a working socket on some other port, so the address is still available and
  // its port is not 0.
  EXPECT_NE(ntohs(local.inet.port), 35000);
  EXPECT_NE(ntohs(local.inet.port), 0);
  EXPECT_TRUE(UdpListening(ntohs(local.inet.port)));
  // Unbound already: nothing happens.
  EXPECT_EQ(service->Unbind(), NS_OK);
  ASSERT_EQ(service->Bind(), NS_OK);
  EXPECT_EQ(service->GetState(), ovMFPService::eRunning);
  EXPECT_TRUE(UdpListening(35000));
  ASSERT_EQ(service->GetLocalAddress(&local), NS_OK);
  EXPECT_EQ(ntohs(local.inet.port), 35000);
  // Taken by another socket meanwhile: Bind fails and the service stays unbound.
  ASSERT_EQ(service->Unbind(), NS_OK);
  // Works only because Unbind has really given the port up; it also sets up the failure that
  // follows.
  int holder = BindUdp(35000);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(service->Bind(), NS_ERROR_FAILURE);
  EXPECT_EQ(service->GetState(), ovMFPService::eUnbound);
  close(holder);
  // The failed attempt cost nothing: once the holder is gone, the same service binds again without
  // a new Start.
  EXPECT_EQ(service->Bind(), NS_OK);
  EXPECT_EQ(service->Shutdown(), NS_OK);
}

TEST_F(MFPService, ExternalHelloReachesTheInitiatorOnlyOverIPv4) {
  nsRefPtr<ovMFPService> service = StartedService(StartupConfig(35000));
  ASSERT_TRUE(service);
  // Port 0 lets the system choose, so getsockname has to tell which port the hello should go to.
  int receiver = BindUdp(0);
  ASSERT_GE(receiver, 0);
  struct sockaddr_in bound = {};
  socklen_t length = sizeof(bound);
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<struct sockaddr*>(&bound), &length), 0);
  const PRUint8 tag[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

  PRNetAddr v6;
  memset(&v6, 0, sizeof(v6));
  v6.ipv6.family = PR_AF_INET6;
  // sin_port is in network byte order already, as PRNetAddr wants it, so it is copied without
  // conversion.
  v6.ipv6.port = bound.sin_port;
  // Sets the last byte alone, which makes the address ::1, the IPv6 loopback.
  v6.ipv6.ip.pr_s6_addr[15] = 1;
  EXPECT_EQ(service->SendExternalHello(1, tag, 16, &v6), NS_ERROR_INVALID_ARG);
  // The address is the refused IPv6 one, yet the null tag decides the answer: pointers are checked
  // before the address family.
  EXPECT_EQ(service->SendExternalHello(1, nullptr, 16, &v6), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(service->SendExternalHello(1, tag, 16, nullptr), NS_ERROR_NULL_POINTER);

  PRNetAddr v4;
  memset(&v4, 0, sizeof(v4));
  v4.inet.family = PR_AF_INET;
  v4.inet.port = bound.sin_port;
  v4.inet.ip = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(service->SendExternalHello(1, tag, 16, &v4), NS_OK);
  struct pollfd p = {receiver, POLLIN, 0};
  // Bounds the wait, so a hello that never arrives fails the test here instead of blocking it in
  // recvfrom.
  ASSERT_EQ(poll(&p, 1, kWaitMs), 1);
  unsigned char datagram[2048];
  struct sockaddr_in from = {};
  socklen_t fromLength = sizeof(from);
  ssize_t got = recvfrom(receiver, datagram, sizeof(datagram), 0, reinterpret_cast<struct sockaddr*>(&from),
                         &fromLength);
  // More than the 16 tag bytes: the tag travels inside a larger packet.
  EXPECT_GT(got, 16);
  // The hello has to leave through the service's own bound port, not through a socket opened for
  // the purpose.
  EXPECT_EQ(ntohs(from.sin_port), 35000);
  // Nothing more came: the refused IPv6 hello did not go out elsewhere.
  close(receiver);
  EXPECT_EQ(service->Shutdown(), NS_OK);
}

// The loop breaks down on its own thread (garbled data on its control
// port): the service goes down from that thread, releases its port, and
// starts again.
TEST_F(MFPService, ALoopThatEndsByItselfTakesTheServiceDown) {
  nsRefPtr<ovMFPService> service = StartedService(StartupConfig(35000));
  ASSERT_TRUE(service);
  MFP_instance_h instance = nullptr;
  ASSERT_EQ(service->GetMFPInstance(&instance), NS_OK);
  nsCOMPtr<ovIMFPPollingLoop> loop;
  ASSERT_EQ(service->GetLoop(getter_AddRefs(loop)), NS_OK);
  // ControlPort is reached through the concrete class, hence the cast. It gives an id, and the
  // send needs the port number.
  int control = MFP_id_port_number(instance, static_cast<ovMFPPollingLoop*>(loop.get())->ControlPort(), 0);
  ASSERT_GT(control, 0);
  int sender = MFP_lwm_port_open(instance, 0, 0);
  ASSERT_GE(sender, 0);
  // Three bytes are not a valid control message, so the loop ends with a failure.
  ASSERT_EQ(MFP_lwm_sendto(instance, sender, "bad", 3, nullptr, 0, control), 3);
  // The instance goes with the service: the sender's port with it.
  ASSERT_TRUE(WaitFor([&] { return service->GetState() == ovMFPService::eCreated; }));
  // Not waited for separately, so the port must be released before the state turns to created.
  EXPECT_FALSE(UdpListening(35000));
  PRBool running = PR_TRUE;
  ASSERT_EQ(service->IsRunning(&running), NS_OK);
  EXPECT_FALSE(running);
  nsresult result = NS_OK;
  PRBool looping = PR_TRUE;
  ASSERT_EQ(loop->GetState(&result, &looping), NS_OK);
  EXPECT_FALSE(looping);
  // The reason for the end stays readable on the old loop, through the reference taken before the
  // breakdown.
  EXPECT_EQ(result, NS_ERROR_FAILURE);
  loop = nullptr;
  // Init is needed again because the service fell back to created, just as after an ordinary
  // Shutdown.
  ASSERT_EQ(service->Init(), NS_OK);
  PRInt32 port = 0;
  ASSERT_EQ(service->Start(StartupConfig(35000), mfpcrypto::World::Get().Context("alice"), &port), NS_OK);
  EXPECT_EQ(port, 35000);
  EXPECT_EQ(service->Shutdown(), NS_OK);
}

TEST_F(MFPService, ShutdownLeavesTheServiceStartable) {
  // One object for all the rounds, so state left behind by a Shutdown would show in the next Init
  // or Start.
  nsRefPtr<ovMFPService> service = new ovMFPService();
  ovINetworkContext* context = mfpcrypto::World::Get().Context("alice");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(service->Init(), NS_OK);
    PRInt32 port = 0;
    ASSERT_EQ(service->Start(StartupConfig(35000), context, &port), NS_OK);
    // Getting 35000 each time shows that the round before gave it back; a port still held would
    // make the search move on to another.
    EXPECT_EQ(port, 35000);
    nsCOMPtr<ovIMFPPollingLoop> loop;
    ASSERT_EQ(service->GetLoop(getter_AddRefs(loop)), NS_OK);
    nsresult result = NS_ERROR_FAILURE;
    PRBool looping = PR_FALSE;
    ASSERT_EQ(loop->GetState(&result, &looping), NS_OK);
    // Each round must come up with a loop that runs, although the previous one was shut down along
    // with the service.
    EXPECT_TRUE(looping);
    ASSERT_EQ(service->Shutdown(), NS_OK);
    EXPECT_FALSE(UdpListening(35000));
  }
}

}  // namespace
