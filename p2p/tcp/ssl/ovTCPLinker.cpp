/*
 * Starts a TCP connect and follows it through poll events until it has succeeded or failed. Start
 * issues the connect and arms the wait; OnPollEvent then asks NSPR how the attempt stands and
 * either waits again or ends it with Finish. Report gives the outcome its TCP form, the listener's
 * OnTcpLinkResult.
 */
#include "p2p/tcp/ssl/ovTCPLinker.h"

#include <prerror.h>

#include <new>

#include "nsDebug.h"
#include "nsError.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "tcp"

// A time-out of 0 selects OV_TCP_LINK_TIMEOUT_MS. The address is copied, so the caller's need not
// outlive the call.
ovTCPLinker::ovTCPLinker(ovISocketWrapper* aConnection, const PRNetAddr& aAddress, nsIEventQueue* aQueue,
                         PRUint32 aTimeoutMs, ovILinkerListener* aListener)
    : ovLinkerBase(aConnection, aQueue, aTimeoutMs ? aTimeoutMs : OV_TCP_LINK_TIMEOUT_MS, aListener),
      mAddress(aAddress) {}

nsresult OV_NewTcpLinker(ovISocketWrapper* aConnection, const PRNetAddr& aAddress, nsIEventQueue* aQueue,
                         PRUint32 aTimeoutMs, ovILinkerListener* aListener, ovILinker** aLinker) {
  NS_ENSURE_TRUE_LOGGED(aConnection && aQueue && aListener && aLinker, "arguments", NS_ERROR_INVALID_ARG);
  ovTCPLinker* linker = new (std::nothrow) ovTCPLinker(aConnection, aAddress, aQueue, aTimeoutMs, aListener);
  NS_ENSURE_TRUE(linker, NS_ERROR_OUT_OF_MEMORY);
  // The caller receives one reference and must release it.
  NS_ADDREF(*aLinker = linker);
  return NS_OK;
}

NS_IMETHODIMP ovTCPLinker::Start() {
  nsCOMPtr<ovISocketWrapper> connection;
  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = BeginStart(connection, queue);
  if (NS_FAILED(rv)) return rv;
  PRFileDesc* fd = nullptr;
  rv = connection->GetFileDesc(&fd);
  NS_ENSURE_SUCCESS(rv, rv);
  if (PR_Connect(fd, &mAddress, PR_MillisecondsToInterval(mTimeoutMs)) != PR_SUCCESS) {
    // Read before Close, which could replace the thread's last error. The two codes below only
    // mean that a non-blocking connect is under way; an immediate success also goes on to
    // ArmAndWait.
    PRErrorCode error = PR_GetError();
    if (error != PR_WOULD_BLOCK_ERROR && error != PR_IN_PROGRESS_ERROR) {
      connection->Close();
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sync error while connecting, PR_GetError=%d", int(error));
      Abandon();
      return NS_ERROR_FAILURE;
    }
  }
  return ArmAndWait(connection, queue);
}

void ovTCPLinker::Report(ovILinkerListener* aListener, ovISocketWrapper* aConnection, nsresult aStatus) {
  aListener->OnTcpLinkResult(this, aConnection, aStatus);
}

NS_IMETHODIMP ovTCPLinker::OnPollEvent(PRUint32 aFlags, ovISocketWrapper*) {
  nsCOMPtr<ovISocketWrapper> connection = Running(aFlags);
  if (!connection) return NS_OK;
  // Tested before the write flag because a failed connect can be reported writable too: WRITE with
  // HUP must end as a reset. WRITE with ERR passes on to PR_ConnectContinue, which finds the
  // actual result.
  if (aFlags & (PR_POLL_EXCEPT | PR_POLL_HUP)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tcp connection async fail");
    Finish(NS_ERROR_NET_RESET);
    return NS_OK;
  }
  if (!(aFlags & PR_POLL_WRITE)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Strange socket %p status,  flags=%d", (void*)connection.get(),
                   int(aFlags));
    // An error without anything to read or write cannot end in a
    // connection: waiting for the time-out would only delay the answer.
    if (aFlags & (PR_POLL_ERR | PR_POLL_NVAL)) Finish(NS_ERROR_NET_RESET);
    return NS_OK;
  }
  PRFileDesc* fd = nullptr;
  if (NS_FAILED(connection->GetFileDesc(&fd))) {
    Finish(NS_ERROR_NET_RESET);
    return NS_OK;
  }
  if (PR_ConnectContinue(fd, PRInt16(aFlags)) != PR_SUCCESS) {
    PRErrorCode error = PR_GetError();
    if (error == PR_WOULD_BLOCK_ERROR || error == PR_IN_PROGRESS_ERROR) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Tcp connect would block, waiting again for write");
      nsresult rv = connection->RequestPoll(this, PR_FALSE, PR_TRUE);
      if (NS_FAILED(rv)) Finish(rv);
      return NS_OK;
    }
    Finish(NS_ERROR_NET_RESET);
    return NS_OK;
  }
  // Set before Finish, so the connection already carries it when the result goes out.
  connection->SetConnectionFashion(NS_LITERAL_CSTRING("direct"));
  Finish(NS_OK);
  return NS_OK;
}
