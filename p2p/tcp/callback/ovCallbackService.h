// The callback service (see include/ovICallbackService.h): the pending
// requests of this host and the shared-port listener that starts an
// accepted leg of the callback protocol for every "@ovelandi/02:callback"
// connection. Any thread; the table is guarded by mLock, and no listener
// or leg is called with it held.
#ifndef OV_P2P_TCP_CALLBACK_OVCALLBACKSERVICE_H_
#define OV_P2P_TCP_CALLBACK_OVCALLBACKSERVICE_H_

#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovICallbackService.h"
#include "ovIConnectionMechanism.h"
#include "ovIProtocolServer.h"

#include "p2p/tcp/callback/ovCallbackProtocol.h"

class ovCallbackService final : public ovIProtocolServerListener, public ovICallbackService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROTOCOLSERVERLISTENER
  OV_DECL_OVICALLBACKSERVICE

  static const PRUint32 kSignatureLength = 21;

  ovCallbackService() = default;
  // Whether a request for aPeerId is pending.
  bool IsPending(const nsACString& aPeerId);

 private:
  ~ovCallbackService() override = default;
  struct Pending {
    nsCOMPtr<ovIConnectionMechanismListener> mListener;
    // The leg that asked the hub: once the request is done, whatever it
    // still hears belongs to no request (a later one for the same peer
    // must not take it).
    nsRefPtr<ovCallbackProtocol> mRequester;
  };
  // Removes the entry of aPeerId; false when there is none.
  bool Take(const nsACString& aPeerId, Pending& aTaken);

  ovMutex mLock;
  std::unordered_map<std::string, Pending> mPending OV_GUARDED_BY(mLock);
};

// The peer id that identifies a host structure ("" when it has none).
nsresult OV_CallbackPeerIdOf(ovIHostInfoStructure* aHost, nsACString& aPeerId);

#endif  // OV_P2P_TCP_CALLBACK_OVCALLBACKSERVICE_H_
