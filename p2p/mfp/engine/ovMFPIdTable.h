// The id table of an engine instance: callers name flows, ports and
// light-weight ports by small integers (0 to 65535) that index it. An id
// is free, bound to an object, or retained without object: a positive
// retain count keeps an id reserved after its object was freed, so that an
// id a poller still holds is never handed out again under it.
//
// Thread-safe: every operation takes the table's own lock, which nests
// inside the engine lock and never around it. The table does not own the
// objects; a pointer that Lookup returns stays valid only as long as the
// caller keeps the object alive by other means (the engine lock, under
// which objects are destroyed).
#ifndef OV_P2P_MFP_ENGINE_OVMFPIDTABLE_H_
#define OV_P2P_MFP_ENGINE_OVMFPIDTABLE_H_

#include "core/src/ovLocks.h"

class ovMFPIdTable {
 public:
  enum Kind : int { kAny = 0, kFlow = 2, kPort = 3, kLightWeightPort = 5 };
  static constexpr int kInitialSize = 1024;
  // The ids an instance can name; beyond it allocation fails.
  static constexpr int kMaxSize = 65536;

  ovMFPIdTable();
  ~ovMFPIdTable();
  ovMFPIdTable(const ovMFPIdTable&) = delete;
  ovMFPIdTable& operator=(const ovMFPIdTable&) = delete;

  // False when the first 1024 entries could not be allocated.
  bool IsValid() const;

  // Binds the lowest free entry to the object (kind not kAny, object not
  // null), doubling the table when none is free; the id, or -1 when the
  // table is full or cannot grow.
  int Allocate(Kind aKind, void* aObject);
  // Clears the object of an id of that kind (kAny: any); the entry stays
  // reserved while retained. 0, or -1 when the id holds no such object.
  int Free(int aId, Kind aKind);
  // Raise or lower the retain count. Retain fails on an entry with neither
  // object nor count; Release fails when the count is already 0.
  int Retain(int aId);
  int Release(int aId);
  // The object of an id of that kind (kAny: any), or null.
  void* Lookup(int aId, Kind aKind) const;
  // The kind of the object an id holds, or kAny when it holds none.
  Kind KindOf(int aId) const;
  int RetainCount(int aId) const;
  int Size() const;

 private:
  struct Entry {
    Kind kind;
    void* object;
    int retainCount;
  };

  bool InRange(int aId) const OV_REQUIRES(mLock) { return aId >= 0 && aId < mSize; }
  void NoteFree(int aId) OV_REQUIRES(mLock) {
    if (aId < mLowestFree) mLowestFree = aId;
  }

  mutable ovMutex mLock;
  Entry* mEntries OV_GUARDED_BY(mLock) = nullptr;
  int mSize OV_GUARDED_BY(mLock) = 0;
  // Every entry below it is taken: the scan for the lowest free entry
  // starts here.
  int mLowestFree OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_P2P_MFP_ENGINE_OVMFPIDTABLE_H_
