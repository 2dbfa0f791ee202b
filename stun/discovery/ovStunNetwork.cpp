/*
 * Implements the discovery's network and socket interfaces on NSPR, turning its results into the
 * plain codes and booleans that ovStunDiscovery expects. The network creates the socket, which
 * owns its descriptor and closes it when destroyed.
 */
#include "stun/discovery/ovStunNetwork.h"

#include <prnetdb.h>

#include <cstring>

namespace {

class PRStunSocket final : public ovStunSocket {
 public:
  explicit PRStunSocket(PRFileDesc* aFd) : mFd(aFd) {}
  ~PRStunSocket() override { PR_Close(mFd); }

  PRErrorCode Bind(const PRNetAddr& aAddress) override {
    return PR_Bind(mFd, &aAddress) == PR_SUCCESS ? 0 : PR_GetError();
  }
  bool SendTo(const uint8_t* aBytes, uint32_t aLength, const PRNetAddr& aTo) override {
    // A short send is reported as a failure as well.
    return PR_SendTo(mFd, aBytes, PRInt32(aLength), 0, &aTo, PR_INTERVAL_NO_TIMEOUT) == PRInt32(aLength);
  }
  int32_t Poll(uint32_t aTimeoutMs) override {
    PRPollDesc desc = {mFd, PR_POLL_READ, 0};
    PRInt32 n = PR_Poll(&desc, 1, PR_MillisecondsToInterval(aTimeoutMs));
    if (n < 0) return -1;
    // PR_Poll also counts a descriptor with an error condition, so 1 can be followed by a failing
    // Receive.
    return n > 0 ? 1 : 0;
  }
  uint32_t Available() override {
    PRInt32 n = PR_Available(mFd);
    return n > 0 ? uint32_t(n) : 0;
  }
  int32_t Receive(uint8_t* aBuffer, uint32_t aSize) override {
    PRNetAddr from;
    return PR_RecvFrom(mFd, aBuffer, PRInt32(aSize), 0, &from, PR_INTERVAL_NO_TIMEOUT);
  }

 private:
  PRFileDesc* mFd;
};

class PRStunNetwork final : public ovStunNetwork {
 public:
  bool Resolve(const char* aName, PRNetAddr* aFirst) override {
    // The host entry points into this buffer, so it must live until the address has been copied
    // out.
    char lookupBuf[1024];
    PRHostEnt host;
    if (!aName || PR_GetHostByName(aName, lookupBuf, sizeof(lookupBuf), &host) != PR_SUCCESS) return false;
    return PR_EnumerateHostEnt(0, &host, 0, aFirst) > 0;
  }
  bool LocalAddressTowards(const PRNetAddr& aServer, PRNetAddr* aLocal) override {
    PRFileDesc* probe = PR_OpenUDPSocket(aServer.raw.family);
    if (!probe) return false;
    // Connecting a UDP socket sends nothing; it makes the system pick a route and with it the
    // local address, which is then read back.
    bool known = PR_Connect(probe, &aServer, PR_INTERVAL_NO_TIMEOUT) == PR_SUCCESS &&
                 PR_GetSockName(probe, aLocal) == PR_SUCCESS;
    PR_Close(probe);
    return known;
  }
  std::unique_ptr<ovStunSocket> CreateSocket() override {
    PRFileDesc* fd = PR_OpenUDPSocket(PR_AF_INET);
    if (!fd) return nullptr;
    return std::make_unique<PRStunSocket>(fd);
  }
};

}  // namespace

std::unique_ptr<ovStunNetwork> OV_NewStunPRNetwork() { return std::make_unique<PRStunNetwork>(); }
