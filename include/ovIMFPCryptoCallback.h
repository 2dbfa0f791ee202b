// The MFP engine's crypto callback, `@ovelandi/mfp/crypto-callback;1`:
// binds an engine instance to the user's certificate and private key (by
// the user credentials' nickname), the network context's trust domains,
// SHA-1, the secured random generator and the MFP session keys.
//
// Init (main thread, before the engine instance is made) takes the
// network context; Shutdown (after the instance is destroyed) drops the
// certificate, key and signing context, and every selector answers
// MFP_callback_failErr until Init runs again. The dispatch function, with
// the object as its context, is what MFP_instance_create takes; it may run
// on any thread at once (the signing context and the hash object are
// used under locks of their own). The object must outlive the instance.
#ifndef OV_INCLUDE_OVIMFPCRYPTOCALLBACK_H_
#define OV_INCLUDE_OVIMFPCRYPTOCALLBACK_H_

#include "nsISupports.h"
#include "ovMFPEngine.h"

class ovINetworkContext;

#define OV_MFPCRYPTOCALLBACK_CONTRACTID "@ovelandi/mfp/crypto-callback;1"
#define OV_IMFPCRYPTOCALLBACK_IID \
  { 0x16c21925, 0x82a6, 0x40b7, { 0xb2, 0x3a, 0x8f, 0xc5, 0x89, 0x6f, 0xd5, 0x1a } }

class ovIMFPCryptoCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPCRYPTOCALLBACK_IID)
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) = 0;
  NS_IMETHOD Shutdown() = 0;
};

#define OV_DECL_OVIMFPCRYPTOCALLBACK                            \
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override; \
  NS_IMETHOD Shutdown() override;

#endif  // OV_INCLUDE_OVIMFPCRYPTOCALLBACK_H_
