// Binary packets over a socket transport (see ovIBinaryPacketProtocol.h).
// mLock guards the transport and listener pointers, the queue, the
// close-requested flag and both states; each direction has at most one
// wait pending on its buffered stream.
#ifndef OV_NETWORK_CORE_SRC_OVBINARYPACKETPROTOCOL_H_
#define OV_NETWORK_CORE_SRC_OVBINARYPACKETPROTOCOL_H_

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "network/core/src/ovBufferedAsyncInputStream.h"
#include "network/core/src/ovBufferedAsyncOutputStream.h"
#include "nsCOMPtr.h"
#include "nsIFactory.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsString.h"
#include "ovIBinaryPacketProtocol.h"
#include "ovISocketTransport.h"

class ovBinaryPacketProtocol final : public ovIBinaryPacketProtocol,
                                     public nsIInputStreamCallback,
                                     public nsIOutputStreamCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBINARYPACKETPROTOCOL
  NS_DECL_NSIINPUTSTREAMCALLBACK
  NS_DECL_NSIOUTPUTSTREAMCALLBACK

  enum ReceiveState { kReceiveClosed = 0, kReceiveSignature, kReceiveReady, kReceiveLength, kReceivePayload };
  enum SendState {
    kSendClosed = 0,
    kSendSignature,
    kSendSignatureLeaving,
    kSendIdle,
    kSendPacket,
    kSendPacketLeaving,
    kSendClosing
  };

  ovBinaryPacketProtocol();

 private:
  class PayloadView;
  ~ovBinaryPacketProtocol();

  nsresult Init(ovISocketTransport* aTransport, ovIBinaryPacketProtocolListener* aListener,
                const char* aExpected, const char* aToSend);
  nsresult HandleInput();
  // Waits until the payload of aLength bytes is buffered, then handles it.
  nsresult WaitPayload(ovBufferedAsyncInputStream* aInput, PRUint32 aLength);
  nsresult HandleOutput();
  nsresult CloseCheck();
  void CloseWithStatus(nsresult aStatus);
  nsresult WaitInput(PRUint32 aCount);
  nsresult WaitOutput(PRUint32 aCount);
  void LogPacket(const char* aWhat, const std::string* aPayload, PRUint32 aLength);
  // The buffered payload of aLength bytes (fewer when the stream ended
  // early) as a new dictionary.
  nsresult LoadPayload(ovBufferedAsyncInputStream* aInput, PRUint32 aLength, nsIFactory* aDictionaries,
                       bool aOwnDictionaries, nsRefPtr<PayloadView>& aView, nsCOMPtr<ovIBencodedDictionary>& aPacket);
  // A sent packet's buffer, kept for the next SendPacket to print into.
  void Recycle(std::string&& aBytes) OV_REQUIRES(mLock);

  ovMutex mLock;
  nsCOMPtr<ovISocketTransport> mTransport;
  nsCOMPtr<nsIAsyncInputStream> mInputStream;
  nsCOMPtr<nsIAsyncOutputStream> mOutputStream;
  // Ours, not any stream under the contract: the send loop asks it whether
  // the last unit has left.
  nsCOMPtr<ovBufferedAsyncOutputStream> mOutputControl;
  // Ours too: a received payload is parsed where the stream buffered it.
  nsRefPtr<ovBufferedAsyncInputStream> mInputControl;
  nsCOMPtr<ovIBinaryPacketProtocolListener> mListener;
  // The factory behind the dictionary contract, looked up once: each
  // received packet is a fresh dictionary, without a registry lookup.
  // Set by Init, then kept as long as the protocol lives.
  nsCOMPtr<nsIFactory> mDictionaryFactory;
  // The contract is served by our own dictionary class: a payload is then
  // parsed straight from the stream's buffer into a dictionary made here,
  // as Load would judge it. Set with mDictionaryFactory.
  bool mOwnDictionaries = false;
  nsCString mExpectedSignature;
  nsCString mSignatureToSend;
  bool mCloseRequested = false;
  // Set with the close that ends both directions, for good (Init refuses
  // a closed protocol); read without the lock by the send loop before it
  // writes a packet it took out of the queue.
  std::atomic<bool> mClosedForSending{false};
  ReceiveState mReceiveState = kReceiveClosed;
  SendState mSendState = kSendClosed;
  PRUint32 mPayloadLength = 0;
  // Serialized packets, oldest first.
  std::deque<std::string> mQueue OV_GUARDED_BY(mLock);
  // Buffers of packets that have been written, reused by SendPacket: a
  // burst of large packets neither allocates nor frees (and faults in) its
  // memory packet after packet. A few only, their room bounded.
  std::vector<std::string> mSpare OV_GUARDED_BY(mLock);
  size_t mSpareBytes OV_GUARDED_BY(mLock) = 0;
  // The view a received payload is loaded through, kept for the next one
  // (taken out under the lock while a payload is loaded).
  nsRefPtr<PayloadView> mPayloadView OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CORE_SRC_OVBINARYPACKETPROTOCOL_H_
