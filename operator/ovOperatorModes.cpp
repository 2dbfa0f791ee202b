/*
 * Holds the switches in memory behind one lock, which each accessor takes for its single read or
 * write, so two calls in a row are not one snapshot.
 */
#include "operator/ovOperatorModes.h"

namespace {

const char* const kKinds[] = {"resolver.S", "resolver.Q", "hubinfo.Q", "hubinfo.N", "hubinfo.R", "features.dis"};

}  // namespace

bool ovOperatorModes::KnownKind(const std::string& aKind) {
  for (const char* kind : kKinds)
    if (aKind == kind) return true;
  return false;
}

ovOperatorModes::Mode ovOperatorModes::ModeOf(const std::string& aKind) {
  ovMutexLock lock(mLock);
  auto found = mModes.find(aKind);
  // A kind that was never set, or is unknown, counts as normal; find adds no entry for it.
  return found == mModes.end() ? kNormal : found->second;
}

bool ovOperatorModes::SetMode(const std::string& aKind, Mode aMode) {
  if (!KnownKind(aKind)) return false;
  ovMutexLock lock(mLock);
  mModes[aKind] = aMode;
  return true;
}

PRInt32 ovOperatorModes::Maintenance() {
  ovMutexLock lock(mLock);
  return mMaintenance;
}

void ovOperatorModes::SetMaintenance(PRInt32 aRecheckSeconds) {
  ovMutexLock lock(mLock);
  mMaintenance = aRecheckSeconds > 0 ? aRecheckSeconds : 0;
}

PRInt32 ovOperatorModes::ReconnectDispersion() {
  ovMutexLock lock(mLock);
  return mDispersion;
}

void ovOperatorModes::SetReconnectDispersion(PRInt32 aSeconds) {
  ovMutexLock lock(mLock);
  // 0 is a real value here, so only negatives mean none: -7 is stored as -1.
  mDispersion = aSeconds >= 0 ? aSeconds : -1;
}
