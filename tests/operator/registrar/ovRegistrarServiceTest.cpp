// The registrar's handlers as the sessions layer calls them: the packets
// the registration, account-restore, invitation and add-contact clients
// send, from sessions with and without a certificate, answered on a
// recording session; the user certificates issued by the Users authority
// in the profile's NSS database; mails through aiosmtpd into a Maildir.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "ListeningSocket.h"
#include "RegistrarDoubles.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsServiceManagerUtils.h"
#include "nsNSSComponent.h"
#include "operator/ovRegistrarService.h"
#include "ovDeploymentSettings.h"
#include "ovIBase64Utils.h"
#include "ovICertificateRequest.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPacketSender.h"
#include "ovIPeerIdentification.h"
#include "ovIPrivateKey.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIPublicKey.h"
#include "ovIResourceDesc.h"
#include "ovISession.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovIXmlSigner.h"
#include "ovModuleTestSupport.h"
#include "ovNetworkErrors.h"
#include "security/src/ovNSSUtils.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::CommandResult;
using ovtest::RunCommand;
using registrartest::RecordingSession;


// Gives "(none)" when the getter cannot be made, set up or asked, so a missing element does not
// compare equal to an empty one.
std::string TextOf(ovIXmlDocument* aDocument, const char* aName) {
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
  nsCString text;
  if (!getter || NS_FAILED(getter->Init(aDocument)) || NS_FAILED(getter->GetPropertyAsString(nsCString(aName), text)))
    return "(none)";
  return text.get();
}

// Any step that fails leaves the result empty, so a test that compares with real bytes fails as it
// should. Reading is limited to 4 MiB.
std::vector<unsigned char> BinaryOf(ovIXmlDocument* aDocument, const char* aName) {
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

// Lists the child documents in the order the parent enumerates them. A child without the document
// interface is left out, and a failing enumeration gives an empty list.
std::vector<nsCOMPtr<ovIXmlDocument>> ChildrenOf(ovIXmlDocument* aDocument) {
  std::vector<nsCOMPtr<ovIXmlDocument>> children;
  nsCOMPtr<nsISimpleEnumerator> all;
  if (NS_FAILED(aDocument->EnumerateChildren(getter_AddRefs(all))) || !all) return children;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    all->GetNext(getter_AddRefs(next));
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    if (child) children.push_back(child);
  }
  return children;
}

// Joins namespace and name with one space, which lets a test compare both at once with a literal
// such as a namespace constant followed by " Credentials".
std::string NameOf(ovIXmlDocument* aDocument) {
  nsCString ns, name;
  aDocument->GetNamespace(ns);
  aDocument->GetName(name);
  return std::string(ns.get()) + " " + name.get();
}

nsCOMPtr<nsIStorageStream> Storage(const std::vector<unsigned char>& aBytes) {
  nsCOMPtr<nsIStorageStream> storage;
  EXPECT_EQ(NS_NewStorageStream(4096, PRUint32(-1), getter_AddRefs(storage)), NS_OK);
  nsCOMPtr<nsIOutputStream> out;
  storage->GetOutputStream(0, getter_AddRefs(out));
  EXPECT_EQ(OV_WriteAll(out, aBytes.data(), PRUint32(aBytes.size())), NS_OK);
  // Writing ends before the storage is handed on, so whoever reads it finds all the bytes.
  out->Close();
  return storage;
}

// A packet as a client builds it: (element, value) texts, then binaries.
struct Field {
  const char* name;
  // A std::string and not a C string, because some tests send a NUL inside a value and the length
  // has to travel with it.
  std::string text;
};

// The setter works on the packet itself, so each value set here becomes an element of it. Binaries
// are given as bytes and pass through Storage, the form the setter takes.
nsCOMPtr<ovIXmlPacket> Packet(const char* aNamespace, const char* aName, const std::vector<Field>& aTexts,
                              const std::vector<std::pair<const char*, std::vector<unsigned char>>>& aBinaries = {}) {
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  EXPECT_TRUE(packet);
  EXPECT_EQ(packet->Init(nsCString(aNamespace), nsCString(aName)), NS_OK);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
  EXPECT_EQ(setter->Init(packet), NS_OK);
  for (const Field& f : aTexts) {
    // The name of the field decides its type: Version and SuppressEmailSend go as unsigned
    // numbers, Port as a signed one, the rest as strings. A new numeric field has to be added here
    // or it is sent as text. Text that is no number makes std::stoul or std::stoi throw.
    if (std::string(f.name) == "Version" || std::string(f.name) == "SuppressEmailSend")
      EXPECT_EQ(setter->SetPropertyAsUint32(nsCString(f.name), PRUint32(std::stoul(f.text))), NS_OK);
    else if (std::string(f.name) == "Port")
      EXPECT_EQ(setter->SetPropertyAsInt32(nsCString(f.name), std::stoi(f.text)), NS_OK);
    else
      EXPECT_EQ(setter->SetPropertyAsString(nsCString(f.name), nsCString(f.text.data(), f.text.size())), NS_OK);
  }
  for (const auto& [name, bytes] : aBinaries)
    EXPECT_EQ(setter->SetPropertyAsBinary(nsCString(name), Storage(bytes)), NS_OK);
  return packet;
}

// Tries one TCP connection to the loopback address and closes it again. True only shows that
// something listens on the port; nothing is sent.
bool Accepts(int aPort) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(PRUint16(aPort));
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(s);
  return ok;
}

// The domain of the users doubles as the nickname of the authority's certificate. MakeAuthority
// creates it under this name and NewRegistrar hands the same name to the registrar.
const char kAuthority[] = OV_USERS_DOMAIN;

// Profile, authority and mail server are made once for the suite, as they are slow to set up. The
// account database, mailer and registrar are new for each test, so names and addresses taken in
// one test are free in the next.
class RegistrarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string profile = ovtest::ModuleEnvironment::Runtime().Profile();
    sDir = profile + "/registrar-tools";
    std::filesystem::create_directories(sDir);
    ovtest::CertTool tool{sDir, "sql:" + profile};
    // The profile's database is created and filled by the command line tools before the security
    // service below opens it.
    CommandResult r = RunCommand("certutil -N --empty-password -d sql:" + profile);
    ASSERT_EQ(r.status, 0) << r.output;
    tool.MakeAuthority(kAuthority, "CN=Ovelandi Users,O=Ovelandi");
    // A certificate the registrar never issued, with a user's name.
    tool.MakeIssued("stranger", "CN=dora@" OV_USERS_DOMAIN ",O=My Ovelandi Identity", kAuthority);
    nsresult rv;
    sPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);

    // The mail server the registrar talks to.
    sMailPort = ovtest::UnusedLoopbackPort();
    sMaildir = sDir + "/mail";
    sMailServer = fork();
    if (sMailServer == 0) {
      execl("/usr/bin/python3", "python3", "-m", "aiosmtpd", "-n", "-l",
            ("127.0.0.1:" + std::to_string(sMailPort)).c_str(), "-c", "aiosmtpd.handlers.Mailbox", sMaildir.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when execl fails. The child leaves at once, without running the exit handlers
      // or the tests it copied from its parent.
      _exit(127);
    }
    // The child needs time to start Python, so the port is tried until it accepts, for at most 30
    // seconds. The assertion after the loop tells a server that came up from a time-out.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Accepts(sMailPort) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_TRUE(Accepts(sMailPort)) << "aiosmtpd listens";
  }
  static void TearDownTestSuite() {
    // The id starts as -1, and it is also -1 after a failed fork. kill with -1 would signal every
    // process this user may signal, so the check must stay.
    if (sMailServer > 0) {
      kill(sMailServer, SIGTERM);
      // Collects the child's exit status, so that it does not remain as a zombie.
      waitpid(sMailServer, nullptr, 0);
    }
    // Given up here, because a static member would otherwise keep the service until after the test
    // environments are torn down.
    sPsm = nullptr;
  }

  void SetUp() override {
    // The number rises with each test, giving accounts-1.sqlite, accounts-2.sqlite and so on.
    // Inside one test the path stays the same, so a second registrar finds the accounts of the
    // first.
    mDatabase = sDir + "/accounts-" + std::to_string(++sRun) + ".sqlite";
    mMailer = std::make_shared<ovRegistrarMailer>("127.0.0.1:" + std::to_string(sMailPort),
                                                  "registrar@" OV_USERS_DOMAIN, "registrar.test");
    // The observer runs on the mailer's worker thread, hence the lock, and it holds a bare pointer
    // to this fixture. Mailed waits for the notification it sends.
    mMailer->SetObserver([this](nsresult aStatus) {
      std::lock_guard<std::mutex> lock(mMailLock);
      mMailed.push_back(aStatus);
      mMailChanged.notify_all();
    });
    mRegistrar = NewRegistrar(std::chrono::seconds(60));
    ASSERT_TRUE(mRegistrar);
  }

  // The mailer's worker reports to this fixture: it goes first.
  void TearDown() override {
    // The registrar was given a share of the mailer, so it has to go before the reset can drop the
    // last one. Leaving this to the destructor would be too late: members are destroyed in reverse
    // order, so the list, condition and lock the observer uses would go before mMailer.
    mRegistrar = nullptr;
    mMailer.reset();
  }

  // Each registrar made in a test opens the same database and uses the same mailer. Calling this
  // again after dropping the first stands for a restart; only the time-out differs between
  // callers.
  nsRefPtr<ovRegistrarService> NewRegistrar(std::chrono::milliseconds aRestoreTimeout) {
    nsRefPtr<ovRegistrarService> registrar = new ovRegistrarService();
    ovRegistrarSettings settings;
    settings.mAccounts = ovtest::FileFor(mDatabase);
    settings.mAuthorityNickname.Assign(kAuthority);
    settings.mMailer = mMailer;
    settings.mRestoreTimeout = aRestoreTimeout;
    EXPECT_EQ(registrar->Configure(settings), NS_OK);
    return registrar;
  }

  // A key pair in the token and the request a sign-up sends.
  std::vector<unsigned char> Request(const std::string& aSubject, nsCOMPtr<ovIPrivateKey>* aKey = nullptr) {
    nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
    nsCOMPtr<ovIPublicKey> publicKey;
    // Every call makes a new key pair, so two requests for the same subject still belong to
    // different keys. The short key keeps the many sign-ups quick.
    EXPECT_EQ(key->Generate(1024, getter_AddRefs(publicKey)), NS_OK);
    nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
    EXPECT_EQ(request->Create(nsCString(aSubject.c_str()), publicKey, key), NS_OK);
    nsCOMPtr<nsIStorageStream> storage;
    EXPECT_EQ(request->ToStorage(getter_AddRefs(storage)), NS_OK);
    nsCOMPtr<nsIInputStream> in;
    storage->NewInputStream(0, getter_AddRefs(in));
    std::vector<unsigned char> der;
    OV_ReadWholeStream(in, 1u << 20, der);
    // Only callers that sign something later ask for the private key; the others just need the
    // encoded request.
    if (aKey) *aKey = key;
    return der;
  }

  // The defaults make a request the registrar accepts. A refusal case changes one argument and
  // leaves the others good, so the status it gets belongs to that argument.
  nsCOMPtr<ovIXmlPacket> Registration(const std::string& aUser, const std::string& aEmail,
                                      const std::vector<unsigned char>& aRequest, const char* aVersion = "2",
                                      const std::string& aSignBy = OV_USERS_DOMAIN) {
    return Packet(OV_REGISTRATION_NAMESPACE, "RegistrationRequest",
                  {{"UserName", aUser}, {"SignBy", aSignBy}, {"Email", aEmail}, {"ControlCode", ""},
                   {"Version", aVersion}},
                  {{"Request", aRequest}});
  }

  // The registrar compares the whole subject with the user name: SignUpRefusals shows that another
  // name, or the organisation left out, is refused.
  static std::string Subject(const std::string& aUser) { return "CN=" + aUser + ", O=My Ovelandi Identity"; }

  // What a client holds after signing up. The certificate stays null when the sign-up failed,
  // which is why tests assert on it before they use anything else.
  struct Account {
    nsCOMPtr<ovICertificate> certificate;
    nsCOMPtr<ovIPrivateKey> key;
    nsCOMPtr<ovIXmlDocument> peer;
    PRInt64 id = 0;
  };

  // Signs aUser up through the registrar; the certificate it issued.
  Account SignUp(ovRegistrarService* aRegistrar, const std::string& aUser, const std::string& aEmail) {
    Account account;
    nsRefPtr<RecordingSession> session = new RecordingSession();
    nsCOMPtr<ovIXmlPacket> packet = Registration(aUser, aEmail, Request(Subject(aUser), &account.key));
    // No identification is passed, since a user who signs up has no certificate yet.
    EXPECT_EQ(aRegistrar->OnPacketReceived(session, packet, nullptr), NS_OK);
    auto sent = session->Sent();
    EXPECT_EQ(sent.size(), 1u);
    // Without exactly one answer there is nothing to read, so the account goes back without a
    // certificate and the caller's assertion stops the test.
    if (sent.size() != 1) return account;
    EXPECT_EQ(NameOf(sent[0]), OV_REGISTRATION_CLIENT_NAMESPACE " Credentials");
    // The recording session reports each packet's status from inside SendPacket. A close that
    // waits for that status has therefore happened by the time OnPacketReceived returns, and no
    // waiting is needed here.
    EXPECT_EQ(session->Closes(), 1) << "closed once the credentials went out";
    nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID);
    getter->Init(sent[0]);
    EXPECT_EQ(getter->GetPropertyAsInt64(nsCString("AccountUniqueId"), &account.id), NS_OK);
    auto children = ChildrenOf(sent[0]);
    EXPECT_EQ(children.size(), 1u);
    if (children.empty()) return account;
    // The one child of the credentials is the new account's own Peer. It carries the certificate
    // in binary form, which is decoded below.
    account.peer = children[0];
    account.certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    EXPECT_EQ(account.certificate->InitFromStorage(Storage(BinaryOf(children[0], "Certificate"))), NS_OK);
    return account;
  }

  // Builds the identification a session would give. The peer id is the certificate's common name;
  // with a null certificate the id is empty and none is set, which makes an anonymous peer.
  nsCOMPtr<ovIPeerIdentification> Peer(ovICertificate* aCertificate) {
    nsCOMPtr<ovIPeerIdentification> peer = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID);
    nsCString name;
    if (aCertificate) aCertificate->GetCommonName(name);
    peer->SetPeerId(name);
    if (aCertificate) peer->SetCertificate(aCertificate);
    return peer;
  }

  static nsCOMPtr<ovICertificate> ByNickname(const char* aNickname) {
    nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    EXPECT_EQ(certificate->InitFromNickname(nsCString(aNickname)), NS_OK);
    return certificate;
  }

  // Waits until aCount mails were tried; their statuses.
  std::vector<nsresult> Mailed(size_t aCount) {
    std::unique_lock<std::mutex> lock(mMailLock);
    // Waits for at most 60 seconds. On a time-out the shorter list is returned and the caller's
    // comparison fails. The list covers the whole test so far, not only the mails since the last
    // call.
    mMailChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mMailed.size() >= aCount; });
    return mMailed;
  }

  static inline std::string sDir, sMaildir;
  static inline int sMailPort = 0;
  static inline pid_t sMailServer = -1;
  static inline int sRun = 0;
  static inline nsCOMPtr<nsISupports> sPsm;
  std::string mDatabase;
  std::shared_ptr<ovRegistrarMailer> mMailer;
  nsRefPtr<ovRegistrarService> mRegistrar;
  std::mutex mMailLock;
  std::condition_variable mMailChanged;
  std::vector<nsresult> mMailed;
};

TEST_F(RegistrarTest, SignUpIssuesTheUserCertificateAndClosesTheSession) {
  Account alice = SignUp(mRegistrar, "alice@" OV_USERS_DOMAIN, "alice@mail.example");
  ASSERT_TRUE(alice.certificate);
  EXPECT_GT(alice.id, 0);
  // The number has to fit into 48 bits, so the largest one allowed is 281474976710655.
  EXPECT_LE(alice.id, (PRInt64(1) << 48) - 1);
  nsCString commonName, first, second;
  EXPECT_EQ(alice.certificate->GetCommonName(commonName), NS_OK);
  EXPECT_EQ(alice.certificate->GetFirstAltName(first), NS_OK);
  EXPECT_EQ(alice.certificate->GetSecondAltName(second), NS_OK);
  EXPECT_STREQ(commonName.get(), "alice@" OV_USERS_DOMAIN);
  // One number appears in three places that must agree: AccountUniqueId in the answer, the first
  // alternative name of the certificate, and the Id of the Peer checked below.
  EXPECT_EQ(std::string(first.get()), "ovelandi:" + std::to_string(alice.id));
  EXPECT_STREQ(second.get(), "alice@mail.example");
  PRBool valid = PR_FALSE;
  EXPECT_EQ(alice.certificate->Verify(0, &valid), NS_OK);
  EXPECT_TRUE(valid) << "issued by the Users authority";
  EXPECT_EQ(TextOf(alice.peer, "Id"), first.get());
  EXPECT_EQ(TextOf(alice.peer, "CommonName"), "alice@" OV_USERS_DOMAIN);
  EXPECT_EQ(TextOf(alice.peer, "Email"), "alice@mail.example");
}

TEST_F(RegistrarTest, SignUpRefusals) {
  // Takes a name and an address first, which the "name taken" and "e-mail of an account" cases
  // then run into.
  Account taken = SignUp(mRegistrar, "taken@" OV_USERS_DOMAIN, "taken@mail.example");
  ASSERT_TRUE(taken.certificate);
  const std::string bob = "bob@" OV_USERS_DOMAIN;
  std::vector<unsigned char> good = Request(Subject(bob));
  std::vector<unsigned char> altered = good;
  // Turns over one bit in the middle byte. The length stays the same, but the request's signature
  // no longer fits its contents.
  altered[altered.size() / 2] ^= 0x40;
  // Each case expects a status and also a key, the message put into the acknowledgement. Several
  // cases share a status, so only the key shows which check refused. The sizes lie just past the
  // limits: (64 << 10) + 1 is 65,537 bytes, and the padding of 1 << 20 characters fills 1 MiB
  // before the rest of the packet is counted. The length 18 keeps the NUL and the "x" behind the
  // 16 characters of the address.
  struct Case {
    const char* name;
    nsCOMPtr<ovIXmlPacket> packet;
    nsresult status;
    const char* key;
  } cases[] = {
      {"old version", Registration(bob, "bob@mail.example", good, "1"), NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_VERSION},
      {"other domain", Registration("bob@elsewhere.example", "bob@mail.example", Request(Subject("bob@elsewhere.example")),
                                    "2", "elsewhere.example"),
       NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_DOMAIN},
      {"request signature broken", Registration(bob, "bob@mail.example", altered), NS_ERROR_INVALID_ARG,
       OV_REGISTRAR_BAD_REQUEST},
      {"subject of someone else", Registration(bob, "bob@mail.example", Request(Subject("carl@" OV_USERS_DOMAIN))),
       NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_SUBJECT},
      {"subject without the organisation", Registration(bob, "bob@mail.example", Request("CN=" + bob)),
       NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_SUBJECT},
      {"request above 64 KiB", Registration(bob, "bob@mail.example", std::vector<unsigned char>((64u << 10) + 1, 0x30)),
       OV_ERROR_NETWORK_PACKET_TOO_LARGE, OV_REGISTRAR_TOO_LARGE},
      {"name holding a line feed", Registration("bob\n@" OV_USERS_DOMAIN, "bob@mail.example", good),
       NS_ERROR_ILLEGAL_VALUE, OV_REGISTRAR_BAD_TEXT},
      {"e-mail holding CR", Registration(bob, "bob@mail.example\r\nRCPT TO:<x@y>", good), NS_ERROR_ILLEGAL_VALUE,
       OV_REGISTRAR_BAD_TEXT},
      {"e-mail holding NUL", Registration(bob, std::string("bob@mail.example\0x", 18), good), NS_ERROR_ILLEGAL_VALUE,
       OV_REGISTRAR_BAD_TEXT},
      {"name taken", Registration("taken@" OV_USERS_DOMAIN, "other@mail.example", Request(Subject("taken@" OV_USERS_DOMAIN))),
       NS_ERROR_ABORT, OV_REGISTRAR_NAME_TAKEN},
      {"e-mail of an account", Registration(bob, "taken@mail.example", good), NS_ERROR_ABORT, OV_REGISTRAR_EMAIL_TAKEN},
      {"packet above 1 MiB", Packet(OV_REGISTRATION_NAMESPACE, "RegistrationRequest", {{"Pad", std::string(1u << 20, 'x')}}),
       OV_ERROR_NETWORK_PACKET_TOO_LARGE, OV_REGISTRAR_TOO_LARGE},
  };
  for (Case& c : cases) {
    nsRefPtr<RecordingSession> session = new RecordingSession();
    EXPECT_EQ(mRegistrar->OnPacketReceived(session, c.packet, nullptr), c.status) << c.name;
    nsCString key;
    c.packet->GetAckMessage(key);
    EXPECT_STREQ(key.get(), c.key) << c.name;
    EXPECT_TRUE(session->Sent().empty()) << c.name;
    // A refusal leaves the session open, unlike a sign-up that succeeds, which closes it.
    EXPECT_EQ(session->Closes(), 0) << c.name;
  }
  // The good request still signs bob up.
  nsRefPtr<RecordingSession> session = new RecordingSession();
  // Uses the same request, name and address as the refused cases, so none of those may have
  // reserved any of them.
  EXPECT_EQ(mRegistrar->OnPacketReceived(session, Registration(bob, "bob@mail.example", good), nullptr), NS_OK);
  EXPECT_EQ(session->Sent().size(), 1u);
}

TEST_F(RegistrarTest, SessionsWithoutCertificateMayOnlySignUpOrRestore) {
  Account erin = SignUp(mRegistrar, "erin@" OV_USERS_DOMAIN, "erin@mail.example");
  ASSERT_TRUE(erin.certificate);
  // One packet for each kind of request that needs an account. The contents are well formed, so
  // the refusal can only come from who is asking.
  nsCOMPtr<ovIXmlPacket> packets[] = {
      Packet(OV_REGISTRATION_NAMESPACE, "CredentialsRequest", {}),
      Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "AccountUpload", {{"PasswordHash", "secret"}}, {{"PrivateData", {1, 2, 3}}}),
      Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "BuddyListUpdate", {}),
      Packet(OV_INVITE_NAMESPACE, "Invite", {{"Email", "new@mail.example"}, {"SuppressEmailSend", "1"}}),
      Packet(OV_ADD_CONTACT_NAMESPACE, "QueryContact", {{"QueryId", "01"}, {"Field", "Name"}, {"Value", "erin@" OV_USERS_DOMAIN}}),
  };
  nsCOMPtr<ovIPeerIdentification> anonymous = Peer(nullptr);
  // A certified peer whose certificate is not the one the account holds.
  nsCOMPtr<ovIPeerIdentification> impostor = Peer(ByNickname("stranger"));
  for (ovIXmlPacket* packet : packets) {
    nsRefPtr<RecordingSession> session = new RecordingSession();
    // Two ways of having no certificate are tried: no identification at all, and one that holds no
    // certificate.
    EXPECT_EQ(mRegistrar->OnPacketReceived(session, packet, nullptr), OV_ERROR_SECURITY_NOTAUTHORIZED) << NameOf(packet);
    EXPECT_EQ(mRegistrar->OnPacketReceived(session, packet, anonymous), OV_ERROR_SECURITY_NOTAUTHORIZED)
        << NameOf(packet);
    EXPECT_TRUE(session->Sent().empty()) << NameOf(packet);
  }
  // The certificate here comes from the right authority but belongs to no account, so a good
  // issuer alone is not enough. The first packet, the CredentialsRequest, is not part of this
  // round.
  for (ovIXmlPacket* packet : {packets[1].get(), packets[2].get(), packets[3].get(), packets[4].get()}) {
    nsRefPtr<RecordingSession> session = new RecordingSession();
    EXPECT_EQ(mRegistrar->OnPacketReceived(session, packet, impostor), OV_ERROR_SECURITY_NOTAUTHORIZED)
        << NameOf(packet);
    EXPECT_TRUE(session->Sent().empty()) << NameOf(packet);
  }
  // An unknown request of a certified user is not the registrar's.
  nsRefPtr<RecordingSession> session = new RecordingSession();
  // The registrar looks at the sender first and at the kind of packet second: erin passes the
  // first check, so the error is the one for an unknown packet.
  EXPECT_EQ(mRegistrar->OnPacketReceived(session, Packet(OV_INVITE_NAMESPACE, "Other", {}), Peer(erin.certificate)),
            OV_ERROR_UNKNOWN_PACKET);
}

TEST_F(RegistrarTest, CredentialsCarryTheSavedPeersOnlyForTheSignedAnnounce) {
  const std::string fay = "fay@" OV_USERS_DOMAIN;
  Account account = SignUp(mRegistrar, fay, "fay@mail.example");
  ASSERT_TRUE(account.certificate);
  nsCOMPtr<ovIPeerIdentification> self = Peer(account.certificate);
  // Sends peer-1 twice. The credentials checked at the end may list it only once, so a repeated
  // update replaces the saved peer and does not add another.
  for (const char* id : {"peer-1", "peer-2", "peer-1"}) {
    nsCOMPtr<ovIXmlPacket> update = Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "BuddyListUpdate", {});
    nsCOMPtr<ovIXmlDocument> peer = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    ASSERT_EQ(peer->Init(nsCString(OV_RESOURCE_NS), nsCString("Peer")), NS_OK);
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    setter->Init(peer);
    setter->SetPropertyAsString(nsCString("Id"), nsCString(id));
    setter->SetPropertyAsString(nsCString("Name"), nsCString((std::string("name of ") + id).c_str()));
    nsCOMPtr<ovIXmlChildList> children;
    update->GetChildren(getter_AddRefs(children));
    children->Add(peer);
    nsRefPtr<RecordingSession> session = new RecordingSession();
    EXPECT_EQ(mRegistrar->OnPacketReceived(session, update, self), NS_OK);
  }

  // Builds a CredentialsRequest whose Announce child is signed with the given key. The signer puts
  // the signature into the packet's own properties, so packet and announce travel together.
  auto request = [&](ovIPrivateKey* aKey) {
    nsCOMPtr<ovIXmlPacket> packet = Packet(OV_REGISTRATION_NAMESPACE, "CredentialsRequest", {});
    nsCOMPtr<ovIXmlDocument> announce = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID);
    EXPECT_EQ(announce->Init(nsCString(OV_REGISTRATION_ANNOUNCE_NAMESPACE), nsCString("Announce")), NS_OK);
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID);
    setter->Init(announce);
    setter->SetPropertyAsString(nsCString("CommonName"), nsCString(fay.c_str()));
    nsCOMPtr<ovIXmlChildList> children;
    packet->GetChildren(getter_AddRefs(children));
    children->Add(announce);
    nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID);
    nsCOMPtr<ovIMutablePropertyBag> bag = do_QueryInterface(packet);
    EXPECT_EQ(signer->Sign(aKey, announce, bag), NS_OK);
    return packet;
  };
  // Signed with another key: refused.
  nsCOMPtr<ovIPrivateKey> other;
  // Called only for the key it makes; the request itself is dropped. The subject is fay's, but the
  // key is not the one in her certificate.
  Request(Subject(fay), &other);
  nsRefPtr<RecordingSession> refused = new RecordingSession();
  nsCOMPtr<ovIXmlPacket> forged = request(other);
  // The session shows fay's own certificate, and the request is still refused: the signature on
  // the announce has to match that certificate's key as well.
  EXPECT_EQ(mRegistrar->OnPacketReceived(refused, forged, self), OV_ERROR_SECURITY_NOTAUTHORIZED);
  nsCString key;
  forged->GetAckMessage(key);
  EXPECT_STREQ(key.get(), OV_REGISTRAR_BAD_SIGNATURE);
  EXPECT_TRUE(refused->Sent().empty());

  nsRefPtr<RecordingSession> session = new RecordingSession();
  EXPECT_EQ(mRegistrar->OnPacketReceived(session, request(account.key), self), NS_OK);
  auto sent = session->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(NameOf(sent[0]), OV_REGISTRATION_CLIENT_NAMESPACE " Credentials");
  std::vector<std::string> ids;
  for (auto& child : ChildrenOf(sent[0])) ids.push_back(TextOf(child, "Id") + "/" + TextOf(child, "Name"));
  // The account's own Peer comes first, followed by the saved ones. Each entry joins Id and Name,
  // so a name stored with the wrong peer would show too.
  EXPECT_EQ(ids, (std::vector<std::string>{TextOf(account.peer, "Id") + "/" + fay, "peer-1/name of peer-1",
                                           "peer-2/name of peer-2"}));
  EXPECT_EQ(session->Closes(), 1);
}

TEST_F(RegistrarTest, RestoreMailsTheLinkAndTheRightCodeBringsTheBackupBack) {
  Account gus = SignUp(mRegistrar, "gus@" OV_USERS_DOMAIN, "gus@mail.example");
  ASSERT_TRUE(gus.certificate);
  // The bytes are only a pattern. The registrar has to keep the backup as it is and give it back
  // unchanged, and the test compares all 3000 bytes.
  std::vector<unsigned char> pkcs12 = ovtest::Pattern(3000, 7);
  nsRefPtr<RecordingSession> upload = new RecordingSession();
  EXPECT_EQ(mRegistrar->OnPacketReceived(
                upload, Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "AccountUpload", {{"PasswordHash", "pw-of-gus"}},
                               {{"PrivateData", pkcs12}}),
                Peer(gus.certificate)),
            NS_OK);

  // Nothing backed up for an unknown address.
  nsRefPtr<RecordingSession> nobody = new RecordingSession();
  // An unknown address is refused in the result, and the session gets no confirmation to wait for.
  EXPECT_EQ(mRegistrar->OnPacketReceived(
                nobody, Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "AccountRestoreRequest", {{"Email", "no@mail.example"}}),
                nullptr),
            NS_ERROR_NOT_AVAILABLE);

  nsRefPtr<RecordingSession> session = new RecordingSession();
  // Comes without identification, since a user who restores an account no longer has the
  // certificate. The Port sent here has to appear in the mailed link, which leads back to the
  // client on its own machine.
  EXPECT_EQ(mRegistrar->OnPacketReceived(session,
                                         Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "AccountRestoreRequest",
                                                {{"Email", "gus@mail.example"}, {"Port", "35991"}}),
                                         nullptr),
            NS_OK);
  EXPECT_EQ(session->Closes(), 0) << "kept for the code";
  EXPECT_EQ(mRegistrar->PendingRestores(), 1u);
  // The mail is sent on another thread. Its status has to be there before the Maildir is searched,
  // or the script could find it still empty.
  ASSERT_EQ(Mailed(1), std::vector<nsresult>{NS_OK});
  // The confirmation as a mail reader sees it.
  CommandResult link = RunCommand(
      "/usr/bin/python3 -c \"import email, glob, re, sys\n"
      "for f in sorted(glob.glob(sys.argv[1] + '/new/*')):\n"
      "    m = email.message_from_binary_file(open(f, 'rb'))\n"
      "    if m['To'] == '<gus@mail.example>':\n"
      "        print(re.search(r'http://127.0.0.1:\\d+/accountrestore\\?code=\\w+', m.get_payload()).group(0))\n\" " +
      sMaildir);
  ASSERT_EQ(link.status, 0) << link.output;
  std::string prefix = "http://127.0.0.1:35991/accountrestore?code=";
  ASSERT_EQ(link.output.rfind(prefix, 0), 0u) << link.output;
  // Takes exactly 32 characters after the prefix, which also leaves out the line end that print
  // adds.
  std::string code = link.output.substr(prefix.size(), 32);

  // A wrong code does not end the restore: the right one is accepted afterwards on the same
  // session.
  nsCOMPtr<ovIXmlPacket> wrong =
      Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "ControlCode", {{"Email", "gus@mail.example"}, {"Code", "0123"}});
  EXPECT_EQ(mRegistrar->OnPacketReceived(session, wrong, nullptr), NS_ERROR_FAILURE);
  nsCString key;
  wrong->GetAckMessage(key);
  EXPECT_STREQ(key.get(), OV_REGISTRAR_BAD_CODE);
  EXPECT_TRUE(session->Sent().empty());

  EXPECT_EQ(mRegistrar->OnPacketReceived(
                session, Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "ControlCode", {{"Email", "gus@mail.example"}, {"Code", code}}),
                nullptr),
            NS_OK);
  auto sent = session->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(NameOf(sent[0]), OV_ACCOUNT_RESTORE_CLIENT_NAMESPACE " AccountRestore");
  // The backup returns to the session that asked for it, together with the password hash stored
  // with the upload.
  EXPECT_EQ(BinaryOf(sent[0], "PrivateData"), pkcs12);
  EXPECT_EQ(TextOf(sent[0], "PasswordHash"), "pw-of-gus");
  EXPECT_EQ(mRegistrar->PendingRestores(), 0u);
  // A code works once.
  EXPECT_EQ(mRegistrar->OnPacketReceived(
                session, Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "ControlCode", {{"Email", "gus@mail.example"}, {"Code", code}}),
                nullptr),
            NS_ERROR_FAILURE);

  // Nothing secret reached the log: neither the code, the password hash,
  // nor the backed-up PKCS#12 data as it travelled (Base64).
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID);
  ASSERT_TRUE(base64);
  nsCString backup;
  ASSERT_EQ(base64->Encode(pkcs12.data(), PRUint32(pkcs12.size()), PR_FALSE, backup), NS_OK);
  std::string log = ovtest::ModuleEnvironment::Runtime().LogText();
  // Shows that the log does hold the details of this test. Without this, an empty log would pass
  // the search below.
  ASSERT_NE(log.find("Account of gus@" OV_USERS_DOMAIN " backed up"), std::string::npos) << "the log holds the detail";
  // The first 40 Base64 characters stand for the first 30 bytes of the backup, so a log line with
  // only its beginning would be caught as well.
  for (const std::string& secret : {code, std::string("pw-of-gus"), std::string(backup.get()).substr(0, 40)})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(RegistrarTest, UnconfirmedRestoreClosesItsSessionAfterTheTimeOut) {
  // A registrar of its own with a time-out of 50 milliseconds, so that the restore runs out while
  // the test waits. The fixture's registrar has 60 seconds.
  nsRefPtr<ovRegistrarService> registrar = NewRegistrar(std::chrono::milliseconds(50));
  Account hal = SignUp(registrar, "hal@" OV_USERS_DOMAIN, "hal@mail.example");
  ASSERT_TRUE(hal.certificate);
  nsRefPtr<RecordingSession> upload = new RecordingSession();
  ASSERT_EQ(registrar->OnPacketReceived(upload,
                                        Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "AccountUpload", {{"PasswordHash", "p"}},
                                               {{"PrivateData", {1, 2, 3}}}),
                                        Peer(hal.certificate)),
            NS_OK);
  nsRefPtr<RecordingSession> session = new RecordingSession();
  ASSERT_EQ(registrar->OnPacketReceived(
                session, Packet(OV_ACCOUNT_RESTORE_NAMESPACE, "AccountRestoreRequest", {{"Email", "hal@mail.example"}}),
                nullptr),
            NS_OK);
  // The close comes from the time-out and not from a call of this test, so it is waited for. The
  // limit of 60 seconds is only reached when the session is never closed.
  EXPECT_TRUE(session->WaitClosed(std::chrono::seconds(60)));
  // Read straight after the close, so the entry has to be gone before the session is closed.
  EXPECT_EQ(registrar->PendingRestores(), 0u);
  // Lets the confirmation mail be tried before the fixture goes; whether it succeeded does not
  // matter here.
  Mailed(1);
}

TEST_F(RegistrarTest, InvitationReservesThePeerNumberTheSignUpGets) {
  Account ivy = SignUp(mRegistrar, "ivy@" OV_USERS_DOMAIN, "ivy@mail.example");
  ASSERT_TRUE(ivy.certificate);
  // Invites the same address each time and returns the Peer from the answer. With null the
  // invitation carries a message and is mailed; with "1" the registrar answers in the same way but
  // sends no mail. On a failure the result is a null pointer.
  auto invite = [&](const char* aSuppress) {
    nsRefPtr<RecordingSession> session = new RecordingSession();
    std::vector<Field> fields{{"Email", "jo@mail.example"}};
    if (aSuppress) fields.push_back({"SuppressEmailSend", aSuppress});
    else fields.insert(fields.end(), {{"MessagePlain", "Come and see\nmy photos"}, {"MessageHtml", "<p>Come</p>"}});
    EXPECT_EQ(mRegistrar->OnPacketReceived(session, Packet(OV_INVITE_NAMESPACE, "Invite", fields), Peer(ivy.certificate)),
              NS_OK);
    auto sent = session->Sent();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return nsCOMPtr<ovIXmlDocument>();
    EXPECT_EQ(NameOf(sent[0]), OV_INVITE_CLIENT_NAMESPACE " PeerResource");
    auto children = ChildrenOf(sent[0]);
    EXPECT_EQ(children.size(), 1u);
    return children.empty() ? nsCOMPtr<ovIXmlDocument>() : children[0];
  };
  nsCOMPtr<ovIXmlDocument> first = invite(nullptr);
  nsCOMPtr<ovIXmlDocument> again = invite("1");
  ASSERT_TRUE(first && again);
  std::string id = TextOf(first, "Id");
  ASSERT_EQ(id.rfind("ovelandi:", 0), 0u) << id;
  EXPECT_EQ(TextOf(again, "Id"), id) << "one number per address";
  EXPECT_EQ(TextOf(first, "Name"), "jo@mail.example");
  EXPECT_EQ(TextOf(first, "Email"), "jo@mail.example");
  // Someone who has not signed up has no user name, so the common name is made from the number: an
  // Id of "ovelandi:42" would be followed by "@" and the domain for unregistered users.
  EXPECT_EQ(TextOf(first, "CommonName"), id + "@" OV_UNREGISTERED_USERS_DOMAIN);
  // One invitation mail: the second asked for none.
  ASSERT_EQ(Mailed(1), std::vector<nsresult>{NS_OK});

  // Signs up with the invited address. Contacts may already know jo by the number given out with
  // the invitation, so the certificate has to carry that number and not a new one.
  Account jo = SignUp(mRegistrar, "jo@" OV_USERS_DOMAIN, "jo@mail.example");
  ASSERT_TRUE(jo.certificate);
  nsCString number;
  jo.certificate->GetFirstAltName(number);
  EXPECT_EQ(std::string(number.get()), id);
  EXPECT_EQ("ovelandi:" + std::to_string(jo.id), id);
  // Invited again once registered: the account's own Peer.
  nsCOMPtr<ovIXmlDocument> registered = invite("1");
  ASSERT_TRUE(registered);
  // The user name has taken the place of the number in the common name, which shows that the
  // answer now comes from the account and not from the invitation.
  EXPECT_EQ(TextOf(registered, "CommonName"), "jo@" OV_USERS_DOMAIN);

  // The line break would start a second header in the mail and so add a recipient. The address is
  // refused as a whole and no answer goes out.
  nsCOMPtr<ovIXmlPacket> injected = Packet(OV_INVITE_NAMESPACE, "Invite", {{"Email", "x@mail.example\r\nBcc: y@z"}});
  nsRefPtr<RecordingSession> session = new RecordingSession();
  EXPECT_EQ(mRegistrar->OnPacketReceived(session, injected, Peer(ivy.certificate)), NS_ERROR_ILLEGAL_VALUE);
  EXPECT_TRUE(session->Sent().empty());
}

TEST_F(RegistrarTest, ContactQueriesAndAccountsSurviveARestart) {
  Account kim = SignUp(mRegistrar, "kim@" OV_USERS_DOMAIN, "kim@mail.example");
  ASSERT_TRUE(kim.certificate);
  // Drops the first registrar before the second one opens the same database, as in a real restart.
  mRegistrar = nullptr;
  nsRefPtr<ovRegistrarService> restarted = NewRegistrar(std::chrono::seconds(60));
  // A value that matches nobody gives "not available", while a field that cannot be searched, here
  // Certificate, is an invalid argument whatever its value.
  struct Case {
    const char* field;
    const char* value;
    nsresult status;
  } cases[] = {{"Name", "kim@" OV_USERS_DOMAIN, NS_OK},
               {"Email", "kim@mail.example", NS_OK},
               {"CommonName", "kim@" OV_USERS_DOMAIN, NS_OK},
               {"Name", "nobody@" OV_USERS_DOMAIN, NS_ERROR_NOT_AVAILABLE},
               {"Email", "nobody@mail.example", NS_ERROR_NOT_AVAILABLE},
               {"Certificate", "x", NS_ERROR_INVALID_ARG}};
  for (const Case& c : cases) {
    nsRefPtr<RecordingSession> session = new RecordingSession();
    nsCOMPtr<ovIXmlPacket> query = Packet(OV_ADD_CONTACT_NAMESPACE, "QueryContact",
                                          {{"QueryId", "00ff"}, {"Field", c.field}, {"Value", c.value}});
    EXPECT_EQ(restarted->OnPacketReceived(session, query, Peer(kim.certificate)), c.status) << c.field << " " << c.value;
    auto sent = session->Sent();
    if (c.status != NS_OK) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(NameOf(sent[0]), OV_ADD_CONTACT_CLIENT_NAMESPACE " QueryResult");
    EXPECT_EQ(TextOf(sent[0], "QueryId"), "00ff");
    auto children = ChildrenOf(sent[0]);
    ASSERT_EQ(children.size(), 1u);
    // Compared with the Peer received at sign-up, before the restart: number and certificate have
    // to come back from the database unchanged.
    EXPECT_EQ(TextOf(children[0], "Id"), TextOf(kim.peer, "Id"));
    EXPECT_EQ(BinaryOf(children[0], "Certificate"), BinaryOf(kim.peer, "Certificate"));
  }
  // The name stays taken after the restart.
  nsRefPtr<RecordingSession> session = new RecordingSession();
  const std::string kimName = "kim@" OV_USERS_DOMAIN;
  // The address is a new one and the request is good, so only the name can be the reason for the
  // refusal.
  EXPECT_EQ(restarted->OnPacketReceived(session, Registration(kimName, "kim2@mail.example", Request(Subject(kimName))),
                                        nullptr),
            NS_ERROR_ABORT);
}

// Sessions are served on several threads: sign-ups racing for one name
// leave one account, the others refused, and each address its own number.
TEST_F(RegistrarTest, RacingSignUpsForOneNameLeaveOneAccount) {
  const std::string name = "race@" OV_USERS_DOMAIN;
  constexpr int kRacers = 6;
  // The packets are made before the threads start. Key generation takes a varying time and would
  // otherwise spread the sign-ups out so far that they hardly meet.
  std::vector<nsCOMPtr<ovIXmlPacket>> packets;
  for (int i = 0; i < kRacers; ++i)
    packets.push_back(Registration(name, "racer" + std::to_string(i) + "@mail.example", Request(Subject(name))));
  // Sized in advance, so each thread writes only to its own element and no lock is needed. The
  // results are read after all the threads have been joined.
  std::vector<nsresult> results(kRacers);
  std::vector<std::thread> threads;
  // A starting line: each thread counts itself in and spins until all six are there, so that the
  // calls to the registrar begin close together.
  std::atomic<int> ready{0};
  for (int i = 0; i < kRacers; ++i)
    threads.emplace_back([&, i] {
      nsRefPtr<RecordingSession> session = new RecordingSession();
      ++ready;
      while (ready.load() < kRacers) std::this_thread::yield();
      results[i] = mRegistrar->OnPacketReceived(session, packets[i], nullptr);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::count(results.begin(), results.end(), NS_OK), 1);
  // The five losers get the same status as a name taken earlier. Any other error would mean that
  // the race ended in a failure inside the registrar and not in a refusal.
  EXPECT_EQ(std::count(results.begin(), results.end(), NS_ERROR_ABORT), kRacers - 1);
  // The losers' addresses are free to sign up under names of their own.
  for (int i = 0; i < kRacers; ++i) {
    // The winner's address now belongs to its account, so signing up with it again would be
    // refused.
    if (results[i] == NS_OK) continue;
    Account other = SignUp(mRegistrar, "racer" + std::to_string(i) + "@" OV_USERS_DOMAIN,
                           "racer" + std::to_string(i) + "@mail.example");
    EXPECT_TRUE(other.certificate) << i;
  }
}

}  // namespace
