// An AES key and its IV as a platform object (see include/ovISymetricKey.h).
#ifndef OV_SECURITY_SRC_OVSYMETRICKEY_H_
#define OV_SECURITY_SRC_OVSYMETRICKEY_H_

#include <atomic>

#include "nsISupports.h"
#include "ovISymetricKey.h"

// Answers QueryInterface for the object itself, so the streams can reach
// ClaimIVForEncryption without widening the interface.
#define OV_SYMETRICKEY_IMPL_IID \
  { 0xdf4c5797, 0xbe42, 0x449d, { 0x85, 0x57, 0x42, 0x4f, 0x01, 0x14, 0xb9, 0x62 } }

class ovSymetricKey final : public ovISymetricKey {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_SYMETRICKEY_IMPL_IID)
  NS_DECL_ISUPPORTS
  OV_DECL_OVISYMETRICKEY

  static constexpr PRUint32 kIVLength = 16;

  ovSymetricKey() = default;

  // True once per IV: the first encrypting stream gets it, any later one
  // must not (the same key and IV would encrypt twice, and equal first
  // blocks would show as equal cipher blocks). A new IV (GenerateIV,
  // Generate, Import, Adopt) may be claimed again. Any thread.
  bool ClaimIVForEncryption() { return !mIVUsed.exchange(true); }

 private:
  ~ovSymetricKey();
  void FreeKey();
  void FreeIV();

  PK11SymKey* mKey = nullptr;
  SECItem* mIV = nullptr;
  std::atomic<bool> mIVUsed{false};
};

#endif  // OV_SECURITY_SRC_OVSYMETRICKEY_H_
