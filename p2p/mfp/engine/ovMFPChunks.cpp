/*
 * Encodes and decodes chunks on top of two small cursors. The Encode functions describe their
 * fields to WriteChunk through a Writer, and WriteChunk puts the header in front; the decoders
 * built on a Reader take the same fields in the same order and end with Complete. Both cursors
 * remember a failure, so a codec lists its fields without checking each one and asks once at the
 * end. A decoder that returns false may already have filled some outputs, so its result must be
 * tested before they are used.
 */
#include "p2p/mfp/engine/ovMFPChunks.h"

#include <cstring>

#include "p2p/mfp/engine/ovMFPPacket.h"

namespace {

// Writes fields one after another; once a field does not fit (or a length
// prefix cannot hold its bytes) every later write is refused too.
class Writer {
 public:
  // A null buffer becomes a capacity of 0, so the first field with any bytes fails instead of
  // being written through null.
  Writer(uint8_t* aOut, size_t aCapacity) : mOut(aOut), mCapacity(aOut ? aCapacity : 0) {}
  void U8(uint8_t aValue) {
    if (Room(1)) mOut[mAt++] = aValue;
  }
  void U16(uint16_t aValue) {
    if (Room(2)) ovMFPPacket::Put16(mOut + mAt, aValue), mAt += 2;
  }
  void U32(uint32_t aValue) {
    if (Room(4)) ovMFPPacket::Put32(mOut + mAt, aValue), mAt += 4;
  }
  void Raw(const void* aData, size_t aLength) {
    // Null data is accepted only with length 0, which is how an absent field is passed; the copy
    // below is then skipped.
    if (aLength && !aData) mFailed = true;
    if (Room(aLength) && aLength) memcpy(mOut + mAt, aData, aLength), mAt += aLength;
  }
  void L8(ovMFPChunks::Bytes aBytes) {
    // Set before the cast below, which would otherwise turn a length of 256 into a prefix of 0.
    if (aBytes.length > 0xFF) mFailed = true;
    U8(uint8_t(aBytes.length));
    Raw(aBytes.data, aBytes.length);
  }
  void L16(ovMFPChunks::Bytes aBytes) {
    if (aBytes.length > 0xFFFF) mFailed = true;
    U16(uint16_t(aBytes.length));
    Raw(aBytes.data, aBytes.length);
  }
  size_t At() const { return mAt; }
  bool Failed() const { return mFailed; }

 private:
  bool Room(size_t aLength) {
    // mAt moves only after this check has passed, so the subtraction cannot wrap; mAt + aLength
    // could overflow for a huge length.
    if (mFailed || mCapacity - mAt < aLength) mFailed = true;
    return !mFailed;
  }
  uint8_t* mOut;
  size_t mCapacity;
  size_t mAt = 0;
  bool mFailed = false;
};

// Reads fields one after another; reading past the end fails every later
// read.
class Reader {
 public:
  Reader(const uint8_t* aIn, size_t aLength) : mIn(aIn), mLength(aIn ? aLength : 0) {}
  uint8_t U8() { return Room(1) ? mIn[mAt++] : 0; }
  uint16_t U16() {
    if (!Room(2)) return 0;
    mAt += 2;
    return ovMFPPacket::Get16(mIn + mAt - 2);
  }
  uint32_t U32() {
    if (!Room(4)) return 0;
    mAt += 4;
    return ovMFPPacket::Get32(mIn + mAt - 4);
  }
  ovMFPChunks::Bytes Raw(size_t aLength) {
    if (!Room(aLength)) return {nullptr, 0};
    mAt += aLength;
    return {mIn + mAt - aLength, aLength};
  }
  // A prefix that could not be read comes back as 0, but Raw then still fails because the failure
  // is remembered. A prefix of 5 with 3 bytes left fails in Raw itself.
  ovMFPChunks::Bytes L8() { return Raw(U8()); }
  ovMFPChunks::Bytes L16() { return Raw(U16()); }
  size_t At() const { return mAt; }
  // Every field read and nothing left over.
  bool Complete() const { return !mFailed && mAt == mLength; }

 private:
  bool Room(size_t aLength) {
    if (mFailed || mLength - mAt < aLength) mFailed = true;
    return !mFailed;
  }
  const uint8_t* mIn;
  size_t mLength;
  size_t mAt = 0;
  bool mFailed = false;
};

// Writes the payload after room for the header, then the header with the
// payload's length; 0 when anything did not fit.
template <typename Fields>
size_t WriteChunk(uint8_t* aOut, size_t aCapacity, uint8_t aType, uint8_t aFlags, Fields aFields) {
  if (!aOut || aCapacity < ovMFPChunks::kHeaderSize) return 0;
  // The header needs the payload length, which is known only once the fields are written, so the
  // Writer starts 4 bytes in. On failure some payload bytes may have been written, but the header
  // bytes are untouched.
  Writer w(aOut + ovMFPChunks::kHeaderSize, aCapacity - ovMFPChunks::kHeaderSize);
  aFields(w);
  if (w.Failed() || w.At() > 0xFFFF) return 0;
  // The header call cannot return 0 here, as the checks above cover its conditions. A 16-byte
  // nonce gives 4 + 16 = 20.
  return ovMFPChunks::WriteChunkHeader(aOut, aCapacity, aType, aFlags, w.At()) + w.At();
}

}  // namespace

bool ovMFPChunks::ReadChunk(const uint8_t* aIn, size_t aLength, Chunk* aChunk) {
  if (!aIn || aLength < kHeaderSize) return false;
  uint16_t length = ovMFPPacket::Get16(aIn + 2);
  // Compared by subtraction after the size check: a 10-byte input admits a payload of at most 6.
  // On failure the caller's chunk is left as it was.
  if (aLength - kHeaderSize < length) return false;
  *aChunk = {aIn[0], aIn[1], length, aIn + kHeaderSize};
  return true;
}

// Writes the 4 header bytes only, yet insists that the payload fits behind them as well; the
// payload itself is the caller's to write.
size_t ovMFPChunks::WriteChunkHeader(uint8_t* aOut, size_t aCapacity, uint8_t aType, uint8_t aFlags,
                                     size_t aPayloadLength) {
  if (!aOut || aCapacity < kHeaderSize || aPayloadLength > 0xFFFF || aCapacity - kHeaderSize < aPayloadLength)
    return 0;
  aOut[0] = aType;
  aOut[1] = aFlags;
  ovMFPPacket::Put16(aOut + 2, uint16_t(aPayloadLength));
  return kHeaderSize;
}

size_t ovMFPChunks::EncodePing(uint8_t* aOut, size_t aCapacity, uint8_t aType, uint8_t aFlags, Bytes aPayload) {
  return WriteChunk(aOut, aCapacity, aType, aFlags, [&](Writer& w) { w.Raw(aPayload.data, aPayload.length); });
}

size_t ovMFPChunks::EncodeProbe(uint8_t* aOut, size_t aCapacity, uint8_t aType, const Probe& aProbe) {
  // Both numbers are copied as they lie in memory rather than through U32, and DecodeProbe copies
  // them back the same way.
  return WriteChunk(aOut, aCapacity, aType, kProbe, [&](Writer& w) {
    w.Raw(&aProbe.seconds, 4);
    w.Raw(&aProbe.addressLength, 4);
    w.Raw(aProbe.address, aProbe.addressLength);
  });
}

// Unlike the decoders that end with Complete, this one accepts bytes after the address. A 20-byte
// payload may state an address length of up to 12.
bool ovMFPChunks::DecodeProbe(const uint8_t* aPayload, size_t aLength, Probe* aProbe) {
  if (!aPayload || aLength < 8) return false;
  memcpy(&aProbe->seconds, aPayload, 4);
  memcpy(&aProbe->addressLength, aPayload + 4, 4);
  if (aProbe->addressLength > aLength - 8) return false;
  aProbe->address = aPayload + 8;
  return true;
}

size_t ovMFPChunks::EncodeData(uint8_t* aOut, size_t aCapacity, uint8_t aFlags, const Data& aData) {
  // The same two rules as in DecodeData, so a data chunk the other end would reject is not built.
  // The largest chunk is 4 + 12 + 1024 = 1040 bytes.
  if (aData.message.length > kMaxMessage || ((aFlags & kNoMessage) && aData.message.length)) return 0;
  return WriteChunk(aOut, aCapacity, kData, aFlags, [&](Writer& w) {
    w.U16(aData.source);
    w.U16(aData.destination);
    w.U32(aData.sequence);
    w.U32(aData.forward);
    w.Raw(aData.message.data, aData.message.length);
  });
}

bool ovMFPChunks::DecodeData(const uint8_t* aPayload, size_t aLength, uint8_t aFlags, Data* aData) {
  // The lower bound comes first because the second test, and the message length below, subtract
  // kDataFields from an unsigned size.
  if (aLength < kDataFields || aLength - kDataFields > kMaxMessage) return false;
  if ((aFlags & kNoMessage) && aLength != kDataFields) return false;
  Reader r(aPayload, aLength);
  aData->source = r.U16();
  aData->destination = r.U16();
  aData->sequence = r.U32();
  aData->forward = r.U32();
  aData->message = r.Raw(aLength - kDataFields);
  return r.Complete();
}

size_t ovMFPChunks::EncodeFlowPair(uint8_t* aOut, size_t aCapacity, uint8_t aType, uint8_t aFlags,
                                   const FlowPair& aPair) {
  return WriteChunk(aOut, aCapacity, aType, aFlags, [&](Writer& w) {
    w.U16(aPair.source);
    w.U16(aPair.destination);
  });
}

// Complete makes the size exact: 3 bytes fail in the second read, and 5 leave one byte over.
bool ovMFPChunks::DecodeFlowPair(const uint8_t* aPayload, size_t aLength, FlowPair* aPair) {
  Reader r(aPayload, aLength);
  aPair->source = r.U16();
  aPair->destination = r.U16();
  return r.Complete();
}

size_t ovMFPChunks::EncodeClose(uint8_t* aOut, size_t aCapacity, uint8_t aKind) {
  // The kind becomes the whole flags byte, so a value that already carries kLastChunk, such as
  // 0x81, is refused.
  if (aKind & ~0x0F) return 0;
  return WriteChunk(aOut, aCapacity, kClose, aKind, [](Writer&) {});
}

bool ovMFPChunks::DecodeClose(const uint8_t* aPayload, size_t aLength, uint8_t aFlags, uint8_t* aKind) {
  if (aLength != 0) return false;
  *aKind = aFlags & 0x0F;
  return true;
}

size_t ovMFPChunks::EncodeLightWeight(uint8_t* aOut, size_t aCapacity, const LightWeight& aDatagram) {
  if (aDatagram.data.length > kMaxMessage) return 0;
  return WriteChunk(aOut, aCapacity, kLightWeight, 0, [&](Writer& w) {
    w.U16(aDatagram.source);
    w.U16(aDatagram.destination);
    w.Raw(aDatagram.data.data, aDatagram.data.length);
  });
}

bool ovMFPChunks::DecodeLightWeight(const uint8_t* aPayload, size_t aLength, LightWeight* aDatagram) {
  // The message has no length prefix; it is whatever follows the two flow numbers, so its size
  // comes from the payload length.
  if (aLength < 4 || aLength - 4 > kMaxMessage) return false;
  Reader r(aPayload, aLength);
  aDatagram->source = r.U16();
  aDatagram->destination = r.U16();
  aDatagram->data = r.Raw(aLength - 4);
  return r.Complete();
}

// A null nonce yields 0 through Raw. aNonce must otherwise point at kNonceSize readable bytes,
// since no length is passed.
size_t ovMFPChunks::EncodeInitiatorHello(uint8_t* aOut, size_t aCapacity, const uint8_t* aNonce) {
  return WriteChunk(aOut, aCapacity, kInitiatorHello, kHandshakeForm,
                    [&](Writer& w) { w.Raw(aNonce, kNonceSize); });
}

bool ovMFPChunks::DecodeInitiatorHello(const uint8_t* aPayload, size_t aLength, Bytes* aNonce) {
  Reader r(aPayload, aLength);
  *aNonce = r.Raw(kNonceSize);
  return r.Complete();
}

size_t ovMFPChunks::EncodeResponderHello(uint8_t* aOut, size_t aCapacity, const ResponderHello& aHello) {
  return WriteChunk(aOut, aCapacity, kResponderHello, kHandshakeForm, [&](Writer& w) {
    w.L8(aHello.echo);
    w.L8(aHello.cookie);
    w.L16(aHello.certificate);
  });
}

// Checks the layout only: the echo and cookie may have any length from 0 to 255, so a caller that
// needs a given size must compare it.
bool ovMFPChunks::DecodeResponderHello(const uint8_t* aPayload, size_t aLength, ResponderHello* aHello) {
  Reader r(aPayload, aLength);
  aHello->echo = r.L8();
  aHello->cookie = r.L8();
  aHello->certificate = r.L16();
  return r.Complete();
}

size_t ovMFPChunks::EncodeReservedHandshake(uint8_t* aOut, size_t aCapacity, const ReservedHandshake& aForm) {
  return WriteChunk(aOut, aCapacity, kReservedHandshake, kHandshakeForm, [&](Writer& w) {
    w.L8(aForm.first);
    w.L8(aForm.second);
    w.L16(aForm.third);
    w.L16(aForm.fourth);
  });
}

bool ovMFPChunks::DecodeReservedHandshake(const uint8_t* aPayload, size_t aLength, ReservedHandshake* aForm) {
  Reader r(aPayload, aLength);
  aForm->first = r.L8();
  aForm->second = r.L8();
  aForm->third = r.L16();
  aForm->fourth = r.L16();
  return r.Complete();
}

namespace {

// Shared by the signing and the sending path, so the bytes signed are the bytes sent. A change of
// field or order here must be matched in DecodeInitiatorKeying.
void InitiatorSignedFields(Writer& w, const ovMFPChunks::InitiatorKeying& aKeying) {
  w.U32(aKeying.sessionId);
  w.L8(aKeying.cookie);
  w.L16(aKeying.certificate);
  w.L16(aKeying.keyPart);
}

void ResponderSignedFields(Writer& w, const ovMFPChunks::ResponderKeying& aKeying) {
  w.U32(aKeying.sessionId);
  w.L16(aKeying.keyPart);
}

}  // namespace

// Does not look at the signature, so it can run before one exists. Even with empty fields the
// result is 4 + 1 + 2 + 2 = 9 bytes, so 0 can only mean failure.
size_t ovMFPChunks::WriteInitiatorSignedPart(uint8_t* aOut, size_t aCapacity, const InitiatorKeying& aKeying) {
  Writer w(aOut, aCapacity);
  InitiatorSignedFields(w, aKeying);
  return w.Failed() ? 0 : w.At();
}

size_t ovMFPChunks::EncodeInitiatorKeying(uint8_t* aOut, size_t aCapacity, const InitiatorKeying& aKeying) {
  return WriteChunk(aOut, aCapacity, kInitiatorKeying, kHandshakeForm, [&](Writer& w) {
    InitiatorSignedFields(w, aKeying);
    w.L16(aKeying.signature);
  });
}

bool ovMFPChunks::DecodeInitiatorKeying(const uint8_t* aPayload, size_t aLength, InitiatorKeying* aKeying) {
  Reader r(aPayload, aLength);
  aKeying->sessionId = r.U32();
  aKeying->cookie = r.L8();
  aKeying->certificate = r.L16();
  aKeying->keyPart = r.L16();
  // Must be taken before the signature is read, while the cursor stands at the end of the key
  // part. A 20-byte cookie, 100-byte certificate and 64-byte key part give 4 + 21 + 102 + 66 =
  // 193.
  aKeying->signedPart = {aPayload, r.At()};
  aKeying->signature = r.L16();
  return r.Complete();
}

size_t ovMFPChunks::WriteResponderSignedPart(uint8_t* aOut, size_t aCapacity, const ResponderKeying& aKeying,
                                             Bytes aInitiatorKeyPart) {
  Writer w(aOut, aCapacity);
  ResponderSignedFields(w, aKeying);
  // Appended without a length prefix, unlike the responder's own key part before it. Two 128-byte
  // key parts give 4 + 2 + 128 + 128 = 262 bytes.
  w.Raw(aInitiatorKeyPart.data, aInitiatorKeyPart.length);
  return w.Failed() ? 0 : w.At();
}

size_t ovMFPChunks::EncodeResponderKeying(uint8_t* aOut, size_t aCapacity, const ResponderKeying& aKeying) {
  // The flags are 0 here, where the other handshake encoders pass kHandshakeForm.
  return WriteChunk(aOut, aCapacity, kResponderKeying, 0, [&](Writer& w) {
    ResponderSignedFields(w, aKeying);
    w.L16(aKeying.signature);
  });
}

bool ovMFPChunks::DecodeResponderKeying(const uint8_t* aPayload, size_t aLength, ResponderKeying* aKeying) {
  Reader r(aPayload, aLength);
  aKeying->sessionId = r.U32();
  aKeying->keyPart = r.L16();
  // Holds only the bytes found in the payload. To check the signature the initiator must append
  // its own key part, as WriteResponderSignedPart does.
  aKeying->signedPart = {aPayload, r.At()};
  aKeying->signature = r.L16();
  return r.Complete();
}
