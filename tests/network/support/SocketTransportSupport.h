// A socket transport over a wrapper that is already connected, for the
// tests and benchmarks that drive transports without a connection layer.
#ifndef OV_TESTS_NETWORK_SUPPORT_SOCKETTRANSPORTSUPPORT_H_
#define OV_TESTS_NETWORK_SUPPORT_SOCKETTRANSPORTSUPPORT_H_

#include "nsCOMPtr.h"
#include "ovISocketTransport.h"

class nsIEventQueue;
class ovISocketWrapper;

namespace ovtest {

// Attached as the connection layer attaches the wrappers it makes, so its
// notices come on the wrapper's own thread; aQueue, when given, is where
// buffered streams copy, as Init gives it. Null when any step fails.
nsCOMPtr<ovISocketTransport> TransportOver(ovISocketWrapper* aWrapper, nsIEventQueue* aQueue = nullptr);

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_SUPPORT_SOCKETTRANSPORTSUPPORT_H_
