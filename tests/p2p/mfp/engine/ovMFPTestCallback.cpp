/*
 * Answers crypto requests with plain byte-string operations, so that a test can predict and
 * compare the results. Dispatch is the static entry: it checks its arguments, counts the call,
 * applies a forced failure and hands over to Run, which casts the parameter block to the
 * selector's type. Certificates and keys leave as pointers to heap objects and come back through
 * the two dispose selectors, while atomic counters follow the handles outstanding. Key parts,
 * signatures, certificate bytes and identity blocks go out through PutArea. One mutex guards the
 * random generator and the trust list; the own certificate is fixed at construction and read
 * without it.
 */
#include "ovMFPTestCallback.h"

#include <cstdlib>
#include <cstring>

namespace {

// What a certificate handle points to. Copies share one object, so it is deleted only when the
// last reference is disposed of.
struct TestCert {
  std::string bytes;
  std::atomic<int> references{1};
};

// What a session key handle points to. It has no reference count: one dispose deletes it. An
// initiator's key stays incomplete until the responder's part is appended.
struct TestKey {
  std::string material;
  bool complete;
};

// Without a '/' find gives npos and the whole string is the identity: "alice/2" gives "alice", and
// "zed" stays "zed".
std::string Identity(const std::string& aCertificate) { return aCertificate.substr(0, aCertificate.find('/')); }

// The rule on output areas: allocate the needed size when the pointer is
// null, else the caller's capacity must hold it.
int PutArea(void*& aPointer, size_t& aLength, const std::string& aBytes) {
  // With a null pointer the incoming length is ignored. The receiver owns the new area and
  // releases it with free().
  if (!aPointer) {
    // malloc(0) may return null, which would look like exhausted memory, so an empty result still
    // asks for one byte.
    void* area = malloc(aBytes.size() ? aBytes.size() : 1);
    if (!area) return MFP_callback_memErr;
    aPointer = area;
  } else if (aLength < aBytes.size()) {
    // Pointer and length stay as they were, so a refused caller still sees its own capacity.
    return MFP_callback_paramErr;
  }
  if (!aBytes.empty()) memcpy(aPointer, aBytes.data(), aBytes.size());
  // The length turns from the capacity into the count of bytes written.
  aLength = aBytes.size();
  return MFP_callback_noErr;
}

// Byte order of certificate encodings: unsigned bytes over the common
// length, the shorter one first on equal prefixes.
int Order(const std::string& aFirst, const std::string& aSecond) {
  // "alice/2" against "bob/1" is decided at the first byte and gives -1; "bob" against "bob/1"
  // agrees over three bytes and gives -1 by length.
  size_t common = aFirst.size() < aSecond.size() ? aFirst.size() : aSecond.size();
  int c = common ? memcmp(aFirst.data(), aSecond.data(), common) : 0;
  if (c == 0) c = aFirst.size() < aSecond.size() ? -1 : aFirst.size() > aSecond.size() ? 1 : 0;
  // memcmp promises only a sign, so the result is brought to -1, 0 or 1, which callers compare
  // exactly.
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A zero length never touches the pointer, so null with length 0 gives an empty string.
std::string Bytes(const void* aData, size_t aLength) {
  return aLength ? std::string(static_cast<const char*>(aData), aLength) : std::string();
}

}  // namespace

// The seed fixes the whole random sequence: two objects with the same seed hand out the same bytes
// if asked for the same lengths in the same order.
ovMFPTestCallback::ovMFPTestCallback(std::string aCertificate, uint32_t aSeed)
    : mCertificate(std::move(aCertificate)) {
  ovMutexLock lock(mLock);
  mRandom.seed(aSeed);
}

ovMFPTestCallback::~ovMFPTestCallback() = default;

void ovMFPTestCallback::Trust(const std::string& aIdentity) {
  ovMutexLock lock(mLock);
  mTrusted.insert(aIdentity);
}

// The range check keeps the index inside mCalls; a selector outside it has a count of 0.
int ovMFPTestCallback::Calls(uint32_t aSelector) const {
  if (aSelector < MFP_SELECTOR_FIRST || aSelector > MFP_SELECTOR_LAST) return 0;
  return mCalls[aSelector - MFP_SELECTOR_FIRST].load();
}

std::string ovMFPTestCallback::KeyMaterial(MFP_session_key_h aKey) {
  return aKey ? static_cast<TestKey*>(aKey)->material : std::string();
}

bool ovMFPTestCallback::KeyComplete(MFP_session_key_h aKey) {
  return aKey && static_cast<TestKey*>(aKey)->complete;
}

std::string ovMFPTestCallback::CertificateBytes(MFP_cert_h aCert) {
  return aCert ? static_cast<TestCert*>(aCert)->bytes : std::string();
}

void ovMFPTestCallback::Digest(const void* aData, size_t aLength, uint8_t aOut[MFP_DIGEST_SIZE]) {
  // Three FNV-1a lanes, each started and salted differently, mixed at the
  // end: spreads every input byte over all 20 output bytes.
  uint64_t lanes[3] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull, 0x9e3779b97f4a7c15ull};
  const auto* in = static_cast<const uint8_t*>(aData);
  // Adding the lane number to the byte before the xor feeds each lane a different stream, besides
  // its different start.
  for (size_t i = 0; i < aLength; ++i)
    for (int l = 0; l < 3; ++l) lanes[l] = (lanes[l] ^ uint8_t(in[i] + l)) * 0x100000001b3ull;
  uint8_t out[24];
  for (int l = 0; l < 3; ++l) {
    // The length goes into the final mixing too, so an empty input, which skips the loop above,
    // still gets a defined digest.
    uint64_t z = lanes[l] + uint64_t(aLength) * 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // Shifting out the low byte first makes the digest independent of the machine's byte order.
    for (int b = 0; b < 8; ++b) out[l * 8 + b] = uint8_t(z >> (8 * b));
  }
  // The three lanes give 24 bytes, of which the first 20 are kept.
  memcpy(aOut, out, MFP_DIGEST_SIZE);
}

MFP_cert_h ovMFPTestCallback::NewCert(const std::string& aBytes) {
  // Counts handles, not objects: copyCert raises the same counter without a new TestCert.
  ++mLiveCerts;
  return new TestCert{aBytes};
}

MFP_session_key_h ovMFPTestCallback::NewKey(const std::string& aMaterial, bool aComplete) {
  ++mLiveKeys;
  return new TestKey{aMaterial, aComplete};
}

// Takes mLock itself and holds it for the whole request, so concurrent callers get unbroken runs
// of the sequence. Each byte is the low 8 bits of one generator step.
void ovMFPTestCallback::Random(void* aOut, size_t aLength) {
  ovMutexLock lock(mLock);
  auto* out = static_cast<uint8_t*>(aOut);
  for (size_t i = 0; i < aLength; ++i) out[i] = uint8_t(mRandom());
}

std::string ovMFPTestCallback::Sign(const std::string& aCertificate, const void* aData, size_t aLength) const {
  // The zero byte marks where the certificate ends, so that "ab" with "c" and "a" with "bc" are
  // not digested as the same text.
  std::string signed_ = aCertificate + '\0' + Bytes(aData, aLength);
  uint8_t digest[MFP_DIGEST_SIZE];
  Digest(signed_.data(), signed_.size(), digest);
  return Bytes(digest, sizeof digest);
}

int ovMFPTestCallback::Dispatch(uint32_t aSelector, void* aParams, void* aContext) {
  if (!aParams || !aContext) return MFP_callback_paramErr;
  if (aSelector < MFP_SELECTOR_FIRST || aSelector > MFP_SELECTOR_LAST) return MFP_callback_selectorErr;
  auto* self = static_cast<ovMFPTestCallback*>(aContext);
  // Counted before the forced failure, so a failing selector still shows up in Calls; null
  // arguments and unknown selectors return earlier and do not.
  ++self->mCalls[aSelector - MFP_SELECTOR_FIRST];
  // The default of 0 lies below the selector range and so matches nothing.
  if (self->mFailing.load() == aSelector) return MFP_callback_failErr;
  return self->Run(aSelector, aParams);
}

int ovMFPTestCallback::Run(uint32_t aSelector, void* aParams) {
  switch (aSelector) {
    case MFP_selector_newInitiatorKeyPart: {
      auto* p = static_cast<MFP_newInitiatorKeyPart_params*>(aParams);
      if (!p->inCert) return MFP_callback_paramErr;
      std::string part(kKeyPartSize, '\0');
      Random(part.data(), part.size());
      void* area = p->outKeyPart;
      // The key is made only after the part has been delivered, so a buffer that is too small
      // leaves no key behind to dispose of. The random bytes are used up either way.
      int rv = PutArea(area, p->outKeyPartLength, part);
      if (rv != MFP_callback_noErr) return rv;
      p->outKeyPart = area;
      p->outSessionKey = NewKey(part, false);
      return MFP_callback_noErr;
    }
    case MFP_selector_newResponderKeyPart: {
      auto* p = static_cast<MFP_newResponderKeyPart_params*>(aParams);
      if (!p->inCert || !p->inKeyPart) return MFP_callback_paramErr;
      std::string part(kKeyPartSize, '\0');
      Random(part.data(), part.size());
      void* area = p->outKeyPart;
      int rv = PutArea(area, p->outKeyPartLength, part);
      if (rv != MFP_callback_noErr) return rv;
      p->outKeyPart = area;
      // Initiator's part first, then the responder's: the order combineKeyParts produces on the
      // other side. The responder has both parts at once, so its key starts complete.
      p->outSessionKey = NewKey(Bytes(p->inKeyPart, p->inKeyPartLength) + part, true);
      return MFP_callback_noErr;
    }
    case MFP_selector_combineKeyParts: {
      auto* p = static_cast<MFP_combineKeyParts_params*>(aParams);
      if (!p->ioSessionKey || !p->inKeyPart) return MFP_callback_paramErr;
      auto* key = static_cast<TestKey*>(p->ioSessionKey);
      // A second combine would append the part again and make the two ends differ.
      if (key->complete) return MFP_callback_failErr;
      key->material += Bytes(p->inKeyPart, p->inKeyPartLength);
      key->complete = true;
      return MFP_callback_noErr;
    }
    case MFP_selector_certFromData: {
      auto* p = static_cast<MFP_certFromData_params*>(aParams);
      if (!p->inData) return MFP_callback_paramErr;
      // A null pointer is a parameter error, but empty data is a failure: a certificate has at
      // least one byte.
      if (!p->inDataLength) return MFP_callback_failErr;
      p->outCert = NewCert(Bytes(p->inData, p->inDataLength));
      return MFP_callback_noErr;
    }
    case MFP_selector_disposeCert: {
      auto* p = static_cast<MFP_disposeCert_params*>(aParams);
      if (!p->inCert) return MFP_callback_paramErr;
      auto* cert = static_cast<TestCert*>(p->inCert);
      --mLiveCerts;
      // The decrement is atomic, so only one of several threads giving back references sees zero
      // and deletes.
      if (--cert->references == 0) delete cert;
      return MFP_callback_noErr;
    }
    case MFP_selector_myCertCopy: {
      static_cast<MFP_myCertCopy_params*>(aParams)->outCert = NewCert(mCertificate);
      return MFP_callback_noErr;
    }
    case MFP_selector_myCertAsData: {
      auto* p = static_cast<MFP_myCertAsData_params*>(aParams);
      return PutArea(p->ioData, p->ioDataLength, mCertificate);
    }
    case MFP_selector_signData: {
      auto* p = static_cast<MFP_signData_params*>(aParams);
      if (!p->inData) return MFP_callback_paramErr;
      return PutArea(p->ioSignature, p->ioSignatureLength, Sign(mCertificate, p->inData, p->inDataLength));
    }
    case MFP_selector_verifyDataSignature: {
      auto* p = static_cast<MFP_verifyDataSignature_params*>(aParams);
      if (!p->inData || !p->inSignature || !p->inCert) return MFP_callback_paramErr;
      // There is no separate signing key: the signature is computed again from the certificate's
      // bytes and compared. A mismatch is still a successful call, with outValid 0.
      std::string expected = Sign(CertificateBytes(p->inCert), p->inData, p->inDataLength);
      p->outValid = Bytes(p->inSignature, p->inSignatureLength) == expected;
      return MFP_callback_noErr;
    }
    case MFP_selector_certTrust: {
      auto* p = static_cast<MFP_certTrust_params*>(aParams);
      if (!p->inCert) return MFP_callback_paramErr;
      ovMutexLock lock(mLock);
      // Trust goes by identity, so trusting "alice" covers "alice/1" and "alice/2" alike.
      p->outTrusted = mTrusted.count(Identity(CertificateBytes(p->inCert))) != 0;
      return MFP_callback_noErr;
    }
    case MFP_selector_defaultSessionKey: {
      static_cast<MFP_defaultSessionKey_params*>(aParams)->outSessionKey = NewKey("default", true);
      return MFP_callback_noErr;
    }
    case MFP_selector_disposeSessionKey: {
      auto* p = static_cast<MFP_disposeSessionKey_params*>(aParams);
      if (!p->inSessionKey) return MFP_callback_paramErr;
      --mLiveKeys;
      delete static_cast<TestKey*>(p->inSessionKey);
      return MFP_callback_noErr;
    }
    case MFP_selector_symmetricEncrypt:
    case MFP_selector_symmetricDecrypt: {
      auto* p = static_cast<MFP_symmetricCrypt_params*>(aParams);
      // ioDataLength is the output's capacity on entry and the number of bytes written on return.
      if (!p->inSessionKey || !p->inData || !p->ioData || p->ioDataLength < p->inDataLength)
        return MFP_callback_paramErr;
      // A block cipher takes whole blocks only.
      size_t block = mBlockSize.load();
      // Testing for more than 1 first also keeps a block size of 0 out of the division. With 16, a
      // length of 17 fails and 32 passes.
      if (block > 1 && p->inDataLength % block) return MFP_callback_failErr;
      // Input and output may be the same buffer, which memmove allows and memcpy does not.
      if (p->inDataLength) memmove(p->ioData, p->inData, p->inDataLength);
      p->ioDataLength = p->inDataLength;
      return MFP_callback_noErr;
    }
    case MFP_selector_symmetricBlockSize:
      static_cast<MFP_size_params*>(aParams)->outSize = mBlockSize.load();
      return MFP_callback_noErr;
    case MFP_selector_dataSignatureSize:
      static_cast<MFP_size_params*>(aParams)->outSize = MFP_DIGEST_SIZE;
      return MFP_callback_noErr;
    case MFP_selector_compareCertToMyCert: {
      auto* p = static_cast<MFP_compareCertToMyCert_params*>(aParams);
      if (!p->inCert) return MFP_callback_paramErr;
      // Gives the place of the peer's certificate relative to the own one: "alice/2" seen by
      // "bob/1" is -1.
      p->outOrder = Order(CertificateBytes(p->inCert), mCertificate);
      return MFP_callback_noErr;
    }
    case MFP_selector_copyCert: {
      auto* p = static_cast<MFP_copyCert_params*>(aParams);
      if (!p->inCert) return MFP_callback_paramErr;
      // The copy is the same pointer with one more reference, so each copy needs its own
      // disposeCert.
      ++static_cast<TestCert*>(p->inCert)->references;
      ++mLiveCerts;
      p->outCert = p->inCert;
      return MFP_callback_noErr;
    }
    case MFP_selector_compareCertsForSessionOverride: {
      auto* p = static_cast<MFP_compareCertsForSessionOverride_params*>(aParams);
      if (!p->inCert1 || !p->inCert2) return MFP_callback_paramErr;
      p->outDiffer = CertificateBytes(p->inCert1) != CertificateBytes(p->inCert2);
      return MFP_callback_noErr;
    }
    case MFP_selector_certIdentityBlock: {
      auto* p = static_cast<MFP_certIdentityBlock_params*>(aParams);
      if (!p->inCert) return MFP_callback_paramErr;
      return PutArea(p->ioData, p->ioDataLength, Identity(CertificateBytes(p->inCert)));
    }
    case MFP_selector_pseudoRandomBytes: {
      auto* p = static_cast<MFP_pseudoRandomBytes_params*>(aParams);
      if (!p->ioBuffer) return MFP_callback_paramErr;
      Random(p->ioBuffer, p->inBufferLength);
      return MFP_callback_noErr;
    }
    case MFP_selector_hash: {
      auto* p = static_cast<MFP_hash_params*>(aParams);
      if (!p->inData) return MFP_callback_paramErr;
      uint8_t digest[MFP_DIGEST_SIZE];
      Digest(p->inData, p->inDataLength, digest);
      // The block has no length field for the digest: a buffer passed in must hold MFP_DIGEST_SIZE
      // bytes, and null asks for an area the receiver frees.
      if (!p->ioDigest && !(p->ioDigest = malloc(MFP_DIGEST_SIZE))) return MFP_callback_memErr;
      memcpy(p->ioDigest, digest, MFP_DIGEST_SIZE);
      return MFP_callback_noErr;
    }
    default:
      // 1006 is answered above; nothing else is in range.
      return MFP_callback_selectorErr;
  }
}
