// The interface header's crypto parameter blocks (one machine word per
// field, in order) and the test callback's answer to every selector.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ovMFPEngine.h"
#include "ovMFPTestCallback.h"

// Has C linkage, so it can be defined in a C source. aWhich counts through the same list of sizes
// and offsets as the array cxx below; the two must change together.
extern "C" size_t ovMFPCLayout(int aWhich);

namespace {

// The unit for the sizes and offsets of the parameter blocks.
constexpr size_t kWord = sizeof(void*);

// Builds one Block initializer: the type's name as text, its size, and the offsets in braces. The
// offsets are variadic because their commas would otherwise split them into separate macro
// arguments.
#define OFFSETS(type, ...)                                              \
  {                                                                     \
    #type, sizeof(type), { __VA_ARGS__ }                                \
  }
#define AT(type, field) offsetof(type, field)

// Each entry must name its type's fields in declaration order, since the position in the list is
// the expected word. A field added to a block has to be added here as well, or the size check
// fails.
TEST(MFPCryptoParams, EveryFieldIsOneMachineWordInOrder) {
  struct Block {
    const char* name;
    size_t size;
    std::vector<size_t> offsets;
  } blocks[] = {
      OFFSETS(MFP_newInitiatorKeyPart_params, AT(MFP_newInitiatorKeyPart_params, inCert),
              AT(MFP_newInitiatorKeyPart_params, outSessionKey), AT(MFP_newInitiatorKeyPart_params, outKeyPart),
              AT(MFP_newInitiatorKeyPart_params, outKeyPartLength)),
      OFFSETS(MFP_newResponderKeyPart_params, AT(MFP_newResponderKeyPart_params, inCert),
              AT(MFP_newResponderKeyPart_params, inKeyPart), AT(MFP_newResponderKeyPart_params, inKeyPartLength),
              AT(MFP_newResponderKeyPart_params, outSessionKey), AT(MFP_newResponderKeyPart_params, outKeyPart),
              AT(MFP_newResponderKeyPart_params, outKeyPartLength)),
      OFFSETS(MFP_combineKeyParts_params, AT(MFP_combineKeyParts_params, inCert),
              AT(MFP_combineKeyParts_params, inKeyPart), AT(MFP_combineKeyParts_params, inKeyPartLength),
              AT(MFP_combineKeyParts_params, ioSessionKey)),
      OFFSETS(MFP_certFromData_params, AT(MFP_certFromData_params, inData),
              AT(MFP_certFromData_params, inDataLength), AT(MFP_certFromData_params, outCert)),
      OFFSETS(MFP_disposeCert_params, AT(MFP_disposeCert_params, inCert)),
      OFFSETS(MFP_myCertCopy_params, AT(MFP_myCertCopy_params, outCert)),
      OFFSETS(MFP_myCertAsData_params, AT(MFP_myCertAsData_params, ioData), AT(MFP_myCertAsData_params, ioDataLength)),
      OFFSETS(MFP_signData_params, AT(MFP_signData_params, inData), AT(MFP_signData_params, inDataLength),
              AT(MFP_signData_params, ioSignature), AT(MFP_signData_params, ioSignatureLength)),
      OFFSETS(MFP_verifyDataSignature_params, AT(MFP_verifyDataSignature_params, inData),
              AT(MFP_verifyDataSignature_params, inDataLength), AT(MFP_verifyDataSignature_params, inSignature),
              AT(MFP_verifyDataSignature_params, inSignatureLength), AT(MFP_verifyDataSignature_params, inCert),
              AT(MFP_verifyDataSignature_params, outValid)),
      OFFSETS(MFP_certTrust_params, AT(MFP_certTrust_params, inCert), AT(MFP_certTrust_params, outTrusted)),
      OFFSETS(MFP_defaultSessionKey_params, AT(MFP_defaultSessionKey_params, outSessionKey)),
      OFFSETS(MFP_disposeSessionKey_params, AT(MFP_disposeSessionKey_params, inSessionKey)),
      OFFSETS(MFP_symmetricCrypt_params, AT(MFP_symmetricCrypt_params, inSessionKey),
              AT(MFP_symmetricCrypt_params, inData), AT(MFP_symmetricCrypt_params, inDataLength),
              AT(MFP_symmetricCrypt_params, ioData), AT(MFP_symmetricCrypt_params, ioDataLength)),
      OFFSETS(MFP_size_params, AT(MFP_size_params, outSize)),
      OFFSETS(MFP_compareCertToMyCert_params, AT(MFP_compareCertToMyCert_params, inCert),
              AT(MFP_compareCertToMyCert_params, outOrder)),
      OFFSETS(MFP_copyCert_params, AT(MFP_copyCert_params, inCert), AT(MFP_copyCert_params, outCert)),
      OFFSETS(MFP_compareCertsForSessionOverride_params, AT(MFP_compareCertsForSessionOverride_params, inCert1),
              AT(MFP_compareCertsForSessionOverride_params, inCert2),
              AT(MFP_compareCertsForSessionOverride_params, outDiffer)),
      OFFSETS(MFP_certIdentityBlock_params, AT(MFP_certIdentityBlock_params, inCert),
              AT(MFP_certIdentityBlock_params, ioData), AT(MFP_certIdentityBlock_params, ioDataLength)),
      OFFSETS(MFP_pseudoRandomBytes_params, AT(MFP_pseudoRandomBytes_params, ioBuffer),
              AT(MFP_pseudoRandomBytes_params, inBufferLength)),
      OFFSETS(MFP_hash_params, AT(MFP_hash_params, inData), AT(MFP_hash_params, inDataLength),
              AT(MFP_hash_params, ioDigest)),
  };
  // Pins a 64-bit build; the word-based checks below would also hold with 4-byte words.
  EXPECT_EQ(kWord, 8u);
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.name);
    // Catches a field left out of the list, and padding at the end: verifyDataSignature has six
    // fields and so must take 48 bytes.
    EXPECT_EQ(b.size, b.offsets.size() * kWord);
    // Catches reordered or narrower fields: field 5 of verifyDataSignature, outValid, must start
    // at byte 40.
    for (size_t i = 0; i < b.offsets.size(); ++i) EXPECT_EQ(b.offsets[i], i * kWord) << "field " << i;
  }
}

// A size or offset that differed between the two languages would make one side read the other's
// blocks at the wrong place, so values seen by the C++ compiler are compared with those
// ovMFPCLayout reports.
TEST(MFPCryptoParams, CCallersSeeTheSameLayouts) {
  size_t cxx[] = {sizeof(MFP_newResponderKeyPart_params), offsetof(MFP_verifyDataSignature_params, outValid),
                  sizeof(MFP_symmetricCrypt_params), sizeof(MFP_pollitem), offsetof(MFP_pollitem, revents),
                  sizeof(MFP_id_set), sizeof(MFP_reliability)};
  // The index is printed on failure, because the values alone do not tell which entry of the list
  // differs.
  for (int i = 0; i < int(sizeof cxx / sizeof *cxx); ++i) EXPECT_EQ(ovMFPCLayout(i), cxx[i]) << i;
  EXPECT_EQ(sizeof(MFP_pollitem), 8u) << "32-bit id, 16-bit requested and returned events";
}

// Ties the socket address sizes and AF_INET6 to Linux's values; 10 is not the number on every
// platform. The defaults are pinned as well, so changing one in the interface header must be
// matched here.
TEST(MFPCryptoParams, AddressBlocksAreThePlatformsOwn) {
  EXPECT_EQ(sizeof(sockaddr_in), 16u);
  EXPECT_EQ(sizeof(sockaddr_in6), 28u);
  EXPECT_EQ(AF_INET6, 10);
  EXPECT_EQ(MFP_DEFAULT_SILENCE_TIMEOUT, 120000);
  EXPECT_EQ(MFP_DEFAULT_IDLE_TIMEOUT, 300000);
  EXPECT_EQ(MFP_DEFAULT_FLOW_LINGER, 45000);
  EXPECT_EQ(MFP_DEFAULT_CLOSING_TIMEOUT, 90000);
  EXPECT_EQ(MFP_DEFAULT_SESSION_KEEPALIVE, 0);
  EXPECT_EQ(MFP_DEFAULT_SOCKET_KEEPALIVE, 0);
}

// Gives each test its own callback object and checks after it that every handle was given back. A
// test that makes a certificate or key must therefore dispose of it, and an ASSERT that leaves a
// test early can bring further failures from TearDown.
class MFPTestCallbackTest : public ::testing::Test {
 protected:
  // Goes through the static entry with the object as context, the way an engine would, so counting
  // and forced failures take part.
  int Call(uint32_t aSelector, void* aParams) { return ovMFPTestCallback::Dispatch(aSelector, aParams, cb.Context()); }
  // The caller owns the handle and must pass it to Dispose. If the call fails, the expectation is
  // recorded and null comes back.
  MFP_cert_h Cert(const std::string& aBytes) {
    MFP_certFromData_params p = {aBytes.data(), aBytes.size(), nullptr};
    EXPECT_EQ(Call(MFP_selector_certFromData, &p), MFP_callback_noErr);
    return p.outCert;
  }
  void Dispose(MFP_cert_h aCert) {
    MFP_disposeCert_params p = {aCert};
    EXPECT_EQ(Call(MFP_selector_disposeCert, &p), MFP_callback_noErr);
  }
  void DisposeKey(MFP_session_key_h aKey) {
    MFP_disposeSessionKey_params p = {aKey};
    EXPECT_EQ(Call(MFP_selector_disposeSessionKey, &p), MFP_callback_noErr);
  }
  // Both counters follow handles, so a forgotten copy of a certificate is noticed even though it
  // shares its object.
  void TearDown() override {
    EXPECT_EQ(cb.LiveCertificates(), 0);
    EXPECT_EQ(cb.LiveKeys(), 0);
  }
  // The ordering, signature and own-certificate tests depend on these bytes: the identity is
  // "bob", and "bob/1" sorts between "alice/2" and "zed".
  ovMFPTestCallback cb{"bob/1"};
};

TEST_F(MFPTestCallbackTest, RefusesMissingBlocksContextsAndSelectors) {
  MFP_size_params size = {};
  EXPECT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_symmetricBlockSize, nullptr, cb.Context()), MFP_callback_paramErr);
  EXPECT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_symmetricBlockSize, &size, nullptr), MFP_callback_paramErr);
  // 1000 and 1023 are the neighbours of the valid range, 1001 to 1022.
  EXPECT_EQ(Call(1000, &size), MFP_callback_selectorErr);
  EXPECT_EQ(Call(1023, &size), MFP_callback_selectorErr);
  cb.FailSelector(MFP_selector_symmetricBlockSize);
  EXPECT_EQ(Call(MFP_selector_symmetricBlockSize, &size), MFP_callback_failErr);
  // Only the forced failure was counted: the two calls with a null argument returned before the
  // counter.
  EXPECT_EQ(cb.Calls(MFP_selector_symmetricBlockSize), 1);
}

// Every selector that takes a required input answers MFP_callback_paramErr
// when it is null.
TEST_F(MFPTestCallbackTest, NullInputsAreParameterErrors) {
  // Left unset, because each call that gets it is refused before reading it.
  uint8_t buf[64];
  MFP_newInitiatorKeyPart_params p1001 = {};
  // The certificate is real, so that the null key part alone causes the refusal; it is disposed of
  // at the end.
  MFP_newResponderKeyPart_params p1002 = {Cert("x"), nullptr, 0, nullptr, nullptr, 0};
  // Here the key part is present and the session key is missing.
  MFP_combineKeyParts_params p1003 = {nullptr, buf, 4, nullptr};
  MFP_certFromData_params p1004 = {};
  MFP_disposeCert_params p1005 = {};
  MFP_signData_params p1008 = {};
  // The 7 in outValid is a marker that neither answer could produce, so a write on the failing
  // path would show.
  MFP_verifyDataSignature_params p1009 = {buf, 4, nullptr, 0, nullptr, 7};
  MFP_certTrust_params p1010 = {};
  MFP_disposeSessionKey_params p1012 = {};
  MFP_symmetricCrypt_params p1013 = {nullptr, buf, 16, buf, 16};
  MFP_symmetricCrypt_params p1014 = {nullptr, buf, 16, buf, 16};
  MFP_compareCertToMyCert_params p1017 = {};
  MFP_copyCert_params p1018 = {};
  // The first certificate is valid, which makes the second one's check the one that answers.
  MFP_compareCertsForSessionOverride_params p1019 = {p1002.inCert, nullptr, 0};
  MFP_certIdentityBlock_params p1020 = {};
  MFP_pseudoRandomBytes_params p1021 = {nullptr, 4};
  MFP_hash_params p1022 = {};
  // The numbers left out, 1006, 1007, 1011, 1015 and 1016, have no required input: they only fill
  // in results, and a null output area there is a request to allocate.
  struct Case {
    uint32_t selector;
    void* params;
  } cases[] = {{1001, &p1001}, {1002, &p1002}, {1003, &p1003}, {1004, &p1004}, {1005, &p1005}, {1008, &p1008},
               {1009, &p1009}, {1010, &p1010}, {1012, &p1012}, {1013, &p1013}, {1014, &p1014}, {1017, &p1017},
               {1018, &p1018}, {1019, &p1019}, {1020, &p1020}, {1021, &p1021}, {1022, &p1022}};
  for (const Case& c : cases) EXPECT_EQ(Call(c.selector, c.params), MFP_callback_paramErr) << c.selector;
  EXPECT_EQ(p1009.outValid, 7) << "nothing written on failure";
  Dispose(p1002.inCert);
}

// One callback object plays both ends. The initiator makes a part and an incomplete key, the
// responder answers with its own part and a complete key, and combining brings the first key to
// the same material.
TEST_F(MFPTestCallbackTest, KeyPartsMakeTheSameKeyOnBothSides) {
  MFP_cert_h peer = Cert("alice");
  // The fields are certificate, session key, area and length: a null area of length 0 asks the
  // callback to allocate.
  MFP_newInitiatorKeyPart_params init = {peer, nullptr, nullptr, 0};
  ASSERT_EQ(Call(MFP_selector_newInitiatorKeyPart, &init), MFP_callback_noErr);
  ASSERT_NE(init.outKeyPart, nullptr) << "allocated for a null area";
  EXPECT_EQ(init.outKeyPartLength, ovMFPTestCallback::kKeyPartSize);
  EXPECT_FALSE(ovMFPTestCallback::KeyComplete(init.outSessionKey));

  uint8_t responderPart[16];
  // This time the area is the caller's, exactly as long as a key part, so the pointer must come
  // back unchanged.
  MFP_newResponderKeyPart_params resp = {peer, init.outKeyPart, init.outKeyPartLength, nullptr, responderPart, 16};
  ASSERT_EQ(Call(MFP_selector_newResponderKeyPart, &resp), MFP_callback_noErr);
  EXPECT_EQ(resp.outKeyPart, responderPart) << "the caller's buffer";
  EXPECT_EQ(resp.outKeyPartLength, 16u);
  EXPECT_TRUE(ovMFPTestCallback::KeyComplete(resp.outSessionKey));

  // The certificate may be null here, since this selector checks only the key and the part.
  MFP_combineKeyParts_params combine = {nullptr, responderPart, 16, init.outSessionKey};
  ASSERT_EQ(Call(MFP_selector_combineKeyParts, &combine), MFP_callback_noErr);
  EXPECT_TRUE(ovMFPTestCallback::KeyComplete(init.outSessionKey));
  // Both hold 32 bytes, the initiator's 16 followed by the responder's 16.
  EXPECT_EQ(ovMFPTestCallback::KeyMaterial(init.outSessionKey), ovMFPTestCallback::KeyMaterial(resp.outSessionKey));
  EXPECT_EQ(Call(MFP_selector_combineKeyParts, &combine), MFP_callback_failErr) << "combined once";

  // One byte less than a key part, the largest size that is refused.
  uint8_t small[15];
  MFP_newResponderKeyPart_params tooSmall = {peer, init.outKeyPart, 16, nullptr, small, sizeof small};
  EXPECT_EQ(Call(MFP_selector_newResponderKeyPart, &tooSmall), MFP_callback_paramErr);
  // No key was made for the refused call, so there is none to dispose of.
  EXPECT_EQ(tooSmall.outSessionKey, nullptr);

  // The area came from malloc and belongs to the caller; disposing of the key does not release it.
  free(init.outKeyPart);
  DisposeKey(init.outSessionKey);
  DisposeKey(resp.outSessionKey);
  MFP_defaultSessionKey_params def = {};
  ASSERT_EQ(Call(MFP_selector_defaultSessionKey, &def), MFP_callback_noErr);
  EXPECT_EQ(ovMFPTestCallback::KeyMaterial(def.outSessionKey), "default");
  DisposeKey(def.outSessionKey);
  Dispose(peer);
}

TEST_F(MFPTestCallbackTest, CertificatesAreByteStrings) {
  // The pointer is valid and only the length is zero, which gives a failure and not a parameter
  // error.
  MFP_certFromData_params empty = {"", 0, nullptr};
  EXPECT_EQ(Call(MFP_selector_certFromData, &empty), MFP_callback_failErr);
  // alice and alice2 hold equal bytes in separate objects, which lets the checks below tell
  // comparison by content from comparison by handle.
  MFP_cert_h alice = Cert("alice/2"), alice2 = Cert("alice/2"), bob = Cert("bob/1"), zed = Cert("zed");

  MFP_copyCert_params copy = {alice, nullptr};
  ASSERT_EQ(Call(MFP_selector_copyCert, &copy), MFP_callback_noErr);
  EXPECT_EQ(copy.outCert, alice) << "a new reference to the same certificate";
  // Takes the shared count from 2 to 1, so the original handle must still be readable afterwards.
  Dispose(copy.outCert);
  EXPECT_EQ(ovMFPTestCallback::CertificateBytes(alice), "alice/2") << "still held by the first reference";

  struct Order {
    MFP_cert_h cert;
    intptr_t order;
  } orders[] = {{alice, -1}, {bob, 0}, {zed, 1}};
  for (const Order& o : orders) {
    // 99 is no possible answer, so a result that was never written cannot pass. The tables below
    // use it the same way.
    MFP_compareCertToMyCert_params p = {o.cert, 99};
    ASSERT_EQ(Call(MFP_selector_compareCertToMyCert, &p), MFP_callback_noErr);
    EXPECT_EQ(p.outOrder, o.order) << ovMFPTestCallback::CertificateBytes(o.cert);
  }
  // Whole encodings are compared: two objects with the same bytes do not differ, nor does a handle
  // compared with itself.
  struct Override {
    MFP_cert_h a, b;
    intptr_t differ;
  } overrides[] = {{alice, alice2, 0}, {alice, bob, 1}, {alice, alice, 0}};
  for (const Override& o : overrides) {
    MFP_compareCertsForSessionOverride_params p = {o.a, o.b, 99};
    ASSERT_EQ(Call(MFP_selector_compareCertsForSessionOverride, &p), MFP_callback_noErr);
    EXPECT_EQ(p.outDiffer, o.differ);
  }

  // The area is allocated and its length set to 5; the text has no terminating zero, hence the
  // string built from pointer and length.
  MFP_certIdentityBlock_params id = {alice, nullptr, 0};
  ASSERT_EQ(Call(MFP_selector_certIdentityBlock, &id), MFP_callback_noErr);
  EXPECT_EQ(std::string(static_cast<char*>(id.ioData), id.ioDataLength), "alice");
  free(id.ioData);
  // One byte too few for the five letters of "alice".
  char four[4];
  MFP_certIdentityBlock_params tooSmall = {alice, four, sizeof four};
  EXPECT_EQ(Call(MFP_selector_certIdentityBlock, &tooSmall), MFP_callback_paramErr);
  EXPECT_EQ(tooSmall.ioDataLength, 4u) << "nothing written";

  cb.Trust("alice");
  // Both "alice/2" certificates are trusted through their identity. The own identity "bob" is not
  // in the list and gets no exception.
  struct Trust {
    MFP_cert_h cert;
    intptr_t trusted;
  } trusts[] = {{alice, 1}, {alice2, 1}, {bob, 0}, {zed, 0}};
  for (const Trust& t : trusts) {
    MFP_certTrust_params p = {t.cert, 99};
    ASSERT_EQ(Call(MFP_selector_certTrust, &p), MFP_callback_noErr);
    EXPECT_EQ(p.outTrusted, t.trusted) << ovMFPTestCallback::CertificateBytes(t.cert);
  }

  uint8_t buffer[MFP_CERT_BUFFER];
  MFP_myCertAsData_params mine = {buffer, sizeof buffer};
  ASSERT_EQ(Call(MFP_selector_myCertAsData, &mine), MFP_callback_noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), mine.ioDataLength), "bob/1");
  // "bob/1" takes five bytes, so a stated capacity of 4 is refused although the buffer itself is
  // larger.
  MFP_myCertAsData_params short_ = {buffer, 4};
  EXPECT_EQ(Call(MFP_selector_myCertAsData, &short_), MFP_callback_paramErr);
  MFP_myCertCopy_params myCopy = {};
  ASSERT_EQ(Call(MFP_selector_myCertCopy, &myCopy), MFP_callback_noErr);
  EXPECT_EQ(ovMFPTestCallback::CertificateBytes(myCopy.outCert), "bob/1");
  // The copy made at the start is already given back, which leaves these five handles for
  // TearDown's count to reach zero.
  for (MFP_cert_h c : {alice, alice2, bob, zed, myCopy.outCert}) Dispose(c);
}

TEST_F(MFPTestCallbackTest, SignaturesVerifyOnlyWithTheSignersCertificate) {
  MFP_size_params size = {};
  ASSERT_EQ(Call(MFP_selector_dataSignatureSize, &size), MFP_callback_noErr);
  EXPECT_EQ(size.outSize, 20u);
  const char data[] = "signed part";
  // The length leaves out the literal's terminating zero. The null area makes the callback
  // allocate the 20 bytes freed at the end.
  MFP_signData_params sign = {data, sizeof data - 1, nullptr, 0};
  ASSERT_EQ(Call(MFP_selector_signData, &sign), MFP_callback_noErr);
  ASSERT_EQ(sign.ioSignatureLength, size.outSize);
  uint8_t nineteen[19];
  MFP_signData_params tooSmall = {data, sizeof data - 1, nineteen, sizeof nineteen};
  EXPECT_EQ(Call(MFP_selector_signData, &tooSmall), MFP_callback_paramErr);

  // The signer's bytes equal the own certificate, so verification recomputes the same digest.
  // "bob/2" has the same identity but other bytes, and the signature covers all of them.
  MFP_cert_h signer = Cert("bob/1"), other = Cert("bob/2");
  // Same length as the signed text with only the last letter changed, so the difference must come
  // from the content.
  std::string tampered = "signed parT";
  struct Case {
    const char* name;
    const void* data;
    size_t length;
    MFP_cert_h cert;
    // Passing 19 offers a correct but shortened signature; it must be refused because the lengths
    // differ, not accepted as a matching prefix.
    size_t signatureLength;
    intptr_t valid;
  } cases[] = {
      {"the signer", data, sizeof data - 1, signer, 20, 1},
      {"another certificate of the same peer", data, sizeof data - 1, other, 20, 0},
      {"changed data", tampered.data(), tampered.size(), signer, 20, 0},
      {"a cut signature", data, sizeof data - 1, signer, 19, 0},
  };
  for (const Case& c : cases) {
    MFP_verifyDataSignature_params p = {c.data, c.length, sign.ioSignature, c.signatureLength, c.cert, 99};
    // The call itself succeeds for a bad signature too; only outValid carries the verdict.
    ASSERT_EQ(Call(MFP_selector_verifyDataSignature, &p), MFP_callback_noErr) << c.name;
    EXPECT_EQ(p.outValid, c.valid) << c.name;
  }
  free(sign.ioSignature);
  Dispose(signer);
  Dispose(other);
}

TEST_F(MFPTestCallbackTest, IdentityCipherHashAndRandomBytes) {
  MFP_defaultSessionKey_params key = {};
  ASSERT_EQ(Call(MFP_selector_defaultSessionKey, &key), MFP_callback_noErr);
  MFP_size_params block = {};
  ASSERT_EQ(Call(MFP_selector_symmetricBlockSize, &block), MFP_callback_noErr);
  EXPECT_EQ(block.outSize, 16u);
  std::vector<uint8_t> plain(32);
  // Gives 32 distinct values, from 0 to 217, so shifted or repeated bytes would show in the
  // comparison.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
  struct Case {
    uint32_t selector;
    // length is the input's size and capacity the room for the output. 32 into 31 fails on
    // capacity; 17 into 64 has room but is no multiple of the 16-byte block.
    size_t length, capacity;
    int result;
  } cases[] = {
      {MFP_selector_symmetricEncrypt, 32, 64, MFP_callback_noErr},
      {MFP_selector_symmetricDecrypt, 16, 16, MFP_callback_noErr},
      {MFP_selector_symmetricEncrypt, 32, 31, MFP_callback_paramErr},
      {MFP_selector_symmetricDecrypt, 17, 64, MFP_callback_failErr},
  };
  for (const Case& c : cases) {
    // Exactly as large as the capacity stated to the callback, so the 16 into 16 case fills it
    // completely.
    std::vector<uint8_t> out(c.capacity, 0);
    MFP_symmetricCrypt_params p = {key.outSessionKey, plain.data(), c.length, out.data(), c.capacity};
    ASSERT_EQ(Call(c.selector, &p), c.result) << c.selector << " " << c.length;
    if (c.result == MFP_callback_noErr) {
      EXPECT_EQ(p.ioDataLength, c.length);
      EXPECT_EQ(0, memcmp(out.data(), plain.data(), c.length));
    }
  }
  cb.SetBlockSize(1);
  // With a block size of 1 the 17 bytes that failed above are accepted. Input and output are the
  // same buffer here.
  MFP_symmetricCrypt_params odd = {key.outSessionKey, plain.data(), 17, plain.data(), 32};
  EXPECT_EQ(Call(MFP_selector_symmetricEncrypt, &odd), MFP_callback_noErr) << "in place, any length";
  DisposeKey(key.outSessionKey);

  uint8_t d1[20], d2[20];
  // The empty input still needs a pointer that is not null, which "" provides.
  MFP_hash_params h1 = {"", 0, d1}, h2 = {"a", 1, d2};
  ASSERT_EQ(Call(MFP_selector_hash, &h1), MFP_callback_noErr);
  ASSERT_EQ(Call(MFP_selector_hash, &h2), MFP_callback_noErr);
  EXPECT_NE(0, memcmp(d1, d2, 20));
  // A null digest makes the callback allocate one; the result must not depend on who supplied the
  // memory.
  MFP_hash_params h3 = {"a", 1, nullptr};
  ASSERT_EQ(Call(MFP_selector_hash, &h3), MFP_callback_noErr);
  ASSERT_NE(h3.ioDigest, nullptr);
  EXPECT_EQ(0, memcmp(h3.ioDigest, d2, 20)) << "the same input, the same digest";
  free(h3.ioDigest);

  uint8_t r1[16] = {}, r2[16] = {};
  MFP_pseudoRandomBytes_params p1 = {r1, 16}, p2 = {r2, 16};
  ASSERT_EQ(Call(MFP_selector_pseudoRandomBytes, &p1), MFP_callback_noErr);
  ASSERT_EQ(Call(MFP_selector_pseudoRandomBytes, &p2), MFP_callback_noErr);
  // The second request continues the sequence of the first, so equal results would mean the
  // generator did not advance.
  EXPECT_NE(0, memcmp(r1, r2, 16));
  // The same seed gives the same bytes (tests replay what they saw).
  ovMFPTestCallback again("bob/1");
  uint8_t r3[16];
  MFP_pseudoRandomBytes_params p3 = {r3, 16};
  ASSERT_EQ(ovMFPTestCallback::Dispatch(MFP_selector_pseudoRandomBytes, &p3, again.Context()), MFP_callback_noErr);
  // Both objects use the default seed, and these are the first bytes drawn from each: nothing
  // earlier in this test takes random bytes. A key part made before r1 would shift the sequence
  // and break the match.
  EXPECT_EQ(0, memcmp(r1, r3, 16));
}

}  // namespace
