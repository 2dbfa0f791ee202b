// The default groups: made at the first sign-up of a run when the store has
// none, named from the peer bundle, FriendsGroup first; never again in the
// same run, and not at all when any group exists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "nsCOMPtr.h"
#include "nsIObserverService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovIRegistrationClientService.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "peer/contacts/ovGroupCreator.h"
#include "resource/src/ovResourceQuery.h"

namespace {

using peertest::PeerStore;

// The groups' names in the order they were made.
std::vector<std::string> Groups() {
  // Reads the store directly rather than asking the creator, so the tests see what was really
  // persisted under "PeerList".
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> root;
  EXPECT_EQ(OV_NewResourceQueryOfType(manager, nsCString("PeerList"), getter_AddRefs(query), getter_AddRefs(root)),
            NS_OK);
  // The tests compare whole vectors, so the order counts as much as the names: {"Family",
  // "Friends"} would fail.
  query->AddOrdering(nsCString("Created"), 1);
  nsCOMPtr<nsISimpleEnumerator> all;
  EXPECT_EQ(PeerStore::Database()->ExecuteQuery(query, getter_AddRefs(all)), NS_OK);
  std::vector<std::string> names;
  PRBool more = PR_FALSE;
  // EXPECT_EQ does not leave the function, so a failed query arrives here with a null enumerator
  // and gives an empty list instead of a crash.
  while (all && NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    all->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIResource> group = do_QueryInterface(next);
    nsCString name;
    if (group) group->GetProperty(nsCString("Name"), name);
    // An entry that is no resource still adds an empty name, so it shows up in the comparison
    // instead of being dropped.
    names.push_back(name.get());
  }
  return names;
}

// Goes through the observer service, so a creator reacts only if its Init() registered it there.
void SignUpTopic() {
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  observers->NotifyObservers(nullptr, OV_PEER_PRE_REGISTRATION, nullptr);
}

class GroupCreatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerStore::Open();
    PeerStore::Clear("PeerList");
  }
};

TEST_F(GroupCreatorTest, AnEmptyStoreGetsFriendsThenFamilyOnceARun) {
  nsCOMPtr<ovGroupCreator> creator = new ovGroupCreator();
  ASSERT_EQ(creator->Init(), NS_OK);
  SignUpTopic();
  EXPECT_EQ(Groups(), (std::vector<std::string>{"Friends", "Family"}));
  // Emptying the store takes away the other reason for making no groups; if the second topic still
  // makes none, the creator itself has stopped reacting.
  PeerStore::Clear("PeerList");
  SignUpTopic();
  EXPECT_TRUE(Groups().empty()) << "the creator left after the first sign-up";
}

TEST_F(GroupCreatorTest, AnyExistingGroupIsKeptAlone) {
  PeerStore::StoreGroup("Mine");
  nsCOMPtr<ovGroupCreator> creator = new ovGroupCreator();
  ASSERT_EQ(creator->Init(), NS_OK);
  SignUpTopic();
  EXPECT_EQ(Groups(), (std::vector<std::string>{"Mine"}));
}

TEST_F(GroupCreatorTest, OtherTopicsDoNothing) {
  nsCOMPtr<ovGroupCreator> creator = new ovGroupCreator();
  ASSERT_EQ(creator->Init(), NS_OK);
  // Called directly, so the creator gets the foreign topic for certain. It must answer NS_OK and
  // stay registered: the sign-up that follows still makes both groups.
  EXPECT_EQ(creator->Observe(nullptr, OV_PEER_REGISTRATION, nullptr), NS_OK);
  EXPECT_TRUE(Groups().empty());
  SignUpTopic();
  EXPECT_EQ(Groups().size(), 2u);
}

}  // namespace
