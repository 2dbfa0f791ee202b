// The state of every byte of one file of known length,
// `@ovelandi/file/data-validity;1`: a run-length map of byte ranges that
// are missing, reserved by a running transfer, written but unconfirmed, or
// present and confirmed, saved beside a partial download as its map file.
//
// Any thread may call any operation. Each operation that reads or changes
// the map is atomic on its own; the piece operations and ReleaseHooks are
// made of several and are not. A client that must find a free range and
// hook it as one step holds the data lock meanwhile (GetLockWrapper); the
// map's own operations never take that lock. Its listeners are told while
// that client still holds it: a listener that takes a lock of its own must
// never wait for the data lock while it holds that lock.
//
// A new map is not initialised: every query answers NS_ERROR_NOT_INITIALIZED
// until Init, Reset or a load. Offsets and lengths are in bytes; piece
// operations address piece length × piece index + offset.
//
// SetState changes a range that lies wholly inside the file, or nothing:
// a range reaching past the end, or starting at or past it, is
// NS_ERROR_INVALID_ARG and changes nothing; a length of 0 changes nothing
// and tells nobody. Every other success is told to every listener, after
// the map's locks are released, also when no run changed; listeners may
// call back into the map. STATE_MIXED and STATE_END are no data states.
//
// GetRanges / GetPieceRanges allocate the two arrays with nsMemory::Alloc
// (the caller frees both with nsMemory::Free); a length of 0 answers a
// count of 0 and no arrays. A span running past the end reports its part
// inside the file; one starting at the end is NS_ERROR_INVALID_ARG.
//
// The map file (LoadFromFile) is an XML document "FileValidity" in
// "urn:Ovelandi:LocalCache.ValidityMap" whose "Map" lists the runs as
// "offset:state" joined by "," (transient states written as STATE_FREE,
// equal neighbours then merged), ending with "length:999". Flush saves it
// when the map changed since the last successful save, replacing the file
// atomically; a failed save keeps the map changed, so the next Flush tries
// again. A map file that cannot be read as a valid map (first offset 0,
// offsets increasing, the end marker last, data states 1, 3, 4 only) is
// moved aside to "<map file>.corrupt", logged, and answered with
// NS_ERROR_FILE_CORRUPTED once; the map stays not initialised.
//
// The object answers this interface under a second identity too
// (OV_IDATAVALIDITY_ALT_IID), with the same operations.
#ifndef OV_INCLUDE_OVIDATAVALIDITY_H_
#define OV_INCLUDE_OVIDATAVALIDITY_H_

#include "nsISupports.h"
#include "nsMemory.h"

class nsILocalFile;
class ovIDataValidityListener;
class ovIXmlDocument;

#define OV_DATAVALIDITY_CONTRACTID "@ovelandi/file/data-validity;1"
#define OV_DATAVALIDITY_CID \
  { 0x0f65a1f8, 0x5f7b, 0x4e2f, { 0xb8, 0xfe, 0x67, 0x4d, 0xc1, 0x70, 0xd0, 0x0b } }

#define OV_IDATAVALIDITY_IID \
  { 0xb1f77e0a, 0x8b74, 0x44b6, { 0x83, 0xc2, 0x40, 0xbb, 0x76, 0x4b, 0x13, 0xc5 } }
#define OV_IDATAVALIDITY_ALT_IID \
  { 0x179d8e61, 0x36b5, 0x42df, { 0xab, 0x04, 0x65, 0xd0, 0x57, 0x5b, 0xd1, 0xd6 } }

#define OV_DATAVALIDITY_MAP_NAMESPACE "urn:Ovelandi:LocalCache.ValidityMap"
#define OV_DATAVALIDITY_MAP_ELEMENT "FileValidity"

class ovIDataValidity : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDATAVALIDITY_IID)

  enum : PRUint32 {
    STATE_FREE = 1,        // to be fetched
    STATE_HOOKED = 2,      // reserved by a running transfer
    STATE_DOWNLOADED = 3,  // written, piece hash not checked yet
    STATE_VALIDATED = 4,   // present and confirmed
    STATE_WRITTEN = 5,     // written by a transfer whose chunk is not finished
    STATE_MIXED = 100,     // GetState only: not all bytes in one state
    STATE_END = 999,       // the end marker
  };

  // The state of all bytes, or STATE_MIXED.
  NS_IMETHOD GetState(PRUint32* aState) = 0;
  // Bytes in aState.
  NS_IMETHOD GetStateLength(PRUint32 aState, PRUint64* aLength) = 0;
  NS_IMETHOD GetLength(PRUint64* aLength) = 0;
  // A piece's state: STATE_HOOKED if any part is hooked, else FREE, else
  // WRITTEN, else DOWNLOADED if any part is; VALIDATED when all of it is.
  NS_IMETHOD GetPieceState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32* aState) = 0;
  // GetRanges over one piece, offsets relative to the piece's start.
  NS_IMETHOD GetPieceRanges(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32 aState, PRUint64** aOffsets,
                            PRUint64** aLengths, PRUint32* aCount) = 0;
  NS_IMETHOD GetRanges(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState, PRUint64** aOffsets, PRUint64** aLengths,
                       PRUint32* aCount) = 0;
  // A map that is not initialised becomes aLength bytes in aState
  // (NS_ERROR_ALREADY_INITIALIZED otherwise; NS_ERROR_INVALID_ARG for a
  // length of 0 or no data state). Tells nobody, marks nothing changed.
  NS_IMETHOD Init(PRUint64 aLength, PRUint32 aState) = 0;
  // Makes aFile the map file and, when the map is not initialised, loads
  // it (NS_ERROR_FILE_NOT_FOUND when missing or empty). A null file
  // forgets the map file and deletes it from disk.
  NS_IMETHOD LoadFromFile(nsILocalFile* aFile) = 0;
  NS_IMETHOD SaveToDocument(ovIXmlDocument* aDocument) = 0;
  // Only on a map that is not initialised; NS_ERROR_FILE_CORRUPTED for a
  // "Map" that is no valid map (the map stays as it was).
  NS_IMETHOD LoadFromDocument(ovIXmlDocument* aDocument) = 0;
  NS_IMETHOD AddListener(ovIDataValidityListener* aListener) = 0;
  NS_IMETHOD RemoveListener(ovIDataValidityListener* aListener) = 0;
  // A window on aLength bytes from aOffset, with offsets of its own.
  NS_IMETHOD CreateSubValidity(PRUint64 aOffset, PRUint64 aLength, ovIDataValidity** aResult) = 0;
  // The data lock, held until the last reference to the wrapper goes. Not
  // re-entrant.
  NS_IMETHOD GetLockWrapper(nsISupports** aResult) = 0;
  // Re-initialises at any time; tells nobody.
  NS_IMETHOD Reset(PRUint64 aLength, PRUint32 aState) = 0;
  NS_IMETHOD SetPieceState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32 aState) = 0;
  NS_IMETHOD SetState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint64 aOffset, PRUint64 aLength,
                      PRUint32 aState) = 0;
  NS_IMETHOD Flush() = 0;
  // Hooked, then written parts of the span become free; offset 0 with a
  // length of all ones is the whole file.
  NS_IMETHOD ReleaseHooks(PRUint64 aOffset, PRUint64 aLength) = 0;
};

#define OV_DECL_OVIDATAVALIDITY                                                                            \
  NS_IMETHOD GetState(PRUint32* aState) override;                                                          \
  NS_IMETHOD GetStateLength(PRUint32 aState, PRUint64* aLength) override;                                  \
  NS_IMETHOD GetLength(PRUint64* aLength) override;                                                        \
  NS_IMETHOD GetPieceState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32* aState) override;        \
  NS_IMETHOD GetPieceRanges(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32 aState, PRUint64** aOffsets, \
                            PRUint64** aLengths, PRUint32* aCount) override;                               \
  NS_IMETHOD GetRanges(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState, PRUint64** aOffsets,           \
                       PRUint64** aLengths, PRUint32* aCount) override;                                    \
  NS_IMETHOD Init(PRUint64 aLength, PRUint32 aState) override;                                             \
  NS_IMETHOD LoadFromFile(nsILocalFile* aFile) override;                                                   \
  NS_IMETHOD SaveToDocument(ovIXmlDocument* aDocument) override;                                           \
  NS_IMETHOD LoadFromDocument(ovIXmlDocument* aDocument) override;                                         \
  NS_IMETHOD AddListener(ovIDataValidityListener* aListener) override;                                     \
  NS_IMETHOD RemoveListener(ovIDataValidityListener* aListener) override;                                  \
  NS_IMETHOD CreateSubValidity(PRUint64 aOffset, PRUint64 aLength, ovIDataValidity** aResult) override;    \
  NS_IMETHOD GetLockWrapper(nsISupports** aResult) override;                                               \
  NS_IMETHOD Reset(PRUint64 aLength, PRUint32 aState) override;                                            \
  NS_IMETHOD SetPieceState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32 aState) override;         \
  NS_IMETHOD SetState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint64 aOffset, PRUint64 aLength,     \
                      PRUint32 aState) override;                                                           \
  NS_IMETHOD Flush() override;                                                                             \
  NS_IMETHOD ReleaseHooks(PRUint64 aOffset, PRUint64 aLength) override;

// Owns the two arrays a GetRanges / GetPieceRanges call fills.
struct ovValidityRanges {
  PRUint64* mOffsets = nullptr;
  PRUint64* mLengths = nullptr;
  PRUint32 mCount = 0;
  ovValidityRanges() = default;
  ovValidityRanges(const ovValidityRanges&) = delete;
  ovValidityRanges& operator=(const ovValidityRanges&) = delete;
  ~ovValidityRanges() {
    if (mOffsets) nsMemory::Free(mOffsets);
    if (mLengths) nsMemory::Free(mLengths);
  }
};

#endif  // OV_INCLUDE_OVIDATAVALIDITY_H_
