// One virtual channel of a tunnel: the pipe adapter whose wrapper the upper
// level uses as its socket, and the state of the frames between them.
// Everything runs on the tunnel's socket thread except OnPipeClosed (the
// thread that closed the wrapper), which only sets a flag the tunnel reads
// there. The tunnel's table holds the channel; the channel holds its
// tunnel until it is removed.
#ifndef OV_P2P_TCP_SMUX_OVSMUXCHANNEL_H_
#define OV_P2P_TCP_SMUX_OVSMUXCHANNEL_H_

#include <atomic>

#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "ovIConnectionMechanism.h"
#include "p2p/tcp/smux/ovFileDescBidiPipeAdapter.h"

class ovSMUXTunnel;

class ovSMUXChannel final : public nsIInputStreamCallback,
                            public nsIOutputStreamCallback,
                            public ovIBidiPipeListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAMCALLBACK
  NS_DECL_NSIOUTPUTSTREAMCALLBACK
  void OnPipeClosed() override;

  // Flags.
  static const PRUint32 kFinSent = 1;
  static const PRUint32 kUpperClosed = 2;
  static const PRUint32 kFinReceived = 4;
  static const PRUint32 kRstSent = 8;

  ovSMUXChannel(PRUint8 aId, ovSMUXTunnel* aTunnel) : mId(aId), mTunnel(aTunnel) {}

  PRUint8 Id() const { return mId; }
  bool Has(PRUint32 aFlag) const { return (mFlags.load() & aFlag) != 0; }
  void Set(PRUint32 aFlag) { mFlags.fetch_or(aFlag); }
  // Waits for the upper level's data (one payload at a time).
  nsresult ArmUpperRead();
  // Waits for room toward the upper level.
  nsresult ArmUpperWrite();
  void DropTunnel() { mTunnel = nullptr; }

  nsRefPtr<ovFileDescBidiPipeAdapter> mBidiPipe;
  nsCOMPtr<ovIConnectionMechanismListener> mPendingListener;

 private:
  ~ovSMUXChannel() override = default;
  const PRUint8 mId;
  nsRefPtr<ovSMUXTunnel> mTunnel;
  std::atomic<PRUint32> mFlags{0};
};

#endif  // OV_P2P_TCP_SMUX_OVSMUXCHANNEL_H_
