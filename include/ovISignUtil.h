// Signatures over streams, `@ovelandi/security/sign-util;1`: SHA-1 with the
// key's own algorithm (PKCS#1 v1.5 for RSA). SignStream and VerifyStream
// cover the whole stream, read to its end whatever Available reports (at
// most 64 MiB: NS_ERROR_FILE_TOO_BIG beyond); a non-blocking stream that
// has nothing yet answers NS_BASE_STREAM_WOULD_BLOCK, and one that ends
// before the count it reported available NS_BASE_STREAM_CLOSED. Nothing
// is signed or verified then. Signature bytes are the raw
// signature block (the modulus length for RSA), no algorithm identifier;
// SignStream's buffer is freed with PR_Free. A signature that does not
// match is NS_OK with *aValid false. One thread per instance.
#ifndef OV_INCLUDE_OVISIGNUTIL_H_
#define OV_INCLUDE_OVISIGNUTIL_H_

#include "nsISupports.h"

class nsIInputStream;
class ovIPrivateKey;
class ovIPublicKey;

#define OV_SIGNUTIL_CONTRACTID "@ovelandi/security/sign-util;1"
#define OV_SIGNUTIL_CID \
  { 0xc9695b89, 0x9d52, 0x4acc, { 0x95, 0x53, 0xd1, 0x0f, 0x0b, 0xe4, 0xff, 0x31 } }

#define OV_ISIGNUTIL_IID \
  { 0x5b2c5075, 0x423a, 0x489a, { 0x84, 0x30, 0x57, 0xb4, 0x6e, 0x4a, 0xc4, 0x52 } }

class ovISignUtil : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ISIGNUTIL_IID)

  NS_IMETHOD SignStream(nsIInputStream* aStream, ovIPrivateKey* aKey, PRUint8** aSignature,
                        PRUint32* aSignatureLength) = 0;
  NS_IMETHOD VerifyStream(nsIInputStream* aStream, ovIPublicKey* aKey, const PRUint8* aSignature,
                          PRUint32 aSignatureLength, PRBool* aValid) = 0;
};

#define OV_DECL_OVISIGNUTIL                                                                    \
  NS_IMETHOD SignStream(nsIInputStream* aStream, ovIPrivateKey* aKey, PRUint8** aSignature,     \
                        PRUint32* aSignatureLength) override;                                  \
  NS_IMETHOD VerifyStream(nsIInputStream* aStream, ovIPublicKey* aKey, const PRUint8* aSignature, \
                          PRUint32 aSignatureLength, PRBool* aValid) override;

#endif  // OV_INCLUDE_OVISIGNUTIL_H_
