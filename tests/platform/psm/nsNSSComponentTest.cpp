/*
 * Runs the NSS security component inside a live XPCOM platform and checks what it does to a
 * profile, to logins, to SHA-1 and PKCS#12 use, and at shutdown. The fixture makes a temporary
 * directory, points the log at gLog and starts XPCOM; a test then prepares a profile with
 * certutil, names it as "ProfD", and lastly asks for the component, which opens NSS there.
 * Passwords come either from a scripted prompt passed as the window context or from the global
 * prompt answers. Results are read back through NSS calls, the captured log, and the certutil and
 * openssl tools, which must be on the path. Teardown expects NSS to be closed, so a test has to
 * release its NSS objects and its component reference first.
 */
#include "nsNSSComponent.h"

#include <cryptohi.h>
#include <keyhi.h>
#include <nss.h>
#include <p12.h>
#include <pk11pub.h>
#include <secerr.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsComponentManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsIInterfaceRequestor.h"
#include "nsILocalFile.h"
#include "nsIObserverService.h"
#include "nsIPrompt.h"
#include "nsMemory.h"
#include "nsPromptAnswers.h"
#include "nsServiceManagerUtils.h"
#include "nsString.h"
#include "nsXPCOM.h"

namespace fs = std::filesystem;

namespace {

// Non-ASCII on purpose: NSS must get the UTF-8 bytes certutil was given.
const char kMasterPassword[] = "gr\xC3\xBC\xC3\x9F" "e-42";

// Guards gLog, which the log sink fills and the tests search.
std::mutex gLogLock;
std::vector<std::string> gLog;

// Installed as the log sink in SetUp. Each entry is stored as "module: text"; the other arguments
// are dropped.
void CaptureLog(PRUint32, const char* aModule, const char*, PRInt32, const void*, PRUint32, const char* aText) {
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.push_back(std::string(aModule) + ": " + aText);
}

// Substring search over the lines captured since SetUp cleared them, so a caller can pass just the
// stable part of a message.
bool Logged(const std::string& aText) {
  std::lock_guard<std::mutex> lock(gLogLock);
  for (const std::string& line : gLog)
    if (line.find(aText) != std::string::npos) return true;
  return false;
}

struct RunResult {
  int status;
  std::string output;
};

// Runs a shell command and collects its output. The braces group the whole command, so 2>&1 also
// covers both halves of an "a && b" and error text reaches the failure message. The status is the
// exit code, or -1 if the pipe could not be opened or the command did not exit normally.
RunResult RunCommand(const std::string& aCommand) {
  RunResult r{-1, ""};
  FILE* p = popen(("{ " + aCommand + "; } 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Permission bits including setuid, setgid and sticky. A file that cannot be examined gives 0,
// which can never equal the 0600 the tests expect.
unsigned Mode(const fs::path& aPath) {
  struct stat st;
  return stat(aPath.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// NSS objects released on every way out of a test, so a failed check
// cannot leave NSS busy for the tests after it.
template <class T, void (*Free)(T*)>
struct NssFree {
  void operator()(T* aObject) const {
    if (aObject) Free(aObject);
  }
};
using SlotPtr = std::unique_ptr<PK11SlotInfo, NssFree<PK11SlotInfo, PK11_FreeSlot>>;
using CertPtr = std::unique_ptr<CERTCertificate, NssFree<CERTCertificate, CERT_DestroyCertificate>>;
using ExportPtr =
    std::unique_ptr<SEC_PKCS12ExportContext, NssFree<SEC_PKCS12ExportContext, SEC_PKCS12DestroyExportContext>>;
using DecoderPtr =
    std::unique_ptr<SEC_PKCS12DecoderContext, NssFree<SEC_PKCS12DecoderContext, SEC_PKCS12DecoderFinish>>;

// A prompt of the caller's own, handed to NSS as the window context.
class ScriptedPrompt final : public nsIPrompt, public nsIInterfaceRequestor {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIPROMPT
  NS_DECL_NSIINTERFACEREQUESTOR

  explicit ScriptedPrompt(std::vector<std::string> aAnswers, bool aRepeatLast = false)
      : mAnswers(std::move(aAnswers)), mRepeatLast(aRepeatLast) {}

  std::vector<std::string> mTexts;  // the text of each request

 private:
  // Private, so instances live on the heap and go away through Release; tests hold them in
  // nsRefPtr.
  ~ScriptedPrompt() = default;
  std::vector<std::string> mAnswers;
  bool mRepeatLast;
};

// Both interfaces are listed because GetInterface answers through QueryInterface: asking the
// context for nsIPrompt yields this same object.
NS_IMPL_ISUPPORTS(ScriptedPrompt, nsIPrompt, nsIInterfaceRequestor)

NS_IMETHODIMP ScriptedPrompt::GetInterface(REFNSIID aIID, void** aResult) { return QueryInterface(aIID, aResult); }

// Request number i gets answer number i, and its text is recorded even when the request is then
// cancelled. Past the last answer the request is cancelled, or the last answer is given again if
// mRepeatLast is set.
NS_IMETHODIMP ScriptedPrompt::PromptPassword(const PRUnichar*, const PRUnichar* aText, PRUnichar** aPassword,
                                             const PRUnichar*, PRBool*, PRBool* aConfirmed) {
  nsCString text;
  CopyUTF16toUTF8(nsString(aText), text);
  mTexts.emplace_back(text.View());
  size_t i = mTexts.size() - 1;
  // An empty answer list must cancel here even with mRepeatLast, because mAnswers.size() - 1 below
  // would wrap around to a huge index.
  if (i >= mAnswers.size() && !(mRepeatLast && !mAnswers.empty())) {
    *aConfirmed = PR_FALSE;
    return NS_OK;
  }
  // With the single answer "wrong" and mRepeatLast set, the fourth request has i = 3 and min(3, 0)
  // = 0, so "wrong" is given again.
  const std::string& answer = mAnswers[std::min(i, mAnswers.size() - 1)];
  nsString wide;
  CopyUTF8toUTF16(nsCString(answer), wide);
  // The password is an in-out argument: a value passed in is freed before the new allocation
  // replaces it, and the caller owns the result.
  if (*aPassword) nsMemory::Free(*aPassword);
  *aPassword = ToNewUnicode(wide);
  *aConfirmed = PR_TRUE;
  return NS_OK;
}

// PromptPassword is the one request this prompt serves. The rest return an error, so a caller
// using another kind of prompt gets a failure and not an invented answer.
NS_IMETHODIMP ScriptedPrompt::Alert(const PRUnichar*, const PRUnichar*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ScriptedPrompt::AlertCheck(const PRUnichar*, const PRUnichar*, const PRUnichar*, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ScriptedPrompt::Confirm(const PRUnichar*, const PRUnichar*, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ScriptedPrompt::ConfirmCheck(const PRUnichar*, const PRUnichar*, const PRUnichar*, PRBool*, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ScriptedPrompt::ConfirmEx(const PRUnichar*, const PRUnichar*, PRUint32, const PRUnichar*,
                                        const PRUnichar*, const PRUnichar*, const PRUnichar*, PRBool*, PRInt32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ScriptedPrompt::Prompt(const PRUnichar*, const PRUnichar*, PRUnichar**, const PRUnichar*, PRBool*,
                                     PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ScriptedPrompt::PromptUsernameAndPassword(const PRUnichar*, const PRUnichar*, PRUnichar**, PRUnichar**,
                                                        const PRUnichar*, PRBool*, PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP ScriptedPrompt::Select(const PRUnichar*, const PRUnichar*, PRUint32, const PRUnichar**, PRInt32*,
                                     PRBool*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

// A window context that knows no prompt.
class EmptyContext final : public nsIInterfaceRequestor {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINTERFACEREQUESTOR
  EmptyContext() = default;

 private:
  ~EmptyContext() = default;
};

NS_IMPL_ISUPPORTS(EmptyContext, nsIInterfaceRequestor)
NS_IMETHODIMP EmptyContext::GetInterface(REFNSIID, void** aResult) {
  *aResult = nullptr;
  return NS_NOINTERFACE;
}

// A running platform with a fresh profile directory as "ProfD".
class PsmTest : public testing::Test {
 protected:
  // The order matters: the log is emptied and the sink installed before XPCOM starts, so startup
  // messages are captured and none from an earlier test remain. No profile is registered here;
  // tests choose one with SetProfile.
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char templ[] = "/tmp/ov-psm-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    mDir = templ;
    mProfile = mDir / "profile";
    fs::create_directory(mProfile);
    // Password files for certutil, one password per line; the lone newline stands for the empty
    // password.
    std::ofstream(mDir / "empty") << "\n";
    std::ofstream(mDir / "master") << kMasterPassword << "\n";
    {
      std::lock_guard<std::mutex> lock(gLogLock);
      gLog.clear();
    }
    mOldSink = NS_SetLogSink(CaptureLog);
    nsPromptAnswers::Global().SetTerminal(-1, -1);
    ASSERT_EQ(NS_InitXPCOM2(nullptr, nullptr, nullptr), NS_OK);
    // Reached only if startup succeeded, so TearDown does not shut down a platform that never ran.
    mRunning = true;
  }

  // Also runs after a failed assertion in SetUp or in the test. A test that shut the platform down
  // itself has cleared mRunning, and the second shutdown is skipped.
  void TearDown() override {
    if (mRunning) ShutDown();
    EXPECT_FALSE(NSS_IsInitialized());
    nsPromptAnswers::Global().SetAnswersFile(nullptr);
    NS_SetLogSink(mOldSink);
    fs::remove_all(mDir);
  }

  // The fixture's reference goes first, then observers hear "xpcom-shutdown", then XPCOM itself
  // stops. An mPsm still held would keep the component alive past the shutdown.
  void ShutDown() {
    mPsm = nullptr;
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->NotifyObservers(nullptr, "xpcom-shutdown", nullptr);
    EXPECT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
    mRunning = false;
  }

  // Registers the directory as "ProfD". Call it before GetPsm, since the component looks the
  // profile up when it is created.
  void SetProfile(const fs::path& aDir) {
    nsCOMPtr<nsILocalFile> file;
    ASSERT_EQ(NS_NewNativeLocalFile(nsCString(aDir.string()), PR_TRUE, getter_AddRefs(file)), NS_OK);
    nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID);
    ASSERT_TRUE(directories);
    ASSERT_EQ(directories->Set(NS_APP_USER_PROFILE_50_DIR, file), NS_OK);
  }

  // The "sql:" prefix selects the SQLite databases cert9.db and key4.db, for certutil and for NSS
  // itself.
  std::string Db() const { return "sql:" + mProfile.string(); }

  // certutil makes the profile, as a user's earlier run of NSS tools would.
  void MakeProfile(bool aMasterPassword) {
    // Creates the databases with an empty password, which is also the starting point for setting a
    // real one.
    RunResult r = RunCommand("certutil -N -d " + Db() + " --empty-password");
    ASSERT_EQ(r.status, 0) << r.output;
    if (aMasterPassword) {
      // Changes the password: -f names the file with the old, empty one and -@ the file with the
      // new one.
      r = RunCommand("certutil -W -d " + Db() + " -f " + (mDir / "empty").string() + " -@ " + (mDir / "master").string());
      ASSERT_EQ(r.status, 0) << r.output;
    }
  }

  // Creates the service on first use and keeps it in mPsm. On failure mPsm is null and the error
  // code is returned.
  nsresult GetPsm() {
    nsresult rv;
    mPsm = do_GetService(NS_PSM_CONTRACTID, &rv);
    return rv;
  }

  void Answers(const char* aScript) { ASSERT_EQ(nsPromptAnswers::Global().SetAnswersText(aScript), NS_OK); }

  fs::path mDir, mProfile;
  nsCOMPtr<nsISupports> mPsm;
  bool mRunning = false;
  nsLogSink mOldSink = nullptr;
};

// The directory starts out empty, so both database files must come from the component's own
// read-write opening.
TEST_F(PsmTest, OpensAFreshProfileReadWrite) {
  SetProfile(mProfile);
  ASSERT_EQ(GetPsm(), NS_OK);
  EXPECT_TRUE(NSS_IsInitialized());
  for (const char* name : {"cert9.db", "key4.db"}) {
    EXPECT_TRUE(fs::exists(mProfile / name)) << name;
    EXPECT_EQ(Mode(mProfile / name), 0600u) << name;
  }
  // Written to while open: the first master password can be set.
  SlotPtr slot(PK11_GetInternalKeySlot());
  ASSERT_TRUE(slot);
  EXPECT_TRUE(PK11_NeedUserInit(slot.get()));
  EXPECT_EQ(PK11_InitPin(slot.get(), nullptr, ""), SECSuccess);
  // The NSS tools can read it beside us.
  RunResult r = RunCommand("certutil -L -d " + Db());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Logged("NSS opened in " + Db()));
}

// The modes are widened first, one file readable by others and the other writable by the group, so
// that 0600 afterwards shows the component tightened both.
TEST_F(PsmTest, RestrictsExistingDatabasesToTheOwner) {
  MakeProfile(false);
  fs::permissions(mProfile / "cert9.db", fs::perms(0644));
  fs::permissions(mProfile / "key4.db", fs::perms(0664));
  SetProfile(mProfile);
  ASSERT_EQ(GetPsm(), NS_OK);
  EXPECT_EQ(Mode(mProfile / "cert9.db"), 0600u);
  EXPECT_EQ(Mode(mProfile / "key4.db"), 0600u);
}

// Two failures in a row on one platform: the second request gets a different error, which shows
// that the first failure is not simply remembered.
TEST_F(PsmTest, WithoutAProfileNothingOpens) {
  // No "ProfD" at all.
  EXPECT_TRUE(NS_FAILED(GetPsm()));
  EXPECT_FALSE(mPsm);
  EXPECT_FALSE(NSS_IsInitialized());
  EXPECT_TRUE(Logged("no profile directory"));
  // "ProfD" naming a directory that is not there.
  SetProfile(mDir / "missing");
  EXPECT_EQ(GetPsm(), NS_ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(NSS_IsInitialized());
  EXPECT_FALSE(fs::exists(mDir / "missing"));
}

// One login attempt. Script lines are "password", a tab and the password, or "cancel"; answersLeft
// counts the lines that must remain unread afterwards.
struct LoginCase {
  const char* name;
  std::string script;
  bool loggedIn;
  size_t answersLeft;
};

class PsmLogin : public PsmTest, public testing::WithParamInterface<LoginCase> {};

// No window context is passed, so the questions have to be answered from the script given to
// nsPromptAnswers.
TEST_P(PsmLogin, AsksTheAnswersFileThroughTheWindowWatcher) {
  MakeProfile(true);
  SetProfile(mProfile);
  Answers(GetParam().script.c_str());
  ASSERT_EQ(GetPsm(), NS_OK);
  SlotPtr slot(PK11_GetInternalKeySlot());
  ASSERT_TRUE(slot);
  // Makes sure the profile really has a password; without one the login would succeed unasked and
  // prove nothing.
  ASSERT_TRUE(PK11_NeedLogin(slot.get()));
  SECStatus status = PK11_Authenticate(slot.get(), PR_TRUE, nullptr);
  EXPECT_EQ(status == SECSuccess, GetParam().loggedIn);
  EXPECT_EQ(bool(PK11_IsLoggedIn(slot.get(), nullptr)), GetParam().loggedIn);
  // In WrongThenCancelled, "wrong" is rejected, "cancel" ends the login, and the correct third
  // line stays unread: 3 - 2 = 1.
  EXPECT_EQ(nsPromptAnswers::Global().AnswersLeft(), GetParam().answersLeft);
  PK11_Logout(slot.get());
  // Whatever the outcome, the master password must not show up in the log.
  EXPECT_FALSE(Logged(kMasterPassword));
}

// OnlyWrong differs from the real password in letter case alone, so the comparison must be exact.
// Its literal is split before "E-42" because E is a hex digit and would otherwise be read as part
// of the \x9F escape.
INSTANTIATE_TEST_SUITE_P(
    Answers, PsmLogin,
    testing::Values(LoginCase{"Right", std::string("password\t") + kMasterPassword + "\n", true, 0},
                    LoginCase{"WrongThenRight", std::string("password\twrong\npassword\t") + kMasterPassword + "\n",
                              true, 0},
                    LoginCase{"Cancelled", "cancel\n", false, 0},
                    LoginCase{"NoAnswers", "", false, 0},
                    LoginCase{"WrongThenCancelled",
                              std::string("password\twrong\ncancel\npassword\t") + kMasterPassword + "\n", false, 1},
                    LoginCase{"OnlyWrong", "password\twrong\npassword\tGR\xC3\x9C\xC3\x9F" "E-42\n", false, 0}),
    [](const testing::TestParamInfo<LoginCase>& aInfo) { return std::string(aInfo.param.name); });

// The answers script holds one wrong password as a marker: it must stay unread while the context
// has a prompt, and be used up once the context has none.
TEST_F(PsmTest, WindowContextPromptComesFirstAndIsAskedAgain) {
  MakeProfile(true);
  SetProfile(mProfile);
  Answers("password\tnot-this-one\n");
  ASSERT_EQ(GetPsm(), NS_OK);
  nsRefPtr<ScriptedPrompt> prompt = new ScriptedPrompt({"wrong", kMasterPassword});
  SlotPtr slot(PK11_GetInternalKeySlot());
  // NSS carries the context as a void pointer, so the cast fixes which base is passed.
  // ScriptedPrompt has two interface bases at different addresses, and the plain object pointer
  // would not do.
  EXPECT_EQ(PK11_Authenticate(slot.get(), PR_TRUE, static_cast<nsIInterfaceRequestor*>(prompt.get())), SECSuccess);
  ASSERT_EQ(prompt->mTexts.size(), 2u);
  // The first request must not claim a failure; the second, after "wrong", must say so and name
  // the token.
  EXPECT_EQ(prompt->mTexts[0].find("not correct"), std::string::npos) << prompt->mTexts[0];
  EXPECT_NE(prompt->mTexts[1].find("not correct"), std::string::npos) << prompt->mTexts[1];
  EXPECT_NE(prompt->mTexts[1].find(PK11_GetTokenName(slot.get())), std::string::npos);
  EXPECT_EQ(nsPromptAnswers::Global().AnswersLeft(), 1u);
  // Without the logout the token would stay open and the next login would succeed without asking.
  PK11_Logout(slot.get());

  // A context without a prompt: the window watcher's prompter answers.
  nsRefPtr<EmptyContext> empty = new EmptyContext();
  EXPECT_NE(PK11_Authenticate(slot.get(), PR_TRUE, static_cast<nsIInterfaceRequestor*>(empty.get())), SECSuccess);
  EXPECT_EQ(nsPromptAnswers::Global().AnswersLeft(), 0u);
}

// A prompt that repeats "wrong" forever would loop without a limit.
TEST_F(PsmTest, PromptThatNeverCancelsIsCutOff) {
  MakeProfile(true);
  SetProfile(mProfile);
  ASSERT_EQ(GetPsm(), NS_OK);
  nsRefPtr<ScriptedPrompt> prompt = new ScriptedPrompt({"wrong"}, true);
  SlotPtr slot(PK11_GetInternalKeySlot());
  EXPECT_NE(PK11_Authenticate(slot.get(), PR_TRUE, static_cast<nsIInterfaceRequestor*>(prompt.get())), SECSuccess);
  // The first request plus kMaxPasswordRetries repeats.
  EXPECT_EQ(prompt->mTexts.size(), size_t(nsNSSComponent::kMaxPasswordRetries) + 1);
  EXPECT_TRUE(Logged("giving up on the password"));
  // The cut-off is per login: the next one asks afresh.
  nsRefPtr<ScriptedPrompt> second = new ScriptedPrompt({kMasterPassword});
  EXPECT_EQ(PK11_Authenticate(slot.get(), PR_TRUE, static_cast<nsIInterfaceRequestor*>(second.get())), SECSuccess);
  PK11_Logout(slot.get());
}

// The script would cancel any request, so a successful login with the line still unread shows that
// nothing was asked.
TEST_F(PsmTest, EmptyMasterPasswordAsksNothing) {
  MakeProfile(false);
  SetProfile(mProfile);
  Answers("cancel\n");
  ASSERT_EQ(GetPsm(), NS_OK);
  SlotPtr slot(PK11_GetInternalKeySlot());
  EXPECT_EQ(PK11_Authenticate(slot.get(), PR_TRUE, nullptr), SECSuccess);
  EXPECT_EQ(nsPromptAnswers::Global().AnswersLeft(), 1u);
}

// Makes a temporary RSA key, signs and verifies with SHA-1, and returns the first failure. Callers
// may read PORT_GetError afterwards for the reason.
SECStatus SignAndVerifySha1() {
  // The crypto slot, not the key database slot; with non-permanent keys no login is needed and
  // nothing is written to the profile.
  SlotPtr slot(PK11_GetInternalSlot());
  PK11RSAGenParams params{1024, 65537};
  SECKEYPublicKey* pub = nullptr;
  SECKEYPrivateKey* priv =
      PK11_GenerateKeyPair(slot.get(), CKM_RSA_PKCS_KEY_PAIR_GEN, &params, &pub, PR_FALSE, PR_FALSE, nullptr);
  if (!priv) return SECFailure;
  static const unsigned char kData[] = "signed by the peer";
  SECItem signature{siBuffer, nullptr, 0};
  SECStatus s = SEC_SignData(&signature, kData, sizeof(kData), priv, SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION);
  if (s == SECSuccess)
    s = VFY_VerifyData(kData, sizeof(kData), pub, &signature, SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION, nullptr);
  // PR_FALSE frees the signature bytes but not the SECItem, which is on the stack. After a failed
  // signing the data pointer may still be null, which is accepted.
  SECITEM_FreeItem(&signature, PR_FALSE);
  SECKEY_DestroyPrivateKey(priv);
  SECKEY_DestroyPublicKey(pub);
  return s;
}

// The policy entry is appended to the module list certutil has just made, so MakeProfile must run
// first. The same signing helper then runs under plain NSS and under the component, and the
// differing results show the component lifts the ban.
TEST_F(PsmTest, Sha1SignaturesWorkEvenWhereAPolicyForbidsThem) {
  MakeProfile(false);
  // A distribution-style policy module that disallows SHA-1.
  std::ofstream(mProfile / "pkcs11.txt", std::ios::app)
      << "\nlibrary=\nname=Policy\nNSS=flags=policyOnly,moduleDB\nconfig=\"disallow=SHA1\"\n";
  // Control: plain NSS on this profile refuses to sign with SHA-1.
  NSSInitContext* plain = NSS_InitContext(Db().c_str(), "", "", SECMOD_DB, nullptr, NSS_INIT_NOROOTINIT);
  ASSERT_TRUE(plain);
  EXPECT_EQ(SignAndVerifySha1(), SECFailure);
  EXPECT_EQ(PORT_GetError(), SEC_ERROR_SIGNATURE_ALGORITHM_DISABLED);
  // Closes the control context, so that the success below depends on the component's own opening
  // of NSS.
  ASSERT_EQ(NSS_ShutdownContext(plain), SECSuccess);

  SetProfile(mProfile);
  ASSERT_EQ(GetPsm(), NS_OK);
  EXPECT_EQ(SignAndVerifySha1(), SECSuccess);

  // A SHA-1 signature made by OpenSSL verifies too.
  fs::path key = mDir / "peer.pem", data = mDir / "data", sig = mDir / "data.sig", pub = mDir / "pub.der";
  std::ofstream(data) << "message from an OpenSSL peer";
  // Key, signature, then public key: the later two commands read the key file written by the
  // first.
  for (const std::string& cmd :
       {"openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + key.string(),
        "openssl dgst -sha1 -sign " + key.string() + " -out " + sig.string() + " " + data.string(),
        "openssl pkey -in " + key.string() + " -pubout -outform DER -out " + pub.string()}) {
    RunResult r = RunCommand(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
  }
  std::vector<unsigned char> pubDer = ReadAll(pub), sigBytes = ReadAll(sig), message = ReadAll(data);
  // The SECItems here point into the vectors without copying, so the vectors must outlive their
  // use.
  SECItem pubItem{siBuffer, pubDer.data(), unsigned(pubDer.size())};
  CERTSubjectPublicKeyInfo* spki = SECKEY_DecodeDERSubjectPublicKeyInfo(&pubItem);
  ASSERT_TRUE(spki);
  SECKEYPublicKey* peerKey = SECKEY_ExtractPublicKey(spki);
  SECKEY_DestroySubjectPublicKeyInfo(spki);
  ASSERT_TRUE(peerKey);
  SECItem sigItem{siBuffer, sigBytes.data(), unsigned(sigBytes.size())};
  EXPECT_EQ(VFY_VerifyData(message.data(), int(message.size()), peerKey, &sigItem,
                           SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION, nullptr),
            SECSuccess);
  // Flips the lowest bit of the last byte, turning the final "r" (0x72) into "s" (0x73). The same
  // signature must now fail, which shows the success above was a real check.
  message.back() ^= 1;
  EXPECT_EQ(VFY_VerifyData(message.data(), int(message.size()), peerKey, &sigItem,
                           SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION, nullptr),
            SECFailure);
  SECKEY_DestroyPublicKey(peerKey);
}

// PKCS#12 passwords as the system passes them: BMP, big-endian, zero unit.
std::vector<unsigned char> BmpPassword(const char* aAscii) {
  // "pw" becomes the six bytes 00 70 00 77 00 00. Each character just gets a zero high byte, so
  // the input must be ASCII.
  std::vector<unsigned char> out;
  for (const char* p = aAscii; *p; ++p) {
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(*p));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Output callback for the PKCS#12 encoder. It appends, because the encoder may deliver the file in
// several pieces; aArg is the receiving vector.
void AppendTo(void* aArg, const char* aBuf, unsigned long aLength) {
  static_cast<std::vector<char>*>(aArg)->insert(static_cast<std::vector<char>*>(aArg)->end(), aBuf, aBuf + aLength);
}

// Called when an imported nickname is already taken. It cancels and offers no other name; the
// import below uses the unused name "other".
SECItem* CancelOnCollision(SECItem*, PRBool* aCancel, void*) {
  *aCancel = PR_TRUE;
  return nullptr;
}

// Each direction is checked against OpenSSL: it must read what NSS exports, and NSS must import
// what it makes.
TEST_F(PsmTest, Pkcs12WithTheLegacyCiphersGoesBothWays) {
  MakeProfile(false);
  std::ofstream(mDir / "noise") << "some noise for the key generator, long enough to be used";
  RunResult r = RunCommand("certutil -S -x -n peer -s CN=peer -t u,u,u -k rsa -g 1024 -d " + Db() + " -z " +
                    (mDir / "noise").string() + " -f " + (mDir / "empty").string());
  ASSERT_EQ(r.status, 0) << r.output;
  SetProfile(mProfile);
  ASSERT_EQ(GetPsm(), NS_OK);

  // Export: certificates under 40-bit RC2, the key under triple-DES, SHA-1 MAC.
  std::vector<unsigned char> password = BmpPassword("pw");
  // Borrows the bytes of password, which therefore has to live until both the export and the
  // import are done.
  SECItem pwItem{siBuffer, password.data(), unsigned(password.size())};
  CertPtr cert(PK11_FindCertFromNickname("peer", nullptr));
  ASSERT_TRUE(cert);
  ExportPtr exporter(SEC_PKCS12CreateExportContext(nullptr, nullptr, cert->slot, nullptr));
  ASSERT_TRUE(exporter);
  EXPECT_EQ(SEC_PKCS12AddPasswordIntegrity(exporter.get(), &pwItem, SEC_OID_SHA1), SECSuccess);
  // This safe has no encryption of its own because the key inside it is wrapped separately with
  // triple-DES; the certificate safe is encrypted as a whole.
  SEC_PKCS12SafeInfo* keySafe = SEC_PKCS12CreateUnencryptedSafe(exporter.get());
  SEC_PKCS12SafeInfo* certSafe =
      SEC_PKCS12CreatePasswordPrivSafe(exporter.get(), &pwItem, SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC);
  ASSERT_TRUE(keySafe);
  ASSERT_TRUE(certSafe) << PORT_GetError();
  EXPECT_EQ(SEC_PKCS12AddCertAndKey(exporter.get(), certSafe, nullptr, cert.get(), CERT_GetDefaultCertDB(), keySafe,
                                    nullptr,
                                    PR_TRUE, &pwItem, SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC),
            SECSuccess);
  std::vector<char> blob;
  EXPECT_EQ(SEC_PKCS12Encode(exporter.get(), AppendTo, &blob), SECSuccess);
  exporter.reset();
  cert.reset();
  fs::path exported = mDir / "exported.p12";
  // The temporary stream is closed at the end of the statement, so openssl finds the complete
  // file.
  std::ofstream(exported, std::ios::binary).write(blob.data(), std::streamsize(blob.size()));

  // -legacy makes the old RC2 cipher available, -info prints the algorithm names searched for
  // below, and -nodes writes the key unencrypted, hence the "BEGIN PRIVATE KEY" check.
  r = RunCommand("openssl pkcs12 -legacy -in " + exported.string() + " -passin pass:pw -nodes -info");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("pbeWithSHA1And40BitRC2-CBC"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("BEGIN PRIVATE KEY"), std::string::npos);

  // Import of what OpenSSL makes with the same ciphers, under a new name.
  fs::path made = mDir / "openssl.p12";
  // Joined with && so that a failed certificate step skips the export and its exit code is the one
  // reported.
  r = RunCommand("openssl req -x509 -newkey rsa:1024 -nodes -subj /CN=other -days 2 -keyout " + (mDir / "k.pem").string() +
          " -out " + (mDir / "c.pem").string() + " && openssl pkcs12 -export -legacy -name other -in " +
          (mDir / "c.pem").string() + " -inkey " + (mDir / "k.pem").string() + " -out " + made.string() +
          " -passout pass:pw -certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-3DES -macalg sha1");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<unsigned char> input = ReadAll(made);
  SlotPtr slot(PK11_GetInternalKeySlot());
  // The decoder steps must run in this order: feed the data, verify the MAC, check the bags for
  // name clashes, then import.
  DecoderPtr decoder(
      SEC_PKCS12DecoderStart(&pwItem, slot.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(decoder);
  EXPECT_EQ(SEC_PKCS12DecoderUpdate(decoder.get(), input.data(), input.size()), SECSuccess);
  EXPECT_EQ(SEC_PKCS12DecoderVerify(decoder.get()), SECSuccess);
  EXPECT_EQ(SEC_PKCS12DecoderValidateBags(decoder.get(), CancelOnCollision), SECSuccess);
  EXPECT_EQ(SEC_PKCS12DecoderImportBags(decoder.get()), SECSuccess);
  decoder.reset();
  EXPECT_TRUE(CertPtr(PK11_FindCertFromNickname("other", nullptr)));
}

// The service manager holds a reference of its own, so dropping mPsm and sending the notification
// are not enough to close NSS; that happens when XPCOM shuts down and releases its services.
TEST_F(PsmTest, NssClosesWhenTheServicesAreReleasedAfterXpcomShutdown) {
  SetProfile(mProfile);
  ASSERT_EQ(GetPsm(), NS_OK);
  {
    // A second instance shares NSS and does not close it when it goes.
    nsresult rv;
    nsCOMPtr<nsISupports> instance = do_CreateInstance(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  EXPECT_TRUE(NSS_IsInitialized());
  mPsm = nullptr;

  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  observers->NotifyObservers(nullptr, "xpcom-shutdown", nullptr);
  // Services created after the security manager may still hold NSS objects.
  EXPECT_TRUE(NSS_IsInitialized());
  // Dropped before XPCOM stops, so the test holds no service past the shutdown.
  observers = nullptr;
  ASSERT_EQ(NS_ShutdownXPCOM(nullptr), NS_OK);
  // Keeps TearDown from shutting the platform down a second time.
  mRunning = false;
  EXPECT_FALSE(NSS_IsInitialized());
  EXPECT_TRUE(Logged("NSS context closed"));
  EXPECT_FALSE(Logged("still in use"));
}

// Here the component is never requested as a service, so no service manager reference exists and
// the notification alone closes NSS. TearDown sends it again later, when the instance is already
// gone.
TEST_F(PsmTest, AnInstanceKeepsNssOpenUntilXpcomShutdown) {
  SetProfile(mProfile);
  {
    nsresult rv;
    nsCOMPtr<nsISupports> instance = do_CreateInstance(NS_PSM_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  // Nobody holds it but the observer service: still open.
  EXPECT_TRUE(NSS_IsInitialized());
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  observers->NotifyObservers(nullptr, "xpcom-shutdown", nullptr);
  EXPECT_FALSE(NSS_IsInitialized());
  EXPECT_TRUE(Logged("NSS context closed"));
}

// Keeps a key pair across the shutdown on purpose: NSS must still count as closed, and the
// leftover objects must be logged.
TEST_F(PsmTest, ObjectsStillHeldAtShutdownAreReported) {
  SetProfile(mProfile);
  ASSERT_EQ(GetPsm(), NS_OK);
  mPsm = nullptr;
  SlotPtr slot(PK11_GetInternalKeySlot());
  PK11RSAGenParams params{1024, 65537};
  SECKEYPublicKey* pub = nullptr;
  SECKEYPrivateKey* priv =
      PK11_GenerateKeyPair(slot.get(), CKM_RSA_PKCS_KEY_PAIR_GEN, &params, &pub, PR_FALSE, PR_FALSE, nullptr);
  // Released early so that the key pair is what the test still holds at shutdown.
  slot.reset();
  ASSERT_TRUE(priv);
  // Called here rather than left to TearDown, so the log can be checked before the keys are
  // destroyed.
  ShutDown();
  EXPECT_FALSE(NSS_IsInitialized());
  EXPECT_TRUE(Logged("NSS shut down with objects still in use"));
  SECKEY_DestroyPrivateKey(priv);
  SECKEY_DestroyPublicKey(pub);
}

}  // namespace
