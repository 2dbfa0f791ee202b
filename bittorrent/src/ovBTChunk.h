// One chunk (piece) that the torrent context downloads or checks.
//
// A downloading chunk splits the free bytes of the chunk into blocks of at
// most 16384 bytes (each run of free bytes from its own start), hooks them
// in the write map, hands them to peers (the same block to up to a given
// number of peers), writes delivered blocks, forgets assignments older
// than 60 s, and after the last block reads the chunk back and has it
// SHA-1 checked on "ovelandi.background"; the result, reported on the
// owner's event queue, validates the whole chunk or frees it.
//
// The chunk records which peer delivered each block; a failed check tells
// the owner (OnChunkFailedBy) so it can refuse peers that send bad data.
// A check that cannot start or cannot be recorded frees the chunk, is
// logged and is reported as event 1, so the chunk never waits for a check
// that will not come.
//
// Threads: every call is made on the owner's thread, which serialises
// them (no lock here); the check runs on the background thread with its
// own copy of the data. OnChunkEvent may be reported from inside SetData
// (a check that cannot start): the owner holds its own reference to the
// chunk across its calls. The chunk keeps the owner alive (owning
// reference) until the chunk is destroyed.
#ifndef OV_BITTORRENT_SRC_OVBTCHUNK_H_
#define OV_BITTORRENT_SRC_OVBTCHUNK_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsString.h"
#include "ovIBTBinaryData.h"
#include "ovIBTChunkChecker.h"
#include "ovIDataValidity.h"
#include "prtime.h"

// One block of a chunk: index, offset inside the chunk, length.
struct ovBTBlock {
  PRUint32 mIndex = 0;
  PRUint32 mOffset = 0;
  PRUint32 mLength = 0;
  bool operator==(const ovBTBlock& aOther) const {
    return mIndex == aOther.mIndex && mOffset == aOther.mOffset && mLength == aOther.mLength;
  }
};

// What the chunk needs of the torrent context: its storage (the write
// map and seekable streams over the torrent's data), the torrent's piece
// length and hashes, its event queue, and the reports. Reference counted;
// called on the owner's thread only.
class ovBTChunkOwner {
 public:
  // Request events: 0 given, 1 expired or dropped with the chunk, 2 the
  // peer went away, 3 delivered by it, 4 delivered by another, 5 delivered
  // without being given to it.
  enum : PRUint32 {
    EVENT_GIVEN = 0,
    EVENT_EXPIRED = 1,
    EVENT_PEER_GONE = 2,
    EVENT_DELIVERED = 3,
    EVENT_DELIVERED_BY_OTHER = 4,
    EVENT_DELIVERED_UNASKED = 5,
  };
  // Chunk events: 0 validated, 1 failed (or could not be checked) and free.
  enum : PRUint32 { CHUNK_VALIDATED = 0, CHUNK_FREED = 1 };

  NS_IMETHOD_(nsrefcnt) AddRef() = 0;
  NS_IMETHOD_(nsrefcnt) Release() = 0;

  virtual nsresult GetWriteMap(ovIDataValidity** aMap) = 0;
  virtual nsresult GetInputStream(nsIInputStream** aStream) = 0;
  virtual nsresult GetOutputStream(nsIOutputStream** aStream) = 0;
  virtual nsresult PlanFlush() = 0;
  virtual nsresult GetPieceLength(PRUint32* aLength) = 0;
  virtual nsresult GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aHash) = 0;
  virtual nsresult GetEventQueue(nsIEventQueue** aQueue) = 0;
  // What the context's log lines print after "(TC ".
  virtual const void* LogIdentity() = 0;

  // aBlock is null where the event passes none.
  virtual nsresult OnRequestEvent(const nsACString& aPeerID, PRUint32 aEvent, const ovBTBlock* aBlock) = 0;
  virtual nsresult OnChunkEvent(PRUint32 aIndex, PRUint32 aEvent) = 0;
  // Before OnChunkEvent 1 of a downloaded chunk whose hash did not match:
  // the peer that delivered each block, in block order.
  virtual void OnChunkFailedBy(PRUint32 aIndex, const std::vector<std::string>& aDeliverers) = 0;

 protected:
  virtual ~ovBTChunkOwner() = default;
};

class ovBTChunk final : public ovIBTChunkCheckerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnChunkChecked(PRUint32 aIndex, nsresult aStatus, PRBool aMatches) override;

  static constexpr PRUint32 kBlockSize = 16384;
  static constexpr PRTime kRequestLifetime = 60 * PRTime(PR_USEC_PER_SEC);
  // GetStatus answers.
  enum : PRUint32 { STATUS_DOWNLOADING = 0, STATUS_WAITING_FOR_CHECK = 1, STATUS_VALIDATED = 2 };

  ovBTChunk() = default;

  nsresult GetLabel(nsACString& aLabel);
  nsresult SetLabel(const nsACString& aLabel);
  // NS_ERROR_NOT_AVAILABLE (unlogged): nothing to download in the chunk.
  nsresult Init(PRUint32 aIndex, bool aDoOnlyCheck, ovBTChunkOwner* aOwner);
  nsresult GetStatus(PRUint32* aStatus);
  // OV_ERROR_BT_INVALID_PIECE (unlogged): no such block outstanding.
  // NS_ERROR_NOT_AVAILABLE: aInput ended before the block's length.
  // A storage failure (disk full) is passed up as it came; the block stays
  // outstanding.
  nsresult SetData(const nsACString& aPeerID, const ovBTBlock& aBlock, nsIInputStream* aInput);
  // NS_ERROR_NOT_AVAILABLE (unlogged): no block for this peer.
  nsresult GetRequest(const nsACString& aPeerID, PRUint32 aMaxRequesters, ovBTBlock* aBlock);
  nsresult ExpireRequests();
  nsresult RemovePeer(const nsACString& aPeerID);

  // Outstanding blocks, in order (for the owner's log and tests).
  std::vector<ovBTBlock> OutstandingBlocks() const;

 private:
  struct Requester {
    PRTime mAssigned;
    std::string mPeerID;
  };
  struct Request {
    ovBTBlock mBlock;
    std::vector<Requester> mRequesters;
  };
  struct Delivery {
    PRUint32 mOffset;
    std::string mPeerID;
  };

  ~ovBTChunk();
  nsresult CreateRequests();
  nsresult StartCheck();
  // A check that cannot start or be recorded: the chunk's bytes go free.
  void FreeAfterFailedCheck(const char* aWhy, nsresult aStatus);
  nsresult HoldMap(nsCOMPtr<ovIDataValidity>& aMap, nsCOMPtr<nsISupports>& aLock);
  PRUint32 ChunkLength() const;

  bool mInitialized = false;
  bool mDoOnlyCheck = false;
  bool mReported = false;
  PRUint32 mIndex = 0;
  PRUint32 mChunkSize = 0;
  PRUint64 mTotalLength = 0;
  nsRefPtr<ovBTChunkOwner> mOwner;
  nsCOMPtr<ovIDataValidity> mMap;
  nsCOMPtr<nsIOutputStream> mWriteStream;
  nsCOMPtr<ovIBTBinaryData> mExpectedHash;
  std::vector<Request> mRequests;
  std::vector<Delivery> mDeliveries;
  nsCString mLabel;
};

#endif  // OV_BITTORRENT_SRC_OVBTCHUNK_H_
