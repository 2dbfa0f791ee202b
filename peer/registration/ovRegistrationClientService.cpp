/*
 * Registers a user with the registrar and stores the certificate that comes back, or requests
 * credentials for a key the slot already holds. Registration is a chain of callbacks: Register
 * starts key generation, OnKeyPairGenerated sends the request, OnPacketReceived checks and stores
 * the answer, and the closing of the registrar's session starts the account upload.
 * RequestCredentials joins the chain at the sending step and ends without an upload. Finish is the
 * common end: it clears the state of the process and tells the listener. It takes mLock itself and
 * is called without it, while the helpers that build, send, check and store packets expect the
 * caller to hold it.
 */
#include "peer/registration/ovRegistrationClientService.h"

#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsIProxyObjectManager.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "nsProxyDecl.h"
#include "nsServiceManagerUtils.h"
#include "ovCoreErrors.h"
#include "ovDeploymentSettings.h"
#include "ovIAccountRestoreClientService.h"
#include "ovICertificateRequest.h"
#include "ovICertificationUtil.h"
#include "ovIDatabaseDataSource.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIResource.h"
#include "ovIDatabaseService.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceQuery.h"
#include "resource/src/ovResourceQuery.h"
#include "ovIResourceFactory.h"
#include "ovISessionService.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovIXmlSigner.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "ovSecurityErrors.h"

#define OV_LOG_MODULE "registration"

// The listener is the user interface's: its calls go to the main thread.
NS_PROXY_INTERFACE(ovIRegistrationListener)
  NS_PROXY_METHOD(OnFinished, (nsresult aResult, const nsACString& aMessage), (aResult, aMessage))
  NS_PROXY_METHOD(OnProgress, (const nsACString& aMessage), (aMessage))
NS_PROXY_INTERFACE_LISTED_END
NS_PROXY_CLASS_EXPORT(ovIRegistrationListener);

namespace {

const char kRegistrarNamespace[] = "urn:Ovelandi:Registration.Service";
const char kAnnounceNamespace[] = "urn:Ovelandi:Registration.Announce";
const char kSubjectOrganisation[] = ", O=My Ovelandi Identity";
const PRUint32 kKeyBits = 1024;

// PROXY_ASYNC queues the call and returns at once, so a listener can be told while mLock is held.
// PROXY_ALWAYS queues it even when the caller is already on the main thread. A null listener gives
// a null proxy, which callers test for.
nsCOMPtr<ovIRegistrationListener> MainThreadProxy(ovIRegistrationListener* aListener) {
  nsCOMPtr<ovIRegistrationListener> proxy;
  if (aListener)
    NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIRegistrationListener), aListener,
                         PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  return proxy;
}

// The reference passes to the caller, and aResult is written only when creation and Init have both
// succeeded.
nsresult NewPacket(const char* aNamespace, const char* aName, ovIXmlPacket** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(aNamespace), nsCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

// The children are collected in a vector because StoreCredentials goes over them twice, first to
// check and then to store. A failed enumeration gives an empty list, which StoreCredentials
// refuses for lack of a user certificate.
std::vector<nsCOMPtr<ovIXmlDocument>> ChildrenOf(ovIXmlDocument* aDocument) {
  std::vector<nsCOMPtr<ovIXmlDocument>> children;
  nsCOMPtr<nsISimpleEnumerator> all;
  if (NS_FAILED(aDocument->EnumerateChildren(getter_AddRefs(all))) || !all) return children;
  PRBool more = PR_FALSE;
  while (NS_SUCCEEDED(all->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    if (NS_FAILED(all->GetNext(getter_AddRefs(next)))) break;
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    if (child) children.push_back(child);
  }
  return children;
}

// Namespace and name must both match: an element named Peer in another namespace does not count.
bool IsPeer(ovIXmlDocument* aDocument) {
  nsCString ns, name;
  return NS_SUCCEEDED(aDocument->GetNamespace(ns)) && NS_SUCCEEDED(aDocument->GetName(name)) &&
         ns.EqualsLiteral(OV_RESOURCE_NS) && name.EqualsLiteral("Peer");
}

}  // namespace

// Trims both ends and turns each inner run of blanks into one space: "  12 \t 34 " becomes "12
// 34". Register applies it to the control code before it is sent.
nsCString OV_CompressWhitespace(const nsACString& aText) {
  nsCString result;
  bool blank = false;
  for (const char* c = aText.BeginReading(); c != aText.EndReading(); ++c) {
    if (*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n' || *c == '\f' || *c == '\v') {
      // A blank is only remembered here and written when another character follows, so trailing
      // blanks vanish. Leading ones are dropped because the result is still empty.
      blank = !result.IsEmpty();
      continue;
    }
    if (blank) result.Append(' ');
    blank = false;
    result.Append(*c);
  }
  return result;
}

NS_IMPL_ISUPPORTS(ovRegistrationClientService, ovIRegistrationClientService, ovINetworkService, ovIPacketStatusListener,
                  ovIKeyPairListener, ovIRegistrationListener, ovIPacketReceiveListener, ovISessionListener)

ovRegistrationClientService::ovRegistrationClientService() = default;

// The members are assigned only after every check has passed, so a failed Init leaves them as they
// were. The nickname is read once here and names both the key and the certificate from then on.
NS_IMETHODIMP ovRegistrationClientService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIUserCredentials> credentials;
  nsresult rv = aContext->GetUserCredentials(getter_AddRefs(credentials));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(credentials, "mUserIdentity", NS_ERROR_NOT_AVAILABLE);
  nsCString nickname;
  rv = credentials->GetNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mNamespace.AssignLiteral(OV_REGISTRATION_CLIENT_SERVICE_NAMESPACE);
  mNetworkContext = aContext;
  mUserIdentity = credentials;
  mNickname = nickname;
  return NS_OK;
}

// Once the context is gone, Register and RequestCredentials return NS_ERROR_NOT_INITIALIZED. The
// session is swapped out under the lock and released from listening after it.
NS_IMETHODIMP ovRegistrationClientService::Shutdown() {
  nsCOMPtr<ovISession> session;
  {
    ovMutexLock lock(mLock);
    mNetworkContext = nullptr;
    session.swap(mSession);
  }
  if (session) session->RemoveSessionListener(this);
  return NS_OK;
}

NS_IMETHODIMP ovRegistrationClientService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    // The members are copied so that the namespace is registered without mLock held.
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_RegisterServiceNamespace(context, ns, this, this);
}

NS_IMETHODIMP ovRegistrationClientService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovRegistrationClientService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovRegistrationClientService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mNetworkContext;
  // The caller gets its own reference and must release it. After Shutdown the result is null,
  // still with NS_OK.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

// Derives the status from what is stored locally: 5 for key, certificate and Peer, 3 when only the
// Peer is missing, 2 when only the key is missing, and 0 otherwise. A missing certificate or
// alternative name is not an error but status 0 with NS_OK.
NS_IMETHODIMP ovRegistrationClientService::GetRegistrationStatus(PRInt32* aStatus) {
  NS_ENSURE_TRUE_LOGGED(aStatus, "aStatus", NS_ERROR_INVALID_ARG);
  *aStatus = 0;
  nsCString nickname;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mUserIdentity, "mUserIdentity", NS_ERROR_FAILURE);
    nickname = mNickname;
  }
  nsresult rv;
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  const bool hasCertificate = NS_SUCCEEDED(certificate->InitFromNickname(nickname));
  nsCOMPtr<ovIPrivateKey> key;
  // The key is reached through the certificate, so a key without a certificate counts as none.
  const bool hasKey = hasCertificate && NS_SUCCEEDED(certificate->GetPrivateKey(getter_AddRefs(key))) && key;
  if (!hasCertificate) return NS_OK;
  nsCString altName;
  if (NS_FAILED(certificate->GetFirstAltName(altName)) || altName.IsEmpty()) return NS_OK;
  // The user's own Peer, by the id the certificate names.
  bool hasPeer = false;
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> conditions;
  // A failure while building or running the query leaves hasPeer false. With a key present, the
  // status then reads 3 instead of 5 and no error is returned.
  if (manager && database &&
      NS_SUCCEEDED(OV_NewResourceQueryOfType(manager, nsCString("Peer"), getter_AddRefs(query),
                                             getter_AddRefs(conditions))) &&
      NS_SUCCEEDED(conditions->AddCondition(nsCString("Id"), OV_QUERY_EQUAL, altName))) {
    PRBool exists = PR_FALSE;
    hasPeer = NS_SUCCEEDED(database->QueryExists(query, &exists)) && exists;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Key %d, certificate of %s, its Peer %d", int(hasKey), altName.get(),
              int(hasPeer));
  if (hasKey) *aStatus = hasPeer ? 5 : 3;
  else *aStatus = hasPeer ? 2 : 0;
  if (*aStatus == 5) {
    nsCString commonName;
    certificate->GetCommonName(commonName);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "User is %s(%s)", commonName.get(), altName.get());
  }
  return NS_OK;
}

// Reads mListener directly, so the caller must hold mLock. OnProgress is the counterpart that
// takes the lock itself.
void ovRegistrationClientService::Progress(const char* aMessage) {
  nsCOMPtr<ovIRegistrationListener> proxy = MainThreadProxy(mListener);
  if (proxy) proxy->OnProgress(nsCString(aMessage));
}

// NS_OK means that the process is under way, or that a bad user name has already been reported
// through Finish; the outcome itself reaches aListener in OnFinished. Early failures to create a
// component or start the key generation come back as the return value instead.
NS_IMETHODIMP ovRegistrationClientService::Register(const nsACString& aEmail, const nsACString& aSignBy,
                                                     const nsACString& aControlCode,
                                                     ovIRegistrationListener* aListener) {
  nsCOMPtr<ovIUserCredentials> credentials;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(mUserIdentity, "mUserIdentity", NS_ERROR_NOT_AVAILABLE);
    // Clearing both flags ends the wait of an earlier request: OnPacketReceived refuses
    // Credentials until SendToRegistrar sets mWaiting again.
    mCredentialsReceived = false;
    mWaiting = false;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Registring");
    mListener = aListener;
    credentials = mUserIdentity;
  }
  nsresult rv;
  nsCString userId;
  credentials->GetUserId(userId);
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = names->Parse(userId);
  if (NS_SUCCEEDED(rv)) rv = names->Validate();
  // An overlong name has its own message; any other failure to parse or validate counts as an
  // invalid name. The listener learns of it through Finish, hence NS_OK to the caller.
  if (NS_FAILED(rv)) {
    Finish(rv, rv == OV_ERROR_USER_NAME_TOO_LONG ? nsCString("ERROR_REGISTRATION_TOOLONGUSERNAME45")
                                                 : nsCString("ERROR_REGISTRATION_INVALIDUSERNAME"));
    return NS_OK;
  }
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Three steps, each tried only if the one before calls for it: set an empty password on a new
  // slot, log in with the empty password if the slot is already set up, and ask the user if that
  // login is rejected. mLock is not held here, as the prompt may wait for the user.
  rv = util->InitPassword("");
  if (rv == NS_ERROR_ALREADY_INITIALIZED) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Default key slot is already initiated");
    rv = util->Login("");
    if (rv == OV_ERROR_AUTHENTICATION_FAILED) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Default key slot is already initialized by user password");
      rv = util->PromptForPassword();
    }
  }
  // A slot that stays locked shows in the key generation's result.
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Key slot not prepared, rv 0x%08x", unsigned(rv));
  // The fields must be set before generation starts, because SendRegistrationRequest reads them
  // from the callback. The lock is held until return, so a callback on another thread waits in
  // OnKeyPairGenerated until the progress message has been queued.
  ovMutexLock lock(mLock);
  // This flag decides two later steps: which key CheckOwnPeer compares with, and whether
  // OnSessionClosed starts the account upload.
  mRegistering = true;
  mSignBy = aSignBy;
  mEmail = aEmail;
  mControlCode = OV_CompressWhitespace(aControlCode);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Generating key pair");
  nsCOMPtr<ovIPrivateKey> key = do_CreateInstance(OV_PRIVATEKEY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = key->GenerateAsync(kKeyBits, this);
  NS_ENSURE_SUCCESS(rv, rv);
  Progress("OV_REGISTRATION_PROGRESS_KEYPAIRGEN");
  return NS_OK;
}

NS_IMETHODIMP ovRegistrationClientService::OnKeyPairGenerated(nsresult aStatus, ovIPrivateKey* aPrivateKey,
                                                               ovIPublicKey* aPublicKey) {
  // A success status without both keys is treated as a failure too, and is reported as
  // NS_ERROR_FAILURE.
  if (NS_FAILED(aStatus) || !aPrivateKey || !aPublicKey) {
    Finish(NS_FAILED(aStatus) ? aStatus : NS_ERROR_FAILURE, nsCString("ERROR_REGISTRATION_INTERNAL_KEYGEN_FAILURE"));
    return NS_OK;
  }
  nsresult rv;
  {
    ovMutexLock lock(mLock);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Key pair generated");
    // Both keys are kept for the answer: CheckOwnPeer compares the offered certificate with
    // mPublicKey, and StoreCredentials attaches mPrivateKey to it.
    mPrivateKey = aPrivateKey;
    mPublicKey = aPublicKey;
    rv = SendRegistrationRequest();
  }
  // The result is carried out of the locked block because Finish takes mLock itself.
  if (NS_FAILED(rv)) Finish(rv, nsCString("ERROR_REGISTRATION_INTERNAL_GENERATE_FAILURE"));
  return NS_OK;
}

// Builds the certificate request from the new key pair and sends it with the user's details. The
// caller holds mLock, and a failure is left for OnKeyPairGenerated to pass to Finish.
nsresult ovRegistrationClientService::SendRegistrationRequest() {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Proceeding registration");
  NS_ENSURE_TRUE_LOGGED(mUserIdentity, "mUserIdentity", NS_ERROR_NOT_AVAILABLE);
  nsCString name;
  nsresult rv = mUserIdentity->GetUserName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  mUserId = name + nsCString("@") + mSignBy;
  // The key gets the same nickname under which StoreCredentials later imports the certificate.
  rv = mPrivateKey->SetNickname(mNickname);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // With the user name "u1" and mSignBy "host", mUserId is "u1@host" and the subject becomes
  // "CN=u1@host, O=My Ovelandi Identity".
  rv = request->Create(nsCString("CN=") + mUserId + nsCString(kSubjectOrganisation), mPublicKey, mPrivateKey);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> der;
  rv = request->ToStorage(getter_AddRefs(der));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet;
  rv = NewPacket(kRegistrarNamespace, "RegistrationRequest", getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  // After the first property that fails, the rest are skipped and rv keeps that first error.
  rv = setter->SetPropertyAsBinary(nsCString("Request"), der);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsString(nsCString("UserName"), mUserId);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsString(nsCString("SignBy"), mSignBy);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsString(nsCString("Email"), mEmail);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsString(nsCString("ControlCode"), mControlCode);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsUint32(nsCString("Version"), 2);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SendToRegistrar(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  Progress("OV_REGISTRATION_PROGRESS_SENDINGREQUEST");
  return NS_OK;
}

// Sends a packet and records what the answer must match: OnPacketReceived takes Credentials only
// while mWaiting is set and only on mSession. The caller holds mLock.
nsresult ovRegistrationClientService::SendToRegistrar(ovIXmlPacket* aPacket) {
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(mNetworkContext, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(nsCString(OV_REGISTRAR_IDENTITY), getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(session, NS_ERROR_FAILURE);
  // Only one session is followed at a time, so listening on a previous one stops before it is
  // replaced.
  if (mSession && mSession != session) mSession->RemoveSessionListener(this);
  mSession = session;
  // The flag and the listener are in place before the packet leaves, so both the answer and a
  // closing session find the request recorded. A failed send takes back the flag alone.
  mWaiting = true;
  session->AddSessionListener(this);
  rv = session->SendPacket(aPacket, this, 3);
  if (NS_FAILED(rv)) mWaiting = false;
  return rv;
}

// Asks for credentials without generating a key pair; the answer must fit the key already stored
// under mNickname. A failure to build or send the request is returned to the caller and not
// reported to aListener.
NS_IMETHODIMP ovRegistrationClientService::RequestCredentials(ovIRegistrationListener* aListener) {
  nsresult rv;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(mUserIdentity, "mUserIdentity", NS_ERROR_NOT_AVAILABLE);
    mCredentialsReceived = false;
    mWaiting = false;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Requesting credentials");
    mListener = aListener;
    // The user name is emptied before the user id is read, and that id becomes the CommonName of
    // the announcement.
    mUserIdentity->SetUserName(EmptyCString());
    rv = mUserIdentity->GetUserId(mUserId);
    nsCOMPtr<ovIXmlPacket> packet;
    nsCOMPtr<ovIXmlDocument> announce;
    // Each step runs only while rv is still a success, so the first error falls through to the end
    // and is returned once the lock is released.
    if (NS_SUCCEEDED(rv)) rv = NewPacket(kRegistrarNamespace, "CredentialsRequest", getter_AddRefs(packet));
    if (NS_SUCCEEDED(rv)) announce = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = announce->Init(nsCString(kAnnounceNamespace), nsCString("Announce"));
    nsCOMPtr<ovIPropertySetter> setter;
    if (NS_SUCCEEDED(rv)) setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
    if (NS_SUCCEEDED(rv)) rv = setter->Init(announce);
    if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsString(nsCString("CommonName"), mUserId);
    nsCOMPtr<ovIXmlChildList> children;
    if (NS_SUCCEEDED(rv)) rv = packet->GetChildren(getter_AddRefs(children));
    if (NS_SUCCEEDED(rv) && children) rv = children->Add(announce);
    nsCOMPtr<ovIXmlSigner> signer;
    if (NS_SUCCEEDED(rv)) signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID, &rv);
    nsCOMPtr<ovIMutablePropertyBag> bag = do_QueryInterface(packet);
    // The packet itself serves as the property bag for the signer. One that lacks that interface
    // fails with NS_ERROR_NO_INTERFACE and is not sent.
    if (NS_SUCCEEDED(rv)) rv = bag ? signer->SignAsUser(mUserIdentity, announce, bag) : NS_ERROR_NO_INTERFACE;
    // Set before sending, so that the answer is compared with the stored key and the closing of
    // the session ends the process without an upload.
    mRegistering = false;
    if (NS_SUCCEEDED(rv)) rv = SendToRegistrar(packet);
    if (NS_SUCCEEDED(rv)) Progress("OV_REGISTRATION_PROGRESS_REQUESTINGCREDENTIALS");
  }
  return rv;
}

NS_IMETHODIMP ovRegistrationClientService::OnPacketStatus(ovIPacketSender* aSender, ovIXmlPacket* aPacket,
                                                          nsresult aStatus) {
  // A delivered packet settles nothing yet: the process goes on when the Credentials arrive.
  if (NS_SUCCEEDED(aStatus)) return NS_OK;
  nsCString message;
  // An unreachable registrar has a fixed message; other failures pass on the text of the packet's
  // acknowledgement. The message stays empty when there is no packet.
  if (aStatus == OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE) message.AssignLiteral("ERROR_REGISTRATION_SERVERINACCESSIBLE");
  else if (aPacket) aPacket->GetAckMessage(message);
  {
    ovMutexLock lock(mLock);
    mWaiting = false;
  }
  Finish(aStatus, message);
  return NS_OK;
}

// Has three outcomes. NS_OK with a certificate means that this Peer is the user's own; NS_OK
// without one means that it has no certificate or holds another key; an error makes
// StoreCredentials refuse the whole packet. aCertificate is written only in the first case, and
// the caller holds mLock.
nsresult ovRegistrationClientService::CheckOwnPeer(ovIXmlDocument* aPeer, ovICertificate** aCertificate) {
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> der;
  if (NS_FAILED(getter->GetPropertyAsBinary(nsCString("Certificate"), getter_AddRefs(der))) || !der) return NS_OK;
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A missing certificate is tolerated above, but one that is present and cannot be read is
  // refused.
  if (NS_FAILED(certificate->InitFromStorage(der))) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  // The key this process waits with: the new pair's, or for a credentials
  // request the one the slot holds for the user's certificate.
  nsCOMPtr<ovIPublicKey> pending = mRegistering ? mPublicKey : nullptr;
  if (!mRegistering) {
    nsCOMPtr<ovICertificate> current = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
    nsCOMPtr<ovIPrivateKey> key;
    if (NS_SUCCEEDED(rv) && NS_SUCCEEDED(current->InitFromNickname(mNickname)) &&
        NS_SUCCEEDED(current->GetPrivateKey(getter_AddRefs(key))) && key)
      current->GetPublicKey(getter_AddRefs(pending));
  }
  nsCOMPtr<ovIPublicKey> offered;
  PRBool same = PR_FALSE, issued = PR_FALSE;
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A comparison that cannot be made must not pass for "another key", or the Peer would be let
  // through as a contact.
  if (!pending || NS_FAILED(certificate->GetPublicKey(getter_AddRefs(offered))) || !offered ||
      NS_FAILED(offered->Equals(pending, &same))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Credentials refused: no pending key to compare with");
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  // Another key: one of the user's contacts, stored as a resource only.
  // The caller still wants exactly one Peer with the pending key.
  if (!same) return NS_OK;
  // Only the certificate with the pending key has to come from the user's domain; Peers with other
  // keys have already returned above.
  if (NS_FAILED(util->IsIssuedByDomain(certificate, mUserIdentity, &issued)) || !issued) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Credentials refused: not a user certificate for the pending key");
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  *aCertificate = certificate.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovRegistrationClientService::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                            ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  if (!aPeer) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!name.EqualsLiteral("Credentials")) return OV_ERROR_UNKNOWN_PACKET;
  nsCString sender;
  aPeer->GetPeerId(sender);
  // A sender that is not a session gives null here and is refused by the test below.
  nsCOMPtr<ovISession> session = do_QueryInterface(aSession);
  {
    ovMutexLock lock(mLock);
    // Only the answer to the request that is out, from the registrar's
    // session: nobody else may replace the user's certificate.
    if (!mWaiting || !sender.EqualsLiteral(OV_REGISTRAR_IDENTITY) || !session || session != mSession) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Credentials from %s refused", sender.get());
      return OV_ERROR_SECURITY_NOTAUTHORIZED;
    }
    // Runs under mLock, so that Finish cannot drop the pending keys while they are being compared
    // and stored.
    rv = StoreCredentials(aPacket);
    // A refused packet leaves mWaiting set, so the process stays open for the proper answer. Any
    // other failure ends the wait and the process.
    if (rv == OV_ERROR_SECURITY_NOTAUTHORIZED) return rv;
    if (NS_SUCCEEDED(rv)) {
      // A second Credentials packet is now refused. The process does not end here:
      // mCredentialsReceived makes OnSessionClosed carry on once the session closes.
      mWaiting = false;
      mCredentialsReceived = true;
      return NS_OK;
    }
    mWaiting = false;
  }
  Finish(rv, nsCString("ERROR_REGISTRATION_INTERNAL_CREDENTIALSTORE_FAILURE"));
  return rv;
}

// Checks every Peer in a first pass and stores in a second. OV_ERROR_SECURITY_NOTAUTHORIZED from
// the first pass means that nothing has been written. The caller holds mLock.
nsresult ovRegistrationClientService::StoreCredentials(ovIXmlPacket* aPacket) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Credentials received");
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt64 accountId = 0;
  // A packet without an account id is not refused; its Peers are stored with 0.
  if (NS_FAILED(getter->GetPropertyAsInt64(nsCString("AccountUniqueId"), &accountId))) accountId = 0;

  // Everything is checked before anything is stored: exactly one Peer
  // holds the user certificate.
  std::vector<nsCOMPtr<ovIXmlDocument>> documents = ChildrenOf(aPacket);
  nsCOMPtr<ovICertificate> certificate;
  // With one Peer for the pending key and two contacts, the contacts give no certificate and the
  // loop ends with exactly one. A second Peer with the pending key would refuse the packet.
  for (ovIXmlDocument* document : documents) {
    if (!IsPeer(document)) continue;
    nsCOMPtr<ovICertificate> found;
    rv = CheckOwnPeer(document, getter_AddRefs(found));
    NS_ENSURE_SUCCESS(rv, rv);
    if (!found) continue;
    if (certificate) return OV_ERROR_SECURITY_NOTAUTHORIZED;
    certificate = found;
  }
  if (!certificate) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Credentials without the user's certificate refused");
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }

  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Every child is stored, but only Peers are given the account id. The certificate is imported
  // after this loop, so an error here returns before the user's certificate is touched; resources
  // already persisted stay.
  for (ovIXmlDocument* document : documents) {
    nsCOMPtr<ovIResource> resource;
    rv = factory->FromElement(document, getter_AddRefs(resource));
    NS_ENSURE_SUCCESS(rv, rv);
    if (IsPeer(document)) {
      rv = resource->SetInt64Property(nsCString("AccountUniqueId"), accountId);
      NS_ENSURE_SUCCESS(rv, rv);
    }
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Store peer's resource");
    rv = source->Persist(resource);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // A key pair is held from OnKeyPairGenerated until Finish. Without one the certificate is
  // imported as it came.
  if (mPrivateKey) {
    rv = certificate->SetPrivateKey(mPrivateKey);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Store peer's certificate");
  rv = util->ImportCertificate(mNickname, "PTu,,", certificate, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set only after the import has succeeded, so that a failing Finish deletes the certificate
  // under mNickname only when this process put it there.
  mImported = certificate;
  return NS_OK;
}

NS_IMETHODIMP ovRegistrationClientService::OnSessionOpened(ovISession*) { return NS_OK; }

// Takes up the process again after the credentials are stored: a credentials request ends here,
// while a registration goes on to upload the account.
NS_IMETHODIMP ovRegistrationClientService::OnSessionClosed(ovISession* aSession, nsresult) {
  nsCOMPtr<ovINetworkContext> context;
  bool registering = false;
  {
    ovMutexLock lock(mLock);
    // The closing of a session that is no longer followed must not advance the process.
    if (aSession != mSession) return NS_OK;
    mSession->RemoveSessionListener(this);
    mSession = nullptr;
    if (!mCredentialsReceived) return NS_OK;
    // Reset so that the steps below run once for each set of credentials.
    mCredentialsReceived = false;
    context = mNetworkContext;
    registering = mRegistering;
  }
  // Called without mLock, so that a callback into this object can take it.
  if (context) context->CloseAllConnections();
  if (!registering) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Account upload disabled");
    Finish(NS_OK, EmptyCString());
    return NS_OK;
  }
  nsresult rv;
  nsCOMPtr<ovIAccountRestoreClientService> restore = do_GetService(OV_ACCOUNTRESTORECLIENTSERVICE_CONTRACTID, &rv);
  // This object listens to the upload and passes its progress and result on to mListener, which
  // therefore stays set until Finish.
  if (NS_SUCCEEDED(rv)) rv = restore->UploadAccount(this);
  if (NS_FAILED(rv)) {
    // The account exists at the registrar and here; only its backup is missing.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Account upload not started, rv 0x%08x", unsigned(rv));
    // NS_OK with a message that is not empty tells the listener that the registration holds but
    // the backup is missing.
    Finish(NS_OK, nsCString("ERROR_REGISTRATION_UNSPECIFIED"));
  }
  return NS_OK;
}

// Receives the end of the account upload. Both branches finish with NS_OK, and only the message
// shows that the backup failed.
NS_IMETHODIMP ovRegistrationClientService::OnFinished(nsresult aResult, const nsACString& aMessage) {
  if (NS_FAILED(aResult)) {
    // The registrar holds the account and the key is stored: undoing it
    // here would leave an account nobody can use. Only the backup failed.
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Account upload failure 0x%08x", unsigned(aResult));
    Finish(NS_OK, aMessage);
  } else {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Account uploaded");
    Finish(NS_OK, EmptyCString());
  }
  return NS_OK;
}

NS_IMETHODIMP ovRegistrationClientService::OnProgress(const nsACString& aMessage) {
  // The upload reports from outside this class, so the lock is taken here, unlike in Progress.
  ovMutexLock lock(mLock);
  nsCOMPtr<ovIRegistrationListener> proxy = MainThreadProxy(mListener);
  if (proxy) proxy->OnProgress(aMessage);
  return NS_OK;
}

// Ends the process in three stages: clean up under mLock, notify the observers without it, then
// detach the listener and tell it. The caller must not hold mLock.
nsresult ovRegistrationClientService::Finish(nsresult aResult, const nsACString& aMessage) {
  nsCOMPtr<ovIRegistrationListener> listener;
  nsCOMPtr<ovISession> session;
  {
    ovMutexLock lock(mLock);
    if (mUserIdentity) mUserIdentity->SetUserName(EmptyCString());
    mRegistering = false;
    mWaiting = false;
    if (NS_FAILED(aResult)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Registration process failed with result 0x%08x, message %s",
                     unsigned(aResult), PromiseFlatCString(aMessage).get());
      nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
      // Only what this process created is removed: the certificate if it was imported, and the key
      // pair if one is held.
      if (mImported && util) {
        nsresult rv = util->DeleteCertificate(mNickname);
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Certificate deleted with result 0x%08x", unsigned(rv));
      }
      if (mPrivateKey) {
        nsresult rv = mPrivateKey->DeleteFromToken();
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Private key deleted with result 0x%08x", unsigned(rv));
      }
      mPrivateKey = nullptr;
      mPublicKey = nullptr;
      if (util) {
        nsresult rv = util->ResetToken("");
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Default key slot reseted with result 0x%08x", unsigned(rv));
      }
    }
    mImported = nullptr;
    // With mSession empty, a later closing of this session is ignored by OnSessionClosed.
    session.swap(mSession);
  }
  // The process is over: nothing more is taken from this session.
  if (session) session->RemoveSessionListener(this);
  if (NS_SUCCEEDED(aResult)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Registration process succeeded");
    nsresult rv;
    // The proxy is synchronous: this thread waits until the main thread has run the observers.
    // mLock must be free meanwhile, or an observer that calls a locking method such as
    // GetRegistrationStatus would block both threads.
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
    nsCOMPtr<nsIObserverService> proxy;
    if (NS_SUCCEEDED(rv))
      rv = NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIObserverService), observers,
                                PROXY_SYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
    // Each topic is fully handled before the next is sent, which keeps the pre, main and post
    // order. After a failure the remaining topics are skipped.
    for (const char* topic : {OV_PEER_PRE_REGISTRATION, OV_PEER_REGISTRATION, OV_PEER_POST_REGISTRATION}) {
      if (NS_SUCCEEDED(rv)) rv = proxy->NotifyObservers(nullptr, topic, nullptr);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  {
    ovMutexLock lock(mLock);
    // The password is cleared only now, so it is still set while the observers run.
    if (mUserIdentity) mUserIdentity->SetPassword("");
    // Swapping the listener out means that it hears OnFinished at most once for each process.
    // Another Finish without a new listener returns NS_ERROR_UNEXPECTED.
    listener.swap(mListener);
    // On success this only drops the references; DeleteFromToken is called on the failure path
    // alone.
    mPrivateKey = nullptr;
    mPublicKey = nullptr;
  }
  NS_ENSURE_TRUE_LOGGED(listener, "callback", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIRegistrationListener> proxy = MainThreadProxy(listener);
  NS_ENSURE_TRUE(proxy, NS_ERROR_FAILURE);
  return proxy->OnFinished(aResult, aMessage);
}
