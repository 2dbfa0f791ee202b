/*
 * Answers the registration, account-restore, invite and add-contact packets of the registrar.
 * Configure opens the accounts and loads the signing authority, Init stores the network context
 * and Start registers the namespaces; packets then enter through OnPacketReceived, and Handle
 * picks the handler. Handlers check the input, work on the account store and then send an answer
 * packet, just return success, or refuse with a key for the acknowledgement. A pending restore
 * links OnRestoreRequest, OnControlCode and the Expire thread, which share mPending under mLock
 * and release that lock before closing sessions.
 */
#include "operator/ovRegistrarService.h"

#include <cert.h>

#include <algorithm>

#include "operator/ovOperatorText.h"
#include "core/static/ovRandomHelpers.h"
#include "core/src/ovStreamUtils.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIFile.h"
#include "nsIPrefBranch.h"
#include "nsIPrefService.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "nsDirectoryServiceDefs.h"
#include "nsIDirectoryService.h"
#include "nsIInputStream.h"
#include "nsIOutputStream.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "nsIUTF8StringEnumerator.h"
#include "nsIVariant.h"
#include "ovIThreadsafeVariant.h"
#include "ovDeploymentSettings.h"
#include "ovICertificateRequest.h"
#include "ovIMutablePropertyBag.h"
#include "ovIPacketSender.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIPublicKey.h"
#include "ovIResourceDesc.h"
#include "ovISession.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovIXmlProtocol.h"
#include "ovIXmlSigner.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"
#include "security/src/ovNSSUtils.h"

#define OV_LOG_MODULE "registrar"

namespace {

// Start registers these four and Stop removes them. A namespace added here also needs its branch
// in Handle, which otherwise answers OV_ERROR_UNKNOWN_PACKET to a certified peer.
const char* const kNamespaces[] = {OV_REGISTRATION_NAMESPACE, OV_ACCOUNT_RESTORE_NAMESPACE, OV_INVITE_NAMESPACE,
                                   OV_ADD_CONTACT_NAMESPACE};

// Refuses the packet: the key goes back with the failed acknowledgement.
nsresult Refuse(ovIXmlPacket* aPacket, nsresult aStatus, const char* aKey) {
  // The key is set on the received packet itself, where OnPacketReceived reads it back for the
  // log. Handing back aStatus lets a handler refuse and leave in one return statement.
  aPacket->SetAckMessage(nsCString(aKey));
  return aStatus;
}

// A text element; NS_ERROR_NOT_AVAILABLE when absent, NS_ERROR_ILLEGAL_VALUE
// when it holds a line break or NUL (aMultiLine allows line breaks).
nsresult ReadText(ovIXmlDocument* aDocument, const char* aName, nsCString& aText, bool aMultiLine = false) {
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->GetPropertyAsString(nsCString(aName), aText);
  // NS_ERROR_ILLEGAL_VALUE stays the answer for a text that is refused.
  if (NS_FAILED(rv)) return rv == NS_ERROR_NOT_AVAILABLE ? rv : NS_ERROR_FAILURE;
  // Only NUL is refused here, since invitation messages may span lines. The other texts end up in
  // log lines, mail headers or names, where a line break would split them.
  if (aMultiLine) return aText.FindChar('\0') < 0 ? NS_OK : NS_ERROR_ILLEGAL_VALUE;
  return OV_IsCleanOperatorText(aText) ? NS_OK : NS_ERROR_ILLEGAL_VALUE;
}

std::string Str(const nsCString& aText) { return std::string(aText.get(), aText.Length()); }

// A binary element's bytes, at most aLimit of them (NS_ERROR_FILE_TOO_BIG past it).
nsresult ReadBinary(ovIXmlDocument* aDocument, const char* aName, size_t aLimit, std::vector<unsigned char>& aBytes) {
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> storage;
  rv = getter->GetPropertyAsBinary(nsCString(aName), getter_AddRefs(storage));
  if (NS_FAILED(rv)) return rv;
  NS_ENSURE_TRUE(storage, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> in;
  rv = storage->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_ReadStreamToEnd(in, aLimit, aBytes);
}

// Wraps bytes for the interfaces that take binary values as a storage stream: certificate and
// request parsing and SetPropertyAsBinary. An empty vector gives an empty stream, since the write
// is left out. The caller receives an owned reference in aResult, set only on success.
nsresult StorageOf(const std::vector<unsigned char>& aBytes, nsIStorageStream** aResult) {
  nsCOMPtr<nsIStorageStream> storage;
  nsresult rv = NS_NewStorageStream(4096, PRUint32(-1), getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  // A storage stream takes all it is given in one write, or nothing.
  PRUint32 written = 0;
  rv = aBytes.empty() ? NS_OK
                      : out->Write(reinterpret_cast<const char*>(aBytes.data()), PRUint32(aBytes.size()), &written);
  out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(written == aBytes.size(), NS_ERROR_OUT_OF_MEMORY);
  *aResult = storage.forget().take();
  return NS_OK;
}

// The compact form's length, or NS_ERROR_FILE_TOO_BIG past aLimit.
nsresult SerializedForm(ovIXmlDocument* aDocument, PRUint32 aLimit, std::string* aText) {
  nsCOMPtr<nsIStorageStream> storage;
  // aLimit is the storage's maximum size, so an oversized document fails while it is being written
  // instead of being measured afterwards.
  nsresult rv = NS_NewStorageStream(4096, aLimit, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aDocument->Serialize(out);
  out->Close();
  // The storage refuses to pass its limit; any other failure is a value
  // XML cannot carry (a NUL).
  if (rv == NS_ERROR_OUT_OF_MEMORY) return NS_ERROR_FILE_TOO_BIG;
  if (NS_FAILED(rv)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Packet not serialisable, rv 0x%08x", unsigned(rv));
    return NS_ERROR_ILLEGAL_VALUE;
  }
  if (!aText) return NS_OK;
  nsCOMPtr<nsIInputStream> in;
  rv = storage->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<unsigned char> bytes;
  rv = OV_ReadStreamToEnd(in, aLimit, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  aText->assign(bytes.begin(), bytes.end());
  return NS_OK;
}

nsresult NewPacket(const char* aNamespace, const char* aName, ovIXmlPacket** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(nsCString(aNamespace), nsCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

nsresult SetterOf(ovIXmlDocument* aDocument, ovIPropertySetter** aResult) {
  nsresult rv;
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(aDocument);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = setter.forget().take();
  return NS_OK;
}

// The textual form of a peer number: 7 gives "ovelandi:7". The Peer document's Id, the issued
// certificate and the unregistered id are all built from it, so a change here breaks the match
// with what was handed out before.
std::string PeerNumberName(PRInt64 aNumber) { return "ovelandi:" + std::to_string(aNumber); }

// The id under which an address that has not signed up receives envelopes:
// its peer number's name in the unregistered users' domain, composed as the
// multicast service composes its own.
nsresult UnregisteredId(PRInt64 aNumber, nsCString& aId) {
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // For number 7 the name part is "ovelandi:7" and the domain OV_UNREGISTERED_USERS_DOMAIN;
  // GetFullId gives the two as one id.
  rv = names->Set(nsCString(PeerNumberName(aNumber).c_str()), nsCString(OV_UNREGISTERED_USERS_DOMAIN));
  NS_ENSURE_SUCCESS(rv, rv);
  return names->GetFullId(aId);
}

// The resource form: every element its type declares is written, an empty
// one for a value not set (a typed document cannot be written otherwise).
nsresult FillDeclared(ovIXmlDocument* aDocument) {
  nsCOMPtr<nsIUTF8StringEnumerator> names;
  nsresult rv = aDocument->GetKeyEnumerator(getter_AddRefs(names));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (names && NS_SUCCEEDED(names->HasMore(&more)) && more) {
    nsCString name;
    rv = names->GetNext(name);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIVariant> value;
    // Only a key that reports NS_ERROR_NOT_AVAILABLE gets the empty value. One that has a value is
    // left alone, so a document can be filled more than once: a saved peer is filled before
    // storing and again after parsing.
    if (aDocument->GetProperty(name, getter_AddRefs(value)) != NS_ERROR_NOT_AVAILABLE) continue;
    nsCOMPtr<nsIWritableVariant> empty = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    empty->SetAsEmpty();
    rv = aDocument->SetProperty(name, empty);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}
// A new answer and the setter of its properties.
nsresult NewAnswer(const char* aNamespace, const char* aName, ovIXmlPacket** aResult, ovIPropertySetter** aSetter) {
  nsCOMPtr<ovIXmlPacket> packet;
  nsresult rv = NewPacket(aNamespace, aName, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetterOf(packet, aSetter);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}


// The Peer document of an account, signed up or only invited.
nsresult PeerDocument(const ovRegistrarAccount& aAccount, ovIXmlDocument** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlDocument> peer = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = peer->Init(nsCString(OV_RESOURCE_NS), nsCString("Peer"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter;
  rv = SetterOf(peer, getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("Id"), nsCString(PeerNumberName(aAccount.mNumber).c_str()));
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty name marks an address that is only invited. Its Peer shows the e-mail as Name and the
  // unregistered id as CommonName, and gets no certificate or account id value.
  const bool registered = !aAccount.mName.empty();
  rv = setter->SetPropertyAsString(nsCString("Name"), nsCString(registered ? aAccount.mName.c_str() : aAccount.mEmail.c_str()));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString commonName(aAccount.mName.c_str());
  if (!registered) {
    rv = UnregisteredId(aAccount.mNumber, commonName);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = setter->SetPropertyAsString(nsCString("CommonName"), commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("Email"), nsCString(aAccount.mEmail.c_str()));
  NS_ENSURE_SUCCESS(rv, rv);
  if (registered) {
    nsCOMPtr<nsIStorageStream> certificate;
    rv = StorageOf(aAccount.mCertificate, getter_AddRefs(certificate));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->SetPropertyAsBinary(nsCString("Certificate"), certificate);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->SetPropertyAsInt64(nsCString("AccountUniqueId"), aAccount.mNumber);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = FillDeclared(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = peer.forget().take();
  return NS_OK;
}

nsresult AddChild(ovIXmlDocument* aParent, ovIXmlDocument* aChild) {
  nsCOMPtr<ovIXmlChildList> children;
  nsresult rv = aParent->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(children, NS_ERROR_UNEXPECTED);
  return children->Add(aChild);
}

// The account's Peer document, as the last child of aParent.
nsresult AddPeer(ovIXmlDocument* aParent, const ovRegistrarAccount& aAccount) {
  nsCOMPtr<ovIXmlDocument> peer;
  nsresult rv = PeerDocument(aAccount, getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  return AddChild(aParent, peer);
}

nsresult FirstChild(ovIXmlDocument* aParent, ovIXmlDocument** aResult) {
  nsCOMPtr<nsISimpleEnumerator> children;
  nsresult rv = aParent->EnumerateChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  if (!children || NS_FAILED(children->HasMoreElements(&more)) || !more) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsISupports> next;
  rv = children->GetNext(getter_AddRefs(next));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
  NS_ENSURE_TRUE(child, NS_ERROR_UNEXPECTED);
  *aResult = child.forget().take();
  return NS_OK;
}

// Closes the session once the packet sent on it has its final status, so
// that the client has what it waits for before the session ends.
class CloseAfterSent final : public ovIPacketStatusListener {
 public:
  NS_DECL_ISUPPORTS
  explicit CloseAfterSent(ovIPacketSender* aSession) : mSession(aSession) {}
  NS_IMETHOD OnPacketStatus(ovIPacketSender*, ovIXmlPacket*, nsresult aStatus) override {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Answer sent with status 0x%08x, closing the session", unsigned(aStatus));
    // A sender that is not an ovISession is left open. The reference is dropped after the status,
    // whatever it was, so this listener no longer keeps the session alive.
    nsCOMPtr<ovISession> session = do_QueryInterface(mSession);
    if (session) session->Close();
    mSession = nullptr;
    return NS_OK;
  }

 private:
  ~CloseAfterSent() = default;
  nsCOMPtr<ovIPacketSender> mSession;
};
NS_IMPL_ISUPPORTS(CloseAfterSent, ovIPacketStatusListener)

nsresult SendAndClose(ovIPacketSender* aSession, ovIXmlPacket* aPacket) {
  NS_ENSURE_TRUE(aSession, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPacketStatusListener> closer = new CloseAfterSent(aSession);
  return aSession->SendPacket(aPacket, closer, 3);
}

bool SameBytes(const std::string& aA, const std::string& aB) {
  if (aA.size() != aB.size()) return false;
  unsigned char differ = 0;
  // Differences are gathered over the full length, so for equal sizes the loop does not stop at
  // the first wrong character. With "a1" against "a3" the second step leaves 2 in differ and the
  // texts are unequal.
  for (size_t i = 0; i < aA.size(); ++i) differ |= static_cast<unsigned char>(aA[i] ^ aB[i]);
  return differ == 0;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovRegistrarService, ovINetworkService, ovINetworkServiceAccess, ovIPacketReceiveListener)

NS_IMETHODIMP ovRegistrarService::GetNeedsPeer(PRBool* aNeedsPeer) {
  // Handle checks for a certificate itself where a request needs one, because sign-up and restore
  // are open to clients without one.
  NS_ENSURE_ARG_POINTER(aNeedsPeer);
  *aNeedsPeer = PR_FALSE;
  return NS_OK;
}

// The expiry thread starts in the constructor body, when the members it reads are already built.
// It runs for the life of the service, before Configure as well, and then simply finds mPending
// empty.
ovRegistrarService::ovRegistrarService() { mExpiry = std::thread([this] { Expire(); }); }

ovRegistrarService::~ovRegistrarService() {
  {
    ovMutexLock lock(mLock);
    // Set under the lock that Expire holds while it tests the flag, so the notification cannot
    // fall between the test and the wait. The join must finish before the members Expire uses are
    // destroyed.
    mStopping = true;
  }
  mWake.notify_all();
  if (mExpiry.joinable()) mExpiry.join();
}

nsresult ovRegistrarService::Configure(const ovRegistrarSettings& aSettings) {
  // The store and the authority are prepared before the lock is taken; the fields then change
  // together. A failure on the way leaves mConfigured as it was, and Handle refuses packets with
  // NS_ERROR_NOT_INITIALIZED until it is true.
  nsresult rv = mAccounts.Open(aSettings.mAccounts);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> authority = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = authority->InitFromNickname(aSettings.mAuthorityNickname);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mAuthority = authority;
  mMailer = aSettings.mMailer;
  mRestoreTimeout = aSettings.mRestoreTimeout;
  mConfigured = true;
  return NS_OK;
}

nsresult ovRegistrarService::Start(ovINetworkContext* aContext, ovIProtocolServer*) {
  NS_ENSURE_ARG_POINTER(aContext);
  bool configured;
  {
    ovMutexLock lock(mLock);
    configured = mConfigured;
  }
  // Settings given through Configure beforehand win over the profile and its preferences. The lock
  // is released by now because Configure takes it itself.
  if (!configured) {
    ovRegistrarSettings settings;
    nsresult rv = ReadSettings(settings);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Configure(settings);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The context must be stored first: the parameterless Start finds its dispatcher through it.
  // Packets can arrive as soon as the namespaces are registered, which is why configuration comes
  // before both.
  nsresult rv = Init(aContext);
  NS_ENSURE_SUCCESS(rv, rv);
  return Start();
}

nsresult ovRegistrarService::ReadSettings(ovRegistrarSettings& aSettings) {
  nsresult rv;
  nsCOMPtr<nsIProperties> directories = do_GetService(NS_DIRECTORY_SERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIFile> file;
  rv = directories->Get(NS_APP_USER_PROFILE_50_DIR, NS_GET_IID(nsIFile), getter_AddRefs(file));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = file->Append(NS_LITERAL_STRING(OV_REGISTRAR_ACCOUNTS_FILE));
  NS_ENSURE_SUCCESS(rv, rv);
  aSettings.mAccounts = file;
  aSettings.mAuthorityNickname.AssignLiteral(OV_REGISTRAR_AUTHORITY_NICKNAME);
  std::string smtp = OV_REGISTRAR_DEFAULT_SMTP;
  PRInt32 timeout = PRInt32(std::chrono::duration_cast<std::chrono::milliseconds>(aSettings.mRestoreTimeout).count());
  nsCOMPtr<nsIPrefService> prefs = do_GetService(NS_PREFSERVICE_CONTRACTID, &rv);
  nsCOMPtr<nsIPrefBranch> branch;
  if (NS_SUCCEEDED(rv)) prefs->GetBranch("ovelandi.operator.", getter_AddRefs(branch));
  if (branch) {
    char* value = nullptr;
    if (NS_SUCCEEDED(branch->GetCharPref("smtp", &value)) && value) {
      // An empty preference keeps the default server. The string is allocated for the caller, so
      // it is freed in either case.
      if (*value) smtp = value;
      nsMemory::Free(value);
    }
    PRInt32 milliseconds = 0;
    // Zero and negative values are ignored, since such a deadline would already have passed when
    // the restore is stored. A value of 60000 gives the user a minute to enter the code.
    if (NS_SUCCEEDED(branch->GetIntPref("restore_timeout", &milliseconds)) && milliseconds > 0) timeout = milliseconds;
  }
  aSettings.mRestoreTimeout = std::chrono::milliseconds(timeout);
  // Creating the mailer starts its worker thread. The registrar's identity is the sender address
  // and the users' domain the name given in HELO.
  aSettings.mMailer = std::make_shared<ovRegistrarMailer>(smtp, OV_REGISTRAR_IDENTITY, OV_USERS_DOMAIN);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Registrar mails through %s, restores wait %d ms", smtp.c_str(), int(timeout));
  return NS_OK;
}

size_t ovRegistrarService::PendingRestores() {
  ovMutexLock lock(mLock);
  return mPending.size();
}

NS_IMETHODIMP ovRegistrarService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mContext = aContext;
  return NS_OK;
}

NS_IMETHODIMP ovRegistrarService::Shutdown() {
  // Stop looks its dispatcher up through the context, so it has to come before this.
  ovMutexLock lock(mLock);
  mContext = nullptr;
  return NS_OK;
}

nsCOMPtr<ovINetworkContext> ovRegistrarService::Context() {
  // Returns a counted reference taken under the lock, so the caller can go on using the context
  // after a Shutdown on another thread has cleared mContext.
  ovMutexLock lock(mLock);
  return mContext;
}

NS_IMETHODIMP ovRegistrarService::Start() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetServiceDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const char* ns : kNamespaces) {
    rv = dispatcher->RegisterNamespace(nsCString(ns), this, this, nullptr);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

NS_IMETHODIMP ovRegistrarService::Stop() {
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher;
  nsresult rv = OV_GetServiceDispatcher(Context(), getter_AddRefs(dispatcher));
  NS_ENSURE_SUCCESS(rv, rv);
  for (const char* ns : kNamespaces) dispatcher->UnregisterNamespace(nsCString(ns));
  return NS_OK;
}

NS_IMETHODIMP ovRegistrarService::GetNamespace(nsACString& aResult) {
  aResult.AssignLiteral(OV_REGISTRATION_NAMESPACE);
  return NS_OK;
}

NS_IMETHODIMP ovRegistrarService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "aNetworkContext", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResult = mContext;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP ovRegistrarService::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                   ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "aPacket", NS_ERROR_INVALID_ARG);
  nsresult rv = Handle(aSession, aPacket, aPeer);
  if (NS_FAILED(rv) && rv != OV_ERROR_UNKNOWN_PACKET) {
    nsCString name, key;
    aPacket->GetName(name);
    aPacket->GetAckMessage(key);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Refused %s with 0x%08x, %s", name.get(), unsigned(rv), key.get());
  }
  return rv;
}

nsresult ovRegistrarService::Handle(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  {
    // Taken only for the flag. The handlers take mLock themselves for short steps and must not be
    // entered with it held.
    ovMutexLock lock(mLock);
    if (!mConfigured) return NS_ERROR_NOT_INITIALIZED;
  }
  nsCString ns, name;
  nsresult rv = aPacket->GetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  // Other failures to write it are the handlers' to find (a NUL in a text,
  // a child short of its elements).
  if (SerializedForm(aPacket, OV_XML_PACKET_MAX_BYTES, nullptr) == NS_ERROR_FILE_TOO_BIG)
    return Refuse(aPacket, OV_ERROR_NETWORK_PACKET_TOO_LARGE, OV_REGISTRAR_TOO_LARGE);

  nsCOMPtr<ovICertificate> certificate;
  // A peer counts as certified when its certificate can be read. Whether that certificate belongs
  // to an account is for AccountOf to decide in the handlers that act for one.
  const bool certified = aPeer && NS_SUCCEEDED(aPeer->GetCertificate(getter_AddRefs(certificate))) && certificate;
  const bool registration = ns.EqualsLiteral(OV_REGISTRATION_NAMESPACE);
  const bool restore = ns.EqualsLiteral(OV_ACCOUNT_RESTORE_NAMESPACE);
  // What a peer without an account may ask.
  if (registration && name.EqualsLiteral("RegistrationRequest")) return OnRegistration(aSession, aPacket);
  if (restore && name.EqualsLiteral("AccountRestoreRequest")) return OnRestoreRequest(aSession, aPacket);
  if (restore && name.EqualsLiteral("ControlCode")) return OnControlCode(aSession, aPacket);
  // The order matters: the three requests above work without a certificate, and everything below
  // this line may rely on aPeer being non-null with a certificate to read.
  if (!certified) return Refuse(aPacket, OV_ERROR_SECURITY_NOTAUTHORIZED, OV_REGISTRAR_NOT_AUTHORIZED);
  if (registration && name.EqualsLiteral("CredentialsRequest")) return OnCredentialsRequest(aSession, aPacket, aPeer);
  if (restore && name.EqualsLiteral("AccountUpload")) return OnAccountUpload(aPacket, aPeer);
  if (restore && name.EqualsLiteral("BuddyListUpdate")) return OnBuddyListUpdate(aPacket, aPeer);
  if (ns.EqualsLiteral(OV_INVITE_NAMESPACE) && name.EqualsLiteral("Invite")) return OnInvite(aSession, aPacket, aPeer);
  if (ns.EqualsLiteral(OV_ADD_CONTACT_NAMESPACE) && name.EqualsLiteral("QueryContact"))
    return OnQueryContact(aSession, aPacket, aPeer);
  return OV_ERROR_UNKNOWN_PACKET;
}

nsresult ovRegistrarService::OnRegistration(ovIPacketSender* aSession, ovIXmlPacket* aPacket) {
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  getter->Init(aPacket);
  PRUint32 version = 0;
  if (NS_FAILED(getter->GetPropertyAsUint32(nsCString("Version"), &version)) || version != 2)
    return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_VERSION);
  nsCString userName, signBy, email, controlCode;
  for (auto [element, text] : {std::pair{"UserName", &userName}, std::pair{"SignBy", &signBy},
                               std::pair{"Email", &email}, std::pair{"ControlCode", &controlCode}}) {
    // ControlCode may be absent, the other three may not. A text that is present but holds a line
    // break or NUL is refused for all four.
    rv = ReadText(aPacket, element, *text);
    if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, NS_ERROR_ILLEGAL_VALUE, OV_REGISTRAR_BAD_TEXT);
    if (NS_FAILED(rv) && text != &controlCode) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  }
  if (!signBy.EqualsLiteral(OV_USERS_DOMAIN)) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_DOMAIN);
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString domain;
  // SignBy is the users' domain by now, so this ties the user name to that domain as well; a
  // well-formed name from another domain is refused.
  if (NS_FAILED(names->Parse(userName)) || NS_FAILED(names->Validate()) || NS_FAILED(names->GetDomain(domain)) ||
      !domain.Equals(signBy))
    return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_USER_NAME);
  if (email.IsEmpty() || email.FindChar('@') < 0)
    return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);

  std::vector<unsigned char> der;
  // The request is capped by kRegistrarMaxRequest, and only going past that earns the too-large
  // key; a missing or unreadable element is a bad request.
  rv = ReadBinary(aPacket, "Request", kRegistrarMaxRequest, der);
  if (rv == NS_ERROR_FILE_TOO_BIG) return Refuse(aPacket, OV_ERROR_NETWORK_PACKET_TOO_LARGE, OV_REGISTRAR_TOO_LARGE);
  if (NS_FAILED(rv)) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> storage;
  rv = StorageOf(der, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  // Taken only when its signature verifies with its own key.
  if (NS_FAILED(request->InitFromStorage(storage))) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  CERTCertificateRequest* native = nullptr;
  rv = request->GetNative(&native);
  NS_ENSURE_SUCCESS(rv, rv);
  // The request's subject must match the user name just checked plus the organisation, so a
  // request made out to another name is refused. A name that CERT_AsciiToName cannot parse gives
  // null and is refused too.
  std::string subject = "CN=" + Str(userName) + ", O=" OV_REGISTRAR_SUBJECT_ORGANISATION;
  ovNamePtr expected(CERT_AsciiToName(subject.c_str()));
  if (!expected || CERT_CompareName(&native->subject, expected.get()) != SECEqual)
    return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_SUBJECT);

  // Both lookups succeed for signed-up accounts only, so an address that is merely invited passes
  // them. If its invitation reserved number 7, Reserve below returns 7 again and "ovelandi:7" is
  // passed on for the certificate.
  ovRegistrarAccount account;
  if (NS_SUCCEEDED(mAccounts.FindByName(Str(userName), account)))
    return Refuse(aPacket, NS_ERROR_ABORT, OV_REGISTRAR_NAME_TAKEN);
  if (NS_SUCCEEDED(mAccounts.FindByEmail(Str(email), account)))
    return Refuse(aPacket, NS_ERROR_ABORT, OV_REGISTRAR_EMAIL_TAKEN);
  // An invited address keeps the number its invitation reserved.
  PRInt64 number = 0;
  rv = mAccounts.Reserve(Str(email), &number);
  if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);

  nsCOMPtr<ovICertificate> authority;
  {
    ovMutexLock lock(mLock);
    // Copied out so that the certificate is issued without holding the lock.
    authority = mAuthority;
  }
  nsCOMPtr<ovICertificate> issued;
  rv = authority->Issue(request, nsCString(PeerNumberName(number).c_str()), email, 0, kRegistrarCertificateMonths, 0,
                        getter_AddRefs(issued));
  if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);
  CERTCertificate* issuedNative = nullptr;
  rv = issued->GetNative(&issuedNative);
  NS_ENSURE_SUCCESS(rv, rv);
  account.mNumber = number;
  account.mName = Str(userName);
  account.mEmail = Str(email);
  // The DER bytes are kept as issued, because AccountOf later compares a peer's certificate with
  // them byte by byte.
  account.mCertificate.assign(issuedNative->derCert.data, issuedNative->derCert.data + issuedNative->derCert.len);
  // The name was free when looked up above, but another thread may have taken it while the
  // certificate was being issued. SignUp checks again under the store's lock, and the loser gets
  // the same answer as if the first check had found the name.
  rv = mAccounts.SignUp(number, account.mName, account.mCertificate);
  if (rv == NS_ERROR_ABORT) return Refuse(aPacket, NS_ERROR_ABORT, OV_REGISTRAR_NAME_TAKEN);
  if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Signed up %s as %s", account.mName.c_str(), PeerNumberName(number).c_str());

  nsCOMPtr<ovIXmlPacket> credentials;
  nsCOMPtr<ovIPropertySetter> setter;
  rv = NewAnswer(OV_REGISTRATION_CLIENT_NAMESPACE, "Credentials", getter_AddRefs(credentials), getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsInt64(nsCString("AccountUniqueId"), number);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddPeer(credentials, account);
  NS_ENSURE_SUCCESS(rv, rv);
  // The account exists from here on, so a failed send is only logged and not reported as a
  // refusal. A CredentialsRequest can fetch the same data later.
  rv = SendAndClose(aSession, credentials);
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Credentials not sent, rv 0x%08x", unsigned(rv));
  return NS_OK;
}

nsresult ovRegistrarService::AccountOf(ovIPeerIdentification* aPeer, ovRegistrarAccount& aAccount) {
  nsCOMPtr<ovICertificate> certificate;
  // aPeer must be non-null, which Handle has made sure of. The certificate's common name finds the
  // account.
  nsresult rv = aPeer->GetCertificate(getter_AddRefs(certificate));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString commonName;
  rv = certificate->GetCommonName(commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = mAccounts.FindByName(Str(commonName), aAccount);
  NS_ENSURE_SUCCESS(rv, rv);
  // The name alone is not enough: a certificate with the same common name but other bytes is
  // turned away. The sizes are compared first because std::equal reads as many bytes from the
  // second buffer as the first one has.
  CERTCertificate* native = nullptr;
  rv = certificate->GetNative(&native);
  NS_ENSURE_SUCCESS(rv, rv);
  // Only the certificate this registrar issued to the account speaks for it.
  if (aAccount.mCertificate.size() != native->derCert.len ||
      !std::equal(aAccount.mCertificate.begin(), aAccount.mCertificate.end(), native->derCert.data))
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  return NS_OK;
}

nsresult ovRegistrarService::OnCredentialsRequest(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                  ovIPeerIdentification* aPeer) {
  nsCOMPtr<ovIXmlDocument> announce;
  nsCOMPtr<ovIXmlChildList> children;
  nsresult rv = aPacket->GetChildren(getter_AddRefs(children));
  if (NS_SUCCEEDED(rv) && children)
    children->GetFirst(nsCString(OV_REGISTRATION_ANNOUNCE_NAMESPACE), nsCString("Announce"), getter_AddRefs(announce));
  if (!announce) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  nsCString commonName;
  rv = ReadText(announce, "CommonName", commonName);
  if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  if (NS_FAILED(rv)) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  ovRegistrarAccount account;
  // The account is the one the Announce names; what proves the claim is the signature checked
  // below, not this lookup.
  if (NS_FAILED(mAccounts.FindByName(Str(commonName), account)))
    return Refuse(aPacket, NS_ERROR_NOT_AVAILABLE, OV_REGISTRAR_NO_ACCOUNT);

  // The signature must be the stored certificate's key's.
  nsCOMPtr<ovICertificate> stored = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The certificate is rebuilt from the account's stored bytes, so the key passed to Verify comes
  // from the registrar's own record and not from the packet.
  nsCOMPtr<nsIStorageStream> storage;
  rv = StorageOf(account.mCertificate, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = stored->InitFromStorage(storage);
  if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);
  nsCOMPtr<ovIPublicKey> key;
  rv = stored->GetPublicKey(getter_AddRefs(key));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIMutablePropertyBag> bag = do_QueryInterface(aPacket);
  PRBool valid = PR_FALSE;
  // A packet without a property bag, a failed Verify and a signature that does not match all get
  // the same answer. valid is tested apart from the status, because the verdict comes back through
  // it.
  if (!bag || NS_FAILED(signer->Verify(key, announce, bag, &valid)) || !valid)
    return Refuse(aPacket, OV_ERROR_SECURITY_NOTAUTHORIZED, OV_REGISTRAR_BAD_SIGNATURE);

  nsCOMPtr<ovIXmlPacket> credentials;
  nsCOMPtr<ovIPropertySetter> setter;
  rv = NewAnswer(OV_REGISTRATION_CLIENT_NAMESPACE, "Credentials", getter_AddRefs(credentials), getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsInt64(nsCString("AccountUniqueId"), account.mNumber);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddPeer(credentials, account);
  NS_ENSURE_SUCCESS(rv, rv);
  std::vector<std::string> buddies;
  // The answer also brings back the contact list: the account's own Peer comes first, then the
  // saved ones in the order they were first stored.
  rv = mAccounts.Buddies(account.mNumber, buddies);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const std::string& text : buddies) {
    nsCOMPtr<ovIXmlDocument> buddy = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    // A saved document that does not parse or cannot be completed is left out, so one bad entry
    // does not cost the user the whole answer.
    if (NS_FAILED(buddy->ParseString(nsCString(text.data(), text.size()))) || NS_FAILED(FillDeclared(buddy))) continue;
    rv = AddChild(credentials, buddy);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Credentials of %s with %u saved peers", account.mName.c_str(),
              unsigned(buddies.size()));
  rv = SendAndClose(aSession, credentials);
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Credentials not sent, rv 0x%08x", unsigned(rv));
  return NS_OK;
}

nsresult ovRegistrarService::OnAccountUpload(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  ovRegistrarAccount account;
  // The account comes from the peer's certificate and not from the packet, so a user can only
  // write to their own row.
  if (NS_FAILED(AccountOf(aPeer, account)))
    return Refuse(aPacket, OV_ERROR_SECURITY_NOTAUTHORIZED, OV_REGISTRAR_NOT_AUTHORIZED);
  std::vector<unsigned char> data;
  nsresult rv = ReadBinary(aPacket, "PrivateData", OV_XML_PACKET_MAX_BYTES, data);
  // An empty package is refused because empty stored data means "no backup" to the two restore
  // handlers.
  if (NS_FAILED(rv) || data.empty()) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  nsCString password;
  rv = ReadText(aPacket, "PasswordHash", password);
  if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  // A missing PasswordHash is accepted and stored as empty text; a new upload replaces package and
  // text together.
  if (NS_FAILED(rv) && rv != NS_ERROR_NOT_AVAILABLE) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  rv = mAccounts.StorePrivateData(account.mNumber, data, Str(password));
  if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Account of %s backed up", account.mName.c_str());
  return NS_OK;
}

nsresult ovRegistrarService::OnBuddyListUpdate(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  ovRegistrarAccount account;
  if (NS_FAILED(AccountOf(aPeer, account)))
    return Refuse(aPacket, OV_ERROR_SECURITY_NOTAUTHORIZED, OV_REGISTRAR_NOT_AUTHORIZED);
  nsCOMPtr<ovIXmlDocument> peer;
  nsCString ns, name, id;
  // Only the first child is read, and it must be a Peer of the resource namespace. Saving several
  // contacts therefore takes one packet for each.
  if (NS_FAILED(FirstChild(aPacket, getter_AddRefs(peer))) || NS_FAILED(peer->GetNamespace(ns)) ||
      NS_FAILED(peer->GetName(name)) || !ns.EqualsLiteral(OV_RESOURCE_NS) || !name.EqualsLiteral("Peer"))
    return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  nsresult rv = ReadText(peer, "Id", id);
  if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  // The id is half of the store's key, so it may not be empty; sending the same id again
  // overwrites that contact's document.
  if (NS_FAILED(rv) || id.IsEmpty()) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  rv = FillDeclared(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  std::string text;
  rv = SerializedForm(peer, OV_XML_PACKET_MAX_BYTES, &text);
  if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  if (NS_FAILED(rv)) return Refuse(aPacket, OV_ERROR_NETWORK_PACKET_TOO_LARGE, OV_REGISTRAR_TOO_LARGE);
  rv = mAccounts.StoreBuddy(account.mNumber, Str(id), text);
  if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);
  return NS_OK;
}

nsresult ovRegistrarService::OnRestoreRequest(ovIPacketSender* aSession, ovIXmlPacket* aPacket) {
  nsCString email;
  nsresult rv = ReadText(aPacket, "Email", email);
  if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  if (NS_FAILED(rv) || email.IsEmpty()) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  getter->Init(aPacket);
  // Stays -1 when the element is absent, which later leaves the link out of the mail. A Port that
  // is given must lie in 1 to 65535: 0 and 65536 are refused.
  PRInt32 port = -1;
  rv = getter->GetPropertyAsInt32(nsCString("Port"), &port);
  if (NS_FAILED(rv) && rv != NS_ERROR_NOT_AVAILABLE) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  if (NS_SUCCEEDED(rv) && (port <= 0 || port > 65535))
    return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  ovRegistrarAccount account;
  if (NS_FAILED(mAccounts.FindByEmail(Str(email), account)))
    return Refuse(aPacket, NS_ERROR_NOT_AVAILABLE, OV_REGISTRAR_NO_ACCOUNT);
  if (account.mPrivateData.empty()) return Refuse(aPacket, NS_ERROR_NOT_AVAILABLE, OV_REGISTRAR_NO_BACKUP);
  nsCOMPtr<ovISession> session = do_QueryInterface(aSession);
  nsCString code;
  rv = OV_GenerateRandomHexString(code, 16);
  NS_ENSURE_SUCCESS(rv, rv);

  std::shared_ptr<ovRegistrarMailer> mailer;
  nsCOMPtr<ovISession> replaced;
  {
    ovMutexLock lock(mLock);
    // One entry for each address: a second request reuses it, and its new code, session and
    // deadline replace the old ones. The reference is used only while the lock is held, since
    // Expire may erase the entry afterwards.
    Pending& pending = mPending[Str(email)];
    replaced = pending.mSession;
    pending.mCode = Str(code);
    pending.mSession = session;
    pending.mDeadline = std::chrono::steady_clock::now() + mRestoreTimeout;
    mailer = mMailer;
  }
  // Expire may be asleep for up to an hour; the wake-up makes it work out its next deadline with
  // this entry included.
  mWake.notify_all();
  // An earlier restore of the address ends: only the newest code counts.
  if (replaced && replaced != session) replaced->Close();
  // With Port 4000 the mail carries a link to port 4000 on the computer where it is opened, with
  // the code as its parameter; without Port it has only the code to type.
  std::string link = port > 0 ? "http://127.0.0.1:" + std::to_string(port) + "/accountrestore?code=" + Str(code)
                              : std::string();
  std::string body = "Someone asked to restore the Ovelandi account " + account.mName + " on another computer.\n\n";
  if (!link.empty()) body += "To go on, open this link on that computer:\n\n" + link + "\n\n";
  body += "Or type this control code there: " + Str(code) + "\n\nIf it was not you, ignore this mail.\n";
  // Send only queues the mail, so this handler does not wait for the SMTP server; the worker logs
  // a failed delivery. The code goes to the mailbox and not into the acknowledgement, so whoever
  // asks must be able to read that mail.
  if (mailer) mailer->Send(account.mEmail, "Restoring your Ovelandi account", body);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Restore of %s asked, confirmation mailed", account.mName.c_str());
  return NS_OK;
}

nsresult ovRegistrarService::OnControlCode(ovIPacketSender* aSession, ovIXmlPacket* aPacket) {
  nsCString email, code;
  nsresult rv = ReadText(aPacket, "Email", email);
  if (NS_SUCCEEDED(rv)) rv = ReadText(aPacket, "Code", code);
  if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  if (NS_FAILED(rv)) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  bool matched = false;
  {
    ovMutexLock lock(mLock);
    auto found = mPending.find(Str(email));
    // Matching and erasing happen under one lock, so a code works once even if two packets bring
    // it at the same moment. A code that does not match leaves the entry as it was, so a mistyped
    // one can be entered again. Erasing also keeps Expire from closing the session that waited.
    if (found != mPending.end() && SameBytes(found->second.mCode, Str(code))) {
      matched = true;
      mPending.erase(found);
    }
  }
  // An unknown address, an expired restore and a wrong code get the same answer, so the reply does
  // not tell which it was.
  if (!matched) return Refuse(aPacket, NS_ERROR_FAILURE, OV_REGISTRAR_BAD_CODE);
  ovRegistrarAccount account;
  // Looked up afresh, because the pending entry does not hold the package. What is sent is the
  // package stored now, which may be newer than the one seen when the restore was asked for.
  if (NS_FAILED(mAccounts.FindByEmail(Str(email), account)) || account.mPrivateData.empty())
    return Refuse(aPacket, NS_ERROR_NOT_AVAILABLE, OV_REGISTRAR_NO_BACKUP);
  nsCOMPtr<ovIXmlPacket> restore;
  nsCOMPtr<ovIPropertySetter> setter;
  rv = NewAnswer(OV_ACCOUNT_RESTORE_CLIENT_NAMESPACE, "AccountRestore", getter_AddRefs(restore),
                 getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> data;
  rv = StorageOf(account.mPrivateData, getter_AddRefs(data));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsBinary(nsCString("PrivateData"), data);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("PasswordHash"), nsCString(account.mPassword.c_str()));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aSession, NS_ERROR_INVALID_ARG);
  // No listener is passed, so unlike the answers that go through SendAndClose this one leaves the
  // session open.
  rv = aSession->SendPacket(restore, nullptr, 3);
  if (NS_FAILED(rv)) OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Account restore not sent, rv 0x%08x", unsigned(rv));
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Account of %s restored", account.mName.c_str());
  return NS_OK;
}

nsresult ovRegistrarService::OnInvite(ovIPacketSender* aSession, ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  ovRegistrarAccount inviter;
  if (NS_FAILED(AccountOf(aPeer, inviter)))
    return Refuse(aPacket, OV_ERROR_SECURITY_NOTAUTHORIZED, OV_REGISTRAR_NOT_AUTHORIZED);
  nsCString email, plain, html;
  nsresult rv = ReadText(aPacket, "Email", email);
  if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  if (NS_FAILED(rv) || email.IsEmpty() || email.FindChar('@') < 0)
    return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  for (auto [element, text] : {std::pair{"MessagePlain", &plain}, std::pair{"MessageHtml", &html}}) {
    rv = ReadText(aPacket, element, *text, true);
    if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  }
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  getter->Init(aPacket);
  PRUint32 suppress = 0;
  // suppress starts at 0, so without the element the mail is not held back.
  getter->GetPropertyAsUint32(nsCString("SuppressEmailSend"), &suppress);

  ovRegistrarAccount invited;
  // Fails for an unknown address and for one only invited. Reserve serves both: the first gets a
  // new number, the second its old one, so inviting an address twice gives the same peer number
  // both times.
  if (NS_FAILED(mAccounts.FindByEmail(Str(email), invited))) {
    PRInt64 number = 0;
    rv = mAccounts.Reserve(Str(email), &number);
    if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);
    // FindByEmail may have filled this from an invited row before failing, so it starts over with
    // only number and address set; the empty name then selects the unregistered form in
    // PeerDocument.
    invited = ovRegistrarAccount();
    invited.mNumber = number;
    invited.mEmail = Str(email);
  }
  nsCOMPtr<ovIXmlPacket> answer;
  rv = NewPacket(OV_INVITE_CLIENT_NAMESPACE, "PeerResource", getter_AddRefs(answer));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddPeer(answer, invited);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aSession, NS_ERROR_INVALID_ARG);
  // The inviter gets the Peer before any mail is queued, so an answer that cannot be sent ends the
  // request without writing to the invited address.
  rv = aSession->SendPacket(answer, nullptr, 3);
  if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);
  std::shared_ptr<ovRegistrarMailer> mailer;
  {
    ovMutexLock lock(mLock);
    mailer = mMailer;
  }
  // Somebody who already has an account gets no mail; the inviter just receives their Peer.
  if (!suppress && invited.mName.empty() && mailer) {
    std::string body = plain.IsEmpty() ? inviter.mName + " invites you to share with Ovelandi.\n" : Str(plain);
    mailer->Send(invited.mEmail, inviter.mName + " invites you to Ovelandi", body);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "%s invited %s as %s", inviter.mName.c_str(), invited.mEmail.c_str(),
              PeerNumberName(invited.mNumber).c_str());
  return NS_OK;
}

nsresult ovRegistrarService::OnQueryContact(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                            ovIPeerIdentification* aPeer) {
  ovRegistrarAccount asking;
  if (NS_FAILED(AccountOf(aPeer, asking)))
    return Refuse(aPacket, OV_ERROR_SECURITY_NOTAUTHORIZED, OV_REGISTRAR_NOT_AUTHORIZED);
  nsCString queryId, field, value;
  nsresult rv = ReadText(aPacket, "QueryId", queryId);
  if (NS_SUCCEEDED(rv)) rv = ReadText(aPacket, "Field", field);
  if (NS_SUCCEEDED(rv)) rv = ReadText(aPacket, "Value", value);
  if (rv == NS_ERROR_ILLEGAL_VALUE) return Refuse(aPacket, rv, OV_REGISTRAR_BAD_TEXT);
  if (NS_FAILED(rv) || queryId.IsEmpty()) return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_REQUEST);
  ovRegistrarAccount found;
  // Both fields search the user name, because PeerDocument writes it to Name and CommonName of a
  // signed-up account.
  if (field.EqualsLiteral("Name") || field.EqualsLiteral("CommonName"))
    rv = mAccounts.FindByName(Str(value), found);
  else if (field.EqualsLiteral("Email"))
    rv = mAccounts.FindByEmail(Str(value), found);
  else
    return Refuse(aPacket, NS_ERROR_INVALID_ARG, OV_REGISTRAR_BAD_FIELD);
  // A search without a hit returns the status alone, with no key and no QueryResult. Addresses
  // that are only invited end here too, since FindByEmail succeeds only for signed-up accounts.
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovIXmlPacket> answer;
  nsCOMPtr<ovIPropertySetter> setter;
  rv = NewAnswer(OV_ADD_CONTACT_CLIENT_NAMESPACE, "QueryResult", getter_AddRefs(answer), getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(nsCString("QueryId"), queryId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = AddPeer(answer, found);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aSession, NS_ERROR_INVALID_ARG);
  rv = aSession->SendPacket(answer, nullptr, 3);
  if (NS_FAILED(rv)) return Refuse(aPacket, rv, OV_REGISTRAR_INTERNAL);
  return NS_OK;
}

void ovRegistrarService::Expire() {
  ovMutexLock lock(mLock);
  while (!mStopping) {
    auto now = std::chrono::steady_clock::now();
    // Upper bound for the sleep, reached when nothing is due sooner. With deadlines 5 and 20
    // seconds away, next becomes the one in 5 seconds.
    auto next = now + std::chrono::hours(1);
    std::vector<nsCOMPtr<ovISession>> expired;
    for (auto at = mPending.begin(); at != mPending.end();) {
      if (at->second.mDeadline <= now) {
        if (at->second.mSession) expired.push_back(at->second.mSession);
        at = mPending.erase(at);
      } else {
        next = std::min(next, at->second.mDeadline);
        ++at;
      }
    }
    if (!expired.empty()) {
      // Close runs without the lock, so work it sets off that needs mLock does not wait for this
      // thread. The entries are already erased, so a code that arrives meanwhile finds nothing to
      // match.
      lock.Unlock();
      for (ovISession* session : expired) {
        OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Restore confirmation timed out, closing its session");
        session->Close();
      }
      expired.clear();
      lock.Lock();
      // The map and the stop flag may have changed while unlocked, so both are looked at again
      // before sleeping.
      continue;
    }
    // A wake-up without cause does no harm: the loop scans again and computes the time anew.
    mWake.wait_until(mLock, next);
  }
}
