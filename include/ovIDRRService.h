// Upload shaping, `@ovelandi/network/deficit-round-robin-service;1` (a
// service): a process-wide byte budget per tick, shared evenly by deficit
// round robin between the flows (consumers) that write. A writer asks
// AvailableCredit before it writes and reports ConsumeCredit after; with
// aNotify a writer without credit is called back (OnCreditAvailable) once
// credit arrives. Ticks run on the thread whose credit call started the
// service (it needs an event queue). Credit calls come from any thread;
// consumers are called without the service's lock held.
#ifndef OV_INCLUDE_OVIDRRSERVICE_H_
#define OV_INCLUDE_OVIDRRSERVICE_H_

#include "nsISupports.h"

#define OV_DRRSERVICE_CONTRACTID "@ovelandi/network/deficit-round-robin-service;1"
#define OV_IDRRSERVICE_IID \
  { 0x575a21af, 0xee5f, 0x4f64, { 0x9a, 0xd9, 0xa4, 0xc1, 0x9f, 0xfa, 0xbf, 0x4c } }
#define OV_IDRRCONSUMER_IID \
  { 0x1325faf4, 0x0b90, 0x40cb, { 0xb4, 0x69, 0x52, 0x7a, 0xa2, 0xc3, 0x1b, 0x33 } }

class ovIDRRConsumer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDRRCONSUMER_IID)
  NS_IMETHOD OnCreditAvailable() = 0;
};

class ovIDRRService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IDRRSERVICE_IID)

  NS_IMETHOD GetTickInterval(PRUint32* aTickInterval) = 0;
  // Clamped to 10..500 ms; applies from the next scheduled tick.
  NS_IMETHOD SetTickInterval(PRUint32 aTickInterval) = 0;
  // KiB per second, 0 for no limit.
  NS_IMETHOD GetSpeedLimit(PRUint32* aSpeedLimit) = 0;
  NS_IMETHOD SetSpeedLimit(PRUint32 aSpeedLimit) = 0;
  // aConsumer's credit in bytes; creates its flow (aNotify) or answers 0.
  NS_IMETHOD AvailableCredit(nsISupports* aConsumer, PRBool aNotify, PRUint32* _retval) = 0;
  // NS_ERROR_UNEXPECTED when aBytes exceeds the flow's credit.
  NS_IMETHOD ConsumeCredit(nsISupports* aConsumer, PRUint32 aBytes) = 0;
};

#define OV_DECL_OVIDRRCONSUMER NS_IMETHOD OnCreditAvailable() override;
#define OV_DECL_OVIDRRSERVICE                                                                \
  NS_IMETHOD GetTickInterval(PRUint32* aTickInterval) override;                              \
  NS_IMETHOD SetTickInterval(PRUint32 aTickInterval) override;                               \
  NS_IMETHOD GetSpeedLimit(PRUint32* aSpeedLimit) override;                                  \
  NS_IMETHOD SetSpeedLimit(PRUint32 aSpeedLimit) override;                                   \
  NS_IMETHOD AvailableCredit(nsISupports* aConsumer, PRBool aNotify, PRUint32* _retval) override; \
  NS_IMETHOD ConsumeCredit(nsISupports* aConsumer, PRUint32 aBytes) override;

#endif  // OV_INCLUDE_OVIDRRSERVICE_H_
