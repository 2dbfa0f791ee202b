// Asks the operator's status page whether the network is under
// maintenance (503) and, once it is fine again, plans a dispersed
// reconnection through the online service. Registered by the peer level in
// the network context's interface registry. The flags are under mLock,
// never held while another service is called; the status channel and the
// recheck timer report on the thread that started the request.
#ifndef OV_PEER_ONLINE_OVMAINTENANCEMONITOR_H_
#define OV_PEER_ONLINE_OVMAINTENANCEMONITOR_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIStreamListener.h"
#include "nsString.h"
#include "ovIMaintenanceMonitor.h"
#include "ovITimerCallback.h"

class nsIHttpChannel;
class ovINetworkContext;
class ovIOnlineService;
class ovITimer;

class ovMaintenanceMonitor final : public ovIMaintenanceMonitor, public nsIStreamListener, public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIMAINTENANCEMONITOR
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  OV_DECL_OVITIMERCALLBACK

  explicit ovMaintenanceMonitor(ovINetworkContext* aNetworkContext);

  // Seams for the tests (null: the services).
  void SetTimer(ovITimer* aTimer);
  void SetOnlineService(ovIOnlineService* aOnline);

  // What a finished status request answered: the HTTP status (0 when it
  // could not be read) and the two headers (empty when missing).
  nsresult OnStatus(nsresult aStatus, PRUint32 aHttpStatus, const nsACString& aRecheck,
                    const nsACString& aDispersion);

  // A header's decimal seconds in milliseconds, 1 s to 1 day; a missing,
  // unparsable or negative value gives aDefaultMs.
  static PRUint32 HeaderMs(const nsACString& aValue, PRUint32 aDefaultMs);

  static constexpr PRUint32 kDefaultRecheckMs = 1200000;
  static constexpr PRUint32 kDefaultDispersionMs = 720000;

 private:
  ~ovMaintenanceMonitor() override = default;
  nsresult StartRequest();
  nsCOMPtr<ovIOnlineService> Online();

  ovMutex mLock;
  const nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovITimer> mTimer;
  nsCOMPtr<ovIOnlineService> mOnline;
  bool mMonitoring = false;
  bool mInMaintenance = false;
  bool mRequestPending = false;
  nsCOMPtr<nsIHttpChannel> mChannel;
};

#endif  // OV_PEER_ONLINE_OVMAINTENANCEMONITOR_H_
