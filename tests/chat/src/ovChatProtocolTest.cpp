// The chat protocol over stand-in packet channels, host versions and
// messages: compatibility mode by the party's version, the outgoing
// channel's life, what a sent packet carries, acknowledgements, what a
// received packet may carry over from its sender, and the channel count
// that keeps the listener.
#include <gtest/gtest.h>

#include <thread>

#include "ChatDoubles.h"
#include "chat/src/ovChatProtocol.h"
#include "chat/src/ovChatSanitizer.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsISimpleEnumerator.h"
#include "nsServiceManagerUtils.h"
#include "ovChatErrors.h"
#include "ovIPeerIdentification.h"
#include "ovIResourceDesc.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "ovSecurityErrors.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using namespace chattest;

const char kOwnId[] = "ovelandi:7";
const char kPartyId[] = "ovelandi:2";
const char kParty[] = "bob@users.test";

class ChatProtocolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The main thread's queue, as the host makes it.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    sChannels = new ChannelServiceDouble();
    NS_ADDREF(sChannels);
    sVersions = new VersionDouble();
    NS_ADDREF(sVersions);
    sMessages = new MessageFactory();
    NS_ADDREF(sMessages);
    ASSERT_EQ(RegisterService(OV_PACKETCHANNELSERVICE_CONTRACTID,
                                      static_cast<ovIPacketChannelService*>(sChannels)),
              NS_OK);
    ASSERT_EQ(RegisterService(OV_HOSTVERSIONSERVICE_CONTRACTID, sVersions), NS_OK);
    ASSERT_EQ(RegisterFactory(OV_CHATMESSAGE_CONTRACTID, sMessages), NS_OK);
  }
  static void TearDownTestSuite() {
    NS_RELEASE(sChannels);
    NS_RELEASE(sVersions);
    NS_RELEASE(sMessages);
  }
  void TearDown() override {
    sChannels->Clear();
    sMessages->Clear();
    mProtocol = nullptr;
    mListener = nullptr;
  }
  void SetUp() override {
    sChannels->Clear();
    sVersions->Clear();
    sMessages->Clear();
    mListener = new ListenerDouble();
    mProtocol = do_CreateInstance(OV_CHATPROTOCOL_CONTRACTID);
    ASSERT_TRUE(mProtocol);
    ASSERT_EQ(mProtocol->Init(nsCString(kOwnId), nsCString(kPartyId)), NS_OK);
    ASSERT_EQ(mProtocol->SetListener(mListener), NS_OK);
  }
  ovChatProtocol* Impl() { return static_cast<ovChatProtocol*>(mProtocol.get()); }
  nsCOMPtr<MessageDouble> NewMessage(const char* aBody) {
    nsCOMPtr<MessageDouble> message = new MessageDouble();
    message->Create(nsCString("Chat"), nsCString(kOwnId), nsCString(kPartyId));
    message->SetBody(nsCString(aBody));
    return message;
  }
  nsCOMPtr<ovIPeerIdentification> Peer() {
    nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    if (peer) peer->SetPeerId(nsCString(kParty));
    return peer;
  }

  static inline ChannelServiceDouble* sChannels = nullptr;
  static inline VersionDouble* sVersions = nullptr;
  static inline MessageFactory* sMessages = nullptr;
  nsCOMPtr<ListenerDouble> mListener;
  nsCOMPtr<ovIChatProtocol> mProtocol;
};

// The party's version decides: up to 0.54 every message has a channel
// of its own; without a known version the party is taken as current.
TEST_F(ChatProtocolTest, VersionDecidesChannelPerMessage) {
  struct Case {
    const char* name;
    bool known;
    PRInt32 major, minor;
    bool compatibility;
  };
  const Case cases[] = {
      {"0.53", true, 0, 53, true},   {"0.54", true, 0, 54, true},   {"0.55", true, 0, 55, false},
      {"1.0", true, 1, 0, false},    {"1.54", true, 1, 54, false},  {"0.0", true, 0, 0, true},
      {"unknown", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.known) sVersions->Set(kParty, c.major, c.minor);
    ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
    EXPECT_EQ(Impl()->CompatibilityMode(), c.compatibility);
    ASSERT_EQ(sChannels->Opened().size(), 1u);
    EXPECT_EQ(Impl()->ChannelCount(), 1);
    ASSERT_EQ(mProtocol->Send(NewMessage("one")), NS_OK);
    auto first = sChannels->Opened()[0];
    if (c.compatibility) {
      EXPECT_EQ(first->mJournal.With("Close"), std::vector<std::string>{"Close 0"});
      EXPECT_EQ(Impl()->ChannelCount(), 0);
      // The next message needs its Connect.
      EXPECT_EQ(mProtocol->Send(NewMessage("lost")), NS_ERROR_NOT_INITIALIZED);
      // The listener went with the last channel.
      EXPECT_EQ(mProtocol->Connect(nsCString(kParty)), NS_ERROR_NOT_INITIALIZED);
      ASSERT_EQ(mProtocol->SetListener(mListener), NS_OK);
      ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
      ASSERT_EQ(sChannels->Opened().size(), 2u);
      ASSERT_EQ(mProtocol->Send(NewMessage("two")), NS_OK);
      EXPECT_EQ(sChannels->Opened()[1]->SentPackets().size(), 1u);
    } else {
      ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
      ASSERT_EQ(mProtocol->Send(NewMessage("two")), NS_OK);
      EXPECT_EQ(sChannels->Opened().size(), 1u);
      EXPECT_TRUE(first->mJournal.With("Close").empty());
      EXPECT_EQ(first->SentPackets().size(), 2u);
      EXPECT_EQ(Impl()->ChannelCount(), 1);
    }
  }
}

// A closed channel drops what it still queues when its last holder lets
// go: the protocol keeps it until every packet sent on it has its status.
TEST_F(ChatProtocolTest, AClosedChannelIsKeptUntilItsPacketsSettle) {
  sVersions->Set(kParty, 0, 54);
  ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
  ASSERT_EQ(mProtocol->Send(NewMessage("one")), NS_OK);
  EXPECT_EQ(Impl()->ClosedChannelsKept(), 1u);
  auto first = sChannels->Opened()[0];
  ASSERT_EQ(mProtocol->SetListener(mListener), NS_OK);
  ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
  ASSERT_EQ(mProtocol->Send(NewMessage("two")), NS_OK);
  EXPECT_EQ(Impl()->ClosedChannelsKept(), 2u);
  ASSERT_EQ(first->Acknowledge(0, NS_OK), NS_OK);
  EXPECT_EQ(Impl()->ClosedChannelsKept(), 1u);
  ASSERT_EQ(sChannels->Opened()[1]->Acknowledge(0, OV_ERROR_PACKET_NOT_ACKNOWLEDGED), NS_OK);
  EXPECT_EQ(Impl()->ClosedChannelsKept(), 0u);
  // Normal mode: closed with nothing outstanding, let go at once.
  SetUp();
  ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
  ASSERT_EQ(mProtocol->Send(NewMessage("x")), NS_OK);
  ASSERT_EQ(sChannels->Opened()[0]->Acknowledge(0, NS_OK), NS_OK);
  ASSERT_EQ(mProtocol->Close(), NS_OK);
  EXPECT_EQ(Impl()->ClosedChannelsKept(), 0u);
}

TEST_F(ChatProtocolTest, ConnectTwiceOpensOneChannelAndUpdatesTheMode) {
  sVersions->Set(kParty, 0, 54);
  ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
  EXPECT_TRUE(Impl()->CompatibilityMode());
  sVersions->Set(kParty, 0, 60);
  ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
  EXPECT_FALSE(Impl()->CompatibilityMode());
  ASSERT_EQ(sChannels->Opened().size(), 1u);
  // The namespace is called before any packet.
  EXPECT_EQ(sChannels->Opened()[0]->mJournal.Lines(), std::vector<std::string>{"Call " OV_CHAT_NAMESPACE});
}

TEST_F(ChatProtocolTest, RefusalsBeforeConnectAndWithoutListener) {
  EXPECT_EQ(mProtocol->Send(NewMessage("early")), NS_ERROR_NOT_INITIALIZED);
  EXPECT_TRUE(mListener->mJournal.Lines().empty());
  EXPECT_EQ(mProtocol->Connect(nsCString()), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mProtocol->SetListener(nullptr), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIChatProtocol> bare = do_CreateInstance(OV_CHATPROTOCOL_CONTRACTID);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->Connect(nsCString(kParty)), NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<InputChannelDouble> channel = new InputChannelDouble(kParty);
  EXPECT_EQ(bare->Accept(channel), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mProtocol->Accept(nullptr), NS_ERROR_NULL_POINTER);
  // No party id: nothing to stamp.
  ASSERT_EQ(mProtocol->SetPartyPeerId(nsCString()), NS_OK);
  ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
  EXPECT_EQ(mProtocol->Send(NewMessage("x")), NS_ERROR_NOT_INITIALIZED);
  EXPECT_TRUE(sChannels->Opened()[0]->SentPackets().empty());
  // A channel that cannot be opened is not kept.
  SetUp();
  sChannels->mOpenResult = OV_ERROR_NETWORK_TARGETPEEROFFLINE;
  EXPECT_EQ(mProtocol->Connect(nsCString(kParty)), OV_ERROR_NETWORK_TARGETPEEROFFLINE);
  EXPECT_EQ(Impl()->ChannelCount(), 0);
  EXPECT_EQ(mProtocol->Send(NewMessage("x")), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(ChatProtocolTest, SendStampsTheMessageAndReportsSending) {
  ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
  nsCOMPtr<MessageDouble> message = NewMessage("hi");
  const PRTime before = PR_Now();
  ASSERT_EQ(mProtocol->Send(message), NS_OK);
  const PRTime after = PR_Now();
  EXPECT_GE(message->mTimestamp, before);
  EXPECT_LE(message->mTimestamp, after);
  EXPECT_EQ(message->mShare, std::vector<std::string>{kPartyId});
  EXPECT_EQ(mListener->mJournal.Lines(), std::vector<std::string>{"status 0x06700064"});
  auto sent = sChannels->Opened()[0]->SentPackets();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mReliability, 0x10003u);
  nsCString ns, name;
  sent[0].mPacket->GetNamespace(ns);
  sent[0].mPacket->GetName(name);
  EXPECT_EQ(Str(ns), OV_CHAT_NAMESPACE);
  EXPECT_EQ(Str(name), "Message");
  nsCOMPtr<nsISupports> context;
  sent[0].mPacket->GetContext(getter_AddRefs(context));
  nsCOMPtr<nsISupports> identity = do_QueryInterface(static_cast<ovIChatMessage*>(message));
  EXPECT_EQ(context, identity);
  // Exactly one child: the message's ChatEvent.
  nsCOMPtr<nsISimpleEnumerator> children;
  ASSERT_EQ(sent[0].mPacket->EnumerateChildren(getter_AddRefs(children)), NS_OK);
  int count = 0;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    children->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    ASSERT_TRUE(child);
    nsCString childName;
    child->GetName(childName);
    EXPECT_EQ(Str(childName), "ChatEvent");
    ++count;
  }
  EXPECT_EQ(count, 1);
}

// The acknowledgement reaches the message's own listener, once, but an
// offline party or a lost connection only tells the protocol's listener.
TEST_F(ChatProtocolTest, AcknowledgementsByStatus) {
  struct Case {
    nsresult status;
    std::vector<std::string> owner;
    std::vector<std::string> protocolListener;
    bool ownerCleared;
  };
  const Case cases[] = {
      {NS_OK, {"status 0x00000000"}, {}, true},
      {OV_ERROR_PACKET_NOT_ACKNOWLEDGED, {"status 0x86680003"}, {}, true},
      {OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE, {"status 0x86700001"}, {}, true},
      {OV_ERROR_NETWORK_TARGETPEEROFFLINE, {}, {"offline"}, false},
      {NS_ERROR_NOT_CONNECTED, {}, {"offline"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(unsigned(c.status));
    SetUp();
    ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
    nsCOMPtr<MessageDouble> message = NewMessage("ack me");
    nsCOMPtr<ListenerDouble> owner = new ListenerDouble();
    message->SetListener(owner);
    ASSERT_EQ(mProtocol->Send(message), NS_OK);
    mListener->mJournal.Clear();
    auto channel = sChannels->Opened()[0];
    EXPECT_EQ(channel->Acknowledge(0, c.status), NS_OK);
    EXPECT_EQ(owner->mJournal.Lines(), c.owner);
    EXPECT_EQ(mListener->mJournal.Lines(), c.protocolListener);
    EXPECT_EQ(message->mListener == nullptr, c.ownerCleared);
    if (c.ownerCleared) {
      // A second report finds no listener and tells nobody.
      EXPECT_EQ(channel->Acknowledge(0, c.status), NS_OK);
      EXPECT_EQ(owner->mJournal.Lines().size(), 1u);
    }
  }
}

// Only the sender's type and body are taken: the receiver makes a new
// event written by the party in their conversation, stamped with the
// local time; anything that is not one ChatEvent is refused.
TEST_F(ChatProtocolTest, ReceivedPacketKeepsOnlyTypeAndBody) {
  nsCOMPtr<InputChannelDouble> channel = new InputChannelDouble(kParty);
  ASSERT_EQ(mProtocol->Accept(channel), NS_OK);
  EXPECT_EQ(channel->mNamespace, OV_CHAT_NAMESPACE);
  nsCOMPtr<ovIPacketReceiveListener> receiver = do_QueryInterface(mProtocol);
  ASSERT_TRUE(receiver);
  // The sender claims the user's own id, another conversation and the id
  // of a stored resource.
  nsCOMPtr<ovIXmlPacket> packet = ChatPacket({{"Id", "ovelandi:1"},
                                              {"OwnerId", kOwnId},
                                              {"ParentId", "ovelandi:2$ovelandi:3"},
                                              {"ChatEventType", "Topic"},
                                              {"ChatBody", "plans"}});
  ASSERT_TRUE(packet);
  const PRTime before = PR_Now();
  mListener->mReceiveResult = OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE;
  EXPECT_EQ(receiver->OnPacketReceived(nullptr, packet, Peer()), OV_ERROR_CHAT_INCOMPATIBLE_MESSAGE);
  ASSERT_EQ(sMessages->Made().size(), 1u);
  nsCOMPtr<MessageDouble> made = sMessages->Made()[0];
  EXPECT_EQ(made->mType, "Topic");
  EXPECT_EQ(made->mBody, "plans");
  EXPECT_EQ(made->mOwner, kPartyId);
  EXPECT_EQ(made->mParent, std::string(kPartyId) + "$" + kOwnId);
  EXPECT_EQ(made->mShare, std::vector<std::string>{kOwnId});
  EXPECT_GE(made->mTimestamp, before);
  EXPECT_EQ(mListener->mReceived.size(), 1u);

  struct Refused {
    const char* name;
    nsCOMPtr<ovIXmlPacket> packet;
    bool withPeer;
    nsresult result;
  };
  nsCOMPtr<ovIXmlPacket> twoChildren = ChatPacket({{"ChatEventType", "Chat"}, {"ChatBody", "a"}});
  {
    nsCOMPtr<ovIXmlDocument> second = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    second->Init(nsCString(OV_RESOURCE_NS), nsCString("ChatEvent"));
    nsCOMPtr<ovIXmlChildList> children;
    twoChildren->GetChildren(getter_AddRefs(children));
    children->Add(second);
  }
  nsCOMPtr<ovIXmlPacket> empty = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  empty->Init(nsCString(OV_CHAT_NAMESPACE), nsCString(OV_CHAT_MESSAGE_ELEMENT));
  Refused refused[] = {
      {"no sender identification", ChatPacket({{"ChatEventType", "Chat"}, {"ChatBody", "a"}}), false,
       OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"a Peer element", ChatPacket({{"ChatEventType", "Chat"}, {"ChatBody", "a"}}, "Peer"), true,
       NS_ERROR_INVALID_ARG},
      {"two children", twoChildren, true, NS_ERROR_INVALID_ARG},
      {"no child", empty, true, NS_ERROR_INVALID_ARG},
  };
  for (Refused& r : refused) {
    SCOPED_TRACE(r.name);
    sMessages->Clear();
    mListener->mReceived.clear();
    EXPECT_EQ(receiver->OnPacketReceived(nullptr, r.packet, r.withPeer ? Peer() : nullptr), r.result);
    EXPECT_TRUE(sMessages->Made().empty());
    EXPECT_TRUE(mListener->mReceived.empty());
  }
}

// A received "Chat" body passes the sanitiser before anyone sees it.
TEST_F(ChatProtocolTest, ReceivedChatBodyIsSanitised) {
  nsCOMPtr<ovIPacketReceiveListener> receiver = do_QueryInterface(mProtocol);
  const char hostile[] = "<script>alert(1)</script><b>bold</b><img src=\"http://x.test/a.png\">";
  nsCString expected;
  ovChatSanitizer::Sanitize(nsCString(hostile), expected);
  ASSERT_EQ(receiver->OnPacketReceived(nullptr, ChatPacket({{"ChatEventType", "Chat"}, {"ChatBody", hostile}}),
                                       Peer()),
            NS_OK);
  ASSERT_EQ(sMessages->Made().size(), 1u);
  const std::string body = sMessages->Made()[0]->mBody;
  EXPECT_EQ(body, Str(expected));
  EXPECT_EQ(body.find("<script"), std::string::npos);
  EXPECT_EQ(body.find("<img"), std::string::npos);
  EXPECT_NE(body.find("<b>bold</b>"), std::string::npos);
}

// The listener is kept while a channel is open: the last incoming
// channel's close tells OnProtocolClosed, Close of the outgoing one at a
// count of 0 lets the listener go.
TEST_F(ChatProtocolTest, ChannelCountKeepsTheListener) {
  nsCOMPtr<InputChannelDouble> in1 = new InputChannelDouble(kParty);
  nsCOMPtr<InputChannelDouble> in2 = new InputChannelDouble(kParty);
  ASSERT_EQ(mProtocol->Accept(in1), NS_OK);
  ASSERT_EQ(mProtocol->Accept(in2), NS_OK);
  ASSERT_EQ(mProtocol->Connect(nsCString(kParty)), NS_OK);
  EXPECT_EQ(Impl()->ChannelCount(), 3);
  nsCOMPtr<ovIPacketChannelListener> closer = do_QueryInterface(mProtocol);
  ASSERT_EQ(closer->OnChannelClosed(in1, OV_ERROR_NETWORK_TARGETPEEROFFLINE), NS_OK);
  EXPECT_EQ(mListener->mJournal.Lines(), std::vector<std::string>{"offline"});
  ASSERT_EQ(closer->OnChannelClosed(in2, NS_OK), NS_OK);
  EXPECT_EQ(Impl()->ChannelCount(), 1);
  EXPECT_TRUE(mListener->mJournal.With("closed").empty());
  // Close brings the count to 0: the listener is let go.
  ASSERT_EQ(mProtocol->Close(), NS_OK);
  EXPECT_EQ(Impl()->ChannelCount(), 0);
  EXPECT_EQ(sChannels->Opened()[0]->mJournal.With("Close"), std::vector<std::string>{"Close 0"});
  EXPECT_EQ(mProtocol->Connect(nsCString(kParty)), NS_ERROR_NOT_INITIALIZED);
  // A second Close changes nothing.
  ASSERT_EQ(mProtocol->Close(), NS_OK);
  EXPECT_EQ(Impl()->ChannelCount(), 0);

  // Incoming only: the last close reports the protocol closed, with the
  // listener still set.
  SetUp();
  ASSERT_EQ(mProtocol->Accept(in1), NS_OK);
  closer = do_QueryInterface(mProtocol);
  ASSERT_EQ(closer->OnChannelClosed(in1, NS_ERROR_NET_RESET), NS_OK);
  EXPECT_EQ(mListener->mJournal.Lines(), (std::vector<std::string>{"offline", "closed 0x804b0014"}));
}

// Packets and closings of an accepted channel reach the protocol on the
// main thread's queue, and the listener's result is the acknowledgement.
TEST_F(ChatProtocolTest, AcceptedChannelDeliversOnTheMainThread) {
  nsCOMPtr<InputChannelDouble> channel = new InputChannelDouble(kParty);
  ASSERT_EQ(mProtocol->Accept(channel), NS_OK);
  nsCOMPtr<ovIPacketChannelListener> listener = channel->Listener();
  ASSERT_TRUE(listener);
  nsCOMPtr<ovIXmlPacket> packet = ChatPacket({{"ChatEventType", "Chat"}, {"ChatBody", "hello"}});
  std::thread socket([&] { EXPECT_EQ(listener->OnPacketReceived(nullptr, packet, Peer()), OV_SUCCESS_PACKET_POSTED); });
  socket.join();
  ASSERT_TRUE(ovtest::SpinUntil([&] { return mListener->mReceived.size() == 1; }));
  EXPECT_EQ(sMessages->Made()[0]->mBody, "hello");
}

}  // namespace
