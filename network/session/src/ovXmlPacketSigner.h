// Signs packets as the local user and verifies a peer's signature; one
// instance per verification, used on the thread that made it (see
// include/ovIXmlPacketSigner.h).
#ifndef OV_NETWORK_SESSION_SRC_OVXMLPACKETSIGNER_H_
#define OV_NETWORK_SESSION_SRC_OVXMLPACKETSIGNER_H_

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovICertificate.h"
#include "ovIMutablePropertyBag.h"
#include "ovIOperationListener.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacketSigner.h"

class ovIResource;

class ovXmlPacketSigner final : public ovIXmlPacketSigner, public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLPACKETSIGNER
  OV_DECL_OVIOPERATIONLISTENER

  ovXmlPacketSigner() = default;

 private:
  ~ovXmlPacketSigner() = default;

  // The Peer adapter, else the registrar.
  nsresult LookUpPeer();
  // The certificate stored on a Peer or contact resource.
  nsresult ContinueWithResource(ovIResource* aResource);
  // Trust and name of the certificate, then the signature itself. Fails
  // only when the signature could not be checked at all.
  nsresult VerifyWith(ovICertificate* aCertificate);
  // Reports aStatus once to the listener; without one returns aStatus.
  nsresult Complete(nsresult aStatus);

  // An asynchronous proxy bound to the caller's event queue.
  nsCOMPtr<ovIOperationListener> mListener;
  nsCOMPtr<ovIXmlDocument> mPacket;
  nsCOMPtr<ovIMutablePropertyBag> mSignatureBag;
  nsCOMPtr<ovICertificate> mCertificate;
  nsCString mFrom;
};

#endif  // OV_NETWORK_SESSION_SRC_OVXMLPACKETSIGNER_H_
