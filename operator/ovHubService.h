// The hub process's service: its own host information (reached at the
// address it listens on, version from the preference
// "ovelandi.operator.hub_version", "0.55" by default, which peers bind to
// with a session), the servers of its binary-packet protocols (resolver,
// hub information and features), the status page on its HTTP server and,
// when the preference "ovelandi.operator.control" names a path, the
// control socket there that switches their modes; and the offline store
// (ovOfflineStore, in the profile's "offline.sqlite", at most
// "ovelandi.operator.offline_per_recipient" envelopes per recipient, 1000
// by default) with the multicast service that hands it envelopes. Made and started by the
// operator start-up (hub role) before the context goes online; main
// thread only.
#ifndef OV_OPERATOR_OVHUBSERVICE_H_
#define OV_OPERATOR_OVHUBSERVICE_H_

#include <memory>
#include <string>

#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsString.h"

class ovHubResolver;
class ovOfflineStore;
class ovOperatorControl;
class ovOperatorModes;
class ovINetworkContext;
class ovIProtocolServer;

#define OV_HUB_DEFAULT_VERSION "0.55"

class ovHubService final : public nsISupports {
 public:
  NS_DECL_ISUPPORTS

  ovHubService();

  // aHub: the hub's identity; aAddress: host:port it listens on.
  nsresult Start(ovINetworkContext* aContext, ovIProtocolServer* aServer, const nsACString& aHub,
                 const nsACString& aAddress);
  nsresult Stop();

 private:
  ~ovHubService();

  nsCOMPtr<ovINetworkContext> mContext;
  nsresult StartOfflineStore(ovINetworkContext* aContext);

  std::shared_ptr<ovHubResolver> mResolver;
  nsRefPtr<ovOfflineStore> mOfflineStore;
  std::shared_ptr<ovOperatorModes> mModes;
  std::unique_ptr<ovOperatorControl> mControl;
};

// The hub's host information structure as a bencoded dictionary.
nsresult OV_MakeHubStructure(const nsACString& aAddress, const nsACString& aVersion, std::string& aBytes);

#endif  // OV_OPERATOR_OVHUBSERVICE_H_
