/*
 * Drives the certification utility against real NSS databases: master password, certificate import
 * with trust, issuer checks, and PKCS#12 export and import. A fixture method has a database and an
 * authority made, opens NSS in the process and issues certificates. Tests act through a utility
 * instance and often check the result by running certutil or pk12util on the same database, so the
 * code under test does not vouch for itself. Smart pointers to NSS objects are kept in the fixture
 * and dropped through DropNssObjects. Command line tools also prepare the states that a test must
 * find already in place, such as a password set elsewhere.
 */
#include "SecurityTestSupport.h"

#include <cert.h>
#include <pk11pub.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "nsComponentManagerUtils.h"
#include "nsILocalFile.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsPromptAnswers.h"
#include "ovICertificate.h"
#include "ovICertificateRequest.h"
#include "ovICertificationUtil.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "ovIUserCredentials.h"
#include "ovSecurityErrors.h"
#include "security/src/ovCertificationUtil.h"

namespace ovtest {
namespace {

// Non-ASCII on purpose: NSS must get the UTF-8 bytes the NSS tools give it.
const char kMasterPassword[] = "gr\xC3\xBC\xC3\x9F" "e-42";
// The domain test types this nickname out again for its rogue authority, so the two have to stay
// the same.
const char kCaNickname[] = "Test CA";

// An output stream that fails the writes it is told to and counts the
// bytes it took.
class ScriptedOutput final : public nsIOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM

  explicit ScriptedOutput(std::vector<unsigned> aFailing) : mFailing(std::move(aFailing)) {}
  // Counts each call from 1, the failing ones included.
  unsigned mWrites = 0;
  // Holds the bytes of successful writes; a failed write adds nothing.
  std::vector<unsigned char> mBytes;
  // The numbers of the calls that came after a failure. It stays empty when the writer stops at
  // the first error.
  std::vector<unsigned> mWritesAfterFailure;

 private:
  // Private because Release deletes the object when the last reference goes; hold it in an
  // nsCOMPtr, not on the stack.
  ~ScriptedOutput() = default;
  // Call numbers to fail, counted from 1 like mWrites.
  std::vector<unsigned> mFailing;
  bool mFailed = false;
};

NS_IMPL_ISUPPORTS(ScriptedOutput, nsIOutputStream)
NS_IMETHODIMP ScriptedOutput::Close() { return NS_OK; }
NS_IMETHODIMP ScriptedOutput::Flush() { return NS_OK; }
// With {2}, call 1 stores its bytes, call 2 returns the disk-full error without touching mBytes or
// aResult, and a call 3 would succeed again but be listed in mWritesAfterFailure. Later calls
// succeed so that a writer which forgets an earlier error is caught.
NS_IMETHODIMP ScriptedOutput::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  unsigned index = ++mWrites;
  // Tested before the loop can set mFailed, so the failing call does not list itself.
  if (mFailed) mWritesAfterFailure.push_back(index);
  for (unsigned failing : mFailing) {
    if (failing == index) {
      mFailed = true;
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    }
  }
  mBytes.insert(mBytes.end(), aBuf, aBuf + aCount);
  *aResult = aCount;
  return NS_OK;
}
// Neither this nor WriteSegments is simulated, so an exporter has to go through Write to get its
// bytes counted.
NS_IMETHODIMP ScriptedOutput::WriteFrom(nsIInputStream*, PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ScriptedOutput::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ScriptedOutput::IsNonBlocking(PRBool* aResult) {
  *aResult = PR_FALSE;
  return NS_OK;
}

class CertificationUtilTest : public NssProfileTest {
 protected:
  // NSS_Shutdown reports busy while certificates or keys are still referenced, so a fixture that
  // holds another NSS object must release it here as well.
  void DropNssObjects() override {
    mCa = nullptr;
    mKeys.clear();
  }

  // Each call gives a new instance. That matters for ResetToken, which depends on whether this
  // same instance set the password.
  nsCOMPtr<ovICertificationUtil> NewUtil() {
    nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
    EXPECT_TRUE(util);
    return util;
  }

  // A master password set by the NSS tools, as in a profile a user keeps.
  void SetMasterPasswordWithModutil(const std::string& aPassword) {
    MakeDatabase();
    // A lone newline reads as an empty first line, so the old password given to modutil is the
    // empty one.
    WriteFile(mDir / "old.pw", {'\n'});
    // Written byte for byte, so modutil gets the same UTF-8 sequence that the tests later pass to
    // Login.
    WriteFile(mDir / "new.pw", std::vector<unsigned char>(aPassword.begin(), aPassword.end()));
    // -force turns off modutil's interactive questions, which would otherwise wait for a terminal.
    CommandResult r = RunCommand("modutil -changepw 'NSS Certificate DB' -dbdir " + Db() + " -pwfile " +
                                 (mDir / "old.pw").string() + " -newpwfile " + (mDir / "new.pw").string() + " -force");
    ASSERT_EQ(r.status, 0) << r.output;
  }

  // Returns void because ASSERT_ macros need that; the helpers that return a value use EXPECT_
  // instead. The tools create the database and the authority first, then NSS is opened on the
  // result and the authority is looked up by nickname.
  void MakeCa() {
    MakeDatabase();
    // The domain test repeats this subject for its rogue authority. If they differ, NSS no longer
    // finds this authority as the forged certificate's issuer.
    MakeCertificateAuthority(kCaNickname, "CN=Test CA,O=Ovelandi");
    ASSERT_EQ(OpenNss(), NS_OK);
    mCa = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    ASSERT_EQ(mCa->InitFromNickname(nsCString(kCaNickname)), NS_OK);
  }

  // A certificate of the CA for a fresh key of this profile.
  nsCOMPtr<ovICertificate> Issue(const char* aSubject, PRUint32 aSerial) {
    // Needs MakeCa first, since mCa signs the request. NSS identifies a certificate by issuer and
    // serial number, so a test that issues two passes different serials, such as 21 and 22.
    nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
    nsCOMPtr<ovIPublicKey> publicKey;
    EXPECT_EQ(key->Generate(1024, getter_AddRefs(publicKey)), NS_OK);
    // Kept so that a test can reach the newest key as mKeys.back() and delete it from the token,
    // which turns the certificate into someone else's.
    mKeys.push_back(key);
    nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID);
    EXPECT_EQ(request->Create(nsCString(aSubject), publicKey, key), NS_OK);
    nsCOMPtr<ovICertificate> issued;
    EXPECT_EQ(mCa->Issue(request, EmptyCString(), EmptyCString(), 0, 12, aSerial, getter_AddRefs(issued)), NS_OK);
    return issued;
  }

  nsCOMPtr<ovICertificate> FromFile(const fs::path& aFile) {
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NewByteStream(ReadFile(aFile), getter_AddRefs(stream)), NS_OK);
    nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
    EXPECT_EQ(certificate->InitFromPackage(stream), NS_OK);
    return certificate;
  }

  // A separate process reads the database, so it sees what was really stored and not what this
  // process has cached.
  std::string ListCertificates() { return RunCommand("certutil -L -d " + Db()).output; }

  // The trust column certutil shows for a nickname, or "" when absent.
  std::string TrustOf(const std::string& aNickname) {
    // For "Peer_1" and a line "Peer_1", many spaces, "p,p,p", the rest after the nickname starts
    // with the gap, and the text from its first non-blank is the trust, "p,p,p".
    std::string listed = ListCertificates();
    size_t at = 0;
    while ((at = listed.find(aNickname, at)) != std::string::npos) {
      bool lineStart = at == 0 || listed[at - 1] == '\n';
      size_t end = listed.find('\n', at);
      std::string rest = listed.substr(at + aNickname.size(), end - at - aNickname.size());
      size_t trust = rest.find_first_not_of(' ');
      // Wants a gap of two or more spaces. Searching "Peer_1" on a line for "Peer_10" gives a gap
      // of 0, and searching "Test" on one for "Test CA" gives a gap of 1; both are longer
      // nicknames and are passed over.
      if (lineStart && trust != std::string::npos && trust > 1) {
        std::string shown = rest.substr(trust);
        // Cuts the padding after the flags, so the result compares equal to a plain "CT,C,C".
        return shown.substr(0, shown.find_last_not_of(' ') + 1);
      }
      // Goes on at the end of the line, so a line is judged by its first match. When the last line
      // has no newline, end is npos and the next find ends the loop.
      at = end;
    }
    return "";
  }

  // Null until MakeCa has run; Issue relies on it.
  nsCOMPtr<ovICertificate> mCa;
  std::vector<nsCOMPtr<ovIPrivateKey>> mKeys;
};

TEST_F(CertificationUtilTest, MasterPasswordLifecycle) {
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  // No password exists yet, which is reported differently from a wrong password. The null checks
  // that follow show that a missing argument is refused in this state too.
  EXPECT_EQ(util->Login("x"), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(util->InitPassword(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(util->Login(nullptr), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(util->InitPassword(kMasterPassword), NS_OK);
  EXPECT_EQ(util->InitPassword(kMasterPassword), NS_ERROR_ALREADY_INITIALIZED);

  // Only the instance that set the password may wipe the token.
  EXPECT_EQ(NewUtil()->ResetToken(kMasterPassword), NS_ERROR_NOT_AVAILABLE);

  // Returns a reference that the test owns and gives back with PK11_FreeSlot at the end.
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  ASSERT_TRUE(slot);
  // Starts from a logged out token, so the checks below show what Login did and not a session left
  // over from setting the password.
  PK11_Logout(slot);
  EXPECT_EQ(util->Login("wrong"), OV_ERROR_AUTHENTICATION_FAILED);
  EXPECT_FALSE(PK11_IsLoggedIn(slot, nullptr));
  EXPECT_EQ(util->Login(kMasterPassword), NS_OK);
  EXPECT_TRUE(PK11_IsLoggedIn(slot, nullptr));

  nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
  nsCOMPtr<ovIPublicKey> publicKey;
  ASSERT_EQ(key->Generate(1024, getter_AddRefs(publicKey)), NS_OK);
  // The nickname is what the certutil key listings are searched for, before and after the reset.
  ASSERT_EQ(key->SetNickname(nsCString("Doomed")), NS_OK);
  // Gives up the references of this process only. The key stays in the token, as the listing below
  // proves, so its later absence is the work of the reset.
  key = nullptr;
  publicKey = nullptr;
  // strlen leaves out the terminating NUL, which would otherwise become part of the password file.
  WriteFile(mDir / "pw", std::vector<unsigned char>(kMasterPassword, kMasterPassword + strlen(kMasterPassword)));
  EXPECT_NE(RunCommand("certutil -K -d " + Db() + " -f " + (mDir / "pw").string()).output.find("Doomed"),
            std::string::npos);

  // The refused null leaves the right to reset in place, for the next call succeeds. A successful
  // reset uses that right up, so the same instance is turned away the second time.
  EXPECT_EQ(util->ResetToken(nullptr), NS_ERROR_INVALID_ARG);
  ASSERT_EQ(util->ResetToken(kMasterPassword), NS_OK);
  EXPECT_EQ(util->ResetToken(kMasterPassword), NS_ERROR_NOT_AVAILABLE);
  // The token is back to having no PIN, which is why Login again answers that nothing is
  // initialized.
  EXPECT_TRUE(PK11_NeedUserInit(slot));
  EXPECT_EQ(util->Login(kMasterPassword), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(RunCommand("certutil -K -d " + Db()).output.find("Doomed"), std::string::npos);
  PK11_FreeSlot(slot);
}

TEST_F(CertificationUtilTest, EmptyLoginRefusedWhenToolsSetAPassword) {
  SetMasterPasswordWithModutil(kMasterPassword);
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  // An empty password must not pass as "no master password" when the token really has one.
  EXPECT_EQ(util->Login(""), OV_ERROR_AUTHENTICATION_FAILED);
  EXPECT_EQ(util->Login(kMasterPassword), NS_OK);
}

// An authority's certificate as openssl writes it for the extension.
nsCOMPtr<ovICertificate> AuthorityFromOpenssl(const fs::path& aDir, const char* aName) {
  // The path is the same for each call, so a later call overwrites the earlier certificate and key
  // files. The certificate is read before returning, so callers do not depend on the file
  // afterwards.
  const fs::path der = aDir / "authority.crt";
  // -x509 makes the certificate self-signed, and -nodes leaves the key unencrypted so that openssl
  // asks for no passphrase. The key stays in a file and does not enter the NSS database.
  CommandResult r = RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj '/O=Ovelandi/CN=" +
                               std::string(aName) + "' -addext basicConstraints=critical,CA:TRUE -keyout " +
                               (aDir / "ca.key").string() + " -outform DER -out " + der.string() + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NewByteStream(ReadFile(der), getter_AddRefs(stream)), NS_OK);
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  EXPECT_EQ(certificate->InitFromPackage(stream), NS_OK);
  return certificate;
}

// A fresh SQLite database keeps no trust until its token has a PIN: the
// first import gives it the empty one, which is still "no master password".
TEST_F(CertificationUtilTest, AFreshProfileKeepsTheTrustOfAnAuthority) {
  // No MakeDatabase before it: the token must not have been given a PIN by the tools.
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovICertificate> authority = AuthorityFromOpenssl(mDir, "Fresh CA");
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  ASSERT_EQ(util->ImportCertificate(nsCString("fresh.example"), "CT,CT,CT", authority, PR_TRUE), NS_OK);
  // NSS keeps T, the trust to issue client certificates, for the first (SSL) column alone.
  // "CT,CT,CT" therefore reads back as "CT,C,C".
  EXPECT_EQ(TrustOf("fresh.example"), "CT,C,C") << ListCertificates();
  // Succeeds only because the import gave the token the empty PIN; without any PIN the answer
  // would be NS_ERROR_NOT_INITIALIZED, as in MasterPasswordLifecycle.
  EXPECT_EQ(util->Login(""), NS_OK);
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  ASSERT_TRUE(slot);
  EXPECT_FALSE(PK11_NeedUserInit(slot));
  EXPECT_FALSE(PK11_NeedLogin(slot));  // no password to ask for
  PK11_FreeSlot(slot);
}

// On an sql: database PK11_ResetToken wipes keys and the password but keeps
// every certificate with its trust. The reset takes them too and puts back
// only the authorities start-up installs, as start-up trusts them.
TEST_F(CertificationUtilTest, ResetTokenLeavesOnlyWhatStartUpInstalls) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  ASSERT_EQ(util->InitPassword(kMasterPassword), NS_OK);
  // A token with a master password keeps no trust until someone logs in, so the imports below need
  // this.
  ASSERT_EQ(util->Login(kMasterPassword), NS_OK);
  const char kStartUpAuthority[] = "users.ovelandi.org";  // start-up's users' authority
  const char kDistrustedAuthority[] = "hubs.ovelandi.org";  // one the user distrusted
  struct Imported {
    const char* nickname;
    const char* trust;
  };
  // The nickname is also used as the CN, which gives five different subjects. NSS ties a nickname
  // to a subject, so certificates sharing one would not keep separate nicknames.
  for (Imported c : {Imported{kStartUpAuthority, "CT,CT,CT"}, Imported{kDistrustedAuthority, "p,p,p"},
                     Imported{"other.example", "CT,CT,CT"},
                     Imported{"Ovelandi User Certificate", "u,u,u"}, Imported{"banned@users.ovelandi.org", "p,p,p"}}) {
    ASSERT_EQ(util->ImportCertificate(nsCString(c.nickname), c.trust, AuthorityFromOpenssl(mDir, c.nickname), PR_FALSE),
              NS_OK)
        << c.nickname;
    // Checks presence and not the exact flags: NSS shows "u" where the database holds the private
    // key, and the keys of these certificates are in openssl's file.
    ASSERT_NE(TrustOf(c.nickname), "") << c.nickname << ListCertificates();
  }
  nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
  nsCOMPtr<ovIPublicKey> publicKey;
  ASSERT_EQ(key->Generate(1024, getter_AddRefs(publicKey)), NS_OK);
  ASSERT_EQ(key->SetNickname(nsCString("Doomed")), NS_OK);
  key = nullptr;
  publicKey = nullptr;

  ASSERT_EQ(util->ResetToken(kMasterPassword), NS_OK);
  for (const char* gone : {"other.example", "Ovelandi User Certificate", "banned@users.ovelandi.org"})
    EXPECT_EQ(TrustOf(gone), "") << gone << ListCertificates();
  // Its trust must survive in full, not just the certificate; the trust shown is the one given at
  // import, less the T flags NSS does not keep.
  EXPECT_EQ(TrustOf(kStartUpAuthority), "CT,C,C") << ListCertificates();
  // Put back as it was, not trusted again behind the user's back.
  EXPECT_EQ(TrustOf(kDistrustedAuthority), "p,p,p") << ListCertificates();
  EXPECT_EQ(RunCommand("certutil -K -d " + Db()).output.find("Doomed"), std::string::npos);
  // Starts as the opposite of the expected answer, so a call that leaves the result untouched
  // fails the check.
  PRBool found = PR_TRUE;
  EXPECT_EQ(util->HasCertificate(nsCString("other.example"), &found), NS_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(util->HasCertificate(nsCString(kStartUpAuthority), &found), NS_OK);
  EXPECT_TRUE(found);
}

// An import that cannot set the trust stores nothing: the start-up finds
// authorities by nickname and would never come back to trust it.
TEST_F(CertificationUtilTest, AFailedTrustLeavesNoCertificate) {
  SetMasterPasswordWithModutil(kMasterPassword);
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovICertificate> authority = AuthorityFromOpenssl(mDir, "Locked CA");
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  PRBool found = PR_TRUE;
  // Not logged in to a token with a master password: no trust can be kept,
  // and the password is left as it is.
  EXPECT_EQ(util->ImportCertificate(nsCString("locked.example"), "CT,CT,CT", authority, PR_FALSE), NS_ERROR_FAILURE);
  // Looking up a certificate works without a login, so this tells a missing certificate from a
  // locked token.
  EXPECT_EQ(util->HasCertificate(nsCString("locked.example"), &found), NS_OK);
  EXPECT_FALSE(found) << ListCertificates();
  // On a fresh token an import sets the empty PIN. Here it must not have done so, and the empty
  // login still fails.
  EXPECT_EQ(util->Login(""), OV_ERROR_AUTHENTICATION_FAILED);
  // A trust string NSS cannot read fails before anything is stored.
  ASSERT_EQ(util->Login(kMasterPassword), NS_OK);
  EXPECT_EQ(util->ImportCertificate(nsCString("locked.example"), "CT,CT,CT,Q!", authority, PR_FALSE),
            NS_ERROR_FAILURE);
  EXPECT_EQ(util->HasCertificate(nsCString("locked.example"), &found), NS_OK);
  EXPECT_FALSE(found);
  // The same certificate and nickname now go in, so the two refusals came from the missing login
  // and the bad trust string, not from the certificate.
  EXPECT_EQ(util->ImportCertificate(nsCString("locked.example"), "CT,CT,CT", authority, PR_FALSE), NS_OK);
  EXPECT_EQ(TrustOf("locked.example"), "CT,C,C") << ListCertificates();
}

// The name becomes the end of the test's name, so it may hold letters, digits and underscores
// only. The answers are in the text form nsPromptAnswers reads, and an empty text means nobody
// answers.
struct PromptCase {
  const char* name;
  std::string answers;
  nsresult result;
};

class CertificationUtilPrompt : public CertificationUtilTest, public testing::WithParamInterface<PromptCase> {};

TEST_P(CertificationUtilPrompt, AsksTheUserThenLogsIn) {
  SetMasterPasswordWithModutil(kMasterPassword);
  ASSERT_EQ(OpenNss(), NS_OK);
  // Has to come before PromptForPassword, which takes its reply from this shared object instead of
  // a user.
  ASSERT_EQ(nsPromptAnswers::Global().SetAnswersText(GetParam().answers), NS_OK);
  EXPECT_EQ(NewUtil()->PromptForPassword(), GetParam().result);
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  // PK11_IsLoggedIn returns an integer type, so it is turned into a bool for the comparison. The
  // token must be logged in exactly when the prompt reports success.
  EXPECT_EQ(bool(PK11_IsLoggedIn(slot, nullptr)), GetParam().result == NS_OK);
  PK11_FreeSlot(slot);
}

// "Wrong" is the master password respelled in ASCII, ue-umlaut as "u" and sharp s as "ss", so a
// lossy conversion would be noticed. Cancelling and not answering share one result, which differs
// from that of a wrong password.
INSTANTIATE_TEST_SUITE_P(
    Answers, CertificationUtilPrompt,
    testing::Values(PromptCase{"Right", std::string("password\t") + kMasterPassword + "\n", NS_OK},
                    PromptCase{"Wrong", "password\tgrusse-42\n", OV_ERROR_AUTHENTICATION_FAILED},
                    PromptCase{"Cancelled", "cancel\n", NS_ERROR_NOT_AVAILABLE},
                    PromptCase{"NoAnswer", "", NS_ERROR_NOT_AVAILABLE}),
    [](const testing::TestParamInfo<PromptCase>& aInfo) { return std::string(aInfo.param.name); });

struct TrustCase {
  const char* trust;
  const char* shown;  // as certutil -L prints it
};

class CertificationUtilTrust : public CertificationUtilTest, public testing::WithParamInterface<TrustCase> {};

// The colon in "Peer:1" is stored as an underscore, because NSS reads a nickname with a colon as
// "token:nickname". The peer's key is deleted first; with it in the database certutil would add
// "u" to the flags.
TEST_P(CertificationUtilTrust, ImportsUnderTheStoredNicknameWithItsTrust) {
  MakeCa();
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  nsCOMPtr<ovICertificate> peer = Issue("CN=peer@users.example", 11);
  // A peer's certificate: its key is not here.
  ASSERT_EQ(mKeys.back()->DeleteFromToken(), NS_OK);
  ASSERT_EQ(util->ImportCertificate(nsCString("Peer:1"), GetParam().trust, peer, PR_FALSE), NS_OK);
  EXPECT_EQ(TrustOf("Peer_1"), GetParam().shown) << ListCertificates();
  PRBool found = PR_FALSE;
  EXPECT_EQ(util->HasCertificate(nsCString("Peer_1"), &found), NS_OK);
  EXPECT_TRUE(found);
  // Lookups do not rewrite the name as the import does, so callers must use the stored form. The
  // result was true before this call, so the false below is its own answer.
  EXPECT_EQ(util->HasCertificate(nsCString("Peer:1"), &found), NS_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(util->DeleteCertificate(nsCString("Peer_1")), NS_OK);
  // Deleting twice is an error and not a silent success, so callers can tell that nothing was
  // there.
  EXPECT_EQ(util->DeleteCertificate(nsCString("Peer_1")), NS_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(TrustOf("Peer_1"), "");
}

INSTANTIATE_TEST_SUITE_P(Trusts, CertificationUtilTrust,
                         testing::Values(TrustCase{"p,p,p", "p,p,p"}, TrustCase{"CT,CT,CT", "CT,C,C"},
                                         TrustCase{"P,,", "P,,"}));

TEST_F(CertificationUtilTest, ReplaceSwapsTheCertificateOfANickname) {
  MakeCa();
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  nsCOMPtr<ovICertificate> first = Issue("CN=first@users.example", 21);
  nsCOMPtr<ovICertificate> second = Issue("CN=second@users.example", 22);
  // Nothing to replace yet: an ordinary import.
  ASSERT_EQ(util->ImportCertificate(nsCString("Banned"), "p,p,p", first, PR_TRUE), NS_OK);
  // The last argument asks for replacement: the nickname passes from the first certificate to the
  // second although their subjects differ.
  ASSERT_EQ(util->ImportCertificate(nsCString("Banned"), "p,p,p", second, PR_TRUE), NS_OK);
  nsCOMPtr<ovICertificate> stored = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  ASSERT_EQ(stored->InitFromNickname(nsCString("Banned")), NS_OK);
  PRBool same = PR_FALSE;
  // Compares with the second certificate itself; finding something under the nickname would not
  // show which of the two is stored.
  EXPECT_EQ(stored->Equals(second, &same), NS_OK);
  EXPECT_TRUE(same);
  EXPECT_EQ(util->ImportCertificate(nsCString("x"), nullptr, second, PR_FALSE), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(util->ImportCertificate(nsCString("x"), "p,p,p", nullptr, PR_FALSE), NS_ERROR_INVALID_ARG);
}

TEST_F(CertificationUtilTest, DomainCheckNeedsTheAuthoritysSignature) {
  MakeCa();
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  nsCOMPtr<ovIUserCredentials> credentials = do_CreateInstance(OV_USERCREDENTIALS_CONTRACTID);
  ASSERT_TRUE(credentials);
  // Nothing in this database has the first nickname, so the check can rest only on the second one,
  // the authority's.
  ASSERT_EQ(credentials->Init(nsCString("Ovelandi User Certificate"), nsCString(kCaNickname)), NS_OK);
  PRBool result = PR_FALSE;

  nsCOMPtr<ovICertificate> member = Issue("CN=member@users.example", 31);
  EXPECT_EQ(util->IsIssuedByDomain(member, credentials, &result), NS_OK);
  EXPECT_TRUE(result);

  // Another authority's certificate.
  MakeCertificateAuthority("Other CA", "CN=Other CA,O=Elsewhere");
  nsCOMPtr<ovICertificate> other = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  ASSERT_EQ(other->InitFromNickname(nsCString("Other CA")), NS_OK);
  // The result is still true from the member's check, so false here has to be written by this
  // call.
  EXPECT_EQ(util->IsIssuedByDomain(other, credentials, &result), NS_OK);
  EXPECT_FALSE(result);

  // A certificate naming the authority as issuer, signed by another key:
  // an authority of the same name made in another database.
  fs::path rogue = mDir / "rogue";
  fs::create_directory(rogue);
  std::string db = "sql:" + rogue.string();
  // Replies to the questions certutil asks for -2: yes, it is an authority; a negative path
  // length, meaning no limit; yes, the extension is critical.
  std::string answers = "y\n-1\ny\n";
  ASSERT_EQ(RunCommand("certutil -N --empty-password -d " + db).status, 0);
  // Same nickname and subject as the real authority but a new key, in a database of its own so
  // that the two do not mix.
  CommandResult r = RunCommand("certutil -S -x -n 'Test CA' -s 'CN=Test CA,O=Ovelandi' -t CT,CT,CT -2 -k rsa -g 1024 "
                               "-d " + db + " -z " + (mDir / "noise").string(),
                               &answers);
  ASSERT_EQ(r.status, 0) << r.output;
  // Serial 131 differs from the member's 31. Both name the same issuer, and with equal serials NSS
  // would take them for the same certificate. The second certutil writes the forged one out in
  // DER.
  r = RunCommand("certutil -S -n forged -s CN=forged@users.example -c 'Test CA' -t ,, -k rsa -g 1024 -m 131 -d " + db +
                 " -z " + (mDir / "noise").string() + " && certutil -L -n forged -r -d " + db + " > " +
                 (mDir / "forged.der").string());
  ASSERT_EQ(r.status, 0) << r.output;
  nsCOMPtr<ovICertificate> forged = FromFile(mDir / "forged.der");
  nsCOMPtr<ovICertificate> issuer;
  // Makes sure the case tests what it should: finding the issuer by name does lead to the real
  // authority, so only verifying the signature can turn the certificate down.
  ASSERT_EQ(forged->GetIssuer(getter_AddRefs(issuer)), NS_OK);
  PRBool same = PR_FALSE;
  ASSERT_EQ(issuer->Equals(mCa, &same), NS_OK);
  ASSERT_TRUE(same) << "the forged certificate must lead NSS to the real authority";
  // Set to true so that the refusal must be written by the call and is not left over from the
  // check before.
  result = PR_TRUE;
  EXPECT_EQ(util->IsIssuedByDomain(forged, credentials, &result), NS_OK);
  EXPECT_FALSE(result);

  // No such authority in the database.
  nsCOMPtr<ovIUserCredentials> elsewhere = do_CreateInstance(OV_USERCREDENTIALS_CONTRACTID);
  ASSERT_EQ(elsewhere->Init(nsCString("Ovelandi User Certificate"), nsCString("Missing CA")), NS_OK);
  EXPECT_TRUE(NS_FAILED(util->IsIssuedByDomain(member, elsewhere, &result)));
  EXPECT_FALSE(result);
}

TEST_F(CertificationUtilTest, ImportsACertificateFile) {
  MakeCa();
  // -a writes the certificate as base64 text, so the import from a file is tested with PEM and not
  // with DER.
  CommandResult r = RunCommand("certutil -L -d " + Db() + " -n " + Quote(kCaNickname) + " -a > " +
                               (mDir / "ca.pem").string());
  ASSERT_EQ(r.status, 0) << r.output;
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  nsCOMPtr<nsILocalFile> file;
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString((mDir / "ca.pem").string()), PR_TRUE, getter_AddRefs(file)), NS_OK);
  nsCOMPtr<ovICertificate> read;
  ASSERT_EQ(util->ImportCertificateFromFile(file, getter_AddRefs(read)), NS_OK);
  PRBool same = PR_FALSE;
  EXPECT_EQ(read->Equals(mCa, &same), NS_OK);
  EXPECT_TRUE(same);

  // Reuses the file pointer for a path that does not exist. The error names the missing file, and
  // the out parameter stays null.
  ASSERT_EQ(NS_NewNativeLocalFile(nsCString((mDir / "missing.pem").string()), PR_TRUE, getter_AddRefs(file)), NS_OK);
  nsCOMPtr<ovICertificate> none;
  EXPECT_EQ(util->ImportCertificateFromFile(file, getter_AddRefs(none)), NS_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(none);
}

// --- PKCS#12 ---------------------------------------------------------

TEST(PKCS12Password, IsBigEndianWithAZeroUnit) {
  // PKCS#12 takes a password as 16-bit units, high byte first, closed by a zero unit. Thus "abc"
  // becomes 8 bytes, and the empty password is two zero bytes, not an item of length 0.
  struct {
    const char16_t* password;
    std::vector<unsigned char> item;
  } cases[] = {
      {u"", {0, 0}},
      {u"abc", {0, 'a', 0, 'b', 0, 'c', 0, 0}},
      {u"\u00fc\u20ac", {0x00, 0xfc, 0x20, 0xac, 0, 0}},
  };
  for (const auto& c : cases) {
    SECItem* item = OV_NewPKCS12PasswordItem(c.password);
    ASSERT_TRUE(item);
    EXPECT_EQ(std::vector<unsigned char>(item->data, item->data + item->len), c.item);
    // The caller owns the item. This call overwrites the password bytes before freeing them, and
    // PR_TRUE frees the SECItem structure too.
    SECITEM_ZfreeItem(item, PR_TRUE);
  }
  // A null password gives no item at all, unlike the empty one, which is a valid password.
  EXPECT_EQ(OV_NewPKCS12PasswordItem(nullptr), nullptr);
}

// Adds a user's certificate and short forms of export and import. Both work through a new utility
// instance each time, so nothing carries over between calls except what the database holds.
class PKCS12Test : public CertificationUtilTest {
 protected:
  // The user's certificate with its key under aNickname.
  void MakeUser(const char* aNickname) {
    MakeCa();
    nsCOMPtr<ovICertificate> user = Issue("CN=alice@users.example", 41);
    // Issue left the private key in this profile, so the imported certificate finds its key there
    // and can be exported with it.
    ASSERT_EQ(NewUtil()->ImportCertificate(nsCString(aNickname), "u,u,u", user, PR_FALSE), NS_OK);
    mUser = user;
  }

  // Returns whatever was written even when a failure is expected, so a test can check that a
  // refused export wrote nothing.
  std::vector<unsigned char> Export(const char16_t* aPassword, const char* aNickname, nsresult aExpected = NS_OK) {
    nsCOMPtr<ScriptedOutput> out = new ScriptedOutput({});
    EXPECT_EQ(NewUtil()->ExportPKCS12(aPassword, out, nsCString(aNickname)), aExpected);
    return out->mBytes;
  }

  // Hands the result back unchecked, since many callers expect an error; only building the stream
  // is checked here.
  nsresult Import(const char16_t* aPassword, const std::vector<unsigned char>& aBytes) {
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NewByteStream(aBytes, getter_AddRefs(stream)), NS_OK);
    return NewUtil()->ImportPKCS12(aPassword, stream);
  }

  // The base version still has to run, or mCa and mKeys would keep their references.
  void DropNssObjects() override {
    mUser = nullptr;
    CertificationUtilTest::DropNssObjects();
  }

  nsCOMPtr<ovICertificate> mUser;
};

TEST_F(PKCS12Test, Pk12utilListsTheExport) {
  MakeUser("alice");
  std::vector<unsigned char> p12 = Export(u"s3cret pass", "alice");
  ASSERT_FALSE(p12.empty());
  WriteFile(mDir / "alice.p12", p12);
  CommandResult listed = RunCommand("pk12util -l " + (mDir / "alice.p12").string() + " -W 's3cret pass'");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_NE(listed.output.find("Friendly Name: alice"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("alice@users.example"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Key"), std::string::npos) << listed.output;
  // Shows that the listing above really depended on the password.
  CommandResult wrong = RunCommand("pk12util -l " + (mDir / "alice.p12").string() + " -W wrong");
  EXPECT_NE(wrong.status, 0) << wrong.output;

  // And it comes back into an empty profile with its key.
  ShutDown();
  fs::path second = mDir / "second";
  fs::create_directory(second);
  ASSERT_EQ(RunCommand("certutil -N --empty-password -d sql:" + second.string()).status, 0);
  CommandResult imported = RunCommand("pk12util -i " + (mDir / "alice.p12").string() + " -W 's3cret pass' -d sql:" +
                                      second.string());
  EXPECT_EQ(imported.status, 0) << imported.output;
  // Looks in the list of keys, not certificates: a file that carried the certificate alone would
  // fail here.
  EXPECT_NE(RunCommand("certutil -K -d sql:" + second.string()).output.find("alice"), std::string::npos);
}

TEST_F(PKCS12Test, ImportsWhatPk12utilWrote) {
  // A user's backup made by the NSS tools from another profile.
  fs::path other = mDir / "other";
  fs::create_directory(other);
  std::string db = "sql:" + other.string();
  // certutil -z takes its random seed from this file instead of asking for keystrokes.
  WriteFile(mDir / "noise", std::vector<unsigned char>(64, 0x21));
  ASSERT_EQ(RunCommand("certutil -N --empty-password -d " + db).status, 0);
  CommandResult made = RunCommand("certutil -S -x -n 'Backup User' -s 'CN=backup@users.example' -t u,u,u -k rsa -g 2048 -d " +
                                  db + " -z " + (mDir / "noise").string());
  ASSERT_EQ(made.status, 0) << made.output;
  CommandResult exported = RunCommand("pk12util -o " + (mDir / "backup.p12").string() + " -n 'Backup User' -W hunter2 -d " + db);
  ASSERT_EQ(exported.status, 0) << exported.output;
  std::vector<unsigned char> p12 = ReadFile(mDir / "backup.p12");

  MakeDatabase();
  ASSERT_EQ(OpenNss(), NS_OK);
  // The wrong passwords come first, so the import that follows also shows that a refused attempt
  // leaves nothing in its way.
  EXPECT_EQ(Import(u"hunter3", p12), OV_ERROR_PKCS12_BAD_PASSWORD);
  EXPECT_EQ(Import(u"", p12), OV_ERROR_PKCS12_BAD_PASSWORD);
  ASSERT_EQ(Import(u"hunter2", p12), NS_OK);
  EXPECT_NE(RunCommand("certutil -K -d " + Db()).output.find("Backup User"), std::string::npos);
  EXPECT_NE(TrustOf("Backup User"), "");
  nsCOMPtr<ovICertificate> restored = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  ASSERT_EQ(restored->InitFromNickname(nsCString("Backup User")), NS_OK);
  nsCOMPtr<ovIPrivateKey> key;
  // Finding the key through the certificate shows that the two were joined, not merely stored side
  // by side.
  EXPECT_EQ(restored->GetPrivateKey(getter_AddRefs(key)), NS_OK);
}

TEST_F(PKCS12Test, RoundTripsWithANonAsciiPassword) {
  MakeUser("alice");
  // The euro sign lies outside Latin-1 and needs both bytes of its unit, 20 AC, so cutting
  // characters to 8 bits would not go unnoticed. The exported bytes are held in memory and outlast
  // the restart.
  std::vector<unsigned char> p12 = Export(u"gr\u00fc\u00dfe \u20ac", "alice");
  ASSERT_FALSE(p12.empty());
  // A fresh profile of its own.
  Restart();
  MakeDatabase();
  // The ASCII respelling must be refused; if it opened the file, some conversion would have
  // flattened the password.
  EXPECT_EQ(Import(u"grusse \u20ac", p12), OV_ERROR_PKCS12_BAD_PASSWORD);
  EXPECT_EQ(Import(u"gr\u00fc\u00dfe \u20ac", p12), NS_OK);
  EXPECT_NE(RunCommand("certutil -K -d " + Db()).output.find("alice"), std::string::npos);
}

// A length that runs past the file is refused before the decoder sees it:
// the decoder would allocate what it announces (2 GB here).
TEST_F(PKCS12Test, ALengthBeyondTheFileIsRefusedUnread) {
  // What NSS writes passes the check.
  MakeUser("alice");
  std::vector<unsigned char> p12 = Export(u"pw", "alice");
  ASSERT_FALSE(p12.empty());
  Restart();
  MakeDatabase();
  const std::vector<unsigned char> head = {0x30, 0x80, 0x02, 0x01, 0x03, 0x30, 0x80, 0x06, 0x09, 0x2a, 0x86,
                                           0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01, 0xa0, 0x80, 0x24, 0x80};
  // Each tail is appended to the common head to make one whole file: 22 bytes and, in the first
  // case, 8 more give 30.
  struct Case {
    const char* name;
    std::vector<unsigned char> tail;
  };
  const Case cases[] = {
      {"primitive claiming 2 GB", {0x04, 0x84, 0x7f, 0xff, 0xff, 0xff, 0x30, 0x00}},
      {"primitive one byte too long", {0x04, 0x03, 0x30, 0x00}},
      {"length of five bytes", {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}},
      // The data content's octets are BER too, read by the decoder in turn.
      {"octets claiming 2 GB", {0x04, 0x06, 0x30, 0x84, 0x7f, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00}},
      {"chunked octets claiming 2 GB",
       {0x04, 0x03, 0x30, 0x84, 0x7f, 0x04, 0x03, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00}},
      {"a chunk that is no octet string", {0x04, 0x02, 0x30, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes = head;
    bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
    // On Linux ru_maxrss is the peak resident size in KiB and never goes down, so the difference
    // shows how far this import raised the peak.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    // The answer is a plain failure and not OV_ERROR_PKCS12_BAD_PASSWORD, so a caller does not ask
    // the user for another password.
    EXPECT_EQ(Import(u"pw", bytes), NS_ERROR_FAILURE);
    getrusage(RUSAGE_SELF, &after);
    // The limit is 64 * 1024 KiB, or 64 MiB: wide enough for ordinary noise and far below the 2 GB
    // announced.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak memory for a 30-byte file";
  }
  // Files the fuzzer made, whose nested lengths claim 2 GB: in the file,
  // and in the octets of its data content.
  for (const char* name : {"length-beyond-the-file", "length-beyond-the-data-octets"}) {
    SCOPED_TRACE(name);
    std::vector<unsigned char> found = ReadFile(fs::path(OV_SOURCE_DIR) / "fuzz/corpus/pkcs12_import" / name);
    // A file that could not be read must not count as refused.
    ASSERT_FALSE(found.empty());
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(Import(u"fuzz", found), NS_ERROR_FAILURE);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak memory for a 2 KB file";
  }
  // The genuine file still goes in after all the refusals, so the length check does not turn away
  // what the exporter writes.
  EXPECT_EQ(Import(u"pw", p12), NS_OK);
}

TEST_F(PKCS12Test, ReadsAtMost16384Bytes) {
  MakeDatabase();
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovICertificationUtil> util = NewUtil();
  // Exactly at the limit the stream is read to its end, and the import then fails on the contents.
  // One byte more is an invalid argument, and no read takes place, so the size is judged
  // beforehand.
  nsCOMPtr<CountingStream> limit = new CountingStream(std::vector<unsigned char>(16384, 0x30));
  EXPECT_EQ(util->ImportPKCS12(u"pw", limit), NS_ERROR_FAILURE);
  EXPECT_EQ(limit->mPosition, 16384u);
  nsCOMPtr<CountingStream> over = new CountingStream(std::vector<unsigned char>(16385, 0x30));
  EXPECT_EQ(util->ImportPKCS12(u"pw", over), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(over->mReads, 0u);
  EXPECT_EQ(util->ImportPKCS12(nullptr, limit), NS_ERROR_INVALID_ARG);
}

TEST_F(PKCS12Test, ANicknameTakenByAnotherCertificateCancelsTheImport) {
  MakeUser("alice");
  std::vector<unsigned char> p12 = Export(u"pw", "alice");
  Restart();
  MakeCa();
  // Someone else already has the nickname here.
  nsCOMPtr<ovICertificate> squatter = Issue("CN=mallory@users.example", 51);
  ASSERT_EQ(NewUtil()->ImportCertificate(nsCString("alice"), "p,p,p", squatter, PR_FALSE), NS_OK);
  // The file's "alice" has another subject than the certificate stored here. The import must give
  // up and neither replace the stored one nor share its nickname.
  EXPECT_TRUE(NS_FAILED(Import(u"pw", p12)));
  nsCOMPtr<ovICertificate> stored = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  ASSERT_EQ(stored->InitFromNickname(nsCString("alice")), NS_OK);
  nsCString name;
  ASSERT_EQ(stored->GetCommonName(name), NS_OK);
  EXPECT_STREQ(name.get(), "mallory@users.example");
}

TEST_F(PKCS12Test, NothingToExportWithoutAKey) {
  MakeCa();
  nsCOMPtr<ovICertificate> peer = Issue("CN=peer@users.example", 61);
  // Only the certificate comes here; its key goes.
  mKeys.back()->DeleteFromToken();
  ASSERT_EQ(NewUtil()->ImportCertificate(nsCString("peer"), "p,p,p", peer, PR_FALSE), NS_OK);
  // A certificate without its key and a nickname that does not exist fail alike, and neither
  // leaves a byte in the output.
  EXPECT_TRUE(Export(u"pw", "peer", NS_ERROR_FAILURE).empty());
  EXPECT_TRUE(Export(u"pw", "nobody", NS_ERROR_FAILURE).empty());
  nsCOMPtr<ScriptedOutput> out = new ScriptedOutput({});
  // The same nickname failed for want of a key above, so this other error shows that the password
  // is checked first.
  EXPECT_EQ(NewUtil()->ExportPKCS12(nullptr, out, nsCString("peer")), NS_ERROR_INVALID_ARG);
}

// A write that fails in the middle fails the export, whatever the later
// writes would have done, and nothing is written after it.
TEST_F(PKCS12Test, TheFirstFailedWriteIsTheResult) {
  MakeUser("alice");
  size_t whole = Export(u"pw", "alice").size();
  ASSERT_GT(whole, 0u);
  nsCOMPtr<ScriptedOutput> count = new ScriptedOutput({});
  ASSERT_EQ(NewUtil()->ExportPKCS12(u"pw", count, nsCString("alice")), NS_OK);
  // With fewer than three writes, failing the second would leave no later write to go wrong, and
  // the test would prove nothing.
  ASSERT_GE(count->mWrites, 3u) << "the encoder writes in pieces";
  nsCOMPtr<ScriptedOutput> out = new ScriptedOutput({2});
  EXPECT_EQ(NewUtil()->ExportPKCS12(u"pw", out, nsCString("alice")), NS_ERROR_FILE_NO_DEVICE_SPACE);
  // Two calls in all: the one that worked and the one that failed. The encoder may still produce
  // output after the error, but none of it may reach the stream.
  EXPECT_EQ(out->mWrites, 2u);
  EXPECT_TRUE(out->mWritesAfterFailure.empty());
  EXPECT_LT(out->mBytes.size(), whole);
}

}  // namespace
}  // namespace ovtest
