#include "ShaperSupport.h"

#include <chrono>
#include <thread>

#include "network/throttle/src/ovDRRService.h"

namespace ovtest {

bool WaitForShaperIdle(ovIDRRService* aShaper, int aSeconds) {
  // The service of a test program is the module's own class.
  auto* shaper = static_cast<ovDRRService*>(aShaper);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  while (shaper->FlowCount() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace ovtest
