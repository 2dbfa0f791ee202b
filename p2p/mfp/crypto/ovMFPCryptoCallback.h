// The crypto callback of the MFP engine over NSS (see
// include/ovIMFPCryptoCallback.h for its contract). Certificate handles
// are ovICertificate objects holding one reference each; session key
// handles are ovMFPSessionKey objects owned by the engine.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPCRYPTOCALLBACK_H_
#define OV_P2P_MFP_CRYPTO_OVMFPCRYPTOCALLBACK_H_

// Platform first: it defines the PRUnichar that NSS headers expect.
#include "nsISupports.h"
#include "nsISupportsImpl.h"

#include <cryptohi.h>
#include <keythi.h>

#include <atomic>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovICertificate.h"
#include "ovIHashUtil.h"
#include "ovIMFPCryptoCallback.h"
#include "ovIRandomGenerator.h"
#include "ovITrustDomainManager.h"

class ovIUserCredentials;

class ovMFPCryptoCallback final : public ovIMFPCryptoCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMFPCRYPTOCALLBACK

  ovMFPCryptoCallback() = default;

  static int Dispatch(uint32_t aSelector, void* aParams, void* aContext);
  static MFP_crypto_callback_h GetDispatch() { return &Dispatch; }

  bool IsInitialized() const { return mSignatureLen.load() > 0; }

 private:
  ~ovMFPCryptoCallback() override;

  int Run(uint32_t aSelector, void* aParams);
  int NewInitiatorKeyPart(MFP_newInitiatorKeyPart_params* p);
  int NewResponderKeyPart(MFP_newResponderKeyPart_params* p);
  int CombineKeyParts(MFP_combineKeyParts_params* p);
  int CertFromData(MFP_certFromData_params* p);
  int MyCertAsData(MFP_myCertAsData_params* p);
  int SignData(MFP_signData_params* p);
  int VerifyDataSignature(MFP_verifyDataSignature_params* p);
  int CertTrust(MFP_certTrust_params* p);
  int CompareCertToMyCert(MFP_compareCertToMyCert_params* p);
  int CompareCerts(MFP_compareCertsForSessionOverride_params* p);
  int CertIdentityBlock(MFP_certIdentityBlock_params* p);
  int Hash(MFP_hash_params* p);
  // The NSS certificate behind a handle (lent): 1 for a null handle, 4
  // when it has none.
  int NativeOf(MFP_cert_h aHandle, CERTCertificate** aCert);
  nsresult InitFrom(ovIUserCredentials* aCredentials);
  nsCOMPtr<ovICertificate> OwnCert();

  nsCOMPtr<ovIHashUtil> mHash OV_GUARDED_BY(mHashLock);
  nsCOMPtr<ovIRandomGenerator> mRandom;
  // Set by Init, dropped by Shutdown; read under mStateLock.
  nsCOMPtr<ovICertificate> mCert OV_GUARDED_BY(mStateLock);
  SECKEYPrivateKey* mPrivateKey OV_GUARDED_BY(mSignLock) = nullptr;
  SGNContext* mSgnCtx OV_GUARDED_BY(mSignLock) = nullptr;
  std::atomic<PRInt32> mSignatureLen{-1};
  nsCOMPtr<ovITrustDomainManager> mTrust;

  // Taken in this order when more than one is held.
  ovMutex mStateLock;
  ovMutex mSignLock;
  ovMutex mHashLock;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPCRYPTOCALLBACK_H_
