// An NSS private key behind ovIPrivateKey (see include/ovIPrivateKey.h),
// and the generation of key pairs.
//
// A background generation is one call of ovIKeyPairGeneration through an
// asynchronous proxy on "ovelandi.background" (which takes no out values,
// so the result stays in the object), followed by the pool's callback
// marker, which brings the result back to the caller's thread.
#ifndef OV_SECURITY_SRC_OVPRIVATEKEY_H_
#define OV_SECURITY_SRC_OVPRIVATEKEY_H_

#include <atomic>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsISupportsImpl.h"
#include "ovIBackgroundThreadCallback.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"

#define OV_IKEYPAIRGENERATION_IID \
  { 0x54e2b1b8, 0x7a2d, 0x4aac, { 0xb3, 0x38, 0x48, 0x09, 0x3d, 0x7d, 0x92, 0x6c } }

// The private key's own step on the background thread; not for others.
class ovIKeyPairGeneration : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IKEYPAIRGENERATION_IID)

  NS_IMETHOD GenerateInBackground(PRUint32 aBits) = 0;
};

class ovPrivateKey final : public ovIPrivateKey, public ovIBackgroundThreadCallback, public ovIKeyPairGeneration {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPRIVATEKEY
  OV_DECL_OVIBACKGROUNDTHREADCALLBACK
  NS_IMETHOD GenerateInBackground(PRUint32 aBits) override;

  ovPrivateKey() = default;
  // Takes ownership of aKey.
  explicit ovPrivateKey(SECKEYPrivateKey* aKey) : mKey(aKey) {}

  static constexpr unsigned long kPublicExponent = 65537;
  // NSS's generator is stirred with this many draws of kStirBytes first.
  static constexpr int kStirRounds = 120;
  static constexpr PRUint32 kStirBytes = 60;

 private:
  ~ovPrivateKey();
  nsresult DoGenerate(PRUint32 aBits, ovIPublicKey** aPublicKey);
  void ReleaseKey();

  SECKEYPrivateKey* mKey = nullptr;
  // Written on the background thread before the pool's marker, read on
  // the caller's thread after it.
  nsCOMPtr<ovIPublicKey> mPendingPublicKey;
  nsresult mGenerationResult = NS_OK;
  // From GenerateAsync until the listener is told.
  std::atomic<bool> mBusy{false};
};

#endif  // OV_SECURITY_SRC_OVPRIVATEKEY_H_
