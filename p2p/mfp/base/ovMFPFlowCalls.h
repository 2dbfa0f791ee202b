// The engine calls a socket wrapper makes on its flow or port, as one
// table: the wrapper calls the engine only through it, so a test or a
// fuzzer can put a scripted engine under a wrapper. Each entry has the
// engine function's signature and contract (ovMFPEngine.h). The engine's
// own table is the default of every wrapper; a table must outlive the
// wrappers that use it.
#ifndef OV_P2P_MFP_BASE_OVMFPFLOWCALLS_H_
#define OV_P2P_MFP_BASE_OVMFPFLOWCALLS_H_

#include "ovMFPEngine.h"

struct ovMFPFlowCalls {
  int (*flowRead)(MFP_instance_h, int, void*, int, uint32_t*);
  int (*flowWrite)(MFP_instance_h, int, const void*, int, const MFP_reliability*, int);
  int (*flowReadableBytes)(MFP_instance_h, int);
  int (*flowSessionState)(MFP_instance_h, int);
  int (*flowPeerAddress)(MFP_instance_h, int, struct sockaddr*, socklen_t*);
  MFP_cert_h (*flowPeerCertificate)(MFP_instance_h, int);
  int (*flowAddHelloSender)(MFP_instance_h, int, mfp_external_hello_function_h, void*, int);
  int (*flowClose)(MFP_instance_h, int);
  int (*portAcceptNowait)(MFP_instance_h, int, int, int, int, int);
  int (*portClose)(MFP_instance_h, int);

  // The MFP engine's functions.
  static const ovMFPFlowCalls kEngine;
};

#endif  // OV_P2P_MFP_BASE_OVMFPFLOWCALLS_H_
