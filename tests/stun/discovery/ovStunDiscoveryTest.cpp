// NAT discovery through the STUN client service against scripted servers:
// the requests on the wire, the retransmission schedule on the poll tick,
// the classification of every answer pattern, binding, names that do not
// resolve, a run under way and the cached result.
#include <gtest/gtest.h>
#include <nss.h>
#include <prnetdb.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "RuntimeTestSupport.h"
#include "StunTestSupport.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "ovIHostInfoStructure.h"
#include "ovIIPAddress.h"
#include "ovINetworkContext.h"
#include "ovModuleTestSupport.h"
#include "stun/discovery/ovStunClientService.h"
#include "stun/discovery/ovStunNetwork.h"

// Drives the STUN client service with a fake network, so that every answer and the passing of time
// are under the test's control. SetUp installs a factory that gives the service a ScriptedNetwork,
// whose sockets share one Script with the test. The test fills in names, busy ports and an answer
// function before Discover; the sockets record binds and requests while the run goes on. Time
// moves only when a poll finds nothing to read, so long timeouts pass quickly. Once the callback
// has come, the test reads the record and the published host structure.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using Bytes = std::vector<uint8_t>;

// One datagram as the service sent it. Retransmissions carry the same tid, which is how the tests
// tell a repeat from a new request.
struct Sent {
  uint32_t at;  // discovery clock, ms
  uint16_t type;
  uint32_t change;
  std::string to;
  Bytes tid;
};

// What a scripted server answers to one request; empty for silence.
using Answer = std::function<Bytes(const Sent&)>;

// Shared by the test, the network and its sockets through a shared_ptr. The settings at the top
// are read partly without the lock, so they must be in place before Discover and left alone during
// a run.
struct Script {
  std::map<std::string, std::string> names;  // host name -> IPv4 text
  bool localKnown = true;
  std::string local = "10.0.0.2";
  std::set<int> busyPorts;
  Answer answer = [](const Sent&) { return Bytes(); };

  // Filled by the socket (discovery thread); read after OnDiscover.
  std::mutex lock;
  std::vector<Sent> sent;
  std::vector<int> bindTries;
  std::deque<Bytes> inbox;
  // Polls that found nothing. Each stands for 50 ms, so a send at 400 ms happens at tick 8.
  uint32_t ticks = 0;
  int sockets = 0;
};

std::string Text(const PRNetAddr& aAddress) {
  char text[64] = {};
  PR_NetAddrToString(&aAddress, text, sizeof(text));
  return std::string(text) + ":" + std::to_string(PR_ntohs(aAddress.inet.port));
}

class ScriptedSocket final : public ovStunSocket {
 public:
  explicit ScriptedSocket(std::shared_ptr<Script> aScript) : mScript(std::move(aScript)) {}
  PRErrorCode Bind(const PRNetAddr& aAddress) override {
    std::lock_guard<std::mutex> guard(mScript->lock);
    int port = PR_ntohs(aAddress.inet.port);
    // Busy ports are recorded as well, so a test can check the whole order of attempts.
    mScript->bindTries.push_back(port);
    return mScript->busyPorts.count(port) ? PR_ADDRESS_IN_USE_ERROR : 0;
  }
  bool SendTo(const uint8_t* aBytes, uint32_t aLength, const PRNetAddr& aTo) override {
    std::lock_guard<std::mutex> guard(mScript->lock);
    Sent sent{mScript->ticks * 50, 0, 0, Text(aTo), {}};
    // A full request is a 20-byte header and one 8-byte CHANGE-REQUEST attribute, whose value lies
    // in bytes 24 to 27. Anything shorter is still recorded, with type 0 and an empty tid.
    if (aLength >= 28) {
      sent.type = uint16_t(aBytes[0] << 8 | aBytes[1]);
      sent.tid.assign(aBytes + 4, aBytes + 20);
      sent.change = uint32_t(aBytes[24]) << 24 | uint32_t(aBytes[25]) << 16 | uint32_t(aBytes[26]) << 8 | aBytes[27];
    }
    mScript->sent.push_back(sent);
    // The answer function runs with the script's lock held, so it must not take that lock itself.
    // It works from the request it is handed.
    Bytes reply = mScript->answer(sent);
    // A reply is ready at once: the next Poll reports it without moving the clock.
    if (!reply.empty()) mScript->inbox.push_back(reply);
    return true;
  }
  // The timeout is ignored and nothing sleeps. A waiting datagram returns 1 and leaves the clock
  // alone; silence adds one tick, so 12000 ms of silence is 240 quick calls.
  int32_t Poll(uint32_t) override {
    std::lock_guard<std::mutex> guard(mScript->lock);
    if (!mScript->inbox.empty()) return 1;
    ++mScript->ticks;
    return 0;
  }
  uint32_t Available() override {
    std::lock_guard<std::mutex> guard(mScript->lock);
    return mScript->inbox.empty() ? 0 : uint32_t(mScript->inbox.front().size());
  }
  int32_t Receive(uint8_t* aBuffer, uint32_t aSize) override {
    std::lock_guard<std::mutex> guard(mScript->lock);
    if (mScript->inbox.empty()) return -1;
    Bytes next = mScript->inbox.front();
    mScript->inbox.pop_front();
    // As with a real UDP socket, a read takes the whole datagram off the queue, and what does not
    // fit into the buffer is lost.
    uint32_t n = std::min<uint32_t>(aSize, uint32_t(next.size()));
    memcpy(aBuffer, next.data(), n);
    return int32_t(n);
  }

 private:
  std::shared_ptr<Script> mScript;
};

class ScriptedNetwork final : public ovStunNetwork {
 public:
  explicit ScriptedNetwork(std::shared_ptr<Script> aScript) : mScript(std::move(aScript)) {}
  bool Resolve(const char* aName, PRNetAddr* aFirst) override {
    auto found = mScript->names.find(aName);
    // A name missing from the table acts as one that does not resolve.
    if (found == mScript->names.end()) return false;
    // The table holds only an IP, so zeroing first leaves the port at a defined 0.
    memset(aFirst, 0, sizeof(*aFirst));
    return PR_StringToNetAddr(found->second.c_str(), aFirst) == PR_SUCCESS;
  }
  bool LocalAddressTowards(const PRNetAddr&, PRNetAddr* aLocal) override {
    // The destination plays no part: the script has one local address, or none when localKnown is
    // false.
    if (!mScript->localKnown) return false;
    memset(aLocal, 0, sizeof(*aLocal));
    return PR_StringToNetAddr(mScript->local.c_str(), aLocal) == PR_SUCCESS;
  }
  std::unique_ptr<ovStunSocket> CreateSocket() override {
    std::lock_guard<std::mutex> guard(mScript->lock);
    // Counting sockets lets a test prove that a cached answer opened none.
    ++mScript->sockets;
    return std::make_unique<ScriptedSocket>(mScript);
  }

 private:
  std::shared_ptr<Script> mScript;
};

// A Binding Response to aRequest: MAPPED-ADDRESS aMapped ("a.b.c.d:port")
// and CHANGED-ADDRESS 198.51.100.2:3479.
Bytes Response(const Sent& aRequest, const std::string& aMapped, uint16_t aType = 0x0101) {
  PRNetAddr mapped;
  size_t colon = aMapped.find(':');
  PR_StringToNetAddr(aMapped.substr(0, colon).c_str(), &mapped);
  uint16_t port = uint16_t(std::stoi(aMapped.substr(colon + 1)));
  // The address is already in network order, so its bytes are copied as they stand, while the
  // parsed port is in host order and is split by hand: 35000 becomes 0x88, 0xb8.
  const uint8_t* ip = reinterpret_cast<const uint8_t*>(&mapped.inet.ip);
  // The length field leaves out the 20-byte header: two attributes of 12 bytes each make 24.
  Bytes b = {uint8_t(aType >> 8), uint8_t(aType), 0, 24};
  // The request's transaction id is echoed, which is what ties a response to its request.
  b.insert(b.end(), aRequest.tid.begin(), aRequest.tid.end());
  // Each attribute holds a type, the length 8, a zero byte, family 1 for IPv4, the port and the
  // address. In the second one 0x0d, 0x97 is port 3479.
  Bytes attrs = {0, 1, 0, 8, 0, 1, uint8_t(port >> 8), uint8_t(port), ip[0], ip[1], ip[2], ip[3],
                 0, 5, 0, 8, 0, 1, 0x0d, 0x97, 198, 51, 100, 2};
  b.insert(b.end(), attrs.begin(), attrs.end());
  return b;
}

// Change words as they appear in a request, compared as whole numbers by the scripts. An unchanged
// request carries 0.
constexpr uint32_t kBoth = 0x60000006, kSecond = 0x40000004;
const char kPrimary[] = "192.0.2.1:3478";
// Must stay equal to the CHANGED-ADDRESS that Response writes, since the service sends its later
// request there.
const char kAlternate[] = "198.51.100.2:3479";

class StunDiscoveryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NSS_IsInitialized()) {
      ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
    }
    sThisHost = new ovtest::ThisHostDouble;
    // The suite's own reference, taken before the double is passed around and returned in
    // TearDownTestSuite.
    NS_ADDREF(sThisHost);
    ovtest::RegisterServiceDouble(OV_HOSTINFOSERVICE_CONTRACTID, sThisHost);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    // SetUp fetches this thread's queue, so it has to exist by then.
    queues->CreateThreadEventQueue();
  }
  static void TearDownTestSuite() { NS_RELEASE(sThisHost); }

  void SetUp() override {
    sThisHost->Reset();
    // A new script, service and callback each time, so a test can call SetUp again in its middle
    // and start another run from nothing.
    mScript = std::make_shared<Script>();
    mScript->names["stun.example.org"] = "192.0.2.1";
    mService = new ovStunClientService;
    mServiceRef = static_cast<ovINetStateService*>(mService);
    // The factory captures this copy, not the fixture. A service from before a second SetUp
    // therefore keeps its own script when mScript is replaced.
    auto script = mScript;
    mService->SetNetworkFactory([script] { return std::make_unique<ScriptedNetwork>(script); });
    mContext = do_CreateInstance(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(mContext);
    mContext->SetThisHostSetup(nullptr);
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(mQueue));
    mCallback = new ovtest::RecordingCallback;
  }

  // Discover and wait for the callback; the run's status.
  nsresult Run() {
    EXPECT_EQ(mService->Discover(mContext, mCallback), NS_OK);
    // The 30 seconds are real time and only guard against a hang; the run itself follows the
    // scripted clock. The count is never reset, so this wait works once per callback object.
    EXPECT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return mCallback->mCalls > 0; }, std::chrono::seconds(30)));
    return mCallback->mStatus;
  }

  PRUint16 Nat() {
    PRUint16 nat = 0;
    sThisHost->Snapshot()->GetNATType(&nat);
    return nat;
  }
  std::string Global() {
    nsCOMPtr<ovIIPAddress> a;
    sThisHost->Snapshot()->GetGlobalUDPAddress(getter_AddRefs(a));
    return ovtest::AddressText(a);
  }
  std::string Local() {
    nsCOMPtr<ovIIPAddress> a;
    sThisHost->Snapshot()->GetLocalUDPAddress(getter_AddRefs(a));
    return ovtest::AddressText(a);
  }
  // The log is shared by all tests in the process. The length taken before a run lets LogAfter
  // return only what that run wrote.
  size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }
  std::string LogAfter(size_t aMark) { return ovtest::ModuleEnvironment::Runtime().LogSince(aMark); }

  static inline ovtest::ThisHostDouble* sThisHost = nullptr;
  std::shared_ptr<Script> mScript;
  ovStunClientService* mService = nullptr;
  nsCOMPtr<ovINetStateService> mServiceRef;
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<ovtest::RecordingCallback> mCallback;
};

TEST_F(StunDiscoveryTest, SilentServerIsAskedSevenTimesAndDiesAt12000) {
  mService->AddServerName("stun.example.org");
  size_t mark = LogMark();
  EXPECT_EQ(Run(), NS_ERROR_NET_TIMEOUT);
  std::vector<uint32_t> times;
  for (const Sent& s : mScript->sent) {
    times.push_back(s.at);
    EXPECT_EQ(s.to, kPrimary);
    EXPECT_EQ(s.type, 0x4001);
    EXPECT_EQ(s.change, 0u);
    // All seven sends share one transaction id: they repeat a single request.
    EXPECT_EQ(s.tid, mScript->sent[0].tid);
  }
  // The gaps are 100, 300, 700, 1500, 3100 and 4700 ms. The run then waits another 1600 ms after
  // the last send and ends at 12000.
  EXPECT_EQ(times, (std::vector<uint32_t>{0, 100, 400, 1100, 2600, 5700, 10400}));
  std::string log = LogAfter(mark);
  EXPECT_NE(log.find("discovery ended, run time 12000 ms"), std::string::npos);
  EXPECT_NE(log.find("discovery failed with"), std::string::npos);
  EXPECT_NE(log.find("STUN binds to port 35000"), std::string::npos);
}

TEST_F(StunDiscoveryTest, ClassificationOfAnswerPatterns) {
  const std::string kLocalMapped = "10.0.0.2:35000";
  const std::string kRouter = "203.0.113.9:40000";
  const struct {
    const char* name;
    std::function<Bytes(const Sent&)> answer;
    PRUint16 nat;
    std::string global;
    // The order matters as well: it shows which test the service went on to after each answer or
    // silence.
    std::vector<std::pair<uint32_t, std::string>> requests;  // change, destination (first send of each)
  } cases[] = {
      {"open internet",
       [&](const Sent& s) { return Response(s, kLocalMapped); }, 1, kLocalMapped + " accessible",
       {{0, kPrimary}, {kBoth, kPrimary}}},
      {"symmetric firewall",
       [&](const Sent& s) { return s.change ? Bytes() : Response(s, kLocalMapped); }, 5, kLocalMapped + " hidden",
       {{0, kPrimary}, {kBoth, kPrimary}}},
      {"full cone",
       [&](const Sent& s) { return Response(s, kRouter); }, 2, kRouter + " hidden",
       {{0, kPrimary}, {kBoth, kPrimary}}},
      {"restricted cone",
       [&](const Sent& s) { return s.change == kBoth ? Bytes() : Response(s, kRouter); }, 3, kRouter + " hidden",
       {{0, kPrimary}, {kBoth, kPrimary}, {0, kAlternate}, {kSecond, kPrimary}}},
      {"port restricted cone",
       [&](const Sent& s) { return s.change ? Bytes() : Response(s, kRouter); }, 4, kRouter + " hidden",
       {{0, kPrimary}, {kBoth, kPrimary}, {0, kAlternate}, {kSecond, kPrimary}}},
      {"symmetric nat",
       [&](const Sent& s) {
         // The mapped port depends on the destination, 40000 towards the primary address and 40001
         // towards the alternate. That difference settles type 6 without a fourth request, and the
         // first mapping is the one published.
         if (s.change) return Bytes();
         return Response(s, s.to == kAlternate ? "203.0.113.9:40001" : kRouter);
       },
       6, kRouter + " hidden", {{0, kPrimary}, {kBoth, kPrimary}, {0, kAlternate}}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh service and script, so neither results nor recorded requests carry
    // over.
    SetUp();
    mScript->answer = c.answer;
    mService->AddServerName("stun.example.org");
    EXPECT_EQ(Run(), NS_OK) << c.name;
    EXPECT_EQ(Nat(), c.nat) << c.name;
    EXPECT_EQ(Global(), c.global) << c.name;
    // The local address hides when it is the hidden global one.
    EXPECT_EQ(Local(), c.nat == 5 ? "10.0.0.2:35000 hidden" : "10.0.0.2:35000 accessible") << c.name;
    std::vector<std::pair<uint32_t, std::string>> requests;
    std::set<Bytes> seen;
    for (const Sent& s : mScript->sent) {
      // Only the first send of each transaction id is kept, so requests repeated into silence
      // count once.
      if (seen.insert(s.tid).second) requests.emplace_back(s.change, s.to);
    }
    EXPECT_EQ(requests, c.requests) << c.name;
  }
}

TEST_F(StunDiscoveryTest, ErrorResponseAndLocalUnknown) {
  // An error response to Test II counts as the end for it: symmetric NAT.
  mScript->answer = [](const Sent& s) {
    // Only requests with a change word get the error type 0x0111. Silence at this point would have
    // led to the alternate address and a cone type instead.
    return s.change ? Response(s, "203.0.113.9:40000", 0x0111) : Response(s, "203.0.113.9:40000");
  };
  mService->AddServerName("stun.example.org");
  size_t mark = LogMark();
  EXPECT_EQ(Run(), NS_OK);
  EXPECT_EQ(Nat(), 6);
  EXPECT_NE(LogAfter(mark).find("1 recieved error response"), std::string::npos);

  // Without a local address only Test I runs; nothing local is published.
  SetUp();
  mScript->localKnown = false;
  mScript->answer = [](const Sent& s) { return Response(s, "203.0.113.9:40000"); };
  mService->AddServerName("stun.example.org");
  EXPECT_EQ(Run(), NS_OK);
  // With no local address there is nothing to compare the mapped one with, so one answered request
  // ends the run.
  EXPECT_EQ(mScript->sent.size(), 1u);
  EXPECT_EQ(Global(), "203.0.113.9:40000 hidden");
  EXPECT_EQ(Local(), "(none)");
}

TEST_F(StunDiscoveryTest, FirstNameUnresolvableLeavesTheSecond) {
  mScript->names["second.example.org"] = "192.0.2.77";
  mScript->answer = [](const Sent& s) { return Response(s, "10.0.0.2:35000"); };
  mService->AddServerName("nowhere.invalid");
  mService->AddServerName("second.example.org");
  EXPECT_EQ(Run(), NS_OK);
  ASSERT_FALSE(mScript->sent.empty());
  // The unresolvable name is passed over without any traffic, and the resolved address gets port
  // 3478.
  for (const Sent& s : mScript->sent) EXPECT_EQ(s.to, "192.0.2.77:3478");
  EXPECT_EQ(Nat(), 1);

  // No name resolves: refused at the start.
  SetUp();
  mService->AddServerName("nowhere.invalid");
  // The refusal is the return value of Discover itself, so there is no callback to wait for and
  // Run would not fit.
  EXPECT_EQ(mService->Discover(mContext, mCallback), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(mService->Discovery(), nullptr);
}

TEST_F(StunDiscoveryTest, BindWalksDownTo34991) {
  // Ten ports, 34991 to 35000, are all busy.
  for (int port = 34991; port <= 35000; ++port) mScript->busyPorts.insert(port);
  mService->AddServerName("stun.example.org");
  EXPECT_EQ(mService->Discover(mContext, mCallback), CLASS_E_CLASSNOTAVAILABLE);
  std::vector<int> expected;
  for (int port = 35000; port >= 34991; --port) expected.push_back(port);
  // Exactly ten attempts, from 35000 downwards, and none below 34991.
  EXPECT_EQ(mScript->bindTries, expected);

  // One port free at the bottom: it is taken.
  SetUp();
  for (int port = 34992; port <= 35000; ++port) mScript->busyPorts.insert(port);
  // The mapped port has to match the port finally bound, or the service would see a NAT instead of
  // type 1.
  mScript->answer = [](const Sent& s) { return Response(s, "10.0.0.2:34991"); };
  mService->AddServerName("stun.example.org");
  EXPECT_EQ(Run(), NS_OK);
  EXPECT_EQ(Nat(), 1);
  EXPECT_EQ(Local(), "10.0.0.2:34991 accessible");
}

TEST_F(StunDiscoveryTest, OutPortFromThisHostSetup) {
  nsCOMPtr<ovIHostInfoStructureMutable> setup = new ovHostInfoStructureMutable(nullptr, nsCString("me"));
  nsCOMPtr<ovIIPAddress> tcp = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  tcp->FromString(nsCString("10.0.0.2:36001"));
  setup->SetLocalAddress(tcp);
  nsCOMPtr<ovIHostInfoStructure> snapshot;
  // The view is fetched after the address is set and is what the context receives.
  setup->GetHostInfoStructure(getter_AddRefs(snapshot));
  mContext->SetThisHostSetup(snapshot);
  mScript->answer = [](const Sent& s) { return Response(s, "10.0.0.2:36001"); };
  mService->AddServerName("stun.example.org");
  EXPECT_EQ(Run(), NS_OK);
  // A single attempt: the port comes from the setup's local address, not from the default of
  // 35000.
  EXPECT_EQ(mScript->bindTries, std::vector<int>{36001});
  EXPECT_EQ(Nat(), 1);

  // A local UDP address comes first.
  SetUp();
  nsCOMPtr<ovIIPAddress> udp = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  udp->FromString(nsCString("10.0.0.2:35500"));
  // The setup still holds 36001 from the first half, so the single bind to 35500 below proves
  // which address wins.
  setup->SetLocalUDPAddress(udp);
  setup->GetHostInfoStructure(getter_AddRefs(snapshot));
  mContext->SetThisHostSetup(snapshot);
  mService->AddServerName("stun.example.org");
  mScript->answer = [](const Sent& s) { return Response(s, "10.0.0.2:35500"); };
  EXPECT_EQ(Run(), NS_OK);
  EXPECT_EQ(mScript->bindTries, std::vector<int>{35500});
  mContext->SetThisHostSetup(nullptr);
}

TEST_F(StunDiscoveryTest, DiscoverWhileRunningAndCachedResult) {
  // This refusal leaves no run behind, as the next Discover is accepted.
  EXPECT_EQ(mService->Discover(mContext, mCallback), NS_ERROR_FAILURE);  // no names
  mService->AddServerName("stun.example.org");
  EXPECT_EQ(mService->Discover(mContext, mCallback), NS_OK);
  nsCOMPtr<ovINetStateCallback> second = new ovtest::RecordingCallback;
  // The second caller is turned away, not queued. Its callback is a separate object, so the count
  // below belongs to the first caller alone.
  EXPECT_EQ(mService->Discover(mContext, second), NS_ERROR_IN_PROGRESS);
  // The script's default answer is silence, so this run ends by timeout and leaves no result that
  // could be served as a cached one.
  EXPECT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return mCallback->mCalls > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(mCallback->mCalls, 1);

  // "ovelandi-network-discovered" fills the cache: the next Discover
  // answers at once, without a socket.
  nsCOMPtr<ovIHostInfoStructureMutable> his = new ovHostInfoStructureMutable(nullptr, nsCString("me"));
  nsCOMPtr<ovIIPAddress> global = do_CreateInstance(OV_IPADDRESS_CONTRACTID);
  global->FromString(nsCString("203.0.113.9:40000"));
  his->SetGlobalUDPAddress(global);
  his->SetNATType(3);
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  // Observers are called before NotifyObservers returns, so the cache is filled by the next line.
  observers->NotifyObservers(his, "ovelandi-network-discovered", nullptr);
  int sockets = mScript->sockets;
  // The typed pointer gives access to the counters, while cachedRef keeps the object alive.
  auto cached = new ovtest::RecordingCallback;
  nsCOMPtr<ovINetStateCallback> cachedRef = cached;
  EXPECT_EQ(mService->Discover(mContext, cached), NS_OK);
  // The queue was not pumped in between, so the callback came from within Discover.
  EXPECT_EQ(cached->mCalls, 1);
  EXPECT_EQ(cached->mStatus, NS_OK);
  EXPECT_EQ(mScript->sockets, sockets);

  // The cache goes into the next host structure announced.
  nsCOMPtr<ovIHostInfoStructureMutable> next = new ovHostInfoStructureMutable(nullptr, nsCString("me"));
  // This structure has no NAT type of its own; the 3 read back below was written into it by the
  // service during the notification.
  observers->NotifyObservers(next, "ovelandi-network-discovered", nullptr);
  nsCOMPtr<ovIHostInfoStructure> nextView;
  next->GetHostInfoStructure(getter_AddRefs(nextView));
  PRUint16 nat = 0;
  nextView->GetNATType(&nat);
  EXPECT_EQ(nat, 3);

  // Going online again drops it: a run starts.
  observers->NotifyObservers(nullptr, "ovelandi-pre-work-online", nullptr);
  EXPECT_EQ(mService->Discover(mContext, mCallback), NS_OK);
  // The socket is created and bound inside Discover, so the count has already risen when it
  // returns.
  EXPECT_EQ(mScript->sockets, sockets + 1);
  // mCallback was called once by the first run, so the wait is for a second call. It also lets the
  // run finish before the fixture goes away.
  EXPECT_TRUE(ovtest::PumpQueueUntil(mQueue, [&] { return mCallback->mCalls > 1; }, std::chrono::seconds(30)));
}

}  // namespace
