/*
 * Provides the groundwork the MFP tests run on: a filled configuration, a service started from it,
 * and POSIX helpers that occupy a UDP port, look for a listener or poll a condition. A test passes
 * the result of StartupConfig to StartedService, which initialises a new service before starting
 * it with the named user's crypto context. Shutting that service down is left to the caller, as is
 * closing a descriptor from BindUdp.
 */
#include "MFPBaseWorld.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "MFPCryptoWorld.h"

namespace mfpbase {

nsCOMPtr<ovIMFPConfig> StartupConfig(PRInt32 aPort, PRInt32 aLowest) {
  nsCOMPtr<ovIMFPConfig> config = new ovMFPConfig();
  config->SetReceiveBuffer(65536);
  config->SetSendBufferLimit(65536);
  config->SetFlowLinger(30000);
  config->SetSocketKeepAlive(20000);
  config->SetSessionKeepAlive(30000);
  config->SetSilenceTimeout(30000);
  config->SetIdleTimeout(10000);
  config->SetClosingTimeout(14000);
  config->SetPollTableGrowth(20);
  config->SetPollTableSize(40);
  config->SetPollTimeout(1000);
  config->SetEstablishingTTL(15000);
  config->SetHelloDelay(400);
  config->SetPort(aPort);
  config->SetHighestPort(35000);
  config->SetLowestPort(aLowest);
  return config;
}

nsRefPtr<ovMFPService> StartedService(ovIMFPConfig* aConfig, const std::string& aUser, PRInt32* aBoundPort) {
  nsRefPtr<ovMFPService> service = new ovMFPService();
  EXPECT_EQ(service->Init(), NS_OK);
  PRInt32 port = 0;
  nsresult rv = service->Start(aConfig, mfpcrypto::World::Get().Context(aUser), &port);
  EXPECT_EQ(rv, NS_OK);
  // aBoundPort keeps its old value when Start fails.
  if (NS_FAILED(rv)) return nullptr;
  if (aBoundPort) *aBoundPort = port;
  return service;
}

int BindUdp(int aPort) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(aPort));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    // The descriptor is closed here because the caller gets just -1 and could not release it.
    close(fd);
    return -1;
  }
  return fd;
}

bool UdpListening(int aPort) {
  char command[128];
  snprintf(command, sizeof(command), "ss -Hunl 'sport = :%d'", aPort);
  FILE* pipe = popen(command, "r");
  if (!pipe) return false;
  char line[512];
  bool found = false;
  // With -H ss prints no header, so a non-empty line means a matching socket.
  while (fgets(line, sizeof(line), pipe))
    if (line[0] != '\n') found = true;
  pclose(pipe);
  return found;
}

bool WaitFor(const std::function<bool()>& aCondition, int aMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
  // The condition is tested before the deadline, so one that already holds succeeds even with aMs
  // at 0.
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace mfpbase
