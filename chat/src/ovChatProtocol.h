// The chat protocol of one session (see ovIChatProtocol.h).
//
// mLock guards every field: the session calls on the main thread, the
// acknowledgements come on the output channel's reporting thread. Nothing
// is held while a channel, the listener or a message is called.
#ifndef OV_CHAT_SRC_OVCHATPROTOCOL_H_
#define OV_CHAT_SRC_OVCHATPROTOCOL_H_

#include <map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIChatProtocol.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"

class ovIXmlDocument;

class ovChatProtocol final : public ovIChatProtocol, public ovIPacketChannelListener, public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICHATPROTOCOL
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETCHANNELLISTENER
  OV_DECL_OVIPACKETSTATUSLISTENER

  ovChatProtocol();

  // What a received "Message" packet may carry over: its one child must be
  // a ChatEvent element; only its event type and body are read (a "Chat"
  // body sanitised). Anything else of the sender's element (id, owner,
  // conversation, metadata) is ignored. NS_ERROR_INVALID_ARG for a packet
  // of another shape.
  static nsresult ReadReceivedEvent(ovIXmlDocument* aPacket, nsACString& aType, nsACString& aBody);

  // For tests: open channels as counted, and the mode of the last Connect.
  PRInt32 ChannelCount();
  bool CompatibilityMode();
  // Closed channels still kept for packets without their final status.
  size_t ClosedChannelsKept();

 private:
  ~ovChatProtocol();

  nsresult CloseOutgoing(bool aReleaseListenerAtZero);
  // A channel lets its queued packets go (aborted) when its last holder
  // does: one that is closed is kept until every packet sent on it has its
  // final status.
  struct Sending {
    nsCOMPtr<ovIPacketOutputChannel> mChannel;
    PRUint32 mOutstanding = 0;
    bool mClosed = false;
  };
  // Under mLock; the channel to let go, if any.
  already_AddRefed<ovIPacketOutputChannel> Settled(ovIXmlPacket* aPacket) OV_REQUIRES(mLock);

  ovMutex mLock;
  nsCOMPtr<ovIChatProtocolListener> mListener OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPacketOutputChannel> mChannel OV_GUARDED_BY(mLock);
  PRInt32 mChannelCount OV_GUARDED_BY(mLock) = 0;
  nsCString mPartyPeerId OV_GUARDED_BY(mLock);
  nsCString mOwnPeerId OV_GUARDED_BY(mLock);
  bool mCompatibilityMode OV_GUARDED_BY(mLock) = false;
  std::map<ovIPacketOutputChannel*, Sending> mSending OV_GUARDED_BY(mLock);
  std::map<ovIXmlPacket*, ovIPacketOutputChannel*> mSentOn OV_GUARDED_BY(mLock);
};

#endif  // OV_CHAT_SRC_OVCHATPROTOCOL_H_
