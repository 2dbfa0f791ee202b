// A STUN message: header (kind, attribute length, transaction identifier)
// and fifteen attribute slots in the registry's slot order. Writes the
// types with 0x4000 set (0x4001 for a Binding Request) unless plain types
// are asked for; reads only the plain RFC 3489 types. Failures are false
// results, logged under "stun". Not thread-safe: one owner at a time.
#ifndef OV_STUN_PROTOCOL_OVSTUNMSG_H_
#define OV_STUN_PROTOCOL_OVSTUNMSG_H_

#include <cstdint>

#include "nsCOMPtr.h"
#include "stun/protocol/ovStunAttrib.h"
#include "stun/protocol/ovStunAttribTypeRegistry.h"

class ovStunOutBuffer;
class ovStunRawMsg;

class ovStunMsg {
 public:
  enum Kind : int32_t {
    eNoKind = -1,
    eBindingRequest = 0,
    eBindingResponse = 1,
    eBindingErrorResponse = 2,
    eSharedSecretRequest = 3,
    eSharedSecretResponse = 4,
    eSharedSecretErrorResponse = 5,
  };
  static constexpr uint32_t kHeaderSize = 20;

  ovStunMsg() = default;
  ~ovStunMsg();
  ovStunMsg(const ovStunMsg&) = delete;
  ovStunMsg& operator=(const ovStunMsg&) = delete;

  // The kind of a plain type read from the wire, eNoKind for any other.
  static Kind KindOfType(uint16_t aType);
  // The type written for aKind: with 0x4000 unless aPlain.
  static uint16_t TypeOfKind(Kind aKind, bool aPlain);

  Kind GetKind() const { return mKind; }
  void SetKind(Kind aKind) { mKind = aKind; }
  void SetPlainTypes(bool aPlain) { mPlainTypes = aPlain; }
  uint16_t Length() const { return mLength; }
  const ovStunTransactionId& TransactionId() const { return mTid; }
  void SetTransactionId(const uint8_t aTid[16]);
  bool IsRequest() const { return mKind == eBindingRequest || mKind == eSharedSecretRequest; }

  // A new attribute of that type, not yet in the message: set its value,
  // then add it. AddAttrib puts it first into its slot's chain and grows
  // the length by 4 + its value length.
  static already_AddRefed<ovStunAttrib> CreateAttrib(const ovStunAttribDesc* aDesc);
  bool AddAttrib(ovStunAttrib* aAttrib);
  // The attribute added last of aDesc's slot, or null.
  ovStunAttrib* GetAttrib(const ovStunAttribDesc* aDesc) const;
  ovStunAttrib* GetSlot(uint32_t aSlot) const { return aSlot < kSlots ? mSlots[aSlot].get() : nullptr; }

  uint32_t EncodedLength() const { return mLength + kHeaderSize; }
  // Rewinds aOut, writes the header and every slot 0 to 14 in chain
  // order. The length written counts the attributes as they are now.
  bool Encode(ovStunOutBuffer& aOut);

  // Reads only the header (type, length, transaction identifier).
  bool DecodeHeader(ovStunRawMsg& aRaw);
  // The whole message; without aWithHeader the header must have been read
  // by DecodeHeader before. Attributes whose values do not read are
  // dropped and skipped by their length.
  bool Decode(ovStunRawMsg& aRaw, bool aWithHeader);

 private:
  static constexpr uint32_t kSlots = ovStunAttribTypeRegistry::kSlotCount;

  void ClearAttribs();

  Kind mKind = eNoKind;
  bool mPlainTypes = false;
  uint16_t mLength = 0;
  ovStunTransactionId mTid = {};
  nsRefPtr<ovStunAttrib> mSlots[kSlots];
};

#endif  // OV_STUN_PROTOCOL_OVSTUNMSG_H_
