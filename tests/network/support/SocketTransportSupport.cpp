#include "SocketTransportSupport.h"

#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "ovIConnectionMechanism.h"
#include "ovISocketWrapper.h"

namespace ovtest {

nsCOMPtr<ovISocketTransport> TransportOver(ovISocketWrapper* aWrapper, nsIEventQueue* aQueue) {
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  if (!transport) return nullptr;
  if (aQueue && NS_FAILED(transport->Init(aQueue))) return nullptr;
  nsCOMPtr<ovIConnectionMechanismListener> attach = do_QueryInterface(transport);
  if (!attach || NS_FAILED(attach->OnMechanismResult(nullptr, NS_OK, aWrapper))) return nullptr;
  return transport;
}

}  // namespace ovtest
