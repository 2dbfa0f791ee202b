/*
 * Checks how a user's credentials follow from a nickname and a domain, and how the matching
 * certificate and key are found in NSS. Init ties the credentials to a nickname: with a
 * certificate there, id, name and alternative name come from it and the password is wiped; without
 * one, the password stays and the id is empty until a user name is set. The lookup functions take
 * the same credentials object and return NSS objects that the caller has to destroy. Profiles that
 * need certificates are filled before NSS is opened, while the keys for the index test are made
 * afterwards.
 */
#include <cert.h>
#include <keyhi.h>
#include <secitem.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "core/static/ovCertificateLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsMemory.h"
#include "ovIUserCredentials.h"

namespace ovtest {
namespace {

const char kNickname[] = "Ovelandi User Certificate";
const char kDomain[] = "users.ovelandi.org";
const char kUserId[] = "alice@users.ovelandi.org";

class UserCredentialsTest : public CryptoProfileTest {
 protected:
  nsCOMPtr<ovIUserCredentials> NewCredentials() {
    nsresult rv;
    nsCOMPtr<ovIUserCredentials> credentials = do_CreateInstance(OV_USERCREDENTIALS_CONTRACTID, &rv);
    EXPECT_EQ(rv, NS_OK);
    return credentials;
  }
  // The users' authority and the user's certificate with its key, as
  // sign-up leaves them.
  void MakeUser() {
    CertTool tool = Tool();
    tool.MakeAuthority(kDomain, "CN=Ovelandi Users,O=Ovelandi");
    // Two e-mail addresses go into the certificate so that the test of GetAltName can show that
    // the first one is taken.
    tool.MakeIssued(kNickname, std::string("CN=") + kUserId, kDomain,
                    "--extSAN email:alice@example.org,email:second@example.org");
  }
  std::string Password(ovIUserCredentials* aCredentials) {
    char* password = nullptr;
    EXPECT_EQ(aCredentials->GetPassword(&password), NS_OK);
    // A null pointer gets a text of its own. A test that expects "" therefore also demands that
    // GetPassword hands out a real, empty string.
    std::string text = password ? password : "(null)";
    nsMemory::Free(password);
    return text;
  }
  // What the password hash must be: Base64 of SHA-1, final "=" dropped.
  std::string ExpectedHash(const std::string& aPassword) {
    // The expected value comes from the openssl and base64 tools, so it does not depend on the
    // code under test.
    CommandResult r = RunCommand("openssl dgst -sha1 -binary | base64", &aPassword);
    EXPECT_EQ(r.status, 0) << r.output;
    std::string text = r.output.substr(0, r.output.find('\n'));
    // SHA-1 gives 20 bytes: six groups of three make 24 characters, and the last two bytes make
    // three more and one "=", which is 28. Without the "=" 27 are left.
    EXPECT_EQ(text.size(), 28u);
    return text.substr(0, 27);
  }
};

TEST_F(UserCredentialsTest, BeforeSignUpThereIsNoIdYet) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIUserCredentials> credentials = NewCredentials();
  nsCString text;
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_TRUE(text.IsEmpty());
  // Before Init the missing name is reported as not initialized; after Init without a certificate
  // the same call gives a plain failure. GetUserId succeeds with an empty text in both states, so
  // callers have to test for empty.
  EXPECT_EQ(credentials->GetUserName(text), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(Password(credentials), "");

  ASSERT_EQ(credentials->SetPassword("sign-up secret"), NS_OK);
  // Init succeeds although the profile holds no certificate under this nickname, since that is the
  // normal state before sign-up.
  EXPECT_EQ(credentials->Init(nsCString(kNickname), nsCString(kDomain)), NS_OK);
  EXPECT_EQ(credentials->GetNickname(text), NS_OK);
  EXPECT_TRUE(text.EqualsLiteral(kNickname));
  EXPECT_EQ(credentials->GetDomain(text), NS_OK);
  EXPECT_TRUE(text.EqualsLiteral(kDomain));
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_TRUE(text.IsEmpty());
  // No certificate: the password stays for the sign-up exchange.
  EXPECT_EQ(Password(credentials), "sign-up secret");
  EXPECT_EQ(credentials->GetUserName(text), NS_ERROR_FAILURE);
  EXPECT_EQ(credentials->GetAltName(text), NS_ERROR_FAILURE);

  // The name chosen at sign-up, white space compressed.
  ASSERT_EQ(credentials->SetUserName(nsCString("  bob   the  builder ")), NS_OK);
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), "bob the builder@users.ovelandi.org");
  EXPECT_EQ(credentials->GetUserName(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), "bob the builder");
}

TEST_F(UserCredentialsTest, TheCertificateGivesIdAndAltNameAndWipesThePassword) {
  MakeUser();
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIUserCredentials> credentials = NewCredentials();
  // The password is set before Init on purpose: the certificate found there makes it needless, and
  // it has to be gone afterwards. In the test above, without a certificate, it survives the same
  // sequence.
  ASSERT_EQ(credentials->SetPassword("typed at login"), NS_OK);
  ASSERT_EQ(credentials->Init(nsCString(kNickname), nsCString(kDomain)), NS_OK);
  EXPECT_EQ(Password(credentials), "");
  nsCString text;
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), kUserId);
  EXPECT_EQ(credentials->GetUserName(text), NS_OK);
  // The name is the part of the certificate's id before the "@".
  EXPECT_EQ(std::string(text.View()), "alice");
  EXPECT_EQ(credentials->GetAltName(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), "alice@example.org");

  // Another name replaces the id until it is cleared; then the
  // certificate's comes back.
  ASSERT_EQ(credentials->SetUserName(nsCString("carol")), NS_OK);
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), "carol@users.ovelandi.org");
  // An empty name is no name of its own but takes back the one set before, so the id does not turn
  // into "@users.ovelandi.org".
  ASSERT_EQ(credentials->SetUserName(EmptyCString()), NS_OK);
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), kUserId);
  // Clearing when nothing is set succeeds too and leaves the certificate's name in place.
  ASSERT_EQ(credentials->SetUserName(EmptyCString()), NS_OK);
  EXPECT_EQ(credentials->GetUserName(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), "alice");
}

TEST_F(UserCredentialsTest, AnotherNicknameWithoutCertificateDropsThePreviousUsersId) {
  MakeUser();
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIUserCredentials> credentials = NewCredentials();
  ASSERT_EQ(credentials->Init(nsCString(kNickname), nsCString(kDomain)), NS_OK);
  nsCString text;
  ASSERT_EQ(credentials->GetUserId(text), NS_OK);
  ASSERT_EQ(std::string(text.View()), kUserId);

  // Signing as this id would put alice's name on another user's packets.
  ASSERT_EQ(credentials->Init(nsCString("Another User Certificate"), nsCString(kDomain)), NS_OK);
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_TRUE(text.IsEmpty()) << text.get();
  EXPECT_EQ(credentials->GetUserName(text), NS_ERROR_FAILURE);

  // The same nickname again keeps a name chosen at sign-up.
  ASSERT_EQ(credentials->SetUserName(nsCString("dave")), NS_OK);
  ASSERT_EQ(credentials->Init(nsCString("Another User Certificate"), nsCString(kDomain)), NS_OK);
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), "dave@users.ovelandi.org");

  // Back to the first nickname: its certificate's id again.
  ASSERT_EQ(credentials->Init(nsCString(kNickname), nsCString(kDomain)), NS_OK);
  EXPECT_EQ(credentials->GetUserId(text), NS_OK);
  EXPECT_EQ(std::string(text.View()), kUserId);
}

TEST_F(UserCredentialsTest, HashPasswordIsShortenedBase64OfSha1) {
  ASSERT_EQ(OpenNss(), NS_OK);
  // The inputs cover the empty text, a single character, plain words, bytes outside ASCII and a
  // text far longer than the 64 byte block of SHA-1.
  for (const std::string& password : {std::string(""), std::string("a"), std::string("correct horse battery staple"),
                                      std::string("gr\xC3\xBC\xC3\x9F" "e \xD0\xBF\xD0\xB0\xD1\x80"),
                                      std::string(1000, 'x')}) {
    // New credentials for each password, since HashPassword overwrites the stored text with its
    // result.
    nsCOMPtr<ovIUserCredentials> credentials = NewCredentials();
    ASSERT_EQ(credentials->SetPassword(password.c_str()), NS_OK);
    ASSERT_EQ(credentials->HashPassword(), NS_OK);
    std::string once = Password(credentials);
    EXPECT_EQ(once.size(), 27u);
    EXPECT_NE(once.back(), '=');
    EXPECT_EQ(once, ExpectedHash(password)) << password;
    // A second call hashes the text of the first.
    ASSERT_EQ(credentials->HashPassword(), NS_OK);
    EXPECT_EQ(Password(credentials), ExpectedHash(once));
  }
  // Never set: hashed as the empty text.
  nsCOMPtr<ovIUserCredentials> fresh = NewCredentials();
  ASSERT_EQ(fresh->HashPassword(), NS_OK);
  EXPECT_EQ(Password(fresh), ExpectedHash(""));
}

// The public modulus of a private key, to tell keys apart.
std::vector<unsigned char> Modulus(SECKEYPrivateKey* aKey) {
  // The result is empty for a null key or a failed conversion. The bytes are copied because they
  // belong to the public key, which is destroyed before the return. Reading the rsa member is
  // valid for RSA keys only.
  std::vector<unsigned char> modulus;
  SECKEYPublicKey* pub = aKey ? SECKEY_ConvertToPublicKey(aKey) : nullptr;
  if (!pub) return modulus;
  modulus.assign(pub->u.rsa.modulus.data, pub->u.rsa.modulus.data + pub->u.rsa.modulus.len);
  SECKEY_DestroyPublicKey(pub);
  return modulus;
}

TEST_F(UserCredentialsTest, LookupFindsTheUsersCertificateAndKeyByNickname) {
  MakeUser();
  // A certificate whose key lives elsewhere.
  CertTool other = OtherTool("other");
  other.MakeAuthority("other-ca", "CN=Other CA");
  other.MakeIssued("keyless", "CN=dave@users.ovelandi.org", "other-ca");
  // The lambda is called on the spot, just to turn the PEM text into the byte vector that
  // WriteFile takes.
  WriteFile(mDir / "keyless.pem", [&] {
    std::string pem = other.ExportPem("keyless");
    return std::vector<unsigned char>(pem.begin(), pem.end());
  }());
  // certutil -A imports the certificate alone, so the profile knows "keyless" but has no private
  // key for it. This is done before NSS is opened.
  CommandResult r = RunCommand("certutil -A -n keyless -t ,, -a -i " + (mDir / "keyless.pem").string() + " -d " + Db());
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_EQ(OpenNss(), NS_OK);

  nsCOMPtr<ovIUserCredentials> user = NewCredentials();
  ASSERT_EQ(user->Init(nsCString(kNickname), nsCString(kDomain)), NS_OK);
  CERTCertificate* certificate = nullptr;
  SECKEYPrivateKey* key = nullptr;
  ASSERT_EQ(OV_FindCertAndKey(user, &certificate, &key), NS_OK);
  ASSERT_TRUE(certificate && key);
  char* commonName = CERT_GetCommonName(&certificate->subject);
  EXPECT_STREQ(commonName, kUserId);
  PORT_Free(commonName);
  // The key is the certificate's.
  SECKEYPublicKey* certificateKey = CERT_ExtractPublicKey(certificate);
  ASSERT_TRUE(certificateKey);
  std::vector<unsigned char> certificateModulus(certificateKey->u.rsa.modulus.data,
                                                certificateKey->u.rsa.modulus.data + certificateKey->u.rsa.modulus.len);
  SECKEY_DestroyPublicKey(certificateKey);
  EXPECT_EQ(Modulus(key), certificateModulus);
  SECKEY_DestroyPrivateKey(key);
  CERT_DestroyCertificate(certificate);
  // The certificate was destroyed just above, so the variable holds a stale address that this call
  // replaces with a new reference, which again has to be destroyed.
  ASSERT_EQ(OV_FindCert(user, &certificate), NS_OK);
  CERT_DestroyCertificate(certificate);

  struct Case {
    const char* nickname;
    bool certificate;
  };
  // "keyless" separates the lookups: OV_FindCert succeeds, while the search for both fails and
  // gives back neither, not even the certificate it could find. With "nobody" all of them fail.
  for (const Case& c : {Case{"keyless", true}, Case{"nobody", false}}) {
    nsCOMPtr<ovIUserCredentials> credentials = NewCredentials();
    ASSERT_EQ(credentials->Init(nsCString(c.nickname), nsCString(kDomain)), NS_OK);
    // The made-up address 1 is neither null nor usable, so finding null afterwards proves that the
    // failed call wrote to its outputs. A caller can then test the pointers without having set
    // them first.
    certificate = reinterpret_cast<CERTCertificate*>(1);
    key = reinterpret_cast<SECKEYPrivateKey*>(1);
    EXPECT_EQ(OV_FindCertAndKey(credentials, &certificate, &key), NS_ERROR_FAILURE) << c.nickname;
    EXPECT_EQ(certificate, nullptr);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(OV_FindCert(credentials, &certificate), c.certificate ? NS_OK : NS_ERROR_FAILURE) << c.nickname;
    if (certificate) CERT_DestroyCertificate(certificate);
    EXPECT_EQ(OV_FindPrivateKey(credentials, 0, &key), NS_ERROR_FAILURE) << c.nickname;
    EXPECT_EQ(key, nullptr);
  }
}

TEST_F(UserCredentialsTest, PrivateKeyLookupPicksByIndexAndStopsAtTheLast) {
  ASSERT_EQ(OpenNss(), NS_OK);
  nsCOMPtr<ovIPrivateKey> first = MakeKey(1024), second = MakeKey(1024);
  ASSERT_TRUE(first && second);
  // Both keys get the same nickname, which leaves the index as the only way to choose between
  // them.
  ASSERT_EQ(first->SetNickname(nsCString("two keys")), NS_OK);
  ASSERT_EQ(second->SetNickname(nsCString("two keys")), NS_OK);
  nsCOMPtr<ovIUserCredentials> credentials = NewCredentials();
  ASSERT_EQ(credentials->Init(nsCString("two keys"), nsCString(kDomain)), NS_OK);

  std::vector<std::vector<unsigned char>> found;
  // Index 5 lies past the two keys and yields the second one again, not an error. A caller that
  // counts upwards therefore cannot wait for a failure to learn that it has seen them all.
  for (PRInt32 index : {0, 1, 5}) {
    SECKEYPrivateKey* key = nullptr;
    ASSERT_EQ(OV_FindPrivateKey(credentials, index, &key), NS_OK) << index;
    // Only the modulus is kept, since each key found is owned by the caller and destroyed in the
    // same pass.
    found.push_back(Modulus(key));
    SECKEY_DestroyPrivateKey(key);
  }
  SECKEYPrivateKey* nativeFirst = nullptr;
  SECKEYPrivateKey* nativeSecond = nullptr;
  ASSERT_EQ(first->GetNative(&nativeFirst), NS_OK);
  ASSERT_EQ(second->GetNative(&nativeSecond), NS_OK);
  std::vector<std::vector<unsigned char>> made{Modulus(nativeFirst), Modulus(nativeSecond)};
  // Both keys, one each, in NSS's order; past the end the last one.
  EXPECT_NE(found[0], found[1]);
  // The order in which NSS lists the keys is not fixed by the order of their creation, so either
  // pairing is accepted.
  EXPECT_TRUE((found[0] == made[0] && found[1] == made[1]) || (found[0] == made[1] && found[1] == made[0]));
  EXPECT_EQ(found[2], found[1]);

  SECKEYPrivateKey* key = reinterpret_cast<SECKEYPrivateKey*>(1);
  // A negative index is an error, unlike one that is too large, and the output is set to null.
  EXPECT_EQ(OV_FindPrivateKey(credentials, -1, &key), NS_ERROR_FAILURE);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(OV_FindPrivateKey(nullptr, 0, &key), NS_ERROR_NULL_POINTER);
}

}  // namespace
}  // namespace ovtest
