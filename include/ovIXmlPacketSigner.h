// Signs an XML packet in the name of the local user and verifies such a
// signature in the name of a remote peer, `@ovelandi/network/xml-packet-signer;1`.
// The signature does not go into the packet: SignPacket writes
// "SignatureValue" (the XML signer's, over the packet's serialised form) and
// "From" (the user id: the common name of the user's certificate) into a
// separate bag, such as the envelope that carries the packet.
//
// VerifyPacket finds the certificate of From in the local certificate store
// (by nickname), else through the Peer resource adapter, else by asking the
// registrar (QueryContact with "CommonName"). A certificate is used only
// when the trust domains trust it and its common name equals From;
// otherwise the verification completes with NS_ERROR_ABORT and no
// certificate. The outcome always arrives later as an event on the thread
// that called VerifyPacket, never inside the call:
//   aListener->OnAsyncResult(packet, certificate or null,
//                            "ovIXmlPacketSigner.verifyPacket", status)
// with status 0 when the signature matches, NS_ERROR_ABORT when it does
// not, or the failure of a lookup. A bag without From (or with an empty
// one) fails the call at once and nothing is reported. A failure of the
// check itself on the local store road is returned by VerifyPacket without
// a completion.
//
// One instance serves one verification and is used on one thread (its
// reference count is not atomic); the registrar's answer may arrive on any
// thread, the completion still goes to the caller's thread.
#ifndef OV_INCLUDE_OVIXMLPACKETSIGNER_H_
#define OV_INCLUDE_OVIXMLPACKETSIGNER_H_

#include "nsISupports.h"

class ovIOperationListener;
class ovIMutablePropertyBag;
class ovIXmlDocument;

#define OV_XMLPACKETSIGNER_CONTRACTID "@ovelandi/network/xml-packet-signer;1"
#define OV_XMLPACKETSIGNER_CID \
  { 0xa0bf6b0c, 0x4c95, 0x4196, { 0x8e, 0x98, 0x62, 0xcb, 0xe3, 0xdb, 0xd7, 0x8d } }

#define OV_IXMLPACKETSIGNER_IID \
  { 0x1b6e7c05, 0x40e7, 0x451c, { 0x8a, 0xd3, 0x4b, 0x21, 0x4c, 0xc2, 0xc2, 0x5b } }

// The operation name of VerifyPacket's completion.
#define OV_XMLPACKETSIGNER_VERIFY_OPERATION "ovIXmlPacketSigner.verifyPacket"
// The bag property that names the signer.
#define OV_XMLPACKETSIGNER_FROM "From"

class ovIXmlPacketSigner : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IXMLPACKETSIGNER_IID)

  // Every failure of SignPacket is returned; what was written before it
  // stays in the bag.
  NS_IMETHOD SignPacket(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aSignatureBag) = 0;
  NS_IMETHOD VerifyPacket(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aSignatureBag,
                          ovIOperationListener* aListener) = 0;
};

#define OV_DECL_OVIXMLPACKETSIGNER                                                            \
  NS_IMETHOD SignPacket(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aSignatureBag) override;    \
  NS_IMETHOD VerifyPacket(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aSignatureBag,            \
                          ovIOperationListener* aListener) override;

#endif  // OV_INCLUDE_OVIXMLPACKETSIGNER_H_
