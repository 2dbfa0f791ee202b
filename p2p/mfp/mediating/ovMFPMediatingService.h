// The mediating service (see ovIMFPMediating.h): recognises
// "@ovelandi/mfp_mediation" on the shared port and starts a server-side
// conversation per accepted connection, starts the initiator's
// conversations, and hands a forwarded hello to the MFP service
// (`@ovelandi/mfp/service;1`), which makes the engine answer the
// initiator's address.
//
// Any thread; mLock guards only the conversations it accepted, each kept
// until it finishes (OnFinished); nothing is called with it held.
#ifndef OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGSERVICE_H_
#define OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "ovIMFPMediating.h"

class ovMFPMediatingService final : public ovIMFPMediatingService, public ovIMFPMediatingListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPROTOCOLSERVERLISTENER
  OV_DECL_OVIMFPMEDIATINGSERVICE
  OV_DECL_OVIMFPMEDIATINGLISTENER

  ovMFPMediatingService() = default;

  // Accepted conversations still running.
  size_t AcceptedCount();

 private:
  ~ovMFPMediatingService() = default;
  // True when aProtocol was one of the accepted ones.
  bool DropAccepted(ovIMFPMediatingProtocol* aProtocol);

  ovMutex mLock;
  std::vector<nsCOMPtr<ovIMFPMediatingProtocol>> mAccepted OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_MFP_MEDIATING_OVMFPMEDIATINGSERVICE_H_
