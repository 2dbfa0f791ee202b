// Shared by the reachability tests (STUN, netstate, UPnP): a host
// information service double that hands out one structure for this host
// and fresh ones for other peers, and a recording callback.
#ifndef OV_TESTS_STUN_DISCOVERY_STUNTESTSUPPORT_H_
#define OV_TESTS_STUN_DISCOVERY_STUNTESTSUPPORT_H_

#include <atomic>
#include <string>

#include "RuntimeTestSupport.h"
#include "nsCOMPtr.h"
#include "ovIHostInfoService.h"
#include "ovIHostInfoStructure.h"
#include "ovINetStateCallback.h"

namespace ovtest {

class ThisHostDouble final : public ovIHostInfoService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHOSTINFOSERVICE
  ThisHostDouble();
  // A fresh structure for the next run.
  void Reset();
  nsCOMPtr<ovIHostInfoStructure> Snapshot();

 private:
  ~ThisHostDouble() = default;
  nsCOMPtr<ovIHostInfoStructureMutable> mThisHost;
};

class RecordingCallback final : public ovINetStateCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETSTATECALLBACK
  std::atomic<int> mCalls{0};
  std::atomic<nsresult> mStatus{NS_OK};

 private:
  ~RecordingCallback() = default;
};

std::string AddressText(ovIIPAddress* aAddress);

}  // namespace ovtest

#endif  // OV_TESTS_STUN_DISCOVERY_STUNTESTSUPPORT_H_
