// The SOCKS client layer reading what a proxy answers. Input: one byte
// choosing SOCKS 5 (even) or 4 (odd), then the proxy's bytes, sent on a
// real loopback connection that closes after them. The connect must settle
// (never hang or crash), and once it succeeded the caller must read exactly
// what followed the proxy's reply: the layer may not swallow the peer's
// first bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nsPRUnichar.h"
#include "nsSOCKSIOLayer.h"
// After the platform's own headers, which fix PRUnichar first.
#include <prerror.h>
#include <prio.h>
#include <prnetdb.h>

namespace {

PRFileDesc* Listener(PRNetAddr* aAddr) {
  static PRFileDesc* sListen = nullptr;
  static PRNetAddr sAddr;
  if (!sListen) {
    sListen = PR_OpenTCPSocket(PR_AF_INET);
    PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &sAddr);
    if (PR_Bind(sListen, &sAddr) != PR_SUCCESS || PR_Listen(sListen, 16) != PR_SUCCESS) abort();
    PR_GetSockName(sListen, &sAddr);
  }
  *aAddr = sAddr;
  return sListen;
}

void SetNonBlocking(PRFileDesc* aFd) {
  PRSocketOptionData option;
  option.option = PR_SockOpt_Nonblocking;
  option.value.non_blocking = PR_TRUE;
  PR_SetSocketOption(aFd, &option);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1 || aSize > 4096) return 0;
  int version = (aData[0] & 1) ? 4 : 5;
  std::string answer(reinterpret_cast<const char*>(aData + 1), aSize - 1);
  PRNetAddr proxy;
  PRFileDesc* listen = Listener(&proxy);
  PRFileDesc* client = PR_OpenTCPSocket(PR_AF_INET);
  if (NS_PushSOCKSLayer(client, version, proxy) != PR_SUCCESS) abort();
  SetNonBlocking(client);
  PRNetAddr target;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 4242, &target);
  PRStatus status = PR_Connect(client, &target, PR_INTERVAL_NO_WAIT);
  if (status != PR_SUCCESS && PR_GetError() != PR_IN_PROGRESS_ERROR) {
    PR_Close(client);
    return 0;
  }
  PRFileDesc* server = PR_Accept(listen, nullptr, PR_SecondsToInterval(5));
  if (!server) abort();
  if (!answer.empty() && PR_Send(server, answer.data(), PRInt32(answer.size()), 0, PR_SecondsToInterval(5)) !=
                             PRInt32(answer.size()))
    abort();
  // The proxy's end: whatever the client sent is drained, then closed.
  PR_Shutdown(server, PR_SHUTDOWN_SEND);
  bool connected = status == PR_SUCCESS;
  for (int round = 0; !connected && round < 10000; ++round) {
    char sink[512];
    SetNonBlocking(server);
    while (PR_Recv(server, sink, sizeof(sink), 0, PR_INTERVAL_NO_WAIT) > 0) {
    }
    PRPollDesc pd{client, PR_POLL_WRITE | PR_POLL_EXCEPT, 0};
    if (PR_Poll(&pd, 1, PR_SecondsToInterval(5)) != 1) abort();  // a handshake that hangs
    if (PR_ConnectContinue(client, pd.out_flags) == PR_SUCCESS) {
      connected = true;
      break;
    }
    if (PR_GetError() != PR_IN_PROGRESS_ERROR) break;
  }
  if (connected) {
    std::string rest;
    char buffer[512];
    for (;;) {
      PRInt32 got = PR_Recv(client, buffer, sizeof(buffer), 0, PR_SecondsToInterval(5));
      if (got < 0 && PR_GetError() == PR_WOULD_BLOCK_ERROR) {
        PRPollDesc pd{client, PR_POLL_READ, 0};
        if (PR_Poll(&pd, 1, PR_SecondsToInterval(5)) != 1) abort();
        continue;
      }
      if (got <= 0) break;
      rest.append(buffer, size_t(got));
    }
    // What follows the reply arrives whole; the reply itself was at least
    // the shortest one of its version.
    size_t shortest = version == 4 ? 8 : 2 + 7;  // a bound name of length 0
    if (rest.size() + shortest > answer.size()) abort();
    if (answer.compare(answer.size() - rest.size(), rest.size(), rest) != 0) abort();
  }
  PR_Close(server);
  PR_Close(client);
  return 0;
}
