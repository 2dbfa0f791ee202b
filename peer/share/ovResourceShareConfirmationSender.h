// One confirmation packet sent to every peer a resource was received from:
// a one-shot background process on "ovelandi.background". A failed send
// ends it; the peers after that one get nothing (delivery and offline
// storage are the session's).
#ifndef OV_PEER_SHARE_OVRESOURCESHARECONFIRMATIONSENDER_H_
#define OV_PEER_SHARE_OVRESOURCESHARECONFIRMATIONSENDER_H_

#include "nsCOMPtr.h"
#include "ovIBackgroundProcess.h"
#include "ovINetworkContext.h"

class nsISimpleEnumerator;
class ovIResource;
class ovIXmlPacket;

class ovResourceShareConfirmationSender final : public ovIBackgroundProcess {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBACKGROUNDPROCESS

  ovResourceShareConfirmationSender();

  // Starts the process; NS_ERROR_UNEXPECTED in ProcessInit for a kind
  // other than 0 (Viewed) and 1 (Downloaded).
  nsresult Init(ovINetworkContext* aNetworkContext, ovIResource* aResource, PRUint32 aKind);

 private:
  ~ovResourceShareConfirmationSender();

  // Steps come one at a time from the runner: no lock.
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIResource> mResource;
  PRUint32 mKind = 0;
  nsCOMPtr<ovIXmlPacket> mPacket;
  nsCOMPtr<nsISimpleEnumerator> mPeers;
};

#endif  // OV_PEER_SHARE_OVRESOURCESHARECONFIRMATIONSENDER_H_
