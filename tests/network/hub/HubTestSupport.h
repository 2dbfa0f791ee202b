// What the tests of the hub clients share: the stand-in hub (a python3
// process on 127.0.0.1), a host information cache double for builds
// without the real service, a timer that holds long delays for the test to
// fire, and a running network context that reaches the hub's identity
// through "direct".
#ifndef OV_TESTS_NETWORK_HUB_HUBTESTSUPPORT_H_
#define OV_TESTS_NETWORK_HUB_HUBTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "network/core/src/ovHostInfoStructureMutable.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "ovIHostInfoService.h"
#include "ovINetworkContext.h"
#include "ovIRelayServerService.h"
#include "ovITimer.h"
#include "ovIUserCredentials.h"
#include "StandinHub.h"

namespace ovtest {

// The cache part of the host information service, as the clients use it:
// Edit creates and caches, Delete and GetCached look up, GetHostInfoStructure
// answers resolved cached entries at once and refuses the rest.
class CacheDouble final : public ovIHostInfoService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSERVICE
  nsCOMPtr<ovHostInfoStructureMutable> Find(const std::string& aPeer);
  void Clear();
  std::vector<std::string> Deleted();

 private:
  ~CacheDouble() = default;
  std::mutex mMutex;
  std::map<std::string, nsCOMPtr<ovHostInfoStructureMutable>> mCache;
  std::vector<std::string> mDeleted;
};

// The timer service for these tests: delays of at least kHeld ms are kept
// until Advance moves the test's clock past them; shorter ones and every
// delivery go to the real timer.
class HeldTimer final : public ovITimer {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITIMER
  static constexpr PRUint32 kHeld = 1000;
  explicit HeldTimer(ovITimer* aReal) : mReal(aReal) {}
  // Delivers every held entry due within aMilliseconds from now.
  void Advance(PRUint64 aMilliseconds);
  // Delays (ms) of the pending held entries, in scheduling order.
  std::vector<PRUint32> Pending();
  void DropAll();

  struct Entry;

 private:
  ~HeldTimer() = default;
  nsresult Hold(PRUint32 aMilliseconds, nsIEventQueue* aQueue, PLEvent* aEvent, ovITimerCallback* aCallback,
                const char* aName, nsISupports* aSubject, ovITimerHandle** aHandle);
  nsCOMPtr<ovITimer> mReal;
  std::mutex mMutex;
  PRUint64 mNow = 0;
  std::vector<nsCOMPtr<nsISupports>> mEntries;
};

// The user of this host for the network context: a fixed user id.
class FixedCredentials final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIUSERCREDENTIALS
  explicit FixedCredentials(const std::string& aUserId) : mUserId(aUserId) {}

 private:
  ~FixedCredentials() = default;
  std::string mUserId;
};

// Registers, once, a connection mechanism "mux" that hands every call to
// a "direct" mechanism (the multiplexed tunnel comes later).
nsresult RegisterMuxOverDirect();

// The relay server service's count as the hub announcements read it.
class RelayCountDouble final : public ovIRelayServerService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRELAYSERVERSERVICE
  explicit RelayCountDouble(PRUint32 aCount) : mCount(aCount) {}

 private:
  ~RelayCountDouble() = default;
  PRUint32 mCount;
};

// The user id the network context of these tests runs for.
std::string ThisUser();

// Once per process: the TCP start-up, the proxy settings, the timer and
// (unless the real one is there) the cache double under their contracts,
// and the network context service running. Tests give the hub identity its
// structure with HubAt.
class HubEnvironment {
 public:
  // aCredentials (first call only): the user the network context runs for;
  // a fixed user id without them.
  static HubEnvironment& Get(ovIUserCredentials* aCredentials = nullptr);
  ovINetworkContext* Context() { return mContext; }
  ovIHostInfoService* HostInfo() { return mHostInfo; }
  HeldTimer* Timer() { return mTimer; }
  // Whether the host information service is the real one.
  bool RealService() const { return mReal; }
  // Caches aPeer as a server host at 127.0.0.1:aPort preferring "direct",
  // without peer identification.
  void HubAt(const char* aPeer, int aPort);
  void Forget(const char* aPeer);

 private:
  explicit HubEnvironment(ovIUserCredentials* aCredentials);
  nsCOMPtr<nsIObserver> mStartup;
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<ovIHostInfoService> mHostInfo;
  nsCOMPtr<HeldTimer> mTimer;
  bool mReal = false;
};

// The JSON of a host information dictionary with one accessible global
// address.
std::string HisAt(const std::string& aAddress);

}  // namespace ovtest

#endif  // OV_TESTS_NETWORK_HUB_HUBTESTSUPPORT_H_
