/*
 * Checks one envelope and plays the part of a session while its payload is delivered. Receive
 * stores the envelope and context, copies the first child into a packet and starts verification;
 * OnAsyncResult runs Check, IsReplay and Deliver in that order, clears the state and acknowledges.
 * Deliver builds the signer's identification and a reply sender, announces itself to the
 * dispatcher, passes the payload to the listener registered meanwhile and closes again. Sending
 * and GetPeerIdentification depend on these fields, so they answer NS_ERROR_NOT_AVAILABLE outside
 * Deliver.
 */
#include "network/session/src/ovMulticastReceiver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/src/ovStreamUtils.h"
#include "network/session/src/ovMulticastSender.h"
#include "network/session/src/ovXmlPacket.h"
#include "nsComponentManagerUtils.h"
#include "nsIInterfaceRequestor.h"
#include "nsISimpleEnumerator.h"
#include "nsIStorageStream.h"
#include "ovIBinaryStorage.h"
#include "ovIPropertyGetter.h"
#include "ovICertificate.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIPacketReceiveListener.h"
#include "ovIXmlChildList.h"
#include "ovIXmlPacketSigner.h"
#include "ovIXmlSigner.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "xml_multicast"

NS_IMPL_ISUPPORTS(ovMulticastReceiver, ovISession, ovIPacketSender, ovIPacketFilterRegistry, ovIOperationListener)

nsresult ovMulticastReceiver::Receive(const nsACString& aImmediateSender, ovINetworkContext* aContext,
                                      ovIXmlPacket* aEnvelope) {
  NS_ENSURE_TRUE_LOGGED(aContext && aEnvelope, "aEnvelope", NS_ERROR_INVALID_ARG);
  mContext = aContext;
  mImmediateSender.Assign(aImmediateSender);
  mEnvelope = aEnvelope;
  // Only the first child is the payload.
  nsCOMPtr<ovIXmlChildList> children;
  nsresult rv = aEnvelope->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(children, "payload", NS_ERROR_FAILURE);
  nsCOMPtr<nsISimpleEnumerator> items;
  rv = children->Enumerate(getter_AddRefs(items));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  rv = items->HasMoreElements(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  // An envelope without children ends here with NS_ERROR_FAILURE, since GetNext needs an element
  // to return.
  NS_ENSURE_TRUE_LOGGED(more, "payload", NS_ERROR_FAILURE);
  nsCOMPtr<nsISupports> item;
  rv = items->GetNext(getter_AddRefs(item));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(item, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovXmlPacket> payload = new (std::nothrow) ovXmlPacket();
  NS_ENSURE_TRUE_LOGGED(payload, "payload", NS_ERROR_OUT_OF_MEMORY);
  // The list yields a document, while the signer and the listener take a packet, so the payload is
  // copied into one.
  rv = payload->CopyFromDocument(child);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIXmlPacketSigner> signer = do_CreateInstance(OV_XMLPACKETSIGNER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = signer->VerifyPacket(payload, aEnvelope, this);
  // Success here says nothing about the signature: that verdict comes through aStatus in
  // OnAsyncResult.
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Envelope could not be verified, result=0x%08x",
                   static_cast<unsigned>(rv));
    return rv;
  }
  return NS_OK;
}

nsresult ovMulticastReceiver::ReceiveOffline(const nsACString& aImmediateSender, ovINetworkContext* aContext,
                                             ovIXmlPacket* aEnvelope) {
  // Set before Receive because OnAsyncResult tells an Offline envelope from a Datagram by this
  // field alone, and could run before Receive returns. A failed start clears it again.
  mOfflineEnvelope = aEnvelope;
  nsresult rv = Receive(aImmediateSender, aContext, aEnvelope);
  if (NS_FAILED(rv)) mOfflineEnvelope = nullptr;
  return rv;
}

NS_IMETHODIMP ovMulticastReceiver::OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation,
                                                 nsresult aStatus) {
  if (!aOperation || std::strcmp(aOperation, OV_XMLPACKETSIGNER_VERIFY_OPERATION) != 0) return NS_OK;
  nsCOMPtr<ovIXmlPacket> payload = do_QueryInterface(aResult);
  nsCOMPtr<ovICertificate> certificate = do_QueryInterface(aContext);
  // Kept in locals, like the offline state below, because the fields are cleared before the
  // acknowledgement is made.
  nsCOMPtr<ovIXmlPacket> envelope = mEnvelope;
  const bool offline = mOfflineEnvelope != nullptr;
  nsresult rv = Check(payload, certificate, aStatus);
  bool replay = false;
  if (NS_SUCCEEDED(rv)) {
    // Asked only after Check succeeded: IsReplay also notes the signature, and an envelope that
    // fails verification must leave no entry. It uses the certificate as well, which Check has
    // shown to be non-null.
    replay = IsReplay(certificate);
    if (replay) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Envelope delivered already, not again");
      rv = offline ? NS_OK : OV_ERROR_SECURITY_NOTAUTHORIZED;
    } else {
      rv = Deliver(payload, certificate);
    }
  }
  // Whatever happened, this envelope is done with.
  mEnvelope = nullptr;
  mOfflineEnvelope = nullptr;
  mContext = nullptr;
  mPacketListener = nullptr;
  // Acknowledged only now, with what the check found. An Offline envelope
  // that was not delivered stays with the hub: it is not acknowledged.
  if (envelope && (!offline || NS_SUCCEEDED(rv))) {
    nsresult acked = envelope->CreateAckPacket(rv);
    if (NS_FAILED(acked)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Envelope not acknowledged, result=0x%08x",
                     static_cast<unsigned>(acked));
    }
  }
  return rv;
}

nsresult ovMulticastReceiver::Check(ovIXmlPacket* aPayload, ovICertificate* aCertificate, nsresult aStatus) {
  // Tested before aStatus so that a missing certificate gets its own log line. A success status
  // without a certificate still becomes NS_ERROR_FAILURE; returning aStatus unchanged would let
  // OnAsyncResult go on with a null certificate.
  if (!aCertificate) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH,
                   "Datagram could not be verified, there is no peer certificate, result=0x%08x",
                   static_cast<unsigned>(aStatus));
    return NS_FAILED(aStatus) ? aStatus : NS_ERROR_FAILURE;
  }
  if (NS_FAILED(aStatus)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Datagram signature does not match, result=0x%08x",
                   static_cast<unsigned>(aStatus));
    return aStatus;
  }
  return aPayload ? NS_OK : NS_ERROR_FAILURE;
}

// Builds the key from the signer's common name and the signature bytes, then lets NoteFirst test
// and record it in one step. Without a cache, or when either part cannot be read, the answer is
// false and nothing is noted. Otherwise the first call for a key returns false, and a second one
// within kKeptFor returns true while the entry is still held.
bool ovMulticastReceiver::IsReplay(ovICertificate* aCertificate) {
  if (!mReplays || !mEnvelope) return false;
  // The signature's bytes, whether the envelope holds them as sent (text)
  // or as the signer made them.
  nsCString signer;
  nsCOMPtr<ovIPropertyGetter> getter;
  nsCOMPtr<nsIStorageStream> storage;
  nsCOMPtr<nsIInputStream> stream;
  std::string signature;
  if (NS_FAILED(aCertificate->GetCommonName(signer)) || NS_FAILED(mEnvelope->GetGetter(getter_AddRefs(getter))) ||
      !getter ||
      NS_FAILED(getter->GetPropertyAsBinary(nsCString(OV_XML_SIGNATURE_VALUE), getter_AddRefs(storage))) ||
      !storage || NS_FAILED(storage->NewInputStream(0, getter_AddRefs(stream))) || !stream) {
    return false;
  }
  nsresult rv = OV_ReadStreamToEnd(stream, OV_BINARY_STORAGE_MAX_SIZE, signature);
  stream->Close();
  if (NS_FAILED(rv) || signature.empty()) return false;
  const std::string key =
      ovMulticastReplayCache::KeyOf(std::string(signer.get(), signer.Length()), signature);
  return !mReplays->NoteFirst(key, ovMulticastReplayCache::Clock::now());
}

nsresult ovMulticastReceiver::Deliver(ovIXmlPacket* aPayload, ovICertificate* aCertificate) {
  nsresult rv = aCertificate->GetCommonName(mSignerId);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPeerIdentification> identification = do_CreateInstance(OV_PEERIDENTIFICATION_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = identification->SetPeerId(mSignerId);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = identification->SetCertificate(aCertificate);
  NS_ENSURE_SUCCESS(rv, rv);
  mIdentification = identification;

  // Must exist before OnSessionOpened, because SendPacket and SetTimeout on this session pass
  // straight to it. Replies go to the signer, with the immediate sender as hub.
  nsCOMPtr<ovMulticastSender> reply = new (std::nothrow) ovMulticastSender();
  NS_ENSURE_TRUE_LOGGED(reply, "reply sender", NS_ERROR_OUT_OF_MEMORY);
  reply->SetNetworkContext(mContext);
  reply->SetOfflineHub(mImmediateSender);
  reply->AddRecipient(mSignerId);
  mReplySender = reply;

  // rv keeps the first cause: a null dispatcher gives NS_ERROR_NOT_AVAILABLE, and the null opener
  // that follows from it does not overwrite that with NS_ERROR_NO_INTERFACE.
  nsCOMPtr<ovINamespacePacketDispatcher> dispatcher = do_GetInterface(mContext, &rv);
  if (NS_SUCCEEDED(rv) && !dispatcher) rv = NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<ovISessionListener> opener = do_QueryInterface(dispatcher);
  if (NS_SUCCEEDED(rv) && !opener) rv = NS_ERROR_NO_INTERFACE;
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "No dispatcher for a multicast payload, result=0x%08x",
                   static_cast<unsigned>(rv));
    mReplySender = nullptr;
    mIdentification = nullptr;
    return rv;
  }
  // The dispatcher has to call AddFilteredListener during this call; mPacketListener is set
  // nowhere else, so a listener registered later misses the payload.
  rv = opener->OnSessionOpened(this);
  if (NS_SUCCEEDED(rv) && mPacketListener) {
    // The delivery's own answer stays here: the envelope's was given already.
    nsCOMPtr<ovIPacketReceiveListener> listener = mPacketListener;
    // The local reference keeps the listener alive should it remove itself, which nulls
    // mPacketListener, while handling the payload.
    listener->OnPacketReceived(mReplySender, aPayload, mIdentification);
  }
  // Runs even when opening failed, and before the fields are cleared, so the dispatcher can still
  // ask this session for its peer while closing.
  opener->OnSessionClosed(this, NS_OK);
  mReplySender = nullptr;
  mIdentification = nullptr;
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Multicast payload not delivered, result=0x%08x",
                   static_cast<unsigned>(rv));
    return rv;
  }
  return NS_OK;
}

// Works only while Deliver runs. A service that answers later must keep the sender passed to
// OnPacketReceived, which is this same reply sender.
NS_IMETHODIMP ovMulticastReceiver::SendPacket(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener,
                                              PRUint32 aReliability) {
  NS_ENSURE_TRUE(mReplySender, NS_ERROR_NOT_AVAILABLE);
  return mReplySender->SendPacket(aPacket, aListener, aReliability);
}

NS_IMETHODIMP ovMulticastReceiver::SetTimeout(PRUint32 aMilliseconds) {
  NS_ENSURE_TRUE(mReplySender, NS_ERROR_NOT_AVAILABLE);
  return mReplySender->SetTimeout(aMilliseconds);
}

NS_IMETHODIMP ovMulticastReceiver::AddSessionListener(ovISessionListener* aListener) {
  NS_ENSURE_TRUE(aListener, NS_ERROR_INVALID_ARG);
  mSessionListeners.push_back(aListener);
  return NS_OK;
}

NS_IMETHODIMP ovMulticastReceiver::RemoveSessionListener(ovISessionListener* aListener) {
  auto it = std::find(mSessionListeners.begin(), mSessionListeners.end(), aListener);
  if (it == mSessionListeners.end()) return NS_ERROR_NOT_AVAILABLE;
  mSessionListeners.erase(it);
  return NS_OK;
}

NS_IMETHODIMP ovMulticastReceiver::Close() { return NS_OK; }

NS_IMETHODIMP ovMulticastReceiver::GetPeerIdentification(ovIPeerIdentification** aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(mIdentification, NS_ERROR_NOT_AVAILABLE);
  NS_ADDREF(*aResult = mIdentification);
  return NS_OK;
}

// Empty until Deliver has read the certificate; unlike the identification, it stays set
// afterwards.
NS_IMETHODIMP ovMulticastReceiver::GetPeerId(nsACString& aResult) {
  aResult.Assign(mSignerId);
  return NS_OK;
}

NS_IMETHODIMP ovMulticastReceiver::GetKeepAlive(PRBool* aResult) {
  NS_ENSURE_TRUE(aResult, NS_ERROR_INVALID_ARG);
  *aResult = PR_FALSE;
  return NS_OK;
}

NS_IMETHODIMP ovMulticastReceiver::SetKeepAlive(PRBool) { return NS_OK; }

// Holds a single listener: both filter arguments are ignored and a second registration replaces
// the first.
NS_IMETHODIMP ovMulticastReceiver::AddFilteredListener(const char*, const nsACString&,
                                                       ovIPacketReceiveListener* aListener) {
  mPacketListener = aListener;
  return NS_OK;
}

// A listener that is not the current one is ignored, so a late removal cannot take away its
// successor.
NS_IMETHODIMP ovMulticastReceiver::RemoveFilteredListener(ovIPacketReceiveListener* aListener) {
  if (mPacketListener == aListener) mPacketListener = nullptr;
  return NS_OK;
}
