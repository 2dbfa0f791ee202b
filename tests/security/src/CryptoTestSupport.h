// Shared by the tests of credentials, signatures, trust, the encryption
// streams and the banner: the rows these components and their helpers
// need beside the ones SecurityTestSupport registers, key pairs made in the
// profile's token, and certificates made by certutil as a user's NSS
// tools (or another peer's database) would make them.
#ifndef OV_TESTS_SECURITY_SRC_CRYPTOTESTSUPPORT_H_
#define OV_TESTS_SECURITY_SRC_CRYPTOTESTSUPPORT_H_

#include <string>
#include <vector>

#include "SecurityTestSupport.h"
#include "nsCOMPtr.h"
#include "ovICertificate.h"
#include "ovIPrivateKey.h"
#include "ovIPublicKey.h"

namespace ovtest {

// The security rows, the user-name utility with its lexer, the timer and
// the random and hex helpers' rows; rows already registered are left alone.
nsresult RegisterCryptoRows();

std::string Hex(const std::vector<unsigned char>& aBytes);
// Deterministic bytes of every value.
std::vector<unsigned char> Pattern(size_t aLength, unsigned aSeed = 0);

// certutil with the profile's database or another one.
struct CertTool {
  fs::path dir;  // for noise and answer files
  std::string db;

  // A CA (self-signed, basic constraints CA, trust CT,CT,CT).
  void MakeAuthority(const std::string& aNickname, const std::string& aSubject, unsigned aBits = 1024);
  // A certificate for aSubject signed by aIssuer in the same database;
  // aExtra are further certutil arguments (validity, SAN...).
  void MakeIssued(const std::string& aNickname, const std::string& aSubject, const std::string& aIssuer,
                  const std::string& aExtra = "", unsigned aBits = 1024);
  // The certificate as PEM text.
  std::string ExportPem(const std::string& aNickname);
  // The trust column certutil -L shows for the nickname ("" when absent).
  std::string ListedTrust(const std::string& aNickname);
};

class CryptoProfileTest : public NssProfileTest {
 protected:
  void SetUp() override;
  CertTool Tool() { return CertTool{mDir, Db()}; }
  // A second database, as another peer or authority would have.
  CertTool OtherTool(const std::string& aName);

  // An RSA pair made now in the profile's token.
  nsCOMPtr<ovIPrivateKey> MakeKey(PRUint32 aBits, nsCOMPtr<ovIPublicKey>* aPublic = nullptr);
  // The certificate decoded from a PEM text (a temporary NSS certificate).
  nsCOMPtr<ovICertificate> CertificateFromPem(const std::string& aPem);
  nsCOMPtr<ovICertificate> CertificateByNickname(const std::string& aNickname);
  // The public key as a PEM file that openssl reads.
  fs::path PublicKeyPem(ovIPublicKey* aKey, const std::string& aName);
};

}  // namespace ovtest

#endif  // OV_TESTS_SECURITY_SRC_CRYPTOTESTSUPPORT_H_
