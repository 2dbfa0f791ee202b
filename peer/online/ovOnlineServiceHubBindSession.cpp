/*
 * Keeps a hub tie as a session: TieHub gets the session, stores it with the listener and registers
 * this object, and the session callbacks turn opening and closing into OV_HUBTIE_OPERATION
 * results. An opening leaves the listener in place and a closing takes it out, so one listener can
 * hear success and later a failure. Untie gives up the session. mLock guards both pointers and is
 * released before a session or listener is called.
 */
#include "peer/online/ovOnlineServiceHubBindSession.h"

#include "nsIInterfaceRequestor.h"
#include "ovINetworkContext.h"
#include "ovIOperationListener.h"
#include "ovISessionService.h"
#include "ovLog.h"

#define OV_LOG_MODULE "initial_connection"

NS_IMPL_ISUPPORTS(ovOnlineServiceHubBindSession, ovIHubTie, ovIHubTieHandle, ovISessionListener)

NS_IMETHODIMP ovOnlineServiceHubBindSession::TieHub(ovINetworkContext* aNetworkContext, const char* aHubName,
                                                    ovIOperationListener* aListener) {
  NS_ENSURE_TRUE(aNetworkContext && aHubName && aListener, NS_ERROR_INVALID_ARG);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Binding hub %s using session (compatibility)", aHubName);
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(aNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(sessions, "sessionService", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovISession> previous;
  {
    std::lock_guard<std::mutex> lock(mLock);
    previous = std::move(mSession);
  }
  // The earlier session is unregistered before the new listener is stored, so that its events are
  // not reported as results of the new tie.
  if (previous) previous->RemoveSessionListener(this);
  previous = nullptr;
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(nsDependentCString(aHubName), getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(session, "session", NS_ERROR_FAILURE);
  {
    // This scope must end before AddSessionListener: an opening reported inside that call locks
    // mLock again, and std::mutex is not recursive. mListener must be set by then, or that result
    // would be lost.
    std::lock_guard<std::mutex> lock(mLock);
    mSession = session;
    mListener = aListener;
  }
  // An open session answers at once, inside this call.
  rv = session->AddSessionListener(this);
  if (NS_FAILED(rv)) {
    TakeListener();
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

// Moving the pointer out under the lock leaves mListener null, so of two competing callers only
// one gets the listener.
nsCOMPtr<ovIOperationListener> ovOnlineServiceHubBindSession::TakeListener() {
  std::lock_guard<std::mutex> lock(mLock);
  return std::move(mListener);
}

NS_IMETHODIMP ovOnlineServiceHubBindSession::OnSessionOpened(ovISession* aSession) {
  if (aSession) aSession->SetKeepAlive(PR_TRUE);
  nsCOMPtr<ovIOperationListener> listener;
  {
    // Kept: a later closing still breaks the tie.
    std::lock_guard<std::mutex> lock(mLock);
    listener = mListener;
  }
  if (listener) listener->OnAsyncResult(static_cast<ovIHubTie*>(this), nullptr, OV_HUBTIE_OPERATION, NS_OK);
  return NS_OK;
}

NS_IMETHODIMP ovOnlineServiceHubBindSession::OnSessionClosed(ovISession*, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Closed session with hub, reason=0x%08x", unsigned(aStatus));
  nsCOMPtr<ovIOperationListener> listener = TakeListener();
  // A closing with a success code still means a lost tie, so NS_OK is reported as
  // NS_ERROR_NET_RESET; a failure code passes unchanged.
  const nsresult reason = NS_FAILED(aStatus) ? aStatus : NS_ERROR_NET_RESET;
  if (listener) listener->OnAsyncResult(static_cast<ovIHubTie*>(this), nullptr, OV_HUBTIE_OPERATION, reason);
  return NS_OK;
}

// The session is moved out under the lock, so a second Untie finds null and does nothing. The
// listener stays, so a closing that follows is still reported to it.
NS_IMETHODIMP ovOnlineServiceHubBindSession::Untie(nsresult) {
  nsCOMPtr<ovISession> session;
  {
    std::lock_guard<std::mutex> lock(mLock);
    session = std::move(mSession);
  }
  if (session) {
    session->SetKeepAlive(PR_FALSE);
    session->Close();
  }
  return NS_OK;
}
