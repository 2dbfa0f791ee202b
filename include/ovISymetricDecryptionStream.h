// The decrypting stream, `@ovelandi/security/sym-dec-stream;1`: an output
// stream that takes the cipher text of ovISymetricEncryptionStream.h and
// writes the plain bytes into a sink, given the key, its IV and the plain
// length (with which the filler of the last block is dropped).
//
// Write and WriteFrom count the cipher bytes they took, not the plain bytes
// that reached the sink. Cipher bytes that do not yet end on a block
// boundary are taken and held (NS_OK with them counted) until the rest of
// the block comes; once the plain length has been delivered no further
// cipher input is taken (NS_OK with 0). Close closes the sink and answers
// NS_ERROR_FILE_CORRUPTED when plain bytes are missing or a partial block
// is still held (a cipher text cut short, at a block boundary or not);
// otherwise the sink's result. There is no integrity check beyond that
// length. The sink must take every byte it is given (a file). One thread
// at a time; a stream is used once.
#ifndef OV_INCLUDE_OVISYMETRICDECRYPTIONSTREAM_H_
#define OV_INCLUDE_OVISYMETRICDECRYPTIONSTREAM_H_

#include "nsIOutputStream.h"

class ovISymetricKey;

#define OV_SYMETRICDECRYPTIONSTREAM_CONTRACTID "@ovelandi/security/sym-dec-stream;1"
#define OV_SYMETRICDECRYPTIONSTREAM_CID \
  { 0xae48159b, 0x0834, 0x431f, { 0xa5, 0x05, 0x31, 0x8b, 0xb6, 0x2e, 0x73, 0x6d } }

#define OV_ISYMETRICDECRYPTIONSTREAM_IID \
  { 0x09d2a2fd, 0xb9da, 0x481c, { 0xaa, 0xc0, 0x80, 0x26, 0x2e, 0x11, 0xab, 0x2d } }

class ovISymetricDecryptionStream : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISYMETRICDECRYPTIONSTREAM_IID)

  NS_IMETHOD Init(nsIOutputStream* aSink, ovISymetricKey* aKey, PRInt64 aPlainLength) = 0;
};

#define OV_DECL_OVISYMETRICDECRYPTIONSTREAM \
  NS_IMETHOD Init(nsIOutputStream* aSink, ovISymetricKey* aKey, PRInt64 aPlainLength) override;

#endif  // OV_INCLUDE_OVISYMETRICDECRYPTIONSTREAM_H_
