// A session key of the MFP engine: the packet cipher, an HMAC per
// direction, and while it is negotiated both sides' keying messages. The
// default key (AES-128-ECB under the default key setting, no HMAC) is
// complete at once; a negotiated one is made by InitiatorCreate then
// CombineResponse on the initiator, ResponderCreate on the responder.
// Keying messages travel wrapped with the peer's RSA public key in
// PKCS#1 v1.5 blocks (modulus length B, at most B - 11 plaintext bytes
// each).
//
// Both sides insist on 20-byte tags in both directions: a keying message
// without an HMAC chunk, or with a shorter tag, fails. A negotiated key
// also refuses packet numbers it has taken already or that lie below its
// window of recent numbers (after the tag is checked), counting them
// refused like packets with a wrong tag.
//
// Threads: Encrypt and Decrypt may run on any threads, one of each kind
// at a time per key (each kind takes its own lock, so callers need not
// serialise). The creation steps run on one thread before the key is
// shared. Operations return crypto callback result codes.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPSESSIONKEY_H_
#define OV_P2P_MFP_CRYPTO_OVMFPSESSIONKEY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "p2p/mfp/crypto/ovMFPCipher.h"
#include "p2p/mfp/crypto/ovMFPHMAC.h"
#include "p2p/mfp/crypto/ovMFPKeyingProtocol.h"

class ovICertificate;
class ovIRandomGenerator;

class ovMFPSessionKey {
 public:
  static constexpr PRUint8 kTagLength = 20;
  // Packet numbers remembered behind the highest one taken.
  static constexpr PRUint64 kReplayWindow = 1024;

  ovMFPSessionKey() = default;
  ~ovMFPSessionKey();
  ovMFPSessionKey(const ovMFPSessionKey&) = delete;
  ovMFPSessionKey& operator=(const ovMFPSessionKey&) = delete;

  // The default key from the setting; aSetting overrides it (16 bytes).
  static int CreateDefault(ovMFPSessionKey** aKey, const char* aSetting = nullptr);
  // A finished negotiated key made straight from both key parts (AES-128
  // counter mode, 20-byte tags both ways), as a negotiation would leave
  // it with these parts and nonce halves; for
  // benchmarks and fuzzing, which have no certificates to negotiate with.
  static int CreateFromParts(const PRUint8* aNear, PRUint16 aNearLength, const PRUint8* aFar,
                             PRUint16 aFarLength, PRUint16 aInitiatorHalf, PRUint16 aResponderHalf,
                             ovMFPSessionKey** aKey);
  int InitiatorCreate(ovICertificate* aResponderCert, void** aOut, size_t* aOutLength, ovIRandomGenerator* aRandom);
  int ResponderCreate(ovICertificate* aInitiatorCert, ovICertificate* aOwnCert, const void* aIn, size_t aInLength,
                      void** aOut, size_t* aOutLength, ovIRandomGenerator* aRandom);
  int CombineResponse(ovICertificate* aOwnCert, const void* aIn, size_t aInLength);
  // aOutLength: capacity in, bytes written out.
  int Encrypt(const void* aIn, size_t aLength, void* aOut, size_t* aOutLength);
  int Decrypt(const void* aIn, size_t aLength, void* aOut, size_t* aOutLength);

  // RSA wrapping of a plaintext for aPeer's public key into an output area
  // (the callback's rule), and unwrapping with aOwn's private key.
  static int Wrap(ovICertificate* aPeer, const PRUint8* aPlain, PRUint32 aLength, void** aOut, size_t* aOutLength);
  static int Unwrap(ovICertificate* aOwn, const PRUint8* aIn, size_t aLength, std::vector<PRUint8>& aPlain);

  ovMFPCipher* Cipher() const { return mCipher; }
  PRUint32 PacketsSent() const;
  PRUint32 PacketsReceived() const;
  PRUint32 PacketsRefused() const;

 private:
  int GenerateNearHalf(bool aInitiator, PRUint16 aKeySize, ovIRandomGenerator* aRandom);
  nsresult AdoptFarKeyPart(bool aFarIsInitiator, PRUint16* aKeySize);
  nsresult AdoptFarHMAC(bool* aOffer);
  int SerializeAndWrap(ovICertificate* aPeer, void** aOut, size_t* aOutLength);
  int UnwrapAndParse(ovICertificate* aOwn, const void* aIn, size_t aLength);
  int Finalize();
  // The replay window: true when aNumber was not taken yet and is recent.
  bool Fresh(PRUint64 aNumber) const OV_REQUIRES(mDecryptLock);
  void Take(PRUint64 aNumber) OV_REQUIRES(mDecryptLock);

  nsRefPtr<ovMFPKeyingProtocol> mNearProtocol;
  nsRefPtr<ovMFPKeyingProtocol> mFarProtocol;
  nsRefPtr<ovMFPCipher> mCipher;
  nsRefPtr<ovMFPHMAC> mNearHMAC;
  nsRefPtr<ovMFPHMAC> mFarHMAC;
  bool mNegotiated = false;

  mutable ovMutex mEncryptLock;
  mutable ovMutex mDecryptLock;
  PRUint32 mPacketsReceived OV_GUARDED_BY(mDecryptLock) = 0;
  PRUint32 mPacketsSent OV_GUARDED_BY(mEncryptLock) = 0;
  PRUint32 mPacketsRefused OV_GUARDED_BY(mDecryptLock) = 0;
  PRUint64 mHighest OV_GUARDED_BY(mDecryptLock) = 0;
  PRUint64 mSeen[kReplayWindow / 64] OV_GUARDED_BY(mDecryptLock) = {};
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPSESSIONKEY_H_
