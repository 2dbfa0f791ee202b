// Which engine instances may still be called. Socket wrappers outlive the
// service's instance (a socket transport keeps its wrapper until its own
// thread lets go), so each engine call of a wrapper runs inside a Use of
// the instance it was made on; the service retires the instance before it
// destroys it, which waits for calls under way and fails every later one.
// A freed instance's address may come back for a new instance: each
// registration has its own generation. Any thread.
#ifndef OV_P2P_MFP_BASE_OVMFPINSTANCEGUARD_H_
#define OV_P2P_MFP_BASE_OVMFPINSTANCEGUARD_H_

#include <cstdint>
#include <shared_mutex>

#include "ovMFPEngine.h"

class ovMFPInstanceGuard {
 public:
  // A new instance may be used from now; its generation (never 0).
  static std::uint64_t Register(MFP_instance_h aInstance);
  // No use of the instance runs after this returns.
  static void Retire(MFP_instance_h aInstance);
  // The generation the instance holds now; 0 when it is not registered.
  static std::uint64_t GenerationOf(MFP_instance_h aInstance);

  // Holds the instance alive while it exists, when Alive().
  class Use {
   public:
    Use(MFP_instance_h aInstance, std::uint64_t aGeneration);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    bool Alive() const { return mAlive; }

   private:
    std::shared_lock<std::shared_mutex> mLock;
    bool mAlive = false;
  };
};

#endif  // OV_P2P_MFP_BASE_OVMFPINSTANCEGUARD_H_
