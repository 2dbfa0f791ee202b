/*
 * Checks the sender's identity before passing a packet on; the namespace serves only the log.
 */
#include "network/session/src/ovPeerRequiredListener.h"

#include "nsString.h"
#include "ovIPeerIdentification.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_session"

NS_IMPL_ISUPPORTS(ovPeerRequiredListener, ovIPacketReceiveListener)

ovPeerRequiredListener::ovPeerRequiredListener(const std::string& aNamespace, ovIPacketReceiveListener* aListener)
    : mNamespace(aNamespace), mListener(aListener) {}

NS_IMETHODIMP ovPeerRequiredListener::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                       ovIPeerIdentification* aPeer) {
  nsCString peerId;
  // The order matters: a null identification is caught before it is asked for an id. A failed
  // lookup and an empty id count as no identity too.
  if (!aPeer || NS_FAILED(aPeer->GetPeerId(peerId)) || peerId.IsEmpty()) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing a %s packet from an unauthenticated peer",
                   mNamespace.c_str());
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  return mListener->OnPacketReceived(aSession, aPacket, aPeer);
}
