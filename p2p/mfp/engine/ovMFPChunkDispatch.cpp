/*
 * Turns one opened body into a series of handler calls, driven by a constant table. Walk reads the
 * packet header once for the handshake flag, then finds the row of each chunk, applies the row's
 * two rules and calls the slot it points to in the caller's handler struct.
 */
#include "p2p/mfp/engine/ovMFPChunkDispatch.h"

#include "p2p/mfp/engine/ovMFPPacket.h"

using C = ovMFPChunks;
using H = ovMFPChunkHandlers;

// The member pointers let one constant table serve whichever handler struct the caller passes. The
// kEndOfTable row must stay last, since Find has no other bound.
const ovMFPChunkDispatch::Row ovMFPChunkDispatch::kTable[] = {
    {C::kData, &H::data, false, false},
    {C::kAck, &H::ack, false, false},
    {C::kPing, &H::ping, false, false},
    {C::kPingReply, &H::pingReply, false, false},
    {C::kAckRequest, &H::ackRequest, false, false},
    {C::kLightWeight, &H::lightWeight, false, true},
    {C::kReset, &H::reset, false, false},
    {C::kClose, &H::close, false, false},
    {C::kInitiatorHello, &H::initiatorHello, true, true},
    {C::kResponderHello, &H::responderHello, true, true},
    {C::kReservedHandshake, &H::reservedHandshake, true, true},
    {C::kInitiatorKeying, &H::initiatorKeying, true, true},
    {C::kResponderKeying, &H::responderKeying, true, false},
    {C::kPadding, &H::padding, false, false},
    {kEndOfTable, nullptr, false, false},
};

const ovMFPChunkDispatch::Row* ovMFPChunkDispatch::Find(uint8_t aType) {
  for (const Row* row = kTable; row->type != kEndOfTable; ++row)
    if (row->type == aType) return row;
  return nullptr;
}

ovMFPChunkDispatch::Result ovMFPChunkDispatch::Walk(const ovMFPChunkHandlers& aHandlers,
                                                    const ovMFPChunkSource& aSource, const uint8_t* aBody,
                                                    size_t aLength, bool aAnonymousSession) {
  ovMFPPacket::Header header;
  if (!ovMFPPacket::ReadHeader(aBody, aLength, &header)) return kTruncated;
  bool handshakePacket = (header.flags & ovMFPPacket::kFlagHandshake) != 0;
  size_t at = ovMFPPacket::kHeaderSize;
  while (at < aLength) {
    ovMFPChunks::Chunk chunk;
    if (!ovMFPChunks::ReadChunk(aBody + at, aLength - at, &chunk)) return kTruncated;
    // Advanced before dispatch, so unknown types and null slots move on too. ReadChunk has checked
    // that the chunk lies inside the body, so the offset cannot pass aLength.
    at += ovMFPChunks::kHeaderSize + chunk.length;
    if (const Row* row = Find(chunk.type)) {
      // Tested for inequality, so it works both ways: a data chunk in a handshake packet is
      // refused just like a hello in an ordinary one.
      if (row->needsHandshakeFlag != handshakePacket) return kRefused;
      if (aAnonymousSession && !row->allowedOnAnonymous) return kRefused;
      ovMFPChunkHandler handler = aHandlers.*(row->handler);
      if (handler && handler(aSource, chunk) < 0) return kHandlerStopped;
    }
    // Padding bytes may follow the last chunk.
    if (chunk.flags & ovMFPChunks::kLastChunk) return kComplete;
  }
  return kNoLastChunk;
}
