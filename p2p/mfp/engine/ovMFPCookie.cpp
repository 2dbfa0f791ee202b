/*
 * Derives a cookie from an epoch, a secret and an IP address through the caller's hash callback,
 * and checks one that comes back. No issued cookie is stored: Check computes the expected value
 * again with Compute, so both calls need the same secret and address. The port is not hashed and
 * may differ between them.
 */
#include "p2p/mfp/engine/ovMFPCookie.h"

#include <netinet/in.h>

#include <cstring>
#include <initializer_list>

#include "p2p/mfp/objects/MObjClock.h"

namespace {

// Takes as long whichever byte differs, so that timing tells a forger
// nothing.
bool SameBytes(const uint8_t* aA, const uint8_t* aB, size_t aLength) {
  uint8_t difference = 0;
  for (size_t i = 0; i < aLength; ++i) difference |= uint8_t(aA[i] ^ aB[i]);
  return difference == 0;
}

}  // namespace

uint32_t ovMFPCookie::CurrentEpoch() {
  int64_t seconds = 0;
  MObj_currentTime(&seconds, nullptr);
  return EpochOf(seconds);
}

int ovMFPCookie::Compute(MFP_crypto_callback_h aCallback, void* aContext, const uint8_t aSecret[kSecretSize],
                         uint32_t aEpoch, const struct sockaddr* aAddress, socklen_t aAddressLength,
                         uint8_t aOut[kSize]) {
  if (!aCallback || !aSecret || !aAddress || !aOut) return -1;
  // Sized for the longer address, 16 bytes of IPv6; length counts what is filled, so an IPv4 input
  // ends 12 bytes earlier.
  uint8_t input[sizeof aEpoch + kSecretSize + 16];
  size_t length = sizeof aEpoch + kSecretSize;
  memcpy(input, &aEpoch, sizeof aEpoch);
  memcpy(input + sizeof aEpoch, aSecret, kSecretSize);
  // The length is tested before the cast, so a short address is not read past its end.
  if (aAddress->sa_family == AF_INET && aAddressLength >= socklen_t(sizeof(struct sockaddr_in))) {
    const auto* v4 = reinterpret_cast<const struct sockaddr_in*>(aAddress);
    memcpy(input + length, &v4->sin_addr, 4);
    length += 4;
  } else if (aAddress->sa_family == AF_INET6 && aAddressLength >= socklen_t(sizeof(struct sockaddr_in6))) {
    const auto* v6 = reinterpret_cast<const struct sockaddr_in6*>(aAddress);
    memcpy(input + length, &v6->sin6_addr, 16);
    length += 16;
  } else {
    // Other families and short addresses give no cookie, and Check then returns false.
    return -1;
  }
  MFP_hash_params hash = {input, length, aOut};
  return aCallback(MFP_selector_hash, &hash, aContext) == MFP_callback_noErr ? 0 : -1;
}

bool ovMFPCookie::Check(MFP_crypto_callback_h aCallback, void* aContext, const uint8_t aSecret[kSecretSize],
                        const uint8_t* aCookie, size_t aCookieLength, const struct sockaddr* aAddress,
                        socklen_t aAddressLength) {
  if (!aCookie || aCookieLength != kSize) return false;
  uint32_t epoch = CurrentEpoch();
  // The previous epoch is tried too, or a cookie issued just before the change would fail at once.
  // At epoch 100, cookies from 100 and 99 pass and one from 98 does not.
  for (uint32_t candidate : {epoch, epoch - 1}) {
    uint8_t expected[kSize];
    if (Compute(aCallback, aContext, aSecret, candidate, aAddress, aAddressLength, expected) != 0) return false;
    if (SameBytes(expected, aCookie, kSize)) return true;
  }
  return false;
}
