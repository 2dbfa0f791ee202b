// A conversation's history over the real resource store: only the
// conversation's own messages (by "ParentId"), oldest or newest first by
// "ChatTimestamp", slices and counts done by the database, and deleting
// the oldest n messages with those that share the n-th one's timestamp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatStoreSupport.h"
#include "PeerStoreFixture.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovIChatHistory.h"
#include "ovModuleTestSupport.h"

// Stores messages under chosen timestamps, then asks an ovIChatHistory for slices, counts and
// deletions and compares the bodies that come back. SetUp clears the stored chat and binds
// mHistory to the pair of the user and Bob, so Slice and Count speak for that conversation.
// Messages with Carol are mixed in where a query that ignored the pair would pick them up. The
// last test works on an instance without Init, to show which operations depend on it.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using chattest::kOwnId;
using peertest::PeerStore;

// Ids are written out here, as the history works from id strings and no contact has to be stored
// for them.
const char kBob[] = "ovelandi:88";
const char kCarol[] = "ovelandi:99";
constexpr PRTime kSecond = PR_USEC_PER_SEC;
// A fixed start keeps the stamps, and so the expected order, independent of the clock.
constexpr PRTime kBase = PRTime(1700000000) * kSecond;

// Drains the enumerator, so a second call on the same one finds nothing. A null enumerator gives
// an empty list, and a failing HasMoreElements ends the loop.
std::vector<std::string> Bodies(nsISimpleEnumerator* aMessages) {
  std::vector<std::string> out;
  PRBool more = PR_FALSE;
  while (aMessages && NS_SUCCEEDED(aMessages->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    aMessages->GetNext(getter_AddRefs(next));
    out.push_back(chattest::Body(next));
  }
  return out;
}

// The end is tested after the push, so Range(5, 5) would give one body and the loop never runs
// past aTo.
std::vector<std::string> Range(int aFrom, int aTo) {  // "m<from>" .. "m<to>", either direction
  std::vector<std::string> out;
  for (int i = aFrom;; i += aFrom <= aTo ? 1 : -1) {
    out.push_back("m" + std::to_string(i));
    if (i == aTo) break;
  }
  return out;
}

class ChatHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PeerStore::Open();
    chattest::ClearChat();
    mHistory = do_CreateInstance(OV_CHATHISTORY_CONTRACTID);
    ASSERT_TRUE(mHistory);
    ASSERT_EQ(mHistory->Init(nsCString(kOwnId), nsCString(kBob)), NS_OK);
  }
  void TearDown() override { chattest::ClearChat(); }

  // m0..m<n-1> with bob, one second apart, stored newest first so that the
  // store's own order is not the timestamps'; every third one is bob's.
  void Fill(int aCount) {
    // Counting down stores m29 first. A query without a sort could otherwise pass by returning
    // messages in the order they were stored.
    for (int i = aCount - 1; i >= 0; --i) {
      const std::string body = "m" + std::to_string(i);
      // Bob's turn is decided first, so m14 and m29 are plain chat from him although 14 % 5 and 29
      // % 5 are both 4.
      if (i % 3 == 2) {
        chattest::StoreMessage("Chat", kBob, kOwnId, body.c_str(), kBase + i * kSecond);
      } else {
        chattest::StoreMessage(i % 5 == 4 ? "Topic" : "Chat", kOwnId, kBob, body.c_str(), kBase + i * kSecond);
      }
    }
  }
  // A failing query is reported here and then yields an empty list, so the comparison in the
  // caller runs all the same.
  std::vector<std::string> Slice(PRUint32 aFrom, PRUint32 aCount, PRUint16 aOrder) {
    nsCOMPtr<nsISimpleEnumerator> messages;
    EXPECT_EQ(mHistory->GetMessages(aFrom, aCount, aOrder, getter_AddRefs(messages)), NS_OK);
    return Bodies(messages);
  }
  PRUint32 Count() {
    // A value no test expects, so a call that succeeds without writing the count is noticed.
    PRUint32 count = 12345;
    EXPECT_EQ(mHistory->GetMessageCount(&count), NS_OK);
    return count;
  }

  nsCOMPtr<ovIChatHistory> mHistory;
};

TEST_F(ChatHistoryTest, SlicesInBothOrders) {
  Fill(30);
  // Both stamps fall among m5 and m6. One message shares the user with the tested conversation and
  // the other shares Bob, so matching a single participant would let one of them in.
  chattest::StoreMessage("Chat", kOwnId, kCarol, "to carol", kBase + 5 * kSecond);
  chattest::StoreMessage("Chat", kCarol, kBob, "carol to bob", kBase + 6 * kSecond);
  struct Case {
    PRUint32 from, count;
    PRUint16 order;
    std::vector<std::string> bodies;
  };
  // A count of 0 means no limit, and the offset is taken after sorting. With 30 messages in
  // descending order, offset 6 starts at m23 and 15 lines end at m9; offset 21 leaves nine, m8 to
  // m0. An offset equal to the number stored gives an empty list, not an error.
  const Case cases[] = {
      {0, 0, OV_CHAT_HISTORY_ASCENDING, Range(0, 29)},
      {0, 0, OV_CHAT_HISTORY_DESCENDING, Range(29, 0)},
      {0, 4, OV_CHAT_HISTORY_DESCENDING, Range(29, 26)},
      {2, 4, OV_CHAT_HISTORY_DESCENDING, Range(27, 24)},
      {6, 15, OV_CHAT_HISTORY_DESCENDING, Range(23, 9)},
      {21, 15, OV_CHAT_HISTORY_DESCENDING, Range(8, 0)},
      {28, 2, OV_CHAT_HISTORY_ASCENDING, Range(28, 29)},
      {25, 0, OV_CHAT_HISTORY_ASCENDING, Range(25, 29)},  // an offset alone
      {30, 4, OV_CHAT_HISTORY_DESCENDING, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Slice(c.from, c.count, c.order), c.bodies) << c.from << "," << c.count << "," << c.order;
  EXPECT_EQ(Count(), 30u) << "messages with carol are another conversation";
}

TEST_F(ChatHistoryTest, ByTypeNewestFirst) {
  Fill(30);  // topics: m4, m9, m19, m24 (i % 5 == 4 and not bob's)
  nsCOMPtr<nsISimpleEnumerator> topics;
  ASSERT_EQ(mHistory->GetMessagesByType(nsCString("Topic"), 0, 1, OV_CHAT_HISTORY_DESCENDING, getter_AddRefs(topics)),
            NS_OK);
  EXPECT_EQ(Bodies(topics), (std::vector<std::string>{"m24"}));
  // Offset and limit apply after the type filter: skipping one drops m4, the oldest topic, rather
  // than m0.
  ASSERT_EQ(mHistory->GetMessagesByType(nsCString("Topic"), 1, 0, OV_CHAT_HISTORY_ASCENDING, getter_AddRefs(topics)),
            NS_OK);
  EXPECT_EQ(Bodies(topics), (std::vector<std::string>{"m9", "m19", "m24"}));
  // A type nobody used is a successful query without results.
  ASSERT_EQ(mHistory->GetMessagesByType(nsCString("Nope"), 0, 0, OV_CHAT_HISTORY_ASCENDING, getter_AddRefs(topics)),
            NS_OK);
  EXPECT_TRUE(Bodies(topics).empty());
}

TEST_F(ChatHistoryTest, BothSidesFindTheConversationUnderOneKey) {
  chattest::StoreMessage("Chat", kOwnId, kBob, "mine", kBase);
  chattest::StoreMessage("Chat", kBob, kOwnId, "bob's", kBase + kSecond);
  // Init gets the two ids the other way round, as on Bob's side, and has to arrive at the same
  // conversation.
  nsCOMPtr<ovIChatHistory> bobs = do_CreateInstance(OV_CHATHISTORY_CONTRACTID);
  ASSERT_EQ(bobs->Init(nsCString(kBob), nsCString(kOwnId)), NS_OK);
  nsCOMPtr<nsISimpleEnumerator> messages;
  ASSERT_EQ(bobs->GetMessages(0, 0, OV_CHAT_HISTORY_ASCENDING, getter_AddRefs(messages)), NS_OK);
  EXPECT_EQ(Bodies(messages), (std::vector<std::string>{"mine", "bob's"}));
  EXPECT_EQ(Count(), 2u);
}

// The cut is made by timestamp, not by number: the stamp of the n-th oldest message is the limit,
// and whatever shares it goes too. Asking for more than is stored removes nothing and still
// returns NS_OK.
TEST_F(ChatHistoryTest, RemoveMessagesUpTo) {
  struct Case {
    const char* what;
    PRUint32 remove;
    std::vector<int> sameStampAs;  // messages that take the stamp of m<index-1>
    PRUint32 left;
    std::string oldestLeft;
  };
  const Case cases[] = {
      {"nothing", 0, {}, 10, "m0"},
      {"the oldest three", 3, {}, 7, "m3"},
      {"all", 10, {}, 0, ""},
      {"more than stored", 11, {}, 10, "m0"},
      {"later ones with the third's stamp go too", 3, {3, 4}, 5, "m5"},
  };
  for (const Case& c : cases) {
    // The same mHistory serves all cases, so its answers have to follow the store as it is emptied
    // and refilled.
    chattest::ClearChat();
    for (int i = 0; i < 10; ++i) {
      PRTime stamp = kBase + i * kSecond;
      // The listed messages take m2's stamp. With {3, 4} and a removal of 3, the limit is kBase
      // plus 2 seconds, so m0 to m4 go, five remain and m5 is the oldest.
      for (int same : c.sameStampAs)
        if (same == i) stamp = kBase + 2 * kSecond;
      chattest::StoreMessage("Chat", kOwnId, kBob, ("m" + std::to_string(i)).c_str(), stamp);
    }
    // As old as m0, so a deletion that went by time alone would take it first.
    chattest::StoreMessage("Chat", kOwnId, kCarol, "carol's", kBase);
    EXPECT_EQ(mHistory->RemoveMessagesUpTo(c.remove), NS_OK) << c.what;
    EXPECT_EQ(Count(), c.left) << c.what;
    const std::vector<std::string> oldest = Slice(0, 1, OV_CHAT_HISTORY_ASCENDING);
    // An empty slice is compared as an empty string, which is what the "all" case expects.
    EXPECT_EQ(oldest.empty() ? "" : oldest.front(), c.oldestLeft) << c.what;
    EXPECT_EQ(chattest::CountChat(), int(c.left) + 1) << c.what << ": the other conversation stays";
  }
}

TEST_F(ChatHistoryTest, PreconditionsBeforeInit) {
  nsCOMPtr<ovIChatHistory> fresh = do_CreateInstance(OV_CHATHISTORY_CONTRACTID);
  nsCOMPtr<nsISimpleEnumerator> messages;
  PRUint32 count = 0;
  EXPECT_EQ(fresh->GetMessages(0, 0, OV_CHAT_HISTORY_ASCENDING, getter_AddRefs(messages)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(fresh->GetMessagesByType(nsCString("Chat"), 0, 0, 1, getter_AddRefs(messages)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(fresh->GetMessageCount(&count), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(fresh->RemoveMessagesUpTo(1), NS_ERROR_NOT_INITIALIZED);
  // Removing nothing succeeds even before Init, so the zero is looked at first.
  EXPECT_EQ(fresh->RemoveMessagesUpTo(0), NS_OK);
  // The instance is still without Init, so this status shows that the null pointer is tested ahead
  // of it.
  EXPECT_EQ(fresh->GetMessageCount(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(fresh->GetMessages(0, 0, 1, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(fresh->AddMessage(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(fresh->Init(nsCString(), nsCString(kBob)), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(fresh->Init(nsCString(kOwnId), nsCString()), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIChatMessage> message = chattest::MakeMessage("Chat", kOwnId, kBob, "no init needed", kBase);
  // A message carries its own conversation key, so it can be stored through an instance whose Init
  // failed; Count reads it back through the initialised mHistory.
  EXPECT_EQ(fresh->AddMessage(message), NS_OK);
  EXPECT_EQ(Count(), 1u);
}

}  // namespace
