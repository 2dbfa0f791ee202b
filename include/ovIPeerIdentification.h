// The name of a peer on a connection, `@ovelandi/network/peer-identification;1`:
// its identity text and, once a secured handshake proved it, its
// certificate. Any thread; the object is small and callers hand it between
// threads, but a single object is written by one owner at a time.
#ifndef OV_INCLUDE_OVIPEERIDENTIFICATION_H_
#define OV_INCLUDE_OVIPEERIDENTIFICATION_H_

#include "nsISupports.h"
#include "nsString.h"

class ovICertificate;

#define OV_PEERIDENTIFICATION_CONTRACTID "@ovelandi/network/peer-identification;1"
#define OV_IPEERIDENTIFICATION_IID \
  { 0x11f2ba26, 0xdef3, 0x4d97, { 0xaf, 0x80, 0x7a, 0x3a, 0x1b, 0x6e, 0xc2, 0xe2 } }

class ovIPeerIdentification : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPEERIDENTIFICATION_IID)

  NS_IMETHOD GetPeerId(nsACString& aPeerId) = 0;
  NS_IMETHOD SetPeerId(const nsACString& aPeerId) = 0;
  // NS_ERROR_NOT_AVAILABLE when none was set.
  NS_IMETHOD GetCertificate(ovICertificate** aCertificate) = 0;
  NS_IMETHOD SetCertificate(ovICertificate* aCertificate) = 0;
  // Equal identity texts; when both hold a certificate the certificates'
  // own comparison decides instead.
  NS_IMETHOD Equals(ovIPeerIdentification* aOther, PRBool* aResult) = 0;
};

#define OV_DECL_OVIPEERIDENTIFICATION                                       \
  NS_IMETHOD GetPeerId(nsACString& aPeerId) override;                       \
  NS_IMETHOD SetPeerId(const nsACString& aPeerId) override;                 \
  NS_IMETHOD GetCertificate(ovICertificate** aCertificate) override;        \
  NS_IMETHOD SetCertificate(ovICertificate* aCertificate) override;         \
  NS_IMETHOD Equals(ovIPeerIdentification* aOther, PRBool* aResult) override;

#endif  // OV_INCLUDE_OVIPEERIDENTIFICATION_H_
