// The MFP base tests' world: configurations filled as the start-up fills
// them, MFP services started for a user of the crypto world, UDP sockets
// that hold ports, and waiting for a condition with a deadline.
#ifndef OV_TESTS_P2P_MFP_BASE_MFPBASEWORLD_H_
#define OV_TESTS_P2P_MFP_BASE_MFPBASEWORLD_H_

#include <functional>
#include <string>

#include "nsCOMPtr.h"
#include "p2p/mfp/base/ovMFPConfig.h"
#include "p2p/mfp/base/ovMFPService.h"

namespace mfpbase {

constexpr int kWaitMs = 60000;

// The start-up's values, with aPort as Port.
nsCOMPtr<ovIMFPConfig> StartupConfig(PRInt32 aPort, PRInt32 aLowest = 34990);

// A service of its own (not the process's) started for aUser on
// aConfig; null with a test failure when it does not start.
nsRefPtr<ovMFPService> StartedService(ovIMFPConfig* aConfig, const std::string& aUser = "alice",
                                      PRInt32* aBoundPort = nullptr);

// A UDP socket bound to 0.0.0.0:aPort; -1 when the port is taken.
int BindUdp(int aPort);
// True when a UDP socket of this process's network listens on the port
// (as `ss -uln` shows it).
bool UdpListening(int aPort);

// Polls aCondition every few ms until it holds or aMs pass.
bool WaitFor(const std::function<bool()>& aCondition, int aMs = kWaitMs);

}  // namespace mfpbase

#endif  // OV_TESTS_P2P_MFP_BASE_MFPBASEWORLD_H_
