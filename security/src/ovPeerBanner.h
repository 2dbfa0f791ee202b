// Bans peers that flood this one with host-information requests (see
// include/ovIPeerBanner.h).
#ifndef OV_SECURITY_SRC_OVPEERBANNER_H_
#define OV_SECURITY_SRC_OVPEERBANNER_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsISupports.h"
#include "nsString.h"
#include "ovIPeerBanner.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovICertificate;

// What a ban needs of the network: the certificate a peer presented (from
// its cached host information) and the closing of its multiplexed tunnel
// with every tunnel established through it (NS_ERROR_NOT_AVAILABLE when it
// has none). The default asks the host-information service and the
// network context.
class ovPeerBanNetwork {
 public:
  virtual ~ovPeerBanNetwork() = default;
  virtual nsresult GetPeerCertificate(const nsACString& aPeerId, ovICertificate** aCertificate) = 0;
  virtual nsresult ClosePeerTunnels(const nsACString& aPeerId) = 0;
};

class ovPeerBanner final : public ovIPeerBanner, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPEERBANNER
  OV_DECL_OVITIMERCALLBACK

  static constexpr PRUint32 kDefaultBanLimit = 1000;
  static constexpr PRUint32 kDefaultInterval = 600000;
  static constexpr PRUint32 kInitialTableSize = 511;
  static constexpr const char* kTimerName = "BanPeers";

  ovPeerBanner();
  // The users' domain whose ids are counted (default: the deployment's).
  explicit ovPeerBanner(const nsACString& aUsersDomain);

  // Replaces the way bans reach the network.
  void SetNetwork(std::unique_ptr<ovPeerBanNetwork> aNetwork);

 private:
  ~ovPeerBanner();

  nsresult EnsureInitialized() OV_REQUIRES(mLock);
  nsresult PlanTimer() OV_REQUIRES(mLock);
  nsresult BanPeer(const nsCString& aPeerId) OV_REQUIRES(mLock);
  // NS_OK when aPeerId is a user id of the users' domain as the system
  // writes it.
  nsresult CheckPeerId(const nsACString& aPeerId);

  ovMutex mLock;
  bool mInitialized OV_GUARDED_BY(mLock) = false;
  // Peer id -> requests in the current interval.
  std::unordered_map<std::string, PRUint32> mRequests OV_GUARDED_BY(mLock);
  // The table was full in this interval (logged once).
  bool mTableFull OV_GUARDED_BY(mLock) = false;
  PRBool mDryRun OV_GUARDED_BY(mLock) = PR_TRUE;
  PRUint32 mBanLimit OV_GUARDED_BY(mLock) = kDefaultBanLimit;
  PRUint32 mInterval OV_GUARDED_BY(mLock) = kDefaultInterval;
  nsCOMPtr<ovITimerHandle> mTimerHandle OV_GUARDED_BY(mLock);
  // Set at construction, read only.
  const nsCString mUsersDomain;
  std::unique_ptr<ovPeerBanNetwork> mNetwork OV_GUARDED_BY(mLock);
};

#endif  // OV_SECURITY_SRC_OVPEERBANNER_H_
