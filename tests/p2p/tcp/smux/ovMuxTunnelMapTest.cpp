// The tunnel maps and their set: recognisers, entries, which tunnel serves
// which kind of request, a master that names nobody, and chains of tunnels
// to one peer (closed as one, waiting requests handed on).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "SmuxTestSupport.h"
#include "nsCOMPtr.h"
#include "ovIProtocolServer.h"
#include "ovModuleTestSupport.h"
#include "p2p/tcp/smux/ovMuxTunnelMap.h"
#include "p2p/tcp/smux/ovMuxTunnelMapSet.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::WaitFor;

const nsCString kBob(NS_LITERAL_CSTRING("bob@example.test"));

// Both signatures begin with the ten characters "@ovelandi/", so the eleventh tells them apart. A
// map asks for more only while the bytes are a true prefix of its own signature, and refuses once
// one differs.
TEST(MuxTunnelMap, EachMapRecognisesItsKind) {
  nsRefPtr<ovMuxTunnelMap> plain = new ovMuxTunnelMap(false);
  nsRefPtr<ovMuxTunnelMap> robust = new ovMuxTunnelMap(true);
  struct Case {
    ovMuxTunnelMap* map;
    std::string bytes;
    PRUint32 verdict;
  };
  // The last case pads the plain signature from 14 to 21 bytes, the length of the robust one, so
  // its refusal must come from the content and not from the size.
  const Case cases[] = {
      {plain, "@ovelandi/smu", OV_PROTOCOL_NEED_MORE},
      {plain, "@ovelandi/smux", OV_PROTOCOL_ACCEPT},
      {plain, "@ovelandi/01:smux-rob", OV_PROTOCOL_REFUSE},
      {plain, "hello\n", OV_PROTOCOL_REFUSE},
      {robust, "@ovelandi/01:smux-ro", OV_PROTOCOL_NEED_MORE},
      {robust, "@ovelandi/s", OV_PROTOCOL_REFUSE},
      {robust, "@ovelandi/01:smux-rob", OV_PROTOCOL_ACCEPT},
      {robust, std::string("@ovelandi/smux") + std::string(7, '\0'), OV_PROTOCOL_REFUSE},
  };
  for (const Case& c : cases) {
    PRUint32 verdict = 99;
    EXPECT_EQ(NS_OK, c.map->Recognize(c.bytes.data(), PRUint32(c.bytes.size()), &verdict));
    EXPECT_EQ(c.verdict, verdict) << c.bytes;
  }
  nsCString name;
  plain->GetProtocolName(name);
  EXPECT_STREQ("smux", name.get());
  robust->GetProtocolName(name);
  EXPECT_STREQ("smux-robust", name.get());
}

TEST(MuxTunnelMap, EntriesAndWhichTunnelServes) {
  nsRefPtr<ovMuxTunnelMapSet> set = new ovMuxTunnelMapSet();
  nsCOMPtr<nsISupports> reference;
  nsCOMPtr<ovISMUXTunnel> found;
  // Before Init a find fails with NS_ERROR_UNEXPECTED; after it the same question about an unknown
  // peer gives NS_ERROR_NOT_AVAILABLE, so a caller can tell the two states apart.
  EXPECT_EQ(NS_ERROR_UNEXPECTED, set->FindTunnel(kBob, PR_FALSE, getter_AddRefs(reference), getter_AddRefs(found)));
  EXPECT_EQ(NS_ERROR_UNEXPECTED, set->FindAnyTunnel(kBob, getter_AddRefs(reference), getter_AddRefs(found)));
  ASSERT_EQ(NS_OK, set->Init());
  nsCOMPtr<ovIMuxTunnelMap> plain, robust;
  set->GetUpkeepMap(getter_AddRefs(plain));
  set->GetRobustMap(getter_AddRefs(robust));
  ASSERT_TRUE(plain && robust);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, set->FindTunnel(kBob, PR_FALSE, getter_AddRefs(reference), getter_AddRefs(found)));
  // A plain tunnel that is not over a direct master serves plain requests only.
  nsCOMPtr<ovISMUXTunnel> tunnel;
  ASSERT_EQ(NS_OK, plain->CreateTunnel(getter_AddRefs(tunnel)));
  ASSERT_EQ(NS_OK, plain->PutTunnel(kBob, tunnel));
  // The second argument asks for a robust tunnel; FindAnyTunnel below takes no such argument and
  // so still finds this one.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, set->FindTunnel(kBob, PR_TRUE, getter_AddRefs(reference), getter_AddRefs(found)));
  ASSERT_EQ(NS_OK, set->FindTunnel(kBob, PR_FALSE, getter_AddRefs(reference), getter_AddRefs(found)));
  EXPECT_EQ(tunnel, found);
  EXPECT_TRUE(reference);
  found = nullptr;
  ASSERT_EQ(NS_OK, set->FindAnyTunnel(kBob, getter_AddRefs(reference), getter_AddRefs(found)));
  EXPECT_EQ(tunnel, found);
  // A robust one serves robust requests only.
  nsCOMPtr<ovISMUXTunnel> robustTunnel;
  ASSERT_EQ(NS_OK, robust->CreateTunnel(getter_AddRefs(robustTunnel)));
  ASSERT_EQ(NS_OK, robust->PutTunnel(NS_LITERAL_CSTRING("carol"), robustTunnel));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE,
            set->FindTunnel(NS_LITERAL_CSTRING("carol"), PR_FALSE, getter_AddRefs(reference), getter_AddRefs(found)));
  ASSERT_EQ(NS_OK, set->FindTunnel(NS_LITERAL_CSTRING("carol"), PR_TRUE, getter_AddRefs(reference), getter_AddRefs(found)));
  EXPECT_EQ(robustTunnel, found);
  EXPECT_EQ(NS_OK, robust->RemoveTunnel(NS_LITERAL_CSTRING("carol")));
  // An empty peer id removes nothing.
  EXPECT_EQ(NS_OK, plain->RemoveTunnel(EmptyCString()));
  // Asks the map itself: bob's entry is still there, and goes once he is named.
  EXPECT_EQ(NS_OK, plain->FindTunnel(kBob, getter_AddRefs(reference), getter_AddRefs(found)));
  EXPECT_EQ(NS_OK, plain->RemoveTunnel(kBob));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, plain->FindTunnel(kBob, getter_AddRefs(reference), getter_AddRefs(found)));
}

TEST(MuxTunnelMap, AMasterInTheClearNamesNobody) {
  smuxtest::RawPeer peer;
  // Starting from a filled id shows that PeerIdOf clears its output when there is no name, instead
  // of leaving an old one in place.
  nsCString id(NS_LITERAL_CSTRING("stale"));
  ovMuxTunnelMap::PeerIdOf(peer.Master(), id);
  EXPECT_TRUE(id.IsEmpty());
  ovMuxTunnelMap::PeerIdOf(nullptr, id);
  EXPECT_TRUE(id.IsEmpty());
}

// Tunnels to one peer, each over its own raw peer.
class ChainTest : public ::testing::Test {
 protected:
  // mPeers[aIndex] must exist already. StartAcceptor runs on the queue thread and Run returns once
  // it is done, so rv is set when it is checked. Adding the tunnel to the map or to mTunnels is
  // left to the test.
  nsCOMPtr<ovISMUXTunnel> Started(size_t aIndex) {
    nsCOMPtr<ovISMUXTunnel> tunnel;
    EXPECT_EQ(NS_OK, mMap->CreateTunnel(getter_AddRefs(tunnel)));
    auto* concrete = static_cast<ovSMUXTunnel*>(tunnel.get());
    nsresult rv = NS_ERROR_FAILURE;
    mQueue.Run([&] { rv = concrete->StartAcceptor(kBob, mPeers[aIndex]->Master(), mQueue.Queue(), mAcceptor, 0); });
    EXPECT_EQ(NS_OK, rv);
    EXPECT_TRUE(mPeers[aIndex]->Send("@ovelandi/smux"));
    return tunnel;
  }
  // The order matters: closing the peers ends the connections, which lets each started tunnel
  // reach kClosed; an empty job then flushes what was still queued, and the tunnels are released
  // before the queue stops.
  void TearDown() override {
    for (auto& peer : mPeers) peer->Close();
    for (auto& tunnel : mTunnels) {
      auto* concrete = static_cast<ovSMUXTunnel*>(tunnel.get());
      // A tunnel that was never started has no connection whose end could close it, so waiting for
      // it would only time out.
      if (concrete->GetRole() != ovSMUXTunnel::kNew) {
        EXPECT_TRUE(WaitFor([&] { return concrete->GetRole() == ovSMUXTunnel::kClosed; }));
      }
    }
    mQueue.Run([] {});
    mTunnels.clear();
    mQueue.Stop();
  }
  ovtest::QueueThread mQueue;
  smuxtest::TestClock mClock;
  // Takes the clock by pointer, so mClock must be declared before it and is thus destroyed after
  // it.
  nsRefPtr<ovMuxTunnelMap> mMap = new ovMuxTunnelMap(false, &mClock);
  nsCOMPtr<smuxtest::Acceptor> mAcceptor = new smuxtest::Acceptor();
  // Held by pointer because a copied RawPeer would close the same descriptor twice.
  std::vector<std::unique_ptr<smuxtest::RawPeer>> mPeers;
  std::vector<nsCOMPtr<ovISMUXTunnel>> mTunnels;
};

TEST_F(ChainTest, CloseOfOneClosesTheWholeChain) {
  for (int i = 0; i < 3; ++i) mPeers.push_back(std::make_unique<smuxtest::RawPeer>());
  for (size_t i = 0; i < 3; ++i) mTunnels.push_back(Started(i));
  ASSERT_EQ(NS_OK, mMap->PutTunnel(kBob, mTunnels[0]));
  // Both calls go to the head, so the second has to pass the tunnel already linked, which gives
  // the chain 0, 1, 2.
  ASSERT_EQ(NS_OK, mTunnels[0]->SetNextTunnel(mTunnels[1]));
  // A later tunnel joins at the end; the map keeps the head.
  ASSERT_EQ(NS_OK, mTunnels[0]->SetNextTunnel(mTunnels[2]));
  nsCOMPtr<nsISupports> reference;
  nsCOMPtr<ovISMUXTunnel> head;
  ASSERT_EQ(NS_OK, mMap->FindTunnel(kBob, getter_AddRefs(reference), getter_AddRefs(head)));
  EXPECT_EQ(mTunnels[0], head);
  reference = nullptr;
  // Closes the middle one, so the close has to travel towards the head as well as the tail.
  ASSERT_EQ(NS_OK, mTunnels[1]->Close(PR_TRUE));
  for (auto& peer : mPeers) EXPECT_TRUE(peer->Ended());
  for (auto& tunnel : mTunnels)
    EXPECT_TRUE(WaitFor([&] { return static_cast<ovSMUXTunnel*>(tunnel.get())->GetRole() == ovSMUXTunnel::kClosed; }));
  // The close also takes the peer's entry out of the map.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mMap->FindTunnel(kBob, getter_AddRefs(reference), getter_AddRefs(head)));
}

TEST_F(ChainTest, AJoiningTunnelTakesTheWaitingRequests) {
  mPeers.push_back(std::make_unique<smuxtest::RawPeer>());
  nsCOMPtr<ovISMUXTunnel> waiting;
  ASSERT_EQ(NS_OK, mMap->CreateTunnel(getter_AddRefs(waiting)));
  nsCOMPtr<smuxtest::Requester> requester = new smuxtest::Requester();
  // This tunnel has no connection yet, so the request can only wait.
  ASSERT_EQ(NS_OK, waiting->RequestChannel(requester));
  mTunnels.push_back(waiting);
  mTunnels.push_back(Started(0));
  // Nobody asked for a subsequent tunnel; the request still goes on.
  ASSERT_EQ(NS_OK, waiting->SetNextTunnel(mTunnels[1]));
  PRUint32 word = 0;
  std::string payload;
  ASSERT_TRUE(mPeers[0]->NextFrame(&word, &payload));
  // 0x203 is 0x200 with channel 3, the acceptor's first own id, so the request went out on the
  // started tunnel. The peer answers with the same word to open the channel.
  EXPECT_EQ(0x203u, word);
  ASSERT_TRUE(mPeers[0]->Send(smuxtest::Frame(0x203)));
  ASSERT_TRUE(WaitFor([&] { return requester->mCount.load() == 1; }));
  EXPECT_EQ(NS_OK, requester->mStatus.load());
  // The checks above do not stop the test, so the wrapper may be null here.
  if (nsCOMPtr<ovISocketWrapper> wrapper = requester->Wrapper()) wrapper->Close();
}

}  // namespace
