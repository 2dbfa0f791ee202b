// "tcpauto" over scripted mechanisms in place of "httpproxy", "direct",
// "callback" and "relay": the order, one result, and where the search
// stops. Also the queuing service's second Init and the "xudp" provider.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "DirectTestSupport.h"
#include "NetwerkTestSupport.h"
#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsISocketProvider.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovIDirectConnectionQueuingService.h"
#include "ovIQueueItem.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/direct/ovDirectConnectionQueuingService.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prnetdb.h>

namespace {

using ovtest::MakeHost;
using ovtest::MechanismListener;
using ovtest::Snapshot;

// Fails makes Capability return an error code, whereas No is a successful call that answers false.
// The cases below show that the search treats them differently: No moves on to the next mechanism,
// and Fails ends it.
enum class Capable { Yes, No, Fails };
// The two failures reach the caller by different routes. FailsAtOnce is the return value of
// Connect, with the listener never called, while FailsLater lets Connect succeed and reports
// through the listener.
enum class Outcome { Connects, FailsLater, FailsAtOnce };
struct Script {
  Capable mCapable = Capable::Yes;
  Outcome mOutcome = Outcome::FailsLater;
};

// What the scripted mechanisms were asked, in order.
struct Journal {
  std::mutex mMutex;
  std::vector<std::string> mCalls;
  void Add(const std::string& aCall) {
    std::lock_guard<std::mutex> guard(mMutex);
    mCalls.push_back(aCall);
  }
  // Returns a copy made under the lock, so a test can compare the list without holding the mutex.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(mMutex);
    return mCalls;
  }
};

// Stands in for one real mechanism: it opens no connection, writes each question to the shared
// journal and answers from its script. The host arguments are ignored, so the outcome depends on
// the script alone.
class ScriptedMechanism final : public ovIConnectionMechanism {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  ScriptedMechanism(std::string aName, Script aScript, Journal* aJournal)
      : mName(std::move(aName)), mScript(aScript), mJournal(aJournal) {}

 private:
  ~ScriptedMechanism() = default;
  std::string mName;
  Script mScript;
  // Not owned. The journal has to outlive every mechanism that writes to it.
  Journal* mJournal;
};
NS_IMPL_ISUPPORTS(ScriptedMechanism, ovIConnectionMechanism)

NS_IMETHODIMP ScriptedMechanism::Init(ovINetworkContext*) { return NS_OK; }
NS_IMETHODIMP ScriptedMechanism::Capability(ovIHostInfoStructure*, ovIHostInfoStructure*, PRBool* aCapable) {
  mJournal->Add("capability " + mName);
  // On this path aCapable is left unwritten, so a caller has to look at the return code first.
  if (mScript.mCapable == Capable::Fails) return NS_ERROR_UNEXPECTED;
  *aCapable = mScript.mCapable == Capable::Yes;
  return NS_OK;
}
NS_IMETHODIMP ScriptedMechanism::Connect(ovINetworkContext* aContext, ovIHostInfoStructure*, ovIHostInfoStructure*,
                                         nsISupports*, PRUint32, ovIConnectionMechanismListener* aListener) {
  // Written before the outcome is decided, so an attempt that fails at once still shows up in the
  // expected calls.
  mJournal->Add("connect " + mName);
  if (mScript.mOutcome == Outcome::FailsAtOnce) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIEventQueue> queue;
  aContext->GetEventQueue(getter_AddRefs(queue));
  // The posted event holds its own references, which keep the mechanism and the listener alive
  // until the result is delivered, even if the caller has dropped them.
  nsCOMPtr<ovIConnectionMechanism> self = this;
  nsCOMPtr<ovIConnectionMechanismListener> listener = aListener;
  bool connects = mScript.mOutcome == Outcome::Connects;
  // The result goes through the context's event queue and not straight from Connect, as a real
  // asynchronous attempt would report. The connection is null even on success, so these tests
  // judge only the status and the mechanism.
  return ovtest::PostTo(queue, [self, listener, connects] {
    listener->OnMechanismResult(self, connects ? NS_OK : NS_ERROR_FAILURE, nullptr);
  });
}
NS_IMETHODIMP ScriptedMechanism::Clone(ovIConnectionMechanism**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ScriptedMechanism::GetName(nsACString& aName) {
  aName.Assign(mName.c_str());
  return NS_OK;
}

// Gives every registration a class ID of its own. Install runs once per case and registers the
// same four contract IDs again, so a fixed ID would clash with the factory of an earlier case.
nsCID NewCID() {
  static std::mt19937_64 random{std::random_device{}()};
  nsCID cid{};
  cid.m0 = PRUint32(random());
  cid.m1 = PRUint16(random());
  cid.m2 = PRUint16(random());
  for (auto& b : cid.m3) b = PRUint8(random());
  return cid;
}

class AutomaticMechanismTest : public ovtest::NetworkFixture {
 protected:
  // Puts scripted mechanisms in place of the four the automatic one tries.
  void Install(const std::map<std::string, Script>& aScripts) {
    nsCOMPtr<nsIComponentRegistrar> registrar;
    ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
    for (const char* name : {"httpproxy", "direct", "callback", "relay"}) {
      // A name left out of the map gets the default script: capable, then failing later. In the
      // case where Capability fails, relay is left out, yet it would still leave "capability
      // relay" in the journal if the search went on to it.
      Script script = aScripts.count(name) ? aScripts.at(name) : Script{};
      std::string n = name;
      Journal* journal = &mJournal;
      // Name and script are captured by value because the factory outlives this loop iteration.
      // Each request creates a fresh mechanism, and all of them share the fixture's journal.
      nsCOMPtr<nsIFactory> factory = new ovtest::FunctionFactory([n, script, journal](REFNSIID aIID, void** aResult) {
        nsCOMPtr<ovIConnectionMechanism> mechanism = new ScriptedMechanism(n, script, journal);
        return mechanism->QueryInterface(aIID, aResult);
      });
      std::string contract = std::string(OV_CONNECTIONMECHANISM_CONTRACTID_PREFIX) + name;
      ASSERT_EQ(registrar->RegisterFactory(NewCID(), name, contract.c_str(), factory), NS_OK);
      mFactories.push_back(factory);
    }
  }
  Journal mJournal;
  std::vector<nsCOMPtr<nsIFactory>> mFactories;
};

// Each case lists the exact journal expected. In the first, httpproxy answers No and so gets no
// connect entry; direct fails through the listener and callback through its return value, and both
// lead on to the next; relay then connects and ends the search.
TEST_F(AutomaticMechanismTest, TriesInOrderAndReportsOnce) {
  struct Case {
    const char* mName;
    std::map<std::string, Script> mScripts;
    nsresult mStatus;
    // Empty when no mechanism is expected to win; the checks at the end of the loop branch on
    // this.
    std::string mWinner;
    std::vector<std::string> mCalls;
  } cases[] = {
      {"only relay connects",
       {{"httpproxy", {Capable::No, Outcome::Connects}},
        {"direct", {Capable::Yes, Outcome::FailsLater}},
        {"callback", {Capable::Yes, Outcome::FailsAtOnce}},
        {"relay", {Capable::Yes, Outcome::Connects}}},
       NS_OK,
       "relay",
       {"capability httpproxy", "capability direct", "connect direct", "capability callback", "connect callback",
        "capability relay", "connect relay"}},
      {"all four fail",
       {{"httpproxy", {Capable::Yes, Outcome::FailsLater}},
        {"direct", {Capable::Yes, Outcome::FailsLater}},
        {"callback", {Capable::Yes, Outcome::FailsAtOnce}},
        {"relay", {Capable::Yes, Outcome::FailsLater}}},
       OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE,
       "",
       {"capability httpproxy", "connect httpproxy", "capability direct", "connect direct", "capability callback",
        "connect callback", "capability relay", "connect relay"}},
      {"a failing Capability stops the search",
       {{"httpproxy", {Capable::No, Outcome::Connects}},
        {"direct", {Capable::Fails, Outcome::Connects}},
        {"callback", {Capable::Yes, Outcome::Connects}}},
       OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE,
       "",
       {"capability httpproxy", "capability direct"}},
      {"direct connects first", {{"httpproxy", {Capable::No, Outcome::Connects}}, {"direct", {Capable::Yes, Outcome::Connects}}},
       NS_OK,
       "direct",
       {"capability httpproxy", "capability direct", "connect direct"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    Install(c.mScripts);
    {
      // The journal belongs to the fixture and is shared by all cases, so entries of the previous
      // case have to go before this one starts.
      std::lock_guard<std::mutex> guard(mJournal.mMutex);
      mJournal.mCalls.clear();
    }
    nsCOMPtr<ovIConnectionMechanism> automatic = NewMechanism("tcpauto");
    nsCString name;
    automatic->GetName(name);
    // Before a search the automatic mechanism has no name of its own; after a success it answers
    // with the winner's, which is checked further down.
    EXPECT_TRUE(name.IsEmpty());
    nsCOMPtr<MechanismListener> listener = new MechanismListener();
    ASSERT_EQ(automatic->Connect(mContext, nullptr, Snapshot(MakeHost({"bob@users", "192.0.2.7:4000", true})), nullptr,
                                 0, listener),
              NS_OK);
    ASSERT_TRUE(WaitForResult(listener));
    // Anything still on its way would arrive now.
    ovtest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
    // A second call would mean that a later mechanism was still tried, or reported, after the
    // result had been given.
    EXPECT_EQ(listener->mCalls.load(), 1);
    EXPECT_EQ(listener->mStatus, c.mStatus);
    EXPECT_EQ(mJournal.Calls(), c.mCalls);
    automatic->GetName(name);
    EXPECT_EQ(std::string(name.get()), c.mWinner);
    if (c.mWinner.empty()) {
      EXPECT_FALSE(listener->mMechanism);
    } else {
      // The listener is handed the mechanism that connected, so its name has to be the winner's
      // too.
      ASSERT_TRUE(listener->mMechanism);
      nsCString winner;
      listener->mMechanism->GetName(winner);
      EXPECT_EQ(std::string(winner.get()), c.mWinner);
    }
  }
}

TEST_F(AutomaticMechanismTest, ConnectNeedsContextPeerAndListener) {
  nsCOMPtr<ovIConnectionMechanism> automatic = NewMechanism("tcpauto");
  nsCOMPtr<MechanismListener> listener = new MechanismListener();
  nsCOMPtr<ovIHostInfoStructure> bob = Snapshot(MakeHost({"bob@users", "192.0.2.7:4000", true}));
  // Each of the three calls leaves out one required argument and keeps the others valid, so the
  // error can only come from the missing one.
  EXPECT_EQ(automatic->Connect(nullptr, nullptr, bob, nullptr, 0, listener), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(automatic->Connect(mContext, nullptr, nullptr, nullptr, 0, listener), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(automatic->Connect(mContext, nullptr, bob, nullptr, 0, nullptr), NS_ERROR_NULL_POINTER);
  // Starts as false, so the check below passes only if Capability really writes true. It does so
  // even without any host information.
  PRBool capable = PR_FALSE;
  EXPECT_EQ(automatic->Capability(nullptr, nullptr, &capable), NS_OK);
  EXPECT_TRUE(capable);
  nsCOMPtr<ovIConnectionMechanism> clone;
  EXPECT_EQ(automatic->Clone(getter_AddRefs(clone)), NS_OK);
  EXPECT_TRUE(clone);
  EXPECT_EQ(automatic->Clone(nullptr), NS_ERROR_NULL_POINTER);
}

// Holds its place in the queue until removed; counts activations.
class HeldItem final : public ovIQueueItem {
 public:
  NS_DECL_ISUPPORTS
  explicit HeldItem(nsIEventQueue* aQueue) : mQueue(aQueue) {}
  NS_IMETHOD EnqueueInto(ovIQueue* aQueue) override {
    nsCOMPtr<ovISimpleQueue> queue = do_QueryInterface(aQueue);
    return queue ? queue->Enqueue(this) : NS_ERROR_NO_INTERFACE;
  }
  // Returns without leaving the queue, so the item goes on taking up one of the active places
  // until the test removes it.
  NS_IMETHOD OnActivated(ovIQueue*) override {
    ++mActivated;
    return NS_OK;
  }
  NS_IMETHOD OnRemoved(ovIQueue*, nsresult) override { return NS_OK; }
  NS_IMETHOD GetEventQueue(nsIEventQueue** aResult) override {
    // The caller receives its own reference and has to release it.
    NS_ADDREF(*aResult = mQueue);
    return NS_OK;
  }
  // Atomic because the test polls it while activations may arrive on another thread.
  std::atomic<int> mActivated{0};

 private:
  ~HeldItem() = default;
  nsCOMPtr<nsIEventQueue> mQueue;
};
NS_IMPL_ISUPPORTS(HeldItem, ovIQueueItem)

TEST(DirectConnectionQueuingService, SecondInitKeepsTheQueueAndItsAttempts) {
  ovtest::QueueThread thread;
  nsCOMPtr<ovIDirectConnectionQueuingService> service = new ovDirectConnectionQueuingService();
  std::vector<nsCOMPtr<HeldItem>> items;
  // Nine items are one more than the eight that may be active at once, so exactly one has to wait.
  for (int i = 0; i < 9; ++i) items.push_back(new HeldItem(thread.Queue()));
  EXPECT_EQ(service->Enqueue(items[0]), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(service->Remove(items[0]), NS_ERROR_NOT_INITIALIZED);
  ASSERT_EQ(service->Init(), NS_OK);
  for (auto& item : items) ASSERT_EQ(service->Enqueue(item), NS_OK);
  // Sums activations, not active items, so an item activated twice would also push the total past
  // 8.
  auto active = [&] {
    int n = 0;
    for (auto& item : items) n += item->mActivated.load();
    return n;
  };
  ASSERT_TRUE(ovtest::WaitFor([&] { return active() == 8; }));
  // The condition is never true, so this waits the full 100 ms and gives a wrongly started ninth
  // item time to show up.
  ovtest::WaitFor([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(active(), 8);
  // The last item enqueued is the one left waiting.
  EXPECT_EQ(items[8]->mActivated.load(), 0);
  // Another mechanism's Init: the waiting ninth attempt still gets its turn
  // when one of the eight leaves.
  ASSERT_EQ(service->Init(), NS_OK);
  // Frees one of the eight places. The ninth item can only be activated now if the second Init
  // kept it in the queue.
  ASSERT_EQ(service->Remove(items[0]), NS_OK);
  EXPECT_TRUE(ovtest::WaitFor([&] { return items[8]->mActivated.load() == 1; }));
}

TEST(UdpSocketProvider, AnyFamilyGivesAnIPv4UdpSocket) {
  nsCOMPtr<nsISocketProvider> provider = do_GetService(NS_NETWORK_SOCKET_CONTRACTID_PREFIX "xudp");
  ASSERT_TRUE(provider);
  // Both families are asked for, and the socket has to be IPv4 each time, even when IPv6 was
  // requested.
  for (PRInt32 family : {PRInt32(PR_AF_INET), PRInt32(PR_AF_INET6)}) {
    SCOPED_TRACE(family);
    PRFileDesc* fd = nullptr;
    nsCOMPtr<nsISupports> security;
    ASSERT_EQ(provider->NewSocket(family, "peer", 9, nullptr, 0, 0, &fd, getter_AddRefs(security)), NS_OK);
    ASSERT_TRUE(fd);
    EXPECT_FALSE(security);
    EXPECT_EQ(PR_GetDescType(fd), PR_DESC_SOCKET_UDP);
    PRNetAddr addr;
    // Port 0 lets the system pick a free port. The same structure is then overwritten by
    // PR_GetSockName, so the family checked below is the one the bound socket reports.
    PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
    ASSERT_EQ(PR_Bind(fd, &addr), PR_SUCCESS);
    ASSERT_EQ(PR_GetSockName(fd, &addr), PR_SUCCESS);
    EXPECT_EQ(addr.raw.family, PR_AF_INET);
    EXPECT_EQ(provider->AddToSocket(family, "peer", 9, nullptr, 0, 0, fd, nullptr), NS_OK);
    // The caller owns the socket it was given, so each round closes its own.
    PR_Close(fd);
  }
  // Without a place to put the descriptor the call has to fail with an error code and not write
  // through the null pointer.
  EXPECT_EQ(provider->NewSocket(PR_AF_INET, nullptr, 0, nullptr, 0, 0, nullptr, nullptr), NS_ERROR_NULL_POINTER);
}

}  // namespace
