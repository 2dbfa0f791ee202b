// The binary packet receive states fed by a peer in chunks of any size:
// the first input byte chooses whether a signature is expected, the next
// bytes the chunk sizes, the rest is what the peer sends.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ChunkedSocket.h"
#include "NetworkPlatform.h"
#include "nsComponentManagerUtils.h"
#include "ovIBencodedDictionary.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovIConnectionMechanism.h"
#include "ovIPeerIdentification.h"
#include "ovISocketTransport.h"
#include "ovISocketWrapper.h"

namespace {

using fuzznet::ChunkedSocket;

// Keeps the protocol receiving: each signature or packet that arrives asks for the next through
// StartReceiving, so a single run can read through many packets.
class Listener final : public ovIBinaryPacketProtocolListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOLLISTENER
  int mPackets = 0;
  bool mClosed = false;

 private:
  ~Listener() = default;
};
NS_IMPL_ISUPPORTS(Listener, ovIBinaryPacketProtocolListener)
NS_IMETHODIMP Listener::OnSignatureSent(ovIBinaryPacketProtocol*) { return NS_OK; }
NS_IMETHODIMP Listener::OnSignatureReceived(ovIBinaryPacketProtocol* aProtocol) { return aProtocol->StartReceiving(); }
NS_IMETHODIMP Listener::OnPacketReceived(ovIBinaryPacketProtocol* aProtocol, ovIBencodedDictionary* aPacket) {
  if (!aPacket) __builtin_trap();
  ++mPackets;
  return aProtocol->StartReceiving();
}
NS_IMETHODIMP Listener::OnPacketSent(ovIBinaryPacketProtocol*) { return NS_OK; }
NS_IMETHODIMP Listener::OnClose(ovIBinaryPacketProtocol*, nsresult) {
  if (mClosed) __builtin_trap();  // reported once
  mClosed = true;
  return NS_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  ovtest::StartNetworkPlatform();
  if (aSize < 2) return 0;
  const bool expectSignature = aData[0] & 1;
  // Bits 1 to 3 of the first byte give 1 to 8 size bytes. With 0x05 a signature is expected and
  // three size bytes follow, so the payload begins at the fifth byte.
  size_t sizes = 1 + (aData[0] >> 1) % 8;
  if (aSize < 1 + sizes) return 0;
  std::string payload(reinterpret_cast<const char*>(aData) + 1 + sizes, aSize - 1 - sizes);
  nsCOMPtr<ChunkedSocket> socket = new ChunkedSocket();
  size_t at = 0;
  // The size bytes are used in turn and over again. Each yields 1 to 64, never 0, so the loop
  // always moves forward; substr cuts the last chunk to what is left.
  for (size_t i = 0; at < payload.size(); ++i) {
    size_t n = 1 + aData[1 + i % sizes] % 64;
    socket->mChunks.push_back(payload.substr(at, n));
    at += n;
  }
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID);
  nsCOMPtr<ovIConnectionMechanismListener> attach = do_QueryInterface(transport);
  if (!transport || !attach) __builtin_trap();
  attach->OnMechanismResult(nullptr, NS_OK, socket);
  nsCOMPtr<Listener> listener = new Listener();
  nsCOMPtr<ovIBinaryPacketProtocol> protocol = do_CreateInstance(OV_BINARYPACKETPROTOCOL_CONTRACTID);
  if (NS_FAILED(protocol->InitIncoming(transport, listener, expectSignature ? "@ovelandi/02:netstate" : "", ""))) return 0;
  // When a signature is expected, the first StartReceiving comes from OnSignatureReceived instead.
  if (!expectSignature) protocol->StartReceiving();
  // One readable event per chunk, then the end.
  for (int rounds = 0; rounds < 100000 && socket->mListener && !listener->mClosed; ++rounds) {
    // The listener is taken off the socket before the call, so one that is set during OnPollEvent
    // stays for the next round, and a round that sets none ends the loop.
    nsCOMPtr<ovISocketWrapperListener> armed = socket->mListener;
    socket->mListener = nullptr;
    if (socket->mNext < socket->mChunks.size() && socket->mOffset >= socket->mChunks[socket->mNext].size()) {
      ++socket->mNext;
      socket->mOffset = 0;
    }
    armed->OnPollEvent(OV_POLL_READABLE | OV_POLL_WRITABLE, socket);
  }
  // OnClose still traps on a second report here, so a close seen in the loop must not be told
  // again.
  protocol->Close();
  transport->Close(NS_OK);
  return 0;
}
