// Ties this peer to a hub of 0.56 or newer through the TCP transport's
// hub-tie provider (an ovIHubTie in the network context's registry), which
// reports to the listener with its own tie handle.
#ifndef OV_PEER_ONLINE_OVONLINESERVICEHUBBINDLEIGHTWEIGHT_H_
#define OV_PEER_ONLINE_OVONLINESERVICEHUBBINDLEIGHTWEIGHT_H_

#include "ovIHubTie.h"

class ovOnlineServiceHubBindLeightWeight final : public ovIHubTie {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHUBTIE

  ovOnlineServiceHubBindLeightWeight() = default;

 private:
  ~ovOnlineServiceHubBindLeightWeight() = default;
};

#endif  // OV_PEER_ONLINE_OVONLINESERVICEHUBBINDLEIGHTWEIGHT_H_
