// Binary packets over a socket transport (see ovIBinaryPacketProtocol.h).
// mLock guards the transport and listener pointers, the queue, the
// close-requested flag and both states; each direction has at most one
// wait pending on its buffered stream.
#ifndef OV_NETWORK_CORE_SRC_OVBINARYPACKETPROTOCOL_H_
#define OV_NETWORK_CORE_SRC_OVBINARYPACKETPROTOCOL_H_

#include <deque>

#include "core/src/ovLocks.h"
#include "network/core/src/ovBufferedAsyncInputStream.h"
#include "network/core/src/ovBufferedAsyncOutputStream.h"
#include "nsCOMPtr.h"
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

  ovBinaryPacketProtocol() = default;

 private:
  ~ovBinaryPacketProtocol() = default;

  nsresult Init(ovISocketTransport* aTransport, ovIBinaryPacketProtocolListener* aListener,
                const char* aExpected, const char* aToSend);
  nsresult HandleInput();
  nsresult HandleOutput();
  nsresult CloseCheck();
  void CloseWithStatus(nsresult aStatus);
  nsresult WaitInput(PRUint32 aCount);
  nsresult WaitOutput(PRUint32 aCount);
  void LogPacket(const char* aWhat, PRUint32 aLength, nsIInputStream* aPayload);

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
  nsCString mExpectedSignature;
  nsCString mSignatureToSend;
  bool mCloseRequested = false;
  ReceiveState mReceiveState = kReceiveClosed;
  SendState mSendState = kSendClosed;
  PRUint32 mPayloadLength = 0;
  std::deque<nsCOMPtr<nsIInputStream>> mQueue;
};

#endif  // OV_NETWORK_CORE_SRC_OVBINARYPACKETPROTOCOL_H_
