// The share receiver over a real store: what a contact may store and
// change, versions and hashes, owners from ids, and refused senders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerStoreFixture.h"
#include "ShareStoreSupport.h"
#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "ovNetworkErrors.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovModuleTestSupport.h"
#include "peer/share/ovResourceShareReceiver.h"

// Sends share packets through a receiver and then reads the store to see what was taken, changed
// or left alone. The helpers build on each other: NewId makes an id under an owner, File wraps it
// in a document, and Receive passes the documents in as a given contact. The tests share one store
// and its four Peers. Resources are kept apart by fresh ids, but flags on the Peers carry over
// from test to test, so a test that depends on one has to set it first.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace sharetest;

// The suite opens the store without closing it; this releases it once, after the last test.
struct StoreRelease : ::testing::Environment {
  void TearDown() override { PeerStore::Release(); }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// A resource belongs to the Peer whose id its own id starts with: "ovelandi:12:t1:1" is alice's.
const char kAlice[] = "ovelandi:12";
const char kCarol[] = "ovelandi:13";
// A stored Peer whose relation is "denied", to tell a refused contact from one that does not
// exist.
const char kDenied[] = "ovelandi:14";
// The user's own Peer, stored with an empty relation. It is there to show that a contact cannot
// overwrite it.
const char kMe[] = "ovelandi:77";

class ResourceShareReceiverTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the Peers stay in place for all of them.
  static void SetUpTestSuite() {
    PeerStore::Open();
    StoreContact(kAlice, "alice@users.test", "established");
    StoreContact(kCarol, "carol@users.test", "established");
    StoreContact(kDenied, "dave@users.test", "denied");
    StoreContact(kMe, OV_TEST_USER_ID, "");
  }

  // A fresh id of the owner's, so that cases never meet each other's rows.
  static std::string NewId(const char* aOwner) {
    // One counter serves all owners. The first call for alice gives "ovelandi:12:t1:1", and a next
    // one for carol "ovelandi:13:t2:1".
    static int sCounter = 0;
    return std::string(aOwner) + ":t" + std::to_string(++sCounter) + ":1";
  }

  // The sender is both the contact the channel was opened for and the one the packet comes from;
  // tests that need the two to differ build their own receiver. A new receiver for each call means
  // that only the store can remember earlier packets.
  static nsresult Receive(const char* aSender, const std::vector<std::string>& aDocuments) {
    nsCOMPtr<ovResourceShareReceiver> receiver = new ovResourceShareReceiver();
    EXPECT_EQ(receiver->Init(nullptr, nsCString(aSender)), NS_OK);
    nsCOMPtr<ovIXmlPacket> packet = SharePacket(aDocuments);
    return receiver->OnPacketReceived(nullptr, packet, Identification(aSender));
  }

  // A null aVersion or aOwner, or an aHash of 0, leaves that element out of the document instead
  // of writing it empty. aHash is a letter that stands for a whole digest, so cases can say "same
  // hash" or "other hash" by letter.
  static std::string File(const std::string& aId, const char* aVersion, const char* aName, char aHash = 0,
                          const char* aOwner = nullptr) {
    std::vector<std::pair<std::string, std::string>> elements{{"Id", aId}};
    if (aOwner) elements.push_back({"OwnerId", aOwner});
    elements.push_back({"Name", aName});
    if (aVersion) elements.push_back({"Version", aVersion});
    if (aHash) elements.push_back({"Hash", Digest(aHash)});
    return Document("File", elements);
  }
};

// Three outcomes: a number closed by a colon gives the owner, a number that ends in anything else
// fails, and an id without a digit right after "ovelandi:" is not available. A bare Peer id such
// as "ovelandi:12" therefore has no owner. The number is kept as text: "007" does not become 7.
TEST_F(ResourceShareReceiverTest, OwnerComesFromTheFirstNumberOfAnIdWithMoreFields) {
  struct Case {
    const char* id;
    nsresult result;
    const char* owner;
  } const cases[] = {
      {"ovelandi:12:abc:7", NS_OK, "ovelandi:12"},
      {"ovelandi:12:", NS_OK, "ovelandi:12"},
      {"ovelandi:007:x", NS_OK, "ovelandi:007"},
      {"ovelandi:12", NS_ERROR_FAILURE, ""},
      {"ovelandi:12abc:7", NS_ERROR_FAILURE, ""},
      {"ovelandi:12.5:7", NS_ERROR_FAILURE, ""},
      {"ovelandi:abc:7", NS_ERROR_NOT_AVAILABLE, ""},
      {"ovelandi::7", NS_ERROR_NOT_AVAILABLE, ""},
      {"ovelandi-12:7", NS_ERROR_NOT_AVAILABLE, ""},
      {"Ovelandi:12:7", NS_ERROR_NOT_AVAILABLE, ""},
      {"other:12:7", NS_ERROR_NOT_AVAILABLE, ""},
      {" ovelandi:12:7", NS_ERROR_NOT_AVAILABLE, ""},
      {"", NS_ERROR_NOT_AVAILABLE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Filled beforehand, so that a failing call has to clear it; a caller that missed the error
    // would otherwise go on with the owner of an earlier id.
    nsCString owner("left over");
    EXPECT_EQ(ovResourceShareReceiver::OwnerFromId(nsCString(c.id), owner), c.result);
    EXPECT_STREQ(owner.get(), c.owner);
  }
}

// The result is seen from the incoming version: 1 is newer, -1 older. Read as unsigned, -1 is 2^64
// - 1 and newer than any other value, and INT64_MIN is 2^63, just above INT64_MAX. That is why the
// last pair counts as older.
TEST_F(ResourceShareReceiverTest, VersionsCompareUnsigned) {
  struct Case {
    PRInt64 stored, incoming;
    int order;
  } const cases[] = {
      {5, 5, 0}, {5, 6, 1}, {6, 5, -1}, {0, 1, 1}, {5, -1, 1}, {-1, 5, -1}, {-2, -1, 1}, {INT64_MIN, INT64_MAX, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " " + std::to_string(c.incoming));
    EXPECT_EQ(ovResourceShareReceiver::CompareVersions(c.stored, c.incoming), c.order);
  }
}

TEST_F(ResourceShareReceiverTest, AStoredFileGetsItsSharerNewStatusAndOwnerFromTheId) {
  const std::string id = NewId(kAlice);
  // The copy names another owner: the id decides.
  ASSERT_EQ(Receive(kAlice, {File(id, "3", "holiday.jpg", 'a', kCarol)}), NS_OK);
  nsCOMPtr<ovIResource> stored = Stored(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(Property(stored, "Name"), "holiday.jpg");
  EXPECT_EQ(Property(stored, "OwnerId"), kAlice);
  EXPECT_EQ(MetadataValues(stored, "SharedBy"), std::vector<std::string>{kAlice});
  EXPECT_EQ(MetadataProperty(stored, "New"), "1");
  EXPECT_EQ(MetadataProperty(stored, "ReceiveStatus"), "0");
  EXPECT_EQ(MetadataProperty(stored, "IsPublished"), "1");
  // The sharer's Peer is marked new for the user too.
  EXPECT_EQ(MetadataProperty(Stored(kAlice), "New"), "1");
}

// Sessions name their peer by its common name: the receiver takes the
// contact's Peer for it, and what it stores names that Peer's id.
TEST_F(ResourceShareReceiverTest, AChannelNamingTheContactByItsCommonNameStoresUnderThePeersId) {
  struct Case {
    const char* channel;
    nsresult result;
  } const cases[] = {
      {"carol@users.test", NS_OK},
      {"dave@users.test", NS_ERROR_ABORT},    // denied
      {"nobody@users.test", NS_ERROR_ABORT},  // no such contact
  };
  // The contacts by name, as the peer start-up loads them.
  nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID);
  ASSERT_TRUE(adapter);
  // Loads the contacts the suite stored; the channels below give only a common name.
  ASSERT_EQ(adapter->LoadCache(), NS_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    // Carol's id in every case, so the refusals come from the channel's name and not from whose
    // resource it is.
    const std::string id = NewId(kCarol);
    EXPECT_EQ(Receive(c.channel, {File(id, "1", "by name")}), c.result);
    nsCOMPtr<ovIResource> stored = Stored(id);
    // Ties the two results together: a refused packet must leave no row, an accepted one must
    // leave one.
    ASSERT_EQ(bool(stored), NS_SUCCEEDED(c.result));
    if (!stored) continue;
    EXPECT_EQ(MetadataValues(stored, "SharedBy"), std::vector<std::string>{kCarol});
    EXPECT_EQ(Property(stored, "OwnerId"), kCarol);
  }
}

// A Message or a FileList keeps no download status: storing one succeeds
// and marks it new.
TEST_F(ResourceShareReceiverTest, AMessageAndAFileListAreStoredWithoutADownloadStatus) {
  for (const char* type : {"Message", "FileList"}) {
    SCOPED_TRACE(type);
    // The documents carry just an id and a name; a missing version does not stop a first copy from
    // being stored.
    const std::string id = NewId(kAlice);
    ASSERT_EQ(Receive(kAlice, {Document(type, {{"Id", id}, {"Name", "holiday"}})}), NS_OK);
    nsCOMPtr<ovIResource> stored = Stored(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(MetadataValues(stored, "SharedBy"), std::vector<std::string>{kAlice});
    EXPECT_EQ(MetadataProperty(stored, "New"), "1");
  }
}

// Each case stores version 5 with hash 'a' and then sends a second copy, whose name shows whether
// it replaced the first. An equal version is still taken; only a lower one is refused, and a
// missing one counts as 0. Neither a changed nor a dropped hash stops a newer version.
TEST_F(ResourceShareReceiverTest, VersionsAndHashesOfAStoredResource) {
  struct Case {
    const char* name;
    const char* version;  // null: absent (0)
    char hash;            // 0: absent
    nsresult result;
    bool renamed;
  } const cases[] = {
      {"same version", "5", 'a', NS_OK, true},
      {"newer, same hash", "6", 'a', NS_OK, true},
      {"newer, other hash", "6", 'b', NS_OK, true},
      {"newer, hash dropped", "6", 0, NS_OK, true},
      {"older", "4", 'a', NS_ERROR_FAILURE, false},
      {"absent version is 0, older", nullptr, 'a', NS_ERROR_FAILURE, false},
      {"negative is newer unsigned", "-1", 'a', NS_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id for each case, so that the second copy meets version 5 and not what the case before
    // left.
    const std::string id = NewId(kAlice);
    ASSERT_EQ(Receive(kAlice, {File(id, "5", "first", 'a')}), NS_OK);
    EXPECT_EQ(Receive(kAlice, {File(id, c.version, "second", c.hash)}), c.result);
    nsCOMPtr<ovIResource> stored = Stored(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(Property(stored, "Name"), c.renamed ? "second" : "first");
    // Two copies from the same contact still leave her in the list once.
    EXPECT_EQ(MetadataValues(stored, "SharedBy"), std::vector<std::string>{kAlice});
  }
}

// A newer version with a different digest of the usual length is accepted in the cases above, so
// here the length alone makes it fail. The stored copy keeps its old name.
TEST_F(ResourceShareReceiverTest, AHashOfAnotherLengthFailsANewerVersion) {
  const std::string id = NewId(kAlice);
  ASSERT_EQ(Receive(kAlice, {File(id, "5", "first", 'a')}), NS_OK);
  // 3 bytes, Base64.
  const std::string shortHash =
      Document("File", {{"Id", id}, {"Name", "second"}, {"Version", "6"}, {"Hash", "YWJj"}});
  EXPECT_EQ(Receive(kAlice, {shortHash}), NS_ERROR_FAILURE);
  EXPECT_EQ(Property(Stored(id), "Name"), "first");
}

TEST_F(ResourceShareReceiverTest, RefusedSendersGetAbortAndStoreNothing) {
  struct Case {
    const char* name;
    const char* sender;
  } const cases[] = {
      {"relation denied", kDenied},
      {"no Peer of that id", "ovelandi:99"},
      {"the id of a resource that is no Peer", nullptr},
  };
  // A File that really is in the store, whose id is then used as a sender: being found there is
  // not enough, it has to be a Peer.
  const std::string notAPeer = NewId(kAlice);
  ASSERT_EQ(Receive(kAlice, {File(notAPeer, "1", "not a peer")}), NS_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* sender = c.sender ? c.sender : notAPeer.c_str();
    // For the File used as sender this gives an id like "ovelandi:12:t8:1:t9:1". Its first number
    // still points to alice, an accepted contact, and the packet is refused all the same.
    const std::string id = NewId(sender);
    EXPECT_EQ(Receive(sender, {File(id, "1", "x")}), NS_ERROR_ABORT);
    EXPECT_FALSE(Stored(id));
  }
  // A packet without an identification is refused as well.
  nsCOMPtr<ovResourceShareReceiver> receiver = new ovResourceShareReceiver();
  ASSERT_EQ(receiver->Init(nullptr, nsCString(kAlice)), NS_OK);
  const std::string id = NewId(kAlice);
  EXPECT_EQ(receiver->OnPacketReceived(nullptr, SharePacket({File(id, "1", "x")}), nullptr), NS_ERROR_ABORT);
  // Nor may another contact's packet come down alice's channel.
  EXPECT_EQ(receiver->OnPacketReceived(nullptr, SharePacket({File(id, "1", "x")}), Identification(kCarol)),
            NS_ERROR_ABORT);
  // Both packets before used this id, so one look covers the two refusals.
  EXPECT_FALSE(Stored(id));
}

// The error is only required not to be NS_OK; what counts is the row read back after each attempt.
// Version 99 in some of the documents rules out that they were refused merely for being old.
TEST_F(ResourceShareReceiverTest, OnlyShareableTypesAreStoredAndOthersAreNeverTouched) {
  // The user's own Peer, sent back under its id with a new name.
  const std::string ownPeer = Document("Peer", {{"Id", kMe}, {"Name", "hijacked"}, {"Version", "99"}});
  EXPECT_NE(Receive(kAlice, {ownPeer}), NS_OK);
  EXPECT_EQ(Property(Stored(kMe), "Name"), OV_TEST_USER_ID);
  // Another contact's Peer.
  const std::string carolPeer = Document("Peer", {{"Id", kCarol}, {"CommonName", "mallory@users.test"}});
  EXPECT_NE(Receive(kAlice, {carolPeer}), NS_OK);
  EXPECT_EQ(Property(Stored(kCarol), "CommonName"), "carol@users.test");
  // A chat event, new.
  const std::string chatId = NewId(kAlice);
  EXPECT_NE(Receive(kAlice, {Document("ChatEvent", {{"Id", chatId}})}), NS_OK);
  EXPECT_FALSE(Stored(chatId));
  // A File document over a stored resource of another type.
  EXPECT_NE(Receive(kAlice, {File(kCarol, "99", "renamed")}), NS_OK);
  EXPECT_EQ(Property(Stored(kCarol), "Name"), "carol@users.test");
  // The refusal comes before any bookkeeping: alice is not even added to SharedBy, as she would be
  // for a File she may share.
  EXPECT_EQ(MetadataValues(Stored(kCarol), "SharedBy"), std::vector<std::string>{});
}

TEST_F(ResourceShareReceiverTest, AnotherContactsCopyOnlyAddsItToSharedBy) {
  const std::string id = NewId(kCarol);
  ASSERT_EQ(Receive(kCarol, {File(id, "2", "carols.jpg", 'c')}), NS_OK);
  ASSERT_EQ(MetadataProperty(Stored(id), "New"), "1");
  // The user saw it.
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(Stored(id)->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  // Both flags are cleared by hand, the file's and alice's. Storing a resource sets them, and
  // earlier tests have done so for alice, so a "0" further down shows that her copies set neither.
  ASSERT_EQ(metadata->SetBoolProperty(nsCString("New"), PR_FALSE), NS_OK);
  nsCOMPtr<ovIResource> aliceMetadata;
  ASSERT_EQ(Stored(kAlice)->GetMetadata(getter_AddRefs(aliceMetadata)), NS_OK);
  ASSERT_EQ(aliceMetadata->SetBoolProperty(nsCString("New"), PR_FALSE), NS_OK);
  // alice's copy, newer and renamed, twice: alice is not the owner and not
  // the one whose copy was stored.
  for (const char* version : {"3", "4"}) {
    SCOPED_TRACE(version);
    // Reports success although the copy's name, version, hash and claimed owner are all dropped.
    // The second round finds alice in SharedBy already and must not add her again.
    EXPECT_EQ(Receive(kAlice, {File(id, version, "renamed", 'd', kAlice)}), NS_OK);
    nsCOMPtr<ovIResource> stored = Stored(id);
    EXPECT_EQ(Property(stored, "Name"), "carols.jpg");
    // Alice's 3 and 4 leave no trace, so the owner's next version is compared with 2.
    EXPECT_EQ(Property(stored, "Version"), "2");
    EXPECT_EQ(Property(stored, "OwnerId"), kCarol);
    EXPECT_EQ(MetadataProperty(stored, "New"), "0");
    EXPECT_EQ(MetadataValues(stored, "SharedBy"), (std::vector<std::string>{kCarol, kAlice}));
    // Nothing of hers was stored: she is not marked as having shared.
    EXPECT_EQ(MetadataProperty(Stored(kAlice), "New"), "0");
  }
  // The owner still may change it.
  EXPECT_EQ(Receive(kCarol, {File(id, "5", "carols-v5.jpg", 'c')}), NS_OK);
  EXPECT_EQ(Property(Stored(id), "Name"), "carols-v5.jpg");
}

// Elements are handled in order and nothing is rolled back. The first is stored, the second fails
// because 4 is older than the stored 5, and the third is never reached; the packet returns the
// error of the second.
TEST_F(ResourceShareReceiverTest, AFailedElementKeepsTheOnesBeforeItStored) {
  const std::string stored = NewId(kAlice), first = NewId(kAlice), after = NewId(kAlice);
  ASSERT_EQ(Receive(kAlice, {File(stored, "5", "kept")}), NS_OK);
  EXPECT_EQ(Receive(kAlice, {File(first, "1", "first"), File(stored, "4", "older"), File(after, "1", "after")}),
            NS_ERROR_FAILURE);
  EXPECT_TRUE(Stored(first));
  EXPECT_EQ(Property(Stored(stored), "Name"), "kept");
  EXPECT_FALSE(Stored(after));
}

TEST_F(ResourceShareReceiverTest, APacketOfAnotherNameIsNotTaken) {
  nsCOMPtr<ovResourceShareReceiver> receiver = new ovResourceShareReceiver();
  ASSERT_EQ(receiver->Init(nullptr, nsCString(kAlice)), NS_OK);
  nsCOMPtr<ovIXmlPacket> packet = SharePacket({});
  nsCOMPtr<ovIXmlPacket> other = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  // Same namespace as a share, another root name. The channel and the sender are both alice, an
  // accepted contact, so the name alone leads to the unknown-packet error.
  ASSERT_EQ(other->Init(nsCString(OV_RESOURCESHARE_NAMESPACE), nsCString("Unshare")), NS_OK);
  EXPECT_EQ(receiver->OnPacketReceived(nullptr, other, Identification(kAlice)), OV_ERROR_UNKNOWN_PACKET);
}

}  // namespace
