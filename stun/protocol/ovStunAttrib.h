// STUN attributes: small reference-counted objects that keep their type
// descriptor and value length. `Read` consumes one attribute (type, length,
// value) from a raw message and fails, marking the attribute invalid, when
// the value does not fit its class; `Write` appends it to an output buffer.
// Set a value before adding the attribute to a message. Not thread-safe:
// an attribute belongs to one message.
#ifndef OV_STUN_PROTOCOL_OVSTUNATTRIB_H_
#define OV_STUN_PROTOCOL_OVSTUNATTRIB_H_

#include <prio.h>
#include <prnetdb.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "nsCOMPtr.h"
#include "stun/protocol/ovStunAttribTypeRegistry.h"

class ovStunOutBuffer;
class ovStunRawMsg;

// The 16-byte transaction identifier of the message an attribute is in.
using ovStunTransactionId = uint8_t[16];

class ovStunAttrib {
 public:
  explicit ovStunAttrib(const ovStunAttribDesc* aDesc) : mDesc(aDesc) {}
  virtual ~ovStunAttrib() = default;

  void AddRef() { ++mRefCount; }
  void Release() {
    if (--mRefCount == 0) delete this;
  }

  const ovStunAttribDesc* Desc() const { return mDesc; }
  uint16_t ValueLength() const { return mLength; }
  bool IsValid() const { return mValid; }

  bool Read(ovStunRawMsg& aRaw, const ovStunTransactionId& aTid);
  bool Write(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid);

  // The chain of a message slot; the one added last comes first.
  ovStunAttrib* Next() const { return mNext; }
  void SetNext(ovStunAttrib* aNext) { mNext = aNext; }

 protected:
  virtual bool ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) = 0;
  virtual bool WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) = 0;

  const ovStunAttribDesc* mDesc;
  uint16_t mLength = 0;
  bool mValid = true;

 private:
  std::atomic<uint32_t> mRefCount{0};
  nsRefPtr<ovStunAttrib> mNext;
};

// Family 1 (IPv4, 4 address bytes, value length 8) or 2 (IPv6, 16 bytes,
// value length 20); any other family reads as invalid.
class ovStunAddressAttrib : public ovStunAttrib {
 public:
  explicit ovStunAddressAttrib(const ovStunAttribDesc* aDesc) : ovStunAttrib(aDesc) { mLength = 8; }
  static already_AddRefed<ovStunAttrib> Create(const ovStunAttribDesc* aDesc);

  // aBytes holds 4 bytes for family 1, 16 for family 2.
  bool SetAddress(uint8_t aFamily, uint16_t aPort, const uint8_t* aBytes);
  uint8_t Family() const { return mFamily; }
  uint16_t Port() const { return mPort; }
  const uint8_t* AddressBytes() const { return mAddress; }
  // Family, port and address bytes.
  bool Equals(const ovStunAddressAttrib& aOther) const;
  bool ToNetAddr(PRNetAddr* aResult) const;

 protected:
  bool ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) override;
  bool WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) override;
  uint32_t AddressSize() const { return mFamily == 2 ? 16 : 4; }

  uint8_t mFamily = 1;
  uint16_t mPort = 0;
  uint8_t mAddress[16] = {};
  // The bytes on the wire; differ from mAddress only for the XOR form.
  uint8_t mStored[16] = {};
};

// XOR-MAPPED-ADDRESS: the stored bytes are the address XORed with the
// start of the transaction identifier; the port is used as it is.
class ovStunXorAddressAttrib final : public ovStunAddressAttrib {
 public:
  using ovStunAddressAttrib::ovStunAddressAttrib;
  static already_AddRefed<ovStunAttrib> Create(const ovStunAttribDesc* aDesc);

 protected:
  bool ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) override;
  bool WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) override;
};

class ovStunFlagsAttrib final : public ovStunAttrib {
 public:
  static constexpr uint32_t kChangeIP = 0x4;
  static constexpr uint32_t kChangePort = 0x2;

  explicit ovStunFlagsAttrib(const ovStunAttribDesc* aDesc) : ovStunAttrib(aDesc) { mLength = 4; }
  static already_AddRefed<ovStunAttrib> Create(const ovStunAttribDesc* aDesc);
  void SetValue(uint32_t aValue) { mValue = aValue; }
  uint32_t Value() const { return mValue; }

 protected:
  bool ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) override;
  bool WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) override;

 private:
  uint32_t mValue = 0;
};

// Username, password, server and every unknown type.
class ovStunOpaqueAttrib final : public ovStunAttrib {
 public:
  using ovStunAttrib::ovStunAttrib;
  static already_AddRefed<ovStunAttrib> Create(const ovStunAttribDesc* aDesc);
  // Copies and zero-pads to the next multiple of 4; fails above 65532 bytes.
  bool SetValue(const uint8_t* aBytes, uint32_t aLength);
  const std::vector<uint8_t>& Value() const { return mValue; }

 protected:
  bool ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) override;
  bool WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) override;

 private:
  std::vector<uint8_t> mValue;
};

class ovStunErrorCodeAttrib final : public ovStunAttrib {
 public:
  explicit ovStunErrorCodeAttrib(const ovStunAttribDesc* aDesc) : ovStunAttrib(aDesc) { mLength = 4; }
  static already_AddRefed<ovStunAttrib> Create(const ovStunAttribDesc* aDesc);
  // Only the pairs with a reason phrase (400, 401, 420, 430-433, 500, 600).
  bool SetCode(uint8_t aClass, uint8_t aNumber);
  uint8_t Class() const { return mClass; }
  uint8_t Number() const { return mNumber; }
  // As received or set (with its terminating zero when set).
  const std::vector<uint8_t>& Reason() const { return mReason; }

 protected:
  bool ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) override;
  bool WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) override;

 private:
  uint8_t mClass = 0;
  uint8_t mNumber = 0;
  std::vector<uint8_t> mReason;
};

class ovStunTypeListAttrib final : public ovStunAttrib {
 public:
  using ovStunAttrib::ovStunAttrib;
  static already_AddRefed<ovStunAttrib> Create(const ovStunAttribDesc* aDesc);
  // An odd count is written with the first type once more.
  bool SetTypes(const std::vector<uint16_t>& aTypes);
  const std::vector<uint16_t>& Types() const { return mTypes; }

 protected:
  bool ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) override;
  bool WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) override;

 private:
  std::vector<uint16_t> mTypes;
};

class ovStunEmptyAttrib final : public ovStunAttrib {
 public:
  using ovStunAttrib::ovStunAttrib;
  static already_AddRefed<ovStunAttrib> Create(const ovStunAttribDesc* aDesc);

 protected:
  bool ReadValue(ovStunRawMsg& aRaw, uint16_t aLength, const ovStunTransactionId& aTid) override;
  bool WriteValue(ovStunOutBuffer& aOut, const ovStunTransactionId& aTid) override;
};

// MESSAGE-INTEGRITY is recognised only: reading and writing its value fail.
class ovStunIntegrityAttrib final : public ovStunAttrib {
 public:
  explicit ovStunIntegrityAttrib(const ovStunAttribDesc* aDesc) : ovStunAttrib(aDesc) { mLength = 20; }
  static already_AddRefed<ovStunAttrib> Create(const ovStunAttribDesc* aDesc);

 protected:
  bool ReadValue(ovStunRawMsg&, uint16_t, const ovStunTransactionId&) override { return false; }
  bool WriteValue(ovStunOutBuffer&, const ovStunTransactionId&) override { return false; }
};

#endif  // OV_STUN_PROTOCOL_OVSTUNATTRIB_H_
