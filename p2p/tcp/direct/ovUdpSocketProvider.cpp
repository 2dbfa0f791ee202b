/*
 * Opens plain IPv4 UDP sockets for the platform's socket provider interface, whatever host, port
 * or proxy the caller names.
 */
#include "p2p/tcp/direct/ovUdpSocketProvider.h"

#include "nsDebug.h"
#include "nsISupportsImpl.h"

#define OV_LOG_MODULE "tcp"

NS_IMPL_THREADSAFE_ISUPPORTS1(ovUdpSocketProvider, nsISocketProvider)

// IPv4 whatever family is asked for: the peers' UDP addresses are IPv4.
NS_IMETHODIMP ovUdpSocketProvider::NewSocket(PRInt32, const char*, PRInt32, const char*, PRInt32, PRUint32,
                                             PRFileDesc** aFileDesc, nsISupports** aSecurityInfo) {
  NS_ENSURE_TRUE(aFileDesc, NS_ERROR_NULL_POINTER);
  if (aSecurityInfo) *aSecurityInfo = nullptr;
  *aFileDesc = PR_OpenUDPSocket(PR_AF_INET);
  return *aFileDesc ? NS_OK : NS_ERROR_FAILURE;
}

// Adds no layer to an existing descriptor: it reports success with null security info, so the
// caller's socket stays as it was.
NS_IMETHODIMP ovUdpSocketProvider::AddToSocket(PRInt32, const char*, PRInt32, const char*, PRInt32, PRUint32,
                                               PRFileDesc*, nsISupports** aSecurityInfo) {
  if (aSecurityInfo) *aSecurityInfo = nullptr;
  return NS_OK;
}
