// A tunnel: many virtual channels between two peers over one master
// connection. The opener (Establish) sends a signature ("@ovelandi/smux",
// or "@ovelandi/01:smux-rob" for a robust tunnel) and then frames; the
// acceptor (Accept, from a tunnel map) answers with frames only. Each
// channel is a pipe adapter's wrapper with the connection fashion "mux";
// the peer's channels go to the protocol server as accepted connections.
// Channel ids: the opener's even from 2, the acceptor's odd from 3; a side
// with 127 channels open gets a subsequent tunnel (chain).
//
// The frames on the master and the channels' pipes are served on the
// socket thread (the event queue given to the start-up); so are the
// keep-alive ticks (5 s; one keep-alive after 30 s without output, over
// "httpproxy", "direct" and "callback" masters only), the silence check
// (60 s without the peer's data closes the tunnel; time the reader spends
// waiting for room in a channel's pipe is not the peer's silence: a pipe
// that stays full 60 s resets that channel alone; the preference below
// shortens that wait) and the acceptor's
// automatic close (60 s after the last channel, 300 s for a tunnel serving
// robust requests only; held references keep it open).
//
// RequestChannel, Close, HoldReference, the serve flags and the chain
// operations may be called from any thread; mLock guards the role, the
// flags and timers, the pending requests and the chain links. A tunnel
// calls its neighbours and its map only after releasing mLock, so no two
// tunnel locks are ever held together (the map's lock is taken alone).
//
// Where the frames leave room, this tunnel: sends unwritten signature and
// header bytes before anything else; holds a header until all its bytes
// (8 for a long one) arrived; keeps a channel whose payload frame is
// empty; ignores FIN and RST for channels it does not know; queues at most
// one RST per channel id; hands a joining subsequent tunnel the requests
// still waiting, whether or not it asked for that tunnel.
#ifndef OV_P2P_TCP_SMUX_OVSMUXTUNNEL_H_
#define OV_P2P_TCP_SMUX_OVSMUXTUNNEL_H_

// Seconds a channel's pipe may stay full, its reader taking nothing,
// before that channel is reset: an integer preference read when a tunnel
// starts, the default when absent or not positive.
#define OV_SMUX_UNREAD_CHANNEL_LIMIT_PREF "ovelandi.mux_unread_channel_limit"
#define OV_SMUX_UNREAD_CHANNEL_LIMIT_DEFAULT 60u

#include <bitset>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIAsyncInputStream.h"
#include "nsIAsyncOutputStream.h"
#include "nsIEventQueue.h"
#include "ovIConnectionMechanism.h"
#include "ovIMuxTunnelMap.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovIReferenceIndicator.h"
#include "ovISMUXTunnel.h"
#include "ovISocketConfigurator.h"
#include "ovISocketTransport.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"
#include "p2p/tcp/smux/ovSMUXChannel.h"
#include "p2p/tcp/smux/ovSMUXFrameReader.h"
#include "p2p/tcp/smux/ovSMUXPacket.h"

// The time and the one-shot timers of tunnels: the interval clock and the
// timer service, or a test's clock.
class ovSMUXClock {
 public:
  virtual PRIntervalTime Now() = 0;
  // aCallback->OnTimer(aName, null) on aQueue's thread after the delay.
  virtual nsresult Schedule(PRUint32 aMilliseconds, nsIEventQueue* aQueue, ovITimerCallback* aCallback,
                            const char* aName, ovITimerHandle** aHandle) = 0;
  static ovSMUXClock* System();

 protected:
  ~ovSMUXClock() = default;
};

class ovSMUXTunnel final : public ovISMUXTunnel,
                           public ovISocketWrapperListener,
                           public nsIOutputStreamCallback,
                           public ovISocketConfigurator,
                           public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISMUXTUNNEL
  OV_DECL_OVISOCKETWRAPPERLISTENER
  NS_DECL_NSIOUTPUTSTREAMCALLBACK
  OV_DECL_OVISOCKETCONFIGURATOR
  OV_DECL_OVITIMERCALLBACK

  enum Role { kNew = 0, kOpener = 1, kAcceptor = 2, kClosed = 3 };
  static const PRUint32 kKeepAliveTick = 5000;
  static const PRUint32 kKeepAliveTicks = 6;
  static const PRUint32 kSilence = 60000;
  static const PRUint32 kAutoClose = 60000;
  static const PRUint32 kAutoCloseLong = 300000;

  // aOwner (an ovMuxTunnelMap) may be null: a tunnel outside every map;
  // aRobust picks the signature and what the tunnel serves.
  ovSMUXTunnel(ovIMuxTunnelMap* aOwner, bool aRobust, ovSMUXClock* aClock = ovSMUXClock::System());
  nsresult Init();

  // The acceptor's start on a master connection a tunnel map recognised.
  nsresult Accept(const nsACString& aPeerId, ovIProtocolServer* aServer, ovISocketWrapper* aMaster);
  // The start-ups over a master connection given whole, with the queue of
  // the socket thread, where the peer's channels go, and the buffer level
  // (Establish and Accept come here).
  nsresult StartOpener(const nsACString& aPeerId, ovISocketWrapper* aMaster, nsIEventQueue* aQueue,
                       ovIAcceptedSocketListener* aServer, PRInt32 aBufferLevel);
  nsresult StartAcceptor(const nsACString& aPeerId, ovISocketWrapper* aMaster, nsIEventQueue* aQueue,
                         ovIAcceptedSocketListener* aServer, PRInt32 aBufferLevel);

  PRInt32 GetRole();
  nsIEventQueue* Queue() const { return mEventQueue; }
  const nsCString& PeerId() const { return mPeerId; }
  // Socket thread only: the channels in the table, and the frames queued.
  size_t ChannelCount() const { return mChannels.size(); }
  size_t QueuedFrames() const { return mSendQueue.size(); }
  // For tests on the socket thread: the keep-alive cycle and the
  // automatic-close timer.
  bool KeepAliveRunning();
  bool AutoClosePlanned();
  // Socket thread: the reader waits for room in a channel's pipe.
  bool Stalled() const { return mStalledChannel != nullptr; }

  // From the channels, on the socket thread.
  void OnChannelUpperReadable(ovSMUXChannel* aChannel);
  void OnChannelUpperWritable(ovSMUXChannel* aChannel);
  // Chain links without passing on (the neighbour's lock only).
  void ReplaceNext(ovISMUXTunnel* aNext);

 private:
  class Reader;
  friend class Reader;
  ~ovSMUXTunnel() override;

  nsresult Prepare(const nsACString& aPeerId, nsIEventQueue* aQueue, ovIAcceptedSocketListener* aServer,
                   PRInt32 aBufferLevel);
  void OnPolled(PRUint32 aFlags);
  void Rearm();
  nsresult Enqueue(std::unique_ptr<ovSMUXPacket> aPacket);
  nsresult ArmOutput();
  nsresult ArmInput();
  void ReadMaster();
  void WriteMaster();
  void CloseWithStatus(nsresult aStatus);
  // Out of the chain and the map; called without mLock.
  void Unlink();
  void SendRst(PRUint8 aId, ovSMUXChannel* aChannel);
  void SendFin(ovSMUXChannel* aChannel);
  void RemoveChannel(PRUint8 aId);
  nsresult BuildChannelSocket(PRUint8 aId, ovISocketWrapper** aWrapper);
  void HandleRequest();
  // One request event for each request that came before the start-up.
  void PostWaitingRequests();
  void PlanAutoClose(PRUint32 aMilliseconds);
  void CancelAutoClose();
  void OnAutoClose();
  void OnKeepAliveTick();
  void StartKeepAlive(PRUint32 aTicks);
  void CreateSubsequentTunnel();
  void ResetStalledChannel();
  // Header dispatch and payload delivery, from the reader.
  nsresult OnHeader(const ovSMUXHeader& aHeader, bool* aDeliver);
  nsresult OnPayload(PRUint8 aId, const char* aBytes, PRUint32 aCount, PRUint32* aTaken);
  void OnPayloadDone(PRUint8 aId);

  ovMutex mLock;
  nsCOMPtr<ovIMuxTunnelMap> mOwner;
  ovSMUXClock* mClock;
  nsCOMPtr<ovISMUXTunnel> mNextTunnel OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISMUXTunnel> mPrevTunnel OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mShutdownReference;
  nsCOMPtr<ovIReferenceIndicator> mReferenceIndicator OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext;
  PRUint8 mNextChannelId = ovSMUXChannelIds::kOpenerFirst;
  Role mRole OV_GUARDED_BY(mLock) = kNew;
  // Send state: 1 signature, 2 headers, 3 a frame partly written.
  PRUint32 mSendState = 1;
  bool mCloseRequested OV_GUARDED_BY(mLock) = false;
  bool mSubsequentPending OV_GUARDED_BY(mLock) = false;
  bool mKeepAliveStarted = false;
  bool mServesRobust OV_GUARDED_BY(mLock);
  const bool mInitialRobust;
  bool mServesPlain OV_GUARDED_BY(mLock);
  PRUint32 mTickCount = 0;
  PRIntervalTime mLastDataReceived = 0;
  bool mLastDataRecorded = false;
  nsCOMPtr<ovITimerHandle> mAutoCloseTimer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mKeepAliveTimer OV_GUARDED_BY(mLock);
  std::deque<std::unique_ptr<ovSMUXPacket>> mSendQueue;
  // Ids with an RST in the queue: one each at most.
  std::bitset<256> mQueuedRst;
  std::deque<nsCOMPtr<ovIConnectionMechanismListener>> mPendingRequests OV_GUARDED_BY(mLock);
  std::map<PRUint8, nsRefPtr<ovSMUXChannel>> mChannels;
  nsCOMPtr<ovIAcceptedSocketListener> mProtocolServer;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  nsCOMPtr<ovISocketWrapper> mMasterWrapper;
  // The opener's connection until it is made; then only the wrapper.
  nsCOMPtr<ovISocketTransport> mMasterTransport;
  nsCOMPtr<nsIAsyncOutputStream> mConnectStream;
  // Set while the master is in use, from start-up to the close.
  bool mOpen = false;
  // Closed: nothing more is queued.
  bool mShut = false;
  bool mWantRead = false;
  bool mWantWrite = false;
  // The writer is running; its last write would have blocked (until the
  // master polls writable).
  bool mWriting = false;
  bool mWriteBlocked = false;
  nsCString mPeerId;
  nsCString mMasterFashion;
  PRInt32 mBufferLevel = 0;
  PRUint32 mChunkSize = 4096;
  // The frame being written: its bytes and how many left.
  std::string mOut;
  size_t mOutAt = 0;
  nsRefPtr<ovSMUXChannel> mSendChannel;
  // Bytes read from the master and not yet taken by the reader.
  std::unique_ptr<char[]> mIn;
  PRUint32 mInAt = 0;
  PRUint32 mInEnd = 0;
  std::unique_ptr<ovSMUXFrameReader> mReader;
  std::unique_ptr<Reader> mSink;
  // The reader waits for room in this channel's pipe, since mStalledSince.
  nsRefPtr<ovSMUXChannel> mStalledChannel;
  PRIntervalTime mStalledSince = 0;
  PRUint32 mUnreadLimit = OV_SMUX_UNREAD_CHANNEL_LIMIT_DEFAULT;
  bool mReading = false;
};

#endif  // OV_P2P_TCP_SMUX_OVSMUXTUNNEL_H_
