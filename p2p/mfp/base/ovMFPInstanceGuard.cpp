/*
 * Keeps one process-wide map from live instances to generations under a reader-writer lock. Uses
 * share the lock, so engine calls run side by side, while Register and Retire wait until every Use
 * is gone.
 */
#include "p2p/mfp/base/ovMFPInstanceGuard.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
  std::shared_mutex lock;
  std::map<MFP_instance_h, std::uint64_t> live;
  std::uint64_t next = 1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry();  // used until the process ends
  return *registry;
}

}  // namespace

std::uint64_t ovMFPInstanceGuard::Register(MFP_instance_h aInstance) {
  Registry& registry = TheRegistry();
  std::unique_lock<std::shared_mutex> lock(registry.lock);
  // An address registered as 1, retired and registered again gets 2, so a wrapper still holding 1
  // is turned away.
  const std::uint64_t generation = registry.next++;
  registry.live[aInstance] = generation;
  return generation;
}

void ovMFPInstanceGuard::Retire(MFP_instance_h aInstance) {
  Registry& registry = TheRegistry();
  std::unique_lock<std::shared_mutex> lock(registry.lock);
  registry.live.erase(aInstance);
}

std::uint64_t ovMFPInstanceGuard::GenerationOf(MFP_instance_h aInstance) {
  Registry& registry = TheRegistry();
  std::shared_lock<std::shared_mutex> lock(registry.lock);
  auto found = registry.live.find(aInstance);
  return found == registry.live.end() ? 0 : found->second;
}

// The lock is held even when the instance is not alive, so a thread must not call Register or
// Retire inside a Use.
ovMFPInstanceGuard::Use::Use(MFP_instance_h aInstance, std::uint64_t aGeneration)
    : mLock(TheRegistry().lock) {
  auto found = TheRegistry().live.find(aInstance);
  mAlive = aInstance && aGeneration != 0 && found != TheRegistry().live.end() && found->second == aGeneration;
}
