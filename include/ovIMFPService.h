// The MFP service, `@ovelandi/mfp/service;1` (a service): the process's
// MFP engine instance with its configuration and polling loop. Every
// operation returns a platform result code; those that need the engine
// fail with NS_ERROR_NOT_INITIALIZED before it runs. Any thread.
#ifndef OV_INCLUDE_OVIMFPSERVICE_H_
#define OV_INCLUDE_OVIMFPSERVICE_H_

#include "nsISupports.h"
#include <prio.h>

#include "ovMFPEngine.h"

// Pointers to these three are all the declarations below need, so forward declarations do. The
// polling loop's header forward-declares the service in the same way, so neither header has to
// include the other.
class ovIMFPConfig;
class ovIMFPPollingLoop;
class ovINetworkContext;

#define OV_MFPSERVICE_CONTRACTID "@ovelandi/mfp/service;1"
// QueryInterface matches on this value alone. Adding, removing or reordering methods changes the
// vtable, so such a change needs a new IID, or callers built against the old layout would call the
// wrong slot.
#define OV_IMFPSERVICE_IID \
  { 0x2d9c7a15, 0x84e0, 0x4b3f, { 0x91, 0x6a, 0xd2, 0x57, 0x0e, 0xc3, 0x48, 0xb1 } }

class ovIMFPService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPSERVICE_IID)
  NS_IMETHOD Init() = 0;
  NS_IMETHOD Start(ovIMFPConfig* aConfig, ovINetworkContext* aNetworkContext, PRInt32* aPort) = 0;
  NS_IMETHOD Shutdown() = 0;
  // The nsresult says only whether the question could be answered; the answer itself is in
  // aRunning, so check the code before reading the flag.
  NS_IMETHOD IsRunning(PRBool* aRunning) = 0;
  NS_IMETHOD CloseAllSessions() = 0;
  NS_IMETHOD Bind() = 0;
  NS_IMETHOD Unbind() = 0;
  // The engine sends its responder hello, echoing the tag, to the address
  // (the first 16 bytes of it: an IPv4 address).
  NS_IMETHOD SendExternalHello(PRInt32 aVersion, const PRUint8* aTagData, PRInt32 aTagSize,
                               const PRNetAddr* aInitiatorAddr) = 0;
  // The caller supplies the storage. PRNetAddr is a union, so look at raw.family before reading
  // the inet or ipv6 member.
  NS_IMETHOD GetLocalAddress(PRNetAddr* aAddress) = 0;
  NS_IMETHOD GetEnabled(PRBool* aEnabled) = 0;
  NS_IMETHOD GetEnabledByDefault(PRBool* aEnabled) = 0;
  NS_IMETHOD SetEnabledByDefault(PRBool aEnabled) = 0;
  NS_IMETHOD GetConnApproach(PRUint16* aApproach) = 0;
  // Hands out the engine's own handle rather than an interface pointer, so no XPCOM reference
  // comes with it.
  NS_IMETHOD GetMFPInstance(MFP_instance_h* aInstance) = 0;
  // By XPCOM convention an interface returned through a double pointer carries a reference that
  // the caller must release; getter_AddRefs on an nsCOMPtr does so. The same goes for GetLoop.
  NS_IMETHOD GetConfig(ovIMFPConfig** aConfig) = 0;
  NS_IMETHOD GetLoop(ovIMFPPollingLoop** aLoop) = 0;
};

// For the class that implements the service. A method added to the interface must be added here
// too, or that class stays abstract; a signature that differs fails to compile because of
// override. The nsISupports methods are not included and need their own declaration.
#define OV_DECL_OVIMFPSERVICE                                                                    \
  NS_IMETHOD Init() override;                                                                    \
  NS_IMETHOD Start(ovIMFPConfig* aConfig, ovINetworkContext* aNetworkContext, PRInt32* aPort) override; \
  NS_IMETHOD Shutdown() override;                                                                \
  NS_IMETHOD IsRunning(PRBool* aRunning) override;                                               \
  NS_IMETHOD CloseAllSessions() override;                                                        \
  NS_IMETHOD Bind() override;                                                                    \
  NS_IMETHOD Unbind() override;                                                                  \
  NS_IMETHOD SendExternalHello(PRInt32 aVersion, const PRUint8* aTagData, PRInt32 aTagSize,      \
                               const PRNetAddr* aInitiatorAddr) override;                        \
  NS_IMETHOD GetLocalAddress(PRNetAddr* aAddress) override;                                      \
  NS_IMETHOD GetEnabled(PRBool* aEnabled) override;                                              \
  NS_IMETHOD GetEnabledByDefault(PRBool* aEnabled) override;                                     \
  NS_IMETHOD SetEnabledByDefault(PRBool aEnabled) override;                                      \
  NS_IMETHOD GetConnApproach(PRUint16* aApproach) override;                                      \
  NS_IMETHOD GetMFPInstance(MFP_instance_h* aInstance) override;                                 \
  NS_IMETHOD GetConfig(ovIMFPConfig** aConfig) override;                                         \
  NS_IMETHOD GetLoop(ovIMFPPollingLoop** aLoop) override;

#endif  // OV_INCLUDE_OVIMFPSERVICE_H_
