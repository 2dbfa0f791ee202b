// The STUN attribute types: one descriptor per type code with its name, the
// slot that orders attributes in an encoded message, the factory of its
// attribute object and whether a receiver may ignore it (0x8000 and up).
// One process-wide registry, made on first use; lookups may come from any
// thread. Descriptors live as long as the process and are never freed.
#ifndef OV_STUN_PROTOCOL_OVSTUNATTRIBTYPEREGISTRY_H_
#define OV_STUN_PROTOCOL_OVSTUNATTRIBTYPEREGISTRY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"

class ovStunAttrib;
struct ovStunAttribDesc;

using ovStunAttribFactory = already_AddRefed<ovStunAttrib> (*)(const ovStunAttribDesc* aDesc);

struct ovStunAttribDesc {
  uint16_t mCode;
  const char* mName;
  uint32_t mSlot;
  ovStunAttribFactory mFactory;
  bool mIgnorable;
};

enum ovStunAttribCode : uint16_t {
  eMappedAddress = 0x0001,
  eResponseAddress = 0x0002,
  eChangeRequest = 0x0003,
  eSourceAddress = 0x0004,
  eChangedAddress = 0x0005,
  eUsername = 0x0006,
  ePassword = 0x0007,
  eMessageIntegrity = 0x0008,
  eErrorCode = 0x0009,
  eUnknownAttributes = 0x000A,
  eReflectedFrom = 0x000B,
  eXORMappedAddress = 0x8020,
  eXOROnly = 0x8021,
  eServer = 0x8022,
};

class ovStunAttribTypeRegistry {
 public:
  static constexpr uint32_t kSlotCount = 15;
  static constexpr uint32_t kUnknownSlot = 13;

  static ovStunAttribTypeRegistry& Get();

  // The known descriptor, else the unknown one already made for aCode,
  // else a new "ovSTUNUnknownAttribute" (codes below 0x8000 log "masked
  // attribute still can't be ignored" first). Null only when memory ran out.
  const ovStunAttribDesc* Lookup(uint16_t aCode);

 private:
  ovStunAttribTypeRegistry();

  ovMutex mLock;
  std::vector<std::unique_ptr<ovStunAttribDesc>> mUnknown OV_GUARDED_BY(mLock);
};

#endif  // OV_STUN_PROTOCOL_OVSTUNATTRIBTYPEREGISTRY_H_
