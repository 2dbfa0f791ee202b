// The receive side's walk over the chunks of one opened plain body, and
// its dispatch table: each row names a chunk type, the handler slot that
// takes it, rule A (the chunk needs header flag 0x0100, and a chunk
// without the mark needs its absence) and rule B (the chunk is allowed on
// the anonymous session). A refusal by either rule ends the packet at that
// chunk; chunks before it keep their effect. Types not in the table are
// skipped.
//
// The walk runs on the network thread; it keeps no state and calls the
// handlers in chunk order on the calling thread.
#ifndef OV_P2P_MFP_ENGINE_OVMFPCHUNKDISPATCH_H_
#define OV_P2P_MFP_ENGINE_OVMFPCHUNKDISPATCH_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "p2p/mfp/engine/ovMFPChunks.h"

// What the walk hands a handler besides the chunk: the caller's context
// (the session being served) and the datagram's source address.
struct ovMFPChunkSource {
  void* context;
  const struct sockaddr* address;
  socklen_t addressLength;
};

// A handler returns 0 to go on; a negative value ends the walk (the
// session went away under it).
typedef int (*ovMFPChunkHandler)(const ovMFPChunkSource& aSource, const ovMFPChunks::Chunk& aChunk);

// One slot per chunk type; a null slot accepts the chunk and ignores it.
struct ovMFPChunkHandlers {
  ovMFPChunkHandler data;
  ovMFPChunkHandler ack;
  ovMFPChunkHandler ping;
  ovMFPChunkHandler pingReply;
  ovMFPChunkHandler ackRequest;
  ovMFPChunkHandler lightWeight;
  ovMFPChunkHandler reset;
  ovMFPChunkHandler close;
  ovMFPChunkHandler initiatorHello;
  ovMFPChunkHandler responderHello;
  ovMFPChunkHandler reservedHandshake;
  ovMFPChunkHandler initiatorKeying;
  ovMFPChunkHandler responderKeying;
  ovMFPChunkHandler padding;
};

class ovMFPChunkDispatch {
 public:
  struct Row {
    uint8_t type;
    ovMFPChunkHandler ovMFPChunkHandlers::*handler;
    bool needsHandshakeFlag;  // rule A
    bool allowedOnAnonymous;  // rule B
  };
  // Searched in order; the row of type kEndOfTable ends it.
  static constexpr uint8_t kEndOfTable = 0xFF;
  static const Row kTable[];

  enum Result {
    kComplete = 0,         // stopped after the chunk marked last
    kTruncated = -1,       // a chunk header or payload ran past the body
    kRefused = -2,         // rule A or B refused a chunk
    kNoLastChunk = -3,     // the body ended without a chunk marked last
    kHandlerStopped = -4,  // a handler ended the walk
  };

  // The row of a type, or null when the table does not hold it.
  static const Row* Find(uint8_t aType);

  // Walks the chunks after the header of an opened body (checksum and role
  // bits already checked). Anything but kComplete makes the packet
  // malformed; handlers of the chunks before the failure have run.
  static Result Walk(const ovMFPChunkHandlers& aHandlers, const ovMFPChunkSource& aSource, const uint8_t* aBody,
                     size_t aLength, bool aAnonymousSession);
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPCHUNKDISPATCH_H_
