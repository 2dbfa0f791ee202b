// The send callback an output channel gives each of its packets: reports
// the outcome once to the caller's listener and tells the offline packet
// storage how to store the packet (wrapped into a Sequence). It holds the
// channel weakly: queued packets hold their callback, and a channel whose
// users let go must not be kept by its own queue.
#ifndef OV_NETWORK_SESSION_SRC_OVPACKETCHANNELCALLBACK_H_
#define OV_NETWORK_SESSION_SRC_OVPACKETCHANNELCALLBACK_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIWeakReference.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketSender.h"

class ovPacketOutputChannel;

class ovPacketChannelCallback final : public ovIPacketStatusListener, public ovIOfflinePacketHook {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSTATUSLISTENER
  NS_IMETHOD PrepareOfflinePacket(ovIXmlPacket* aPacket, ovIXmlPacket** aToStore, PRBool* aHandled) override;

  ovPacketChannelCallback(ovPacketOutputChannel* aChannel, ovIPacketStatusListener* aListener, bool aControl);

 private:
  ~ovPacketChannelCallback() = default;
  nsCOMPtr<ovPacketOutputChannel> Channel();
  nsCOMPtr<nsIWeakReference> mChannel;
  const bool mControl;
  ovMutex mLock;
  nsCOMPtr<ovIPacketStatusListener> mListener OV_GUARDED_BY(mLock);
  bool mWrapped OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_NETWORK_SESSION_SRC_OVPACKETCHANNELCALLBACK_H_
