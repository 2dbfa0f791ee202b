// The external-storage manager as peers' sessions reach it: requests go
// to its receive listener with the sender's identification, the answers
// it sends are kept by a recording session. Its grants live in a real
// SQLite file, which a second manager opens again. The tokens it hands
// out are tried with curl against s3rver on 127.0.0.1:4568, in a network
// namespace of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogTestSupport.h"
#include "LoggingComponents.h"
#include "MulticastDoubles.h"
#include "ObjectStore.h"
#include "PrivateNetwork.h"
#include "RuntimeTestSupport.h"
#include "S3ManagerPlatform.h"
#include "network/core/src/ovPeerIdentification.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "module/ovModuleTable.h"
#include "nsComponentManagerUtils.h"
#include "nsILocalFile.h"
#include "nsIVariant.h"
#include "nsVariant.h"
#include "operator/ovS3ManagerService.h"
#include "ovIPacketSender.h"
#include "ovIXmlPacket.h"
#include "ovNetworkErrors.h"

namespace {

namespace fs = std::filesystem;

const char kAlice[] = "alice@users.ovelandi.org";
const char kBob[] = "bob@users.ovelandi.org";
const std::string kObject = "0123456789abcdef0123456789abcdef01234567";
const std::string kOther = "fedcba9876543210fedcba9876543210fedcba98";
// Also the access key id in NewManager. The store checks signatures with its own copy of the
// secret, so the test that uses curl needs exactly this value.
const char kSecret[] = "S3RVER";

// The module's table, logging at its most detailed on a temporary
// directory, and NSS on a profile of its own.
std::string gProfile;
// Holds the security manager for the whole run. SecurityManagerRelease lets go of it, since a
// global's own destructor would run only after the runtime is gone.
nsCOMPtr<nsISupports> gSecurityManager;
// The component rows are registered before the profile is opened, because opening it needs the
// services they provide. An empty gProfile marks a failed set-up, which S3Manager::SetUp checks
// before each test.
ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      const nsModuleInfo* info = OV_GetModuleInfo();
      ASSERT_NO_FATAL_FAILURE(ovtest::RegisterRows(info->mComponents, info->mCount));
      OV_RegisterModuleProxies();
      gProfile = ovtest::OpenS3ManagerProfile(gSecurityManager);
      ASSERT_NE(gProfile, "");
    })));
// Torn down before the runtime (environments go in reverse order).
class SecurityManagerRelease : public ::testing::Environment {
  void TearDown() override {
    // The reference goes before the profile directory is deleted, so that the files are not
    // removed under a service still held here.
    gSecurityManager = nullptr;
    if (!gProfile.empty()) fs::remove_all(gProfile);
  }
};
::testing::Environment* const gSecurityManagerRelease = ::testing::AddGlobalTestEnvironment(new SecurityManagerRelease());

// A session that keeps what the manager sends on it.
class RecordingSession final : public ovIPacketSender {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener*, PRUint32 aReliability) override {
    // The same lock is taken in Taken, so a test may collect packets while a manager sends on
    // another thread.
    std::lock_guard<std::mutex> lock(mLock);
    mSent.push_back(aPacket);
    mReliability = aReliability;
    return NS_OK;
  }
  NS_IMETHOD SetTimeout(PRUint32) override { return NS_OK; }
  // Moves the packets out and leaves the list empty, so a second call returns only what was sent
  // since the first. Tests rely on this to tie an answer to its request.
  std::vector<nsCOMPtr<ovIXmlPacket>> Taken() {
    std::lock_guard<std::mutex> lock(mLock);
    return std::move(mSent);
  }
  PRUint32 mReliability = 0;

 private:
  // Private because the object is reference counted: the last Release deletes it, and it cannot be
  // put on the stack by mistake.
  ~RecordingSession() = default;
  std::mutex mLock;
  std::vector<nsCOMPtr<ovIXmlPacket>> mSent;
};
NS_IMPL_ISUPPORTS(RecordingSession, ovIPacketSender)

// What a response said, read as the peer's client reads it.
struct Answer {
  std::string mName;
  // Holds "<missing>" for an element the response did not carry, so looking up one of the three
  // names that Read fills in is always possible.
  std::map<std::string, std::string> mTexts;
  bool mGranted = false;
  bool mUploaded = false;
  std::vector<std::pair<std::string, std::string>> mHeaders;
};

// Gives "<missing>" both when the property cannot be read and when it has no value, which keeps an
// absent element apart from an empty one.
std::string Text(ovIXmlPacket* aPacket, const std::string& aName) {
  nsCOMPtr<nsIVariant> value;
  if (NS_FAILED(aPacket->GetProperty(nsCString(aName), getter_AddRefs(value))) || !value) return "<missing>";
  nsCString text;
  EXPECT_EQ(value->GetAsAUTF8String(text), NS_OK);
  return text.get();
}

// Unlike Text, this one fails the test when the property cannot be read. It may therefore be asked
// only for elements the response has to carry.
bool Flag(ovIXmlPacket* aPacket, const std::string& aName) {
  nsCOMPtr<nsIVariant> value;
  EXPECT_EQ(aPacket->GetProperty(nsCString(aName), getter_AddRefs(value)), NS_OK) << aName;
  PRBool flag = PR_FALSE;
  if (value) {
    EXPECT_EQ(value->GetAsBool(&flag), NS_OK);
  }
  return flag;
}

// What arrives at the peer: the packet's XML parsed again.
nsCOMPtr<ovIXmlPacket> Arrived(ovIXmlPacket* aPacket) {
  nsCString xml;
  EXPECT_EQ(aPacket->ToString(xml), NS_OK);
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> arrived = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  EXPECT_EQ(arrived->ParseString(xml), NS_OK) << xml.get();
  return arrived;
}

Answer Read(ovIXmlPacket* aPacket) {
  Answer answer;
  nsCOMPtr<ovIXmlPacket> packet = Arrived(aPacket);
  nsCString name, ns;
  packet->GetName(name);
  packet->GetNamespace(ns);
  EXPECT_EQ(std::string(ns.get()), OV_S3_SERVER_NAMESPACE);
  answer.mName = name.get();
  for (const char* text : {"SourceURI", "ServiceURL", "Location"}) answer.mTexts[text] = Text(packet, text);
  answer.mGranted = Flag(packet, "Granted");
  // Looked up only in an UploadResponse; a DownloadResponse need not carry the element, and Flag
  // would report its absence as a failure.
  if (answer.mName == "UploadResponse") answer.mUploaded = Flag(packet, "Uploaded");
  // Collects HeaderName0, HeaderName1 and so on up to the first number missing. The order is kept,
  // as tests check headers by index and take the last one for the Authorization header.
  for (int i = 0;; ++i) {
    const std::string header = Text(packet, "HeaderName" + std::to_string(i));
    if (header == "<missing>") break;
    answer.mHeaders.emplace_back(header, Text(packet, "HeaderValue" + std::to_string(i)));
  }
  return answer;
}

// Sets each value as a string, Size included, which lets a test send values such as "-1" that a
// typed setter would not take.
nsCOMPtr<ovIXmlPacket> NewRequest(const std::string& aName, const std::map<std::string, std::string>& aTexts) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  EXPECT_EQ(rv, NS_OK);
  EXPECT_EQ(packet->Init(nsCString(OV_S3_SERVER_NAMESPACE), nsCString(aName)), NS_OK);
  for (const auto& [name, text] : aTexts) {
    nsCOMPtr<nsIWritableVariant> value = new nsVariant();
    value->SetAsAUTF8String(nsCString(text));
    EXPECT_EQ(packet->SetProperty(nsCString(name), value), NS_OK);
  }
  return packet;
}

// A complete upload request the manager accepts. The refusal cases start from it and spoil one
// element at a time, so that the refusal can be put down to that element.
std::map<std::string, std::string> UploadOf(const std::string& aUri) {
  return {{"SourceURI", aUri}, {"Size", "5"}, {"ResourceType", "File"}, {"MimeType", "text/plain"},
          {"Recipient0", "carol@example.org"}};
}

// Each test gets a directory and a grant file of its own, so no grant of one test is seen by the
// next. All peers of a test share mSession; an answer has to be taken before the next request, or
// Answered finds two packets.
class S3Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gProfile, "");
    char directory[] = "/tmp/ov-s3-grants-XXXXXX";
    // mkdtemp writes the final name into the array it is given, which is why the template is a
    // local array and not a string literal.
    ASSERT_NE(mkdtemp(directory), nullptr);
    mDir = directory;
    mManager = NewManager();
    ASSERT_TRUE(mManager);
  }
  void TearDown() override {
    // The manager closes down before the directory with its database is removed. It is null when
    // set-up failed early.
    if (mManager) mManager->Shutdown();
    mManager = nullptr;
    fs::remove_all(mDir);
  }

  // Every call opens the same grants.sqlite of this test. Called again after Shutdown, it plays
  // the restarted manager that has to find the earlier grants.
  nsCOMPtr<ovS3ManagerService> NewManager(const std::string& aSecret = kSecret) {
    ovS3ManagerService::Settings settings;
    settings.mServiceAddress.AssignLiteral("127.0.0.1:4568");
    settings.mBucket.AssignLiteral("ovelandi");
    settings.mAccessKeyId.AssignLiteral("S3RVER");
    settings.mSecret.Assign(aSecret.data(), aSecret.size());
    nsCOMPtr<ovS3ManagerService> manager = new ovS3ManagerService(std::move(settings));
    nsCOMPtr<nsILocalFile> file;
    EXPECT_EQ(NS_NewNativeLocalFile(nsCString((mDir / "grants.sqlite").string()), PR_TRUE, getter_AddRefs(file)),
              NS_OK);
    EXPECT_EQ(manager->OpenGrants(file), NS_OK);
    return manager;
  }

  // aPeer's request; aPeer empty: a session without identification,
  // aCertified false: one whose peer showed no certificate.
  nsresult Send(const std::string& aPeer, nsCOMPtr<ovIXmlPacket> aRequest, bool aCertified = true) {
    nsCOMPtr<ovIPeerIdentification> peer;
    if (!aPeer.empty())
      peer = new ovPeerIdentification(nsCString(aPeer),
                                      aCertified ? new sessiontest::CertificateDouble(aPeer) : nullptr);
    // The result is what the sender would get as its acknowledgement, while answers arrive
    // separately on mSession. With aPeer empty the identification passed here is null.
    return mManager->OnPacketReceived(mSession, aRequest, peer);
  }
  // The one answer the last request got.
  Answer Answered() {
    std::vector<nsCOMPtr<ovIXmlPacket>> sent = mSession->Taken();
    EXPECT_EQ(sent.size(), 1u);
    // With no packet, or several, the test has already failed; an empty Answer lets it go on
    // without indexing into nothing.
    if (sent.size() != 1) return Answer();
    EXPECT_EQ(mSession->mReliability, 3u);
    return Read(sent[0]);
  }
  // Counts the packets sent since the last take and also discards them. After a refusal or a
  // notification the count has to be 0.
  size_t Unanswered() { return mSession->Taken().size(); }

  fs::path mDir;
  nsCOMPtr<ovS3ManagerService> mManager;
  nsCOMPtr<RecordingSession> mSession = new RecordingSession();
};

// Follows one object through its states: free, granted to alice, reported as uploaded. Bob asks in
// each of the later states and is refused, while alice may ask as often as she likes.
TEST_F(S3Manager, GrantsAnUploadToItsFirstRequesterAndThenAnswersUploaded) {
  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  Answer first = Answered();
  EXPECT_EQ(first.mName, "UploadResponse");
  EXPECT_EQ(first.mTexts["SourceURI"], kObject);
  EXPECT_TRUE(first.mGranted);
  EXPECT_FALSE(first.mUploaded);
  EXPECT_EQ(first.mTexts["ServiceURL"], "127.0.0.1:4568");
  EXPECT_EQ(first.mTexts["Location"], "/ovelandi/" + kObject);
  ASSERT_EQ(first.mHeaders.size(), 3u);
  // The signed type is the general one, although the request said text/plain: the MimeType of the
  // request does not reach the store.
  EXPECT_EQ(first.mHeaders[0], std::make_pair(std::string("Content-Type"), std::string("application/octet-stream")));
  EXPECT_EQ(first.mHeaders[1].first, "x-amz-date");
  EXPECT_EQ(first.mHeaders[2].first, "Authorization");
  // The 11 characters "AWS S3RVER:" name the scheme and the access key id; the signature follows
  // them.
  EXPECT_EQ(first.mHeaders[2].second.rfind("AWS S3RVER:", 0), 0u) << first.mHeaders[2].second;

  // Another peer asking for the same object is refused, before and after
  // the upload, and cannot report it done.
  ASSERT_EQ(Send(kBob, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  Answer other = Answered();
  EXPECT_FALSE(other.mGranted);
  // A refusal names neither the store's address nor any header, so the refused peer learns nothing
  // it could send to the store.
  EXPECT_EQ(other.mTexts["ServiceURL"], "<missing>");
  EXPECT_TRUE(other.mHeaders.empty());
  // Only the owner may report the upload. If bob's report counted, downloads would be granted for
  // an object that may not be in the store.
  EXPECT_EQ(Send(kBob, NewRequest("UploadNotification", {{"SourceURI", kObject}})), OV_ERROR_SECURITY_NOTAUTHORIZED);
  EXPECT_EQ(Unanswered(), 0u);

  // The owner asking again (its answer may have been lost) is granted again.
  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  Answer again = Answered();
  EXPECT_TRUE(again.mGranted);
  EXPECT_FALSE(again.mUploaded);

  ASSERT_EQ(Send(kAlice, NewRequest("UploadNotification", {{"SourceURI", kObject}})), NS_OK);
  EXPECT_EQ(Unanswered(), 0u);
  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  Answer uploaded = Answered();
  // Granted and uploaded together mean that there is nothing left to send, so this answer carries
  // no address and no token.
  EXPECT_TRUE(uploaded.mGranted);
  EXPECT_TRUE(uploaded.mUploaded);
  EXPECT_EQ(uploaded.mTexts["ServiceURL"], "<missing>");
  EXPECT_TRUE(uploaded.mHeaders.empty());
  ASSERT_EQ(Send(kBob, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  EXPECT_FALSE(Answered().mGranted);
  // A notification of an object nobody was granted changes nothing.
  EXPECT_EQ(Send(kAlice, NewRequest("UploadNotification", {{"SourceURI", kOther}})), NS_ERROR_NOT_AVAILABLE);
}

TEST_F(S3Manager, GrantsDownloadsOfUploadedObjectsToAnyAuthenticatedPeer) {
  ASSERT_EQ(Send(kBob, NewRequest("DownloadRequest", {{"SourceURI", kObject}})), NS_OK);
  Answer unknown = Answered();
  EXPECT_EQ(unknown.mName, "DownloadResponse");
  EXPECT_FALSE(unknown.mGranted);
  EXPECT_TRUE(unknown.mHeaders.empty());

  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  // Takes alice's answer off the shared session; otherwise the next Answered would find two
  // packets and fail.
  Answered();
  ASSERT_EQ(Send(kBob, NewRequest("DownloadRequest", {{"SourceURI", kObject}})), NS_OK);
  EXPECT_FALSE(Answered().mGranted) << "granted before the upload was reported";

  ASSERT_EQ(Send(kAlice, NewRequest("UploadNotification", {{"SourceURI", kObject}})), NS_OK);
  for (const char* peer : {kBob, kAlice}) {
    ASSERT_EQ(Send(peer, NewRequest("DownloadRequest", {{"SourceURI", kObject}})), NS_OK);
    Answer granted = Answered();
    EXPECT_TRUE(granted.mGranted) << peer;
    EXPECT_EQ(granted.mTexts["Location"], "/ovelandi/" + kObject);
    // One header fewer than for an upload: a download sends no body and so has no Content-Type to
    // sign.
    ASSERT_EQ(granted.mHeaders.size(), 2u);
    EXPECT_EQ(granted.mHeaders[0].first, "x-amz-date");
    EXPECT_EQ(granted.mHeaders[1].first, "Authorization");
  }
  EXPECT_EQ(Send(kBob, NewRequest("DownloadNotification", {{"SourceURI", kObject}})), NS_OK);
  EXPECT_EQ(Unanswered(), 0u);
}

// The operator follows what recipients fetched in the grant file: each
// download notification of an uploaded object counts once for its peer;
// one of an object that was never uploaded, or not yet, keeps nothing.
TEST_F(S3Manager, CountsEachPeersDownloadsOfUploadedObjectsInTheGrantFile) {
  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  mSession->Taken();
  struct Case {
    const char* name;
    const char* peer;
    std::string uri;
    bool uploadFirst;  // alice reports kObject uploaded before this one
    nsresult result;
    std::string counts;  // the rows afterwards
  };
  // The cases run in order and build on each other. Bob's count goes from 1 to 2, then alice gets
  // a row of her own with 1, listed first because the query sorts by peer.
  const Case cases[] = {
      {"granted, not uploaded", kBob, kObject, false, NS_ERROR_NOT_AVAILABLE, ""},
      {"never granted", kBob, kOther, false, NS_ERROR_NOT_AVAILABLE, ""},
      {"uploaded", kBob, kObject, true, NS_OK, kObject + "|" + kBob + "|1\n"},
      {"the same peer again", kBob, kObject, false, NS_OK, kObject + "|" + kBob + "|2\n"},
      {"another peer", kAlice, kObject, false, NS_OK,
       kObject + "|" + kAlice + "|1\n" + kObject + "|" + kBob + "|2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uploadFirst) {
      ASSERT_EQ(Send(kAlice, NewRequest("UploadNotification", {{"SourceURI", kObject}})), NS_OK);
    }
    EXPECT_EQ(Send(c.peer, NewRequest("DownloadNotification", {{"SourceURI", c.uri}})), c.result);
    EXPECT_EQ(Unanswered(), 0u);
    std::string rows;
    // A separate sqlite3 process reads the file while the manager still has it open, so it sees
    // only what was committed. Its error output is joined to the rows, so a query that fails
    // cannot pass for an empty table.
    FILE* pipe = popen(("sqlite3 -readonly '" + (mDir / "grants.sqlite").string() +
                        "' 'SELECT source_uri, peer, count FROM s3_downloads ORDER BY peer' 2>&1")
                           .c_str(),
                       "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) rows += buffer;
    pclose(pipe);
    EXPECT_EQ(rows, c.counts);
  }
}

TEST_F(S3Manager, KeepsItsGrantsAcrossARestart) {
  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  // The two objects are left in different states, kObject granted only and kOther also uploaded,
  // and both states have to be read back after the restart.
  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kOther))), NS_OK);
  ASSERT_EQ(Send(kAlice, NewRequest("UploadNotification", {{"SourceURI", kOther}})), NS_OK);
  mSession->Taken();
  // The first manager lets go of the file before the second one opens it.
  mManager->Shutdown();
  mManager = NewManager();

  ASSERT_EQ(Send(kBob, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  EXPECT_FALSE(Answered().mGranted) << "the first requester's grant was lost";
  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  Answer owner = Answered();
  EXPECT_TRUE(owner.mGranted);
  EXPECT_FALSE(owner.mUploaded);
  ASSERT_EQ(Send(kBob, NewRequest("DownloadRequest", {{"SourceURI", kOther}})), NS_OK);
  EXPECT_TRUE(Answered().mGranted) << "the reported upload was lost";
  ASSERT_EQ(Send(kBob, NewRequest("DownloadRequest", {{"SourceURI", kObject}})), NS_OK);
  EXPECT_FALSE(Answered().mGranted);
}

TEST_F(S3Manager, RefusesWhatItCannotTakeWithoutAnsweringOrGranting) {
  struct Case {
    const char* name;
    std::string peer;
    bool certified;
    std::string packet;
    std::map<std::string, std::string> texts;
    nsresult refusal;
  };
  // Takes the map by value and returns the changed copy, so the shared base request stays as it is
  // and calls can be nested to change two elements.
  auto with = [](std::map<std::string, std::string> aTexts, const std::string& aName, const std::string& aText) {
    aTexts[aName] = aText;
    return aTexts;
  };
  const std::map<std::string, std::string> upload = UploadOf(kObject);
  // The lengths sit right beside the limit: kObject has 40 characters, so substr(1) gives 39 and
  // one more digit gives 41. The explicit length 5 keeps the NUL inside "eve\0x". A ResourceType
  // of 1,048,576 characters fills 1 MiB by itself, so the rest of the packet takes it over the
  // limit.
  const std::vector<Case> cases = {
      {"no identification", "", true, "UploadRequest", upload, OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"no certificate", kAlice, false, "UploadRequest", upload, OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"no certificate, download", kAlice, false, "DownloadRequest", {{"SourceURI", kObject}},
       OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"no certificate, notification", kAlice, false, "UploadNotification", {{"SourceURI", kObject}},
       OV_ERROR_SECURITY_NOTAUTHORIZED},
      {"upper-case SourceURI", kAlice, true, "UploadRequest",
       with(upload, "SourceURI", "0123456789ABCDEF0123456789abcdef01234567"), NS_ERROR_INVALID_ARG},
      {"39 characters", kAlice, true, "UploadRequest", with(upload, "SourceURI", kObject.substr(1)),
       NS_ERROR_INVALID_ARG},
      {"41 characters", kAlice, true, "UploadRequest", with(upload, "SourceURI", kObject + "0"), NS_ERROR_INVALID_ARG},
      {"a path", kAlice, true, "DownloadRequest", {{"SourceURI", "../../etc/passwd/0123456789abcdef0123"}},
       NS_ERROR_INVALID_ARG},
      {"no SourceURI", kAlice, true, "DownloadRequest", {}, NS_ERROR_INVALID_ARG},
      {"no Size", kAlice, true, "UploadRequest", {{"SourceURI", kObject}}, NS_ERROR_INVALID_ARG},
      {"negative Size", kAlice, true, "UploadRequest", with(upload, "Size", "-1"), NS_ERROR_INVALID_ARG},
      {"CR LF in a type", kAlice, true, "UploadRequest", with(upload, "MimeType", "text/plain\r\nX-Evil: 1"),
       NS_ERROR_INVALID_ARG},
      {"LF in a recipient", kAlice, true, "UploadRequest", with(upload, "Recipient0", "carol@example.org\nbob"),
       NS_ERROR_INVALID_ARG},
      {"NUL in a later recipient", kAlice, true, "UploadRequest",
       with(with(upload, "Recipient1", "dave@example.org"), "Recipient2", std::string("eve\0x", 5)),
       NS_ERROR_INVALID_ARG},
      {"CR in a notification's SourceURI", kAlice, true, "UploadNotification", {{"SourceURI", kObject + "\r"}},
       NS_ERROR_INVALID_ARG},
      {"above 1 MiB", kAlice, true, "UploadRequest", with(upload, "ResourceType", std::string(1u << 20, 'F')),
       OV_ERROR_PACKET_TOO_LARGE},
      {"an unknown request", kAlice, true, "DeleteRequest", {{"SourceURI", kObject}}, OV_ERROR_UNKNOWN_PACKET},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.peer, NewRequest(c.packet, c.texts), c.certified), c.refusal) << c.name;
    // A refused request gets its error as the result only; no response packet may go out as well.
    EXPECT_EQ(Unanswered(), 0u) << c.name;
  }
  // None of them claimed the object: bob's request is the first.
  ASSERT_EQ(Send(kBob, NewRequest("UploadRequest", upload)), NS_OK);
  // Would fail if one of the refused requests had left a grant to alice behind, since an object
  // goes to its first requester.
  EXPECT_TRUE(Answered().mGranted);
}

TEST_F(S3Manager, PeersRacingForObjectsGetOneOwnerEach) {
  const int kPeers = 4, kObjects = 40;
  std::vector<std::string> objects;
  for (int i = 0; i < kObjects; ++i) {
    char uri[41];
    // Pads to 40 digits with zeros, the length a SourceURI must have; number 10 becomes 39 zeros
    // and an "a". The array has one more place for the closing NUL.
    snprintf(uri, sizeof(uri), "%040x", i);
    objects.push_back(uri);
  }
  // One row for each thread. A vector of bool packs neighbouring flags into shared words, so
  // threads writing to the same row would disturb each other even at different indexes.
  std::vector<std::vector<bool>> granted(kPeers, std::vector<bool>(kObjects));
  std::vector<std::thread> threads;
  for (int p = 0; p < kPeers; ++p) {
    threads.emplace_back([&, p] {
      // Each thread's statements belong to it, as on the socket thread.
      nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
      queues->CreateThreadEventQueue();
      {
        const std::string peerId = "peer" + std::to_string(p) + "@users.ovelandi.org";
        nsCOMPtr<ovIPeerIdentification> peer =
            new ovPeerIdentification(nsCString(peerId), new sessiontest::CertificateDouble(peerId));
        nsCOMPtr<RecordingSession> session = new RecordingSession();
        for (int i = 0; i < kObjects; ++i) {
          // All the threads walk the objects in the same order, which makes them meet at the same
          // ones. They share the manager but each has its own session and identification.
          EXPECT_EQ(mManager->OnPacketReceived(session, NewRequest("UploadRequest", UploadOf(objects[i])), peer), NS_OK);
          std::vector<nsCOMPtr<ovIXmlPacket>> sent = session->Taken();
          EXPECT_EQ(sent.size(), 1u);
          if (sent.size() == 1) granted[p][i] = Read(sent[0]).mGranted;
        }
      }
      // The inner block has ended by now, so the packets, session and identification made on this
      // thread are released while its event queue still exists.
      queues->DestroyThreadEventQueue();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kObjects; ++i) {
    int owners = 0;
    // Each flag adds 0 or 1. A sum of 0 means that nobody got the object, 2 or more that the
    // manager granted it twice.
    for (int p = 0; p < kPeers; ++p) owners += granted[p][i];
    EXPECT_EQ(owners, 1) << objects[i];
  }
}

TEST_F(S3Manager, LogsNeitherItsSecretNorTheTokens) {
  // A text found nowhere else. The usual secret equals the access key id, so finding that one in
  // the log would prove nothing.
  const std::string secret = "never-in-a-log-3f9c";
  mManager->Shutdown();
  mManager = NewManager(secret);
  std::vector<std::string> signatures;
  // Takes the pending answer and keeps the signature of its last header: substr(11) skips "AWS
  // S3RVER:". An answer without headers adds nothing, which the later check for two signatures
  // would notice.
  auto signature = [&] {
    for (const Answer& answer : {Answered()})
      if (!answer.mHeaders.empty()) signatures.push_back(answer.mHeaders.back().second.substr(11));
  };
  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  signature();
  ASSERT_EQ(Send(kAlice, NewRequest("UploadNotification", {{"SourceURI", kObject}})), NS_OK);
  ASSERT_EQ(Send(kBob, NewRequest("DownloadRequest", {{"SourceURI", kObject}})), NS_OK);
  signature();
  ASSERT_EQ(Send(kBob, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  Answered();
  // Puts the secret where a number belongs. The request is refused, and the refused value must not
  // be quoted in the log.
  EXPECT_EQ(Send(kBob, NewRequest("UploadRequest", {{"SourceURI", kOther}, {"Size", secret}})), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(signatures.size(), 2u);
  // Lines still waiting in the logging service have to be written out first; a search of a partly
  // written log could miss the very line it looks for.
  ovtest::FlushLoggingService();
  std::string logged;
  for (const std::string& name : gEnvironment->Log()->Names()) logged += gEnvironment->Log()->Read(name);
  // The log holds this test's lines, requests' outcomes included.
  EXPECT_NE(logged.find("Upload of " + kObject + " for " + kAlice + ": granted"), std::string::npos);
  EXPECT_EQ(logged.find(secret), std::string::npos);
  for (const std::string& s : signatures) EXPECT_EQ(logged.find(s), std::string::npos) << s;
}

// curl with the token's headers; the HTTP status code and the body.
std::string Curl(const std::string& aMethod, const Answer& aToken, const std::string& aArguments) {
  return ovtest::CurlWithToken(aMethod, aToken.mTexts.at("ServiceURL"), aToken.mTexts.at("Location"),
                               aToken.mHeaders, aArguments);
}

// The token with one character of its signature changed.
Answer Resigned(Answer aToken) {
  std::string& authorization = aToken.mHeaders.back().second;
  // The fifth character from the end is part of the signature proper: Base64 padding takes up two
  // characters at most. Changing the padding instead could be refused for its form and not for its
  // value.
  char& c = authorization[authorization.size() - 5];
  // Gives a different character whatever was there: an 'A' becomes 'B', anything else becomes 'A'.
  c = c == 'A' ? 'B' : 'A';
  return aToken;
}

TEST_F(S3Manager, ItsTokensPutAndGetObjectsOfTheStore) {
  OV_SKIP_WITHOUT_PRIVATE_NETWORK();
  ovtest::ObjectStore store((mDir / "s3").string());
  ASSERT_TRUE(store.WaitUntilListening()) << store.Output();
  {
    // The stream lives in a block of its own and is closed at its end, so the data is in the file
    // before curl sends it.
    std::ofstream data(mDir / "data");
    data << "hello";
  }
  const std::string put = "--data-binary @" + (mDir / "data").string();

  ASSERT_EQ(Send(kAlice, NewRequest("UploadRequest", UploadOf(kObject))), NS_OK);
  Answer upload = Answered();
  ASSERT_EQ(upload.mHeaders.size(), 3u);
  // The spoilt token is tried ahead of the good one. As the same request then succeeds with the
  // signature unchanged, the 403 comes from the signature alone.
  std::string answer = Curl("PUT", Resigned(upload), put);
  EXPECT_EQ(answer.substr(0, 3), "403") << answer;
  EXPECT_NE(answer.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << answer;
  answer = Curl("PUT", upload, put);
  ASSERT_EQ(answer.substr(0, 3), "200") << answer;

  ASSERT_EQ(Send(kAlice, NewRequest("UploadNotification", {{"SourceURI", kObject}})), NS_OK);
  ASSERT_EQ(Send(kBob, NewRequest("DownloadRequest", {{"SourceURI", kObject}})), NS_OK);
  Answer download = Answered();
  EXPECT_EQ(Curl("GET", download, ""), "200 hello");
  answer = Curl("GET", Resigned(download), "");
  EXPECT_EQ(answer.substr(0, 3), "403") << answer;
  EXPECT_NE(answer.find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos) << answer;

  // A token dated 16 minutes ago is too old for the store.
  mManager->SetClock([] { return PR_Now() - PRTime(16) * 60 * PR_USEC_PER_SEC; });
  ASSERT_EQ(Send(kBob, NewRequest("DownloadRequest", {{"SourceURI", kObject}})), NS_OK);
  // The signature itself is right, since it was made over the old date; the store refuses this
  // token for its age. The 16 minutes lie just outside the 15 that the S3 protocol allows.
  answer = Curl("GET", Answered(), "");
  EXPECT_EQ(answer.substr(0, 3), "403") << answer;
  EXPECT_NE(answer.find("<Code>RequestTimeTooSkewed</Code>"), std::string::npos) << answer;
}

}  // namespace
