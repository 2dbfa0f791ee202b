// The user's NSS key and certificate database,
// `@ovelandi/security/certification-util;1`: the master password of the
// internal key token, certificates with their trust, and PKCS#12 files of
// the user's certificate with its private key. The operations that touch
// the token or the database first obtain the platform's security manager,
// which opens NSS for the profile.
//
// InitPassword sets the first master password (NS_ERROR_ALREADY_INITIALIZED
// when the token has one). Login authenticates with a password
// (OV_ERROR_AUTHENTICATION_FAILED when it is wrong; NS_ERROR_NOT_INITIALIZED
// for a token without a password); PromptForPassword asks the user first
// (NS_ERROR_NOT_AVAILABLE when cancelled). ResetToken wipes every key and
// certificate of the token and the password, then puts back the
// certificate authorities that start-up installs (those that were there,
// with the trust they had: start-up's "CT,CT,CT" unless changed); only on an instance that set the
// password itself (NS_ERROR_NOT_AVAILABLE otherwise). A certificate that
// cannot be deleted or re-installed answers NS_ERROR_FAILURE (the token is
// reset all the same). Passwords may not be null.
//
// ImportCertificate stores a certificate under a nickname with ':' turned
// into '_' and sets its trust from NSS's trust text ("CT,CT,CT"); with
// aReplace the certificate of that nickname is deleted first.
// DeleteCertificate and HasCertificate take the nickname as stored.
// IsIssuedByDomain: issued by the certificate authority of the credentials'
// domain, and verifies now.
//
// ImportPKCS12 reads at most 16384 bytes (NS_ERROR_INVALID_ARG beyond) and
// answers OV_ERROR_PKCS12_BAD_PASSWORD for a wrong password. ExportPKCS12
// writes the certificates of the nickname that have a private key, with
// SHA-1 integrity; the first failed write is the result.
//
// Login and PromptForPassword run on the main thread; an instance belongs
// to one thread.
#ifndef OV_INCLUDE_OVICERTIFICATIONUTIL_H_
#define OV_INCLUDE_OVICERTIFICATIONUTIL_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIFile;
class nsIInputStream;
class nsIOutputStream;
class ovICertificate;
class ovIUserCredentials;

#define OV_CERTIFICATIONUTIL_CONTRACTID "@ovelandi/security/certification-util;1"
#define OV_CERTIFICATIONUTIL_CID \
  { 0xaf485d99, 0x99b2, 0x47b2, { 0x9b, 0x74, 0xd7, 0x3d, 0x49, 0x95, 0x47, 0x96 } }

#define OV_ICERTIFICATIONUTIL_IID \
  { 0x53af86a8, 0xa2b3, 0x43c7, { 0xb8, 0xda, 0x12, 0xe5, 0xb8, 0x7d, 0xd4, 0xe5 } }

// The trust of the system's certificate authorities and of a banned peer.
#define OV_TRUST_CERTIFICATE_AUTHORITY "CT,CT,CT"
#define OV_TRUST_BANNED_PEER "p,p,p"

// The largest PKCS#12 file ImportPKCS12 reads.
#define OV_PKCS12_MAX_IMPORT 16384u

class ovICertificationUtil : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ICERTIFICATIONUTIL_IID)

  NS_IMETHOD InitPassword(const char* aPassword) = 0;
  NS_IMETHOD Login(const char* aPassword) = 0;
  NS_IMETHOD PromptForPassword() = 0;
  NS_IMETHOD ResetToken(const char* aPassword) = 0;
  NS_IMETHOD ImportCertificate(const nsACString& aNickname, const char* aTrust, ovICertificate* aCertificate,
                               PRBool aReplace) = 0;
  NS_IMETHOD DeleteCertificate(const nsACString& aNickname) = 0;
  NS_IMETHOD HasCertificate(const nsACString& aNickname, PRBool* aFound) = 0;
  NS_IMETHOD IsIssuedByDomain(ovICertificate* aCertificate, ovIUserCredentials* aCredentials,
                              PRBool* aResult) = 0;
  NS_IMETHOD ImportCertificateFromFile(nsIFile* aFile, ovICertificate** aCertificate) = 0;
  NS_IMETHOD ImportPKCS12(const PRUnichar* aPassword, nsIInputStream* aStream) = 0;
  NS_IMETHOD ExportPKCS12(const PRUnichar* aPassword, nsIOutputStream* aStream, const nsACString& aNickname) = 0;
};

#define OV_DECL_OVICERTIFICATIONUTIL                                                                              \
  NS_IMETHOD InitPassword(const char* aPassword) override;                                                       \
  NS_IMETHOD Login(const char* aPassword) override;                                                              \
  NS_IMETHOD PromptForPassword() override;                                                                       \
  NS_IMETHOD ResetToken(const char* aPassword) override;                                                         \
  NS_IMETHOD ImportCertificate(const nsACString& aNickname, const char* aTrust, ovICertificate* aCertificate,    \
                               PRBool aReplace) override;                                                        \
  NS_IMETHOD DeleteCertificate(const nsACString& aNickname) override;                                            \
  NS_IMETHOD HasCertificate(const nsACString& aNickname, PRBool* aFound) override;                               \
  NS_IMETHOD IsIssuedByDomain(ovICertificate* aCertificate, ovIUserCredentials* aCredentials, PRBool* aResult)   \
      override;                                                                                                  \
  NS_IMETHOD ImportCertificateFromFile(nsIFile* aFile, ovICertificate** aCertificate) override;                  \
  NS_IMETHOD ImportPKCS12(const PRUnichar* aPassword, nsIInputStream* aStream) override;                         \
  NS_IMETHOD ExportPKCS12(const PRUnichar* aPassword, nsIOutputStream* aStream, const nsACString& aNickname) \
      override;

#endif  // OV_INCLUDE_OVICERTIFICATIONUTIL_H_
