// The loopback double of the TCP transport for tests and benchmarks: a
// connection mechanism "loopback" that opens a TCP connection to the
// address named by the peer identifier ("127.0.0.1:PORT"), and a host
// information service that answers every peer with a structure preferring
// that mechanism. RegisterLoopbackConnections puts both under their
// contracts (once per process) and lets the proxy settings resolve, so the
// network context's Connect(peer, "loopback") reaches a local server.
// From then on the double is the process's host information service:
// rows or tests that need the real one run before it is registered.
#ifndef OV_TESTS_NETWORK_SUPPORT_LOOPBACKMECHANISM_H_
#define OV_TESTS_NETWORK_SUPPORT_LOOPBACKMECHANISM_H_

#include "nsError.h"
#include <prtypes.h>

#include <string>

namespace ovtest {

nsresult RegisterLoopbackConnections();
std::string LoopbackPeer(PRUint16 aPort);

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SUPPORT_LOOPBACKMECHANISM_H_
