/*
 * Runs the trust list and the password prompt against a real NSS profile built afresh for the
 * tests. One fixture fills the profile with two authorities and certificates that are good,
 * expired, premature or wrongly named, then opens NSS and creates the manager whose list the tests
 * change by authority nickname. Certificates reach the manager either by nickname from the profile
 * or decoded from PEM text, as a peer's would be. The other fixture asks the prompt directly and
 * then hands it to NSS as the login context, where the master password has to be set before NSS is
 * opened.
 */
#include <pk11pub.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsIPrompt.h"
#include "nsMemory.h"
#include "ovICertificationUtil.h"
#include "ovIInternalPasswordPrompt.h"
#include "ovITrustDomainManager.h"
#include "security/src/ovInternalPasswordPrompt.h"

namespace ovtest {
namespace {

const char kUsersCA[] = "users.ovelandi.org";
const char kHubsCA[] = "hubs.ovelandi.org";
const char kUsersSubject[] = "CN=Ovelandi Users,O=Ovelandi";

class TrustDomainManagerTest : public CryptoProfileTest {
 protected:
  void SetUp() override {
    CryptoProfileTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // checked here before more is built on a broken profile.
    if (HasFatalFailure()) return;
    CertTool tool = Tool();
    tool.MakeAuthority(kUsersCA, kUsersSubject);
    tool.MakeAuthority(kHubsCA, "CN=Ovelandi Hubs,O=Ovelandi");
    tool.MakeIssued("bob", "CN=bob@users.ovelandi.org", kUsersCA);
    tool.MakeIssued("hub1", "CN=hub1@hubs.ovelandi.org", kHubsCA);
    // Valid from 13 months ago for 12 months.
    tool.MakeIssued("expired", "CN=old@users.ovelandi.org", kUsersCA, "-w -13 -v 12");
    // Starts next month.
    tool.MakeIssued("future", "CN=soon@users.ovelandi.org", kUsersCA, "-w 1 -v 12");
    // An authority of the same name with a key of its own.
    CertTool forger = OtherTool("forger");
    // The subject equals that of the real users' authority, so mallory's issuer name matches a
    // listed one. Comparing names alone would accept the certificate; only checking the signature
    // against the real authority's key tells them apart.
    forger.MakeAuthority("forged-ca", kUsersSubject);
    forger.MakeIssued("mallory", "CN=mallory@users.ovelandi.org", "forged-ca");
    // Only the PEM text is kept. Neither this certificate nor its authority is put in the profile
    // under test, so the manager meets it as something received from outside.
    mForgedPem = forger.ExportPem("mallory");
    // An authority the profile does not know at all.
    CertTool stranger = OtherTool("stranger");
    stranger.MakeAuthority("stranger-ca", "CN=Somewhere Else");
    stranger.MakeIssued("eve", "CN=eve@elsewhere.org", "stranger-ca");
    mStrangerPem = stranger.ExportPem("eve");
    ASSERT_EQ(OpenNss(), NS_OK);
    nsresult rv;
    mManager = do_CreateInstance(OV_TRUSTDOMAINMANAGER_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  void TearDown() override {
    // The manager is released before the base fixture tears down, the reverse of the order in
    // SetUp.
    mManager = nullptr;
    CryptoProfileTest::TearDown();
  }

  // NS_OK and the answer, or the failure.
  std::string Trusted(ovICertificate* aCertificate) {
    // Three outcomes become text so that a refusal and a failed call cannot be confused. The error
    // text carries the nsresult number, which lets a test demand one particular failure.
    PRBool trusted = PR_FALSE;
    nsresult rv = mManager->IsTrusted(aCertificate, &trusted);
    if (NS_FAILED(rv)) return "error " + std::to_string(rv);
    return trusted ? "trusted" : "refused";
  }

  nsCOMPtr<ovITrustDomainManager> mManager;
  std::string mForgedPem, mStrangerPem;
};

TEST_F(TrustDomainManagerTest, AcceptsOnlyValidCertificatesSignedByAListedAuthority) {
  // The list is filled by the nickname of an authority in the profile, not by handing over a
  // certificate.
  ASSERT_EQ(mManager->AddTrustedCertificate(nsCString(kUsersCA)), NS_OK);
  struct Case {
    const char* name;
    // A lookup that returns null cannot pass for a refusal: IsTrusted answers null with
    // NS_ERROR_NULL_POINTER, and Trusted turns that into "error ...", which matches none of the
    // expected words.
    nsCOMPtr<ovICertificate> certificate;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"issued by the users' authority", CertificateByNickname("bob"), "trusted"},
      {"the users' authority itself (self-signed)", CertificateByNickname(kUsersCA), "trusted"},
      {"issued by an authority not listed", CertificateByNickname("hub1"), "refused"},
      {"expired", CertificateByNickname("expired"), "refused"},
      {"not valid yet", CertificateByNickname("future"), "refused"},
      {"issuer name copied, other signer", CertificateFromPem(mForgedPem), "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(Trusted(c.certificate), c.expected) << c.name;

  // The same manager and the same certificate: hub1 was refused in the table above and passes now,
  // so the list entry alone makes the difference.
  ASSERT_EQ(mManager->AddTrustedCertificate(nsCString(kHubsCA)), NS_OK);
  EXPECT_EQ(Trusted(CertificateByNickname("hub1")), "trusted");
  // An issuer that the database does not know is an error.
  EXPECT_EQ(Trusted(CertificateFromPem(mStrangerPem)), "error " + std::to_string(NS_ERROR_NOT_AVAILABLE));
}

// Both authorities are listed, yet each names only ids of its own domain:
// a hubs' certificate with a user's name is no user.
TEST_F(TrustDomainManagerTest, AnIdIsTakenOnlyFromTheAuthorityOfItsDomain) {
  // These certificates are added while NSS is already open, and the lookups by nickname below have
  // to find them all the same.
  CertTool tool = Tool();
  tool.MakeIssued("impostor", "CN=bob@users.ovelandi.org", kHubsCA);
  tool.MakeIssued("user-as-hub", "CN=hub2@hubs.ovelandi.org", kUsersCA);
  tool.MakeIssued("no-domain", "CN=bob", kUsersCA);
  ASSERT_EQ(mManager->AddTrustedCertificate(nsCString(kUsersCA)), NS_OK);
  ASSERT_EQ(mManager->AddTrustedCertificate(nsCString(kHubsCA)), NS_OK);
  // Gives the same three kinds of answer as Trusted, but through IsTrustedAs, which also ties the
  // certificate to an id.
  auto trustedAs = [&](ovICertificate* aCertificate, const char* aId) -> std::string {
    PRBool trusted = PR_FALSE;
    nsresult rv = mManager->IsTrustedAs(aCertificate, nsCString(aId), &trusted);
    if (NS_FAILED(rv)) return "error " + std::to_string(rv);
    return trusted ? "trusted" : "refused";
  };
  // Each refused row breaks one condition and keeps the others. "impostor" carries the right name
  // but comes from the hubs' authority, and "user-as-hub" is the mirror case. "bob" as carol has
  // the right issuer and the wrong name. "no-domain" matches its id exactly, yet the id has no
  // domain that could select an authority. "expired" fails on its dates alone.
  struct Case {
    const char* certificate;
    const char* id;
    const char* expected;
  } kCases[] = {
      {"bob", "bob@users.ovelandi.org", "trusted"},
      {"hub1", "hub1@hubs.ovelandi.org", "trusted"},
      {"impostor", "bob@users.ovelandi.org", "refused"},
      {"user-as-hub", "hub2@hubs.ovelandi.org", "refused"},
      {"bob", "carol@users.ovelandi.org", "refused"},
      {"no-domain", "bob", "refused"},
      {"expired", "old@users.ovelandi.org", "refused"},
  };
  for (const Case& c : kCases) {
    nsCOMPtr<ovICertificate> certificate = CertificateByNickname(c.certificate);
    ASSERT_TRUE(certificate) << c.certificate;
    EXPECT_EQ(trustedAs(certificate, c.id), c.expected) << c.certificate << " as " << c.id;
  }
  // Each domain trusts nothing once its own authority goes.
  EXPECT_EQ(Trusted(CertificateByNickname("impostor")), "trusted");
  ASSERT_EQ(mManager->RemoveTrustedCertificate(nsCString(kHubsCA)), NS_OK);
  EXPECT_EQ(trustedAs(CertificateByNickname("hub1"), "hub1@hubs.ovelandi.org"), "refused");
  EXPECT_EQ(trustedAs(CertificateByNickname("bob"), "bob@users.ovelandi.org"), "trusted");
  PRBool trusted = PR_TRUE;
  EXPECT_EQ(mManager->IsTrustedAs(nullptr, nsCString("bob@users.ovelandi.org"), &trusted), NS_ERROR_NULL_POINTER);
}

TEST_F(TrustDomainManagerTest, EmptyListTrustsNothingAndRemovalTakesOneEntry) {
  nsCOMPtr<ovICertificate> bob = CertificateByNickname("bob");
  EXPECT_EQ(Trusted(bob), "refused");
  // A nickname that matches no certificate is an error, and the list stays as it was: bob is still
  // refused afterwards.
  EXPECT_EQ(mManager->AddTrustedCertificate(nsCString("no such authority")), NS_ERROR_FAILURE);
  EXPECT_EQ(Trusted(bob), "refused");

  // Duplicates are kept and counted. Two adds need two removals: after the first removal one entry
  // is left and bob is still trusted, after the second he is refused, and a third finds nothing.
  ASSERT_EQ(mManager->AddTrustedCertificate(nsCString(kUsersCA)), NS_OK);
  ASSERT_EQ(mManager->AddTrustedCertificate(nsCString(kUsersCA)), NS_OK);
  EXPECT_EQ(mManager->RemoveTrustedCertificate(nsCString(kUsersCA)), NS_OK);
  EXPECT_EQ(Trusted(bob), "trusted");
  EXPECT_EQ(mManager->RemoveTrustedCertificate(nsCString(kUsersCA)), NS_OK);
  EXPECT_EQ(Trusted(bob), "refused");
  EXPECT_EQ(mManager->RemoveTrustedCertificate(nsCString(kUsersCA)), NS_ERROR_NOT_AVAILABLE);
  // This certificate exists in the profile but was never listed, which gives the same answer as an
  // entry already removed.
  EXPECT_EQ(mManager->RemoveTrustedCertificate(nsCString("bob")), NS_ERROR_NOT_AVAILABLE);

  PRBool trusted = PR_TRUE;
  EXPECT_EQ(mManager->IsTrusted(nullptr, &trusted), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(mManager->IsTrusted(bob, nullptr), NS_ERROR_NULL_POINTER);
}

// The banner stores a flooding peer's certificate with "p,p,p"; the
// transports decide with IsTrusted, so the ban must hold there too, for the
// object decoded from the connection as for a fresh one.
TEST_F(TrustDomainManagerTest, ABannedPeerIsRefusedUntilTheBanIsLifted) {
  const std::string peer = "carol@users.ovelandi.org";
  CertTool tool = Tool();
  tool.MakeIssued("carol", "CN=" + peer, kUsersCA);
  // The export has to come before the deletion below, since the PEM text is the only copy of the
  // certificate left after it.
  std::string pem = tool.ExportPem("carol");
  // Key and certificate go: the profile knows the peer only from the wire.
  ASSERT_EQ(RunCommand("certutil -F -n carol -d " + Db()).status, 0);
  ASSERT_EQ(mManager->AddTrustedCertificate(nsCString(kUsersCA)), NS_OK);
  // Decoded before any ban and kept for the whole test, so each later answer for this object shows
  // whether a change in the database reaches certificates already in memory.
  nsCOMPtr<ovICertificate> connected = CertificateFromPem(pem);
  ASSERT_EQ(Trusted(connected), "trusted");

  nsresult rv;
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  // In certutil's notation a lower-case p marks a certificate as explicitly distrusted. The ban is
  // stored under the peer's id as nickname, and the users' authority stays listed, so the refusals
  // come from the stored flags alone. A failed ASSERT in here leaves the lambda, not the test.
  auto ban = [&] {
    ASSERT_EQ(util->ImportCertificate(nsCString(peer), "p,p,p", connected, PR_TRUE), NS_OK);
    ASSERT_EQ(tool.ListedTrust(peer), "p,p,p");
    EXPECT_EQ(Trusted(connected), "refused");
    EXPECT_EQ(Trusted(CertificateFromPem(pem)), "refused");
  };

  ban();
  // Lifted by deleting the stored certificate.
  ASSERT_EQ(util->DeleteCertificate(nsCString(peer)), NS_OK);
  // An empty text means that no such certificate is listed, while ",," further down means that it
  // is stored without any trust flags.
  EXPECT_EQ(tool.ListedTrust(peer), "");
  EXPECT_EQ(Trusted(connected), "trusted");
  EXPECT_EQ(Trusted(CertificateFromPem(pem)), "trusted");

  ban();
  // Lifted by storing it again without explicit trust.
  ASSERT_EQ(util->ImportCertificate(nsCString(peer), ",,", connected, PR_TRUE), NS_OK);
  EXPECT_EQ(tool.ListedTrust(peer), ",,");
  EXPECT_EQ(Trusted(connected), "trusted");

  // A distrusted authority vouches for no one it issued.
  ASSERT_EQ(util->ImportCertificate(nsCString(kUsersCA), "p,p,p", CertificateByNickname(kUsersCA), PR_FALSE), NS_OK);
  EXPECT_EQ(tool.ListedTrust(kUsersCA), "pu,pu,pu");  // its key is in the profile
  // The authority is still in the manager's list here, so distrust in the database outweighs the
  // listing.
  EXPECT_EQ(Trusted(CertificateByNickname("bob")), "refused");
}

// The prompt on its own and as NSS's window context at login.
class InternalPasswordPromptTest : public CryptoProfileTest {
 protected:
  nsCOMPtr<ovIInternalPasswordPrompt> NewPrompt() {
    nsresult rv;
    nsCOMPtr<ovIInternalPasswordPrompt> prompt = do_CreateInstance(OV_INTERNALPASSWORDPROMPT_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return prompt;
  }
  // One promptPassword: whether it confirmed, and the password it gave.
  std::pair<bool, std::string> Ask(ovIInternalPasswordPrompt* aPrompt) {
    nsCOMPtr<nsIPrompt> prompt = do_QueryInterface(aPrompt);
    EXPECT_TRUE(prompt);
    // PromptPassword takes the text in and out. The marker shows whether a cancelled prompt left
    // it alone, and whichever buffer the pointer holds after the call is freed here. The flag
    // starts as true so that a cancel has to be written by the prompt.
    PRUnichar* password = ToNewUnicode(nsString(u"left as it was"));
    PRBool confirmed = PR_TRUE, check = PR_FALSE;
    EXPECT_EQ(prompt->PromptPassword(u"title", u"text", &password, u"check", &check, &confirmed), NS_OK);
    nsCString utf8;
    CopyUTF16toUTF8(nsString(password), utf8);
    nsMemory::Free(password);
    return {bool(confirmed), std::string(utf8.View())};
  }
};

// UTF-8 that no single-byte narrowing keeps.
const char kMasterPassword[] = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C-gr\xC3\xBC\xC3\x9F" "e-\xE2\x82\xAC";

TEST_F(InternalPasswordPromptTest, AnswersThreeTimesThenCancels) {
  nsCOMPtr<ovIInternalPasswordPrompt> prompt = NewPrompt();
  ASSERT_EQ(prompt->SetPassword(nsCString(kMasterPassword)), NS_OK);
  // The limit matters to NSS, which asks again after a wrong password until the prompt cancels. A
  // prompt that always confirmed would keep a failed login going forever.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(prompt), std::make_pair(true, std::string(kMasterPassword))) << i;
  EXPECT_EQ(Ask(prompt), std::make_pair(false, std::string("left as it was")));
  // A new password does not allow more answers.
  ASSERT_EQ(prompt->SetPassword(nsCString("other")), NS_OK);
  EXPECT_EQ(Ask(prompt), std::make_pair(false, std::string("left as it was")));
}

TEST_F(InternalPasswordPromptTest, EveryOtherDialogIsNotImplemented) {
  nsCOMPtr<ovIInternalPasswordPrompt> own = NewPrompt();
  nsCOMPtr<nsIInterfaceRequestor> requestor = do_QueryInterface(own);
  ASSERT_TRUE(requestor);
  nsCOMPtr<nsIPrompt> prompt;
  ASSERT_EQ(requestor->GetInterface(NS_GET_IID(nsIPrompt), getter_AddRefs(prompt)), NS_OK);
  ASSERT_TRUE(prompt);
  // GetInterface has to hand out the prompt itself and not a second object, which would have a
  // password and a count of its own.
  EXPECT_TRUE(SameCOMIdentity(prompt, own));
  PRBool flag = PR_FALSE;
  PRInt32 button = 0;
  PRUnichar* value = nullptr;
  PRUnichar* user = nullptr;
  const PRUnichar* list[] = {u"a"};
  const std::vector<std::pair<const char*, std::function<nsresult()>>> calls = {
      {"Alert", [&] { return prompt->Alert(u"t", u"x"); }},
      {"AlertCheck", [&] { return prompt->AlertCheck(u"t", u"x", u"c", &flag); }},
      {"Confirm", [&] { return prompt->Confirm(u"t", u"x", &flag); }},
      {"ConfirmCheck", [&] { return prompt->ConfirmCheck(u"t", u"x", u"c", &flag, &flag); }},
      {"ConfirmEx", [&] { return prompt->ConfirmEx(u"t", u"x", 0, u"a", u"b", u"c", u"d", &flag, &button); }},
      {"Prompt", [&] { return prompt->Prompt(u"t", u"x", &value, u"c", &flag, &flag); }},
      {"PromptUsernameAndPassword",
       [&] { return prompt->PromptUsernameAndPassword(u"t", u"x", &user, &value, u"c", &flag, &flag); }},
      {"Select", [&] { return prompt->Select(u"t", u"x", 1, list, &button, &flag); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), NS_ERROR_NOT_IMPLEMENTED) << name;
  // The failed calls must leave the string outputs untouched, so a caller has nothing to free.
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(user, nullptr);
}

TEST_F(InternalPasswordPromptTest, LogsInWithAMasterPasswordOutsideLatin1) {
  // For certutil -W, -f names the file with the old password and -@ the one with the new. A line
  // holding nothing but its end stands for the empty password the profile has so far.
  WriteFile(mDir / "empty", {'\n'});
  std::string master = std::string(kMasterPassword) + "\n";
  WriteFile(mDir / "master", std::vector<unsigned char>(master.begin(), master.end()));
  CommandResult r = RunCommand("certutil -W -d " + Db() + " -f " + (mDir / "empty").string() + " -@ " +
                               (mDir / "master").string());
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(OpenNss(), NS_OK);
  PK11SlotInfo* slot = PK11_GetInternalKeySlot();
  ASSERT_TRUE(slot);

  struct Case {
    const char* password;
    bool loggedIn;
  };
  // The right password goes first, so the later failures cannot be blamed on a profile that
  // refuses every login.
  for (const Case& c : {Case{kMasterPassword, true}, Case{"wrong", false},
                        // What the password becomes when each character keeps only its low byte.
                        Case{"?0@>;L-gr\xFC\xDF" "e-\xAC", false}}) {
    // A new prompt for each case, because the three answers are counted per object and SetPassword
    // does not renew them.
    nsCOMPtr<ovIInternalPasswordPrompt> prompt = NewPrompt();
    ASSERT_EQ(prompt->SetPassword(nsCString(c.password)), NS_OK);
    nsCOMPtr<nsIInterfaceRequestor> context = do_QueryInterface(prompt);
    // NSS carries the context as a plain void pointer, which loses its type. The cast fixes which
    // interface the address belongs to, and the smart pointer keeps the object alive during the
    // call.
    SECStatus status = PK11_Authenticate(slot, PR_TRUE, static_cast<nsIInterfaceRequestor*>(context.get()));
    EXPECT_EQ(status == SECSuccess, c.loggedIn) << c.password;
    EXPECT_EQ(bool(PK11_IsLoggedIn(slot, nullptr)), c.loggedIn);
    // A wrong password used up the three answers.
    if (!c.loggedIn) {
      EXPECT_FALSE(Ask(prompt).first);
    }
    // Without the logout the next case would find the slot still open, and PK11_Authenticate would
    // succeed without asking for a password.
    PK11_Logout(slot);
  }
  PK11_FreeSlot(slot);
}

}  // namespace
}  // namespace ovtest
