// The shared port's protocol server (see ovIProtocolServer.h) and its
// per-connection acceptor handler. mLock guards the listener list, the
// binding, the handlers still in recognition and the strangers (TCP
// connections a protocol took that no certificate names); listeners are
// called outside it.
#ifndef OV_NETWORK_CORE_SRC_OVPROTOCOLSERVER_H_
#define OV_NETWORK_CORE_SRC_OVPROTOCOLSERVER_H_

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIFileDescWrapper.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovISocketWrapper.h"
#include "ovITimerCallback.h"

// Most connections waiting in recognition at once, and per remote address.
#define OV_PROTOCOL_SERVER_MAX_PENDING 256u
#define OV_PROTOCOL_SERVER_MAX_PENDING_PER_ADDRESS 16u
// Most strangers at once: with each protocol's own bound on what it
// buffers for a connection (a packet, a request body) this bounds what
// unauthenticated peers can make the host hold. The oldest goes first.
#define OV_PROTOCOL_SERVER_MAX_STRANGERS 32u
// Seconds a stranger may stay quiet (no byte either way) before it is cut
// off: an integer preference, the default when absent or not positive.
#define OV_PROTOCOL_SERVER_QUIET_LIMIT_PREF "ovelandi.unauthenticated_idle_limit"
#define OV_PROTOCOL_SERVER_QUIET_LIMIT_DEFAULT 60u

// The preference read now, in seconds (the default when absent or not
// positive). Any thread.
PRUint32 OV_ReadQuietLimit();

class ovProtocolServer;

class ovProtocolAcceptorHandler final : public ovISocketWrapperListener, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETWRAPPERLISTENER
  OV_DECL_OVITIMERCALLBACK

  ovProtocolAcceptorHandler(ovProtocolServer* aServer, ovISocketWrapper* aWrapper, nsIEventQueue* aQueue,
                            const nsACString& aAddress, bool aLayered);
  nsresult Start();
  // Closes the connection and leaves the server's list.
  void Refuse();
  const nsCString& Address() const { return mAddress; }
  ovISocketWrapper* Wrapper() const { return mWrapper; }
  // Handed back by the protocol that layered it: its TLS handshake runs.
  bool Layered() const { return mLayered; }

 private:
  ~ovProtocolAcceptorHandler() = default;
  void OnData();
  nsresult ScheduleWait();

  nsCOMPtr<ovProtocolServer> mServer;
  nsCOMPtr<ovISocketWrapper> mWrapper;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCString mAddress;
  nsCString mName;
  const bool mLayered;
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

class ovProtocolServer final : public ovIProtocolServer, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIACCEPTEDSOCKETLISTENER
  OV_DECL_OVIPROTOCOLSERVER
  // The sweep over the strangers, on the socket thread.
  OV_DECL_OVITIMERCALLBACK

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
  // A protocol took aWrapper: a TCP connection that no certificate names
  // becomes a stranger, counted and watched until it ends.
  void Taken(ovISocketWrapper* aWrapper);
  // Seconds, read from the preference once.
  PRUint32 QuietLimit();

 private:
  ~ovProtocolServer() = default;

  std::atomic<PRUint32> mWaitSteps{0};
  struct Stranger {
    nsCOMPtr<ovIFileDescWrapper> mWrapper;
    nsCString mAddress;
  };
  // aWrapper is no stranger (any more).
  void Unwatch(ovISocketWrapper* aWrapper);
  void ScheduleSweep() OV_REQUIRES(mLock);

  ovMutex mLock;
  std::vector<nsCOMPtr<ovIProtocolServerListener>> mProtocolsArray OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mEventQueue OV_GUARDED_BY(mLock);
  // Oldest first.
  std::deque<nsCOMPtr<ovProtocolAcceptorHandler>> mPending OV_GUARDED_BY(mLock);
  // Oldest first.
  std::deque<Stranger> mStrangers OV_GUARDED_BY(mLock);
  bool mSweepScheduled OV_GUARDED_BY(mLock) = false;
  PRUint32 mQuietLimit OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_NETWORK_CORE_SRC_OVPROTOCOLSERVER_H_
