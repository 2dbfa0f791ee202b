// The data side of a torrent context: the region of interest counted per
// chunk, the have / free / orphan / region bitmaps kept from the storage's
// validity map, the choice of the next block a peer is asked for, the
// chunks in download with their request counts and maintenance, orphan
// checks one at a time, and block data in and out.
//
// The next block for a peer: blocks of chunks in download first (in
// chunk order, each block to one peer while free chunks remain in the
// region, up to three peers once none is left), then a new chunk, the
// rarest free chunk of the region that the peer has.
//
// A block the storage refuses (disk full) ends the download: no block is
// asked for any more and the host is told once (OnDownloadFailed), so the
// context reports DOWNLOAD_IDLE with that error.
//
// A peer's blocks are served only for an index below the chunk count, a
// chunk we have (validated), a length above 0 and an end inside the chunk.
//
// Threads: the context's event queue thread only; the context hands
// validity changes made elsewhere over to its queue. No lock.
#ifndef OV_BITTORRENT_SRC_OVBTPIECESELECTOR_H_
#define OV_BITTORRENT_SRC_OVBTPIECESELECTOR_H_

#include <map>
#include <string>
#include <vector>

#include "bittorrent/src/ovBTBadPeerJudge.h"
#include "bittorrent/src/ovBTChunk.h"
#include "nsCOMPtr.h"
#include "ovIBTBitmap.h"
#include "ovIBTIntMap.h"
#include "ovIBTSupermap.h"

// What the selector needs of the context: the storage streams and the
// piece hashes, and the connections (by peer id, in connection order).
class ovBTSelectorHost {
 public:
  virtual ~ovBTSelectorHost() = default;
  virtual nsresult GetInputStream(nsIInputStream** aStream) = 0;
  virtual nsresult GetOutputStream(nsIOutputStream** aStream) = 0;
  virtual nsresult PlanFlush() = 0;
  virtual nsresult GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aHash) = 0;
  virtual nsresult GetEventQueue(nsIEventQueue** aQueue) = 0;

  virtual std::vector<std::string> ConnectedPeers() = 0;
  // NS_ERROR_NOT_AVAILABLE: no connection for the peer.
  virtual nsresult GetPeerBitmap(const std::string& aPeerID, ovIBTBitmap** aBitmap) = 0;
  // The peer does not choke us and we are interested in it.
  virtual bool CanDownloadFrom(const std::string& aPeerID) = 0;
  virtual nsresult GetRequestsCount(const std::string& aPeerID, PRUint32* aCount) = 0;
  virtual nsresult SetRequestsCount(const std::string& aPeerID, PRUint32 aCount) = 0;
  virtual nsresult SendCancel(const std::string& aPeerID, const ovBTBlock& aBlock) = 0;
  // A peer refused for sending bad data: close it, refuse it again.
  virtual void RefusePeer(const std::string& aPeerID) = 0;
  // The storage refused a block: the download ends with aError.
  virtual void OnDownloadFailed(nsresult aError) = 0;
};

class ovBTPieceSelector final : public ovBTChunkOwner {
 public:
  NS_IMETHOD_(nsrefcnt) AddRef() override;
  NS_IMETHOD_(nsrefcnt) Release() override;

  // aMap is the storage's write map; aSupermap counts the connected peers'
  // bitmaps. The host outlives the selector (the context owns both).
  static nsresult Create(ovBTSelectorHost* aHost, ovIDataValidity* aMap, PRUint32 aPieceLength,
                         ovIBTSupermap* aSupermap, ovBTPieceSelector** aResult);

  // Chunks i with first = offset / S to the chunk holding the last byte.
  nsresult AddRegionOfInterest(PRUint64 aOffset, PRUint64 aLength);
  nsresult RemoveRegionOfInterest(PRUint64 aOffset, PRUint64 aLength);
  // Re-reads the chunks of the range from the map, then picks an orphan
  // to check when none is being checked.
  nsresult OnValidityChanged(PRUint64 aOffset, PRUint64 aLength);

  // NS_ERROR_NOT_AVAILABLE (unlogged): nothing to ask this peer for now.
  nsresult GetNextDataRequest(const std::string& aPeerID, ovBTBlock* aBlock);
  // OV_ERROR_BT_INVALID_PIECE: no chunk in download takes the block.
  // A storage failure ends the download and is returned.
  nsresult SetData(const std::string& aPeerID, const ovBTBlock& aBlock, nsIInputStream* aInput);
  // NS_ERROR_NOT_AVAILABLE: a request we do not serve (see above).
  nsresult GetData(nsIOutputStream* aOutput, const ovBTBlock& aBlock);
  // The peer choked us or went away: its blocks go to other peers now.
  void OnPeerStopped(const std::string& aPeerID);
  nsresult ChunkMaintenance();
  // Closing: drops every chunk (their outstanding blocks go free) and the
  // orphan check; the chunks' references to the selector go with them.
  void Close();

  PRUint32 ChunksInDownload() const { return PRUint32(mChunks.size()); }
  std::vector<PRUint32> ChunkNumbers() const;
  ovBTChunk* ChunkAt(PRUint32 aIndex) const;
  bool Has(PRUint32 aIndex) const;
  // A copy of the have bitmap: our bitfield, a connection's peer bitmap size.
  nsresult CloneHaveBitmap(ovIBTBitmap** aBitmap) const { return mHaveBitmap->Clone(aBitmap); }
  nsresult CloneRegionBitmap(ovIBTBitmap** aBitmap) const { return mRegionBitmap->Clone(aBitmap); }
  bool InRegion(PRUint32 aIndex) const;
  PRInt64 OrphanBeingChecked() const { return mOrphanBeingChecked; }
  nsresult DownloadError() const { return mDownloadError; }

  // ovBTChunkOwner
  nsresult GetWriteMap(ovIDataValidity** aMap) override;
  nsresult GetInputStream(nsIInputStream** aStream) override;
  nsresult GetOutputStream(nsIOutputStream** aStream) override;
  nsresult PlanFlush() override;
  nsresult GetPieceLength(PRUint32* aLength) override;
  nsresult GetPieceHash(PRUint32 aIndex, ovIBTBinaryData** aHash) override;
  nsresult GetEventQueue(nsIEventQueue** aQueue) override;
  const void* LogIdentity() override { return this; }
  nsresult OnRequestEvent(const nsACString& aPeerID, PRUint32 aEvent, const ovBTBlock* aBlock) override;
  nsresult OnChunkEvent(PRUint32 aIndex, PRUint32 aEvent) override;
  void OnChunkFailedBy(PRUint32 aIndex, const std::vector<std::string>& aDeliverers) override;

  ovBTBadPeerJudge& Judge() { return mJudge; }

 private:
  ovBTPieceSelector(ovBTSelectorHost* aHost, ovIDataValidity* aMap, PRUint32 aPieceLength, ovIBTSupermap* aSupermap)
      : mHost(aHost), mMap(aMap), mPieceLength(aPieceLength), mSupermap(aSupermap) {}
  ~ovBTPieceSelector() override = default;
  nsresult Init();
  bool ChunkRange(PRUint64 aOffset, PRUint64 aLength, PRUint32* aFirst, PRUint32* aLast) const;
  nsresult RebuildRegion();
  void StartOrphanCheck();
  PRUint32 ChunkLength(PRUint32 aIndex) const;

  nsrefcnt mRefs = 0;
  ovBTSelectorHost* mHost;
  nsCOMPtr<ovIDataValidity> mMap;
  PRUint32 mPieceLength;
  PRUint64 mTotal = 0;
  PRUint32 mChunkCount = 0;
  nsCOMPtr<ovIBTSupermap> mSupermap;
  nsCOMPtr<ovIBTBitmap> mHaveBitmap;
  nsCOMPtr<ovIBTBitmap> mFreeBitmap;
  nsCOMPtr<ovIBTBitmap> mOrphanBitmap;
  nsCOMPtr<ovIBTBitmap> mRegionBitmap;
  nsCOMPtr<ovIBTIntMap> mChunkRefMap;
  std::map<PRUint32, nsRefPtr<ovBTChunk>> mChunks;
  nsRefPtr<ovBTChunk> mOrphanChunk;
  PRInt64 mOrphanBeingChecked = -1;
  nsresult mDownloadError = NS_OK;
  ovBTBadPeerJudge mJudge;
};

#endif  // OV_BITTORRENT_SRC_OVBTPIECESELECTOR_H_
