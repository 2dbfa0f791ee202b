/*
 * Gives the source-exchange tests control over time and peer presence. The clock stores what is
 * scheduled; moving it on runs no callback, and Fire calls one on the test's own thread, whatever
 * its delay. An entry and its caller share one handle, whose flags take the entry out of play
 * while it stays in the list until Clear. The presence double answers from a map of statuses and
 * passes announcements to its listeners.
 */
#include "SourceTestSupport.h"

namespace sourcetest {

NS_IMPL_ISUPPORTS1(ManualClock::Handle, ovITimerHandle)

NS_IMETHODIMP ManualClock::Handle::Cancel() {
  // The first Cancel succeeds; a second one, or one after the entry fired, is refused.
  if (mCancelled || mFired) return NS_ERROR_NOT_AVAILABLE;
  mCancelled = true;
  return NS_OK;
}

PRIntervalTime ManualClock::IntervalNow() {
  std::lock_guard<std::mutex> lock(mLock);
  return mInterval;
}

PRTime ManualClock::Now() {
  std::lock_guard<std::mutex> lock(mLock);
  return mNow;
}

nsresult ManualClock::Schedule(PRUint32 aMilliseconds, nsIEventQueue*, ovITimerCallback* aCallback, const char* aName,
                               ovITimerHandle** aHandle) {
  nsCOMPtr<Handle> handle = new Handle();
  {
    std::lock_guard<std::mutex> lock(mLock);
    mEntries.push_back({aMilliseconds, aCallback, aName ? aName : "", handle});
  }
  // Callers may pass null when they will not cancel; the entry holds its own reference to the
  // handle.
  if (aHandle) *aHandle = handle.forget().take();
  return NS_OK;
}

void ManualClock::Advance(PRUint32 aMilliseconds) {
  std::lock_guard<std::mutex> lock(mLock);
  // The counter starts 65,536 ticks below its 32-bit wrap, so a long enough advance carries it
  // round to small values. Code under test has to compare intervals by unsigned subtraction.
  mInterval += PR_MillisecondsToInterval(aMilliseconds);
  // PRTime counts microseconds: 1500 ms adds 1,500,000. The cast comes first because a 32-bit
  // product would overflow from 4,294,968 ms on.
  mNow += PRTime(aMilliseconds) * 1000;
}

std::vector<ManualClock::Entry> ManualClock::Pending(const std::string& aName) {
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<Entry> pending;
  for (const Entry& entry : mEntries)
    if (entry.mName == aName && !entry.mHandle->mCancelled && !entry.mHandle->mFired) pending.push_back(entry);
  return pending;
}

bool ManualClock::Fire(const std::string& aName, ovITimerCallback* aCallback) {
  Entry chosen;
  {
    std::lock_guard<std::mutex> lock(mLock);
    for (Entry& entry : mEntries) {
      if (entry.mName != aName || entry.mHandle->mCancelled || entry.mHandle->mFired) continue;
      if (aCallback && entry.mCallback != aCallback) continue;
      // Marked under the lock and before the callback runs, so a nested Fire cannot pick this
      // entry again.
      entry.mHandle->mFired = true;
      chosen = entry;
      break;
    }
  }
  if (!chosen.mCallback) return false;
  // Called without the lock, since the callback may schedule again and the mutex is not recursive.
  // The copy keeps callback and handle alive even if the list is cleared meanwhile.
  chosen.mCallback->OnTimer(chosen.mName.c_str(), nullptr);
  return true;
}

void ManualClock::Clear() {
  // Declared before the lock and so destroyed after it is released: the callbacks' destructors run
  // unlocked.
  std::vector<Entry> gone;
  std::lock_guard<std::mutex> lock(mLock);
  gone.swap(mEntries);
}

namespace {

class Presence final : public ovIPeerPresence {
 public:
  NS_DECL_ISUPPORTS
  Presence(std::string aName, PRInt32 aStatus) : mName(std::move(aName)), mStatus(aStatus) {}
  NS_IMETHOD GetPeerCommonName(nsACString& aResult) override {
    aResult.Assign(mName.c_str(), mName.size());
    return NS_OK;
  }
  NS_IMETHOD GetPeerPresenceStatus(PRInt32* aResult) override {
    *aResult = mStatus;
    return NS_OK;
  }
  NS_IMETHOD GetPeerPreviousPresenceStatus(PRInt32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeerPresenceStatusDescription(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPeer(ovIResource**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~Presence() = default;
  std::string mName;
  PRInt32 mStatus;
};
NS_IMPL_ISUPPORTS1(Presence, ovIPeerPresence)

}  // namespace

NS_IMPL_ISUPPORTS2(PresenceDouble, ovIPresenceService, ovINetworkService)

NS_IMETHODIMP PresenceDouble::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_PRESENCE_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP PresenceDouble::AddPresenceListener(const nsACString& aCommonName, ovIPresenceListener* aListener) {
  // An empty name means a listener for all peers, the one kind taken here.
  if (!aCommonName.IsEmpty()) return NS_ERROR_NOT_IMPLEMENTED;
  std::lock_guard<std::mutex> lock(mLock);
  // Duplicates are kept: a listener added twice is told twice and needs two removals.
  mListeners.emplace_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP PresenceDouble::RemovePresenceListener(const nsACString&, ovIPresenceListener* aListener) {
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mListeners.begin(); it != mListeners.end(); ++it) {
    if (it->get() == aListener) {
      mListeners.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_INVALID_ARG;
}

NS_IMETHODIMP PresenceDouble::GetPeerPresence(const nsACString& aCommonName, ovIPresenceListener*,
                                              ovIPeerPresence** aResult) {
  std::string name(aCommonName.BeginReading(), aCommonName.Length());
  // An unknown peer is no error, and asking does not add it to the map.
  PRInt32 status = OV_PRESENCE_UNDETERMINED;
  {
    std::lock_guard<std::mutex> lock(mLock);
    auto found = mStatus.find(name);
    if (found != mStatus.end()) status = found->second;
  }
  nsCOMPtr<ovIPeerPresence> presence = new Presence(name, status);
  *aResult = presence.forget().take();
  return NS_OK;
}

void PresenceDouble::Set(const std::string& aPeer, PRInt32 aStatus) {
  std::lock_guard<std::mutex> lock(mLock);
  mStatus[aPeer] = aStatus;
}

void PresenceDouble::Announce(const std::string& aPeer, PRInt32 aStatus) {
  std::vector<nsCOMPtr<ovIPresenceListener>> listeners;
  {
    std::lock_guard<std::mutex> lock(mLock);
    mStatus[aPeer] = aStatus;
    // Calling from a copy, outside the lock, lets a listener remove itself or ask for a status
    // while it is being told.
    listeners = mListeners;
  }
  nsCOMPtr<ovIPeerPresence> presence = new Presence(aPeer, aStatus);
  for (const auto& listener : listeners) listener->OnPresenceChanged(presence);
}

size_t PresenceDouble::ListenerCount() {
  std::lock_guard<std::mutex> lock(mLock);
  return mListeners.size();
}

void PresenceDouble::Clear() {
  // Outlives the lock, as in the clock's Clear, so listeners are released unlocked.
  std::vector<nsCOMPtr<ovIPresenceListener>> gone;
  std::lock_guard<std::mutex> lock(mLock);
  mStatus.clear();
  gone.swap(mListeners);
}

}  // namespace sourcetest
