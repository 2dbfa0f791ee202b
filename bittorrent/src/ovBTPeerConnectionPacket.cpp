/*
 * Holds one peer wire message in a buffer with a reading and a writing end. An Init method makes
 * both ends through MakeBuffer; the message is then written through the output stream and read
 * through the input stream. GetPacketType peeks at the id byte without consuming it, which works
 * only until the input stream has been handed out. For a message to be sent, NotifySent runs the
 * action given to InitForSend, which gets the packet back and can reach its closure.
 */
#include "bittorrent/src/ovBTPeerConnectionPacket.h"

#include "nsError.h"
#include <new>

#include "bittorrent/src/ovBTPacketBuffer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

NS_IMPL_ISUPPORTS(ovBTPeerConnectionPacket, ovIBTPeerConnectionPacket)

ovBTPeerConnectionPacket::~ovBTPeerConnectionPacket() {
  if (mInput) mInput->Close();
  if (mOutput) mOutput->Close();
}

nsresult ovBTPeerConnectionPacket::MakeBuffer(PRUint32 aPacketSize) {
  nsRefPtr<ovBTPacketBuffer> buffer = ovBTPacketBuffer::Create(aPacketSize);
  if (!buffer) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot make a buffer of %u bytes", aPacketSize);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // Both ends are given the same buffer, so what is written to one can be read from the other.
  mInput = new (std::nothrow) ovBTPacketBuffer::Input(buffer);
  mOutput = new (std::nothrow) ovBTPacketBuffer::Output(buffer);
  // Both ends or neither: the Init methods take one existing end as proof of an earlier Init, so
  // half a pair must not remain.
  if (!mInput || !mOutput) {
    mInput = nullptr;
    mOutput = nullptr;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot make the ends of a buffer of %u bytes", aPacketSize);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

nsresult ovBTPeerConnectionPacket::InitForReceive(PRUint32 aPacketSize) {
  if (mInput || mOutput) return NS_ERROR_UNEXPECTED;
  nsresult rv = MakeBuffer(aPacketSize);
  if (NS_FAILED(rv)) return rv;
  // The size counts the whole message, including its four length bytes, and is stored only once
  // the buffer exists.
  mPacketSize = aPacketSize;
  return NS_OK;
}

nsresult ovBTPeerConnectionPacket::InitForSend(PRUint32 aPacketSize, ovBTPeerConnection* aConnection,
                                               ovBTPacketSentAction aSentAction, nsISupports* aClosure) {
  NS_ENSURE_TRUE(aConnection, NS_ERROR_INVALID_ARG);
  if (mInput || mOutput) return NS_ERROR_UNEXPECTED;
  nsresult rv = MakeBuffer(aPacketSize);
  if (NS_FAILED(rv)) return rv;
  mPacketSize = aPacketSize;
  mClosure = aClosure;
  mSentAction = aSentAction;
  // A plain pointer that NotifySent passes on, so the connection must still exist when the packet
  // is reported as sent. The closure, in contrast, is held by reference.
  mConnection = aConnection;
  return NS_OK;
}

// Refuses every segment, so nothing is consumed; notes the id byte when it
// is in the first run of bytes.
nsresult ovBTPeerConnectionPacket::StreamAccessCallback(nsIInputStream*, void* aClosure, const char* aFromSegment,
                                                        PRUint32 aToOffset, PRUint32 aCount, PRUint32*) {
  NS_ENSURE_NO_OBJECT;
  auto* self = static_cast<ovBTPeerConnectionPacket*>(aClosure);
  // The id is the fifth byte, after the four length bytes, so it can be read only from a run that
  // starts at offset 0 and has at least 5 bytes.
  if (aToOffset != 0 || aCount < 5) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN,
                   "Internal error ovBTPeerConnectionPacket::StreamAccessCallback. Inspect this!!!");
    return NS_ERROR_FAILURE;
  }
  PRUint8 id = static_cast<PRUint8>(aFromSegment[4]);
  // Ids 0 to 8 are the basic peer wire messages. Another id leaves mPacketType unknown, and
  // GetPacketType then answers NS_ERROR_NOT_AVAILABLE.
  if (id < 9 || id == TYPE_DICTIONARY) self->mPacketType = id;
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP ovBTPeerConnectionPacket::GetPacketType(PRInt32* aPacketType) {
  NS_ENSURE_TRUE(aPacketType, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  // Once the stream is out, its holder may have read from it and the fifth byte need not be the id
  // any more. This check comes before the stored type, so a type found earlier is refused too.
  if (mInputTaken) return NS_ERROR_NOT_AVAILABLE;
  if (mPacketType != TYPE_UNKNOWN) {
    *aPacketType = mPacketType;
    return NS_OK;
  }
  if (mPacketSize < 4) return NS_ERROR_UNEXPECTED;
  // A message of just the length prefix has no id byte; that is a keep-alive.
  if (mPacketSize == 4) {
    mPacketType = TYPE_KEEPALIVE;
    *aPacketType = mPacketType;
    return NS_OK;
  }
  PRUint32 held = 0;
  nsresult rv = mInput->Available(&held);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot tell the bytes of a packet, rv=0x%08x", rv);
    return rv;
  }
  // With four bytes or fewer the id has not arrived. Nothing is stored then, so the caller can ask
  // again when more has been written.
  if (held > 4) {
    PRUint32 taken = 0;
    // The result is ignored on purpose: the callback refuses the bytes in each case, and its
    // answer is left in mPacketType.
    mInput->ReadSegments(StreamAccessCallback, this, 5, &taken);
  }
  if (mPacketType == TYPE_UNKNOWN) return NS_ERROR_NOT_AVAILABLE;
  *aPacketType = mPacketType;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnectionPacket::GetStatDataSize(PRUint32* aStatDataSize) {
  NS_ENSURE_TRUE(aStatDataSize, NS_ERROR_INVALID_ARG);
  *aStatDataSize = mStatDataSize;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnectionPacket::SetStatDataSize(PRUint32 aStatDataSize) {
  mStatDataSize = aStatDataSize;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnectionPacket::GetPacketSize(PRUint32* aPacketSize) {
  NS_ENSURE_TRUE(aPacketSize, NS_ERROR_INVALID_ARG);
  *aPacketSize = mPacketSize;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnectionPacket::GetInputStream(nsIInputStream** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mInput, NS_ERROR_NOT_INITIALIZED);
  // From now on GetPacketType refuses, so a caller that needs the type asks for it before taking
  // the stream.
  mInputTaken = true;
  NS_ADDREF(*_retval = mInput);
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnectionPacket::GetOutputStream(nsIOutputStream** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mOutput, NS_ERROR_NOT_INITIALIZED);
  NS_ADDREF(*_retval = mOutput);
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnectionPacket::GetClosure(nsISupports** _retval) {
  NS_ENSURE_TRUE(_retval, NS_ERROR_INVALID_ARG);
  // A packet without a closure is an error to the caller, not a success with a null result.
  if (!mClosure) return NS_ERROR_UNEXPECTED;
  NS_ADDREF(*_retval = mClosure);
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnectionPacket::NotifySent() {
  // Received packets have no action, and a sender may pass none; both count as success.
  if (!mSentAction) return NS_OK;
  return mSentAction(mConnection, this);
}
