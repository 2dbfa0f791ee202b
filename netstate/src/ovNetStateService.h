// The netstate service, `@ovelandi/network/net-state-service;1`: starts the
// client side of the reachability test against the first added server name
// and, registered with the protocol server, accepts the connections that
// open with "@ovelandi/02:netstate". The name list is for one thread (the
// main thread, where the hub connector works); Recognize and Accept run on
// the protocol server's socket thread and touch no state of the service
// but the requesters (their own lock): one test per requesting peer at a
// time, a second request meanwhile is refused.
#ifndef OV_NETSTATE_SRC_OVNETSTATESERVICE_H_
#define OV_NETSTATE_SRC_OVNETSTATESERVICE_H_

#include <memory>
#include <vector>

#include "netstate/src/ovNetStateProtocol.h"
#include "netstate/src/ovNetStateRequesters.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovINetStateService.h"
#include "ovIProtocolServer.h"

class ovNetStateService final : public ovINetStateService, public ovIProtocolServerListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETSTATESERVICE
  OV_DECL_OVIPROTOCOLSERVERLISTENER

  ovNetStateService();

  // How long clients wait for the reply; tests shorten it.
  void SetReplyTimeout(PRUint32 aMilliseconds) { mReplyTimeoutMs = aMilliseconds; }

 private:
  ~ovNetStateService() override = default;

  std::vector<nsCString> mServerNames;
  PRUint32 mReplyTimeoutMs = OV_NETSTATE_REPLY_TIMEOUT_MS;
  // Shared with the servers it starts; null when it could not be made.
  const std::shared_ptr<ovNetStateRequesters> mRequesters;
};

#endif  // OV_NETSTATE_SRC_OVNETSTATESERVICE_H_
