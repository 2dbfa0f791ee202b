// Bounds the responder hellos an instance sends: an initiator hello is
// 16 bytes in and its answer up to 4272 bytes out, so a forged source
// address would turn the instance into an amplifier. Each source address
// (without its port: a NAT or a forger may vary it) and the instance as a
// whole have a bucket of credit that refills with time; an answer spends
// one interval of credit. Per address the interval is 500 ms with a burst
// of 6, so an initiator repeating its hello every 1.5 s (and even three at
// once from one host) is never held back; in total 2 ms with a burst of
// 500. At most kMaxAddresses addresses are remembered: a full bucket tells
// nothing and is forgotten first; when every remembered bucket is in use a
// new address is refused until one is.
//
// Thread-safe: Allow may be called on any thread (the network thread for
// received hellos, callers for MFP_hello_send). Times are the runtime's
// monotonic milliseconds, compared in serial arithmetic.
#ifndef OV_P2P_MFP_ENGINE_OVMFPHELLOLIMITER_H_
#define OV_P2P_MFP_ENGINE_OVMFPHELLOLIMITER_H_

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"

class ovMFPHelloLimiter {
 public:
  static constexpr uint32_t kAddressIntervalMs = 500;
  static constexpr uint32_t kAddressBurst = 6;
  static constexpr uint32_t kTotalIntervalMs = 2;
  static constexpr uint32_t kTotalBurst = 500;
  static constexpr size_t kMaxAddresses = 4096;

  ovMFPHelloLimiter();

  // Whether a responder hello to aAddress (IPv4 or IPv6) may go out at
  // aNowMs; spends the credit when it may. Other families are refused.
  bool Allow(const struct sockaddr* aAddress, socklen_t aAddressLength, uint32_t aNowMs);
  // Addresses remembered now.
  size_t Addresses() const;

 private:
  struct Bucket {
    uint32_t credit;  // ms of credit, at most interval x burst
    uint32_t updated;
  };
  static void Refill(Bucket& aBucket, uint32_t aCapacity, uint32_t aNowMs);
  bool Forget(uint32_t aNowMs) OV_REQUIRES(mLock);

  mutable ovMutex mLock;
  Bucket mTotal OV_GUARDED_BY(mLock);
  bool mStarted OV_GUARDED_BY(mLock) = false;
  std::unordered_map<std::string, Bucket> mAddresses OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPHELLOLIMITER_H_
