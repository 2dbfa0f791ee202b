/*
 * Presents a window of a parent validity map as a map of its own, with offsets counted from the
 * window's start. It stores no states: queries and changes are moved up by mOffset and sent to the
 * parent, and offsets that come back are moved down again. The Init that takes a parent has to
 * come first, since the other calls rely on it. Notices travel the other way: the object listens
 * to the parent while it has listeners itself, and passes on the part of a change that falls
 * inside the window.
 */
#include "ovDataSubValidity.h"

#include <algorithm>
#include <limits>

#include "nsMemory.h"
#include "ovLog.h"

#define OV_LOG_MODULE "datavalidity"

namespace {
// The largest 64-bit value serves both as the "everything" length in ReleaseHooks and as the limit
// in the overflow checks.
constexpr PRUint64 kWhole = std::numeric_limits<PRUint64>::max();
}

NS_IMETHODIMP ovDataSubValidity::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  if (!aInstancePtr) return NS_ERROR_NULL_POINTER;
  nsISupports* found = nullptr;
  // The validity interface answers to two IIDs. Each cast picks the base that matches the
  // interface asked for, since the bases have different addresses within the object.
  if (aIID.Equals(NS_GET_IID(ovIDataValidity)) || aIID.Equals(nsIID(OV_IDATAVALIDITY_ALT_IID)))
    found = static_cast<ovIDataValidity*>(this);
  else if (aIID.Equals(NS_GET_IID(ovIDataValidityListener)))
    found = static_cast<ovIDataValidityListener*>(this);
  else if (aIID.Equals(NS_GET_IID(ovIDataSubValidity)))
    found = static_cast<ovIDataSubValidity*>(this);
  if (found) return ns_impl::FinishQuery(found, aInstancePtr);
  return ovWeakReferenceSupport::QueryInterface(aIID, aInstancePtr);
}

nsresult ovDataSubValidity::Init(PRUint64 aOffset, PRUint64 aLength, ovIDataValidity* aParent) {
  NS_ENSURE_TRUE_LOGGED(aParent, "aParent", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  mOffset = aOffset;
  mLength = aLength;
  mParent = aParent;
  mInitialized = true;
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::GetOffset(PRUint64* aOffset) {
  NS_ENSURE_TRUE_LOGGED(aOffset, "aOffset", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  *aOffset = mOffset;
  return NS_OK;
}

// Shortens a range to what the window holds. In a window of 100, offset 90 with length 20 becomes
// length 10, offset 100 gives length 0, and offset 101 is refused, which also keeps the
// subtraction from wrapping.
bool ovDataSubValidity::Clip(PRUint64 aOffset, PRUint64& aLength) const {
  if (aOffset > mLength) return false;
  aLength = std::min(aLength, mLength - aOffset);
  return true;
}

NS_IMETHODIMP ovDataSubValidity::GetState(PRUint32* aState) {
  NS_ENSURE_TRUE_LOGGED(aState, "_retval", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // An empty window counts as validated, and the parent is not asked.
  if (mLength == 0) {
    *aState = STATE_VALIDATED;
    return NS_OK;
  }
  // A state is reported when a single range of it covers the window. A window of 100 with 60 bytes
  // validated is mixed, and so is one wholly in a state other than these two.
  for (PRUint32 state : {PRUint32(STATE_VALIDATED), PRUint32(STATE_FREE)}) {
    PRUint64 *offsets = nullptr, *lengths = nullptr;
    PRUint32 count = 0;
    nsresult rv = mParent->GetRanges(mOffset, mLength, state, &offsets, &lengths, &count);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "GetState: parent GetRanges failed (0x%08x)", rv);
      return rv;
    }
    bool whole = count == 1 && lengths[0] == mLength;
    // The arrays belong to the caller of GetRanges, so each round frees its own.
    nsMemory::Free(offsets);
    nsMemory::Free(lengths);
    if (whole) {
      *aState = state;
      return NS_OK;
    }
  }
  *aState = STATE_MIXED;
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::GetStateLength(PRUint32 aState, PRUint64* aLength) {
  NS_ENSURE_TRUE_LOGGED(aLength, "_retval", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  *aLength = 0;
  if (mLength == 0) return NS_OK;
  PRUint64 *offsets = nullptr, *lengths = nullptr;
  PRUint32 count = 0;
  nsresult rv = mParent->GetRanges(mOffset, mLength, aState, &offsets, &lengths, &count);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "GetStateLength: parent GetRanges failed (0x%08x)", rv);
    return rv;
  }
  // The ranges are summed: lengths 10 and 30 give 40.
  for (PRUint32 i = 0; i < count; ++i) *aLength += lengths[i];
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::GetLength(PRUint64* aLength) {
  NS_ENSURE_TRUE_LOGGED(aLength, "_retval", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  *aLength = mLength;
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::GetRanges(PRUint64 aOffset, PRUint64 aLength, PRUint32 aState, PRUint64** aOffsets,
                                           PRUint64** aLengths, PRUint32* aCount) {
  NS_ENSURE_TRUE_LOGGED(aOffsets, "aOffsets", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aLengths, "aLengths", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aCount, "aCount", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  *aOffsets = *aLengths = nullptr;
  *aCount = 0;
  // A range running past the window's end is shortened here, while SetState refuses one.
  NS_ENSURE_TRUE_LOGGED(Clip(aOffset, aLength), "(endCheck) <= aLength", NS_ERROR_INVALID_ARG);
  if (aLength == 0) return NS_OK;
  nsresult rv = mParent->GetRanges(mOffset + aOffset, aLength, aState, aOffsets, aLengths, aCount);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "GetRanges: parent GetRanges failed (0x%08x)", rv);
    return rv;
  }
  // The parent answers in its own offsets. For a window at 1000, a query at 50 goes out as 1050,
  // and a range found at 1060 comes back as 60.
  for (PRUint32 i = 0; i < *aCount; ++i) (*aOffsets)[i] -= mOffset;
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::GetPieceRanges(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32 aState,
                                                PRUint64** aOffsets, PRUint64** aLengths, PRUint32* aCount) {
  NS_ENSURE_TRUE_LOGGED(aOffsets, "aOffsets", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aLengths, "aLengths", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aCount, "aCount", NS_ERROR_INVALID_ARG);
  // Widening before the multiplication matters: piece 20000 of 262144 bytes starts at 5242880000,
  // beyond 32 bits.
  PRUint64 start = PRUint64(aPieceLength) * aPieceIndex;
  nsresult rv = GetRanges(start, aPieceLength, aState, aOffsets, aLengths, aCount);
  if (NS_FAILED(rv)) return rv;
  // GetRanges answers relative to the window; callers here get offsets relative to the piece.
  for (PRUint32 i = 0; i < *aCount; ++i) (*aOffsets)[i] -= start;
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::GetPieceState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32* aState) {
  NS_ENSURE_ARG_POINTER(aState);
  NS_ENSURE_TRUE_LOGGED(aPieceLength > 0, "aPieceLength > 0", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  PRUint64 start = PRUint64(aPieceLength) * aPieceIndex;
  // The last piece may be short: in a window of 100 with pieces of 40, piece 2 starts at 80 and
  // has 20 bytes.
  PRUint64 length = start < mLength ? std::min<PRUint64>(aPieceLength, mLength - start) : 0;
  // The order is a ranking: the first state with any range in the piece decides. A piece partly
  // free and partly validated is therefore free, and changing the order changes the answer for
  // mixed pieces.
  const PRUint32 order[] = {STATE_HOOKED, STATE_FREE, STATE_WRITTEN, STATE_DOWNLOADED};
  for (PRUint32 state : order) {
    PRUint64 *offsets = nullptr, *lengths = nullptr;
    PRUint32 count = 0;
    nsresult rv = GetPieceRanges(aPieceLength, aPieceIndex, state, &offsets, &lengths, &count);
    nsMemory::Free(offsets);
    nsMemory::Free(lengths);
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "GetPieceState: GetPieceRanges failed (0x%08x)", rv);
      return rv;
    }
    if (count > 0) {
      *aState = state;
      return NS_OK;
    }
  }
  PRUint64 *offsets = nullptr, *lengths = nullptr;
  PRUint32 count = 0;
  nsresult rv = GetPieceRanges(aPieceLength, aPieceIndex, STATE_VALIDATED, &offsets, &lengths, &count);
  // Validated needs one range as long as the piece, using the shortened length for the last piece;
  // otherwise the piece counts as downloaded.
  bool whole = NS_SUCCEEDED(rv) && count == 1 && lengths[0] == length;
  nsMemory::Free(offsets);
  nsMemory::Free(lengths);
  if (NS_FAILED(rv)) return rv;
  *aState = whole ? PRUint32(STATE_VALIDATED) : PRUint32(STATE_DOWNLOADED);
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::Init(PRUint64 aLength, PRUint32 aState) {
  // On a window already set up this merely confirms the length; aState is not applied, unlike in
  // Reset.
  NS_ENSURE_TRUE_LOGGED(!mInitialized || aLength == mLength, "aLength == mLength", NS_ERROR_FAILURE);
  mLength = aLength;
  mInitialized = true;
  return NS_OK;
}

// Reports success without reading anything; the states are the parent's.
NS_IMETHODIMP ovDataSubValidity::LoadFromFile(nsILocalFile* aFile) { return NS_OK; }
NS_IMETHODIMP ovDataSubValidity::SaveToDocument(ovIXmlDocument* aDocument) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovDataSubValidity::LoadFromDocument(ovIXmlDocument* aDocument) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP ovDataSubValidity::AddListener(ovIDataValidityListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // The lock covers both the empty test and the registration, so two threads adding a first
  // listener cannot both register with the parent.
  ovMutexLock lock(mListenerLock);
  // Only the first listener causes a registration. If the parent refuses, the list stays empty and
  // the next call tries again.
  if (mListeners.empty()) {
    nsresult rv = mParent->AddListener(static_cast<ovIDataValidityListener*>(this));
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "AddListener: parent AddListener failed (0x%08x)", rv);
      return rv;
    }
  }
  // Duplicates are kept: a listener added twice is told twice, and each removal takes away one
  // entry.
  mListeners.emplace_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::RemoveListener(ovIDataValidityListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aListener, "aListener", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIDataValidityListener> removed;  // released after the lock
  nsCOMPtr<ovIDataValidity> keepAlive(this);  // the parent may hold the last reference
  // Declared last, the lock is destroyed first. Dropping the two references above can run a
  // listener's destructor or destroy this object, lock included, so it must happen after
  // unlocking.
  ovMutexLock lock(mListenerLock);
  auto it = std::find(mListeners.begin(), mListeners.end(), aListener);
  // Removing an unknown listener is not an error.
  if (it == mListeners.end()) return NS_OK;
  // The parent is told before the entry is erased, so if it refuses, the list and the registration
  // still agree.
  if (mListeners.size() == 1) {
    nsresult rv = mParent->RemoveListener(static_cast<ovIDataValidityListener*>(this));
    if (NS_FAILED(rv)) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "RemoveListener: parent RemoveListener failed (0x%08x)", rv);
      return rv;
    }
  }
  removed = std::move(*it);
  mListeners.erase(it);
  return NS_OK;
}

NS_IMETHODIMP ovDataSubValidity::CreateSubValidity(PRUint64 aOffset, PRUint64 aLength, ovIDataValidity** aResult) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(PRInt64(aLength) <= PRInt64(mLength), "((PRInt64)(aLength) <= (PRInt64)(mLength))",
                        NS_ERROR_INVALID_ARG);
  // The new window hangs directly on the parent, not on this one, so the offsets add up: 200
  // within a window at 1000 becomes 1200.
  return mParent->CreateSubValidity(mOffset + aOffset, aLength, aResult);
}

NS_IMETHODIMP ovDataSubValidity::GetLockWrapper(nsISupports** aResult) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // Callers get the parent's wrapper, since the window's states are held there.
  return mParent->GetLockWrapper(aResult);
}

NS_IMETHODIMP ovDataSubValidity::Reset(PRUint64 aLength, PRUint32 aState) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // A window cannot be resized; Reset just puts all its bytes into one state.
  NS_ENSURE_TRUE_LOGGED(aLength == mLength, "((aLength) == (mLength))", NS_ERROR_INVALID_ARG);
  return mParent->SetState(0, 0, mOffset, aLength, aState);
}

NS_IMETHODIMP ovDataSubValidity::SetPieceState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint32 aState) {
  NS_ENSURE_TRUE_LOGGED(aPieceLength > 0, "aPieceLength > 0", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  PRUint64 start = PRUint64(aPieceLength) * aPieceIndex;
  PRUint64 length = aPieceLength;
  // For the last, short piece the remainder is what is left: 100 % 40 = 20 for piece 2 of a window
  // of 100. A piece starting at or past the end keeps its full length, and SetState refuses it.
  if (start < mLength && mLength - start < length) length = mLength % aPieceLength;
  return SetState(aPieceLength, aPieceIndex, 0, length, aState);
}

// Changes stay inside the window: a range past its end would change the
// neighbouring file's bytes.
NS_IMETHODIMP ovDataSubValidity::SetState(PRUint32 aPieceLength, PRUint32 aPieceIndex, PRUint64 aOffset,
                                          PRUint64 aLength, PRUint32 aState) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  PRUint64 start = PRUint64(aPieceLength) * aPieceIndex;
  // The tests depend on their order: the first keeps start + aOffset from wrapping, the second
  // keeps the subtraction from doing so. In a window of 100, start 80 with offset 10 leaves room
  // for 10 bytes, and 11 are refused.
  NS_ENSURE_TRUE_LOGGED(aOffset <= kWhole - start && start + aOffset <= mLength &&
                            aLength <= mLength - (start + aOffset),
                        "the range lies inside the window", NS_ERROR_INVALID_ARG);
  // With piece length and index 0, the offset counts from the start of the parent's map.
  return mParent->SetState(0, 0, mOffset + start + aOffset, aLength, aState);
}

NS_IMETHODIMP ovDataSubValidity::Flush() {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // This flushes the whole parent, not just the window's part.
  return mParent->Flush();
}

NS_IMETHODIMP ovDataSubValidity::ReleaseHooks(PRUint64 aOffset, PRUint64 aLength) {
  NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
  // Zero with the largest length means the whole window. It must be cut to mLength here, or the
  // request would reach the parent's bytes beyond the window.
  if (aOffset == 0 && aLength == kWhole) {
    aLength = mLength;
  } else {
    NS_ENSURE_TRUE_LOGGED(aOffset <= mLength && aLength <= mLength - aOffset, "offset + length <= mLength",
                          NS_ERROR_INVALID_ARG);
  }
  if (aLength == 0) return NS_OK;
  return mParent->ReleaseHooks(mOffset + aOffset, aLength);
}

NS_IMETHODIMP ovDataSubValidity::OnValidityChanged(ovIDataValidity* aValidity, PRUint64 aOffset, PRUint64 aLength,
                                                   PRUint32 aState) {
  NS_ENSURE_TRUE_LOGGED(aValidity, "aValidity", NS_ERROR_INVALID_ARG);
  // The end is capped at the largest value instead of wrapping round to a small one.
  PRUint64 end = aLength > kWhole - aOffset ? kWhole : aOffset + aLength;
  PRUint64 windowEnd = mOffset + mLength;
  PRUint64 start = std::max(aOffset, mOffset);
  PRUint64 stop = std::min(end, windowEnd);
  // Ends are exclusive, so a change that just touches the window is dropped. For a window from
  // 1000 to 1100, a change at 950 of length 100 is passed on as offset 0, length 50.
  if (start >= stop) return NS_OK;
  // The listeners are called from a copy, with the lock released, so they may add or remove
  // listeners during the call. The copy holds references, and one removed meanwhile can still get
  // this notice.
  std::vector<nsCOMPtr<ovIDataValidityListener>> listeners;
  {
    ovMutexLock lock(mListenerLock);
    listeners = mListeners;
  }
  for (const nsCOMPtr<ovIDataValidityListener>& listener : listeners)
    listener->OnValidityChanged(static_cast<ovIDataValidity*>(this), start - mOffset, stop - start, aState);
  return NS_OK;
}
