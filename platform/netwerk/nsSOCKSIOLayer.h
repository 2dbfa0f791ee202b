// An NSPR layer that runs a SOCKS 4 or 5 client handshake (no
// authentication, CONNECT only) inside connect: PR_Connect names the final
// target, the layer connects to the proxy and asks it for that target. On a
// non-blocking descriptor PR_ConnectContinue advances the handshake and its
// poll asks for what the handshake waits for, so callers wait for
// writability exactly as for a plain connect.
#ifndef OV_PLATFORM_NETWERK_NSSOCKSIOLAYER_H_
#define OV_PLATFORM_NETWERK_NSSOCKSIOLAYER_H_

#include "nscore.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prio.h>

// Pushes the layer onto aFd (a TCP socket of the proxy's family). aVersion
// is 4 or 5. PR_FAILURE with the NSPR error set when it cannot.
PRStatus NS_PushSOCKSLayer(PRFileDesc* aFd, int aVersion, const PRNetAddr& aProxy);

#endif  // OV_PLATFORM_NETWERK_NSSOCKSIOLAYER_H_
