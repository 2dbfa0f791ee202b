// A keying message: chunks back to back with no overall header. Parse
// reads the key-part and HMAC chunks (a later one of a kind replaces an
// earlier one) and skips chunks of other types; every format error ends it
// with NS_ERROR_FAILURE (an empty message: NS_ERROR_INVALID_ARG). Serialize
// writes the key-part chunk, then the HMAC chunk, each when present.
//
// Not thread-safe: one session key's negotiation owns it.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPKEYINGPROTOCOL_H_
#define OV_P2P_MFP_CRYPTO_OVMFPKEYINGPROTOCOL_H_

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsISupportsImpl.h"
#include "p2p/mfp/crypto/ovMFPHMACChunk.h"
#include "p2p/mfp/crypto/ovMFPKeyPartChunk.h"

class ovMFPKeyingProtocol final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  nsresult Parse(const PRUint8* aData, PRUint32 aLength);
  PRUint32 GetSerializedLength() const;
  // aOut holds GetSerializedLength() bytes.
  nsresult Serialize(PRUint8* aOut);

  void SetKeyPartChunk(ovMFPKeyPartChunk* aChunk) { mKeyPartChunk = aChunk; }
  nsresult SetHMACChunk(PRUint8 aFlags, PRUint8 aLength);
  ovMFPKeyPartChunk* GetKeyPartChunk() const { return mKeyPartChunk; }
  ovMFPHMACChunk* GetHMACChunk() const { return mHMACChunk; }

 private:
  ~ovMFPKeyingProtocol() = default;

  nsRefPtr<ovMFPKeyPartChunk> mKeyPartChunk;
  nsRefPtr<ovMFPHMACChunk> mHMACChunk;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPKEYINGPROTOCOL_H_
