// What the tunnel benchmarks share: the test PKI's TLS world on an
// in-process module runtime, a loopback pair raised to level 6 as a
// tunnel's master is, a tunnel opener and acceptor with channels between
// them on one event queue thread (as on the network context's socket
// thread, buffer level 0), and moving bytes through a channel. Callers
// run from the build tree: the test PKI comes from tests/p2p/tcp/ssl.
#ifndef OV_BENCH_P2P_TCP_TUNNELBENCHSUPPORT_H_
#define OV_BENCH_P2P_TCP_TUNNELBENCHSUPPORT_H_

#include <vector>

#include "RuntimeTestSupport.h"
#include "SmuxTestSupport.h"
#include "TlsTestSupport.h"
#include "WrapperBenchSupport.h"
#include "nsCOMPtr.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"
#include "p2p/tcp/base/ovPollingSocketService.h"
#include "p2p/tcp/smux/ovSMUXTunnel.h"

namespace ovbench {

// Made on first use, with the runtime logging as a host does by default.
ovtest::TlsWorld& TunnelWorld();

// A loopback pair at level 6: the client asking for alice's peer, the
// server side made by SetSSL.
bool SecuredPair(ovPollingSocketService* aService, nsCOMPtr<ovFileDescWrapper>& aClient,
                 nsCOMPtr<ovFileDescWrapper>& aServer);

// An opener and an acceptor on the two ends of a level-6 pair, and
// aChannels channels between them (near: the opener's ends, far: the
// acceptor's, in the same order). Start and Stop on one thread.
struct TunnelPair {
  ovtest::QueueThread queue;
  nsCOMPtr<ovFileDescWrapper> client, server;
  nsRefPtr<ovSMUXTunnel> opener, acceptor;
  nsCOMPtr<smuxtest::Acceptor> accepted = new smuxtest::Acceptor();
  std::vector<nsCOMPtr<ovISocketWrapper>> near, far;

  bool Start(ovPollingSocketService* aService, int aChannels);
  void Stop();
};

// All of aCount bytes out of or into a wrapper, waiting for its poll
// events; false on a failure.
bool WrapperIo(ovISocketWrapper* aWrapper, char* aBytes, PRUint32 aCount, bool aRead);

}  // namespace ovbench

#endif  // OV_BENCH_P2P_TCP_TUNNELBENCHSUPPORT_H_
