// Tests that listen on the machine's fixed ports (the shared port, its
// fall-backs, 443) run in a network namespace of their own process, so a
// host running on this machine, or another checkout's tests, cannot hold
// those ports. A test binary that calls PrivateNetworkRefusal() has its
// process moved into a new namespace with only loopback, before main while
// it has one thread: every thread and child it starts later is there too.
// The namespace goes with the process.
#ifndef OV_TESTS_NETWORK_SUPPORT_PRIVATENETWORK_H_
#define OV_TESTS_NETWORK_SUPPORT_PRIVATENETWORK_H_

#include <string>

namespace ovtest {

// Why this process has no network of its own, or empty when it has.
const std::string& PrivateNetworkRefusal();

}  // namespace ovtest

// In a test body or fixture SetUp: skips, saying why, outside a namespace.
#define OV_SKIP_WITHOUT_PRIVATE_NETWORK()                                                   \
  do {                                                                                      \
    if (!::ovtest::PrivateNetworkRefusal().empty())                                         \
      GTEST_SKIP() << "cannot create network namespaces: " << ::ovtest::PrivateNetworkRefusal(); \
  } while (0)

#endif  // OV_TESTS_NETWORK_SUPPORT_PRIVATENETWORK_H_
