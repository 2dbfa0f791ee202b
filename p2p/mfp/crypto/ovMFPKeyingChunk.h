// One chunk of an MFP keying message: a 16-bit big-endian header (bits 0-5
// the type, bits 6-15 the payload length) and its payload. Subclasses read
// and write their payloads; the header writer is shared.
//
// Not thread-safe: a chunk belongs to the keying message that holds it.
#ifndef OV_P2P_MFP_CRYPTO_OVMFPKEYINGCHUNK_H_
#define OV_P2P_MFP_CRYPTO_OVMFPKEYINGCHUNK_H_

#include "nsISupports.h"
#include "nsISupportsImpl.h"

class ovMFPKeyingChunk : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  static constexpr PRUint32 kHeaderSize = 2;
  static constexpr PRUint32 kMaxPayload = 1023;

  // aPayload holds aLength bytes (the header already read).
  virtual nsresult Parse(const PRUint8* aPayload, PRUint32 aLength) = 0;
  // Writes header and payload: kHeaderSize + GetPayloadLength() bytes.
  virtual nsresult Write(PRUint8* aOut) = 0;
  virtual PRUint32 GetPayloadLength() const = 0;
  virtual PRUint8 GetType() const = 0;

  // The header word of a chunk: type and payload length.
  static void ReadHeader(const PRUint8* aBytes, PRUint8* aType, PRUint32* aPayloadLength);

 protected:
  virtual ~ovMFPKeyingChunk() = default;
  // Writes this chunk's header; returns the position behind it.
  PRUint8* WriteHeader(PRUint8* aOut) const;
};

#endif  // OV_P2P_MFP_CRYPTO_OVMFPKEYINGCHUNK_H_
