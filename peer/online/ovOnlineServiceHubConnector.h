// Tests whether one hub answers: the network-state test against it over
// the multiplexed tunnels. The owner is held from a successful Connect
// until the result is handed on or Cancel drops it. Results come on the
// network-state service's thread; no lock is kept.
#ifndef OV_PEER_ONLINE_OVONLINESERVICEHUBCONNECTOR_H_
#define OV_PEER_ONLINE_OVONLINESERVICEHUBCONNECTOR_H_

#include <mutex>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIHubTie.h"
#include "ovINetStateCallback.h"

class ovOnlineServiceHubConnector final : public ovIHubConnector, public ovINetStateCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETSTATECALLBACK
  NS_IMETHOD GetHubName(nsACString& aHubName) override;
  NS_IMETHOD Connect(const char* aHubName, ovIHubConnectorOwner* aOwner) override;
  NS_IMETHOD Cancel() override;

  ovOnlineServiceHubConnector() = default;

 private:
  ~ovOnlineServiceHubConnector() = default;

  std::mutex mLock;  // the owner is taken on one thread and dropped on another
  nsCString mHubName;
  nsCOMPtr<ovIHubConnectorOwner> mOwner;
};

#endif  // OV_PEER_ONLINE_OVONLINESERVICEHUBCONNECTOR_H_
