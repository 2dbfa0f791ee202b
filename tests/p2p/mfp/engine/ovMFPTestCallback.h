// A crypto callback for engine tests, fuzz targets and benchmarks: an
// identity cipher, certificates that are plain byte strings ("name" or
// "name/anything": the identity block is the part before the first '/'),
// a keyed digest as signature, and a trust list of identities. Session
// keys record the key parts that made them, so both ends of a keying can
// be compared. Not cryptography: nothing here protects anything.
//
// Thread-safe: Dispatch may run on any thread at once (the engine calls it
// from its clock, network and maintenance threads and from callers).
// Handles it returns stay valid until given back (disposeCert,
// disposeSessionKey); the object must outlive every engine instance that
// uses it.
#ifndef OV_TESTS_P2P_MFP_ENGINE_OVMFPTESTCALLBACK_H_
#define OV_TESTS_P2P_MFP_ENGINE_OVMFPTESTCALLBACK_H_

#include <atomic>
#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "core/src/ovLocks.h"
#include "ovMFPEngine.h"

class ovMFPTestCallback {
 public:
  static constexpr size_t kKeyPartSize = 16;

  // aCertificate: the own certificate's bytes; aSeed: the random bytes'.
  explicit ovMFPTestCallback(std::string aCertificate, uint32_t aSeed = 1);
  ~ovMFPTestCallback();

  // The function and context to hand MFP_instance_create.
  static int Dispatch(uint32_t aSelector, void* aParams, void* aContext);
  MFP_crypto_callback_h Function() const { return &Dispatch; }
  void* Context() { return this; }

  void Trust(const std::string& aIdentity);
  // The cipher's block size (default 16); 1 pads nothing.
  void SetBlockSize(size_t aSize) { mBlockSize = aSize; }
  // Makes one selector answer MFP_callback_failErr (0: none).
  void FailSelector(uint32_t aSelector) { mFailing = aSelector; }

  // What a session key handle holds: the default key's text, or the
  // initiator's key part followed (once combined) by the responder's.
  static std::string KeyMaterial(MFP_session_key_h aKey);
  static bool KeyComplete(MFP_session_key_h aKey);
  // The bytes behind a certificate handle.
  static std::string CertificateBytes(MFP_cert_h aCert);
  // The digest the hash selector gives and signatures are made of.
  static void Digest(const void* aData, size_t aLength, uint8_t aOut[MFP_DIGEST_SIZE]);

  // Handles given out and not given back.
  int LiveCertificates() const { return mLiveCerts.load(); }
  int LiveKeys() const { return mLiveKeys.load(); }
  int Calls(uint32_t aSelector) const;

 private:
  int Run(uint32_t aSelector, void* aParams);
  MFP_cert_h NewCert(const std::string& aBytes);
  MFP_session_key_h NewKey(const std::string& aMaterial, bool aComplete);
  void Random(void* aOut, size_t aLength);
  std::string Sign(const std::string& aCertificate, const void* aData, size_t aLength) const;

  std::string mCertificate;
  std::atomic<size_t> mBlockSize{16};
  std::atomic<uint32_t> mFailing{0};
  std::atomic<int> mLiveCerts{0};
  std::atomic<int> mLiveKeys{0};
  std::atomic<int> mCalls[MFP_SELECTOR_LAST - MFP_SELECTOR_FIRST + 1] = {};
  mutable ovMutex mLock;
  std::mt19937 mRandom OV_GUARDED_BY(mLock);
  std::set<std::string> mTrusted OV_GUARDED_BY(mLock);
};

#endif  // OV_TESTS_P2P_MFP_ENGINE_OVMFPTESTCALLBACK_H_
