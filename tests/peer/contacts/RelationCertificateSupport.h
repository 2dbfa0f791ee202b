// Relation certificates made for tests from the certificates of the test
// profile's NSS database: a request for the key of one nickname's
// certificate, a certificate another nickname's certificate issues for it
// (as the relation service issues them), their stored bytes. Main thread.
#ifndef OV_TESTS_PEER_CONTACTS_RELATIONCERTIFICATESUPPORT_H_
#define OV_TESTS_PEER_CONTACTS_RELATIONCERTIFICATESUPPORT_H_

#include <string>

#include "nsCOMPtr.h"
#include "ovICertificate.h"
#include "ovICertificateRequest.h"

namespace peertest {

nsCOMPtr<ovICertificate> CertificateOf(const std::string& aNickname);
// A request under aSubject for the key of aKeyNickname's certificate.
nsCOMPtr<ovICertificateRequest> RequestFor(const std::string& aKeyNickname, const std::string& aSubject);
// What aIssuer's certificate issues for the request: 12 months, no extensions.
nsCOMPtr<ovICertificate> IssueFor(const std::string& aIssuer, ovICertificateRequest* aRequest);
std::string RequestBytes(ovICertificateRequest* aRequest);
std::string CertificateBytes(ovICertificate* aCertificate);
// The certificate decoded from its stored bytes.
nsCOMPtr<ovICertificate> CertificateFromBytes(const std::string& aBytes);
// Stores aCertificate in the database under aNickname with aTrust.
void KeepCertificate(const std::string& aNickname, const char* aTrust, ovICertificate* aCertificate);

}  // namespace peertest

#endif  // OV_TESTS_PEER_CONTACTS_RELATIONCERTIFICATESUPPORT_H_
