// The crypto callback over NSS, selector by selector: argument and state
// errors, the output-area rule, certificates from DER, PEM and PKCS#7
// (made by openssl), signatures openssl verifies, trust, digests, a
// negotiation through the selectors, and signing and hashing from many
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MFPCryptoWorld.h"
#include "RuntimeTestSupport.h"
#include "ovDeploymentSettings.h"
#include "ovMFPEngine.h"
#include "ovModuleTestSupport.h"

#include <sechash.h>

namespace {

using Bytes = std::vector<PRUint8>;

// Take the mark just before the call under test. LoggedSince reads only what was logged after it,
// so the same message from an earlier call cannot satisfy the check.
size_t LogMark() { return ovtest::ModuleEnvironment::Runtime().LogText().size(); }
bool LoggedSince(size_t aMark, const std::string& aText) {
  return ovtest::ModuleEnvironment::Runtime().LogSince(aMark).find(aText) != std::string::npos;
}

// The bytes openssl writes for a command with "OUT" in place of its output file.
std::string OpenSSLFile(const std::string& aCommand) {
  std::string dir = ovtest::MakeTempDir("ov-mfp-cert");
  std::string file = dir + "/out";
  std::string command = aCommand;
  // Only the first capital OUT is replaced, and the lower-case -out and -outform are left alone.
  // The command must contain one, as replace throws when find gives npos, and no earlier text,
  // such as a path, may hold it.
  command.replace(command.find("OUT"), 3, file);
  std::string out;
  EXPECT_EQ(mfpcrypto::Run(command, &out), 0) << out;
  // DER holds zero bytes, so the file is read in binary into a string that carries its own length.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets a newly made callback for alice and reaches it through the static Dispatch, with
// one parameter block per selector. Results come back in the block, and handles or memory handed
// out there belong to the test, which gives them back with Dispose or free.
class MFPCryptoCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mfpcrypto::World::Get().Ready());
    mAlice = mfpcrypto::World::Get().Callback("alice");
    ASSERT_TRUE(mAlice);
    mPki = mfpcrypto::World::Get().Pki();
  }
  // A null callback stands for alice here, so a test that means to pass null itself has to call
  // Dispatch directly.
  int Call(uint32_t aSelector, void* aParams, ovMFPCryptoCallback* aCallback = nullptr) {
    return ovMFPCryptoCallback::Dispatch(aSelector, aParams, aCallback ? aCallback : mAlice.get());
  }
  // The handle starts as null and stays the caller's to dispose of. A failure is recorded but does
  // not stop the test, so callers assert on the handle where they depend on it.
  MFP_cert_h Decode(const std::string& aBytes) {
    MFP_certFromData_params p = {aBytes.data(), aBytes.size(), nullptr};
    EXPECT_EQ(Call(MFP_selector_certFromData, &p), MFP_callback_noErr);
    return p.outCert;
  }
  // Gives back one hold on the certificate. Copies share the same handle, so each copy needs its
  // own call.
  void Dispose(MFP_cert_h aCert) {
    MFP_disposeCert_params p = {aCert};
    EXPECT_EQ(Call(MFP_selector_disposeCert, &p), MFP_callback_noErr);
  }
  // With a null area and length 0 the callback allocates the name, and the caller frees it. The
  // string is built from the length because the block has no terminator.
  std::string Identity(MFP_cert_h aCert) {
    MFP_certIdentityBlock_params p = {aCert, nullptr, 0};
    EXPECT_EQ(Call(MFP_selector_certIdentityBlock, &p), MFP_callback_noErr);
    std::string name(static_cast<char*>(p.ioData), p.ioDataLength);
    free(p.ioData);
    return name;
  }

  nsRefPtr<ovMFPCryptoCallback> mAlice;
  std::string mPki;
};

TEST_F(MFPCryptoCallback, BlocksSelectorsAndStateAreChecked) {
  MFP_size_params size = {};
  EXPECT_EQ(ovMFPCryptoCallback::Dispatch(MFP_selector_symmetricBlockSize, nullptr, mAlice.get()),
            MFP_callback_paramErr);
  EXPECT_EQ(ovMFPCryptoCallback::Dispatch(MFP_selector_symmetricBlockSize, &size, nullptr), MFP_callback_paramErr);
  // The parameter block is a real one, so it is the selector that gets refused and not a null
  // argument.
  for (uint32_t selector : {1000u, 1023u}) {
    size_t mark = LogMark();
    EXPECT_EQ(Call(selector, &size), MFP_callback_selectorErr);
    EXPECT_TRUE(LoggedSince(mark, "Unknown cryptocallback selector " + std::to_string(selector)));
  }
  ASSERT_EQ(Call(MFP_selector_symmetricBlockSize, &size), MFP_callback_noErr);
  EXPECT_EQ(size.outSize, 16u);
  ASSERT_EQ(Call(MFP_selector_dataSignatureSize, &size), MFP_callback_noErr);
  // 256 bytes are 2048 bits, as an RSA signature is as long as the key's modulus.
  EXPECT_EQ(size.outSize, 256u);
  EXPECT_EQ(ovMFPCryptoCallback::GetDispatch(), &ovMFPCryptoCallback::Dispatch);

  // Not initialised, then shut down: every selector fails alike. The block
  // is large enough for any selector and all null.
  nsRefPtr<ovMFPCryptoCallback> fresh = new ovMFPCryptoCallback();
  nsRefPtr<ovMFPCryptoCallback> closed = mfpcrypto::World::Get().Callback("bob");
  ASSERT_TRUE(closed);
  ASSERT_EQ(closed->Shutdown(), NS_OK);
  for (ovMFPCryptoCallback* callback : {fresh.get(), closed.get()}) {
    for (uint32_t selector = MFP_SELECTOR_FIRST; selector <= MFP_SELECTOR_LAST; ++selector) {
      void* block[8] = {};
      // Each round takes a new mark, since the message is the same for all selectors and the first
      // one would otherwise answer for the rest.
      size_t mark = LogMark();
      // State is checked before arguments: this all-null block gives failErr here, while null
      // inputs on an initialised callback give paramErr further down.
      EXPECT_EQ(Call(selector, block, callback), MFP_callback_failErr) << selector;
      EXPECT_TRUE(LoggedSince(mark, "ovMFP_CRYPTO_ENSURE_TRUE(crypto->IsInitialized()) failed"));
    }
  }
  // Init again brings it back.
  ASSERT_EQ(closed->Init(mfpcrypto::World::Get().Context("bob")), NS_OK);
  EXPECT_EQ(Call(MFP_selector_symmetricBlockSize, &size, closed), MFP_callback_noErr);
  EXPECT_EQ(fresh->Init(nullptr), NS_ERROR_NULL_POINTER);
  // Null inputs are argument errors.
  MFP_certTrust_params trust = {};
  size_t mark = LogMark();
  EXPECT_EQ(Call(MFP_selector_certTrust, &trust), MFP_callback_paramErr);
  // One failure leaves two messages, the condition that did not hold and the name of the operation
  // with its result.
  EXPECT_TRUE(LoggedSince(mark, "ovMFP_CRYPTO_ENSURE_ARG(p->inCert) failed"));
  EXPECT_TRUE(LoggedSince(mark, "Crypto op certTrust failed with 1"));
  MFP_hash_params hash = {};
  EXPECT_EQ(Call(MFP_selector_hash, &hash), MFP_callback_paramErr);
  MFP_combineKeyParts_params combine = {};
  EXPECT_EQ(Call(MFP_selector_combineKeyParts, &combine), MFP_callback_paramErr);
  MFP_symmetricCrypt_params crypt = {};
  EXPECT_EQ(Call(MFP_selector_symmetricEncrypt, &crypt), MFP_callback_paramErr);
  MFP_pseudoRandomBytes_params random = {};
  EXPECT_EQ(Call(MFP_selector_pseudoRandomBytes, &random), MFP_callback_paramErr);
}

TEST_F(MFPCryptoCallback, OwnCertificateAsDataFollowsTheAreaRule) {
  std::string der = OpenSSLFile("openssl x509 -in " + mPki + "/alice.pem -outform DER -out OUT");
  ASSERT_FALSE(der.empty());
  // The 0xEE filling makes writes visible. It matters for the short buffer below, which must come
  // back with every byte still 0xEE.
  std::vector<unsigned char> buffer(MFP_CERT_BUFFER, 0xEE);
  MFP_myCertAsData_params p = {buffer.data(), buffer.size()};
  ASSERT_EQ(Call(MFP_selector_myCertAsData, &p), MFP_callback_noErr);
  ASSERT_EQ(p.ioDataLength, der.size());
  EXPECT_EQ(memcmp(buffer.data(), der.data(), der.size()), 0);
  // One byte too few is refused as a whole: no partial certificate is written, and the caller's
  // pointer stays in the block.
  std::vector<unsigned char> shortBuffer(der.size() - 1, 0xEE);
  MFP_myCertAsData_params tight = {shortBuffer.data(), shortBuffer.size()};
  EXPECT_EQ(Call(MFP_selector_myCertAsData, &tight), MFP_callback_paramErr);
  EXPECT_EQ(tight.ioData, shortBuffer.data());
  EXPECT_EQ(std::vector<unsigned char>(shortBuffer.size(), 0xEE), shortBuffer);
  // A null area asks the callback to allocate one of the right size, which the caller must free.
  MFP_myCertAsData_params allocated = {nullptr, 0};
  ASSERT_EQ(Call(MFP_selector_myCertAsData, &allocated), MFP_callback_noErr);
  EXPECT_EQ(std::string(static_cast<char*>(allocated.ioData), allocated.ioDataLength), der);
  free(allocated.ioData);
}

TEST_F(MFPCryptoCallback, SignaturesVerifyWithOpenSSLAndTheirOwnCertificateOnly) {
  const std::string data = "the bytes a hello signs";
  // The null signature area makes the callback allocate it. The same signature serves the openssl
  // check and the verify calls below, and is freed after the last of them.
  MFP_signData_params sign = {data.data(), data.size(), nullptr, 0};
  ASSERT_EQ(Call(MFP_selector_signData, &sign), MFP_callback_noErr);
  ASSERT_EQ(sign.ioSignatureLength, 256u);
  std::string dir = ovtest::MakeTempDir("ov-mfp-sig");
  // Each stream is a temporary, closed at the end of its statement, so both files are complete
  // before openssl reads them.
  std::ofstream(dir + "/data", std::ios::binary) << data;
  std::ofstream(dir + "/sig", std::ios::binary).write(static_cast<char*>(sign.ioSignature), 256);
  std::string out;
  // Openssl takes the public key from alice's certificate file, so this also shows that the
  // callback signs with the private key belonging to that certificate.
  EXPECT_EQ(mfpcrypto::Run("openssl x509 -in " + mPki + "/alice.pem -pubkey -noout > " + dir +
                               "/pub && openssl dgst -sha1 -verify " + dir + "/pub -signature " + dir + "/sig " + dir +
                               "/data",
                           &out),
            0)
      << out;
  EXPECT_NE(out.find("Verified OK"), std::string::npos);
  // One byte short of the signature: refused, nothing written.
  std::vector<unsigned char> tight(255, 0xEE);
  MFP_signData_params small = {data.data(), data.size(), tight.data(), tight.size()};
  EXPECT_EQ(Call(MFP_selector_signData, &small), MFP_callback_paramErr);
  EXPECT_EQ(std::vector<unsigned char>(255, 0xEE), tight);

  MFP_cert_h alice = Decode(mfpcrypto::World::Get().File("alice.pem"));
  MFP_cert_h bob = Decode(mfpcrypto::World::Get().File("bob.pem"));
  ASSERT_TRUE(alice && bob);
  // The answer starts at -1, which is neither of the two valid results, so a call that left it
  // unwritten would be noticed.
  MFP_verifyDataSignature_params verify = {data.data(), data.size(), sign.ioSignature, 256, alice, -1};
  ASSERT_EQ(Call(MFP_selector_verifyDataSignature, &verify), MFP_callback_noErr);
  EXPECT_EQ(verify.outValid, 1);
  verify.inCert = bob;
  size_t mark = LogMark();
  // A signature that does not match is an answer and not an error: the call returns noErr with
  // outValid 0, and the log names the certificate's owner.
  ASSERT_EQ(Call(MFP_selector_verifyDataSignature, &verify), MFP_callback_noErr);
  EXPECT_EQ(verify.outValid, 0);
  EXPECT_TRUE(LoggedSince(mark, "Unable to verify signature of data using certificate of bob@"));
  // Going back to alice's certificate leaves the data as the one thing that is wrong in the next
  // call.
  verify.inCert = alice;
  const std::string other = "other bytes";
  verify.inData = other.data();
  verify.inDataLength = other.size();
  ASSERT_EQ(Call(MFP_selector_verifyDataSignature, &verify), MFP_callback_noErr);
  EXPECT_EQ(verify.outValid, 0);
  free(sign.ioSignature);
  Dispose(alice);
  Dispose(bob);
}

TEST_F(MFPCryptoCallback, CertificatesDecodeFromEveryPackageAndCompare) {
  const std::string domain = OV_USERS_DOMAIN;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"DER", OpenSSLFile("openssl x509 -in " + mPki + "/bob.pem -outform DER -out OUT")},
      {"PEM", mfpcrypto::World::Get().File("bob.pem")},
      {"PKCS#7 DER", OpenSSLFile("openssl crl2pkcs7 -nocrl -certfile " + mPki + "/bob.pem -outform DER -out OUT")},
  };
  // The certificate from the DER case is kept as the reference. Those from the other packages must
  // have the same identity and compare as equal to it, and are then disposed of.
  MFP_cert_h first = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MFP_cert_h cert = Decode(c.bytes);
    ASSERT_TRUE(cert);
    EXPECT_EQ(Identity(cert), "bob@" + domain);
    if (!first) {
      first = cert;
      continue;
    }
    MFP_compareCertsForSessionOverride_params same = {first, cert, -1};
    ASSERT_EQ(Call(MFP_selector_compareCertsForSessionOverride, &same), MFP_callback_noErr);
    EXPECT_EQ(same.outDiffer, 0);
    Dispose(cert);
  }
  // The PEM frame is right but its content is no certificate, so decoding fails with failErr and
  // the handle stays null. Null data with a length, just below, is an argument error instead.
  const std::string garbage = "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n";
  MFP_certFromData_params bad = {garbage.data(), garbage.size(), nullptr};
  EXPECT_EQ(Call(MFP_selector_certFromData, &bad), MFP_callback_failErr);
  EXPECT_EQ(bad.outCert, nullptr);
  MFP_certFromData_params none = {nullptr, 10, nullptr};
  EXPECT_EQ(Call(MFP_selector_certFromData, &none), MFP_callback_paramErr);

  // Against the own certificate: a copy of it is equal, bob is not.
  MFP_myCertCopy_params own = {};
  ASSERT_EQ(Call(MFP_selector_myCertCopy, &own), MFP_callback_noErr);
  // The 7 is outside the possible results -1, 0 and 1, so the 0 must have been written by the
  // call.
  MFP_compareCertToMyCert_params order = {own.outCert, 7};
  ASSERT_EQ(Call(MFP_selector_compareCertToMyCert, &order), MFP_callback_noErr);
  EXPECT_EQ(order.outOrder, 0);
  order = {first, 7};
  ASSERT_EQ(Call(MFP_selector_compareCertToMyCert, &order), MFP_callback_noErr);
  // Which of the two certificates sorts first is left open; the test requires only that they are
  // not equal.
  EXPECT_TRUE(order.outOrder == -1 || order.outOrder == 1);
  MFP_compareCertsForSessionOverride_params differ = {own.outCert, first, -1};
  ASSERT_EQ(Call(MFP_selector_compareCertsForSessionOverride, &differ), MFP_callback_noErr);
  EXPECT_EQ(differ.outDiffer, 1);
  // Copying adds a hold and returns the same handle. After the copy is disposed of, the handle
  // must still work, as the Identity call shows.
  MFP_copyCert_params copy = {first, nullptr};
  ASSERT_EQ(Call(MFP_selector_copyCert, &copy), MFP_callback_noErr);
  EXPECT_EQ(copy.outCert, first);
  Dispose(copy.outCert);
  EXPECT_EQ(Identity(first), "bob@" + domain);  // still held once
  Dispose(first);
  Dispose(own.outCert);

  // The identity block is the common name's bytes, no terminator.
  MFP_cert_h abc = Decode(OpenSSLFile("openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -subj /CN=abc "
                                      "-days 1 -outform PEM -out OUT"));
  ASSERT_TRUE(abc);
  // The zero filling lets the check read one byte past the name: 61 62 63 is abc, and the 00 after
  // it shows that nothing was written beyond the length of 3.
  unsigned char block[8] = {};
  MFP_certIdentityBlock_params identity = {abc, block, sizeof block};
  ASSERT_EQ(Call(MFP_selector_certIdentityBlock, &identity), MFP_callback_noErr);
  ASSERT_EQ(identity.ioDataLength, 3u);
  EXPECT_EQ(mfpcrypto::Hex(block, 4), "61626300");
  // Two bytes are one too few for abc, and the area rule applies here as it does to certificates.
  MFP_certIdentityBlock_params tight = {abc, block, 2};
  EXPECT_EQ(Call(MFP_selector_certIdentityBlock, &tight), MFP_callback_paramErr);
  Dispose(abc);
}

TEST_F(MFPCryptoCallback, TrustNeedsATrustDomain) {
  const std::string domain = OV_USERS_DOMAIN;
  struct Case {
    const char* file;
    intptr_t trusted;
  } cases[] = {{"bob.pem", 1}, {"carol-other.pem", 0}, {"alice-other.pem", 0}, {"hub1.pem", 1}};
  // The world has the users' and hubs' authorities in its trust domains, so bob and hub1 answer 1.
  // An untrusted certificate is still a successful call, with outTrusted 0 and the reason in the
  // log.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MFP_cert_h cert = Decode(mfpcrypto::World::Get().File(c.file));
    ASSERT_TRUE(cert);
    MFP_certTrust_params p = {cert, -1};
    size_t mark = LogMark();
    ASSERT_EQ(Call(MFP_selector_certTrust, &p), MFP_callback_noErr);
    EXPECT_EQ(p.outTrusted, c.trusted);
    if (!c.trusted) {
      EXPECT_TRUE(LoggedSince(mark, "Verification of certificate claimed to belong to "));
    }
    Dispose(cert);
  }
}

TEST_F(MFPCryptoCallback, DigestsAndRandomBytes) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}, {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"}};
  // The expected digests are the well-known SHA-1 values of the empty string and of abc.
  for (const Case& c : cases) {
    unsigned char digest[MFP_DIGEST_SIZE];
    // Empty input is a length of 0 with a pointer that is not null. It has a proper digest, unlike
    // the all-null block, which is refused as an argument error.
    const char* data = c.input.empty() ? "" : c.input.data();
    MFP_hash_params p = {data, c.input.size(), digest};
    ASSERT_EQ(Call(MFP_selector_hash, &p), MFP_callback_noErr);
    EXPECT_EQ(mfpcrypto::Hex(digest, sizeof digest), c.digest);
    // This block has no length for the digest. When the callback allocates it, the size is
    // MFP_DIGEST_SIZE.
    MFP_hash_params allocated = {data, c.input.size(), nullptr};
    ASSERT_EQ(Call(MFP_selector_hash, &allocated), MFP_callback_noErr);
    EXPECT_EQ(mfpcrypto::Hex(allocated.ioDigest, MFP_DIGEST_SIZE), c.digest);
    free(allocated.ioDigest);
  }
  unsigned char first[32] = {}, second[32] = {};
  MFP_pseudoRandomBytes_params p = {first, sizeof first};
  ASSERT_EQ(Call(MFP_selector_pseudoRandomBytes, &p), MFP_callback_noErr);
  p.ioBuffer = second;
  ASSERT_EQ(Call(MFP_selector_pseudoRandomBytes, &p), MFP_callback_noErr);
  // Two fills of 32 bytes being equal by chance is out of the question, so equality would mean a
  // repeated or unwritten buffer.
  EXPECT_NE(memcmp(first, second, sizeof first), 0);
}

// Alice is the initiator and bob the responder, each naming the other's certificate. Alice's offer
// goes to bob, who answers with a part of his own and a finished key; alice's key is complete only
// after she combines his part into it.
TEST_F(MFPCryptoCallback, NegotiationThroughTheSelectors) {
  nsRefPtr<ovMFPCryptoCallback> bob = mfpcrypto::World::Get().Callback("bob");
  ASSERT_TRUE(bob);
  MFP_cert_h bobCert = Decode(mfpcrypto::World::Get().File("bob.pem"));
  MFP_cert_h aliceCert = Decode(mfpcrypto::World::Get().File("alice.pem"));
  MFP_newInitiatorKeyPart_params offer = {bobCert, nullptr, nullptr, 0};
  ASSERT_EQ(Call(MFP_selector_newInitiatorKeyPart, &offer), MFP_callback_noErr);
  ASSERT_TRUE(offer.outSessionKey && offer.outKeyPart);
  MFP_newResponderKeyPart_params answer = {aliceCert, offer.outKeyPart, offer.outKeyPartLength, nullptr, nullptr, 0};
  ASSERT_EQ(Call(MFP_selector_newResponderKeyPart, &answer, bob), MFP_callback_noErr);
  // A tampered offer makes no key and no area.
  std::vector<unsigned char> bent(static_cast<unsigned char*>(offer.outKeyPart),
                                  static_cast<unsigned char*>(offer.outKeyPart) + offer.outKeyPartLength);
  // One flipped bit must make bob refuse the offer. Both outputs stay null, so there is nothing to
  // dispose of, and the key from his first answer still works below.
  bent[100] ^= 1;
  MFP_newResponderKeyPart_params refused = {aliceCert, bent.data(), bent.size(), nullptr, nullptr, 0};
  size_t mark = LogMark();
  EXPECT_EQ(Call(MFP_selector_newResponderKeyPart, &refused, bob), MFP_callback_failErr);
  EXPECT_TRUE(LoggedSince(mark, "ResponderCreate(..) failed"));
  EXPECT_EQ(refused.outSessionKey, nullptr);
  EXPECT_EQ(refused.outKeyPart, nullptr);
  // This must come before any packet, as alice's session key has so far seen only her own part.
  MFP_combineKeyParts_params combine = {nullptr, answer.outKeyPart, answer.outKeyPartLength, offer.outSessionKey};
  ASSERT_EQ(Call(MFP_selector_combineKeyParts, &combine), MFP_callback_noErr);
  // Packets both ways through the selectors.
  for (auto [from, to, fromKey, toKey] :
       {std::tuple{mAlice.get(), bob.get(), offer.outSessionKey, answer.outSessionKey},
        std::tuple{bob.get(), mAlice.get(), answer.outSessionKey, offer.outSessionKey}}) {
    unsigned char plain[48], packet[128], back[128];
    for (int i = 0; i < 48; ++i) plain[i] = PRUint8(i);
    MFP_symmetricCrypt_params encrypt = {fromKey, plain, sizeof plain, packet, sizeof packet};
    ASSERT_EQ(Call(MFP_selector_symmetricEncrypt, &encrypt, from), MFP_callback_noErr);
    // The packet is the 48 bytes of data, 8 for the packet number and 20 for the tag, 76 in all.
    EXPECT_EQ(encrypt.ioDataLength, 48u + 8u + 20u);
    MFP_symmetricCrypt_params decrypt = {toKey, packet, encrypt.ioDataLength, back, sizeof back};
    ASSERT_EQ(Call(MFP_selector_symmetricDecrypt, &decrypt, to), MFP_callback_noErr);
    ASSERT_EQ(decrypt.ioDataLength, 48u);
    EXPECT_EQ(memcmp(back, plain, 48), 0);
    // The same packet a second time is refused as a repeat. The length is set back to the full
    // area because the first decryption left 48 in it.
    decrypt.ioDataLength = sizeof back;
    EXPECT_EQ(Call(MFP_selector_symmetricDecrypt, &decrypt, to), MFP_callback_failErr);
  }
  for (void* key : {offer.outSessionKey, answer.outSessionKey}) {
    // Both keys are disposed of through alice's callback, although one of them was made by bob's.
    MFP_disposeSessionKey_params dispose = {key};
    EXPECT_EQ(Call(MFP_selector_disposeSessionKey, &dispose), MFP_callback_noErr);
  }
  free(offer.outKeyPart);
  free(answer.outKeyPart);
  Dispose(bobCert);
  Dispose(aliceCert);
  // The default session key needs no negotiation, but is disposed of like the others.
  MFP_defaultSessionKey_params def = {};
  ASSERT_EQ(Call(MFP_selector_defaultSessionKey, &def), MFP_callback_noErr);
  MFP_disposeSessionKey_params dispose = {def.outSessionKey};
  EXPECT_EQ(Call(MFP_selector_disposeSessionKey, &dispose), MFP_callback_noErr);
}

// The engine signs and hashes from its network thread while callers hash
// in MFP_hello_send: every answer must still be right.
TEST_F(MFPCryptoCallback, SigningAndHashingAreSafeOnManyThreads) {
  MFP_cert_h alice = Decode(mfpcrypto::World::Get().File("alice.pem"));
  ASSERT_TRUE(alice);
  // The threads only count wrong answers, and the one check on the total comes after they have
  // ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The callback
    // and alice's certificate handle are shared by all six threads, which is the point of the
    // test.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // The text differs for each thread and round, so a digest or signature mixed up with
        // another thread's would not match.
        std::string data = "thread " + std::to_string(t) + " round " + std::to_string(i);
        // Odd threads hash and even ones sign, so the two kinds of work overlap: three threads of
        // 40 rounds each, 120 hashes and 120 signatures.
        if (t % 2) {
          unsigned char digest[MFP_DIGEST_SIZE];
          unsigned char expected[MFP_DIGEST_SIZE];
          MFP_hash_params p = {data.data(), data.size(), digest};
          // The expected digest comes straight from NSS into a buffer of this thread, without
          // passing through the callback.
          HASH_HashBuf(HASH_AlgSHA1, expected, reinterpret_cast<const unsigned char*>(data.data()),
                       unsigned(data.size()));
          if (Call(MFP_selector_hash, &p) != MFP_callback_noErr || memcmp(digest, expected, sizeof digest) != 0) {
            ++wrong;
          }
          continue;
        }
        unsigned char signature[256];
        MFP_signData_params sign = {data.data(), data.size(), signature, sizeof signature};
        if (Call(MFP_selector_signData, &sign) != MFP_callback_noErr) {
          ++wrong;
          continue;
        }
        // Each signature is verified at once with the shared certificate. The result starts at 0,
        // so only a real success counts as right.
        MFP_verifyDataSignature_params verify = {data.data(), data.size(), signature, 256, alice, 0};
        if (Call(MFP_selector_verifyDataSignature, &verify) != MFP_callback_noErr || verify.outValid != 1) ++wrong;
      }
    });
  }
  // All threads must have ended before the count is read and before the certificate they use is
  // disposed of.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  Dispose(alice);
}

}  // namespace
