// The TCP descriptor wrapper, `@ovelandi/network/fd-wrapper;1`: one
// non-blocking NSPR socket as the transport's connection object. Reads
// and writes never block (NS_BASE_STREAM_WOULD_BLOCK); NSPR errors map to
// network result codes (MapError). Readiness comes from the polling socket
// service: each RequestPoll arms one OnPollEvent, delivered on a polling
// thread, never from inside RequestPoll. A listener that asks again from
// its OnPollEvent while bytes already wait is called again by the same
// delivery once it returned (a loop, so the stack never deepens), up to
// kDeliveryRounds times before the polling thread takes over. With a poller, Close hands the descriptor to the polling thread,
// which closes it; until then it stays usable. Any thread may call; mLock
// guards the members, and the poller and the listener are called without
// it (lock order: wrapper, then service, then polling thread).
// TLS: SetSecurity imports the socket into NSS as a client with the model
// of the level asked for, SetSSL as a server, each with the TLS environment
// of the context given (held as long as the wrapper); the handshake then
// runs on the following reads and writes. Neither may run while a poll
// request is outstanding: TLS must not be pushed onto a descriptor being
// polled. A level is reported (and a peer identified) only once the
// handshake has finished: a client gets the level it asked for, a server
// 6 when the client presented a certificate and the suite encrypts, else 2.
#ifndef OV_P2P_TCP_BASE_OVFILEDESCWRAPPER_H_
#define OV_P2P_TCP_BASE_OVFILEDESCWRAPPER_H_

#include <prerror.h>
#include <prio.h>
#include <prthread.h>

#include <atomic>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIFileDescWrapper.h"
#include "ovIPollingSocketService.h"
#include "ovISocketWrapper.h"
#include "p2p/tcp/ssl/ovSSLModelSockets.h"

class ovFileDescWrapper final : public ovISocketWrapper, public ovIFileDescWrapper, public ovIPollEventHandler {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVISOCKETWRAPPER
  OV_DECL_OVIFILEDESCWRAPPER
  OV_DECL_OVIPOLLEVENTHANDLER

  ovFileDescWrapper() = default;
  // Init with the polling service that will watch the socket.
  nsresult InitWithService(PRFileDesc* aDescriptor, ovIPollingSocketService* aService);
  // A connection carried inside another one (a channel of a tunnel): until
  // this wrapper runs TLS of its own, aOverlay answers for the security
  // level and the peer identification.
  nsresult InitWithOverlay(PRFileDesc* aDescriptor, ovIPollingSocketService* aService, ovISocketWrapper* aOverlay);
  // The overlay stops answering for this connection: until its own TLS
  // finishes it has level 0 and names nobody (a relayed channel must not
  // pass for the hub that carries it).
  void ForgetOverlay();
  // The result code of a failed NSPR or NSS call.
  static nsresult MapError(PRErrorCode aError);
  // Options of a TCP connection the host accepts or makes: keep-alive,
  // and no Nagle delay (a small write, such as the body after an HTTP
  // head, would otherwise wait for the peer's delayed acknowledgement).
  static void SetConnectionOptions(PRFileDesc* aDescriptor);

 private:
  ~ovFileDescWrapper() override;
  nsresult MapLastError();
  // The level as reported: 0 until the handshake finished.
  PRUint32 ReportedLevel() OV_REQUIRES(mLock);
  // NSS calls it when a handshake finishes, on the thread doing the I/O.
  static void HandshakeDone(PRFileDesc* aDescriptor, void* aWrapper);

  // Deliveries in a row from one poll event before it goes back to the
  // polling thread, so one busy socket cannot keep the others waiting.
  static const PRUint32 kDeliveryRounds = 64;

  ovMutex mLock;
  // The thread calling the listener from HandlePollEvent; null otherwise.
  PRThread* mDeliveringThread OV_GUARDED_BY(mLock) = nullptr;
  // Asked from inside that call with bytes waiting: deliver once more.
  bool mDeliverAgain OV_GUARDED_BY(mLock) = false;
  nsCString mConnectionFashion OV_GUARDED_BY(mLock);
  nsCString mRelayServer OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIPollingSocketService> mPSS OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketWrapper> mOverlay OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIFileDescPoller> mPoller OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISocketWrapperListener> mListener OV_GUARDED_BY(mLock);
  // The TLS environment whose hooks NSS calls on this connection.
  nsRefPtr<ovSSLModelSockets> mEnvironment OV_GUARDED_BY(mLock);
  PRFileDesc* mPRFileDesc OV_GUARDED_BY(mLock) = nullptr;
  // A lower connection this one runs over; not owned.
  PRFileDesc* mLayer OV_GUARDED_BY(mLock) = nullptr;
  PRNetAddr mPeerAddr OV_GUARDED_BY(mLock);
  bool mPeerAddrKnown OV_GUARDED_BY(mLock) = false;
  PRInt16 mSecurityLevel OV_GUARDED_BY(mLock) = 0;
  bool mClosePending OV_GUARDED_BY(mLock) = false;
  bool mIsSSL OV_GUARDED_BY(mLock) = false;
  // Set from NSS's callback, which may run with mLock held by Read/Write.
  std::atomic<bool> mHandshakeDone{false};
};

#endif  // OV_P2P_TCP_BASE_OVFILEDESCWRAPPER_H_
