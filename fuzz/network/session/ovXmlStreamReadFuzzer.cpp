// The XML stream's reader fed by a peer in chunks of any size, as the
// accepting side: the first byte chooses the chunk-size count, the next
// bytes the sizes, the rest is what the peer sends. The stream's events run
// on this thread's queue between the chunks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NetworkPlatform.h"
#include "network/session/src/ovXmppProtocol.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueue.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "ovIConnectionMechanism.h"
#include "ovIPeerIdentification.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"

namespace {

// A socket whose reads hand out the peer's chunks one poll at a time;
// writes are taken whole.
class ChunkedSocket final : public ovISocketWrapper {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETWRAPPER
  std::vector<std::string> mChunks;
  size_t mNext = 0;
  size_t mOffset = 0;
  nsCOMPtr<ovISocketWrapperListener> mListener;

 private:
  ~ChunkedSocket() = default;
};
NS_IMPL_ISUPPORTS(ChunkedSocket, ovISocketWrapper)

NS_IMETHODIMP ChunkedSocket::Close() {
  mListener = nullptr;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::Read(char* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  *aRead = 0;
  if (mNext >= mChunks.size()) return NS_OK;  // the peer closed
  const std::string& chunk = mChunks[mNext];
  if (mOffset >= chunk.size()) return NS_BASE_STREAM_WOULD_BLOCK;
  PRUint32 n = PRUint32(std::min<size_t>(aCount, chunk.size() - mOffset));
  memcpy(aBuffer, chunk.data() + mOffset, n);
  mOffset += n;
  *aRead = n;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::Peek(char*, PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::Write(const char*, PRUint32 aCount, PRUint32* aWritten) {
  *aWritten = aCount;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::Available(PRUint32* aCount) {
  *aCount = mNext < mChunks.size() ? PRUint32(mChunks[mNext].size() - mOffset) : 0;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::RequestPoll(ovISocketWrapperListener* aListener, PRBool aRead, PRBool aWrite) {
  mListener = (aRead || aWrite) ? aListener : nullptr;
  return NS_OK;
}
NS_IMETHODIMP ChunkedSocket::SetSecurity(PRUint32, const nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::GetSecurityLevel(PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::GetPeerIdentification(ovIPeerIdentification**) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP ChunkedSocket::GetPeerAddr(PRNetAddr*) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP ChunkedSocket::GetSelfAddr(PRNetAddr*) { return NS_ERROR_NOT_AVAILABLE; }
NS_IMETHODIMP ChunkedSocket::GetConnectionFashion(nsACString&) { return NS_OK; }
NS_IMETHODIMP ChunkedSocket::SetConnectionFashion(const nsACString&) { return NS_OK; }
NS_IMETHODIMP ChunkedSocket::GetRelayHostname(nsACString&) { return NS_OK; }
NS_IMETHODIMP ChunkedSocket::SetRelayHostname(const nsACString&) { return NS_OK; }
NS_IMETHODIMP ChunkedSocket::Init(PRFileDesc*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::InitWithLayer(PRFileDesc*, PRFileDesc*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::SetSSL(nsISupports*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::GetFileDesc(PRFileDesc**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ChunkedSocket::GetOverlayFileDesc(PRFileDesc**) { return NS_ERROR_NOT_IMPLEMENTED; }

// The session side: counts what the stream reports and checks its promises.
class Listener final : public ovIXmlProtocolListener, public ovISessionAcceptor {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIXMLPROTOCOLLISTENER
  OV_DECL_OVISESSIONACCEPTOR
  bool mOpened = false;
  bool mClosed = false;

 private:
  ~Listener() = default;
};
NS_IMPL_ISUPPORTS(Listener, ovIXmlProtocolListener, ovISessionAcceptor)
NS_IMETHODIMP Listener::AcceptSession(ovIXmlProtocol* aProtocol, const nsACString& aStreamID) {
  if (aStreamID.Length() != 24) __builtin_trap();
  return aProtocol->SetListener(this);
}
NS_IMETHODIMP Listener::OnOpen(ovIXmlProtocol*, const nsACString&) {
  if (mOpened || mClosed) __builtin_trap();
  mOpened = true;
  return NS_OK;
}
NS_IMETHODIMP Listener::OnClose(ovIXmlProtocol*, nsresult) {
  if (mClosed) __builtin_trap();  // reported once
  mClosed = true;
  return NS_OK;
}
NS_IMETHODIMP Listener::OnPacketReceived(ovIXmlProtocol*, ovIXmlPacket* aPacket) {
  if (!aPacket || !mOpened || mClosed) __builtin_trap();
  return NS_OK;
}
NS_IMETHODIMP Listener::OnPacketSent(ovIXmlProtocol*, ovIXmlPacket*, nsresult) { return NS_OK; }

nsIEventQueue* ThisQueue() {
  static nsCOMPtr<nsIEventQueue> sQueue;
  if (!sQueue) {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    if (!queues) __builtin_trap();
    queues->CreateThreadEventQueue();
    queues->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(sQueue));
    if (!sQueue) __builtin_trap();
  }
  return sQueue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  nsIEventQueue* queue = ThisQueue();
  if (aSize < 2) return 0;
  size_t sizes = 1 + aData[0] % 8;
  if (aSize < 1 + sizes) return 0;
  std::string payload(reinterpret_cast<const char*>(aData) + 1 + sizes, aSize - 1 - sizes);
  nsCOMPtr<ChunkedSocket> socket = new ChunkedSocket();
  size_t at = 0;
  for (size_t i = 0; at < payload.size(); ++i) {
    size_t n = 1 + aData[1 + i % sizes] % 64;
    socket->mChunks.push_back(payload.substr(at, n));
    at += n;
  }
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  nsCOMPtr<ovIConnectionMechanismListener> attach = do_QueryInterface(transport);
  if (!transport || !attach) __builtin_trap();
  transport->Init(queue);
  attach->OnMechanismResult(nullptr, NS_OK, socket);
  nsCOMPtr<Listener> listener = new Listener();
  nsCOMPtr<ovXmppProtocol> protocol = new ovXmppProtocol();
  if (NS_FAILED(protocol->StartAccepting(listener, transport, queue))) return 0;
  // One readable event per chunk, the stream's events in between, then the end.
  for (int rounds = 0; rounds < 100000 && !listener->mClosed; ++rounds) {
    queue->ProcessPendingEvents();
    nsCOMPtr<ovISocketWrapperListener> armed = socket->mListener;
    if (!armed) {
      PRBool pending = PR_FALSE;
      queue->PendingEvents(&pending);
      if (!pending) break;
      continue;
    }
    socket->mListener = nullptr;
    if (socket->mNext < socket->mChunks.size() && socket->mOffset >= socket->mChunks[socket->mNext].size()) {
      ++socket->mNext;
      socket->mOffset = 0;
    }
    armed->OnPollEvent(OV_POLL_READABLE | OV_POLL_WRITABLE, socket);
  }
  protocol->Close();
  queue->ProcessPendingEvents();
  transport->Close(NS_OK);
  queue->ProcessPendingEvents();
  return 0;
}
