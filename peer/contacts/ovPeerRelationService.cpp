/*
 * Runs the exchange in which two contacts issue certificates to each other, with the state kept as
 * "RelationStatus" in the contact's metadata. RequestRelation starts it; packets come in at
 * OnPacketReceived, which picks a handler by name. A Request leads to AcceptRelation, at once for
 * a contact already invited or established and otherwise when a caller accepts it. The Accept that
 * goes back is checked by HandleAccept before its certificate is imported. Init must come before
 * Start and before packets are sent, since it sets the context and the Peer adapter, which mLock
 * guards.
 */
#include "peer/contacts/ovPeerRelationService.h"

#include <cert.h>
#include <secitem.h>

#include "core/src/ovStreamUtils.h"
#include "network/session/src/ovPacketDispatcherLookup.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsIObserverService.h"
#include "nsIOutputStream.h"
#include "nsIStorageStream.h"
#include "nsMemory.h"
#include "nsServiceManagerUtils.h"
#include "ovIBase64Utils.h"
#include "ovIBinaryStorage.h"
#include "ovICertificate.h"
#include "ovICertificateRequest.h"
#include "ovICertificationUtil.h"
#include "ovIDatabaseDataSource.h"
#include "ovIDatabaseService.h"
#include "ovIPeerIdentification.h"
#include "ovIPresenceService.h"
#include "ovIPrivateKey.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIPublicKey.h"
#include "ovIResource.h"
#include "ovIResourceDesc.h"
#include "ovIResourceDescManager.h"
#include "ovIResourceFactory.h"
#include "ovISession.h"
#include "ovISessionService.h"
#include "ovIUserCredentials.h"
#include "ovIUserNameUtil.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "add_contact"

namespace {

// Ends the subject of the requests that MakeRequest builds; the leading comma joins it to the
// "CN=" part.
const char kRelationOrganisation[] = ", O=My Ovelandi Relatives";
// The NSS trust string for certificates that HandleAccept imports. The commas part the SSL, e-mail
// and object signing settings, and only the first is filled.
const char kImportedTrust[] = "Pu,,";
// What a relation packet's binary value may hold (certificates and
// requests are far smaller).
const size_t kMaxBinary = 65536;
// Handed to Issue by IssueCertificate. Once a certificate no longer verifies,
// FindRelationCertificate can ask the contact for a new one.
const PRInt32 kRelationMonths = 12;

// Makes missing metadata an error, so GetMeta, SetMeta and SetSubscribed can use the pointer
// without a test of their own.
nsresult Metadata(ovIResource* aPeer, nsCOMPtr<ovIResource>& aMetadata) {
  nsresult rv = aPeer->GetMetadata(getter_AddRefs(aMetadata));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(aMetadata, NS_ERROR_UNEXPECTED);
  return NS_OK;
}

nsresult GetMeta(ovIResource* aPeer, const char* aName, nsACString& aValue) {
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = Metadata(aPeer, metadata);
  NS_ENSURE_SUCCESS(rv, rv);
  return metadata->GetProperty(nsDependentCString(aName), aValue);
}

nsresult SetMeta(ovIResource* aPeer, const char* aName, const nsACString& aValue) {
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = Metadata(aPeer, metadata);
  NS_ENSURE_SUCCESS(rv, rv);
  return metadata->SetProperty(nsDependentCString(aName), aValue);
}

nsresult SetSubscribed(ovIResource* aPeer) {
  nsCOMPtr<ovIResource> metadata;
  nsresult rv = Metadata(aPeer, metadata);
  NS_ENSURE_SUCCESS(rv, rv);
  return metadata->SetBoolProperty(NS_LITERAL_CSTRING("Subscribed"), PR_TRUE);
}

// Drops the error code: a caller cannot tell a property that failed to read from one that is
// empty.
nsCString Property(ovIResource* aResource, const char* aName) {
  nsCString value;
  aResource->GetProperty(nsDependentCString(aName), value);
  return value;
}

// Reads the storage from its start into a string, with kMaxBinary as the reader's limit.
// HandleRequest uses it on what a contact sent, ImportPeer on the sender's certificate.
nsresult StorageBytes(nsIStorageStream* aStorage, std::string& aBytes) {
  NS_ENSURE_ARG(aStorage);
  nsCOMPtr<nsIInputStream> in;
  nsresult rv = aStorage->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  return OV_ReadStreamToEnd(in, kMaxBinary, aBytes);
}

// Copies the bytes into a new storage that the caller owns. A write that takes fewer bytes than
// given is a failure, so half a certificate is not passed on. An empty string skips Write; 0
// written then equals size 0, and the result is an empty storage.
nsresult NewBinary(const std::string& aBytes, ovIBinaryStorage** aResult) {
  nsresult rv;
  nsCOMPtr<ovIBinaryStorage> storage = do_CreateInstance(OV_BINARYSTORAGE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIOutputStream> out;
  rv = storage->GetOutputStream(0, getter_AddRefs(out));
  NS_ENSURE_SUCCESS(rv, rv);
  PRUint32 written = 0;
  if (!aBytes.empty()) rv = out->Write(aBytes.data(), PRUint32(aBytes.size()), &written);
  // Closed before the code of the write is looked at, so the failure path closes the stream too.
  out->Close();
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(written == aBytes.size(), NS_ERROR_FAILURE);
  *aResult = storage.forget().take();
  return NS_OK;
}

// Metadata values are text, so a binary certificate request is kept in this form: HandleRequest
// encodes it, and IssueCertificate gets it back through Base64Decode.
nsresult Base64Encode(const std::string& aBytes, nsACString& aText) {
  nsresult rv;
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  return base64->Encode(reinterpret_cast<const PRUint8*>(aBytes.data()), PRUint32(aBytes.size()), PR_FALSE, aText);
}

nsresult Base64Decode(const nsACString& aText, std::string& aBytes) {
  nsresult rv;
  nsCOMPtr<ovIBase64Utils> base64 = do_GetService(OV_BASE64UTILS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString bytes;
  rv = base64->DecodeToString(aText, PR_FALSE, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  // The explicit length matters, since a decoded request is binary and can contain zero bytes.
  aBytes.assign(bytes.get(), bytes.Length());
  return NS_OK;
}

// Loads the user's own certificate by the nickname in the credentials. MakeRequest takes its key
// pair, HandleAccept compares its public key, and VerifyRelationCertificate uses it as the issuer.
nsresult UserCertificate(ovICertificate** aResult) {
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString nickname;
  rv = credentials->GetNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> own = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = own->InitFromNickname(nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = own.forget().take();
  return NS_OK;
}

// Compares public keys and not certificates, so two certificates with different subjects and
// issuers match when they were made for one key. This is what ties a relation certificate to the
// certificate its holder uses in a session.
nsresult SameKey(ovICertificate* aFirst, ovIPublicKey* aKey, PRBool* aResult) {
  nsCOMPtr<ovIPublicKey> key;
  nsresult rv = aFirst->GetPublicKey(getter_AddRefs(key));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(key, NS_ERROR_UNEXPECTED);
  return key->Equals(aKey, aResult);
}

nsresult SameKey(ovICertificate* aFirst, ovICertificate* aSecond, PRBool* aResult) {
  nsCOMPtr<ovIPublicKey> key;
  nsresult rv = aSecond->GetPublicKey(getter_AddRefs(key));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(key, NS_ERROR_UNEXPECTED);
  return SameKey(aFirst, key, aResult);
}

// aCertificate names aIssuer's subject as its issuer and carries aIssuer's
// signature. Looking the issuer up by name alone could find another
// certificate of the same subject.
nsresult IssuedBy(ovICertificate* aCertificate, ovICertificate* aIssuer, bool* aResult) {
  *aResult = false;
  CERTCertificate* certificate = nullptr;
  CERTCertificate* issuer = nullptr;
  nsresult rv = aCertificate->GetNative(&certificate);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aIssuer->GetNative(&issuer);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(certificate && issuer, NS_ERROR_NOT_INITIALIZED);
  // The encoded names are compared byte for byte. A mismatch is an answer and not an error: the
  // caller gets NS_OK with *aResult false.
  if (SECITEM_CompareItem(&certificate->derIssuer, &issuer->derSubject) != SECEqual) return NS_OK;
  // Checks the signature with the key of this very issuer certificate. The time passed in makes an
  // issuer outside its validity period fail as well.
  if (CERT_VerifySignedData(&certificate->signatureWrap, issuer, PR_Now(), nullptr) != SECSuccess) {
    // A signature that does not fit is an expected outcome, so the NSS error of this thread is
    // cleared and cannot be taken for the error of a later call.
    PORT_SetError(0);
    return NS_OK;
  }
  *aResult = true;
  return NS_OK;
}

// A failed lookup and a missing certificate both become OV_ERROR_SECURITY_NOTAUTHORIZED. The
// handlers compare what a packet claims with this certificate, so without it they cannot go on.
nsresult SenderCertificate(ovIPeerIdentification* aPeer, ovICertificate** aResult) {
  nsresult rv = aPeer->GetCertificate(aResult);
  if (NS_FAILED(rv) || !*aResult) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Relation packet from a peer without a certificate");
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  return NS_OK;
}

nsresult PacketGetter(ovIXmlPacket* aPacket, ovIPropertyGetter** aResult) {
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = getter.forget().take();
  return NS_OK;
}

nsresult Presence(ovIPresenceService** aResult) {
  nsresult rv;
  nsCOMPtr<ovIPresenceService> presence = do_GetService(OV_PRESENCESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = presence.forget().take();
  return NS_OK;
}

// The relation name of holder aHolderName (a user name) with the issuer
// identity aIssuer: holder "@" issuer's user "." issuer's domain.
nsresult RelationName(const nsACString& aHolderName, const nsACString& aIssuer, bool aShorten, nsACString& aResult) {
  nsresult rv;
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->Parse(aIssuer);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->ComposeName(aHolderName, aShorten ? PR_TRUE : PR_FALSE, aResult);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The nickname of the certificate that contact aCommonName issued to us.
nsresult RelationCertificateNickname(const nsACString& aCommonName, nsACString& aResult) {
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString me;
  rv = credentials->GetUserName(me);
  NS_ENSURE_SUCCESS(rv, rv);
  // Unshortened. HandleAccept imports under this name, and FindRelationCertificate, HandleRequest
  // and BreakRelation look up or delete by it, so another form here would no longer find the
  // certificates already stored.
  return RelationName(me, aCommonName, false, aResult);
}

}  // namespace

NS_IMPL_ISUPPORTS(ovPeerRelationService, ovIPeerRelationService, ovINetworkService, ovIPacketReceiveListener)

// --- the service's life ---

NS_IMETHODIMP ovPeerRelationService::Init(ovINetworkContext* aContext) {
  NS_ENSURE_TRUE_LOGGED(aContext, "networkContext", NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The adapter was fetched before the lock, so no service is created under it, and a failed
  // lookup leaves the members as they were.
  ovMutexLock lock(mLock);
  mContext = aContext;
  mNamespace.AssignLiteral(OV_RELATION_SERVICE_NAMESPACE);
  mPeers = peers;
  return NS_OK;
}

NS_IMETHODIMP ovPeerRelationService::Shutdown() { return NS_OK; }

NS_IMETHODIMP ovPeerRelationService::Start() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mContext;
    ns = mNamespace;
  }
  // This object is passed twice, as the service and as the listener for the packets of its
  // namespace. The copies above let the registration run with mLock free.
  return OV_RegisterServiceNamespace(context, ns, this, this);
}

NS_IMETHODIMP ovPeerRelationService::Stop() {
  nsCOMPtr<ovINetworkContext> context;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    context = mContext;
    ns = mNamespace;
  }
  return OV_UnregisterServiceNamespace(context, ns);
}

NS_IMETHODIMP ovPeerRelationService::GetNamespace(nsACString& aResult) {
  ovMutexLock lock(mLock);
  aResult = mNamespace;
  return NS_OK;
}

NS_IMETHODIMP ovPeerRelationService::GetNetworkContext(ovINetworkContext** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  ovMutexLock lock(mLock);
  return mContext.CopyTo(aResult);
}

// Hands out an owned reference that stays good after mLock is released. Before Init there is no
// adapter, and the call fails with NS_ERROR_NOT_INITIALIZED.
nsresult ovPeerRelationService::Peers(nsCOMPtr<ovIPeerAdapter>& aPeers) {
  {
    ovMutexLock lock(mLock);
    aPeers = mPeers;
  }
  NS_ENSURE_TRUE(aPeers, NS_ERROR_NOT_INITIALIZED);
  return NS_OK;
}

// --- packets ---

nsresult ovPeerRelationService::NewPacket(const char* aName, bool aWithMyPeer, ovIXmlPacket** aResult) {
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(NS_LITERAL_CSTRING(OV_RELATION_SERVICE_NAMESPACE), nsDependentCString(aName));
  NS_ENSURE_SUCCESS(rv, rv);
  // Our own Peer travels as an XML child of the packet, from which ImportPeer at the receiver
  // makes the contact. As long as GetMyPeer finds nothing stored, such a packet cannot be built,
  // and the caller gets that error.
  if (aWithMyPeer) {
    nsCOMPtr<ovIPeerAdapter> peers;
    rv = Peers(peers);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResource> me;
    rv = peers->GetMyPeer(getter_AddRefs(me));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(me, NS_ERROR_NOT_AVAILABLE);
    nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> xml;
    rv = factory->ToXml(me, getter_AddRefs(xml));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlChildList> children;
    rv = packet->GetChildren(getter_AddRefs(children));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE(children, NS_ERROR_UNEXPECTED);
    rv = children->Add(xml);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  *aResult = packet.forget().take();
  return NS_OK;
}

// Looks up the contact's session by common name and gives it the packet. No listener is passed, so
// NS_OK says only that the session took the packet; what becomes of it later is not reported here.
nsresult ovPeerRelationService::SendPacket(const nsACString& aCommonName, ovIXmlPacket* aPacket) {
  nsCOMPtr<ovINetworkContext> context;
  {
    ovMutexLock lock(mLock);
    context = mContext;
  }
  NS_ENSURE_TRUE(context, NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovISessionService> sessions = do_GetInterface(context, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISession> session;
  rv = sessions->GetSession(aCommonName, getter_AddRefs(session));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(session, NS_ERROR_FAILURE);
  // Acknowledged, and kept for the contact while it is offline.
  rv = session->SendPacket(aPacket, nullptr, OV_PACKET_OFFLINE_ALLOWED);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// The form for a contact known by e-mail only: the message and our Peer, but no certificate
// request. HandleInviting at the receiver sets "inviting" for this reason, and AcceptRelation
// issues no certificate for that status.
nsresult ovPeerRelationService::SendInviting(ovIResource* aPeer, const nsACString& aMessage) {
  const nsCString commonName = Property(aPeer, "CommonName");
  nsCOMPtr<ovIXmlPacket> packet;
  nsresult rv = NewPacket("Inviting", true, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(NS_LITERAL_CSTRING("Message"), aMessage);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Sending request for relation with peer %s", commonName.get());
  return SendPacket(commonName, packet);
}

// The request is for the key of our own certificate and not for a fresh one, because HandleRequest
// at the contact refuses a key that differs from the one in the sender's session certificate.
nsresult ovPeerRelationService::MakeRequest(const nsACString& aCommonName, nsIStorageStream** aResult) {
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString me;
  rv = credentials->GetUserName(me);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> own;
  rv = UserCertificate(getter_AddRefs(own));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPublicKey> publicKey;
  rv = own->GetPublicKey(getter_AddRefs(publicKey));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPrivateKey> privateKey;
  rv = own->GetPrivateKey(getter_AddRefs(privateKey));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString name;
  // We are the holder and the contact is the issuer. The name is shortened, as in HandleAccept and
  // VerifyRelationCertificate, which build it again and compare it with the certificate's common
  // name.
  rv = RelationName(me, aCommonName, true, name);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString subject("CN=");
  subject.Append(name);
  subject.Append(kRelationOrganisation);
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = request->Create(subject, publicKey, privateKey);
  NS_ENSURE_SUCCESS(rv, rv);
  return request->ToStorage(aResult);
}

// The certificate request travels as the binary property "Request", the one HandleRequest reads.
// The message may be empty, as it is when the service asks by itself.
nsresult ovPeerRelationService::SendRequest(ovIResource* aPeer, const nsACString& aMessage) {
  const nsCString commonName = Property(aPeer, "CommonName");
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Generating request for relation with peer %s", commonName.get());
  nsCOMPtr<nsIStorageStream> request;
  nsresult rv = MakeRequest(commonName, getter_AddRefs(request));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet;
  rv = NewPacket("Request", true, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsBinary(NS_LITERAL_CSTRING("Request"), request);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsString(NS_LITERAL_CSTRING("Message"), aMessage);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Requesting relation with peer %s", commonName.get());
  return SendPacket(commonName, packet);
}

// The topic is a fixed start with aKind added: "invite" gives "ovelandi-peer-relation-invite".
// Observers get the Peer as the subject and no data, so a message has to be in the metadata before
// they are called. With aKeep false an earlier "RequestMessage" stays in place.
nsresult ovPeerRelationService::NotifyRelationEvent(ovIResource* aPeer, const char* aKind,
                                                    const nsACString& aMessage, bool aKeep) {
  nsresult rv;
  if (aKeep) {
    rv = SetMeta(aPeer, "RequestMessage", aMessage);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString topic("ovelandi-peer-relation-");
  topic.Append(aKind);
  return observers->NotifyObservers(aPeer, topic.get(), nullptr);
}

// --- the operations ---

NS_IMETHODIMP ovPeerRelationService::PrearrangeRelation(ovIResource* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peer", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPeerAdapter> peers;
  nsresult rv = Peers(peers);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool emailOnly = PR_FALSE;
  rv = peers->IsEmailOnly(aPeer, &emailOnly);
  NS_ENSURE_SUCCESS(rv, rv);
  // Settles what HandleRequest does when this contact asks, since both values make it accept at
  // once. After "invited" our own request always follows; after "established" it follows only if
  // we hold no certificate from the contact.
  const char* status = emailOnly ? "invited" : "established";
  rv = SetMeta(aPeer, "RelationStatus", nsDependentCString(status));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Relation prearrenged for peer %s(%s), relation status is \"%s\"",
              Property(aPeer, "CommonName").get(), Property(aPeer, "Name").get(), status);
  return NS_OK;
}

// Sends Inviting to a contact whose name is its e-mail address, and Request to others. The stored
// "RelationStatus" is neither read nor changed, so the same contact can be asked again.
NS_IMETHODIMP ovPeerRelationService::RequestRelation(ovIResource* aPeer, const nsACString& aMessage) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peer", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIPeerAdapter> peers;
  nsresult rv = Peers(peers);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool emailOnly = PR_FALSE;
  rv = peers->IsEmailOnly(aPeer, &emailOnly);
  NS_ENSURE_SUCCESS(rv, rv);
  return emailOnly ? SendInviting(aPeer, aMessage) : SendRequest(aPeer, aMessage);
}

// Signs the request that HandleRequest left as "RelationRequest", undoing the way it was stored:
// text to bytes, bytes to storage, storage to request. An empty value means there is nothing to
// sign and gives NS_ERROR_NOT_AVAILABLE.
nsresult ovPeerRelationService::IssueCertificate(ovIResource* aPeer, ovICertificate** aResult) {
  nsCOMPtr<ovIPeerAdapter> peers;
  nsresult rv = Peers(peers);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> me;
  rv = peers->GetMyPeer(getter_AddRefs(me));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(me, NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovICertificate> own;
  rv = peers->GetPeerCertificate(me, getter_AddRefs(own));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString stored;
  rv = GetMeta(aPeer, "RelationRequest", stored);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!stored.IsEmpty(), "RelationRequest", NS_ERROR_NOT_AVAILABLE);
  std::string bytes;
  rv = Base64Decode(stored, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryStorage> storage;
  rv = NewBinary(bytes, getter_AddRefs(storage));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = request->InitFromStorage(storage);
  NS_ENSURE_SUCCESS(rv, rv);
  return own->Issue(request, EmptyCString(), EmptyCString(), 0, kRelationMonths, 0, aResult);
}

// The status picks one of two ways. For "inviting" the contact sent no certificate request, so
// PrearrangeRelation only sets a status. Any other status needs a stored request, from which a
// certificate is issued and sent. Both ways then mark the contact as subscribed and send it our
// presence.
NS_IMETHODIMP ovPeerRelationService::AcceptRelation(ovIResource* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peer", NS_ERROR_INVALID_ARG);
  const nsCString commonName = Property(aPeer, "CommonName");
  nsCString status;
  nsresult rv = GetMeta(aPeer, "RelationStatus", status);
  NS_ENSURE_SUCCESS(rv, rv);
  if (status.EqualsLiteral("inviting")) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Relation with peer %s will only be prearranged - it is email user",
                commonName.get());
    rv = PrearrangeRelation(aPeer);
    NS_ENSURE_SUCCESS(rv, rv);
  } else {
    nsCOMPtr<ovICertificate> issued;
    rv = IssueCertificate(aPeer, getter_AddRefs(issued));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIStorageStream> stored;
    rv = issued->ToStorage(getter_AddRefs(stored));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlPacket> packet;
    rv = NewPacket("Accept", true, getter_AddRefs(packet));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->Init(packet);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = setter->SetPropertyAsBinary(NS_LITERAL_CSTRING("Certificate"), stored);
    NS_ENSURE_SUCCESS(rv, rv);
    // The certificate is issued and the packet complete by now, so a failure in either has left
    // the status unchanged. The status is written before the packet is handed to the session.
    rv = SetMeta(aPeer, "RelationStatus", NS_LITERAL_CSTRING("established"));
    NS_ENSURE_SUCCESS(rv, rv);
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Accepting relation with peer %s, cert request signed", commonName.get());
    rv = SendPacket(commonName, packet);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  rv = SetSubscribed(aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s marked as subscribed to our presence", commonName.get());
  nsCOMPtr<ovIPresenceService> presence;
  // The relation is already accepted at this point, so presence that cannot be sent is logged and
  // does not fail the call.
  if (NS_FAILED(Presence(getter_AddRefs(presence))) || NS_FAILED(presence->SendMyPresence(aPeer, PR_FALSE)))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot notify that peer about my presence");
  return NS_OK;
}

// Without aDeny nothing is stored, and the contact may ask again. With it the status becomes
// "denied", on which HandleInviting, HandleRequest and HandleAccept stop. The contact is sent
// nothing in either case.
NS_IMETHODIMP ovPeerRelationService::DeclineRelation(ovIResource* aPeer, PRBool aDeny) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peer", NS_ERROR_INVALID_ARG);
  const nsCString commonName = Property(aPeer, "CommonName");
  if (!aDeny) return NS_OK;
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Declining relation with peer %s, relation status set to \"denied\"",
              commonName.get());
  nsresult rv = SetMeta(aPeer, "RelationStatus", NS_LITERAL_CSTRING("denied"));
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// "denied" is set first, so Inviting, Request and Accept packets from the contact are refused from
// then on, even if a later step fails. ovPeerAdapter::Unpersist calls this before a Peer is
// removed, and an error returned here stops the removal.
NS_IMETHODIMP ovPeerRelationService::BreakRelation(ovIResource* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peer", NS_ERROR_INVALID_ARG);
  nsresult rv = SetMeta(aPeer, "RelationStatus", NS_LITERAL_CSTRING("denied"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString nickname;
  // The certificate that the contact issued to us goes as well. This step is optional: without a
  // nickname or the utility it is skipped, and the result of the deletion is not looked at.
  if (NS_SUCCEEDED(RelationCertificateNickname(Property(aPeer, "CommonName"), nickname))) {
    nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
    if (util) util->DeleteCertificate(nickname);
  }
  nsCOMPtr<ovIPresenceService> presence;
  rv = Presence(getter_AddRefs(presence));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = presence->ResetPeerPresence(aPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  // Resetting the presence kept on our side must succeed, but a contact that cannot be told does
  // not hold up the break.
  if (NS_FAILED(presence->SendPresenceStatus(aPeer, NS_LITERAL_CSTRING("Offline"))))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot notify that peer about my offline presence");
  return NS_OK;
}

// --- relation certificates ---

NS_IMETHODIMP ovPeerRelationService::RequestRelationCertificate(ovINetworkService* aService, ovIXmlPacket** aResult) {
  NS_ENSURE_TRUE_LOGGED(aService, "service", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  nsCString ns;
  nsresult rv = aService->GetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacket> packet;
  // Only builds the packet; sending it is left to the caller. Our Peer is left out, because
  // HandleRequestRC knows the asker from its session.
  rv = NewPacket("RequestRC", false, getter_AddRefs(packet));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(packet);
  NS_ENSURE_SUCCESS(rv, rv);
  // HandleRequestRC addresses its answer to this namespace, so the certificate comes back to the
  // service that needs it and not to this one.
  rv = setter->SetPropertyAsString(NS_LITERAL_CSTRING("NamespaceURI"), ns);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = packet.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovPeerRelationService::GetRelationCertificate(ovIResource* aPeer, ovICertificate** aResult) {
  NS_ENSURE_TRUE_LOGGED(aPeer, "peerResource", NS_ERROR_INVALID_ARG);
  NS_ENSURE_ARG_POINTER(aResult);
  return FindRelationCertificate(Property(aPeer, "CommonName"), aPeer, aResult);
}

// Loads the certificate that aCommonName issued to us, by its nickname, and verifies it. aPeer
// decides what happens to one that does not verify: with a Peer it is deleted and requested anew,
// with null it is only logged.
nsresult ovPeerRelationService::FindRelationCertificate(const nsACString& aCommonName, ovIResource* aPeer,
                                                        ovICertificate** aResult) {
  nsCString nickname;
  nsresult rv = RelationCertificateNickname(aCommonName, nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = certificate->InitFromNickname(nickname);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Relation certificate %s was not found", nickname.get());
    return rv;
  }
  PRBool valid = PR_FALSE;
  rv = certificate->Verify(3, &valid);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!valid) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Relation certificate %s has expired or is invalid", nickname.get());
    if (aPeer) {
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Rerequesting relation certificate %s", nickname.get());
      nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID);
      // Deleted before asking again: as long as a certificate is stored under this nickname,
      // HandleRequest finds it and sends no request of its own.
      if (util) util->DeleteCertificate(nickname);
      rv = RequestRelation(aPeer, EmptyCString());
      NS_ENSURE_SUCCESS(rv, rv);
    }
  }
  *aResult = certificate.forget().take();
  return NS_OK;
}

// Judges a certificate that another user shows as issued by us. A check that does not hold ends
// with NS_OK and *aResult false, while an error code means that a check could not be carried out.
// Callers need both. *aResult turns true only on the last step, after all the checks before it
// have passed.
NS_IMETHODIMP ovPeerRelationService::VerifyRelationCertificate(ovICertificate* aSender, ovICertificate* aRelation,
                                                               PRBool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aSender, "peerCert", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aRelation, "relationCert", NS_ERROR_INVALID_POINTER);
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_POINTER);
  *aResult = PR_FALSE;
  nsresult rv;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The subject: the shower's user name with our identity.
  nsCString senderName, holder, me, expected, shown;
  rv = aSender->GetCommonName(senderName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserNameUtil> names = do_CreateInstance(OV_USERNAMEUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->Parse(senderName);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = names->GetName(holder);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = credentials->GetUserId(me);
  NS_ENSURE_SUCCESS(rv, rv);
  // The mirror of MakeRequest: there the asker is the holder and the contact the issuer. Here the
  // sender's user name and our id must give the subject that the sender asked for, shortened in
  // the same way.
  rv = RelationName(holder, me, true, expected);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aRelation->GetCommonName(shown);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!shown.Equals(expected)) return NS_OK;
  // The issuer: a user of our authority, a certificate that verifies, for
  // the shower's key, signed by us.
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool user = PR_FALSE;
  // This check concerns the sender's own certificate; the ones after it concern the relation
  // certificate.
  rv = util->IsIssuedByDomain(aSender, credentials, &user);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!user) return NS_OK;
  PRBool valid = PR_FALSE;
  rv = aRelation->Verify(0, &valid);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!valid) return NS_OK;
  PRBool sameKey = PR_FALSE;
  // A relation certificate made for somebody else's key does not count, even if its name fits.
  rv = SameKey(aRelation, aSender, &sameKey);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!sameKey) return NS_OK;
  nsCOMPtr<ovICertificate> own;
  rv = UserCertificate(getter_AddRefs(own));
  NS_ENSURE_SUCCESS(rv, rv);
  bool ours = false;
  rv = IssuedBy(aRelation, own, &ours);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = ours ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

// --- receiving ---

NS_IMETHODIMP ovPeerRelationService::OnPacketReceived(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                      ovIPeerIdentification* aPeer) {
  // The handlers take the sender from this identity and not from the packet's text, so a packet
  // without one is refused before its name is read.
  NS_ENSURE_TRUE_LOGGED(aPeer, "peerIdentification", OV_ERROR_SECURITY_NOTAUTHORIZED);
  NS_ENSURE_ARG(aPacket);
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (name.EqualsLiteral("Inviting")) return HandleInviting(aPacket, aPeer);
  if (name.EqualsLiteral("Request")) return HandleRequest(aPacket, aPeer);
  if (name.EqualsLiteral("Accept")) return HandleAccept(aPacket, aPeer);
  if (name.EqualsLiteral("Decline")) return HandleDecline(aPacket, aPeer);
  if (name.EqualsLiteral("RequestRC")) return HandleRequestRC(aSession, aPacket, aPeer);
  // The "RelationCertificate" answers are not among the names above, because they travel in the
  // namespace of the service that asked for them.
  return OV_ERROR_UNKNOWN_PACKET;
}

// The sender's Peer under the id its certificate names, with the common
// name and certificate that the session proved; only the names it shows
// are taken from its XML.
nsresult ovPeerRelationService::ImportPeer(ovIXmlPacket* aPacket, ovICertificate* aSender, ovIResource** aResult) {
  nsCOMPtr<ovIXmlChildList> children;
  nsresult rv = aPacket->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(children, NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIXmlDocument> xml;
  rv = children->GetFirst(NS_LITERAL_CSTRING(OV_RESOURCE_NS), NS_LITERAL_CSTRING("Peer"), getter_AddRefs(xml));
  NS_ENSURE_SUCCESS(rv, rv);
  // Inviting and Request need our Peer child from NewPacket; a packet without one is refused as a
  // bad argument.
  NS_ENSURE_TRUE_LOGGED(xml, "peerXml", NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIResourceFactory> factory = do_GetService(OV_RESOURCEFACTORY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> shown;
  rv = factory->FromOutsideElement(xml, getter_AddRefs(shown));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(shown, NS_ERROR_UNEXPECTED);
  nsCString id, altName, commonName;
  rv = shown->GetProperty(NS_LITERAL_CSTRING("Id"), id);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aSender->GetFirstAltName(altName);
  // The id in the XML is only a claim until it equals the first alternative name in the sender's
  // certificate. Without this one contact could write over the Peer of another. An empty
  // alternative name is refused first, since an empty id would equal it.
  if (NS_FAILED(rv) || altName.IsEmpty() || !id.Equals(altName)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer resource %s is not the sender's (%s)", id.get(), altName.get());
    return OV_ERROR_SECURITY_NOTAUTHORIZED;
  }
  rv = aSender->GetCommonName(commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!commonName.IsEmpty(), "commonName", OV_ERROR_SECURITY_NOTAUTHORIZED);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = database->GetResource(id, getter_AddRefs(peer));
  // An unknown sender gets a new Peer under the id just checked. Other errors, and a success with
  // a null resource, are left to the two checks after this block, which also cover the last call
  // in it.
  if (rv == NS_ERROR_NOT_AVAILABLE) {
    nsCOMPtr<ovIResourceDescManager> descriptions = do_GetService(OV_RESOURCEDESCMANAGER_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIResourceDesc> type;
    rv = descriptions->GetDescription(NS_LITERAL_CSTRING("Peer"), getter_AddRefs(type));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = factory->CreateResourceWithId(id, type, getter_AddRefs(peer));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = peer->SetProperty(NS_LITERAL_CSTRING("Id"), id);
  }
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(peer, NS_ERROR_UNEXPECTED);
  PRBool isPeer = PR_FALSE;
  rv = peer->IsOfType(NS_LITERAL_CSTRING("Peer"), &isPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  // The id may belong to a stored resource of another type, which must not be filled with contact
  // data.
  NS_ENSURE_TRUE_LOGGED(isPeer, "isPeer", OV_ERROR_SECURITY_NOTAUTHORIZED);
  // A property that the XML lacks keeps its stored value. IsEmailOnly compares these two later, so
  // they also decide how the contact is asked for a relation.
  for (const char* name : {"Name", "Email"}) {
    PRBool has = PR_FALSE;
    if (NS_FAILED(shown->HasProperty(nsDependentCString(name), &has)) || !has) continue;
    nsCString value;
    rv = shown->GetProperty(nsDependentCString(name), value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = peer->SetProperty(nsDependentCString(name), value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // Set before Persist, because ovPeerAdapter::OnPersisted reads it as the key of its cache.
  rv = peer->SetProperty(NS_LITERAL_CSTRING("CommonName"), commonName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> stored;
  rv = aSender->ToStorage(getter_AddRefs(stored));
  NS_ENSURE_SUCCESS(rv, rv);
  std::string bytes;
  // The certificate comes as an nsIStorageStream but the property takes an ovIBinaryStorage, so
  // the bytes are carried over in a string.
  rv = StorageBytes(stored, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBinaryStorage> certificate;
  rv = NewBinary(bytes, getter_AddRefs(certificate));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = peer->SetBinaryProperty(NS_LITERAL_CSTRING("Certificate"), certificate);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIDatabaseDataSource> source = do_GetService(OV_DATABASEDATASOURCE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = source->Persist(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = peer.forget().take();
  return NS_OK;
}

// Finds the contact that a certificate belongs to by its first alternative name. Unlike ImportPeer
// it creates nothing: an unknown sender is an error, which suits HandleAccept and HandleDecline,
// whose packets answer something we sent.
nsresult ovPeerRelationService::FindSender(ovICertificate* aSender, ovIResource** aResult) {
  nsCString altName;
  nsresult rv = aSender->GetFirstAltName(altName);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!altName.IsEmpty(), "altName", NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<ovIDatabaseService> database = do_GetService(OV_DATABASESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = database->GetResource(altName, getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(peer, NS_ERROR_NOT_AVAILABLE);
  PRBool isPeer = PR_FALSE;
  rv = peer->IsOfType(NS_LITERAL_CSTRING("Peer"), &isPeer);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE(isPeer, NS_ERROR_NOT_AVAILABLE);
  *aResult = peer.forget().take();
  return NS_OK;
}

nsresult ovPeerRelationService::HandleInviting(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  nsCOMPtr<ovICertificate> sender;
  nsresult rv = SenderCertificate(aPeer, getter_AddRefs(sender));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertyGetter> getter;
  rv = PacketGetter(aPacket, getter_AddRefs(getter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString message;
  // The message is optional. The code is not looked at, and a packet without one leaves the string
  // empty.
  getter->GetPropertyAsString(NS_LITERAL_CSTRING("Message"), message);
  nsCOMPtr<ovIResource> peer;
  rv = ImportPeer(aPacket, sender, getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString status;
  rv = GetMeta(peer, "RelationStatus", status);
  NS_ENSURE_SUCCESS(rv, rv);
  // The observers hear nothing of a contact that was denied. The test has to follow ImportPeer,
  // because the status belongs to the metadata of the stored Peer.
  if (status.EqualsLiteral("denied")) return NS_ERROR_ABORT;
  // Stored before NotifyRelationEvent runs, so observers already find the new status in the
  // metadata.
  rv = SetMeta(peer, "RelationStatus", NS_LITERAL_CSTRING("inviting"));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s has invited us, relation status set to \"inviting\", notifying UI",
              Property(peer, "CommonName").get());
  return NotifyRelationEvent(peer, "invite", message, true);
}

nsresult ovPeerRelationService::HandleRequest(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  nsCOMPtr<ovICertificate> sender;
  nsresult rv = SenderCertificate(aPeer, getter_AddRefs(sender));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString peerId;
  // Needed for the log text only, so its result is not checked.
  aPeer->GetPeerId(peerId);
  nsCOMPtr<ovIPropertyGetter> getter;
  rv = PacketGetter(aPacket, getter_AddRefs(getter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> stored;
  rv = getter->GetPropertyAsBinary(NS_LITERAL_CSTRING("Request"), getter_AddRefs(stored));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(stored, "Request", NS_ERROR_INVALID_ARG);
  nsCString message;
  getter->GetPropertyAsString(NS_LITERAL_CSTRING("Message"), message);
  std::string bytes;
  // The raw bytes are kept for "RelationRequest" further down. The request object made from the
  // same storage serves only to look at its key.
  rv = StorageBytes(stored, bytes);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificateRequest> request = do_CreateInstance(OV_CERTIFICATEREQUEST_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = request->InitFromStorage(stored);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPublicKey> requested;
  rv = request->GetPublicKey(getter_AddRefs(requested));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool sameKey = PR_FALSE;
  rv = SameKey(sender, requested, &sameKey);
  NS_ENSURE_SUCCESS(rv, rv);
  // Tested before ImportPeer, so a request with a foreign key leaves nothing in the store. The
  // sender's certificate stands for the key that its session used.
  if (!sameKey) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "Peer %s has sent cert request for relation certificate with different public key than the peer's "
                "public key",
                peerId.get());
    return NS_ERROR_ABORT;
  }
  nsCOMPtr<ovIResource> peer;
  rv = ImportPeer(aPacket, sender, getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString text;
  rv = Base64Encode(bytes, text);
  NS_ENSURE_SUCCESS(rv, rv);
  // Stored before the status is looked at, because AcceptRelation signs what it reads back from
  // here, whether it is called below or later by somebody else.
  rv = SetMeta(peer, "RelationRequest", text);
  NS_ENSURE_SUCCESS(rv, rv);
  const nsCString commonName = Property(peer, "CommonName");
  nsCString status;
  rv = GetMeta(peer, "RelationStatus", status);
  NS_ENSURE_SUCCESS(rv, rv);
  // We asked this contact by e-mail, so it is accepted without asking the user. AcceptRelation
  // issues its certificate and sets "established"; the invitation carried no certificate request
  // of ours, so that one follows now.
  if (status.EqualsLiteral("invited")) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "Peer %s we have previewsly invited by email now requests relation, relation status is \"invited\"",
                commonName.get());
    rv = AcceptRelation(peer);
    NS_ENSURE_SUCCESS(rv, rv);
    return SendRequest(peer, EmptyCString());
  }
  if (status.EqualsLiteral("established")) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "Peer %s we have already accepted requests relation, relation status is \"%s\"", commonName.get(),
                status.get());
    // Accepted once more, since the contact may no longer have a valid certificate from us. We ask
    // in return only if we hold none from it. Finding one ends the exchange, which keeps two
    // established contacts from requesting from each other without end.
    rv = AcceptRelation(peer);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString nickname;
    rv = RelationCertificateNickname(commonName, nickname);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    PRBool found = PR_FALSE;
    rv = util->HasCertificate(nickname, &found);
    NS_ENSURE_SUCCESS(rv, rv);
    if (found) return NS_OK;
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
                "We do not have the relation certificate with this peer, but it looks like we have already "
                "requested one. Rerequest now");
    return SendRequest(peer, EmptyCString());
  }
  if (status.EqualsLiteral("denied")) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN,
                   "Peer %s we have declined requests relation, relation status is \"denied\". Aborting request",
                   commonName.get());
    return NS_ERROR_ABORT;
  }
  // None of the known answers applies, so the decision is left to whoever observes the event.
  // Nothing is signed until AcceptRelation is called for this Peer.
  rv = SetMeta(peer, "RelationStatus", NS_LITERAL_CSTRING("requested"));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN,
              "Peer %s is requesting relation, relation status is set to \"requested\", notifying UI",
              commonName.get());
  return NotifyRelationEvent(peer, "request", message, true);
}

// Taken only from a stored contact that is not denied, and only a
// certificate that the sender's session certificate issued for our key
// under the relation name we asked for; anything else is refused before
// it reaches the certificate database.
nsresult ovPeerRelationService::HandleAccept(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  nsCOMPtr<ovICertificate> sender;
  nsresult rv = SenderCertificate(aPeer, getter_AddRefs(sender));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString senderName;
  rv = sender->GetCommonName(senderName);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  if (NS_FAILED(FindSender(sender, getter_AddRefs(peer)))) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s accepted a relation we never asked it for", senderName.get());
    return NS_ERROR_ABORT;
  }
  nsCString status;
  rv = GetMeta(peer, "RelationStatus", status);
  NS_ENSURE_SUCCESS(rv, rv);
  if (status.EqualsLiteral("denied")) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s accepted a relation we have declined", senderName.get());
    return NS_ERROR_ABORT;
  }
  nsCOMPtr<ovIPropertyGetter> getter;
  rv = PacketGetter(aPacket, getter_AddRefs(getter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> stored;
  rv = getter->GetPropertyAsBinary(NS_LITERAL_CSTRING("Certificate"), getter_AddRefs(stored));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(stored, "Certificate", NS_ERROR_INVALID_ARG);
  nsCOMPtr<nsIInputStream> in;
  rv = stored->NewInputStream(0, getter_AddRefs(in));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> relation = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // This only reads the certificate into an object; it is stored by ImportCertificate, after the
  // checks.
  rv = relation->InitFromPackage(in);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString me, expected, shown;
  rv = credentials->GetUserName(me);
  NS_ENSURE_SUCCESS(rv, rv);
  // Here we are the holder and the sender is the issuer, so this gives the name that MakeRequest
  // put into the subject, shortening included.
  rv = RelationName(me, senderName, true, expected);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = relation->GetCommonName(shown);
  NS_ENSURE_SUCCESS(rv, rv);
  bool issued = false;
  rv = IssuedBy(relation, sender, &issued);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> own;
  rv = UserCertificate(getter_AddRefs(own));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool ourKey = PR_FALSE;
  rv = SameKey(relation, own, &ourKey);
  NS_ENSURE_SUCCESS(rv, rv);
  // All three must hold: signed by the sender's session certificate, issued under the name we
  // asked for, and made for our own key. They are worked out before the decision so that the log
  // can tell which one failed.
  if (!issued || !shown.Equals(expected) || !ourKey) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN,
                   "Peer %s sent a relation certificate for %s that is not ours from it (issuer %d, key %d)",
                   senderName.get(), shown.get(), int(issued), int(ourKey));
    return NS_ERROR_ABORT;
  }
  nsCString nickname;
  // The nickname is the unshortened name, although the subject was compared in the shortened form;
  // FindRelationCertificate looks it up like this.
  rv = RelationCertificateNickname(senderName, nickname);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificationUtil> util = do_CreateInstance(OV_CERTIFICATIONUTIL_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = util->ImportCertificate(nickname, kImportedTrust, relation, PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPresenceService> presence;
  if (NS_FAILED(Presence(getter_AddRefs(presence))) || NS_FAILED(presence->SendMyPresence(peer, PR_TRUE)))
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Cannot notify peer %s about my presence", senderName.get());
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s accepted our request for relation, notifying UI",
              senderName.get());
  // An Accept brings no message, so nothing is kept and an earlier "RequestMessage" is not
  // overwritten. The handler reads "RelationStatus" but does not change it.
  rv = NotifyRelationEvent(peer, "accept", EmptyCString(), false);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetSubscribed(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s marked as subscribed to our presence", senderName.get());
  return NS_OK;
}

// Only tells the observers. The contact's status and a request stored for it stay as they are, and
// the packet itself is not read, since the sender is known from its certificate. An unknown sender
// ends in the error from FindSender.
nsresult ovPeerRelationService::HandleDecline(ovIXmlPacket*, ovIPeerIdentification* aPeer) {
  nsCOMPtr<ovICertificate> sender;
  nsresult rv = SenderCertificate(aPeer, getter_AddRefs(sender));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  rv = FindSender(sender, getter_AddRefs(peer));
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s declined our request for relation, notifying UI",
              Property(peer, "CommonName").get());
  return NotifyRelationEvent(peer, "decline", EmptyCString(), false);
}

nsresult ovPeerRelationService::HandleRequestRC(ovIPacketSender* aSession, ovIXmlPacket* aPacket,
                                                ovIPeerIdentification* aPeer) {
  NS_ENSURE_ARG(aSession);
  nsCString peerId;
  nsresult rv = aPeer->GetPeerId(peerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovICertificate> certificate;
  // The session's peer id serves as the common name of the contact. Null in place of a Peer keeps
  // this lookup from deleting the certificate and sending out a new request while an answer is
  // being prepared.
  if (NS_FAILED(FindRelationCertificate(peerId, nullptr, getter_AddRefs(certificate))) || !certificate) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s requested our relation certificate but we do not have it",
                   peerId.get());
    return NS_ERROR_NOT_AVAILABLE;
  }
  nsCOMPtr<ovIPropertyGetter> getter;
  rv = PacketGetter(aPacket, getter_AddRefs(getter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString ns;
  rv = getter->GetPropertyAsString(NS_LITERAL_CSTRING("NamespaceURI"), ns);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!ns.IsEmpty(), "NamespaceURI", NS_ERROR_INVALID_ARG);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_SKIN, "Peer %s requests our relation certificate for service %s", peerId.get(),
              ns.get());
  nsCOMPtr<ovIXmlPacket> answer = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Sent in the namespace that the packet named, so at the asker it reaches the service that
  // wanted the certificate.
  rv = answer->Init(ns, NS_LITERAL_CSTRING("RelationCertificate"));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIStorageStream> stored;
  rv = certificate->ToStorage(getter_AddRefs(stored));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(answer);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->SetPropertyAsBinary(NS_LITERAL_CSTRING("Certificate"), stored);
  NS_ENSURE_SUCCESS(rv, rv);
  // The answer goes back on the session that asked. Unlike SendPacket, which looks a session up by
  // name, this passes no OV_PACKET_OFFLINE_ALLOWED.
  return aSession->SendPacket(answer, nullptr, 0);
}
