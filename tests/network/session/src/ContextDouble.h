// A network context that gives only what sessions, their service and the
// peer services ask of it: the socket thread's queue, the run state and an
// interface registry, and for the account clients the user credentials
// set on it and a count of CloseAllConnections; everything else is
// NS_ERROR_NOT_IMPLEMENTED.
#ifndef OV_TESTS_NETWORK_SESSION_SRC_CONTEXTDOUBLE_H_
#define OV_TESTS_NETWORK_SESSION_SRC_CONTEXTDOUBLE_H_

#include <atomic>
#include <string>
#include <utility>
#include <vector>
#include <mutex>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIInterfaceRequestor.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovIHostInfoStructure.h"
#include "ovIUserCredentials.h"

namespace sessiontest {

class ContextDouble final : public ovINetworkContext, public ovIInterfaceRegistry, public nsIInterfaceRequestor {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETWORKCONTEXT
  OV_DECL_OVIINTERFACEREGISTRY
  NS_DECL_NSIINTERFACEREQUESTOR
  explicit ContextDouble(nsIEventQueue* aQueue) : mQueue(aQueue) {}
  std::atomic<PRInt32> mRunState{1};
  // Set before the context is handed out; NS_ERROR_NOT_IMPLEMENTED while null.
  nsCOMPtr<ovIUserCredentials> mCredentials;
  std::atomic<int> mConnectionsClosed{0};
  // Handed out by GetProtocolServer; NS_ERROR_NOT_IMPLEMENTED while null.
  nsCOMPtr<ovIProtocolServer> mProtocolServer;
  // Handed out by GetThisHostSetup; NS_ERROR_NOT_IMPLEMENTED while null.
  nsCOMPtr<ovIHostInfoStructure> mThisHostSetup;
  // Answered by GetPort; NS_ERROR_NOT_IMPLEMENTED while negative.
  std::atomic<PRInt32> mPort{-1};
  // Every Connect asked for (still NS_ERROR_NOT_IMPLEMENTED): the peer,
  // the mechanism, and whether a socket configurator came with it.
  struct ConnectCall {
    std::string mPeer;
    std::string mMechanism;
    bool mConfigured;
  };
  std::vector<ConnectCall> Connects();

 private:
  ~ContextDouble() = default;
  nsCOMPtr<nsIEventQueue> mQueue;
  std::mutex mLock;
  std::vector<std::pair<nsID, nsCOMPtr<nsISupports>>> mInterfaces;
  std::vector<ConnectCall> mConnects;
};

}  // namespace sessiontest

#endif  // OV_TESTS_NETWORK_SESSION_SRC_CONTEXTDOUBLE_H_
