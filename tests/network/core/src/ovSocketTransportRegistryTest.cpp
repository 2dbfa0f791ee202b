// The transport registry: snapshots per transport, acceptance, history
// trimming and the disabled registry.
#include <gtest/gtest.h>

#include <vector>

#include "LoopbackSocket.h"
#include "network/core/src/ovSocketTransportRegistry.h"
#include "network/core/src/ovSocketTransportSnapshot.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovISocketTransport.h"
#include "ovISocketTransportSnapshot.h"
#include "ovModuleTestSupport.h"

// Drives the registry directly by reporting numeric statuses for transports, then reads back what
// it recorded. Each test builds its own registry, so counts and history limits don't carry over
// between tests. A report goes in through UpdateTransport. The result comes out either by
// transport id through GetSnapshot or as a total through CountStats, which walks the enumerator of
// all stats. The id has to be read while the transport is still held, since later lookups use the
// id alone.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so can't
// be used in a function that returns one.
nsCOMPtr<ovISocketTransport> NewTransport() {
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  EXPECT_TRUE(transport);
  return transport;
}

int CountStats(ovISocketTransportRegistry* aRegistry) {
  nsCOMPtr<nsISimpleEnumerator> all;
  EXPECT_EQ(aRegistry->GetAllStats(getter_AddRefs(all)), NS_OK);
  int n = 0;
  PRBool more = PR_FALSE;
  // A failing HasMoreElements ends the loop just as an exhausted enumerator does, so the count
  // covers the items handed out until then.
  while (NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> item;
    all->GetNext(getter_AddRefs(item));
    ++n;
  }
  return n;
}

nsCOMPtr<ovSocketTransportRegistry> NewRegistry(bool aEnabled) {
  nsCOMPtr<ovSocketTransportRegistry> registry = new ovSocketTransportRegistry();
  EXPECT_EQ(registry->Init(), NS_OK);
  // Set explicitly for both values, so no test depends on the registry's default.
  EXPECT_EQ(registry->SetEnabled(aEnabled), NS_OK);
  return registry;
}

TEST(TransportRegistryTest, BeforeInitAndDisabled) {
  nsCOMPtr<ovSocketTransportRegistry> fresh = new ovSocketTransportRegistry();
  nsCOMPtr<ovISocketTransport> transport = NewTransport();
  EXPECT_EQ(fresh->UpdateTransport(transport, 1), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovISocketTransportSnapshot> snapshot;
  EXPECT_EQ(fresh->GetSnapshot(0, getter_AddRefs(snapshot)), NS_ERROR_NOT_INITIALIZED);
  // The null check comes before the initialization check: this registry is still uninitialized,
  // yet a null transport gives the pointer error.
  EXPECT_EQ(fresh->UpdateTransport(nullptr, 1), NS_ERROR_INVALID_POINTER);
  ASSERT_EQ(fresh->Init(), NS_OK);
  EXPECT_EQ(fresh->Init(), NS_ERROR_ALREADY_INITIALIZED);

  nsCOMPtr<ovSocketTransportRegistry> disabled = NewRegistry(false);
  // A disabled registry reports success and records nothing, so callers needn't check whether it
  // is enabled.
  EXPECT_EQ(disabled->UpdateTransport(transport, 1), NS_OK);
  EXPECT_EQ(CountStats(disabled), 0);
}

// The first status reported decides acceptance: 1 then 2 is a connection made from this side,
// while a transport first seen at 2 counts as accepted.
TEST(TransportRegistryTest, AcceptedOrCreated) {
  nsCOMPtr<ovSocketTransportRegistry> registry = NewRegistry(true);
  const struct {
    std::vector<PRUint32> reports;
    PRBool accepted;
  } cases[] = {{{1, 2}, PR_FALSE}, {{2}, PR_TRUE}};
  for (const auto& c : cases) {
    nsCOMPtr<ovISocketTransport> transport = NewTransport();
    for (PRUint32 status : c.reports) ASSERT_EQ(registry->UpdateTransport(transport, status), NS_OK);
    PRUint32 id = 99;
    transport->GetID(&id);
    nsCOMPtr<ovISocketTransportSnapshot> snapshot;
    ASSERT_EQ(registry->GetSnapshot(id, getter_AddRefs(snapshot)), NS_OK);
    // 7 is neither PR_TRUE nor PR_FALSE, so a getter that leaves the value unwritten fails in both
    // cases.
    PRBool accepted = 7;
    snapshot->GetWasAccepted(&accepted);
    EXPECT_EQ(accepted, c.accepted);
    // Still open: closing time 0, midnight.
    nsCString closing;
    snapshot->GetTimeOfClosingText(closing);
    EXPECT_STREQ(closing.get(), "00:00:00");
  }
  // Status 0 and above 4 are ignored.
  nsCOMPtr<ovISocketTransport> transport = NewTransport();
  EXPECT_EQ(registry->UpdateTransport(transport, 0), NS_OK);
  EXPECT_EQ(registry->UpdateTransport(transport, 5), NS_OK);
  // Only the two snapshots from the loop remain, though their transports have been released; the
  // ignored statuses created no third.
  EXPECT_EQ(CountStats(registry), 2);
}

TEST(TransportRegistryTest, ConnectedSnapshotKnowsThePeer) {
  nsCOMPtr<ovSocketTransportRegistry> registry = NewRegistry(true);
  PRFileDesc* other = nullptr;
  nsCOMPtr<ovtest::LoopbackSocket> wrapper = ovtest::NewWrappedPair(&other);
  wrapper->SetConnectionFashion(nsCString("direct"));
  nsCOMPtr<ovISocketTransport> transport = NewTransport();
  ASSERT_EQ(registry->UpdateTransport(transport, 1), NS_OK);
  // Without a running network context the socket thread is missing, but
  // the wrapper is attached.
  EXPECT_TRUE(NS_FAILED(transport->Attach(wrapper)));
  // Reported after the wrapper is attached, so that the connection's details can be found through
  // the transport.
  ASSERT_EQ(registry->UpdateTransport(transport, 2), NS_OK);
  PRUint32 id = 0;
  transport->GetID(&id);
  nsCOMPtr<ovISocketTransportSnapshot> snapshot;
  ASSERT_EQ(registry->GetSnapshot(id, getter_AddRefs(snapshot)), NS_OK);
  nsCString text;
  snapshot->GetConnectionFashion(text);
  EXPECT_STREQ(text.get(), "direct");
  snapshot->GetRemoteHostname(text);
  EXPECT_FALSE(text.IsEmpty());  // a local pair: "localhost:0"
  transport->Close(NS_OK);
  // Drops the test's own reference. The null result below shows that neither registry nor snapshot
  // keeps the transport alive.
  transport = nullptr;
  // The snapshot outlives its transport.
  nsCOMPtr<ovISocketTransport> gone;
  snapshot->GetTransport(getter_AddRefs(gone));
  EXPECT_FALSE(gone);
  snapshot->GetConnectionFashion(text);
  EXPECT_STREQ(text.get(), "direct");
  PR_Close(other);
}

TEST(TransportRegistryTest, HistoryKeepsTheNewestClosed) {
  nsCOMPtr<ovSocketTransportRegistry> registry = NewRegistry(true);
  nsCOMPtr<ovISocketTransport> open = NewTransport();
  ASSERT_EQ(registry->UpdateTransport(open, 1), NS_OK);
  std::vector<PRUint32> destroyed;
  for (int i = 0; i < 5; ++i) {
    nsCOMPtr<ovISocketTransport> t = NewTransport();
    ASSERT_EQ(registry->UpdateTransport(t, 1), NS_OK);
    ASSERT_EQ(registry->UpdateTransport(t, 4), NS_OK);
    PRUint32 id = 0;
    t->GetID(&id);
    destroyed.push_back(id);
  }
  ASSERT_EQ(registry->SetHistoryLimit(2), NS_OK);
  nsCOMPtr<ovISocketTransport> next = NewTransport();
  // One more report before checking, so the test holds whether trimming happens when the limit is
  // set or at the next update.
  ASSERT_EQ(registry->UpdateTransport(next, 1), NS_OK);
  for (size_t i = 0; i < destroyed.size(); ++i) {
    nsCOMPtr<ovISocketTransportSnapshot> snapshot;
    nsresult rv = registry->GetSnapshot(destroyed[i], getter_AddRefs(snapshot));
    // With five closed and a limit of 2, indexes 0 to 2 are gone and 3 and 4 remain. The open
    // transport is older than all of them but doesn't count against the limit.
    EXPECT_EQ(rv, i < 3 ? NS_ERROR_NOT_AVAILABLE : NS_OK) << i;
  }
  EXPECT_EQ(CountStats(registry), 4);  // two closed, two open
}

}  // namespace
