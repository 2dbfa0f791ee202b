// The XML stream's reader fed by a peer in chunks of any size, as the
// accepting side: the first byte chooses the chunk-size count, the next
// bytes the sizes, the rest is what the peer sends. The stream's events run
// on this thread's queue between the chunks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ChunkedSocket.h"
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

using fuzznet::ChunkedSocket;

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
