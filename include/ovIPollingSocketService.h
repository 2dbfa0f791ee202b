// The TCP transport's polling socket service: a pool of polling threads,
// each watching at most 59 non-blocking sockets with PR_Poll and a
// pollable wake-up event. A socket joins through CreatePoller and is then
// armed with SetPollFlags (NSPR poll flags); every event is one-shot, the
// fired bits leave the request (PR_POLL_EXCEPT or PR_POLL_ERR clear it
// whole). A layer above the socket (TLS) that already holds bytes asks
// NotifySoon: the thread reports them at its next pass as if the socket
// had. Remove hands the socket back: the polling thread closes it
// through HandlePollEvent(0), never the caller, so no descriptor closes
// under a running PR_Poll. Any thread may call the service and the
// pollers; handlers run on a polling thread ("tcppolling.%d") without any
// of its locks held and may call SetPollFlags or Remove.
#ifndef OV_INCLUDE_OVIPOLLINGSOCKETSERVICE_H_
#define OV_INCLUDE_OVIPOLLINGSOCKETSERVICE_H_

// The platform header first: it settles PRUnichar before NSPR does.
#include "nsISupports.h"

#include <prio.h>

#define OV_IPOLLEVENTHANDLER_IID \
  { 0x80e187e2, 0x2a3b, 0x4db3, { 0x9b, 0xe2, 0xba, 0xdc, 0xf8, 0x01, 0x21, 0xdb } }
#define OV_IFILEDESCPOLLER_IID \
  { 0x641c02f2, 0x07a5, 0x4658, { 0xa7, 0xe3, 0x14, 0x51, 0x7a, 0xe2, 0x95, 0x3b } }
#define OV_IPOLLINGSOCKETSERVICE_IID \
  { 0xf9988c73, 0x51a1, 0x4e97, { 0xa8, 0x43, 0x9b, 0xbe, 0x81, 0x89, 0x59, 0xb6 } }

// The polled socket (the descriptor wrapper). The polling thread holds a
// reference from registration until it has called HandlePollEvent(0).
class ovIPollEventHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPOLLEVENTHANDLER_IID)
  // The descriptor to poll; it stays open until HandlePollEvent(0).
  NS_IMETHOD GetPolledFileDesc(PRFileDesc** aDescriptor) = 0;
  // Returned poll flags; 0 means: close the descriptor now, nothing more
  // will be delivered.
  NS_IMETHOD HandlePollEvent(PRInt16 aFlags) = 0;
};

class ovIFileDescPoller : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IFILEDESCPOLLER_IID)
  // NS_ERROR_NOT_INITIALIZED without a thread; NS_ERROR_NOT_AVAILABLE
  // once the thread stopped. Drops what NotifySoon left undelivered.
  NS_IMETHOD SetPollFlags(PRInt16 aFlags) = 0;
  // Delivers aFlags on the polling thread at its next pass, without asking
  // the socket and without changing the request; same failures.
  NS_IMETHOD NotifySoon(PRInt16 aFlags) = 0;
  NS_IMETHOD Remove() = 0;
};

class ovIPollingSocketService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IPOLLINGSOCKETSERVICE_IID)
  // Stops and joins every thread; each live socket hears PR_POLL_ERR and
  // then is closed.
  NS_IMETHOD Shutdown() = 0;
  NS_IMETHOD CreatePoller(ovIPollEventHandler* aHandler, ovIFileDescPoller** aPoller) = 0;
};

#define OV_DECL_OVIPOLLEVENTHANDLER                                   \
  NS_IMETHOD GetPolledFileDesc(PRFileDesc** aDescriptor) override; \
  NS_IMETHOD HandlePollEvent(PRInt16 aFlags) override;

#define OV_DECL_OVIFILEDESCPOLLER                     \
  NS_IMETHOD SetPollFlags(PRInt16 aFlags) override; \
  NS_IMETHOD NotifySoon(PRInt16 aFlags) override;   \
  NS_IMETHOD Remove() override;

#define OV_DECL_OVIPOLLINGSOCKETSERVICE \
  NS_IMETHOD Shutdown() override;       \
  NS_IMETHOD CreatePoller(ovIPollEventHandler* aHandler, ovIFileDescPoller** aPoller) override;

#endif  // OV_INCLUDE_OVIPOLLINGSOCKETSERVICE_H_
