// The MFP polling loop, `@ovelandi/mfp/polling-loop;1` (the MFP service
// makes one): a thread "ovelandi.mfp.polling" that waits in MFP_poll on
// every flow and port a socket wrapper asked about and calls the wrapper's
// ovIMFPPollableItem on that thread. Other threads reach the table only
// through Close, AsyncWait and CancelWait, which post a control message to
// the loop's light-weight port; CancelWait waits for the loop's answer.
//
// Init, Start, Stop and Shutdown: the owner's thread (never the loop's
// own, except Shutdown through OnLoopEvent, which does not join itself).
// Close, AsyncWait, CancelWait, GetState, GetNumOpenedPolls: any thread.
// Events: 1 readable, 2 writable, 4 error, end or an expired time-to-live.
// Each event is reported once; a wait asks again.
#ifndef OV_INCLUDE_OVIMFPPOLLINGLOOP_H_
#define OV_INCLUDE_OVIMFPPOLLINGLOOP_H_

#include "nsIRunnable.h"
#include "nsISupports.h"

class ovIMFPService;
class ovIMFPSocketWrapper;
class ovIMFPPollingLoop;

#define OV_MFPPOLLINGLOOP_CONTRACTID "@ovelandi/mfp/polling-loop;1"
#define OV_IMFPPOLLINGLOOP_IID \
  { 0x8e21f6a3, 0x1c57, 0x4d09, { 0xb4, 0x3f, 0x6a, 0x90, 0x2e, 0x71, 0xc8, 0x5d } }
#define OV_IMFPPOLLABLEITEM_IID \
  { 0x3fa0d94c, 0x7b12, 0x4e68, { 0x9d, 0x25, 0x51, 0xe8, 0x0b, 0x6c, 0xa3, 0x47 } }
#define OV_IMFPPOLLINGLOOPLISTENER_IID \
  { 0xc64e1b08, 0x52d7, 0x4a9e, { 0x83, 0x1c, 0xf0, 0x2a, 0x97, 0x5e, 0x16, 0xbb } }

// Codes of OnLoopEvent.
#define OV_MFPLOOP_EVENT_SHUTDOWN 1u
#define OV_MFPLOOP_EVENT_ENDED 2u

// Called on the polling thread only, with no loop lock held.
class ovIMFPPollableItem : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPPOLLABLEITEM_IID)
  // These events occurred (0: the wait was cancelled).
  NS_IMETHOD OnPollEvent(PRUint8 aEvents) = 0;
  // What the loop now waits for on this item (0: nothing).
  NS_IMETHOD OnPolling(PRUint8 aEvents) = 0;
  NS_IMETHOD OnRegistrationChanged(PRBool aAdded) = 0;
  NS_IMETHOD IsRegisteredInLoop(PRBool* aRegistered) = 0;
};

// Told when the loop is shut down (1) or its thread leaves its loop (2).
class ovIMFPPollingLoopListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPPOLLINGLOOPLISTENER_IID)
  NS_IMETHOD OnLoopEvent(ovIMFPPollingLoop* aLoop, PRUint32 aCode) = 0;
};

class ovIMFPPollingLoop : public nsIRunnable {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IMFPPOLLINGLOOP_IID)
  NS_IMETHOD Init(ovIMFPService* aService, ovIMFPPollingLoopListener* aListener) = 0;
  NS_IMETHOD Shutdown() = 0;
  // Returns once the thread loops.
  NS_IMETHOD Start() = 0;
  // Ends the thread and joins it; aResult (may be null) is the loop's code.
  NS_IMETHOD Stop(nsresult* aResult) = 0;
  NS_IMETHOD GetState(nsresult* aResult, PRBool* aLooping) = 0;
  NS_IMETHOD Close(ovIMFPSocketWrapper* aWrapper) = 0;
  // aTimeToLive in ms, 0 for none: event 4 when nothing came by then.
  NS_IMETHOD AsyncWait(ovIMFPSocketWrapper* aWrapper, PRUint8 aEvents, PRUint32 aTimeToLive) = 0;
  NS_IMETHOD CancelWait(ovIMFPSocketWrapper* aWrapper) = 0;
  NS_IMETHOD GetNumOpenedPolls(PRUint32* aCount) = 0;
};

#define OV_DECL_OVIMFPPOLLABLEITEM                      \
  NS_IMETHOD OnPollEvent(PRUint8 aEvents) override;     \
  NS_IMETHOD OnPolling(PRUint8 aEvents) override;       \
  NS_IMETHOD OnRegistrationChanged(PRBool aAdded) override; \
  NS_IMETHOD IsRegisteredInLoop(PRBool* aRegistered) override;

#define OV_DECL_OVIMFPPOLLINGLOOPLISTENER \
  NS_IMETHOD OnLoopEvent(ovIMFPPollingLoop* aLoop, PRUint32 aCode) override;

#define OV_DECL_OVIMFPPOLLINGLOOP                                                              \
  NS_IMETHOD Init(ovIMFPService* aService, ovIMFPPollingLoopListener* aListener) override;     \
  NS_IMETHOD Shutdown() override;                                                              \
  NS_IMETHOD Start() override;                                                                 \
  NS_IMETHOD Stop(nsresult* aResult) override;                                                 \
  NS_IMETHOD GetState(nsresult* aResult, PRBool* aLooping) override;                           \
  NS_IMETHOD Close(ovIMFPSocketWrapper* aWrapper) override;                                    \
  NS_IMETHOD AsyncWait(ovIMFPSocketWrapper* aWrapper, PRUint8 aEvents, PRUint32 aTimeToLive) override; \
  NS_IMETHOD CancelWait(ovIMFPSocketWrapper* aWrapper) override;                               \
  NS_IMETHOD GetNumOpenedPolls(PRUint32* aCount) override;

#endif  // OV_INCLUDE_OVIMFPPOLLINGLOOP_H_
