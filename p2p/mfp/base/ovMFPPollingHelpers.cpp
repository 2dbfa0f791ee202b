/*
 * Keeps each listed poll descriptor paired with a hold on its engine id, and supplies the
 * monotonic clock in microseconds. The hold is taken before an entry is added and given back when
 * it leaves.
 */
#include "p2p/mfp/base/ovMFPPollingHelpers.h"

#include <chrono>

#include "nsDebug.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mfppoll"

int64_t ovMFPMonotonicUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

nsresult ovMFPPollTable::Init(PRUint32 aCapacity, PRUint32 aStep, MFP_instance_h aInstance) {
  nsresult rv = mPolls.Init(aCapacity, aStep);
  if (NS_FAILED(rv)) return rv;
  if (!aInstance) OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Assertion failed: mfpi, Null mfpi handle");
  mInstance = aInstance;
  return NS_OK;
}

void ovMFPPollTable::Release(PRInt32 aId) {
  if (aId == -1) return;
  if (MFP_id_release(mInstance, aId) != 0)
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "MFP_id_release failed on ID %u", unsigned(aId));
}

nsresult ovMFPPollTable::Append(PRInt32 aId, PRUint16 aEvents) {
  // Retained first, so an id is held from the moment it is listed; a failed append gives the hold
  // back.
  NS_ENSURE_TRUE_LOGGED(MFP_id_retain(mInstance, aId) == 0, "((MFP_id_retain(mMFPi, e.fd)) == 0)", NS_ERROR_FAILURE);
  MFP_pollitem item;
  item.id = aId;
  item.events = aEvents;
  item.revents = 0;
  nsresult rv = mPolls.Append(item);
  if (NS_FAILED(rv)) Release(aId);
  return rv;
}

nsresult ovMFPPollTable::Erase(PRUint32 aIndex) {
  if (aIndex >= mPolls.Size()) return NS_ERROR_INVALID_ARG;
  // Read before erasing, because the next entry moves into this slot: with ids 5, 7, 9, erasing
  // index 1 leaves 9 there, yet 7 must be released.
  PRInt32 id = mPolls[aIndex].id;
  nsresult rv = mPolls.Erase(aIndex);
  if (NS_SUCCEEDED(rv)) Release(id);
  return rv;
}

void ovMFPPollTable::Free() {
  for (PRUint32 i = 0; i < mPolls.Size(); ++i) Release(mPolls[i].id);
  mPolls.Free();
}
