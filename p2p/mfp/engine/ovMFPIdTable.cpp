/*
 * Keeps an array of entries, grown by doubling, and a hint below which no entry is free. Allocate
 * scans up from the hint and moves it past the entry it takes; Free and Release pull it back once
 * an entry has neither object nor count. Each operation holds the table's lock throughout and
 * reports failure as -1, null or kAny.
 */
#include "p2p/mfp/engine/ovMFPIdTable.h"

#include <cstdlib>
#include <cstring>

ovMFPIdTable::ovMFPIdTable() {
  ovMutexLock lock(mLock);
  mEntries = static_cast<Entry*>(calloc(kInitialSize, sizeof(Entry)));
  mSize = mEntries ? kInitialSize : 0;
}

ovMFPIdTable::~ovMFPIdTable() {
  ovMutexLock lock(mLock);
  free(mEntries);
}

bool ovMFPIdTable::IsValid() const {
  ovMutexLock lock(mLock);
  return mEntries != nullptr;
}

int ovMFPIdTable::Allocate(Kind aKind, void* aObject) {
  if (aKind == kAny || !aObject) return -1;
  ovMutexLock lock(mLock);
  if (!mEntries) return -1;
  int id = mLowestFree;
  while (id < mSize && (mEntries[id].object || mEntries[id].retainCount > 0)) ++id;
  if (id == mSize) {
    if (mSize >= kMaxSize) return -1;
    // With all 1024 entries taken, id is 1024 here; the table grows to 2048 and that id is the
    // first of the new, zeroed entries. When realloc fails, the old array is still in mEntries and
    // stays usable.
    int grown = mSize * 2 > kMaxSize ? kMaxSize : mSize * 2;
    auto* entries = static_cast<Entry*>(realloc(mEntries, sizeof(Entry) * size_t(grown)));
    if (!entries) return -1;
    memset(entries + mSize, 0, sizeof(Entry) * size_t(grown - mSize));
    mEntries = entries;
    mSize = grown;
  }
  mEntries[id].kind = aKind;
  mEntries[id].object = aObject;
  mEntries[id].retainCount = 0;
  mLowestFree = id + 1;
  return id;
}

int ovMFPIdTable::Free(int aId, Kind aKind) {
  ovMutexLock lock(mLock);
  if (!InRange(aId) || !mEntries[aId].object) return -1;
  if (aKind != kAny && mEntries[aId].kind != aKind) return -1;
  mEntries[aId].object = nullptr;
  // A retained entry is not yet free. With a count of 1 on id 5, Free clears the object and the
  // later Release lowers the hint to 5.
  if (mEntries[aId].retainCount <= 0) NoteFree(aId);
  return 0;
}

int ovMFPIdTable::Retain(int aId) {
  ovMutexLock lock(mLock);
  if (!InRange(aId)) return -1;
  Entry& entry = mEntries[aId];
  if (!entry.object && entry.retainCount <= 0) return -1;
  ++entry.retainCount;
  return 0;
}

int ovMFPIdTable::Release(int aId) {
  ovMutexLock lock(mLock);
  if (!InRange(aId) || mEntries[aId].retainCount <= 0) return -1;
  if (--mEntries[aId].retainCount == 0 && !mEntries[aId].object) NoteFree(aId);
  return 0;
}

void* ovMFPIdTable::Lookup(int aId, Kind aKind) const {
  ovMutexLock lock(mLock);
  if (!InRange(aId)) return nullptr;
  const Entry& entry = mEntries[aId];
  if (!entry.object || (aKind != kAny && entry.kind != aKind)) return nullptr;
  return entry.object;
}

ovMFPIdTable::Kind ovMFPIdTable::KindOf(int aId) const {
  ovMutexLock lock(mLock);
  if (!InRange(aId) || !mEntries[aId].object) return kAny;
  return mEntries[aId].kind;
}

int ovMFPIdTable::RetainCount(int aId) const {
  ovMutexLock lock(mLock);
  return InRange(aId) ? mEntries[aId].retainCount : -1;
}

int ovMFPIdTable::Size() const {
  ovMutexLock lock(mLock);
  return mSize;
}
