// The "mux" mechanism on a running network context: its name, a peer
// nobody can name, ConnectPooled never making a tunnel, the robust kind
// only for recent peers, and a second request reusing the tunnel.
#include <gtest/gtest.h>

#include <string>

#include "DirectTestSupport.h"
#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsServiceManagerUtils.h"
#include "ovIMuxTunnelMap.h"
#include "ovISMUXTunnel.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// Looks behind the mechanism: the helpers fetch the running context's own tunnel maps, so a test
// can see in which of the two a request put its tunnel.
class MuxMechanismTest : public ovtest::NetworkFixture {
 protected:
  nsCOMPtr<ovIMuxTunnelMap> Map(bool aRobust) {
    nsCOMPtr<ovIMuxTunnelMapSet> maps = do_GetInterface(static_cast<ovINetworkContext*>(mContext.get()));
    EXPECT_TRUE(maps);
    nsCOMPtr<ovIMuxTunnelMap> map;
    if (maps) {
      if (aRobust)
        maps->GetRobustMap(getter_AddRefs(map));
      else
        maps->GetUpkeepMap(getter_AddRefs(map));
    }
    return map;
  }
  nsCOMPtr<ovISMUXTunnel> Held(bool aRobust, const char* aPeer) {
    nsCOMPtr<nsISupports> reference;
    nsCOMPtr<ovISMUXTunnel> tunnel;
    // The result code is not looked at: for an unknown peer the tunnel simply stays null, and
    // Holds builds on that. The reference that comes with the tunnel is let go on return.
    Map(aRobust)->FindTunnel(nsCString(aPeer), getter_AddRefs(reference), getter_AddRefs(tunnel));
    return tunnel;
  }
  bool Holds(bool aRobust, const char* aPeer) { return Held(aRobust, aPeer) != nullptr; }
  // Builds the host a request is aimed at. With aIdentified false it stands for a peer nobody can
  // name, and without aVersion the host's version is left as MakeHost made it.
  nsCOMPtr<ovIHostInfoStructure> Peer(const char* aName, bool aIdentified, const char* aVersion = nullptr) {
    ovtest::HostShape wanted;
    wanted.mPeer = aName;
    wanted.mIdentified = aIdentified;
    nsCOMPtr<ovHostInfoStructureMutable> host = ovtest::MakeHost(wanted);
    if (aVersion) {
      EXPECT_EQ(NS_OK, host->SetVersion(nsCString(aVersion)));
    }
    return ovtest::Snapshot(host);
  }
};

TEST_F(MuxMechanismTest, ItIsMuxAndClones) {
  nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("mux");
  ASSERT_TRUE(mechanism);
  nsCString name;
  mechanism->GetName(name);
  EXPECT_STREQ("mux", name.get());
  nsCOMPtr<ovIConnectionMechanism> clone;
  ASSERT_EQ(NS_OK, mechanism->Clone(getter_AddRefs(clone)));
  clone->GetName(name);
  EXPECT_STREQ("mux", name.get());
  // Starts false, so the true below has to come from the call.
  PRBool capable = PR_FALSE;
  EXPECT_EQ(NS_OK, mechanism->Capability(nullptr, Peer("bob", true), &capable));
  EXPECT_TRUE(capable);
}

TEST_F(MuxMechanismTest, APeerNobodyCanNameIsRefused) {
  nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("mux");
  nsCOMPtr<ovtest::MechanismListener> listener = new ovtest::MechanismListener();
  // The refusal is the return value alone. The listener must not be called as well, or a caller
  // would handle one failure twice; the count at the end checks this for both ways of connecting.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mechanism->Connect(mContext, nullptr, Peer("nobody", false), nullptr, 0, listener));
  // Pooled connecting is a second interface of the same object, reached by a query.
  nsCOMPtr<ovIPooledConnectionMechanism> pooled = do_QueryInterface(mechanism);
  ASSERT_TRUE(pooled);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, pooled->ConnectPooled(mContext, Peer("nobody", false), nullptr, 0, listener));
  EXPECT_EQ(0, listener->mCalls.load());
}

TEST_F(MuxMechanismTest, ConnectPooledNeverMakesATunnel) {
  nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("mux");
  nsCOMPtr<ovIPooledConnectionMechanism> pooled = do_QueryInterface(mechanism);
  ASSERT_TRUE(pooled);
  nsCOMPtr<ovtest::MechanismListener> listener = new ovtest::MechanismListener();
  // Taken before the call so that only log lines from this request are counted.
  const size_t mark = LogMark();
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, pooled->ConnectPooled(mContext, Peer("bob", true), nullptr, 0, listener));
  // Neither map may have gained an entry: a pooled request only looks for a tunnel and gives up
  // when there is none.
  EXPECT_FALSE(Holds(false, "bob"));
  EXPECT_FALSE(Holds(true, "bob"));
  EXPECT_EQ(1u, Logged(mark, "No pooled tunnel found for peer bob").size());
  EXPECT_EQ(0, listener->mCalls.load());
}

TEST_F(MuxMechanismTest, RobustTunnelsOnlyForRecentPeers) {
  struct Case {
    const char* peer;
    const char* version;
    PRUint32 flags;
    bool robust;
  };
  // Robust needs both the flag and a recent version. 0.59.0 with flag 1 stays plain, 0.60.0 with
  // flag 1 is robust, and 0.60.0 without the flag is plain again.
  const Case cases[] = {
      {"old", "0.59.0", 1, false},
      {"new", "0.60.0", 1, true},
      {"plain", "0.60.0", 0, false},
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovIConnectionMechanism> mechanism = NewMechanism("mux");
    nsCOMPtr<ovtest::MechanismListener> listener = new ovtest::MechanismListener();
    ASSERT_EQ(NS_OK, mechanism->Connect(mContext, nullptr, Peer(c.peer, true, c.version), nullptr, c.flags, listener))
        << c.peer;
    // Together with the next line this checks that the tunnel is in exactly one of the maps.
    EXPECT_EQ(c.robust, Holds(true, c.peer)) << c.peer;
    EXPECT_EQ(!c.robust, Holds(false, c.peer)) << c.peer;
    // A tunnel closed before its master came: the request fails.
    nsCOMPtr<ovISMUXTunnel> tunnel = Held(c.robust, c.peer);
    ASSERT_TRUE(tunnel);
    // Closing the tunnel is what brings the request to its end here; the listener is then told
    // NS_ERROR_NET_RESET.
    ASSERT_EQ(NS_OK, tunnel->Close(PR_TRUE));
    ASSERT_TRUE(WaitForResult(listener)) << c.peer;
    EXPECT_EQ(NS_ERROR_NET_RESET, listener->mStatus) << c.peer;
    // A closed tunnel must also leave its map, or the next request for this peer would be given a
    // dead one.
    EXPECT_FALSE(Holds(c.robust, c.peer));
  }
}

TEST_F(MuxMechanismTest, ASecondRequestReusesTheTunnel) {
  const size_t mark = LogMark();
  nsCOMPtr<ovtest::MechanismListener> first = new ovtest::MechanismListener();
  nsCOMPtr<ovtest::MechanismListener> second = new ovtest::MechanismListener();
  // Each request comes from a mechanism of its own, so the second can find the tunnel only through
  // the context's map and not through anything the first mechanism keeps.
  ASSERT_EQ(NS_OK, NewMechanism("mux")->Connect(mContext, nullptr, Peer("bob", true), nullptr, 0, first));
  ASSERT_EQ(NS_OK, NewMechanism("mux")->Connect(mContext, nullptr, Peer("bob", true), nullptr, 0, second));
  // One line of each kind: the first request made the tunnel, the second found it.
  EXPECT_EQ(1u, Logged(mark, "Creating new upkeep tunnel").size());
  EXPECT_EQ(1u, Logged(mark, "Using existing upkeep tunnel").size());
  nsCOMPtr<ovISMUXTunnel> tunnel = Held(false, "bob");
  ASSERT_TRUE(tunnel);
  // Both requests wait on the one tunnel, so a single close has to answer both listeners.
  ASSERT_EQ(NS_OK, tunnel->Close(PR_TRUE));
  ASSERT_TRUE(WaitForResult(first));
  ASSERT_TRUE(WaitForResult(second));
}

}  // namespace

namespace {

// The start-up's map set: a network cut closes every tunnel in it.
TEST_F(MuxMechanismTest, ANetworkCutClosesEveryTunnel) {
  nsCOMPtr<ovISMUXTunnel> plain, robust;
  // The tunnels are made by the maps directly, without a connect, so no request or master is
  // involved. One goes into each map, under different peers, to show that the cut reaches both.
  ASSERT_EQ(NS_OK, Map(false)->CreateTunnel(getter_AddRefs(plain)));
  ASSERT_EQ(NS_OK, Map(true)->CreateTunnel(getter_AddRefs(robust)));
  ASSERT_EQ(NS_OK, Map(false)->PutTunnel(NS_LITERAL_CSTRING("bob"), plain));
  ASSERT_EQ(NS_OK, Map(true)->PutTunnel(NS_LITERAL_CSTRING("carol"), robust));
  // Makes sure the entry was there, so that its absence below means something.
  ASSERT_TRUE(Holds(false, "bob"));
  nsCOMPtr<nsIObserverService> observers = do_GetService("@mozilla.org/observer-service;1");
  ASSERT_TRUE(observers);
  // Observers are called before NotifyObservers returns, so the maps can be checked right away
  // without waiting.
  ASSERT_EQ(NS_OK,
            observers->NotifyObservers(static_cast<ovINetworkContext*>(mContext.get()), "ovelandi-network-cut", nullptr));
  EXPECT_FALSE(Holds(false, "bob"));
  EXPECT_FALSE(Holds(true, "carol"));
}

}  // namespace
