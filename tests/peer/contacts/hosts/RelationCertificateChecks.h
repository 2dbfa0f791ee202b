// What a profile's NSS database holds after a relation, read with the
// Debian programs a user would use (certutil, openssl) while its host is
// down. Shared by the host tests that run a relation end to end.
#ifndef OV_TESTS_PEER_CONTACTS_HOSTS_RELATIONCERTIFICATECHECKS_H_
#define OV_TESTS_PEER_CONTACTS_HOSTS_RELATIONCERTIFICATECHECKS_H_

#include <string>

namespace ovtest {

// What a shell command printed (its errors too); *aStatus its exit status.
std::string Shell(const std::string& aCommand, int* aStatus = nullptr);
// The Peer id a profile's user certificate names (its first alternative
// name), "" when none.
std::string PeerIdOf(const std::string& aProfile);
// The trust column certutil lists for a nickname ("" when absent).
std::string ListedTrust(const std::string& aProfile, const std::string& aNickname);
// Expects (gtest) the relation certificate aNickname in aHolder's database
// as its issuer aIssuer (a profile) made it: imported with trust "Pu,,",
// valid for an SSL client, version 3, SHA-1, subject "CN=aNickname,
// O=My Ovelandi Relatives", issuer the issuer's user certificate subject,
// no extensions, 12 months.
void ExpectRelationCertificate(const std::string& aHolder, const std::string& aIssuer, const std::string& aNickname);

}  // namespace ovtest

#endif  // OV_TESTS_PEER_CONTACTS_HOSTS_RELATIONCERTIFICATECHECKS_H_
