// Level-3 packets per second from alice to bob over a loopback pair of XML
// streams: on an output channel (queue, one socket-thread event per packet,
// the id filter and the input channel at bob) beside SendPacket straight on
// the same kind of session with bob's listener behind the namespace filter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ContextDouble.h"
#include "LoopbackProtocolFactory.h"
#include "ovModuleTestSupport.h"
#include "RuntimeTestSupport.h"
#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "network/session/src/ovPacketChannelService.h"
#include "nsComponentManagerUtils.h"
#include "ovIPacketChannelService.h"
#include "ovISessionService.h"
#include "ovIXmlPacket.h"

namespace {

// Sends packets from alice to bob in batches of 64 and waits for every status of a batch before
// starting the next, which bounds the packets in flight. The two benchmarks share one pair of
// endpoints, wired so that alice's connections arrive at bob's session service. They differ only
// in whether a packet enters through a session or through an output channel. Statuses are counted
// while the benchmark thread merely polls, so the work runs on the pair's queue thread.
const int kBatch = 64;

// Serves two ends: as bob's listener it accepts packets and ignores them, and as a sender's status
// listener it counts results. The counters are atomic because the benchmark thread reads them
// while another thread reports.
class Counter final : public ovIPacketChannelListener, public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket*, ovIPeerIdentification*) override { return NS_OK; }
  NS_IMETHOD OnChannelClosed(nsISupports*, nsresult) override { return NS_OK; }
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket*, nsresult aStatus) override {
    // Set before the count goes up, so a waiter that sees the full count also sees any failure
    // among those packets.
    if (NS_FAILED(aStatus)) mFailed = true;
    ++mStatuses;
    return NS_OK;
  }
  std::atomic<long> mStatuses{0};
  std::atomic<bool> mFailed{false};

 private:
  ~Counter() = default;
};
// The receive listener is listed although it is inherited through the channel listener, because
// QueryInterface answers only for the interfaces named here.
NS_IMPL_ISUPPORTS(Counter, ovIPacketChannelListener, ovIPacketReceiveListener, ovIPacketStatusListener)

class Chat final : public ovINetworkService, public ovIPacketChannelAcceptor {
 public:
  NS_DECL_ISUPPORTS
  explicit Chat(Counter* aCounter) : mCounter(aCounter) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral("urn:bench");
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Attaches the shared counter to the incoming channel for the offered namespace, and passes a
  // failure to attach back to the caller.
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) override {
    ++mAccepted;
    return aChannel->AddListener(mCounter, aNamespace);
  }
  std::atomic<int> mAccepted{0};

 private:
  ~Chat() = default;
  nsCOMPtr<Counter> mCounter;
};
NS_IMPL_ISUPPORTS(Chat, ovINetworkService, ovIPacketChannelAcceptor)

struct Side {
  // The channel service is handed only the context, so the session service and dispatcher are
  // registered there before it is initialised and started.
  void SetUp(ovtest::QueueThread* aThread) {
    mContext = new sessiontest::ContextDouble(aThread->Queue());
    mSessions = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
    mSessions->Init(mContext);
    mDispatcher = new ovNamespacePacketDispatcher();
    mDispatcher->Init(mContext, mSessions);
    mContext->RegisterInterface(NS_GET_IID(ovISessionService), mSessions);
    mContext->RegisterInterface(NS_GET_IID(ovINamespacePacketDispatcher),
                                static_cast<ovINamespacePacketDispatcher*>(mDispatcher));
    mChannels = new ovPacketChannelService();
    mChannels->Init(mContext);
    mChannels->Start();
  }
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<ovISessionService> mSessions;
  nsCOMPtr<ovNamespacePacketDispatcher> mDispatcher;
  nsCOMPtr<ovPacketChannelService> mChannels;
};

struct Pair {
  Pair() {
    // The program's runtime with a profile, as the session tests have it.
    static ovtest::ModuleRuntime* runtime = new ovtest::ModuleRuntime(ovtest::ModuleRuntimeOptions{true, true});
    (void)runtime;
    thread = new ovtest::QueueThread();
    alice.SetUp(thread);
    bob.SetUp(thread);
    aliceFactory = new sessiontest::LoopbackProtocolFactory(thread, "alice");
    // Needs bob's session service, so both sides are set up first. Only alice gets a factory,
    // which makes her the connecting end.
    aliceFactory->mAcceptor = do_QueryInterface(bob.mSessions);
    alice.mSessions->SetXmlProtocolFactory(aliceFactory);
    // One registration serves both benchmarks, with chat as the service for the namespace and
    // counter as its listener.
    bob.mDispatcher->RegisterNamespace(nsCString("urn:bench"), chat, counter, nullptr);
  }
  ovtest::QueueThread* thread;
  Side alice, bob;
  nsCOMPtr<sessiontest::LoopbackProtocolFactory> aliceFactory;
  nsCOMPtr<Counter> counter = new Counter();
  // Must stay declared after counter, since members are initialised in declaration order and chat
  // takes that pointer. Both exist before the constructor body registers them.
  nsCOMPtr<Chat> chat = new Chat(counter);
};

Pair& World() {
  static Pair* sPair = new Pair();
  return *sPair;
}

// Makes a fresh packet for each send. Both benchmarks call it inside the timed loop, so they carry
// the same creation cost.
nsCOMPtr<ovIXmlPacket> Message() {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  packet->Init(nsCString("urn:bench"), nsCString("m"));
  return packet;
}

// Waits for a running total, not for a batch: the second batch of 64 waits for 128. Returns false
// if the total is not reached within 30 seconds.
bool WaitStatuses(Counter* aCounter, long aCount) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (aCounter->mStatuses.load() < aCount) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void BM_SessionSendPacket(benchmark::State& aState) {
  Pair& w = World();
  nsCOMPtr<ovISession> session;
  w.alice.mSessions->GetSession(nsCString("bob"), getter_AddRefs(session));
  // A counter of this run's own starts at zero, in step with sent, and stays apart from the one
  // bob listens with.
  nsCOMPtr<Counter> status = new Counter();
  long sent = 0;
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) session->SendPacket(Message(), status, 3);
    sent += kBatch;
    if (!WaitStatuses(status, sent)) aState.SkipWithError("statuses did not come");
  }
  // A failed packet still raises the count, so the wait alone would not reveal it.
  if (status->mFailed) aState.SkipWithError("a packet failed");
  aState.SetItemsProcessed(sent);
}
// Wall time is used because the sending thread's own CPU time would not show the work done on the
// other thread.
BENCHMARK(BM_SessionSendPacket)->UseRealTime()->MinTime(2.0);

void BM_ChannelSend(benchmark::State& aState) {
  Pair& w = World();
  nsCOMPtr<ovIPacketOutputChannel> channel;
  w.alice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel));
  // Names the namespace bob registered before anything is sent. Opening and calling happen once,
  // outside the timed loop.
  channel->Call(nsCString("urn:bench"));
  nsCOMPtr<Counter> status = new Counter();
  long sent = 0;
  for (auto _ : aState) {
    for (int i = 0; i < kBatch; ++i) channel->Send(Message(), status, 3);
    sent += kBatch;
    if (!WaitStatuses(status, sent)) aState.SkipWithError("statuses did not come");
  }
  if (status->mFailed) aState.SkipWithError("a packet failed");
  aState.SetItemsProcessed(sent);
  // Closed only after the loop has finished waiting for statuses; each run opens a channel of its
  // own.
  channel->Close(NS_OK);
}
BENCHMARK(BM_ChannelSend)->UseRealTime()->MinTime(2.0);

}  // namespace
