/*
 * Signs packets as the current user and checks that a packet was signed by the peer its From
 * property names. Signing is synchronous. Verifying looks for a certificate locally, then at the
 * peer adapter, then through the contact service; a certificate from any of them goes to
 * VerifyWith, which checks name, trust and signature in that order. Complete reports the outcome
 * through an asynchronous proxy. The fields hold the state of one verification, so an instance
 * takes on a single one.
 */
#include "network/session/src/ovXmlPacketSigner.h"

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIProxyObjectManager.h"
#include "nsServiceManagerUtils.h"
#include "ovDeploymentSettings.h"
#include "ovIAddContactClientService.h"
#include "ovINetworkContext.h"
#include "ovIBinaryStorage.h"
#include "ovIPeerAdapter.h"
#include "ovIPropertyGetter.h"
#include "ovIPropertySetter.h"
#include "ovIPublicKey.h"
#include "ovIResource.h"
#include "ovITrustDomainManager.h"
#include "ovIUserCredentials.h"
#include "ovIXmlSigner.h"
#include "ovLog.h"

#define OV_LOG_MODULE "xmlpacketsigning"

namespace {
const char kCertificateProperty[] = "Certificate";
const char kContactField[] = "CommonName";
}  // namespace

NS_IMPL_ISUPPORTS(ovXmlPacketSigner, ovIXmlPacketSigner, ovIOperationListener)

NS_IMETHODIMP ovXmlPacketSigner::SignPacket(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aSignatureBag) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aSignatureBag, "signatureBag", NS_ERROR_INVALID_ARG);
  nsresult rv = NS_OK;
  nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The id is read first: a user without a certificate would sign with an
  // empty From that no peer can check.
  nsCString userId;
  rv = credentials->GetUserId(userId);
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(!userId.IsEmpty(), "!(userId.IsEmpty())", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = signer->SignAsUser(credentials, aPacket, aSignatureBag);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPropertySetter> setter = do_CreateInstance(OV_PROPERTYSETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = setter->Init(aSignatureBag);
  NS_ENSURE_SUCCESS(rv, rv);
  // VerifyPacket reads this property back to learn whose certificate to look for.
  rv = setter->SetPropertyAsString(NS_LITERAL_CSTRING(OV_XMLPACKETSIGNER_FROM), userId);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

NS_IMETHODIMP ovXmlPacketSigner::VerifyPacket(ovIXmlDocument* aPacket, ovIMutablePropertyBag* aSignatureBag,
                                              ovIOperationListener* aListener) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aSignatureBag, "signatureBag", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aListener, "listener", NS_ERROR_INVALID_ARG);
  // One verification per instance: a second one would mix two outcomes.
  NS_ENSURE_TRUE_LOGGED(!mPacket, "!(mPacket)", NS_ERROR_ALREADY_INITIALIZED);

  nsresult rv = NS_OK;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aSignatureBag);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString from;
  rv = getter->GetPropertyAsString(NS_LITERAL_CSTRING(OV_XMLPACKETSIGNER_FROM), from);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty From names no one: nothing to look up.
  NS_ENSURE_TRUE_LOGGED(!from.IsEmpty(), "!(from.IsEmpty())", NS_ERROR_NOT_AVAILABLE);

  nsCOMPtr<ovIOperationListener> proxy;
  // PROXY_ALWAYS uses the proxy even on the same thread and PROXY_ASYNC posts the call to the
  // current event queue, so the listener does not run inside VerifyPacket.
  rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIOperationListener), aListener,
                            PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
  NS_ENSURE_SUCCESS(rv, rv);
  // The fields are set only once the arguments, From and the proxy are in order. An earlier error
  // leaves mPacket null and the instance still usable; from here on a second call is refused.
  mPacket = aPacket;
  mSignatureBag = aSignatureBag;
  mFrom = from;
  mListener = proxy;

  nsCOMPtr<ovICertificate> local = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  // With the listener stored, this failure goes to it and the call returns NS_OK, so the caller
  // hears of it one way only.
  if (NS_FAILED(rv)) {
    Complete(rv);
    return NS_OK;
  }
  // A local certificate settles the matter: if it is refused, no peer or contact lookup follows.
  if (NS_SUCCEEDED(local->InitFromNickname(from))) {
    rv = VerifyWith(local);
    if (NS_FAILED(rv)) mListener = nullptr;  // returned, never reported
    NS_ENSURE_SUCCESS(rv, rv);
    return NS_OK;
  }
  rv = LookUpPeer();
  if (NS_FAILED(rv)) Complete(rv);
  return NS_OK;
}

nsresult ovXmlPacketSigner::LookUpPeer() {
  nsresult rv = NS_OK;
  nsCOMPtr<ovIPeerAdapter> peers = do_GetService(OV_PEERADAPTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIResource> peer;
  // A failure or a null peer counts as not found and moves on to the contact service. A peer that
  // is found but has no certificate does not: ContinueWithResource then ends the verification.
  if (NS_SUCCEEDED(peers->GetPeerByCommonName(mFrom, getter_AddRefs(peer))) && peer) {
    return ContinueWithResource(peer);
  }
  nsCOMPtr<ovIAddContactClientService> contacts = do_GetService(OV_ADDCONTACTCLIENTSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The answer may come on any thread; a proxy of our own brings it back
  // to this one, so the fields are only ever touched here.
  nsCOMPtr<ovIOperationListener> self;
  rv = NS_GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(ovIOperationListener),
                            static_cast<ovIOperationListener*>(this), PROXY_ASYNC | PROXY_ALWAYS,
                            getter_AddRefs(self));
  NS_ENSURE_SUCCESS(rv, rv);
  // Success means only that the query was started; its answer arrives in OnAsyncResult.
  rv = contacts->QueryContact(NS_LITERAL_CSTRING(OV_REGISTRAR_IDENTITY), NS_LITERAL_CSTRING(kContactField), mFrom,
                              self);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovXmlPacketSigner::ContinueWithResource(ovIResource* aResource) {
  nsCOMPtr<ovIBinaryStorage> stored;
  nsresult rv = aResource->GetBinaryProperty(NS_LITERAL_CSTRING(kCertificateProperty), getter_AddRefs(stored));
  if (NS_SUCCEEDED(rv) && !stored) rv = NS_ERROR_NOT_AVAILABLE;
  // On failure Complete both reports the error and supplies the return value. That is NS_OK when a
  // listener was still waiting, so VerifyPacket does not go on to report it again.
  NS_ENSURE_SUCCESS(rv, Complete(rv));
  nsCOMPtr<ovICertificate> certificate = do_CreateInstance(OV_CERTIFICATE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, Complete(rv));
  rv = certificate->InitFromStorage(stored);
  NS_ENSURE_SUCCESS(rv, Complete(rv));
  nsCString name;
  // The name is compared later, in VerifyWith. Reading it here makes a certificate without a
  // readable name end with that error code instead of NS_ERROR_ABORT.
  rv = certificate->GetCommonName(name);
  NS_ENSURE_SUCCESS(rv, Complete(rv));
  rv = VerifyWith(certificate);
  NS_ENSURE_SUCCESS(rv, Complete(rv));
  return NS_OK;
}

// A verdict, good or bad, goes to the listener and returns NS_OK. An error return means that
// nothing has been reported yet, and the caller has to report it or pass it on.
nsresult ovXmlPacketSigner::VerifyWith(ovICertificate* aCertificate) {
  // A certificate that merely carries the name is no proof: only one the
  // trust domains accept and that is issued to From speaks for From.
  nsCString name;
  nsresult rv = aCertificate->GetCommonName(name);
  if (NS_FAILED(rv) || !name.Equals(mFrom)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Certificate found for %s is issued to %s", mFrom.get(),
                   NS_SUCCEEDED(rv) ? name.get() : "nobody");
    Complete(NS_ERROR_ABORT);
    return NS_OK;
  }
  // The trust domains are the network context's, as for every peer; only
  // the authority of From's own domain speaks for From.
  nsCOMPtr<nsIInterfaceRequestor> registry = do_GetService(OV_NETWORKCONTEXT_CONTRACTID, &rv);
  nsCOMPtr<ovITrustDomainManager> trust;
  if (NS_SUCCEEDED(rv)) rv = registry->GetInterface(NS_GET_IID(ovITrustDomainManager), getter_AddRefs(trust));
  if (NS_SUCCEEDED(rv) && !trust) rv = NS_ERROR_NOT_AVAILABLE;
  PRBool trusted = PR_FALSE;
  // Each step runs only if the one before succeeded and trusted starts out false, so a missing
  // registry, manager or answer ends as a refusal.
  if (NS_SUCCEEDED(rv)) rv = trust->IsTrustedAs(aCertificate, mFrom, &trusted);
  if (NS_FAILED(rv) || !trusted) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Certificate found for %s is not trusted, result=0x%08x",
                   mFrom.get(), static_cast<unsigned>(rv));
    Complete(NS_ERROR_ABORT);
    return NS_OK;
  }

  nsCOMPtr<ovIPublicKey> key;
  rv = aCertificate->GetPublicKey(getter_AddRefs(key));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlSigner> signer = do_CreateInstance(OV_XMLSIGNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool valid = PR_FALSE;
  rv = signer->Verify(key, mPacket, mSignatureBag, &valid);
  NS_ENSURE_SUCCESS(rv, rv);
  // Set once the signer has given its answer, whichever it is, so the status and not the presence
  // of a certificate tells the listener the outcome.
  mCertificate = aCertificate;
  Complete(valid ? NS_OK : NS_ERROR_ABORT);
  return NS_OK;
}

nsresult ovXmlPacketSigner::Complete(nsresult aStatus) {
  // Moving the listener out first means that it is called at most once, even if the call leads
  // back here. A later Complete finds null and just returns its status.
  nsCOMPtr<ovIOperationListener> listener = std::move(mListener);
  if (!listener) return aStatus;
  mSignatureBag = nullptr;
  // mPacket is not cleared, which is what keeps VerifyPacket refusing a second run.
  listener->OnAsyncResult(mPacket, mCertificate, OV_XMLPACKETSIGNER_VERIFY_OPERATION, aStatus);
  return NS_OK;
}

NS_IMETHODIMP ovXmlPacketSigner::OnAsyncResult(nsISupports* aResult, nsISupports*, const char*, nsresult aStatus) {
  if (NS_FAILED(aStatus)) Complete(aStatus);
  nsCOMPtr<ovIResource> contact = do_QueryInterface(aResult);
  if (!contact) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Contact query for %s answered no resource, status=0x%08x",
                 mFrom.get(), static_cast<unsigned>(aStatus));
    // A success without a contact still ends the verification.
    Complete(NS_ERROR_NOT_AVAILABLE);
    return NS_ERROR_INVALID_ARG;
  }
  // A contact takes the same path as a known peer, so its certificate must pass the same name and
  // trust checks.
  return ContinueWithResource(contact);
}
