/*
 * Exercises RSA private and public key objects against a real NSS profile, checking each result
 * through the objects and also through direct NSS calls or the certutil tool. The fixture creates
 * the database and opens NSS before a test body runs, because generated keys are stored in the
 * token and not only in memory. A typical path is to generate a key, compare its public half, name
 * it, find it in a listing and delete it. The error tests fix which code an empty object, a null
 * argument, a bad key size or a refused deletion gives.
 */
#include "SecurityTestSupport.h"

#include <cert.h>
#include <pk11pub.h>
#include <secder.h>

#include <string>

#include <gtest/gtest.h>

#include "nsComponentManagerUtils.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "ovSecurityErrors.h"

namespace ovtest {
namespace {

class KeyTest : public NssProfileTest {
 protected:
  void SetUp() override {
    NssProfileTest::SetUp();
    // Token objects need a token with a (here empty) password.
    MakeDatabase();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with NSS closed.
    ASSERT_EQ(OpenNss(), NS_OK);
  }

  nsCOMPtr<ovIPrivateKey> NewKey() {
    nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID);
    EXPECT_TRUE(key);
    return key;
  }

  // Lists keys from a separate certutil process, so the text shows what reached the database on
  // disk and not what this process holds in memory.
  std::string ListKeys() {
    CommandResult r = RunCommand("certutil -K -d " + Db());
    return r.output;
  }
};

// Pairs a modulus size with the strength both key objects must report. Strength is counted in
// bytes, so 1024 bits give 128 and 2048 bits give 256.
struct SizeCase {
  PRUint32 bits;
  PRUint32 bytes;
};

class KeySizes : public KeyTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(KeySizes, GeneratesAPermanentRsaKeyInTheProfile) {
  const SizeCase& c = GetParam();
  nsCOMPtr<ovIPrivateKey> key = NewKey();
  nsCOMPtr<ovIPublicKey> publicKey;
  ASSERT_EQ(key->Generate(c.bits, getter_AddRefs(publicKey)), NS_OK);
  ASSERT_TRUE(publicKey);
  PRUint32 strength = 0;
  EXPECT_EQ(key->GetStrength(&strength), NS_OK);
  EXPECT_EQ(strength, c.bytes);
  EXPECT_EQ(publicKey->GetStrength(&strength), NS_OK);
  EXPECT_EQ(strength, c.bytes);

  SECKEYPrivateKey* native = nullptr;
  ASSERT_EQ(key->GetNative(&native), NS_OK);
  EXPECT_EQ(native->keyType, rsaKey);
  // Kept in the token and never handed out in the clear.
  for (CK_ATTRIBUTE_TYPE attribute : {CKA_TOKEN, CKA_SENSITIVE}) {
    SECItem value = {siBuffer, nullptr, 0};
    ASSERT_EQ(PK11_ReadRawAttribute(PK11_TypePrivKey, native, attribute, &value), SECSuccess);
    // Both attributes are PKCS #11 booleans, which are a single byte long, so the length is
    // checked before the byte is read.
    EXPECT_TRUE(value.len == 1 && value.data[0] == CK_TRUE) << attribute;
    // NSS allocated the attribute's data. PR_FALSE frees that buffer but not the SECItem itself,
    // which lives on the stack.
    SECITEM_FreeItem(&value, PR_FALSE);
  }
  SECKEYPublicKey* nativePublic = nullptr;
  ASSERT_EQ(publicKey->GetNative(&nativePublic), NS_OK);
  EXPECT_EQ(DER_GetInteger(&nativePublic->u.rsa.publicExponent), 65537);

  // The public key derived from the private one is the same key.
  nsCOMPtr<ovIPublicKey> derived;
  ASSERT_EQ(key->GetPublicKey(getter_AddRefs(derived)), NS_OK);
  // Starts at the opposite of the expected answer, so an Equals that returned NS_OK without
  // writing a result would still fail the test.
  PRBool equal = PR_FALSE;
  EXPECT_EQ(derived->Equals(publicKey, &equal), NS_OK);
  EXPECT_TRUE(equal);

  std::string nickname = "Ovelandi Test Key " + std::to_string(c.bits);
  ASSERT_EQ(key->SetNickname(nsCString(nickname)), NS_OK);
  std::string listed = ListKeys();
  EXPECT_NE(listed.find("rsa"), std::string::npos) << listed;
  EXPECT_NE(listed.find(nickname), std::string::npos) << listed;

  ASSERT_EQ(key->DeleteFromToken(), NS_OK);
  // Deletion puts the object back in its empty state: it answers with the same error as one that
  // never had a key.
  EXPECT_EQ(key->GetNative(&native), NS_ERROR_NOT_INITIALIZED);
  listed = ListKeys();
  EXPECT_EQ(listed.find(nickname), std::string::npos) << listed;
}

// The generator names each case by its bit count, so the tests end in /1024 and /2048 and not in
// an index.
INSTANTIATE_TEST_SUITE_P(Sizes, KeySizes, testing::Values(SizeCase{1024, 128}, SizeCase{2048, 256}),
                         [](const testing::TestParamInfo<SizeCase>& aInfo) {
                           return std::to_string(aInfo.param.bits);
                         });

TEST_F(KeyTest, AnUnsupportedSizeFailsWithTheNssError) {
  nsCOMPtr<ovIPrivateKey> key = NewKey();
  nsCOMPtr<ovIPublicKey> publicKey;
  nsresult rv = key->Generate(100, getter_AddRefs(publicKey));
  EXPECT_TRUE(NS_FAILED(rv));
  // Checks that every bit of the mask is set in the result. The low 16 bits are masked out, so the
  // test doesn't depend on which particular error code NSS raised for 100 bits.
  EXPECT_EQ(rv & 0xC1F30000u, 0xC1F30000u) << std::hex << rv;
  EXPECT_FALSE(publicKey);
  // A failed generation must leave the object as empty as it was before the call.
  SECKEYPrivateKey* native = nullptr;
  EXPECT_EQ(key->GetNative(&native), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(KeyTest, EmptyKeysAndNullArgumentsAreRefused) {
  nsCOMPtr<ovIPrivateKey> key = NewKey();
  nsCOMPtr<ovIPublicKey> publicKey;
  PRUint32 strength = 0;
  SECKEYPrivateKey* native = nullptr;
  EXPECT_EQ(key->Generate(1024, nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(key->GenerateAsync(1024, nullptr), NS_ERROR_NULL_POINTER);
  // The object is empty here as well, so this result also fixes the order of the checks: a null
  // out pointer is reported before the missing key.
  EXPECT_EQ(key->GetNative(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(key->GetNative(&native), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(key->GetPublicKey(getter_AddRefs(publicKey)), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(key->GetStrength(&strength), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(key->GetStrength(nullptr), NS_ERROR_NULL_POINTER);
  EXPECT_EQ(key->DeleteFromToken(), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(key->SetNickname(nsCString("x")), NS_ERROR_NOT_INITIALIZED);

  nsCOMPtr<ovIPublicKey> empty = do_CreateInstance(OV_PUBLICKEY_CONTRACTID);
  ASSERT_TRUE(empty);
  SECKEYPublicKey* nativePublic = nullptr;
  PRBool equal = PR_TRUE;
  EXPECT_EQ(empty->GetNative(&nativePublic), NS_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(empty->GetStrength(&strength), NS_ERROR_NOT_INITIALIZED);
  // An empty key isn't equal even to itself; the comparison fails and gives no answer.
  EXPECT_EQ(empty->Equals(empty, &equal), NS_ERROR_NOT_INITIALIZED);
}

TEST_F(KeyTest, DifferentKeysAreNotEqual) {
  nsCOMPtr<ovIPrivateKey> first = NewKey(), second = NewKey();
  nsCOMPtr<ovIPublicKey> firstPublic, secondPublic;
  ASSERT_EQ(first->Generate(1024, getter_AddRefs(firstPublic)), NS_OK);
  ASSERT_EQ(second->Generate(1024, getter_AddRefs(secondPublic)), NS_OK);
  PRBool equal = PR_TRUE;
  EXPECT_EQ(firstPublic->Equals(secondPublic, &equal), NS_OK);
  EXPECT_FALSE(equal);
  EXPECT_EQ(firstPublic->Equals(nullptr, &equal), NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIPublicKey> empty = do_CreateInstance(OV_PUBLICKEY_CONTRACTID);
  EXPECT_EQ(firstPublic->Equals(empty, &equal), NS_ERROR_NOT_INITIALIZED);
  // Generated keys are token objects, so letting the references go would not remove them from the
  // database.
  first->DeleteFromToken();
  second->DeleteFromToken();
}

// NSS keeps a key that still has a certificate when not forced; the
// object must then keep a usable key, not one NSS has already freed.
TEST_F(KeyTest, RefusedDeletionKeepsTheKey) {
  nsCOMPtr<ovIPrivateKey> key = NewKey();
  nsCOMPtr<ovIPublicKey> publicKey;
  ASSERT_EQ(key->Generate(1024, getter_AddRefs(publicKey)), NS_OK);
  ASSERT_EQ(key->SetNickname(nsCString("Kept")), NS_OK);
  // A certificate for the key, made by certutil from the key's id.
  std::string listed = ListKeys();
  size_t at = listed.find("rsa");
  ASSERT_NE(at, std::string::npos) << listed;
  // Steps over the three letters of "rsa" and the spaces after them, then takes 40 characters: the
  // 20-byte key id written as hex digits.
  std::string id = listed.substr(listed.find_first_not_of(' ', at + 3), 40);
  // The noise file gives certutil its random input, so it doesn't stop to ask for keystrokes.
  WriteFile(mDir / "noise", std::vector<unsigned char>(64, 0x33));
  // certutil works on the database beside this process, as a user would.
  CommandResult r = RunCommand("certutil -S -x -n Kept -s CN=Kept -t u,u,u -k " + id + " -d " + Db() + " -z " +
                               (mDir / "noise").string());
  ASSERT_EQ(r.status, 0) << r.output;
  SECKEYPrivateKey* found = nullptr;
  // Looks the new certificate up through this process's own NSS and reaches the key from it, so
  // the key handed to the second object is one that has a certificate.
  CERTCertificate* cert = PK11_FindCertFromNickname("Kept", nullptr);
  ASSERT_TRUE(cert);
  found = PK11_FindKeyByAnyCert(cert, nullptr);
  CERT_DestroyCertificate(cert);
  ASSERT_TRUE(found);
  nsCOMPtr<ovIPrivateKey> held = NewKey();
  ASSERT_EQ(held->SetNative(found), NS_OK);
  EXPECT_EQ(held->DeleteFromToken(), NS_ERROR_FAILURE);
  PRUint32 strength = 0;
  EXPECT_EQ(held->GetStrength(&strength), NS_OK);
  // A readable strength of 1024 / 8 = 128 bytes shows that the object still holds a working key
  // after the refusal.
  EXPECT_EQ(strength, 128u);
  EXPECT_NE(ListKeys().find("Kept"), std::string::npos);
}

}  // namespace
}  // namespace ovtest
