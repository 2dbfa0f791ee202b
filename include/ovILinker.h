// The TCP and SSL linkers: one-shot objects that finish one stage of an
// outgoing TCP connection on a descriptor wrapper, waiting on the socket
// through the polling threads and on a time-out through the timer service.
//
// The TCP linker completes a non-blocking connect to one address (port
// included) within its time-out (OV_TCP_LINK_TIMEOUT_MS by default); on
// success the connection's fashion is "direct" and its peer address the
// address. The SSL linker completes the TLS handshake of a connection
// already raised with SetSecurity (or SetSSL), waiting for whatever NSS
// needs next (reading or writing), within OV_SSL_LINK_TIMEOUT_MS.
//
// Start may be called once, from any thread. When it fails no result
// follows (a TCP linker whose connect failed at once has closed the
// connection). When it succeeds exactly one result is reported to the
// listener, from a polling thread or from the thread of the queue given at
// creation (time-outs), with no lock of the linker held; every later event
// is ignored. Results: NS_OK; NS_ERROR_NET_RESET for a poll event that
// carries only an exception, error or hang-up, a connect error or a
// time-out; for a handshake the mapped error of the failed write (for
// instance OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED for a name
// mismatch). Cancel ends the attempt without a result and leaves the
// connection to its owner. The linker holds the listener, the connection
// and the queue until it has reported or was cancelled.
#ifndef OV_INCLUDE_OVILINKER_H_
#define OV_INCLUDE_OVILINKER_H_

#include "nsISupports.h"
// After nsISupports.h: NSPR's headers must not come before the platform's
// PRUnichar.
#include <prio.h>

class nsIEventQueue;
class ovILinker;
class ovISocketWrapper;

#define OV_TCP_LINK_TIMEOUT_MS 15000u
#define OV_SSL_LINK_TIMEOUT_MS 30000u

#define OV_ILINKERLISTENER_IID \
  { 0xf2860007, 0x42c9, 0x4f3b, { 0x98, 0x81, 0x06, 0xe7, 0x07, 0x5f, 0x56, 0x16 } }
#define OV_ILINKER_IID \
  { 0x27102a93, 0x2483, 0x47b0, { 0xa9, 0x0d, 0x55, 0x4d, 0x17, 0x52, 0x77, 0x19 } }

class ovILinkerListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILINKERLISTENER_IID)
  NS_IMETHOD OnTcpLinkResult(ovILinker* aLinker, ovISocketWrapper* aConnection, nsresult aStatus) = 0;
  NS_IMETHOD OnSslLinkResult(ovILinker* aLinker, ovISocketWrapper* aConnection, nsresult aStatus) = 0;
};

class ovILinker : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_ILINKER_IID)
  NS_IMETHOD Start() = 0;
  NS_IMETHOD Cancel() = 0;
};

#define OV_DECL_OVILINKERLISTENER                                                                      \
  NS_IMETHOD OnTcpLinkResult(ovILinker* aLinker, ovISocketWrapper* aConnection, nsresult aStatus) override; \
  NS_IMETHOD OnSslLinkResult(ovILinker* aLinker, ovISocketWrapper* aConnection, nsresult aStatus) override;

#define OV_DECL_OVILINKER         \
  NS_IMETHOD Start() override;    \
  NS_IMETHOD Cancel() override;

// A TCP linker for aConnection (a descriptor wrapper with a polling
// service, not yet connected) to aAddress. aQueue receives the time-out;
// aTimeoutMs 0 takes OV_TCP_LINK_TIMEOUT_MS.
nsresult OV_NewTcpLinker(ovISocketWrapper* aConnection, const PRNetAddr& aAddress, nsIEventQueue* aQueue,
                         PRUint32 aTimeoutMs, ovILinkerListener* aListener, ovILinker** aLinker);
// An SSL linker for aConnection (connected, TLS set up, handshake not yet
// run). aTimeoutMs 0 takes OV_SSL_LINK_TIMEOUT_MS.
nsresult OV_NewSslLinker(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
                         ovILinkerListener* aListener, ovILinker** aLinker);

#endif  // OV_INCLUDE_OVILINKER_H_
