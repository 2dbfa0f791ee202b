// A network context that gives only what sessions and their service ask of
// it: the socket thread's queue and the run state; everything else is
// NS_ERROR_NOT_IMPLEMENTED.
#ifndef OV_TESTS_NETWORK_SESSION_SRC_CONTEXTDOUBLE_H_
#define OV_TESTS_NETWORK_SESSION_SRC_CONTEXTDOUBLE_H_

#include <atomic>

#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovINetworkContext.h"

namespace sessiontest {

class ContextDouble final : public ovINetworkContext {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVINETWORKCONTEXT
  explicit ContextDouble(nsIEventQueue* aQueue) : mQueue(aQueue) {}
  std::atomic<PRInt32> mRunState{1};

 private:
  ~ContextDouble() = default;
  nsCOMPtr<nsIEventQueue> mQueue;
};

}  // namespace sessiontest

#endif  // OV_TESTS_NETWORK_SESSION_SRC_CONTEXTDOUBLE_H_
