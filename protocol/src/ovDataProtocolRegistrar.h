// The data-protocol registrar (ovIDataProtocolRegistrar.h) and its append
// job, which runs the plug-ins' appends one after another.
#ifndef OV_PROTOCOL_SRC_OVDATAPROTOCOLREGISTRAR_H_
#define OV_PROTOCOL_SRC_OVDATAPROTOCOLREGISTRAR_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIOperationListener.h"
#include "ovIResource.h"

class ovDataProtocolRegistrar final : public ovIDataProtocolRegistrar {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIDATAPROTOCOLREGISTRAR

  ovDataProtocolRegistrar() = default;

 private:
  ~ovDataProtocolRegistrar() = default;
  // The instances of the plug-ins whose availability aKeep picks.
  nsresult CollectInstances(ovIResource* aResource, bool aFallback, nsISimpleEnumerator** aResult);

  ovMutex mLock;
  std::vector<nsCOMPtr<ovIDataProtocolPlugin>> mPlugins OV_GUARDED_BY(mLock);
};

// One appendProtocolInformation call: each plug-in in turn appends through
// a proxy on the background thread and reports back here; the first
// failure or the last plug-in finishes the job. Lives as long as the
// plug-in working on it holds it.
class ovDataProtocolAppendJob final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER

  ovDataProtocolAppendJob(std::vector<nsCOMPtr<ovIDataProtocolPlugin>> aPlugins, ovIResource* aResource,
                          ovIOperationListener* aListener);

  // Hands the resource to the next plug-in, or finishes when none is left.
  // A failure is returned and the job does not finish.
  nsresult RunNext();

 private:
  ~ovDataProtocolAppendJob() = default;
  void Finish(nsresult aResult);

  ovMutex mLock;
  const std::vector<nsCOMPtr<ovIDataProtocolPlugin>> mPlugins;
  PRUint32 mIndex OV_GUARDED_BY(mLock) = 0;
  bool mAwaitingReport OV_GUARDED_BY(mLock) = false;
  const nsCOMPtr<ovIResource> mResource;
  nsCOMPtr<ovIOperationListener> mListener OV_GUARDED_BY(mLock);
};

#endif  // OV_PROTOCOL_SRC_OVDATAPROTOCOLREGISTRAR_H_
