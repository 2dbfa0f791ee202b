/*
 * Reads and writes the values of STUN attributes, with one class per value layout. The base class
 * handles the type and length in front of a value and leaves the rest to the virtual ReadValue and
 * WriteValue, passing along the transaction identifier that the XOR address form needs. Write puts
 * mLength on the wire before the value, so mLength has to equal the byte count that WriteValue
 * then appends. The Create functions serve as the factories in the type descriptors.
 */
#include "stun/protocol/ovStunAttrib.h"

#include <cstring>
#include <new>

#include "stun/protocol/ovStunOutBuffer.h"
#include "stun/protocol/ovStunRawMsg.h"

namespace {

// A new object starts with a count of 0; nsRefPtr raises it to 1 and forget() passes that
// reference to the caller. When memory runs out the result holds null.
template <class T>
already_AddRefed<ovStunAttrib> Make(const ovStunAttribDesc* aDesc) {
  nsRefPtr<ovStunAttrib> attrib = new (std::nothrow) T(aDesc);
  return attrib.forget();
}

struct Reason {
  uint8_t mClass;
  uint8_t mNumber;
  const char* mText;
};

// The code is class times 100 plus number, so {4, 20} stands for 420. SetCode takes its phrase
// from here and refuses pairs that are not listed.
const Reason kReasons[] = {
    {4, 0, "Bad Request"},          {4, 1, "Unauthorized"},         {4, 20, "Unknown ovSTUNAttribute"},
    {4, 30, "Stale Credentials"},   {4, 31, "Integrity Check Failure"}, {4, 32, "Missing Username"},
    {4, 33, "Use TLS"},             {5, 0, "Server Error"},         {6, 0, "Global Failure"},
};

constexpr uint32_t kMaxValue = 0xFFFF;

}  // namespace

// The type is read only to get past it, since ovStunMsg::Decode has already chosen the class by
// it. If the header or the claimed length does not fit, the position returns to the start; after a
// failed ReadValue it stays where that stopped, so the caller must seek on by itself.
bool ovStunAttrib::Read(ovStunRawMsg& aRaw, const ovStunTransactionId& aTid) {
  uint32_t start = aRaw.Position();
  uint16_t type = 0, length = 0;
  if (!aRaw.Read16(type) || !aRaw.Read16(length) || aRaw.Remaining() < length) {
    aRaw.Seek(start);
    mValid = false;
    return false;
  }
  // Each class sets the value length it would write back.
  mValid = ReadValue(aRaw, length, aTid);
  return mValid;
}

bool ovStunAttrib::Write(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) {
  return aOut.Append16(mDesc->mCode) && aOut.Append16(mLength) && WriteValue(aOut, aTid);
}

// Address.

already_AddRefed<ovStunAttrib> ovStunAddressAttrib::Create(const ovStunAttribDesc* aDesc) {
  return Make<ovStunAddressAttrib>(aDesc);
}

bool ovStunAddressAttrib::SetAddress(uint8_t aFamily, uint16_t aPort, const uint8_t* aBytes) {
  if ((aFamily != 1 && aFamily != 2) || !aBytes) return false;
  // The family is set first because AddressSize() depends on it. The copy in mStored is what the
  // plain form writes.
  mFamily = aFamily;
  mPort = aPort;
  memset(mAddress, 0, sizeof(mAddress));
  memcpy(mAddress, aBytes, AddressSize());
  memcpy(mStored, mAddress, sizeof(mStored));
  mLength = uint16_t(4 + AddressSize());
  return true;
}

bool ovStunAddressAttrib::Equals(const ovStunAddressAttrib& aOther) const {
  // Unequal families end the comparison early, so the bytes are compared only when both sides have
  // the same address size.
  return mFamily == aOther.mFamily && mPort == aOther.mPort && memcmp(mAddress, aOther.mAddress, AddressSize()) == 0;
}

bool ovStunAddressAttrib::ToNetAddr(PRNetAddr* aResult) const {
  if (!aResult) return false;
  memset(aResult, 0, sizeof(*aResult));
  if (mFamily == 1) {
    aResult->inet.family = PR_AF_INET;
    aResult->inet.port = PR_htons(mPort);
    memcpy(&aResult->inet.ip, mAddress, 4);
    return true;
  }
  aResult->ipv6.family = PR_AF_INET6;
  aResult->ipv6.port = PR_htons(mPort);
  memcpy(&aResult->ipv6.ip, mAddress, 16);
  return true;
}

bool ovStunAddressAttrib::ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId&) {
  uint8_t reserved = 0, family = 0;
  uint16_t port = 0;
  if (!aRaw.Read8(reserved) || !aRaw.Read8(family) || !aRaw.Read16(port)) return false;
  // The length covers the reserved byte, family, port and address: 4 + 4 = 8 or 4 + 16 = 20.
  if ((family == 1 && aLength != 8) || (family == 2 && aLength != 20) || (family != 1 && family != 2)) return false;
  uint8_t bytes[16] = {};
  if (!aRaw.ReadBytes(bytes, family == 2 ? 16 : 4)) return false;
  SetAddress(family, port, bytes);
  return true;
}

bool ovStunAddressAttrib::WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId&) {
  return aOut.Append8(0) && aOut.Append8(mFamily) && aOut.Append16(mPort) && aOut.AppendBytes(mStored, AddressSize());
}

already_AddRefed<ovStunAttrib> ovStunXorAddressAttrib::Create(const ovStunAttribDesc* aDesc) {
  return Make<ovStunXorAddressAttrib>(aDesc);
}

bool ovStunXorAddressAttrib::ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) {
  if (!ovStunAddressAttrib::ReadValue(aRaw, aLength, aTid)) return false;
  // The base call left the wire bytes in both arrays; only mAddress is decoded here. A wire byte
  // 0xC0 with identifier byte 0x21 gives 0xE1.
  for (uint32_t i = 0; i < AddressSize(); ++i) mAddress[i] = uint8_t(mStored[i] ^ aTid[i]);
  return true;
}

// Recomputes mStored from mAddress on each write, so the attribute can be encoded again under
// another transaction identifier.
bool ovStunXorAddressAttrib::WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) {
  for (uint32_t i = 0; i < AddressSize(); ++i) mStored[i] = uint8_t(mAddress[i] ^ aTid[i]);
  return ovStunAddressAttrib::WriteValue(aOut, aTid);
}

// Flags.

already_AddRefed<ovStunAttrib> ovStunFlagsAttrib::Create(const ovStunAttribDesc* aDesc) {
  return Make<ovStunFlagsAttrib>(aDesc);
}

bool ovStunFlagsAttrib::ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId&) {
  if (aLength != 4 || !aRaw.Read32(mValue)) return false;
  mLength = 4;
  return true;
}

bool ovStunFlagsAttrib::WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId&) {
  return aOut.Append32(mValue);
}

// Opaque bytes.

already_AddRefed<ovStunAttrib> ovStunOpaqueAttrib::Create(const ovStunAttribDesc* aDesc) {
  return Make<ovStunOpaqueAttrib>(aDesc);
}

bool ovStunOpaqueAttrib::SetValue(const uint8_t* aBytes, uint32_t aLength) {
  // A length of 65533 would pad to 65536, which turns into 0 in the 16-bit mLength. Null with
  // length 0 is accepted and gives an empty value.
  if ((!aBytes && aLength) || aLength > kMaxValue - 3) return false;
  uint32_t padded = (aLength + 3) & ~3u;
  mValue.assign(padded, 0);
  if (aLength) memcpy(mValue.data(), aBytes, aLength);
  mLength = uint16_t(padded);
  return true;
}

// Keeps the received length without padding, unlike SetValue: 5 bytes stay 5 here but become 8
// there. The local vector leaves the old value in place when the read fails.
bool ovStunOpaqueAttrib::ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId&) {
  std::vector<uint8_t> value(aLength);
  if (!aRaw.ReadBytes(value.data(), aLength)) return false;
  mValue.swap(value);
  mLength = aLength;
  return true;
}

bool ovStunOpaqueAttrib::WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId&) {
  return mValue.size() == mLength && aOut.AppendBytes(mValue.data(), mLength);
}

// Error code.

already_AddRefed<ovStunAttrib> ovStunErrorCodeAttrib::Create(const ovStunAttribDesc* aDesc) {
  return Make<ovStunErrorCodeAttrib>(aDesc);
}

bool ovStunErrorCodeAttrib::SetCode(uint8_t aClass, uint8_t aNumber) {
  for (const auto& reason : kReasons) {
    if (reason.mClass != aClass || reason.mNumber != aNumber) continue;
    mClass = aClass;
    mNumber = aNumber;
    // The terminating zero counts, so "Bad Request" takes 12 bytes and mLength becomes 16.
    size_t size = strlen(reason.mText) + 1;
    mReason.assign(reason.mText, reason.mText + size);
    mLength = uint16_t(4 + size);
    return true;
  }
  return false;
}

bool ovStunErrorCodeAttrib::ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId&) {
  uint16_t reserved = 0;
  // Lengths below 4 are refused first, because the subtraction below would otherwise wrap to a
  // huge size.
  if (aLength < 4 || !aRaw.Read16(reserved) || !aRaw.Read8(mClass) || !aRaw.Read8(mNumber)) return false;
  std::vector<uint8_t> reason(aLength - 4u);
  if (!aRaw.ReadBytes(reason.data(), uint32_t(reason.size()))) return false;
  mReason.swap(reason);
  mLength = aLength;
  return true;
}

bool ovStunErrorCodeAttrib::WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId&) {
  return mLength == 4 + mReason.size() && aOut.Append16(0) && aOut.Append8(mClass) && aOut.Append8(mNumber) &&
         aOut.AppendBytes(mReason.data(), uint32_t(mReason.size()));
}

// List of types.

already_AddRefed<ovStunAttrib> ovStunTypeListAttrib::Create(const ovStunAttribDesc* aDesc) {
  return Make<ovStunTypeListAttrib>(aDesc);
}

bool ovStunTypeListAttrib::SetTypes(const std::vector<uint16_t>& aTypes) {
  // Three types round up to four, so mLength is 8 and matches the extra type that WriteValue
  // appends.
  size_t written = aTypes.size() + (aTypes.size() % 2);
  if (written * 2 > kMaxValue) return false;
  mTypes = aTypes;
  mLength = uint16_t(written * 2);
  return true;
}

bool ovStunTypeListAttrib::ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId&) {
  std::vector<uint16_t> types(aLength / 2);
  for (auto& type : types) {
    if (!aRaw.Read16(type)) return false;
  }
  // An odd count is written back with one more type.
  return SetTypes(types);
}

bool ovStunTypeListAttrib::WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId&) {
  for (uint16_t type : mTypes) {
    if (!aOut.Append16(type)) return false;
  }
  // An odd count is at least 1, so mTypes[0] exists; an empty list stops at the first test.
  return mTypes.size() % 2 == 0 || aOut.Append16(mTypes[0]);
}

// Empty and integrity.

already_AddRefed<ovStunAttrib> ovStunEmptyAttrib::Create(const ovStunAttribDesc* aDesc) {
  return Make<ovStunEmptyAttrib>(aDesc);
}

bool ovStunEmptyAttrib::ReadValue(ovStunRawMsg&, uint16_t aLength, const ovStunTransactionId&) {
  mLength = 0;
  return aLength == 0;
}

bool ovStunEmptyAttrib::WriteValue(ovStunOutBuffer&, const ovStunTransactionId&) { return true; }

// No value of this class can be read or written, so ovStunMsg::Decode drops a received one and
// Encode returns false for a message that holds one.
already_AddRefed<ovStunAttrib> ovStunIntegrityAttrib::Create(const ovStunAttribDesc* aDesc) {
  return Make<ovStunIntegrityAttrib>(aDesc);
}
