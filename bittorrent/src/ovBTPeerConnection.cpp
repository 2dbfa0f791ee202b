/*
 * Exchanges BitTorrent wire messages with one peer over two asynchronous streams, for a host that
 * supplies and stores the blocks. Input callbacks run Receive, which cuts the bytes into frames,
 * and Dispatch, which updates state, calls the host or queues an answer. Outgoing messages are
 * built whole, queued, and written by Send as output callbacks arrive. A full send queue pauses
 * reading until Send has drained part of it. Init comes before StartReceiving; stream and protocol
 * errors end in Fail and Teardown, which tells the host, while Close gets there through a
 * callback.
 */
#include "bittorrent/src/ovBTPeerConnection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <private/pprio.h>
#include <prmem.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "bittorrent/src/ovBTClock.h"
#include "bittorrent/src/ovBTDataRequest.h"
#include "bittorrent/src/ovBTStatistics.h"
#include "nsComponentManagerUtils.h"
#include "nsError.h"
#include "ovBTErrors.h"
#include "ovIBTBitmap.h"
#include "ovIBTDataRequest.h"
#include "ovIBencodedDictionary.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIResourceUploadManager.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// Ids 0 to 8 are the id bytes of the wire. The dictionary's id is sent as one byte too, so its
// constant must fit in 8 bits. A keep-alive has no id byte on the wire; its constant only labels
// the packet.
enum : PRInt32 {
  kChoke = 0,
  kUnchoke = 1,
  kInterested = 2,
  kNotInterested = 3,
  kHave = 4,
  kBitfield = 5,
  kRequest = 6,
  kPiece = 7,
  kCancel = 8,
  kDictionary = ovIBTPeerConnectionPacket::TYPE_DICTIONARY,
  kKeepAlive = ovIBTPeerConnectionPacket::TYPE_KEEPALIVE,
};

// Length (4), id (1), piece index (4) and offset (4) come before the block. Only the bytes after
// these 13 count as payload.
constexpr PRUint32 kPieceHeader = 13;

// Big-endian, as the protocol sends its integers: 00 00 01 02 gives 258. The bytes are widened to
// unsigned before the shift, since one above 127 shifted by 24 would not fit a signed int.
PRUint32 ReadWord(const PRUint8* aBytes) {
  return (PRUint32(aBytes[0]) << 24) | (PRUint32(aBytes[1]) << 16) | (PRUint32(aBytes[2]) << 8) | aBytes[3];
}

void PutWord(PRUint8* aBytes, PRUint32 aValue) {
  aBytes[0] = PRUint8(aValue >> 24);
  aBytes[1] = PRUint8(aValue >> 16);
  aBytes[2] = PRUint8(aValue >> 8);
  aBytes[3] = PRUint8(aValue);
}

// Every read of a packet must give all the bytes asked for.
nsresult ReadFully(nsIInputStream* aIn, PRUint8* aBuf, PRUint32 aCount) {
  PRUint32 done = 0;
  while (done < aCount) {
    PRUint32 read = 0;
    nsresult rv = aIn->Read(reinterpret_cast<char*>(aBuf) + done, aCount - done, &read);
    if (NS_FAILED(rv)) return rv;
    // A packet's stream answers 0 bytes when it is empty instead of waiting, so without this test
    // a short packet would keep the loop spinning.
    if (read == 0) return NS_ERROR_UNEXPECTED;
    done += read;
  }
  return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovBTPeerConnection, nsIInputStreamCallback, nsIOutputStreamCallback)

// "(TC <address of the torrent>)", the start of every line about a peer.
const char* ovBTPeerConnection::Tag() {
  // Made on first use and then kept: Teardown clears mHost, and later log lines still show the
  // address the tag was made with.
  if (mTag.IsEmpty()) {
    char text[48];
    snprintf(text, sizeof text, "(TC %p)", static_cast<void*>(mHost.get()));
    mTag = text;
  }
  return mTag.get();
}

ovBTPeerConnection::ovBTPeerConnection() {
  // Started from 0 instead, the output time would make KeepAlive find a new connection overdue at
  // its first call.
  PRTime now = ovBTClock::Get()->Now();
  mLastPieceTime = now;
  mLastPacketTime = now;
  mLastOutputTime = now;
}

ovBTPeerConnection::~ovBTPeerConnection() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "ovBTPeerConnection of peer %s is going to be destructed right now.",
              mPeerID.get());
  // Covers a connection released without Teardown; after Teardown no monitor is left and this does
  // nothing.
  StopUploadReport();
}

nsresult ovBTPeerConnection::Init(const nsACString& aPeerID, const nsACString& aPeerName, nsISupports* aTransport,
                                  nsIAsyncOutputStream* aOutputStream, nsIAsyncInputStream* aInputStream,
                                  nsIEventTarget* aEventTarget, ovBTPeerWireHost* aHost) {
  // Every pointer is checked before the first member is set, so a refused call leaves the object
  // as it was.
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aOutputStream, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aInputStream, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aEventTarget, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aHost, NS_ERROR_INVALID_ARG);
  mPeerID = aPeerID;
  mPeerName = aPeerName;
  mTransport = aTransport;
  mOutput = aOutputStream;
  mInput = aInputStream;
  mEventTarget = aEventTarget;
  mHost = aHost;
  return NS_OK;
}

nsresult ovBTPeerConnection::StartReceiving() { return WaitForInput(); }

// The pieces the peer has, made on first use: the clone of the host's bitmap brings the right
// dimensions, and Clear takes our own pieces out of it. The caller gets a counted reference to the
// shared bitmap, not a copy. After Teardown there is no host and the call fails.
nsresult ovBTPeerConnection::GetBitmap(ovIBTBitmap** aBitmap) {
  NS_ENSURE_TRUE(aBitmap, NS_ERROR_INVALID_ARG);
  if (!mPeerBitmap) {
    NS_ENSURE_TRUE(mHost, NS_ERROR_NOT_INITIALIZED);
    nsCOMPtr<ovIBTBitmap> bitmap;
    nsresult rv = mHost->CloneBitmap(getter_AddRefs(bitmap));
    if (NS_FAILED(rv)) return rv;
    NS_ENSURE_TRUE(bitmap, NS_ERROR_UNEXPECTED);
    rv = bitmap->Clear();
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 chunks = 0;
    rv = bitmap->GetNumberOfChunks(&chunks);
    NS_ENSURE_SUCCESS(rv, rv);
    // One bit per piece, rounded up: 10 chunks take (10 + 7) / 8 = 2 bytes. The sum is made in 64
    // bits so that a count near 2^32 cannot wrap.
    mBitfieldBytes = PRUint32((PRUint64(chunks) + 7) / 8);
    // Stored last, so a failure above leaves no half-prepared bitmap and the next call starts
    // over.
    mPeerBitmap = bitmap;
  }
  NS_ADDREF(*aBitmap = mPeerBitmap);
  return NS_OK;
}

// Created on the first call and then shared by counted reference. Teardown drops only this
// object's reference: a caller that kept its own can go on reading it, while a later call here
// makes a fresh one.
nsresult ovBTPeerConnection::GetPeersUploadStatistics(ovBTStatistics** aStats) {
  NS_ENSURE_TRUE(aStats, NS_ERROR_INVALID_ARG);
  if (!mUploadStats) mUploadStats = new (std::nothrow) ovBTStatistics();
  if (!mUploadStats) return NS_ERROR_OUT_OF_MEMORY;
  NS_ADDREF(*aStats = mUploadStats);
  return NS_OK;
}

nsresult ovBTPeerConnection::GetPeersDownloadStatistics(ovBTStatistics** aStats) {
  NS_ENSURE_TRUE(aStats, NS_ERROR_INVALID_ARG);
  if (!mDownloadStats) mDownloadStats = new (std::nothrow) ovBTStatistics();
  if (!mDownloadStats) return NS_ERROR_OUT_OF_MEMORY;
  NS_ADDREF(*aStats = mDownloadStats);
  return NS_OK;
}

void ovBTPeerConnection::GetChokeState(bool* aChoked, bool* aInterested, bool* aPeerChoked,
                                       bool* aPeerInterested) const {
  *aChoked = mChoked;
  *aInterested = mInterested;
  *aPeerChoked = mPeerChoked;
  *aPeerInterested = mPeerInterested;
}

// Payload is the block bytes of piece messages, the rest is "other": one received piece of 1013
// bytes with a 1000-byte block gives 1000 and 13. All counters restart at 0, so two independent
// readers would take figures from each other.
void ovBTPeerConnection::GetAndResetTransferCounters(PRUint32* aPayloadSent, PRUint32* aOtherSent,
                                                     PRUint32* aPayloadReceived, PRUint32* aOtherReceived) {
  *aPayloadSent = mPayloadSent;
  *aOtherSent = mBytesSent - mPayloadSent;
  *aPayloadReceived = mPayloadReceived;
  *aOtherReceived = mBytesReceived - mPayloadReceived;
  mPayloadSent = mBytesSent = mPayloadReceived = mBytesReceived = 0;
}

nsresult ovBTPeerConnection::GetSecurityObject(nsISupports** aObject) {
  NS_ENSURE_TRUE(aObject, NS_ERROR_INVALID_ARG);
  // Teardown clears mTransport, so a closed connection answers "not available", just as a
  // transport without this interface does.
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(mTransport);
  if (!transport) return NS_ERROR_NOT_AVAILABLE;
  return transport->GetSecurityObject(aObject);
}

// --- receiving ---------------------------------------------------------

NS_IMETHODIMP ovBTPeerConnection::OnInputStreamReady(nsIAsyncInputStream*) {
  // The host may let go of the connection while a handler runs; the grip keeps the object alive
  // until this call returns.
  nsRefPtr<ovBTPeerConnection> grip(this);
  // An AsyncWait serves one callback, so the flag is cleared before Receive decides whether to ask
  // for another.
  mWaitingForInput = false;
  if (mClosed) return NS_OK;
  // Close has set the reason and left the rest to the next callback, whichever stream delivers it
  // first.
  if (mCloseReason != NS_OK) {
    Teardown();
    return NS_OK;
  }
  return Receive();
}

// Judges a frame by its id and length prefix, which counts the id byte but not itself. It runs
// before the packet is allocated, so a peer cannot claim more memory than its message type allows.
// Receive passes a refusal to Fail, which ends the connection.
nsresult ovBTPeerConnection::CheckFrame(PRUint32 aLength, PRUint8 aId) {
  // The default case below relies on this line: an id that gets past it and has no case of its own
  // can only be the dictionary's.
  if (aId >= 9 && aId != kDictionary) return NS_ERROR_NOT_AVAILABLE;
  switch (aId) {
    case kChoke:
    case kUnchoke:
    case kInterested:
    case kNotInterested:
      return aLength == 1 ? NS_OK : NS_ERROR_ABORT;
    case kHave:
      return aLength == 5 ? NS_OK : NS_ERROR_ABORT;
    case kRequest:
    case kCancel:
      return aLength == 13 ? NS_OK : NS_ERROR_ABORT;
    case kBitfield: {
      nsCOMPtr<ovIBTBitmap> bitmap;
      // Called for its side effect, since mBitfieldBytes is known only once the bitmap exists.
      // With 10 chunks the length must be 2 + 1 = 3.
      nsresult rv = GetBitmap(getter_AddRefs(bitmap));
      if (NS_FAILED(rv)) return rv;
      return PRUint64(aLength) == PRUint64(mBitfieldBytes) + 1 ? NS_OK : NS_ERROR_ABORT;
    }
    case kPiece:
      // The lower bound is tested first because it keeps aLength - 9 from wrapping. The 9 bytes
      // are id, index and offset, so an empty block passes.
      return aLength >= 9 && aLength - 9 <= kMaxBlock ? NS_OK : NS_ERROR_ABORT;
    default:  // the dictionary message
      return aLength >= 1 && aLength - 1 <= kMaxDictionary ? NS_OK : NS_ERROR_ABORT;
  }
}

// Reads until the stream has nothing more, reading stays paused, or the
// connection ends. The length prefix and the id byte are read into
// mHeader first; the packet is made only for a frame that fits its id.
nsresult ovBTPeerConnection::Receive() {
  for (;;) {
    // A handler or the host may have closed the connection during the last Dispatch, and after
    // Teardown mInput is null.
    if (mClosed || mCloseReason != NS_OK) return NS_OK;
    if (!mReceivePacket) {
      // First the length, then one byte for the id. Asking for no more leaves the body, or the
      // frame after a keep-alive, in the stream. mHeaderRead lasts between callbacks, so a prefix
      // that arrives as 3 bytes and then 1 is put together.
      PRUint32 want = mHeaderRead < 4 ? 4 - mHeaderRead : 5 - mHeaderRead;
      PRUint32 read = 0;
      nsresult rv = mInput->Read(reinterpret_cast<char*>(mHeader) + mHeaderRead, want, &read);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        AcknowledgeNow();
        return WaitForInput();
      }
      if (NS_FAILED(rv)) return Fail(rv);
      if (read == 0) return Fail(kClosedByPeer);
      mBytesReceived += read;
      mHeaderRead += read;
      if (mHeaderRead < 4) continue;
      PRUint32 length = ReadWord(mHeader);
      // A keep-alive ends with its length. It must be handled before a fifth byte is asked for,
      // because that byte belongs to the next frame.
      if (length == 0) {
        mHeaderRead = 0;
        nsRefPtr<ovBTPeerConnectionPacket> packet = new (std::nothrow) ovBTPeerConnectionPacket();
        if (!packet) return Fail(NS_ERROR_OUT_OF_MEMORY);
        rv = packet->InitForReceive(4);
        if (NS_FAILED(rv)) return Fail(rv);
        nsCOMPtr<nsIOutputStream> sink;
        packet->GetOutputStream(getter_AddRefs(sink));
        PRUint32 written = 0;
        rv = sink->Write(reinterpret_cast<const char*>(mHeader), 4, &written);
        if (NS_FAILED(rv)) return Fail(rv);
        if (written != 4) return Fail(NS_ERROR_UNEXPECTED);
        rv = Dispatch(packet, kKeepAlive);
        if (NS_FAILED(rv)) return Fail(rv);
        if (mReceivePaused) return NS_OK;
        continue;
      }
      if (mHeaderRead < 5) continue;
      PRUint8 id = mHeader[4];
      rv = CheckFrame(length, id);
      if (NS_FAILED(rv)) return Fail(rv);
      mHeaderRead = 0;
      nsRefPtr<ovBTPeerConnectionPacket> packet = new (std::nothrow) ovBTPeerConnectionPacket();
      if (!packet) return Fail(NS_ERROR_OUT_OF_MEMORY);
      // The length prefix does not count itself: a have message of length 5 needs a packet of 9
      // bytes.
      rv = packet->InitForReceive(length + 4);
      if (NS_FAILED(rv)) return Fail(rv);
      nsCOMPtr<nsIOutputStream> sink;
      rv = packet->GetOutputStream(getter_AddRefs(sink));
      if (NS_FAILED(rv)) return Fail(rv);
      PRUint32 written = 0;
      rv = sink->Write(reinterpret_cast<const char*>(mHeader), 5, &written);
      if (NS_FAILED(rv)) return Fail(rv);
      if (written != 5) return Fail(NS_ERROR_UNEXPECTED);
      // A set mReceivePacket marks a frame in progress and sends the next round, even in a later
      // callback, to the body branch.
      mReceivePacket = packet;
      mReceiveSink = sink;
      mReceiveType = id;
      // This is 0 for a message of an id alone, such as choke. It is then dispatched below without
      // another read, whose 0 bytes would be taken for the peer's close.
      mBytesToReceive = length - 1;
    } else {
      PRUint32 moved = 0;
      nsresult rv = mReceiveSink->WriteFrom(mInput, mBytesToReceive, &moved);
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        AcknowledgeNow();
        return WaitForInput();
      }
      if (NS_FAILED(rv)) return Fail(rv);
      if (moved == 0) return Fail(kClosedByPeer);
      mBytesReceived += moved;
      if (mReceiveType == kPiece) {
        PRUint32 size = 0;
        mReceivePacket->GetPacketSize(&size);
        // mBytesToReceive is not reduced yet, so this is what the packet held before the read.
        // With the 5 header bytes held, a read of 100 gives 5 + 100 - 13 = 92 payload bytes; the
        // other 8 are index and offset.
        PRUint32 held = size - mBytesToReceive;
        if (held >= kPieceHeader) {
          mPayloadReceived += moved;
        } else if (held + moved > kPieceHeader) {
          mPayloadReceived += held + moved - kPieceHeader;
        }
      }
      mBytesToReceive -= moved;
    }
    if (mBytesToReceive == 0) {
      // The receive state is reset before Dispatch, and the local reference keeps the packet alive
      // even if a handler brings on Teardown.
      nsRefPtr<ovBTPeerConnectionPacket> packet = mReceivePacket.forget();
      mReceiveSink = nullptr;
      PRInt32 type = mReceiveType;
      mReceiveType = ovIBTPeerConnectionPacket::TYPE_UNKNOWN;
      nsresult rv = Dispatch(packet, type);
      if (NS_FAILED(rv)) return Fail(rv);
    }
    // Also reached with a frame half read. Its state stays in the members, and the wait that Send
    // starts on resuming carries on from there.
    if (mReceivePaused) return NS_OK;
  }
}

nsresult ovBTPeerConnection::Dispatch(ovBTPeerConnectionPacket* aPacket, PRInt32 aExpected) {
  PRInt32 type = 0;
  nsresult rv = aPacket->GetPacketType(&type);
  if (NS_FAILED(rv)) return rv;
  // The type the packet reports must be the id whose length was checked, or a handler would read
  // by a size meant for another message.
  NS_ENSURE_TRUE(type == aExpected, NS_ERROR_UNEXPECTED);
  PRUint32 size = 0;
  rv = aPacket->GetPacketSize(&size);
  if (NS_FAILED(rv)) return rv;
  mLastPacketTime = ovBTClock::Get()->Now();
  nsCOMPtr<nsIInputStream> in;
  rv = aPacket->GetInputStream(getter_AddRefs(in));
  if (NS_FAILED(rv)) return rv;
  PRUint8 head[5];
  switch (type) {
    case kChoke:
      rv = ReadFully(in, head, 5);
      if (NS_FAILED(rv)) break;
      mPeerChoked = true;
      // Withdraws the requests not yet begun. One already being written is no longer in the queue
      // and goes out whole.
      RemoveQueued(kRequest);
      rv = mHost->PeerChoked(mPeerID);
      break;
    case kUnchoke:
      rv = ReadFully(in, head, 5);
      if (NS_FAILED(rv)) break;
      mPeerChoked = false;
      // Opens with up to five requests; StorePiece then asks for one more per piece received,
      // which keeps the pipeline filled. The result is not looked at, so a failure here does not
      // by itself fail the unchoke message.
      RequestData(5);
      break;
    case kInterested:
      rv = ReadFully(in, head, 5);
      if (NS_FAILED(rv)) break;
      mPeerInterested = true;
      // A report runs while the peer is interested and unchoked. The two can come in either order,
      // so OnUnchokeSent makes the same test from the other side.
      if (!mChoked) rv = StartUploadReport();
      break;
    case kNotInterested:
      rv = ReadFully(in, head, 5);
      if (NS_FAILED(rv)) break;
      mPeerInterested = false;
      StopUploadReport();
      RemoveQueued(kPiece);
      break;
    case kHave:
      rv = ReadHave(in);
      break;
    case kBitfield:
      rv = ReadBitfield(in, size);
      break;
    case kRequest:
      // Requests of a choked peer are dropped without an answer, and the connection goes on.
      if (!mChoked) rv = AnswerRequest(in);
      break;
    case kPiece:
      rv = StorePiece(in, size);
      break;
    case kCancel:
      rv = MatchCancel(in);
      break;
    case kDictionary:
      rv = HandOverDictionary(in);
      break;
    default:
      break;
  }
  if (NS_FAILED(rv)) {
    // A host that is closing refuses pieces as a matter of course, so that is not logged. The
    // error is still returned and ends the connection.
    if (!(type == kPiece && rv == OV_ERROR_BT_CLOSING)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "%s Message %d of peer %s failed, rv=0x%08x",
                   Tag(), type, mPeerID.get(), rv);
    }
    return rv;
  }
  ++mPacketsReceived;
  return NS_OK;
}

nsresult ovBTPeerConnection::ReadHave(nsIInputStream* aIn) {
  // Handlers get the packet from its first byte: length at 0, id at 4, and here the piece index at
  // 5.
  PRUint8 bytes[9];
  nsresult rv = ReadFully(aIn, bytes, 9);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIBTBitmap> bitmap;
  rv = GetBitmap(getter_AddRefs(bitmap));
  if (NS_FAILED(rv)) return rv;
  // An index the bitmap refuses is returned as an error and so closes the connection.
  rv = bitmap->SetChunkValid(ReadWord(bytes + 5), PR_TRUE);
  if (NS_FAILED(rv)) return rv;
  if (mUploadMonitor) {
    rv = UpdateUploadReport();
    if (NS_FAILED(rv)) return rv;
  }
  return mHost->ReinvestigatePeer(mPeerID);
}

nsresult ovBTPeerConnection::ReadBitfield(nsIInputStream* aIn, PRUint32 aSize) {
  nsCOMPtr<ovIBTBitmap> bitmap;
  nsresult rv = GetBitmap(getter_AddRefs(bitmap));
  if (NS_FAILED(rv)) return rv;
  std::unique_ptr<PRUint8[]> bytes(new (std::nothrow) PRUint8[aSize]);
  if (!bytes) return NS_ERROR_OUT_OF_MEMORY;
  rv = ReadFully(aIn, bytes.get(), aSize);
  if (NS_FAILED(rv)) return rv;
  // CheckFrame has required the length to match, so aSize - 5 is exactly mBitfieldBytes.
  rv = bitmap->SetBytes(bytes.get() + 5, aSize - 5);
  if (NS_FAILED(rv)) return rv;
  return mHost->ReinvestigatePeer(mPeerID);
}

nsresult ovBTPeerConnection::AnswerRequest(nsIInputStream* aIn) {
  PRUint8 bytes[17];
  nsresult rv = ReadFully(aIn, bytes, 17);
  if (NS_FAILED(rv)) return rv;
  // CheckFrame saw only the size of the request itself. The block length it asks for is tested
  // here, and one above the limit ends the connection.
  PRUint32 length = ReadWord(bytes + 13);
  if (length > kMaxBlock) return NS_ERROR_ABORT;
  nsCOMPtr<ovIBTDataRequest> request;
  rv = ovBTDataRequest::Create(ReadWord(bytes + 5), ReadWord(bytes + 9), length, getter_AddRefs(request));
  if (NS_FAILED(rv)) return rv;
  SendPiece(request);  // a block that cannot be read is dropped
  return NS_OK;
}

nsresult ovBTPeerConnection::StorePiece(nsIInputStream* aIn, PRUint32 aSize) {
  PRUint8 bytes[kPieceHeader];
  nsresult rv = ReadFully(aIn, bytes, kPieceHeader);
  if (NS_FAILED(rv)) return rv;
  PRUint32 index = ReadWord(bytes + 5), offset = ReadWord(bytes + 9), length = aSize - kPieceHeader;
  nsCOMPtr<ovIBTDataRequest> request;
  rv = ovBTDataRequest::Create(index, offset, length, getter_AddRefs(request));
  if (NS_FAILED(rv)) return rv;
  // The stream now stands behind the 13 header bytes, so what is left in it is the block alone.
  rv = mHost->SetData(mPeerID, aIn, request);
  // A piece refused as invalid costs only its data: it still counts as a sign of life and the next
  // block is requested. Other errors end the connection.
  if (rv == OV_ERROR_BT_INVALID_PIECE) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "%s SetData failed with OV_ERROR_BT_INVALID_PIECE error. Data of request (%u,%u,%u) thrown "
                "away.",
                Tag(), index, offset, length);
  } else if (NS_FAILED(rv)) {
    return rv;
  }
  mLastPieceTime = ovBTClock::Get()->Now();
  RequestData(1);
  return NS_OK;
}

// Takes back the first queued piece that answers the cancelled request. SendPiece stored the
// request as the packet's closure, so nothing has to be parsed out of the packet. A piece already
// being written is finished, and finding no match is no error.
nsresult ovBTPeerConnection::MatchCancel(nsIInputStream* aIn) {
  PRUint8 bytes[17];
  nsresult rv = ReadFully(aIn, bytes, 17);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIBTDataRequest> cancel;
  rv = ovBTDataRequest::Create(ReadWord(bytes + 5), ReadWord(bytes + 9), ReadWord(bytes + 13),
                               getter_AddRefs(cancel));
  if (NS_FAILED(rv)) return rv;
  for (auto it = mSendQueue.begin(); it != mSendQueue.end(); ++it) {
    if (it->mType != kPiece) continue;
    nsCOMPtr<nsISupports> closure;
    if (NS_FAILED(it->mPacket->GetClosure(getter_AddRefs(closure)))) continue;
    nsCOMPtr<ovIBTDataRequest> answered = do_QueryInterface(closure);
    PRBool equal = PR_FALSE;
    if (answered && NS_SUCCEEDED(cancel->Equals(answered, &equal)) && equal) {
      // The erase invalidates the iterator, so the loop has to end here.
      mSendQueue.erase(it);
      break;
    }
  }
  return NS_OK;
}

nsresult ovBTPeerConnection::HandOverDictionary(nsIInputStream* aIn) {
  PRUint8 head[5];
  // Takes the length and id off the stream so that Load starts at the dictionary's first byte.
  nsresult rv = ReadFully(aIn, head, 5);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(dictionary, NS_ERROR_UNEXPECTED);
  rv = dictionary->Load(aIn);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<ovIBencodedDictionary> readable = do_QueryInterface(dictionary, &rv);
  if (NS_FAILED(rv)) return rv;
  return mHost->OnProductPacket(mPeerID, readable);
}

nsresult ovBTPeerConnection::RequestData(PRUint32 aCount) {
  if (!mHost) return NS_ERROR_NOT_INITIALIZED;
  PRBool suspended = PR_FALSE;
  nsresult rv = mHost->GetIsSuspended(&suspended);
  if (NS_FAILED(rv)) return rv;
  // Having no reason to ask counts as success, so callers need not test these conditions
  // themselves.
  if (suspended || !mInterested || mPeerChoked || mRequestsCount >= mMaxRequests) return NS_OK;
  for (PRUint32 i = 0; i < aCount; ++i) {
    nsCOMPtr<ovIBTDataRequest> request;
    rv = mHost->GetNextDataRequest(mPeerID, getter_AddRefs(request));
    // The host has no block to ask of this peer, or is closing; the round ends early with the
    // requests already queued.
    if (rv == NS_ERROR_NOT_AVAILABLE || rv == OV_ERROR_BT_CLOSING) return NS_OK;
    if (NS_FAILED(rv)) return rv;
    rv = SendRequest(request);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// --- sending -----------------------------------------------------------

nsresult ovBTPeerConnection::Build(PRInt32, const PRUint8* aFrame, PRUint32 aFrameLen,
                                   ovBTPacketSentAction aAction, nsRefPtr<ovBTPeerConnectionPacket>* aPacket) {
  // The packet is handed out only when the whole frame is in it. The action travels with it, to be
  // run when the message has been sent.
  nsRefPtr<ovBTPeerConnectionPacket> packet = new (std::nothrow) ovBTPeerConnectionPacket();
  if (!packet) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = packet->InitForSend(aFrameLen, this, aAction, nullptr);
  if (NS_FAILED(rv)) return rv == NS_ERROR_OUT_OF_MEMORY ? rv : NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIOutputStream> out;
  rv = packet->GetOutputStream(getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 written = 0;
  rv = out->Write(reinterpret_cast<const char*>(aFrame), aFrameLen, &written);
  if (NS_FAILED(rv) || written != aFrameLen) return NS_ERROR_UNEXPECTED;
  *aPacket = packet;
  return NS_OK;
}

nsresult ovBTPeerConnection::SendSmall(PRInt32 aType, const PRUint8* aFrame, PRUint32 aFrameLen,
                                       ovBTPacketSentAction aAction) {
  nsRefPtr<ovBTPeerConnectionPacket> packet;
  nsresult rv = Build(aType, aFrame, aFrameLen, aAction, &packet);
  if (NS_FAILED(rv)) return rv;
  return Queue(packet, aType);
}

// The limit is not a hard one: the packet is queued all the same, but reading stops, so the peer's
// requests cannot go on adding pieces. A wait is asked for only if none is pending, since Send
// asks again while messages remain.
nsresult ovBTPeerConnection::Queue(ovBTPeerConnectionPacket* aPacket, PRInt32 aType) {
  if (mClosed) return NS_ERROR_NOT_CONNECTED;
  if (mSendQueue.size() >= kSendQueueLimit && !mReceivePaused) {
    mReceivePaused = true;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "%s Pausing receiving data", Tag());
  }
  mSendQueue.push_back({aPacket, aType});
  if (!mWaitingForOutput) return WaitForOutput();
  return NS_OK;
}

nsresult ovBTPeerConnection::Choke() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "%s Choking peer %s", Tag(),
              mPeerID.get());
  const PRUint8 frame[] = {0, 0, 0, 1, kChoke};
  // mChoked changes only in OnChokeSent. Until the message has been written, requests are still
  // answered, and pieces ahead of it in the queue go out first.
  return SendSmall(kChoke, frame, sizeof frame, &OnChokeSent);
}

nsresult ovBTPeerConnection::Unchoke() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "%s Unchoking peer %s", Tag(),
              mPeerID.get());
  const PRUint8 frame[] = {0, 0, 0, 1, kUnchoke};
  return SendSmall(kUnchoke, frame, sizeof frame, &OnUnchokeSent);
}

nsresult ovBTPeerConnection::Interested() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "%s We are interrested in peer %s",
              Tag(), mPeerID.get());
  const PRUint8 frame[] = {0, 0, 0, 1, kInterested};
  return SendSmall(kInterested, frame, sizeof frame, &OnInterestedSent);
}

nsresult ovBTPeerConnection::NotInterested() {
  const PRUint8 frame[] = {0, 0, 0, 1, kNotInterested};
  return SendSmall(kNotInterested, frame, sizeof frame, &OnNotInterestedSent);
}

nsresult ovBTPeerConnection::SendHave(PRUint32 aIndex) {
  PRUint8 frame[9] = {0, 0, 0, 5, kHave};
  PutWord(frame + 5, aIndex);
  return SendSmall(kHave, frame, sizeof frame, nullptr);
}

nsresult ovBTPeerConnection::SendBitfield() {
  NS_ENSURE_TRUE(mHost, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIBTBitmap> bitmap;
  nsresult rv = mHost->CloneBitmap(getter_AddRefs(bitmap));
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(bitmap, NS_ERROR_UNEXPECTED);
  PRUint8* bytes = nullptr;
  PRUint32 count = 0;
  // The buffer becomes ours to free, so each way out below calls PR_Free.
  rv = bitmap->GetBytes(&bytes, &count);
  NS_ENSURE_SUCCESS(rv, rv);
  std::unique_ptr<PRUint8[]> frame(new (std::nothrow) PRUint8[PRUint64(count) + 5]);
  if (!frame) {
    PR_Free(bytes);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  PutWord(frame.get(), count + 1);
  frame[4] = kBitfield;
  // An empty bitmap may come with a null buffer, which memcpy must not be given even for 0 bytes.
  if (count) memcpy(frame.get() + 5, bytes, count);
  PR_Free(bytes);
  return SendSmall(kBitfield, frame.get(), count + 5, nullptr);
}

nsresult ovBTPeerConnection::SendBlockMessage(PRUint8 aId, ovIBTDataRequest* aRequest) {
  NS_ENSURE_TRUE(aRequest, NS_ERROR_INVALID_ARG);
  PRUint32 index = 0, offset = 0, length = 0;
  nsresult rv = aRequest->GetIndex(&index);
  if (NS_FAILED(rv)) return rv;
  rv = aRequest->GetOffset(&offset);
  if (NS_FAILED(rv)) return rv;
  rv = aRequest->GetLength(&length);
  if (NS_FAILED(rv)) return rv;
  // The length 13 is the id plus three words. A request for piece 2, offset 16384, length 16384
  // goes out as 00 00 00 0d 06, 00 00 00 02, 00 00 40 00, 00 00 40 00.
  PRUint8 frame[17] = {0, 0, 0, 13, aId};
  PutWord(frame + 5, index);
  PutWord(frame + 9, offset);
  PutWord(frame + 13, length);
  return SendSmall(aId, frame, sizeof frame, nullptr);
}

nsresult ovBTPeerConnection::SendRequest(ovIBTDataRequest* aRequest) { return SendBlockMessage(kRequest, aRequest); }

nsresult ovBTPeerConnection::SendCancel(ovIBTDataRequest* aRequest) { return SendBlockMessage(kCancel, aRequest); }

nsresult ovBTPeerConnection::SendPiece(ovIBTDataRequest* aRequest) {
  NS_ENSURE_TRUE(aRequest, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mHost, NS_ERROR_NOT_INITIALIZED);
  PRUint32 index = 0, offset = 0, length = 0;
  nsresult rv = aRequest->GetIndex(&index);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aRequest->GetOffset(&offset);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aRequest->GetLength(&length);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(length <= kMaxBlock, NS_ERROR_INVALID_ARG);
  nsRefPtr<ovBTPeerConnectionPacket> packet = new (std::nothrow) ovBTPeerConnectionPacket();
  if (!packet) return NS_ERROR_OUT_OF_MEMORY;
  // The request goes along as the closure, by which MatchCancel finds this piece again.
  rv = packet->InitForSend(length + kPieceHeader, this, nullptr, aRequest);
  if (NS_FAILED(rv)) return NS_ERROR_OUT_OF_MEMORY;
  // Lets Send tell payload from overhead. A block of 1000 bytes makes a packet of 1013 with a
  // length prefix of 1009, and 13 bytes of it are overhead.
  packet->SetStatDataSize(length);
  nsCOMPtr<nsIOutputStream> out;
  rv = packet->GetOutputStream(getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint8 header[kPieceHeader] = {0, 0, 0, 0, kPiece};
  PutWord(header, length + 9);
  PutWord(header + 5, index);
  PutWord(header + 9, offset);
  PRUint32 written = 0;
  rv = out->Write(reinterpret_cast<const char*>(header), kPieceHeader, &written);
  if (NS_FAILED(rv) || written != kPieceHeader) return NS_ERROR_UNEXPECTED;
  rv = mHost->GetData(out, aRequest);
  // A block we do not hold (or past its piece) is the peer's fault and
  // costs it nothing but the drop: logging each would let a peer flood
  // the log.
  if (rv == NS_ERROR_NOT_AVAILABLE) return rv;
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "%s Cannot read block (%u,%u,%u) for peer %s, rv=0x%08x",
                 Tag(), index, offset, length, mPeerID.get(), rv);
    return rv;
  }
  // The whole block is in memory before the message is queued.
  nsCOMPtr<nsIInputStream> check;
  rv = packet->GetInputStream(getter_AddRefs(check));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 held = 0;
  rv = check->Available(&held);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(held == length + kPieceHeader, NS_ERROR_UNEXPECTED);
  return Queue(packet, kPiece);
}

nsresult ovBTPeerConnection::SendKeepAlive() {
  const PRUint8 frame[] = {0, 0, 0, 0};
  return SendSmall(kKeepAlive, frame, sizeof frame, nullptr);
}

nsresult ovBTPeerConnection::SendDictionary(ovIBencodedDictionary* aDictionary) {
  NS_ENSURE_TRUE(aDictionary, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIInputStream> serialized;
  nsresult rv = aDictionary->Serialize(getter_AddRefs(serialized));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 size = 0;
  rv = serialized->Available(&size);
  NS_ENSURE_SUCCESS(rv, rv);
  // The same limit CheckFrame sets for incoming dictionaries: a larger one would be refused by a
  // peer that runs this code.
  NS_ENSURE_TRUE(size <= kMaxDictionary, NS_ERROR_INVALID_ARG);
  std::unique_ptr<PRUint8[]> frame(new (std::nothrow) PRUint8[size + 5]);
  if (!frame) return NS_ERROR_OUT_OF_MEMORY;
  PutWord(frame.get(), size + 1);
  frame[4] = PRUint8(kDictionary);
  rv = ReadFully(serialized, frame.get() + 5, size);
  if (NS_FAILED(rv)) return NS_ERROR_UNEXPECTED;
  return SendSmall(kDictionary, frame.get(), size + 5, nullptr);
}

// To be called from time to time with the current time. A message being written or waiting makes a
// keep-alive needless, and Send moves mLastOutputTime on with each message it finishes.
nsresult ovBTPeerConnection::KeepAlive(PRTime aNow) {
  if (mClosed || mCloseReason != NS_OK) return NS_OK;
  if (mSendPacket || !mSendQueue.empty()) return NS_OK;
  if (aNow - mLastOutputTime < kKeepAliveAfter) return NS_OK;
  mLastOutputTime = aNow;  // one keep-alive per quiet spell
  return SendKeepAlive();
}

// Reaches only messages not yet begun. The one in mSendPacket must run to its end, or the peer
// would take the next frame's bytes for the rest of it.
void ovBTPeerConnection::RemoveQueued(PRInt32 aType) {
  mSendQueue.erase(std::remove_if(mSendQueue.begin(), mSendQueue.end(),
                                  [aType](const Queued& aQueued) { return aQueued.mType == aType; }),
                   mSendQueue.end());
}

nsresult ovBTPeerConnection::OnChokeSent(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket*) {
  NS_ENSURE_NO_OBJECT;
  aConnection->mChoked = true;
  aConnection->StopUploadReport();
  // Pieces queued behind the choke would reach a peer that has just been told it gets none.
  aConnection->RemoveQueued(kPiece);
  return NS_OK;
}

nsresult ovBTPeerConnection::OnUnchokeSent(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket*) {
  NS_ENSURE_NO_OBJECT;
  aConnection->mChoked = false;
  if (aConnection->mPeerInterested) return aConnection->StartUploadReport();
  return NS_OK;
}

nsresult ovBTPeerConnection::OnInterestedSent(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket*) {
  NS_ENSURE_NO_OBJECT;
  // RequestData asks for nothing while this is false, so no request goes out ahead of the
  // interested message.
  aConnection->mInterested = true;
  return NS_OK;
}

nsresult ovBTPeerConnection::OnNotInterestedSent(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket*) {
  NS_ENSURE_NO_OBJECT;
  aConnection->mInterested = false;
  return NS_OK;
}

NS_IMETHODIMP ovBTPeerConnection::OnOutputStreamReady(nsIAsyncOutputStream*) {
  nsRefPtr<ovBTPeerConnection> grip(this);
  mWaitingForOutput = false;
  if (mClosed) return NS_OK;
  // Messages still queued when Close was called are not sent; Teardown discards them.
  if (mCloseReason != NS_OK) {
    Teardown();
    return NS_OK;
  }
  return Send();
}

namespace {
// Carries the output's own status back to Send, because ReadSegments does not pass a writer's
// error on to its caller.
struct SendClosure {
  nsIOutputStream* mOutput;
  nsresult mResult;
};
nsresult WriteToOutput(nsIInputStream*, void* aClosure, const char* aSegment, PRUint32, PRUint32 aCount,
                       PRUint32* aWritten) {
  auto* closure = static_cast<SendClosure*>(aClosure);
  closure->mResult = closure->mOutput->Write(aSegment, aCount, aWritten);
  return closure->mResult;
}
}  // namespace

nsresult ovBTPeerConnection::Send() {
  // The source stays set while a message is partly written, so the next callback goes on where the
  // last one stopped.
  if (!mSendSource) {
    if (mSendQueue.empty()) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "%s There is nothing to send !!!",
                     Tag());
      return NS_OK;
    }
    mSendPacket = mSendQueue.front().mPacket;
    mSendQueue.pop_front();
    nsresult rv = mSendPacket->GetInputStream(getter_AddRefs(mSendSource));
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "%s Cannot get input stream from packet, rv=0x%08x !!!",
                   Tag(), rv);
      return Fail(rv);
    }
    PRUint32 size = 0, data = 0;
    mSendPacket->GetPacketSize(&size);
    mSendPacket->GetStatDataSize(&data);
    mHeaderBytesToSend = size - data;
  }
  PRUint32 held = 0;
  nsresult rv = mSendSource->Available(&held);
  if (NS_FAILED(rv)) return Fail(rv);
  // Through our own writer: a socket's WriteFrom reads the packet with
  // ReadSegments, which takes the socket's "would block" (no room, or no
  // shaping credit yet) for the end of the packet and answers 0 bytes.
  SendClosure closure{mOutput, NS_OK};
  PRUint32 written = 0;
  rv = mSendSource->ReadSegments(WriteToOutput, &closure, held, &written);
  // Success with 0 bytes says nothing by itself; the stored status tells a full socket, which is
  // waited for, from a real error.
  if (NS_SUCCEEDED(rv) && written == 0 && NS_FAILED(closure.mResult)) rv = closure.mResult;
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) return WaitForOutput();
  if (NS_FAILED(rv)) return Fail(rv);
  if (written == 0) return Fail(kClosedByPeer);
  mBytesSent += written;
  // The overhead goes out first. For a piece with 13 bytes of it, a first write of 10 leaves 3 and
  // adds no payload; a second write of 500 adds 497 and leaves 0, after which whole writes count
  // as payload.
  if (mHeaderBytesToSend == 0) {
    mPayloadSent += written;
  } else if (mHeaderBytesToSend < written) {
    mPayloadSent += written - mHeaderBytesToSend;
    mHeaderBytesToSend = 0;
  } else {
    mHeaderBytesToSend -= written;
  }
  if (written < held) return WaitForOutput();
  ++mPacketsSent;
  mLastOutputTime = ovBTClock::Get()->Now();
  // Both members are let go before NotifySent, because the action may queue messages or close the
  // connection, and the next Send must begin with a new packet.
  nsRefPtr<ovBTPeerConnectionPacket> sent = mSendPacket.forget();
  mSendSource = nullptr;
  rv = sent->NotifySent();
  if (NS_FAILED(rv)) return Fail(rv);
  if (mClosed) return NS_OK;
  // Reading resumes somewhat below the limit, so that it does not stop and start with every
  // message: a limit of 20 would resume at 15, and one of 8 at 4, where half the limit is the
  // larger value.
  const size_t resumeAt = std::max<size_t>(kSendQueueLimit - 5, kSendQueueLimit / 2);
  if (mReceivePaused && mSendQueue.size() <= resumeAt) {
    mReceivePaused = false;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "%s continuing receiving data", Tag());
    // The wait from before the pause may still be pending, as a pause does not withdraw it.
    if (!mWaitingForInput) {
      rv = WaitForInput();
      if (NS_FAILED(rv)) return rv;
    }
  }
  if (!mSendQueue.empty()) return WaitForOutput();
  return NS_OK;
}

nsresult ovBTPeerConnection::WaitForOutput() {
  if (mClosed) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "%s WaitForOutput called when connection closed.",
                   Tag());
    return NS_ERROR_FAILURE;
  }
  if (!mOutput) {
    mWaitingForOutput = false;
    return Fail(NS_ERROR_NOT_INITIALIZED);
  }
  mWaitingForOutput = true;
  nsresult rv = mOutput->AsyncWait(this, 0, 0, mEventTarget);
  if (NS_FAILED(rv)) {
    mWaitingForOutput = false;
    return Fail(rv);
  }
  return NS_OK;
}

// A peer that sends a piece's header in a segment of its own (Nagle on
// its side) holds the block back until that segment is acknowledged, while
// our kernel delays the acknowledgement to ride on the request we answer
// pieces with, which waits for the whole block: each round would cost the
// delayed-ack timer (40 ms). Waiting for more input, we acknowledge at once.
void ovBTPeerConnection::AcknowledgeNow() {
#ifdef TCP_QUICKACK
  // Only a matter of speed: if a layer is missing on the way to the native socket, the connection
  // works on with delayed acknowledgements.
  nsCOMPtr<ovISocketTransport> transport = do_QueryInterface(mTransport);
  if (!transport) return;
  nsCOMPtr<ovISocketWrapper> wrapper;
  if (NS_FAILED(transport->GetFileDesc(getter_AddRefs(wrapper))) || !wrapper) return;
  PRFileDesc* descriptor = nullptr;
  if (NS_FAILED(wrapper->GetFileDesc(&descriptor)) || !descriptor) return;
  const int native = int(PR_FileDesc2NativeHandle(descriptor));
  if (native < 0) return;
  const int on = 1;
  // The kernel does not keep this option set for good, so it is set again before each wait. The
  // result does not matter.
  setsockopt(native, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

nsresult ovBTPeerConnection::WaitForInput() {
  if (mClosed) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "%s WaitForInput called when connection closed.",
                   Tag());
    return NS_ERROR_FAILURE;
  }
  // No wait and no error: Send calls here again once the queue has drained far enough.
  if (mReceivePaused) return NS_OK;
  if (!mInput) {
    mWaitingForInput = false;
    return Fail(NS_ERROR_NOT_INITIALIZED);
  }
  mWaitingForInput = true;
  nsresult rv = mInput->AsyncWait(this, 0, 0, mEventTarget);
  if (NS_FAILED(rv)) {
    mWaitingForInput = false;
    Fail(rv);
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

// --- the end -----------------------------------------------------------

nsresult ovBTPeerConnection::Fail(nsresult aReason) {
  // The first reason stands. An error that follows Close, for instance, is still reported to the
  // host as our own close.
  if (mCloseReason == NS_OK) mCloseReason = aReason;
  if (!mClosed) Teardown();
  return aReason;
}

void ovBTPeerConnection::Teardown() {
  if (mClosed) return;
  // Set before the streams are closed and the host is told, so that a call coming back in from
  // either finds the connection closed and does not tear it down twice.
  mClosed = true;
  nsRefPtr<ovBTPeerConnection> grip(this);
  if (mInput) mInput->CloseWithStatus(NS_BASE_STREAM_CLOSED);
  if (mOutput) mOutput->CloseWithStatus(NS_BASE_STREAM_CLOSED);
  // A reference of its own keeps the host alive through the call. The peer is named and the reason
  // given while the other members are still in place.
  nsCOMPtr<ovBTPeerWireHost> host = mHost;
  if (host) host->PeerDisconnected(mPeerID, mCloseReason);
  StopUploadReport();
  mOutput = nullptr;
  mInput = nullptr;
  mTransport = nullptr;
  mEventTarget = nullptr;
  mReceiveSink = nullptr;
  mReceivePacket = nullptr;
  mSendQueue.clear();
  mSendSource = nullptr;
  mSendPacket = nullptr;
  mHost = nullptr;
  mPeerBitmap = nullptr;
  mUploadStats = nullptr;
  mDownloadStats = nullptr;
}

nsresult ovBTPeerConnection::Close() {
  if (mClosed) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "%s ovBTPeerConnection for peer %s called when closed!",
                Tag(), mPeerID.get());
    return NS_ERROR_NOT_CONNECTED;
  }
  // Set before the streams are closed, so the callback that closing sets off finds a reason and
  // goes to Teardown instead of reading or writing.
  if (mCloseReason == NS_OK) mCloseReason = kClosedByUs;
  if (mInput) mInput->CloseWithStatus(NS_OK);
  if (mOutput) mOutput->CloseWithStatus(NS_OK);
  // The host is told from a later callback, not inside this call. A wait already pending will
  // serve; otherwise one is asked for, and if that fails Teardown runs at once.
  if (!mWaitingForOutput && mOutput) {
    mWaitingForOutput = true;
    if (NS_FAILED(mOutput->AsyncWait(this, 0, 0, mEventTarget))) {
      mWaitingForOutput = false;
      Teardown();
    }
  }
  return NS_OK;
}

// --- upload report -----------------------------------------------------

nsresult ovBTPeerConnection::StartUploadReport() {
  if (!mHost) return NS_OK;
  nsCOMPtr<ovIUploadMonitor> monitor;
  PRInt64 size = 0;
  nsresult rv = mHost->CreateUploadMonitor(mPeerName, getter_AddRefs(monitor), &size);
  // The host has no report to offer for this peer, which must not fail the message that led here.
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(monitor, NS_ERROR_UNEXPECTED);
  // The old monitor is stopped only when its successor exists, so a failure above leaves the
  // running report untouched.
  if (mUploadMonitor) mUploadMonitor->OnStop();
  mUploadMonitor = monitor;
  mTorrentSize = size;
  return NS_OK;
}

void ovBTPeerConnection::StopUploadReport() {
  if (!mUploadMonitor) return;
  // Taken out of the member before OnStop, so a call that comes back in finds nothing to stop and
  // OnStop is not repeated.
  nsCOMPtr<ovIUploadMonitor> monitor = mUploadMonitor.forget();
  monitor->OnStop();
}

// Progress is what the peer's bitmap says it holds, whoever sent it the pieces, not the number of
// bytes we uploaded.
nsresult ovBTPeerConnection::UpdateUploadReport() {
  if (!mUploadMonitor || !mPeerBitmap) return NS_OK;
  PRUint32 chunkSize = 0, valid = 0, chunks = 0;
  nsresult rv = mPeerBitmap->GetChunkSize(&chunkSize);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mPeerBitmap->GetNumberOfValidChunks(&valid);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mPeerBitmap->GetNumberOfChunks(&chunks);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without this, chunks - 1 would wrap to the largest index.
  NS_ENSURE_TRUE(chunks != 0, NS_ERROR_UNEXPECTED);
  PRBool lastValid = PR_FALSE;
  rv = mPeerBitmap->IsChunkValid(chunks - 1, &lastValid);
  NS_ENSURE_SUCCESS(rv, rv);
  // Widened first, since the product can pass 32 bits.
  PRInt64 bytes = PRInt64(valid) * chunkSize;
  // The last chunk may be short, and the excess is taken off only if the peer has it. With 250
  // bytes in chunks of 100 there are 3 chunks; a peer with the first and the last has 200 - (300 -
  // 250) = 150 bytes.
  if (lastValid) bytes -= PRInt64(chunks) * chunkSize - mTorrentSize;
  rv = mUploadMonitor->OnProgress(PRUint64(bytes));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}
