// 10,000 stored packets retransmitted to their peer - the query, parsing
// each stored text, the send on the session and the deletion of each row
// on its acknowledgement, one packet per step on the background pool -
// beside the same packets, already parsed, sent straight on the session
// and acknowledged. The floor row does only the store's share: the query,
// the parsing and the deletions, without any session.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ContextDouble.h"
#include "ManualTimer.h"
#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "ScriptedSessions.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIPresenceService.h"
#include "ovIPropertySetter.h"
#include "ovISessionService.h"
#include "ovITimer.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "peer/presence/ovPeerPresence.h"
#include "peer/storage/ovLocalPacketStorage.h"

namespace {

// All three rows work on the same number of packets from one set of doubles and services, built on
// first use and kept for the process. Two of them refill the store with timing paused, so storing
// is never measured. The retransmission row is driven by hand: a presence change arms it,
// advancing the manual timer releases it, and scripted answers acknowledge what the session took.
constexpr int kPackets = 10000;
const char kBob[] = "bob@users.test";

using peertest::PeerStore;
using peertest::ScriptedSession;
using sessiontest::ManualTimer;

// Gives the queue of the calling thread, so it must be called on the thread that first built the
// world; null if there is no queue service.
nsCOMPtr<nsIEventQueue> MainQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (queues) queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue));
  return queue;
}

// The index makes each text distinct: 7 gives "note number 7". The setter writes into the packet
// it was initialised with, so the packet is returned already filled.
nsCOMPtr<ovIXmlPacket> Note(int aIndex) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  packet->Init(nsCString("urn:Ovelandi:Test.Service"), nsCString("Note"));
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  setter->Init(packet);
  setter->SetPropertyAsString(nsCString("Text"), nsCString(("note number " + std::to_string(aIndex)).c_str()));
  return packet;
}

struct World {
  nsCOMPtr<peertest::ScriptedSessionService> sessions = new peertest::ScriptedSessionService();
  nsCOMPtr<sessiontest::ContextDouble> context;
  nsCOMPtr<ovIPresenceService> presence;
  nsCOMPtr<ovLocalPacketStorage> storage;
  std::vector<nsCOMPtr<ovIXmlPacket>> packets;
};

// Built once, on the first call, and never deleted, so no destructor of these services runs at
// process exit. The order matters: the thread's event queue must exist before the context is given
// it, and the timer double and the session service are registered before the storage is
// initialised with that context.
World& TheWorld() {
  static World* sWorld = [] {
    auto* environment = new ovtest::ModuleEnvironment(ovtest::ModuleRuntimeOptions{true, false});
    environment->SetUp();
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    queues->CreateThreadEventQueue();
    restest::RegisterDouble(OV_TIMER_CONTRACTID, static_cast<ovITimer*>(ManualTimer::Instance()));
    PeerStore::Open();
    auto* world = new World();
    world->context = new sessiontest::ContextDouble(MainQueue());
    world->context->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(world->sessions));
    world->presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID);
    world->presence->Init(world->context);
    world->storage = new ovLocalPacketStorage();
    world->storage->Init(world->context);
    for (int i = 0; i < kPackets; ++i) world->packets.push_back(Note(i));
    return world;
  }();
  return *sWorld;
}

// Clearing first gives every iteration exactly one row per packet, even if an earlier one left
// some behind.
void Restock(World& aWorld) {
  PeerStore::Clear("Packet");
  for (const auto& packet : aWorld.packets) aWorld.storage->StoreLocally(nsCString(kBob), packet);
}

// Acknowledges what the session took, as the peer would, until all came.
bool AcknowledgeAll(ScriptedSession* aSession, int aCount) {
  // Index of the next packet to answer; it starts at 0, so the session must have nothing sent on
  // it beforehand.
  size_t answered = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  while (answered < size_t(aCount)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The count is a snapshot: with 3 sent, packets 0 to 2 are answered, and those sent meanwhile
    // wait for the next pass, which starts at 3.
    size_t sent = aSession->SentCount();
    for (; answered < sent; ++answered) aSession->Answer(answered, NS_OK);
    if (answered < size_t(aCount)) {
      // This loop occupies the thread that owns the queue, so events posted to it would not run
      // unless they were processed here.
      queue->ProcessPendingEvents();
      std::this_thread::yield();
    }
  }
  return true;
}

void BM_RetransmitStoredPackets(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    state.PauseTiming();
    Restock(world);
    world.sessions->Forget(kBob);
    nsCOMPtr<ScriptedSession> bob = world.sessions->Session(kBob);
    nsCOMPtr<ovPeerPresence> online = new ovPeerPresence(nsCString(kBob));
    online->mStatus = OV_PRESENCE_ONLINE;
    // Announced while timing is paused; the timer is a manual one, so the delay passes only when
    // it is advanced below.
    world.storage->OnPresenceChanged(online);
    state.ResumeTiming();
    // The wait before the run is the peer's grace, not work.
    ManualTimer::Instance()->Advance(OV_RETRANSMIT_ONLINE_DELAY_MS);
    MainQueue()->ProcessPendingEvents();
    // The last acknowledgement is not the end of the work. The loop that follows waits until the
    // rows are gone and nothing is being retransmitted, which keeps the deletions inside the
    // measured time and late ones out of the next refill.
    if (!AcknowledgeAll(bob, kPackets)) state.SkipWithError("not every packet went out");
    while (PeerStore::Count("Packet") != 0 || world.storage->RetransmittingCount() != 0) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

void BM_SendStraightOnTheSession(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    state.PauseTiming();
    // A different peer from the stored packets' one, so this row leaves that session alone.
    world.sessions->Forget("carol@users.test");
    nsCOMPtr<ScriptedSession> carol = world.sessions->Session("carol@users.test");
    state.ResumeTiming();
    for (int i = 0; i < kPackets; ++i) {
      carol->SendPacket(world.packets[i], nullptr, OV_PACKET_OFFLINE_ALLOWED | 1u);
      // Each packet is answered before the next is sent, so on a new session the loop index is
      // also the packet's index among those sent.
      carol->Answer(i, NS_OK);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

void BM_FloorQueryParseDelete(benchmark::State& state) {
  World& world = TheWorld();
  for (auto _ : state) {
    state.PauseTiming();
    Restock(world);
    state.ResumeTiming();
    nsCOMPtr<nsISimpleEnumerator> stored;
    world.storage->QueryPackets(nsCString(kBob), getter_AddRefs(stored));
    PRBool more = PR_FALSE;
    // A failed query leaves the enumerator null and ends the loop at once, as does a failing
    // enumeration.
    while (stored && NS_SUCCEEDED(stored->HasMoreElements(&more)) && more) {
      nsCOMPtr<nsISupports> next;
      stored->GetNext(getter_AddRefs(next));
      nsCOMPtr<ovIResource> resource = do_QueryInterface(next);
      nsCOMPtr<ovIXmlPacket> packet;
      world.storage->LoadPacket(resource, getter_AddRefs(packet));
      // The row goes only after its text has been parsed, and while the enumeration is still under
      // way.
      world.storage->RemovePacket(resource);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

// A fixed iteration count stops the library from repeating the runs to find one, which would also
// repeat the slow, untimed refill of 10,000 rows.
BENCHMARK(BM_SendStraightOnTheSession)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RetransmitStoredPackets)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FloorQueryParseDelete)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
