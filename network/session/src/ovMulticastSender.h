// The multicast sender (see ovIMulticastSender.h): builds one signed
// envelope per SendPacket and sends it to each recipient in turn.
#ifndef OV_NETWORK_SESSION_SRC_OVMULTICASTSENDER_H_
#define OV_NETWORK_SESSION_SRC_OVMULTICASTSENDER_H_

#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIMulticastSender.h"
#include "ovINetworkContext.h"
#include "ovISession.h"

#include "ovIUserCredentials.h"

class ovMulticastSender final : public ovIMulticastSender {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETSENDER
  OV_DECL_OVIMULTICASTSENDER

  ovMulticastSender() = default;
  // The context to use instead of the process's network context service
  // (a receiver's reply sender, tests with their own context).
  void SetNetworkContext(ovINetworkContext* aContext) { mContext = aContext; }

 private:
  ~ovMulticastSender() = default;
  nsresult GetReady();

  std::vector<std::string> mRecipients;
  nsCString mOfflineHub;
  nsCOMPtr<ovISession> mHubSession;
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<ovIUserCredentials> mCredentials;
};

#endif  // OV_NETWORK_SESSION_SRC_OVMULTICASTSENDER_H_
