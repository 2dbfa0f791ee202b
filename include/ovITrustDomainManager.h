// The trust domains, `@ovelandi/security/trust-domain-manager;1`: a list of
// certificate-authority certificates (by NSS nickname, duplicates allowed,
// in the order added) whose certificates are accepted from peers.
//
// IsTrusted answers true only for a certificate that is valid now, whose
// issuer name is the subject of a listed authority that is valid now too,
// and whose signature that authority's key verifies (a matching issuer
// name alone is not enough), and that neither it nor that authority is
// explicitly distrusted in the database (trust "p" without "P" or "C" in
// any field, as the peer banner stores a banned peer; read from the
// database at each call, so a ban counts at once). A certificate whose
// issuer is not in the database at all gives
// NS_ERROR_NOT_AVAILABLE. RemoveTrustedCertificate drops the first entry
// of that nickname (NS_ERROR_NOT_AVAILABLE when none).
//
// IsTrustedAs answers whether the certificate speaks for aPeerId: its
// common name is aPeerId, and it is trusted as IsTrusted says by the
// authority added under the nickname of aPeerId's domain (the text after
// its "@"), not by any other listed one. So a hubs' authority names no
// user and the users' authority no hub; an id without a domain, or whose
// domain has no listed authority, is trusted by none. Safe on any thread.
#ifndef OV_INCLUDE_OVITRUSTDOMAINMANAGER_H_
#define OV_INCLUDE_OVITRUSTDOMAINMANAGER_H_

#include "nsISupports.h"
#include "nsString.h"

class ovICertificate;

#define OV_TRUSTDOMAINMANAGER_CONTRACTID "@ovelandi/security/trust-domain-manager;1"
#define OV_TRUSTDOMAINMANAGER_CID \
  { 0xcfd3fd5a, 0x312b, 0x4500, { 0x87, 0xfd, 0x9d, 0x03, 0x38, 0xd9, 0x59, 0xd8 } }

#define OV_ITRUSTDOMAINMANAGER_IID \
  { 0x8b6c160d, 0x130d, 0x4434, { 0xbc, 0x07, 0x0d, 0x77, 0xaf, 0xb1, 0x4a, 0x8f } }

class ovITrustDomainManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ITRUSTDOMAINMANAGER_IID)

  NS_IMETHOD AddTrustedCertificate(const nsACString& aNickname) = 0;
  NS_IMETHOD RemoveTrustedCertificate(const nsACString& aNickname) = 0;
  NS_IMETHOD IsTrusted(ovICertificate* aCertificate, PRBool* aTrusted) = 0;
  NS_IMETHOD IsTrustedAs(ovICertificate* aCertificate, const nsACString& aPeerId, PRBool* aTrusted) = 0;
};

#define OV_DECL_OVITRUSTDOMAINMANAGER                                       \
  NS_IMETHOD AddTrustedCertificate(const nsACString& aNickname) override;    \
  NS_IMETHOD RemoveTrustedCertificate(const nsACString& aNickname) override; \
  NS_IMETHOD IsTrusted(ovICertificate* aCertificate, PRBool* aTrusted) override; \
  NS_IMETHOD IsTrustedAs(ovICertificate* aCertificate, const nsACString& aPeerId, PRBool* aTrusted) override;

#endif  // OV_INCLUDE_OVITRUSTDOMAINMANAGER_H_
