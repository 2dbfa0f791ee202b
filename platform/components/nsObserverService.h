// "@mozilla.org/observer-service;1". Each topic's observer list is an
// immutable vector replaced on change (copy on write): a notification
// takes the current vector under the lock in one step and runs over it
// without the lock, so observers may change the lists while notified and
// nothing they do runs under the lock.
#ifndef OV_PLATFORM_NSOBSERVERSERVICE_H_
#define OV_PLATFORM_NSOBSERVERSERVICE_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsIObserverService.h"
#include "nsIWeakReference.h"

class nsObserverService final : public nsIObserverService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIOBSERVERSERVICE

  nsObserverService() = default;

 private:
  ~nsObserverService() override = default;

  struct Observer {
    nsCOMPtr<nsIObserver> mStrong;
    nsCOMPtr<nsIWeakReference> mWeak;
  };
  using List = std::vector<Observer>;
  using ListPtr = std::shared_ptr<const List>;

  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view aText) const noexcept { return std::hash<std::string_view>{}(aText); }
  };

  ListPtr Snapshot(const char* aTopic) const;
  // Drops the entries of these dead weak references.
  void Prune(const char* aTopic, const std::vector<nsIWeakReference*>& aDead);

  mutable std::mutex mLock;
  std::unordered_map<std::string, ListPtr, StringHash, std::equal_to<>> mTopics;
};

#endif  // OV_PLATFORM_NSOBSERVERSERVICE_H_
