// Chat messages over real ChatEvent resources: the order-free conversation
// key, SetParty on fresh and keyed messages, FromElement twice, IsLocal
// against the credentials' own id, and the operations' preconditions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatStoreSupport.h"
#include "PeerStoreFixture.h"
#include "chat/src/ovChatMessage.h"
#include "nsComponentManagerUtils.h"
#include "ovIChatMessage.h"
#include "ovIChatProtocol.h"
#include "ovIResource.h"
#include "ovIResourceValueList.h"
#include "ovIXmlDocument.h"
#include "ovModuleTestSupport.h"

// Creates chat messages through the component manager and looks at the resource beneath them,
// since much of what matters, such as "ParentId" and the "Share" values, shows there. The key
// tests call ConversationKey directly; the fixture tests open the store and set a user certificate
// with the user's own id, which IsLocal needs for its comparison. A message has no resource until
// Create, FromElement or SetResource supplies one, and the last test lists what the operations
// answer before that.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using chattest::kOwnId;
using peertest::PeerStore;

// Wraps the out parameter so that a key can be compared in one expression.
std::string Key(const char* aFirst, const char* aSecond) {
  nsCString key;
  ovChatMessage::ConversationKey(nsCString(aFirst), nsCString(aSecond), key);
  return key.get();
}

TEST(ChatConversationKey, TheSmallerIdComesFirstInEitherOrder) {
  struct Case {
    const char* a;
    const char* b;
    const char* key;
  };
  // The comparison goes byte by byte: "ovelandi:12" precedes "ovelandi:9" because '1' is less than
  // '9'. Byte 0xc3 sorts after 'z' when unsigned; as a signed char it would be negative and come
  // first. An empty id is accepted and leaves the key starting with "$".
  const Case cases[] = {
      {"a", "b", "a$b"},
      {"ovelandi:12", "ovelandi:9", "ovelandi:12$ovelandi:9"},  // bytes, not numbers
      {"abc", "ab", "ab$abc"},                                  // a proper prefix is smaller
      {"same", "same", "same$same"},
      {"", "x", "$x"},
      {"\xc3\xa9", "z", "z$\xc3\xa9"},  // bytes compared unsigned
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Key(c.a, c.b), c.key) << c.a << " " << c.b;
    // Swapping the arguments must not change the key, or the two sides would file one conversation
    // under different keys.
    EXPECT_EQ(Key(c.b, c.a), c.key) << c.b << " " << c.a;
  }
}

class ChatMessageTest : public ::testing::Test {
 protected:
  // The certificate is set again before each test, so the user's own id does not depend on which
  // tests ran before.
  void SetUp() override {
    PeerStore::Open();
    PeerStore::SetUserCertificate("alice", "alice", "users.test", kOwnId);
  }
  static nsCOMPtr<ovIChatMessage> New() { return do_CreateInstance(OV_CHATMESSAGE_CONTRACTID); }
  // Reads past the message's own getters, straight from the resource. A missing resource fails the
  // expectation and then gives an empty string instead of a crash.
  static std::string Property(ovIChatMessage* aMessage, const char* aName) {
    nsCOMPtr<ovIResource> resource;
    EXPECT_EQ(aMessage->GetResource(getter_AddRefs(resource)), NS_OK);
    nsCString value;
    if (resource) resource->GetProperty(nsCString(aName), value);
    return value.get();
  }
  // "Share" holds several values and sits in the metadata, not among the resource's plain
  // properties. The values come back in list order, which the test of repeated SetParty calls
  // relies on; a null list counts as empty.
  static std::vector<std::string> Shares(ovIChatMessage* aMessage) {
    nsCOMPtr<ovIResource> resource, metadata;
    EXPECT_EQ(aMessage->GetResource(getter_AddRefs(resource)), NS_OK);
    EXPECT_EQ(resource->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    nsCOMPtr<ovIResourceValueList> values;
    EXPECT_EQ(metadata->GetPropertyValues(nsCString("Share"), getter_AddRefs(values)), NS_OK);
    std::vector<std::string> out;
    PRUint32 count = 0;
    if (values) values->GetCount(&count);
    for (PRUint32 i = 0; i < count; ++i) {
      nsCString value;
      values->GetValue(i, value);
      out.push_back(value.get());
    }
    return out;
  }
};

// The second id given to Create goes into the key and nowhere else that GetParty would look, so
// the party stays empty until SetParty is called.
TEST_F(ChatMessageTest, CreateSetsTypeOwnerAndTheConversationKeyButNoShare) {
  nsCOMPtr<ovIChatMessage> message = New();
  ASSERT_EQ(message->Create(nsCString("Chat"), nsCString("ovelandi:9"), nsCString("ovelandi:12")), NS_OK);
  nsCString type, owner, party;
  EXPECT_EQ(message->GetEventType(type), NS_OK);
  EXPECT_EQ(message->GetOwnerId(owner), NS_OK);
  EXPECT_STREQ(type.get(), "Chat");
  EXPECT_STREQ(owner.get(), "ovelandi:9");
  // Sorted, not owner first: the owner ends in 9, yet 12 comes in front.
  EXPECT_EQ(Property(message, "ParentId"), "ovelandi:12$ovelandi:9");
  EXPECT_TRUE(Shares(message).empty());
  EXPECT_EQ(message->GetParty(party), NS_OK);
  EXPECT_TRUE(party.IsEmpty());
}

TEST_F(ChatMessageTest, SetPartyAppendsShareAndFillsOnlyAnEmptyParent) {
  struct Case {
    const char* what;
    const char* parent;  // set before, "" for none
    std::vector<const char*> parties;
    const char* expectedParent;
  };
  const Case cases[] = {
      {"no parent yet", "", {"ovelandi:5"}, "ovelandi:5$ovelandi:9"},
      {"kept parent", "ovelandi:1$ovelandi:2", {"ovelandi:5"}, "ovelandi:1$ovelandi:2"},
      {"twice", "ovelandi:1$ovelandi:2", {"ovelandi:5", "ovelandi:6"}, "ovelandi:1$ovelandi:2"},
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovIChatMessage> message = New();
    // Create already files the message under the pair 3 and 9. That key is overwritten below, so a
    // parent seen afterwards comes from the case or from SetParty, not from here.
    ASSERT_EQ(message->Create(nsCString("Chat"), nsCString("ovelandi:9"), nsCString("ovelandi:3")), NS_OK);
    nsCOMPtr<ovIResource> resource;
    ASSERT_EQ(message->GetResource(getter_AddRefs(resource)), NS_OK);
    // An empty string has to count as no parent. SetParty then builds the key from owner and
    // party, 5 and 9 in the first case; any other value is left as it is.
    ASSERT_EQ(resource->SetProperty(nsCString("ParentId"), nsCString(c.parent)), NS_OK);
    std::vector<std::string> expectedShares;
    for (const char* party : c.parties) {
      EXPECT_EQ(message->SetParty(nsCString(party)), NS_OK) << c.what;
      expectedShares.push_back(party);
    }
    EXPECT_EQ(Property(message, "ParentId"), c.expectedParent) << c.what;
    EXPECT_EQ(Shares(message), expectedShares) << c.what;
    nsCString first;
    // With several shares the first one is the party, so the "twice" case still answers
    // ovelandi:5.
    EXPECT_EQ(message->GetParty(first), NS_OK);
    EXPECT_STREQ(first.get(), c.parties.front()) << c.what;
  }
}

TEST_F(ChatMessageTest, FromElementTwiceKeepsTheFirstResource) {
  nsCOMPtr<ovIChatMessage> sent = chattest::MakeMessage("Chat", kOwnId, "ovelandi:5", "hello", 1000000);
  nsCOMPtr<ovIXmlDocument> element;
  ASSERT_EQ(sent->ToElement(getter_AddRefs(element)), NS_OK);
  ASSERT_TRUE(element);

  nsCOMPtr<ovIChatMessage> read = New();
  // A refused null leaves the message fresh, so the next call with a real element may still fill
  // it.
  EXPECT_EQ(read->FromElement(nullptr), NS_ERROR_NULL_POINTER);
  ASSERT_EQ(read->FromElement(element), NS_OK);
  nsCOMPtr<ovIResource> first;
  ASSERT_EQ(read->GetResource(getter_AddRefs(first)), NS_OK);
  nsCString body;
  EXPECT_EQ(read->GetBody(body), NS_OK);
  EXPECT_STREQ(body.get(), "hello");

  nsCOMPtr<ovIChatMessage> other = chattest::MakeMessage("Topic", kOwnId, "ovelandi:6", "news", 2000000);
  nsCOMPtr<ovIXmlDocument> otherElement;
  ASSERT_EQ(other->ToElement(getter_AddRefs(otherElement)), NS_OK);
  // The second element is valid on its own; it is refused because the message already has a
  // resource. Comparing the resource pointers shows that nothing was swapped, and the body that
  // nothing was merged.
  EXPECT_EQ(read->FromElement(otherElement), NS_ERROR_ALREADY_INITIALIZED);
  nsCOMPtr<ovIResource> after;
  ASSERT_EQ(read->GetResource(getter_AddRefs(after)), NS_OK);
  EXPECT_EQ(after.get(), first.get());
  EXPECT_EQ(read->GetBody(body), NS_OK);
  EXPECT_STREQ(body.get(), "hello");
}

// An element's id comes from the sender, so it must not select a resource in the local store.
// FromElement has to fill a resource apart from the stored one; otherwise a received document
// could overwrite the body and owner of the user's own message.
TEST_F(ChatMessageTest, FromElementNeverReachesAStoredResourceOfTheSameId) {
  chattest::ClearChat();
  nsCOMPtr<ovIChatMessage> stored = chattest::StoreMessage("Chat", kOwnId, "ovelandi:5", "mine", 1000000);
  nsCOMPtr<ovIResource> storedResource;
  ASSERT_EQ(stored->GetResource(getter_AddRefs(storedResource)), NS_OK);
  nsCString id;
  ASSERT_EQ(storedResource->GetId(id), NS_OK);
  // A peer's document that names the stored message's id.
  nsCOMPtr<ovIChatMessage> forged = chattest::MakeMessage("Chat", "ovelandi:5", kOwnId, "forged", 2000000);
  nsCOMPtr<ovIResource> forgedResource;
  ASSERT_EQ(forged->GetResource(getter_AddRefs(forgedResource)), NS_OK);
  // Gives the second message the stored one's id before it is written out, so the element carries
  // that id.
  ASSERT_EQ(forgedResource->SetProperty(nsCString("Id"), id), NS_OK);
  nsCOMPtr<ovIXmlDocument> element;
  ASSERT_EQ(forged->ToElement(getter_AddRefs(element)), NS_OK);

  nsCOMPtr<ovIChatMessage> read = New();
  ASSERT_EQ(read->FromElement(element), NS_OK);
  nsCOMPtr<ovIResource> readResource;
  ASSERT_EQ(read->GetResource(getter_AddRefs(readResource)), NS_OK);
  EXPECT_NE(readResource.get(), storedResource.get());
  nsCString body;
  EXPECT_EQ(read->GetBody(body), NS_OK);
  EXPECT_STREQ(body.get(), "forged");
  // The stored message keeps its body and owner, and the count of 1 shows that reading an element
  // stores nothing by itself.
  EXPECT_EQ(stored->GetBody(body), NS_OK);
  EXPECT_STREQ(body.get(), "mine");
  EXPECT_EQ(Property(stored, "OwnerId"), kOwnId);
  EXPECT_EQ(chattest::CountChat(), 1);
  chattest::ClearChat();
}

TEST_F(ChatMessageTest, IsLocalOnlyForTheExactOwnId) {
  struct Case {
    const char* owner;
    bool local;
  };
  // Near misses of the own id: a shorter one, a longer one, one in capitals and an empty one. A
  // prefix match or a comparison that ignores case would accept some of them.
  const Case cases[] = {
      {kOwnId, true}, {"ovelandi:7", false}, {"ovelandi:777", false}, {"OVELANDI:77", false}, {"", false},
  };
  for (const Case& c : cases) {
    nsCOMPtr<ovIChatMessage> message = New();
    ASSERT_EQ(message->Create(nsCString("Chat"), nsCString(c.owner), nsCString("ovelandi:5")), NS_OK);
    // Starts as the opposite of the expected answer, so a call that leaves it unset fails.
    PRBool local = !c.local;
    EXPECT_EQ(message->IsLocal(&local), NS_OK) << c.owner;
    EXPECT_EQ(bool(local), c.local) << c.owner;
  }
  nsCOMPtr<ovIChatMessage> message = New();
  // This message has no resource either, so the null pointer is tested before the resource, the
  // reverse of GetTimestamp.
  EXPECT_EQ(message->IsLocal(nullptr), NS_ERROR_NULL_POINTER);
}

// Fixes which check wins when two conditions fail at once: GetResource and ToElement look at the
// pointer first, GetTimestamp at the resource. Callers see these statuses, so changing the order
// of the checks changes behaviour.
TEST_F(ChatMessageTest, OperationsWithoutResourceAndNullPointers) {
  nsCOMPtr<ovIChatMessage> empty = New();
  nsCString text;
  PRTime time = 0;
  nsCOMPtr<ovIResource> resource;
  nsCOMPtr<ovIXmlDocument> element;
  nsCOMPtr<ovIChatProtocolListener> listener;
  EXPECT_EQ(empty->GetResource(getter_AddRefs(resource)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetResource(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(empty->ToElement(getter_AddRefs(element)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->ToElement(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(empty->GetBody(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->SetBody(nsCString("x")), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetOwnerId(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetParty(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->SetParty(nsCString("x")), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetTimestamp(&time), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetTimestamp(nullptr), NS_ERROR_NOT_INITIALIZED) << "the resource is checked first";
  EXPECT_EQ(empty->SetTimestamp(5), NS_ERROR_NOT_INITIALIZED);
  // Clearing the listener needs a resource as well, even though null is passed.
  EXPECT_EQ(empty->SetListener(nullptr), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->SetResource(nullptr), NS_ERROR_NULL_POINTER);

  nsCOMPtr<ovIChatMessage> message = chattest::MakeMessage("Chat", kOwnId, "ovelandi:5", "x", 5000000);
  // A null pointer gives NS_ERROR_INVALID_ARG here, unlike the NS_ERROR_NULL_POINTER of the other
  // getters.
  EXPECT_EQ(message->GetListener(nullptr), NS_ERROR_INVALID_ARG);
  // No listener set is not an error: the call succeeds and hands back null, so the pointer has to
  // be tested as well as the status.
  EXPECT_EQ(message->GetListener(getter_AddRefs(listener)), NS_OK);
  EXPECT_FALSE(listener);
  EXPECT_EQ(message->GetTimestamp(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(message->GetTimestamp(&time), NS_OK);
  EXPECT_EQ(time, 5000000);
}

}  // namespace
