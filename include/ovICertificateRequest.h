// A PKCS#10 certificate request, `@ovelandi/security/cert-req;1`.
//
// Create makes the request for a subject (the RFC 1485 text of a
// distinguished name, "CN=...,O=...") and a public key, and keeps the
// private key to sign it with; WriteToStream writes the signed DER (SHA-1
// with RSA). InitFromStream reads a DER request from what the stream has
// available and accepts it only when its signature verifies with its own
// public key; a failed read leaves the object empty. The storage forms
// work over the same bytes (at most 4096). One thread per object; without
// a request the operations answer NS_ERROR_NOT_INITIALIZED.
#ifndef OV_INCLUDE_OVICERTIFICATEREQUEST_H_
#define OV_INCLUDE_OVICERTIFICATEREQUEST_H_

// Platform first: it defines the PRUnichar that NSS headers expect.
#include "nsISupports.h"

#include <certt.h>

#include "nsString.h"

class nsIInputStream;
class nsIOutputStream;
class nsIStorageStream;
class ovIPrivateKey;
class ovIPublicKey;

#define OV_CERTIFICATEREQUEST_CONTRACTID "@ovelandi/security/cert-req;1"
#define OV_CERTIFICATEREQUEST_CID \
  { 0xacce6cb6, 0xd250, 0x4a34, { 0xb6, 0x9c, 0xd5, 0x31, 0xc4, 0x66, 0xaf, 0xe2 } }

#define OV_ICERTIFICATEREQUEST_IID \
  { 0xdabd520f, 0xfe9b, 0x4144, { 0xae, 0xe5, 0xfa, 0xf4, 0xeb, 0xbd, 0x72, 0xc6 } }

class ovICertificateRequest : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICERTIFICATEREQUEST_IID)

  NS_IMETHOD SetNative(CERTCertificateRequest* aRequest) = 0;
  NS_IMETHOD GetNative(CERTCertificateRequest** aRequest) = 0;
  NS_IMETHOD Create(const nsACString& aSubject, ovIPublicKey* aPublicKey, ovIPrivateKey* aPrivateKey) = 0;
  NS_IMETHOD InitFromStream(nsIInputStream* aStream) = 0;
  NS_IMETHOD WriteToStream(nsIOutputStream* aStream) = 0;
  NS_IMETHOD InitFromStorage(nsIStorageStream* aStorage) = 0;
  NS_IMETHOD ToStorage(nsIStorageStream** aStorage) = 0;
  NS_IMETHOD GetPublicKey(ovIPublicKey** aKey) = 0;
  NS_IMETHOD GetCommonName(nsACString& aName) = 0;
};

#define OV_DECL_OVICERTIFICATEREQUEST                                                                      \
  NS_IMETHOD SetNative(CERTCertificateRequest* aRequest) override;                                         \
  NS_IMETHOD GetNative(CERTCertificateRequest** aRequest) override;                                        \
  NS_IMETHOD Create(const nsACString& aSubject, ovIPublicKey* aPublicKey, ovIPrivateKey* aPrivateKey) override; \
  NS_IMETHOD InitFromStream(nsIInputStream* aStream) override;                                             \
  NS_IMETHOD WriteToStream(nsIOutputStream* aStream) override;                                             \
  NS_IMETHOD InitFromStorage(nsIStorageStream* aStorage) override;                                         \
  NS_IMETHOD ToStorage(nsIStorageStream** aStorage) override;                                              \
  NS_IMETHOD GetPublicKey(ovIPublicKey** aKey) override;                                                   \
  NS_IMETHOD GetCommonName(nsACString& aName) override;

#endif  // OV_INCLUDE_OVICERTIFICATEREQUEST_H_
