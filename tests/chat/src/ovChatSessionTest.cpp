// The chat service and its sessions over stand-ins for contacts,
// presence, channels, versions, messages, the history and the window:
// who may chat, one session per contact (also when channels race in from
// several threads), pending and acknowledged messages, the offline pause,
// versions at show and the window's life.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ChatDoubles.h"
#include "ContextDouble.h"
#include "chat/src/ovChatService.h"
#include "chat/src/ovChatSession.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovChatErrors.h"
#include "ovIChatSession.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"

// Runs the real chat service and its sessions against doubles that are registered under the
// contract IDs the service looks up. The service, its session table and the doubles live for the
// whole suite, so tests stay apart by using a contact name of their own and by comparing table
// sizes before and after. Calls go in through the service or through a session's listener
// interfaces, and results are read back from the journals and lists that the doubles keep. Window
// calls arrive through the main thread's event queue, so a test has to spin or drain that queue
// before it reads a window's journal. A test that showed a window ends with SetWindow(nullptr) and
// clears the window's mListener, because that reference keeps the session alive.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using namespace chattest;

// The same id serves as the own resource, as MessageDouble::sLocalId and as the receiver of
// messages built in Receive; the three must agree for a message to count as addressed to this
// user.
const char kMeId[] = "ovelandi:1";
const char kDomain[] = "@users.test";

class ChatSessionTest : public ::testing::Test {
 protected:
  // The order matters: the event queue exists first, then the doubles are registered, and the chat
  // service is asked for last, so that whatever it looks up from then on resolves to a double.
  static void SetUpTestSuite() {
    // The main thread's queue, as the host makes it.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    // The statics are raw pointers, so each NS_ADDREF takes the one reference the suite owns;
    // TearDownTestSuite gives it back.
    sAdapter = new PeerAdapterDouble();
    NS_ADDREF(sAdapter);
    sPresence = new PresenceDouble();
    NS_ADDREF(sPresence);
    sUI = new UIServiceDouble();
    NS_ADDREF(sUI);
    sWindows = new WindowFactory();
    NS_ADDREF(sWindows);
    sHistories = new HistoryFactory();
    NS_ADDREF(sHistories);
    sMessages = new MessageFactory();
    NS_ADDREF(sMessages);
    sChannels = new ChannelServiceDouble();
    NS_ADDREF(sChannels);
    sVersions = new VersionDouble();
    NS_ADDREF(sVersions);
    // The cast picks the interface base under which the double is handed over as the service
    // object.
    ASSERT_EQ(RegisterService(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(sAdapter)), NS_OK);
    ASSERT_EQ(RegisterService(OV_PRESENCESERVICE_CONTRACTID, static_cast<ovIPresenceService*>(sPresence)),
              NS_OK);
    ASSERT_EQ(RegisterService(OV_CHATUISERVICE_CONTRACTID, sUI), NS_OK);
    ASSERT_EQ(RegisterFactory(OV_CHATWINDOW_CONTRACTID, sWindows), NS_OK);
    ASSERT_EQ(RegisterFactory(OV_CHATHISTORY_CONTRACTID, sHistories), NS_OK);
    ASSERT_EQ(RegisterFactory(OV_CHATMESSAGE_CONTRACTID, sMessages), NS_OK);
    ASSERT_EQ(RegisterService(OV_PACKETCHANNELSERVICE_CONTRACTID,
                                      static_cast<ovIPacketChannelService*>(sChannels)),
              NS_OK);
    ASSERT_EQ(RegisterService(OV_HOSTVERSIONSERVICE_CONTRACTID, sVersions), NS_OK);
    sAdapter->mMe = new ResourceDouble(kMeId);
    // This name comes back in the chat lines of own messages, as in "AddChatLine Alice: hi true";
    // contacts are called "Bob".
    sAdapter->mMe->SetProperty(nsCString("Name"), nsCString("Alice"));
    MessageDouble::sLocalId = kMeId;
    nsCOMPtr<ovIChatService> service = do_GetService(OV_CHATSERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    nsCOMPtr<ovINetworkService> network = do_QueryInterface(service);
    sContext = new sessiontest::ContextDouble(ovtest::MainQueue());
    NS_ADDREF(sContext);
    ASSERT_EQ(network->Init(sContext), NS_OK);
    // Init has to reach the chat UI service exactly once. The count is checked here, before a test
    // can touch the service.
    EXPECT_EQ(sUI->mInits, 1);
  }
  // NS_RELEASE also nulls each pointer, so a late use would hit null and not a dead object.
  static void TearDownTestSuite() {
    NS_RELEASE(sAdapter);
    NS_RELEASE(sPresence);
    NS_RELEASE(sUI);
    NS_RELEASE(sWindows);
    NS_RELEASE(sHistories);
    NS_RELEASE(sMessages);
    NS_RELEASE(sChannels);
    NS_RELEASE(sVersions);
    NS_RELEASE(sContext);
  }
  // Runs after a failed test too, so a fatal assertion halfway does not leave channels or window
  // listeners behind for the next test.
  void TearDown() override {
    // The party closes its channels: the protocols let their sessions go.
    for (auto& channel : mInputs) {
      // A channel that was never accepted has no listener and is skipped. The local nsCOMPtr keeps
      // the listener alive through the call, even if the call makes the channel drop it.
      if (nsCOMPtr<ovIPacketChannelListener> listener = channel->Listener())
        listener->OnChannelClosed(channel, NS_OK);
    }
    mInputs.clear();
    // Handles what closing the channels posted while the windows are still held by their factory;
    // the second Drain does the same for what letting the sessions go may post.
    Drain();
    sChannels->Clear();
    sMessages->Clear();
    sHistories->Clear();
    for (auto& window : sWindows->Made()) window->mListener = nullptr;
    sWindows->Clear();
    Drain();
  }
  // The adapter and the presence double are not cleared here: contacts and presence states of
  // earlier tests remain and are kept apart by name alone.
  void SetUp() override {
    sWindows->Clear();
    sHistories->Clear();
    sMessages->Clear();
    sChannels->Clear();
    sVersions->Clear();
    mService = do_GetService(OV_CHATSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    mName = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + kDomain;
  }
  // The downcast reaches FindSession and TableSize on the concrete class. It holds because the
  // real ovChatService, not a double, stands behind this contract ID.
  ovChatService* Service() { return static_cast<ovChatService*>(mService.get()); }
  nsCOMPtr<ResourceDouble> Contact(const std::string& aRelation, const std::string& aName = "") {
    const std::string name = aName.empty() ? mName : aName;
    // The id is "ovelandi:" and a number from 0 to 99999. The same name gives the same id within a
    // run, but std::hash values differ between libraries, so tests ask PeerId for the id and never
    // spell it out.
    return sAdapter->Add(name, "ovelandi:" + std::to_string(std::hash<std::string>()(name) % 100000), "Bob",
                         aRelation);
  }
  // Looks up without creating: the result is null when no session was made for the name or when
  // the last one has died.
  nsCOMPtr<ovIChatSession> Session(const std::string& aName = "") {
    return Service()->FindSession(nsCString((aName.empty() ? mName : aName).c_str()));
  }
  ovChatSession* Impl(ovIChatSession* aSession) { return static_cast<ovChatSession*>(aSession); }
  // The window of the session, once its Open arrived on the main queue.
  nsCOMPtr<WindowDouble> OpenedWindow(size_t aIndex = 0, int aOpens = 1) {
    nsCOMPtr<WindowDouble> window;
    // Made() is read again on each pass because the window may not exist yet. aIndex counts the
    // windows made since the last sWindows->Clear(). On a timeout the expectation fails and the
    // result may be null, which is why most callers assert it before use.
    EXPECT_TRUE(ovtest::SpinUntil([&] {
      auto made = sWindows->Made();
      if (made.size() <= aIndex) return false;
      window = made[aIndex];
      return window->mOpened >= aOpens;
    }));
    return window;
  }
  // Handles what the window was posted so far.
  void Drain() {
    // This does not wait. It suits checks that nothing happened and clearing a journal of earlier
    // calls; for something still to come, use SpinUntil.
    nsCOMPtr<nsIEventQueue> queue = ovtest::MainQueue();
    queue->ProcessPendingEvents();
  }
  // Delivers a received message as the protocol does.
  nsresult Receive(ovIChatSession* aSession, const char* aType, const char* aBody, const std::string& aOwner) {
    // Goes straight to the session's protocol listener, without a channel or a packet, so the
    // returned code is the session's own verdict on the message. aOwner is the sender's Peer id,
    // not the contact name.
    nsCOMPtr<MessageDouble> message = new MessageDouble();
    message->Create(nsCString(aType), nsCString(aOwner.c_str()), nsCString(kMeId));
    message->SetBody(nsCString(aBody));
    message->SetTimestamp(PR_Now());
    nsCOMPtr<ovIChatProtocolListener> listener = do_QueryInterface(aSession);
    return listener->OnMessageReceived(message);
  }
  std::string PeerId(ovIResource* aPeer) {
    nsCString id;
    aPeer->GetId(id);
    return Str(id);
  }

  static inline PeerAdapterDouble* sAdapter = nullptr;
  static inline PresenceDouble* sPresence = nullptr;
  static inline UIServiceDouble* sUI = nullptr;
  static inline WindowFactory* sWindows = nullptr;
  static inline HistoryFactory* sHistories = nullptr;
  static inline MessageFactory* sMessages = nullptr;
  static inline ChannelServiceDouble* sChannels = nullptr;
  static inline VersionDouble* sVersions = nullptr;
  static inline sessiontest::ContextDouble* sContext = nullptr;
  nsCOMPtr<InputChannelDouble> NewInput(const std::string& aName = "") {
    nsCOMPtr<InputChannelDouble> channel = new InputChannelDouble(aName.empty() ? mName : aName);
    // Keeping the channel here lets TearDown close it. The vector has no lock, so call this from
    // the test's own thread only.
    mInputs.push_back(channel);
    return channel;
  }

  nsCOMPtr<ovIChatService> mService;
  std::string mName;
  std::vector<nsCOMPtr<InputChannelDouble>> mInputs;
};

TEST_F(ChatSessionTest, ChatIsAllowedOnlyForAnEstablishedRelation) {
  struct Case {
    const char* relation;
    bool known;
    bool allowed;
  };
  // "Established" with a capital shows that the comparison is case-sensitive, and the empty
  // relation is a contact without one. The last row is never added to the adapter: an unknown name
  // is answered with false and NS_OK, not with an error.
  const Case cases[] = {{"established", true, true}, {"requested", true, false}, {"invited", true, false},
                        {"inviting", true, false},   {"denied", true, false},    {"", true, false},
                        {"Established", true, false}, {"established", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relation) + (c.known ? "" : " (unknown)"));
    const std::string name = std::string("allowed-") + c.relation + (c.known ? "" : "-unknown") + kDomain;
    if (c.known) Contact(c.relation, name);
    // Starts as true so that a refusal has to be written by the service; an untouched result would
    // fail those rows.
    PRBool allowed = PR_TRUE;
    EXPECT_EQ(mService->IsChatAllowed(nsCString(name.c_str()), &allowed), NS_OK);
    EXPECT_EQ(allowed != PR_FALSE, c.allowed);
  }
  EXPECT_EQ(mService->IsChatAllowed(nsCString("x"), nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ChatSessionTest, CanChatWithOthersWhoAreNotOnlyAnAddress) {
  nsCOMPtr<ResourceDouble> contact = Contact("established");
  // No relation, and a Name that equals the Email: this is the contact known by nothing but an
  // address.
  nsCOMPtr<ResourceDouble> mailOnly = Contact("", "mail-only" + std::string(kDomain));
  mailOnly->SetProperty(nsCString("Name"), nsCString("carol@mail.test"));
  mailOnly->SetProperty(nsCString("Email"), nsCString("carol@mail.test"));
  struct Case {
    const char* name;
    ovIResource* buddy;
    bool can;
  };
  const Case cases[] = {{"contact", contact, true}, {"own Peer", sAdapter->mMe, false}, {"e-mail only", mailOnly, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the expected answer, so a call that leaves the result untouched
    // fails in every row.
    PRBool can = !c.can;
    EXPECT_EQ(mService->CanChatWith(c.buddy, &can), NS_OK);
    EXPECT_EQ(can != PR_FALSE, c.can);
  }
  EXPECT_EQ(mService->CanChatWith(contact, nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ChatSessionTest, StartChatTwiceMakesOneSessionAndOpensTwice) {
  nsCOMPtr<ResourceDouble> bob = Contact("established");
  sPresence->Set(mName, OV_PRESENCE_ONLINE);
  nsCOMPtr<nsISupports> result;
  EXPECT_EQ(mService->StartChat(nullptr, getter_AddRefs(result)), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mService->StartChat(bob, nullptr), NS_ERROR_NULL_POINTER);
  // Entries of earlier tests are still in the table, so only the difference means anything.
  const size_t before = Service()->TableSize();
  ASSERT_EQ(mService->StartChat(bob, getter_AddRefs(result)), NS_OK);
  nsCOMPtr<ovIChatSession> first = Session();
  ASSERT_TRUE(first);
  ASSERT_EQ(mService->StartChat(bob, getter_AddRefs(result)), NS_OK);
  EXPECT_EQ(Session(), first);
  EXPECT_EQ(Service()->TableSize(), before + 1);
  // Index 0 with two opens: the second StartChat has to reach the window that the first one made,
  // not a new one.
  nsCOMPtr<WindowDouble> window = OpenedWindow(0, 2);
  ASSERT_TRUE(window);
  EXPECT_EQ(sWindows->Made().size(), 1u);
  EXPECT_EQ(window->mJournal.With("Open"), (std::vector<std::string>{"Open " + mName + " Bob", "Open " + mName + " Bob"}));
  EXPECT_TRUE(Impl(first)->PartyOnline());
  // The history is the conversation of the two Peer ids.
  ASSERT_EQ(sHistories->Made().size(), 1u);
  EXPECT_EQ(sHistories->Made()[0]->mOwn, kMeId);
  EXPECT_EQ(sHistories->Made()[0]->mParty, PeerId(bob));
  // CloseChat closes the window; the entry stays.
  ASSERT_EQ(mService->CloseChat(bob), NS_OK);
  // The close reaches the window through the queue as well, so its journal is polled and not read
  // right after CloseChat.
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("Close").empty(); }));
  EXPECT_EQ(Service()->TableSize(), before + 1);
  window->mListener = nullptr;
}

TEST_F(ChatSessionTest, ABuddyNotOnlineStartsOfflineAndFollowsPresence) {
  nsCOMPtr<ResourceDouble> bob = Contact("established");
  sPresence->Set(mName, OV_PRESENCE_OFFLINE);
  nsCOMPtr<nsISupports> result;
  ASSERT_EQ(mService->StartChat(bob, getter_AddRefs(result)), NS_OK);
  nsCOMPtr<ovIChatSession> session = Session();
  ASSERT_TRUE(session);
  EXPECT_FALSE(Impl(session)->PartyOnline());
  nsCOMPtr<ovIPresenceListener> presence = do_QueryInterface(mService);
  // The change goes to the service, which has to find the session by the contact's name. Of the
  // states tried here only ONLINE counts as online; PENDING turns the session offline again.
  ASSERT_EQ(presence->OnPresenceChanged(PresenceDouble::Presence(mName, OV_PRESENCE_ONLINE)), NS_OK);
  EXPECT_TRUE(Impl(session)->PartyOnline());
  ASSERT_EQ(presence->OnPresenceChanged(PresenceDouble::Presence(mName, OV_PRESENCE_PENDING)), NS_OK);
  EXPECT_FALSE(Impl(session)->PartyOnline());
  // Nobody's session: nothing happens.
  EXPECT_EQ(presence->OnPresenceChanged(PresenceDouble::Presence("nobody" + std::string(kDomain), 3)), NS_OK);
  nsCOMPtr<WindowDouble> window = OpenedWindow();
  window->mListener = nullptr;
}

// After the last holder let a session go, presence changes reach nobody
// and the next start makes a new session under the same name.
TEST_F(ChatSessionTest, ADeadSessionIsReplaced) {
  nsCOMPtr<ResourceDouble> bob = Contact("established");
  nsCOMPtr<nsISupports> result;
  ASSERT_EQ(mService->StartChat(bob, getter_AddRefs(result)), NS_OK);
  nsCOMPtr<WindowDouble> window = OpenedWindow();
  ASSERT_TRUE(window);
  // The strong reference returned by Session() ends with this statement, so the test itself does
  // not keep the session alive.
  nsCOMPtr<nsIWeakReference> weak = do_GetWeakReference(Session());
  window->mListener = nullptr;  // the window closed and let its listener go
  window = nullptr;
  // The factory's list is the last place here that still holds the window, after the local pointer
  // was dropped.
  sWindows->Clear();
  Drain();
  ASSERT_TRUE(ovtest::SpinUntil([&] {
    // The strong reference taken for the probe is gone when the lambda returns, so polling does
    // not prolong the session's life.
    nsCOMPtr<ovIChatSession> alive = do_QueryReferent(weak);
    return !alive;
  }));
  EXPECT_FALSE(Session());
  nsCOMPtr<ovIPresenceListener> presence = do_QueryInterface(mService);
  EXPECT_EQ(presence->OnPresenceChanged(PresenceDouble::Presence(mName, OV_PRESENCE_ONLINE)), NS_OK);
  // The dead session's entry is still counted. The next start has to reuse it, so the size stays
  // the same although a new session exists.
  const size_t size = Service()->TableSize();
  ASSERT_EQ(mService->StartChat(bob, getter_AddRefs(result)), NS_OK);
  EXPECT_TRUE(Session());
  EXPECT_EQ(Service()->TableSize(), size);
  window = OpenedWindow();
  window->mListener = nullptr;
}

// Channels of one new contact arriving on several threads at once make
// one session, which accepts every channel.
TEST_F(ChatSessionTest, ChannelsRacingInMakeOneSession) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "race" + std::to_string(round) + kDomain;
    Contact("established", name);
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    std::vector<nsCOMPtr<InputChannelDouble>> channels;
    // All channels are made before the first thread starts; after that each thread only reads its
    // own element.
    for (int t = 0; t < kThreads; ++t) channels.push_back(NewInput(name));
    nsCOMPtr<ovIPacketChannelAcceptor> acceptor = do_QueryInterface(mService);
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // A starting gate: each thread counts itself in and spins until all eight have arrived, so
        // that the AcceptChannel calls overlap as closely as possible.
        ++ready;
        while (ready.load() < kThreads) {
        }
        // Workers only count failures; the expectation on the count runs on the test's thread.
        if (NS_FAILED(acceptor->AcceptChannel(channels[t], nsCString(OV_CHAT_NAMESPACE)))) ++failures;
      });
    // The join comes before any ASSERT in the round. A fatal assertion returns from the test, and
    // destroying a thread that is still joinable would end the process.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    nsCOMPtr<ovIChatSession> session = Session(name);
    ASSERT_TRUE(session) << name;
    // Every channel got the one protocol's listener.
    for (auto& channel : channels) EXPECT_TRUE(channel->Listener());
    EXPECT_TRUE(Impl(session)->HasProtocol());
  }
  Drain();
}

// A channel from a peer that is no contact makes a session that believes
// the peer offline and takes none of its messages.
TEST_F(ChatSessionTest, AStrangersChannelGetsAnOfflineSessionWithoutHistory) {
  // Contact is not called for this name, so the adapter does not know the peer.
  nsCOMPtr<InputChannelDouble> channel = NewInput();
  nsCOMPtr<ovIPacketChannelAcceptor> acceptor = do_QueryInterface(mService);
  ASSERT_EQ(acceptor->AcceptChannel(channel, nsCString(OV_CHAT_NAMESPACE)), NS_OK);
  nsCOMPtr<ovIChatSession> session = Session();
  ASSERT_TRUE(session);
  EXPECT_FALSE(Impl(session)->PartyOnline());
  nsCOMPtr<ovIChatHistory> history;
  EXPECT_EQ(session->GetHistory(getter_AddRefs(history)), NS_ERROR_NOT_INITIALIZED);
  // Dropping the message is still reported as success; that nothing was kept shows in the two
  // checks that follow, no history and no window.
  EXPECT_EQ(Receive(session, "Chat", "hello", "ovelandi:666"), NS_OK);
  EXPECT_TRUE(sHistories->Made().empty());
  EXPECT_TRUE(sWindows->Made().empty());
}

// A received message while the window is closed is stored, counted as
// pending and opens the window; one from a contact whose relation is not
// established is dropped (and acknowledged) with the window shown too.
TEST_F(ChatSessionTest, ReceivedMessagesArePendingOrDropped) {
  nsCOMPtr<ResourceDouble> bob = Contact("established");
  sPresence->Set(mName, OV_PRESENCE_ONLINE);
  nsCOMPtr<InputChannelDouble> channel = NewInput();
  nsCOMPtr<ovIPacketChannelAcceptor> acceptor = do_QueryInterface(mService);
  ASSERT_EQ(acceptor->AcceptChannel(channel, nsCString(OV_CHAT_NAMESPACE)), NS_OK);
  nsCOMPtr<ovIChatSession> session = Session();
  ASSERT_TRUE(session);
  ASSERT_EQ(Receive(session, "Chat", "first", PeerId(bob)), NS_OK);
  ASSERT_EQ(sHistories->Made().size(), 1u);
  // The message is in the history before any window has been shown, so it does not depend on the
  // user opening one.
  EXPECT_EQ(sHistories->Made()[0]->mStored.size(), 1u);
  EXPECT_EQ(Impl(session)->PendingCount(), 1u);
  nsCOMPtr<WindowDouble> window = OpenedWindow();
  ASSERT_TRUE(window);

  // Shown: the pending line is listed at the end.
  nsCOMPtr<ovIChatWindowListener> listener = do_QueryInterface(session);
  // This is how a window reports that it is up. Until then the session holds the line as pending;
  // now it passes it on.
  ASSERT_EQ(listener->SetWindow(window), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("AddChatLine").empty(); }));
  EXPECT_EQ(window->mJournal.With("AddChatLine"), std::vector<std::string>{"AddChatLine Bob: first true"});

  // Now the relation is no longer established: dropped although shown.
  bob->mMetadata->SetProperty(nsCString("RelationStatus"), nsCString("denied"));
  // Drops the line listed at show, so the checks for emptiness below see only what the denied
  // message caused.
  window->mJournal.Clear();
  EXPECT_EQ(Receive(session, "Chat", "after denial", PeerId(bob)), NS_OK);
  Drain();
  // The count is still 1, from "first". The relation is looked at again for each message, so a
  // change in the contact's metadata takes effect without a new session.
  EXPECT_EQ(sHistories->Made()[0]->mStored.size(), 1u);
  EXPECT_TRUE(window->mJournal.With("AddChatLine").empty());
  EXPECT_TRUE(window->mJournal.With("NotifyIncoming").empty());

  // Established again: shown, stored, notified.
  bob->mMetadata->SetProperty(nsCString("RelationStatus"), nsCString("established"));
  EXPECT_EQ(Receive(session, "Chat", "live", PeerId(bob)), NS_OK);
  // Waits for the notification; the chat line has to be there by then, and it is checked without a
  // further wait.
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("NotifyIncoming").empty(); }));
  EXPECT_EQ(window->mJournal.With("AddChatLine"), std::vector<std::string>{"AddChatLine Bob: live true"});
  EXPECT_EQ(sHistories->Made()[0]->mStored.size(), 2u);

  // An unknown type is refused once with the incompatibility code.
  EXPECT_EQ(Receive(session, "Poke", "x", PeerId(bob)), OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE);
  // Still "first" and "live": a message of a refused type is not stored.
  EXPECT_EQ(sHistories->Made()[0]->mStored.size(), 2u);
  ASSERT_EQ(listener->SetWindow(nullptr), NS_OK);
  window->mListener = nullptr;
}

// The own message is shown when it went to the channel and stored only
// when the party acknowledged it; a lost acknowledgement warns.
TEST_F(ChatSessionTest, OwnMessagesAreShownThenStoredOnAcknowledgement) {
  nsCOMPtr<ResourceDouble> bob = Contact("established");
  sPresence->Set(mName, OV_PRESENCE_ONLINE);
  // Version 0.60 is above the 0.54 from which chat works, so sending is not turned off when the
  // window is shown.
  sVersions->Set(mName, 0, 60);
  nsCOMPtr<nsISupports> result;
  ASSERT_EQ(mService->StartChat(bob, getter_AddRefs(result)), NS_OK);
  nsCOMPtr<ovIChatSession> session = Session();
  nsCOMPtr<WindowDouble> window = OpenedWindow();
  nsCOMPtr<ovIChatWindowListener> listener = do_QueryInterface(session);
  ASSERT_EQ(listener->SetWindow(window), NS_OK);
  // Lets the calls made at show arrive before the journal is cleared; otherwise they could mix
  // with those caused by SendText.
  Drain();
  window->mJournal.Clear();
  ASSERT_EQ(listener->SendText(nsCString("hi")), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("AddChatLine").empty(); }));
  EXPECT_EQ(window->mJournal.With("ClearInput").size(), 1u);
  EXPECT_EQ(window->mJournal.With("AddChatLine"), std::vector<std::string>{"AddChatLine Alice: hi true"});
  HistoryDouble* history = sHistories->Made()[0];
  // The line is already on screen here, but nothing is stored until the packet is acknowledged.
  EXPECT_TRUE(history->mStored.empty());
  ASSERT_EQ(sChannels->Opened().size(), 1u);
  auto channel = sChannels->Opened()[0];
  // The first argument is the packet's index on the channel: 0 is "hi", and 1 below is "second",
  // which goes out on the same channel.
  ASSERT_EQ(channel->Acknowledge(0, NS_OK), NS_OK);
  EXPECT_EQ(history->mStored.size(), 1u);
  // The acknowledged own message is counted as pending even while the window is shown.
  EXPECT_EQ(Impl(session)->PendingCount(), 1u);

  ASSERT_EQ(listener->SendText(nsCString("second")), NS_OK);
  // Removes the line that showed "second", so that the wait below looks at the result of the lost
  // acknowledgement alone.
  window->mJournal.Clear();
  ASSERT_EQ(channel->Acknowledge(1, OV_ERROR_PACKET_NOT_ACKNOWLEDGED), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("AddNotice warning").empty(); }));
  // Still 1: "second" was shown but is never stored, since its acknowledgement failed.
  EXPECT_EQ(history->mStored.size(), 1u);
  // Nothing to send: white space and a lone "<br>".
  const size_t sent = channel->SentPackets().size();
  // Blank input is not an error: the call succeeds and the number of sent packets stays the same.
  EXPECT_EQ(listener->SendText(nsCString("  \t ")), NS_OK);
  EXPECT_EQ(listener->SendText(nsCString(" <br> ")), NS_OK);
  EXPECT_EQ(channel->SentPackets().size(), sent);
  // The session learns here that its window is gone. The channel's journal then reads "Close 0",
  // where 0 is NS_OK, an ordinary end.
  ASSERT_EQ(listener->SetWindow(nullptr), NS_OK);
  // Closing the window closes the outgoing channel.
  EXPECT_EQ(channel->mJournal.With("Close"), std::vector<std::string>{"Close 0"});
  window->mListener = nullptr;
}

// Sending while the party is offline turns sending off until the pause
// ends; a topic change that finds the party offline says so.
TEST_F(ChatSessionTest, OfflinePartyPausesSending) {
  nsCOMPtr<ResourceDouble> bob = Contact("established");
  sPresence->Set(mName, OV_PRESENCE_OFFLINE);
  nsCOMPtr<nsISupports> result;
  ASSERT_EQ(mService->StartChat(bob, getter_AddRefs(result)), NS_OK);
  nsCOMPtr<ovIChatSession> session = Session();
  nsCOMPtr<WindowDouble> window = OpenedWindow();
  nsCOMPtr<ovIChatWindowListener> listener = do_QueryInterface(session);
  ASSERT_EQ(listener->SetWindow(window), NS_OK);
  Drain();
  window->mJournal.Clear();
  // The call succeeds although the party is offline; the user sees the effect as disabled
  // controls, not as an error.
  ASSERT_EQ(listener->SendText(nsCString("anyone?")), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("EnableSendButton false").empty(); }));
  EXPECT_EQ(window->mJournal.With("EnableTopicChange false").size(), 1u);
  // The pause ends by itself.
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("EnableSendButton true").empty(); }));
  // Sending and topic change are switched off together and must come back together, once each.
  EXPECT_EQ(window->mJournal.With("EnableTopicChange true").size(), 1u);

  // The channel cannot be had: a typed line says nothing, a topic warns.
  ASSERT_EQ(listener->SetWindow(nullptr), NS_OK);
  ASSERT_EQ(session->OpenWindow(), NS_OK);
  // Index 1: the first window was let go with SetWindow(nullptr), so OpenWindow makes a second
  // one, and the factory still lists both.
  window = OpenedWindow(1);
  ASSERT_TRUE(window);
  ASSERT_EQ(listener->SetWindow(window), NS_OK);
  Drain();
  // From here on opening a channel fails with this code, which is a different path from the pause
  // above.
  sChannels->mOpenResult = OV_ERROR_NETWORK_TARGETPEEROFFLINE;
  window->mJournal.Clear();
  EXPECT_EQ(listener->SendText(nsCString("lost")), NS_OK);
  Drain();
  // SendText returned NS_OK and the window got no notice; the same failure on SetTopic gives
  // exactly one.
  EXPECT_TRUE(window->mJournal.With("AddNotice").empty());
  EXPECT_EQ(listener->SetTopic(nsCString("new topic")), NS_OK);
  ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("EnableSendButton false").empty(); }));
  EXPECT_EQ(window->mJournal.With("AddNotice notif").size(), 1u);
  ASSERT_EQ(listener->SetWindow(nullptr), NS_OK);
  window->mListener = nullptr;
}

// The party's version at every show: 0.53 cannot chat, 0.54 can, an
// unknown version leaves chat on.
TEST_F(ChatSessionTest, VersionAtShowDecidesWhetherChatWorks) {
  struct Case {
    const char* name;
    bool known;
    PRInt32 major, minor;
    bool supported;
  };
  // The limit lies between 0.53 and 0.54. The row 1.0 shows that the major number decides first:
  // its minor 0 is below 54 and chat still works. The last row sets no version at all.
  const Case cases[] = {{"053", true, 0, 53, false}, {"054", true, 0, 54, true}, {"100", true, 1, 0, true},
                        {"unknown", false, 0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("version") + c.name + kDomain;
    nsCOMPtr<ResourceDouble> bob = Contact("established", name);
    sPresence->Set(name, OV_PRESENCE_ONLINE);
    if (c.known) sVersions->Set(name, c.major, c.minor);
    // Makes the window index start at 0 for each case, so OpenedWindow(show) finds the window of
    // this case and show.
    sWindows->Clear();
    nsCOMPtr<nsISupports> result;
    ASSERT_EQ(mService->StartChat(bob, getter_AddRefs(result)), NS_OK);
    nsCOMPtr<ovIChatSession> session = Session(name);
    nsCOMPtr<ovIChatWindowListener> listener = do_QueryInterface(session);
    // The second pass proves that the version is looked at on every show and not only when the
    // session is made.
    for (int show = 0; show < 2; ++show) {
      SCOPED_TRACE(show);
      if (show > 0) {
        ASSERT_EQ(session->OpenWindow(), NS_OK);
      }
      nsCOMPtr<WindowDouble> window = OpenedWindow(show);
      ASSERT_TRUE(window);
      ASSERT_EQ(listener->SetWindow(window), NS_OK);
      // SetTitle marks that the calls of this show have begun to arrive; the Drain after it
      // collects the rest, so that a count of zero below means something.
      ASSERT_TRUE(ovtest::SpinUntil([&] { return !window->mJournal.With("SetTitle").empty(); }));
      Drain();
      // An unsupported version turns sending off once and gives one notice per show; a supported
      // or unknown one does neither.
      EXPECT_EQ(window->mJournal.With("EnableSendButton false").size(), c.supported ? 0u : 1u) << "show " << show;
      EXPECT_EQ(window->mJournal.With("AddNotice notif").size(), c.supported ? 0u : 1u) << "show " << show;
      // The session must let this window go before the next pass, or OpenWindow would not make the
      // new window that index 1 expects.
      ASSERT_EQ(listener->SetWindow(nullptr), NS_OK);
      window->mListener = nullptr;
    }
  }
}

}  // namespace
