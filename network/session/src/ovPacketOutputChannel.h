// The sending end of a packet channel: an ordered, bounded queue sent one
// packet per socket-thread event through the session to the peer once the
// peer accepted, or to the offline packet storage without a session.
#ifndef OV_NETWORK_SESSION_SRC_OVPACKETOUTPUTCHANNEL_H_
#define OV_NETWORK_SESSION_SRC_OVPACKETOUTPUTCHANNEL_H_

#include <deque>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsWeakReference.h"
#include "ovINetworkContext.h"
#include "ovIPacketChannelService.h"
#include "ovISession.h"
#include "ovISessionService.h"

class ovPacketChannelService;
class ovIXmlPacket;

class ovPacketOutputChannel final : public ovIPacketOutputChannel,
                                    public ovIPacketStatusListener,
                                    public ovISessionListener,
                                    public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSENDER
  OV_DECL_OVIPACKETSTATUSLISTENER
  OV_DECL_OVISESSIONLISTENER
  NS_IMETHOD Send(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener, PRUint32 aReliability) override;
  NS_IMETHOD Call(const nsACString& aNamespace) override;
  NS_IMETHOD Close(nsresult aResult) override;
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aResult) override;
  NS_IMETHOD GetPeerName(nsACString& aResult) override;

  explicit ovPacketOutputChannel(ovPacketChannelService* aOwner);

  nsresult Init(ovINetworkContext* aContext, const nsACString& aPeerName, PRBool aKeepOnline);
  nsresult Connect(const nsACString& aLocalId);
  // The peer accepted a Connect; aSession: the session its Accept came
  // through (the one that Connect went on).
  nsresult OnAccepted(ovIPacketSender* aSession, const nsACString& aRemoteId);

  // Used by the send callback.
  void OnChannelPacketStatus(nsresult aStatus);
  nsresult GetOfflineId(nsACString& aResult);
  nsresult CreatePacket(const char* aName, PRUint32 aReliability, ovIXmlPacket** aResult);
  // A Call of aNamespace.
  nsresult CreateCall(const nsACString& aNamespace, ovIXmlPacket** aResult);
  void MarkSequencePending();
  bool SequencePending();
  static nsresult SetAddress(ovIXmlPacket* aPacket, const nsACString& aId, bool aControl);

  enum : PRUint8 {
    kClosed = 0x01,
    kAccepted = 0x02,
    kCallUnavailable = 0x04,
    kKeepOnline = 0x08,
    kReconnectPending = 0x10,
    kSequencePending = 0x20,
  };
  PRUint8 Flags();

 private:
  ~ovPacketOutputChannel() override;
  nsresult PostSend() OV_REQUIRES(mLock);
  nsresult SendStep();
  nsresult Reconnect();
  // Reconnects for the packets that waited when the peer's new session
  // came (the queue's thread).
  void ReconnectWaiting();
  // Queues a Call of each namespace ahead of every packet waiting, in
  // place of the Calls queued for an earlier Connect.
  nsresult QueueCallsFirst(const std::vector<std::string>& aNamespaces);

  nsCOMPtr<ovPacketChannelService> mOwner;
  ovMutex mLock;
  nsCOMPtr<nsISupports> mShutdownReference OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISessionService> mSessionService OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIOfflinePacketStorage> mStorage OV_GUARDED_BY(mLock);
  // Registered with the session service in our place, so its table does not
  // keep a channel that its users released.
  nsCOMPtr<ovISessionListener> mSessionProxy OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISession> mSession OV_GUARDED_BY(mLock);
  nsCString mPeerName OV_GUARDED_BY(mLock);
  nsCString mRemoteId OV_GUARDED_BY(mLock);
  nsCString mOfflineId OV_GUARDED_BY(mLock);
  nsresult mCloseResult OV_GUARDED_BY(mLock) = NS_OK;
  std::deque<nsCOMPtr<ovIXmlPacket>> mPackets OV_GUARDED_BY(mLock);
  std::vector<std::string> mNamespaces OV_GUARDED_BY(mLock);
  PRUint8 mFlags OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_NETWORK_SESSION_SRC_OVPACKETOUTPUTCHANNEL_H_
