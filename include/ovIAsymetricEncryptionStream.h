// The raw-RSA encrypting stream, `@ovelandi/security/asym-enc-stream;1`: an
// output stream that encrypts what is written to it with an RSA public key
// into a sink, block by block, with no padding scheme.
//
// Block format (shared with ovIAsymetricDecryptionStream.h): B is the
// modulus length in bytes. Every cipher block is B bytes, the raw RSA
// encryption of one plain block of B bytes: a zero byte, then B - 1 bytes
// of data. The leading zero keeps every block below the modulus, so any
// data can be encrypted. The last block's data is completed with random
// filler; their number P = (B - 1 - data bytes in the last block) mod
// (B - 1) is not in the stream: GetPadding reports it after Close
// (NS_ERROR_NOT_AVAILABLE before), and the reader is given it.
// One thread per stream.
#ifndef OV_INCLUDE_OVIASYMETRICENCRYPTIONSTREAM_H_
#define OV_INCLUDE_OVIASYMETRICENCRYPTIONSTREAM_H_

#include "nsIOutputStream.h"

class ovIPublicKey;

#define OV_ASYMETRICENCRYPTIONSTREAM_CONTRACTID "@ovelandi/security/asym-enc-stream;1"
#define OV_ASYMETRICENCRYPTIONSTREAM_CID \
  { 0x3e208208, 0xa8db, 0x41c1, { 0xbe, 0xf9, 0xf7, 0x7b, 0xb8, 0xdb, 0xab, 0x99 } }

#define OV_IASYMETRICENCRYPTIONSTREAM_IID \
  { 0xba9e3acf, 0xb824, 0x4de7, { 0xb3, 0x4b, 0x93, 0x89, 0xc5, 0x17, 0x76, 0xb1 } }

class ovIAsymetricEncryptionStream : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IASYMETRICENCRYPTIONSTREAM_IID)

  NS_IMETHOD Init(nsIOutputStream* aSink, ovIPublicKey* aKey) = 0;
  NS_IMETHOD GetPadding(PRInt32* aPadding) = 0;
};

#define OV_DECL_OVIASYMETRICENCRYPTIONSTREAM                        \
  NS_IMETHOD Init(nsIOutputStream* aSink, ovIPublicKey* aKey) override; \
  NS_IMETHOD GetPadding(PRInt32* aPadding) override;

#endif  // OV_INCLUDE_OVIASYMETRICENCRYPTIONSTREAM_H_
