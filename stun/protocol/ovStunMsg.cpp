/*
 * Holds one STUN message and converts it to and from datagram bytes. Decode takes the header, then
 * for each attribute looks up its descriptor, has the factory create the object, lets it read
 * itself and adds it to its slot. Encode walks the slots in order and lets each attribute write
 * itself. Attributes are given the message's transaction identifier both ways, so it must be set
 * before Encode.
 */
#include "stun/protocol/ovStunMsg.h"

#include <cstring>

#include "core/static/ovInstanceHelpers.h"
#include "nsString.h"
#include "ovLog.h"
#include "stun/protocol/ovStunOutBuffer.h"
#include "stun/protocol/ovStunRawMsg.h"

#define OV_LOG_MODULE "stun"

namespace {

// Indexed by Kind, so the order must match the enum.
const uint16_t kPlainTypes[] = {0x0001, 0x0101, 0x0111, 0x0002, 0x0102, 0x0112};
constexpr uint16_t kOwnBit = 0x4000;
// Datagrams come from anyone: only their start reaches the log.
constexpr uint32_t kLoggedBytes = 64;

void LogContents(const ovStunRawMsg& aRaw) {
  // Leaves before the text is built when this log level is off.
  if (!OV_LOG_ENABLED(OV_LOG_MODULE, OV_LOG_BONE)) return;
  uint32_t shown = aRaw.Size() < kLoggedBytes ? aRaw.Size() : kLoggedBytes;
  nsCString text;
  OV_BytesToString(aRaw.Data(), shown, text);
  if (shown < aRaw.Size()) text.Append("...");
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Parsing message with contents %s", text.get());
}

}  // namespace

ovStunMsg::~ovStunMsg() { ClearAttribs(); }

void ovStunMsg::ClearAttribs() {
  // Unlinks chains one by one: a long chain must not unwind recursively.
  for (auto& slot : mSlots) {
    nsRefPtr<ovStunAttrib> cur = slot.forget();
    while (cur) {
      // The next attribute is held before the link is cut; otherwise SetNext(nullptr) could
      // release the whole rest of the chain.
      nsRefPtr<ovStunAttrib> next = cur->Next();
      cur->SetNext(nullptr);
      cur = next;
    }
  }
}

ovStunMsg::Kind ovStunMsg::KindOfType(uint16_t aType) {
  for (int32_t i = 0; i < 6; ++i) {
    if (kPlainTypes[i] == aType) return Kind(i);
  }
  return eNoKind;
}

uint16_t ovStunMsg::TypeOfKind(Kind aKind, bool aPlain) {
  // Keeps eNoKind from indexing the table; Encode takes the 0 as failure.
  if (aKind < 0 || aKind > 5) return 0;
  return aPlain ? kPlainTypes[aKind] : uint16_t(kPlainTypes[aKind] | kOwnBit);
}

void ovStunMsg::SetTransactionId(const uint8_t aTid[16]) { memcpy(mTid, aTid, sizeof(mTid)); }

already_AddRefed<ovStunAttrib> ovStunMsg::CreateAttrib(const ovStunAttribDesc* aDesc) {
  if (!aDesc || !aDesc->mFactory) return already_AddRefed<ovStunAttrib>(nullptr);
  return aDesc->mFactory(aDesc);
}

// Pass an attribute that is not in a message yet, because its link is overwritten here.
bool ovStunMsg::AddAttrib(ovStunAttrib* aAttrib) {
  if (!aAttrib || aAttrib->Desc()->mSlot >= kSlots || aAttrib->Next()) return false;
  // Summed in 32 bits so that overflow shows: 65530 + 4 + 8 = 65542 is refused instead of
  // wrapping.
  uint32_t grown = uint32_t(mLength) + 4 + aAttrib->ValueLength();
  if (grown > 0xFFFF) return false;
  nsRefPtr<ovStunAttrib>& slot = mSlots[aAttrib->Desc()->mSlot];
  // The old head is linked before the slot is replaced; the other order would lose the chain.
  aAttrib->SetNext(slot);
  slot = aAttrib;
  mLength = uint16_t(grown);
  return true;
}

ovStunAttrib* ovStunMsg::GetAttrib(const ovStunAttribDesc* aDesc) const {
  return aDesc ? GetSlot(aDesc->mSlot) : nullptr;
}

bool ovStunMsg::Encode(ovStunOutBuffer& aOut) {
  uint16_t type = TypeOfKind(mKind, mPlainTypes);
  if (!type) return false;
  // Counted afresh because a value may have changed its length after AddAttrib.
  uint32_t length = 0;
  for (const auto& slot : mSlots) {
    for (ovStunAttrib* cur = slot; cur; cur = cur->Next()) length += 4 + cur->ValueLength();
  }
  if (length > 0xFFFF) return false;
  mLength = uint16_t(length);
  aOut.Rewind();
  if (!aOut.Append16(type) || !aOut.Append16(mLength) || !aOut.AppendBytes(mTid, sizeof(mTid))) return false;
  for (const auto& slot : mSlots) {
    for (ovStunAttrib* cur = slot; cur; cur = cur->Next()) {
      if (!cur->Write(aOut, mTid)) return false;
    }
  }
  return true;
}

// Reads into locals, so a short header or unknown type leaves the message unchanged.
bool ovStunMsg::DecodeHeader(ovStunRawMsg& aRaw) {
  aRaw.Rewind();
  uint16_t type = 0, length = 0;
  ovStunTransactionId tid;
  if (!aRaw.Read16(type) || !aRaw.Read16(length) || !aRaw.ReadBytes(tid, sizeof(tid)) ||
      KindOfType(type) == eNoKind) {
    aRaw.Rewind();
    return false;
  }
  mKind = KindOfType(type);
  mLength = length;
  memcpy(mTid, tid, sizeof(mTid));
  return true;
}

bool ovStunMsg::Decode(ovStunRawMsg& aRaw, bool aWithHeader) {
  aRaw.Rewind();
  LogContents(aRaw);
  if (aWithHeader && !DecodeHeader(aRaw)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unable to read message header");
    return false;
  }
  // Taken before mLength is reset below. The recount can differ from the wire length, for instance
  // when attributes are dropped, so decoding again without the header needs a new DecodeHeader
  // first. Bytes beyond this end are ignored.
  uint32_t end = uint32_t(mLength) + kHeaderSize;
  if (aRaw.Size() < end) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Message claimed it is %u bytes long while only %u bytes were available",
                   unsigned(end), unsigned(aRaw.Size()));
    return false;
  }
  aRaw.Seek(kHeaderSize);
  ClearAttribs();
  // The attributes are counted again as they are added.
  mLength = 0;
  ovStunAttribTypeRegistry& registry = ovStunAttribTypeRegistry::Get();
  while (aRaw.Position() < end) {
    uint32_t start = aRaw.Position();
    uint16_t code = 0, valueLength = 0;
    // An attribute must lie whole inside the claimed length.
    if (end - start < 4 || !aRaw.Read16(code) || !aRaw.Read16(valueLength) || end - start - 4 < valueLength) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Unable to read attribute header");
      return false;
    }
    // Goes back because Read consumes the type and length itself.
    aRaw.Seek(start);
    const ovStunAttribDesc* desc = registry.Lookup(code);
    if (!desc) return false;
    nsRefPtr<ovStunAttrib> attrib = CreateAttrib(desc);
    if (!attrib) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to create %s attribute", desc->mName);
      return false;
    }
    if (!attrib->Read(aRaw, mTid)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Parsing of %s attribute failed", desc->mName);
    } else if (!AddAttrib(attrib)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Unable to add %s attribute", desc->mName);
      return false;
    }
    // Seeks from the attribute's start, so the next one is found however much of the value was
    // read. No padding is assumed: a 5-byte value moves on by 9.
    aRaw.Seek(start + 4 + valueLength);
  }
  return aRaw.Position() == end;
}
