// The router port forwarding engine on Linux (libminiupnpc) behind the
// contract of ovIUPnPGenericEngine. Each router call blocks, so each runs
// on a short-lived unjoinable worker ("AddMap" or "DelMap", 64 KiB of
// stack, low priority) that reports its steps to OnProgress: (33, step) and
// (34, status) for an addition, (129, step) and (130, status) for a
// removal. The next worker starts from the reporting one. The engine lock
// guards both lists, the busy markers and the callbacks; nothing is called
// with it held.
#ifndef OV_UPNP_ENGINELINUX_OVUPNPLINUXENGINE_H_
#define OV_UPNP_ENGINELINUX_OVUPNPLINUXENGINE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIOperationListener.h"
#include "ovIUPnPGenericEngine.h"
#include "upnp/enginelinux/ovUPnPRouter.h"

#define OV_UPNP_ADD_PROGRESS 33u
#define OV_UPNP_ADD_DONE 34u
#define OV_UPNP_DELETE_PROGRESS 129u
#define OV_UPNP_DELETE_DONE 130u
// How long a worker waits for routers to answer the discovery.
#define OV_UPNP_DISCOVERY_MS 2000

class ovUPnPLinuxEngine final : public ovIUPnPGenericEngine {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIUPNPGENERICENGINE

  ovUPnPLinuxEngine();

  // Where workers get their router; tests script one.
  void SetRouterFactory(ovUPnPRouterFactory aFactory);
  // Makes the next aCount worker starts fail, as a thread that cannot be
  // created would.
  void FailWorkerStarts(int aCount);

  // A worker's report, on the worker's thread.
  void OnProgress(PRUint32 aCode, nsresult aStatus);

 private:
  ~ovUPnPLinuxEngine() override = default;

  struct Work;
  static void AddMain(void* aWork);
  static void DeleteMain(void* aWork);
  // With the lock held: starts the worker for aMapping; false when it did
  // not start.
  bool StartWorker(bool aAdd, const ovUPnPMapping& aMapping) OV_REQUIRES(mLock);
  // After a report: the next mapping, or the one completion.
  void ContinueAdding();
  void ContinueDeleting();

  ovMutex mLock;
  std::vector<ovUPnPMapping> mPlanned OV_GUARDED_BY(mLock);
  std::vector<ovUPnPMapping> mCommitted OV_GUARDED_BY(mLock);
  // The mapping the add worker is making; committed only when it is made.
  ovUPnPMapping mAddingMapping OV_GUARDED_BY(mLock);
  int mMadeThisCommit OV_GUARDED_BY(mLock) = 0;
  nsCOMPtr<ovIOperationListener> mCommitCallback OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIOperationListener> mDeleteCallback OV_GUARDED_BY(mLock);
  bool mAdding OV_GUARDED_BY(mLock) = false;
  bool mDeleting OV_GUARDED_BY(mLock) = false;
  ovUPnPRouterFactory mRouterFactory OV_GUARDED_BY(mLock);
  int mFailStarts OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_UPNP_ENGINELINUX_OVUPNPLINUXENGINE_H_
