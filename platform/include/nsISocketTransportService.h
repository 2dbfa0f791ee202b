// Makes TCP transports to a host and port. The service is also the event
// target on whose thread the transports' streams are polled: stream
// callbacks armed with it as their target run there.
//
// CreateTransport starts the connection at once (the name resolved by the
// DNS service on the service's thread); its streams answer
// NS_BASE_STREAM_WOULD_BLOCK until it is made, and its failure
// (NS_ERROR_UNKNOWN_HOST, NS_ERROR_CONNECTION_REFUSED, NS_ERROR_NET_TIMEOUT
// when a read/write timeout runs out while a callback waits, …) once it
// has failed. Socket types and proxies are not supported: a type count
// other than 0 or a proxy answers NS_ERROR_NOT_IMPLEMENTED. Any thread.
#ifndef OV_PLATFORM_NSISOCKETTRANSPORTSERVICE_H_
#define OV_PLATFORM_NSISOCKETTRANSPORTSERVICE_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIProxyInfo;
class nsISocketTransport;

#define NS_SOCKETTRANSPORTSERVICE_CONTRACTID "@mozilla.org/network/socket-transport-service;1"
#define NS_SOCKETTRANSPORTSERVICE_CID \
  { 0xfc4e2c74, 0xd5a4, 0x445f, { 0xb2, 0x1d, 0x0e, 0xef, 0x1f, 0x16, 0x57, 0x7f } }

#define NS_ISOCKETTRANSPORTSERVICE_IID \
  { 0xf888c4bd, 0xb0cf, 0x4bb2, { 0x8e, 0xe1, 0x2a, 0x61, 0xf6, 0x94, 0x56, 0xfb } }

class nsISocketTransportService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(NS_ISOCKETTRANSPORTSERVICE_IID)

  NS_IMETHOD CreateTransport(const char** aSocketTypes, PRUint32 aTypeCount, const nsACString& aHost, PRInt32 aPort,
                             nsIProxyInfo* aProxyInfo, nsISocketTransport** _retval) = 0;
};

#define NS_DECL_NSISOCKETTRANSPORTSERVICE                                                                 \
  NS_IMETHOD CreateTransport(const char** aSocketTypes, PRUint32 aTypeCount, const nsACString& aHost,    \
                             PRInt32 aPort, nsIProxyInfo* aProxyInfo, nsISocketTransport** _retval) override;

#endif  // OV_PLATFORM_NSISOCKETTRANSPORTSERVICE_H_
