// The namespace service of "urn:Ovelandi:Multicast": envelopes for this
// user (its user id, or its unregistered id once computed) go to a
// receiver; envelopes for other peers are forwarded (Offline ones over the
// recipient's session or into the hub's offline store, Datagrams over the
// recipient's session or to its rendezvous server). Envelopes arrive on the
// dispatcher's thread; Start, Stop and the observer topics on any thread.
#ifndef OV_NETWORK_SESSION_SRC_OVMULTICASTSERVICE_H_
#define OV_NETWORK_SESSION_SRC_OVMULTICASTSERVICE_H_

#include <memory>

#include "core/src/ovLocks.h"
#include "network/session/src/ovMulticastReplayCache.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsString.h"
#include "nsWeakReference.h"
#include "ovIMulticastSender.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovINetworkContext.h"
#include "ovIPacketReceiveListener.h"

#include "ovIUserCredentials.h"

#define OV_PEER_PRE_REGISTRATION_TOPIC "ovelandi-peer-pre-registration"
#define OV_PRE_STARTUP_TOPIC "ovelandi-pre-startup"

class ovMulticastService final : public ovINetworkService,
                                 public ovIPacketReceiveListener,
                                 public nsIObserver,
                                 public nsSupportsWeakReference {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) override;

  ovMulticastService();
  // Composes the unregistered id if it is still empty.
  nsresult ComputeUnregisteredId();

 private:
  ~ovMulticastService() = default;
  nsresult Forward(ovIXmlPacket* aEnvelope, bool aOffline, const nsACString& aUserId);

  ovMutex mLock;
  nsCString mNamespace OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIUserCredentials> mCredentials OV_GUARDED_BY(mLock);
  nsCString mImmediateSender OV_GUARDED_BY(mLock);
  nsCString mUnregisteredId OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIMulticastOfflineStore> mOfflineStore OV_GUARDED_BY(mLock);
  // Shared with the receivers; null when it could not be made.
  const std::shared_ptr<ovMulticastReplayCache> mReplays;
};

#endif  // OV_NETWORK_SESSION_SRC_OVMULTICASTSERVICE_H_
