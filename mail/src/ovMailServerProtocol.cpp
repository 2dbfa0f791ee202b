/*
 * Turns the packets a peer sends over a channel back into a mail and passes it to an SMTP client.
 * An "Email" packet comes first: its element tree is checked and rebuilt as an ovMailMessage, and
 * a client is opened for it, with the sender's address taken from the peer's certificate. Each
 * "Target" packet after that has the same client send the mail to one address, and OnMailSent
 * answers that packet with the result. mLock guards the host, sender, mail, client and the flag
 * that admits one Email; calls into the client are made with the lock released.
 */
#include "mail/src/ovMailServerProtocol.h"

#include <vector>

#include "mail/src/ovMailAddress.h"
#include "mail/src/ovMailMessage.h"
#include "mail/src/ovSmptClient.h"
#include "nsComponentManagerUtils.h"
#include "nsISimpleEnumerator.h"
#include "ovICertificate.h"
#include "ovIMailPartHeader.h"
#include "ovIMailServerService.h"
#include "ovIPeerIdentification.h"
#include "ovIPropertyGetter.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"
#include "ovNetworkErrors.h"

#define OV_LOG_MODULE "mail"

namespace {

// Headers the SMTP client writes itself or that would send the mail
// elsewhere: a peer never sets them.
const char* const kReservedHeaders[] = {"From", "To", "Cc", "Bcc", "Sender", "Return-Path"};

// An absent text property reads as empty.
nsresult ReadText(ovIPropertyGetter* aGetter, const char* aName, nsACString& aValue, bool aRequired) {
  nsresult rv = aGetter->GetPropertyAsString(nsDependentCString(aName), aValue);
  if (NS_FAILED(rv)) {
    if (aRequired) return rv;
    aValue.Truncate();
  }
  return NS_OK;
}

nsresult GetterOf(ovIXmlDocument* aElement, ovIPropertyGetter** aResult) {
  nsresult rv;
  nsCOMPtr<ovIPropertyGetter> getter = do_CreateInstance(OV_PROPERTYGETTER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = getter->Init(aElement);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = getter.forget().take();
  return NS_OK;
}

// Adds aMore to the message's bytes; false past the limit.
bool Count(PRUint64& aBytes, PRUint64 aMore) {
  // The total keeps the amount that broke the limit, so a false must end the whole rebuild, as it
  // does in FillPartAt.
  aBytes += aMore;
  return aBytes <= OV_MAIL_RELAY_MAX_BYTES;
}

}  // namespace

NS_IMPL_ISUPPORTS(ovMailServerProtocol, ovISmtpClientListener, ovIPacketReceiveListener, ovIPacketChannelListener)

bool ovMailServerProtocol::IsRelayedHeaderName(const nsACString& aName) {
  // The same length bound as in ovMailPartHeader::IsValidName, so a name that passes here is not
  // turned down later by SetName.
  if (aName.IsEmpty() || aName.Length() >= OV_MAIL_HEADER_MAX_NAME_LENGTH) return false;
  for (const char* p = aName.BeginReading(); p != aName.EndReading(); ++p) {
    const char c = *p;
    const unsigned char u = static_cast<unsigned char>(c);
    // Leaves the visible ASCII characters without the colon. A space, CR or LF, or a colon would
    // end the name early and let the rest be read as something else.
    if (u < 33 || u > 126 || c == ':') return false;
  }
  for (const char* reserved : kReservedHeaders) {
    // Case is ignored because header names are: "bcc" is refused like "Bcc".
    if (aName.EqualsIgnoreCase(nsDependentCString(reserved))) return false;
  }
  return true;
}

bool ovMailServerProtocol::IsFoldedText(const nsACString& aText) {
  const char* p = aText.BeginReading();
  const size_t n = aText.Length();
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\n') return false;  // a line feed outside a fold
    if (p[i] == '\r') {
      // The one line break let through is CR LF and a space, which continues the same header:
      // "a\r\n b" passes, while "a\r\nb" and "a\r\n" fail. Anything else could begin a header of
      // its own. A fold made with a TAB is refused too.
      if (i + 2 >= n || p[i + 1] != '\n' || p[i + 2] != ' ') return false;
      // Steps to the fold's space; the loop then moves past it.
      i += 2;
    }
  }
  return true;
}

nsresult ovMailServerProtocol::FillPart(ovIXmlDocument* aElement, ovIMailPart* aPart) {
  NS_ENSURE_NO_OBJECT;
  NS_ENSURE_TRUE_LOGGED(aElement, "element", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aPart, "part", NS_ERROR_NULL_POINTER);
  // One running total for the whole tree, so many small parts count against the limit like one
  // large part.
  PRUint64 bytes = 0;
  return FillPartAt(aElement, aPart, 0, bytes);
}

nsresult ovMailServerProtocol::FillPartAt(ovIXmlDocument* aElement, ovIMailPart* aPart, PRUint32 aDepth,
                                          PRUint64& aBytes) {
  NS_ENSURE_NO_OBJECT;
  // The root has depth 0, so OV_MAIL_RELAY_MAX_DEPTH levels below it are still accepted. The check
  // comes before the element is read and bounds the recursion that a peer's nesting can cause.
  if (aDepth > OV_MAIL_RELAY_MAX_DEPTH) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing a mail nested deeper than %u parts", OV_MAIL_RELAY_MAX_DEPTH);
    return NS_ERROR_ILLEGAL_VALUE;
  }
  nsCOMPtr<ovIPropertyGetter> getter;
  nsresult rv = GetterOf(aElement, getter_AddRefs(getter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString contents;
  rv = ReadText(getter, "Contents", contents, false);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!Count(aBytes, contents.Length())) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing a mail of more than %u bytes", OV_MAIL_RELAY_MAX_BYTES);
    return NS_ERROR_ILLEGAL_VALUE;
  }
  rv = aPart->SetContents(contents);
  NS_ENSURE_SUCCESS(rv, rv);

  nsCOMPtr<nsISimpleEnumerator> children;
  rv = aElement->EnumerateChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  // An element without children is a complete part that has contents only.
  if (!children) return NS_OK;
  PRBool more = PR_FALSE;
  // Headers first, then the subparts, each kind in its order.
  struct Child {
    nsCOMPtr<ovIXmlDocument> mElement;
    bool mIsHeader;
  };
  std::vector<Child> ordered;
  while (NS_SUCCEEDED(children->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = children->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> child = do_QueryInterface(next);
    // What is not an element, or has another namespace or name, is skipped without an error.
    if (!child) continue;
    nsCString ns, name;
    rv = child->GetNamespace(ns);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = child->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    if (!ns.EqualsLiteral(OV_MAIL_NAMESPACE)) continue;
    if (name.EqualsLiteral("Header")) {
      // The children are collected first because the two loops below each go through the list,
      // while the enumerator is used up after one pass.
      ordered.push_back({child, true});
    } else if (name.EqualsLiteral("Part")) {
      ordered.push_back({child, false});
    }
  }
  for (const Child& child : ordered) {
    if (!child.mIsHeader) continue;
    nsCOMPtr<ovIPropertyGetter> header;
    rv = GetterOf(child.mElement, getter_AddRefs(header));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString name, value, parameters;
    rv = ReadText(header, "Name", name, true);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = ReadText(header, "Value", value, false);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = ReadText(header, "Parameters", parameters, false);
    NS_ENSURE_SUCCESS(rv, rv);
    // The name is required and fully checked; an absent value or parameter text has been read as
    // empty and passes as folded text.
    if (!IsRelayedHeaderName(name) || !IsFoldedText(value) || !IsFoldedText(parameters)) {
      // A name that failed the check is not written to the log, since it may hold control
      // characters.
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing header \"%s\" that a composer does not write",
                   IsRelayedHeaderName(name) ? name.get() : "(bad name)");
      return NS_ERROR_ILLEGAL_VALUE;
    }
    if (!Count(aBytes, name.Length() + value.Length() + parameters.Length())) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing a mail of more than %u bytes", OV_MAIL_RELAY_MAX_BYTES);
      return NS_ERROR_ILLEGAL_VALUE;
    }
    nsCOMPtr<ovIMailPartHeader> made;
    // A value that is already encoded is not encoded again: ovMailHeaderEncoder::Choose treats
    // "=?" at the start, after white space or a fold, as plain. A name repeated within one part
    // replaces the earlier header.
    rv = aPart->SetHeader(name, value, getter_AddRefs(made));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(made, "header", NS_ERROR_UNEXPECTED);
    // The parameters arrive as one finished text, so they are set whole; SetParameter would quote
    // and encode them anew.
    rv = made->SetParameters(parameters);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  for (const Child& child : ordered) {
    if (child.mIsHeader) continue;
    nsCOMPtr<ovIMailPart> subpart;
    rv = aPart->AddSubpart(getter_AddRefs(subpart));
    NS_ENSURE_SUCCESS(rv, rv);
    NS_ENSURE_TRUE_LOGGED(subpart, "subpart", NS_ERROR_UNEXPECTED);
    // The total goes down by reference and the depth by value, so siblings share the bytes but not
    // the depth.
    rv = FillPartAt(child.mElement, subpart, aDepth + 1, aBytes);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

nsresult ovMailServerProtocol::Init(const nsACString& aSmtpHost, ovIPacketInputChannel* aChannel) {
  NS_ENSURE_TRUE_LOGGED(aChannel, "channel", NS_ERROR_NULL_POINTER);
  {
    // The host is stored before the listener is added, because a packet may arrive as soon as the
    // channel knows this object.
    ovMutexLock lock(mLock);
    mSmtpHost = aSmtpHost;
  }
  return aChannel->AddListener(this, nsCString(OV_MAIL_NAMESPACE));
}

bool ovMailServerProtocol::HasSmtpClient() {
  ovMutexLock lock(mLock);
  // True from the moment BuildEmail has stored a client, whether or not its connection is open.
  return mSmtpClient != nullptr;
}

NS_IMETHODIMP ovMailServerProtocol::OnPacketReceived(ovIPacketSender*, ovIXmlPacket* aPacket,
                                                     ovIPeerIdentification* aPeer) {
  NS_ENSURE_TRUE_LOGGED(aPacket, "packet", NS_ERROR_NULL_POINTER);
  nsCString name;
  nsresult rv = aPacket->GetName(name);
  NS_ENSURE_SUCCESS(rv, rv);
  if (name.EqualsLiteral("Email")) return OnEmail(aPacket, aPeer);
  if (name.EqualsLiteral("Target")) return OnTarget(aPacket);
  // A name that is neither of the two is reported to the caller, not silently dropped.
  return OV_ERROR_UNKNOWN_PACKET;
}

nsresult ovMailServerProtocol::OnEmail(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer) {
  nsCString host;
  {
    ovMutexLock lock(mLock);
    if (mEmailSeen) {
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Received second Email packet within one protocol");
      return NS_ERROR_UNEXPECTED;
    }
    // Taken while this one is built; given back when it is refused.
    mEmailSeen = true;
    host = mSmtpHost;
  }
  // Runs without the lock: BuildEmail takes mLock itself and calls out to the client. The flag set
  // above keeps a second Email out in the meantime.
  nsresult rv = BuildEmail(aPacket, aPeer, host);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    mEmailSeen = false;
  }
  return rv;
}

nsresult ovMailServerProtocol::BuildEmail(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer,
                                          const nsCString& aHost) {
  // Who the peer is gets settled before its packet is read: without a peer or a certificate
  // nothing is built.
  if (!aPeer) return OV_ERROR_SECURITY_NOTAUTHORIZED;
  nsCOMPtr<ovICertificate> certificate;
  nsresult rv = aPeer->GetCertificate(getter_AddRefs(certificate));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(certificate, "certificate", OV_ERROR_SECURITY_NOTAUTHORIZED);
  nsCString sender;
  // The sender comes from the certificate and not from the packet. Together with the reserved
  // header names, this keeps a peer from choosing the From address.
  rv = certificate->GetSecondAltName(sender);
  NS_ENSURE_SUCCESS(rv, rv);
  // The sender goes into MAIL FROM and the From line as it is.
  NS_ENSURE_TRUE_LOGGED(OV_IsPlainMailbox(sender), "plain sender", NS_ERROR_ILLEGAL_VALUE);

  nsRefPtr<ovMailMessage> mail = new (std::nothrow) ovMailMessage();
  NS_ENSURE_TRUE_LOGGED(mail, "mMail", NS_ERROR_OUT_OF_MEMORY);
  rv = mail->CreateRoot();
  NS_ENSURE_SUCCESS(rv, rv);
  rv = FillPart(aPacket, mail);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Rebuilding the Email packet failed with 0x%08x", unsigned(rv));
    return rv;
  }
  nsRefPtr<ovSmptClient> client = new (std::nothrow) ovSmptClient();
  NS_ENSURE_TRUE_LOGGED(client, "mSmtpClient", NS_ERROR_OUT_OF_MEMORY);
  {
    // Stored before Open is called, so that a channel closing during Open already finds the client
    // to close.
    ovMutexLock lock(mLock);
    mSender = sender;
    mMail = mail.get();
    mSmtpClient = client.get();
  }
  rv = client->Open(aHost, mail, this);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

nsresult ovMailServerProtocol::OnTarget(ovIXmlPacket* aPacket) {
  nsCOMPtr<ovISmtpClient> client;
  nsCString sender;
  {
    // Copies are taken under the lock and used after it, so the client stays alive during Send
    // even if the member changes.
    ovMutexLock lock(mLock);
    client = mSmtpClient;
    sender = mSender;
  }
  // A Target that comes before an Email has been accepted has no mail to send and fails here.
  NS_ENSURE_TRUE_LOGGED(client, "mSmtpClient", NS_ERROR_UNEXPECTED);
  nsCOMPtr<ovIPropertyGetter> getter;
  nsresult rv = GetterOf(aPacket, getter_AddRefs(getter));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString address;
  rv = ReadText(getter, "Address", address, true);
  NS_ENSURE_SUCCESS(rv, rv);
  // Checked before the address reaches the log or the SMTP client.
  if (!OV_IsPlainMailbox(address)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing a Target that is no plain mailbox");
    return NS_ERROR_ILLEGAL_VALUE;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Received Target packet, address is %s", address.get());
  // The packet goes along as the context, which OnMailSent gets back and uses to tell which Target
  // a result belongs to.
  rv = client->Send(sender, address, aPacket);
  NS_ENSURE_SUCCESS(rv, rv);
  // The mail's fate is not known yet, so this is not a plain NS_OK: the acknowledgement follows
  // from OnMailSent.
  return OV_SUCCESS_PACKET_POSTED;
}

NS_IMETHODIMP ovMailServerProtocol::OnChannelClosed(nsISupports*, nsresult aStatus) {
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Channel closed with status 0x%08x", unsigned(aStatus));
  nsCOMPtr<ovISmtpClient> client;
  {
    ovMutexLock lock(mLock);
    client = mSmtpClient;
  }
  // A channel may close before an Email was accepted; then there is no connection to end.
  if (!client) return NS_OK;
  nsresult rv = client->Close();
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Closing the SMTP connection failed with 0x%08x", unsigned(rv));
    return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP ovMailServerProtocol::OnMailSent(nsresult aStatus, nsISupports* aContext) {
  nsCOMPtr<ovIXmlPacket> packet = do_QueryInterface(aContext);
  if (!packet) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "SMTP report 0x%08x for a context that is no packet", unsigned(aStatus));
    // Without a packet there is nobody to answer, so the report is logged and taken as handled.
    return NS_OK;
  }
  // Success and failure both go back to the peer this way, as the status of the acknowledgement.
  return packet->CreateAckPacket(aStatus);
}
