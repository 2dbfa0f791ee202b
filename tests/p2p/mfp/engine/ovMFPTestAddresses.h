// Addresses for the MFP tests, benchmarks and fuzz targets: 127.0.0.1 (or
// another IPv4 address) at a port, an instance's own port (0 when it has
// none), and an address in the storage form MFP_flow_open takes.
#ifndef OV_TESTS_P2P_MFP_ENGINE_OVMFPTESTADDRESSES_H_
#define OV_TESTS_P2P_MFP_ENGINE_OVMFPTESTADDRESSES_H_

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "ovMFPEngine.h"

inline struct sockaddr_in ovMFPLoopback(uint16_t aPort, const char* aAddress = "127.0.0.1") {
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(aPort);
  inet_pton(AF_INET, aAddress, &address.sin_addr);
  return address;
}

inline uint16_t ovMFPPortOf(MFP_instance_h aInstance) {
  struct sockaddr_in address = {};
  socklen_t length = sizeof address;
  if (MFP_instance_local_address(aInstance, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

inline struct sockaddr_storage ovMFPStorage(const struct sockaddr_in& aAddress) {
  struct sockaddr_storage storage = {};
  memcpy(&storage, &aAddress, sizeof aAddress);
  return storage;
}

#endif  // OV_TESTS_P2P_MFP_ENGINE_OVMFPTESTADDRESSES_H_
