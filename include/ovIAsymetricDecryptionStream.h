// The raw-RSA decrypting stream, `@ovelandi/security/asym-dec-stream;1`: an
// input stream that reads the blocks of ovIAsymetricEncryptionStream.h
// from a source and yields the data, decrypted with the matching private
// key, without the P filler bytes of the last block (P given to Init).
// A block that is cut short, or whose leading byte is not zero after
// decryption (a wrong key, damaged data), is NS_ERROR_FAILURE.
// One thread per stream.
#ifndef OV_INCLUDE_OVIASYMETRICDECRYPTIONSTREAM_H_
#define OV_INCLUDE_OVIASYMETRICDECRYPTIONSTREAM_H_

#include "nsIInputStream.h"

class ovIPrivateKey;

#define OV_ASYMETRICDECRYPTIONSTREAM_CONTRACTID "@ovelandi/security/asym-dec-stream;1"
#define OV_ASYMETRICDECRYPTIONSTREAM_CID \
  { 0x016d65c0, 0xa24f, 0x4d15, { 0x9f, 0x19, 0x4f, 0x02, 0x35, 0x6d, 0x65, 0xea } }

#define OV_IASYMETRICDECRYPTIONSTREAM_IID \
  { 0x9d6ee866, 0x4485, 0x4944, { 0x9c, 0x62, 0xd9, 0x7a, 0x0c, 0xf5, 0xcd, 0x4e } }

class ovIAsymetricDecryptionStream : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IASYMETRICDECRYPTIONSTREAM_IID)

  NS_IMETHOD Init(nsIInputStream* aSource, ovIPrivateKey* aKey, PRInt32 aPadding) = 0;
};

#define OV_DECL_OVIASYMETRICDECRYPTIONSTREAM \
  NS_IMETHOD Init(nsIInputStream* aSource, ovIPrivateKey* aKey, PRInt32 aPadding) override;

#endif  // OV_INCLUDE_OVIASYMETRICDECRYPTIONSTREAM_H_
