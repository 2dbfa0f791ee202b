// Packet channels between alice's and bob's services: each side has its own
// context, session service, dispatcher and channel service, and their
// sessions run over loopback pairs. A tap at the end of every session's
// filters records each packet as it arrives; bob's "urn:chat" service
// accepts channels. The offline packet storage and the offline client are
// doubles registered in each context.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ContextDouble.h"
#include "LoopbackProtocolFactory.h"
#include "PacketTap.h"
#include "RuntimeTestSupport.h"
#include "ShaperSupport.h"
#include "network/core/src/ovPeerIdentification.h"
#include "network/session/src/ovNamespacePacketDispatcher.h"
#include "network/session/src/ovPacketChannelService.h"
#include "network/session/src/ovPacketInputChannel.h"
#include "network/session/src/ovPacketOutputChannel.h"
#include "network/session/src/ovSession.h"
#include "nsComponentManagerUtils.h"
#include "nsIVariant.h"
#include "nsIWeakReferenceUtils.h"
#include "nsServiceManagerUtils.h"
#include "nsVariant.h"
#include "ovCoreErrors.h"
#include "ovIDRRService.h"
#include "ovIPacketChannelService.h"
#include "ovISessionService.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "nsISimpleEnumerator.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using sessiontest::Children;
using sessiontest::kAbsent;
using sessiontest::NameOf;
using sessiontest::NamespaceOf;
using sessiontest::Tap;
using sessiontest::Text;

using ovtest::WaitFor;
using sessiontest::ContextDouble;
using sessiontest::LoopbackProtocolFactory;

// The one thread both sides run their sessions on. The suite creates it before the first test and
// deletes it after the last; sending a task through it with Run gives events already queued their
// turn.
ovtest::QueueThread* gSocketThread = nullptr;


// Builds a packet whose properties are all text, as they would be after parsing; failures are
// reported as test failures and the packet is returned all the same.
nsCOMPtr<ovIXmlPacket> Packet(const char* aNamespace, const char* aName,
                              const std::vector<std::pair<const char*, std::string>>& aProps = {}) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString(aName)), NS_OK);
  for (const auto& prop : aProps) {
    nsCOMPtr<nsIWritableVariant> value = new nsVariant();
    value->SetAsAUTF8String(nsCString(prop.second.c_str()));
    EXPECT_EQ(packet->SetProperty(nsCString(prop.first), value), NS_OK);
  }
  return packet;
}


// A service's listener on input channels: records packets and closes,
// answers each packet with mResult.
class ChannelListener final : public ovIPacketChannelListener {
 public:
  NS_DECL_ISUPPORTS
  explicit ChannelListener(nsresult aResult = NS_OK) : mResult(aResult) {}
  NS_IMETHOD OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) override {
    std::lock_guard<std::mutex> lock(mLock);
    // Stays true once any delivery has named a session, so one check at the end covers all
    // packets.
    mSawSession = mSawSession || aSession != nullptr;
    mPackets.push_back(aPacket);
    // Packets without identification add no entry, so mPeers can be shorter than the list of
    // packets.
    if (aPeer) {
      nsCString id;
      aPeer->GetPeerId(id);
      mPeers.push_back(id.Storage());
    }
    return mResult;
  }
  NS_IMETHOD OnChannelClosed(nsISupports*, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    mCloses.push_back(aStatus);
    return NS_OK;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mLock);
    return mPackets.size();
  }
  std::vector<nsCOMPtr<ovIXmlPacket>> Packets() {
    std::lock_guard<std::mutex> lock(mLock);
    return mPackets;
  }
  std::vector<nsresult> Closes() {
    std::lock_guard<std::mutex> lock(mLock);
    return mCloses;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    // Drops the packets alone; the recorded closes and peer names stay.
    mPackets.clear();
  }
  std::atomic<nsresult> mResult;
  bool mSawSession = false;
  std::vector<std::string> mPeers;

 private:
  ~ChannelListener() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<ovIXmlPacket>> mPackets;
  std::vector<nsresult> mCloses;
};
NS_IMPL_ISUPPORTS(ChannelListener, ovIPacketChannelListener, ovIPacketReceiveListener)

// A namespace service that accepts channels with one listener each.
class ChatService final : public ovINetworkService, public ovIPacketChannelAcceptor {
 public:
  NS_DECL_ISUPPORTS
  explicit ChatService(const char* aNamespace) : mNamespace(aNamespace) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.Assign(mNamespace.c_str());
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) override {
    std::lock_guard<std::mutex> lock(mLock);
    // The channel is recorded before the scripted refusal is looked at, so Accepted counts refused
    // requests as well.
    mAccepted.push_back(aChannel);
    if (NS_FAILED(mAcceptResult)) return mAcceptResult;
    // The listener is added under the called namespace only, so packets of other services on the
    // same channel do not reach it.
    return aChannel->AddListener(mListener, aNamespace);
  }
  size_t Accepted() {
    std::lock_guard<std::mutex> lock(mLock);
    return mAccepted.size();
  }
  nsCOMPtr<ovIPacketInputChannel> Channel(size_t aIndex) {
    std::lock_guard<std::mutex> lock(mLock);
    // An index past the end gives null, which callers can assert on.
    return aIndex < mAccepted.size() ? mAccepted[aIndex] : nullptr;
  }
  void Forget() {
    std::lock_guard<std::mutex> lock(mLock);
    // The list holds strong references, so channels that ended stay alive until they are dropped
    // from it.
    mAccepted.clear();
  }
  // One listener serves all channels this service accepts, so packets and closes of several
  // channels gather in the same lists and tests compare counts with what was there before.
  nsCOMPtr<ChannelListener> mListener = new ChannelListener();
  nsresult mAcceptResult = NS_OK;

 private:
  ~ChatService() = default;
  std::string mNamespace;
  std::mutex mLock;
  std::vector<nsCOMPtr<ovIPacketInputChannel>> mAccepted;
};
NS_IMPL_ISUPPORTS(ChatService, ovINetworkService, ovIPacketChannelAcceptor)

// Stands in for a peer's channel service: records what arrives and
// answers with mResult (posted: never acknowledged).
class ScriptedPeer final : public ovINetworkService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  explicit ScriptedPeer(nsresult aResult) : mResult(aResult) {}
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.Assign(OV_CHANNEL_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification*) override {
    std::lock_guard<std::mutex> lock(mLock);
    // Connects alone are listed, by the sender's channel id, which a scripted Accept has to repeat
    // as its RemoteId.
    if (NameOf(aPacket) == "Connect") mConnects.push_back(Text(aPacket, "LocalId"));
    // The latest session replaces the earlier one, so after a reconnect Session() answers with the
    // session that carried the newest packet.
    mSession = aSession;
    return mResult;
  }
  std::vector<std::string> Connects() {
    std::lock_guard<std::mutex> lock(mLock);
    return mConnects;
  }
  nsCOMPtr<ovIPacketSender> Session() {
    std::lock_guard<std::mutex> lock(mLock);
    return mSession;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mLock);
    // The session is held strongly and is let go before the sides shut down.
    mSession = nullptr;
  }

 private:
  ~ScriptedPeer() = default;
  nsresult mResult;
  std::mutex mLock;
  std::vector<std::string> mConnects;
  nsCOMPtr<ovIPacketSender> mSession;
};
NS_IMPL_ISUPPORTS(ScriptedPeer, ovINetworkService, ovIPacketReceiveListener)

// The peer subsystem's offline packet storage: asks the callback's hook
// what to store, keeps it, and reports its status only when told (as the
// hub's answer comes later).
class StorageDouble final : public ovIOfflinePacketStorage {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StorePacket(const nsACString& aPeerId, nsISupports* aPacket) override {
    nsCOMPtr<ovIXmlPacket> packet = do_QueryInterface(aPacket);
    nsCOMPtr<ovIPacketStatusListener> callback;
    // The hook is not passed in: it is found by asking the packet's own send callback whether it
    // is one too. A packet without such a callback is stored as it is.
    packet->GetSendCallback(getter_AddRefs(callback));
    nsCOMPtr<ovIOfflinePacketHook> hook = do_QueryInterface(callback);
    nsCOMPtr<ovIXmlPacket> toStore = packet;
    if (hook) {
      PRBool handled = PR_FALSE;
      nsCOMPtr<ovIXmlPacket> prepared;
      nsresult rv = hook->PrepareOfflinePacket(packet, getter_AddRefs(prepared), &handled);
      // A failing hook ends the call with its error; nothing is stored, and neither the refusal
      // count nor the callback is touched.
      if (NS_FAILED(rv)) return rv;
      // A hook that does not handle the packet withdraws it: the refusal is counted, the callback
      // hears that the peer is offline, and the storage itself still answers NS_OK. The callback
      // runs with mLock held, so it must not call into this object.
      if (!handled) {
        std::lock_guard<std::mutex> lock(mLock);
        ++mRefused;
        if (callback) callback->OnPacketStatus(nullptr, packet, OV_ERROR_NETWORK_TARGETPEEROFFLINE);
        return NS_OK;
      }
      // What the hook prepared is stored in place of the original, for instance a Sequence wrapped
      // around the caller's packet.
      if (prepared) toStore = prepared;
    }
    std::lock_guard<std::mutex> lock(mLock);
    mStored.push_back({std::string(aPeerId.BeginReading(), aPeerId.Length()), toStore, callback});
    return NS_OK;
  }
  struct Stored {
    std::string mPeer;
    nsCOMPtr<ovIXmlPacket> mPacket;
    nsCOMPtr<ovIPacketStatusListener> mCallback;
  };
  std::vector<Stored> Taken() {
    std::lock_guard<std::mutex> lock(mLock);
    return mStored;
  }
  // The hub answered every stored packet with aStatus.
  void Complete(nsresult aStatus) {
    std::vector<Stored> stored;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // The list is copied so that the callbacks run without the lock and may call back into the
      // storage. Entries are not removed, so a second Complete answers the earlier packets again.
      stored = mStored;
    }
    for (auto& one : stored) {
      if (one.mCallback) one.mCallback->OnPacketStatus(nullptr, one.mPacket, aStatus);
    }
  }
  int Refused() {
    std::lock_guard<std::mutex> lock(mLock);
    return mRefused;
  }

 private:
  ~StorageDouble() = default;
  std::mutex mLock;
  std::vector<Stored> mStored;
  int mRefused = 0;
};
NS_IMPL_ISUPPORTS(StorageDouble, ovIOfflinePacketStorage)

class OfflineClientDouble final : public ovIOfflineClientService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD AddOfflineReceiveListener(ovIOfflineReceiveListener* aListener) override {
    std::lock_guard<std::mutex> lock(mLock);
    mListeners.push_back(aListener);
    return NS_OK;
  }
  NS_IMETHOD RemoveOfflineReceiveListener(ovIOfflineReceiveListener* aListener) override {
    std::lock_guard<std::mutex> lock(mLock);
    for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
      // Removes one registration per call; a listener that was added twice needs two calls, and
      // one that is not listed gives NS_ERROR_NOT_AVAILABLE.
      if (*it == aListener) {
        mListeners.erase(it);
        return NS_OK;
      }
    }
    return NS_ERROR_NOT_AVAILABLE;
  }
  void Finish(nsresult aResult) {
    std::vector<nsCOMPtr<ovIOfflineReceiveListener>> listeners;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // Listeners are called from a copy and without the lock, because a channel takes itself off
      // the list while it handles the end of the offline delivery.
      listeners = mListeners;
    }
    for (auto& listener : listeners) listener->OnOfflineReceiveFinished(aResult);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mLock);
    return mListeners.size();
  }

 private:
  ~OfflineClientDouble() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<ovIOfflineReceiveListener>> mListeners;
};
NS_IMPL_ISUPPORTS(OfflineClientDouble, ovIOfflineClientService)

class StatusLog final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) override {
    std::lock_guard<std::mutex> lock(mLock);
    // Entries keep the order in which the statuses came, which need not be the order of sending.
    mEntries.push_back({aPacket, aStatus});
    return NS_OK;
  }
  // The packet only by address: it holds this log as its callback.
  struct Entry {
    const ovIXmlPacket* mPacket;
    nsresult mStatus;
  };
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lock(mLock);
    return mEntries;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mLock);
    return mEntries.size();
  }

 private:
  ~StatusLog() = default;
  std::mutex mLock;
  std::vector<Entry> mEntries;
};
NS_IMPL_ISUPPORTS(StatusLog, ovIPacketStatusListener)

struct Side {
  // Builds one side from the bottom up: context, session service, dispatcher, the registered
  // interfaces, then the channel service. Start comes after the registrations, so whatever the
  // channel service looks up in its context is already there.
  void SetUp(const char* aName) {
    mName = aName;
    mContext = new ContextDouble(gSocketThread->Queue());
    mSessions = do_CreateInstance(OV_SESSIONSERVICE_CONTRACTID);
    ASSERT_TRUE(mSessions);
    ASSERT_EQ(mSessions->Init(mContext), NS_OK);
    // The tap goes first: the raw filter answers with its last listener's
    // word, which must be the dispatcher's.
    ASSERT_EQ(mSessions->AddSessionListener(mTap), NS_OK);
    mDispatcher = new ovNamespacePacketDispatcher();
    ASSERT_EQ(mDispatcher->Init(mContext, mSessions), NS_OK);
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), mSessions), NS_OK);
    // The dispatcher is held by its concrete class, so the cast names the interface under which it
    // is registered.
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovINamespacePacketDispatcher),
                                         static_cast<ovINamespacePacketDispatcher*>(mDispatcher)),
              NS_OK);
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovIOfflinePacketStorage), mStorage), NS_OK);
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovIOfflineClientService), mOffline), NS_OK);
    mChannels = new ovPacketChannelService();
    ASSERT_EQ(mChannels->Init(mContext), NS_OK);
    ASSERT_EQ(mChannels->Start(), NS_OK);
    // The chat service is registered without a receive listener: its packets reach it through
    // channels it accepted, not from the dispatcher directly.
    ASSERT_EQ(mDispatcher->RegisterNamespace(nsCString("urn:chat"), mChat, nullptr, nullptr), NS_OK);
  }
  void TearDown() {
    // Recorded packets can keep sessions alive, so the tap and the chat listener let go of theirs
    // before the services shut down. The registrations are taken out of the context afterwards,
    // since shutting down may still look them up.
    mTap->Close();
    if (mChat) mChat->mListener->Clear();
    mSessions->Shutdown();
    mDispatcher->Shutdown();
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    mContext->UnregisterInterface(NS_GET_IID(ovINamespacePacketDispatcher));
    mContext->UnregisterInterface(NS_GET_IID(ovIOfflinePacketStorage));
    mContext->UnregisterInterface(NS_GET_IID(ovIOfflineClientService));
  }
  // The usable session with aPeer, once it is there.
  nsCOMPtr<ovISession> SessionWith(const char* aPeer) {
    nsCOMPtr<ovISession> session;
    // The result of the wait is not looked at: after a timeout the session is null, and callers
    // have to check for that.
    WaitFor([&] { return NS_SUCCEEDED(mSessions->FindSession(nsCString(aPeer), getter_AddRefs(session))); });
    return session;
  }
  std::string mName;
  nsCOMPtr<ContextDouble> mContext;
  nsCOMPtr<ovISessionService> mSessions;
  nsCOMPtr<ovNamespacePacketDispatcher> mDispatcher;
  nsCOMPtr<ovPacketChannelService> mChannels;
  nsCOMPtr<Tap> mTap = new Tap();
  nsCOMPtr<StorageDouble> mStorage = new StorageDouble();
  nsCOMPtr<OfflineClientDouble> mOffline = new OfflineClientDouble();
  nsCOMPtr<ChatService> mChat = new ChatService("urn:chat");
};

class PacketChannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gSocketThread = new ovtest::QueueThread(); }
  static void TearDownTestSuite() {
    // Traffic shaping works for the whole process and may still hold work for the socket thread,
    // so the suite waits until it is idle before the thread is deleted.
    nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
    if (shaper) {
      EXPECT_TRUE(ovtest::WaitForShaperIdle(shaper));
    }
    delete gSocketThread;
    gSocketThread = nullptr;
  }
  void SetUp() override {
    mAlice.SetUp("alice");
    mBob.SetUp("bob");
    // The acceptors are crossed: a protocol alice asks for is accepted by bob's session service
    // and the other way round. Both sides must exist before this, and the factories are handed
    // over only when they are complete.
    mAliceFactory->mAcceptor = do_QueryInterface(mBob.mSessions);
    mBobFactory->mAcceptor = do_QueryInterface(mAlice.mSessions);
    ASSERT_EQ(mAlice.mSessions->SetXmlProtocolFactory(mAliceFactory), NS_OK);
    ASSERT_EQ(mBob.mSessions->SetXmlProtocolFactory(mBobFactory), NS_OK);
  }
  void TearDown() override {
    // The scripts hold sessions strongly, so they let go before the session services close them.
    for (auto& peer : mScripted) peer->Clear();
    mAlice.TearDown();
    mBob.TearDown();
    // What the closes posted has run, and what that posted in turn.
    for (int i = 0; i < 3; ++i) gSocketThread->Run([] {});
  }
  // A channel to bob on which "urn:chat" was called and accepted.
  nsCOMPtr<ovIPacketOutputChannel> OpenAccepted(bool aKeepOnline = false) {
    nsCOMPtr<ovIPacketOutputChannel> channel;
    EXPECT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), aKeepOnline, getter_AddRefs(channel)), NS_OK);
    // The count is taken before the Call because the chat service is shared by all channels of a
    // test: for a second channel it is 1, and the wait is for 2.
    size_t before = mBob.mChat->Accepted();
    EXPECT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);
    EXPECT_TRUE(WaitFor([&] { return mBob.mChat->Accepted() == before + 1; }));
    return channel;
  }
  // Bob's channel namespace answered by a script instead of his service.
  nsCOMPtr<ScriptedPeer> ScriptBob(nsresult aResult) {
    nsCOMPtr<ScriptedPeer> peer = new ScriptedPeer(aResult);
    // A later registration of a namespace replaces the earlier one, so from here bob's own channel
    // service gets no channel messages from the dispatcher. Calling Start on that service again
    // puts it back.
    EXPECT_EQ(mBob.mDispatcher->RegisterNamespace(nsCString(OV_CHANNEL_NAMESPACE), peer, peer, nullptr), NS_OK);
    // Remembered so that TearDown can make each script release its session.
    mScripted.push_back(peer);
    return peer;
  }
  nsCOMPtr<ovIPeerIdentification> Identity(const char* aPeer) {
    return nsCOMPtr<ovIPeerIdentification>(new ovPeerIdentification(nsCString(aPeer), nullptr));
  }

  Side mAlice, mBob;
  std::vector<nsCOMPtr<ScriptedPeer>> mScripted;
  nsCOMPtr<LoopbackProtocolFactory> mAliceFactory = new LoopbackProtocolFactory(gSocketThread, "alice");
  nsCOMPtr<LoopbackProtocolFactory> mBobFactory = new LoopbackProtocolFactory(gSocketThread, "bob");
};

// Follows one channel through its whole life, Connect, Accept, Call, one packet and Close, and
// then checks what the taps on both sides recorded for each step.
TEST_F(PacketChannel, EveryControlMessageLeavesAndArrivesAsTheProtocolSays) {
  nsCOMPtr<ovIPacketOutputChannel> channel;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_OK);
  ASSERT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mBob.mChat->Accepted() == 1; }));
  nsCOMPtr<StatusLog> status = new StatusLog();
  ASSERT_EQ(channel->Send(Packet("urn:chat", "say", {{"Text", "hello"}}), status, 3), NS_OK);
  // Level 3 asks for an acknowledgement, so the status tells that bob's listener has answered and
  // the packet has been delivered before Close is sent.
  ASSERT_TRUE(WaitFor([&] { return status->Count() == 1; }));
  EXPECT_EQ(status->Entries()[0].mStatus, NS_OK);
  ASSERT_EQ(channel->Close(static_cast<nsresult>(0x1234)), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mBob.mChat->mListener->Closes().size() == 1; }));
  // The status given to Close travels as decimal text: 0x1234 leaves as "4660" and comes back as
  // the same number.
  EXPECT_EQ(mBob.mChat->mListener->Closes()[0], static_cast<nsresult>(0x1234));

  // Where each message arrives, its properties and the reliability it
  // travelled with (ReliabilityLevel is written only for levels 2 and 3).
  struct Case {
    Side* mAt;
    const char* mName;
    std::vector<std::pair<const char*, const char*>> mProps;
  } kCases[] = {
      {&mBob, "Connect", {{"LocalId", "1"}, {"OfflineId", kAbsent}, {"ReliabilityLevel", "3"}, {"Id", kAbsent}}},
      {&mAlice, "Accept",
       {{"LocalId", "1"}, {"RemoteId", "1"}, {"Version", "2"}, {"ReliabilityLevel", kAbsent}, {"Id", kAbsent}}},
      {&mBob, "Call", {{"Namespace", "urn:chat"}, {"RemoteId", "1"}, {"ReliabilityLevel", kAbsent}, {"Id", kAbsent}}},
      {&mBob, "Close", {{"Result", "4660"}, {"RemoteId", "1"}, {"ReliabilityLevel", "2"}, {"Id", kAbsent}}},
  };
  for (const Case& c : kCases) {
    auto seen = c.mAt->mTap->Of(OV_CHANNEL_NAMESPACE, c.mName);
    // Exactly one message of each kind is expected, so a repeated Accept or a second Close fails
    // as well as a missing one.
    ASSERT_EQ(seen.size(), 1u) << c.mName;
    for (const auto& prop : c.mProps) EXPECT_EQ(Text(seen[0], prop.first), prop.second) << c.mName << " " << prop.first;
  }
  // The channel packet keeps its own element; its Id is gone before the
  // listener sees it, and the listener never sees the session.
  auto got = mBob.mChat->mListener->Packets();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(NameOf(got[0]), "say");
  EXPECT_EQ(Text(got[0], "Text"), "hello");
  EXPECT_EQ(Text(got[0], "Id"), kAbsent);
  EXPECT_FALSE(mBob.mChat->mListener->mSawSession);
  // The peer name comes from the identification on bob's end of the socket pair, which the
  // loopback factory filled in with alice's name.
  EXPECT_EQ(mBob.mChat->mListener->mPeers, std::vector<std::string>{"alice"});
  nsCOMPtr<ovIPacketInputChannel> input = mBob.mChat->Channel(0);
  nsCString peer;
  EXPECT_EQ(input->GetPeerId(peer), NS_ERROR_NOT_INITIALIZED) << "an online channel after Close";

  // The message that left carried the sender's channel id.
  auto says = mBob.mTap->OfNamespace("urn:chat");
  ASSERT_EQ(says.size(), 1u);
  EXPECT_EQ(Text(says[0], "Id"), kAbsent) << "taken off before delivery, so the tap sees it without";

  // Closed: nothing more goes.
  EXPECT_EQ(channel->Close(NS_OK), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(channel->Send(Packet("urn:chat", "say"), nullptr, 0), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(channel->Call(nsCString("urn:chat")), NS_ERROR_NOT_INITIALIZED);
  // A task run through the socket thread gives anything the second Close might have queued its
  // turn before the count is checked.
  gSocketThread->Run([] {});
  EXPECT_EQ(mBob.mTap->Of(OV_CHANNEL_NAMESPACE, "Close").size(), 1u) << "a second Close sends nothing";
}

TEST_F(PacketChannel, TwoConnectsMakeTwoInputChannelsEachWithItsAccept) {
  nsCOMPtr<ovIPacketOutputChannel> one = OpenAccepted();
  nsCOMPtr<ovIPacketOutputChannel> two = OpenAccepted();
  // OpenAccepted waits for the Call at bob, not for the record of the Accept at alice, so both
  // Accepts are awaited before they are read.
  ASSERT_TRUE(WaitFor([&] { return mAlice.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept").size() == 2; }));
  auto accepts = mAlice.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept");
  std::vector<std::pair<std::string, std::string>> ids;
  // In an Accept, LocalId is the id of bob's new input channel and RemoteId repeats the id from
  // alice's Connect. Both sides count from 1, so the pairs are 1 with 1 and 2 with 2.
  for (auto& a : accepts) ids.emplace_back(Text(a, "LocalId"), Text(a, "RemoteId"));
  EXPECT_EQ(ids, (std::vector<std::pair<std::string, std::string>>{{"1", "1"}, {"2", "2"}}));
  EXPECT_NE(mBob.mChat->Channel(0).get(), mBob.mChat->Channel(1).get());
  // Each channel's packets reach only its own input channel.
  nsCOMPtr<StatusLog> status = new StatusLog();
  // The channels are used in the reverse order of opening, so delivery cannot depend on which one
  // was opened last.
  ASSERT_EQ(two->Send(Packet("urn:chat", "second"), status, 3), NS_OK);
  ASSERT_EQ(one->Send(Packet("urn:chat", "first"), status, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return status->Count() == 2; }));
  // Both input channels feed the chat service's single listener, so one packet on each channel
  // makes two.
  EXPECT_EQ(mBob.mChat->mListener->Count(), 2u);
}

// A refused Call must not cost the channel. The messages are handed straight to bob's service so
// that its result can be read, since a Call sent over the wire has no acknowledgement to carry it.
TEST_F(PacketChannel, ACallToANamespaceNobodyRegisteredIsRefusedAndTheChannelStays) {
  nsCOMPtr<ovIPacketOutputChannel> channel = OpenAccepted();
  nsCOMPtr<ovISession> atBob = mBob.SessionWith("alice");
  ASSERT_TRUE(atBob);
  // Bob's handler answers, as the Call travels unacknowledged.
  nsCOMPtr<ovIXmlPacket> call = Packet(OV_CHANNEL_NAMESPACE, "Call", {{"Namespace", "urn:nobody"}, {"RemoteId", "1"}});
  EXPECT_EQ(mBob.mChannels->OnPacketReceived(atBob, call, Identity("alice")), NS_ERROR_NOT_AVAILABLE);
  // A service that does not accept channels, and one that refuses.
  nsCOMPtr<ScriptedPeer> plain = new ScriptedPeer(NS_OK);
  ASSERT_EQ(mBob.mDispatcher->RegisterNamespace(nsCString("urn:plain"), plain, nullptr, nullptr), NS_OK);
  nsCOMPtr<ChatService> refusing = new ChatService("urn:refusing");
  // This service does accept channels, but its AcceptChannel fails, so the error expected from the
  // Call is the service's own one.
  refusing->mAcceptResult = NS_ERROR_ABORT;
  ASSERT_EQ(mBob.mDispatcher->RegisterNamespace(nsCString("urn:refusing"), refusing, nullptr, nullptr), NS_OK);
  struct Case {
    const char* mNamespace;
    const char* mId;
    nsresult mResult;
  } kCases[] = {
      {"urn:plain", "1", NS_ERROR_NOT_AVAILABLE},
      {"urn:refusing", "1", NS_ERROR_ABORT},
      {"urn:chat", "77", NS_ERROR_UNEXPECTED},
      {"urn:chat", "1", NS_OK},  // the channel is still there: asked again
  };
  for (const Case& c : kCases) {
    nsCOMPtr<ovIXmlPacket> packet = Packet(OV_CHANNEL_NAMESPACE, "Call", {{"Namespace", c.mNamespace}, {"RemoteId", c.mId}});
    // All four Calls use the same session, and the last one succeeds after three refusals, which
    // shows that the first two left channel 1 usable and that the unknown id 77 did no harm
    // either.
    EXPECT_EQ(mBob.mChannels->OnPacketReceived(atBob, packet, Identity("alice")), c.mResult) << c.mNamespace;
  }
  // One accept comes from OpenAccepted and one from the last case. The refusing service keeps its
  // own count, and the unknown id did not get as far as the chat service.
  EXPECT_EQ(mBob.mChat->Accepted(), 2u);
  // Bob's session now has a channel-id filter; a packet without an id
  // still reaches the dispatcher, which knows nobody for it.
  nsCOMPtr<ovISession> session = mAlice.SessionWith("bob");
  nsCOMPtr<StatusLog> status = new StatusLog();
  ASSERT_EQ(session->SendPacket(Packet("urn:nobody", "m"), status, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return status->Count() == 1; }));
  // The acknowledgement brings the dispatcher's answer back to alice: with no channel id and no
  // registered namespace the packet is unknown.
  EXPECT_EQ(status->Entries()[0].mStatus, OV_ERROR_UNKNOWN_PACKET);
}

// Covers requests that are turned down before any channel exists. None of them may leave an entry
// behind in the table of input channels.
TEST_F(PacketChannel, RefusesWhatItCannotServe) {
  nsCOMPtr<ovISession> session;
  ASSERT_EQ(mAlice.mSessions->GetSession(nsCString("bob"), getter_AddRefs(session)), NS_OK);
  size_t before = mBob.mChannels->InputEntries();
  // The dispatcher keeps packets without the sender's identification from
  // the service; handed one all the same, it reads nothing of it.
  struct Case {
    const char* mName;
    nsCOMPtr<ovIPeerIdentification> mPeer;
    nsresult mResult;
  } kCases[] = {
      {"Connect", nullptr, NS_ERROR_INVALID_ARG},
      {"Sequence", nullptr, NS_ERROR_INVALID_ARG},
      {"Bogus", nullptr, NS_ERROR_INVALID_ARG},
      {"Bogus", Identity("alice"), OV_ERROR_UNKNOWN_PACKET},
      {"connect", Identity("alice"), OV_ERROR_UNKNOWN_PACKET},  // names compare case-sensitively
      {"Accept", Identity("alice"), NS_ERROR_UNEXPECTED},       // no channel waits for it
      {"Close", Identity("alice"), NS_ERROR_NOT_AVAILABLE},     // no such channel
  };
  for (const Case& c : kCases) {
    // The same LocalId goes into each packet, so the results differ through the message name and
    // the identification alone. The missing identification is reported first: "Bogus" gives an
    // invalid argument without a peer and an unknown packet with one.
    EXPECT_EQ(mBob.mChannels->OnPacketReceived(session, Packet(OV_CHANNEL_NAMESPACE, c.mName, {{"LocalId", "9"}}), c.mPeer),
              c.mResult)
        << c.mName;
  }
  EXPECT_EQ(mBob.mChannels->InputEntries(), before);
  // A service on which Init was not called has no context, so OpenChannel must fail with an error.
  nsCOMPtr<ovPacketChannelService> bare = new ovPacketChannelService();
  nsCOMPtr<ovIPacketOutputChannel> channel;
  EXPECT_EQ(bare->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(mAlice.mChannels->GetNetworkContext(nullptr), NS_ERROR_INVALID_ARG);
  nsCString ns;
  mAlice.mChannels->GetNamespace(ns);
  EXPECT_EQ(ns.Storage(), OV_CHANNEL_NAMESPACE);
}

// Bob is scripted so that the Accept can be written by hand. Without a Version alice has to build
// an input channel as well, filed under her own output channel's id, because the peer uses that
// one id for both directions.
TEST_F(PacketChannel, AnAcceptWithoutVersionMakesACompatibilityChannelUnderTheOutputId) {
  // Bob speaks the earlier form: his Accept carries no Version, and his
  // packets come back under the id of alice's output channel.
  nsCOMPtr<ScriptedPeer> legacy = ScriptBob(NS_OK);
  nsCOMPtr<ChatService> aliceChat = mAlice.mChat;
  nsCOMPtr<ovIPacketOutputChannel> channel;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return legacy->Connects().size() == 1; }));
  // The script keeps the session that delivered the Connect; sending through it makes the packets
  // arrive at alice as coming from bob.
  nsCOMPtr<ovIPacketSender> atBob = legacy->Session();
  size_t before = mAlice.mChannels->InputEntries();
  ASSERT_EQ(atBob->SendPacket(Packet(OV_CHANNEL_NAMESPACE, "Accept", {{"LocalId", "1"}, {"RemoteId", "1"}}), nullptr, 0),
            NS_OK);
  // The new entry is awaited before any packet is sent under its id.
  ASSERT_TRUE(WaitFor([&] { return mAlice.mChannels->InputEntries() == before + 1; }));
  nsCOMPtr<StatusLog> status = new StatusLog();
  // No Call goes first. The first packet of the namespace has to connect alice's chat service to
  // the channel, and the second must find it already connected.
  ASSERT_EQ(atBob->SendPacket(Packet("urn:chat", "hi", {{"Id", "1"}}), status, 3), NS_OK);
  ASSERT_EQ(atBob->SendPacket(Packet("urn:chat", "again", {{"Id", "1"}}), status, 3), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return status->Count() == 2; }));
  EXPECT_EQ(status->Entries()[0].mStatus, NS_OK);
  EXPECT_EQ(aliceChat->Accepted(), 1u) << "the namespace is connected once";
  EXPECT_EQ(aliceChat->mListener->Count(), 2u);
  EXPECT_EQ(mAlice.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept").size(), 1u);
  EXPECT_TRUE(mBob.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept").empty()) << "a compatibility channel sends no Accept";

  // With Version (any non-empty value) no input channel is made.
  nsCOMPtr<ovIPacketOutputChannel> other;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(other)), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return legacy->Connects().size() == 2; }));
  ASSERT_EQ(atBob->SendPacket(Packet(OV_CHANNEL_NAMESPACE, "Accept", {{"LocalId", "2"}, {"RemoteId", "2"}, {"Version", "x"}}),
                              nullptr, 0),
            NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mAlice.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept").size() == 2; }));
  // The second Accept names a Version, so the table still has just the one entry that the first
  // Accept added.
  EXPECT_EQ(mAlice.mChannels->InputEntries(), before + 1);
}

// The service's tables remember channels by key without keeping them alive. A key can therefore
// outlive its channel, and it goes when a message looks it up and finds the channel gone.
TEST_F(PacketChannel, AReleasedChannelGoesAwayAndItsKeyIsRemovedOnLookup) {
  nsCOMPtr<nsIWeakReference> weak;
  {
    nsCOMPtr<ovIPacketOutputChannel> channel = OpenAccepted();
    nsCOMPtr<StatusLog> status = new StatusLog();
    ASSERT_EQ(channel->Send(Packet("urn:chat", "m"), status, 3), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return status->Count() == 1; }));
    // Taken while the channel is still held, so that its end can be watched without keeping it
    // alive.
    weak = do_GetWeakReference(channel);
    ASSERT_TRUE(weak);
  }
  // Released without Close: the session service's listener entry does not
  // keep it (the Connect's acknowledgement may still be on its way).
  ASSERT_TRUE(WaitFor([&] {
    nsCOMPtr<ovIPacketOutputChannel> alive = do_QueryReferent(weak);
    return !alive;
  }));
  // The channel is gone but its key is still there, since nothing has looked it up yet.
  ASSERT_EQ(mAlice.mChannels->AcceptEntries(), 1u);
  nsCOMPtr<ovISession> session = mAlice.SessionWith("bob");
  nsCOMPtr<ovIXmlPacket> accept =
      Packet(OV_CHANNEL_NAMESPACE, "Accept", {{"LocalId", "5"}, {"RemoteId", "1"}, {"Version", "2"}});
  // RemoteId "1" names alice's released channel. The result is the same as for an id that was
  // never issued, but the lookup also removes the key.
  EXPECT_EQ(mAlice.mChannels->OnPacketReceived(session, accept, Identity("bob")), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(mAlice.mChannels->AcceptEntries(), 0u) << "the dead key went";

  // Bob's input channel goes once its session no longer holds it, and a
  // Close for it then finds nothing and removes the key.
  nsCOMPtr<ovIPacketInputChannel> input = mBob.mChat->Channel(0);
  nsCOMPtr<nsIWeakReference> inputWeak = do_GetWeakReference(input);
  // Closes bob's end from his side, so that his session stops holding it. After that the test's
  // pointer and the chat service's record are the references to drop.
  static_cast<ovPacketInputChannel*>(input.get())->Close(NS_OK);
  input = nullptr;
  mBob.mChat->Forget();  // the service's record of it
  nsCOMPtr<ovIPacketInputChannel> stillThere = do_QueryReferent(inputWeak);
  EXPECT_FALSE(stillThere);
  size_t before = mBob.mChannels->InputEntries();
  nsCOMPtr<ovISession> atBob = mBob.SessionWith("alice");
  nsCOMPtr<ovIXmlPacket> close = Packet(OV_CHANNEL_NAMESPACE, "Close", {{"Result", "0"}, {"RemoteId", "1"}});
  // The key is found but its channel is dead, which gives NS_ERROR_NULL_POINTER; an id with no key
  // at all gives NS_ERROR_NOT_AVAILABLE.
  EXPECT_EQ(mBob.mChannels->OnPacketReceived(atBob, close, Identity("alice")), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mBob.mChannels->InputEntries(), before - 1);
}

// Until the Accept comes, alice does not know bob's channel id, so the Call and the packets wait
// in the channel's queue. The Accept supplies the id, and the queue has to leave in its original
// order.
TEST_F(PacketChannel, PacketsSentBeforeTheAcceptLeaveInOrderBehindTheirCall) {
  nsCOMPtr<ScriptedPeer> peer = ScriptBob(OV_SUCCESS_PACKET_POSTED);  // holds the Connect
  nsCOMPtr<ovIPacketOutputChannel> channel;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_OK);
  // Without a Call there is no namespace the packet could belong to, so Send fails rather than
  // queues.
  EXPECT_EQ(channel->Send(Packet("urn:chat", "early"), nullptr, 0), NS_ERROR_NOT_INITIALIZED) << "before any Call";
  ASSERT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(channel->Send(Packet("urn:chat", name), nullptr, 0), NS_OK);
  // Once a packet has been sent on the channel, no further namespace can be called on it.
  EXPECT_EQ(channel->Call(nsCString("urn:other")), NS_ERROR_NOT_AVAILABLE) << "Call after Send";
  ASSERT_TRUE(WaitFor([&] { return peer->Connects().size() == 1; }));
  // The queue gets a turn after the Connect arrived, so a Call or packet sent too early would show
  // up in the taps checked next.
  gSocketThread->Run([] {});
  EXPECT_TRUE(mBob.mTap->Of(OV_CHANNEL_NAMESPACE, "Call").empty()) << "nothing leaves before the Accept";
  EXPECT_TRUE(mBob.mTap->OfNamespace("urn:chat").empty());

  // LocalId 42 is an id bob's service would not reach in this test, so finding it in the Call and
  // the packets proves that it was taken from the Accept.
  ASSERT_EQ(peer->Session()->SendPacket(
                Packet(OV_CHANNEL_NAMESPACE, "Accept", {{"LocalId", "42"}, {"RemoteId", "1"}, {"Version", "2"}}), nullptr, 0),
            NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mBob.mTap->OfNamespace("urn:chat").size() == 3; }));
  auto calls = mBob.mTap->Of(OV_CHANNEL_NAMESPACE, "Call");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Text(calls[0], "RemoteId"), "42");
  EXPECT_EQ(Text(calls[0], "Namespace"), "urn:chat");
  std::vector<std::string> order;
  // With a script in place of bob's service no input channel takes the Id off, so the tap sees it:
  // packet "a" reads as "a@42".
  for (auto& p : mBob.mTap->OfNamespace("urn:chat")) order.push_back(NameOf(p) + "@" + Text(p, "Id"));
  EXPECT_EQ(order, (std::vector<std::string>{"a@42", "b@42", "c@42"}));
}

// The Call takes the first place of the queue and the loop fills the remaining
// OV_PACKET_CHANNEL_QUEUE_LIMIT - 1, so the next packet is one too many and has to be refused
// without disturbing those already waiting.
TEST_F(PacketChannel, AQueueThatIsNeverAcceptedIsBounded) {
  nsCOMPtr<ScriptedPeer> peer = ScriptBob(OV_SUCCESS_PACKET_POSTED);
  nsCOMPtr<ovIPacketOutputChannel> channel;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_OK);
  ASSERT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);  // the first queued packet
  for (PRUint32 i = 1; i < OV_PACKET_CHANNEL_QUEUE_LIMIT; ++i) {
    ASSERT_EQ(channel->Send(Packet("urn:chat", "m"), nullptr, 0), NS_OK) << i;
  }
  nsCOMPtr<StatusLog> status = new StatusLog();
  // The refusal is reported by the return value alone; the status listener must stay silent, which
  // is checked after the queue has drained.
  EXPECT_EQ(channel->Send(Packet("urn:chat", "over"), status, 3), OV_ERROR_QUEUE_FULL);
  ASSERT_TRUE(WaitFor([&] { return peer->Connects().size() == 1; }));
  ASSERT_EQ(peer->Session()->SendPacket(
                Packet(OV_CHANNEL_NAMESPACE, "Accept", {{"LocalId", "1"}, {"RemoteId", "1"}, {"Version", "2"}}), nullptr, 0),
            NS_OK);
  // One less than the limit, because the Call that filled the first place belongs to the channel
  // namespace and is not counted among the chat packets.
  ASSERT_TRUE(WaitFor([&] { return mBob.mTap->OfNamespace("urn:chat").size() == OV_PACKET_CHANNEL_QUEUE_LIMIT - 1; }));
  gSocketThread->Run([] {});
  for (auto& p : mBob.mTap->OfNamespace("urn:chat")) ASSERT_EQ(NameOf(p), "m") << "the refused packet was not queued";
  EXPECT_EQ(status->Count(), 0u);
  // Drained, it takes packets again.
  EXPECT_EQ(channel->Send(Packet("urn:chat", "m"), nullptr, 0), NS_OK);
  // The limit less one came from the queue and one more was sent after it drained, which makes
  // exactly the limit.
  EXPECT_TRUE(WaitFor([&] { return mBob.mTap->OfNamespace("urn:chat").size() == OV_PACKET_CHANNEL_QUEUE_LIMIT; }));
}

// Listener results combined into one delivery result.
TEST_F(PacketChannel, TheFirstFailureWinsAndAPacketNobodyTakesIsUnknown) {
  nsCOMPtr<ovISession> atBob;
  // Alice's request is what opens the connection; the variable is then given bob's session with
  // alice, the one his input channels are built on.
  ASSERT_EQ(mAlice.mSessions->GetSession(nsCString("bob"), getter_AddRefs(atBob)), NS_OK);
  atBob = mBob.SessionWith("alice");
  ASSERT_TRUE(atBob);
  const nsresult kA = NS_ERROR_ABORT, kB = NS_ERROR_INVALID_ARG;
  struct Case {
    const char* mLabel;
    std::vector<std::pair<const char*, nsresult>> mEntries;
    const char* mPacketNamespace;
    nsresult mResult;
  } kCases[] = {
      {"all succeed", {{"urn:a", NS_OK}, {"", NS_OK}}, "urn:a", NS_OK},
      {"one posted", {{"urn:a", OV_SUCCESS_PACKET_POSTED}, {"urn:a", NS_OK}}, "urn:a", OV_SUCCESS_PACKET_POSTED},
      {"two failures: the first", {{"urn:a", kA}, {"urn:a", kB}}, "urn:a", kA},
      {"failure after posted", {{"urn:a", OV_SUCCESS_PACKET_POSTED}, {"urn:a", kB}}, "urn:a", kB},
      {"failure before success", {{"urn:a", kB}, {"urn:a", NS_OK}}, "urn:a", kB},
      {"other namespaces skipped", {{"urn:b", kA}, {"urn:a", NS_OK}}, "urn:a", NS_OK},
      {"no entry matches", {{"urn:b", NS_OK}}, "urn:a", OV_ERROR_UNKNOWN_PACKET},
      {"no entry at all", {}, "urn:a", OV_ERROR_UNKNOWN_PACKET},
  };
  // Each case gets an id of its own from 100 up, away from the ids bob's service gives out
  // starting at 1, because all these channels share one session.
  int n = 100;
  for (const Case& c : kCases) {
    nsCOMPtr<ovPacketInputChannel> channel = new ovPacketInputChannel();
    nsCString id;
    id.AppendInt(n++);
    ASSERT_EQ(channel->Init(mBob.mContext, atBob, id, nsCString("x"), false), NS_OK);
    std::vector<nsCOMPtr<ChannelListener>> listeners;
    for (const auto& entry : c.mEntries) {
      listeners.push_back(new ChannelListener(entry.second));
      ASSERT_EQ(channel->AddListener(listeners.back(), nsCString(entry.first)), NS_OK);
    }
    nsCOMPtr<ovIXmlPacket> packet = Packet(c.mPacketNamespace, "m", {{"Id", id.Storage()}});
    // The channel is called directly and without a sender, so the combined result comes back as
    // the return value.
    EXPECT_EQ(channel->OnPacketReceived(nullptr, packet, Identity("alice")), c.mResult) << c.mLabel;
    for (size_t i = 0; i < listeners.size(); ++i) {
      // A listener added under the empty namespace takes packets of all namespaces. The count also
      // shows that an earlier failure does not keep later matching listeners from getting the
      // packet.
      bool matches = c.mEntries[i].first[0] == 0 || std::string(c.mEntries[i].first) == c.mPacketNamespace;
      EXPECT_EQ(listeners[i]->Count(), matches ? 1u : 0u) << c.mLabel << " entry " << i;
    }
    channel->Close(NS_OK);
  }
  // One listener under two namespaces gets each namespace's packets once.
  nsCOMPtr<ovPacketInputChannel> channel = new ovPacketInputChannel();
  ASSERT_EQ(channel->Init(mBob.mContext, atBob, nsCString("200"), nsCString("x"), false), NS_OK);
  nsCOMPtr<ChannelListener> both = new ChannelListener();
  ASSERT_EQ(channel->AddListener(both, nsCString("urn:a")), NS_OK);
  ASSERT_EQ(channel->AddListener(both, nsCString("urn:b")), NS_OK);
  EXPECT_EQ(channel->AddListener(nullptr, nsCString("urn:a")), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(channel->OnPacketReceived(nullptr, Packet("urn:a", "one"), nullptr), NS_OK);
  EXPECT_EQ(channel->OnPacketReceived(nullptr, Packet("urn:b", "two"), nullptr), NS_OK);
  std::vector<std::string> names;
  for (auto& p : both->Packets()) names.push_back(NameOf(p));
  EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
  // Each call removes one registration: the listener was added twice, so two calls succeed and the
  // third has nothing left to remove.
  EXPECT_EQ(channel->RemoveListener(both), NS_OK);
  EXPECT_EQ(channel->RemoveListener(both), NS_OK);
  EXPECT_EQ(channel->RemoveListener(both), NS_ERROR_FAILURE);
  channel->Close(NS_OK);
  // The Accepts these channels sent found no waiting channel at alice.
}

// Services add listeners on the socket thread while the session's close
// may come on another: every listener that was added hears the close once.
TEST_F(PacketChannel, ACloseWhileListenersAreAddedTellsEachAddedOneOnce) {
  // The order of Close and AddListener depends on thread timing, so the race is repeated 200 times
  // with 64 listeners to let the close fall at different points.
  for (int round = 0; round < 200; ++round) {
    nsCOMPtr<ovPacketInputChannel> channel = new ovPacketInputChannel();
    std::vector<nsCOMPtr<ChannelListener>> listeners;
    for (int i = 0; i < 64; ++i) listeners.push_back(new ChannelListener());
    // The adding thread alone writes this, and it is read after the join, so it needs no lock.
    std::vector<bool> added(listeners.size(), false);
    std::atomic<bool> go{false};
    std::thread adder([&] {
      // The new thread spins instead of sleeping, so that it starts adding as close as possible to
      // the Close on this thread.
      while (!go) {
      }
      for (size_t i = 0; i < listeners.size(); ++i) {
        // AddListener fails once the channel is closed. Its result decides whether the listener is
        // owed a close, so the check holds for either outcome of the race.
        added[i] = NS_SUCCEEDED(channel->AddListener(listeners[i], nsCString()));
      }
    });
    go = true;
    std::this_thread::yield();
    ASSERT_EQ(channel->Close(static_cast<nsresult>(7)), NS_OK);
    adder.join();
    for (size_t i = 0; i < listeners.size(); ++i) {
      // An added listener must hear exactly one close: a 0 would mean that it slipped in behind
      // the close unnoticed, a 2 that it was told twice. A refused one must hear nothing.
      EXPECT_EQ(listeners[i]->Closes().size(), added[i] ? 1u : 0u) << "round " << round << " listener " << i;
    }
    EXPECT_EQ(channel->Close(NS_OK), NS_OK) << "Close after Close is ignored";
  }
}

// A Close whose Result is missing or is not a number must still end the channel; the listeners
// then get NS_ERROR_FAILURE in place of the peer's status.
TEST_F(PacketChannel, AReadlessCloseStillClosesTheChannel) {
  struct Case {
    const char* mResult;  // nullptr: no Result at all
    nsresult mClosedWith;
  } kCases[] = {{"4660", static_cast<nsresult>(0x1234)}, {"zz", NS_ERROR_FAILURE}, {nullptr, NS_ERROR_FAILURE}};
  size_t index = 0;
  for (const Case& c : kCases) {
    nsCOMPtr<ovIPacketOutputChannel> channel = OpenAccepted();
    // index moves on as it is used: the first round takes channel 0 and leaves 1, which is also
    // the number of Accepts alice must have seen by then.
    nsCOMPtr<ovIPacketInputChannel> input = mBob.mChat->Channel(index++);
    ASSERT_TRUE(input);
    // A listener of its own for each case, as the chat service's listener gathers the closes of
    // all channels.
    nsCOMPtr<ChannelListener> listener = new ChannelListener();
    ASSERT_EQ(input->AddListener(listener, nsCString()), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return mAlice.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept").size() == index; }));
    // The id under which bob filed the channel is the LocalId of his latest Accept, so the Close
    // names it as RemoteId.
    std::string id = Text(mAlice.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept").back(), "LocalId");
    std::vector<std::pair<const char*, std::string>> props = {{"RemoteId", id}};
    if (c.mResult) props.emplace_back("Result", c.mResult);
    nsCOMPtr<ovISession> atBob = mBob.SessionWith("alice");
    size_t before = mBob.mChannels->InputEntries();
    mBob.mChannels->OnPacketReceived(atBob, Packet(OV_CHANNEL_NAMESPACE, "Close", props), Identity("alice"));
    ASSERT_EQ(listener->Closes().size(), 1u) << (c.mResult ? c.mResult : "none");
    EXPECT_EQ(listener->Closes()[0], c.mClosedWith);
    // One entry less shows that the key was removed even where the Result could not be read.
    EXPECT_EQ(mBob.mChannels->InputEntries(), before - 1);
  }
}

// Input channels are capped per peer. The Connects are sent as bare packets with level 3, so the
// answer to each one comes back to its own log.
TEST_F(PacketChannel, OnePeerCannotOpenInputChannelsWithoutEnd) {
  nsCOMPtr<ovISession> session;
  ASSERT_EQ(mAlice.mSessions->GetSession(nsCString("bob"), getter_AddRefs(session)), NS_OK);
  std::vector<nsCOMPtr<StatusLog>> logs;
  auto connect = [&] {
    logs.push_back(new StatusLog());
    // The repeated LocalId "9" does not matter: each Connect still counts as a channel of its own
    // at bob.
    EXPECT_EQ(session->SendPacket(Packet(OV_CHANNEL_NAMESPACE, "Connect", {{"LocalId", "9"}}), logs.back(), 3), NS_OK);
  };
  // The loop includes the limit itself and so sends one Connect more than bob takes; the last log
  // belongs to the refused one.
  for (PRUint32 i = 0; i <= OV_PACKET_CHANNEL_PEER_LIMIT; ++i) connect();
  ASSERT_TRUE(WaitFor([&] { return logs.back()->Count() == 1; }));
  for (PRUint32 i = 0; i < OV_PACKET_CHANNEL_PEER_LIMIT; ++i) {
    ASSERT_TRUE(WaitFor([&] { return logs[i]->Count() == 1; }));
    EXPECT_EQ(logs[i]->Entries()[0].mStatus, NS_OK) << i;
  }
  EXPECT_EQ(logs.back()->Entries()[0].mStatus, OV_ERROR_TOO_MANY_CHANNELS) << "the refusal comes back as the ack";
  // Acks overtake bob's Accepts in his queue: each taken channel's Accept
  // may still be on its way after its ack came.
  ASSERT_TRUE(WaitFor([&] { return mAlice.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept").size() == OV_PACKET_CHANNEL_PEER_LIMIT; }));
  // Once one of them closes, one more is taken.
  nsCOMPtr<ovISession> atBob = mBob.SessionWith("alice");
  // Bob numbers his channels from 1, so this Close ends the first one and frees one place under
  // the cap.
  ASSERT_EQ(mBob.mChannels->OnPacketReceived(atBob, Packet(OV_CHANNEL_NAMESPACE, "Close", {{"RemoteId", "1"}, {"Result", "0"}}),
                                             Identity("alice")),
            NS_OK);
  // Adds one more log, so logs.back() below belongs to this Connect and no longer to the refused
  // one.
  connect();
  ASSERT_TRUE(WaitFor([&] { return logs.back()->Count() == 1; }));
  EXPECT_EQ(logs.back()->Entries()[0].mStatus, NS_OK);
  // Its Accept too: one arriving after the tap was cleared would hold
  // alice's session through the tap for ever.
  ASSERT_TRUE(WaitFor([&] { return mAlice.mTap->Of(OV_CHANNEL_NAMESPACE, "Accept").size() == OV_PACKET_CHANNEL_PEER_LIMIT + 1; }));
}

// A refused Connect puts the channel into offline mode. Packets that allow it are wrapped in
// Sequences and stored, others fail with the offline status, and the Close is stored after the
// Sequences.
TEST_F(PacketChannel, AfterAFailedConnectPacketsGoToOfflineStorageAsSequences) {
  ScriptBob(NS_ERROR_ABORT);  // bob refuses every Connect
  nsCOMPtr<ovIPacketOutputChannel> channel;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_OK);
  ASSERT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);
  // The flags belong to the concrete class, not to the interface.
  auto* out = static_cast<ovPacketOutputChannel*>(channel.get());
  // GetPeerIdentification answers with the offline error once the refusal has been handled, which
  // makes it the signal to wait for.
  ASSERT_TRUE(WaitFor([&] {
    nsCOMPtr<ovIPeerIdentification> peer;
    return channel->GetPeerIdentification(getter_AddRefs(peer)) == OV_ERROR_NETWORK_TARGETPEEROFFLINE;
  }));
  // The flag is set although bob refused: it lets the queue move on, now towards the storage.
  EXPECT_TRUE(out->Flags() & ovPacketOutputChannel::kAccepted) << "offline mode";

  nsCOMPtr<StatusLog> status = new StatusLog();
  nsCOMPtr<ovIXmlPacket> first = Packet("urn:chat", "first", {{"Text", "one"}});
  nsCOMPtr<ovIXmlPacket> lost = Packet("urn:chat", "lost");
  nsCOMPtr<ovIXmlPacket> second = Packet("urn:chat", "second");
  // OV_PACKET_OFFLINE_ALLOWED is a bit beside the reliability level and may be combined with it,
  // as the third packet does. The middle packet lacks the bit and must not be stored.
  ASSERT_EQ(channel->Send(first, status, OV_PACKET_OFFLINE_ALLOWED), NS_OK);
  ASSERT_EQ(channel->Send(lost, status, 0), NS_OK);
  ASSERT_EQ(channel->Send(second, status, OV_PACKET_OFFLINE_ALLOWED | 3), NS_OK);
  ASSERT_EQ(channel->Close(static_cast<nsresult>(5)), NS_OK);
  // Two Sequences and the Close make three. The storage has not answered yet, so the only status
  // at this point is that of the packet that could not be stored.
  ASSERT_TRUE(WaitFor([&] { return mAlice.mStorage->Taken().size() == 3; }));
  ASSERT_TRUE(WaitFor([&] { return status->Count() == 1; }));
  EXPECT_EQ(status->Entries()[0].mPacket, lost.get());
  EXPECT_EQ(status->Entries()[0].mStatus, OV_ERROR_NETWORK_TARGETPEEROFFLINE);

  auto stored = mAlice.mStorage->Taken();
  // The offline id is made by the sender and stands in RemoteId, where an online message would
  // have the peer's channel id.
  std::string offlineId = Text(stored[0].mPacket, "RemoteId");
  EXPECT_EQ(offlineId.size(), 44u);
  EXPECT_EQ(offlineId.back(), '=');
  struct Expect {
    const char* mName;
    const char* mChild;
  } kExpected[] = {{"Sequence", "first"}, {"Sequence", "second"}, {"Close", nullptr}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(stored[i].mPeer, "bob");
    EXPECT_EQ(NamespaceOf(stored[i].mPacket), OV_CHANNEL_NAMESPACE);
    EXPECT_EQ(NameOf(stored[i].mPacket), kExpected[i].mName);
    EXPECT_EQ(Text(stored[i].mPacket, "RemoteId"), offlineId) << "one offline id for the whole channel";
    // A Sequence carries the caller's packet as its single child, while the Close has no child and
    // brings the status as text.
    auto children = Children(stored[i].mPacket);
    if (kExpected[i].mChild) {
      ASSERT_EQ(children.size(), 1u);
      EXPECT_EQ(NameOf(children[0]), kExpected[i].mChild);
    } else {
      EXPECT_TRUE(children.empty());
      EXPECT_EQ(Text(stored[i].mPacket, "Result"), "5");
    }
  }
  // The hub's answers reach the caller with the caller's own packets.
  mAlice.mStorage->Complete(NS_OK);
  auto entries = status->Entries();
  // The lost packet's entry came first and the two stored ones follow. The Close was answered as
  // well, but it has no listener of the caller's, so there is no fourth entry.
  ASSERT_EQ(entries.size(), 3u);
  // The addresses are those of the packets the caller sent, not those of the Sequences wrapped
  // around them.
  EXPECT_EQ(entries[1].mPacket, first.get());
  EXPECT_EQ(entries[2].mPacket, second.get());
  EXPECT_EQ(entries[1].mStatus, NS_OK);
}

// With no Sequence waiting in the storage the receiver has no offline channel to end, so the hook
// declines the Close when the storage asks what to keep.
TEST_F(PacketChannel, ACloseWithNoSequencePendingIsNotStored) {
  ScriptBob(NS_ERROR_ABORT);
  nsCOMPtr<ovIPacketOutputChannel> channel;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_OK);
  ASSERT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);
  ASSERT_TRUE(WaitFor([&] {
    nsCOMPtr<ovIPeerIdentification> peer;
    return channel->GetPeerIdentification(getter_AddRefs(peer)) == OV_ERROR_NETWORK_TARGETPEEROFFLINE;
  }));
  ASSERT_EQ(channel->Close(NS_OK), NS_OK);
  // The refusal shows that the Close did get as far as the storage and was declined there, which
  // an empty list alone would not tell.
  ASSERT_TRUE(WaitFor([&] { return mAlice.mStorage->Refused() == 1; }));
  EXPECT_TRUE(mAlice.mStorage->Taken().empty());
}

// Takes stored Sequences from alice to bob by hand. Those with the same offline id must end up in
// one input channel, to which each service is connected on its first packet.
TEST_F(PacketChannel, SequencesOfOneOfflineIdBuildOneOfflineChannel) {
  // Alice's channel stores its packets offline; bob receives them later
  // from the hub as parsed Sequences.
  ScriptBob(NS_ERROR_ABORT);
  nsCOMPtr<ovIPacketOutputChannel> channel;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_OK);
  ASSERT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);
  ASSERT_TRUE(WaitFor([&] {
    nsCOMPtr<ovIPeerIdentification> peer;
    return channel->GetPeerIdentification(getter_AddRefs(peer)) == OV_ERROR_NETWORK_TARGETPEEROFFLINE;
  }));
  for (const char* name : {"one", "two"}) ASSERT_EQ(channel->Send(Packet("urn:chat", name), nullptr, OV_PACKET_OFFLINE_ALLOWED), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mAlice.mStorage->Taken().size() == 2; }));

  nsCOMPtr<ChatService> other = new ChatService("urn:other");
  ASSERT_EQ(mBob.mDispatcher->RegisterNamespace(nsCString("urn:other"), other, nullptr, nullptr), NS_OK);
  // ScriptBob had taken over the channel namespace; starting the service registers it again.
  ASSERT_EQ(mBob.mChannels->Start(), NS_OK);  // bob's own service again
  std::vector<nsCOMPtr<ovIXmlPacket>> arriving;
  for (auto& stored : mAlice.mStorage->Taken()) {
    nsCString text;
    // Going through text gives bob fresh packets with none of alice's callbacks or objects
    // attached.
    ASSERT_EQ(stored.mPacket->ToString(text), NS_OK);
    nsCOMPtr<ovIXmlPacket> parsed = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    ASSERT_EQ(parsed->ParseString(text), NS_OK) << text.Storage();
    arriving.push_back(parsed);
  }
  std::string offlineId = Text(arriving[0], "RemoteId");
  // A third Sequence of the same id carries a packet of another service.
  arriving.push_back(Packet(OV_CHANNEL_NAMESPACE, "Sequence", {{"RemoteId", offlineId}}));
  nsCOMPtr<ovIXmlChildList> children;
  ASSERT_EQ(arriving.back()->GetChildren(getter_AddRefs(children)), NS_OK);
  ASSERT_EQ(children->Add(Packet("urn:other", "three")), NS_OK);
  size_t before = mBob.mChannels->InputEntries();
  for (auto& packet : arriving) {
    // There is no session behind an offline delivery, so the sender is null and the channel relies
    // on the identification alone.
    EXPECT_EQ(mBob.mChannels->OnPacketReceived(nullptr, packet, Identity("alice")), NS_OK);
  }
  // Three Sequences with one offline id add a single entry.
  EXPECT_EQ(mBob.mChannels->InputEntries(), before + 1);
  EXPECT_EQ(mBob.mChat->Accepted(), 1u) << "each service connected once per channel";
  EXPECT_EQ(other->Accepted(), 1u);
  // Both services were given the same channel object, not one channel each.
  EXPECT_EQ(mBob.mChat->Channel(0).get(), other->Channel(0).get());
  std::vector<std::string> names;
  for (auto& p : mBob.mChat->mListener->Packets()) names.push_back(NameOf(p) + Text(p, "Id"));
  // The text of the Id is appended to each name, so "one<absent>" means that the packet inside the
  // Sequence reached the listener without an Id.
  EXPECT_EQ(names, (std::vector<std::string>{std::string("one") + kAbsent, std::string("two") + kAbsent}));
  nsCString peer;
  // An offline channel knows its peer without having a session, from the identification that came
  // with the Sequence.
  ASSERT_EQ(mBob.mChat->Channel(0)->GetPeerId(peer), NS_OK);
  EXPECT_EQ(peer.Storage(), "alice");
  EXPECT_EQ(mBob.mOffline->Count(), 1u);
  // The channel listens for the end of the offline delivery. Its status becomes the close status
  // for both services, and the channel then takes itself off the offline client's list.
  mBob.mOffline->Finish(static_cast<nsresult>(3));
  EXPECT_EQ(mBob.mChat->mListener->Closes(), std::vector<nsresult>{static_cast<nsresult>(3)});
  EXPECT_EQ(other->mListener->Closes(), std::vector<nsresult>{static_cast<nsresult>(3)});
  EXPECT_EQ(mBob.mOffline->Count(), 0u);
}

// Offline ids are the sender's own: a Sequence finds and builds channels
// only among its signer's, and a new offline channel counts toward the
// signer's cap like one it connects.
TEST_F(PacketChannel, SequencesBuildChannelsOnlyAmongTheirPeersAndWithinItsCap) {
  // Delivers one Sequence with a single chat packet as if signed by aPeer and returns what bob's
  // service answers.
  auto sequence = [&](const char* aPeer, const std::string& aOfflineId, const char* aName) {
    nsCOMPtr<ovIXmlPacket> packet = Packet(OV_CHANNEL_NAMESPACE, "Sequence", {{"RemoteId", aOfflineId.c_str()}});
    nsCOMPtr<ovIXmlChildList> children;
    EXPECT_EQ(packet->GetChildren(getter_AddRefs(children)), NS_OK);
    EXPECT_EQ(children->Add(Packet("urn:chat", aName)), NS_OK);
    return mBob.mChannels->OnPacketReceived(nullptr, packet, Identity(aPeer));
  };
  // Each new offline id opens a channel, so the loop uses up alice's whole cap.
  for (PRUint32 i = 0; i < OV_PACKET_CHANNEL_PEER_LIMIT; ++i) {
    ASSERT_EQ(sequence("alice", "offline-" + std::to_string(i), "one"), NS_OK) << i;
  }
  EXPECT_EQ(sequence("alice", "offline-past", "one"), OV_ERROR_TOO_MANY_CHANNELS);
  // The cap applies to new channels only: "offline-0" exists already and takes a second packet
  // although alice is at her limit.
  EXPECT_EQ(sequence("alice", "offline-0", "two"), NS_OK) << "an offline channel she has takes more";
  // Neither the refused Sequence nor the second packet for "offline-0" connected the chat service
  // again.
  EXPECT_EQ(mBob.mChat->Accepted(), OV_PACKET_CHANNEL_PEER_LIMIT);
  // Dave's "offline-0" is his own channel, not alice's.
  EXPECT_EQ(sequence("dave", "offline-0", "dave's"), NS_OK);
  ASSERT_EQ(mBob.mChat->Accepted(), OV_PACKET_CHANNEL_PEER_LIMIT + 1);
  nsCString peer;
  // Channels are numbered from 0, so the index equal to the limit is the one after alice's last,
  // which is dave's.
  ASSERT_EQ(mBob.mChat->Channel(OV_PACKET_CHANNEL_PEER_LIMIT)->GetPeerId(peer), NS_OK);
  EXPECT_EQ(peer.Storage(), "dave");
  ASSERT_EQ(mBob.mChat->Channel(0)->GetPeerId(peer), NS_OK);
  EXPECT_EQ(peer.Storage(), "alice");
  // And dave's Close of that id closes his.
  EXPECT_EQ(mBob.mChannels->OnPacketReceived(
                nullptr, Packet(OV_CHANNEL_NAMESPACE, "Close", {{"RemoteId", "offline-0"}, {"Result", "5"}}),
                Identity("dave")),
            NS_OK);
  // A single close shows that alice's channel of the same id was left alone.
  EXPECT_EQ(mBob.mChat->mListener->Closes(), std::vector<nsresult>{static_cast<nsresult>(5)});
}

// Runs the same course twice, with and without keep online: the session closes, one packet goes to
// the storage, bob opens a new session, and a further packet shows whether the channel followed
// him.
TEST_F(PacketChannel, KeepOnlineReconnectsOnThePeersNewSession) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "keep online" : "without keep online");
    nsCOMPtr<ovIPacketOutputChannel> channel = OpenAccepted(keep);
    // Both counts are taken once the channel is up, so in the second pass the messages of the
    // first do not matter.
    size_t connects = mBob.mTap->Of(OV_CHANNEL_NAMESPACE, "Connect").size();
    size_t accepted = mBob.mChat->Accepted();
    // The session goes: the channel is offline, and a packet allowed
    // offline makes the offline id.
    nsCOMPtr<ovISession> old = mAlice.SessionWith("bob");
    ASSERT_EQ(old->Close(), NS_OK);
    ASSERT_TRUE(WaitFor([&] {
      nsCOMPtr<ovIPeerIdentification> peer;
      return channel->GetPeerIdentification(getter_AddRefs(peer)) == OV_ERROR_NETWORK_TARGETPEEROFFLINE;
    }));
    // The storage keeps what it was given, so the second pass has to start from the count the
    // first one left.
    size_t storedBefore = mAlice.mStorage->Taken().size();
    ASSERT_EQ(channel->Send(Packet("urn:chat", "away"), nullptr, OV_PACKET_OFFLINE_ALLOWED), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return mAlice.mStorage->Taken().size() == storedBefore + 1; }));
    std::string offlineId = Text(mAlice.mStorage->Taken().back().mPacket, "RemoteId");
    // Answers the stored packet, so that it is no longer pending when the channel reconnects.
    mAlice.mStorage->Complete(NS_OK);
    // Bob comes back with a session of his own, once he too saw the old one go.
    ASSERT_TRUE(WaitFor([&] {
      nsCOMPtr<ovISession> found;
      return NS_FAILED(mBob.mSessions->FindSession(nsCString("alice"), getter_AddRefs(found)));
    }));
    // Read before bob asks for the session, as the opening may be reported before GetSession
    // returns.
    int opened = mAlice.mTap->mOpened;
    nsCOMPtr<ovISession> fresh;
    ASSERT_EQ(mBob.mSessions->GetSession(nsCString("alice"), getter_AddRefs(fresh)), NS_OK);
    // The tap hears it just before the channel does, in the same event.
    ASSERT_TRUE(WaitFor([&] { return mAlice.mTap->mOpened == opened + 1; }));
    // Lets the event that told the tap finish, so that the channel has heard of the session too
    // before its flags are read.
    gSocketThread->Run([] {});
    auto* out = static_cast<ovPacketOutputChannel*>(channel.get());
    // The channel that keeps online is marked for a new Connect when the session opens; the other
    // one takes no notice of it.
    EXPECT_EQ((out->Flags() & ovPacketOutputChannel::kReconnectPending) != 0, keep);
    nsCOMPtr<StatusLog> status = new StatusLog();
    ASSERT_EQ(channel->Send(Packet("urn:chat", "back"), status, 3), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return status->Count() == 1; }));
    if (keep) {
      EXPECT_EQ(status->Entries()[0].mStatus, NS_OK);
      auto connectsNow = mBob.mTap->Of(OV_CHANNEL_NAMESPACE, "Connect");
      ASSERT_EQ(connectsNow.size(), connects + 1);
      // The new Connect names the offline id under which the earlier packet was stored, so the
      // receiver can tell that both belong to one channel.
      EXPECT_EQ(Text(connectsNow.back(), "OfflineId"), offlineId) << "Connect carries the offline id once it exists";
      EXPECT_EQ(mBob.mChat->Accepted(), accepted + 1) << "the Call was issued again";
      EXPECT_EQ(NameOf(mBob.mChat->mListener->Packets().back()), "back");
    } else {
      // Without keep online the channel stays offline although a session is there. The packet does
      // not allow storage, so it fails, and no Connect is sent.
      EXPECT_EQ(status->Entries()[0].mStatus, OV_ERROR_NETWORK_TARGETPEEROFFLINE);
      EXPECT_EQ(mBob.mTap->Of(OV_CHANNEL_NAMESPACE, "Connect").size(), connects);
    }
    channel->Close(NS_OK);
    fresh->Close();
    // The old session must be gone before the next pass, which otherwise would open its channel on
    // a session that is closing.
    ASSERT_TRUE(WaitFor([&] {
      nsCOMPtr<ovISession> found;
      return NS_FAILED(mAlice.mSessions->FindSession(nsCString("bob"), getter_AddRefs(found)));
    }));
  }
}

// Packets queued for a Connect when the peer's new session takes the
// channel go only after a Connect through that session is accepted: the
// earlier Connect's Accept, late through the earlier session, names an
// input channel the new session does not reach, and the reconnect's one
// Call leads the queued packets.
TEST_F(PacketChannel, PacketsWaitingWhenThePeersNewSessionOpensFollowAConnectThroughIt) {
  nsCOMPtr<ScriptedPeer> peer = ScriptBob(OV_SUCCESS_PACKET_POSTED);  // holds every Connect
  nsCOMPtr<ovIPacketOutputChannel> channel;
  ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_TRUE, getter_AddRefs(channel)), NS_OK);
  ASSERT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);
  for (const char* name : {"a", "b"}) ASSERT_EQ(channel->Send(Packet("urn:chat", name), nullptr, 0), NS_OK);
  ASSERT_TRUE(WaitFor([&] { return peer->Connects().size() == 1; }));
  nsCOMPtr<ovISession> old = mAlice.SessionWith("bob");
  // Bob connects too, beside alice's session (as both sides may at once):
  // alice's service takes his session for bob.
  nsCOMPtr<ovIXmlProtocol> protocol;
  // Asking bob's factory directly makes a second pair of sockets, whose accepting end goes to
  // alice's service. His own service already has a session for alice, so this one is built by
  // hand.
  ASSERT_EQ(mBobFactory->CreateProtocol(mBob.mContext, nsCString("alice"), getter_AddRefs(protocol)), NS_OK);
  nsCOMPtr<ovSession> second = new ovSession();
  second->SetPeerId(nsCString("alice"));
  nsCOMPtr<ovISessionListener> bobsService = do_QueryInterface(mBob.mSessions);
  ASSERT_TRUE(bobsService);
  // Bob's service is made a listener before the session starts, so that it hears the opening and
  // treats the session like one of its own, with tap and dispatcher attached.
  second->AddSessionListener(bobsService);
  nsCOMPtr<ovISession> fresh;
  ASSERT_EQ(second->GetReferent(getter_AddRefs(fresh)), NS_OK);
  ASSERT_EQ(second->InitOutgoing(mBob.mContext, protocol), NS_OK);
  // Packets are waiting, so the channel must connect through the new session at once and not at
  // the next Send.
  ASSERT_TRUE(WaitFor([&] { return peer->Connects().size() == 2; })) << "a Connect without another Send";
  const std::vector<std::string> connects = peer->Connects();

  // The late Accept is handed over as arriving on the old session and repeats the id of the first
  // Connect. It is taken without an error, yet it must not release the queue.
  ASSERT_EQ(mAlice.mChannels->OnPacketReceived(
                old, Packet(OV_CHANNEL_NAMESPACE, "Accept", {{"LocalId", "42"}, {"RemoteId", connects[0]}, {"Version", "2"}}),
                Identity("bob")),
            NS_OK);
  // Anything wrongly released by the late Accept gets a turn on the socket thread before the taps
  // are checked.
  gSocketThread->Run([] {});
  EXPECT_TRUE(mBob.mTap->Of(OV_CHANNEL_NAMESPACE, "Call").empty()) << "nothing follows the stale accept";
  EXPECT_TRUE(mBob.mTap->OfNamespace("urn:chat").empty());

  // Session() is the one that delivered the second Connect, so this Accept comes through the new
  // session and repeats the new id.
  ASSERT_EQ(peer->Session()->SendPacket(
                Packet(OV_CHANNEL_NAMESPACE, "Accept", {{"LocalId", "43"}, {"RemoteId", connects[1]}, {"Version", "2"}}),
                nullptr, 0),
            NS_OK);
  ASSERT_TRUE(WaitFor([&] { return mBob.mTap->OfNamespace("urn:chat").size() == 2; }));
  std::vector<std::string> order;
  for (auto& p : mBob.mTap->All()) {
    // Connects are left out, as there were two of them. The Call is written with its RemoteId and
    // namespace and packets with their Id, so one list shows both the order and that all of them
    // carry 43 and not 42.
    if (NameOf(p) == "Connect") continue;
    order.push_back(NameOf(p) + "@" + (NameOf(p) == "Call" ? Text(p, "RemoteId") + "/" + Text(p, "Namespace")
                                                            : Text(p, "Id")));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Call@43/urn:chat", "a@43", "b@43"}));
  // The channel is closed before its sessions, so that losing them does not make it connect again.
  channel->Close(NS_OK);
  fresh->Close();
  old->Close();
  ASSERT_TRUE(WaitFor([&] {
    nsCOMPtr<ovISession> found;
    return NS_FAILED(mAlice.mSessions->FindSession(nsCString("bob"), getter_AddRefs(found)));
  }));
}

}  // namespace

namespace {

// Channels that end with their session leave no key behind once the next
// Connect or OpenChannel comes: the tables do not grow with every channel
// a peer ever opened.
TEST_F(PacketChannel, KeysOfChannelsThatAreGoneAreSweptByTheNextConnect) {
  // Three rounds open a channel and lose it with its session. If the dead keys stayed, the second
  // round would find 2 entries where 1 is expected.
  for (int round = 0; round < 3; ++round) {
    nsCOMPtr<ovIPacketOutputChannel> channel = OpenAccepted();
    EXPECT_EQ(mBob.mChannels->InputEntries(), 1u) << round;
    EXPECT_EQ(mAlice.mChannels->AcceptEntries(), 1u) << round;
    nsCOMPtr<ovISession> session = mAlice.SessionWith("bob");
    ASSERT_EQ(session->Close(), NS_OK);
    // The shared listener gathers one close per round, so round 0 waits for 1 and round 2 for 3.
    ASSERT_TRUE(WaitFor([&] { return mBob.mChat->mListener->Closes().size() == size_t(round + 1); }));
    // The last strong references go at this point, on bob's side and then on alice's, so the keys
    // lead nowhere when the next round comes to sweep them.
    mBob.mChat->Forget();
    channel = nullptr;
    // The next OpenChannel has to start on a new session, so the old one must have left alice's
    // table.
    ASSERT_TRUE(WaitFor([&] {
      nsCOMPtr<ovISession> found;
      return NS_FAILED(mAlice.mSessions->FindSession(nsCString("bob"), getter_AddRefs(found)));
    }));
  }
}

}  // namespace

namespace {

// A peer that acknowledges the Connect but never accepts: the queued
// packets hold their callbacks, which must not hold the channel, and each
// ends with a status when the users let go.
TEST_F(PacketChannel, AChannelReleasedWithPacketsQueuedGoesAwayAndEndsThemAborted) {
  // NS_OK acknowledges the Connect, so delivery is complete, but no Accept follows and the packets
  // stay queued.
  nsCOMPtr<ScriptedPeer> peer = ScriptBob(NS_OK);
  nsCOMPtr<StatusLog> status = new StatusLog();
  nsCOMPtr<nsIWeakReference> weak;
  {
    nsCOMPtr<ovIPacketOutputChannel> channel;
    ASSERT_EQ(mAlice.mChannels->OpenChannel(nsCString("bob"), PR_FALSE, getter_AddRefs(channel)), NS_OK);
    ASSERT_EQ(channel->Call(nsCString("urn:chat")), NS_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(channel->Send(Packet("urn:chat", "m"), status, 3), NS_OK);
    ASSERT_TRUE(WaitFor([&] { return peer->Connects().size() == 1; }));
    // The block ends after this, which drops the test's only reference to the channel while its
    // packets are still waiting.
    weak = do_GetWeakReference(channel);
  }
  ASSERT_TRUE(WaitFor([&] {
    nsCOMPtr<ovIPacketOutputChannel> alive = do_QueryReferent(weak);
    return !alive;
  })) << "the Connect's acknowledgement came, and nothing else holds the channel";
  // The weak reference lets go as the last release starts; the destructor
  // that ends the queue runs on the releasing thread after it.
  ASSERT_TRUE(WaitFor([&] { return status->Entries().size() >= 3; }));
  auto entries = status->Entries();
  // The Call was queued along with the three packets, but it has no status listener of the test's,
  // so exactly three statuses come.
  ASSERT_EQ(entries.size(), 3u);
  for (auto& entry : entries) EXPECT_EQ(entry.mStatus, NS_ERROR_ABORT);
  // Ending the queue must not send it: none of the packets reached bob.
  EXPECT_TRUE(mBob.mTap->OfNamespace("urn:chat").empty());
}

}  // namespace
