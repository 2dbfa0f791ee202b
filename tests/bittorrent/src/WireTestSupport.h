// Peer wire connections over in-memory streams on one thread: streams
// whose callbacks the test fires by pumping, a recording torrent host, and
// a rig that joins them. Free of gtest, so the fuzzers use it too.
#ifndef OV_TESTS_BITTORRENT_SRC_WIRETESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_WIRETESTSUPPORT_H_

#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "bittorrent/src/ovBTHandshakeHost.h"
#include "bittorrent/src/ovBTPeerConnection.h"
#include "bittorrent/src/ovBTPeerWireHost.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"
#include "ovIBTBitmap.h"
#include "ovIBTDataRequest.h"
#include "ovIResourceUploadManager.h"

namespace bttest {

// The socket's reading end: bytes the peer sent, then its close.
class FakeInput final : public nsIAsyncInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM
  NS_DECL_NSIASYNCINPUTSTREAM

  void Feed(const std::string& aBytes) { mData += aBytes; }
  void PeerCloses() { mPeerClosed = true; }
  bool Armed() const { return mCallback != nullptr; }
  // Fires an armed callback when there is something to read or an end.
  bool FireIfReady();
  bool ClosedByUs() const { return mClosed; }
  size_t Unread() const { return mData.size() - mPos; }
  PRUint64 Reads() const { return mReads; }

 private:
  ~FakeInput() = default;
  std::string mData;
  size_t mPos = 0;
  bool mPeerClosed = false;
  bool mClosed = false;
  nsresult mCloseStatus = NS_OK;
  PRUint64 mReads = 0;
  nsCOMPtr<nsIInputStreamCallback> mCallback;
};

// The socket's writing end: what was written, with room the test sets.
class FakeOutput final : public nsIAsyncOutputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOUTPUTSTREAM
  NS_DECL_NSIASYNCOUTPUTSTREAM

  // Bytes the stream takes before it blocks; unlimited by default.
  void SetRoom(size_t aRoom) { mRoom = aRoom; }
  // The next aTimes writes would block though the stream said it was
  // ready, as a shaped socket does while it has no credit.
  void RefuseWrites(int aTimes) { mRefusals = aTimes; }
  void PeerCloses() { mPeerClosed = true; }
  bool Armed() const { return mCallback != nullptr; }
  bool FireIfReady();
  bool ClosedByUs() const { return mClosed; }
  std::string Take() {
    std::string out;
    out.swap(mWritten);
    return out;
  }

 private:
  ~FakeOutput() = default;
  std::string mWritten;
  size_t mRoom = size_t(-1);
  int mRefusals = 0;
  bool mPeerClosed = false;
  bool mClosed = false;
  nsresult mCloseStatus = NS_OK;
  nsCOMPtr<nsIOutputStreamCallback> mCallback;
};

// Posting is refused: the fake streams call back when pumped, not through
// the target.
class NullTarget final : public nsIEventTarget {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIEVENTTARGET

 private:
  ~NullTarget() = default;
};

class RecordingMonitor final : public ovIUploadMonitor {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnProgress(PRUint64 aPosition) override;
  NS_IMETHOD OnStop() override;
  std::vector<PRUint64> mProgress;
  int mStops = 0;

 private:
  ~RecordingMonitor() = default;
};

using Block = std::tuple<PRUint32, PRUint32, PRUint32>;  // index, offset, length

// Block data served by the host: byte i of block (index, offset) is
// (index * 31 + offset + i) & 0xFF.
std::string BlockBytes(PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength);

class RecordingHost final : public ovBTPeerWireHost {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetIsSuspended(PRBool* aIsSuspended) override;
  NS_IMETHOD CreateUploadMonitor(const nsACString& aPeerName, ovIUploadMonitor** aMonitor,
                                 PRInt64* aTorrentSize) override;
  NS_IMETHOD OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) override;
  NS_IMETHOD CloneBitmap(ovIBTBitmap** aBitmap) override;
  NS_IMETHOD GetNextDataRequest(const nsACString& aPeerID, ovIBTDataRequest** aRequest) override;
  NS_IMETHOD SetData(const nsACString& aPeerID, nsIInputStream* aData, ovIBTDataRequest* aRequest) override;
  NS_IMETHOD GetData(nsIOutputStream* aSink, ovIBTDataRequest* aRequest) override;
  NS_IMETHOD ReinvestigatePeer(const nsACString& aPeerID) override;
  NS_IMETHOD PeerChoked(const nsACString& aPeerID) override;
  NS_IMETHOD PeerDisconnected(const nsACString& aPeerID, nsresult aReason) override;

  // The torrent: aChunks pieces of aChunkSize bytes (the last one shorter
  // by aShortBy), none held unless set in mOwn.
  explicit RecordingHost(PRUint32 aChunks = 20, PRUint32 aChunkSize = 262144, PRUint32 aShortBy = 0);

  nsCOMPtr<ovIBTBitmap> mOwn;
  PRInt64 mTotalSize;
  bool mSuspended = false;
  bool mUploadReports = false;
  nsresult mSetDataResult = NS_OK;
  nsresult mGetDataResult = NS_OK;
  std::deque<Block> mNextRequests;
  std::vector<Block> mStored;
  std::vector<std::string> mStoredBytes;
  std::vector<Block> mServed;
  std::vector<std::pair<std::string, PRUint32>> mProductPackets;  // "T", "RV"
  int mReinvestigations = 0;
  int mChokes = 0;
  std::vector<nsresult> mDisconnects;
  std::vector<nsRefPtr<RecordingMonitor>> mMonitors;

 private:
  ~RecordingHost() = default;
};

// One connection between the fake streams and a recording host, started
// as the peer management starts it.
struct WireRig {
  explicit WireRig(RecordingHost* aHost = nullptr, bool aStart = true);
  // Closes a connection still open and drops the streams' callbacks, as a
  // socket does when it closes.
  ~WireRig();
  // Fires ready callbacks until none is; false when that did not settle.
  bool Pump(int aMaxRounds = 1000000);
  void Feed(const std::string& aBytes) {
    mIn->Feed(aBytes);
    Pump();
  }

  nsRefPtr<FakeInput> mIn;
  nsRefPtr<FakeOutput> mOut;
  nsRefPtr<RecordingHost> mHost;
  nsRefPtr<ovBTPeerConnection> mConnection;
  nsresult mInitResult = NS_OK;
};

// The torrent side of a handshake: our peer id 20 x 0xAA, the info hash
// 20 x 0x11, the connection it opens over fake streams.
class HandshakeTorrent final : public ovBTHandshakeTorrent {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) override;
  NS_IMETHOD GetInfoHash(ovIBTBinaryData** aInfoHash) override;
  NS_IMETHOD GetProductTracked(PRBool* aProductTracked) override;
  NS_IMETHOD GetWireHost(ovBTPeerWireHost** aHost) override;
  NS_IMETHOD OpenConnection(const nsACString& aAddress, nsISupports** aTransport, nsIAsyncInputStream** aInput,
                            nsIAsyncOutputStream** aOutput) override;
  NS_IMETHOD AddIncomingConnection(const nsACString& aPeerID, const nsACString& aPeerName,
                                   ovBTPeerConnection* aConnection) override;
  NS_IMETHOD AddHandledConnection(const nsACString& aPeerID, ovBTPeerConnection* aConnection) override;
  NS_IMETHOD IdentifyAnonymousPeer(const nsACString& aAddress, const nsACString& aPeerID) override;
  NS_IMETHOD ConnectionFailed(const nsACString& aPeer, PRBool aAnonymous, nsresult aReason) override;

  HandshakeTorrent();
  std::string mOwnID;
  std::string mInfoHash;
  bool mProductTracked = false;
  nsresult mAddResult = NS_OK;
  nsRefPtr<RecordingHost> mHost;
  nsRefPtr<FakeInput> mIn;
  nsRefPtr<FakeOutput> mOut;
  // When set, OpenConnection hands these out instead of the fakes.
  nsCOMPtr<nsIAsyncInputStream> mSocketInput;
  nsCOMPtr<nsIAsyncOutputStream> mSocketOutput;
  std::vector<std::string> mAdded;  // "incoming <id> <name>" or "handled <id>"
  std::vector<std::string> mIdentified;
  std::vector<std::tuple<std::string, bool, nsresult>> mFailures;
  std::vector<nsRefPtr<ovBTPeerConnection>> mConnections;

 private:
  ~HandshakeTorrent() = default;
};

class HandshakeClient final : public ovBTHandshakeClient {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetTorrent(ovIBTBinaryData* aInfoHash, PRBool aCreate, ovBTHandshakeTorrent** aTorrent) override;
  NS_IMETHOD GetPeerID(ovIBTBinaryData** aPeerID) override;
  nsRefPtr<HandshakeTorrent> mTorrent;  // null: no torrent is known
  std::vector<bool> mCreates;

 private:
  ~HandshakeClient() = default;
};

extern const char kPeerID[];

std::string Word(PRUint32 aValue);
// A frame: length L = 1 + payload, the id, the payload.
std::string Message(PRUint8 aId, const std::string& aPayload = std::string());
std::string BlockMessage(PRUint8 aId, PRUint32 aIndex, PRUint32 aOffset, PRUint32 aLength);

}  // namespace bttest

#endif  // OV_TESTS_BITTORRENT_SRC_WIRETESTSUPPORT_H_
