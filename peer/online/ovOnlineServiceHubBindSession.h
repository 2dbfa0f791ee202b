// Ties this peer to a hub older than 0.56 by keeping a session with it:
// the session opening is the tie, its closing (at any time) a broken tie.
// Session callbacks come on the socket thread.
#ifndef OV_PEER_ONLINE_OVONLINESERVICEHUBBINDSESSION_H_
#define OV_PEER_ONLINE_OVONLINESERVICEHUBBINDSESSION_H_

#include <mutex>

#include "nsCOMPtr.h"
#include "ovIHubTie.h"
#include "ovIOnlineService.h"
#include "ovISession.h"

class ovOnlineServiceHubBindSession final : public ovIHubTie, public ovIHubTieHandle, public ovISessionListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHUBTIE
  OV_DECL_OVIHUBTIEHANDLE
  OV_DECL_OVISESSIONLISTENER

  ovOnlineServiceHubBindSession() = default;

 private:
  ~ovOnlineServiceHubBindSession() = default;
  nsCOMPtr<ovIOperationListener> TakeListener();

  std::mutex mLock;
  nsCOMPtr<ovISession> mSession;
  nsCOMPtr<ovIOperationListener> mListener;
};

#endif  // OV_PEER_ONLINE_OVONLINESERVICEHUBBINDSESSION_H_
