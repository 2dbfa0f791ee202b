// The registration client against the registrar service in the same
// process: the sign-up's packet as the registrar reads it (openssl checks
// its certificate request), the issued certificate in the profile's NSS
// database (certutil), the topics and the listener on the main thread;
// refusals, an unreachable registrar and a bad name leave no key behind;
// Credentials are taken only as the answer to the request that waits.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <cert.h>
#include <gtest/gtest.h>

#include "ContextDouble.h"
#include "security/src/ovNSSUtils.h"
#include "CryptoTestSupport.h"
#include "RegistrarLink.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "operator/ovRegistrarService.h"
#include "ovDeploymentSettings.h"
#include "ovICertificateRequest.h"
#include "ovICertificationUtil.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDesc.h"
#include "ovIResourceFactory.h"
#include "ovIUserCredentials.h"
#include "ovIXmlChildList.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "ovSecurityErrors.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "ovIAccountRestoreClientService.h"
#include "ovIRegistrationClientService.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::CommandResult;
using ovtest::RunCommand;
using registrationtest::RegistrarLink;

// The nickname the client stores the user's certificate under. The link looks it up for the
// simulated handshake, and TearDown uses it to find what a test left in the database.
const char kNickname[] = "Ovelandi User Certificate";
// A second authority in the same database. It can sign the client's own request, so a certificate
// from it is wrong in its issuer alone.
const char kRogue[] = "rogue.test";
const char kPassword[] = "open sesame";

// Names read through this branch are relative to its root: "buddy_list_backed_up" is the
// preference "ovelandi.buddy_list_backed_up". The result is null when the service is missing, and
// the callers use it without a check.
nsCOMPtr<nsIPrefBranch> Preferences() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  if (prefs) prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  return branch;
}

using ovtest::MainQueue;
using ovtest::SpinUntil;

// What the user interface hears, topics and listener calls in one order.
class Recorder final : public ovIRegistrationListener, public nsIObserver {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnFinished(nsresult aResult, const nsACString& aMessage) override {
    // The counter goes up last, after the result and the message are set, because WaitFinished
    // watches only the counter and the tests read the other two right after it.
    mEvents.push_back("finished");
    mResult = aResult;
    mMessage = PromiseFlatCString(aMessage).get();
    ++mFinished;
    return NS_OK;
  }
  NS_IMETHOD OnProgress(const nsACString& aMessage) override {
    mEvents.push_back(PromiseFlatCString(aMessage).get());
    return NS_OK;
  }
  // Topics go into the same list as progress messages and "finished", which is what lets a test
  // compare the order of notifications and listener calls.
  NS_IMETHOD Observe(nsISupports*, const char* aTopic, const PRUnichar*) override {
    mEvents.push_back(aTopic);
    return NS_OK;
  }
  std::vector<std::string> mEvents;
  std::atomic<int> mFinished{0};
  nsresult mResult = NS_OK;
  std::string mMessage;

 private:
  ~Recorder() = default;
};
NS_IMPL_ISUPPORTS(Recorder, ovIRegistrationListener, nsIObserver)

// A registrar that takes every packet and never answers.
class SilentRegistrar final : public ovIPacketReceiveListener {
 public:
  // NS_OK becomes the delivery status, so the client takes its request as delivered and goes on
  // waiting. That leaves the test free to hand in the answers itself, by calling the client's
  // packet listener directly.
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnPacketReceived(ovIPacketSender*, ovIXmlPacket*, ovIPeerIdentification*) override { return NS_OK; }

 private:
  ~SilentRegistrar() = default;
};
NS_IMPL_ISUPPORTS(SilentRegistrar, ovIPacketReceiveListener)

std::string TextOf(ovIXmlDocument* aDocument, const char* aName) {
  // A missing property or an unreadable document gives "(none)", which keeps it apart from a
  // property that is there but empty.
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString text;
  if (!getter || NS_FAILED(getter->Init(aDocument)) || NS_FAILED(getter->GetPropertyAsString(nsCString(aName), text)))
    return "(none)";
  return text.get();
}

std::vector<unsigned char> BinaryOf(ovIXmlDocument* aDocument, const char* aName) {
  // Any failing step leaves the vector empty, so an empty result covers both a missing property
  // and one without content. Tests that build on the bytes check for that first.
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCOMPtr<nsIStorageStream> storage;
  std::vector<unsigned char> bytes;
  nsCOMPtr<nsIInputStream> in;
  if (getter && NS_SUCCEEDED(getter->Init(aDocument)) &&
      NS_SUCCEEDED(getter->GetPropertyAsBinary(nsCString(aName), getter_AddRefs(storage))) && storage &&
      NS_SUCCEEDED(storage->NewInputStream(0, getter_AddRefs(in))))
    OV_ReadWholeStream(in, 1u << 22, bytes);
  return bytes;
}

nsCOMPtr<nsIStorageStream> Storage(const std::vector<unsigned char>& aBytes) {
  nsCOMPtr<nsIStorageStream> storage;
  // Segments of 4096 bytes with the largest possible PRUint32 as the size limit, so the limit does
  // not get in the way of a test's certificate or package.
  EXPECT_EQ(NS_NewStorageStream(4096, PRUint32(-1), getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  storage->GetOutputStream(0, getter_AddRefs(out));
  EXPECT_EQ(OV_WriteAll(out, aBytes.data(), PRUint32(aBytes.size())), NS_OK);
  out->Close();
  return storage;
}

// The client's log lines and every failed check, for a failure's message.
std::string ClientLog() {
  // Keeps a line with "registration:" in it, and a line with "@ERROR" unless it also mentions
  // "tSlot". A last line without a newline is still looked at: end becomes the text's size, and
  // start then lies one past it, which ends the loop.
  std::string text = ovtest::ModuleEnvironment::Runtime().LogText(), lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find("registration:") != std::string::npos ||
        (line.find("@ERROR") != std::string::npos && line.find("tSlot") == std::string::npos))
      lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

class RegistrationClientTest : public ::testing::Test {
  // SharedRelease is no fixture, yet has to call the protected ReleaseShared.
  friend struct SharedRelease;

 protected:
  // Once per process: both suites share the profile.
  static void SetUpTestSuite() {
    // The derived restore suite inherits this function, so googletest calls it a second time.
    // Creating the database and the authorities again would work on a profile that is already in
    // use. The flag is set before the work, so a set-up that failed is not tried again for the
    // second suite.
    if (sReady) return;
    sReady = true;
    // The test thread is the main thread: listeners and key pairs report on its queue.
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    queues->CreateThreadEventQueue();
    sProfile = ovtest::ModuleEnvironment::Runtime().Profile();
    // The schemas must be in the runtime's directory before the resource factory is fetched
    // further down, since it loads them at that moment.
    const std::string schemas = ovtest::ModuleEnvironment::Runtime().Root() + "/app/ovelandi/schemas";
    std::filesystem::create_directories(schemas);
    for (const auto& entry : std::filesystem::directory_iterator(OV_APP_SCHEMA_DIR))
      std::filesystem::copy_file(entry.path(), schemas + "/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
    sDir = sProfile + "/registration-tools";
    std::filesystem::create_directories(sDir);
    // certutil creates and fills the database before the PSM service is fetched, so the security
    // component starts on a profile that already holds both authorities.
    CommandResult r = RunCommand("certutil -N --empty-password -d sql:" + sProfile);
    ASSERT_EQ(r.status, 0) << r.output;
    ovtest::CertTool tool{sDir, "sql:" + sProfile};
    // The users' domain is also the nickname of its authority. SetUp hands the same string to the
    // registrar as mAuthorityNickname, and Issue finds the authority by it.
    tool.MakeAuthority(OV_USERS_DOMAIN, "CN=Ovelandi Users,O=Ovelandi");
    tool.MakeAuthority(kRogue, "CN=Rogue Users,O=Rogue");
    nsresult rv;
    sPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    // As at start-up: the factory loads the grammars, which type the
    // resource documents from then on.
    sFactory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    // The resources' database opens with the profile.
    sDatabase = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    ASSERT_EQ(observers->NotifyObservers(nullptr, "profile-do-change", nullptr), NS_OK);
  }
  // Before the runtime goes (see the environment below the fixture).
  static void ReleaseShared() {
    // These are static, so without this they would let go of their services during the process's
    // static destruction, when the runtime is already gone.
    sPsm = nullptr;
    sFactory = nullptr;
    sDatabase = nullptr;
  }

  void SetUp() override {
    mRegistrar = new ovRegistrarService();
    ovRegistrarSettings settings;
    // A fresh account file for each test, accounts-1.sqlite, accounts-2.sqlite and so on, so a
    // name registered in one test is still free in the next.
    settings.mAccounts = ovtest::FileFor(sDir + "/accounts-" + std::to_string(++sRun) + ".sqlite");
    settings.mAuthorityNickname.AssignLiteral(OV_USERS_DOMAIN);
    ASSERT_EQ(mRegistrar->Configure(settings), NS_OK);
    mCredentials = do_CreateInstance(OV_USERCREDENTIALS_CONTRACTID);
    ASSERT_TRUE(mCredentials);
    ASSERT_EQ(mCredentials->Init(nsCString(kNickname), nsCString(OV_USERS_DOMAIN)), NS_OK);
    mContext = new sessiontest::ContextDouble(MainQueue());
    mContext->mCredentials = mCredentials;
    // The module's services, as the start-up makes them: each finds the other.
    mClient = do_GetService(OV_REGISTRATIONCLIENTSERVICE_CONTRACTID);
    ASSERT_TRUE(mClient);
    mClientListener = do_QueryInterface(mClient);
    mRestore = do_GetService(OV_ACCOUNTRESTORECLIENTSERVICE_CONTRACTID);
    ASSERT_TRUE(mRestore);
    mRestoreListener = do_QueryInterface(mRestore);
    mRouter = new registrationtest::NamespaceRouter();
    // One link carries the answers for both services, and the router tells them apart by
    // namespace. A packet of another namespace comes back to the registrar as
    // OV_ERROR_UNKNOWN_PACKET.
    mRouter->Add(OV_REGISTRATION_CLIENT_NAMESPACE, mClientListener);
    mRouter->Add(OV_ACCOUNT_RESTORE_CLIENT_NAMESPACE, mRestoreListener);
    mLink = new RegistrarLink(mRegistrar, mRouter);
    mLink->SetClientNickname(nsCString(kNickname));
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mLink)),
              NS_OK);
    // Both clients are services and so the same objects in every test. Init here and Shutdown in
    // TearDown must stay paired, or one test's context would reach into the next.
    ASSERT_EQ(mClient->Init(mContext), NS_OK);
    ASSERT_EQ(mRestore->Init(mContext), NS_OK);
    nsCOMPtr<nsIPrefBranch> prefs = Preferences();
    // Preferences outlive a test. Without this the check for a refused backup could read what an
    // earlier sign-up left.
    prefs->ClearUserPref("buddy_list_backed_up");
    mRecorder = new Recorder();
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    // PR_FALSE asks for a strong reference: the observer service keeps the recorder alive and goes
    // on calling it until TearDown removes it from the same three topics.
    for (const char* topic : {OV_PEER_PRE_REGISTRATION, OV_PEER_REGISTRATION, OV_PEER_POST_REGISTRATION})
      observers->AddObserver(mRecorder, topic, PR_FALSE);
  }

  void TearDown() override {
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    for (const char* topic : {OV_PEER_PRE_REGISTRATION, OV_PEER_REGISTRATION, OV_PEER_POST_REGISTRATION})
      observers->RemoveObserver(mRecorder, topic);
    // Stopped before the clients are shut down: Stop waits for the worker and drops the listeners,
    // so no packet reaches a client during or after its Shutdown.
    mLink->Stop();
    mClient->Shutdown();
    mRestore->Shutdown();
    // The next test starts without a user certificate or key.
    nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    nsCOMPtr<ovIPrivateKey> key;
    if (NS_SUCCEEDED(own->InitFromNickname(nsCString(kNickname)))) {
      // The key goes first because it is found through the certificate; once that is deleted there
      // would be no handle left to the key.
      if (NS_SUCCEEDED(own->GetPrivateKey(getter_AddRefs(key))) && key) key->DeleteFromToken();
      nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
      util->DeleteCertificate(nsCString(kNickname));
    }
  }

  // The keys in the profile's token, as certutil lists them.
  static int KeyCount() {
    // Counts how often "rsa" occurs in the listing, moving three characters past each hit. Two
    // listed RSA keys give 2, and an empty token's message gives 0. A nickname containing "rsa"
    // would count as well, so the tests compare a count with an earlier one and do not rely on the
    // number itself.
    CommandResult r = RunCommand("certutil -K -d sql:" + sProfile + " 2>&1");
    int count = 0;
    for (size_t at = r.output.find("rsa"); at != std::string::npos; at = r.output.find("rsa", at + 3)) ++count;
    return count;
  }
  static bool Listed(const std::string& aNickname) {
    // A plain substring search over the whole listing, read by a separate process: it sees what is
    // in the database files, not what the client holds in memory.
    CommandResult r = RunCommand("certutil -L -d sql:" + sProfile);
    return r.output.find(aNickname) != std::string::npos;
  }

  bool WaitFinished() {
    // Returns at once if the recorder has already finished, so a test that waits a second time has
    // to set mFinished back to 0 before the step it wants to wait for.
    return SpinUntil([&] { return mRecorder->mFinished > 0; });
  }

  nsresult SignUp(const char* aName, const char* aEmail, const char* aSignBy = OV_USERS_DOMAIN,
                  const char* aCode = "") {
    // Sets the name and password on the credentials shared with the client through the context,
    // then starts the sign-up. The returned value tells only whether it started: even a name the
    // client refuses gives NS_OK here, and the error comes through the recorder.
    EXPECT_EQ(mCredentials->SetUserName(nsCString(aName)), NS_OK);
    EXPECT_EQ(mCredentials->SetPassword(kPassword), NS_OK);
    return mClient->Register(nsCString(aEmail), nsCString(aSignBy), nsCString(aCode), mRecorder);
  }

  // A Peer as the registrar sends it, holding aCertificate.
  static nsCOMPtr<ovIXmlDocument> PeerHolding(ovICertificate* aCertificate, const char* aId) {
    // With a null aCertificate the Peer has its Id and no Certificate property, which the tests
    // use as an answer that lacks the certificate. The checks are EXPECT ones because ASSERT
    // cannot be used in a function that returns a value.
    nsCOMPtr<ovIXmlDocument> peer = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    EXPECT_EQ(peer->Init(nsCString(OV_RESOURCE_NS), nsCString("Peer")), NS_OK);
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    EXPECT_EQ(setter->Init(peer), NS_OK);
    setter->SetPropertyAsString(nsCString("Id"), nsCString(aId));
    // The certificate's own DER, as the registrar stores and sends it.
    CERTCertificate* native = nullptr;
    if (aCertificate && NS_SUCCEEDED(aCertificate->GetNative(&native)) && native)
      setter->SetPropertyAsBinary(
          nsCString("Certificate"),
          Storage(std::vector<unsigned char>(native->derCert.data, native->derCert.data + native->derCert.len)));
    return peer;
  }
  static nsCOMPtr<ovIXmlPacket> Credentials(ovIXmlDocument* aPeer) {
    // A null aPeer gives a packet without children. Callers that need a second Peer add it to the
    // child list of the returned packet.
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    EXPECT_EQ(packet->Init(nsCString(OV_REGISTRATION_CLIENT_NAMESPACE), nsCString("Credentials")), NS_OK);
    nsCOMPtr<ovIXmlChildList> children;
    packet->GetChildren(getter_AddRefs(children));
    if (aPeer) children->Add(aPeer);
    return packet;
  }
  // A certificate for the request, issued by the authority of aIssuer.
  static nsCOMPtr<ovICertificate> Issue(const char* aIssuer, const std::vector<unsigned char>& aRequest) {
    // The identifier and the mail address are fixed, so what a test varies is the authority and
    // the request, and through the request the key. The authority's private key must be in the
    // profile's database for the issuing to work.
    nsCOMPtr<ovICertificate> authority = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    EXPECT_EQ(authority->InitFromNickname(nsCString(aIssuer)), NS_OK);
    nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
    EXPECT_EQ(request->InitFromStorage(Storage(aRequest)), NS_OK);
    nsCOMPtr<ovICertificate> issued;
    EXPECT_EQ(authority->Issue(request, nsCString("ovelandi:77"), nsCString("x@example.test"), 0, 12, 0,
                               getter_AddRefs(issued)),
              NS_OK);
    return issued;
  }
  static std::vector<unsigned char> OtherRequest() {
    // A well-formed request for a key the client did not make. A certificate issued for it comes
    // from the right authority and still does not belong to the sign-up that waits.
    nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
    nsCOMPtr<ovIPublicKey> publicKey;
    EXPECT_EQ(key->Generate(1024, getter_AddRefs(publicKey)), NS_OK);
    nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
    EXPECT_EQ(request->Create(nsCString("CN=eve@" OV_USERS_DOMAIN ", O=My Ovelandi Identity"), publicKey, key), NS_OK);
    nsCOMPtr<nsIStorageStream> storage;
    EXPECT_EQ(request->ToStorage(getter_AddRefs(storage)), NS_OK);
    nsCOMPtr<nsIInputStream> in;
    storage->NewInputStream(0, getter_AddRefs(in));
    std::vector<unsigned char> der;
    OV_ReadWholeStream(in, 1u << 20, der);
    // The request already holds the public key and its signature, so the pair is no longer needed,
    // and leaving it would add a key to the token that TearDown does not find.
    key->DeleteFromToken();
    return der;
  }

  static inline std::string sProfile, sDir;
  static inline int sRun = 0;
  static inline bool sReady = false;
  // Held from the first set-up until ReleaseShared, across both suites, so that the services a
  // test fetches stay the ones prepared there.
  static inline nsCOMPtr<nsISupports> sPsm, sFactory, sDatabase;
  nsRefPtr<ovRegistrarService> mRegistrar;
  nsCOMPtr<ovIUserCredentials> mCredentials;
  nsRefPtr<sessiontest::ContextDouble> mContext;
  nsCOMPtr<ovIRegistrationClientService> mClient;
  nsCOMPtr<ovIPacketReceiveListener> mClientListener;
  nsCOMPtr<ovIAccountRestoreClientService> mRestore;
  nsCOMPtr<ovIPacketReceiveListener> mRestoreListener;
  nsRefPtr<registrationtest::NamespaceRouter> mRouter;
  nsRefPtr<RegistrarLink> mLink;
  nsRefPtr<Recorder> mRecorder;
};

// Registered after the module's environment, so torn down before it.
struct SharedRelease : ::testing::Environment {
  void TearDown() override;
};
::testing::Environment* const sSharedRelease = ::testing::AddGlobalTestEnvironment(new SharedRelease);

TEST_F(RegistrationClientTest, SignUpSendsTheRequestAndStoresTheIssuedCertificate) {
  // The control code is given with stray spaces on purpose: " a  b " has to arrive as "a b",
  // trimmed at both ends and with the double space made one.
  ASSERT_EQ(SignUp("alice", "alice@example.test", OV_USERS_DOMAIN, " a  b "), NS_OK);
  ASSERT_TRUE(WaitFinished());
  EXPECT_EQ(mRecorder->mResult, NS_OK) << mRecorder->mMessage << ClientLog();

  // Taken after the sign-up finished, so it holds the registration request first and the account
  // upload after it. The vector also keeps the packets alive for the raw pointers request and
  // upload below.
  auto sent = mLink->SentByClient();
  ASSERT_GE(sent.size(), 1u);
  ovIXmlPacket* request = sent[0];
  nsCString ns;
  request->GetNamespace(ns);
  EXPECT_STREQ(ns.get(), OV_REGISTRATION_NAMESPACE);
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  getter->Init(request);
  PRUint32 version = 0;
  EXPECT_EQ(getter->GetPropertyAsUint32(nsCString("Version"), &version), NS_OK);
  EXPECT_EQ(version, 2u);
  EXPECT_EQ(TextOf(request, "ControlCode"), "a b");
  EXPECT_EQ(TextOf(request, "UserName"), "alice@" OV_USERS_DOMAIN);
  EXPECT_EQ(TextOf(request, "SignBy"), OV_USERS_DOMAIN);
  EXPECT_EQ(TextOf(request, "Email"), "alice@example.test");
  std::vector<unsigned char> der = BinaryOf(request, "Request");
  const std::string file = sDir + "/request.der";
  // The stream is a temporary, closed at the end of this statement, so openssl finds the whole
  // file on the next line.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), std::streamsize(der.size()));
  // -verify checks the request's signature against the public key inside it, which shows that the
  // client signed with the matching private key. RFC2253 fixes the subject's form, with a bare
  // comma between the parts, so it can be compared as text.
  CommandResult checked = RunCommand("openssl req -inform DER -in " + file + " -noout -verify -subject -nameopt RFC2253 2>&1");
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_NE(checked.output.find("verify OK"), std::string::npos) << checked.output;
  EXPECT_NE(checked.output.find("subject=CN=alice@" OV_USERS_DOMAIN ",O=My Ovelandi Identity"), std::string::npos)
      << checked.output;

  EXPECT_TRUE(Listed(kNickname));
  PRInt32 status = -1;
  EXPECT_EQ(mClient->GetRegistrationStatus(&status), NS_OK);
  // 5 is what a completed sign-up leaves; the failed ones in the test further down leave 0.
  EXPECT_EQ(status, 5) << ClientLog();
  std::vector<std::string> order;
  // Progress messages are left out, since the order of the three topics and the final call is what
  // counts here. The rfind from position 0 is a prefix test.
  for (const std::string& event : mRecorder->mEvents)
    if (event.rfind("OV_REGISTRATION_PROGRESS_", 0) != 0) order.push_back(event);
  EXPECT_EQ(order, (std::vector<std::string>{OV_PEER_PRE_REGISTRATION, OV_PEER_REGISTRATION,
                                             OV_PEER_POST_REGISTRATION, "finished"}));
  EXPECT_EQ(mContext->mConnectionsClosed.load(), 1) << "connections of the old identity dropped";

  // Then the account went to the registrar: the certificate and its key
  // under the credentials' password.
  EXPECT_EQ(mRecorder->mMessage, "");
  PRInt32 restoreStatus = 0;
  EXPECT_EQ(mRestore->GetRestoreStatus(&restoreStatus), NS_OK);
  EXPECT_EQ(restoreStatus, 5);
  ovIXmlPacket* upload = nullptr;
  // The upload is picked by its name and not by its place, so further packets between the request
  // and the upload would not disturb the test.
  for (ovIXmlPacket* packet : sent) {
    nsCString name;
    packet->GetName(name);
    if (name.EqualsLiteral("AccountUpload")) upload = packet;
  }
  ASSERT_TRUE(upload);
  EXPECT_EQ(TextOf(upload, "PasswordHash"), kPassword);
  std::vector<unsigned char> package = BinaryOf(upload, "PrivateData");
  const std::string p12 = sDir + "/upload.p12";
  std::ofstream(p12, std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                             std::streamsize(package.size()));
  // The package must open with the password the credentials hold. "Key(shrouded)" in the listing
  // shows that it carries the private key in encrypted form, beside the certificate with alice's
  // name.
  CommandResult listed = RunCommand("pk12util -l " + p12 + " -W '" + kPassword + "' 2>&1");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("alice@" OV_USERS_DOMAIN), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Key(shrouded)"), std::string::npos) << listed.output;
}

void SharedRelease::TearDown() { RegistrationClientTest::ReleaseShared(); }

// The registrar made the account and the key is stored: a refused backup
// leaves both, the sign-up succeeds with the refusal's message, and the
// contacts do not count as backed up.
TEST_F(RegistrationClientTest, RefusedUploadKeepsTheAccount) {
  // Without its certificate on the session the registrar refuses the upload.
  mLink->SetClientNickname(EmptyCString());
  ASSERT_EQ(SignUp("erin", "erin@example.test"), NS_OK);
  ASSERT_TRUE(WaitFinished());
  // Result and message are independent here: the sign-up reports NS_OK and still carries the text
  // of the refused backup, so an empty message cannot be used as the test for success.
  EXPECT_EQ(mRecorder->mResult, NS_OK) << mRecorder->mMessage << ClientLog();
  EXPECT_EQ(mRecorder->mMessage, OV_REGISTRAR_NOT_AUTHORIZED);
  EXPECT_TRUE(Listed(kNickname));
  PRInt32 status = -1;
  EXPECT_EQ(mClient->GetRegistrationStatus(&status), NS_OK);
  EXPECT_EQ(status, 5);
  PRBool backedUp = PR_FALSE;
  nsCOMPtr<nsIPrefBranch> prefs = Preferences();
  // An unset preference makes GetBoolPref fail, and that too means not backed up; the value is
  // checked only where there is one.
  if (NS_SUCCEEDED(prefs->GetBoolPref("buddy_list_backed_up", &backedUp))) {
    EXPECT_FALSE(backedUp);
  }
}

// Every failed sign-up ends with its message and leaves no key behind.
TEST_F(RegistrationClientTest, FailedSignUpLeavesNoKey) {
  struct Case {
    const char* name;
    const char* signBy;
    bool unreachable;
    bool sends;
    const char* message;
  };
  // The first two fail after a packet went out: the registrar refuses bob's domain, and carol's
  // packet is recorded by the link but not delivered. The last two fail in the client before
  // anything is sent, one for the "!" and one for its 48 characters, three more than the 45 in its
  // message.
  const Case cases[] = {
      {"bob", "example.test", false, true, OV_REGISTRAR_BAD_DOMAIN},
      {"carol", OV_USERS_DOMAIN, true, true, "ERROR_REGISTRATION_SERVERINACCESSIBLE"},
      {"no!body", OV_USERS_DOMAIN, false, false, "ERROR_REGISTRATION_INVALIDUSERNAME"},
      {"a-name-of-fifty-characters-is-longer-than-the-45", OV_USERS_DOMAIN, false, false,
       "ERROR_REGISTRATION_TOOLONGUSERNAME45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Measured anew for each case, so a key left behind by one name is reported under that name
    // and not under those after it.
    const int keys = KeyCount();
    // The link's record grows over the whole loop, so only the difference counts: bob's packet
    // takes it from 0 to 1, carol's from 1 to 2, and the last two cases add nothing.
    const size_t before = mLink->SentByClient().size();
    // Without this the wait below would end at once on the previous case's result. The message and
    // the result need no reset, as the next OnFinished overwrites them.
    mRecorder->mFinished = 0;
    mLink->SetUnreachable(c.unreachable);
    ASSERT_EQ(SignUp(c.name, "someone@example.test", c.signBy), NS_OK);
    ASSERT_TRUE(WaitFinished());
    EXPECT_TRUE(NS_FAILED(mRecorder->mResult));
    EXPECT_EQ(mRecorder->mMessage, c.message);
    EXPECT_EQ(mLink->SentByClient().size() - before, c.sends ? 1u : 0u);
    EXPECT_EQ(KeyCount(), keys);
    EXPECT_FALSE(Listed(kNickname));
    PRInt32 status = -1;
    EXPECT_EQ(mClient->GetRegistrationStatus(&status), NS_OK);
    // Back at 0 after each failure, which is also what lets the same client start the next case's
    // sign-up.
    EXPECT_EQ(status, 0);
  }
}

// While a sign-up waits, only the registrar's answer on its session with a
// users' certificate for the new key is taken; nothing else is stored.
TEST_F(RegistrationClientTest, CredentialsOnlyAsTheAnswerThatWaits) {
  nsRefPtr<SilentRegistrar> silent = new SilentRegistrar();
  // The old link is stopped before its pointer is replaced, since its sessions and the link refer
  // to each other. TearDown then stops the new link through the same member.
  mLink->Stop();
  mLink = new RegistrarLink(silent, mRouter);
  // The context still offers the old link, so it is taken out before the new one goes in. Both
  // happen before SignUp, so the client's request goes out over the link with the silent
  // registrar.
  mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
  ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mLink)),
            NS_OK);
  nsCOMPtr<ovIPeerIdentification> registrar = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  registrar->SetPeerId(nsCString(OV_REGISTRAR_IDENTITY));
  nsCOMPtr<ovIPeerIdentification> mallory = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  mallory->SetPeerId(nsCString("mallory@" OV_USERS_DOMAIN));

  // Before any request nothing is taken.
  nsCOMPtr<ovISession> session;
  // This session is the link's number 0. The one the client opens for its sign-up is therefore
  // ClientSide(1), which the checks below rely on.
  ASSERT_EQ(mLink->GetSession(nsCString(OV_REGISTRAR_IDENTITY), getter_AddRefs(session)), NS_OK);
  EXPECT_EQ(mClientListener->OnPacketReceived(session, Credentials(PeerHolding(nullptr, "ovelandi:1")), registrar),
            OV_ERROR_SECURITY_NOTAUTHORIZED);

  ASSERT_EQ(SignUp("dave", "dave@example.test"), NS_OK);
  // Register returns before the request is sent, so the test spins until the link has recorded it.
  // The record is made at the time of sending, and the Flush that follows waits until the packet
  // has also been delivered and its status reported.
  ASSERT_TRUE(SpinUntil([&] { return !mLink->SentByClient().empty(); }));
  mLink->Flush();
  std::vector<unsigned char> pending = BinaryOf(mLink->SentByClient().back(), "Request");
  ASSERT_FALSE(pending.empty());

  // All three are real certificates. The first fits the waiting request in authority and key, the
  // second has the right key from the wrong authority, and the third the right authority for the
  // wrong key.
  nsCOMPtr<ovICertificate> good = Issue(OV_USERS_DOMAIN, pending);
  nsCOMPtr<ovICertificate> rogue = Issue(kRogue, pending);
  nsCOMPtr<ovICertificate> otherKey = Issue(OV_USERS_DOMAIN, OtherRequest());
  struct Case {
    const char* what;
    bool withSender;
    ovIPeerIdentification* sender;
    ovICertificate* certificate;
  };
  // Each case differs from the acceptable answer in one respect, so a refusal can be put down to
  // that respect. They run before the good answer, because an accepted one would end the wait and
  // make every later refusal meaningless.
  const Case cases[] = {
      {"no sender identity", false, nullptr, good},
      {"another sender", true, mallory, good},
      {"no certificate", true, registrar, nullptr},
      {"another authority", true, registrar, rogue},
      {"another key", true, registrar, otherKey},
  };
  // Two Peers holding the pending key: which one is the user is not clear.
  {
    nsCOMPtr<ovIXmlPacket> twice = Credentials(PeerHolding(good, "ovelandi:77"));
    nsCOMPtr<ovIXmlChildList> children;
    twice->GetChildren(getter_AddRefs(children));
    children->Add(PeerHolding(good, "ovelandi:79"));
    EXPECT_EQ(mClientListener->OnPacketReceived(mLink->ClientSide(1), twice, registrar), OV_ERROR_SECURITY_NOTAUTHORIZED);
    EXPECT_FALSE(Listed(kNickname));
  }
  // The session the request went out on (the first one was the test's).
  nsCOMPtr<ovISession> clientSide = mLink->ClientSide(1);
  ASSERT_TRUE(clientSide);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mClientListener->OnPacketReceived(clientSide, Credentials(PeerHolding(c.certificate, "ovelandi:77")),
                                        c.withSender ? c.sender : nullptr),
              OV_ERROR_SECURITY_NOTAUTHORIZED) << ClientLog();
    EXPECT_FALSE(Listed(kNickname));
  }
  // The same answer on another session of the registrar's.
  EXPECT_EQ(mClientListener->OnPacketReceived(session, Credentials(PeerHolding(good, "ovelandi:77")), registrar),
            OV_ERROR_SECURITY_NOTAUTHORIZED);
  EXPECT_FALSE(Listed(kNickname));
  EXPECT_EQ(mRecorder->mFinished.load(), 0) << "refused answers do not end the sign-up";

  // The user's own Peer beside a contact of another key (as a restore of
  // an account with contacts brings them): taken, the contact as a Peer.
  nsCOMPtr<ovIXmlPacket> withContact = Credentials(PeerHolding(good, "ovelandi:77"));
  nsCOMPtr<ovIXmlChildList> children;
  withContact->GetChildren(getter_AddRefs(children));
  children->Add(PeerHolding(otherKey, "ovelandi:78"));
  // The listener is called on the test's own thread, not through the link's worker, and the
  // certificate is stored by the time it returns: the next line looks for it without waiting.
  // Success here also shows that the refusals above left the pending request intact.
  EXPECT_EQ(mClientListener->OnPacketReceived(clientSide, withContact, registrar), NS_OK) << ClientLog();
  EXPECT_TRUE(Listed(kNickname));
  // Taken once: a second copy is refused.
  EXPECT_EQ(mClientListener->OnPacketReceived(clientSide, Credentials(PeerHolding(good, "ovelandi:77")), registrar),
            OV_ERROR_SECURITY_NOTAUTHORIZED);
}

}  // namespace

namespace {

// A user certificate and key of the users' authority, a restore asked at a registrar that answers
// nothing, and its control code sent: the restore waits for AccountRestore.
class RestoreClientTest : public RegistrationClientTest {
 protected:
  void SetUp() override {
    RegistrationClientTest::SetUp();
    // A failed ASSERT in the base set-up returns only from that function, so this one has to stop
    // by itself before it uses members that may be null.
    if (HasFatalFailure()) return;
    ovtest::CertTool tool{sDir, "sql:" + sProfile};
    // Puts the certificate and its key in the database under the client's nickname, as though a
    // sign-up had stored them. The base TearDown finds and removes both by that nickname.
    tool.MakeIssued(kNickname, "CN=frank@" OV_USERS_DOMAIN ",O=My Ovelandi Identity", OV_USERS_DOMAIN);
    mSilent = new SilentRegistrar();
    mLink->Stop();
    mLink = new RegistrarLink(mSilent, mRouter);
    mContext->UnregisterInterface(NS_GET_IID(ovISessionService));
    ASSERT_EQ(mContext->RegisterInterface(NS_GET_IID(ovISessionService), static_cast<ovISessionService*>(mLink)),
              NS_OK);
    mRegistrarPeer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    mRegistrarPeer->SetPeerId(nsCString(OV_REGISTRAR_IDENTITY));
  }

  void AskRestore() {
    // The recorder is told once when the request for a restore has gone through. The counter is
    // then set back to 0, so the next WaitFinished waits for the end of the restore itself.
    ASSERT_EQ(mRestore->RestoreAccount(nsCString("frank@example.test"), mRecorder), NS_OK);
    ASSERT_TRUE(WaitFinished());
    ASSERT_EQ(mRecorder->mResult, NS_OK) << mRecorder->mMessage << ClientLog();
    mRecorder->mFinished = 0;
  }

  static std::string Fingerprint() {
    // -r prints the certificate's raw DER, so equal output before and after a step means the very
    // same certificate, not just one with the same nickname.
    CommandResult r = RunCommand("certutil -L -d sql:" + sProfile + " -n '" + kNickname + "' -r | sha1sum");
    return r.output;
  }

  // The user's certificate and key as a package under aPassword.
  std::vector<unsigned char> Package(const char* aPassword) {
    // Exports what is in the database at the time of the call, so it has to be made while the
    // certificate and its key are still there.
    nsCOMPtr<nsIStorageStream> storage;
    EXPECT_EQ(NS_NewStorageStream(1024, PRUint32(-1), getter_AddRefs(storage)), NS_OK);
    nsCOMPtr<nsIOutputStream> out;
    storage->GetOutputStream(0, getter_AddRefs(out));
    nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
    EXPECT_EQ(util->ExportPKCS12(NS_ConvertUTF8toUTF16(aPassword).get(), out, nsCString(kNickname)), NS_OK);
    out->Close();
    nsCOMPtr<nsIInputStream> in;
    storage->NewInputStream(0, getter_AddRefs(in));
    std::vector<unsigned char> bytes;
    OV_ReadWholeStream(in, 1u << 20, bytes);
    return bytes;
  }

  // The password in the packet is independent of the one the package was made with. Passing
  // different ones gives an otherwise acceptable answer whose package cannot be opened.
  static nsCOMPtr<ovIXmlPacket> AccountRestore(const std::vector<unsigned char>& aPackage, const char* aPassword) {
    nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
    EXPECT_EQ(packet->Init(nsCString(OV_ACCOUNT_RESTORE_CLIENT_NAMESPACE), nsCString("AccountRestore")), NS_OK);
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    EXPECT_EQ(setter->Init(packet), NS_OK);
    EXPECT_EQ(setter->SetPropertyAsBinary(nsCString("PrivateData"), Storage(aPackage)), NS_OK);
    EXPECT_EQ(setter->SetPropertyAsString(nsCString("PasswordHash"), nsCString(aPassword)), NS_OK);
    return packet;
  }

  nsRefPtr<SilentRegistrar> mSilent;
  nsCOMPtr<ovIPeerIdentification> mRegistrarPeer;
};

// Only the registrar's answer on the restore's session, once the code went
// out, is taken; a package whose password does not match changes nothing.
TEST_F(RestoreClientTest, AccountRestoreOnlyOnTheRestoreSession) {
  PRInt32 status = -1;
  // The certificate and the key count are noted before any packet is handed in; the checks at the
  // end compare with these.
  const std::string fingerprint = Fingerprint();
  const int keys = KeyCount();
  std::vector<unsigned char> package = Package("right");
  ASSERT_FALSE(package.empty());

  nsCOMPtr<ovISession> stranger;
  // Opened first, so it is the link's session 0 and the restore's own becomes ClientSide(1).
  ASSERT_EQ(mLink->GetSession(nsCString(OV_REGISTRAR_IDENTITY), getter_AddRefs(stranger)), NS_OK);
  // Nothing asked yet.
  EXPECT_EQ(mRestoreListener->OnPacketReceived(stranger, AccountRestore(package, "right"), mRegistrarPeer),
            OV_ERROR_SECURITY_NOTAUTHORIZED);
  AskRestore();
  nsCOMPtr<ovISession> restoreSession = mLink->ClientSide(1);
  ASSERT_TRUE(restoreSession);
  // The restore waits for the mail's code: AccountRestore comes only after it.
  EXPECT_EQ(mRestoreListener->OnPacketReceived(restoreSession, AccountRestore(package, "right"), mRegistrarPeer),
            OV_ERROR_SECURITY_NOTAUTHORIZED);
  // NS_OK means the code was queued. The status moves to 3 once the packet's delivery is reported
  // on the worker, so the Flush has to come before it is read.
  ASSERT_EQ(mRestore->SendControlCode(nsCString("0123"), mRecorder), NS_OK);
  mLink->Flush();
  ASSERT_EQ(mRestore->GetRestoreStatus(&status), NS_OK);
  EXPECT_EQ(status, 3);

  nsCOMPtr<ovIPeerIdentification> mallory = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
  mallory->SetPeerId(nsCString("mallory@" OV_USERS_DOMAIN));
  struct Case {
    const char* what;
    ovISession* session;
    ovIPeerIdentification* sender;
  };
  // Package and password are right in every case, so sender and session alone account for the
  // refusal. The good sender on the stranger's session shows that the registrar's identity is not
  // enough.
  const Case cases[] = {
      {"no sender identity", restoreSession, nullptr},
      {"another sender", restoreSession, mallory},
      {"another session", stranger, mRegistrarPeer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(mRestoreListener->OnPacketReceived(c.session, AccountRestore(package, "right"), c.sender),
              OV_ERROR_SECURITY_NOTAUTHORIZED);
    EXPECT_EQ(Fingerprint(), fingerprint);
  }
  EXPECT_EQ(mRecorder->mFinished.load(), 0);

  // Right session and sender, so unlike the refused packets this one is taken as the answer: it
  // ends the restore and the recorder hears of it, though nothing is imported.
  EXPECT_EQ(mRestoreListener->OnPacketReceived(restoreSession, AccountRestore(package, "wrong"), mRegistrarPeer),
            OV_ERROR_PKCS12_BAD_PASSWORD);
  ASSERT_TRUE(WaitFinished());
  EXPECT_EQ(mRecorder->mResult, OV_ERROR_PKCS12_BAD_PASSWORD);
  EXPECT_EQ(mRecorder->mMessage, "ERROR_REGISTRATION_INVALIDPASSWORD");
  EXPECT_TRUE(Listed(kNickname)) << "the user's certificate stays";
  EXPECT_EQ(Fingerprint(), fingerprint);
  EXPECT_EQ(KeyCount(), keys) << "and its key";
}

// The registrar closing the restore's session before the code came ends
// the restore.
TEST_F(RestoreClientTest, ClosedRestoreSessionTimesOut) {
  AskRestore();
  PRInt32 status = 0;
  ASSERT_EQ(mRestore->GetRestoreStatus(&status), NS_OK);
  // The status follows the steps: 1 once the request is through, 2 while the user waits for the
  // mail, and 6 after the session closed without a code.
  EXPECT_EQ(status, 1);
  // The user waits for the mail.
  ASSERT_EQ(mRestore->WaitForConfirmation(mRecorder), NS_OK);
  ASSERT_EQ(mRestore->GetRestoreStatus(&status), NS_OK);
  EXPECT_EQ(status, 2);
  // The link treats a close from either end alike and reports its newest client session. The
  // restore opened the only one here, so that is its own. The call is posted to the worker, hence
  // the wait.
  mLink->Close(false);
  ASSERT_TRUE(WaitFinished());
  // The callback's own status was NS_OK; the restore turns a close at this stage into
  // NS_ERROR_ABORT with the time-out message.
  EXPECT_EQ(mRecorder->mResult, NS_ERROR_ABORT);
  EXPECT_EQ(mRecorder->mMessage, "ERROR_REGISTRATION_CONTROLCODETIMEOUT");
  ASSERT_EQ(mRestore->GetRestoreStatus(&status), NS_OK);
  EXPECT_EQ(status, 6);
  // The restore is over: a code has nowhere to go.
  EXPECT_EQ(mRestore->SendControlCode(nsCString("0123"), mRecorder), NS_ERROR_FAILURE);
}

}  // namespace
