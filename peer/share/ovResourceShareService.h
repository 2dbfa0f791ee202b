// The resource share service (see ovIResourceShareService.h). Its members
// are set before Start; the listener proxy is swapped under a lock, since
// receivers are made on the socket thread.
#ifndef OV_PEER_SHARE_OVRESOURCESHARESERVICE_H_
#define OV_PEER_SHARE_OVRESOURCESHARESERVICE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovINetworkContext.h"
#include "ovIPacketChannelService.h"
#include "ovIPacketReceiveListener.h"
#include "ovIResourceShareService.h"

class ovResourceShareService final : public ovIResourceShareService,
                                     public ovIPacketChannelAcceptor,
                                     public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCESHARESERVICE
  OV_DECL_OVIPACKETRECEIVELISTENER

  ovResourceShareService();

  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aNetworkContext) override;

  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) override;

 private:
  ~ovResourceShareService();

  ovMutex mLock;
  nsCOMPtr<ovIResourceShareListener> mListenerProxy;
  nsCString mNamespace;
  nsCOMPtr<ovINetworkContext> mNetworkContext;
};

#endif  // OV_PEER_SHARE_OVRESOURCESHARESERVICE_H_
