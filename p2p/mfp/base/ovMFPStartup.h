// Brings the MFP transport up and down with the network context's topics
// (one at a time, on the thread that notifies them): the service's Init and
// the mediating service at pre-init; at discovery the service starts on the
// context's UDP port (the bound port written back), the listen socket is
// made and "mfp" registered once, then the port is bound and port 1
// listened on; offline closes the listen socket and unbinds the port; a cut
// closes the sessions; post-close shuts the service down, and a later
// pre-init and discovery bring it back.
#ifndef OV_P2P_MFP_BASE_OVMFPSTARTUP_H_
#define OV_P2P_MFP_BASE_OVMFPSTARTUP_H_

#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovIMFPConfig.h"
#include "ovIMFPService.h"
#include "ovINetworkContext.h"
#include "ovITcpListenSocket.h"

class ovMFPStartup final : public ovObserveSubscriber {
 public:
  ovMFPStartup();

  bool IsStarted() const { return mStarted; }

 private:
  ~ovMFPStartup() override = default;
  static nsresult OnPostClose(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnCut(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnPreInit(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnPreWorkOffline(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnDiscovered(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult PostClose();
  nsresult PreInit(nsISupports* aSubject);
  nsresult PreWorkOffline();
  nsresult Discovered();
  nsresult StartTransport();
  nsresult FillConfig(PRInt32 aPort);

  nsCOMPtr<ovINetworkContext> mNetworkContext;
  nsCOMPtr<ovIMFPConfig> mConfig;
  nsCOMPtr<ovIMFPService> mMfps;
  nsCOMPtr<ovITcpListenSocket> mLSS;
  bool mStarted = false;
  bool mRegistered = false;
};

#endif  // OV_P2P_MFP_BASE_OVMFPSTARTUP_H_
