/*
 * Splits a received keying message into its chunks and writes the held ones back out. Parse checks
 * each header against the bytes left, then hands the payload to a chunk object that checks its own
 * format. GetSerializedLength and Serialize must count the same chunks, since the caller sizes the
 * buffer with the first and the second checks no capacity.
 */
#include "p2p/mfp/crypto/ovMFPKeyingProtocol.h"

#include <new>

#include "nsDebug.h"
#include "nsError.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfpcrypto"

NS_IMPL_ISUPPORTS(ovMFPKeyingProtocol, nsISupports)

nsresult ovMFPKeyingProtocol::Parse(const PRUint8* aData, PRUint32 aLength) {
  NS_ENSURE_TRUE_LOGGED(aLength >= 1, "(length) >= 1", NS_ERROR_INVALID_ARG);
  NS_ENSURE_ARG_POINTER(aData);
  PRUint32 offset = 0;
  while (offset < aLength) {
    if (aLength - offset < ovMFPKeyingChunk::kHeaderSize) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "No data to parse chunk header at position %u", offset);
      return NS_ERROR_FAILURE;
    }
    PRUint8 type = 0;
    PRUint32 payload = 0;
    ovMFPKeyingChunk::ReadHeader(aData + offset, &type, &payload);
    // The check above leaves at least 2 bytes, so this subtraction can't wrap. With 10 bytes left,
    // a payload of 8 passes and 9 fails.
    if (payload > aLength - offset - ovMFPKeyingChunk::kHeaderSize) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "No data to fully parse this chunk");
      return NS_ERROR_FAILURE;
    }
    nsRefPtr<ovMFPKeyingChunk> chunk;
    if (type == ovMFPKeyPartChunk::kType) {
      nsRefPtr<ovMFPKeyPartChunk> keyPart = new (std::nothrow) ovMFPKeyPartChunk();
      if (!keyPart) return NS_ERROR_OUT_OF_MEMORY;
      // The member is set before the chunk parses its payload, so after a failed Parse the getters
      // may return a partly read chunk.
      mKeyPartChunk = keyPart;
      chunk = keyPart.get();
    } else if (type == ovMFPHMACChunk::kType) {
      nsRefPtr<ovMFPHMACChunk> hmac = new (std::nothrow) ovMFPHMACChunk();
      if (!hmac) return NS_ERROR_OUT_OF_MEMORY;
      mHMACChunk = hmac;
      chunk = hmac.get();
    }
    // Another type leaves chunk null, and its payload is only stepped over.
    if (chunk) {
      nsresult rv = chunk->Parse(aData + offset + ovMFPKeyingChunk::kHeaderSize, payload);
      if (NS_FAILED(rv)) return rv;
    }
    offset += ovMFPKeyingChunk::kHeaderSize + payload;
  }
  return NS_OK;
}

PRUint32 ovMFPKeyingProtocol::GetSerializedLength() const {
  PRUint32 length = 0;
  if (mKeyPartChunk) length += mKeyPartChunk->GetPayloadLength() + ovMFPKeyingChunk::kHeaderSize;
  if (mHMACChunk) length += mHMACChunk->GetPayloadLength() + ovMFPKeyingChunk::kHeaderSize;
  return length;
}

nsresult ovMFPKeyingProtocol::Serialize(PRUint8* aOut) {
  NS_ENSURE_ARG_POINTER(aOut);
  PRUint8* p = aOut;
  if (mKeyPartChunk) {
    nsresult rv = mKeyPartChunk->Write(p);
    if (NS_FAILED(rv)) return rv;
    p += mKeyPartChunk->GetPayloadLength() + ovMFPKeyingChunk::kHeaderSize;
  }
  if (mHMACChunk) {
    nsresult rv = mHMACChunk->Write(p);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult ovMFPKeyingProtocol::SetHMACChunk(PRUint8 aFlags, PRUint8 aLength) {
  nsRefPtr<ovMFPHMACChunk> chunk = new (std::nothrow) ovMFPHMACChunk(aFlags, aLength);
  NS_ENSURE_TRUE_LOGGED(chunk, "mHMACChunk", NS_ERROR_OUT_OF_MEMORY);
  mHMACChunk = chunk;
  return NS_OK;
}
