/*
 * Makes a pair of in-memory pipes look like a connected TCP socket by serving NSPR calls from a
 * private I/O layer. Init builds both pipes, the layer and the wrapper; after that the wrapper
 * reads the in-pipe and writes the out-pipe through the layer's functions. Its poll requests
 * arrive in SetPollFlags, become one-shot waits on the pipes, and come back through the stream
 * callbacks as HandlePollEvent. Peeked bytes sit in the layer, outside the pipe, so the layer
 * keeps the adapter informed of them. Adapter, wrapper and layer refer to each other until Remove
 * or the layer's Close breaks the cycle.
 */
#include "p2p/tcp/smux/ovFileDescBidiPipeAdapter.h"

#include <prerror.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "network/core/src/ovPostedFunction.h"
#include "nsDebug.h"
#include "nsError.h"
#include "nsIPipe.h"
#include "ovLog.h"
#include "p2p/tcp/base/ovFileDescWrapper.h"

#define OV_LOG_MODULE "tcpvirtualadapter"

// The layer's private data; one per adapter descriptor.
struct ovBidiPipeLayer {
  // Upper bound on what a peek can show: a larger request still sees at most 4096 bytes until a
  // plain read drains the buffer.
  static const PRUint32 kPeekSize = 4096;
  nsCOMPtr<nsIAsyncInputStream> mIn;
  nsCOMPtr<nsIAsyncOutputStream> mOut;
  // A strong reference, so the adapter outlives its layer; deleting the layer data in Close drops
  // it.
  nsRefPtr<ovFileDescBidiPipeAdapter> mAdapter;
  // Allocated by the first peek and freed when a plain read has taken the last held byte.
  std::unique_ptr<char[]> mPeek;
  PRUint32 mPeekFill = 0;
  bool mPeerAddrSet = false;
  PRNetAddr mPeerAddr;
  PRNetAddr mSelfAddr;

  static PRDescIdentity Identity();
  static const PRIOMethods* Methods();
  // Finds the layer by identity, so it also works when other layers are stacked on the descriptor.
  // Close clears the secret, which makes a late call fail here with PR_BAD_DESCRIPTOR_ERROR
  // instead of reaching deleted data.
  static ovBidiPipeLayer* From(PRFileDesc* aFd) {
    PRFileDesc* layer = aFd ? PR_GetIdentitiesLayer(aFd, Identity()) : nullptr;
    if (!layer || !layer->secret) {
      PR_SetError(PR_BAD_DESCRIPTOR_ERROR, 0);
      return nullptr;
    }
    return reinterpret_cast<ovBidiPipeLayer*>(layer->secret);
  }
  // Translates a stream status into the NSPR error that callers read with PR_GetError. It returns
  // -1 so that an I/O function can return its result directly.
  static PRInt32 Fail(nsresult aStatus) {
    if (aStatus == NS_BASE_STREAM_WOULD_BLOCK)
      PR_SetError(PR_WOULD_BLOCK_ERROR, 0);
    else if (aStatus == NS_BASE_STREAM_CLOSED)
      PR_SetError(PR_END_OF_FILE_ERROR, 0);
    else
      PR_SetError(PR_IO_ERROR, 0);
    return -1;
  }
  // Has to follow each change of mPeekFill: SetPollFlags relies on the flag to know that data is
  // readable even though the pipe may be empty.
  void PeekChanged() { mAdapter->SetPeekHeld(mPeekFill != 0); }

  // A peek moves bytes from the pipe into mPeek and copies them out without consuming them; a
  // plain read empties mPeek first and only then goes to the pipe, which keeps the byte order. The
  // timeout is ignored because the pipes never block.
  static PRInt32 PR_CALLBACK Recv(PRFileDesc* aFd, void* aBuf, PRInt32 aAmount, PRIntn aFlags, PRIntervalTime) {
    ovBidiPipeLayer* self = From(aFd);
    if (!self) return -1;
    if (aAmount <= 0) return 0;
    char* out = static_cast<char*>(aBuf);
    const PRUint32 amount = PRUint32(aAmount);
    if (aFlags & PR_MSG_PEEK) {
      if (!self->mPeek) {
        self->mPeek.reset(new (std::nothrow) char[kPeekSize]);
        if (!self->mPeek) return Fail(NS_ERROR_OUT_OF_MEMORY);
      }
      // Asks the pipe for the full amount again, not just the shortfall. With 3 bytes held and a
      // peek of 5, room is 5, so up to 8 bytes may be held afterwards while 5 are returned. A full
      // buffer gives room 0 and leaves the pipe alone.
      const PRUint32 room = std::min(amount, kPeekSize - self->mPeekFill);
      PRUint32 read = 0;
      // Nothing new is no error for a peek: it shows what it holds.
      if (room && NS_SUCCEEDED(self->mIn->Read(self->mPeek.get() + self->mPeekFill, room, &read)))
        self->mPeekFill += read;
      const PRUint32 n = std::min(amount, self->mPeekFill);
      memcpy(out, self->mPeek.get(), n);
      self->PeekChanged();
      return PRInt32(n);
    }
    // Held bytes are returned alone, never topped up from the pipe, so a read may be short. With
    // 10 held, a read of 4 returns 4 and moves the other 6 to the front; a following read of 20
    // returns those 6.
    if (self->mPeekFill) {
      const PRUint32 n = std::min(amount, self->mPeekFill);
      memcpy(out, self->mPeek.get(), n);
      memmove(self->mPeek.get(), self->mPeek.get() + n, self->mPeekFill - n);
      self->mPeekFill -= n;
      if (!self->mPeekFill) self->mPeek.reset();
      self->PeekChanged();
      return PRInt32(n);
    }
    PRUint32 read = 0;
    nsresult rv = self->mIn->Read(out, amount, &read);
    if (NS_FAILED(rv)) return Fail(rv);
    return PRInt32(read);
  }
  static PRInt32 PR_CALLBACK Read(PRFileDesc* aFd, void* aBuf, PRInt32 aAmount) {
    return Recv(aFd, aBuf, aAmount, 0, PR_INTERVAL_NO_TIMEOUT);
  }
  static PRInt32 PR_CALLBACK Send(PRFileDesc* aFd, const void* aBuf, PRInt32 aAmount, PRIntn, PRIntervalTime) {
    ovBidiPipeLayer* self = From(aFd);
    if (!self) return -1;
    if (aAmount <= 0) return 0;
    PRUint32 written = 0;
    // May accept fewer bytes than offered when the pipe has little room; the caller must send the
    // rest itself. A full pipe comes back as PR_WOULD_BLOCK_ERROR.
    nsresult rv = self->mOut->Write(static_cast<const char*>(aBuf), PRUint32(aAmount), &written);
    if (NS_FAILED(rv)) return Fail(rv);
    return PRInt32(written);
  }
  static PRInt32 PR_CALLBACK Write(PRFileDesc* aFd, const void* aBuf, PRInt32 aAmount) {
    return Send(aFd, aBuf, aAmount, 0, PR_INTERVAL_NO_TIMEOUT);
  }
  static PRInt32 PR_CALLBACK Available(PRFileDesc* aFd) {
    ovBidiPipeLayer* self = From(aFd);
    if (!self) return -1;
    PRUint32 count = 0;
    nsresult rv = self->mIn->Available(&count);
    if (NS_FAILED(rv)) {
      PR_SetError(PR_IO_ERROR, 0);
      return -1;
    }
    // Peeked bytes have already left the pipe and must be added: 100 in the pipe and 20 held give
    // 120. The cap keeps the result from turning negative as a signed value.
    return PRInt32(std::min<PRUint32>(count + self->mPeekFill, 0x7FFFFFFF));
  }
  static PRInt64 PR_CALLBACK Available64(PRFileDesc*) { return 0; }
  // Reports nothing ready; readiness reaches the wrapper through SetPollFlags and the stream
  // callbacks instead.
  static PRInt16 PR_CALLBACK Poll(PRFileDesc*, PRInt16, PRInt16* aOutFlags) {
    *aOutFlags = 0;
    return 0;
  }
  static PRStatus PR_CALLBACK GetSockName(PRFileDesc* aFd, PRNetAddr* aAddr) {
    ovBidiPipeLayer* self = From(aFd);
    if (!self) return PR_FAILURE;
    memcpy(aAddr, &self->mSelfAddr, sizeof(PRNetAddr));
    return PR_SUCCESS;
  }
  static PRStatus PR_CALLBACK GetPeerName(PRFileDesc* aFd, PRNetAddr* aAddr) {
    ovBidiPipeLayer* self = From(aFd);
    if (!self) return PR_FAILURE;
    // The address is known only if the overlay supplied one in Init or SetLayerPeerAddr set it
    // later; until then the socket counts as not connected.
    if (!self->mPeerAddrSet) {
      PR_SetError(PR_NOT_CONNECTED_ERROR, 0);
      return PR_FAILURE;
    }
    memcpy(aAddr, &self->mPeerAddr, sizeof(PRNetAddr));
    return PR_SUCCESS;
  }
  static PRStatus PR_CALLBACK GetSocketOption(PRFileDesc*, PRSocketOptionData* aData) {
    if (aData->option != PR_SockOpt_Nonblocking) {
      PR_SetError(PR_OPERATION_NOT_SUPPORTED_ERROR, 0);
      return PR_FAILURE;
    }
    // Constantly true, since Init creates both pipes with non-blocking ends.
    aData->value.non_blocking = PR_TRUE;
    return PR_SUCCESS;
  }
  static PRStatus PR_CALLBACK SetSocketOption(PRFileDesc*, const PRSocketOptionData*) { return PR_SUCCESS; }
  // Clears the secret first so that nothing called from here can use the layer data again. Closing
  // mOut gives the feeder the end of data, and closing mIn makes its further writes fail. The
  // adapter is told before the delete, because the data holds a reference to it.
  static PRStatus PR_CALLBACK Close(PRFileDesc* aFd) {
    PRFileDesc* layer = PR_GetIdentitiesLayer(aFd, Identity());
    if (!layer) return PR_FAILURE;
    auto* self = reinterpret_cast<ovBidiPipeLayer*>(layer->secret);
    layer->secret = nullptr;
    if (self) {
      if (self->mOut) self->mOut->Close();
      if (self->mIn) self->mIn->Close();
      self->mAdapter->OnLayerClosed();
      delete self;
    }
    layer->dtor(layer);
    return PR_SUCCESS;
  }
};

// NSPR hands out a new identity per call, so the static keeps a single one for the whole process;
// From could not find the layers otherwise.
PRDescIdentity ovBidiPipeLayer::Identity() {
  static const PRDescIdentity identity = PR_GetUniqueIdentity("OV_BidiPipeAdapter layer");
  return identity;
}

// Starts from NSPR's default table, so operations not replaced here keep the default behaviour.
// The table is built once and shared by all adapters, which is why the state lives in the
// descriptor's secret.
const PRIOMethods* ovBidiPipeLayer::Methods() {
  static const PRIOMethods methods = [] {
    PRIOMethods m = *PR_GetDefaultIOMethods();
    m.file_type = PR_DESC_SOCKET_TCP;
    m.close = Close;
    m.read = Read;
    m.write = Write;
    m.available = Available;
    m.available64 = Available64;
    m.recv = Recv;
    m.send = Send;
    m.poll = Poll;
    m.getsockname = GetSockName;
    m.getpeername = GetPeerName;
    m.getsocketoption = GetSocketOption;
    m.setsocketoption = SetSocketOption;
    return m;
  }();
  return &methods;
}

NS_IMPL_ISUPPORTS(ovFileDescBidiPipeAdapter, ovIPollingSocketService, ovIFileDescPoller, nsIInputStreamCallback,
                  nsIOutputStreamCallback)

PRUint32 ovFileDescBidiPipeAdapter::PipeSize(PRInt32 aBufferLevel) {
  switch (aBufferLevel) {
    case 0:
      return 4096;
    case 1:
    case 2:
      return 16384;
    default:
      return 0;
  }
}

// Can succeed only once while a wrapper is held. Up to the point where the secret is set, a
// failure must free the layer data and the stub separately; afterwards PR_Close does both. A null
// aOverlay is allowed and leaves the peer address unset.
nsresult ovFileDescBidiPipeAdapter::Init(ovISocketWrapper* aOverlay, nsIEventTarget* aTarget, PRInt32 aBufferLevel) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mFDWrapper, "!(mFDWrapper)", NS_ERROR_ALREADY_INITIALIZED);
  }
  NS_ENSURE_TRUE_LOGGED(aTarget, "target", NS_ERROR_INVALID_ARG);
  mPipeSize = PipeSize(aBufferLevel);
  mTarget = aTarget;
  nsRefPtr<ovFileDescWrapper> wrapper = new (std::nothrow) ovFileDescWrapper();
  NS_ENSURE_TRUE_LOGGED(wrapper, "fdwrapper", NS_ERROR_OUT_OF_MEMORY);
  PRFileDesc* stub = PR_CreateIOLayerStub(ovBidiPipeLayer::Identity(), ovBidiPipeLayer::Methods());
  NS_ENSURE_TRUE_LOGGED(stub, "stub", NS_ERROR_FAILURE);
  auto* data = new (std::nothrow) ovBidiPipeLayer();
  if (!data) {
    stub->dtor(stub);
    NS_ENSURE_TRUE_LOGGED(false, "stub", NS_ERROR_OUT_OF_MEMORY);
  }
  // Level 0 gives 4096 / 1024 = 4 segments, levels 1 and 2 give 16. For other levels the result is
  // 0, which makes NS_NewPipe2 use its own default count.
  const PRUint32 segments = mPipeSize / kSegmentSize;
  nsresult rv = NS_NewPipe2(getter_AddRefs(mInPipeInputEnd), getter_AddRefs(mInPipeOutputEnd), PR_TRUE, PR_TRUE,
                            kSegmentSize, segments);
  if (NS_SUCCEEDED(rv))
    rv = NS_NewPipe2(getter_AddRefs(mOutPipeInputEnd), getter_AddRefs(mOutPipeOutputEnd), PR_TRUE, PR_TRUE,
                     kSegmentSize, segments);
  if (NS_FAILED(rv)) {
    delete data;
    stub->dtor(stub);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  data->mIn = mInPipeInputEnd;
  data->mOut = mOutPipeOutputEnd;
  data->mAdapter = this;
  memset(&data->mPeerAddr, 0, sizeof(PRNetAddr));
  memset(&data->mSelfAddr, 0, sizeof(PRNetAddr));
  if (aOverlay) {
    if (NS_SUCCEEDED(aOverlay->GetPeerAddr(&data->mPeerAddr))) data->mPeerAddrSet = true;
    aOverlay->GetSelfAddr(&data->mSelfAddr);
  }
  // The layer must be complete before the wrapper gets the descriptor, as any call on it from then
  // on looks up this secret.
  stub->secret = reinterpret_cast<PRFilePrivate*>(data);
  rv = wrapper->InitWithOverlay(stub, this, aOverlay);
  if (NS_FAILED(rv)) {
    PR_Close(stub);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  ovMutexLock lock(mLock);
  // Published last: until now the poller methods answer NS_ERROR_NOT_INITIALIZED and GetFDWrapper
  // NS_ERROR_NOT_AVAILABLE.
  mFDWrapper = wrapper;
  return NS_OK;
}

bool ovFileDescBidiPipeAdapter::IsChannel(PRFileDesc* aDescriptor) {
  return aDescriptor && ovBidiPipeLayer::From(aDescriptor) != nullptr;
}

nsresult ovFileDescBidiPipeAdapter::SetLayerPeerAddr(PRFileDesc* aDescriptor, const PRNetAddr* aAddress) {
  NS_ENSURE_NO_OBJECT;
  ovBidiPipeLayer* layer = ovBidiPipeLayer::From(aDescriptor);
  NS_ENSURE_TRUE(layer, NS_ERROR_INVALID_ARG);
  layer->mPeerAddrSet = aAddress != nullptr;
  if (aAddress) memcpy(&layer->mPeerAddr, aAddress, sizeof(PRNetAddr));
  return NS_OK;
}

// On success only the in-pipe is ended, so the upper level can read what is left and still write.
// On failure both pipes carry the status, and later writes through the layer fail as well.
nsresult ovFileDescBidiPipeAdapter::CloseChannel(nsresult aStatus) {
  NS_ENSURE_TRUE_LOGGED(mInPipeOutputEnd, "mInPipeOutputEnd", NS_ERROR_NOT_INITIALIZED);
  if (NS_FAILED(aStatus)) {
    mInPipeOutputEnd->CloseWithStatus(aStatus);
    mOutPipeOutputEnd->CloseWithStatus(aStatus);
  } else {
    mInPipeOutputEnd->Close();
  }
  return NS_OK;
}

nsresult ovFileDescBidiPipeAdapter::GetFDWrapper(ovISocketWrapper** aWrapper) {
  NS_ENSURE_TRUE(aWrapper, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mFDWrapper, "mFDWrapper", NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aWrapper = mFDWrapper.get());
  return NS_OK;
}

nsresult ovFileDescBidiPipeAdapter::GetInPipeFreeSpace(PRUint32* aCount) {
  NS_ENSURE_TRUE(aCount, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mInPipeInputEnd, "mInPipeInputEnd", NS_ERROR_NOT_INITIALIZED);
  PRUint32 available = 0;
  nsresult rv = mInPipeInputEnd->Available(&available);
  NS_ENSURE_SUCCESS(rv, rv);
  // A pipe of default size has mPipeSize 0 and is counted as 16 segments, or 16384 bytes. For
  // example, 1000 unread bytes in a 4096-byte pipe leave 3096.
  const PRUint32 size = mPipeSize ? mPipeSize : 16 * kSegmentSize;
  *aCount = available < size ? size - available : 0;
  return NS_OK;
}

void ovFileDescBidiPipeAdapter::SetPipeListener(ovIBidiPipeListener* aListener) {
  ovMutexLock lock(mLock);
  mPipeListener = aListener;
}

void ovFileDescBidiPipeAdapter::SetPeekHeld(bool aHeld) {
  ovMutexLock lock(mLock);
  mPeekHeld = aHeld;
}

// Takes the listener and the wrapper out under the lock and uses them after releasing it, so the
// listener may call back into the adapter. Moving the listener out also limits it to one
// notification. After Remove the wrapper is already gone and nothing is posted.
void ovFileDescBidiPipeAdapter::OnLayerClosed() {
  nsCOMPtr<ovIBidiPipeListener> listener;
  nsRefPtr<ovFileDescWrapper> wrapper;
  {
    ovMutexLock lock(mLock);
    mActive = false;
    listener = std::move(mPipeListener);
    wrapper = std::move(mFDWrapper);
  }
  if (listener) listener->OnPipeClosed();
  // The wrapper is inside its own Close here; it goes once that returned.
  if (wrapper) OV_PostFunction(mTarget, [wrapper]() {});
}

NS_IMETHODIMP ovFileDescBidiPipeAdapter::Shutdown() { return NS_ERROR_NOT_IMPLEMENTED; }

// The adapter serves a single descriptor, so it is its own poller. The handler argument is unused
// because events go straight to mFDWrapper.
NS_IMETHODIMP ovFileDescBidiPipeAdapter::CreatePoller(ovIPollEventHandler*, ovIFileDescPoller** aPoller) {
  NS_ENSURE_TRUE(aPoller, NS_ERROR_INVALID_ARG);
  NS_ADDREF(*aPoller = this);
  return NS_OK;
}

// Replaces the requested flags and starts only the waits not yet running. If a read wait is
// pending and READ | WRITE is asked, just the write wait is added. The decisions are made under
// the lock, the calls on the pipes after it.
NS_IMETHODIMP ovFileDescBidiPipeAdapter::SetPollFlags(PRInt16 aFlags) {
  bool waitRead = false;
  bool postRead = false;
  bool waitWrite = false;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mFDWrapper, NS_ERROR_NOT_INITIALIZED);
    mActive = true;
    mPollFlags = aFlags;
    if ((aFlags & (PR_POLL_READ | PR_POLL_EXCEPT)) && !mReadWaitPending) {
      mReadWaitPending = true;
      if (mPeekHeld)
        postRead = true;
      else
        waitRead = true;
    }
    if ((aFlags & PR_POLL_WRITE) && !mWriteWaitPending) {
      mWriteWaitPending = true;
      waitWrite = true;
    }
  }
  nsresult rv = NS_OK;
  // Peeked bytes will not wake a wait on the pipe, which may stay empty for good. Posting instead
  // of calling directly keeps the wrapper from being entered again inside its own request.
  if (postRead) {
    nsRefPtr<ovFileDescBidiPipeAdapter> self = this;
    rv = OV_PostFunction(mTarget, [self]() { self->OnInputStreamReady(nullptr); });
  } else if (waitRead) {
    rv = mInPipeInputEnd->AsyncWait(this, 0, 0, mTarget);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  if (waitWrite) {
    rv = mOutPipeOutputEnd->AsyncWait(this, 0, 0, mTarget);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovFileDescBidiPipeAdapter::NotifySoon(PRInt16 aFlags) {
  // Only TLS asks, for records it already holds: deliver them as readable.
  if (!(aFlags & PR_POLL_READ)) return NS_OK;
  nsRefPtr<ovFileDescBidiPipeAdapter> self = this;
  return OV_PostFunction(mTarget, [self]() {
    nsRefPtr<ovFileDescWrapper> wrapper;
    {
      ovMutexLock lock(self->mLock);
      // The adapter may have been removed or closed between the post and this run.
      if (!self->mActive) return;
      wrapper = self->mFDWrapper;
    }
    if (wrapper) wrapper->HandlePollEvent(PR_POLL_READ);
  });
}

// Moving the wrapper out before the event means OnLayerClosed finds none to release; the local
// reference keeps it alive through its own close.
NS_IMETHODIMP ovFileDescBidiPipeAdapter::Remove() {
  nsRefPtr<ovFileDescWrapper> wrapper;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mFDWrapper, NS_ERROR_NOT_INITIALIZED);
    mActive = false;
    wrapper = std::move(mFDWrapper);
  }
  // Closes the layer, which tells the pipe listener.
  wrapper->HandlePollEvent(0);
  return NS_OK;
}

NS_IMETHODIMP ovFileDescBidiPipeAdapter::OnInputStreamReady(nsIAsyncInputStream*) {
  nsRefPtr<ovFileDescWrapper> wrapper;
  PRInt16 asked = 0;
  bool peekHeld = false;
  {
    ovMutexLock lock(mLock);
    // Pending mark and flags are cleared before the event goes out, so the wrapper can ask again
    // from within its handler. Each request thus yields at most one event.
    mReadWaitPending = false;
    asked = mPollFlags & (PR_POLL_READ | PR_POLL_EXCEPT);
    mPollFlags &= PRInt16(~(PR_POLL_READ | PR_POLL_EXCEPT));
    if (!mActive || !asked) return NS_OK;
    wrapper = mFDWrapper;
    peekHeld = mPeekHeld;
  }
  if (!wrapper) return NS_OK;
  PRUint32 available = 0;
  nsresult rv = mInPipeInputEnd->Available(&available);
  PRInt16 flags = 0;
  // The end of data is read as such (0 bytes), so that a half-closed
  // channel stays writable; only a failure is an exception.
  if (NS_SUCCEEDED(rv) || rv == NS_BASE_STREAM_CLOSED || peekHeld)
    flags = (asked & PR_POLL_READ) ? PR_POLL_READ : 0;
  else
    flags = (asked & PR_POLL_EXCEPT) ? PR_POLL_EXCEPT : PRInt16(asked & PR_POLL_READ);
  // When a failure occurs and only READ was asked, it is delivered as readable, and the following
  // read then meets the error.
  if (flags) wrapper->HandlePollEvent(flags);
  return NS_OK;
}

NS_IMETHODIMP ovFileDescBidiPipeAdapter::OnOutputStreamReady(nsIAsyncOutputStream*) {
  nsRefPtr<ovFileDescWrapper> wrapper;
  {
    ovMutexLock lock(mLock);
    mWriteWaitPending = false;
    const bool asked = mPollFlags & PR_POLL_WRITE;
    mPollFlags &= PRInt16(~PR_POLL_WRITE);
    if (!mActive || !asked) return NS_OK;
    wrapper = mFDWrapper;
  }
  // The pipe's status is not examined: if it was closed in the meantime, the wrapper's next write
  // reports that.
  if (wrapper) wrapper->HandlePollEvent(PR_POLL_WRITE);
  return NS_OK;
}
