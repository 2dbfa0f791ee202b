// What the chat window is told and in which order: the listing when it is
// shown (pending lines at the end, a slice of 4 older ones, the history
// links), paging 15 at a time, hiding and deleting, the topic and title,
// the party's version and the notice that explains an offline party, and
// messages of an unknown type. Real history in the test profile's store;
// stand-ins for the window, the host versions and the relation service; a
// bundle whose texts show their key and arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChatStoreSupport.h"
#include "ChatWindowRecorder.h"
#include "PeerStoreFixture.h"
#include "RelationServiceDoubleBase.h"
#include "ResourceTestSupport.h"
#include "chat/src/ovChatDisplay.h"
#include "nsComponentManagerUtils.h"
#include "nsIStringBundle.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovChatErrors.h"
#include "ovIChatHistory.h"
#include "ovIHostVersionService.h"
#include "ovIPeerAdapter.h"
#include "ovIResource.h"
#include "ovModuleServices.h"
#include "ovModuleTestSupport.h"

// Drives an ovChatDisplay against a real history and compares the exact sequence of calls that a
// recording window collected. The suite registers the doubles and builds the text bundle once;
// SetUp then empties the store, stores Bob and wires names, bundle, history and window into the
// fixture's display. A typical test stores messages with Fill or Store, counts the unread tail
// with AddPending, calls WindowShown and compares what Take returns, which is the calls since the
// previous Take. AddPending has to come before WindowShown, because the count decides which stored
// lines are pending and which are history. The last two tests need no fixture and check the
// module's own bundle and the time text.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using chattest::ChatWindowRecorder;
using chattest::kOwnId;
using peertest::PeerStore;
using Calls = std::vector<std::string>;

// Common name, not store id: the version map and the certificate set are keyed by it, while stored
// messages carry mBobId.
const char kBobName[] = "bob@users.test";
// PRTime counts microseconds, so every offset given in seconds is multiplied by this.
constexpr PRTime kSecond = PR_USEC_PER_SEC;

// Versions by common name; a name without one fails.
class HostVersionsDouble final : public ovIHostVersionService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetVersion(const char* aPeer, PRInt32* aMajor, PRInt32* aMinor, nsACString& aRest) override {
    // A null name is looked up as the empty string, so it fails like an unlisted one. The find
    // leaves the map unchanged, where operator[] would insert a 0.0 version and turn a missing
    // peer into a known one.
    auto found = mVersions.find(aPeer ? aPeer : "");
    // On failure the out parameters stay untouched, so a caller must not read them without
    // checking the status.
    if (found == mVersions.end()) return NS_ERROR_NOT_AVAILABLE;
    *aMajor = found->second.first;
    *aMinor = found->second.second;
    aRest.Truncate();
    return NS_OK;
  }
  // Both comparisons refuse, so the version rule under test has to be worked out from the numbers
  // GetVersion returns.
  NS_IMETHOD IsOlderThan(const char*, PRInt32, PRInt32, PRBool*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsHisOlderThan(ovIHostInfoStructure*, PRInt32, PRInt32, PRBool*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  // Public so that a test can swap the versions between two calls on the same registered object.
  std::map<std::string, std::pair<PRInt32, PRInt32>> mVersions;

 private:
  // Private because the object is reference counted: Release deletes it, and a copy on the stack
  // would not compile.
  ~HostVersionsDouble() = default;
};
NS_IMPL_ISUPPORTS(HostVersionsDouble, ovIHostVersionService)

// A relation certificate for the common names in the set (no object: the
// display only asks whether there is one).
class RelationsDouble final : public peertest::RelationServiceDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetRelationCertificate(ovIResource* aPeer, ovICertificate** aResult) override {
    // Stays empty for a null peer or one without the property, which then counts as uncertified
    // unless a test inserts the empty name.
    nsCString name;
    if (aPeer) aPeer->GetProperty(nsCString("CommonName"), name);
    *aResult = nullptr;
    // The answer lies in the status alone. NS_OK comes with a null certificate here, so code that
    // dereferenced the result would crash under this double.
    return mCertified.count(name.get()) ? NS_OK : NS_ERROR_NOT_AVAILABLE;
  }
  std::set<std::string> mCertified;

 private:
  ~RelationsDouble() = default;
};
NS_IMPL_ISUPPORTS(RelationsDouble, ovIPeerRelationService)

const char* const kKeys[] = {"CHAT_NOT_SUPPORTED", "YOU_HAVE_OLDER_VERSION", "PEER_HASNT_ACCEPTED",
                             "ME_HAVENT_ACCEPTED", "PEER_OFFLINE_EXPLAIN", "PEER_IS_ONLINE", "PEER_WENT_OFFLINE",
                             "MESSAGE_NOT_DELIVERED", "PEER_OFFLINE_ERROR", "UNKNOWN_ERROR", "DELETE_HISTORY",
                             "HIDE_HISTORY", "SHOW_HISTORY", "TOPIC_CHANGED", "NO_TOPIC", "ONLINE", "OFFLINE",
                             "WINDOW_TITLE"};

class ChatDisplayTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The store has to be open before the adapter loads its cache
  // from it, and the doubles are registered for the whole suite, so SetUp merely refills their
  // contents.
  static void SetUpTestSuite() {
    PeerStore::Open();
    // The adapter finds contacts by common name in its cache, which then
    // follows what is stored.
    nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID);
    ASSERT_TRUE(peers);
    ASSERT_EQ(peers->LoadCache(), NS_OK);
    sVersions = new HostVersionsDouble();
    sRelations = new RelationsDouble();
    // The cast picks the interface pointer that the registration takes, as the object is held by
    // its concrete class to keep mVersions reachable.
    ASSERT_EQ(restest::RegisterDouble(OV_HOSTVERSIONSERVICE_CONTRACTID, static_cast<ovIHostVersionService*>(sVersions)),
              NS_OK);
    ASSERT_EQ(restest::RegisterDouble(OV_PEERRELATIONSERVICE_CONTRACTID,
                                      static_cast<ovIPeerRelationService*>(sRelations)),
              NS_OK);
    std::string text;
    for (const char* key : kKeys) {
      // Each text repeats its key and lists as many arguments as the branch gives it, so a
      // recorded call shows both. TOPIC_CHANGED becomes "TOPIC_CHANGED(%1$S,%2$S)" and prints as
      // "TOPIC_CHANGED(Bob,plans)". The HISTORY search catches the three link texts, while ONLINE
      // and OFFLINE are compared whole, so PEER_OFFLINE_ERROR still falls through to the
      // one-argument form.
      const std::string k = key;
      if (k == "TOPIC_CHANGED" || k == "WINDOW_TITLE") {
        text += k + "=" + k + "(%1$S,%2$S)\n";
      } else if (k.find("HISTORY") != std::string::npos || k == "NO_TOPIC" || k == "ONLINE" || k == "OFFLINE") {
        text += k + "=" + k + "\n";
      } else {
        text += k + "=" + k + "(%1$S)\n";
      }
    }
    const std::string path = ovtest::ModuleEnvironment::Runtime().Root() + "/texts/chat.properties";
    ovtest::WriteFile(path, text);
    nsCOMPtr<nsIStringBundleService> bundles = do_GetService(NS_STRINGBUNDLE_CONTRACTID);
    ASSERT_TRUE(bundles);
    ASSERT_EQ(bundles->CreateBundle(("file://" + path).c_str(), getter_AddRefs(sBundle)), NS_OK);
  }
  // Static members would otherwise keep their references until static destruction at process exit,
  // so they are dropped while the test environment is still up.
  static void TearDownTestSuite() {
    sVersions = nullptr;
    sRelations = nullptr;
    sBundle = nullptr;
  }

  // Bob must be stored before his id can be read, and the id is needed for the history's Init. A
  // test that wants other wiring replaces a part afterwards, as the one without a window does.
  void SetUp() override {
    chattest::ClearChat();
    PeerStore::Clear("Peer");
    // Version 1.0 can chat, so tests that do not care about versions see no CHAT_NOT_SUPPORTED
    // notice.
    sVersions->mVersions = {{kBobName, {1, 0}}};
    sRelations->mCertified.clear();
    mBob = PeerStore::StorePeer(kBobName, "Bob", "bob@example.org");
    ASSERT_TRUE(mBob);
    ASSERT_EQ(mBob->GetId(mBobId), NS_OK);
    mHistory = do_CreateInstance(OV_CHATHISTORY_CONTRACTID);
    ASSERT_EQ(mHistory->Init(nsCString(kOwnId), mBobId), NS_OK);
    mWindow = new ChatWindowRecorder();
    // The first name is for look-ups; the other two are what the listing shows for the party and
    // for the user.
    mDisplay.SetNames(nsCString(kBobName), nsCString("Bob"), nsCString("Alice"));
    mDisplay.SetBundle(sBundle);
    mDisplay.SetHistory(mHistory);
    mDisplay.SetWindowProxy(mWindow);
    // Taken once per test, so a second Fill continues the same time line: Fill(30) followed by
    // Fill(1, 30) puts m30 exactly one second after m29.
    mNow = PR_Now();
  }
  void TearDown() override { chattest::ClearChat(); }

  // m0..m<n-1>, one second apart ending now; the odd ones are Bob's.
  void Fill(int aCount, int aFirst = 0) {
    // aFirst is both the first number and the first second. Odd numbers go to Bob, so m29 is his
    // and m30 is the user's, which Line relies on when it picks the name.
    for (int i = aFirst; i < aFirst + aCount; ++i) Store(i % 2 ? "bob" : "me", "Chat", "m" + std::to_string(i), i);
  }
  // Sender and recipient swap places depending on aWho; any value other than "bob" means the user.
  void Store(const char* aWho, const char* aType, const std::string& aBody, int aSecond) {
    // Second 0 lies one hour before mNow, so m29 is 3571 seconds old. Numbers below 3600 therefore
    // stay in the past.
    const PRTime stamp = mNow - 3600 * kSecond + aSecond * kSecond;
    if (std::string(aWho) == "bob") {
      chattest::StoreMessage(aType, mBobId.get(), kOwnId, aBody.c_str(), stamp);
    } else {
      chattest::StoreMessage(aType, kOwnId, mBobId.get(), aBody.c_str(), stamp);
    }
  }
  // Mirrors the odd and even rule of Fill; if one changes, the other has to follow or the expected
  // names no longer match.
  static std::string Line(int i, const char* aWhere) {
    return std::string("line ") + (i % 2 ? "Bob" : "Alice") + " m" + std::to_string(i) + " " + aWhere;
  }
  // Both ends are included and the direction follows from their order: Lines(28, 29) counts up,
  // Lines(27, 24) counts down. The test for the end comes after the push, so equal ends give one
  // line.
  static Calls Lines(int aFrom, int aTo, const char* aWhere) {
    Calls out;
    for (int i = aFrom;; i += aFrom <= aTo ? 1 : -1) {
      out.push_back(Line(i, aWhere));
      if (i == aTo) break;
    }
    return out;
  }
  // Lets an expectation mix literal calls with generated runs of lines.
  static Calls Join(std::initializer_list<Calls> aParts) {
    Calls out;
    for (const Calls& part : aParts) out.insert(out.end(), part.begin(), part.end());
    return out;
  }
  // Changes the metadata of the stored contact, where the display is expected to find the status
  // at its next showing. The assertions return from this helper alone; the calling test goes on.
  void SetRelation(const char* aStatus) {
    nsCOMPtr<ovIResource> metadata;
    ASSERT_EQ(mBob->GetMetadata(getter_AddRefs(metadata)), NS_OK);
    ASSERT_TRUE(metadata);
    ASSERT_EQ(metadata->SetProperty(nsCString("RelationStatus"), nsCString(aStatus)), NS_OK);
  }

  static inline nsCOMPtr<HostVersionsDouble> sVersions;
  static inline nsCOMPtr<RelationsDouble> sRelations;
  static inline nsCOMPtr<nsIStringBundle> sBundle;
  nsCOMPtr<ovIResource> mBob;
  nsCString mBobId;
  nsCOMPtr<ovIChatHistory> mHistory;
  // A reference of the fixture's own, so the recorder can still be asked after the display has
  // dropped its window.
  nsCOMPtr<ChatWindowRecorder> mWindow;
  // Held by value, and googletest builds a new fixture for each test, so counts and the
  // once-per-session notice never carry over.
  ovChatDisplay mDisplay;
  PRTime mNow = 0;
};

// Follows the offset through the whole history. The number of lines already shown is where the
// next slice starts, counted from the newest message: 6 after showing, 21 after one click, 30
// after two.
TEST_F(ChatDisplayTest, ThirtyStoredTwoPendingThenPagingAndHiding) {
  Fill(30);
  mDisplay.AddPending();
  mDisplay.AddPending();
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  // The two pending lines are appended oldest first, so they read downwards. The four older ones
  // are added newest first at the old end, each above the one before, so the window still reads in
  // time order. The show link comes last because it belongs above them all.
  EXPECT_EQ(mWindow->Take(), Join({{"link HIDE_HISTORY 2 1", "link DELETE_HISTORY 1 1"},
                                   Lines(28, 29, "end"),
                                   Lines(27, 24, "old"),
                                   {"link SHOW_HISTORY 3 0", "refresh end", "topic NO_TOPIC",
                                    "title WINDOW_TITLE(Bob,ONLINE)", "refresh end"}}));
  // 30 stored minus 2 pending; the second figure is the 2 pending plus the slice of 4.
  EXPECT_EQ(mDisplay.HistoryCount(), 28u);
  EXPECT_EQ(mDisplay.ShownCount(), 6u);

  ASSERT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_SHOW_HISTORY), NS_OK);
  // The old link is removed before the lines go in, then added again above them. Offset 6 from m29
  // is m23, and 15 lines reach m9.
  EXPECT_EQ(mWindow->Take(), Join({{"remove 3"}, Lines(23, 9, "old"),
                                   {"link SHOW_HISTORY 3 0", "enabled 2 1", "refresh old"}}));
  ASSERT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_SHOW_HISTORY), NS_OK);
  // Nine lines were left for a slice of 15. Nothing older remains, so the show link is not put
  // back.
  EXPECT_EQ(mWindow->Take(), Join({{"remove 3"}, Lines(8, 0, "old"), {"enabled 2 1", "refresh old"}}));

  ASSERT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_HIDE_HISTORY), NS_OK);
  // Hiding keeps the pending lines and brings the show link back, although the whole history had
  // been listed before.
  EXPECT_EQ(mWindow->Take(), (Calls{"hide 2", "link SHOW_HISTORY 3 0", "enabled 2 0"}));
  EXPECT_EQ(mDisplay.ShownCount(), 2u);
  ASSERT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_SHOW_HISTORY), NS_OK);
  // Since the shown count fell to 2, paging restarts at m27, right behind the pending lines, and
  // 15 lines reach m13.
  EXPECT_EQ(mWindow->Take(), Join({{"remove 3"}, Lines(27, 13, "old"),
                                   {"link SHOW_HISTORY 3 0", "enabled 2 1", "refresh old"}}));
  // An unknown link id is accepted and leaves the window alone.
  ASSERT_EQ(mDisplay.LinkClicked(77), NS_OK);
  EXPECT_TRUE(mWindow->Take().empty());
}

TEST_F(ChatDisplayTest, TheOldestLinesStayReachableWhenASliceEndsJustShortOfThem) {
  // 22 stored, 2 pending: 6 shown, 15 more, one left for a third click.
  Fill(22);
  mDisplay.AddPending();
  mDisplay.AddPending();
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  mWindow->Take();
  // The slice starts at offset 6, so it runs from m15 to m1. 21 of 22 lines are then shown, and a
  // check that is off by one would drop the link and strand m0.
  ASSERT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_SHOW_HISTORY), NS_OK);
  EXPECT_TRUE(mWindow->Saw("link SHOW_HISTORY")) << "m0 is not listed yet";
  mWindow->Take();
  ASSERT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_SHOW_HISTORY), NS_OK);
  EXPECT_EQ(mWindow->Take(), Join({{"remove 3"}, Lines(0, 0, "old"), {"enabled 2 1", "refresh old"}}));
}

// 3 stored minus 3 pending leaves no history, so there is nothing to hide, delete or page to, and
// the links are left out.
TEST_F(ChatDisplayTest, OnlyPendingMessagesGetNoHistoryLinks) {
  Fill(3);
  for (int i = 0; i < 3; ++i) mDisplay.AddPending();
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  EXPECT_EQ(mWindow->Take(), Join({Lines(0, 2, "end"),
                                   {"refresh end", "topic NO_TOPIC", "title WINDOW_TITLE(Bob,ONLINE)", "refresh end"}}));
  EXPECT_EQ(mDisplay.HistoryCount(), 0u);
}

// The notice takes the place the unreadable message would have had, ahead of m2. No show link
// follows, because m0 is the single older message and fits into the slice of 4.
TEST_F(ChatDisplayTest, APendingLineOfAnUnknownTypeIsAnnouncedOnceAndTheListingGoesOn) {
  Store("me", "Chat", "m0", 0);
  Store("bob", "Poke", "?", 1);
  Store("bob", "Chat", "m2", 2);
  for (int i = 0; i < 2; ++i) mDisplay.AddPending();
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  EXPECT_EQ(mWindow->Take(), (Calls{"link HIDE_HISTORY 2 1", "link DELETE_HISTORY 1 1",
                                    "notif YOU_HAVE_OLDER_VERSION(Bob) end", "line Bob m2 end", "line Alice m0 old",
                                    "refresh end", "topic NO_TOPIC", "title WINDOW_TITLE(Bob,ONLINE)",
                                    "refresh end"}));
}

TEST_F(ChatDisplayTest, AnEmptyHistoryListsNothing) {
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  // Without lines there is one refresh instead of two: the first one belongs to the listing, the
  // last to the showing itself.
  EXPECT_EQ(mWindow->Take(), (Calls{"topic NO_TOPIC", "title WINDOW_TITLE(Bob,ONLINE)", "refresh end"}));
}

TEST_F(ChatDisplayTest, DeleteKeepsThePendingAndTheOpenWindowsLines) {
  Fill(30);
  mDisplay.AddPending();
  mDisplay.AddPending();
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  // The window is already shown, so AddPending here raises the number of lines to keep from 2 to
  // 3.
  Fill(1, 30);  // a line of the open window, acknowledged and stored
  mDisplay.AddPending();
  mWindow->Take();
  ASSERT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_DELETE_HISTORY), NS_OK);
  // 31 stored minus 3 to keep means the oldest 28 go. The rest is listed afresh from the newest
  // down, and with no history left the links do not return.
  EXPECT_EQ(mWindow->Take(), Join({{"clear"}, Lines(30, 28, "old"), {"refresh end"}}));
  PRUint32 left = 0;
  ASSERT_EQ(mHistory->GetMessageCount(&left), NS_OK);
  EXPECT_EQ(left, 3u);
  EXPECT_EQ(mDisplay.HistoryCount(), 0u);
}

// Five messages and none pending: the slice of 4 covers m4 and the three topics, which leaves m0
// and hence the show link.
TEST_F(ChatDisplayTest, TopicsInTheListingAndTheNewestAsTheTopic) {
  Store("me", "Chat", "m0", 0);
  Store("bob", "Topic", "first topic", 1);
  // An emptied topic still gets its line, with NO_TOPIC standing in for the empty text.
  Store("me", "Topic", "", 2);
  Store("bob", "Topic", "newest topic", 3);
  Store("me", "Chat", "m4", 4);
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  EXPECT_EQ(mWindow->Take(), (Calls{"link HIDE_HISTORY 2 1", "link DELETE_HISTORY 1 1", "line Alice m4 old",
                                    "topicset TOPIC_CHANGED(Bob,newest topic) old",
                                    "topicset TOPIC_CHANGED(Alice,NO_TOPIC) old",
                                    "topicset TOPIC_CHANGED(Bob,first topic) old", "link SHOW_HISTORY 3 0",
                                    "refresh end", "topic newest topic", "title WINDOW_TITLE(Bob,ONLINE)",
                                    "refresh end"}));
}

// The limit is 0.54, with the major number compared first: 1.0 passes although its minor number is
// below 54. An unknown version leaves a new display in its initial state, which is supported.
TEST_F(ChatDisplayTest, ThePartysVersionDecidesWhetherItCanChat) {
  struct Case {
    const char* what;
    bool known;
    PRInt32 major, minor;
    bool supported;
  };
  const Case cases[] = {
      {"0.53", true, 0, 53, false}, {"0.54", true, 0, 54, true}, {"0.55", true, 0, 55, true},
      {"1.0", true, 1, 0, true},    {"2.10", true, 2, 10, true}, {"unknown", false, 0, 0, true},
  };
  for (const Case& c : cases) {
    // A display of its own for every case, because the result of the last successful look-up is
    // kept and would leak into the "unknown" case.
    ovChatDisplay display;
    nsCOMPtr<ChatWindowRecorder> window = new ChatWindowRecorder();
    display.SetNames(nsCString(kBobName), nsCString("Bob"), nsCString("Alice"));
    display.SetBundle(sBundle);
    display.SetHistory(mHistory);
    display.SetWindowProxy(window);
    sVersions->mVersions.clear();
    if (c.known) sVersions->mVersions[kBobName] = {c.major, c.minor};
    // Shown twice to prove that the notice and the disabled controls come again at each showing,
    // rather than once per display.
    for (int show = 0; show < 2; ++show) {
      ASSERT_EQ(display.WindowShown(), NS_OK) << c.what;
      const Calls calls = window->Take();
      const Calls unsupported{"notif CHAT_NOT_SUPPORTED(Bob) end", "send 0", "topicchange 0", "topic NO_TOPIC",
                              "title WINDOW_TITLE(Bob,ONLINE)", "refresh end"};
      if (c.supported) {
        EXPECT_EQ(calls, (Calls{"topic NO_TOPIC", "title WINDOW_TITLE(Bob,ONLINE)", "refresh end"})) << c.what;
      } else {
        EXPECT_EQ(calls, unsupported) << c.what << " at show " << show;
      }
      EXPECT_EQ(display.IsChatSupported(), c.supported) << c.what;
    }
    // Enabling never reopens sending to a party that cannot chat.
    ASSERT_EQ(display.EnableSending(true), NS_OK);
    EXPECT_EQ(window->Take(), c.supported ? (Calls{"send 1", "topicchange 1"}) : Calls{}) << c.what;
  }
  // A failing look-up keeps what the last one found.
  sVersions->mVersions = {{kBobName, {0, 53}}};
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  sVersions->mVersions.clear();
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  EXPECT_FALSE(mDisplay.IsChatSupported());
}

// The certificate matters for "established" alone in these cases: without it the party counts as
// not having accepted. "invited" gives the same notice even with one, and a status outside the
// named ones falls back to the plain offline text.
TEST_F(ChatDisplayTest, AnOfflinePartysRelationExplainsWhyItCannotAnswer) {
  struct Case {
    const char* status;
    bool certificate;
    const char* notice;
  };
  const Case cases[] = {
      {"established", true, "PEER_OFFLINE_EXPLAIN"}, {"established", false, "PEER_HASNT_ACCEPTED"},
      {"invited", true, "PEER_HASNT_ACCEPTED"},      {"inviting", false, "ME_HAVENT_ACCEPTED"},
      {"requested", false, "ME_HAVENT_ACCEPTED"},    {"denied", false, "PEER_OFFLINE_EXPLAIN"},
      {"", false, "PEER_OFFLINE_EXPLAIN"},
  };
  mDisplay.SetPartyOnline(false);
  for (const Case& c : cases) {
    SetRelation(c.status);
    sRelations->mCertified.clear();
    if (c.certificate) sRelations->mCertified.insert(kBobName);
    ASSERT_EQ(mDisplay.WindowShown(), NS_OK) << c.status;
    EXPECT_EQ(mWindow->Take(), (Calls{"topic NO_TOPIC", "title WINDOW_TITLE(Bob,OFFLINE)",
                                      std::string("notif ") + c.notice + "(Bob) end", "refresh end"}))
        << c.status << " " << c.certificate;
  }
  // The same "requested" status that gave a notice above gives none once the party is online.
  mDisplay.SetPartyOnline(true);
  SetRelation("requested");
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  EXPECT_EQ(mWindow->Take(), (Calls{"topic NO_TOPIC", "title WINDOW_TITLE(Bob,ONLINE)", "refresh end"}));
}

// The refusal is reported to the caller once, together with the notice. After that, unreadable
// messages are swallowed with NS_OK, even when their type differs from the first one's.
TEST_F(ChatDisplayTest, LiveMessagesAndOneOlderVersionNoticePerSession) {
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  mWindow->Take();
  nsCOMPtr<ovIChatMessage> chat = chattest::MakeMessage("Chat", mBobId.get(), kOwnId, "<b>hi</b>", mNow);
  nsCOMPtr<ovIChatMessage> mine = chattest::MakeMessage("Chat", kOwnId, mBobId.get(), "yo", mNow);
  nsCOMPtr<ovIChatMessage> topic = chattest::MakeMessage("Topic", mBobId.get(), kOwnId, "plans", mNow);
  nsCOMPtr<ovIChatMessage> odd = chattest::MakeMessage("Poke", mBobId.get(), kOwnId, "?", mNow);
  nsCOMPtr<ovIChatMessage> odder = chattest::MakeMessage("Wink", mBobId.get(), kOwnId, "?", mNow);
  EXPECT_EQ(mDisplay.ShowMessage(chat), NS_OK);
  EXPECT_EQ(mDisplay.ShowMessage(mine), NS_OK);
  EXPECT_EQ(mDisplay.ShowMessage(topic), NS_OK);
  EXPECT_EQ(mDisplay.ShowMessage(odd), OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE);
  EXPECT_EQ(mDisplay.ShowMessage(odder), NS_OK);
  EXPECT_EQ(mDisplay.ShowMessage(odd), NS_OK);
  EXPECT_EQ(mWindow->Take(), (Calls{"line Bob <b>hi</b> end", "line Alice yo end", "topic plans",
                                    "topicset TOPIC_CHANGED(Bob,plans) end", "notif YOU_HAVE_OLDER_VERSION(Bob) end"}));
  // Three displayed messages plus the two skipped ones.
  EXPECT_EQ(mDisplay.ShownCount(), 5u) << "the refused one is not counted, the skipped ones are";
}

// Every call succeeds quietly, so callers need not test for a window first. Even the unknown type
// that is refused with a window returns NS_OK here.
TEST_F(ChatDisplayTest, WithoutWindowNothingHappens) {
  Fill(3);
  mDisplay.SetWindowProxy(nullptr);
  nsCOMPtr<ovIChatMessage> odd = chattest::MakeMessage("Poke", mBobId.get(), kOwnId, "?", mNow);
  EXPECT_EQ(mDisplay.ShowMessage(odd), NS_OK);
  EXPECT_EQ(mDisplay.AddNotice("PEER_IS_ONLINE"), NS_OK);
  EXPECT_EQ(mDisplay.AddWarning("UNKNOWN_ERROR"), NS_OK);
  EXPECT_EQ(mDisplay.UpdateTitle(), NS_OK);
  EXPECT_EQ(mDisplay.EnableSending(false), NS_OK);
  EXPECT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_DELETE_HISTORY), NS_OK);
  EXPECT_EQ(mDisplay.Refresh(true), NS_OK);
  // A window that reports itself shown without having been opened.
  mDisplay.AddPending();
  EXPECT_EQ(mDisplay.WindowShown(), NS_OK);
  EXPECT_EQ(mDisplay.LinkClicked(OV_CHAT_LINK_SHOW_HISTORY), NS_OK);
  EXPECT_TRUE(mWindow->Take().empty());
  PRUint32 count = 0;
  ASSERT_EQ(mHistory->GetMessageCount(&count), NS_OK);
  EXPECT_EQ(count, 3u) << "no delete without a window";
}

TEST_F(ChatDisplayTest, ClosingResetsTheCountsAndDropsTheWindow) {
  Fill(10);
  mDisplay.AddPending();
  ASSERT_EQ(mDisplay.WindowShown(), NS_OK);
  EXPECT_TRUE(mDisplay.IsWindowShown());
  // Drops the window and sets all three counts to zero, so a later opening starts from a fresh
  // count of pending lines.
  mDisplay.WindowClosed();
  EXPECT_FALSE(mDisplay.IsWindowShown());
  EXPECT_FALSE(mDisplay.WindowProxy());
  EXPECT_EQ(mDisplay.HistoryCount(), 0u);
  EXPECT_EQ(mDisplay.PendingCount(), 0u);
  EXPECT_EQ(mDisplay.ShownCount(), 0u);
  // The window is gone as well by now, and a missing window alone gives NS_OK. The error therefore
  // shows that the history is checked before the window.
  mDisplay.SetHistory(nullptr);
  EXPECT_EQ(mDisplay.WindowShown(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mDisplay.LinkClicked(1), NS_ERROR_NOT_INITIALIZED);
}

// WindowShown is not called first: a window proxy is enough for notices and warnings to be passed
// on.
TEST_F(ChatDisplayTest, NoticesWarningsAndTheirKeys) {
  ASSERT_EQ(mDisplay.AddNotice("PEER_WENT_OFFLINE"), NS_OK);
  ASSERT_EQ(mDisplay.AddWarning(ovChatDisplay::WarningKeyFor(nsresult(0x86680003))), NS_OK);
  EXPECT_EQ(mWindow->Take(), (Calls{"notif PEER_WENT_OFFLINE(Bob) end", "warning MESSAGE_NOT_DELIVERED(Bob) end"}));
  struct Case {
    nsresult status;
    // Statuses mapped to null are those the user is not told about; a caller has to test for null
    // before it hands the key to AddWarning.
    const char* key;  // null: no warning
  };
  const Case cases[] = {
      {nsresult(0x86680003), "MESSAGE_NOT_DELIVERED"}, {nsresult(0x86680005), "PEER_OFFLINE_ERROR"},
      {nsresult(0x80470002), nullptr},                 {nsresult(0x804B0014), nullptr},
      {nsresult(0x86680001), nullptr},                 {nsresult(0x86700001), "UNKNOWN_ERROR"},
      {NS_ERROR_FAILURE, "UNKNOWN_ERROR"},
  };
  for (const Case& c : cases) {
    const char* key = ovChatDisplay::WarningKeyFor(c.status);
    // Null on either side becomes "(none)", so an expected absence compares like any other key.
    EXPECT_STREQ(key ? key : "(none)", c.key ? c.key : "(none)") << std::hex << unsigned(c.status);
  }
}

TEST(ChatBundle, HoldsEveryKeyTheDisplayAsksFor) {
  nsIStringBundle* bundle = OV_GetChatBundle();
  ASSERT_TRUE(bundle);
  for (const char* key : kKeys) {
    PRUnichar* text = nullptr;
    EXPECT_EQ(bundle->GetStringFromName(NS_ConvertUTF8toUTF16(key).get(), &text), NS_OK) << key;
    EXPECT_TRUE(text && *text) << key;
    // GetStringFromName hands over a new string that the caller has to free.
    if (text) nsMemory::Free(text);
  }
}

TEST(ChatTimeText, TimeOfDayTodayElseWeekdayAndShortDate) {
  // The text uses local time, so the zone is fixed first; tzset makes the C library take up the
  // changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  const PRTime t = PRTime(1700000000) * PR_USEC_PER_SEC;  // Tuesday 2023-11-14 22:13:20 UTC
  struct Case {
    PRTime now;
    const char* text;
  };
  // 1800 seconds later it is 22:43:20 on the same day, 7200 later already 00:13:20 on the next.
  // The case of 365 days lands on 13 November 2024, which has the same day of the year because of
  // the leap day, so comparing that number without the year would fail. A stamp later than now
  // gets the long form too.
  const Case cases[] = {
      {t, "22:13:20"},
      {t + PRTime(1800) * PR_USEC_PER_SEC, "22:13:20"},
      {t + PRTime(7200) * PR_USEC_PER_SEC, "Tuesday 11/14/23 22:13:20"},  // past midnight
      {t + PRTime(365) * 86400 * PR_USEC_PER_SEC, "Tuesday 11/14/23 22:13:20"},
      {t - PRTime(86400) * PR_USEC_PER_SEC, "Tuesday 11/14/23 22:13:20"},
  };
  for (const Case& c : cases) {
    nsCString text;
    EXPECT_EQ(ovChatDisplay::TimeText(t, c.now, text), NS_OK);
    EXPECT_STREQ(text.get(), c.text);
  }
}

}  // namespace
