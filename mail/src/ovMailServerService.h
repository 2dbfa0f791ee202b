// The mail relay's server side (see ovIMailServerService.h): accepts the
// channels of the mail namespace and hands each to a protocol of its own.
// mLock guards the context and the SMTP host.
#ifndef OV_MAIL_SRC_OVMAILSERVERSERVICE_H_
#define OV_MAIL_SRC_OVMAILSERVERSERVICE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovINetworkContext.h"
#include "ovIPacketChannelService.h"

class ovMailServerService final : public ovINetworkService, public ovIPacketChannelAcceptor {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext* aNetworkContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  NS_IMETHOD AcceptChannel(ovIPacketInputChannel* aChannel, const nsACString& aNamespace) override;

  ovMailServerService() = default;

 private:
  ~ovMailServerService() = default;

  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCString mSmtpHost OV_GUARDED_BY(mLock);
};

#endif  // OV_MAIL_SRC_OVMAILSERVERSERVICE_H_
