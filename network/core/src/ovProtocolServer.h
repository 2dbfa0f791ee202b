// The shared port's protocol server (see ovIProtocolServer.h) and its
// per-connection acceptor handler. mLock guards the listener list, the
// binding and the handlers still in recognition; listeners and wrappers
// are called outside it.
#ifndef OV_NETWORK_CORE_SRC_OVPROTOCOLSERVER_H_
#define OV_NETWORK_CORE_SRC_OVPROTOCOLSERVER_H_

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovISocketWrapper.h"
#include "ovITimerCallback.h"

// Most connections waiting in recognition at once, and per remote address.
#define OV_PROTOCOL_SERVER_MAX_PENDING 256u
#define OV_PROTOCOL_SERVER_MAX_PENDING_PER_ADDRESS 16u

class ovProtocolServer;

class ovProtocolAcceptorHandler final : public ovISocketWrapperListener, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETWRAPPERLISTENER
  OV_DECL_OVITIMERCALLBACK

  ovProtocolAcceptorHandler(ovProtocolServer* aServer, ovISocketWrapper* aWrapper, nsIEventQueue* aQueue,
                            const nsACString& aAddress);
  nsresult Start();
  // Closes the connection and leaves the server's list.
  void Refuse();
  const nsCString& Address() const { return mAddress; }
  ovISocketWrapper* Wrapper() const { return mWrapper; }

 private:
  ~ovProtocolAcceptorHandler() = default;
  void OnData();
  nsresult ScheduleWait();

  nsCOMPtr<ovProtocolServer> mServer;
  nsCOMPtr<ovISocketWrapper> mWrapper;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCString mAddress;
  nsCString mName;
  PRUint32 mWait = 256;
  PRUint32 mWaited = 0;
  std::unique_ptr<char[]> mPeekBuffer;
  // Set once the connection is accepted or refused.
  std::atomic<bool> mDone{false};
  // The poll told of a hang-up: no more bytes will come.
  std::atomic<bool> mHungUp{false};
  // On the socket thread: the most bytes peeked so far, and whether the
  // socket's low-water mark is raised above them.
  PRUint32 mPeeked = 0;
  bool mLowWater = false;
};

class ovProtocolServer final : public ovIProtocolServer {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIACCEPTEDSOCKETLISTENER
  OV_DECL_OVIPROTOCOLSERVER

  ovProtocolServer() = default;
  // Bound at once to the context and its socket-thread queue.
  ovProtocolServer(ovINetworkContext* aContext, nsIEventQueue* aQueue);

  // Recognition over the peeked bytes; 2 when an accept event is posted.
  PRUint32 Recognize(const char* aBytes, PRUint32 aLength, ovISocketWrapper* aWrapper, nsACString& aName);
  void Forget(ovProtocolAcceptorHandler* aHandler);
  PRUint32 PendingCount();
  // Timer firings of the waits for more data, all handlers together (the
  // tests' way to tell whether a recognition waited for one).
  PRUint32 WaitSteps() const { return mWaitSteps.load(); }
  void NoteWaitStep() { ++mWaitSteps; }

 private:
  ~ovProtocolServer() = default;

  std::atomic<PRUint32> mWaitSteps{0};
  ovMutex mLock;
  std::vector<nsCOMPtr<ovIProtocolServerListener>> mProtocolsArray OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  // Oldest first.
  std::deque<nsCOMPtr<ovProtocolAcceptorHandler>> mPending OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CORE_SRC_OVPROTOCOLSERVER_H_
