// The chunks of a plain body: a 4-byte header (type, chunk flags, payload
// length) and the payload of each type. Encoders write the whole chunk
// (header and payload) and return its size, or 0 when it does not fit or
// a field is too long for its length prefix. Decoders take the payload
// only and return false for any malformed length: a fixed-size payload of
// another size, a length prefix running past the payload, bytes left over
// after the last field, a message over 1024 bytes.
//
// Decoded byte fields point into the caller's payload. Stateless; any
// thread.
#ifndef OV_P2P_MFP_ENGINE_OVMFPCHUNKS_H_
#define OV_P2P_MFP_ENGINE_OVMFPCHUNKS_H_

#include <cstddef>
#include <cstdint>

class ovMFPChunks {
 public:
  static constexpr size_t kHeaderSize = 4;

  // Types.
  static constexpr uint8_t kPadding = 0x00;
  static constexpr uint8_t kPing = 0x01;
  static constexpr uint8_t kPingReply = 0x81;
  static constexpr uint8_t kData = 0x02;
  static constexpr uint8_t kAck = 0x82;
  static constexpr uint8_t kAckRequest = 0x12;
  static constexpr uint8_t kReset = 0x8E;
  static constexpr uint8_t kClose = 0xCC;
  static constexpr uint8_t kLightWeight = 0x03;
  static constexpr uint8_t kInitiatorHello = 0x70;
  static constexpr uint8_t kResponderHello = 0xF0;
  static constexpr uint8_t kReservedHandshake = 0xFE;
  static constexpr uint8_t kInitiatorKeying = 0x72;
  static constexpr uint8_t kResponderKeying = 0xF2;

  // Chunk flags: 0x80 marks the packet's last chunk; the low 7 bits are
  // the type's own.
  static constexpr uint8_t kLastChunk = 0x80;
  static constexpr uint8_t kTypeFlags = 0x7F;
  static constexpr uint8_t kProbe = 0x66;                    // ping, ping reply
  static constexpr uint8_t kNoMessage = 0x01;                // data
  static constexpr uint8_t kFirstMessage = 0x10;             // data
  static constexpr uint8_t kLastMessage = 0x20;              // data
  static constexpr uint8_t kRetransmission = 0x40;           // data
  static constexpr uint8_t kCloseRequest = 1;                // close, low 4 bits
  static constexpr uint8_t kCloseAck = 2;                    // close, low 4 bits
  static constexpr uint8_t kHandshakeForm = 1;               // 0x70, 0xF0, 0x72

  static constexpr size_t kMaxMessage = 1024;
  static constexpr size_t kNonceSize = 16;
  static constexpr size_t kCookieSize = 20;
  static constexpr size_t kDataFields = 12;

  struct Chunk {
    uint8_t type;
    uint8_t flags;
    uint16_t length;
    const uint8_t* payload;
  };
  struct Bytes {
    const uint8_t* data;
    size_t length;
  };
  // Address probe (a ping with flags 0x66): time and length are in the
  // sender's own byte order, since only the sender reads them back.
  struct Probe {
    uint32_t seconds;
    uint32_t addressLength;
    const uint8_t* address;
  };
  // Flow numbers are the sender's view: its own number first.
  struct Data {
    uint16_t source;
    uint16_t destination;
    uint32_t sequence;
    uint32_t forward;
    Bytes message;
  };
  struct FlowPair {
    uint16_t source;
    uint16_t destination;
  };
  struct LightWeight {
    uint16_t source;
    uint16_t destination;
    Bytes data;
  };
  struct ResponderHello {
    Bytes echo;
    Bytes cookie;
    Bytes certificate;
  };
  struct ReservedHandshake {
    Bytes first;
    Bytes second;
    Bytes third;
    Bytes fourth;
  };
  // The signature covers the payload from the session id to the end of the
  // key part (signedPart on decoding).
  struct InitiatorKeying {
    uint32_t sessionId;
    Bytes cookie;
    Bytes certificate;
    Bytes keyPart;
    Bytes signature;
    Bytes signedPart;
  };
  // The signature covers the payload from the session id to the end of the
  // key part, followed by the initiator's key part.
  struct ResponderKeying {
    uint32_t sessionId;
    Bytes keyPart;
    Bytes signature;
    Bytes signedPart;
  };

  // The chunk at aIn; false when fewer than 4 bytes remain or the payload
  // runs past aLength.
  static bool ReadChunk(const uint8_t* aIn, size_t aLength, Chunk* aChunk);
  static size_t WriteChunkHeader(uint8_t* aOut, size_t aCapacity, uint8_t aType, uint8_t aFlags,
                                 size_t aPayloadLength);

  // Ping and ping reply without probe: any payload, echoed back.
  static size_t EncodePing(uint8_t* aOut, size_t aCapacity, uint8_t aType, uint8_t aFlags, Bytes aPayload);
  static size_t EncodeProbe(uint8_t* aOut, size_t aCapacity, uint8_t aType, const Probe& aProbe);
  // At least 8 bytes and the stated address inside the payload.
  static bool DecodeProbe(const uint8_t* aPayload, size_t aLength, Probe* aProbe);

  static size_t EncodeData(uint8_t* aOut, size_t aCapacity, uint8_t aFlags, const Data& aData);
  // aFlags are the chunk's: with kNoMessage no bytes may follow the fields.
  static bool DecodeData(const uint8_t* aPayload, size_t aLength, uint8_t aFlags, Data* aData);

  // Acknowledgement request and flow reset (the code is the low 7 bits of
  // the flags): exactly the two flow numbers.
  static size_t EncodeFlowPair(uint8_t* aOut, size_t aCapacity, uint8_t aType, uint8_t aFlags,
                               const FlowPair& aPair);
  static bool DecodeFlowPair(const uint8_t* aPayload, size_t aLength, FlowPair* aPair);

  // Session close: empty; the low 4 bits of the flags say request or ack.
  static size_t EncodeClose(uint8_t* aOut, size_t aCapacity, uint8_t aKind);
  static bool DecodeClose(const uint8_t* aPayload, size_t aLength, uint8_t aFlags, uint8_t* aKind);

  static size_t EncodeLightWeight(uint8_t* aOut, size_t aCapacity, const LightWeight& aDatagram);
  static bool DecodeLightWeight(const uint8_t* aPayload, size_t aLength, LightWeight* aDatagram);

  // Initiator hello: exactly the 16-byte nonce.
  static size_t EncodeInitiatorHello(uint8_t* aOut, size_t aCapacity, const uint8_t* aNonce);
  static bool DecodeInitiatorHello(const uint8_t* aPayload, size_t aLength, Bytes* aNonce);

  static size_t EncodeResponderHello(uint8_t* aOut, size_t aCapacity, const ResponderHello& aHello);
  static bool DecodeResponderHello(const uint8_t* aPayload, size_t aLength, ResponderHello* aHello);

  static size_t EncodeReservedHandshake(uint8_t* aOut, size_t aCapacity, const ReservedHandshake& aForm);
  static bool DecodeReservedHandshake(const uint8_t* aPayload, size_t aLength, ReservedHandshake* aForm);

  // The part the initiator signs (payload from the session id to the end of
  // the key part), for building the signature; its size or 0.
  static size_t WriteInitiatorSignedPart(uint8_t* aOut, size_t aCapacity, const InitiatorKeying& aKeying);
  static size_t EncodeInitiatorKeying(uint8_t* aOut, size_t aCapacity, const InitiatorKeying& aKeying);
  static bool DecodeInitiatorKeying(const uint8_t* aPayload, size_t aLength, InitiatorKeying* aKeying);

  // The responder's signed bytes: the payload up to the end of its key part
  // followed by the initiator's key part; its size or 0.
  static size_t WriteResponderSignedPart(uint8_t* aOut, size_t aCapacity, const ResponderKeying& aKeying,
                                         Bytes aInitiatorKeyPart);
  static size_t EncodeResponderKeying(uint8_t* aOut, size_t aCapacity, const ResponderKeying& aKeying);
  static bool DecodeResponderKeying(const uint8_t* aPayload, size_t aLength, ResponderKeying* aKeying);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPCHUNKS_H_
