// One NSS certificate, `@ovelandi/security/certificate;1`, as a platform
// object that can be passed between threads once it is initialised.
//
// SetNative takes ownership of a certificate; GetNative lends it.
// InitFromPackage decodes what the stream has available: a DER
// certificate, a PEM text or a PKCS#7 package (the first certificate of
// it). InitFromNickname finds the certificate in the NSS database, under
// the nickname with ':' stored as '_' first. WriteSubjectCerts writes the
// DER of every certificate in the database with this one's subject, back
// to back (this one alone when NSS lists none); ToStorage gives the same
// bytes in a storage stream of at most 4096 bytes. Equals compares DER;
// Verify checks the validity times, the chain and its signatures now for
// the NSS usage bits; 0 asks for any usage (valid when the chain verifies
// for at least one). The alternative-name getters read the first
// general name of the first or second subject-alternative-name extension
// and leave the string untouched when there is no such extension
// (NS_ERROR_NOT_AVAILABLE when the certificate has no extensions).
// GetPrivateKey is the attached key, else the one NSS finds for the
// certificate.
//
// Issue signs a new certificate for a request's subject and key with this
// certificate's private key: SHA-1 with RSA, version 3, valid from now for
// aMonths calendar months, serial aSerial (0: four random bytes), up to
// two subject-alternative-name extensions from comma-separated RFC 822
// names, and a critical CA basic constraint of aPathLength when it is not
// 0. The result is a temporary certificate, not stored anywhere.
//
// Without a certificate the operations answer NS_ERROR_NOT_INITIALIZED.
#ifndef OV_INCLUDE_OVICERTIFICATE_H_
#define OV_INCLUDE_OVICERTIFICATE_H_

// Platform first: it defines the PRUnichar that NSS headers expect.
#include "nsISupports.h"

#include <certt.h>

#include "nsString.h"

class nsIInputStream;
class nsIOutputStream;
class nsIStorageStream;
class ovICertificateRequest;
class ovIPrivateKey;
class ovIPublicKey;

#define OV_CERTIFICATE_CONTRACTID "@ovelandi/security/certificate;1"
#define OV_CERTIFICATE_CID \
  { 0x96ac8341, 0xfd9a, 0x4e11, { 0x8f, 0xc6, 0xf2, 0xcb, 0xf4, 0x78, 0x3e, 0x43 } }

#define OV_ICERTIFICATE_IID \
  { 0x0d7566ce, 0x286e, 0x43ed, { 0xac, 0x9c, 0x86, 0x00, 0xe3, 0x52, 0xe3, 0x8f } }

// ToStorage's storage stream.
#define OV_CERTIFICATE_STORAGE_SEGMENT 512u
#define OV_CERTIFICATE_STORAGE_MAX 4096u

class ovICertificate : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICERTIFICATE_IID)

  NS_IMETHOD SetNative(CERTCertificate* aCertificate) = 0;
  NS_IMETHOD GetNative(CERTCertificate** aCertificate) = 0;
  NS_IMETHOD Issue(ovICertificateRequest* aRequest, const nsACString& aFirstAltNames,
                   const nsACString& aSecondAltNames, PRInt32 aPathLength, PRInt32 aMonths, PRUint32 aSerial,
                   ovICertificate** aResult) = 0;
  NS_IMETHOD InitFromPackage(nsIInputStream* aStream) = 0;
  NS_IMETHOD WriteSubjectCerts(nsIOutputStream* aStream) = 0;
  NS_IMETHOD InitFromStorage(nsIStorageStream* aStorage) = 0;
  NS_IMETHOD ToStorage(nsIStorageStream** aStorage) = 0;
  NS_IMETHOD InitFromNickname(const nsACString& aNickname) = 0;
  NS_IMETHOD Equals(ovICertificate* aOther, PRBool* aEqual) = 0;
  NS_IMETHOD Verify(PRUint16 aUsage, PRBool* aValid) = 0;
  NS_IMETHOD GetNickname(nsACString& aNickname) = 0;
  NS_IMETHOD GetCommonName(nsACString& aName) = 0;
  NS_IMETHOD GetSecondAltName(nsACString& aName) = 0;
  NS_IMETHOD GetFirstAltName(nsACString& aName) = 0;
  NS_IMETHOD GetPublicKey(ovIPublicKey** aKey) = 0;
  NS_IMETHOD GetIssuer(ovICertificate** aIssuer) = 0;
  NS_IMETHOD SetPrivateKey(ovIPrivateKey* aKey) = 0;
  NS_IMETHOD GetPrivateKey(ovIPrivateKey** aKey) = 0;
};

#define OV_DECL_OVICERTIFICATE                                                                               \
  NS_IMETHOD SetNative(CERTCertificate* aCertificate) override;                                              \
  NS_IMETHOD GetNative(CERTCertificate** aCertificate) override;                                             \
  NS_IMETHOD Issue(ovICertificateRequest* aRequest, const nsACString& aFirstAltNames,                        \
                   const nsACString& aSecondAltNames, PRInt32 aPathLength, PRInt32 aMonths, PRUint32 aSerial, \
                   ovICertificate** aResult) override;                                                       \
  NS_IMETHOD InitFromPackage(nsIInputStream* aStream) override;                                              \
  NS_IMETHOD WriteSubjectCerts(nsIOutputStream* aStream) override;                                           \
  NS_IMETHOD InitFromStorage(nsIStorageStream* aStorage) override;                                           \
  NS_IMETHOD ToStorage(nsIStorageStream** aStorage) override;                                                \
  NS_IMETHOD InitFromNickname(const nsACString& aNickname) override;                                         \
  NS_IMETHOD Equals(ovICertificate* aOther, PRBool* aEqual) override;                                        \
  NS_IMETHOD Verify(PRUint16 aUsage, PRBool* aValid) override;                                               \
  NS_IMETHOD GetNickname(nsACString& aNickname) override;                                                    \
  NS_IMETHOD GetCommonName(nsACString& aName) override;                                                      \
  NS_IMETHOD GetSecondAltName(nsACString& aName) override;                                                   \
  NS_IMETHOD GetFirstAltName(nsACString& aName) override;                                                    \
  NS_IMETHOD GetPublicKey(ovIPublicKey** aKey) override;                                                     \
  NS_IMETHOD GetIssuer(ovICertificate** aIssuer) override;                                                   \
  NS_IMETHOD SetPrivateKey(ovIPrivateKey* aKey) override;                                                    \
  NS_IMETHOD GetPrivateKey(ovIPrivateKey** aKey) override;

#endif  // OV_INCLUDE_OVICERTIFICATE_H_
