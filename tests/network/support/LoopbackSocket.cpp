/*
 * Wraps NSPR sockets as non-blocking socket wrappers and reports their readiness from one
 * background thread. RequestPoll stores a request in PollThread's map; the thread polls a copy of
 * that map, takes a fired request out and calls its listener, so each request yields at most one
 * event and must be renewed for the next. Close withdraws the request and shuts the connection
 * down, while the descriptor itself is closed only with the last reference. The functions at the
 * end build connected pairs and a listener on the loopback address.
 */
#include "LoopbackSocket.h"

#include <prerror.h>
#include <prnetdb.h>
#include <prthread.h>

#include <condition_variable>
#include <map>
#include <thread>
#include <vector>

#include "ovIPeerIdentification.h"

#define OV_LOG_MODULE "test"

namespace ovtest {

namespace {

// One thread polls every armed socket; a pollable event wakes it for new
// requests.
class PollThread {
 public:
  static PollThread& Get() {
    // Never deleted, because the detached thread goes on using the mutex and the map until the
    // process ends.
    static PollThread* sThread = new PollThread();  // lives to the end of the process
    return *sThread;
  }

  // Keeps one request per socket, and a new one replaces the old: arming for reading and then for
  // writing leaves only writing. A null listener or zero flags withdraw the request.
  void Arm(LoopbackSocket* aSocket, ovISocketWrapperListener* aListener, PRInt16 aFlags) {
    {
      std::lock_guard<std::mutex> guard(mMutex);
      if (!aListener || !aFlags) {
        mRequests.erase(aSocket);
      } else {
        Request& r = mRequests[aSocket];
        r.mSocket = aSocket;
        r.mListener = aListener;
        r.mFlags = aFlags;
      }
      // Between two polls the thread builds its set from the requests
      // anyway: as the transport's own polling threads, wake it only
      // inside PR_Poll, and once.
      if (!mPolling || mWoken) return;
      mWoken = true;
    }
    // Set after the lock is released, so the woken thread does not run straight into a mutex still
    // held here.
    PR_SetPollableEvent(mWakeup);
  }
  // Does not wake the thread: a running poll may still report the socket, but Run then finds no
  // request and skips it. A callback whose request was already taken out can still arrive after
  // this returns.
  void Drop(LoopbackSocket* aSocket) {
    std::lock_guard<std::mutex> guard(mMutex);
    mRequests.erase(aSocket);
  }

 private:
  // The strong references keep socket and listener alive while armed, even if the callers have let
  // go of both.
  struct Request {
    nsCOMPtr<LoopbackSocket> mSocket;
    nsCOMPtr<ovISocketWrapperListener> mListener;
    PRInt16 mFlags = 0;
  };

  // The thread starts in the constructor body, when all members, mWakeup included, are ready for
  // Run.
  PollThread() : mWakeup(PR_NewPollableEvent()) {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    for (;;) {
      std::vector<PRPollDesc> polls;
      // Held while polled: a socket dropped meanwhile must not close its
      // descriptor under PR_Poll.
      std::vector<nsCOMPtr<LoopbackSocket>> keys;
      // Slot 0 is the wake-up event. The null key beside it keeps both vectors in step, so
      // polls[i] belongs to keys[i].
      polls.push_back({mWakeup, PR_POLL_READ, 0});
      keys.push_back(nullptr);
      {
        std::lock_guard<std::mutex> guard(mMutex);
        for (auto& entry : mRequests) {
          polls.push_back({entry.second.mSocket->Fd(), entry.second.mFlags, 0});
          keys.push_back(entry.second.mSocket);
        }
        // Set under the same lock that copied the map. An Arm call therefore either got into this
        // set or sees mPolling true and wakes the thread; set later, a request could slip between
        // the two.
        mPolling = true;
      }
      // The timeout also bounds how long an outdated set stays in use: it is rebuilt after 200 ms
      // at the latest if nothing happens.
      PRInt32 n = PR_Poll(polls.data(), PRIntn(polls.size()), PR_MillisecondsToInterval(200));
      {
        std::lock_guard<std::mutex> guard(mMutex);
        mPolling = false;
      }
      if (n <= 0) continue;
      if (polls[0].out_flags) {
        // Consumes the event, which would otherwise make every later poll return at once. Only
        // then is mWoken cleared, so that the next Arm during a poll sets it again.
        PR_WaitForPollableEvent(mWakeup);
        std::lock_guard<std::mutex> guard(mMutex);
        mWoken = false;
      }
      for (size_t i = 1; i < polls.size(); ++i) {
        PRInt16 out = polls[i].out_flags;
        if (!out) continue;
        Request fired;
        {
          std::lock_guard<std::mutex> guard(mMutex);
          // Looked up again because the request may have been withdrawn or replaced during the
          // poll; the current one counts.
          auto found = mRequests.find(keys[i].get());
          if (found == mRequests.end()) continue;
          fired = found->second;
          // Removed before the callback, so a request the listener makes from OnPollEvent is not
          // erased with the old one. The lock ends here too, as that request would lock the same
          // mutex again.
          mRequests.erase(found);
        }
        PRUint32 flags = 0;
        // A hang-up counts as readable if reading was asked for, so the listener reads and meets
        // the end of the stream. Armed for reading, a lone PR_POLL_HUP gives OV_POLL_READABLE |
        // 0x10; armed for writing only, it gives 0x10.
        if ((out & (PR_POLL_READ | PR_POLL_HUP)) && (fired.mFlags & PR_POLL_READ)) flags |= OV_POLL_READABLE;
        if ((out & PR_POLL_WRITE) && (fired.mFlags & PR_POLL_WRITE)) flags |= OV_POLL_WRITABLE;
        if (out & PR_POLL_EXCEPT) flags |= 0x04;
        if (out & PR_POLL_ERR) flags |= 0x08;
        if (out & PR_POLL_HUP) flags |= 0x10;
        if (out & PR_POLL_NVAL) flags |= 0x20;
        fired.mListener->OnPollEvent(flags, fired.mSocket);
        fired.mSocket->NotePollEventHandled();
      }
    }
  }

  std::mutex mMutex;
  // The raw key stays valid because the entry's own mSocket holds a reference to the same object.
  std::map<LoopbackSocket*, Request> mRequests;
  bool mPolling = false;  // inside PR_Poll with the set built under mMutex
  bool mWoken = false;    // the wake-up event is set and not yet consumed
  PRFileDesc* mWakeup;
};

nsresult FromNsprError() {
  // NSPR keeps the error per thread, so it must be read before another NSPR call can replace it.
  // Everything except would-block is reported as a reset connection.
  PRErrorCode error = PR_GetError();
  if (error == PR_WOULD_BLOCK_ERROR) return NS_BASE_STREAM_WOULD_BLOCK;
  return NS_ERROR_NET_RESET;
}

}  // namespace

NS_IMPL_ISUPPORTS(LoopbackSocket, ovISocketWrapper)

LoopbackSocket::LoopbackSocket(PRFileDesc* aFd) : mFd(aFd) {
  PRSocketOptionData option;
  // Reads and writes must return at once with would-block, since callers wait through RequestPoll
  // instead.
  option.option = PR_SockOpt_Nonblocking;
  option.value.non_blocking = PR_TRUE;
  PR_SetSocketOption(mFd, &option);
  // Sends small writes immediately instead of holding them back to be merged.
  option.option = PR_SockOpt_NoDelay;
  option.value.no_delay = PR_TRUE;
  PR_SetSocketOption(mFd, &option);
}

LoopbackSocket::~LoopbackSocket() {
  // Cannot run while a request is armed, because the poll thread's map holds a reference.
  if (mFd) PR_Close(mFd);
}

NS_IMETHODIMP LoopbackSocket::Close() {
  // Withdrawn before the shutdown, which would itself make the socket ready and fire the request.
  PollThread::Get().Drop(this);
  std::lock_guard<std::mutex> guard(mMutex);
  // Shut down but not closed: the poll thread may be inside PR_Poll with this descriptor. mFd
  // stays set, so later calls still meet a valid descriptor and get an error or end of stream.
  if (mFd) PR_Shutdown(mFd, PR_SHUTDOWN_BOTH);
  return NS_OK;
}

NS_IMETHODIMP LoopbackSocket::Read(char* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  // Zero bytes with NS_OK means the peer has finished sending. On an error aRead is left
  // unwritten.
  PRInt32 n = PR_Recv(mFd, aBuffer, PRInt32(aCount), 0, PR_INTERVAL_NO_WAIT);
  if (n < 0) return FromNsprError();
  *aRead = PRUint32(n);
  return NS_OK;
}

NS_IMETHODIMP LoopbackSocket::Peek(char* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  // PR_MSG_PEEK leaves the bytes queued, so the next Read returns them again.
  PRInt32 n = PR_Recv(mFd, aBuffer, PRInt32(aCount), PR_MSG_PEEK, PR_INTERVAL_NO_WAIT);
  if (n < 0) return FromNsprError();
  *aRead = PRUint32(n);
  return NS_OK;
}

NS_IMETHODIMP LoopbackSocket::Write(const char* aBuffer, PRUint32 aCount, PRUint32* aWritten) {
  *aWritten = 0;
  // An empty write succeeds without reaching the socket and is not counted in mWrites.
  if (aCount == 0) return NS_OK;
  PRInt32 n = PR_Send(mFd, aBuffer, PRInt32(aCount), 0, PR_INTERVAL_NO_WAIT);
  if (n < 0) return FromNsprError();
  // Counts sends that moved data, partial ones included: 10 of 100 bytes accepted adds one, and
  // the caller must send the other 90.
  if (n > 0) ++mWrites;
  *aWritten = PRUint32(n);
  return NS_OK;
}

NS_IMETHODIMP LoopbackSocket::Available(PRUint32* aCount) {
  PRInt32 n = PR_Available(mFd);
  if (n < 0) return FromNsprError();
  *aCount = PRUint32(n);
  return NS_OK;
}

NS_IMETHODIMP LoopbackSocket::RequestPoll(ovISocketWrapperListener* aListener, PRBool aWantRead,
                                          PRBool aWantWrite) {
  ++mPollRequests;
  // With neither direction wanted the flags are 0, which Arm takes as a withdrawal; mPollRequests
  // has counted the call all the same.
  PRInt16 flags = PRInt16((aWantRead ? PR_POLL_READ : 0) | (aWantWrite ? PR_POLL_WRITE : 0));
  PollThread::Get().Arm(this, aListener, flags);
  return NS_OK;
}

NS_IMETHODIMP LoopbackSocket::SetSecurity(PRUint32, nsISupports*, const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackSocket::GetSecurityLevel(PRUint32* aLevel) {
  *aLevel = 0;
  return NS_OK;
}
void LoopbackSocket::SetPeerIdentification(ovIPeerIdentification* aIdentification) {
  std::lock_guard<std::mutex> guard(mMutex);
  mPeer = aIdentification;
}
void LoopbackSocket::PresentPeerAddr(const PRNetAddr& aAddress) {
  std::lock_guard<std::mutex> guard(mMutex);
  // From now on GetPeerAddr answers with this address instead of asking the socket.
  mPresentedPeer = true;
  mPresentedPeerAddr = aAddress;
}
NS_IMETHODIMP LoopbackSocket::GetPeerIdentification(ovIPeerIdentification** aIdentification) {
  std::lock_guard<std::mutex> guard(mMutex);
  *aIdentification = mPeer;
  // The reference is taken under the lock, so a concurrent SetPeerIdentification cannot release
  // the object before the caller owns it.
  NS_IF_ADDREF(*aIdentification);
  return mPeer ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP LoopbackSocket::GetPeerAddr(PRNetAddr* aAddress) {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mPresentedPeer) {
      *aAddress = mPresentedPeerAddr;
      return NS_OK;
    }
  }
  return PR_GetPeerName(mFd, aAddress) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}
NS_IMETHODIMP LoopbackSocket::GetSelfAddr(PRNetAddr* aAddress) {
  return PR_GetSockName(mFd, aAddress) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}
NS_IMETHODIMP LoopbackSocket::GetConnectionFashion(nsACString& aFashion) {
  aFashion.Assign(mFashion);
  return NS_OK;
}
NS_IMETHODIMP LoopbackSocket::SetConnectionFashion(const nsACString& aFashion) {
  mFashion.Assign(aFashion);
  return NS_OK;
}
NS_IMETHODIMP LoopbackSocket::GetRelayHostname(nsACString& aHostname) {
  aHostname.Assign(mRelay);
  return NS_OK;
}
NS_IMETHODIMP LoopbackSocket::SetRelayHostname(const nsACString& aHostname) {
  mRelay.Assign(aHostname);
  return NS_OK;
}
NS_IMETHODIMP LoopbackSocket::Init(PRFileDesc*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackSocket::InitWithLayer(PRFileDesc*, PRFileDesc*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP LoopbackSocket::SetSSL(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
// Only lends the descriptor. The wrapper still owns it, and its destructor would close it a second
// time if the caller did.
NS_IMETHODIMP LoopbackSocket::GetFileDesc(PRFileDesc** aDescriptor) {
  *aDescriptor = mFd;
  return NS_OK;
}
NS_IMETHODIMP LoopbackSocket::GetOverlayFileDesc(PRFileDesc** aDescriptor) {
  *aDescriptor = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}

void NewSocketPair(nsCOMPtr<LoopbackSocket>& aFirst, nsCOMPtr<LoopbackSocket>& aSecond) {
  PRFileDesc* fds[2] = {nullptr, nullptr};
  // On failure both arguments keep what they held, so callers must check them.
  if (PR_NewTCPSocketPair(fds) != PR_SUCCESS) return;
  aFirst = new LoopbackSocket(fds[0]);
  aSecond = new LoopbackSocket(fds[1]);
}

// The first end is wrapped; the other is a bare, still blocking descriptor that the caller must
// close. On failure both results are null.
nsCOMPtr<LoopbackSocket> NewWrappedPair(PRFileDesc** aOtherEnd) {
  PRFileDesc* fds[2] = {nullptr, nullptr};
  *aOtherEnd = nullptr;
  if (PR_NewTCPSocketPair(fds) != PR_SUCCESS) return nullptr;
  *aOtherEnd = fds[1];
  return new LoopbackSocket(fds[0]);
}

// Makes both ends in one thread: the listener's backlog lets PR_Connect complete before PR_Accept
// is called.
bool ConnectedTcp(PRFileDesc** aConnecting, PRFileDesc** aAccepted) {
  *aConnecting = *aAccepted = nullptr;
  PRFileDesc* listener = PR_OpenTCPSocket(PR_AF_INET);
  if (!listener) return false;
  PRNetAddr addr;
  // Port 0 lets the system choose a free one; PR_GetSockName then writes the chosen port into addr
  // for PR_Connect.
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  bool ok = PR_Bind(listener, &addr) == PR_SUCCESS && PR_Listen(listener, 1) == PR_SUCCESS &&
            PR_GetSockName(listener, &addr) == PR_SUCCESS;
  if (ok) {
    *aConnecting = PR_OpenTCPSocket(PR_AF_INET);
    ok = *aConnecting && PR_Connect(*aConnecting, &addr, PR_SecondsToInterval(5)) == PR_SUCCESS;
  }
  if (ok) {
    PRNetAddr peer;
    *aAccepted = PR_Accept(listener, &peer, PR_SecondsToInterval(5));
    ok = *aAccepted != nullptr;
  }
  PR_Close(listener);
  // A failure always leaves aAccepted null, so the connecting end is the only one left to close.
  if (!ok && *aConnecting) {
    PR_Close(*aConnecting);
    *aConnecting = nullptr;
  }
  return ok;
}

void NewTcpPair(nsCOMPtr<LoopbackSocket>& aFirst, nsCOMPtr<LoopbackSocket>& aSecond) {
  PRFileDesc *connecting = nullptr, *accepted = nullptr;
  if (!ConnectedTcp(&connecting, &accepted)) return;
  aFirst = new LoopbackSocket(connecting);
  aSecond = new LoopbackSocket(accepted);
}

// As NewWrappedPair, but over ConnectedTcp: the connecting end is wrapped and the accepted one
// goes to the caller, who must close it.
nsCOMPtr<LoopbackSocket> NewWrappedTcpPair(PRFileDesc** aOtherEnd) {
  PRFileDesc *connecting = nullptr, *accepted = nullptr;
  *aOtherEnd = nullptr;
  if (!ConnectedTcp(&connecting, &accepted)) return nullptr;
  *aOtherEnd = accepted;
  return new LoopbackSocket(connecting);
}

LoopbackListener::LoopbackListener() {
  mFd = PR_OpenTCPSocket(PR_AF_INET);
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  // Returning here leaves mPort unassigned by the constructor. The backlog of 4 lets clients
  // finish connecting before Accept runs.
  if (!mFd || PR_Bind(mFd, &addr) != PR_SUCCESS || PR_Listen(mFd, 4) != PR_SUCCESS) return;
  PR_GetSockName(mFd, &addr);
  mPort = PR_ntohs(addr.inet.port);
}

LoopbackListener::~LoopbackListener() {
  if (mFd) PR_Close(mFd);
}

nsCOMPtr<LoopbackSocket> LoopbackListener::Accept() {
  PRNetAddr peer;
  // Waits up to 20 seconds; a timeout and an error both give null.
  PRFileDesc* fd = PR_Accept(mFd, &peer, PR_SecondsToInterval(20));
  if (!fd) return nullptr;
  return new LoopbackSocket(fd);
}

}  // namespace ovtest
