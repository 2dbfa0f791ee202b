/*
 * Signs and verifies streams through the signing component and checks it against the openssl
 * command in both directions. The fixture opens NSS before it creates the component and lets it go
 * before the base class tears down. Its two helpers wrap byte vectors in streams; the tests of
 * slow or broken streams call the component directly with a CountingStream. A wrong signature
 * shows as NS_OK with a false flag, while a missing argument or a stream that breaks off shows as
 * an error code.
 */
#include <keyhi.h>
#include <prmem.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIInputStream.h"
#include "ovISignUtil.h"

namespace ovtest {
namespace {

class SignUtilTest : public CryptoProfileTest {
 protected:
  void SetUp() override {
    CryptoProfileTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so it has to be asked for
    // here before NSS is opened.
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenNss(), NS_OK);
    nsresult rv;
    mSign = do_CreateInstance(OV_SIGNUTIL_CONTRACTID, &rv);
    ASSERT_EQ(rv, NS_OK);
  }
  void TearDown() override {
    // Released first, so the fixture holds no component any more when the base class cleans up.
    mSign = nullptr;
    CryptoProfileTest::TearDown();
  }

  // Returns the component's own result and copies the signature out, since the buffer belongs to
  // the caller and goes back with PR_Free. The null pointer and zero length it starts with give an
  // empty signature if the call fails without setting them.
  nsresult Sign(ovIPrivateKey* aKey, const std::vector<unsigned char>& aData, std::vector<unsigned char>& aSignature) {
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NewByteStream(aData, getter_AddRefs(stream)), NS_OK);
    PRUint8* bytes = nullptr;
    PRUint32 length = 0;
    nsresult rv = mSign->SignStream(stream, aKey, &bytes, &length);
    aSignature.assign(bytes, bytes + length);
    PR_Free(bytes);
    return rv;
  }
  // The verdict goes to aValid, apart from the returned code. Callers preset it to the opposite of
  // what they expect, so a flag that was never written fails the test.
  nsresult Verify(ovIPublicKey* aKey, const std::vector<unsigned char>& aData,
                  const std::vector<unsigned char>& aSignature, PRBool* aValid) {
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NewByteStream(aData, getter_AddRefs(stream)), NS_OK);
    return mSign->VerifyStream(stream, aKey, aSignature.data(), PRUint32(aSignature.size()), aValid);
  }

  nsCOMPtr<ovISignUtil> mSign;
};

TEST_F(SignUtilTest, OpensslVerifiesAStreamSignatureOfTheUsersKey) {
  nsCOMPtr<ovIPublicKey> pub;
  nsCOMPtr<ovIPrivateKey> key = MakeKey(OV_USER_KEY_BITS, &pub);
  ASSERT_TRUE(key && pub);
  std::vector<unsigned char> data = Pattern(70000, 1);
  std::vector<unsigned char> signature;
  ASSERT_EQ(Sign(key, data, signature), NS_OK);
  // An RSA signature is as long as the modulus, hence bits divided by 8.
  EXPECT_EQ(signature.size(), OV_USER_KEY_BITS / 8);

  fs::path pem = PublicKeyPem(pub, "pub.pem");
  WriteFile(mDir / "data", data);
  WriteFile(mDir / "sig", signature);
  // The command names files, not contents, so running it again after data is rewritten checks the
  // new bytes against the same signature.
  const std::string verify = "openssl dgst -sha1 -verify " + pem.string() + " -signature " + (mDir / "sig").string() +
                             " " + (mDir / "data").string();
  CommandResult r = RunCommand(verify);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Verified OK"), std::string::npos) << r.output;
  // Neither a changed message nor a SHA-256 reading of it passes.
  data[12345] ^= 0x01;
  WriteFile(mDir / "data", data);
  EXPECT_NE(RunCommand(verify).status, 0);
  // The same mask a second time restores the byte. The SHA-256 run then fails because of the
  // digest alone, and the component verifies unchanged data at the end.
  data[12345] ^= 0x01;
  WriteFile(mDir / "data", data);
  EXPECT_NE(RunCommand("openssl dgst -sha256 -verify " + pem.string() + " -signature " + (mDir / "sig").string() +
                       " " + (mDir / "data").string())
                .status,
            0);

  PRBool valid = PR_FALSE;
  EXPECT_EQ(Verify(pub, data, signature, &valid), NS_OK);
  EXPECT_TRUE(valid);
}

TEST_F(SignUtilTest, VerifiesWhatOpensslSignedAndRefusesAlteredSignatures) {
  fs::path key = mDir / "peer.pem";
  WriteFile(mDir / "data", Pattern(3000, 2));
  // The order matters: the first command writes the key file that the other two read.
  for (const std::string& cmd :
       {"openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + key.string(),
        "openssl dgst -sha1 -sign " + key.string() + " -out " + (mDir / "sig").string() + " " + (mDir / "data").string(),
        "openssl pkey -in " + key.string() + " -pubout -outform DER -out " + (mDir / "pub.der").string()}) {
    CommandResult r = RunCommand(cmd);
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
  }
  std::vector<unsigned char> der = ReadFile(mDir / "pub.der");
  // The item only points into der, which must stay alive until the decoding is done.
  SECItem item{siBuffer, der.data(), unsigned(der.size())};
  CERTSubjectPublicKeyInfo* spki = SECKEY_DecodeDERSubjectPublicKeyInfo(&item);
  ASSERT_TRUE(spki);
  SECKEYPublicKey* native = SECKEY_ExtractPublicKey(spki);
  // The extracted key is separate from the decoded structure, which can go before the key is used.
  SECKEY_DestroySubjectPublicKeyInfo(spki);
  ASSERT_TRUE(native);
  nsresult rv;
  nsCOMPtr<ovIPublicKey> pub = do_CreateInstance(OV_PUBLICKEY_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  ASSERT_EQ(pub->SetNative(native), NS_OK);

  std::vector<unsigned char> data = ReadFile(mDir / "data"), signature = ReadFile(mDir / "sig");
  // One alteration per case, so a refusal can be traced to a single byte. The data has 3000 bytes
  // and a 1024-bit key signs with 128, which makes 2999 and 127 the last indices.
  struct Case {
    const char* name;
    size_t flipData;  // byte to change, or npos
    size_t flipSignature;
    bool valid;
  };
  const size_t kNone = std::string::npos;
  for (const Case& c : {Case{"as signed", kNone, kNone, true}, Case{"first data byte", 0, kNone, false},
                        Case{"last data byte", 2999, kNone, false}, Case{"signature byte", kNone, 64, false},
                        Case{"last signature byte", kNone, 127, false}}) {
    // Fresh copies keep one case's flipped bit out of the next.
    std::vector<unsigned char> d = data, s = signature;
    if (c.flipData != kNone) d[c.flipData] ^= 0x80;
    if (c.flipSignature != kNone) s[c.flipSignature] ^= 0x80;
    PRBool valid = !c.valid;
    EXPECT_EQ(Verify(pub, d, s, &valid), NS_OK) << c.name;
    EXPECT_EQ(bool(valid), c.valid) << c.name;
  }
  // A signature of another length is a wrong one, not an error.
  PRBool valid = PR_TRUE;
  // One byte short, 127 instead of 128, still has to return NS_OK and give its answer in the flag.
  EXPECT_EQ(Verify(pub, data, std::vector<unsigned char>(signature.begin(), signature.end() - 1), &valid), NS_OK);
  EXPECT_FALSE(valid);
}

TEST_F(SignUtilTest, SignsTheEmptyMessageAndReadsStreamsToTheirEnd) {
  nsCOMPtr<ovIPublicKey> pub;
  nsCOMPtr<ovIPrivateKey> key = MakeKey(1024, &pub);
  std::vector<unsigned char> signature;
  ASSERT_EQ(Sign(key, {}, signature), NS_OK);
  EXPECT_EQ(signature.size(), 128u);
  PRBool valid = PR_FALSE;
  EXPECT_EQ(Verify(pub, {}, signature, &valid), NS_OK);
  EXPECT_TRUE(valid);
  // One zero byte is not the empty message, so the signature made over nothing must not fit it.
  // valid is still true from the check before, which makes the false below a real answer.
  EXPECT_EQ(Verify(pub, {0}, signature, &valid), NS_OK);
  EXPECT_FALSE(valid);

  nsRefPtr<CountingStream> counting = new CountingStream(Pattern(5000, 3));
  PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  ASSERT_EQ(mSign->SignStream(counting, key, &bytes, &length), NS_OK);
  // The position shows that signing consumed all 5000 bytes.
  EXPECT_EQ(counting->mPosition, 5000u);
  std::vector<unsigned char> chunked(bytes, bytes + length);
  PR_Free(bytes);
  EXPECT_EQ(Verify(pub, Pattern(5000, 3), chunked, &valid), NS_OK);
  EXPECT_TRUE(valid);

  // A stream that ends before the count it announced.
  nsRefPtr<CountingStream> shortStream = new CountingStream(Pattern(5000, 3), 100);
  EXPECT_EQ(mSign->SignStream(shortStream, key, &bytes, &length), NS_BASE_STREAM_CLOSED);
  nsRefPtr<CountingStream> shortVerify = new CountingStream(Pattern(5000, 3), 4000);
  // chunked is the right signature for the full 5000 bytes, yet after 4000 the answer is an error
  // and not a verdict.
  EXPECT_EQ(mSign->VerifyStream(shortVerify, pub, chunked.data(), PRUint32(chunked.size()), &valid),
            NS_BASE_STREAM_CLOSED);
}

// What Available reports is not the content: a stream still being filled
// reports less. The signature covers the whole stream, so an unsigned tail
// behind a signed head does not pass.
TEST_F(SignUtilTest, CoversTheWholeStreamWhateverAvailableReports) {
  nsCOMPtr<ovIPublicKey> pub;
  nsCOMPtr<ovIPrivateKey> key = MakeKey(1024, &pub);
  // The cases below take head as the first 100 bytes of whole, so both patterns get the same
  // second argument.
  const std::vector<unsigned char> head = Pattern(100, 8), whole = Pattern(5000, 8);
  std::vector<unsigned char> headSignature, wholeSignature;
  ASSERT_EQ(Sign(key, head, headSignature), NS_OK);
  ASSERT_EQ(Sign(key, whole, wholeSignature), NS_OK);

  std::vector<unsigned char> tampered = whole;
  tampered.back() ^= 0x01;
  // Points to the vectors above instead of copying them, so they must outlive the table.
  struct Case {
    const char* name;
    const std::vector<unsigned char>* content;
    const std::vector<unsigned char>* signature;
    bool valid;
  };
  const Case cases[] = {
      {"whole content, signed whole", &whole, &wholeSignature, true},
      {"tampered tail", &tampered, &wholeSignature, false},
      {"signed head, unsigned tail", &whole, &headSignature, false},
  };
  for (const Case& c : cases) {
    // Never more than the signed head's 100 bytes available at a time.
    nsRefPtr<CountingStream> trickle = new CountingStream(*c.content, size_t(-1), 100);
    PRBool valid = !c.valid;
    EXPECT_EQ(mSign->VerifyStream(trickle, pub, c.signature->data(), PRUint32(c.signature->size()), &valid), NS_OK)
        << c.name;
    EXPECT_EQ(bool(valid), c.valid) << c.name;
    // Holds for the refused cases too: the verdict comes only after the last byte was read, not
    // after the first 100 that were available.
    EXPECT_EQ(trickle->mPosition, c.content->size()) << c.name;
  }

  // Signing reads to the end the same way.
  nsRefPtr<CountingStream> trickle = new CountingStream(whole, size_t(-1), 100);
  PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  ASSERT_EQ(mSign->SignStream(trickle, key, &bytes, &length), NS_OK);
  std::vector<unsigned char> signature(bytes, bytes + length);
  PR_Free(bytes);
  PRBool valid = PR_FALSE;
  // Verified over an ordinary stream of the whole content, so a signature over just the first 100
  // bytes would fail here.
  EXPECT_EQ(Verify(pub, whole, signature, &valid), NS_OK);
  EXPECT_TRUE(valid);
}

// Each call leaves out one argument and keeps the others present, so the error belongs to that
// argument.
TEST_F(SignUtilTest, RefusesMissingArguments) {
  nsCOMPtr<ovIPublicKey> pub;
  nsCOMPtr<ovIPrivateKey> key = MakeKey(1024, &pub);
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NewByteStream(Pattern(10), getter_AddRefs(stream)), NS_OK);
  PRUint8* bytes = nullptr;
  PRUint32 length = 0;
  PRBool valid = PR_FALSE;
  const PRUint8 signature[4] = {1, 2, 3, 4};
  EXPECT_EQ(mSign->SignStream(nullptr, key, &bytes, &length), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mSign->SignStream(stream, nullptr, &bytes, &length), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mSign->SignStream(stream, key, nullptr, &length), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mSign->SignStream(stream, key, &bytes, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mSign->VerifyStream(nullptr, pub, signature, 4, &valid), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mSign->VerifyStream(stream, nullptr, signature, 4, &valid), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mSign->VerifyStream(stream, pub, nullptr, 4, &valid), NS_ERROR_INVALID_ARG);
  // A signature of no bytes counts as a missing argument, unlike one of the wrong length, which is
  // merely not valid.
  EXPECT_EQ(mSign->VerifyStream(stream, pub, signature, 0, &valid), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(mSign->VerifyStream(stream, pub, signature, 4, nullptr), NS_ERROR_INVALID_ARG);
  // A key object without a key.
  nsresult rv;
  nsCOMPtr<ovIPrivateKey> empty = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID, &rv);
  // The object is there but holds no key, which has an error code of its own.
  EXPECT_EQ(mSign->SignStream(stream, empty, &bytes, &length), NS_ERROR_NOT_INITIALIZED);
}

}  // namespace
}  // namespace ovtest
