/*
 * Configure requests TLS on a connection, with both ends authenticated and the peer bound to the
 * id from its host information, and leaves the connection untouched when that id cannot be had.
 */
#include "ovDefaultTcpConfigurator.h"

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIHostInfoStructure.h"
#include "ovIPeerIdentification.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

namespace {
// Both peers authenticated, with encryption.
constexpr PRUint32 kLevelAuthenticatedBothWays = 6;
}  // namespace

NS_IMPL_ISUPPORTS(ovDefaultTcpConfigurator, ovISocketConfigurator)

NS_IMETHODIMP ovDefaultTcpConfigurator::Configure(nsISupports* aCallbacks, ovISocketWrapper* aConnection,
                                                  ovIHostInfoStructure* aRemoteHost) {
  NS_ENSURE_ARG_POINTER(aConnection);
  if (!aRemoteHost) return NS_OK;
  nsCOMPtr<ovIPeerIdentification> identification;
  // A failed lookup and a null result count alike as no identification, so NS_OK does not prove
  // that TLS was requested.
  if (NS_FAILED(aRemoteHost->GetPeerIdentification(getter_AddRefs(identification))) || !identification) return NS_OK;
  nsCString peer;
  if (NS_FAILED(identification->GetPeerId(peer)) || peer.IsEmpty()) return NS_OK;
  nsresult rv = aConnection->SetSecurity(kLevelAuthenticatedBothWays, aCallbacks, peer);
  if (rv == NS_ERROR_ALREADY_INITIALIZED) return NS_OK;  // the level is reached already
  // Other errors are returned as well as logged, unlike a missing identification.
  if (NS_FAILED(rv))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Could not raise the connection to %s to TLS (0x%08x)", peer.get(), rv);
  return rv;
}
