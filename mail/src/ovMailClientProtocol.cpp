#include "mail/src/ovMailClientProtocol.h"

#include <vector>

#include "nsComponentManagerUtils.h"
#include "nsServiceManagerUtils.h"
#include "ovIMailClientService.h"
#include "ovIMailPartHeader.h"
#include "ovIPropertySetter.h"
#include "ovIResource.h"
#include "ovIXmlChildList.h"
#include "ovIXmlDocument.h"
#include "ovIXmlPacket.h"
#include "ovLog.h"

#define OV_LOG_MODULE "mail"

namespace {

// Acknowledged packets with offline storage allowed no more than a peer's.
const PRUint32 kSendFlags = 3;

nsresult SetTexts(ovIXmlDocument* aDocument, std::initializer_list<std::pair<const char*, const nsCString*>> aTexts) {
  nsCOMPtr<ovIPropertySetter> setter;
  nsresult rv = aDocument->GetSetter(getter_AddRefs(setter));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(setter, "setter", NS_ERROR_UNEXPECTED);
  for (const auto& [name, value] : aTexts) {
    rv = setter->SetPropertyAsString(nsDependentCString(name), *value);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult Append(ovIXmlDocument* aParent, ovIXmlDocument* aChild) {
  nsCOMPtr<ovIXmlChildList> children;
  nsresult rv = aParent->GetChildren(getter_AddRefs(children));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(children, "children", NS_ERROR_UNEXPECTED);
  return children->Add(aChild);
}

}  // namespace

NS_IMPL_ISUPPORTS(ovMailClientProtocol, ovIPacketStatusListener)

nsresult ovMailClientProtocol::FillElement(ovIXmlDocument* aElement, ovIMailPart* aPart,
                                           const nsACString& aNamespace) {
  NS_ENSURE_NO_OBJECT;
  nsCOMPtr<nsISimpleEnumerator> headers;
  nsresult rv = aPart->EnumerateHeaders(getter_AddRefs(headers));
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool more = PR_FALSE;
  while (headers && NS_SUCCEEDED(headers->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = headers->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIMailPartHeader> header = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCString name, value, parameters;
    rv = header->GetName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = header->GetValue(value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = header->GetParameters(parameters);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> element = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = element->Init(aNamespace, NS_LITERAL_CSTRING("Header"));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = SetTexts(element, {{"Name", &name}, {"Value", &value}, {"Parameters", &parameters}});
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Append(aElement, element);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCString contents;
  rv = aPart->GetContents(contents);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetTexts(aElement, {{"Contents", &contents}});
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsISimpleEnumerator> subparts;
  rv = aPart->EnumerateSubparts(getter_AddRefs(subparts));
  NS_ENSURE_SUCCESS(rv, rv);
  while (subparts && NS_SUCCEEDED(subparts->HasMoreElements(&more)) && more) {
    nsCOMPtr<nsISupports> next;
    rv = subparts->GetNext(getter_AddRefs(next));
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIMailPart> subpart = do_QueryInterface(next, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<ovIXmlDocument> element = do_CreateInstance(OV_XMLDOCUMENT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = element->Init(aNamespace, NS_LITERAL_CSTRING("Part"));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = FillElement(element, subpart, aNamespace);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Append(aElement, element);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  return NS_OK;
}

nsresult ovMailClientProtocol::Init(const nsACString& aIdentity, const nsACString& aNamespace,
                                    ovIAsyncCallListener* aCallback) {
  NS_ENSURE_TRUE_LOGGED(aCallback, "callback", NS_ERROR_NULL_POINTER);
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(!mChannel, "!(mChannel)", NS_ERROR_ALREADY_INITIALIZED);
  }
  nsresult rv;
  nsCOMPtr<ovIPacketChannelService> channels = do_GetService(OV_PACKETCHANNELSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPacketOutputChannel> channel;
  rv = channels->OpenChannel(aIdentity, PR_FALSE, getter_AddRefs(channel));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(channel, "channel", NS_ERROR_UNEXPECTED);
  return InitWithChannel(channel, aNamespace, aCallback);
}

nsresult ovMailClientProtocol::InitWithChannel(ovIPacketOutputChannel* aChannel, const nsACString& aNamespace,
                                               ovIAsyncCallListener* aCallback) {
  NS_ENSURE_TRUE_LOGGED(aCallback, "callback", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aChannel, "channel", NS_ERROR_NULL_POINTER);
  nsresult rv = aChannel->Call(aNamespace);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mChannel, "!(mChannel)", NS_ERROR_ALREADY_INITIALIZED);
  mChannel = aChannel;
  mNamespace = aNamespace;
  mCallback = aCallback;
  return NS_OK;
}

nsresult ovMailClientProtocol::SendMail(ovIMailMessage* aMail, nsISimpleEnumerator* aTargets) {
  NS_ENSURE_TRUE_LOGGED(aMail, "mail", NS_ERROR_NULL_POINTER);
  NS_ENSURE_TRUE_LOGGED(aTargets, "targetPeers", NS_ERROR_NULL_POINTER);
  nsCOMPtr<ovIPacketOutputChannel> channel;
  nsCString ns;
  {
    ovMutexLock lock(mLock);
    channel = mChannel;
    ns = mNamespace;
  }
  NS_ENSURE_TRUE_LOGGED(channel, "mChannel", NS_ERROR_NOT_INITIALIZED);
  nsresult rv;
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(ns, NS_LITERAL_CSTRING("Email"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = FillElement(packet, aMail, ns);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetContext(aMail);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    mTargets = aTargets;
    mOutstanding = 1;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sending Email packet with context %p", static_cast<void*>(aMail));
  return channel->Send(packet, this, kSendFlags);
}

nsresult ovMailClientProtocol::SendTarget(nsISupports* aTarget) {
  nsresult rv;
  nsCOMPtr<ovIResource> peer = do_QueryInterface(aTarget, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString address, id, ns;
  rv = peer->GetProperty(NS_LITERAL_CSTRING("Email"), address);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = peer->GetId(id);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIPacketOutputChannel> channel;
  {
    ovMutexLock lock(mLock);
    channel = mChannel;
    ns = mNamespace;
  }
  NS_ENSURE_TRUE_LOGGED(channel, "mChannel", NS_ERROR_NOT_INITIALIZED);
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->Init(ns, NS_LITERAL_CSTRING("Target"));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = SetTexts(packet, {{"Address", &address}, {"ResourceId", &id}});
  NS_ENSURE_SUCCESS(rv, rv);
  rv = packet->SetContext(peer);
  NS_ENSURE_SUCCESS(rv, rv);
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Sending Target packet with context %p for peer %s",
              static_cast<void*>(peer.get()), id.get());
  {
    ovMutexLock lock(mLock);
    ++mOutstanding;
  }
  rv = channel->Send(packet, this, kSendFlags);
  if (NS_FAILED(rv)) {
    ovMutexLock lock(mLock);
    --mOutstanding;
  }
  return rv;
}

NS_IMETHODIMP ovMailClientProtocol::OnPacketStatus(ovIPacketSender*, ovIXmlPacket* aPacket, nsresult aStatus) {
  nsCOMPtr<nsISupports> context;
  if (aPacket) aPacket->GetContext(getter_AddRefs(context));
  bool finished;
  PRUint32 outstanding;
  {
    ovMutexLock lock(mLock);
    if (mOutstanding > 0) --mOutstanding;
    outstanding = mOutstanding;
    finished = !mChannel;
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH,
              "Packet with context %p was acknowledged with 0x%08x, %u packets not yet acknowledged",
              static_cast<void*>(context.get()), unsigned(aStatus), outstanding);
  if (finished) return NS_OK;
  if (NS_FAILED(aStatus)) {
    Finish(aStatus);
    return NS_OK;
  }
  for (;;) {
    nsCOMPtr<nsISupports> next;
    {
      ovMutexLock lock(mLock);
      if (!mChannel || mOutstanding >= OV_MAIL_CLIENT_WINDOW || !mTargets) break;
      PRBool more = PR_FALSE;
      if (NS_FAILED(mTargets->HasMoreElements(&more)) || !more) break;
      if (NS_FAILED(mTargets->GetNext(getter_AddRefs(next)))) break;
    }
    nsresult rv = SendTarget(next);
    if (NS_FAILED(rv)) {
      // The caller still gets its one completion.
      Finish(rv);
      return rv;
    }
  }
  bool done;
  {
    ovMutexLock lock(mLock);
    done = mChannel && mOutstanding == 0;
  }
  if (done) Finish(NS_OK);
  return NS_OK;
}

void ovMailClientProtocol::Finish(nsresult aStatus) {
  nsCOMPtr<ovIPacketOutputChannel> channel;
  nsCOMPtr<ovIAsyncCallListener> callback;
  {
    ovMutexLock lock(mLock);
    channel = mChannel.forget();
    callback = mCallback.forget();
    mTargets = nullptr;
  }
  if (!channel) return;  // finished already
  if (NS_SUCCEEDED(aStatus)) {
    OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Mail client protocol finished with 0x%08x", unsigned(aStatus));
  } else {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_FLESH, "Mail client protocol failed with 0x%08x", unsigned(aStatus));
  }
  channel->Close(NS_OK);
  if (callback) callback->OnCallComplete(nullptr, nullptr, NS_LITERAL_CSTRING(OV_MAIL_CLIENT_CALL), aStatus);
}
