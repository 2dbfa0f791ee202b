// The host application's proxy settings (see ovIProxyInfoService.h).
// mLock guards every member; subscribers and the platform's proxy service
// are called outside it. Preference changes and probe results arrive on
// the main thread.
#ifndef OV_NETWORK_CONTEXT_SRC_OVPROXYINFOSERVICE_H_
#define OV_NETWORK_CONTEXT_SRC_OVPROXYINFOSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "nsIProtocolProxyService.h"
#include "nsString.h"
#include "ovIProxyInfoService.h"

class nsIPrefBranch;

class ovProxyInfoService final : public ovObserveSubscriber,
                                 public ovIProxyInfoService,
                                 public nsIProtocolProxyCallback {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROXYINFOSERVICE
  NS_DECL_NSIPROTOCOLPROXYCALLBACK
  // "nsPref:changed" here, the start-up topic to the subscriber.
  NS_IMETHOD Observe(nsISupports* aSubject, const char* aTopic, const PRUnichar* aData) override;

  ovProxyInfoService();
  // Reads one preference of the branch, or all of them (null).
  nsresult ReadPreferences(const char* aChanged);

 private:
  ~ovProxyInfoService() override = default;
  static nsresult OnPreStartup(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult Start();
  void MarkResolved();
  void Detect();
  void Probe();

  ovMutex mLock;
  PRInt32 mProxyConfig OV_GUARDED_BY(mLock) = 3;
  nsCString mHTTPSProxyHost OV_GUARDED_BY(mLock);
  PRInt32 mHTTPSProxyPort OV_GUARDED_BY(mLock) = 0;
  nsCString mHTTPProxyHost OV_GUARDED_BY(mLock);
  PRInt32 mHTTPProxyPort OV_GUARDED_BY(mLock) = 0;
  nsCString mSOCKSProxyHost OV_GUARDED_BY(mLock);
  PRInt32 mSOCKSProxyPort OV_GUARDED_BY(mLock) = 0;
  PRInt32 mSOCKSProxyVersion OV_GUARDED_BY(mLock) = 0;
  bool mSOCKSProxyRemoteDNS OV_GUARDED_BY(mLock) = false;
  PRInt32 mProbeOrder OV_GUARDED_BY(mLock) = 0;
  bool mResolved OV_GUARDED_BY(mLock) = false;
  std::vector<nsCOMPtr<ovIProxyInfoSubscriber>> mSubscribers OV_GUARDED_BY(mLock);
};

#endif  // OV_NETWORK_CONTEXT_SRC_OVPROXYINFOSERVICE_H_
