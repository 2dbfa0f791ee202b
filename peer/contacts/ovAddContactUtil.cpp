/*
 * Runs one contact addition as a chain of asynchronous steps. An entry method stores the caller's
 * listener and flags through Begin, then starts a registrar query or a silent invitation; the
 * answer comes to OnAsyncResult, which hands it to Finish. Finish checks that the contact is new
 * and is not the user, requests a relation where one is wanted, and ends in Report. mListener
 * doubles as the state: non-null means a caller is waiting, and Report empties it, so late answers
 * fall through.
 */
#include "peer/contacts/ovAddContactUtil.h"

#include <cstring>

#include "nsIEventQueueService.h"
#include "nsIProxyObjectManager.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIAddContactClientService.h"
#include "ovIDatabaseDataSource.h"
#include "ovIInviteClientService.h"
#include "ovIPeerAdapter.h"
#include "ovIPeerRelationService.h"
#include "ovIPresenceService.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "add_contact"

namespace {

// PROXY_ALWAYS makes a proxy even for the current thread, so with PROXY_ASYNC the listener runs
// later from the event queue, not inside the caller's stack. The result is null for a null
// listener and when no proxy could be made.
nsCOMPtr<ovIOperationListener> ProxyOf(ovIOperationListener* aListener) {
  nsCOMPtr<ovIOperationListener> proxy;
  if (aListener)
    NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIOperationListener), aListener, PROXY_ASYNC | PROXY_ALWAYS,
                         getter_AddRefs(proxy));
  return proxy;
}

// Two objects can stand for one stored resource, so different pointers are compared by Id. An
// unreadable or empty Id counts as different. Both arguments must be non-null unless they are
// equal.
bool SameResource(ovIResource* aOne, ovIResource* aOther) {
  if (aOne == aOther) return true;
  nsCString one, other;
  return NS_SUCCEEDED(aOne->GetProperty(nsCString("Id"), one)) &&
         NS_SUCCEEDED(aOther->GetProperty(nsCString("Id"), other)) && !one.IsEmpty() && one.Equals(other);
}

}  // namespace

NS_IMPL_ISUPPORTS(ovAddContactUtil, ovIAddContactUtil, ovIOperationListener)

ovAddContactUtil::ovAddContactUtil() = default;

// The status passes through unchanged; operation and status together pick the key.
// NS_ERROR_NOT_AVAILABLE from a query by email gives ERROR_ADDCONTACT_NOSUCHPEER_BYEMAIL, while
// the same code from an invitation falls to the default, ERROR_ADDCONTACT_PEERINVITATIONFAILURE.
// Any other operation, or null, leaves the message empty.
void ovAddContactUtil::MapFailure(const char* aOperation, nsresult aStatus, bool aByEmail, nsresult* aResult,
                                  nsCString& aMessage) {
  *aResult = aStatus;
  aMessage.Truncate();
  if (aOperation && strcmp(aOperation, OV_INVITE_OPERATION) == 0) {
    switch (aStatus) {
      case NS_ERROR_ABORT: aMessage.AssignLiteral(OV_ADDCONTACT_INVITEINVALIDACTIVATION); break;
      case NS_ERROR_FAILURE: aMessage.AssignLiteral(OV_ADDCONTACT_SERVERINVITATIONFAILURE); break;
      case NS_ERROR_UNEXPECTED: aMessage.AssignLiteral(OV_ADDCONTACT_DATABASESTORAGE); break;
      case OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE: aMessage.AssignLiteral(OV_ADDCONTACT_SERVERINACCESSIBLE); break;
      case OV_ERROR_SECURITY_NOTAUTHORIZED: aMessage.AssignLiteral(OV_ADDCONTACT_NOTAUTHORIZED); break;
      default: aMessage.AssignLiteral(OV_ADDCONTACT_PEERINVITATIONFAILURE); break;
    }
  } else if (aOperation && strcmp(aOperation, OV_ADDCONTACT_QUERY_OPERATION) == 0) {
    switch (aStatus) {
      case NS_ERROR_NOT_AVAILABLE:
        aMessage.AssignLiteral(aByEmail ? OV_ADDCONTACT_NOSUCHPEER_BYEMAIL : OV_ADDCONTACT_NOSUCHPEER);
        break;
      case OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE: aMessage.AssignLiteral(OV_ADDCONTACT_SERVERINACCESSIBLE); break;
      case OV_ERROR_SECURITY_NOTAUTHORIZED: aMessage.AssignLiteral(OV_ADDCONTACT_NOTAUTHORIZED); break;
      default: aMessage.AssignLiteral(OV_ADDCONTACT_SERVERQUERY); break;
    }
  }
}

// Overwrites what the previous addition left, so one object carries one addition at a time.
// mContact is cleared so that a failed lookup cannot report a contact from an earlier run.
nsresult ovAddContactUtil::Begin(ovIOperationListener* aListener, bool aByEmail, bool aRequestRelation) {
  mByEmail = aByEmail;
  mRequestRelation = aRequestRelation;
  mContact = nullptr;
  mResultMessage.Truncate();
  mListener = ProxyOf(aListener);
  return NS_OK;
}

nsresult ovAddContactUtil::Query(const char* aField, const nsACString& aValue) {
  nsresult rv;
  nsCOMPtr<ovIAddContactClientService> contacts = do_GetService(OV_ADDCONTACTCLIENTSERVICE_CONTRACTID, &rv);
  // The client answers on the delivering thread; this object's steps run
  // on its own.
  nsCOMPtr<ovIOperationListener> self = ProxyOf(this);
  if (NS_SUCCEEDED(rv) && !self) rv = NS_ERROR_FAILURE;
  if (NS_SUCCEEDED(rv))
    rv = contacts->QueryContact(nsCString(OV_REGISTRAR_IDENTITY), nsCString(aField), aValue, self);
  if (NS_FAILED(rv)) mListener = nullptr;  // returned, never reported
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovAddContactUtil::AddContactByEmail(const nsACString& aEmail, const nsACString& aMessage,
                                                  ovIOperationListener* aListener) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding contact by email %s", PromiseFlatCString(aEmail).get());
  Begin(aListener, true, true);
  mRelationMessage = aMessage;
  return Query("Email", aEmail);
}

NS_IMETHODIMP ovAddContactUtil::AddContactByName(const nsACString& aUserName, const nsACString& aMessage,
                                                 ovIOperationListener* aListener) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Adding contact by name %s", PromiseFlatCString(aUserName).get());
  Begin(aListener, false, true);
  mRelationMessage = aMessage;
  return Query("Name", aUserName);
}

NS_IMETHODIMP ovAddContactUtil::GetContactByName(const nsACString& aUserName, ovIOperationListener* aListener) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Getting contact by name %s", PromiseFlatCString(aUserName).get());
  Begin(aListener, false, false);
  return Query("Name", aUserName);
}

NS_IMETHODIMP ovAddContactUtil::CreateContactByEmail(const nsACString& aEmail, ovIOperationListener* aListener) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Creating unexisting contact by email %s",
              PromiseFlatCString(aEmail).get());
  // aByEmail only chooses between keys for a failed query, so it has no effect on an invitation.
  // Even with aRequestRelation false, Finish requests a relation when the contact is email-only.
  Begin(aListener, false, false);
  mRelationMessage.Truncate();
  nsresult rv;
  nsCOMPtr<ovIInviteClientService> invitations = do_GetService(OV_INVITECLIENTSERVICE_CONTRACTID, &rv);
  // The invitation client answers through a proxy on this thread itself.
  if (NS_SUCCEEDED(rv)) rv = invitations->InviteByEmailSilently(aEmail, this);
  if (NS_FAILED(rv)) mListener = nullptr;
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovAddContactUtil::OnAsyncResult(nsISupports* aResult, nsISupports*, const char* aOperation,
                                              nsresult aStatus) {
  if (NS_SUCCEEDED(aStatus)) {
    nsresult rv = NS_OK;
    nsCOMPtr<ovIResource> contact = do_QueryInterface(aResult, &rv);
    // A success without a usable resource becomes a failure here, since the checks in Finish need
    // a non-null mContact.
    if (NS_SUCCEEDED(rv) && !contact) rv = NS_ERROR_NO_INTERFACE;
    if (NS_FAILED(rv)) return Finish(rv, OV_ADDCONTACT_PEERINVITATIONFAILURE);
    // Only the first answer finds a caller still waiting.
    if (mListener) mContact = contact;
    return Finish(NS_OK, "");
  }
  const bool invite = aOperation && strcmp(aOperation, OV_INVITE_OPERATION) == 0;
  const bool query = aOperation && strcmp(aOperation, OV_ADDCONTACT_QUERY_OPERATION) == 0;
  // A failure of some other operation does not end this addition: mListener stays set and the
  // caller keeps waiting.
  if (!invite && !query) return NS_OK;
  nsresult result;
  nsCString message;
  MapFailure(aOperation, aStatus, mByEmail, &result, message);
  return Finish(result, message.get());
}

nsresult ovAddContactUtil::Finish(nsresult aResult, const char* aMessage) {
  // This also stops an addition begun without a listener: after its lookup nothing is stored or
  // requested.
  if (!mListener) return NS_OK;
  if (NS_FAILED(aResult)) {
    Report(aResult, aMessage);
    return NS_OK;
  }
  mResultMessage.Truncate();
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    Report(rv, OV_ADDCONTACT_DATABASESTORAGE);
    return rv;
  }
  nsCOMPtr<ovIResource> group;
  // Belonging to a group is the sign that the contact was added before; a failed group lookup
  // counts as no group. The nested Finish takes the failure branch, reports and returns NS_OK.
  if (NS_SUCCEEDED(peers->GetPeerGroup(mContact, getter_AddRefs(group))) && group)
    return Finish(NS_ERROR_ABORT, OV_ADDCONTACT_PEERALREADYADDED);
  nsCOMPtr<ovIResource> myself;
  if (NS_SUCCEEDED(peers->GetMyPeer(getter_AddRefs(myself))) && myself && SameResource(myself, mContact))
    return Finish(NS_ERROR_FAILURE, OV_ADDCONTACT_PEER_IS_YOURSELF);
  PRBool emailOnly = PR_FALSE;
  // A failing call may have written the flag, so it is reset and mRequestRelation alone decides.
  // After GetContactByName that is false, so an ordinary contact goes straight to the success
  // report, while an email-only one gets a relation first.
  if (NS_FAILED(peers->IsEmailOnly(mContact, &emailOnly))) emailOnly = PR_FALSE;
  if (mRequestRelation || emailOnly) {
    // A failure has reached the caller already.
    rv = EstablishRelation(mContact, mRelationMessage);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  Report(NS_OK, "");
  return NS_OK;
}

void ovAddContactUtil::Report(nsresult aResult, const char* aMessage) {
  nsCOMPtr<ovIOperationListener> listener = std::move(mListener);
  if (!listener) return;
  if (NS_FAILED(aResult))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Add contact fails with result 0x%08x, message is %s",
                   unsigned(aResult), aMessage);
  mResultMessage.Assign(aMessage);
  // The message key travels in the parameter that holds the operation name in the lookup answers.
  // mContact goes along with failures found after the lookup, such as
  // ERROR_ADDCONTACT_PEERALREADYADDED, and is null when the lookup itself failed.
  listener->OnAsyncResult(mContact, static_cast<ovIAddContactUtil*>(this), mResultMessage.get(), aResult);
}

// Each step runs only if the one before succeeded, so rv keeps the first error. When this is
// called directly with no addition waiting, Report does nothing and the return value is the only
// sign of failure.
NS_IMETHODIMP ovAddContactUtil::EstablishRelation(ovIResource* aPeer, const nsACString& aMessage) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peer", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = presence->ResetPeerPresence(aPeer);
  nsCOMPtr<ovIDatabaseDataSource> source;
  if (NS_SUCCEEDED(rv)) source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = source->Persist(aPeer);
  if (NS_FAILED(rv)) {
    // Nothing of the relation has started: the caller may try again.
    Report(rv, OV_ADDCONTACT_DATABASESTORAGE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovIPeerRelationService> relations = do_GetService(OV_PEERRELATIONSERVICE_CONTRACTID, &rv);
  // The contact is persisted by now and is not removed here if a relation step fails; this stage
  // reports its own key.
  if (NS_SUCCEEDED(rv)) rv = relations->PrearrangeRelation(aPeer);
  if (NS_SUCCEEDED(rv)) rv = relations->RequestRelation(aPeer, aMessage);
  if (NS_FAILED(rv)) {
    Report(rv, OV_ADDCONTACT_RELATIONESTABLISHMENT);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Add contact succeeded");
  return NS_OK;
}
