// The hub side of the relay, `@ovelandi/tcp/relay-service;1`: the
// shared-port listener for "@ovelandi/02:relay-server" and the owner of two
// counts, relays copying now and users bound to this hub (also published
// as ovIRelayTieCounter for the netstate load). Each accepted channel gets
// an ovRelayServerProtocol. Only a channel whose remote is authenticated
// (a channel of a tunnel, or TLS) is served: a plain TCP connection
// sending the identifier is closed at once. Recognize and the counts may be
// called from any thread; Accept runs on the socket thread.
#ifndef OV_P2P_TCP_RELAY_OVRELAYSERVERSERVICE_H_
#define OV_P2P_TCP_RELAY_OVRELAYSERVERSERVICE_H_

#include "nsCOMPtr.h"
#include "ovIProtocolServer.h"
#include "ovIReferenceIndicator.h"
#include "ovIRelayServerService.h"
#include "ovITieCounter.h"

#define OV_RELAY_SERVER_SIGNATURE "@ovelandi/02:relay-server"
#define OV_RELAY_CLIENT_SIGNATURE "@ovelandi/02:relay-client"

// The verdict of a shared-port recogniser for one exact identifier: need
// more while the bytes so far begin it, refuse as soon as they differ.
PRUint32 OV_RecognizeSignature(const char* aBytes, PRUint32 aLength, const char* aSignature);

class ovRelayServerService final : public ovIRelayServerService,
                                   public ovIProtocolServerListener,
                                   public ovIRelayTieCounter {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRELAYSERVERSERVICE
  OV_DECL_OVIPROTOCOLSERVERLISTENER
  OV_DECL_OVITIECOUNTER

  ovRelayServerService();
  // One counted reference: per live relay unit, per bound channel.
  nsresult TakeRelayReference(nsISupports** aReference);
  nsresult TakeBindReference(nsISupports** aReference);

 private:
  ~ovRelayServerService() override = default;
  nsCOMPtr<ovIReferenceIndicator> mRelays;
  nsCOMPtr<ovIReferenceIndicator> mBinds;
};

#endif  // OV_P2P_TCP_RELAY_OVRELAYSERVERSERVICE_H_
