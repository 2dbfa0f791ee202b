/*
 * Creates session keys, then encrypts and decrypts packets with them. The initiator keeps its near
 * keying message between InitiatorCreate and CombineResponse, while the responder does its whole
 * side in one call; both feed their own and the far key part into one AES counter-mode cipher.
 * Finalize ends every creation path: it initialises the cipher, keys the HMACs from it and resets
 * the counters and the replay window. From then on Encrypt puts a tag behind the ciphertext of a
 * negotiated key, and Decrypt checks the tag, then the packet number, and marks the number as
 * taken only once decryption has succeeded.
 */
#include "p2p/mfp/crypto/ovMFPSessionKey.h"

#include <cstring>
#include <new>

#include "nsDebug.h"
#include "nsError.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"
#include "ovIRandomGenerator.h"
#include "ovLog.h"
#include "ovMFPEngine.h"
#include "p2p/mfp/crypto/ovMFPAESCTRCipher.h"
#include "p2p/mfp/crypto/ovMFPAESECBCipher.h"
#include "p2p/mfp/crypto/ovMFPOutputArea.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "mfpcrypto"

namespace {

// Reads 8 bytes as a big-endian number, so the bytes 00 00 00 00 00 00 01 02 give 258. The caller
// makes sure that they are there.
PRUint64 NumberOf(const PRUint8* aBytes) {
  PRUint64 number = 0;
  for (int i = 0; i < 8; ++i) number = (number << 8) | aBytes[i];
  return number;
}

// HMAC flags: 1 initiator / answer, 2 can use an HMAC, 4 will tag.
constexpr PRUint8 kFlagsInitiator = 5;
constexpr PRUint8 kFlagsOffered = 4;

}  // namespace

ovMFPSessionKey::~ovMFPSessionKey() {
  // The counters are guarded by these locks. Finalize takes both in the same order, encrypt before
  // decrypt; code that needs both must keep to it or two threads could deadlock.
  ovMutexLock encrypt(mEncryptLock);
  ovMutexLock decrypt(mDecryptLock);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Session keying destroyed, packets sent %u, received %u, received bad %u",
              mPacketsSent, mPacketsReceived, mPacketsRefused);
}

PRUint32 ovMFPSessionKey::PacketsSent() const {
  ovMutexLock lock(mEncryptLock);
  return mPacketsSent;
}
PRUint32 ovMFPSessionKey::PacketsReceived() const {
  ovMutexLock lock(mDecryptLock);
  return mPacketsReceived;
}
PRUint32 ovMFPSessionKey::PacketsRefused() const {
  ovMutexLock lock(mDecryptLock);
  return mPacketsRefused;
}

// Builds a key that is ready at once. mNegotiated stays false and both HMACs stay null, so Encrypt
// adds no tag and Decrypt checks neither a tag nor a packet number. On success the caller owns
// *aKey; on failure it is null.
int ovMFPSessionKey::CreateDefault(ovMFPSessionKey** aKey, const char* aSetting) {
  *aKey = nullptr;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Creating default session key");
  const char* setting = aSetting ? aSetting : OV_MFP_DEFAULT_SESSION_KEY;
  // The characters of the setting are the raw key, and 128 bits are 16 bytes.
  if (strlen(setting) != 16) return MFP_callback_failErr;
  nsRefPtr<ovMFPAESECBCipher> cipher = new (std::nothrow) ovMFPAESECBCipher();
  if (!cipher) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Value of defaultCipher is null");
    return MFP_callback_memErr;
  }
  cipher->SetKeySize(128);
  if (NS_FAILED(cipher->SetRawKey(reinterpret_cast<const PRUint8*>(setting), 16))) return MFP_callback_failErr;
  ovMFPSessionKey* key = new (std::nothrow) ovMFPSessionKey();
  if (!key) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Value of newKey is null");
    return MFP_callback_memErr;
  }
  key->mCipher = cipher.get();
  if (key->Finalize() != MFP_callback_noErr) {
    delete key;
    return MFP_callback_failErr;
  }
  *aKey = key;
  return MFP_callback_noErr;
}

// Near and far are seen from this side, but the nonce halves belong to the roles. The matching key
// for the other end therefore swaps aNear and aFar and keeps both halves as they are.
int ovMFPSessionKey::CreateFromParts(const PRUint8* aNear, PRUint16 aNearLength, const PRUint8* aFar,
                                     PRUint16 aFarLength, PRUint16 aInitiatorHalf, PRUint16 aResponderHalf,
                                     ovMFPSessionKey** aKey) {
  *aKey = nullptr;
  if (!aNear || !aFar) return MFP_callback_paramErr;
  nsRefPtr<ovMFPAESCTRCipher> cipher = new (std::nothrow) ovMFPAESCTRCipher();
  ovMFPSessionKey* key = new (std::nothrow) ovMFPSessionKey();
  // Either allocation may have failed alone; deleting a null key does nothing, and the cipher is
  // released by its nsRefPtr.
  if (!cipher || !key) {
    delete key;
    return MFP_callback_memErr;
  }
  cipher->SetKeySize(128);
  cipher->AddInitiatorNonceHalf(aInitiatorHalf);
  cipher->AddResponderNonceHalf(aResponderHalf);
  if (NS_FAILED(cipher->SetNearKeyPart(aNear, aNearLength)) || NS_FAILED(cipher->SetFarKeyPart(aFar, aFarLength))) {
    delete key;
    return MFP_callback_failErr;
  }
  key->mCipher = cipher.get();
  // Turns on the packet number check in Decrypt, as the negotiating methods do.
  key->mNegotiated = true;
  key->mNearHMAC = new (std::nothrow) ovMFPHMAC();
  key->mFarHMAC = new (std::nothrow) ovMFPHMAC();
  if (!key->mNearHMAC || !key->mFarHMAC) {
    delete key;
    return MFP_callback_memErr;
  }
  key->mNearHMAC->SetLength(kTagLength);
  key->mFarHMAC->SetLength(kTagLength);
  if (key->Finalize() != MFP_callback_noErr) {
    delete key;
    return MFP_callback_failErr;
  }
  *aKey = key;
  return MFP_callback_noErr;
}

// Makes this side's nonce half and random key part, and gives the same values to the cipher and to
// the chunk that will be sent. mCipher must already be an ovMFPAESCTRCipher, since the cast isn't
// checked, and mNearProtocol must exist. aKeySize must not be 0, or the modulus below would divide
// by zero.
int ovMFPSessionKey::GenerateNearHalf(bool aInitiator, PRUint16 aKeySize, ovIRandomGenerator* aRandom) {
  auto* cipher = static_cast<ovMFPAESCTRCipher*>(mCipher.get());
  nsRefPtr<ovMFPKeyPartChunk> chunk = new (std::nothrow) ovMFPKeyPartChunk();
  NS_ENSURE_TRUE_LOGGED(chunk, "ctrChunk", MFP_callback_memErr);
  PRUint32 r = 0;
  if (NS_FAILED(aRandom->GetRandomInt(&r))) return MFP_callback_failErr;
  PRUint16 half = PRUint16(r);
  chunk->SetNonceHalf(half);
  // The half is filed by role, not by near and far, so that the ciphers at both ends hold the same
  // two halves in the same places.
  if (aInitiator) cipher->AddInitiatorNonceHalf(half);
  else cipher->AddResponderNonceHalf(half);
  // Rounds up to whole 128-bit units: 128 gives 1, while 192 and 256 give 2.
  PRUint32 blocks = (aKeySize + 127u) / 128u;
  PRUint32 r2 = 0;
  if (NS_FAILED(aRandom->GetRandomInt(&r2))) return MFP_callback_failErr;
  // The length is random too. One block gives 10 to 63 bytes and two give 20 to 127, which stays
  // within the 10 to 64 bytes per block that a key-part chunk may have. With one block and r2 =
  // 100, n is 10 + 46 = 56.
  PRUint32 n = 10 * blocks + r2 % (54 * blocks);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Generating half with %u raw bytes for AES CTR %s symmetric key of size %u",
              n, aInitiator ? "initiator" : "responder", unsigned(aKeySize));
  chunk->SetKeySize(aKeySize);
  cipher->SetKeySize(aKeySize);
  if (NS_FAILED(chunk->AllocKeyPart(PRUint16(n)))) return MFP_callback_failErr;
  if (NS_FAILED(aRandom->GetRandomSequence(chunk->KeyPart(), n))) return MFP_callback_failErr;
  if (NS_FAILED(cipher->SetNearKeyPart(chunk->GetKeyPart(), PRUint16(n)))) return MFP_callback_failErr;
  mNearProtocol->SetKeyPartChunk(chunk);
  return MFP_callback_noErr;
}

// Moves the far side's key size, key part and nonce half from its parsed message into the cipher.
// The size is returned so that the responder can generate its own half to match.
nsresult ovMFPSessionKey::AdoptFarKeyPart(bool aFarIsInitiator, PRUint16* aKeySize) {
  ovMFPKeyPartChunk* chunk = mFarProtocol->GetKeyPartChunk();
  if (!chunk) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Far side doesn't support AES CTR, giving up");
    return NS_ERROR_NOT_AVAILABLE;
  }
  auto* cipher = static_cast<ovMFPAESCTRCipher*>(mCipher.get());
  cipher->SetKeySize(chunk->GetKeySize());
  nsresult rv = cipher->SetFarKeyPart(chunk->GetKeyPart(), chunk->GetKeyPartLength());
  if (NS_FAILED(rv)) return rv;
  if (aFarIsInitiator) cipher->AddInitiatorNonceHalf(chunk->GetNonceHalf());
  else cipher->AddResponderNonceHalf(chunk->GetNonceHalf());
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Using AES CTR with key size %u, %s nonce half %u",
              unsigned(chunk->GetKeySize()), aFarIsInitiator ? "initiator" : "responder",
              unsigned(chunk->GetNonceHalf()));
  *aKeySize = chunk->GetKeySize();
  return NS_OK;
}

// Sets up the check of incoming tags from the far side's HMAC chunk. *aOffer becomes true only
// when the far side can use an HMAC but doesn't say that it will: flags 2 give true, flags 5 or 6
// give false.
nsresult ovMFPSessionKey::AdoptFarHMAC(bool* aOffer) {
  *aOffer = false;
  ovMFPHMACChunk* chunk = mFarProtocol->GetHMACChunk();
  if (!chunk) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Far side didn't propose using HMAC");
    // Packets without tags could be forged by anyone on the path.
    return NS_ERROR_FAILURE;
  }
  *aOffer = (chunk->GetFlags() & 2) && !(chunk->GetFlags() & 4);
  // 20 is the minimum and not the only length: a longer announced tag is accepted and sets the
  // length that Decrypt expects, while near tags stay at 20 bytes.
  if (chunk->GetLength() < kTagLength) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Far side's HMAC of length %u is too short",
                 unsigned(chunk->GetLength()));
    return NS_ERROR_FAILURE;
  }
  mFarHMAC = new (std::nothrow) ovMFPHMAC();
  NS_ENSURE_TRUE_LOGGED(mFarHMAC, "mFarHMAC", NS_ERROR_OUT_OF_MEMORY);
  mFarHMAC->SetLength(chunk->GetLength());
  if (*aOffer) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Far side can use HMAC");
  else OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Far side will use HMAC of length %u", unsigned(chunk->GetLength()));
  return NS_OK;
}

int ovMFPSessionKey::Wrap(ovICertificate* aPeer, const PRUint8* aPlain, PRUint32 aLength, void** aOut,
                          size_t* aOutLength) {
  NS_ENSURE_NO_OBJECT;
  if (!aPeer || !aPlain || !aLength) return MFP_callback_paramErr;
  nsCOMPtr<ovIPublicKey> publicKey;
  SECKEYPublicKey* key = nullptr;
  PRUint32 b = 0;
  // PKCS#1 v1.5 padding takes 11 bytes of each block, so a modulus of 11 bytes or fewer leaves no
  // room for plaintext, and s below would be 0 or wrap.
  if (NS_FAILED(aPeer->GetPublicKey(getter_AddRefs(publicKey))) || NS_FAILED(publicKey->GetNative(&key)) || !key ||
      NS_FAILED(publicKey->GetStrength(&b)) || b <= 11) {
    return MFP_callback_failErr;
  }
  PRUint32 s = b - 11;
  // With b = 256, s is 245. A plaintext of 300 bytes then needs (300 + 244) / 245 = 2 blocks,
  // which makes 512 bytes of output, and the last block carries 300 - 245 = 55 bytes.
  PRUint32 blocks = (aLength + s - 1) / s;
  size_t wrapped = size_t(blocks) * b;
  PRUint32 last = aLength - (blocks - 1) * s;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
              "Encrypting using public key, input length %u, output length %u, padded length %u, block size %u, "
              "last block size %u",
              aLength, unsigned(wrapped), blocks * s, s, last);
  bool allocated = false;
  int cs = ovMFPOutputArea::Prepare(aOut, *aOutLength, wrapped, &allocated);
  if (cs != MFP_callback_noErr) return cs;
  auto* out = static_cast<unsigned char*>(*aOut);
  for (PRUint32 i = 0; i < blocks; ++i) {
    // Input advances by s and output by b, because each block grows by its padding. Only the last
    // block may be shorter than s.
    PRUint32 chunk = i + 1 < blocks ? s : last;
    SECStatus ss = PK11_PubEncryptPKCS1(key, out + size_t(i) * b, const_cast<unsigned char*>(aPlain + size_t(i) * s),
                                        chunk, nullptr);
    if (ss != SECSuccess) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_TRUE(ss == SECSuccess) failed");
      // A caller's own buffer may keep the blocks written so far; *aOutLength is changed only on
      // success.
      ovMFPOutputArea::Abandon(aOut, allocated);
      return MFP_callback_failErr;
    }
  }
  *aOutLength = wrapped;
  return MFP_callback_noErr;
}

int ovMFPSessionKey::Unwrap(ovICertificate* aOwn, const PRUint8* aIn, size_t aLength, std::vector<PRUint8>& aPlain) {
  NS_ENSURE_NO_OBJECT;
  aPlain.clear();
  if (!aOwn || !aIn) return MFP_callback_paramErr;
  nsCOMPtr<ovIPrivateKey> privateKey;
  nsCOMPtr<ovIPublicKey> publicKey;
  SECKEYPrivateKey* key = nullptr;
  PRUint32 b = 0;
  if (NS_FAILED(aOwn->GetPrivateKey(getter_AddRefs(privateKey))) || NS_FAILED(privateKey->GetNative(&key)) || !key ||
      NS_FAILED(aOwn->GetPublicKey(getter_AddRefs(publicKey))) || NS_FAILED(publicKey->GetStrength(&b)) || !b) {
    return MFP_callback_failErr;
  }
  // Wrap produces only whole blocks of b bytes. With b = 256, 512 bytes are two blocks and 300
  // bytes are refused.
  if (aLength == 0 || aLength % b) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Data has invalid length %u", unsigned(aLength));
    return MFP_callback_failErr;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Decrypting using private key, data length %u", unsigned(aLength));
  // The ciphertext length is an upper bound, since each block yields fewer bytes than it takes up.
  // The vector is cut to the real total at the end.
  aPlain.resize(aLength);
  size_t total = 0;
  for (size_t offset = 0; offset < aLength; offset += b) {
    unsigned int produced = 0;
    // The plaintext is packed without gaps: the input moves on by b, the output only by what the
    // block produced.
    SECStatus ss = PK11_PrivDecryptPKCS1(key, aPlain.data() + total, &produced, unsigned(aLength - total),
                                         const_cast<unsigned char*>(aIn + offset), b);
    if (ss != SECSuccess) {
      memset(aPlain.data(), 0, aPlain.size());
      aPlain.clear();
      return MFP_callback_failErr;
    }
    total += produced;
  }
  aPlain.resize(total);
  return MFP_callback_noErr;
}

int ovMFPSessionKey::SerializeAndWrap(ovICertificate* aPeer, void** aOut, size_t* aOutLength) {
  PRUint32 length = mNearProtocol->GetSerializedLength();
  std::vector<PRUint8> keying(length);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Serializing near keying of length %u", length);
  if (NS_FAILED(mNearProtocol->Serialize(keying.data()))) return MFP_callback_failErr;
  int cs = Wrap(aPeer, keying.data(), length, aOut, aOutLength);
  // The buffer holds the key part in the clear, so it is zeroed before returning, whether Wrap
  // succeeded or not.
  memset(keying.data(), 0, keying.size());
  return cs;
}

// Replaces mFarProtocol with the message read from aIn. An empty plaintext also fails, because
// Parse refuses a length of 0.
int ovMFPSessionKey::UnwrapAndParse(ovICertificate* aOwn, const void* aIn, size_t aLength) {
  std::vector<PRUint8> plain;
  int cs = Unwrap(aOwn, static_cast<const PRUint8*>(aIn), aLength, plain);
  NS_ENSURE_TRUE_LOGGED(cs == MFP_callback_noErr, "cs == kMFP_callback_noErr", MFP_callback_failErr);
  mFarProtocol = new (std::nothrow) ovMFPKeyingProtocol();
  if (!mFarProtocol) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Value of mFarProtocol is null");
    return MFP_callback_memErr;
  }
  nsresult rv = mFarProtocol->Parse(plain.data(), PRUint32(plain.size()));
  if (!plain.empty()) memset(plain.data(), 0, plain.size());
  return NS_SUCCEEDED(rv) ? MFP_callback_noErr : MFP_callback_failErr;
}

// First half of the initiator's side. It ends without Finalize because the cipher still lacks the
// far key part; mNearProtocol stays set, which is what CombineResponse looks for.
int ovMFPSessionKey::InitiatorCreate(ovICertificate* aResponderCert, void** aOut, size_t* aOutLength,
                                     ovIRandomGenerator* aRandom) {
  // Remains of an earlier start block a new one. A finished key has dropped its keying messages
  // but still has mCipher, so it is refused too.
  if (mNearProtocol || mFarProtocol || mCipher || !aRandom) return MFP_callback_failErr;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Initiating negotiation");
  mNearProtocol = new (std::nothrow) ovMFPKeyingProtocol();
  if (!mNearProtocol) return MFP_callback_failErr;
  mNearHMAC = new (std::nothrow) ovMFPHMAC();
  if (!mNearHMAC) return MFP_callback_failErr;
  mNearHMAC->SetLength(kTagLength);
  if (NS_FAILED(mNearProtocol->SetHMACChunk(kFlagsInitiator, kTagLength))) return MFP_callback_failErr;
  mCipher = new (std::nothrow) ovMFPAESCTRCipher();
  if (!mCipher) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Value of mCipher is null");
    return MFP_callback_failErr;
  }
  mNegotiated = true;
  // CombineResponse insists on the same 128 bits in the answer, so the two values must change
  // together.
  if (GenerateNearHalf(true, 128, aRandom) != MFP_callback_noErr) return MFP_callback_failErr;
  if (SerializeAndWrap(aResponderCert, aOut, aOutLength) != MFP_callback_noErr) return MFP_callback_failErr;
  return MFP_callback_noErr;
}

int ovMFPSessionKey::ResponderCreate(ovICertificate* aInitiatorCert, ovICertificate* aOwnCert, const void* aIn,
                                     size_t aInLength, void** aOut, size_t* aOutLength, ovIRandomGenerator* aRandom) {
  if (mNearProtocol || mFarProtocol || mCipher || !aRandom) return MFP_callback_failErr;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Responding to initiator");
  if (UnwrapAndParse(aOwnCert, aIn, aInLength) != MFP_callback_noErr) return MFP_callback_failErr;
  mNearProtocol = new (std::nothrow) ovMFPKeyingProtocol();
  mCipher = new (std::nothrow) ovMFPAESCTRCipher();
  if (!mNearProtocol || !mCipher) return MFP_callback_memErr;
  mNegotiated = true;
  PRUint16 keySize = 0;
  // The far key part comes first because its key size decides the size and the length range of the
  // near half.
  if (NS_FAILED(AdoptFarKeyPart(true, &keySize))) return MFP_callback_failErr;
  if (GenerateNearHalf(false, keySize, aRandom) != MFP_callback_noErr) return MFP_callback_failErr;
  bool offer = false;
  if (NS_FAILED(AdoptFarHMAC(&offer))) return MFP_callback_failErr;
  mNearHMAC = new (std::nothrow) ovMFPHMAC();
  if (!mNearHMAC) return MFP_callback_failErr;
  mNearHMAC->SetLength(kTagLength);
  // The answer depends on the far flags, so AdoptFarHMAC must have run. An initiator sending 5
  // makes no offer and is answered with 4; flags of 2 are an offer and are answered with 5.
  if (NS_FAILED(mNearProtocol->SetHMACChunk(offer ? kFlagsInitiator : kFlagsOffered, kTagLength))) {
    return MFP_callback_failErr;
  }
  // Must be read before SerializeAndWrap fills *aOut, since afterwards an allocated area looks the
  // same as a caller's buffer.
  bool allocated = !*aOut;
  if (SerializeAndWrap(aInitiatorCert, aOut, aOutLength) != MFP_callback_noErr) return MFP_callback_failErr;
  // Finalize has to follow the wrapping, because it drops the near message that SerializeAndWrap
  // reads.
  if (Finalize() != MFP_callback_noErr) {
    ovMFPOutputArea::Abandon(aOut, allocated);
    return MFP_callback_failErr;
  }
  return MFP_callback_noErr;
}

int ovMFPSessionKey::CombineResponse(ovICertificate* aOwnCert, const void* aIn, size_t aInLength) {
  if (!mNearProtocol || mFarProtocol) return MFP_callback_failErr;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Combining response");
  // Dropped before the response is read, so a second call fails whatever the first one returned.
  mNearProtocol = nullptr;
  if (UnwrapAndParse(aOwnCert, aIn, aInLength) != MFP_callback_noErr) return MFP_callback_failErr;
  ovMFPKeyPartChunk* chunk = mFarProtocol->GetKeyPartChunk();
  // A missing chunk passes here and is refused by AdoptFarKeyPart just below.
  if (chunk && chunk->GetKeySize() != 128) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Responder dishonored our AES key size by using %u",
                 unsigned(chunk->GetKeySize()));
    return MFP_callback_failErr;
  }
  PRUint16 keySize = 0;
  if (NS_FAILED(AdoptFarKeyPart(false, &keySize))) return MFP_callback_failErr;
  bool offer = false;
  if (NS_FAILED(AdoptFarHMAC(&offer))) return MFP_callback_failErr;
  return Finalize();
}

int ovMFPSessionKey::Finalize() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Finalizing creation of session key");
  if (!mCipher || NS_FAILED(mCipher->Init())) return MFP_callback_failErr;
  // The HMACs take their keys from the cipher, so it must be initialised first. The near tag uses
  // the encryption key and the far tag the decryption key, which ties each tag to its direction.
  if (mNearHMAC && NS_FAILED(mNearHMAC->Init(mCipher->GetRawEncryptionKey(), mCipher->GetRawKeyLength()))) {
    return MFP_callback_failErr;
  }
  if (mFarHMAC && NS_FAILED(mFarHMAC->Init(mCipher->GetRawDecryptionKey(), mCipher->GetRawKeyLength()))) {
    return MFP_callback_failErr;
  }
  {
    ovMutexLock encrypt(mEncryptLock);
    ovMutexLock decrypt(mDecryptLock);
    mPacketsReceived = 0;
    mPacketsRefused = 0;
    mPacketsSent = 1;
    mHighest = 0;
    memset(mSeen, 0, sizeof mSeen);
  }
  // The keying messages have done their work. With both gone, CombineResponse can't run again on
  // this key.
  mFarProtocol = nullptr;
  mNearProtocol = nullptr;
  return MFP_callback_noErr;
}

// Writes the ciphertext and, when there is a near HMAC, its tag directly behind it. The lock is
// held throughout, so that packets on one key are encrypted one after another.
int ovMFPSessionKey::Encrypt(const void* aIn, size_t aLength, void* aOut, size_t* aOutLength) {
  if (!mCipher) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_TRUE(mCipher) failed");
    return MFP_callback_failErr;
  }
  if (!aIn || !aOut || !aOutLength || aLength > 0xFFFF) return MFP_callback_paramErr;
  ovMutexLock lock(mEncryptLock);
  PRUint32 t = mNearHMAC ? mNearHMAC->GetLength() : 0;
  size_t needed = size_t(mCipher->GetEncryptedSize(PRUint32(aLength))) + t;
  if (*aOutLength < needed) return MFP_callback_paramErr;
  auto* out = static_cast<PRUint8*>(aOut);
  // The cipher is offered the capacity less the tag, which keeps t bytes free behind whatever it
  // produces.
  PRUint32 produced = PRUint32(*aOutLength - t);
  if (NS_FAILED(mCipher->Encrypt(static_cast<const PRUint8*>(aIn), PRUint32(aLength), out, &produced))) {
    return MFP_callback_failErr;
  }
  // The tag covers the ciphertext and not the plaintext, so Decrypt can check it before it
  // decrypts anything.
  if (mNearHMAC && NS_FAILED(mNearHMAC->Compute(out, produced, out + produced))) return MFP_callback_failErr;
  *aOutLength = size_t(produced) + t;
  ++mPacketsSent;
  return MFP_callback_noErr;
}

bool ovMFPSessionKey::Fresh(PRUint64 aNumber) const {
  if (aNumber > mHighest) return true;
  // With mHighest = 2000, number 977 is 1023 behind and still has a bit, while 976 is 1024 behind
  // and counts as too old.
  if (mHighest - aNumber >= kReplayWindow) return false;
  // The bitmap is a ring with one bit per number modulo 1024. Number 977 sits in word 15, bit 17.
  PRUint64 bit = aNumber % kReplayWindow;
  return !(mSeen[bit / 64] >> (bit % 64) & 1);
}

// Marks a number as taken and moves the window up when it is a new highest. Fresh must have
// accepted the number under the same hold of the lock.
void ovMFPSessionKey::Take(PRUint64 aNumber) {
  if (aNumber > mHighest) {
    PRUint64 gap = aNumber - mHighest;
    // A jump of a whole window or more leaves none of the old numbers inside it, so all bits go at
    // once.
    if (gap >= kReplayWindow) {
      memset(mSeen, 0, sizeof mSeen);
    } else {
      // The slots entering the window still hold marks of numbers 1024 lower. Going from 2000 to
      // 2003 clears slots 977 to 979; without this, 2001 would look taken if 977 had been.
      for (PRUint64 n = mHighest + 1; n <= aNumber; ++n) {
        PRUint64 bit = n % kReplayWindow;
        mSeen[bit / 64] &= ~(PRUint64(1) << (bit % 64));
      }
    }
    mHighest = aNumber;
  }
  PRUint64 bit = aNumber % kReplayWindow;
  mSeen[bit / 64] |= PRUint64(1) << (bit % 64);
}

int ovMFPSessionKey::Decrypt(const void* aIn, size_t aLength, void* aOut, size_t* aOutLength) {
  ovMutexLock lock(mDecryptLock);
  // Counted before any check, so calls that fail are included. The refused count covers only short
  // packets, wrong tags and stale numbers.
  ++mPacketsReceived;
  if (!mCipher) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_TRUE(mCipher) failed");
    return MFP_callback_failErr;
  }
  if (!aIn || !aOut || !aOutLength || aLength > 0xFFFF) return MFP_callback_paramErr;
  const auto* in = static_cast<const PRUint8*>(aIn);
  size_t length = aLength;
  if (mFarHMAC) {
    PRUint32 t = mFarHMAC->GetLength();
    if (length < t) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Packet #%u is too small, dropping", mPacketsReceived);
      ++mPacketsRefused;
      return MFP_callback_failErr;
    }
    length -= t;
    bool valid = false;
    // The tag is the last t bytes and covers all that comes before it, including the packet number
    // read below.
    if (NS_FAILED(mFarHMAC->Verify(in, PRUint32(length), in + length, &valid))) return MFP_callback_failErr;
    if (!valid) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Packet #%u has incorrect HMAC", mPacketsReceived);
      ++mPacketsRefused;
      return MFP_callback_failErr;
    }
  }
  // Comes before the window is touched, so the same packet can be passed again with a larger
  // buffer.
  if (*aOutLength < mCipher->GetDecryptedSize(PRUint32(length))) return MFP_callback_paramErr;
  PRUint64 number = 0;
  if (mNegotiated && length >= ovMFPAESCTRCipher::kNumberSize) {
    number = NumberOf(in);
    if (!Fresh(number)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Packet #%u repeats or predates number %llu, dropping",
                     mPacketsReceived, static_cast<unsigned long long>(number));
      ++mPacketsRefused;
      return MFP_callback_failErr;
    }
  }
  // Clamped rather than just cast: a 64-bit capacity of 0x100000000 would otherwise become 0.
  PRUint32 produced = PRUint32(*aOutLength > 0xFFFFFFFFu ? 0xFFFFFFFFu : *aOutLength);
  if (NS_FAILED(mCipher->Decrypt(in, PRUint32(length), static_cast<PRUint8*>(aOut), &produced))) {
    return MFP_callback_failErr;
  }
  // Only now is the number used up; a packet that failed any earlier step leaves the window as it
  // was.
  if (mNegotiated) Take(number);
  *aOutLength = produced;
  return MFP_callback_noErr;
}
