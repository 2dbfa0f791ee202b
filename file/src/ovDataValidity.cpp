/*
 * Keeps the state of every byte of a file as a sorted list of runs, where each run reaches to the
 * offset of the next and a last end marker holds the file's length. Init, Reset or a load must
 * fill the map before it answers queries; SetState then rewrites runs under mMapLock, keeps equal
 * neighbours merged, and tells the listeners once the lock is released. Flush turns the runs into
 * text, syncs the data and saves the text as an XML file, which LoadFromFile reads back. Where
 * mSaveLock and mMapLock are both needed, mSaveLock is taken first.
 */
#include "ovDataValidity.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "core/src/ovStreamUtils.h"
#include "nsAtomicFile.h"
#include "nsComponentManagerUtils.h"
#include "nsIFileInputStream.h"
#include "nsMemory.h"
#include "ovDataSubValidity.h"
#include "ovIAutoLockWrapper.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIStringOutputStream.h"
#include "ovIXmlDocument.h"
#include "ovLog.h"

#define OV_LOG_MODULE "datavalidity"

namespace {

// Far above any real map (a run costs about twenty bytes of text).
constexpr size_t kMaxMapFileBytes = 64u << 20;

// STATE_MIXED is only an answer of GetState and STATE_END only marks the end of the list, so
// neither may be given to a range of bytes.
bool IsDataState(PRUint32 aState) {
  return aState != ovIDataValidity::STATE_MIXED && aState != ovIDataValidity::STATE_END;
}

// What a state is written as: transient states belong to a transfer that
// runs now and are free for whoever reads the file later.
PRUint32 WrittenState(PRUint32 aState) {
  return aState == ovIDataValidity::STATE_HOOKED || aState == ovIDataValidity::STATE_WRITTEN
             ? PRUint32(ovIDataValidity::STATE_FREE)
             : aState;
}

// Setting a range hooked or written does not by itself make the map due for a save, since the file
// would show that range as free.
bool MarksChanged(PRUint32 aState) {
  return aState != ovIDataValidity::STATE_HOOKED && aState != ovIDataValidity::STATE_WRITTEN;
}

// The caller owns both arrays, which come from nsMemory. On failure both pointers are null and
// aCount is left as it was.
nsresult HandOutArrays(const std::vector<PRUint64>& aOffsets, const std::vector<PRUint64>& aLengths,
                       PRUint64** aOffsetsOut, PRUint64** aLengthsOut, PRUint32* aCount) {
  // Room for at least one element, so an empty result still gives two non-null arrays with a count
  // of 0, and a null pointer here can only mean a failed allocation.
  size_t bytes = std::max<size_t>(1, aOffsets.size()) * sizeof(PRUint64);
  *aOffsetsOut = static_cast<PRUint64*>(nsMemory::Alloc(bytes));
  *aLengthsOut = static_cast<PRUint64*>(nsMemory::Alloc(bytes));
  if (!*aOffsetsOut || !*aLengthsOut) {
    // One of the two allocations may have succeeded; both are given back so that the caller never
    // holds half a result.
    nsMemory::Free(*aOffsetsOut);
    nsMemory::Free(*aLengthsOut);
    *aOffsetsOut = *aLengthsOut = nullptr;
    NS_ENSURE_TRUE_LOGGED(false, "*aOffsets && *aLengths", NS_ERROR_OUT_OF_MEMORY);
  }
  std::copy(aOffsets.begin(), aOffsets.end(), *aOffsetsOut);
  std::copy(aLengths.begin(), aLengths.end(), *aLengthsOut);
  *aCount = PRUint32(aOffsets.size());
  return NS_OK;
}

// An empty string stands for a null file as well as for a path that cannot be had; callers test
// for empty and need no error code.
std::string NativePath(nsIFile* aFile) {
  nsCString path;
  if (!aFile || NS_FAILED(aFile->GetNativePath(path))) return std::string();
  return path.Storage();
}

void MoveMapFileAside(const std::string& aPath, const char* aReason) {
  if (aPath.empty()) return;
  const std::string aside = aPath + ".corrupt";
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Validity map file %s set aside as %s: %s", aPath.c_str(), aside.c_str(),
               aReason);
  // rename replaces an older copy set aside before.
  if (::rename(aPath.c_str(), aside.c_str()) != 0 && errno != ENOENT)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Could not move the validity map file aside (errno %d)", errno);
}

}  // namespace

// The second identity answers the same table.
NS_IMETHODIMP ovDataValidity::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  if (aIID.Equals(NS_GET_IID(ovIDataValidity)) || aIID.Equals(nsIID(OV_IDATAVALIDITY_ALT_IID)))
    return ns_impl::FinishQuery(static_cast<ovIDataValidity*>(this), aInstancePtr);
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}

// A lone end marker at offset 0 is the uninitialized map. InitLocked and LoadFromDocument accept
// only this form, and CheckInitialized refuses it.
ovDataValidity::ovDataValidity() : mDataLock(PR_NewLock()) {
  ovMutexLock lock(mMapLock);
  mMap.push_back({0, STATE_END});
}

ovDataValidity::~ovDataValidity() {
  if (mDataLock) PR_DestroyLock(mDataLock);
}

// Call with mMapLock held. No runs at all is an unexpected condition, one run is a map not yet
// initialized, and two or more make a usable map.
nsresult ovDataValidity::CheckInitialized() const {
  NS_ENSURE_TRUE_LOGGED(!mMap.empty(), "!(mMap.Count() == 0)", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mMap.size() != 1, "!(mMap.Count() == 1)", NS_ERROR_NOT_INITIALIZED);
  return NS_OK;
}

// Binary search for the run that holds aOffset; call with mMapLock held. With runs at 0 and 100
// and the end marker at 250, offset 100 gives index 1, while 250 or 300 gives index 2, the marker
// itself. Callers must therefore check for the marker before they read the next run. Only an empty
// list gives -1.
PRInt32 ovDataValidity::Locate(PRUint64 aOffset) const {
  if (mMap.empty()) return -1;
  size_t lo = 0, hi = mMap.size() - 1;
  while (lo != hi) {
    // mid is always below hi, so mid + 1 is a valid index.
    size_t mid = (lo + hi) / 2;
    if (mMap[mid].mOffset <= aOffset && aOffset < mMap[mid + 1].mOffset) return PRInt32(mid);
    if (aOffset < mMap[mid].mOffset) hi = mid;
    else lo = mid + 1;
  }
  return PRInt32(lo);
}

// Two entries are one run and the end marker, hence one state throughout. This relies on SetState
// merging equal neighbours: a leftover boundary between two free runs would turn the answer into
// STATE_MIXED.
NS_IMETHODIMP ovDataValidity::GetState(PRUint32* aState) {
  NS_ENSURE_ARG_POINTER(aState);
  ovMutexLock lock(mMapLock);
  nsresult rv = CheckInitialized();
  if (NS_FAILED(rv)) return rv;
  *aState = mMap.size() == 2 ? mMap[0].mState : PRUint32(STATE_MIXED);
  return NS_OK;
}

NS_IMETHODIMP ovDataValidity::GetStateLength(PRUint32 aState, PRUint64* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  ovMutexLock lock(mMapLock);
  nsresult rv = CheckInitialized();
  if (NS_FAILED(rv)) return rv;
  PRUint64 total = 0;
  // The loop stops before the end marker, which has no next run to measure against.
  for (size_t i = 0; i + 1 < mMap.size(); ++i)
    if (mMap[i].mState == aState) total += mMap[i + 1].mOffset - mMap[i].mOffset;
  *aLength = total;
  return NS_OK;
}

NS_IMETHODIMP ovDataValidity::GetLength(PRUint64* aLength) {
  NS_ENSURE_ARG_POINTER(aLength);
  ovMutexLock lock(mMapLock);
  nsresult rv = CheckInitialized();
  if (NS_FAILED(rv)) return rv;
  *aLength = mMap.back().mOffset;
  return NS_OK;
}

// Call with mMapLock held. Gives the parts of the span that are in aState, as offsets in the whole
// file. With runs free at 0, downloaded at 100, free at 200 and the end at 300, asking for free
// bytes from 50 for 200 gives 50 for 50 and 200 for 50. An offset at or past the end is an error,
// but a span without a match is a success with empty vectors.
nsresult ovDataValidity::GetRangesLocked(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState,
                                         std::vector<PRUint64>& aOffsets, std::vector<PRUint64>& aLengths) const {
  aOffsets.clear();
  aLengths.clear();
  nsresult rv = CheckInitialized();
  if (NS_FAILED(rv)) return rv;
  PRInt32 index = Locate(aOffset);
  NS_ENSURE_TRUE_LOGGED(index != -1, "!(index == -1)", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(size_t(index) + 1 < mMap.size(), "aOffset < length", NS_ERROR_INVALID_ARG);
  // A span running past the end (or past 2^64) is cut at the end.
  PRUint64 end = aLength > std::numeric_limits<PRUint64>::max() - aOffset ? std::numeric_limits<PRUint64>::max()
                                                                          : aOffset + aLength;
  for (size_t i = size_t(index); i + 1 < mMap.size() && mMap[i].mOffset < end; ++i) {
    if (mMap[i].mState != aState) continue;
    // The first and last run may stick out of the span, so both sides are cut to it.
    PRUint64 start = std::max(mMap[i].mOffset, aOffset);
    PRUint64 stop = std::min(mMap[i + 1].mOffset, end);
    aOffsets.push_back(start);
    aLengths.push_back(stop - start);
  }
  return NS_OK;
}

// Takes mMapLock for callers that need one query; GetPieceState holds the lock itself and uses
// GetRangesLocked directly.
nsresult ovDataValidity::GetRangesChecked(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState,
                                          std::vector<PRUint64>& aOffsets, std::vector<PRUint64>& aLengths) {
  ovMutexLock lock(mMapLock);
  return GetRangesLocked(aOffset, aLength, aState, aOffsets, aLengths);
}

NS_IMETHODIMP ovDataValidity::GetRanges(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState, PRUint64** aOffsets,
                                        PRUint64** aLengths, PRUint32* aCount) {
  NS_ENSURE_TRUE_LOGGED(aOffsets, "aOffsets", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aLengths, "aLengths", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aCount, "aCount", NS_ERROR_INVALID_ARG);
  *aOffsets = *aLengths = nullptr;
  *aCount = 0;
  // A length of 0 succeeds before the map is looked at, even when it is uninitialized, and leaves
  // both arrays null. A longer span without a match gives non-null arrays instead, so callers
  // should go by the count.
  if (aLength == 0) return NS_OK;
  std::vector<PRUint64> offsets, lengths;
  nsresult rv = GetRangesChecked(aOffset, aLength, aState, offsets, lengths);
  if (NS_FAILED(rv)) return rv;
  return HandOutArrays(offsets, lengths, aOffsets, aLengths, aCount);
}

NS_IMETHODIMP ovDataValidity::GetPieceRanges(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32 aState,
                                             PRUint64** aOffsets, PRUint64** aLengths, PRUint32* aCount) {
  NS_ENSURE_TRUE_LOGGED(aOffsets, "offsets", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aLengths, "lengths", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aCount, "count", NS_ERROR_INVALID_ARG);
  // Widening first keeps the product exact: two 32-bit factors always fit into 64 bits.
  PRUint64 start = PRUint64(aPieceLength) * aPieceIndex;
  nsresult rv = GetRanges(start, aPieceLength, aState, aOffsets, aLengths, aCount);
  if (NS_FAILED(rv)) return rv;
  // Offsets are handed out relative to the piece. With pieces of 100, a range at 230 in piece 2 is
  // reported at 30.
  for (PRUint32 i = 0; i < *aCount; ++i) (*aOffsets)[i] -= start;
  return NS_OK;
}

// The least finished state found anywhere in the piece decides, in the order hooked, free,
// written, downloaded. Validated is answered only when a single validated range covers the whole
// piece.
NS_IMETHODIMP ovDataValidity::GetPieceState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32* aState) {
  NS_ENSURE_ARG_POINTER(aState);
  NS_ENSURE_TRUE_LOGGED(aPieceLength > 0, "aPieceLength > 0", NS_ERROR_INVALID_ARG);
  PRUint64 start = PRUint64(aPieceLength) * aPieceIndex;
  // One snapshot for all the questions, so the answer is of one moment.
  std::vector<PRUint64> offsets[5], lengths[5];
  PRUint64 length = 0;
  {
    ovMutexLock lock(mMapLock);
    // The order of this list fixes the meaning of the indexes 0 to 4 used below; change both
    // together.
    const PRUint32 states[] = {STATE_HOOKED, STATE_FREE, STATE_WRITTEN, STATE_DOWNLOADED, STATE_VALIDATED};
    for (int i = 0; i < 5; ++i) {
      nsresult rv = GetRangesLocked(start, aPieceLength, states[i], offsets[i], lengths[i]);
      if (NS_FAILED(rv)) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "GetPieceState: GetPieceRanges failed (0x%08x)", rv);
        return rv;
      }
    }
    // The last piece may be short: in a file of 250 with pieces of 100, piece 2 starts at 200 and
    // has length 50. The subtraction cannot wrap, because GetRangesLocked has already refused a
    // start at or past the end.
    length = std::min<PRUint64>(aPieceLength, mMap.back().mOffset - start);
  }
  if (!offsets[0].empty()) *aState = STATE_HOOKED;
  else if (!offsets[1].empty()) *aState = STATE_FREE;
  else if (!offsets[2].empty()) *aState = STATE_WRITTEN;
  else if (!offsets[3].empty()) *aState = STATE_DOWNLOADED;
  else if (offsets[4].size() == 1 && lengths[4][0] == length) *aState = STATE_VALIDATED;
  else *aState = STATE_DOWNLOADED;
  return NS_OK;
}

// Call with mMapLock held, on a map that is still the lone end marker.
nsresult ovDataValidity::InitLocked(PRUint64 aLength, PRUint32 aState) {
  NS_ENSURE_TRUE_LOGGED(mMap.size() == 1, "mMap.Count() == 1", NS_ERROR_ALREADY_INITIALIZED);
  // A map of no bytes would have two runs at one offset.
  NS_ENSURE_TRUE_LOGGED(aLength > 0, "aLength > 0", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(IsDataState(aState), "a data state", NS_ERROR_INVALID_ARG);
  mMap.assign({{0, aState}, {aLength, STATE_END}});
  return NS_OK;
}

NS_IMETHODIMP ovDataValidity::Init(PRUint64 aLength, PRUint32 aState) {
  ovMutexLock lock(mMapLock);
  return InitLocked(aLength, aState);
}

NS_IMETHODIMP ovDataValidity::Reset(PRUint64 aLength, PRUint32 aState) {
  // The arguments are checked before the old map is dropped, so a refused call leaves it intact.
  NS_ENSURE_TRUE_LOGGED(aLength > 0, "aLength > 0", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(IsDataState(aState), "a data state", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mMapLock);
  // Back to the uninitialized form that InitLocked demands. Both steps run under one lock, so no
  // other thread sees the map without its runs.
  mMap.assign({{0, STATE_END}});
  return InitLocked(aLength, aState);
}

// The range starts aOffset bytes into the given piece; with piece length and index 0, as
// ReleaseHooks passes them, aOffset counts from the start of the file. Do not call it with
// mMapLock held, as it takes that lock itself. Listeners are told even when the range was already
// in aState.
NS_IMETHODIMP ovDataValidity::SetState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint64 aOffset,
                                       PRUint64 aLength, PRUint32 aState) {
  NS_ENSURE_TRUE_LOGGED(IsDataState(aState), "a data state", NS_ERROR_INVALID_ARG);
  PRUint64 base = PRUint64(aPieceLength) * aPieceIndex;
  // Each sum is tested by subtraction before it is made, so a huge offset or length is refused
  // instead of wrapping round to a small range.
  NS_ENSURE_TRUE_LOGGED(aOffset <= std::numeric_limits<PRUint64>::max() - base, "no overflow", NS_ERROR_INVALID_ARG);
  const PRUint64 start = base + aOffset;
  NS_ENSURE_TRUE_LOGGED(aLength <= std::numeric_limits<PRUint64>::max() - start, "no overflow", NS_ERROR_INVALID_ARG);
  const PRUint64 end = start + aLength;
  {
    ovMutexLock lock(mMapLock);
    nsresult rv = CheckInitialized();
    if (NS_FAILED(rv)) return rv;
    // The whole range is checked before anything changes.
    NS_ENSURE_TRUE_LOGGED(start < mMap.back().mOffset, "start < length", NS_ERROR_INVALID_ARG);
    NS_ENSURE_TRUE_LOGGED(end <= mMap.back().mOffset, "end <= length", NS_ERROR_INVALID_ARG);
    // An empty range inside the map succeeds without a change and without a call to the listeners.
    if (aLength == 0) return NS_OK;

    // First make run i the one that holds start in the new state. Take free from 0 to 300 and hook
    // 100 to 200: start lies inside run 0, so a hooked run is inserted at 100 and i becomes 1.
    // Freeing the same range again finds a run that begins at start after a free one, so that run
    // is erased and its predecessor grows over it.
    size_t i = size_t(Locate(start));
    PRUint32 previous = mMap[i].mState;  // in force just before end, once the walk is done
    if (mMap[i].mState != aState) {
      if (mMap[i].mOffset == start) {
        if (i > 0 && mMap[i - 1].mState == aState) {
          mMap.erase(mMap.begin() + i);
          --i;
        } else {
          mMap[i].mState = aState;
        }
      } else {
        mMap.insert(mMap.begin() + i + 1, Run{start, aState});
        ++i;
      }
    }
    // Runs that begin inside the range are swallowed. The walk remembers the state of the last
    // one, which still holds for any bytes of it beyond end.
    size_t next = i + 1;
    while (mMap[next].mOffset < end) previous = mMap[next++].mState;  // stops at the end marker at the latest
    mMap.erase(mMap.begin() + i + 1, mMap.begin() + next);
    size_t after = i + 1;
    // Now close the range at end. In the example, hooking 100 to 200 leaves no boundary at 200, so
    // a free run is inserted there; freeing it again finds a free run at 200 and erases it, which
    // leaves one run from 0. The end marker is never erased here, since aState cannot be
    // STATE_END.
    if (mMap[after].mOffset == end) {
      if (mMap[after].mState == aState) mMap.erase(mMap.begin() + after);
    } else if (previous != aState) {
      mMap.insert(mMap.begin() + after, Run{end, previous});
    }
    // mChanges lets Flush notice a change made while it was writing, which mDirty alone could not
    // show.
    if (MarksChanged(aState)) {
      mDirty = true;
      ++mChanges;
    }
  }
  Notify(start, aLength, aState);
  return NS_OK;
}

// Works on a copy of the list, so listeners run without mListenerLock and may add or remove
// listeners themselves. The copied references keep each one alive for the round, and one removed
// meanwhile may still be called once. The offset passed on counts from the start of the file, not
// of a piece.
void ovDataValidity::Notify(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState) {
  std::vector<nsCOMPtr<ovIDataValidityListener>> listeners;
  {
    ovMutexLock lock(mListenerLock);
    listeners = mListeners;
  }
  for (const nsCOMPtr<ovIDataValidityListener>& listener : listeners)
    listener->OnValidityChanged(this, aOffset, aLength, aState);
}

NS_IMETHODIMP ovDataValidity::SetPieceState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32 aState) {
  NS_ENSURE_TRUE_LOGGED(aPieceLength > 0, "aPieceLength > 0", NS_ERROR_INVALID_ARG);
  PRUint64 fileLength = 0;
  nsresult rv = GetLength(&fileLength);
  if (NS_FAILED(rv)) return rv;
  PRUint64 start = PRUint64(aPieceLength) * aPieceIndex;
  PRUint64 length = aPieceLength;
  // Shortens the last piece: with a file of 250 and pieces of 100, piece 2 has 50 bytes left and
  // 250 % 100 = 50. A start at or past the end keeps the full length and is refused by SetState.
  if (start < fileLength && fileLength - start < length) length = fileLength % aPieceLength;
  return SetState(aPieceLength, aPieceIndex, 0, length, aState);
}

// Frees all hooked and written bytes of the span. Offset 0 with the largest 64-bit length stands
// for the whole map.
NS_IMETHODIMP ovDataValidity::ReleaseHooks(PRUint64 aOffset, PRUint64 aLength) {
  if (aOffset == 0 && aLength == std::numeric_limits<PRUint64>::max()) {
    nsresult rv = GetLength(&aLength);
    if (NS_FAILED(rv)) return rv;
  }
  if (aLength == 0) return NS_OK;
  for (PRUint32 state : {PRUint32(STATE_HOOKED), PRUint32(STATE_WRITTEN)}) {
    // The ranges are copied out first because each SetState takes mMapLock, reshapes the runs and
    // calls the listeners. A failure midway leaves the ranges already freed as they are.
    std::vector<PRUint64> offsets, lengths;
    nsresult rv = GetRangesChecked(aOffset, aLength, state, offsets, lengths);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "ReleaseHooks: GetRanges failed (0x%08x)", rv);
      return rv;
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
      rv = SetState(0, 0, offsets[i], lengths[i], STATE_FREE);
      if (NS_FAILED(rv)) {
        OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "ReleaseHooks: SetState failed (0x%08x)", rv);
        return rv;
      }
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovDataValidity::AddListener(ovIDataValidityListener* aListener) {
  ovMutexLock lock(mListenerLock);
  // Duplicates are kept: a listener added twice is called twice per change and needs two removals.
  mListeners.emplace_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovDataValidity::RemoveListener(ovIDataValidityListener* aListener) {
  nsCOMPtr<ovIDataValidityListener> removed;  // released after the lock
  ovMutexLock lock(mListenerLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    // Only the first match goes, and a listener that is not in the list is no error.
    if (*it == aListener) {
      removed = std::move(*it);
      mListeners.erase(it);
      break;
    }
  }
  return NS_OK;
}

NS_IMETHODIMP ovDataValidity::CreateSubValidity(PRUint64 aOffset, PRUint64 aLength, ovIDataValidity** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  *aResult = nullptr;
  {
    ovMutexLock lock(mMapLock);
    // The first test keeps offset + length from wrapping, so the second compares a true sum with
    // the map's length.
    NS_ENSURE_TRUE_LOGGED(aLength <= std::numeric_limits<PRUint64>::max() - aOffset &&
                              aOffset + aLength <= mMap.back().mOffset,
                          "((offset + length) <= mMap[mMap.Count()-1]->Offset())", NS_ERROR_INVALID_ARG);
  }
  // The smart pointer drops the window if Init fails; on success its reference passes to the
  // caller.
  nsRefPtr<ovDataSubValidity> window = new ovDataSubValidity();
  nsresult rv = window->Init(aOffset, aLength, this);
  if (NS_FAILED(rv)) return rv;
  *aResult = window.forget().take();
  return NS_OK;
}

// Hands out a wrapper on which Lock has already succeeded. mDataLock is separate from mMapLock, so
// the map can still be queried and changed while a caller holds it.
NS_IMETHODIMP ovDataValidity::GetLockWrapper(nsISupports** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_TRUE_LOGGED(mDataLock, "mDataLock", NS_ERROR_OUT_OF_MEMORY);
  nsresult rv;
  nsCOMPtr<ovIAutoLockWrapper> wrapper = do_CreateInstance(OV_AUTOLOCKWRAPPER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  rv = wrapper->SetLock(mDataLock);
  if (NS_FAILED(rv)) return rv;
  rv = wrapper->Lock();
  if (NS_FAILED(rv)) return rv;
  NS_ADDREF(*aResult = wrapper);
  return NS_OK;
}

// Writes offset:state entries joined by commas, the end marker last. Runs that become equal once
// written are merged: free at 0, hooked at 100, downloaded at 200 and the end at 300 give entries
// for 0, 200 and 300 only.
std::string ovDataValidity::FormatMap(const std::vector<Run>& aRuns) {
  std::string text;
  PRUint32 last = 0;
  bool first = true;
  for (const Run& run : aRuns) {
    PRUint32 written = WrittenState(run.mState);
    if (!first && written == last) continue;
    if (!first) text += ',';
    char entry[48];
    snprintf(entry, sizeof entry, "%lld:%u", static_cast<long long>(run.mOffset), written);
    text += entry;
    last = written;
    first = false;
  }
  return text;
}

// Reads what FormatMap writes. On false aRuns may hold a partial list, so callers must drop it.
bool ovDataValidity::ParseMap(const std::string& aText, std::vector<Run>& aRuns) {
  aRuns.clear();
  size_t pos = 0;
  // Reads decimal digits at pos and moves past them; false when there is no digit or the value
  // would exceed aMax.
  auto number = [&](PRUint64 aMax, PRUint64& aValue) {
    size_t begin = pos;
    PRUint64 value = 0;
    while (pos < aText.size() && aText[pos] >= '0' && aText[pos] <= '9') {
      PRUint64 digit = PRUint64(aText[pos] - '0');
      // Tests before multiplying, so nothing overflows. For a maximum of 4294967295 and a value of
      // 429496729, the digit 5 passes, since (4294967295 - 5) / 10 is 429496729, and the digit 6
      // fails.
      if (value > (aMax - digit) / 10) return false;
      value = value * 10 + digit;
      ++pos;
    }
    aValue = value;
    return pos > begin;
  };
  while (pos < aText.size()) {
    PRUint64 offset = 0, state = 0;
    // Offsets stop at the signed 64-bit maximum because FormatMap prints them as signed numbers.
    if (!number(PRUint64(std::numeric_limits<PRInt64>::max()), offset)) return false;
    if (pos >= aText.size() || aText[pos++] != ':') return false;
    if (!number(std::numeric_limits<PRUint32>::max(), state)) return false;
    aRuns.push_back({offset, PRUint32(state)});
    if (pos < aText.size() && aText[pos++] != ',') return false;
  }
  // A whole map: from 0, increasing, data states of a stored map, the end
  // marker last.
  if (aRuns.size() < 2 || aRuns.front().mOffset != 0 || aRuns.back().mState != STATE_END) return false;
  for (size_t i = 0; i + 1 < aRuns.size(); ++i) {
    PRUint32 s = aRuns[i].mState;
    // Hooked and written are refused because FormatMap turns them into free. An end marker before
    // the last entry fails here too.
    if (s != STATE_FREE && s != STATE_DOWNLOADED && s != STATE_VALIDATED) return false;
    // Offsets must strictly rise; Locate's search and the length subtractions depend on it.
    if (aRuns[i + 1].mOffset <= aRuns[i].mOffset) return false;
  }
  return true;
}

NS_IMETHODIMP ovDataValidity::SaveToDocument(ovIXmlDocument* aDocument) {
  NS_ENSURE_ARG_POINTER(aDocument);
  std::string text;
  {
    ovMutexLock lock(mMapLock);
    nsresult rv = CheckInitialized();
    if (NS_FAILED(rv)) return rv;
    // Only the text is made under the lock; the document is filled afterwards, without blocking
    // users of the map.
    text = FormatMap(mMap);
  }
  return SetMapText(aDocument, text);
}

nsresult ovDataValidity::SetMapText(ovIXmlDocument* aDocument, const std::string& aText) {
  nsresult rv;
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(aDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(NS_LITERAL_CSTRING("Map"), nsCString(aText));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovDataValidity::LoadFromDocument(ovIXmlDocument* aDocument) {
  NS_ENSURE_ARG_POINTER(aDocument);
  {
    ovMutexLock lock(mMapLock);
    // An early test that saves the parsing. The lock is released in between, so the test is
    // repeated below just before the runs are stored, and that second one decides.
    NS_ENSURE_TRUE_LOGGED(mMap.size() == 1, "mMap.Count() == 1", NS_ERROR_ALREADY_INITIALIZED);
  }
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = getter->GetPropertyAsString(NS_LITERAL_CSTRING("Map"), text);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<Run> runs;
  if (!ParseMap(text.Storage(), runs)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "The validity map text is no valid map (%u bytes)",
                 unsigned(text.Length()));
    return NS_ERROR_FILE_CORRUPTED;
  }
  ovMutexLock lock(mMapLock);
  NS_ENSURE_TRUE_LOGGED(mMap.size() == 1, "mMap.Count() == 1", NS_ERROR_ALREADY_INITIALIZED);
  mMap = std::move(runs);
  return NS_OK;
}

// With a file, remembers it as the place to save to and loads it if the map is still
// uninitialized. With null, deletes the present map file and forgets it, so later flushes write
// nothing.
NS_IMETHODIMP ovDataValidity::LoadFromFile(nsILocalFile* aFile) {
  bool initialized;
  {
    // A save running now finishes before its file is deleted, and a later
    // one finds no file to write.
    ovMutexLock saving(mSaveLock);
    ovMutexLock lock(mMapLock);
    if (mMapFile && !aFile) {
      std::string path = NativePath(mMapFile);
      std::error_code ec;
      // remove also returns false when there was no file, with ec clear; only a real error is
      // logged, and it does not stop the detaching.
      if (!path.empty() && !std::filesystem::remove(path, ec) && ec)
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Could not delete the validity map file (%s)",
                       ec.message().c_str());
    }
    mMapFile = aFile;
    initialized = mMap.size() != 1;
  }
  // A map that already has runs keeps them, and the file only becomes its save target. Loading
  // happens after both locks are released because LoadFromDocument takes mMapLock itself.
  if (!aFile || initialized) return NS_OK;
  return LoadMapFile(aFile);
}

nsresult ovDataValidity::LoadMapFile(nsILocalFile* aFile) {
  PRInt64 size = 0;
  nsresult rv = aFile->GetFileSize(&size);
  // A missing or empty file is reported as not found and stays in place; nothing is set aside for
  // it.
  if (NS_FAILED(rv) || size == 0) return NS_ERROR_FILE_NOT_FOUND;
  nsCOMPtr<nsIFileInputStream> input = do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = input->Init(aFile, PR_RDONLY, 0400, 0);
  if (rv == NS_ERROR_FILE_NOT_FOUND) return rv;
  NS_ENSURE_SUCCESS(rv, rv);
  std::string bytes;
  rv = OV_ReadStreamToEnd(input, kMaxMapFileBytes, bytes);
  // From here each step runs only if the one before succeeded, so every failure of reading,
  // parsing or checking ends at the one place below that sets the file aside.
  input->Close();
  nsCOMPtr<ovIXmlDocument> document;
  nsCString ns, name;
  if (NS_SUCCEEDED(rv)) document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = document->ParseString(nsCString(bytes));
  if (NS_SUCCEEDED(rv)) rv = document->GetNamespace(ns);
  if (NS_SUCCEEDED(rv)) rv = document->GetName(name);
  if (NS_SUCCEEDED(rv) && (ns.Storage() != OV_DATAVALIDITY_MAP_NAMESPACE || name.Storage() != OV_DATAVALIDITY_MAP_ELEMENT))
    rv = NS_ERROR_FAILURE;
  if (NS_SUCCEEDED(rv)) rv = LoadFromDocument(document);
  // An already initialized map or a lack of memory says nothing about the file's content, so in
  // these cases the file stays where it is.
  if (NS_SUCCEEDED(rv) || rv == NS_ERROR_ALREADY_INITIALIZED || rv == NS_ERROR_OUT_OF_MEMORY) return rv;

  // Whatever is wrong with the file, a download must not stay stuck on
  // it: keep it aside for a look, and let the owner start again.
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "The validity map file cannot be read (0x%08x)", unsigned(rv));
  SetMapFileAside(NativePath(aFile), "it cannot be read");
  return NS_ERROR_FILE_CORRUPTED;
}

void ovDataValidity::SetMapFileAside(const std::string& aPath, const char* aReason) {
  MoveMapFileAside(aPath, aReason);
}

void ovDataValidity::SetDataSync(DataSync aSync) {
  // Flush calls the function with mSaveLock held, so a replacement waits until a running flush is
  // done.
  ovMutexLock saving(mSaveLock);
  mDataSync = std::move(aSync);
}

// Flush calls this with mSaveLock held but not mMapLock, so states can change while the disk is
// busy; the text is a snapshot taken before.
nsresult ovDataValidity::Save(const std::string& aPath, const std::string& aText) {
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(aPath).parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Could not create the directory of the validity map file (%s)",
                   ec.message().c_str());
      return NS_ERROR_FILE_ACCESS_DENIED;
    }
    // Only a directory made here is narrowed to its owner; one that existed keeps its permissions.
    // A failure of this step does not stop the save.
    std::filesystem::permissions(parent, std::filesystem::perms::owner_all, ec);
  }
  nsresult rv;
  nsCOMPtr<ovIXmlDocument> document = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = document->Init(NS_LITERAL_CSTRING(OV_DATAVALIDITY_MAP_NAMESPACE), NS_LITERAL_CSTRING(OV_DATAVALIDITY_MAP_ELEMENT));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetMapText(document, aText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIStringOutputStream> out = do_CreateInstance(OV_STRINGOUTPUTSTREAM_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = document->Serialize(out);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString bytes;
  rv = out->GetData(bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_WriteFileAtomically(aPath, bytes.Storage(), 0600);
}

// The order is snapshot, data sync, then map file, so that the stored map does not claim bytes
// that the sync has not covered. Any failure leaves mDirty set, and the next call tries again.
NS_IMETHODIMP ovDataValidity::Flush() {
  {
    ovMutexLock lock(mMapLock);
    if (!mDirty) return NS_OK;
  }
  ovMutexLock saving(mSaveLock);
  // The runs are taken before the data is synced: a range validated
  // later may name bytes the sync missed, so it waits for the next save.
  PRUint64 changes;
  std::string path, text;
  {
    ovMutexLock lock(mMapLock);
    if (!mDirty) return NS_OK;  // saved by the flush this one waited for
    nsresult rv = CheckInitialized();
    if (NS_FAILED(rv)) return rv;
    path = NativePath(mMapFile);
    // mDirty stays set, so the changes are saved by a later flush once a map file is given.
    if (path.empty()) return NS_OK;  // no map file: nothing to keep
    changes = mChanges;
    text = FormatMap(mMap);
  }
  if (mDataSync) {
    nsresult rv = mDataSync();
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Could not make the data durable (0x%08x); the map stays to be saved",
                   unsigned(rv));
      return rv;
    }
  }
  nsresult rv = Save(path, text);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Could not save the validity map (0x%08x); it stays to be saved", rv);
    return rv;
  }
  ovMutexLock lock(mMapLock);
  // A change made during the sync or the write is not in the saved text. If the count was 7 at the
  // snapshot and is 8 now, the map stays dirty and the next flush writes it.
  if (mChanges == changes) mDirty = false;
  return NS_OK;
}
