// The responder's stateless handshake cookie: the 20-byte digest
// (selector 1022) of the epoch number (calendar seconds divided by 75, a
// 32-bit integer in this host's byte order), the 16-byte instance secret
// and the initiator's address without its port (4 bytes for IPv4, 16 for
// IPv6). Covering the address means a keying captured and replayed from
// another host carries a cookie that host cannot match; leaving the port
// out lets a NAT change the port between hello and keying. Only the
// responder computes and checks cookies, so nothing changes on the wire.
// A cookie stays acceptable during its own epoch and the next.
//
// Stateless: callable on any thread; the crypto callback must be safe
// there. Calendar seconds come from the runtime's wall-clock seam.
#ifndef OV_P2P_MFP_ENGINE_OVMFPCOOKIE_H_
#define OV_P2P_MFP_ENGINE_OVMFPCOOKIE_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "ovMFPEngine.h"

class ovMFPCookie {
 public:
  static constexpr size_t kSize = MFP_DIGEST_SIZE;
  static constexpr size_t kSecretSize = 16;
  static constexpr int64_t kEpochSeconds = 75;

  static uint32_t EpochOf(int64_t aSeconds) { return uint32_t(aSeconds / kEpochSeconds); }
  // The epoch of the wall clock now.
  static uint32_t CurrentEpoch();

  // The cookie of an epoch for the initiator at aAddress (IPv4 or IPv6;
  // the port is ignored). 0, or -1 for another family, a short address
  // block or a failed digest.
  static int Compute(MFP_crypto_callback_h aCallback, void* aContext, const uint8_t aSecret[kSecretSize],
                     uint32_t aEpoch, const struct sockaddr* aAddress, socklen_t aAddressLength,
                     uint8_t aOut[kSize]);
  // Whether a received cookie is that of the current or the previous
  // epoch for this address; a cookie of another length never is.
  static bool Check(MFP_crypto_callback_h aCallback, void* aContext, const uint8_t aSecret[kSecretSize],
                    const uint8_t* aCookie, size_t aCookieLength, const struct sockaddr* aAddress,
                    socklen_t aAddressLength);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPCOOKIE_H_
