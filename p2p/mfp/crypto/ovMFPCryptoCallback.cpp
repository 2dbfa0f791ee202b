/*
 * Answers the engine's crypto requests. They enter at Dispatch, which checks the call and hands it
 * to Run, where the selector decides the type of the parameter block and the handler that fills
 * it. Certificates cross to the engine as counted ovICertificate pointers, session keys as plain
 * pointers that it gives back for deletion. Init must come first: it sets up trust, hashing and
 * randomness, and InitFrom adds the user's certificate and signing key. Where both are needed,
 * mStateLock is taken before mSignLock.
 */
#include "p2p/mfp/crypto/ovMFPCryptoCallback.h"

#include <cert.h>
#include <keyhi.h>
#include <secerr.h>
#include <secoid.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/static/ovCertificateLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsDebug.h"
#include "nsError.h"
#include "nsIInterfaceRequestor.h"
#include "nsServiceManagerUtils.h"
#include "ovINetworkContext.h"
#include "ovIPrivateKey.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"
#include "p2p/mfp/crypto/ovMFPOutputArea.h"
#include "p2p/mfp/crypto/ovMFPSessionKey.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "mfpcrypto"

// Returns from the enclosing function, so it belongs in functions that return a callback code, at
// points where nothing is held that needs a manual release.
#define OV_MFP_ENSURE_ARG(_arg)                                                                      \
  do {                                                                                               \
    if (!(_arg)) {                                                                                   \
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_ARG(" #_arg ") failed");          \
      return MFP_callback_paramErr;                                                                  \
    }                                                                                                \
  } while (0)
// Like the macro above, but for a step that failed rather than an argument that is missing.
#define OV_MFP_ENSURE_TRUE(_cond)                                                                    \
  do {                                                                                               \
    if (!(_cond)) {                                                                                  \
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_TRUE(" #_cond ") failed");        \
      return MFP_callback_failErr;                                                                   \
    }                                                                                                \
  } while (0)

namespace {

// Indexed by selector minus MFP_SELECTOR_FIRST, so the names must stay in the order of the
// selector values. The assertion below catches a wrong count but not a wrong order.
const char* const kSelectorNames[] = {
    "newInitiatorKeyPart", "newResponderKeyPart", "combineKeyParts", "certFromData",
    "disposeCert",         "myCertCopy",          "myCertAsData",    "signData",
    "verifyDataSignature", "certTrust",           "defaultSessionKey", "disposeSessionKey",
    "symmetricEncrypt",    "symmetricDecrypt",    "symmetricBlockSize", "dataSignatureSize",
    "compareCertToMyCert", "copyCert",            "compareCertsForSessionOverride", "certIdentityBlock",
    "pseudoRandomBytes",   "hash"};
static_assert(sizeof kSelectorNames / sizeof kSelectorNames[0] == MFP_SELECTOR_LAST - MFP_SELECTOR_FIRST + 1);

// Handles must have been made from an ovICertificate pointer, as in Wrap; the cast has no check.
ovICertificate* CertOf(MFP_cert_h aHandle) { return static_cast<ovICertificate*>(aHandle); }

// A new certificate object around an NSS certificate (taken over; on
// failure destroyed).
nsresult Wrap(CERTCertificate* aNative, ovICertificate** aResult) {
  nsresult rv;
  nsCOMPtr<ovICertificate> cert = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = cert->SetNative(aNative);
  if (NS_FAILED(rv)) {
    CERT_DestroyCertificate(aNative);
    return rv;
  }
  *aResult = cert.forget().take();
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovMFPCryptoCallback, ovIMFPCryptoCallback)

ovMFPCryptoCallback::~ovMFPCryptoCallback() { Shutdown(); }

NS_IMETHODIMP ovMFPCryptoCallback::Init(ovINetworkContext* aNetworkContext) {
  ovINetworkContext* nc = aNetworkContext;
  NS_ENSURE_TRUE(nc, NS_ERROR_NULL_POINTER);
  nsresult rv;
  nsCOMPtr<nsIInterfaceRequestor> registry = do_QueryInterface(nc, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITrustDomainManager> trust;
  rv = registry->GetInterface(NS_GET_IID(ovITrustDomainManager), getter_AddRefs(trust));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(trust, NS_ERROR_NOT_AVAILABLE);
  mTrust = trust;
  nsCOMPtr<ovIHashUtil> hash = do_CreateInstance(OV_HASHUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 digestLen = 0;
  rv = hash->Init(OV_HASH_SHA1, &digestLen);
  NS_ENSURE_SUCCESS(rv, rv);
  // Hash later writes the digest straight into the output buffer, so the length is settled here
  // once.
  NS_ENSURE_TRUE(digestLen == 20, NS_ERROR_UNEXPECTED);
  {
    // Swapped in after its own Init has succeeded, under the lock that Hash holds while it uses
    // the object.
    ovMutexLock lock(mHashLock);
    mHash = hash;
  }
  mRandom = do_GetService("@ovelandi/security/random;1", &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mRandom->Init();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials;
  rv = nc->GetUserCredentials(getter_AddRefs(credentials));
  NS_ENSURE_SUCCESS(rv, rv);
  // Comes last; without it there is neither an own certificate nor a signing context.
  return InitFrom(credentials);
}

// Makes the new certificate, key and signing context first and takes the locks only to swap them
// in, so a failure before that point leaves the earlier set untouched.
nsresult ovMFPCryptoCallback::InitFrom(ovIUserCredentials* aCredentials) {
  CERTCertificate* native = nullptr;
  SECKEYPrivateKey* key = nullptr;
  if (NS_FAILED(OV_FindCertAndKey(aCredentials, &native, &key))) return NS_ERROR_FAILURE;
  // Frees the key on the early returns below until release() hands it to mPrivateKey.
  ovPrivateKeyPtr ownedKey(key);
  nsresult rv;
  nsCOMPtr<ovICertificate> cert = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = cert->SetNative(native);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Cert Init(..) failed with 0x%08x", unsigned(rv));
    // The certificate object did not take the native one over, so it is still ours to destroy.
    CERT_DestroyCertificate(native);
    return NS_ERROR_FAILURE;
  }
  // The key rides on the certificate, so unwrapping keying messages finds
  // it without a database lookup per handshake.
  nsCOMPtr<ovIPrivateKey> attached = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) {
    // A copy, because mPrivateKey and the certificate's key object each destroy their own. If
    // attaching fails, the certificate simply goes without a key and Init carries on.
    SECKEYPrivateKey* copy = SECKEY_CopyPrivateKey(key);
    if (copy && NS_SUCCEEDED(attached->SetNative(copy))) cert->SetPrivateKey(attached);
    else if (copy) SECKEY_DestroyPrivateKey(copy);
  }
  // The key's type picks the signature algorithm, always with SHA-1: an RSA key gives SHA-1 with
  // RSA. VerifyDataSignature chooses in the same way, so both peers agree.
  SECOidTag algorithm = SEC_GetSignatureAlgorithmOidTag(key->keyType, SEC_OID_SHA1);
  SGNContext* context = SGN_NewContext(algorithm, key);
  NS_ENSURE_TRUE(context, NS_ERROR_FAILURE);
  int length = PK11_SignatureLen(key);
  // Both locks, since OwnCert reads mCert under the first and SignData uses mSgnCtx under the
  // second. Shutdown takes them in the same order; the reverse order in one place could deadlock.
  ovMutexLock state(mStateLock);
  ovMutexLock sign(mSignLock);
  // On a repeated Init the old context goes before the old key, because an NSS signing context
  // points at its key without owning it.
  if (mSgnCtx) SGN_DestroyContext(mSgnCtx, PR_TRUE);
  if (mPrivateKey) SECKEY_DestroyPrivateKey(mPrivateKey);
  mCert = cert;
  mSgnCtx = context;
  mPrivateKey = ownedKey.release();
  mSignatureLen = length;
  return length > 0 ? NS_OK : NS_ERROR_FAILURE;
}

// Drops the certificate, signing context and key, but keeps the hash, random and trust objects. It
// can run more than once, and the destructor calls it again: each pointer is cleared after it is
// freed. Waiting for mSignLock lets a signature in progress finish first.
NS_IMETHODIMP ovMFPCryptoCallback::Shutdown() {
  nsCOMPtr<ovICertificate> dropped;  // released outside the locks
  ovMutexLock state(mStateLock);
  ovMutexLock sign(mSignLock);
  mSignatureLen = -1;
  dropped.swap(mCert);
  if (mSgnCtx) SGN_DestroyContext(mSgnCtx, PR_TRUE);
  mSgnCtx = nullptr;
  if (mPrivateKey) SECKEY_DestroyPrivateKey(mPrivateKey);
  mPrivateKey = nullptr;
  sign.Unlock();
  state.Unlock();
  return NS_OK;
}

// Returns a reference of its own, so a handler can go on using the certificate while Shutdown or a
// new Init replaces mCert.
nsCOMPtr<ovICertificate> ovMFPCryptoCallback::OwnCert() {
  ovMutexLock lock(mStateLock);
  return mCert;
}

// The entry point the engine calls, with the ovMFPCryptoCallback as aContext. It is static, so the
// object is known only after the null check and the cast.
int ovMFPCryptoCallback::Dispatch(uint32_t aSelector, void* aParams, void* aContext) {
  NS_ENSURE_NO_OBJECT;
  if (!aParams || !aContext) return MFP_callback_paramErr;
  auto* crypto = static_cast<ovMFPCryptoCallback*>(aContext);
  if (!crypto->IsInitialized()) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_TRUE(crypto->IsInitialized()) failed");
    return MFP_callback_failErr;
  }
  // Checked before Run because a failing selector is used below as an index into kSelectorNames.
  if (aSelector < MFP_SELECTOR_FIRST || aSelector > MFP_SELECTOR_LAST) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unknown cryptocallback selector %u", aSelector);
    return MFP_callback_selectorErr;
  }
  int result = crypto->Run(aSelector, aParams);
  // Covers operations that could not be done. A bad signature or an untrusted certificate comes
  // back as noErr with the verdict in the parameters, so it is not logged here.
  if (result != MFP_callback_noErr) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Crypto op %s failed with %u",
                 kSelectorNames[aSelector - MFP_SELECTOR_FIRST], unsigned(result));
  }
  return result;
}

// Gets the NSS certificate behind a handle: paramErr for a null handle, failErr if the object has
// none. The callers here use the result only while the certificate object is held, and do not
// destroy it.
int ovMFPCryptoCallback::NativeOf(MFP_cert_h aHandle, CERTCertificate** aCert) {
  *aCert = nullptr;
  if (!aHandle) return MFP_callback_paramErr;
  if (NS_FAILED(CertOf(aHandle)->GetNative(aCert)) || !*aCert) return MFP_callback_failErr;
  return MFP_callback_noErr;
}

// The parameters are untyped, so each case must cast to the block that belongs to its selector; a
// wrong pairing would read and write the wrong fields.
int ovMFPCryptoCallback::Run(uint32_t aSelector, void* aParams) {
  switch (aSelector) {
    case MFP_selector_newInitiatorKeyPart:
      return NewInitiatorKeyPart(static_cast<MFP_newInitiatorKeyPart_params*>(aParams));
    case MFP_selector_newResponderKeyPart:
      return NewResponderKeyPart(static_cast<MFP_newResponderKeyPart_params*>(aParams));
    case MFP_selector_combineKeyParts:
      return CombineKeyParts(static_cast<MFP_combineKeyParts_params*>(aParams));
    case MFP_selector_certFromData:
      return CertFromData(static_cast<MFP_certFromData_params*>(aParams));
    case MFP_selector_disposeCert: {
      auto* p = static_cast<MFP_disposeCert_params*>(aParams);
      OV_MFP_ENSURE_ARG(p->inCert);
      // Gives back the one reference that certFromData, myCertCopy or copyCert handed out.
      CertOf(p->inCert)->Release();
      return MFP_callback_noErr;
    }
    case MFP_selector_myCertCopy: {
      auto* p = static_cast<MFP_myCertCopy_params*>(aParams);
      nsCOMPtr<ovICertificate> own = OwnCert();
      OV_MFP_ENSURE_TRUE(own);
      // The reference from OwnCert passes to the engine, which owes a disposeCert for it.
      p->outCert = own.forget().take();
      return MFP_callback_noErr;
    }
    case MFP_selector_myCertAsData:
      return MyCertAsData(static_cast<MFP_myCertAsData_params*>(aParams));
    case MFP_selector_signData:
      return SignData(static_cast<MFP_signData_params*>(aParams));
    case MFP_selector_verifyDataSignature:
      return VerifyDataSignature(static_cast<MFP_verifyDataSignature_params*>(aParams));
    case MFP_selector_certTrust:
      return CertTrust(static_cast<MFP_certTrust_params*>(aParams));
    case MFP_selector_defaultSessionKey: {
      auto* p = static_cast<MFP_defaultSessionKey_params*>(aParams);
      ovMFPSessionKey* key = nullptr;
      int cs = ovMFPSessionKey::CreateDefault(&key);
      // Set only on success, so a failed call does not hand out a pointer.
      if (cs == MFP_callback_noErr) p->outSessionKey = key;
      return cs;
    }
    case MFP_selector_disposeSessionKey: {
      auto* p = static_cast<MFP_disposeSessionKey_params*>(aParams);
      OV_MFP_ENSURE_ARG(p->inSessionKey);
      // The counterpart of the new in NewInitiatorKeyPart and NewResponderKeyPart; the cast must
      // name the exact type for the delete to be right.
      delete static_cast<ovMFPSessionKey*>(p->inSessionKey);
      return MFP_callback_noErr;
    }
    case MFP_selector_symmetricEncrypt:
    case MFP_selector_symmetricDecrypt: {
      // Both directions use one parameter block. ioData is passed by value, so the engine must
      // bring the buffer itself; the length goes by pointer and can be changed.
      auto* p = static_cast<MFP_symmetricCrypt_params*>(aParams);
      OV_MFP_ENSURE_ARG(p->inSessionKey);
      OV_MFP_ENSURE_ARG(p->inData);
      auto* key = static_cast<ovMFPSessionKey*>(p->inSessionKey);
      return aSelector == MFP_selector_symmetricEncrypt
                 ? key->Encrypt(p->inData, p->inDataLength, p->ioData, &p->ioDataLength)
                 : key->Decrypt(p->inData, p->inDataLength, p->ioData, &p->ioDataLength);
    }
    case MFP_selector_symmetricBlockSize: {
      auto* p = static_cast<MFP_size_params*>(aParams);
      // 16 bytes for AES, whatever the key size.
      p->outSize = size_t(PK11_GetBlockSize(CKM_AES_ECB, nullptr));
      return MFP_callback_noErr;
    }
    case MFP_selector_dataSignatureSize: {
      auto* p = static_cast<MFP_size_params*>(aParams);
      // Atomic, so this needs no wait for a signature in progress under mSignLock.
      p->outSize = size_t(mSignatureLen.load());
      return MFP_callback_noErr;
    }
    case MFP_selector_compareCertToMyCert:
      return CompareCertToMyCert(static_cast<MFP_compareCertToMyCert_params*>(aParams));
    case MFP_selector_copyCert: {
      auto* p = static_cast<MFP_copyCert_params*>(aParams);
      OV_MFP_ENSURE_ARG(p->inCert);
      // The copy is the same object with one more reference, so each handle needs its own
      // disposeCert.
      CertOf(p->inCert)->AddRef();
      p->outCert = p->inCert;
      return MFP_callback_noErr;
    }
    case MFP_selector_compareCertsForSessionOverride:
      return CompareCerts(static_cast<MFP_compareCertsForSessionOverride_params*>(aParams));
    case MFP_selector_certIdentityBlock:
      return CertIdentityBlock(static_cast<MFP_certIdentityBlock_params*>(aParams));
    case MFP_selector_pseudoRandomBytes: {
      auto* p = static_cast<MFP_pseudoRandomBytes_params*>(aParams);
      OV_MFP_ENSURE_ARG(p->ioBuffer);
      // The length is narrowed to 32 bits below: 0x100000010 would become 16 and leave the rest of
      // the buffer unfilled.
      if (p->inBufferLength > 0xFFFFFFFFu) return MFP_callback_paramErr;
      nsresult rv = mRandom->GetRandomSequence(static_cast<PRUint8*>(p->ioBuffer), PRUint32(p->inBufferLength));
      OV_MFP_ENSURE_TRUE(NS_SUCCEEDED(rv));
      return MFP_callback_noErr;
    }
    case MFP_selector_hash:
      return Hash(static_cast<MFP_hash_params*>(aParams));
  }
  return MFP_callback_selectorErr;
}

// Starts a session key for the certificate in inCert and returns the key part to send. The key
// object reaches the engine only if InitiatorCreate succeeds; otherwise it is deleted here.
int ovMFPCryptoCallback::NewInitiatorKeyPart(MFP_newInitiatorKeyPart_params* p) {
  OV_MFP_ENSURE_ARG(p->inCert);
  ovMFPSessionKey* key = new (std::nothrow) ovMFPSessionKey();
  if (!key) return MFP_callback_memErr;
  int cs = key->InitiatorCreate(CertOf(p->inCert), &p->outKeyPart, &p->outKeyPartLength, mRandom);
  if (cs != MFP_callback_noErr) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "InitiatorCreate(..) failed");
    delete key;
    return cs;
  }
  p->outSessionKey = key;
  return MFP_callback_noErr;
}

int ovMFPCryptoCallback::NewResponderKeyPart(MFP_newResponderKeyPart_params* p) {
  OV_MFP_ENSURE_ARG(p->inCert);
  OV_MFP_ENSURE_ARG(p->inKeyPart);
  // Fetched before the key is allocated, so the return on a missing certificate has nothing to
  // free. Unlike the initiator, the responder has the other side's key part already and passes it
  // in with both certificates.
  nsCOMPtr<ovICertificate> own = OwnCert();
  OV_MFP_ENSURE_TRUE(own);
  ovMFPSessionKey* key = new (std::nothrow) ovMFPSessionKey();
  if (!key) return MFP_callback_memErr;
  int cs = key->ResponderCreate(CertOf(p->inCert), own, p->inKeyPart, p->inKeyPartLength, &p->outKeyPart,
                                &p->outKeyPartLength, mRandom);
  if (cs != MFP_callback_noErr) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ResponderCreate(..) failed");
    delete key;
    return cs;
  }
  p->outSessionKey = key;
  return MFP_callback_noErr;
}

// Works on a session key the engine already holds. It makes no new object, and on failure the key
// is not deleted here: it stays the engine's to dispose.
int ovMFPCryptoCallback::CombineKeyParts(MFP_combineKeyParts_params* p) {
  OV_MFP_ENSURE_ARG(p->ioSessionKey);
  OV_MFP_ENSURE_ARG(p->inKeyPart);
  nsCOMPtr<ovICertificate> own = OwnCert();
  OV_MFP_ENSURE_TRUE(own);
  return static_cast<ovMFPSessionKey*>(p->ioSessionKey)->CombineResponse(own, p->inKeyPart, p->inKeyPartLength);
}

int ovMFPCryptoCallback::CertFromData(MFP_certFromData_params* p) {
  OV_MFP_ENSURE_ARG(p->inData);
  // The NSS decoder takes the length as an int.
  if (p->inDataLength > 0x7FFFFFFF) return MFP_callback_paramErr;
  // NSS decodes from a mutable copy.
  auto* copy = static_cast<char*>(PORT_Alloc(p->inDataLength ? p->inDataLength : 1));
  // An empty input still allocates one byte, so null here means out of memory and nothing else.
  // The empty input then goes to the decoder with length 0.
  if (!copy) return MFP_callback_memErr;
  if (p->inDataLength) memcpy(copy, p->inData, p->inDataLength);
  CERTCertificate* cert = CERT_DecodeCertFromPackage(copy, int(p->inDataLength));
  // The decoded certificate does not point into the package, so the copy can go at once, also when
  // decoding failed.
  PORT_Free(copy);
  OV_MFP_ENSURE_TRUE(cert);
  ovICertificate* wrapped = nullptr;
  // Wrap destroys the certificate when it fails, so there is nothing to release on this return.
  OV_MFP_ENSURE_TRUE(NS_SUCCEEDED(Wrap(cert, &wrapped)));
  p->outCert = wrapped;
  return MFP_callback_noErr;
}

// Writes the DER bytes of the certificates in the default database that share our certificate's
// subject, back to back with no separators. The output size must be known before the buffer is
// prepared, so the list is walked twice: certificates of 900 and 1100 bytes give a size of 2000,
// then land at offsets 0 and 900.
int ovMFPCryptoCallback::MyCertAsData(MFP_myCertAsData_params* p) {
  nsCOMPtr<ovICertificate> own = OwnCert();
  if (!own) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: mCert, mCert is null but cryptocallback wasn't destroyed yet");
    return MFP_callback_failErr;
  }
  CERTCertificate* cert = nullptr;
  int cs = NativeOf(own.get(), &cert);
  if (cs != MFP_callback_noErr) return cs;
  // The last argument does not limit the list to valid certificates, so expired ones with the same
  // subject are included.
  ovCertListPtr list(CERT_CreateSubjectCertList(nullptr, CERT_GetDefaultCertDB(), &cert->derSubject, PR_Now(),
                                                PR_FALSE));
  size_t certSize = 0;
  if (list) {
    for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
      certSize += node->cert->derCert.len;
    }
  }
  // No list, or an empty one, means our certificate is sent alone. Resetting the list makes the
  // copy step below take its single-certificate branch.
  if (!certSize) {
    list.reset();
    certSize = cert->derCert.len;
  }
  bool allocated = false;
  cs = ovMFPOutputArea::Prepare(&p->ioData, p->ioDataLength, certSize, &allocated);
  if (cs != MFP_callback_noErr) return cs;
  auto* out = static_cast<unsigned char*>(p->ioData);
  size_t outIx = 0;
  if (list) {
    for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
      // Keeps the copy within the size the buffer was prepared for.
      if (outIx + node->cert->derCert.len > certSize) break;
      memcpy(out + outIx, node->cert->derCert.data, node->cert->derCert.len);
      outIx += node->cert->derCert.len;
    }
  } else {
    memcpy(out, cert->derCert.data, cert->derCert.len);
    outIx = cert->derCert.len;
  }
  if (outIx != certSize) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: outIx == certSize, Previously computed certificate size doesn't match the new one");
  }
  // The bytes really written, which is also the right length if the check above logged a mismatch.
  p->ioDataLength = outIx;
  return MFP_callback_noErr;
}

int ovMFPCryptoCallback::SignData(MFP_signData_params* p) {
  OV_MFP_ENSURE_ARG(p->inData);
  if (p->inDataLength > 0xFFFFFFFFu) return MFP_callback_paramErr;
  // mSgnCtx carries the running hash from SGN_Begin to SGN_End, so the lock covers the whole
  // sequence; a second signature in between would mix the two inputs.
  ovMutexLock lock(mSignLock);
  // Null once Shutdown has run, even if Dispatch saw the object initialised a moment before.
  OV_MFP_ENSURE_TRUE(mSgnCtx);
  SECStatus ss = SGN_Begin(mSgnCtx);
  if (ss == SECSuccess) {
    ss = SGN_Update(mSgnCtx, static_cast<const unsigned char*>(p->inData), unsigned(p->inDataLength));
  }
  OV_MFP_ENSURE_TRUE(ss == SECSuccess);
  PRInt32 length = mSignatureLen.load();
  bool allocated = false;
  // The buffer is sized from the key's signature length, as the actual signature exists only after
  // SGN_End.
  int cs = ovMFPOutputArea::Prepare(&p->ioSignature, p->ioSignatureLength, size_t(length), &allocated);
  if (cs != MFP_callback_noErr) return cs;
  SECItem sig = {siBuffer, nullptr, 0};
  ss = SGN_End(mSgnCtx, &sig);
  if (ss != SECSuccess) {
    // Undoes Prepare before returning; the flag tells whether the buffer came from there or from
    // the engine.
    ovMFPOutputArea::Abandon(&p->ioSignature, allocated);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_TRUE(ss == SECSuccess) failed");
    return MFP_callback_failErr;
  }
  if (PRInt32(sig.len) != length) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE,
                 "Assertion failed: mSignatureLen == (PRInt32)sig.len, SHA1 signature length mismatch");
  }
  // Copies the shorter of the two lengths, so a signature longer than expected cannot run past the
  // buffer.
  memcpy(p->ioSignature, sig.data, size_t(length) < sig.len ? size_t(length) : sig.len);
  p->ioSignatureLength = size_t(length);
  // SGN_End allocated these bytes and leaves them to the caller.
  PORT_Free(sig.data);
  return MFP_callback_noErr;
}

// Keeps two answers apart: the return code says whether the check could be made, outValid whether
// the signature matches. The engine must look at both.
int ovMFPCryptoCallback::VerifyDataSignature(MFP_verifyDataSignature_params* p) {
  OV_MFP_ENSURE_ARG(p->inData);
  OV_MFP_ENSURE_ARG(p->inSignature);
  OV_MFP_ENSURE_ARG(p->inCert);
  if (p->inDataLength > 0xFFFFFFFFu || p->inSignatureLength > 0xFFFFFFFFu) return MFP_callback_paramErr;
  // Cleared before the steps that can fail, so an early return cannot leave an old 1 behind.
  p->outValid = 0;
  CERTCertificate* cert = nullptr;
  int cs = NativeOf(p->inCert, &cert);
  if (cs != MFP_callback_noErr) return cs;
  SECKEYPublicKey* publicKey = CERT_ExtractPublicKey(cert);
  OV_MFP_ENSURE_TRUE(publicKey);
  SECItem sig = {siBuffer, static_cast<unsigned char*>(const_cast<void*>(p->inSignature)),
                 unsigned(p->inSignatureLength)};
  SECOidTag algorithm = SEC_GetSignatureAlgorithmOidTag(publicKey->keyType, SEC_OID_SHA1);
  VFYContext* vfyCtx = VFY_CreateContext(publicKey, &sig, algorithm, nullptr);
  // The verify context has its own copy of the key, so ours can go whether or not the context was
  // made.
  SECKEY_DestroyPublicKey(publicKey);
  if (!vfyCtx && PORT_GetError() == SEC_ERROR_BAD_SIGNATURE) {
    // NSS opens an RSA signature when it makes the context: one of another
    // key fails here, and that is a verdict, not a failed call.
    nsCString name;
    CertOf(p->inCert)->GetCommonName(name);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unable to verify signature of data using certificate of %s", name.get());
    return MFP_callback_noErr;
  }
  OV_MFP_ENSURE_TRUE(vfyCtx);
  SECStatus ss = VFY_Begin(vfyCtx);
  if (ss == SECSuccess) ss = VFY_Update(vfyCtx, static_cast<const unsigned char*>(p->inData), unsigned(p->inDataLength));
  if (ss != SECSuccess) {
    VFY_DestroyContext(vfyCtx, PR_TRUE);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_TRUE(ss == SECSuccess) failed");
    return MFP_callback_failErr;
  }
  // A mismatch shows up as a failure of VFY_End and becomes outValid 0, still with noErr.
  p->outValid = VFY_End(vfyCtx) == SECSuccess ? 1 : 0;
  VFY_DestroyContext(vfyCtx, PR_TRUE);
  if (!p->outValid) {
    nsCString name;
    CertOf(p->inCert)->GetCommonName(name);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unable to verify signature of data using certificate of %s", name.get());
  }
  return MFP_callback_noErr;
}

// A certificate is trusted only if it passes verification and the trust manager accepts it. A
// refusal is a normal result: noErr with outTrusted 0 and a log entry.
int ovMFPCryptoCallback::CertTrust(MFP_certTrust_params* p) {
  OV_MFP_ENSURE_ARG(p->inCert);
  p->outTrusted = 0;
  ovICertificate* cert = CertOf(p->inCert);
  PRBool valid = PR_FALSE;
  nsresult rv = cert->Verify(0, &valid);
  // A second try in the other mode, made only when the first ran without error and said not valid.
  // Passing one of the two is enough; an error in the last call made fails the request.
  if (NS_SUCCEEDED(rv) && !valid) rv = cert->Verify(1, &valid);
  OV_MFP_ENSURE_TRUE(NS_SUCCEEDED(rv));
  PRBool trusted = PR_FALSE;
  // The trust manager is asked only about certificates that passed; for the others trusted stays
  // false.
  if (valid) {
    rv = mTrust->IsTrusted(cert, &trusted);
    OV_MFP_ENSURE_TRUE(NS_SUCCEEDED(rv));
  }
  p->outTrusted = trusted ? 1 : 0;
  if (!trusted) {
    nsCString name;
    cert->GetCommonName(name);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Verification of certificate claimed to belong to %s failed", name.get());
  }
  return MFP_callback_noErr;
}

// Orders the given certificate against our own by DER bytes: -1 if it sorts first, 0 if the two
// are identical, 1 if ours does. Two peers comparing each other's certificates see opposite signs,
// so both arrive at the same order.
int ovMFPCryptoCallback::CompareCertToMyCert(MFP_compareCertToMyCert_params* p) {
  OV_MFP_ENSURE_ARG(p->inCert);
  CERTCertificate* theirs = nullptr;
  int cs = NativeOf(p->inCert, &theirs);
  if (cs != MFP_callback_noErr) return cs;
  nsCOMPtr<ovICertificate> own = OwnCert();
  CERTCertificate* mine = nullptr;
  OV_MFP_ENSURE_TRUE(own && NativeOf(own.get(), &mine) == MFP_callback_noErr);
  SECComparison order = SECITEM_CompareItem(&theirs->derCert, &mine->derCert);
  switch (order) {
    case SECLessThan:
      p->outOrder = -1;
      return MFP_callback_noErr;
    case SECEqual:
      p->outOrder = 0;
      return MFP_callback_noErr;
    case SECGreaterThan:
      p->outOrder = 1;
      return MFP_callback_noErr;
  }
  // Reached only for a value outside the three cases, as each of them returns.
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Unknown result from SECITEM_CompareItem(..) %d", int(order));
  return MFP_callback_failErr;
}

int ovMFPCryptoCallback::CompareCerts(MFP_compareCertsForSessionOverride_params* p) {
  OV_MFP_ENSURE_ARG(p->inCert1);
  OV_MFP_ENSURE_ARG(p->inCert2);
  CERTCertificate* first = nullptr;
  CERTCertificate* second = nullptr;
  int cs = NativeOf(p->inCert1, &first);
  if (cs == MFP_callback_noErr) cs = NativeOf(p->inCert2, &second);
  if (cs != MFP_callback_noErr) return cs;
  // Note the sense: 0 means the DER bytes are identical, 1 that they differ. There is no order
  // here, unlike CompareCertToMyCert.
  p->outDiffer = SECITEM_CompareItem(&first->derCert, &second->derCert) == SECEqual ? 0 : 1;
  return MFP_callback_noErr;
}

// The identity is the certificate's common name as bytes, without a terminating zero, so readers
// must go by ioDataLength. Certificates with the same common name give the same block.
int ovMFPCryptoCallback::CertIdentityBlock(MFP_certIdentityBlock_params* p) {
  OV_MFP_ENSURE_ARG(p->inCert);
  nsCString name;
  nsresult rv = CertOf(p->inCert)->GetCommonName(name);
  OV_MFP_ENSURE_TRUE(NS_SUCCEEDED(rv));
  bool allocated = false;
  int cs = ovMFPOutputArea::Prepare(&p->ioData, p->ioDataLength, name.Length(), &allocated);
  if (cs != MFP_callback_noErr) return cs;
  // An empty name is not an error: nothing is copied and the length is 0.
  if (name.Length()) memcpy(p->ioData, name.get(), name.Length());
  p->ioDataLength = name.Length();
  return MFP_callback_noErr;
}

int ovMFPCryptoCallback::Hash(MFP_hash_params* p) {
  OV_MFP_ENSURE_ARG(p->inData);
  if (p->inDataLength > 0xFFFFFFFFu) return MFP_callback_paramErr;
  bool allocated = false;
  // The capacity passed is the digest size itself, so a buffer supplied by the engine must hold at
  // least MFP_DIGEST_SIZE bytes.
  int cs = ovMFPOutputArea::Prepare(&p->ioDigest, MFP_DIGEST_SIZE, MFP_DIGEST_SIZE, &allocated);
  if (cs != MFP_callback_noErr) return cs;
  // One hash object serves all calls, so Reset, Update and Finish must run under one lock or two
  // inputs would mix. Reset comes first to clear what a call that failed before Finish left
  // behind.
  ovMutexLock lock(mHashLock);
  nsresult rv = mHash->Reset();
  if (NS_SUCCEEDED(rv)) rv = mHash->Update(static_cast<const PRUint8*>(p->inData), PRUint32(p->inDataLength));
  if (NS_FAILED(rv)) {
    // As in SignData, a failure after Prepare has to undo it, so the engine is not left with a
    // buffer that holds no digest.
    ovMFPOutputArea::Abandon(&p->ioDigest, allocated);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "ovMFP_CRYPTO_ENSURE_TRUE(NS_SUCCEEDED(rv)) failed");
    return MFP_callback_failErr;
  }
  rv = mHash->Finish(static_cast<PRUint8*>(p->ioDigest));
  if (NS_FAILED(rv)) {
    ovMFPOutputArea::Abandon(&p->ioDigest, allocated);
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "GetHashValue(..) failed with 0x%08x", unsigned(rv));
    return MFP_callback_failErr;
  }
  return MFP_callback_noErr;
}
