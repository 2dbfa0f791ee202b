// The encrypting stream, `@ovelandi/security/sym-enc-stream;1`: an input
// stream that reads plain bytes from a source and yields AES-CBC cipher
// text under an ovISymetricKey, one CBC chain from the first byte to the
// last, no padding scheme: the last partial block is completed with random
// filler bytes, so the cipher text is the plain length rounded up to a
// multiple of 16 (0 stays 0). No header, length or IV is in the stream:
// the reader is told the key, the IV and the plain length out of band.
//
// Init takes the source, the key (with its IV) and optionally reports the
// cipher size of what the source has available now. A key object's IV
// encrypts one stream only: Init answers NS_ERROR_NOT_AVAILABLE for a key
// whose current IV another encrypting stream already took (give it a new
// one with GenerateIV and export that), and NS_ERROR_INVALID_ARG for a key
// object that is not the system's own (it cannot tell). Available answers the
// source's count (plain bytes), not the cipher size. One thread at a time;
// a stream is used once.
#ifndef OV_INCLUDE_OVISYMETRICENCRYPTIONSTREAM_H_
#define OV_INCLUDE_OVISYMETRICENCRYPTIONSTREAM_H_

#include "nsIInputStream.h"

class ovISymetricKey;

#define OV_SYMETRICENCRYPTIONSTREAM_CONTRACTID "@ovelandi/security/sym-enc-stream;1"
#define OV_SYMETRICENCRYPTIONSTREAM_CID \
  { 0x2be0e977, 0x2dfd, 0x4dcf, { 0x88, 0xf9, 0x6c, 0x51, 0xae, 0x02, 0x20, 0x65 } }

#define OV_ISYMETRICENCRYPTIONSTREAM_IID \
  { 0x2e8c4d3c, 0x2cdc, 0x4c76, { 0xaf, 0x6d, 0x11, 0x4d, 0xb4, 0x62, 0x7b, 0x0a } }

class ovISymetricEncryptionStream : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISYMETRICENCRYPTIONSTREAM_IID)

  // aCipherSize may be null.
  NS_IMETHOD Init(nsIInputStream* aSource, ovISymetricKey* aKey, PRUint32* aCipherSize) = 0;
};

#define OV_DECL_OVISYMETRICENCRYPTIONSTREAM \
  NS_IMETHOD Init(nsIInputStream* aSource, ovISymetricKey* aKey, PRUint32* aCipherSize) override;

#endif  // OV_INCLUDE_OVISYMETRICENCRYPTIONSTREAM_H_
