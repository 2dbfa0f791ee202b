#include "p2p/mfp/engine/ovMFPHelloLimiter.h"

#include <netinet/in.h>

namespace {

constexpr uint32_t kAddressCapacity = ovMFPHelloLimiter::kAddressIntervalMs * ovMFPHelloLimiter::kAddressBurst;
constexpr uint32_t kTotalCapacity = ovMFPHelloLimiter::kTotalIntervalMs * ovMFPHelloLimiter::kTotalBurst;

// The address bytes without the port; false for other families.
bool KeyOf(const struct sockaddr* aAddress, socklen_t aLength, std::string* aKey) {
  if (!aAddress) return false;
  if (aAddress->sa_family == AF_INET && aLength >= socklen_t(sizeof(struct sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const struct sockaddr_in*>(aAddress);
    aKey->assign(reinterpret_cast<const char*>(&v4->sin_addr), 4);
    return true;
  }
  if (aAddress->sa_family == AF_INET6 && aLength >= socklen_t(sizeof(struct sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const struct sockaddr_in6*>(aAddress);
    aKey->assign(reinterpret_cast<const char*>(&v6->sin6_addr), 16);
    return true;
  }
  return false;
}

}  // namespace

ovMFPHelloLimiter::ovMFPHelloLimiter() : mTotal{kTotalCapacity, 0} {}

void ovMFPHelloLimiter::Refill(Bucket& aBucket, uint32_t aCapacity, uint32_t aNowMs) {
  int32_t elapsed = int32_t(aNowMs - aBucket.updated);
  // A time before the last one (serial arithmetic) adds nothing.
  if (elapsed > 0) {
    uint64_t credit = uint64_t(aBucket.credit) + uint32_t(elapsed);
    aBucket.credit = credit > aCapacity ? aCapacity : uint32_t(credit);
    aBucket.updated = aNowMs;
  }
}

bool ovMFPHelloLimiter::Forget(uint32_t aNowMs) {
  for (auto it = mAddresses.begin(); it != mAddresses.end(); ++it) {
    Refill(it->second, kAddressCapacity, aNowMs);
    if (it->second.credit >= kAddressCapacity) {
      mAddresses.erase(it);
      return true;
    }
  }
  return false;
}

bool ovMFPHelloLimiter::Allow(const struct sockaddr* aAddress, socklen_t aAddressLength, uint32_t aNowMs) {
  std::string key;
  if (!KeyOf(aAddress, aAddressLength, &key)) return false;
  ovMutexLock lock(mLock);
  if (!mStarted) {
    mTotal.updated = aNowMs;
    mStarted = true;
  }
  Refill(mTotal, kTotalCapacity, aNowMs);
  // Checked first, so that a flood costs no table work once the total is
  // spent: every address let in spends total credit, which bounds the
  // scans for a bucket to forget.
  if (mTotal.credit < kTotalIntervalMs) return false;
  auto found = mAddresses.find(key);
  if (found == mAddresses.end()) {
    if (mAddresses.size() >= kMaxAddresses && !Forget(aNowMs)) return false;
    found = mAddresses.emplace(key, Bucket{kAddressCapacity, aNowMs}).first;
  }
  Bucket& address = found->second;
  Refill(address, kAddressCapacity, aNowMs);
  if (address.credit < kAddressIntervalMs) return false;
  address.credit -= kAddressIntervalMs;
  mTotal.credit -= kTotalIntervalMs;
  return true;
}

size_t ovMFPHelloLimiter::Addresses() const {
  ovMutexLock lock(mLock);
  return mAddresses.size();
}
