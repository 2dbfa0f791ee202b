// The Peer type's adapter (`@ovelandi/resource/adapter;1?type=Peer`): the
// contacts, the user's own Peer and the contact groups (PeerList).
//
// The service instance keeps two caches, filled once by LoadCache and then
// kept current from the data source's notifications: Peers by "CommonName"
// and groups by "Name" in insertion order. Until LoadCache the lookups give
// NS_ERROR_NOT_AVAILABLE and EnumerateGroups enumerates nothing. Any thread
// may call; both caches have a lock of their own. A Peer's "Certificate"
// holds the peer's certificate in its stored form.
#ifndef OV_INCLUDE_OVIPEERADAPTER_H_
#define OV_INCLUDE_OVIPEERADAPTER_H_

#include "nsISupports.h"
#include "nsString.h"
#include "ovIResourceAdapter.h"

class nsISimpleEnumerator;
class ovICertificate;
class ovIResource;

#define OV_PEERADAPTER_CONTRACTID "@ovelandi/resource/adapter;1?type=Peer"

#define OV_IPEERADAPTER_IID \
  { 0x1733c515, 0x3dab, 0x4be1, { 0x92, 0xdb, 0x07, 0xb9, 0x07, 0x51, 0x9a, 0xe3 } }

class ovIPeerAdapter : public ovIResourceAdapter {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPEERADAPTER_IID)

  // Fills both caches and starts following the data source; once, before
  // the peer services start.
  NS_IMETHOD LoadCache() = 0;
  NS_IMETHOD GetPeerCertificate(ovIResource* aPeer, ovICertificate** aResult) = 0;
  // "Name" equals "Email" (case-sensitive).
  NS_IMETHOD IsEmailOnly(ovIResource* aPeer, PRBool* aResult) = 0;
  // The cached groups in their order.
  NS_IMETHOD EnumerateGroups(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD GetGroupByName(const nsACString& aName, ovIResource** aResult) = 0;
  // The first group that holds the Peer; the query's failure when none.
  NS_IMETHOD GetPeerGroup(ovIResource* aPeer, ovIResource** aResult) = 0;
  // The user's own Peer resource (a failure while the user has none).
  NS_IMETHOD GetMyPeer(ovIResource** aResult) = 0;
  NS_IMETHOD GetPeerByCommonName(const nsACString& aCommonName, ovIResource** aResult) = 0;
  NS_IMETHOD GetPeerByCertificate(ovICertificate* aCertificate, ovIResource** aResult) = 0;
};

#define OV_DECL_OVIPEERADAPTER                                                                \
  NS_IMETHOD LoadCache() override;                                                            \
  NS_IMETHOD GetPeerCertificate(ovIResource* aPeer, ovICertificate** aResult) override;       \
  NS_IMETHOD IsEmailOnly(ovIResource* aPeer, PRBool* aResult) override;                       \
  NS_IMETHOD EnumerateGroups(nsISimpleEnumerator** aResult) override;                         \
  NS_IMETHOD GetGroupByName(const nsACString& aName, ovIResource** aResult) override;         \
  NS_IMETHOD GetPeerGroup(ovIResource* aPeer, ovIResource** aResult) override;                \
  NS_IMETHOD GetMyPeer(ovIResource** aResult) override;                                       \
  NS_IMETHOD GetPeerByCommonName(const nsACString& aCommonName, ovIResource** aResult) override; \
  NS_IMETHOD GetPeerByCertificate(ovICertificate* aCertificate, ovIResource** aResult) override;

#endif  // OV_INCLUDE_OVIPEERADAPTER_H_
