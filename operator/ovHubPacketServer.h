// One binary-packet protocol of the stand-in's hub on the shared port: a
// protocol listener that recognises the handler's client signature (inside
// TLS, where the SSL server hands the connection back for recognition) and
// serves each accepted connection with the handler. Registered with the
// protocol server at start-up (main thread); Recognize, Accept and the
// connections' packets run on the network context's socket thread. Each
// connection is held by its packet protocol until it closes.
#ifndef OV_OPERATOR_OVHUBPACKETSERVER_H_
#define OV_OPERATOR_OVHUBPACKETSERVER_H_

#include <memory>

#include "nsCOMPtr.h"
#include "operator/ovHubPacketHandler.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"

class ovHubPacketServer final : public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROTOCOLSERVERLISTENER

  explicit ovHubPacketServer(std::shared_ptr<ovHubPacketHandler> aHandler);

  // The identity a certificate proved on aSocketWrapper, empty without one.
  static nsCString CertifiedPeer(ovISocketWrapper* aSocketWrapper);

 private:
  ~ovHubPacketServer() = default;

  const std::shared_ptr<ovHubPacketHandler> mHandler;
};

#endif  // OV_OPERATOR_OVHUBPACKETSERVER_H_
