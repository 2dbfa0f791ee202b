// The receiving end of a packet channel: online (bound to the session the
// Connect came on), compatibility (keyed by this side's output id, services
// connected by each packet's namespace) or offline (built from stored
// Sequences, bound to the sender's identification only).
#ifndef OV_NETWORK_SESSION_SRC_OVPACKETINPUTCHANNEL_H_
#define OV_NETWORK_SESSION_SRC_OVPACKETINPUTCHANNEL_H_

#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsWeakReference.h"
#include "ovINetworkContext.h"
#include "ovIPacketChannelService.h"
#include "ovISession.h"

class ovPacketInputChannel final : public ovIPacketInputChannel,
                                   public ovIPacketReceiveListener,
                                   public ovISessionListener,
                                   public ovIOfflineReceiveListener,
                                   public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVISESSIONLISTENER
  NS_IMETHOD AddListener(ovIPacketChannelListener* aListener, const nsACString& aNamespace) override;
  NS_IMETHOD RemoveListener(ovIPacketChannelListener* aListener) override;
  NS_IMETHOD GetPeerIdentification(ovIPeerIdentification** aResult) override;
  NS_IMETHOD GetPeerId(nsACString& aResult) override;
  NS_IMETHOD OnOfflineReceiveFinished(nsresult aResult) override;

  ovPacketInputChannel() = default;

  // Registers with the session (id filter under aLocalId) and, unless
  // aCompatibility, answers Accept.
  nsresult Init(ovINetworkContext* aContext, ovISession* aSession, const nsACString& aLocalId,
                const nsACString& aRemoteId, bool aCompatibility);
  nsresult InitOffline(ovINetworkContext* aContext, ovIPeerIdentification* aPeer);
  // Once; later calls do nothing and succeed.
  nsresult Close(nsresult aResult);
  // True when the namespace was seen before; records it otherwise.
  bool MarkNamespace(const nsACString& aNamespace);
  bool IsClosed();

 private:
  ~ovPacketInputChannel() override;
  struct Entry {
    nsCOMPtr<ovIPacketChannelListener> mListener;
    std::string mNamespace;
  };

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mShutdownReference OV_GUARDED_BY(mLock);
  nsresult mCloseResult OV_GUARDED_BY(mLock) = NS_OK;
  bool mClosed OV_GUARDED_BY(mLock) = false;
  bool mOffline OV_GUARDED_BY(mLock) = false;
  bool mCompatibility OV_GUARDED_BY(mLock) = false;
  std::vector<Entry> mListeners OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISession> mSession OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPeerIdentification> mPeer OV_GUARDED_BY(mLock);
  std::vector<std::string> mSeen OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_SESSION_SRC_OVPACKETINPUTCHANNEL_H_
