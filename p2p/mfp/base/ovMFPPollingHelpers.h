// The polling loop's two parallel tables: the engine poll descriptors,
// handed to MFP_poll as they are, and per entry its item and deadline.
// Both start at a capacity and grow by whole steps; erasing shifts the
// later entries down. The poll table retains every id it holds in the
// engine, so the engine hands no id that is still polled to a new flow.
// Owned and used by the loop's thread only (and by its owner once the
// thread has ended).
#ifndef OV_P2P_MFP_BASE_OVMFPPOLLINGHELPERS_H_
#define OV_P2P_MFP_BASE_OVMFPPOLLINGHELPERS_H_

#include <cstdint>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIMFPPollingLoop.h"
#include "ovMFPEngine.h"

template <typename T>
class ovMFPPollingArray {
 public:
  // NS_ERROR_ALREADY_INITIALIZED the second time, NS_ERROR_INVALID_ARG for
  // a capacity or step of 0.
  nsresult Init(PRUint32 aCapacity, PRUint32 aStep) {
    if (mStep) return NS_ERROR_ALREADY_INITIALIZED;
    if (!aCapacity || !aStep) return NS_ERROR_INVALID_ARG;
    mEntries.reserve(aCapacity);
    mStep = aStep;
    return NS_OK;
  }
  bool Initialized() const { return mStep != 0; }
  PRUint32 Size() const { return PRUint32(mEntries.size()); }
  PRUint32 Capacity() const { return PRUint32(mEntries.capacity()); }
  T* Data() { return mEntries.data(); }
  T& operator[](PRUint32 aIndex) { return mEntries[aIndex]; }
  const T& operator[](PRUint32 aIndex) const { return mEntries[aIndex]; }
  nsresult Append(T aEntry) {
    if (!mStep) return NS_ERROR_NOT_INITIALIZED;
    if (mEntries.size() == mEntries.capacity()) mEntries.reserve(mEntries.capacity() + mStep);
    mEntries.push_back(std::move(aEntry));
    return NS_OK;
  }
  nsresult Erase(PRUint32 aIndex) {
    if (aIndex >= mEntries.size()) return NS_ERROR_INVALID_ARG;
    mEntries.erase(mEntries.begin() + aIndex);
    return NS_OK;
  }
  // Empties the table and frees its storage; Init may run again.
  void Free() {
    std::vector<T>().swap(mEntries);
    mStep = 0;
  }

 private:
  std::vector<T> mEntries;
  PRUint32 mStep = 0;
};

// Poll descriptors whose ids stay retained in the engine while listed.
class ovMFPPollTable {
 public:
  nsresult Init(PRUint32 aCapacity, PRUint32 aStep, MFP_instance_h aInstance);
  PRUint32 Size() const { return mPolls.Size(); }
  MFP_pollitem* Data() { return mPolls.Data(); }
  MFP_pollitem& operator[](PRUint32 aIndex) { return mPolls[aIndex]; }
  // Retains the id; NS_ERROR_FAILURE when the engine refuses.
  nsresult Append(PRInt32 aId, PRUint16 aEvents);
  nsresult Erase(PRUint32 aIndex);
  // Releases every id and frees the table.
  void Free();

 private:
  void Release(PRInt32 aId);
  ovMFPPollingArray<MFP_pollitem> mPolls;
  MFP_instance_h mInstance = nullptr;
};

// What the loop knows of each poll entry: its item and, while a wait with
// a time-to-live runs, the monotonic deadline in microseconds (-1 for none).
struct ovMFPPollInfo {
  nsCOMPtr<ovIMFPPollableItem> item;
  int64_t deadline = -1;
};
using ovMFPInfoTable = ovMFPPollingArray<ovMFPPollInfo>;

// Microseconds of the monotonic clock.
int64_t ovMFPMonotonicUs();

#endif  // OV_P2P_MFP_BASE_OVMFPPOLLINGHELPERS_H_
