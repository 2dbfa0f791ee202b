// One established peer wire connection, from the end of the handshake until
// either side closes it: framing, both sides' choke and interest state, the
// send queue, block requests for the torrent, answers to the peer's
// requests, transfer counters and the upload report.
//
// Used on one thread only, the thread of its event target (the network
// context's event queue), which is the torrent's too; no lock. Calling
// order: Init, then SendBitfield and StartReceiving, then anything, Close
// last. The host is told PeerDisconnected exactly once.
//
// Every length prefix is checked against its message id before any buffer
// is made: keep-alive 0, ids 0-3 exactly 1, have 5, request and cancel 13,
// bitfield 1 + the bitmap's byte length, piece 9 + at most 131072, 253 at
// most 1 + 64 KiB. Anything else ends the connection with NS_ERROR_ABORT;
// an id outside 0-8 and 253 with NS_ERROR_NOT_AVAILABLE, at its id byte.
#ifndef OV_BITTORRENT_SRC_OVBTPEERCONNECTION_H_
#define OV_BITTORRENT_SRC_OVBTPEERCONNECTION_H_

#include <prtime.h>

#include <deque>

#include "bittorrent/src/ovBTPeerConnectionPacket.h"
#include "bittorrent/src/ovBTPeerWireHost.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventTarget.h"
#include "nsIInputStreamCallback.h"
#include "nsIOutputStreamCallback.h"
#include "nsString.h"

class ovBTStatistics;
class ovIBencodedDictionary;
class ovIBTBitmap;
class ovIBTDataRequest;
class ovIUploadMonitor;

class ovBTPeerConnection final : public nsIInputStreamCallback, public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAMCALLBACK
  NS_DECL_NSIOUTPUTSTREAMCALLBACK

  // Close reasons besides failure codes.
  static constexpr nsresult kClosedByUs = nsresult(1);
  static constexpr nsresult kClosedByPeer = nsresult(3);
  static constexpr PRUint32 kMaxBlock = 131072;
  static constexpr PRUint32 kMaxDictionary = 65536;
  static constexpr PRUint32 kSendQueueLimit = 40;
  static constexpr PRTime kKeepAliveAfter = 120 * PRTime(PR_USEC_PER_SEC);

  ovBTPeerConnection();

  // aTransport is the socket transport (asked only for its security
  // object). Null objects are NS_ERROR_INVALID_ARG.
  nsresult Init(const nsACString& aPeerID, const nsACString& aPeerName, nsISupports* aTransport,
                nsIAsyncOutputStream* aOutputStream, nsIAsyncInputStream* aInputStream, nsIEventTarget* aEventTarget,
                ovBTPeerWireHost* aHost);
  nsresult StartReceiving();

  nsresult GetBitmap(ovIBTBitmap** aBitmap);
  nsresult GetPeersUploadStatistics(ovBTStatistics** aStats);
  nsresult GetPeersDownloadStatistics(ovBTStatistics** aStats);
  void GetChokeState(bool* aChoked, bool* aInterested, bool* aPeerChoked, bool* aPeerInterested) const;
  PRUint32 GetRequestsCount() const { return mRequestsCount; }
  void SetRequestsCount(PRUint32 aCount) { mRequestsCount = aCount; }
  void SetMaxRequests(PRUint32 aMax) { mMaxRequests = aMax; }
  PRTime GetLastPieceTime() const { return mLastPieceTime; }
  PRTime GetLastPacketTime() const { return mLastPacketTime; }
  void GetAndResetTransferCounters(PRUint32* aPayloadSent, PRUint32* aOtherSent, PRUint32* aPayloadReceived,
                                   PRUint32* aOtherReceived);
  nsresult GetSecurityObject(nsISupports** aObject);
  PRUint64 PacketsReceived() const { return mPacketsReceived; }
  PRUint64 PacketsSent() const { return mPacketsSent; }
  size_t QueuedPackets() const { return mSendQueue.size(); }
  bool IsReceivePaused() const { return mReceivePaused; }
  bool IsClosed() const { return mClosed; }
  const nsCString& PeerID() const { return mPeerID; }
  // The address or contact id the handshake knew the peer by (may be empty).
  const nsCString& PeerName() const { return mPeerName; }

  nsresult RequestData(PRUint32 aCount);
  nsresult Choke();
  nsresult Unchoke();
  nsresult Interested();
  nsresult NotInterested();
  nsresult SendHave(PRUint32 aIndex);
  nsresult SendBitfield();
  nsresult SendRequest(ovIBTDataRequest* aRequest);
  nsresult SendCancel(ovIBTDataRequest* aRequest);
  nsresult SendPiece(ovIBTDataRequest* aRequest);
  nsresult SendKeepAlive();
  nsresult SendDictionary(ovIBencodedDictionary* aDictionary);
  // Sends a keep-alive when nothing has been written for 120 s (the
  // torrent's tick calls it).
  nsresult KeepAlive(PRTime aNow);
  nsresult Close();

 private:
  ~ovBTPeerConnection();

  struct Queued {
    nsRefPtr<ovBTPeerConnectionPacket> mPacket;
    PRInt32 mType;
  };

  const char* Tag();
  nsresult Receive();
  nsresult CheckFrame(PRUint32 aLength, PRUint8 aId);
  nsresult Dispatch(ovBTPeerConnectionPacket* aPacket, PRInt32 aType);
  nsresult ReadHave(nsIInputStream* aIn);
  nsresult ReadBitfield(nsIInputStream* aIn, PRUint32 aSize);
  nsresult AnswerRequest(nsIInputStream* aIn);
  nsresult StorePiece(nsIInputStream* aIn, PRUint32 aSize);
  nsresult MatchCancel(nsIInputStream* aIn);
  nsresult HandOverDictionary(nsIInputStream* aIn);
  nsresult Send();
  void AcknowledgeNow();
  nsresult WaitForInput();
  nsresult WaitForOutput();
  nsresult Fail(nsresult aReason);
  void Teardown();
  nsresult Queue(ovBTPeerConnectionPacket* aPacket, PRInt32 aType);
  nsresult Build(PRInt32 aType, const PRUint8* aFrame, PRUint32 aFrameLen, ovBTPacketSentAction aAction,
                 nsRefPtr<ovBTPeerConnectionPacket>* aPacket);
  nsresult SendSmall(PRInt32 aType, const PRUint8* aFrame, PRUint32 aFrameLen, ovBTPacketSentAction aAction);
  nsresult SendBlockMessage(PRUint8 aId, ovIBTDataRequest* aRequest);
  void RemoveQueued(PRInt32 aType);
  nsresult StartUploadReport();
  void StopUploadReport();
  nsresult UpdateUploadReport();

  static nsresult OnChokeSent(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket* aPacket);
  static nsresult OnUnchokeSent(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket* aPacket);
  static nsresult OnInterestedSent(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket* aPacket);
  static nsresult OnNotInterestedSent(ovBTPeerConnection* aConnection, ovBTPeerConnectionPacket* aPacket);

  bool mChoked = true;
  bool mInterested = false;
  bool mPeerChoked = true;
  bool mPeerInterested = false;

  nsRefPtr<ovBTPeerConnectionPacket> mReceivePacket;
  nsCOMPtr<nsIOutputStream> mReceiveSink;
  PRInt32 mReceiveType = ovIBTPeerConnectionPacket::TYPE_UNKNOWN;
  bool mWaitingForInput = false;
  bool mReceivePaused = false;
  PRUint32 mHeaderRead = 0;
  PRUint8 mHeader[5] = {};
  PRUint32 mBytesToReceive = 0;

  std::deque<Queued> mSendQueue;  // oldest first
  nsRefPtr<ovBTPeerConnectionPacket> mSendPacket;
  nsCOMPtr<nsIInputStream> mSendSource;
  PRUint32 mHeaderBytesToSend = 0;
  bool mWaitingForOutput = false;

  nsCOMPtr<nsISupports> mTransport;
  nsCOMPtr<nsIAsyncOutputStream> mOutput;
  nsCOMPtr<nsIAsyncInputStream> mInput;
  nsCOMPtr<nsIEventTarget> mEventTarget;
  nsCOMPtr<ovBTPeerWireHost> mHost;
  nsCString mPeerID;
  nsCString mPeerName;
  nsCString mTag;
  nsCOMPtr<ovIBTBitmap> mPeerBitmap;
  PRUint32 mBitfieldBytes = 0;
  nsRefPtr<ovBTStatistics> mUploadStats;
  nsRefPtr<ovBTStatistics> mDownloadStats;
  nsCOMPtr<ovIUploadMonitor> mUploadMonitor;

  PRUint32 mPayloadSent = 0;
  PRUint32 mBytesSent = 0;
  PRUint32 mPayloadReceived = 0;
  PRUint32 mBytesReceived = 0;
  PRUint64 mPacketsReceived = 0;
  PRUint64 mPacketsSent = 0;
  PRInt64 mTorrentSize = 0;
  PRUint32 mMaxRequests = 3;
  PRUint32 mRequestsCount = 0;
  bool mClosed = false;
  nsresult mCloseReason = NS_OK;
  PRTime mLastPieceTime;
  PRTime mLastPacketTime;
  PRTime mLastOutputTime;
};

#endif  // OV_BITTORRENT_SRC_OVBTPEERCONNECTION_H_
