// Digests through NSS, `@ovelandi/security/hash-util;1`, over bytes or a
// whole stream. Algorithms are NSS's HASH_HashType numbers
// (1 MD2, 2 MD5, 3 SHA-1, 4 SHA-256, 5 SHA-384, 6 SHA-512); NSS must be open.
//
// Init once (NS_ERROR_ALREADY_INITIALIZED after that); Update and
// UpdateFromStream feed; Finish writes the digest into the caller's buffer
// of the length Init reported and leaves the object finished until Reset.
// UpdateFromStream reads the stream to its end, whatever Available reports
// (at most 64 MiB: NS_ERROR_FILE_TOO_BIG beyond; NS_BASE_STREAM_WOULD_BLOCK
// from a non-blocking stream with nothing yet; NS_BASE_STREAM_CLOSED for
// one that ends before the count it reported), and feeds nothing on
// failure. A digest never depends on how its input was split (MD2 input
// reaches NSS in whole 16-byte blocks: NSS 3.87's MD2 is wrong otherwise).
// Operations before Init answer NS_ERROR_NOT_INITIALIZED.
// One thread per object.
#ifndef OV_INCLUDE_OVIHASHUTIL_H_
#define OV_INCLUDE_OVIHASHUTIL_H_

#include "nsISupports.h"

class nsIInputStream;

#define OV_HASHUTIL_CONTRACTID "@ovelandi/security/hash-util;1"
#define OV_HASHUTIL_CID \
  { 0xf84b0c12, 0xc07a, 0x42ce, { 0xb1, 0x77, 0x31, 0xf0, 0x65, 0x74, 0x9c, 0x36 } }

#define OV_IHASHUTIL_IID \
  { 0x66d70b64, 0xee03, 0x4fd6, { 0x8e, 0x56, 0xc5, 0x3f, 0x45, 0xa8, 0x48, 0x3b } }

// The system's digest.
#define OV_HASH_SHA1 3u
#define OV_SHA1_LENGTH 20u

class ovIHashUtil : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IHASHUTIL_IID)

  NS_IMETHOD Init(PRUint32 aAlgorithm, PRUint32* aDigestLength) = 0;
  NS_IMETHOD Reset() = 0;
  NS_IMETHOD UpdateFromStream(nsIInputStream* aStream) = 0;
  NS_IMETHOD Update(const PRUint8* aBytes, PRUint32 aLength) = 0;
  NS_IMETHOD Finish(PRUint8* aDigest) = 0;
};

#define OV_DECL_OVIHASHUTIL                                                \
  NS_IMETHOD Init(PRUint32 aAlgorithm, PRUint32* aDigestLength) override; \
  NS_IMETHOD Reset() override;                                            \
  NS_IMETHOD UpdateFromStream(nsIInputStream* aStream) override;          \
  NS_IMETHOD Update(const PRUint8* aBytes, PRUint32 aLength) override;    \
  NS_IMETHOD Finish(PRUint8* aDigest) override;

#endif  // OV_INCLUDE_OVIHASHUTIL_H_
