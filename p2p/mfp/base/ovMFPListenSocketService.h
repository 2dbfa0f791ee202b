// The MFP listen socket: engine port 1 of the process's MFP instance, every
// incoming flow accepted, waited for by the listen establisher until its
// session is up and then handed to the protocol server with the fashion
// "mfp" — the counterpart of the TCP listen socket.
//
// SetProtocolServer, Init, Listen, CloseAll: the main thread. OnPollEvent:
// the network context's socket thread, where the port wrapper posts. mLock
// guards mEstablisher, the service and the port wrapper: a notice on the
// socket thread may re-arm the port while CloseAll runs on the main thread.
#ifndef OV_P2P_MFP_BASE_OVMFPLISTENSOCKETSERVICE_H_
#define OV_P2P_MFP_BASE_OVMFPLISTENSOCKETSERVICE_H_

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovIMFPService.h"
#include "ovISocketWrapper.h"
#include "ovITcpListenSocket.h"
#include "p2p/mfp/base/ovMFPEstablishers.h"
#include "p2p/mfp/base/ovMFPSocketWrapper.h"

class ovMFPListenSocketService final : public ovITcpListenSocket, public ovISocketWrapperListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITCPLISTENSOCKET
  OV_DECL_OVISOCKETWRAPPERLISTENER

  static constexpr int kListenPort = 1;

  // aCalls: the engine under port 1 and the flows it accepts.
  explicit ovMFPListenSocketService(const ovMFPFlowCalls* aCalls = &ovMFPFlowCalls::kEngine) : mCalls(aCalls) {}

 private:
  ~ovMFPListenSocketService() = default;
  // Watches the port again, unless it is no longer aPort (null: any).
  nsresult Arm(ovMFPSocketWrapper* aPort);
  // An accepted flow nobody can take: it does not stay open.
  void Refuse(ovIMFPSocketWrapper* aFlow);

  nsCOMPtr<ovIMFPService> mService OV_GUARDED_BY(mLock);
  MFP_instance_h mMFPi = nullptr;
  const ovMFPFlowCalls* const mCalls;
  nsCOMPtr<nsIEventQueue> mEventQueue;
  ovMutex mLock;
  nsRefPtr<ovMFPSocketWrapper> mProxiedWrapper OV_GUARDED_BY(mLock);
  nsRefPtr<ovMFPListenEstablisher> mEstablisher OV_GUARDED_BY(mLock);
};

#endif  // OV_P2P_MFP_BASE_OVMFPLISTENSOCKETSERVICE_H_
