// The Peer adapter over a real store: the caches follow what is persisted
// and removed, groups keep their order across renames, "New" markers are
// cleared when the last new item stops being new, and removing a Peer
// breaks the relation before the Peer goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "RelationServiceDouble.h"
#include "ResourceTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIObserver.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerRelationService.h"
#include "ovIResourceDescManager.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;

// The static references held by PeerStore have to go while XPCOM is still up. Googletest tears
// environments down in reverse order of registration, so this one runs before those added earlier.
struct StoreRelease : ::testing::Environment {
  void TearDown() override { PeerStore::Release(); }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// A null resource gives an empty name, which lets GroupNames() pass on an entry that is no
// resource and have the comparison fail on it.
std::string NameOf(ovIResource* aResource) {
  nsCString name;
  if (aResource) aResource->GetProperty(nsCString("Name"), name);
  return name.get();
}

// Lists the groups as the adapter knows them, not as the store holds them, and keeps the adapter's
// order. Enumerating must succeed even when there are no groups.
std::vector<std::string> GroupNames(ovIPeerAdapter* aPeers) {
  std::vector<std::string> names;
  nsCOMPtr<nsISimpleEnumerator> groups;
  EXPECT_EQ(aPeers->EnumerateGroups(getter_AddRefs(groups)), NS_OK);
  PRBool more = PR_FALSE;
  while (groups && NS_SUCCEEDED(groups->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    groups->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIResource> group = do_QueryInterface(next);
    names.push_back(NameOf(group));
  }
  return names;
}

// The flag lives in the metadata, not on the resource itself. No metadata or no value counts as
// not new, because value starts as PR_FALSE.
bool IsNew(ovIResource* aResource) {
  nsCOMPtr<ovIResource> metadata;
  PRBool value = PR_FALSE;
  if (NS_SUCCEEDED(aResource->GetMetadata(getter_AddRefs(metadata))) && metadata)
    metadata->GetBoolProperty(nsCString("New"), &value);
  return value;
}

// The adapter reacts while the flag is being set, and its failure comes back as the setter's
// result. aExpected lets a case ask for such a failure; the metadata itself must be readable in
// every case.
void SetNew(ovIResource* aResource, bool aNew, nsresult aExpected = NS_OK) {
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(aResource->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->SetBoolProperty(nsCString("New"), aNew ? PR_TRUE : PR_FALSE), aExpected);
}

// Ids are how resources refer to each other here: the "Item" values of a list and the "OwnerId"
// and "SharedBy" of a message hold them as text.
std::string IdOf(ovIResource* aResource) {
  nsCString id;
  aResource->GetId(id);
  return id.get();
}

class PeerAdapterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PeerStore::Open();
    // One double serves the whole suite. It is registered under the service's contract ID before
    // the first adapter exists, so that breaking a relation ends up here and not in the real
    // service.
    sRelations = new peertest::RelationServiceDouble();
    ASSERT_EQ(restest::RegisterDouble(OV_PEERRELATIONSERVICE_CONTRACTID,
                                      static_cast<ovIPeerRelationService*>(sRelations)),
              NS_OK);
  }
  static void TearDownTestSuite() { sRelations = nullptr; }
  void SetUp() override {
    PeerStore::Clear("Peer");
    PeerStore::Clear("PeerList");
    PeerStore::Clear("FileList");
    PeerStore::Clear("Message");
    // A fresh adapter each case: the service instance would keep its caches.
    nsresult rv;
    mPeers = do_CreateInstance(OV_PEERADAPTER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    // The double outlives each case, so its record and its scripted answer go back to their
    // defaults, under the lock that guards them.
    std::lock_guard<std::mutex> lock(sRelations->mLock);
    sRelations->mBroken.clear();
    sRelations->mOnBreak = nullptr;
    sRelations->mBreakResult = NS_OK;
  }
  void TearDown() override {
    // Stops following the store.
    nsCOMPtr<nsIObserver> observer = do_QueryInterface(mPeers);
    // Sent straight to this instance and not through the observer service, so nothing else in the
    // process takes it for a real shutdown. Without it, the adapter of a finished case could go on
    // reacting to the next case's changes.
    if (observer) observer->Observe(nullptr, "xpcom-shutdown", nullptr);
  }

  static nsCOMPtr<peertest::RelationServiceDouble> sRelations;
  nsCOMPtr<ovIPeerAdapter> mPeers;
};
nsCOMPtr<peertest::RelationServiceDouble> PeerAdapterTest::sRelations;

TEST_F(PeerAdapterTest, BeforeLoadCacheNothingIsKnown) {
  PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  PeerStore::StoreGroup("Friends");
  nsCOMPtr<ovIResource> found;
  // Both resources are already stored, yet the lookups report NS_ERROR_NOT_AVAILABLE: they answer
  // from the caches and do not fall back on the store. Enumerating, in contrast, succeeds with no
  // entries.
  EXPECT_EQ(mPeers->GetPeerByCommonName(nsCString("bob@users.test"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(mPeers->GetGroupByName(nsCString("Friends"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_TRUE(GroupNames(mPeers).empty());
}

TEST_F(PeerAdapterTest, TheCachesHoldTheStoreAndFollowItsChanges) {
  PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  PeerStore::StoreGroup("Friends");
  PeerStore::StoreGroup("Family");
  ASSERT_EQ(mPeers->LoadCache(), NS_OK);
  nsCOMPtr<ovIResource> bob;
  ASSERT_EQ(mPeers->GetPeerByCommonName(nsCString("bob@users.test"), getter_AddRefs(bob)), NS_OK);
  EXPECT_EQ(NameOf(bob), "Bob");
  EXPECT_EQ(GroupNames(mPeers), (std::vector<std::string>{"Friends", "Family"}));

  // Persisted after loading: found at once; removed: gone.
  nsCOMPtr<ovIResource> carol = PeerStore::StorePeer("carol@users.test", "Carol", "carol@example.test");
  nsCOMPtr<ovIResource> found;
  EXPECT_EQ(mPeers->GetPeerByCommonName(nsCString("carol@users.test"), getter_AddRefs(found)), NS_OK);
  // Compares pointers, not ids: the cache hands out the very object that was persisted, so a
  // change made through one reference is seen through the other.
  EXPECT_EQ(found.get(), carol.get());
  ASSERT_EQ(PeerStore::Source()->Unpersist(carol), NS_OK);
  EXPECT_EQ(mPeers->GetPeerByCommonName(nsCString("carol@users.test"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);

  nsCOMPtr<ovIResource> work = PeerStore::StoreGroup("Work");
  EXPECT_EQ(GroupNames(mPeers), (std::vector<std::string>{"Friends", "Family", "Work"}));
  ASSERT_EQ(mPeers->GetGroupByName(nsCString("Work"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), work.get());
  ASSERT_EQ(PeerStore::Source()->Unpersist(work), NS_OK);
  EXPECT_EQ(GroupNames(mPeers), (std::vector<std::string>{"Friends", "Family"}));
  EXPECT_EQ(mPeers->GetGroupByName(nsCString("Work"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(PeerAdapterTest, ARenamedGroupKeepsItsPlaceAndAnUnstoredOneChangesNothing) {
  PeerStore::StoreGroup("A");
  nsCOMPtr<ovIResource> b = PeerStore::StoreGroup("B");
  PeerStore::StoreGroup("C");
  ASSERT_EQ(mPeers->LoadCache(), NS_OK);
  // Nobody tells the adapter about the rename; it has to notice the property change. The group
  // stays second, {"A", "Z", "C"}, where sorting by name or appending it again would give {"A",
  // "C", "Z"}.
  ASSERT_EQ(b->SetProperty(nsCString("Name"), nsCString("Z")), NS_OK);
  EXPECT_EQ(GroupNames(mPeers), (std::vector<std::string>{"A", "Z", "C"}));
  nsCOMPtr<ovIResource> found;
  EXPECT_EQ(mPeers->GetGroupByName(nsCString("B"), getter_AddRefs(found)), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(mPeers->GetGroupByName(nsCString("Z"), getter_AddRefs(found)), NS_OK);
  EXPECT_EQ(found.get(), b.get());

  // Made but never persisted. The adapter may hear of its name being set too, and must not take it
  // for a group.
  nsCOMPtr<ovIResource> loose = PeerStore::Make("PeerList");
  ASSERT_EQ(loose->SetProperty(nsCString("Name"), nsCString("Loose")), NS_OK);
  EXPECT_EQ(GroupNames(mPeers), (std::vector<std::string>{"A", "Z", "C"}));
}

TEST_F(PeerAdapterTest, EmailOnlyIsNameEqualToEmail) {
  struct Case {
    const char* name;
    const char* email;
    bool emailOnly;
  };
  // An empty name stands for "use the e-mail address as the name". The third row differs from its
  // address in case alone and is not e-mail only, so the comparison is case-sensitive.
  const Case cases[] = {{"", "dan@example.test", true},
                        {"Dan", "dan@example.test", false},
                        {"DAN@example.test", "dan@example.test", false}};
  for (const Case& c : cases) {
    nsCOMPtr<ovIResource> peer = PeerStore::Make("Peer");
    peer->SetProperty(nsCString("Email"), nsCString(c.email));
    peer->SetProperty(nsCString("Name"), nsCString(*c.name ? c.name : c.email));
    // Starts as the opposite of the expected answer, so a call that returns NS_OK without writing
    // the result fails.
    PRBool emailOnly = !c.emailOnly;
    EXPECT_EQ(mPeers->IsEmailOnly(peer, &emailOnly), NS_OK);
    EXPECT_EQ(bool(emailOnly), c.emailOnly) << c.name << " / " << c.email;
  }
}

TEST_F(PeerAdapterTest, RemovingAPeerBreaksTheRelationFirst) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  bool storedAtBreak = false;
  // Runs while the adapter is asking for the break. Noting there whether the Peer is still
  // persisted is what shows the order, since afterwards both steps are done.
  sRelations->mOnBreak = [&](ovIResource* aPeer) {
    PRBool persisted = PR_FALSE;
    PeerStore::Source()->IsPersisted(aPeer, &persisted);
    storedAtBreak = persisted;
  };
  // The removal goes through the general adapter interface of the same object, so code that knows
  // nothing of Peers breaks the relation as well.
  nsCOMPtr<ovIResourceAdapter> adapter = do_QueryInterface(mPeers);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->Unpersist(bob, PR_FALSE), NS_OK);
  EXPECT_EQ(sRelations->mBroken, (std::vector<std::string>{"bob@users.test"}));
  EXPECT_TRUE(storedAtBreak);

  // A refused break is the removal's failure.
  sRelations->mOnBreak = nullptr;
  sRelations->mBreakResult = NS_ERROR_FAILURE;
  EXPECT_EQ(adapter->Unpersist(bob, PR_FALSE), NS_ERROR_FAILURE);
}

TEST_F(PeerAdapterTest, AGroupIsFoundByItsMember) {
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  nsCOMPtr<ovIResource> carol = PeerStore::StorePeer("carol@users.test", "Carol", "carol@example.test");
  nsCOMPtr<ovIResource> friends = PeerStore::StoreGroup("Friends");
  // Membership is nothing but the Peer's id among the list's "Item" values. Carol is stored but in
  // no list, so asking for her group must fail.
  ASSERT_EQ(PeerStore::Source()->AddValue(friends, nsCString("Item"), nsCString(IdOf(bob).c_str())), NS_OK);
  nsCOMPtr<ovIResource> group;
  // LoadCache() was not called in this case, so finding a member's group does not depend on the
  // caches.
  ASSERT_EQ(mPeers->GetPeerGroup(bob, getter_AddRefs(group)), NS_OK);
  EXPECT_EQ(IdOf(group), IdOf(friends));
  EXPECT_TRUE(NS_FAILED(mPeers->GetPeerGroup(carol, getter_AddRefs(group))));
}

TEST_F(PeerAdapterTest, AListStopsBeingNewWithItsLastNewItem) {
  // What follows happens after loading, so the adapter meets the list and its files as changes to
  // the store and not as loaded contents.
  ASSERT_EQ(mPeers->LoadCache(), NS_OK);
  nsCOMPtr<ovIResource> list = PeerStore::Make("FileList");
  ASSERT_EQ(PeerStore::Source()->Persist(list), NS_OK);
  SetNew(list, true);
  std::vector<nsCOMPtr<ovIResource>> files;
  for (int i = 0; i < 2; ++i) {
    nsCOMPtr<ovIResource> file = PeerStore::Make("File");
    ASSERT_EQ(PeerStore::Source()->Persist(file), NS_OK);
    SetNew(file, true);
    ASSERT_EQ(PeerStore::Source()->AddValue(list, nsCString("Item"), nsCString(IdOf(file).c_str())), NS_OK);
    files.push_back(file);
  }
  // One new item left: the list stays new.
  ASSERT_EQ(PeerStore::Source()->RemoveValue(list, nsCString("Item"), nsCString(IdOf(files[0]).c_str())), NS_OK);
  EXPECT_TRUE(IsNew(list));
  // The last new one marked seen: the list is no longer new.
  SetNew(files[1], false);
  EXPECT_FALSE(IsNew(list));
}

TEST_F(PeerAdapterTest, AContactStopsBeingNewWithItsLastNewMessage) {
  ASSERT_EQ(mPeers->LoadCache(), NS_OK);
  nsCOMPtr<ovIResource> bob = PeerStore::StorePeer("bob@users.test", "Bob", "bob@example.test");
  SetNew(bob, true);
  std::vector<nsCOMPtr<ovIResource>> messages;
  for (int i = 0; i < 2; ++i) {
    nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
    ASSERT_EQ(message->SetProperty(nsCString("OwnerId"), nsCString(IdOf(bob).c_str())), NS_OK);
    ASSERT_EQ(PeerStore::Source()->Persist(message), NS_OK);
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(message->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    // The message names bob twice, as "OwnerId" on itself and as "SharedBy" in its metadata. The
    // two-sharer case below shows that the rule goes by "SharedBy".
    ASSERT_EQ(PeerStore::Source()->AddValue(metadata, nsCString("SharedBy"), nsCString(IdOf(bob).c_str())), NS_OK);
    SetNew(message, true);
    messages.push_back(message);
  }
  // First of two messages seen: one new message is left and bob stays new. The second leaves none,
  // and his marker is cleared without anyone touching his metadata directly.
  SetNew(messages[0], false);
  EXPECT_TRUE(IsNew(bob)) << "another message is still new";
  SetNew(messages[1], false);
  EXPECT_FALSE(IsNew(bob));

  // Two sharers: the rule cannot tell whose, and says so.
  nsCOMPtr<ovIResource> odd = PeerStore::Make("Message");
  ASSERT_EQ(PeerStore::Source()->Persist(odd), NS_OK);
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(odd->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  ASSERT_EQ(PeerStore::Source()->AddValue(metadata, nsCString("SharedBy"), nsCString("ovelandi:1")), NS_OK);
  ASSERT_EQ(PeerStore::Source()->AddValue(metadata, nsCString("SharedBy"), nsCString("ovelandi:2")), NS_OK);
  // Clearing the flag is what sets off the search for the contact, so the error comes out of this
  // setter.
  SetNew(odd, false, NS_ERROR_UNEXPECTED);
}

}  // namespace
