// What the discovery needs of the network, behind a seam so that tests
// script servers and run the 12 s schedule in milliseconds: host lookup,
// the local address towards a server, and one UDP socket. The NSPR form
// (OV_NewStunPRNetwork) is what the service uses. A network is used on the
// starting thread; a socket, once bound, only on the discovery thread.
#ifndef OV_STUN_DISCOVERY_OVSTUNNETWORK_H_
#define OV_STUN_DISCOVERY_OVSTUNNETWORK_H_

#include <prerror.h>
#include <prio.h>

#include <cstdint>
#include <memory>

class ovStunSocket {
 public:
  virtual ~ovStunSocket() = default;
  // 0 when bound, else the NSPR error (PR_ADDRESS_IN_USE_ERROR for a port
  // taken).
  virtual PRErrorCode Bind(const PRNetAddr& aAddress) = 0;
  virtual bool SendTo(const uint8_t* aBytes, uint32_t aLength, const PRNetAddr& aTo) = 0;
  // 1 readable, 0 after aTimeoutMs without data, -1 on failure.
  virtual int32_t Poll(uint32_t aTimeoutMs) = 0;
  // Bytes of the next datagram when known, else 0.
  virtual uint32_t Available() = 0;
  // The datagram's size (cut to aSize), -1 on failure.
  virtual int32_t Receive(uint8_t* aBuffer, uint32_t aSize) = 0;
};

class ovStunNetwork {
 public:
  virtual ~ovStunNetwork() = default;
  // The first address of aName (port left 0); false when it does not resolve.
  virtual bool Resolve(const char* aName, PRNetAddr* aFirst) = 0;
  // The local address a datagram to aServer would leave from (a probing
  // socket connected there); false when unknown.
  virtual bool LocalAddressTowards(const PRNetAddr& aServer, PRNetAddr* aLocal) = 0;
  virtual std::unique_ptr<ovStunSocket> CreateSocket() = 0;
};

std::unique_ptr<ovStunNetwork> OV_NewStunPRNetwork();

#endif  // OV_STUN_DISCOVERY_OVSTUNNETWORK_H_
