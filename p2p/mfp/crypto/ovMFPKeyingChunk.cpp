/*
 * Packs and unpacks the two-byte chunk header with shifts, so the host's byte order does not
 * matter.
 */
#include "p2p/mfp/crypto/ovMFPKeyingChunk.h"

NS_IMPL_ISUPPORTS(ovMFPKeyingChunk, nsISupports)

void ovMFPKeyingChunk::ReadHeader(const PRUint8* aBytes, PRUint8* aType, PRUint32* aPayloadLength) {
  // Bytes 0x04 0x02 give 0x0402: type 2, payload length 16.
  PRUint16 word = PRUint16((aBytes[0] << 8) | aBytes[1]);
  *aType = PRUint8(word & 0x3F);
  *aPayloadLength = word >> 6;
}

PRUint8* ovMFPKeyingChunk::WriteHeader(PRUint8* aOut) const {
  PRUint16 word = PRUint16((GetPayloadLength() << 6) | (GetType() & 0x3F));
  aOut[0] = PRUint8(word >> 8);
  aOut[1] = PRUint8(word);
  return aOut + kHeaderSize;
}
