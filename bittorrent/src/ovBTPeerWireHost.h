// What a peer wire connection asks of its torrent: the calls of the torrent
// context, of its data request service and of its peer management that the
// connection makes. The torrent context's swarm implements it; tests and
// fuzzers give doubles.
//
// Every call is made on the connection's thread (the network context's
// event queue), which is the torrent context's thread too. Peer ids are the
// 40 upper-case hexadecimal characters of the remote peer id.
#ifndef OV_BITTORRENT_SRC_OVBTPEERWIREHOST_H_
#define OV_BITTORRENT_SRC_OVBTPEERWIREHOST_H_

#include "nsISupports.h"
#include "nsString.h"

class nsIInputStream;
class nsIOutputStream;
class ovIBencodedDictionary;
class ovIBTBitmap;
class ovIBTDataRequest;
class ovIUploadMonitor;

#define OV_BTPEERWIREHOST_IID \
  { 0x2d6b9e14, 0x73a0, 0x4c55, { 0xb8, 0x0e, 0x51, 0x9f, 0x4a, 0x22, 0xc7, 0x03 } }

class ovBTPeerWireHost : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_BTPEERWIREHOST_IID)

  // True stops new block requests.
  NS_IMETHOD GetIsSuspended(PRBool* aIsSuspended) = 0;
  // A monitor of our upload to the peer and the torrent's total size;
  // NS_ERROR_NOT_AVAILABLE when the torrent has no shared resource (no
  // report is made then).
  NS_IMETHOD CreateUploadMonitor(const nsACString& aPeerName, ovIUploadMonitor** aMonitor,
                                 PRInt64* aTorrentSize) = 0;
  NS_IMETHOD OnProductPacket(const nsACString& aPeerID, ovIBencodedDictionary* aPacket) = 0;

  // A copy of the torrent's piece bitmap; OV_ERROR_BT_CLOSING while closing.
  NS_IMETHOD CloneBitmap(ovIBTBitmap** aBitmap) = 0;
  // The next block to ask the peer for; NS_ERROR_NOT_AVAILABLE when there
  // is none, OV_ERROR_BT_CLOSING while closing.
  NS_IMETHOD GetNextDataRequest(const nsACString& aPeerID, ovIBTDataRequest** aRequest) = 0;
  // aData is positioned at the block's first byte and holds exactly its
  // length. OV_ERROR_BT_INVALID_PIECE: a block the torrent cannot take.
  NS_IMETHOD SetData(const nsACString& aPeerID, nsIInputStream* aData, ovIBTDataRequest* aRequest) = 0;
  // Writes exactly the request's length of block data into aSink, or fails.
  NS_IMETHOD GetData(nsIOutputStream* aSink, ovIBTDataRequest* aRequest) = 0;
  // The peer's pieces changed: our interest in it is looked at again.
  NS_IMETHOD ReinvestigatePeer(const nsACString& aPeerID) = 0;
  // The peer choked us: the blocks it was asked for go back to the others
  // at once and its outstanding-request count is 0 again.
  NS_IMETHOD PeerChoked(const nsACString& aPeerID) = 0;

  // Called exactly once per connection, when it has ended: 1 closed by us,
  // 3 closed by the peer, otherwise the failure that ended it.
  NS_IMETHOD PeerDisconnected(const nsACString& aPeerID, nsresult aReason) = 0;
};

#endif  // OV_BITTORRENT_SRC_OVBTPEERWIREHOST_H_
