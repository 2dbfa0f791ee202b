// Stands before the packet listener of a service that needs an
// authenticated peer: a packet whose sender no certificate names (no peer
// identification, or one without a peer id) is answered
// OV_ERROR_SECURITY_NOTAUTHORIZED and never reaches the listener. Made by
// the namespace dispatcher; called on any thread the packets come on.
#ifndef OV_NETWORK_SESSION_SRC_OVPEERREQUIREDLISTENER_H_
#define OV_NETWORK_SESSION_SRC_OVPEERREQUIREDLISTENER_H_

#include <string>

#include "nsCOMPtr.h"
#include "ovIPacketReceiveListener.h"

class ovPeerRequiredListener final : public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER

  ovPeerRequiredListener(const std::string& aNamespace, ovIPacketReceiveListener* aListener);

 private:
  ~ovPeerRequiredListener() = default;
  const std::string mNamespace;
  const nsCOMPtr<ovIPacketReceiveListener> mListener;
};

#endif  // OV_NETWORK_SESSION_SRC_OVPEERREQUIREDLISTENER_H_
