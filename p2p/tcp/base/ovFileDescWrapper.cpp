/*
 * Wraps one NSPR socket descriptor for non-blocking reads and writes, readiness callbacks and an
 * optional TLS layer from NSS. After one of the Init calls, RequestPoll registers a listener and
 * arms a poller; the polling thread then calls HandlePollEvent, which calls the listener, which
 * typically reads or writes and asks to be polled again. SetSecurity (client) or SetSSL (server)
 * puts TLS on the same descriptor, and the handshake then runs inside ordinary I/O. mLock guards
 * the state, but the listener is called without it. Once a poller exists, Close leaves the closing
 * of the descriptor to the polling thread.
 */
#include "p2p/tcp/base/ovFileDescWrapper.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "nsDebug.h"
#include "nsError.h"
#include "ovLog.h"
#include "nsComponentManagerUtils.h"
#include "ovICertificate.h"
#include "ovIPeerIdentification.h"
#include "ovNetworkErrors.h"
#include "p2p/tcp/ssl/ovSSLModelSockets.h"

#include <cert.h>
#include <private/pprio.h>
#include <ssl.h>

#define OV_LOG_MODULE "tcpbasesocket"

namespace {
// NSS codes that say the peer is not who it should be: certificate domain
// mismatch, bad-certificate alert, access-denied alert.
const PRErrorCode kNssBadCertDomain = -12276;
const PRErrorCode kNssBadCertAlert = -12271;
const PRErrorCode kNssAccessDeniedAlert = -12195;
}  // namespace

NS_IMPL_ISUPPORTS(ovFileDescWrapper, ovISocketWrapper, ovIFileDescWrapper, ovIPollEventHandler)

ovFileDescWrapper::~ovFileDescWrapper() {
  // A live poller holds a reference to this wrapper, so only a descriptor
  // never handed to a polling thread can be left here.
  if (mPRFileDesc && !mClosePending) PR_Close(mPRFileDesc);
}

// Groups NSPR and NSS errors into the few results callers tell apart: try again later, timeout,
// could not connect, connection lost, and peer not authenticated. Anything not listed becomes
// NS_ERROR_FAILURE.
nsresult ovFileDescWrapper::MapError(PRErrorCode aError) {
  switch (aError) {
    case PR_WOULD_BLOCK_ERROR:
      return NS_BASE_STREAM_WOULD_BLOCK;
    case PR_IO_TIMEOUT_ERROR:
    case PR_CONNECT_TIMEOUT_ERROR:
      return NS_ERROR_NET_TIMEOUT;
    case PR_ADDRESS_NOT_AVAILABLE_ERROR:
    case PR_ADDRESS_NOT_SUPPORTED_ERROR:
    case PR_CONNECT_REFUSED_ERROR:
    case PR_NETWORK_UNREACHABLE_ERROR:
    case PR_NO_ACCESS_RIGHTS_ERROR:
    case PR_HOST_UNREACHABLE_ERROR:
      return NS_ERROR_CONNECTION_REFUSED;
    case PR_CONNECT_RESET_ERROR:
    case PR_CONNECT_ABORTED_ERROR:
      return NS_ERROR_NET_RESET;
    case PR_END_OF_FILE_ERROR:
      return NS_ERROR_NET_INTERRUPT;
    case kNssBadCertDomain:
    case kNssBadCertAlert:
    case kNssAccessDeniedAlert:
      return OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED;
    default:
      return NS_ERROR_FAILURE;
  }
}

nsresult ovFileDescWrapper::MapLastError() {
  nsresult rv = MapError(PR_GetError());
  // Would-block is the ordinary answer of a non-blocking socket with nothing to do, so it is not
  // logged.
  if (rv != NS_BASE_STREAM_WOULD_BLOCK)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Socket error %d, result 0x%08x", int(PR_GetError()), rv);
  return rv;
}

// Both options are best effort: a failure is logged and the connection goes on without the option.
void ovFileDescWrapper::SetConnectionOptions(PRFileDesc* aDescriptor) {
  NS_ENSURE_NO_OBJECT;
  PRSocketOptionData option;
  option.option = PR_SockOpt_Keepalive;
  option.value.keep_alive = PR_TRUE;
  if (PR_SetSocketOption(aDescriptor, &option) != PR_SUCCESS)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Keep-alive not set, error %d", int(PR_GetError()));
  option.option = PR_SockOpt_NoDelay;
  option.value.no_delay = PR_TRUE;
  if (PR_SetSocketOption(aDescriptor, &option) != PR_SUCCESS)
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "No-delay not set, error %d", int(PR_GetError()));
}

// Read, Peek and Write call NSPR while holding mLock, so a blocking descriptor would keep other
// threads out of the wrapper until data came.
static nsresult MakeNonBlocking(PRFileDesc* aDescriptor) {
  PRSocketOptionData option;
  option.option = PR_SockOpt_Nonblocking;
  option.value.non_blocking = PR_TRUE;
  NS_ENSURE_TRUE_LOGGED(PR_SetSocketOption(aDescriptor, &option) == PR_SUCCESS, "nonblocking", NS_ERROR_FAILURE);
  return NS_OK;
}

nsresult ovFileDescWrapper::InitWithService(PRFileDesc* aDescriptor, ovIPollingSocketService* aService) {
  NS_ENSURE_TRUE_LOGGED(aDescriptor, "fd", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aService, "pss", NS_ERROR_INVALID_ARG);
  // Init takes mLock itself, so it has to finish before the lock is taken here.
  nsresult rv = Init(aDescriptor);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mPSS = aService;
  return NS_OK;
}

// While this socket has no TLS of its own, questions about security level and peer identity go to
// the overlay. A null overlay gives the same result as InitWithService.
nsresult ovFileDescWrapper::InitWithOverlay(PRFileDesc* aDescriptor, ovIPollingSocketService* aService,
                                           ovISocketWrapper* aOverlay) {
  nsresult rv = InitWithService(aDescriptor, aService);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mOverlay = aOverlay;
  return NS_OK;
}

// From here on the security level and the peer identity are answered from this socket's own state.
void ovFileDescWrapper::ForgetOverlay() {
  ovMutexLock lock(mLock);
  mOverlay = nullptr;
}

NS_IMETHODIMP ovFileDescWrapper::Init(PRFileDesc* aDescriptor) {
  NS_ENSURE_TRUE_LOGGED(aDescriptor, "fd", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // A wrapper takes one descriptor at a time; a second Init fails and leaves the new descriptor
  // with the caller.
  NS_ENSURE_TRUE_LOGGED(!mPRFileDesc, "!mPRFileDesc", NS_ERROR_ALREADY_INITIALIZED);
  nsresult rv = MakeNonBlocking(aDescriptor);
  NS_ENSURE_SUCCESS(rv, rv);
  // Stored only after the descriptor was made non-blocking, so on failure the wrapper stays
  // uninitialised and does not own it.
  mPRFileDesc = aDescriptor;
  mSecurityLevel = 0;
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::InitWithLayer(PRFileDesc* aDescriptor, PRFileDesc* aLayer) {
  NS_ENSURE_TRUE_LOGGED(aLayer, "layer", NS_ERROR_INVALID_ARG);
  nsresult rv = Init(aDescriptor);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mLayer = aLayer;
  // The peer address is taken from the layer and cached, and GetPeerAddr then answers it without
  // asking the main descriptor. If the layer does not know it, GetPeerAddr asks the descriptor
  // later.
  if (PR_GetPeerName(aLayer, &mPeerAddr) == PR_SUCCESS) mPeerAddrKnown = true;
  return NS_OK;
}

// Closes at once when no poller was ever made. Otherwise the polling thread may be using the
// descriptor, so this marks the close as pending and the descriptor stays open until
// HandlePollEvent is called with 0. A second Close during that wait leaves the descriptor to that
// thread too.
NS_IMETHODIMP ovFileDescWrapper::Close() {
  nsCOMPtr<ovIFileDescPoller> poller;
  nsCOMPtr<ovISocketWrapperListener> listener;
  {
    ovMutexLock lock(mLock);
    // Moved to a local declared outside the locked block, so the listener's reference is dropped
    // after mLock is released: its destructor may call back into this wrapper.
    listener = std::move(mListener);
    NS_ENSURE_TRUE_LOGGED(mPRFileDesc, "mPRFileDesc", NS_ERROR_NOT_INITIALIZED);
    if (mPoller) {
      poller = std::move(mPoller);
      mClosePending = true;
    } else if (!mClosePending) {
      PR_Close(mPRFileDesc);
      mPRFileDesc = nullptr;
    }
  }
  // The polling thread closes the descriptor at its next housekeeping.
  if (poller) poller->Remove();
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::Read(char* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  NS_ENSURE_TRUE(aRead, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mPRFileDesc, NS_ERROR_NOT_INITIALIZED);
  // The descriptor is non-blocking, so the timeout has no effect and an empty socket yields
  // NS_BASE_STREAM_WOULD_BLOCK. A count of 0 with NS_OK means the peer has closed its side.
  PRInt32 n = PR_Recv(mPRFileDesc, aBuffer, PRInt32(aCount), 0, PR_INTERVAL_NO_TIMEOUT);
  if (n < 0) return MapLastError();
  *aRead = PRUint32(n);
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::Peek(char* aBuffer, PRUint32 aCount, PRUint32* aRead) {
  NS_ENSURE_TRUE(aRead, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mPRFileDesc, NS_ERROR_NOT_INITIALIZED);
  // With PR_MSG_PEEK the bytes stay queued, and the next Read returns them again.
  PRInt32 n = PR_Recv(mPRFileDesc, aBuffer, PRInt32(aCount), PR_MSG_PEEK, PR_INTERVAL_NO_TIMEOUT);
  if (n < 0) return MapLastError();
  *aRead = PRUint32(n);
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::Write(const char* aBuffer, PRUint32 aCount, PRUint32* aWritten) {
  NS_ENSURE_TRUE(aWritten, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mPRFileDesc, NS_ERROR_NOT_INITIALIZED);
  // May take fewer bytes than offered; the caller goes on from aWritten once the socket is
  // writable again.
  PRInt32 n = PR_Write(mPRFileDesc, aBuffer, PRInt32(aCount));
  if (n < 0) return MapLastError();
  *aWritten = PRUint32(n);
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::Available(PRUint32* aCount) {
  NS_ENSURE_TRUE(aCount, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mPRFileDesc, NS_ERROR_NOT_INITIALIZED);
  PRInt32 n = PR_Available(mPRFileDesc);
  if (n < 0) return MapLastError();
  *aCount = PRUint32(n);
  return NS_OK;
}

// Replaces the previous request rather than adding to it: the listener and the flags are set anew,
// and wanting neither reading nor writing drops the listener and disarms the poller. Bytes that
// can be read right now are not polled for. They are handed to the delivery loop in
// HandlePollEvent when the call comes from inside the listener, and otherwise announced through
// NotifySoon.
NS_IMETHODIMP ovFileDescWrapper::RequestPoll(ovISocketWrapperListener* aListener, PRBool aWantRead,
                                             PRBool aWantWrite) {
  nsCOMPtr<ovIFileDescPoller> poller;
  bool tlsPending = false;
  PRInt16 flags = 0;
  if (aWantRead) flags |= PR_POLL_READ;
  if (aWantWrite) flags |= PR_POLL_WRITE;
  // Errors are watched along with reading or writing, not on their own, so flags stays 0 when
  // nothing is wanted.
  if (flags) flags |= PR_POLL_EXCEPT;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE(mPRFileDesc, NS_ERROR_NOT_INITIALIZED);
    // The descriptor is on its way to being closed: nothing more to watch.
    NS_ENSURE_TRUE(!mClosePending, NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE(mPSS, NS_ERROR_NOT_AVAILABLE);
    mListener = flags ? aListener : nullptr;
    // The poller is made at the first request and kept for later ones; its existence is what makes
    // Close defer to the polling thread.
    if (!mPoller) {
      // The service asks GetPolledFileDesc on this thread, under this lock.
      nsresult rv = mPSS->CreatePoller(this, getter_AddRefs(mPoller));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    // A local reference keeps the poller alive for the calls after the lock is released. If Close
    // has removed it by then, SetPollFlags answers NS_ERROR_NOT_AVAILABLE.
    poller = mPoller;
    // The listener is never called from here: a listener that re-arms from
    // its callback would recurse once per chunk (or without end, as a
    // listening socket that cannot accept).
    const bool delivering = mDeliveringThread == PR_GetCurrentThread();
    // The last request made within a callback decides: a listener that asks to read and then
    // withdraws gets no further round.
    if (delivering) mDeliverAgain = false;
    // Decrypted bytes already inside NSS make the socket no more readable:
    // polling for them would wait for the next record.
    if (aWantRead && mIsSSL && SSL_DataPending(mPRFileDesc) > 0) tlsPending = true;
    bool readNow = tlsPending;
    // From inside the listener's own call, bytes already on the socket are
    // delivered by that call's loop: a reader that takes one chunk per
    // readiness does not go through the polling thread for every chunk.
    // Not while a handshake runs, whose reads NSS may answer without
    // taking the bytes.
    if (aWantRead && delivering && !readNow && (!mIsSSL || mHandshakeDone.load(std::memory_order_acquire))) {
      // A poll without waiting, used just to learn whether bytes are already there.
      PRPollDesc now = {mPRFileDesc, PR_POLL_READ, 0};
      if (PR_Poll(&now, 1, PR_INTERVAL_NO_WAIT) == 1 && (now.out_flags & PR_POLL_READ)) readNow = true;
    }
    if (readNow) {
      // Reading is taken out of the armed flags, because the bytes are delivered another way.
      // Wanting both leaves write and except armed; wanting only to read leaves 0, so the polling
      // thread does not report the same bytes a second time.
      flags &= PRInt16(~PR_POLL_READ);
      if (!(flags & PR_POLL_WRITE)) flags = 0;
      if (delivering) {
        mDeliverAgain = true;
        tlsPending = false;
      }
    }
  }
  nsresult rv = poller->SetPollFlags(flags);
  NS_ENSURE_SUCCESS(rv, rv);
  // Outside a delivery the polling thread tells of the held bytes.
  if (tlsPending) {
    rv = poller->NotifySoon(PR_POLL_READ);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::GetPolledFileDesc(PRFileDesc** aDescriptor) OV_NO_THREAD_SAFETY_ANALYSIS {
  // Only called from CreatePoller inside RequestPoll, which holds mLock.
  NS_ENSURE_TRUE_LOGGED(aDescriptor, "_retval", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mPRFileDesc, NS_ERROR_NOT_INITIALIZED);
  *aDescriptor = mPRFileDesc;
  return NS_OK;
}

// Called with 0 to finish a deferred close, and otherwise with the ready flags. The listener may
// answer from within its callback with RequestPoll, which sets mDeliverAgain when more bytes are
// at hand; the loop then calls it again instead of nesting calls. After kDeliveryRounds rounds the
// rest is passed back to the polling thread, so that one busy socket does not hold up the others.
NS_IMETHODIMP ovFileDescWrapper::HandlePollEvent(PRInt16 aFlags) {
  // Going through the unsigned 16-bit type prevents sign extension: -32768 becomes 0x8000, not
  // 0xFFFF8000.
  PRUint32 flags = PRUint32(PRUint16(aFlags));
  for (PRUint32 round = 1;; ++round) {
    nsCOMPtr<ovISocketWrapperListener> listener;
    {
      ovMutexLock lock(mLock);
      if (aFlags == 0) {
        if (mPRFileDesc) {
          // This is the close that Close put off. Clearing the poller and the pending mark with
          // the descriptor leaves the wrapper uninitialised.
          PR_Close(mPRFileDesc);
          mPRFileDesc = nullptr;
          mListener = nullptr;
          mPoller = nullptr;
          mClosePending = false;
        }
        return NS_OK;
      }
      listener = mListener;
      if (!listener) return NS_OK;
      // Lets RequestPoll recognise a call made from within this delivery; a request from another
      // thread does not match and goes through the poller.
      mDeliveringThread = PR_GetCurrentThread();
      mDeliverAgain = false;
    }
    // Called without mLock, because the listener may call Read, Write, RequestPoll or Close, and
    // these take it.
    listener->OnPollEvent(flags, this);
    nsCOMPtr<ovIFileDescPoller> handOver;
    {
      ovMutexLock lock(mLock);
      mDeliveringThread = nullptr;
      // The callback may have closed the socket or dropped the listener after asking for more, so
      // the state is checked again before another round.
      const bool again = mDeliverAgain && mListener && mPRFileDesc && !mClosePending;
      mDeliverAgain = false;
      if (!again) return NS_OK;
      if (round == kDeliveryRounds) handOver = mPoller;
    }
    if (handOver) {
      // The bytes are still there: the polling thread reports them among
      // its other sockets.
      handOver->NotifySoon(PR_POLL_READ);
      return NS_OK;
    }
    // Later rounds come from bytes found waiting, so they report readable whatever the first event
    // was.
    flags = PR_POLL_READ;
  }
}

// NSS calls this from inside the I/O that completes the handshake, and Read, Peek and Write do
// that I/O while holding mLock. Taking the lock here could deadlock, hence the atomic flag.
void ovFileDescWrapper::HandshakeDone(PRFileDesc*, void* aWrapper) {
  static_cast<ovFileDescWrapper*>(aWrapper)->mHandshakeDone.store(true, std::memory_order_release);
}

// Turns the connected socket into a TLS client at level 1, 2, 5 or 6. The level picks the model
// socket whose settings are copied, and for 2 and 6 also installs the hook that supplies a client
// certificate. Failures before the import leave the socket in the clear and usable; a failure
// after it leaves the socket marked as TLS, and no second attempt is accepted.
NS_IMETHODIMP ovFileDescWrapper::SetSecurity(PRUint32 aLevel, nsISupports* aContext, const nsACString& aTargetPeer) {
  nsRefPtr<ovSSLModelSockets> environment = ovSSLModelSockets::From(aContext);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!aTargetPeer.IsEmpty() || !aLevel, "targetPeer || !securityLevel", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(mPRFileDesc, "mPRFileDesc", NS_ERROR_NOT_INITIALIZED);
  // A request for the current level or a lower one is turned down, which includes level 0 on a
  // fresh socket (0 >= 0). The sign is tested first because -1, set by SetSSL, would turn into the
  // largest unsigned value; that case is left to the mIsSSL check.
  if (mSecurityLevel >= 0 && PRUint32(mSecurityLevel) >= aLevel) return NS_ERROR_ALREADY_INITIALIZED;
  // A socket already in TLS (a server, or a lower client level) cannot be
  // imported a second time.
  NS_ENSURE_TRUE_LOGGED(!mIsSSL, "!mIsSSL", NS_ERROR_ALREADY_INITIALIZED);
  ovSSLModelSockets::Model model;
  bool clientCertificate;
  switch (aLevel) {
    case 1: model = ovSSLModelSockets::kLevel1; clientCertificate = false; break;
    case 2: model = ovSSLModelSockets::kLevel2; clientCertificate = true; break;
    case 5: model = ovSSLModelSockets::kLevel5; clientCertificate = false; break;
    case 6: model = ovSSLModelSockets::kLevel6; clientCertificate = true; break;
    default:
      // No model stands for another level: NSS's defaults would decide
      // what the connection accepts.
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "NS_ENSURE_TRUE(%s) failed", "knownSecurityLevel");
      return NS_ERROR_INVALID_ARG;
  }
  NS_ENSURE_TRUE_LOGGED(environment, "sslEnvironment", NS_ERROR_FAILURE);
  PRFileDesc* secured = nullptr;
  nsresult rv = environment->Import(model, mPRFileDesc, &secured);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_FAILURE);
  const nsCString peer(aTargetPeer);
  const nsCString sessionPeer = environment->SessionPeerId(peer);
  // The hooks' argument: held as long as the connection.
  mEnvironment = environment;
  // The chain stops at the first call that fails. The URL gives NSS the name to expect in the
  // server's certificate, and the peer id separates cached sessions. SSL_ResetHandshake comes
  // last, when roles and hooks are in place, because it prepares the handshake that the next I/O
  // starts.
  bool ok = SSL_SetURL(secured, peer.get()) == SECSuccess && SSL_SetSockPeerID(secured, sessionPeer.get()) == SECSuccess &&
            SSL_OptionSet(secured, SSL_SECURITY, PR_TRUE) == SECSuccess &&
            SSL_OptionSet(secured, SSL_HANDSHAKE_AS_CLIENT, PR_TRUE) == SECSuccess &&
            SSL_OptionSet(secured, SSL_HANDSHAKE_AS_SERVER, PR_FALSE) == SECSuccess &&
            (!clientCertificate ||
             SSL_GetClientAuthDataHook(secured, ovSSLModelSockets::ClientAuthHook, environment.get()) == SECSuccess) &&
            SSL_AuthCertificateHook(secured, ovSSLModelSockets::AuthCertificateHook, environment.get()) == SECSuccess &&
            SSL_HandshakeCallback(secured, HandshakeDone, this) == SECSuccess &&
            SSL_ResetHandshake(secured, PR_FALSE) == SECSuccess;
  // NSS pushes its layer on top of the same descriptor, so the pointer
  // (also the one the poller holds) stays valid either way.
  mPRFileDesc = secured;
  mIsSSL = true;
  if (!ok) {
    // Half set up: the connection must not be used in the clear either.
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "TLS client set-up failed, PR_GetError()=%d", int(PR_GetError()));
    return NS_ERROR_FAILURE;
  }
  // Cleared while mLock is still held, so a Read or Write that could complete the new handshake
  // has to wait until the state is consistent.
  mHandshakeDone.store(false);
  mSecurityLevel = PRInt16(aLevel);
  // With the layer gone, GetSelfAddr uses the secured descriptor. A peer address already cached
  // from the layer stays in use.
  mLayer = nullptr;
  return NS_OK;
}

// Turns the socket into a TLS server. The client is asked for a certificate but not obliged to
// send one, so the handshake can succeed without it and ReportedLevel tells the two cases apart
// afterwards.
NS_IMETHODIMP ovFileDescWrapper::SetSSL(nsISupports* aContext) {
  nsRefPtr<ovSSLModelSockets> environment = ovSSLModelSockets::From(aContext);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mPRFileDesc, "mPRFileDesc", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(!mIsSSL, "!mIsSSL", NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(environment, "sslEnvironment", NS_ERROR_FAILURE);
  nsresult rv = MakeNonBlocking(mPRFileDesc);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_FAILURE);
  PRFileDesc* secured = nullptr;
  rv = environment->Import(ovSSLModelSockets::kServer, mPRFileDesc, &secured);
  NS_ENSURE_SUCCESS(rv, NS_ERROR_FAILURE);
  mEnvironment = environment;
  bool ok = SSL_OptionSet(secured, SSL_SECURITY, PR_TRUE) == SECSuccess &&
            SSL_OptionSet(secured, SSL_HANDSHAKE_AS_CLIENT, PR_FALSE) == SECSuccess &&
            SSL_OptionSet(secured, SSL_HANDSHAKE_AS_SERVER, PR_TRUE) == SECSuccess &&
            SSL_OptionSet(secured, SSL_REQUIRE_CERTIFICATE, PR_FALSE) == SECSuccess &&
            SSL_OptionSet(secured, SSL_REQUEST_CERTIFICATE, PR_TRUE) == SECSuccess &&
            SSL_AuthCertificateHook(secured, ovSSLModelSockets::AuthCertificateHook, environment.get()) == SECSuccess &&
            SSL_HandshakeCallback(secured, HandshakeDone, this) == SECSuccess &&
            SSL_ResetHandshake(secured, PR_TRUE) == SECSuccess;
  mPRFileDesc = secured;
  mIsSSL = true;
  if (!ok) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "TLS server set-up failed, PR_GetError()=%d", int(PR_GetError()));
    return NS_ERROR_FAILURE;
  }
  mHandshakeDone.store(false);
  // -1 means the level is still undecided: it depends on what the client sends and is worked out
  // by ReportedLevel after the handshake.
  mSecurityLevel = -1;
  mLayer = nullptr;
  return NS_OK;
}

// Expects mLock to be held. Without TLS it gives the stored level, with a negative one read as 0;
// with TLS it gives 0 until the handshake is done. A client then reports the level it asked for,
// while a server works its level out once and stores it.
PRUint32 ovFileDescWrapper::ReportedLevel() {
  if (!mIsSSL) return PRUint32(mSecurityLevel < 0 ? 0 : mSecurityLevel);
  if (!mHandshakeDone.load(std::memory_order_acquire) || !mPRFileDesc) return 0;
  if (mSecurityLevel >= 0) return PRUint32(mSecurityLevel);
  // The server side: 6 needs a client certificate and a suite that
  // encrypts; decided once, after the handshake.
  int on = 0;
  char* cipher = nullptr;
  int keySize = 0;
  // A failed query returns 0 without storing anything, so the next call tries again.
  if (SSL_SecurityStatus(mPRFileDesc, &on, &cipher, &keySize, nullptr, nullptr, nullptr) != SECSuccess) return 0;
  // A suite named "NULL" or with a key size of 0 authenticates without hiding the data, so it does
  // not count as encrypting.
  bool encrypts = on > 0 && cipher && strcmp(cipher, "NULL") != 0 && keySize > 0;
  // The cipher name is a copy allocated by NSS for the caller, and SSL_PeerCertificate below
  // likewise returns a reference that has to be given back.
  if (cipher) PORT_Free(cipher);
  CERTCertificate* peer = SSL_PeerCertificate(mPRFileDesc);
  bool certified = peer != nullptr;
  if (peer) CERT_DestroyCertificate(peer);
  // A 128-bit cipher with a client certificate gives 6; the same cipher without a certificate
  // gives 2, as does a certificate without encryption.
  mSecurityLevel = (encrypts && certified) ? 6 : 2;
  return PRUint32(mSecurityLevel);
}

NS_IMETHODIMP ovFileDescWrapper::GetSecurityLevel(PRUint32* aLevel) {
  NS_ENSURE_TRUE(aLevel, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovISocketWrapper> overlay;
  {
    ovMutexLock lock(mLock);
    if (!mOverlay || mIsSSL) {
      *aLevel = ReportedLevel();
      return NS_OK;
    }
    overlay = mOverlay;
  }
  // Asked after mLock is released, so that no call into another wrapper is made while holding it.
  return overlay->GetSecurityLevel(aLevel);
}

// Builds an identification from the certificate the peer presented in the TLS handshake, using its
// common name as the peer id. A connection in the clear or still in its handshake is refused, and
// so is one whose peer sent no certificate. The out pointer is null on those failures.
NS_IMETHODIMP ovFileDescWrapper::GetPeerIdentification(ovIPeerIdentification** aIdentification) {
  NS_ENSURE_TRUE(aIdentification, NS_ERROR_INVALID_ARG);
  *aIdentification = nullptr;
  CERTCertificate* peer = nullptr;
  nsCOMPtr<ovISocketWrapper> overlay;
  {
    ovMutexLock lock(mLock);
    if (mOverlay && !mIsSSL) overlay = mOverlay;
  }
  if (overlay) return overlay->GetPeerIdentification(aIdentification);
  {
    ovMutexLock lock(mLock);
    // Identities come from TLS certificates only.
    NS_ENSURE_TRUE_LOGGED(ReportedLevel() != 0, "securityLevel", OV_ERROR_NETWORK_CONNECTIONNOTSECURED);
    NS_ENSURE_TRUE_LOGGED(mPRFileDesc, "mPRFileDesc", NS_ERROR_NOT_INITIALIZED);
    // Returns a new reference to the certificate, which outlives the lock and a Close by another
    // thread.
    peer = SSL_PeerCertificate(mPRFileDesc);
  }
  NS_ENSURE_TRUE_LOGGED(peer, "peerCertificate", OV_ERROR_NETWORK_TARGETPEERNOTAUTHENTICATED);
  nsresult rv;
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    // The wrapping object could not be made, so the NSS reference is given back here; after
    // SetNative this method no longer releases it.
    CERT_DestroyCertificate(peer);
    return rv;
  }
  rv = certificate->SetNative(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  rv = certificate->GetCommonName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> identification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = identification->SetPeerId(name);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = identification->SetCertificate(certificate);
  NS_ENSURE_SUCCESS(rv, rv);
  // The caller receives a reference of its own and must release it.
  NS_ADDREF(*aIdentification = identification);
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::GetPeerAddr(PRNetAddr* aAddress) {
  NS_ENSURE_TRUE(aAddress, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // Once known, the address is answered from the cache, even after the peer has disconnected or
  // the descriptor is closed.
  if (!mPeerAddrKnown) {
    NS_ENSURE_TRUE(mPRFileDesc, NS_ERROR_NOT_AVAILABLE);
    NS_ENSURE_TRUE(PR_GetPeerName(mPRFileDesc, &mPeerAddr) == PR_SUCCESS, NS_ERROR_FAILURE);
    mPeerAddrKnown = true;
  }
  memcpy(aAddress, &mPeerAddr, sizeof(PRNetAddr));
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::GetSelfAddr(PRNetAddr* aAddress) {
  NS_ENSURE_TRUE(aAddress, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // A separate layer, if there is one, is asked in preference to the main descriptor.
  PRFileDesc* fd = mLayer ? mLayer : mPRFileDesc;
  NS_ENSURE_TRUE(fd, NS_ERROR_NOT_INITIALIZED);
  // Goes to the bottom NSPR layer, the real socket, so that layers pushed above it do not
  // influence the answer; if none is found, the descriptor itself is asked.
  PRFileDesc* bottom = PR_GetIdentitiesLayer(fd, PR_NSPR_IO_LAYER);
  NS_ENSURE_TRUE(PR_GetSockName(bottom ? bottom : fd, aAddress) == PR_SUCCESS, NS_ERROR_FAILURE);
  return NS_OK;
}

// The string is copied under the lock, because SetConnectionFashion may be replacing it on another
// thread.
NS_IMETHODIMP ovFileDescWrapper::GetConnectionFashion(nsACString& aFashion) {
  ovMutexLock lock(mLock);
  aFashion = mConnectionFashion;
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::SetConnectionFashion(const nsACString& aFashion) {
  ovMutexLock lock(mLock);
  mConnectionFashion = aFashion;
  return NS_OK;
}

// Independent of the descriptor: the relay name can be set and read before Init and after Close.
NS_IMETHODIMP ovFileDescWrapper::GetRelayHostname(nsACString& aHostname) {
  ovMutexLock lock(mLock);
  aHostname = mRelayServer;
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::SetRelayHostname(const nsACString& aHostname) {
  ovMutexLock lock(mLock);
  mRelayServer = aHostname;
  return NS_OK;
}

// The pointer is lent: this wrapper still closes the descriptor, and the pointer is dangling after
// that.
NS_IMETHODIMP ovFileDescWrapper::GetFileDesc(PRFileDesc** aDescriptor) {
  NS_ENSURE_TRUE_LOGGED(aDescriptor, "_retval", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mPRFileDesc, NS_ERROR_NOT_INITIALIZED);
  *aDescriptor = mPRFileDesc;
  return NS_OK;
}

// Available after InitWithLayer and until TLS is set up, which clears mLayer.
NS_IMETHODIMP ovFileDescWrapper::GetOverlayFileDesc(PRFileDesc** aDescriptor) {
  NS_ENSURE_TRUE_LOGGED(aDescriptor, "_retval", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mLayer, NS_ERROR_NOT_AVAILABLE);
  *aDescriptor = mLayer;
  return NS_OK;
}

// False for a socket without TLS, which has no handshake to wait for.
NS_IMETHODIMP ovFileDescWrapper::IsHandshakePending(PRBool* aPending) {
  NS_ENSURE_TRUE(aPending, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aPending = (mIsSSL && !mHandshakeDone.load(std::memory_order_acquire)) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::GetQuietMilliseconds(PRUint32* aMilliseconds) {
  NS_ENSURE_TRUE(aMilliseconds, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mPRFileDesc && !mClosePending, NS_ERROR_NOT_INITIALIZED);
  PROsfd fd = PR_FileDesc2NativeHandle(mPRFileDesc);
  struct tcp_info info;
  socklen_t length = sizeof(info);
  NS_ENSURE_TRUE(fd >= 0 && getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0, NS_ERROR_NOT_AVAILABLE);
  *aMilliseconds = std::min(info.tcpi_last_data_recv, info.tcpi_last_data_sent);
  return NS_OK;
}

// Ends the connection in both directions without closing the descriptor, so a poller can go on
// using it and a Close is still needed. A descriptor already waiting to be closed is refused.
NS_IMETHODIMP ovFileDescWrapper::Abort() {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE(mPRFileDesc && !mClosePending, NS_ERROR_NOT_INITIALIZED);
  // Below TLS: no close alert is owed to a connection cut off.
  PROsfd fd = PR_FileDesc2NativeHandle(mPRFileDesc);
  NS_ENSURE_TRUE(fd >= 0 && shutdown(fd, SHUT_RDWR) == 0, NS_ERROR_FAILURE);
  return NS_OK;
}

NS_IMETHODIMP ovFileDescWrapper::Copy(ovIFileDescWrapper** aCopy) {
  NS_ENSURE_TRUE(aCopy, NS_ERROR_INVALID_ARG);
  *aCopy = nullptr;
  return NS_ERROR_NOT_IMPLEMENTED;
}
