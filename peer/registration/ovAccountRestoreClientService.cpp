/*
 * Uploads the user's PKCS#12 package and buddy list to the registrar, and fetches the package back
 * for a given e-mail address. A restore runs RestoreAccount, optionally WaitForConfirmation, then
 * SendControlCode, called directly or by OnRequest; the registrar's answer reaches
 * OnPacketReceived, which imports the package and has credentials requested. mInternalState
 * decides what the next packet status or packet means, and mRestoreStatus tells how far things
 * have come. Both change under mLock, which is released before a session or listener is called.
 * Finish ends a step: it returns the state to eNone, which UploadAccount and the restore steps
 * require, and tells the listener.
 */
#include "peer/registration/ovAccountRestoreClientService.h"

#include <p12.h>
#include <pk11pub.h>
#include <secerr.h>

#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInputStream.h"
#include "nsIInterfaceRequestor.h"
#include "nsIOutputStream.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsIProxyObjectManager.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "nsSecretBuffer.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovICertificate.h"
#include "ovICertificationUtil.h"
#include "ovIDatabaseService.h"
#include "ovIHttpServerChannel.h"
#include "ovIPeerIdentification.h"
#include "ovIPrivateKey.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIResource.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovIResourceQuery.h"
#include "ovISessionService.h"
#include "ovIUserCredentials.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "ovSecurityErrors.h"
#include "resource/src/ovResourceQuery.h"
#include "security/src/ovCertificationUtil.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "accountrestore"

namespace {

// Goes on the packets NewPacket builds for the registrar. The service's own namespace, under which
// Start registers it for incoming packets, is mNamespace.
const char kRegistrarNamespace[] = "urn:Ovelandi:AccountRestore.Registrar.Service";
// Read below the branch that Preferences opens, so the full name is ovelandi.buddy_list_backed_up.
// While it is true, BackupBuddyList does nothing.
const char kBackedUpPref[] = "buddy_list_backed_up";

// Gives null when the preference service or the branch cannot be had, so callers test the result
// before using it.
nsCOMPtr<nsIPrefBranch> Preferences() {
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID);
  nsCOMPtr<nsIPrefBranch> branch;
  if (prefs) prefs->GetBranch("ovelandi.", getter_AddRefs(branch));
  return branch;
}

// PROXY_ALWAYS with PROXY_ASYNC posts the call to the UI thread's queue even when the caller is
// already on that thread, so the listener never runs inside the code that reports to it. A null
// listener, or a proxy that cannot be made, means that nobody is told.
void NotifyFinished(ovIRegistrationListener* aListener, nsresult aResult, const nsACString& aMessage) {
  nsCOMPtr<ovIRegistrationListener> proxy;
  if (aListener &&
      NS_SUCCEEDED(NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIRegistrationListener), aListener,
                                        PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy))) &&
      proxy)
    proxy->OnFinished(aResult, aMessage);
}

// The credentials' password, widened for the PKCS#12 code.
nsresult PasswordOf(ovIUserCredentials* aCredentials, nsString& aPassword) {
  // The buffer belongs to this function once GetPassword succeeds: it is wiped over its strlen
  // before it is freed, as freeing alone would leave the text in the heap. A null password is
  // accepted and skips both steps.
  char* password = nullptr;
  nsresult rv = aCredentials->GetPassword(&password);
  NS_ENSURE_SUCCESS(rv, rv);
  aPassword = NS_ConvertUTF8toUTF16(password ? password : "");
  if (password) {
    nsSecretBuffer::Wipe(password, strlen(password));
    nsMemory::Free(password);
  }
  return NS_OK;
}

void Wipe(nsString& aText) {
  // The length counts characters, so it is multiplied to get bytes: 8 characters of 2 bytes each
  // make 16 bytes to wipe. Wiping must come before Truncate, which sets the length to 0.
  if (!aText.IsEmpty()) nsSecretBuffer::Wipe(aText.BeginWriting(), aText.Length() * sizeof(PRUnichar));
  aText.Truncate();
}

void Wipe(nsCString& aText) {
  if (!aText.IsEmpty()) nsSecretBuffer::Wipe(aText.BeginWriting(), aText.Length());
  aText.Truncate();
}

// The key slot as the registration prepares it.
void PrepareKeySlot(ovICertificationUtil* aUtil) {
  // A slot without a password gets one here. One that already has a password is logged in to, and
  // the user is prompted only if that login fails authentication. A failure is just logged, so the
  // caller carries on and a later key operation may fail instead.
  nsresult rv = aUtil->InitPassword("");
  if (rv == NS_ERROR_ALREADY_INITIALIZED) {
    rv = aUtil->Login("");
    if (rv == OV_ERROR_AUTHENTICATION_FAILED) rv = aUtil->PromptForPassword();
  }
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Key slot not prepared, rv 0x%08x", unsigned(rv));
}

}  // namespace

// Tells whether a package opens with a password without importing anything: the decoder reads the
// bytes and verifies their integrity, but is never asked to import its contents. An empty package
// or one above OV_PKCS12_MAX_IMPORT is refused before NSS is touched. A wrong password gives
// OV_ERROR_PKCS12_BAD_PASSWORD, other decoding failures NS_ERROR_FAILURE, so callers can word
// their message.
nsresult OV_CheckPKCS12(const std::vector<unsigned char>& aPackage, const PRUnichar* aPassword) {
  NS_ENSURE_ARG(aPassword);
  if (aPackage.empty() || aPackage.size() > OV_PKCS12_MAX_IMPORT) return NS_ERROR_FAILURE;
  nsresult rv = OV_EnsureNSS();
  NS_ENSURE_SUCCESS(rv, rv);
  ovSecretItemPtr password(OV_NewPKCS12PasswordItem(aPassword));
  NS_ENSURE_TRUE(password, NS_ERROR_OUT_OF_MEMORY);
  ovSlotPtr slot(PK11_GetInternalKeySlot());
  NS_ENSURE_TRUE(slot, NS_ERROR_FAILURE);
  SEC_PKCS12DecoderContext* decoder =
      SEC_PKCS12DecoderStart(password.get(), slot.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  NS_ENSURE_TRUE(decoder, NS_ERROR_FAILURE);
  // The decoder takes a pointer to writable bytes while aPackage is const, so it works on a copy,
  // which is wiped at the end.
  std::vector<unsigned char> bytes(aPackage);
  rv = NS_ERROR_FAILURE;
  if (SEC_PKCS12DecoderUpdate(decoder, bytes.data(), bytes.size()) == SECSuccess &&
      SEC_PKCS12DecoderVerify(decoder) == SECSuccess)
    rv = NS_OK;
  if (NS_FAILED(rv)) {
    // Read before SEC_PKCS12DecoderFinish, since NSS keeps one last error per thread and further
    // calls may replace it.
    int error = PORT_GetError();
    if (error == SEC_ERROR_BAD_PASSWORD || error == SEC_ERROR_PKCS12_PRIVACY_PASSWORD_INCORRECT)
      rv = OV_ERROR_PKCS12_BAD_PASSWORD;
  }
  SEC_PKCS12DecoderFinish(decoder);
  nsSecretBuffer::Wipe(bytes.data(), bytes.size());
  return rv;
}

NS_IMPL_ISUPPORTS(ovAccountRestoreClientService, ovIAccountRestoreClientService, ovINetworkService,
                  ovIRegistrationListener, ovIPacketStatusListener, ovIPacketReceiveListener,
                  ovIHttpServerRequestHandler, ovISessionListener)

ovAccountRestoreClientService::ovAccountRestoreClientService() = default;

// A snapshot: another thread may change the state as soon as the lock is released.
ovAccountRestoreClientService::State ovAccountRestoreClientService::GetState() {
  ovMutexLock lock(mLock);
  return mInternalState;
}

// Has to run before Start, which registers with the context and the namespace set here.
NS_IMETHODIMP ovAccountRestoreClientService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mNamespace.AssignLiteral(OV_ACCOUNT_RESTORE_CLIENT_SERVICE_NAMESPACE);
  mNetworkContext = aContext;
  return NS_OK;
}

NS_IMETHODIMP ovAccountRestoreClientService::Shutdown() {
  nsCOMPtr<ovISession> session;
  {
    ovMutexLock lock(mLock);
    // With the context gone, later uploads and restore steps are refused with
    // NS_ERROR_NOT_INITIALIZED. Stop reads the same member, so it belongs before Shutdown.
    mNetworkContext = nullptr;
    // The session is moved out under the lock and called after it is released. With mSession null
    // and mSessionListening false, an OnSessionClosed that arrives in between returns without
    // doing anything.
    session.swap(mSession);
    mSessionListening = false;
  }
  if (session) session->RemoveSessionListener(this);
  return NS_OK;
}

NS_IMETHODIMP ovAccountRestoreClientService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_RegisterServiceNamespace(context, ns, this, this);
}

NS_IMETHODIMP ovAccountRestoreClientService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    ns = mNamespace;
  }
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovAccountRestoreClientService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovAccountRestoreClientService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mNetworkContext;
  // The caller owns this reference. It is added while the lock is held, so Shutdown cannot drop
  // the last one between the read and the AddRef. The result is null before Init and after
  // Shutdown.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

// The values as the code sets them: 1 restore requested, 2 waiting for the mail's link, 3 control
// code being sent or sent, 4 restore finished, 5 account uploaded, 6 session closed while it was
// being watched.
NS_IMETHODIMP ovAccountRestoreClientService::GetRestoreStatus(PRInt32* aStatus) {
  NS_ENSURE_TRUE_LOGGED(aStatus, "aStatus", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aStatus = mRestoreStatus;
  return NS_OK;
}

// Posts the text to the current listener on the UI thread, in the same way as NotifyFinished. It
// takes mLock itself, so it is called outside the locked blocks. Without a listener, as in the
// upload after a buddy list backup, the text is dropped.
void ovAccountRestoreClientService::Progress(const char* aMessage) {
  nsCOMPtr<ovIRegistrationListener> listener;
  {
    ovMutexLock lock(mLock);
    listener = mListener;
  }
  nsCOMPtr<ovIRegistrationListener> proxy;
  if (listener &&
      NS_SUCCEEDED(NS_GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(ovIRegistrationListener), listener,
                                        PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy))) &&
      proxy)
    proxy->OnProgress(nsCString(aMessage));
}

nsresult ovAccountRestoreClientService::NewPacket(const char* aName, ovIXmlPacket** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(kRegistrarNamespace), nsCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

nsresult ovAccountRestoreClientService::RegistrarSession(ovISession** aResult) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE_LOGGED(context, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = sessions->GetSession(nsCString(OV_REGISTRAR_IDENTITY), aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  // A null session that came with a success code is turned into a failure, so callers may use the
  // session without testing it.
  NS_ENSURE_TRUE(*aResult, NS_ERROR_FAILURE);
  return NS_OK;
}

// Exports the user's certificate and key as PKCS#12 and sends them with the password in one
// packet. The outcome comes later, through OnPacketStatus and Finish. The state is checked first
// but changed only right before sending, so a failure while the packet is being built leaves both
// state and listener as they were.
NS_IMETHODIMP ovAccountRestoreClientService::UploadAccount(ovIRegistrationListener* aListener) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(mInternalState == eNone, "mInternalState == eNone", NS_ERROR_UNEXPECTED);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Uploading account");
    mMessage.Truncate();
    context = mNetworkContext;
  }
  nsCOMPtr<ovIUserCredentials> credentials;
  nsresult rv = context->GetUserCredentials(getter_AddRefs(credentials));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(credentials, NS_ERROR_NOT_AVAILABLE);
  nsCString nickname;
  rv = credentials->GetNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> storage;
  rv = NS_NewStorageStream(1024, PRUint32(-1), getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  nsString password;
  rv = PasswordOf(credentials, password);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  // From here to the second Wipe, failures are carried along in rv instead of being returned, so
  // both copies of the password are wiped whichever step fails. The stream is closed on each path
  // too.
  if (NS_SUCCEEDED(rv)) rv = util->ExportPKCS12(password.get(), out, nickname);
  out->Close();
  // Converted before the wide text is wiped, because the packet needs the password as UTF-8.
  NS_ConvertUTF16toUTF8 passwordText(password);
  Wipe(password);
  nsCOMPtr<ovIXmlPacket> packet;
  if (NS_SUCCEEDED(rv)) rv = NewPacket("AccountUpload", getter_AddRefs(packet));
  nsCOMPtr<ovIPropertySetter> setter;
  if (NS_SUCCEEDED(rv)) setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = setter->Init(packet);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsBinary(nsCString("PrivateData"), storage);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsString(nsCString("PasswordHash"), passwordText);
  Wipe(passwordText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  rv = RegistrarSession(getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Set before SendPacket: the status may arrive on another thread before that call returns, and
    // OnPacketStatus would ignore a success that it finds in state eNone.
    ovMutexLock lock(mLock);
    mInternalState = eUploadingAccount;
    mListener = aListener;
  }
  rv = session->SendPacket(packet, this, 3);
  if (NS_FAILED(rv)) {
    // The packet did not go out, so the step is undone here and the caller learns of it from the
    // return value, not through the listener.
    ovMutexLock lock(mLock);
    mInternalState = eNone;
    mListener = nullptr;
    return rv;
  }
  Progress("OV_REGISTRATION_PROGRESS_UPLOADINGPRIVATEDATA");
  return NS_OK;
}

// Sends the "Peer" resources one packet at a time, then the account itself. This call starts only
// the first packet; each status that comes back to OnPacketStatus starts the next.
NS_IMETHODIMP ovAccountRestoreClientService::BackupBuddyList() {
  nsCOMPtr<nsIPrefBranch> prefs = Preferences();
  PRBool backedUp = PR_FALSE;
  if (prefs && NS_SUCCEEDED(prefs->GetBoolPref(kBackedUpPref, &backedUp)) && backedUp) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Peer resources already backed up");
    return NS_OK;
  }
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
    mInternalState = eUploadingBuddyList;
    // Cleared for the new round, or a refused peer of an earlier one would still make this one
    // count as failed.
    mBuddyListResult = NS_OK;
  }
  nsresult rv;
  nsCOMPtr<ovIResourceDescManager> manager = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
  nsCOMPtr<ovIDatabaseService> database;
  if (NS_SUCCEEDED(rv)) database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  nsCOMPtr<ovIResourceQuery> query;
  nsCOMPtr<ovIQueryClause> conditions;
  if (NS_SUCCEEDED(rv))
    rv = OV_NewResourceQueryOfType(manager, nsCString("Peer"), getter_AddRefs(query), getter_AddRefs(conditions));
  nsCOMPtr<nsISimpleEnumerator> peers;
  if (NS_SUCCEEDED(rv)) rv = database->ExecuteQuery(query, getter_AddRefs(peers));
  // With no peers at all this goes straight on to the account upload, and the list counts as
  // backed up.
  if (NS_SUCCEEDED(rv)) rv = SendNextPeer(peers);
  if (NS_FAILED(rv)) {
    // The round cannot go on: it ends here, not backed up.
    ovMutexLock lock(mLock);
    if (mInternalState == eUploadingBuddyList) mInternalState = eNone;
    if (prefs) prefs->SetBoolPref(kBackedUpPref, PR_FALSE);
  }
  return rv;
}

// One turn of the backup loop. The enumerator travels as the packet's context, so OnPacketStatus
// can take it back from the packet and call here again; no member holds the position in the list.
nsresult ovAccountRestoreClientService::SendNextPeer(nsISimpleEnumerator* aPeers) {
  NS_ENSURE_ARG(aPeers);
  PRBool more = PR_FALSE;
  nsresult rv = aPeers->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!more) {
    nsresult result;
    {
      ovMutexLock lock(mLock);
      result = mBuddyListResult;
      // Must be eNone before UploadAccount below, which refuses any other state.
      mInternalState = eNone;
    }
    nsCOMPtr<nsIPrefBranch> prefs = Preferences();
    if (prefs) prefs->SetBoolPref(kBackedUpPref, NS_SUCCEEDED(result) ? PR_TRUE : PR_FALSE);
    // Nobody listens to this upload. If it cannot be started, its error goes back to the caller,
    // which sets the preference to false again, so the next BackupBuddyList sends the whole list
    // once more.
    return UploadAccount(nullptr);
  }
  nsCOMPtr<nsISupports> next;
  rv = aPeers->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer = do_QueryInterface(next, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> form;
  rv = factory->ToXml(peer, getter_AddRefs(form));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet;
  rv = NewPacket("BuddyListUpdate", getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlChildList> children;
  rv = packet->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(children, NS_ERROR_FAILURE);
  rv = children->Add(form);
  NS_ENSURE_SUCCESS(rv, rv);
  // Without this context OnPacketStatus would find no enumerator and end the round after one peer.
  rv = packet->SetContext(aPeers);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  rv = RegistrarSession(getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Uploading peer resource");
  return session->SendPacket(packet, this, 3);
}

NS_IMETHODIMP ovAccountRestoreClientService::RestoreAccount(const nsACString& aEmail,
                                                            ovIRegistrationListener* aListener) {
  nsresult rv;
  nsCOMPtr<ovIRegistrationClientService> registration =
      do_GetService(OV_REGISTRATIONCLIENTSERVICE_CONTRACTID, &rv);
  PRInt32 status = 0;
  if (registration && NS_SUCCEEDED(registration->GetRegistrationStatus(&status)) && status == 5) {
    // This refusal is told to the listener directly, before the method returns, while the call
    // itself reports NS_OK. If the registration service or its status cannot be had, the restore
    // goes ahead.
    if (aListener) aListener->OnFinished(NS_ERROR_FAILURE, nsCString("ERROR_REGISTRATION_ALREADY_REGISTERED"));
    return NS_OK;
  }
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED(mInternalState == eNone, "mInternalState == eNone", NS_ERROR_UNEXPECTED);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Requsting account (by email)");
    mMessage.Truncate();
    context = mNetworkContext;
  }
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Any prompt for the slot's password appears here, before a request goes out. The import at the
  // end of the restore stores its key in that slot.
  PrepareKeySlot(util);
  nsCOMPtr<ovIXmlPacket> packet;
  rv = NewPacket("AccountRestoreRequest", getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("Email"), aEmail);
  NS_ENSURE_SUCCESS(rv, rv);
  PRInt32 port = -1;
  // The port is optional: when it cannot be read or is -1, the request goes out without it.
  if (NS_SUCCEEDED(context->GetPort(&port)) && port != -1) {
    rv = setter->SetPropertyAsInt32(nsCString("Port"), port);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<ovISession> session;
  rv = RegistrarSession(getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // Set before sending, as in UploadAccount. The address is kept for SendControlCode, and the
    // session because the later steps must use this very one: OnPacketReceived refuses a package
    // that comes over another.
    ovMutexLock lock(mLock);
    mInternalState = eRequestingRestore;
    mListener = aListener;
    mEmail = aEmail;
    mRestoreStatus = 1;
    mSession = session;
  }
  rv = session->SendPacket(packet, this, 3);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mInternalState = eNone;
    mSession = nullptr;
    mListener = nullptr;
    return rv;
  }
  Progress("OV_REGISTRATION_PROGRESS_REQUESTINGRESTORE");
  return NS_OK;
}

// Sends nothing; it only marks that the mail's link may now be followed, and by whom the outcome
// is awaited. It needs the session left by RestoreAccount, which Finish keeps after a successful
// request. The wait ends in OnRequest or, if the session closes first, in OnSessionClosed.
NS_IMETHODIMP ovAccountRestoreClientService::WaitForConfirmation(ovIRegistrationListener* aListener) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(mInternalState == eNone, "mInternalState == eNone", NS_ERROR_UNEXPECTED);
  NS_ENSURE_TRUE_LOGGED(mSession, "mSession", NS_ERROR_FAILURE);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Waiting for user confimation through email");
  mMessage.Truncate();
  mInternalState = eWaitingForPrivateData;
  mListener = aListener;
  mRestoreStatus = 2;
  return NS_OK;
}

NS_IMETHODIMP ovAccountRestoreClientService::SendControlCode(const nsACString& aCode,
                                                             ovIRegistrationListener* aListener) {
  nsCOMPtr<ovISession> session;
  nsCString email;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mNetworkContext, "mNetworkContext", NS_ERROR_NOT_INITIALIZED);
    // A call made during WaitForConfirmation is refused here; OnRequest gets through because it
    // resets the state to eNone first.
    NS_ENSURE_TRUE_LOGGED(mInternalState == eNone, "mInternalState == eNone", NS_ERROR_UNEXPECTED);
    NS_ENSURE_TRUE_LOGGED(mSession, "mSession", NS_ERROR_FAILURE);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Sending control code");
    mMessage.Truncate();
    session = mSession;
    email = mEmail;
    // From now on a closing session is not taken for a timeout of the code. The flag is cleared
    // before the listener is removed, so a notification already on its way is ignored as well.
    mSessionListening = false;
  }
  session->RemoveSessionListener(this);
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet;
  rv = NewPacket("ControlCode", getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsString(nsCString("Email"), email);
  if (NS_SUCCEEDED(rv)) rv = setter->SetPropertyAsString(nsCString("Code"), aCode);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    // The listener is stored only now. A failure above returns without it, which is why OnRequest
    // puts its own copy back before it calls Finish.
    ovMutexLock lock(mLock);
    mInternalState = eSendingControlCode;
    mListener = aListener;
    mRestoreStatus = 3;
  }
  rv = session->SendPacket(packet, this, 3);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mInternalState = eNone;
  }
  return rv;
}

// Answers the link in the mail and passes the request's value on as the control code. Testing the
// state, taking the listener and leaving the state happen under one lock, so of two quick clicks
// only the first sends the code; the second gets status 409.
NS_IMETHODIMP ovAccountRestoreClientService::OnRequest(ovIHttpServerChannel* aChannel, const nsACString& aRequestURI,
                                                       const nsACString& aName, const nsACString& aValue) {
  NS_ENSURE_ARG(aChannel);
  nsCOMPtr<ovIRegistrationListener> listener;
  bool waiting = false;
  {
    ovMutexLock lock(mLock);
    // Waiting for the mail's link: the control code has not gone out yet.
    waiting = mInternalState == eWaitingForPrivateData && mRestoreStatus == 2;
    if (waiting) {
      listener.swap(mListener);
      mInternalState = eNone;
    }
  }
  if (!waiting) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE,
                "Ignoring restore account http link click, we are not waiting for it now");
    aChannel->SetResponseStatus(409);
    aChannel->SetResponseStatusText(nsCString("Conflict"));
    return aChannel->SendResponse();
  }
  nsresult rv = SendControlCode(aValue, listener);
  if (NS_FAILED(rv)) {
    {
      ovMutexLock lock(mLock);
      // The listener was taken out of the member above, and Finish tells only the one it finds
      // there.
      mListener = listener;
    }
    Finish(rv);
    return rv;
  }
  aChannel->SetResponseStatus(200);
  aChannel->SetResponseStatusText(nsCString("OK"));
  return aChannel->SendResponse();
}

NS_IMETHODIMP ovAccountRestoreClientService::OnSessionOpened(ovISession*) { return NS_OK; }

// Ends a restore whose session closes before a control code was sent. Other sessions, and closings
// after SendControlCode or Shutdown stopped the watch, are ignored.
NS_IMETHODIMP ovAccountRestoreClientService::OnSessionClosed(ovISession* aSession, nsresult) {
  {
    ovMutexLock lock(mLock);
    if (!mSession || aSession != mSession || !mSessionListening) return NS_OK;
    mSessionListening = false;
    // Set before Finish, which puts in the unspecified error only when the message is still empty.
    mMessage.AssignLiteral("ERROR_REGISTRATION_CONTROLCODETIMEOUT");
    mRestoreStatus = 6;
    // Nothing can come on it any more.
    mSession = nullptr;
  }
  Finish(NS_ERROR_ABORT);
  {
    ovMutexLock lock(mLock);
    mRestoreStatus = 6;
  }
  return NS_OK;
}

// The state read here, not the packet, tells which step the status belongs to. While a buddy list
// is uploading, success and failure both lead to the next peer; in the other states a failure ends
// the step.
NS_IMETHODIMP ovAccountRestoreClientService::OnPacketStatus(ovIPacketSender* aSender, ovIXmlPacket* aPacket,
                                                            nsresult aStatus) {
  State state;
  {
    ovMutexLock lock(mLock);
    state = mInternalState;
  }
  if (state == eUploadingBuddyList) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Peer resource uploaded with result 0x%08x", unsigned(aStatus));
    {
      ovMutexLock lock(mLock);
      // A refused peer does not stop the round. Of three peers with the second refused, the third
      // is still sent; its success does not overwrite the stored failure, so SendNextPeer records
      // the list as not backed up.
      if (NS_FAILED(aStatus)) mBuddyListResult = aStatus;
    }
    nsCOMPtr<nsISupports> context;
    if (aPacket) aPacket->GetContext(getter_AddRefs(context));
    nsCOMPtr<nsISimpleEnumerator> peers = do_QueryInterface(context);
    nsresult rv = peers ? SendNextPeer(peers) : NS_ERROR_UNEXPECTED;
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Peer backup ended, rv 0x%08x", unsigned(rv));
      {
        ovMutexLock lock(mLock);
        // SendNextPeer may have left the state already, when the last peer was done and the
        // account upload failed to start; only a round still under way is reset.
        if (mInternalState == eUploadingBuddyList) mInternalState = eNone;
      }
      nsCOMPtr<nsIPrefBranch> prefs = Preferences();
      if (prefs) prefs->SetBoolPref(kBackedUpPref, PR_FALSE);
    }
    return rv;
  }
  if (NS_FAILED(aStatus)) {
    nsCString message;
    if (aStatus == OV_ERROR_NETWORK_TARGETPEERINACCESSIBLE)
      message.AssignLiteral("ERROR_REGISTRATION_SERVERINACCESSIBLE");
    else if (aPacket)
      aPacket->GetAckMessage(message);
    // The listener gets a message in any case: the inaccessible server's, the text of the
    // acknowledgement or, failing both, the unspecified error.
    if (message.IsEmpty()) message.AssignLiteral("ERROR_REGISTRATION_UNSPECIFIED");
    {
      ovMutexLock lock(mLock);
      mMessage = message;
    }
    return Finish(aStatus);
  }
  switch (state) {
    case eUploadingAccount:
      return Finish(NS_OK);
    // The registrar has taken the request. The link handler is registered before the listener
    // hears of success, so the link can be served once WaitForConfirmation is called. If
    // registering fails, the whole request counts as failed.
    case eRequestingRestore: {
      nsresult rv;
      nsCOMPtr<ovIHttpServerEventSink> sink = do_GetService(OV_HTTPSERVEREVENTSINK_CONTRACTID, &rv);
      if (NS_SUCCEEDED(rv))
        rv = sink->RegisterHandler(this, nsCString("GET"), nsCString("accountrestore"), EmptyCString());
      nsCOMPtr<ovISession> session;
      {
        ovMutexLock lock(mLock);
        if (NS_FAILED(rv)) mMessage.AssignLiteral("ERROR_REGISTRATION_UNSPECIFIED");
        mLinkRegistered = NS_SUCCEEDED(rv);
        // Set before AddSessionListener, otherwise a session that closes right after the call
        // would be ignored.
        mSessionListening = true;
        session = mSession;
      }
      if (session) session->AddSessionListener(this);
      return Finish(rv);
    }
    case eSendingControlCode: {
      ovMutexLock lock(mLock);
      // The acknowledgement is not yet the answer. The state is the same as in
      // WaitForConfirmation, but mRestoreStatus is now 3 instead of 2, which lets OnPacketReceived
      // accept the package and makes OnRequest turn down further clicks.
      mInternalState = eWaitingForPrivateData;
      return NS_OK;
    }
    default:
      return NS_OK;
  }
}

NS_IMETHODIMP ovAccountRestoreClientService::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                              ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  if (!aPeer) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!name.EqualsLiteral("AccountRestore")) return OV_ERROR_UNKNOWN_PACKET;
  nsCString sender;
  // The result can go unchecked: a sender that stays empty does not match the registrar's identity
  // below.
  aPeer->GetPeerId(sender);
  nsCOMPtr<ovISession> session = do_QueryInterface(aSession);
  {
    ovMutexLock lock(mLock);
    // Only the registrar's answer to the code, on the restore's session.
    if (!sender.EqualsLiteral(OV_REGISTRAR_IDENTITY) || !session || session != mSession ||
        mInternalState != eWaitingForPrivateData || mRestoreStatus != 3) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "AccountRestore from %s refused", sender.get());
      return OV_ERROR_SECURITY_NOTAUTHORIZED;
    }
  }
  rv = RestorePrivateData(aPacket);
  // Only failures are finished here. After a success the credentials are still on their way, and
  // OnFinished ends the restore.
  if (NS_FAILED(rv)) Finish(rv);
  return rv;
}

// Replaces the local certificate and key with those of the package, in an order that delays the
// loss of the old ones: the package is read and test-opened, the password stored, and only then is
// the old pair deleted and the new one imported. Connections are closed next and new credentials
// requested.
nsresult ovAccountRestoreClientService::RestorePrivateData(ovIXmlPacket* aPacket) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Private module received");
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> storage;
  rv = getter->GetPropertyAsBinary(nsCString("PrivateData"), getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(storage, NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIInputStream> in;
  rv = storage->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<unsigned char> package;
  rv = OV_ReadWholeStream(in, OV_PKCS12_MAX_IMPORT, package);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString passwordText;
  rv = getter->GetPropertyAsString(nsCString("PasswordHash"), passwordText);
  // A packet without this property is not refused here; whether the package opens is left to
  // OV_CheckPKCS12.
  if (NS_FAILED(rv) && rv != NS_ERROR_NOT_AVAILABLE) return rv;
  nsString password = NS_ConvertUTF8toUTF16(passwordText);

  // Opened first: a package that does not open changes nothing here.
  rv = OV_CheckPKCS12(package, password.get());
  nsSecretBuffer::Wipe(package.data(), package.size());
  if (NS_FAILED(rv)) {
    if (rv == OV_ERROR_PKCS12_BAD_PASSWORD) {
      ovMutexLock lock(mLock);
      mMessage.AssignLiteral("ERROR_REGISTRATION_INVALIDPASSWORD");
    }
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "ImportPKCS12 failed with error %d", PORT_GetError());
    Wipe(password);
    Wipe(passwordText);
    return rv;
  }

  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
  }
  NS_ENSURE_TRUE(context, NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIUserCredentials> credentials;
  rv = context->GetUserCredentials(getter_AddRefs(credentials));
  if (NS_SUCCEEDED(rv) && !credentials) rv = NS_ERROR_NOT_AVAILABLE;
  // Stored only after the package has opened with it, so a wrong password does not replace the one
  // in the credentials.
  if (NS_SUCCEEDED(rv)) rv = credentials->SetPassword(passwordText.get());
  Wipe(passwordText);
  nsCString nickname;
  if (NS_SUCCEEDED(rv)) rv = credentials->GetNickname(nickname);
  nsCOMPtr<ovICertificationUtil> util;
  if (NS_SUCCEEDED(rv)) util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  if (NS_FAILED(rv)) {
    Wipe(password);
    return rv;
  }
  nsCOMPtr<ovICertificate> current = do_CreateInstance(OV_CERTIFICATE_CONTRACTID);
  if (current && NS_SUCCEEDED(current->InitFromNickname(nickname))) {
    nsCOMPtr<ovIPrivateKey> key;
    // The key is reached through its certificate, so it is fetched before the certificate is
    // deleted. Without an old certificate the block is skipped, and a key that cannot be removed
    // is logged but does not stop the import.
    current->GetPrivateKey(getter_AddRefs(key));
    util->DeleteCertificate(nickname);
    nsresult removed = key ? key->DeleteFromToken() : NS_OK;
    if (NS_FAILED(removed))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Cannot remove private key from slot, rv=0x%08x", unsigned(removed));
  }
  // A new stream from offset 0, because the first was read through for the check.
  rv = storage->NewInputStream(0, getter_AddRefs(in));
  if (NS_SUCCEEDED(rv)) rv = util->ImportPKCS12(password.get(), in);
  Wipe(password);
  if (NS_FAILED(rv)) {
    if (rv == OV_ERROR_PKCS12_BAD_PASSWORD) {
      ovMutexLock lock(mLock);
      mMessage.AssignLiteral("ERROR_REGISTRATION_INVALIDPASSWORD");
    }
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "ImportPKCS12 failed with error %d", PORT_GetError());
    return rv;
  }
  context->CloseAllConnections();
  {
    ovMutexLock lock(mLock);
    // Must be set before RequestCredentials, since OnFinished refuses a result that arrives in any
    // other state.
    mInternalState = eRequestingCredentials;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Requesting credentials");
  nsCOMPtr<ovIRegistrationClientService> registration =
      do_GetService(OV_REGISTRATIONCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return registration->RequestCredentials(this);
}

// The registration service reports here because this object was passed to it as the listener. A
// result that was not asked for is refused, so it cannot end some other step.
NS_IMETHODIMP ovAccountRestoreClientService::OnFinished(nsresult aResult, const nsACString& aMessage) {
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mInternalState == eRequestingCredentials, "mInternalState == eRequestingCredentials",
                          NS_ERROR_UNEXPECTED);
    if (NS_FAILED(aResult)) {
      mMessage = aMessage;
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Failed to obtain credentials, result 0x%08x, message %s",
                     unsigned(aResult), mMessage.get());
    }
  }
  return Finish(aResult);
}

// Passes the registration service's progress on to the restore's own listener. The flat copy gives
// Progress the null-terminated text it takes.
NS_IMETHODIMP ovAccountRestoreClientService::OnProgress(const nsACString& aMessage) {
  Progress(PromiseFlatCString(aMessage).get());
  return NS_OK;
}

// Returns NS_OK whatever aResult is: the outcome goes to the listener. Everything needed is copied
// or moved out under the lock, and the outside calls follow once it is released.
nsresult ovAccountRestoreClientService::Finish(nsresult aResult) {
  nsCOMPtr<ovIRegistrationListener> listener;
  nsCOMPtr<ovINetworkContext> context;
  nsCString message;
  State state;
  bool unregister = false;
  {
    ovMutexLock lock(mLock);
    context = mNetworkContext;
    state = mInternalState;
    // Reset before the listener is told, so it can start the next step from its callback.
    mInternalState = eNone;
    if (NS_SUCCEEDED(aResult)) {
      if (state == eUploadingAccount) mRestoreStatus = 5;
      if (state == eWaitingForPrivateData || state == eRequestingCredentials) mRestoreStatus = 4;
    }
    // eRequestingRestore is left out on purpose of the flow: after the request,
    // WaitForConfirmation and SendControlCode still need the session, and the mail's link still
    // needs its handler. In the listed states the exchange is over and both are given up.
    if (state == eUploadingAccount || state == eSendingControlCode || state == eWaitingForPrivateData ||
        state == eRequestingCredentials) {
      mSession = nullptr;
      unregister = mLinkRegistered;
      mLinkRegistered = false;
    }
    if (NS_FAILED(aResult) && mMessage.IsEmpty()) mMessage.AssignLiteral("ERROR_REGISTRATION_UNSPECIFIED");
    message = mMessage;
    // Taken out of the member, so a later Finish cannot report to the same listener again.
    listener.swap(mListener);
  }
  nsCOMPtr<ovIUserCredentials> credentials;
  if (context && NS_SUCCEEDED(context->GetUserCredentials(getter_AddRefs(credentials))) && credentials)
    credentials->SetUserName(EmptyCString());
  if (unregister) {
    nsCOMPtr<ovIHttpServerEventSink> sink = do_GetService(OV_HTTPSERVEREVENTSINK_CONTRACTID);
    if (sink) sink->UnregisterHandler(this);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Account restore/upload finished with result 0x%08x, state %d, message %s",
              unsigned(aResult), int(state), message.get());
  NotifyFinished(listener, aResult, message);
  return NS_OK;
}
