// The UPnP control point service (see ovIUPnPService.h). openPorts and the
// topics run on the main thread; the mux mechanism's result arrives on the
// network context's threads and the engine's completions on its workers,
// so the lock guards every field. The caller's completion always goes
// through an asynchronous proxy to its thread, and nothing is called with
// the lock held.
#ifndef OV_UPNP_SRC_OVUPNPSERVICE_H_
#define OV_UPNP_SRC_OVUPNPSERVICE_H_

#include "core/src/ovLocks.h"
#include "core/static/ovObserveSubscriber.h"
#include "nsCOMPtr.h"
#include "ovIConnectionMechanism.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovIUPnPGenericEngine.h"
#include "ovIUPnPService.h"

#define OV_UPNP_OPEN_OPERATION "ovIUPnPService.openPorts"
#define OV_UPNP_FIRST_EXTERNAL_PORT 49152

class ovUPnPService final : public ovObserveSubscriber,
                            public ovIUPnPService,
                            public ovIConnectionMechanismListener,
                            public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIUPNPSERVICE
  OV_DECL_OVICONNECTIONMECHANISMLISTENER
  OV_DECL_OVIOPERATIONLISTENER

  ovUPnPService();

  static PRInt32 ExternalPortFor(PRUint32 aRandom) { return OV_UPNP_FIRST_EXTERNAL_PORT + PRInt32(aRandom & 0x3FFF); }

 private:
  ~ovUPnPService() override = default;

  static nsresult OnPreInit(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  static nsresult OnOffline(void* aOwner, nsISupports* aSubject, const char* aTopic, const PRUnichar* aData);
  nsresult CreateEngine();
  nsresult DeleteMappings();
  // The one completion of the running openPorts.
  void Report(nsresult aStatus);
  nsresult StartCommit(ovISocketWrapper* aSocketWrapper);

  ovMutex mLock;
  PRInt32 mExternalTcpPort OV_GUARDED_BY(mLock) = -1;
  PRInt32 mExternalUdpPort OV_GUARDED_BY(mLock) = -1;
  // Planned external ports of the running commit.
  PRInt32 mPlannedTcpPort OV_GUARDED_BY(mLock) = -1;
  PRInt32 mPlannedUdpPort OV_GUARDED_BY(mLock) = -1;
  bool mForwarded OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovIUPnPGenericEngine> mEngine OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIOperationListener> mCallback OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mConnectionReference OV_GUARDED_BY(mLock);
};

#endif  // OV_UPNP_SRC_OVUPNPSERVICE_H_
