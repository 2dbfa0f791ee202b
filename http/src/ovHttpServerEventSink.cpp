/*
 * Routes HTTP requests to registered handlers and answers unmatched or failed ones itself.
 * Registration files a handler by method and name in one table, or by method, name and value in
 * the other. A request is looked up by its first query pair, then by its path, and the handler
 * found is called directly on the requesting thread. The two tables are the only state that
 * registration, removal and lookup share.
 */
#include "http/src/ovHttpServerEventSink.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ovIHttpServerChannel.h"
#include "ovLog.h"

#define OV_LOG_MODULE "http"

NS_IMPL_ISUPPORTS(ovHttpServerEventSink, ovIHttpServerEventSink)

void ovHttpServerEventSink::SplitQuery(const nsACString& aURI, nsACString& aName, nsACString& aValue) {
  // The outputs are cleared before aURI is read, so aURI must not be the same string as either of
  // them.
  aName.Truncate();
  aValue.Truncate();
  std::string uri(aURI.BeginReading(), aURI.Length());
  size_t query = uri.find('?');
  if (query == std::string::npos) return;
  std::string rest = uri.substr(query + 1);
  size_t equals = rest.find('=');
  if (equals == std::string::npos) {
    aName.Assign(rest.data(), PRUint32(rest.size()));
    return;
  }
  // Only the value is cut at "&": "/x?a=1&b=2" gives "a" and "1", while "/x?a&b=2" gives "a&b" and
  // "2".
  aName.Assign(rest.data(), PRUint32(equals));
  std::string value = rest.substr(equals + 1);
  size_t amp = value.find('&');
  if (amp != std::string::npos) value.resize(amp);
  aValue.Assign(value.data(), PRUint32(value.size()));
}

NS_IMETHODIMP ovHttpServerEventSink::RegisterHandler(ovIHttpServerRequestHandler* aHandler, const nsACString& aMethod,
                                                     const nsACString& aName, const nsACString& aValue) {
  NS_ENSURE_TRUE(aHandler, NS_ERROR_INVALID_ARG);
  std::string key = std::string(aMethod.BeginReading(), aMethod.Length()) + "\\" +
                    std::string(aName.BeginReading(), aName.Length());
  // An empty value selects the plain table, whose handler serves the name whatever value a request
  // carries. "GET" and "code" make the key "GET\code"; with the value "7" it is "GET\code\7" in
  // the keyed table. Registering a key again replaces its handler.
  if (aValue.IsEmpty()) {
    ovMutexLock lock(mPlainLock);
    mPlain[key] = aHandler;
  } else {
    key += "\\" + std::string(aValue.BeginReading(), aValue.Length());
    ovMutexLock lock(mKeyedLock);
    mKeyed[key] = aHandler;
  }
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerEventSink::UnregisterHandler(ovIHttpServerRequestHandler* aHandler) {
  NS_ENSURE_TRUE(aHandler, NS_ERROR_INVALID_ARG);
  // Released outside the locks: a handler's destructor may register again.
  std::vector<nsCOMPtr<ovIHttpServerRequestHandler>> dropped;
  auto sweep = [&](Table& aTable) {
    for (auto it = aTable.begin(); it != aTable.end();) {
      // A handler may stand under several keys, so the sweep continues after a match. Finding none
      // still ends in NS_OK.
      if (it->second == aHandler) {
        dropped.push_back(it->second);
        it = aTable.erase(it);
      } else {
        ++it;
      }
    }
  };
  {
    ovMutexLock lock(mPlainLock);
    sweep(mPlain);
  }
  {
    ovMutexLock lock(mKeyedLock);
    sweep(mKeyed);
  }
  return NS_OK;
}

void ovHttpServerEventSink::PathName(const nsACString& aURI, nsACString& aName) {
  std::string uri(aURI.BeginReading(), aURI.Length());
  // Without a "?" find returns npos, the largest size_t, so min keeps the whole string.
  uri.resize(std::min(uri.find('?'), uri.size()));
  size_t start = uri.find_first_not_of('/');
  if (start == std::string::npos) {
    aName.Truncate();
    return;
  }
  aName.Assign(uri.data() + start, PRUint32(uri.size() - start));
}

already_AddRefed<ovIHttpServerRequestHandler> ovHttpServerEventSink::Find(const nsACString& aMethod,
                                                                          const nsACString& aName,
                                                                          const nsACString& aValue) {
  std::string key = std::string(aMethod.BeginReading(), aMethod.Length()) + "\\" +
                    std::string(aName.BeginReading(), aName.Length());
  nsCOMPtr<ovIHttpServerRequestHandler> handler;
  {
    ovMutexLock lock(mPlainLock);
    auto found = mPlain.find(key);
    if (found != mPlain.end()) handler = found->second;
  }
  // A plain handler hides keyed ones of the same method and name.
  if (!handler) {
    key += "\\" + std::string(aValue.BeginReading(), aValue.Length());
    ovMutexLock lock(mKeyedLock);
    auto found = mKeyed.find(key);
    if (found != mKeyed.end()) handler = found->second;
  }
  // The caller takes over this reference, which keeps the handler alive during its call even if it
  // is unregistered meanwhile.
  return handler.forget();
}

NS_IMETHODIMP ovHttpServerEventSink::HandleRequest(ovIHttpServerChannel* aChannel) {
  NS_ENSURE_TRUE(aChannel, NS_ERROR_INVALID_ARG);
  nsCString method, uri, name, value;
  nsresult rv = aChannel->GetRequestMethod(method);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = aChannel->GetRequestURI(uri);
  NS_ENSURE_SUCCESS(rv, rv);
  SplitQuery(uri, name, value);
  nsCOMPtr<ovIHttpServerRequestHandler> handler = Find(method, name, value);
  if (!handler) {
    // Links mailed to users name their handler in the path
    // ("/accountrestore?code=<c>"), the query's first value being its value.
    nsCString path;
    PathName(uri, path);
    // For "/accountrestore?code=7" the first lookup used "code" and "7"; this one uses
    // "accountrestore" and "7". A path equal to the name would only repeat the lookup.
    if (!path.IsEmpty() && !path.Equals(name)) {
      handler = Find(method, path, value);
      if (handler) name = path;
    }
  }
  if (!handler) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "There were HTTP request received that was not recognized, %s",
                   uri.get());
    aChannel->SetResponseStatus(400);
    aChannel->SetResponseStatusText(nsCString("Bad Request"));
    aChannel->SendResponse();
    return NS_ERROR_NOT_AVAILABLE;
  }
  rv = handler->OnRequest(aChannel, uri, name, value);
  // A handler's failure becomes a 500 response, but the caller still gets NS_OK, unlike the
  // unmatched case above.
  if (NS_FAILED(rv)) {
    aChannel->SetResponseStatus(500);
    char text[32];
    snprintf(text, sizeof(text), "Internal Error (%x)", unsigned(rv));
    aChannel->SetResponseStatusText(nsCString(text));
    aChannel->SendResponse();
  }
  return NS_OK;
}
