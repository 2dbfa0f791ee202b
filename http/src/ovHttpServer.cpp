/*
 * Recognizes HTTP by a connection's first bytes, sets up a transport and a server channel for an
 * accepted socket, and passes requests to one event sink. Recognize judges the bytes, Accept takes
 * over the socket, and Dispatch hands a channel's request to the sink, which SetEventSink must
 * have set by then. mLock guards the sink, its queue and the channel attribute.
 */
#include "http/src/ovHttpServer.h"

#include <cstring>

#include "http/src/ovHttpServerChannel.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsComponentManagerUtils.h"
#include "ovINetworkContext.h"
#include "ovISocketTransport.h"
#include "ovLog.h"

#define OV_LOG_MODULE "http"

NS_IMPL_ISUPPORTS(ovHttpServer, ovIHttpServer, ovIProtocolServerListener)

PRUint32 ovHttpServer::RecognizeBytes(const char* aBytes, PRUint32 aLength) {
  static const char* const kMethods[] = {"GET", "POST", "PUT", "HEAD", "SHARE"};
  // One fitting method is enough to raise this. "PO" may still become POST and asks for more,
  // "GET" is accepted, "XY" fits nothing and stays refused. Only the prefix counts, so "GETX" is
  // accepted too.
  PRUint32 verdict = OV_PROTOCOL_REFUSE;
  for (const char* method : kMethods) {
    if (verdict == OV_PROTOCOL_ACCEPT) break;
    PRUint32 length = PRUint32(strlen(method));
    if (aLength >= length) {
      if (!memcmp(aBytes, method, length)) verdict = OV_PROTOCOL_ACCEPT;
    } else if (!aLength || !memcmp(aBytes, method, aLength)) {
      verdict = OV_PROTOCOL_NEED_MORE;
    }
  }
  return verdict;
}

NS_IMETHODIMP ovHttpServer::Recognize(const char* aBytes, PRUint32 aLength, PRUint32* aVerdict) {
  NS_ENSURE_TRUE(aVerdict, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aBytes || !aLength, NS_ERROR_INVALID_ARG);
  *aVerdict = RecognizeBytes(aBytes, aLength);
  return NS_OK;
}

NS_IMETHODIMP ovHttpServer::Accept(ovIProtocolServer* aServer, ovISocketWrapper* aSocketWrapper) {
  NS_ENSURE_TRUE(aServer, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aSocketWrapper, NS_ERROR_INVALID_ARG);
  nsresult rv;
  nsCOMPtr<ovINetworkContext> context;
  rv = aServer->GetNetworkContext(getter_AddRefs(context));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(context, "networkContext", NS_ERROR_FAILURE);
  nsCOMPtr<nsIEventQueue> queue;
  rv = context->GetEventQueue(getter_AddRefs(queue));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovISocketTransport> transport = do_CreateInstance(OV_SOCKETTRANSPORT_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // Uploads to peers are what the user's limit is about.
  rv = transport->SetShaped(PR_TRUE);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = transport->Init(queue);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = transport->Attach(aSocketWrapper);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovHttpServerChannel> channel = new ovHttpServerChannel();
  // The local reference ends with this method, so the channel lives on only by references taken
  // during Init. If Init fails, the attached transport is closed here.
  rv = channel->Init(this, queue, transport);
  if (NS_FAILED(rv)) {
    transport->Close(rv);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "HTTP connection accepted");
  return NS_OK;
}

NS_IMETHODIMP ovHttpServer::GetProtocolName(nsACString& aName) {
  aName.AssignLiteral("http");
  return NS_OK;
}

NS_IMETHODIMP ovHttpServer::RegisterWith(ovIProtocolServer* aServer) {
  NS_ENSURE_TRUE(aServer, NS_ERROR_INVALID_ARG);
  return aServer->RegisterProtocol(this);
}

NS_IMETHODIMP ovHttpServer::NotImplemented() { return NS_ERROR_NOT_IMPLEMENTED; }

// aQueue may be null; Dispatch then calls the sink directly on its caller's thread.
NS_IMETHODIMP ovHttpServer::SetEventSink(ovIHttpServerEventSink* aSink, nsIEventQueue* aQueue) {
  NS_ENSURE_TRUE(aSink, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mSink = aSink;
  mQueue = aQueue;
  return NS_OK;
}

NS_IMETHODIMP ovHttpServer::GetChannelAttribute(PRInt32* aValue) {
  NS_ENSURE_TRUE(aValue, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aValue = mAttribute;
  return NS_OK;
}

NS_IMETHODIMP ovHttpServer::SetChannelAttribute(PRInt32 aValue) {
  ovMutexLock lock(mLock);
  mAttribute = aValue;
  return NS_OK;
}

NS_IMETHODIMP ovHttpServer::Dispatch(ovIHttpServerChannel* aChannel) {
  NS_ENSURE_TRUE(aChannel, NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIHttpServerEventSink> sink;
  nsCOMPtr<nsIEventQueue> queue;
  {
    // The sink is called outside the lock, so it may use SetEventSink or the attribute methods
    // without waiting for a lock its own thread holds.
    ovMutexLock lock(mLock);
    sink = mSink;
    queue = mQueue;
  }
  NS_ENSURE_TRUE_LOGGED(sink, "mEventSink", NS_ERROR_NOT_INITIALIZED);
  if (!queue) {
    sink->HandleRequest(aChannel);
    return NS_OK;
  }
  nsCOMPtr<ovIHttpServerChannel> channel(aChannel);
  // The posted function holds its own references to sink and channel; a sink set meanwhile does
  // not get this request. The result tells only whether posting worked.
  return OV_PostFunction(queue, [sink, channel] { sink->HandleRequest(channel); });
}
