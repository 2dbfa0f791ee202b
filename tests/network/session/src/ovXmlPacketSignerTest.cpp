// The packet signer in a real profile: certificates made by certutil in
// the profile's NSS database, the trust domains of a real network context,
// the XML signer; doubles stand only for the Peer adapter and the
// registrar's contact query, which the peer subsystem brings.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestSupport.h"
#include "RuntimeTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIComponentRegistrar.h"
#include "nsIEventQueueService.h"
#include "nsIFactory.h"
#include "nsIOutputStream.h"
#include "nsIVariant.h"
#include "nsNSSComponent.h"
#include "nsServiceManagerUtils.h"
#include "tests/resource/src/RefusingResource.h"
#include "ovDeploymentSettings.h"
#include "ovIAddContactClientService.h"
#include "ovIBinaryStorage.h"
#include "ovIThreadsafeVariant.h"
#include "ovICertificate.h"
#include "ovIMutablePropertyBag.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIPeerAdapter.h"
#include "tests/resource/src/PeerAdapterDoubleBase.h"
#include "ovIPrivateKey.h"
#include "ovIResource.h"
#include "ovIUserCredentials.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacketSigner.h"
#include "ovIXmlSigner.h"
#include "ovModuleTestSupport.h"

// Checks how packets are signed and how a signature's certificate is found, against real NSS
// certificates made once for the suite. Verification tries the local store under the From name,
// then the Peer adapter, then a query to the registrar, and reports through a listener as an event
// on the caller's queue. The doubles count lookups and record queries, so a test can tell how far
// along this path the signer went. Verify starts a check, Pump runs the queue until the completion
// comes, and Drain gives a wrongly repeated one time to show up.
OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// Used for the real users' authority and for the forged one, so the two differ in their keys and
// not in their names.
const char kUsersSubject[] = "CN=Ovelandi Users,O=Ovelandi";
// The ids double as nicknames in the NSS database and as common names, and some certificates below
// break that match on purpose.
const std::string kAlice = "alice@" OV_USERS_DOMAIN;
const std::string kCarol = "carol@" OV_USERS_DOMAIN;
// This certificate is stored as dave card, so a search of the local store by id misses it and the
// signer has to ask elsewhere.
const std::string kDave = "dave@" OV_USERS_DOMAIN;
const std::string kFrank = "frank@" OV_USERS_DOMAIN;
const std::string kGrace = "grace@" OV_USERS_DOMAIN;
const std::string kHub = "hub1@" OV_HUBS_DOMAIN;
// No certificate is made for this id; it serves as a claimed sender whose Peer holds somebody
// else's card.
const std::string kGina = "gina@" OV_USERS_DOMAIN;
const std::string kMallory = "mallory@" OV_USERS_DOMAIN;
const std::string kEve = "eve@elsewhere.org";

// A Peer or contact resource as the peer subsystem hands it out: only its
// stored certificate is read.
class PeerResource final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  explicit PeerResource(ovIBinaryStorage* aCertificate) : mCertificate(aCertificate) {}
  NS_IMETHOD GetBinaryProperty(const nsACString& aName, ovIBinaryStorage** aResult) override {
    // A null certificate stands for a Peer that has none stored and gives the same answer as an
    // unknown property.
    if (!aName.EqualsLiteral("Certificate") || !mCertificate) return NS_ERROR_NOT_AVAILABLE;
    return mCertificate.CopyTo(aResult);
  }

 private:
  ~PeerResource() = default;
  nsCOMPtr<ovIBinaryStorage> mCertificate;
};
NS_IMPL_ISUPPORTS(PeerResource, ovIResource)

// The known Peers by common name.
class PeerAdapter final : public restest::PeerAdapterDoubleBase {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetMyPeer(ovIResource**) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD GetPeerByCommonName(const nsACString& aName, ovIResource** aResult) override {
    // Counts misses as well, so zero proves that the signer never came past the local store.
    ++mLookups;
    // An nsACString need not end in a zero, so it is flattened before the key is made; the
    // std::string copies it within the same expression.
    auto found = mPeers.find(std::string(PromiseFlatCString(aName).get()));
    // This failure is what sends the signer on to the registrar's query.
    if (found == mPeers.end()) return NS_ERROR_NOT_AVAILABLE;
    return found->second.CopyTo(aResult);
  }
  std::map<std::string, nsCOMPtr<ovIResource>> mPeers;
  int mLookups = 0;

 private:
  ~PeerAdapter() = default;
};
NS_IMPL_ISUPPORTS(PeerAdapter, ovIPeerAdapter)

// Records the queries; the test answers them, from another thread.
class ContactQueries final : public ovIAddContactClientService {
 public:
  NS_DECL_ISUPPORTS
  struct Query {
    std::string registrar, field, value;
    nsCOMPtr<ovIOperationListener> listener;
  };
  NS_IMETHOD QueryContact(const nsACString& aRegistrar, const nsACString& aField, const nsACString& aValue,
                          ovIOperationListener* aListener) override {
    // Takes a strong reference to the listener, which is what keeps the signer alive between the
    // call and the answer.
    mQueries.push_back({PromiseFlatCString(aRegistrar).get(), PromiseFlatCString(aField).get(),
                        PromiseFlatCString(aValue).get(), aListener});
    if (mAnswerAtOnce) {
      // The answer races the caller, which is still inside VerifyPacket.
      nsCOMPtr<ovIOperationListener> listener = aListener;
      // The thread captures its own references to contact and listener, since it may run after
      // this call has returned and after the members have changed.
      nsCOMPtr<ovIResource> contact = mAnswerAtOnce;
      mAnswers.emplace_back([listener, contact] { listener->OnAsyncResult(contact, nullptr, "queryContact", NS_OK); });
    }
    return NS_OK;
  }
  // Has to run before the object is destroyed, because destroying a thread that was not joined
  // ends the process. The vector is cleared, so a second call finds nothing to join.
  void JoinAnswers() {
    for (std::thread& answer : mAnswers) answer.join();
    mAnswers.clear();
  }
  std::vector<Query> mQueries;
  nsCOMPtr<ovIResource> mAnswerAtOnce;
  std::vector<std::thread> mAnswers;

 private:
  ~ContactQueries() = default;
};
NS_IMPL_ISUPPORTS(ContactQueries, ovIAddContactClientService)

// What a completion brought, and on which thread.
class Outcome final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnAsyncResult(nsISupports* aSubject, nsISupports* aResult, const char* aOperation,
                           nsresult aStatus) override {
    // Plain fields are enough here: the completion is expected on the thread that runs the test,
    // and mThread is recorded to prove it.
    ++mCalls;
    mSubject = aSubject;
    // Querying a null result gives null, which CommonName later shows as (none).
    mCertificate = do_QueryInterface(aResult);
    mOperation = aOperation ? aOperation : "";
    mStatus = aStatus;
    mThread = std::this_thread::get_id();
    return NS_OK;
  }
  int mCalls = 0;
  nsCOMPtr<nsISupports> mSubject;
  nsCOMPtr<ovICertificate> mCertificate;
  std::string mOperation;
  // Starts as a failure, so a completion that never came cannot be read as success.
  nsresult mStatus = NS_ERROR_UNEXPECTED;
  std::thread::id mThread;

 private:
  ~Outcome() = default;
};
NS_IMPL_ISUPPORTS(Outcome, ovIOperationListener)

class XmlPacketSignerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string profile = ovtest::ModuleEnvironment::Runtime().Profile();
    sDir = profile + "/signer-tools";
    std::filesystem::create_directories(sDir);
    ovtest::CertTool tool{sDir, "sql:" + profile};
    // The database is created and filled by certutil before the PSM service below makes NSS open
    // the same profile.
    ovtest::CommandResult r = ovtest::RunCommand("certutil -N --empty-password -d sql:" + profile);
    ASSERT_EQ(r.status, 0) << r.output;
    tool.MakeAuthority(OV_USERS_DOMAIN, kUsersSubject);
    // Each user's certificate under the user id, as sign-up stores it.
    tool.MakeIssued(kAlice, "CN=" + kAlice, OV_USERS_DOMAIN);
    // Cards of peers the store keeps under other names.
    tool.MakeIssued("dave card", "CN=" + kDave, OV_USERS_DOMAIN);
    // A trusted certificate of carol's stored under mallory's id.
    tool.MakeIssued(kMallory, "CN=" + kCarol, OV_USERS_DOMAIN);
    // The hubs' authority, listed too: a hub of it, and a certificate of
    // it that bears a user's name.
    tool.MakeAuthority(OV_HUBS_DOMAIN, "CN=Ovelandi Hubs,O=Ovelandi");
    tool.MakeIssued(kHub, "CN=" + kHub, OV_HUBS_DOMAIN);
    // The hubs' authority is trusted, but this certificate bears a name from the users' domain. It
    // lets a test show that trust in the authority is not enough by itself.
    tool.MakeIssued(kGrace, "CN=" + kGrace, OV_HUBS_DOMAIN);
    // An authority the trust domains do not list, and a user of it.
    tool.MakeAuthority("elsewhere", "CN=Elsewhere Users");
    tool.MakeIssued(kEve, "CN=" + kEve, "elsewhere");
    // An authority of the users' name but with a key of its own.
    ovtest::CertTool forger{sDir, "sql:" + sDir + "/forger"};
    // The forger works in a database of its own, so its authority and certificate do not enter the
    // profile that the signer searches.
    std::filesystem::create_directories(sDir + "/forger");
    r = ovtest::RunCommand("certutil -N --empty-password -d " + forger.db);
    ASSERT_EQ(r.status, 0) << r.output;
    forger.MakeAuthority("forged users", kUsersSubject);
    forger.MakeIssued(kFrank, "CN=" + kFrank, "forged users");
    // Exported as text because the tests bring these certificates in through a Peer or contact
    // resource, not through the local store.
    sForgedFrankPem = forger.ExportPem(kFrank);
    sDavePem = tool.ExportPem("dave card");

    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    ASSERT_TRUE(queues);
    ASSERT_EQ(queues->CreateThreadEventQueue(), NS_OK);
    // The queue comes back as a raw pointer with a reference, which TearDownTestSuite releases. It
    // belongs to this thread, where completions are expected.
    ASSERT_EQ(queues->GetThreadEventQueue(NS_CURRENT_THREAD, &sQueue), NS_OK);
    nsresult rv;
    sPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK) << "NSS opens the profile";
    sContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
    ASSERT_TRUE(sContext);
    // Its trust domains are the ones every peer check uses.
    ASSERT_EQ(sContext->Init(nullptr, 35996), NS_OK);
    // Sign-up names the user's key; certutil leaves it unnamed.
    nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->InitFromNickname(nsCString(kAlice.c_str())), NS_OK);
    nsCOMPtr<ovIPrivateKey> key;
    ASSERT_EQ(own->GetPrivateKey(getter_AddRefs(key)), NS_OK);
    ASSERT_EQ(key->SetNickname(nsCString(kAlice.c_str())), NS_OK);
    nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
    ASSERT_TRUE(credentials);
    // Makes alice the current user for the suite: SignPacket then signs with her key. A test that
    // changes this has to put it back.
    ASSERT_EQ(credentials->Init(nsCString(kAlice.c_str()), nsCString(OV_USERS_DOMAIN)), NS_OK);
    sPeers = new PeerAdapter();
    // Both doubles are registered before the tests create a signer, so the lookups go to them.
    ovtest::RegisterServiceDouble(OV_PEERADAPTER_CONTRACTID, static_cast<ovIPeerAdapter*>(sPeers));
    sContacts = new ContactQueries();
    ovtest::RegisterServiceDouble(OV_ADDCONTACTCLIENTSERVICE_CONTRACTID,
                                  static_cast<ovIAddContactClientService*>(sContacts));
  }
  static void TearDownTestSuite() {
    // The context is closed and released while the PSM reference is still held, so NSS outlasts
    // the trust domains that use it.
    if (sContext) sContext->Close();
    sContext = nullptr;
    sPeers = nullptr;
    sContacts = nullptr;
    sPsm = nullptr;
    NS_IF_RELEASE(sQueue);
  }
  void SetUp() override {
    // If the suite's setup stopped early the doubles are null; the test then fails here instead of
    // crashing on the lines below.
    ASSERT_TRUE(sPeers && sContacts);
    // The doubles live as long as the suite, so counts and answers left by one test would
    // otherwise reach the next.
    sPeers->mPeers.clear();
    sPeers->mLookups = 0;
    sContacts->mQueries.clear();
    sContacts->mAnswerAtOnce = nullptr;
  }

  // The same text gives the same content, so a test can sign one packet for each case without the
  // cases affecting one another.
  static nsCOMPtr<ovIXmlDocument> Packet(const std::string& aText) {
    nsCOMPtr<ovIXmlDocument> packet = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    EXPECT_TRUE(packet);
    EXPECT_EQ(packet->Init(NS_LITERAL_CSTRING("urn:Ovelandi:Test"), NS_LITERAL_CSTRING("note")), NS_OK);
    // The document is also a property bag, through which its text can be set, and changed again
    // after signing.
    nsCOMPtr<ovIMutablePropertyBag> bag = do_QueryInterface(packet);
    EXPECT_EQ(SetText(bag, "text", aText), NS_OK);
    return packet;
  }
  static nsresult SetText(ovIMutablePropertyBag* aBag, const char* aName, const std::string& aValue) {
    nsCOMPtr<nsIWritableVariant> value = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID);
    if (!value) return NS_ERROR_FAILURE;
    value->SetAsAUTF8String(nsCString(aValue.c_str()));
    return aBag->SetProperty(nsCString(aName), value);
  }
  static nsCOMPtr<ovIMutablePropertyBag> NewBag() {
    nsCOMPtr<ovIMutablePropertyBag> bag = do_CreateInstance(OV_MUTABLEPROPERTYBAG_CONTRACTID);
    EXPECT_TRUE(bag);
    return bag;
  }
  // A signature with the key of the certificate stored under aNickname,
  // claiming to come from aFrom.
  static void SignWith(const std::string& aNickname, const std::string& aFrom, ovIXmlDocument* aPacket,
                       ovIMutablePropertyBag* aBag) {
    nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    ASSERT_TRUE(certificate);
    ASSERT_EQ(certificate->InitFromNickname(nsCString(aNickname.c_str())), NS_OK) << aNickname;
    nsCOMPtr<ovIPrivateKey> key;
    ASSERT_EQ(certificate->GetPrivateKey(getter_AddRefs(key)), NS_OK) << aNickname;
    nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID);
    ASSERT_TRUE(signer);
    // Writes the signature into the bag and replaces one that SignPacket left there, so a case can
    // start from alice's envelope and exchange its signer.
    ASSERT_EQ(signer->Sign(key, aPacket, aBag), NS_OK);
    // From is set after signing and is not covered by the signature, so a test can claim a sender
    // who does not own the key.
    ASSERT_EQ(SetText(aBag, "From", aFrom), NS_OK);
  }
  static nsCOMPtr<ovIBinaryStorage> Stored(const std::string& aPem) {
    nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID);
    EXPECT_TRUE(storage);
    nsCOMPtr<nsIOutputStream> out;
    EXPECT_EQ(storage->GetOutputStream(0, getter_AddRefs(out)), NS_OK);
    PRUint32 written = 0;
    EXPECT_EQ(out->Write(aPem.data(), PRUint32(aPem.size()), &written), NS_OK);
    // The stream is closed so that the text is complete before somebody reads the storage.
    out->Close();
    return storage;
  }
  static std::string CommonName(ovICertificate* aCertificate) {
    // Distinct from an empty name, so a rejected certificate cannot be mistaken for one without a
    // common name.
    if (!aCertificate) return "(none)";
    nsCString name;
    aCertificate->GetCommonName(name);
    return name.get();
  }
  // Verifies and waits for the completion; nothing may arrive inside the
  // call.
  static nsCOMPtr<Outcome> Verify(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aBag, nsresult* aReturned,
                                  nsCOMPtr<ovIXmlPacketSigner>* aKeep = nullptr) {
    nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID);
    EXPECT_TRUE(signer);
    nsCOMPtr<Outcome> outcome = new Outcome();
    *aReturned = signer->VerifyPacket(aPacket, aBag, outcome);
    // Holds even when the registrar's answer is already on its way from another thread, because
    // the completion waits in the queue until the test pumps it.
    EXPECT_EQ(outcome->mCalls, 0) << "the outcome arrives as an event, never inside the call";
    // Without aKeep the last reference of the test goes when Verify returns, so a pending check
    // has to keep its signer alive by itself.
    if (aKeep) *aKeep = signer;
    return outcome;
  }
  static bool Pump(Outcome* aOutcome) {
    // Stops at the first completion or after ten seconds. It cannot show a second completion,
    // which is why the tests call Drain or process the queue once more.
    return ovtest::PumpQueueUntil(sQueue, [&] { return aOutcome->mCalls > 0; }, std::chrono::seconds(10));
  }
  // Lets events that should not come a chance to come.
  static void Drain() {
    // Twenty rounds of 5 ms give a late event about 100 ms to arrive.
    for (int i = 0; i < 20; ++i) {
      sQueue->ProcessPendingEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static inline std::string sDir, sForgedFrankPem, sDavePem;
  static inline nsIEventQueue* sQueue = nullptr;
  static inline nsCOMPtr<nsISupports> sPsm;
  static inline nsCOMPtr<ovINetworkContext> sContext;
  static inline nsCOMPtr<PeerAdapter> sPeers;
  static inline nsCOMPtr<ContactQueries> sContacts;
};

TEST_F(XmlPacketSignerTest, SignsAsTheUserAndTheLocalStoreDecides) {
  nsCOMPtr<ovIXmlDocument> packet = Packet("hello bob");
  nsCOMPtr<ovIMutablePropertyBag> envelope = NewBag();
  nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID);
  ASSERT_TRUE(signer);
  ASSERT_EQ(signer->SignPacket(packet, envelope), NS_OK);
  nsCString from;
  nsCOMPtr<nsIVariant> value;
  ASSERT_EQ(envelope->GetProperty(NS_LITERAL_CSTRING("From"), getter_AddRefs(value)), NS_OK);
  value->GetAsAUTF8String(from);
  EXPECT_EQ(std::string(from.get()), kAlice) << "From is the common name of the user's certificate";
  ASSERT_EQ(envelope->GetProperty(NS_LITERAL_CSTRING("SignatureValue"), getter_AddRefs(value)), NS_OK);

  // The certificate column tells two refusals apart. The changed packet gives NS_ERROR_ABORT with
  // alice's certificate, because the certificate was accepted and the signature did not match;
  // (none) means the certificate itself was refused.
  struct Case {
    const char* name;
    std::function<void(ovIXmlDocument*, ovIMutablePropertyBag*)> prepare;  // after signing
    nsresult status;
    std::string certificate;
  } cases[] = {
      {"the signed packet", [](ovIXmlDocument*, ovIMutablePropertyBag*) {}, NS_OK, kAlice},
      {"a packet changed after signing",
       [](ovIXmlDocument* aPacket, ovIMutablePropertyBag*) {
         nsCOMPtr<ovIMutablePropertyBag> bag = do_QueryInterface(aPacket);
         ASSERT_EQ(SetText(bag, "text", "hello bob!"), NS_OK);
       },
       NS_ERROR_ABORT, kAlice},
      {"a certificate of the trusted users' authority stored under another id",
       [](ovIXmlDocument* aPacket, ovIMutablePropertyBag* aBag) { SignWith(kMallory, kMallory, aPacket, aBag); },
       NS_ERROR_ABORT, "(none)"},
      {"a certificate of an authority outside the trust domains",
       [](ovIXmlDocument* aPacket, ovIMutablePropertyBag* aBag) { SignWith(kEve, kEve, aPacket, aBag); },
       NS_ERROR_ABORT, "(none)"},
      {"a hub's certificate of the hubs' authority",
       [](ovIXmlDocument* aPacket, ovIMutablePropertyBag* aBag) { SignWith(kHub, kHub, aPacket, aBag); }, NS_OK,
       kHub},
      {"a user's name certified by the hubs' authority",
       [](ovIXmlDocument* aPacket, ovIMutablePropertyBag* aBag) { SignWith(kGrace, kGrace, aPacket, aBag); },
       NS_ERROR_ABORT, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIXmlDocument> copy = Packet("hello bob");
    nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
    nsCOMPtr<ovIXmlPacketSigner> own = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID);
    // Each case starts from a valid signature by alice, so what prepare does is the one difference
    // from the first case.
    ASSERT_EQ(own->SignPacket(copy, bag), NS_OK);
    c.prepare(copy, bag);
    // An ASSERT inside prepare leaves just that function, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    nsresult returned = NS_ERROR_UNEXPECTED;
    nsCOMPtr<Outcome> outcome = Verify(copy, bag, &returned);
    // A refused signature is not an error of the call: VerifyPacket reports success and the
    // verdict follows through the listener.
    EXPECT_EQ(returned, NS_OK);
    ASSERT_TRUE(Pump(outcome));
    Drain();
    EXPECT_EQ(outcome->mCalls, 1);
    EXPECT_EQ(outcome->mStatus, c.status);
    EXPECT_EQ(CommonName(outcome->mCertificate), c.certificate);
    // Both sides are compared as nsISupports obtained by a query, the pointer that COM guarantees
    // to be the same for one object.
    EXPECT_EQ(outcome->mSubject, nsCOMPtr<nsISupports>(do_QueryInterface(copy)));
    EXPECT_EQ(outcome->mOperation, "ovIXmlPacketSigner.verifyPacket");
    EXPECT_EQ(outcome->mThread, std::this_thread::get_id());
  }
  // This includes the refusals: once the store has a certificate under the From name, a bad one
  // ends the check and no other source is asked.
  EXPECT_EQ(sPeers->mLookups, 0) << "the local store answered every case";
  EXPECT_TRUE(sContacts->mQueries.empty());
}

TEST_F(XmlPacketSignerTest, AUserWithoutCertificateSignsNothing) {
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID);
  ASSERT_TRUE(credentials);
  const std::string nobody = "nobody@" OV_USERS_DOMAIN;
  // The credentials are a shared service, so this changes the user for the later tests too until
  // alice is restored at the end.
  ASSERT_EQ(credentials->Init(nsCString(nobody.c_str()), nsCString(OV_USERS_DOMAIN)), NS_OK);
  nsCOMPtr<ovIXmlDocument> packet = Packet("no one's");
  nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
  nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID);
  ASSERT_TRUE(signer);
  EXPECT_TRUE(NS_FAILED(signer->SignPacket(packet, bag))) << "no key and no certificate: nothing to sign with";
  nsCOMPtr<nsIVariant> value;
  // A failed signing must leave the envelope without a sender and without a signature, not half
  // filled.
  EXPECT_EQ(bag->GetProperty(NS_LITERAL_CSTRING("From"), getter_AddRefs(value)), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(bag->GetProperty(NS_LITERAL_CSTRING("SignatureValue"), getter_AddRefs(value)), NS_ERROR_NOT_AVAILABLE);
  ASSERT_EQ(credentials->Init(nsCString(kAlice.c_str()), nsCString(OV_USERS_DOMAIN)), NS_OK);
}

TEST_F(XmlPacketSignerTest, AFailedCheckOnTheLocalRoadIsReturnedAndABagWithoutFromFailsAtOnce) {
  nsCOMPtr<ovIXmlDocument> packet = Packet("unsigned");
  struct Case {
    const char* name;
    const char* from;  // null: none
    nsresult returned;
  } cases[] = {
      {"no From", nullptr, NS_ERROR_NOT_AVAILABLE},
      {"an empty From", "", NS_ERROR_NOT_AVAILABLE},
      {"From of the local store but no signature", kAlice.c_str(), NS_ERROR_NOT_AVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
    if (c.from) {
      ASSERT_EQ(SetText(bag, "From", c.from), NS_OK);
    }
    nsresult returned = NS_OK;
    nsCOMPtr<Outcome> outcome = Verify(packet, bag, &returned);
    // These errors come from the call itself and the listener stays silent, so a caller hears of a
    // failure once, by one way or the other.
    EXPECT_EQ(returned, c.returned);
    Drain();
    EXPECT_EQ(outcome->mCalls, 0) << "the listener hears nothing";
  }
  EXPECT_EQ(sPeers->mLookups, 0) << "no lookup is made";
  EXPECT_TRUE(sContacts->mQueries.empty());
}

TEST_F(XmlPacketSignerTest, AKnownPeersCertificateIsUsedOnlyWhenTrustedAndIssuedToFrom) {
  // None of these names has an entry of its own in the local store, so each case reaches the Peer
  // adapter.
  sPeers->mPeers[kDave] = new PeerResource(Stored(sDavePem));
  sPeers->mPeers[kFrank] = new PeerResource(Stored(sForgedFrankPem));
  // This card is trusted and its key really made the signature, so nothing but the comparison of
  // its common name with From can refuse it.
  sPeers->mPeers[kGina] = new PeerResource(Stored(sDavePem));   // dave's card under gina's name
  sPeers->mPeers[kCarol] = new PeerResource(nullptr);           // no certificate stored
  struct Case {
    const char* name;
    std::string signer, from;
    nsresult status;
    std::string certificate;
  } cases[] = {
      {"dave's own certificate", "dave card", kDave, NS_OK, kDave},
      {"a certificate of a forged authority of the users' name", "dave card", kFrank, NS_ERROR_ABORT, "(none)"},
      {"a trusted certificate issued to another peer", "dave card", kGina, NS_ERROR_ABORT, "(none)"},
      {"a Peer without a stored certificate", "dave card", kCarol, NS_ERROR_NOT_AVAILABLE, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<ovIXmlDocument> packet = Packet("from a peer");
    nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
    // Signs with dave's key in each case; what changes is the claimed sender and so the Peer whose
    // stored certificate is read.
    SignWith(c.signer, c.from, packet, bag);
    if (HasFatalFailure()) return;
    nsresult returned = NS_ERROR_UNEXPECTED;
    nsCOMPtr<Outcome> outcome = Verify(packet, bag, &returned);
    // Past the local store even a missing certificate is reported through the listener, so the
    // call succeeds for carol too.
    EXPECT_EQ(returned, NS_OK);
    ASSERT_TRUE(Pump(outcome));
    Drain();
    EXPECT_EQ(outcome->mCalls, 1);
    EXPECT_EQ(outcome->mStatus, c.status);
    EXPECT_EQ(CommonName(outcome->mCertificate), c.certificate);
  }
  // One lookup for each of the four cases: a Peer that is found but has no usable certificate is
  // not looked up again or passed on to the registrar.
  EXPECT_EQ(sPeers->mLookups, 4);
  EXPECT_TRUE(sContacts->mQueries.empty()) << "every From was a known Peer";
}

TEST_F(XmlPacketSignerTest, AnUnknownPeerIsAskedOfTheRegistrarWhoseAnswerMayComeOnAnyThread) {
  struct Case {
    const char* name;
    bool answerResource;  // a contact with dave's certificate
    nsresult answerStatus;
    nsresult status;
    std::string certificate;
  } cases[] = {
      {"the registrar knows the contact", true, NS_OK, NS_OK, kDave},
      {"the registrar refuses", false, NS_ERROR_FAILURE, NS_ERROR_FAILURE, "(none)"},
      {"a refusal that still carries a contact", true, NS_ERROR_FAILURE, NS_ERROR_FAILURE, "(none)"},
      {"a success without a contact", false, NS_OK, NS_ERROR_NOT_AVAILABLE, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sContacts->mQueries.clear();
    nsCOMPtr<ovIXmlDocument> packet = Packet("from the registrar's contact");
    nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
    SignWith("dave card", kDave, packet, bag);
    if (HasFatalFailure()) return;
    nsresult returned = NS_ERROR_UNEXPECTED;
    nsCOMPtr<ovIXmlPacketSigner> keep;
    nsCOMPtr<Outcome> outcome = Verify(packet, bag, &returned, &keep);
    keep = nullptr;  // the query holds the signer until it answers
    EXPECT_EQ(returned, NS_OK);
    // The query is made inside VerifyPacket, so it is there without pumping the queue.
    ASSERT_EQ(sContacts->mQueries.size(), 1u);
    // A reference into the vector, valid until the clear below; the listener is copied out before
    // that.
    const ContactQueries::Query& query = sContacts->mQueries[0];
    EXPECT_EQ(query.registrar, OV_REGISTRAR_IDENTITY);
    EXPECT_EQ(query.field, "CommonName");
    EXPECT_EQ(query.value, kDave);
    Drain();
    EXPECT_EQ(outcome->mCalls, 0) << "nothing before the registrar answers";

    nsCOMPtr<ovIResource> contact;
    // Stays null in the two cases without a resource. With NS_OK that must become
    // NS_ERROR_NOT_AVAILABLE, because a success without a contact brings no certificate.
    if (c.answerResource) contact = new PeerResource(Stored(sDavePem));
    nsCOMPtr<ovIOperationListener> answer = query.listener;
    sContacts->mQueries.clear();
    std::thread registrar([&] { answer->OnAsyncResult(contact, nullptr, "ovIAddContactClientService.queryContact",
                                                      c.answerStatus); });
    // The answer has been fully delivered when the join returns, so what Pump waits for is the
    // event posted to this thread.
    registrar.join();
    answer = nullptr;
    ASSERT_TRUE(Pump(outcome));
    Drain();
    EXPECT_EQ(outcome->mCalls, 1) << "one completion, also when a refusal carries a contact";
    // The registrar's own failure is passed on unchanged, and a contact that comes with it is not
    // used, as the third case shows.
    EXPECT_EQ(outcome->mStatus, c.status);
    EXPECT_EQ(CommonName(outcome->mCertificate), c.certificate);
    EXPECT_EQ(outcome->mThread, std::this_thread::get_id()) << "the completion comes to the caller's thread";
  }
  // dave is not in the Peer adapter; dave card lies in the store under another name.
  EXPECT_EQ(sPeers->mLookups, 4);
}

TEST_F(XmlPacketSignerTest, AnAnswerRacingTheCallStillCompletesOnceAfterIt) {
  // Makes QueryContact start the answering thread itself, so the answer can arrive before
  // VerifyPacket has returned.
  sContacts->mAnswerAtOnce = new PeerResource(Stored(sDavePem));
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    nsCOMPtr<ovIXmlDocument> packet = Packet("round " + std::to_string(round));
    nsCOMPtr<ovIMutablePropertyBag> bag = NewBag();
    SignWith("dave card", kDave, packet, bag);
    if (HasFatalFailure()) return;
    nsresult returned = NS_ERROR_UNEXPECTED;
    nsCOMPtr<Outcome> outcome = Verify(packet, bag, &returned);
    EXPECT_EQ(returned, NS_OK);
    ASSERT_TRUE(Pump(outcome));
    // Pump may return while the answering thread is still finishing its call. After the join no
    // more events can come from it, so the processing below would bring out a second completion.
    sContacts->JoinAnswers();
    sQueue->ProcessPendingEvents();
    EXPECT_EQ(outcome->mCalls, 1);
    EXPECT_EQ(outcome->mStatus, NS_OK);
    EXPECT_EQ(CommonName(outcome->mCertificate), kDave);
    EXPECT_EQ(outcome->mThread, std::this_thread::get_id());
  }
  sContacts->JoinAnswers();
  // One query for each of the 50 rounds, so an earlier answer about dave is not reused for a later
  // packet.
  EXPECT_EQ(sContacts->mQueries.size(), 50u);
  // The recorded queries hold their listeners, so they are dropped here instead of staying until
  // the next test's SetUp.
  sContacts->mQueries.clear();
  sContacts->mAnswerAtOnce = nullptr;
}

}  // namespace
