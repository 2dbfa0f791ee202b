// Shared by the reachability tests (STUN, netstate, UPnP): a host
// information service double that hands out one structure for this host
// and fresh ones for other peers, a recording callback, and what the
// tests against coturn share: its command line and a probe for its port.
#ifndef OV_TESTS_STUN_DISCOVERY_STUNTESTSUPPORT_H_
#define OV_TESTS_STUN_DISCOVERY_STUNTESTSUPPORT_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

// turnserver answering plain RFC 3489 types on aPrimary and aSecondary
// (port 3478 and 3479), with no TLS, DTLS or CLI.
std::vector<std::string> CoturnCommand(const std::string& aPrimary = "127.0.0.1",
                                       const std::string& aSecondary = "127.0.0.2");

// True once aHost:3478 answers a Binding Request of aType; aTries sends,
// 100 ms apart at most.
bool StunAnswers(const char* aHost, uint16_t aType = 0x0001, int aTries = 50);

}  // namespace ovtest

#endif  // OV_TESTS_STUN_DISCOVERY_STUNTESTSUPPORT_H_
