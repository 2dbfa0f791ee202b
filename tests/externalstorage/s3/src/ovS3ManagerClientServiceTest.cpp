// The S3 manager client against a scripted manager: a session with the
// offline-storage identity records what the client sends and the test
// answers as the manager would. The store is real (SQLite in the test
// profile), as are the Peer adapter, the sources and their keys (NSS).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ContextDouble.h"
#include "ExternalStorageStore.h"
#include "PeerStoreFixture.h"
#include "ResourceTestSupport.h"
#include "S3ClientDoubles.h"
#include "ScriptedSessions.h"
#include "externalstorage/s3/src/ovS3ManagerClientService.h"
#include "externalstorage/s3/src/ovS3Token.h"
#include "externalstorage/src/ovExternalStorageUploadersQueue.h"
#include "file/src/ovFileCreationContext.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsILocalFile.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovExternalStorageErrors.h"
#include "ovIFileAdapter.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIS3ManagerClientService.h"
#include "ovISessionService.h"
#include "ovISymetricKey.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "prthread.h"

// Drives one client service through its public calls and checks what leaves it on the manager
// session, what is put in offline storage and what its listeners hear. A test asks for a token,
// reads the SourceURI out of the packet just sent and feeds back an answer carrying the same
// SourceURI, which is how the service finds the waiting request. Each test gets a new service,
// context and sessions, but the store, the three peers and the hand-moved clock are shared and
// keep what earlier tests left in them. Tests therefore make their own files and move the clock by
// relative steps. Most answers are delivered by a direct call, so their effects can be checked as
// soon as it returns; the dispatcher and real-queue tests have to wait.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using peertest::PeerStore;
using namespace extstoragetest;
using namespace s3test;

// Suites open the store, but it is released here, once, after the last test of the program. Google
// Test tears environments down in the reverse order of their registration, so moving the
// registration below changes what is still alive when the store goes.
struct StoreRelease : ::testing::Environment {
  void TearDown() override { ReleaseStoreAndNss(); }
};
::testing::Environment* const sStoreRelease = ::testing::AddGlobalTestEnvironment(new StoreRelease);

// Two namespaces split the traffic: answers built by the fixture's Answer use this one, while the
// ExternalSource packets that carry keys between peers use kPeer.
const char kServer[] = "urn:Ovelandi:ExternalStorage.S3.Server.Service";
const char kPeer[] = "urn:Ovelandi:ExternalStorage.S3.Peer.Service";
const char kBob[] = "bob@users.test";
const char kCarol[] = "carol@users.test";
const char kDave[] = "dave@users.test";
// Two hashes that merely have to differ: a source belongs to one content of a file, and tests
// switch from one to the other to stand for changed content.
const char kHashA[] = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
const char kHashB[] = "BBBBBBBBBBBBBBBBBBBBBBBBBBB=";

// Moved by hand; the client's time-out reads it.
std::atomic<long long> sSeconds{0};
// Fixed once at start-up, so the service's time moves with sSeconds alone and not with the wall
// clock. The offset is atomic because the race test reads the clock from other threads, and no
// test sets it back.
const auto sEpoch = std::chrono::steady_clock::now();
std::chrono::steady_clock::time_point TestClock() { return sEpoch + std::chrono::seconds(sSeconds.load()); }

// Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value. If the
// instance can't be made the result is null, which the service would take as a packet without a
// sender.
nsCOMPtr<ovIPeerIdentification> Peer(const char* aPeerId) {
  nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  EXPECT_TRUE(peer);
  if (peer) {
    EXPECT_EQ(peer->SetPeerId(nsCString(aPeerId)), NS_OK);
  }
  return peer;
}

std::string Field(ovIXmlPacket* aPacket, const char* aName) {
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString value;
  if (!getter || NS_FAILED(getter->Init(aPacket)) || NS_FAILED(getter->GetPropertyAsString(nsCString(aName), value)))
    return "<none>";
  return value.get();
}

std::string Name(ovIXmlPacket* aPacket) {
  nsCString name;
  EXPECT_EQ(aPacket->GetName(name), NS_OK);
  return name.get();
}

// Accepts exactly 40 characters, each a digit or a lower-case letter from a to f. Forty capital
// A's have the right length and are still refused, the same form the service demands of a received
// SourceURI.
bool IsObjectId(const std::string& aText) {
  if (aText.size() != 40) return false;
  for (char c : aText)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// An aggregate, so a packet's content can be written as a braced list: {"Size", "10"} is a string
// element and {"Granted", "false", true} a boolean one. Leaving out the third member sends the
// text "false" as a string rather than as a boolean.
struct Element {
  std::string name, value;
  bool flag = false;  // a boolean: value is "true" or "false"
};

// Builds a packet through the property setter. For a boolean element anything other than the exact
// text "true" is written as false, so a misspelt value does not fail here but turns into a
// refusal.
nsCOMPtr<ovIXmlPacket> Packet(const char* aNamespace, const char* aName, const std::vector<Element>& aElements) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString(aName)), NS_OK);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  EXPECT_EQ(setter->Init(packet), NS_OK);
  for (const Element& e : aElements) {
    if (e.flag) {
      EXPECT_EQ(setter->SetPropertyAsBool(nsCString(e.name.c_str()), e.value == "true"), NS_OK);
    } else {
      EXPECT_EQ(setter->SetPropertyAsString(nsCString(e.name.c_str()), nsCString(e.value.c_str())), NS_OK);
    }
  }
  return packet;
}

std::string Id(ovIResource* aResource) {
  nsCString id;
  EXPECT_EQ(aResource->GetId(id), NS_OK);
  return id.get();
}

// Values sit on the resource's metadata and are added, not replaced, which is how a file comes to
// have several Share values. The ASSERTs end this helper only; the calling test goes on after a
// failure.
void AddValue(ovIResource* aResource, const char* aName, const std::string& aValue) {
  nsCOMPtr<ovIResource> metadata;
  ASSERT_EQ(aResource->GetMetadata(getter_AddRefs(metadata)), NS_OK);
  ASSERT_EQ(PeerStore::Source()->AddValue(metadata, nsCString(aName), nsCString(aValue.c_str())), NS_OK);
}

// An object id no earlier run of the test used: the store outlives a
// repeated run.
std::string FreshObjectId() {
  // The count tells apart two ids made within one clock tick. Thirty-two padded hex digits of time
  // and eight of the count make the 40 characters an object id needs, the first call ending in
  // 00000001, and 48 bytes hold them with the terminator.
  static unsigned sCount = 0;
  char text[48];
  snprintf(text, sizeof text, "%032llx%08x",
           static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()), ++sCount);
  return text;
}

// The line of aLog that holds aText, for a failure's message.
std::string LineHolding(const std::string& aLog, const std::string& aText) {
  // In "a\nbc\nd" a search for "c" hits index 3, with newlines at 1 and 4, so two characters from
  // index 2 are returned: "bc". On the first line no newline precedes the match and start is npos;
  // end - start - 1 then wraps round to end, which is the right length. On the last line npos as
  // the length takes the rest.
  const size_t at = aLog.find(aText);
  if (at == std::string::npos) return "";
  const size_t start = aLog.rfind('\n', at), end = aLog.find('\n', at);
  return aLog.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1);
}

// Until aDone holds, or 60 s.
template <typename Pred>
bool WaitUntil(Pred aDone) {
  // Measured on the real clock, not on TestClock, since it waits for another thread to do its
  // work. Moving sSeconds neither shortens nor lengthens it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class S3ManagerClientTest : public ::testing::Test {
 protected:
  // Runs before the first test of the suite. The peers are stored before the adapter loads its
  // cache, so that the cache can hold them.
  static void SetUpTestSuite() {
    OpenStoreAndNss();
    if (sBob) return;
    // Bob is stored with a name, carol and dave with an empty one. The tests below rely on that
    // difference: carol and dave are named as recipients and are sent keys, bob is not.
    sBob = PeerStore::StorePeer(kBob, "Bob", "bob@example.test");
    sCarol = PeerStore::StorePeer(kCarol, "", "carol@example.test");
    sDave = PeerStore::StorePeer(kDave, "", "dave@example.test");
    nsCOMPtr<ovIPeerAdapter> adapter = do_GetService(OV_PEERADAPTER_CONTRACTID);
    ASSERT_TRUE(adapter);
    ASSERT_EQ(adapter->LoadCache(), NS_OK);
  }
  static void TearDownTestSuite() {
    // These statics would otherwise live until the program's static destruction, after the
    // environment above has already released the store and NSS they depend on.
    sBob = sCarol = sDave = nullptr;
  }

  // The context must offer the session service and the packet storage before Init is called. The
  // null Init comes first on the same object on purpose: a refused Init has to leave the service
  // able to take a proper one. Start is not called, so a test that needs the dispatcher registers
  // one and starts the service itself.
  void SetUp() override {
    mSessions = new peertest::ScriptedSessionService();
    mContext = new sessiontest::ContextDouble(ovtest::MainQueue());
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mSessions)),
              NS_OK);
    mStorage = new StorageDouble();
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovIOfflinePacketStorage),
                                          static_cast<ovIOfflinePacketStorage*>(mStorage)),
              NS_OK);
    mService = new ovS3ManagerClientService(&TestClock);
    EXPECT_EQ(mService->Init(nullptr), NS_ERROR_INVALID_ARG);
    ASSERT_EQ(mService->Init(mContext), NS_OK);
    mHub = mSessions->Session(OV_OFFLINE_HUB_IDENTITY);
  }
  // The sent packets hold the client as their send callback, and the
  // client holds the context that holds the sessions.
  void TearDown() override {
    mHub = nullptr;
    // Dropping the recorded packets breaks the ring of references described above; otherwise each
    // test's service would stay alive.
    mSessions->Clear();
  }

  // The last packet the client sent the manager.
  nsCOMPtr<ovIXmlPacket> LastSent() {
    // Returns null after a recorded failure when nothing was sent, so a test that goes on to use
    // the packet should check it first. Every packet looked at through here must also have been
    // sent with the same flags.
    std::vector<peertest::ScriptedSession::Sent> sent = mHub->SentPackets();
    EXPECT_FALSE(sent.empty());
    if (sent.empty()) return nullptr;
    EXPECT_EQ(sent.back().mFlags, 3u);
    return sent.back().mPacket;
  }
  // Passing null for aFrom delivers the packet with no sender at all, which differs from a wrong
  // sender. The call goes straight into the service on the calling thread, past the dispatcher, so
  // a listener has been told by the time it returns.
  nsresult Answer(const char* aName, const std::vector<Element>& aElements, const char* aFrom = OV_OFFLINE_HUB_IDENTITY) {
    return mService->OnPacketReceived(mHub, Packet(kServer, aName, aElements), aFrom ? Peer(aFrom) : nullptr);
  }
  // Share holds the peers' resource ids, not their addresses; the service has to look each peer up
  // to learn what to write as RecipientN.
  nsCOMPtr<ovIResource> Message(const std::vector<ovIResource*>& aRecipients) {
    nsCOMPtr<ovIResource> message = PeerStore::Make("Message");
    EXPECT_EQ(PeerStore::Source()->Persist(message), NS_OK);
    for (ovIResource* peer : aRecipients) AddValue(message, "Share", Id(peer));
    return message;
  }

  static inline nsCOMPtr<ovIResource> sBob, sCarol, sDave;
  nsCOMPtr<peertest::ScriptedSessionService> mSessions;
  nsCOMPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<StorageDouble> mStorage;
  nsRefPtr<ovS3ManagerClientService> mService;
  nsCOMPtr<peertest::ScriptedSession> mHub;
};

// Asks four times for the same file and message, each time with another answer. Every round must
// send the same SourceURI, give the listener one more call and leave nothing pending, since a
// request left waiting would make the next round's call fail.
TEST_F(S3ManagerClientTest, AnUploadRequestNamesTheObjectAndTheTokenTableAnswersIt) {
  nsCOMPtr<ovIResource> file = StoreFile(kHashA, 1000);
  nsCOMPtr<ovIResource> message = Message({sBob, sCarol});
  nsCOMPtr<Listener> listener = new Listener();
  std::string uri;
  struct Case {
    const char* name;
    std::vector<Element> answer;  // after SourceURI
    nsresult status;
    bool token;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Headers are read by index until the first missing name: with 0, 1 and 3 present, reading stops
  // at 2 and X-Never is not taken. A name without its value spoils the whole answer, so the
  // listener gets an error and no token. An object that is already uploaded still yields a token,
  // because the caller needs the source it carries.
  const Case cases[] = {
      {"not granted", {{"Granted", "false", true}}, OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, false, {}},
      {"already uploaded", {{"Granted", "true", true}, {"Uploaded", "true", true}}, OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED,
       true, {}},
      {"granted, headers 0 and 1 but not 2",
       {{"Granted", "true", true},
        {"Uploaded", "false", true},
        {"ServiceURL", "127.0.0.1:4568"},
        {"Location", "/ovelandi/object"},
        {"HeaderName0", "x-amz-date"},
        {"HeaderValue0", "Tue, 29 Dec 2026 10:00:00 GMT"},
        {"HeaderName1", "Authorization"},
        {"HeaderValue1", "AWS S3RVER:c2lnbmF0dXJl"},
        {"HeaderName3", "X-Never"},
        {"HeaderValue3", "read"}},
       NS_OK,
       true,
       {{"x-amz-date", "Tue, 29 Dec 2026 10:00:00 GMT"}, {"Authorization", "AWS S3RVER:c2lnbmF0dXJl"}}},
      {"a header name without its value",
       {{"Granted", "true", true},
        {"Uploaded", "false", true},
        {"ServiceURL", "127.0.0.1:4568"},
        {"Location", "/ovelandi/object"},
        {"HeaderName0", "Authorization"}},
       NS_ERROR_INVALID_ARG,
       false,
       {}},
  };
  // The listener is shared by all rounds and keeps its calls, so the expected total rises by one
  // each time. A second call for one answer would show up at once.
  size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mService->getUploadToken(file, message, listener), NS_OK);
    nsCOMPtr<ovIXmlPacket> request = LastSent();
    ASSERT_TRUE(request);
    EXPECT_EQ(Name(request), "UploadRequest");
    // Empty in the first round only, where the id is learnt; the later rounds, and the final
    // request to bob alone, are compared with it.
    if (uri.empty()) uri = Field(request, "SourceURI");
    EXPECT_TRUE(IsObjectId(uri)) << uri;
    EXPECT_EQ(Field(request, "SourceURI"), uri) << "one source for one content";
    EXPECT_EQ(Field(request, "Size"), "1000");
    EXPECT_EQ(Field(request, "ResourceType"), "File");
    EXPECT_EQ(Field(request, "MimeType"), "application/pdf");
    // Bob comes first in the message but is not listed, and carol still gets index 0: the indices
    // count the recipients that are named, not the shares.
    EXPECT_EQ(Field(request, "Recipient0"), kCarol);
    EXPECT_EQ(Field(request, "Recipient1"), "<none>");
    EXPECT_EQ(mService->PendingCount(), 1u);

    // The id is known only once the request has gone out, so it is put in front of the case's own
    // elements here.
    std::vector<Element> answer{{"SourceURI", uri}};
    answer.insert(answer.end(), c.answer.begin(), c.answer.end());
    ASSERT_EQ(Answer("UploadResponse", answer), NS_OK);
    std::vector<Listener::Call> heard = listener->Calls();
    ASSERT_EQ(heard.size(), ++calls);
    EXPECT_EQ(heard.back().mLabel, "ovIS3ManagerClientService.getUploadToken");
    EXPECT_EQ(heard.back().mStatus, c.status);
    EXPECT_EQ(mService->PendingCount(), 0u);
    ASSERT_EQ(bool(heard.back().mSubject), c.token);
    // Leaves the round before the cast below. That cast is unchecked and the subject is null when
    // no token was made.
    if (!c.token) continue;
    auto* token = static_cast<ovS3Token*>(heard.back().mSubject.get());
    ASSERT_TRUE(token->GetSource());
    nsCString sourceUri;
    ASSERT_EQ(token->GetSource()->GetUri(sourceUri), NS_OK);
    EXPECT_EQ(std::string(sourceUri.get()), uri) << "the source id is kept";
    std::vector<std::pair<std::string, std::string>> headers;
    for (PRUint32 i = 0; i < token->GetHeaderCount(); ++i) {
      nsCString name, value;
      ASSERT_EQ(token->GetHeader(i, name, value), NS_OK);
      headers.emplace_back(name.get(), value.get());
    }
    EXPECT_EQ(headers, c.headers);
    if (c.status == OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED) {
      // With the object already in place there is nothing to send, so the token names no place to
      // send it to.
      EXPECT_TRUE(token->ServiceUrl().IsEmpty());
      EXPECT_TRUE(token->Location().IsEmpty());
    } else {
      EXPECT_STREQ(token->RequestUrl().get(), "http://127.0.0.1:4568/ovelandi/object");
    }
  }
  // Four requests for one unchanged content made a single stored source, including those refused
  // and the one that ended in an error.
  EXPECT_EQ(StoredSourceCount(file), 1);
  // Another share of the same file, to a contact with the product only:
  // the same object, and no recipient is named.
  ASSERT_EQ(mService->getUploadToken(file, Message({sBob}), listener), NS_OK);
  EXPECT_EQ(Field(LastSent(), "SourceURI"), uri);
  EXPECT_EQ(Field(LastSent(), "Recipient0"), "<none>");
  EXPECT_EQ(StoredSourceCount(file), 1);
}

// Follows one download request through everything that must not end it, then through the three
// ways it can end here: the manager refuses the packet, the send itself fails, and a proper answer
// arrives.
TEST_F(S3ManagerClientTest, OneRequestPerKeyAndOnlyTheManagerAnswersIt) {
  nsCOMPtr<ovIResource> file = StoreFile(kHashA, 10);
  nsCOMPtr<ovIExternalSource> source;
  ASSERT_EQ(mService->CreateExternalSource(file, getter_AddRefs(source)), NS_OK);
  nsCString uri;
  ASSERT_EQ(source->GetUri(uri), NS_OK);
  nsCOMPtr<Listener> first = new Listener(), second = new Listener();
  ASSERT_EQ(mService->getDownloadToken(source, first), NS_OK);
  // A second request for a key that is still waiting is refused at once. Nothing more is sent, and
  // the second listener is not attached to the first request.
  EXPECT_EQ(mService->getDownloadToken(source, second), NS_ERROR_UNEXPECTED);
  ASSERT_EQ(mHub->SentCount(), 1u);
  nsCOMPtr<ovIXmlPacket> request = LastSent();
  EXPECT_EQ(Name(request), "DownloadRequest");
  EXPECT_EQ(Field(request, "SourceURI"), uri.get());

  // The answer says Granted false, so where it is accepted the request ends with the not-granted
  // status and no token.
  const std::vector<Element> granted{{"SourceURI", uri.get()}, {"Granted", "false", true}};
  // Three kinds of outcome. A missing or wrong sender is refused as not authorised even though the
  // content would match. From the manager, an unknown name or a missing SourceURI is an error. A
  // well-formed answer that matches no waiting request is dropped with NS_OK; the UploadResponse
  // row shows that the kind of request is part of the key, since its SourceURI is the right one.
  struct Case {
    const char* name;
    const char* packet;
    const char* from;  // null: no sender
    std::vector<Element> elements;
    nsresult result;
  } const cases[] = {
      {"no sender", "DownloadResponse", nullptr, granted, OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"a peer, not the manager", "DownloadResponse", kBob, granted, OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"an unknown packet", "DownloadAnswer", OV_OFFLINE_HUB_IDENTITY, granted, OV_ERROR_UNKNOWN_PACKET},
      {"the other kind's answer", "UploadResponse", OV_OFFLINE_HUB_IDENTITY, granted, NS_OK},
      {"another object", "DownloadResponse", OV_OFFLINE_HUB_IDENTITY,
       {{"SourceURI", std::string(40, 'e')}, {"Granted", "false", true}}, NS_OK},
      {"no SourceURI", "DownloadResponse", OV_OFFLINE_HUB_IDENTITY, {{"Granted", "false", true}},
       NS_ERROR_NOT_AVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answer(c.packet, c.elements, c.from), c.result);
    EXPECT_TRUE(first->Calls().empty());
    EXPECT_EQ(mService->PendingCount(), 1u);
  }
  EXPECT_TRUE(second->Calls().empty());

  // The manager refuses the packet: the request ends with why, and the key
  // is free again.
  mHub->Answer(0, NS_ERROR_INVALID_ARG);
  // The report for packet 0 reaches the service through the send callback, not through
  // OnPacketReceived, and ends the request just as an answer would.
  ASSERT_EQ(first->Calls().size(), 1u);
  EXPECT_EQ(first->Calls()[0].mStatus, NS_ERROR_INVALID_ARG);
  EXPECT_EQ(first->Calls()[0].mLabel, "ovIS3ManagerClientService.getDownloadToken");
  EXPECT_FALSE(first->Calls()[0].mSubject);
  EXPECT_EQ(mService->PendingCount(), 0u);
  // A send that fails at once leaves nothing waiting either.
  mHub->mRefuse = NS_ERROR_NOT_CONNECTED;
  // The error comes back from the call itself. The count taken for this listener further down
  // shows that it is not told a second time through the callback.
  EXPECT_EQ(mService->getDownloadToken(source, second), NS_ERROR_NOT_CONNECTED);
  EXPECT_EQ(mService->PendingCount(), 0u);
  mHub->mRefuse = NS_OK;
  ASSERT_EQ(mService->getDownloadToken(source, second), NS_OK);
  ASSERT_EQ(Answer("DownloadResponse", granted), NS_OK);
  // One call in all: neither the refused duplicate nor the failed send reached this listener,
  // although both were made with it.
  ASSERT_EQ(second->Calls().size(), 1u);
  EXPECT_EQ(second->Calls()[0].mStatus, OV_SUCCESS_EXTSTORAGE_NOT_GRANTED);
  EXPECT_FALSE(second->Calls()[0].mSubject);
  // A late success report of a request already answered changes nothing.
  mHub->Answer(mHub->SentCount() - 1, NS_OK);
  // The request was removed when its answer came, so the report finds nothing to end.
  EXPECT_EQ(second->Calls().size(), 1u);
}

// Counted from the first request: at 119 s it still waits, at exactly 120 s it is expired. The
// download and the repeated upload are asked at 120 s. The upload is answered, so at 240 s the
// download is the one left to time out.
TEST_F(S3ManagerClientTest, AManagerThatNeverAnswersEndsTheRequestAfter120Seconds) {
  nsCOMPtr<ovIResource> file = StoreFile(kHashA, 10);
  nsCOMPtr<ovIResource> message = Message({sCarol});
  nsCOMPtr<Listener> silent = new Listener(), other = new Listener(), again = new Listener();
  ASSERT_EQ(mService->getUploadToken(file, message, silent), NS_OK);
  const std::string uri = Field(LastSent(), "SourceURI");
  nsCOMPtr<ovIExternalSource> otherSource;
  ASSERT_EQ(mService->CreateExternalSource(StoreFile(kHashB, 5), getter_AddRefs(otherSource)), NS_OK);

  sSeconds += 119;
  // One second short of the limit, so the sweep must leave the request alone. The refused repeat
  // that follows must not restart its time either, or it would not be expired one second later.
  mService->ExpireRequests();
  EXPECT_TRUE(silent->Calls().empty());
  EXPECT_EQ(mService->getUploadToken(file, message, again), NS_ERROR_UNEXPECTED) << "still waiting";
  sSeconds += 1;
  // The next request of any kind finds the expired one.
  ASSERT_EQ(mService->getDownloadToken(otherSource, other), NS_OK);
  // The clock alone ends nothing; the sweep made by the new request does. It tells the old
  // listener before getDownloadToken returns.
  ASSERT_EQ(silent->Calls().size(), 1u);
  EXPECT_EQ(silent->Calls()[0].mStatus, NS_ERROR_NET_TIMEOUT);
  EXPECT_EQ(silent->Calls()[0].mLabel, "ovIS3ManagerClientService.getUploadToken");
  EXPECT_FALSE(silent->Calls()[0].mSubject);
  // What remains is the download just asked for, which must not fall to the sweep that ended the
  // upload.
  EXPECT_EQ(mService->PendingCount(), 1u);
  // The file's key is free again, and a late answer to the first request
  // goes to the new one.
  ASSERT_EQ(mService->getUploadToken(file, message, again), NS_OK);
  // The content is unchanged, so the new request carries the same id as the expired one. An answer
  // holds nothing else to tell them apart by, which is why a late one ends the newer request.
  EXPECT_EQ(Field(LastSent(), "SourceURI"), uri);
  ASSERT_EQ(Answer("UploadResponse", {{"SourceURI", uri}, {"Granted", "false", true}}), NS_OK);
  ASSERT_EQ(again->Calls().size(), 1u);
  EXPECT_EQ(again->Calls()[0].mStatus, OV_SUCCESS_EXTSTORAGE_NOT_GRANTED);
  // Still the one time-out from before: an expired request has left the table and can't be
  // answered later.
  EXPECT_EQ(silent->Calls().size(), 1u);
  // The timer's own pass ends what is left.
  sSeconds += 120;
  EXPECT_EQ(mService->OnTimer("S3RequestExpiry", nullptr), NS_OK);
  ASSERT_EQ(other->Calls().size(), 1u);
  EXPECT_EQ(other->Calls()[0].mStatus, NS_ERROR_NET_TIMEOUT);
  EXPECT_EQ(other->Calls()[0].mLabel, "ovIS3ManagerClientService.getDownloadToken");
  EXPECT_EQ(mService->PendingCount(), 0u);
}

// Reusing a source for the same content keeps one object per content, while reusing its key or IV
// for other content would encrypt two texts alike. Asking twice with each hash checks both sides.
TEST_F(S3ManagerClientTest, AChangedFileGetsANewObjectKeyAndIv) {
  nsCOMPtr<ovIResource> file = StoreFile(kHashA, 10);
  nsCOMPtr<ovIResource> message = Message({sCarol});
  nsCOMPtr<Listener> listener = new Listener();
  // Each request is answered before the next one is made. Without that the second call would still
  // find its key waiting and be refused.
  auto ask = [&]() {
    EXPECT_EQ(mService->getUploadToken(file, message, listener), NS_OK);
    const std::string uri = Field(LastSent(), "SourceURI");
    EXPECT_EQ(Answer("UploadResponse", {{"SourceURI", uri}, {"Granted", "false", true}}), NS_OK);
    return uri;
  };
  const std::string before = ask();
  EXPECT_EQ(ask(), before);
  // Changing the property is enough; the service decides by the file's hash at the time of the
  // request, not by anything it remembers of the file.
  ASSERT_EQ(file->SetProperty(nsCString("Hash"), nsCString(kHashB)), NS_OK);
  const std::string after = ask();
  EXPECT_TRUE(IsObjectId(after));
  EXPECT_NE(after, before);
  EXPECT_EQ(ask(), after) << "the new content keeps its new source";
  // The old source stays beside the new one, since objects uploaded earlier still need their key.
  // Nothing here relies on the order of the two.
  const std::vector<SourceText> sources = Find(file, "s3");
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_NE(sources[0].mUri, sources[1].mUri);
  EXPECT_NE(sources[0].mKey, sources[1].mKey);
  EXPECT_NE(sources[0].mIv, sources[1].mIv);
  // Each of the four requests told the listener exactly once.
  EXPECT_EQ(listener->Calls().size(), 4u);
}

// An upload's end has two separate effects: a notification on the manager session, and one key
// packet for each e-mail recipient in offline storage. The cases run over the same file and source
// and tell which result causes which effect.
TEST_F(S3ManagerClientTest, AFinishedUploadTellsTheManagerAndEveryEmailRecipientOfTheFile) {
  nsCOMPtr<QueueDouble> queue = new QueueDouble();
  ASSERT_EQ(restest::RegisterDouble(OV_EXTERNALSTORAGEUPLOADERSQUEUE_CONTRACTID,
                                    static_cast<ovIExternalStorageUploadersQueue*>(queue)),
            NS_OK);
  nsCOMPtr<ovIResource> file = StoreFile(kHashA, 10);
  // Two shares of the file: bob and carol, then carol again and dave.
  for (ovIResource* peer : {sBob.get(), sCarol.get(), sCarol.get(), sDave.get()}) AddValue(file, "Share", Id(peer));
  nsCOMPtr<ovIExternalSource> source;
  ASSERT_EQ(mService->CreateExternalSource(file, getter_AddRefs(source)), NS_OK);
  // The source's id, key and IV as text, taken before any upload ends, so the packets can be
  // compared with what the store holds.
  const SourceText made = Text(source);

  // The manager is told only when this client did the upload; if the object was there already, it
  // knows. The recipients need the key in both cases. NOT_GRANTED, though named a success, sends
  // neither, so a plain success check would not do, and NS_OK without a source has nothing to
  // send.
  struct Case {
    const char* name;
    nsresult result;
    bool withSource;
    bool notified;   // UploadNotification
    bool keysSent;   // ExternalSource to carol and dave
  } const cases[] = {
      {"uploaded", NS_OK, true, true, true},
      {"already uploaded", OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED, true, false, true},
      {"not granted", OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, true, false, false},
      {"refused by the store", OV_ERROR_HTTP_STATUS(403), true, false, false},
      {"stopped", OV_ERROR_EXTSTORAGE_STOPPED, true, false, false},
      {"no source recorded", NS_OK, false, false, false},
  };
  int removed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both records grow over all cases, so each case is judged by the difference.
    const size_t sentBefore = mHub->SentCount(), storedBefore = mStorage->Packets().size();
    nsCOMPtr<ovIExternalStorageUploader> uploader = new UploaderDouble(file, c.withSource ? source.get() : nullptr);
    EXPECT_EQ(mService->OnUploadFinished(uploader, c.result), NS_OK);
    // The uploader is taken off the queue once in every case, failures and the missing source
    // included, and OnUploadFinished itself still returns NS_OK.
    EXPECT_EQ(queue->Removed(), ++removed);
    ASSERT_EQ(mHub->SentCount(), sentBefore + (c.notified ? 1 : 0));
    if (c.notified) {
      EXPECT_EQ(Name(LastSent()), "UploadNotification");
      EXPECT_EQ(Field(LastSent(), "SourceURI"), made.mUri);
    }
    std::vector<StorageDouble::Stored> stored = mStorage->Packets();
    // The file has four Share values but yields two packets: bob is left out, and carol, who
    // stands there twice, is written to once.
    ASSERT_EQ(stored.size(), storedBefore + (c.keysSent ? 2 : 0));
    if (!c.keysSent) continue;
    std::vector<std::string> to;
    for (size_t i = storedBefore; i < stored.size(); ++i) {
      ovIXmlPacket* packet = stored[i].mPacket;
      to.push_back(stored[i].mPeer);
      nsCString ns;
      ASSERT_EQ(packet->GetNamespace(ns), NS_OK);
      EXPECT_STREQ(ns.get(), kPeer);
      EXPECT_EQ(Name(packet), "ExternalSource");
      EXPECT_EQ(Field(packet, "SourceURI"), made.mUri);
      EXPECT_EQ(Field(packet, "FileId"), Id(file));
      EXPECT_EQ(Field(packet, "Type"), "s3");
      EXPECT_EQ(Field(packet, "SymKey"), made.mKey);
      EXPECT_EQ(Field(packet, "InitialVector"), made.mIv);
    }
    // Recipients come in the order in which they first appear among the shares.
    EXPECT_EQ(to, (std::vector<std::string>{kCarol, kDave}));
  }
}

// The manager hears of a download only on NS_OK. Other results send nothing, yet
// OnDownloadFinished returns NS_OK for them too, so the absence shows only in the packet count.
TEST_F(S3ManagerClientTest, OnlyACompletedDownloadIsReported) {
  nsCOMPtr<ovIExternalSource> source;
  ASSERT_EQ(mService->CreateExternalSource(StoreFile(kHashA, 10), getter_AddRefs(source)), NS_OK);
  nsCString uri;
  source->GetUri(uri);
  struct Case {
    const char* name;
    nsresult result;
    bool notified;
  } const cases[] = {
      {"not granted", OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, false},
      {"missing object", OV_ERROR_HTTP_STATUS(404), false},
      {"corrupt", OV_ERROR_EXTSTORAGE_CORRUPT, false},
      {"downloaded", NS_OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = mHub->SentCount();
    nsCOMPtr<ovIExternalStorageDownloader> downloader = new DownloaderDouble(source);
    EXPECT_EQ(mService->OnDownloadFinished(downloader, c.result), NS_OK);
    ASSERT_EQ(mHub->SentCount(), before + (c.notified ? 1 : 0));
    if (!c.notified) continue;
    EXPECT_EQ(Name(LastSent()), "DownloadNotification");
    EXPECT_EQ(Field(LastSent(), "SourceURI"), uri.get());
  }
}

// The cases share one file and build on each other, so their order matters. The refused ones come
// first and must leave no source behind; after them one object is accepted, repeated, and then
// replaced by another.
TEST_F(S3ManagerClientTest, AReceivedSourceIsTakenOnlyFromTheSharerAndOnlyWithAnAes256KeyAndIv) {
  nsCOMPtr<ovIResource> file = StoreFile(kHashA, 10);
  // This value is what gives bob the right to send a source for the file; carol has none and is
  // refused with the very same packet.
  AddValue(file, "SharedBy", Id(sBob));
  const std::string fileId = Id(file);
  // Made from 32 and 16 bytes, the sizes of an AES-256 key and of one AES block. The refused rows
  // shorten one of them at a time.
  const std::string key = Base64Of(32, 'k'), iv = Base64Of(16, 'v');
  const std::string uriA = FreshObjectId(), uriB = FreshObjectId();
  struct Case {
    const char* name;
    const char* from;  // null: no sender
    std::string uri, fileId, key, iv;
    nsresult result;
    std::vector<std::string> uris;  // the file's sources afterwards
  };
  // Kept in a variable because the last case stores its c_str(); the pointer into a temporary
  // would dangle by the time the loop reads it.
  const std::string bobId = Id(sBob);
  // "../" and 37 letters are 40 characters, so that row passes a check of length and fails on the
  // characters alone. Sending the same object with another key succeeds but changes nothing. The
  // last row names bob by his resource id instead of his address, and its new object takes the
  // place of the first, so the file ends with one source.
  const Case cases[] = {
      {"a peer who did not share the file", kCarol, uriA, fileId, key, iv, OV_ERROR_SECURITY_NOTAUTHORIZED, {}},
      {"no sender", nullptr, uriA, fileId, key, iv, OV_ERROR_SECURITY_NOTAUTHORIZED, {}},
      {"an AES-128 key", kBob, uriA, fileId, Base64Of(16, 'k'), iv, NS_ERROR_INVALID_ARG, {}},
      {"an IV of 8 bytes", kBob, uriA, fileId, key, Base64Of(8, 'v'), NS_ERROR_INVALID_ARG, {}},
      {"no IV", kBob, uriA, fileId, key, "", NS_ERROR_INVALID_ARG, {}},
      {"a key that is not Base64", kBob, uriA, fileId, "k*y", iv, NS_ERROR_INVALID_ARG, {}},
      {"an object id of another form", kBob, "../" + std::string(37, 'a'), fileId, key, iv, NS_ERROR_INVALID_ARG, {}},
      {"an upper-case object id", kBob, std::string(40, 'A'), fileId, key, iv, NS_ERROR_INVALID_ARG, {}},
      {"the sharer, by common name", kBob, uriA, fileId, key, iv, NS_OK, {uriA}},
      {"the same object again", kBob, uriA, fileId, Base64Of(32, 'x'), iv, NS_OK, {uriA}},
      {"a new object from the sharer's Peer id", bobId.c_str(), uriB, fileId, key, iv, NS_OK, {uriB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIXmlPacket> packet = Packet(kPeer, "ExternalSource",
                                           {{"SourceURI", c.uri},
                                            {"FileId", c.fileId},
                                            {"Type", "s3"},
                                            {"SymKey", c.key},
                                            {"InitialVector", c.iv}});
    // No session is given, as these packets come from peers and are judged by their sender.
    EXPECT_EQ(mService->OnPacketReceived(nullptr, packet, c.from ? Peer(c.from) : nullptr), c.result);
    std::vector<std::string> uris;
    // For the refused rows the list is empty and the loop checks nothing; the comparison of ids
    // after it is what covers them.
    for (const SourceText& source : Find(file, "s3")) {
      uris.push_back(source.mUri);
      EXPECT_EQ(source.mKey, key) << "the first key of an object stays";
      EXPECT_EQ(source.mIv, iv);
    }
    EXPECT_EQ(uris, c.uris);
    // Counts the rows in the store too, so a source that was made and then not linked to the file
    // would be noticed.
    EXPECT_EQ(StoredSourceCount(file), int(c.uris.size()));
  }
  // A file the recipient does not have: nothing is made anywhere.
  nsCOMPtr<ovIXmlPacket> stray = Packet(kPeer, "ExternalSource",
                                        {{"SourceURI", FreshObjectId()},
                                         {"FileId", fileId + "-gone"},
                                         {"Type", "s3"},
                                         {"SymKey", key},
                                         {"InitialVector", iv}});
  // Any failure will do here. The other elements are valid and the sender is the sharer, which
  // leaves the unknown file as the reason.
  EXPECT_TRUE(NS_FAILED(mService->OnPacketReceived(nullptr, stray, Peer(kBob))));
  EXPECT_EQ(StoredSourceCount(file), 1);
}

// The one test that goes through Start and the dispatcher. The other tests call OnPacketReceived
// directly and so do not see the change of thread.
TEST_F(S3ManagerClientTest, StartTakesBothNamespacesAndAnswersAreHandledOnTheBackgroundThread) {
  nsCOMPtr<DispatcherDouble> dispatcher = new DispatcherDouble();
  ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovINamespacePacketDispatcher),
                                        static_cast<ovINamespacePacketDispatcher*>(dispatcher)),
            NS_OK);
  // Must follow the registration above, as the service finds its dispatcher through the context.
  ASSERT_EQ(mService->Start(), NS_OK);
  EXPECT_EQ(dispatcher->Namespaces(), (std::vector<std::string>{kPeer, kServer}));
  nsCString ns;
  ASSERT_EQ(mService->GetNamespace(ns), NS_OK);
  // The service itself answers for the peer namespace only. The manager's packets go to whichever
  // listener was registered for kServer, and that is the one used below.
  EXPECT_STREQ(ns.get(), kPeer);

  nsCOMPtr<ovIExternalSource> source;
  ASSERT_EQ(mService->CreateExternalSource(StoreFile(kHashA, 10), getter_AddRefs(source)), NS_OK);
  nsCString uri;
  source->GetUri(uri);
  nsCOMPtr<Listener> listener = new Listener();
  ASSERT_EQ(mService->getDownloadToken(source, listener), NS_OK);
  nsCOMPtr<ovIPacketReceiveListener> answers = dispatcher->ListenerOf(kServer);
  ASSERT_TRUE(answers);
  answers->OnPacketReceived(
      mHub, Packet(kServer, "DownloadResponse", {{"SourceURI", uri.get()}, {"Granted", "false", true}}),
      Peer(OV_OFFLINE_HUB_IDENTITY));
  // The listener is told from another thread some time after the call above returns. The wait must
  // succeed before the first call is read, or the index would be out of range.
  ASSERT_TRUE(WaitUntil([&] { return !listener->Calls().empty(); }));
  const Listener::Call call = listener->Calls()[0];
  EXPECT_EQ(call.mStatus, OV_SUCCESS_EXTSTORAGE_NOT_GRANTED);
  EXPECT_NE(call.mThread, PR_GetCurrentThread()) << "not on the receiving thread";

  ASSERT_EQ(mService->Stop(), NS_OK);
  // Stop has to take back both registrations, not just the namespace that GetNamespace names.
  EXPECT_TRUE(dispatcher->Namespaces().empty());
}

// The manager's late answer on the receiving thread and the time-out on
// the timer's both want the same request: its listener hears exactly one.
TEST_F(S3ManagerClientTest, AnAnswerRacingTheTimeOutEndsTheRequestOnce) {
  // One source serves all rounds. That works only if every round frees its key, because the next
  // getDownloadToken is refused otherwise.
  nsCOMPtr<ovIExternalSource> source;
  ASSERT_EQ(mService->CreateExternalSource(StoreFile(kHashA, 10), getter_AddRefs(source)), NS_OK);
  nsCString uri;
  source->GetUri(uri);
  // Built once, before the threads start: the id is the same in every round, so the threads do
  // nothing but race for the request.
  nsCOMPtr<ovIXmlPacket> answer =
      Packet(kServer, "DownloadResponse", {{"SourceURI", uri.get()}, {"Granted", "false", true}});
  nsCOMPtr<ovIPeerIdentification> hub = Peer(OV_OFFLINE_HUB_IDENTITY);
  for (int i = 0; i < 300; ++i) {
    nsCOMPtr<Listener> listener = new Listener();
    ASSERT_EQ(mService->getDownloadToken(source, listener), NS_OK);
    // Puts the request exactly at its limit before either thread runs, so the sweep is entitled to
    // end it in every round and the outcome depends on timing alone.
    sSeconds += 120;
    std::atomic<int> ready{0};
    // Each thread counts itself in and spins until the count is 2, so both enter the service at
    // nearly the same moment. Without this the first thread would often be done before the second
    // had started.
    auto together = [&ready] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
    };
    std::thread receiving([&] {
      together();
      // The result is not checked: when the sweep wins, this answer simply finds no waiting
      // request.
      mService->OnPacketReceived(mHub, answer, hub);
    });
    std::thread timer([&] {
      together();
      mService->ExpireRequests();
    });
    // Both threads must have ended before the calls are read and before ready and the lambda,
    // which they hold by reference, go out of scope.
    receiving.join();
    timer.join();
    const std::vector<Listener::Call> calls = listener->Calls();
    ASSERT_EQ(calls.size(), 1u) << "round " << i;
    // Either end is right; one of them, exactly once.
    if (calls[0].mStatus != OV_SUCCESS_EXTSTORAGE_NOT_GRANTED) {
      ASSERT_EQ(calls[0].mStatus, NS_ERROR_NET_TIMEOUT) << "round " << i;
    }
    ASSERT_EQ(mService->PendingCount(), 0u);
  }
}

// Header values are the store's credentials and keys are the objects'
// secrets: the client's log tells of every step without them.
TEST_F(S3ManagerClientTest, NeitherHeaderValuesNorKeysReachTheLog) {
  // The secrets are sent down each path that could log them: a granted answer, a broken one, an
  // upload's end that hands out keys, and a refused source. The log written meanwhile is then
  // searched for them.
  nsCOMPtr<QueueDouble> queue = new QueueDouble();
  ASSERT_EQ(restest::RegisterDouble(OV_EXTERNALSTORAGEUPLOADERSQUEUE_CONTRACTID,
                                    static_cast<ovIExternalStorageUploadersQueue*>(queue)),
            NS_OK);
  // The log is shared by the whole program, so the search starts from its present length.
  const size_t mark = ovtest::ModuleEnvironment::Runtime().LogText().size();
  nsCOMPtr<ovIResource> file = StoreFile(kHashA, 10);
  AddValue(file, "Share", Id(sCarol));
  const std::string secret = "AWS S3RVER:c2GynbO4LVLhN31deXWmOV==";
  nsCOMPtr<Listener> listener = new Listener();
  // No message is given, and the request still goes out; the message is not needed to ask for a
  // token.
  ASSERT_EQ(mService->getUploadToken(file, nullptr, listener), NS_OK);
  const std::string uri = Field(LastSent(), "SourceURI");
  const std::vector<Element> granted{{"SourceURI", uri},           {"Granted", "true", true},
                                     {"Uploaded", "false", true},  {"ServiceURL", "127.0.0.1:4568"},
                                     {"Location", "/ovelandi/o"},  {"HeaderName0", "Authorization"},
                                     {"HeaderValue0", secret}};
  ASSERT_EQ(Answer("UploadResponse", granted), NS_OK);
  ASSERT_EQ(listener->Calls().size(), 1u);
  ASSERT_EQ(listener->Calls()[0].mStatus, NS_OK);
  // The manager sends a header name without its value: the name is told.
  ASSERT_EQ(mService->getUploadToken(file, nullptr, listener), NS_OK);
  // The packet as such is accepted with NS_OK; the missing value is reported to the listener, not
  // to the sender.
  ASSERT_EQ(Answer("UploadResponse", {{"SourceURI", uri},
                                      {"Granted", "true", true},
                                      {"Uploaded", "false", true},
                                      {"ServiceURL", "127.0.0.1:4568"},
                                      {"Location", "/ovelandi/o"},
                                      {"HeaderName0", "x-secret-name-only"}}),
            NS_OK);
  // Index 0 is the granted answer. The call after it ended in an error and carries no token to
  // cast.
  nsCOMPtr<ovIExternalSource> source = static_cast<ovS3Token*>(listener->Calls()[0].mSubject.get())->GetSource();
  const SourceText made = Text(source);
  nsCOMPtr<ovIExternalStorageUploader> uploader = new UploaderDouble(file, source);
  ASSERT_EQ(mService->OnUploadFinished(uploader, NS_OK), NS_OK);
  ASSERT_EQ(mStorage->Packets().size(), 1u);
  // A refused source with a key of the wrong size is not shown either.
  const std::string shortKey = Base64Of(16, 'q');
  // The result is the one for a bad argument although this test gives the file no SharedBy value,
  // so the size of the key is judged before the right of the sender.
  EXPECT_EQ(mService->OnPacketReceived(nullptr,
                                       Packet(kPeer, "ExternalSource",
                                              {{"SourceURI", std::string(40, 'd')},
                                               {"FileId", Id(file)},
                                               {"Type", "s3"},
                                               {"SymKey", shortKey},
                                               {"InitialVector", made.mIv}}),
                                       Peer(kBob)),
            NS_ERROR_INVALID_ARG);

  // This module's lines, and every line for the object's key: the store
  // writes it, and what it binds is logged too (by length only).
  std::string log;
  const std::string all = ovtest::ModuleEnvironment::Runtime().LogSince(mark);
  // Without this the search for keys would also pass if the store had logged no binds at all.
  EXPECT_NE(all.find("Bound parameters: ["), std::string::npos) << "the store's binds are logged";
  for (const std::string& hidden : {made.mKey, made.mIv})
    EXPECT_EQ(all.find(hidden), std::string::npos) << LineHolding(all, hidden);
  {
    // Copies only the lines marked for this module. A last line without a newline ends at the
    // text's size, and start then moves past it and ends the loop.
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      if (line.find(" extstorage:") != std::string::npos) log += line + "\n";
      start = end + 1;
    }
  }
  // An empty log would pass every check for absence, so first the steps, the object's id and the
  // name of the incomplete header must be found in it.
  EXPECT_NE(log.find("Notifying"), std::string::npos) << "the steps are logged";
  EXPECT_NE(log.find(uri), std::string::npos);
  EXPECT_NE(log.find("x-secret-name-only"), std::string::npos);
  // The signature is also searched for without its prefix and padding, to catch a log line that
  // prints only part of the header value.
  for (const std::string& hidden : {secret, std::string("c2GynbO4LVLhN31deXWmOV"), made.mKey, made.mIv, shortKey})
    EXPECT_EQ(log.find(hidden), std::string::npos) << LineHolding(log, hidden);
}

}  // namespace

// The real queue, uploader and client together: the first share of a file
// to an e-mail recipient starts its upload, a second share to another one
// comes while the token is asked for, and the upload's end hands the key to
// both, not only to the recipients of the share that queued it. It ends by
// the manager having the object: this fixture has no store to take a PUT.
namespace {

// Carol's share queues the file and dave's finds it queued. The keys must go by the file's shares
// at the end of the upload, because the message that started it names carol alone.
TEST_F(S3ManagerClientTest, ASecondShareDuringARunningUploadReachesItsOwnEmailRecipient) {
  // The uploader's end is waited for by spinning the main event queue, so one has to exist; it is
  // created only if there is none yet.
  if (!ovtest::MainQueue()) {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
  }
  nsRefPtr<ovExternalStorageUploadersQueue> queue = new ovExternalStorageUploadersQueue();
  // The real queue and this test's service are put behind their contract ids, so that the queue,
  // the uploader and the client reach each other as they would in the program.
  ASSERT_EQ(restest::RegisterDouble(OV_EXTERNALSTORAGEUPLOADERSQUEUE_CONTRACTID,
                                    static_cast<ovIExternalStorageUploadersQueue*>(queue.get())),
            NS_OK);
  ASSERT_EQ(restest::RegisterDouble(OV_S3MANAGERCLIENTSERVICE_CONTRACTID,
                                    static_cast<ovIS3ManagerClientService*>(mService.get())),
            NS_OK);
  nsCOMPtr<ovIResource> file = StoreFile(kHashA, 10);

  // Carol's share: her unit adds her to the file, the share's end queues it.
  AddValue(file, "Share", Id(sCarol));
  nsCOMPtr<ovIResource> first = Message({sCarol});
  // The request has already been sent when Enqueue returns, as the counts below show without any
  // waiting.
  ASSERT_EQ(queue->Enqueue(nsCString(OV_EXTERNALSTORAGE_TYPE_S3), file, first), NS_OK);
  ASSERT_EQ(queue->ActiveCount(), 1u);
  ASSERT_EQ(mHub->SentCount(), 1u);
  nsCOMPtr<ovIXmlPacket> request = LastSent();
  ASSERT_EQ(Name(request), "UploadRequest");
  const std::string uri = Field(request, "SourceURI");
  EXPECT_EQ(Field(request, "Recipient0"), kCarol);

  // Dave's share while it runs: the file is queued already.
  AddValue(file, "Share", Id(sDave));
  nsCOMPtr<ovIResource> second = Message({sDave});
  // A success of its own kind: no second upload and no second request. Dave's share is known only
  // from the value added to the file just before.
  EXPECT_EQ(queue->Enqueue(nsCString(OV_EXTERNALSTORAGE_TYPE_S3), file, second),
            OV_SUCCESS_EXTSTORAGE_ALREADY_QUEUED);
  EXPECT_EQ(mHub->SentCount(), 1u);
  EXPECT_TRUE(mStorage->Packets().empty());

  // The manager has the object: the uploader ends, the queue tells the client.
  ASSERT_EQ(Answer("UploadResponse", {{"SourceURI", uri}, {"Granted", "true", true}, {"Uploaded", "true", true}}),
            NS_OK);
  // The answer does not finish the upload on the spot. Its end comes through events, so the queue
  // is spun until it is empty, and the stored packets are complete only then.
  ASSERT_TRUE(ovtest::SpinUntil([&] { return queue->ActiveCount() == 0; }));
  const std::vector<SourceText> sources = Find(file, "s3");
  ASSERT_EQ(sources.size(), 1u);
  std::vector<std::string> to;
  for (const StorageDouble::Stored& stored : mStorage->Packets()) {
    to.push_back(stored.mPeer);
    EXPECT_EQ(Name(stored.mPacket), "ExternalSource");
    EXPECT_EQ(Field(stored.mPacket, "SourceURI"), uri);
    EXPECT_EQ(Field(stored.mPacket, "SymKey"), sources[0].mKey);
    EXPECT_EQ(Field(stored.mPacket, "InitialVector"), sources[0].mIv);
  }
  // Two packets in the order of the file's shares, both with the key of the single source checked
  // above.
  EXPECT_EQ(to, (std::vector<std::string>{kCarol, kDave}));
}

// A file whose content changed on disk, refreshed by the File adapter as
// a share of it does: its "Hash" is drawn anew, and the next upload request
// names another object with another key; the old source is not handed out
// for the new content.
TEST_F(S3ManagerClientTest, AFileChangedOnDiskBetweenSharesGetsANewObjectKeyAndIv) {
  // Goes through a real file and the File adapter instead of setting the hash by hand, so it
  // covers the link between a refresh of the file and the choice of a new source.
  const std::string dir = ovtest::ModuleEnvironment::Runtime().Root() + "/changing";
  std::filesystem::create_directories(dir);
  // The last 16 characters of the id are 8 digits of the clock and 8 of the count, which keeps the
  // name apart from files left by a run that stopped early.
  const std::string path = dir + "/notes-" + FreshObjectId().substr(24) + ".txt";
  // The stream is a temporary, closed and flushed at the end of the statement, so the file is
  // complete before anything reads it.
  std::ofstream(path, std::ios::binary) << "the first text";
  nsCOMPtr<nsILocalFile> local;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString(path.c_str()), PR_TRUE, getter_AddRefs(local)), NS_OK);
  nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID);
  ASSERT_TRUE(descriptions);
  nsCOMPtr<ovIResourceDesc> desc;
  ASSERT_EQ(descriptions->GetDescription(nsCString("File"), getter_AddRefs(desc)), NS_OK);
  nsCOMPtr<ovIResourceCreationContext> context = new ovFileCreationContext(desc, local, nsCString("text/plain"));
  nsCOMPtr<ovIResource> file;
  ASSERT_EQ(PeerStore::Factory()->CreateResourceInContext(context, getter_AddRefs(file)), NS_OK);
  ASSERT_TRUE(file);
  ASSERT_EQ(PeerStore::Source()->Persist(file), NS_OK);
  nsCString hashBefore;
  ASSERT_EQ(file->GetProperty(nsCString("Hash"), hashBefore), NS_OK);
  // The later comparison needs a hash to start from; an empty one would make any refresh look like
  // a change.
  ASSERT_FALSE(hashBefore.IsEmpty());

  nsCOMPtr<ovIResource> message = Message({sCarol});
  nsCOMPtr<Listener> listener = new Listener();
  // Leaves the request waiting, so an Answer must come before the next call for the same content.
  auto request = [&]() {
    EXPECT_EQ(mService->getUploadToken(file, message, listener), NS_OK);
    return LastSent();
  };
  nsCOMPtr<ovIXmlPacket> sent = request();
  const std::string before = Field(sent, "SourceURI");
  // "the first text" is 14 bytes long; after the change "a second, longer text" gives 21, which
  // shows that the size is taken from the refreshed file.
  EXPECT_EQ(Field(sent, "Size"), "14");
  ASSERT_EQ(Answer("UploadResponse", {{"SourceURI", before}, {"Granted", "false", true}}), NS_OK);

  // New content, and a time the recorded one is not.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "a second, longer text";
  // Two quick writes can get the same time on a file system with coarse stamps. An hour's step
  // makes the change visible to a check of the time.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
  nsCOMPtr<ovIFileAdapter> adapter = do_GetService(OV_FILEADAPTER_CONTRACTID);
  ASSERT_TRUE(adapter);
  ASSERT_EQ(adapter->UpdateFromFile(file, local), NS_OK);
  nsCString hashAfter;
  ASSERT_EQ(file->GetProperty(nsCString("Hash"), hashAfter), NS_OK);
  ASSERT_FALSE(hashAfter.Equals(hashBefore)) << "the refresh drew no new hash";

  sent = request();
  const std::string after = Field(sent, "SourceURI");
  EXPECT_TRUE(IsObjectId(after)) << after;
  EXPECT_NE(after, before);
  EXPECT_EQ(Field(sent, "Size"), "21");
  const std::vector<SourceText> sources = Find(file, "s3");
  ASSERT_EQ(sources.size(), 2u);
  // The order in which the sources are found is not relied upon. Each line falls back to the
  // second entry if the first does not match, so the two ASSERTs below are needed to prove that
  // both were really found.
  const SourceText& old = sources[0].mUri == before ? sources[0] : sources[1];
  const SourceText& fresh = sources[0].mUri == after ? sources[0] : sources[1];
  ASSERT_EQ(old.mUri, before);
  ASSERT_EQ(fresh.mUri, after);
  EXPECT_NE(fresh.mKey, old.mKey);
  EXPECT_NE(fresh.mIv, old.mIv);

  // What recipients of the new content are handed: the new source.
  ASSERT_EQ(Answer("UploadResponse", {{"SourceURI", after}, {"Granted", "true", true}, {"Uploaded", "true", true}}),
            NS_OK);
  // One call for the refused first content and one for this answer, so index 1 below belongs to
  // the new content.
  ASSERT_EQ(listener->Calls().size(), 2u);
  EXPECT_EQ(listener->Calls()[1].mStatus, OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED);
  auto* token = static_cast<ovS3Token*>(listener->Calls()[1].mSubject.get());
  ASSERT_TRUE(token);
  ASSERT_TRUE(token->GetSource());
  // Compares the whole source text, key and IV included, so a token with the new id but the old
  // key would fail.
  EXPECT_EQ(Text(token->GetSource()), fresh);
  EXPECT_EQ(Field(request(), "SourceURI"), after) << "the new content keeps its new source";
  std::filesystem::remove(path);
}

}  // namespace
