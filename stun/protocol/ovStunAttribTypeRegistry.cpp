/*
 * Maps a STUN type code to the descriptor that names it, places it in a message and builds its
 * attribute object. Lookup searches the constant table without locking, then searches and extends
 * the list of unknown types under mLock. Descriptors are never removed, so a returned pointer
 * stays usable after the lock is released.
 */
#include "stun/protocol/ovStunAttribTypeRegistry.h"

#include <new>

#include "ovLog.h"
#include "stun/protocol/ovStunAttrib.h"

#define OV_LOG_MODULE "stun"

namespace {

// Slots set the order of encoding. eMessageIntegrity has 14, behind the unknown types in 13, so it
// is written after all other attributes.
const ovStunAttribDesc kKnown[] = {
    {eMappedAddress, "eMappedAddress", 0, ovStunAddressAttrib::Create, false},
    {eResponseAddress, "eResponseAddress", 1, ovStunAddressAttrib::Create, false},
    {eChangeRequest, "eChangeRequest", 2, ovStunFlagsAttrib::Create, false},
    {eSourceAddress, "eSourceAddress", 3, ovStunAddressAttrib::Create, false},
    {eChangedAddress, "eChangedAddress", 4, ovStunAddressAttrib::Create, false},
    {eUsername, "eUsername", 5, ovStunOpaqueAttrib::Create, false},
    {ePassword, "ePassword", 6, ovStunOpaqueAttrib::Create, false},
    {eMessageIntegrity, "eMessageIntegrity", 14, ovStunIntegrityAttrib::Create, false},
    {eErrorCode, "eErrorCode", 7, ovStunErrorCodeAttrib::Create, false},
    {eUnknownAttributes, "eUnknownAttributes", 8, ovStunTypeListAttrib::Create, false},
    {eReflectedFrom, "eReflectedFrom", 9, ovStunAddressAttrib::Create, false},
    {eXORMappedAddress, "eXORMappedAddress", 10, ovStunXorAddressAttrib::Create, true},
    {eXOROnly, "eXOROnly", 11, ovStunEmptyAttrib::Create, true},
    {eServer, "eServer", 12, ovStunOpaqueAttrib::Create, true},
};

constexpr size_t kUnknownGrowth = 10;

}  // namespace

ovStunAttribTypeRegistry::ovStunAttribTypeRegistry() { mUnknown.reserve(kUnknownGrowth); }

ovStunAttribTypeRegistry& ovStunAttribTypeRegistry::Get() {
  // Never destroyed: attributes of late messages still point at it.
  static ovStunAttribTypeRegistry* sRegistry = new ovStunAttribTypeRegistry();
  return *sRegistry;
}

const ovStunAttribDesc* ovStunAttribTypeRegistry::Lookup(uint16_t aCode) {
  for (const auto& desc : kKnown) {
    if (desc.mCode == aCode) return &desc;
  }
  ovMutexLock lock(mLock);
  for (const auto& desc : mUnknown) {
    if (desc->mCode == aCode) return desc.get();
  }
  // 0x8030 has the top bit and is ignorable, 0x0030 is not. The warning comes once per code, as
  // later lookups find the stored descriptor.
  bool ignorable = (aCode & 0x8000) != 0;
  if (!ignorable) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "masked attribute still can't be ignored");
  auto* desc = new (std::nothrow)
      ovStunAttribDesc{aCode, "ovSTUNUnknownAttribute", kUnknownSlot, ovStunOpaqueAttrib::Create, ignorable};
  if (!desc) return nullptr;
  // Growing moves only the unique_ptrs, not the descriptors, so pointers handed out earlier remain
  // valid.
  if (mUnknown.size() == mUnknown.capacity()) mUnknown.reserve(mUnknown.size() + kUnknownGrowth);
  mUnknown.emplace_back(desc);
  return desc;
}
