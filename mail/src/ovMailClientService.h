// The mail relay's client service (see ovIMailClientService.h). mLock
// guards the network context.
#ifndef OV_MAIL_SRC_OVMAILCLIENTSERVICE_H_
#define OV_MAIL_SRC_OVMAILCLIENTSERVICE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIMailClientService.h"
#include "ovINetworkContext.h"

class ovMailClientService final : public ovIMailClientService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  NS_IMETHOD SendMail(ovIMailMessage* aMail, nsISimpleEnumerator* aTargetPeers, ovIAsyncCallListener* aCallback,
                      nsIEventQueue* aEventQueue) override;

  ovMailClientService() = default;

 private:
  ~ovMailClientService() = default;

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
};

#endif  // OV_MAIL_SRC_OVMAILCLIENTSERVICE_H_
