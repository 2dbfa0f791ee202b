/*
 * Drives a TLS handshake by writing zero bytes each time the connection polls readable or
 * writable, until a write succeeds or fails with something other than would-block. Start only arms
 * the base's time-out and the first poll; OnPollEvent carries on from there and polls again after
 * each would-block. The base's Finish settles the result and calls Report here, which hands it to
 * the listener.
 */
#include "p2p/tcp/ssl/ovSSLLinker.h"

#include <prerror.h>

#include <new>

#include "nsDebug.h"
#include "nsError.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

// A time-out of 0 selects the default, OV_SSL_LINK_TIMEOUT_MS; 5000, say, is passed on as 5000.
ovSSLLinker::ovSSLLinker(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
                         ovILinkerListener* aListener)
    : ovLinkerBase(aConnection, aQueue, aTimeoutMs ? aTimeoutMs : OV_SSL_LINK_TIMEOUT_MS, aListener) {}

nsresult OV_NewSslLinker(ovISocketWrapper* aConnection, nsIEventQueue* aQueue, PRUint32 aTimeoutMs,
                         ovILinkerListener* aListener, ovILinker** aLinker) {
  NS_ENSURE_TRUE_LOGGED(aConnection && aQueue && aListener && aLinker, "arguments", NS_ERROR_INVALID_ARG);
  ovSSLLinker* linker = new (std::nothrow) ovSSLLinker(aConnection, aQueue, aTimeoutMs, aListener);
  NS_ENSURE_TRUE(linker, NS_ERROR_OUT_OF_MEMORY);
  // The caller receives one reference and has to release it.
  NS_ADDREF(*aLinker = linker);
  return NS_OK;
}

NS_IMETHODIMP ovSSLLinker::Start() {
  nsCOMPtr<ovISocketWrapper> connection;
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = BeginStart(connection, queue);
  if (NS_FAILED(rv)) return rv;
  return ArmAndWait(connection, queue);
}

void ovSSLLinker::Report(ovILinkerListener* aListener, ovISocketWrapper* aConnection, nsresult aStatus) {
  aListener->OnSslLinkResult(this, aConnection, aStatus);
}

NS_IMETHODIMP ovSSLLinker::OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) {
  // This local reference keeps the connection alive through the write, even if Cancel clears the
  // base's member meanwhile.
  nsCOMPtr<ovISocketWrapper> connection = Running(aFlags);
  if (!connection) return NS_OK;
  if (!(aFlags & (PR_POLL_READ | PR_POLL_WRITE))) {
    if (aFlags & OV_POLL_FAILURE_BITS) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "SSL connect async fail");
      Finish(NS_ERROR_NET_RESET);
    } else {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Strange socket %p status,  flags=%d",
                     (void*)connection.get(), int(aFlags));
    }
    return NS_OK;
  }
  // Something can move (an alert and a hang-up included): the write
  // tells how the handshake went, which a bare hang-up would not.
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Writing zero bytes to new SSL socket");
  PRUint32 written = 0;
  nsresult rv = connection->Write("", 0, &written);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    // If the poll request is refused, its error replaces would-block in rv and reaches Finish
    // below, so the attempt ends now instead of at the time-out.
    rv = connection->RequestPoll(this, PR_FALSE, PR_TRUE);
    if (NS_SUCCEEDED(rv)) return NS_OK;
  } else if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "SSL connection establish fails with PR_GetError()=%d",
                int(PR_GetError()));
  }
  Finish(rv);
  return NS_OK;
}
