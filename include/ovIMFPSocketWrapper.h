// An MFP flow or port as a socket (`@ovelandi/network/mfp/socket-wrapper;1`;
// only the wrapper's CreateWrapper makes usable ones). Beside the socket
// operations: a wait with a time-to-live, accepting flows on a port, the
// mediated hello sender, the remote identity and the session state.
//
// Reads, writes, Accept and AsyncWait: the socket thread that the wrapper
// posts its notices to. Listeners hear OnPollEvent on that event queue,
// never on the polling thread. Destroy: the polling loop's thread, or the
// owner once the loop no longer has the wrapper.
#ifndef OV_INCLUDE_OVIMFPSOCKETWRAPPER_H_
#define OV_INCLUDE_OVIMFPSOCKETWRAPPER_H_

#include "ovISocketWrapper.h"

class ovIHostInfoStructure;

#define OV_MFPSOCKETWRAPPER_CONTRACTID "@ovelandi/network/mfp/socket-wrapper;1"
#define OV_IMFPSOCKETWRAPPER_IID \
  { 0x1d7c5a92, 0xe84b, 0x4f31, { 0xa0, 0x6d, 0x2c, 0x9b, 0x73, 0x15, 0xe4, 0x08 } }
#define OV_IMFPEXTERNALHELLO_IID \
  { 0x6f93b2e7, 0x0a4c, 0x4b85, { 0x92, 0xd1, 0x7e, 0x3a, 0x58, 0xc6, 0x21, 0x9f } }

// Wrapper types.
#define OV_MFPWRAPPER_FLOW 0u
#define OV_MFPWRAPPER_PORT 1u

// A flow's hello sender for mediated set-up; called on engine threads.
class ovIMFPExternalHello : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPEXTERNALHELLO_IID)
  NS_IMETHOD SendHello(PRInt32 aVersion, const PRUint8* aTag, PRInt32 aTagSize, PRBool* aSucceeded) = 0;
  // The engine is done with this sender.
  NS_IMETHOD Done(PRBool* aSucceeded) = 0;
};

class ovIMFPSocketWrapper : public ovISocketWrapper {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPSOCKETWRAPPER_IID)
  // aTimeToLive in ms (0: none): an exception notice when nothing came.
  NS_IMETHOD AsyncWait(ovISocketWrapperListener* aListener, PRBool aRead, PRBool aWrite, PRUint32 aTimeToLive) = 0;
  // Ports only: the next incoming flow, never waiting.
  NS_IMETHOD Accept(ovIMFPSocketWrapper** aFlow) = 0;
  NS_IMETHOD Destroy() = 0;
  NS_IMETHOD AddExternalHello(ovIMFPExternalHello* aCallback) = 0;
  NS_IMETHOD GetHelloCallback(ovIMFPExternalHello** aCallback) = 0;
  NS_IMETHOD SetHelloCallback(ovIMFPExternalHello* aCallback) = 0;
  NS_IMETHOD IsRemoteExpected(ovIHostInfoStructure* aExpectedRemoteHIS, PRBool* aExpected) = 0;
  NS_IMETHOD IsSessionUp(PRBool* aUp) = 0;
  NS_IMETHOD IsSessionDown(PRBool* aDown) = 0;
  NS_IMETHOD GetID(PRInt16* aID) = 0;
};

#define OV_DECL_OVIMFPEXTERNALHELLO                                                                  \
  NS_IMETHOD SendHello(PRInt32 aVersion, const PRUint8* aTag, PRInt32 aTagSize, PRBool* aSucceeded) override; \
  NS_IMETHOD Done(PRBool* aSucceeded) override;

#define OV_DECL_OVIMFPSOCKETWRAPPER                                                                 \
  NS_IMETHOD AsyncWait(ovISocketWrapperListener* aListener, PRBool aRead, PRBool aWrite,            \
                       PRUint32 aTimeToLive) override;                                              \
  NS_IMETHOD Accept(ovIMFPSocketWrapper** aFlow) override;                                          \
  NS_IMETHOD Destroy() override;                                                                    \
  NS_IMETHOD AddExternalHello(ovIMFPExternalHello* aCallback) override;                             \
  NS_IMETHOD GetHelloCallback(ovIMFPExternalHello** aCallback) override;                            \
  NS_IMETHOD SetHelloCallback(ovIMFPExternalHello* aCallback) override;                             \
  NS_IMETHOD IsRemoteExpected(ovIHostInfoStructure* aExpectedRemoteHIS, PRBool* aExpected) override; \
  NS_IMETHOD IsSessionUp(PRBool* aUp) override;                                                     \
  NS_IMETHOD IsSessionDown(PRBool* aDown) override;                                                 \
  NS_IMETHOD GetID(PRInt16* aID) override;

#endif  // OV_INCLUDE_OVIMFPSOCKETWRAPPER_H_
