/*
 * Runs peer wire connections and handshakes over in-memory streams, against a host, torrent and
 * client that record what they are told. A connection reads from FakeInput and writes into
 * FakeOutput; neither stream calls back by itself, so a waiting connection goes on only when
 * WireRig::Pump, or a test, fires the stored callback. That makes the order of events repeatable
 * on one thread, and nothing here takes a lock. Blocks served by the host follow a computed byte
 * pattern, so a test can work out the expected data, and small builders produce wire messages.
 */
#include "WireTestSupport.h"

#include <algorithm>
#include <cstring>

#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTBitmap.h"
#include "bittorrent/src/ovBTDataRequest.h"
#include "nsError.h"
#include "ovIBencodedDictionary.h"

namespace bttest {

// Forty hex digits, the text form of a 20-byte peer id.
const char kPeerID[] = "00112233445566778899AABBCCDDEEFF00112233";

NS_IMPL_ISUPPORTS(FakeInput, nsIAsyncInputStream, nsIInputStream)

NS_IMETHODIMP FakeInput::Close() { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }

NS_IMETHODIMP FakeInput::Available(PRUint32* aResult) {
  if (mClosed) return NS_BASE_STREAM_CLOSED;
  *aResult = PRUint32(mData.size() - mPos);
  return NS_OK;
}

// Three outcomes give no bytes: a closed stream returns its close reason, a peer that closed gives
// success with 0 bytes (end of stream), and an open but empty stream says "would block". Data
// still queued when the peer closes is delivered before the end shows.
NS_IMETHODIMP FakeInput::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  *aResult = 0;
  if (mClosed) return NS_FAILED(mCloseStatus) ? mCloseStatus : NS_BASE_STREAM_CLOSED;
  ++mReads;
  size_t n = std::min<size_t>(aCount, mData.size() - mPos);
  if (n == 0) return mPeerClosed ? NS_OK : NS_BASE_STREAM_WOULD_BLOCK;
  memcpy(aBuf, mData.data() + mPos, n);
  mPos += n;
  *aResult = PRUint32(n);
  // Drops consumed bytes only once the buffer is fully drained and more than 1 MiB (1048576 bytes)
  // has been read, which keeps long transfers from growing it without clearing it on each read.
  if (mPos == mData.size() && mPos > (1u << 20)) {
    mData.clear();
    mPos = 0;
  }
  return NS_OK;
}

NS_IMETHODIMP FakeInput::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP FakeInput::IsNonBlocking(PRBool* aResult) {
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP FakeInput::CloseWithStatus(nsresult aStatus) {
  // The first close decides the status; later closes do not overwrite the reason that reads
  // report.
  if (!mClosed) mCloseStatus = aStatus;
  mClosed = true;
  return NS_OK;
}

// Stores the callback and nothing more, even when data is already there. A new callback replaces
// the old one, and null clears it. The event target is ignored: the callback runs on whichever
// thread calls FireIfReady.
NS_IMETHODIMP FakeInput::AsyncWait(nsIInputStreamCallback* aCallback, PRUint32, PRUint32, nsIEventTarget*) {
  mCallback = aCallback;
  return NS_OK;
}

bool FakeInput::FireIfReady() {
  if (!mCallback) return false;
  if (!mClosed && !mPeerClosed && mPos == mData.size()) return false;
  // The callback is taken out before it is called, as each wait is good for one call. The callee
  // can then wait again from inside the call without its new registration being lost.
  nsCOMPtr<nsIInputStreamCallback> callback = mCallback.forget();
  callback->OnInputStreamReady(this);
  return true;
}

NS_IMPL_ISUPPORTS(FakeOutput, nsIAsyncOutputStream, nsIOutputStream)

NS_IMETHODIMP FakeOutput::Close() { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }
NS_IMETHODIMP FakeOutput::Flush() { return NS_OK; }

// Takes at most mRoom bytes. With room for 10, a write of 16 takes 10 and the next one would
// block. A room of size_t(-1) means no limit and is never reduced. mRefusals makes that many
// non-empty writes fail first, whatever the room.
NS_IMETHODIMP FakeOutput::Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  *aResult = 0;
  if (mClosed && NS_FAILED(mCloseStatus)) return mCloseStatus;
  if (mClosed || mPeerClosed) return NS_BASE_STREAM_CLOSED;
  if (mRefusals > 0 && aCount) {
    --mRefusals;
    return NS_BASE_STREAM_WOULD_BLOCK;
  }
  size_t n = std::min<size_t>(aCount, mRoom);
  if (n == 0 && aCount) return NS_BASE_STREAM_WOULD_BLOCK;
  mWritten.append(aBuf, n);
  if (mRoom != size_t(-1)) mRoom -= n;
  *aResult = PRUint32(n);
  return NS_OK;
}

namespace {
// The closure is the FakeOutput itself, so segments pass through the same limits and refusals as
// direct writes.
nsresult WriteToFake(nsIInputStream*, void* aClosure, const char* aSegment, PRUint32, PRUint32 aCount,
                     PRUint32* aWritten) {
  return static_cast<FakeOutput*>(aClosure)->Write(aSegment, aCount, aWritten);
}
}  // namespace

// As a socket does it: the source's ReadSegments into Write, so a full
// socket shows as 0 bytes taken with success, the writer's "would block"
// lost on the way.
NS_IMETHODIMP FakeOutput::WriteFrom(nsIInputStream* aFrom, PRUint32 aCount, PRUint32* aResult) {
  *aResult = 0;
  if (mClosed || mPeerClosed) return NS_BASE_STREAM_CLOSED;
  return aFrom->ReadSegments(WriteToFake, this, aCount, aResult);
}

NS_IMETHODIMP FakeOutput::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP FakeOutput::IsNonBlocking(PRBool* aResult) {
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP FakeOutput::CloseWithStatus(nsresult aStatus) {
  if (!mClosed) mCloseStatus = aStatus;
  mClosed = true;
  return NS_OK;
}

NS_IMETHODIMP FakeOutput::AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32, PRUint32, nsIEventTarget*) {
  mCallback = aCallback;
  return NS_OK;
}

bool FakeOutput::FireIfReady() {
  if (!mCallback) return false;
  // Pending refusals do not count here: a stream with room reports ready and may still refuse the
  // write that follows, as a spurious wake-up would.
  if (!mClosed && !mPeerClosed && mRoom == 0) return false;
  nsCOMPtr<nsIOutputStreamCallback> callback = mCallback.forget();
  callback->OnOutputStreamReady(this);
  return true;
}

// Claims that any thread is its own and accepts no events, so code that tries to post through it
// gets an error.
NS_IMPL_ISUPPORTS(NullTarget, nsIEventTarget)
NS_IMETHODIMP NullTarget::PostEvent(PLEvent*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP NullTarget::IsOnCurrentThread(PRBool* aResult) {
  *aResult = PR_TRUE;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(RecordingMonitor, ovIUploadMonitor)
NS_IMETHODIMP RecordingMonitor::OnProgress(PRUint64 aPosition) {
  mProgress.push_back(aPosition);
  return NS_OK;
}
NS_IMETHODIMP RecordingMonitor::OnStop() {
  ++mStops;
  return NS_OK;
}

// Bytes depend on piece and position: for index 2, offset 16384, length 3 the first is (62 +
// 16384) & 0xFF = 62, followed by 63 and 64. The pattern repeats every 256 bytes, so blocks whose
// offsets differ by a multiple of 256 look alike; tell those apart by the recorded offsets.
std::string BlockBytes(PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength) {
  std::string bytes(aLength, '\0');
  for (PRUint32 i = 0; i < aLength; ++i) bytes[i] = char((aIndex * 31 + aOffset + i) & 0xFF);
  return bytes;
}

NS_IMPL_ISUPPORTS(RecordingHost, ovBTPeerWireHost)

RecordingHost::RecordingHost(PRUint32 aChunks, PRUint32 aChunkSize, PRUint32 aShortBy) {
  // Widened before multiplying, so large torrents do not overflow 32 bits. Four chunks of 32768
  // short by 100 make 130972 bytes, with a last chunk of 32668. aShortBy should stay below
  // aChunkSize, or the last chunk vanishes.
  mTotalSize = PRInt64(aChunks) * aChunkSize - aShortBy;
  nsRefPtr<ovBTBitmap> own = new ovBTBitmap();
  own->Init(PRUint64(mTotalSize), aChunkSize);
  mOwn = own;
}

NS_IMETHODIMP RecordingHost::GetIsSuspended(PRBool* aIsSuspended) {
  *aIsSuspended = mSuspended;
  return NS_OK;
}

NS_IMETHODIMP RecordingHost::CreateUploadMonitor(const nsACString&, ovIUploadMonitor** aMonitor,
                                                 PRInt64* aTorrentSize) {
  if (!mUploadReports) return NS_ERROR_NOT_AVAILABLE;
  nsRefPtr<RecordingMonitor> monitor = new RecordingMonitor();
  // The host keeps a reference too, so progress and stops can be read after the connection has let
  // go of the monitor.
  mMonitors.push_back(monitor);
  NS_ADDREF(*aMonitor = monitor);
  *aTorrentSize = mTotalSize;
  return NS_OK;
}

NS_IMETHODIMP RecordingHost::OnProductPacket(const nsACString&, ovIBencodedDictionary* aPacket) {
  nsCString type;
  PRUint32 code = 0;
  aPacket->GetString(nsCString("T"), type);
  aPacket->GetUint32(nsCString("RV"), &code);
  // Lookup results are not checked, so a packet lacking either entry is recorded all the same.
  mProductPackets.emplace_back(std::string(type.get(), type.Length()), code);
  return NS_OK;
}

NS_IMETHODIMP RecordingHost::CloneBitmap(ovIBTBitmap** aBitmap) { return mOwn->Clone(aBitmap); }

NS_IMETHODIMP RecordingHost::GetNextDataRequest(const nsACString&, ovIBTDataRequest** aRequest) {
  if (mNextRequests.empty()) return NS_ERROR_NOT_AVAILABLE;
  // Copies the tuple; a reference would dangle after pop_front.
  auto [index, offset, length] = mNextRequests.front();
  mNextRequests.pop_front();
  return ovBTDataRequest::Create(index, offset, length, aRequest);
}

// Reads until the block is complete, the stream ends or a read fails. mStored gets the length
// asked for and mStoredBytes what really came, at the same position in both lists, so a short
// block shows as a difference between them. mSetDataResult is returned last: a refused block has
// still been consumed and recorded.
NS_IMETHODIMP RecordingHost::SetData(const nsACString&, nsIInputStream* aData, ovIBTDataRequest* aRequest) {
  PRUint32 index = 0, offset = 0, length = 0;
  aRequest->GetIndex(&index);
  aRequest->GetOffset(&offset);
  aRequest->GetLength(&length);
  std::string bytes(length, '\0');
  PRUint32 done = 0;
  while (done < length) {
    PRUint32 read = 0;
    if (NS_FAILED(aData->Read(bytes.data() + done, length - done, &read)) || read == 0) break;
    done += read;
  }
  bytes.resize(done);
  mStored.emplace_back(index, offset, length);
  mStoredBytes.push_back(bytes);
  return mSetDataResult;
}

NS_IMETHODIMP RecordingHost::GetData(nsIOutputStream* aSink, ovIBTDataRequest* aRequest) {
  PRUint32 index = 0, offset = 0, length = 0;
  aRequest->GetIndex(&index);
  aRequest->GetOffset(&offset);
  aRequest->GetLength(&length);
  if (NS_FAILED(mGetDataResult)) return mGetDataResult;
  std::string bytes = BlockBytes(index, offset, length);
  PRUint32 written = 0;
  // The sink must take the whole block in one write; a partial write is an error. mServed lists
  // only blocks that went out in full.
  nsresult rv = aSink->Write(bytes.data(), length, &written);
  if (NS_FAILED(rv)) return rv;
  if (written != length) return NS_ERROR_UNEXPECTED;
  mServed.emplace_back(index, offset, length);
  return NS_OK;
}

NS_IMETHODIMP RecordingHost::ReinvestigatePeer(const nsACString&) {
  ++mReinvestigations;
  return NS_OK;
}

NS_IMETHODIMP RecordingHost::PeerChoked(const nsACString&) {
  ++mChokes;
  return NS_OK;
}

NS_IMETHODIMP RecordingHost::PeerDisconnected(const nsACString&, nsresult aReason) {
  mDisconnects.push_back(aReason);
  return NS_OK;
}

// A null aHost gives the rig a host of its own. The result of Init is kept for the test to check,
// and receiving starts only if Init succeeded.
WireRig::WireRig(RecordingHost* aHost, bool aStart)
    : mIn(new FakeInput()), mOut(new FakeOutput()), mHost(aHost ? aHost : new RecordingHost()),
      mConnection(new ovBTPeerConnection()) {
  nsRefPtr<NullTarget> target = new NullTarget();
  mInitResult = mConnection->Init(nsCString(kPeerID), nsCString("peer@example"), target, mOut, mIn, target, mHost);
  if (aStart && NS_SUCCEEDED(mInitResult)) mConnection->StartReceiving();
}

// Closes first, then pumps so that callbacks still waiting can run, and finally clears both
// streams' callbacks. A callback left behind would hold its object, and an object that holds the
// stream in turn would never be freed.
WireRig::~WireRig() {
  if (!mConnection->IsClosed()) mConnection->Close();
  Pump();
  mIn->AsyncWait(nullptr, 0, 0, nullptr);
  mOut->AsyncWait(nullptr, 0, 0, nullptr);
}

bool WireRig::Pump(int aMaxRounds) {
  for (int i = 0; i < aMaxRounds; ++i) {
    bool fired = mOut->FireIfReady();
    // The input is asked first in this expression, since "fired || ..." would skip it whenever the
    // output had fired. True is returned only after a round in which nothing fired, so one
    // callback needs two rounds: with aMaxRounds 1 the result is false.
    fired = mIn->FireIfReady() || fired;
    if (!fired) return true;
  }
  return false;
}

NS_IMPL_ISUPPORTS(HandshakeTorrent, ovBTHandshakeTorrent)

HandshakeTorrent::HandshakeTorrent()
    : mOwnID(20, char(0xAA)), mInfoHash(20, char(0x11)), mHost(new RecordingHost()), mIn(new FakeInput()),
      mOut(new FakeOutput()) {}

static nsresult BinaryOf(const std::string& aBytes, ovIBTBinaryData** aResult) {
  return ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()), aResult);
}

NS_IMETHODIMP HandshakeTorrent::GetPeerID(ovIBTBinaryData** aPeerID) { return BinaryOf(mOwnID, aPeerID); }
NS_IMETHODIMP HandshakeTorrent::GetInfoHash(ovIBTBinaryData** aInfoHash) { return BinaryOf(mInfoHash, aInfoHash); }
NS_IMETHODIMP HandshakeTorrent::GetProductTracked(PRBool* aProductTracked) {
  *aProductTracked = mProductTracked;
  return NS_OK;
}
NS_IMETHODIMP HandshakeTorrent::GetWireHost(ovBTPeerWireHost** aHost) {
  NS_ADDREF(*aHost = mHost);
  return NS_OK;
}
NS_IMETHODIMP HandshakeTorrent::OpenConnection(const nsACString&, nsISupports** aTransport,
                                               nsIAsyncInputStream** aInput, nsIAsyncOutputStream** aOutput) {
  // Both socket streams must be set to be used; otherwise the fakes are handed out. The input
  // stream doubles as the transport, and each result carries its own reference.
  if (mSocketInput && mSocketOutput) {
    NS_ADDREF(*aTransport = mSocketInput);
    NS_ADDREF(*aInput = mSocketInput);
    NS_ADDREF(*aOutput = mSocketOutput);
    return NS_OK;
  }
  NS_ADDREF(*aTransport = static_cast<nsIAsyncInputStream*>(mIn));
  NS_ADDREF(*aInput = mIn);
  NS_ADDREF(*aOutput = mOut);
  return NS_OK;
}
NS_IMETHODIMP HandshakeTorrent::AddIncomingConnection(const nsACString& aPeerID, const nsACString& aPeerName,
                                                      ovBTPeerConnection* aConnection) {
  // The attempt is recorded even when mAddResult refuses it, but a refused connection is not kept,
  // so its lifetime stays with the caller.
  mAdded.push_back("incoming " + std::string(nsCString(aPeerID).get()) + " " + nsCString(aPeerName).get());
  if (NS_SUCCEEDED(mAddResult)) mConnections.push_back(aConnection);
  return mAddResult;
}
NS_IMETHODIMP HandshakeTorrent::AddHandledConnection(const nsACString& aPeerID, ovBTPeerConnection* aConnection) {
  mAdded.push_back("handled " + std::string(nsCString(aPeerID).get()));
  if (NS_SUCCEEDED(mAddResult)) mConnections.push_back(aConnection);
  return mAddResult;
}
NS_IMETHODIMP HandshakeTorrent::IdentifyAnonymousPeer(const nsACString& aAddress, const nsACString& aPeerID) {
  mIdentified.push_back(std::string(nsCString(aAddress).get()) + " " + nsCString(aPeerID).get());
  return NS_OK;
}
NS_IMETHODIMP HandshakeTorrent::ConnectionFailed(const nsACString& aPeer, PRBool aAnonymous, nsresult aReason) {
  mFailures.emplace_back(nsCString(aPeer).get(), bool(aAnonymous), aReason);
  return NS_OK;
}

NS_IMPL_ISUPPORTS(HandshakeClient, ovBTHandshakeClient)

NS_IMETHODIMP HandshakeClient::GetTorrent(ovIBTBinaryData* aInfoHash, PRBool aCreate,
                                          ovBTHandshakeTorrent** aTorrent) {
  // Noted before the lookup, so failed lookups leave their aCreate here too. The flag has no
  // effect on the answer: only the hash of mTorrent is known.
  mCreates.push_back(aCreate);
  if (!mTorrent) return NS_ERROR_NOT_AVAILABLE;
  PRBool same = PR_FALSE;
  aInfoHash->EqualsRawData(reinterpret_cast<const PRUint8*>(mTorrent->mInfoHash.data()), 20, &same);
  if (!same) return NS_ERROR_NOT_AVAILABLE;
  NS_ADDREF(*aTorrent = mTorrent);
  return NS_OK;
}

NS_IMETHODIMP HandshakeClient::GetPeerID(ovIBTBinaryData** aPeerID) {
  // The same bytes as HandshakeTorrent's initial mOwnID; a test that changes that one makes client
  // and torrent disagree.
  return BinaryOf(std::string(20, char(0xAA)), aPeerID);
}

// Big-endian, as the peer protocol sends its integers: 16384 (0x4000) becomes the bytes 00 00 40
// 00.
std::string Word(PRUint32 aValue) {
  std::string w(4, '\0');
  w[0] = char(aValue >> 24);
  w[1] = char(aValue >> 16);
  w[2] = char(aValue >> 8);
  w[3] = char(aValue);
  return w;
}

// The length prefix counts the id byte but not itself: id 4 with Word(7) gives 00 00 00 05, 04, 00
// 00 00 07. A keep-alive has no id, so it is Word(0), not a Message.
std::string Message(PRUint8 aId, const std::string& aPayload) {
  return Word(PRUint32(aPayload.size() + 1)) + char(aId) + aPayload;
}

// The layout shared by request and cancel: three words after the id, so the prefix is 13.
std::string BlockMessage(PRUint8 aId, PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength) {
  return Message(aId, Word(aIndex) + Word(aOffset) + Word(aLength));
}

}  // namespace bttest
