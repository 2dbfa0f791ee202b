#include "nsHttpChannel.h"

#include <prerror.h>
#include <prinrval.h>
#include <prio.h>
#include <prnetdb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <limits>

#include "nsIDNSRecord.h"
#include "nsIDNSService.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "netwerk"

namespace {

bool SameName(const std::string& aOne, const std::string& aOther) {
  return aOne.size() == aOther.size() &&
         std::equal(aOne.begin(), aOne.end(), aOther.begin(),
                    [](char a, char b) { return std::tolower(PRUint8(a)) == std::tolower(PRUint8(b)); });
}

std::string Trimmed(const std::string& aText) {
  size_t start = aText.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  size_t end = aText.find_last_not_of(" \t");
  return aText.substr(start, end - start + 1);
}

PRIntervalTime Left(PRIntervalTime aDeadline) {
  const PRIntervalTime now = PR_IntervalNow();
  const PRInt32 left = PRInt32(aDeadline - now);
  return left > 0 ? PRIntervalTime(left) : 0;
}

}  // namespace

NS_IMETHODIMP nsHttpChannel::QueryInterface(REFNSIID aIID, void** aInstancePtr) {
  NS_ENSURE_ARG_POINTER(aInstancePtr);
  nsISupports* found = FindBaseInterface(aIID);
  if (!found && aIID.Equals(NS_GET_IID(nsIHttpChannel))) found = static_cast<nsIHttpChannel*>(this);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

nsresult nsHttpChannel::Init(nsIURI* aURI) {
  NS_ENSURE_ARG_POINTER(aURI);
  mURI = aURI;
  mOriginalURI = aURI;
  return NS_OK;
}

bool nsHttpChannel::ParseAnswer(const std::string& aAnswer, PRUint32* aStatus, std::string* aStatusText,
                                std::vector<std::pair<std::string, std::string>>* aHeaders, std::string* aBody) {
  const size_t end = aAnswer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = aAnswer.substr(0, end);
  *aBody = aAnswer.substr(end + 4);
  size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  // "HTTP/1.x NNN text"
  if (statusLine.compare(0, 5, "HTTP/") != 0) return false;
  const size_t space = statusLine.find(' ');
  if (space == std::string::npos || statusLine.size() < space + 4) return false;
  const std::string code = statusLine.substr(space + 1, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  *aStatus = PRUint32(atoi(code.c_str()));
  *aStatusText = statusLine.size() > space + 5 ? statusLine.substr(space + 5) : "";
  aHeaders->clear();
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;  // not a header: skipped
    aHeaders->emplace_back(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
  }
  return true;
}

bool nsHttpChannel::DecodeChunked(const std::string& aChunked, std::string* aBody) {
  aBody->clear();
  size_t at = 0;
  while (true) {
    const size_t lineEnd = aChunked.find("\r\n", at);
    if (lineEnd == std::string::npos) return false;
    // The size, in hexadecimal, maybe followed by extensions.
    size_t size = 0;
    size_t digits = 0;
    for (size_t i = at; i < lineEnd && std::isxdigit(PRUint8(aChunked[i])); ++i, ++digits) {
      if (size > (std::numeric_limits<size_t>::max() >> 4)) return false;
      const int c = std::tolower(PRUint8(aChunked[i]));
      size = size * 16 + size_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0) return false;
    const char after = at + digits < lineEnd ? aChunked[at + digits] : ';';
    if (at + digits < lineEnd && after != ';' && after != ' ' && after != '\t') return false;
    at = lineEnd + 2;
    if (size == 0) return true;  // trailers, if any, are not read
    if (aChunked.size() - at < size + 2 || aChunked.compare(at + size, 2, "\r\n") != 0) return false;
    aBody->append(aChunked, at, size);
    at += size + 2;
  }
}

bool nsHttpChannel::DelimitBody(const std::vector<std::pair<std::string, std::string>>& aHeaders,
                                std::string* aBody) {
  for (const auto& header : aHeaders) {
    if (SameName(header.first, "Transfer-Encoding") && header.second.find("chunked") != std::string::npos) {
      std::string decoded;
      if (!DecodeChunked(*aBody, &decoded)) return false;
      aBody->swap(decoded);
      return true;
    }
  }
  for (const auto& header : aHeaders) {
    if (!SameName(header.first, "Content-Length")) continue;
    const std::string& value = header.second;
    if (value.empty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const size_t length = size_t(std::stoull(value));
    if (aBody->size() < length) return false;
    aBody->resize(length);
    return true;
  }
  return true;  // the server's close ended it
}

nsresult nsHttpChannel::Exchange(std::string* aAnswer) {
  nsCString host, path;
  PRInt32 port = -1;
  nsresult rv = mURI->GetAsciiHost(host);
  if (NS_FAILED(rv) || host.IsEmpty()) return NS_ERROR_MALFORMED_URI;
  mURI->GetPort(&port);
  if (port <= 0) port = 80;
  if (port > 65535) return NS_ERROR_MALFORMED_URI;
  mURI->GetPath(path);
  if (path.IsEmpty()) path.AssignLiteral("/");
  // No line breaks may reach the request line.
  if (path.FindCharInSet("\r\n") >= 0 || host.FindCharInSet("\r\n") >= 0) return NS_ERROR_MALFORMED_URI;

  PRNetAddr address{};
  std::string hostText(host.get());
  if (hostText.size() > 2 && hostText.front() == '[' && hostText.back() == ']')
    hostText = hostText.substr(1, hostText.size() - 2);
  if (PR_StringToNetAddr(hostText.c_str(), &address) == PR_SUCCESS) {
    if (address.raw.family == PR_AF_INET6)
      address.ipv6.port = PR_htons(PRUint16(port));
    else
      address.inet.port = PR_htons(PRUint16(port));
  } else {
    nsCOMPtr<nsIDNSService> dns = do_GetService(NS_DNSSERVICE_CONTRACTID);
    if (dns) {
      nsCOMPtr<nsIDNSRecord> record;
      if (NS_FAILED(dns->Resolve(nsDependentCString(hostText.c_str()), 0, getter_AddRefs(record))) || !record ||
          NS_FAILED(record->GetNextAddr(PRUint16(port), &address)))
        return NS_ERROR_UNKNOWN_HOST;
    } else {
      char buffer[PR_NETDB_BUF_SIZE];
      PRHostEnt entry{};
      if (PR_GetHostByName(hostText.c_str(), buffer, sizeof(buffer), &entry) != PR_SUCCESS ||
          PR_EnumerateHostEnt(0, &entry, PRUint16(port), &address) <= 0)
        return NS_ERROR_UNKNOWN_HOST;
    }
  }
  PRFileDesc* socket = PR_OpenTCPSocket(address.raw.family);
  if (!socket) return NS_ERROR_FAILURE;
  const PRIntervalTime deadline = PR_IntervalNow() + PR_MillisecondsToInterval(kTimeoutMs);
  nsresult result = NS_OK;
  if (PR_Connect(socket, &address, Left(deadline)) != PR_SUCCESS) {
    result = PR_GetError() == PR_IO_TIMEOUT_ERROR ? NS_ERROR_NET_TIMEOUT : NS_ERROR_CONNECTION_REFUSED;
  } else {
    nsCString hostHeader(host);
    if (port != 80) {
      hostHeader.Append(':');
      hostHeader.AppendInt(port);
    }
    std::string request = std::string("GET ") + path.get() + " HTTP/1.0\r\nHost: " + hostHeader.get() + "\r\n";
    bool connection = false;
    for (const auto& header : mRequestHeaders) {
      if (SameName(header.first, "Connection")) connection = true;
      request += header.first + ": " + header.second + "\r\n";
    }
    if (!connection) request += "Connection: close\r\n";
    request += "\r\n";
    size_t sent = 0;
    while (sent < request.size() && NS_SUCCEEDED(result)) {
      const PRInt32 n = PR_Send(socket, request.data() + sent, PRInt32(request.size() - sent), 0, Left(deadline));
      if (n <= 0)
        result = NS_ERROR_NET_INTERRUPT;
      else
        sent += size_t(n);
    }
    char buffer[4096];
    while (NS_SUCCEEDED(result)) {
      const PRIntervalTime left = Left(deadline);
      if (left == 0) {
        result = NS_ERROR_NET_TIMEOUT;
        break;
      }
      const PRInt32 n = PR_Recv(socket, buffer, sizeof(buffer), 0, left);
      if (n == 0) break;  // the server closed: the answer is whole
      if (n < 0) {
        result = PR_GetError() == PR_IO_TIMEOUT_ERROR ? NS_ERROR_NET_TIMEOUT : NS_ERROR_NET_INTERRUPT;
        break;
      }
      if (aAnswer->size() + size_t(n) > kMaxAnswer) {
        result = NS_ERROR_NET_INTERRUPT;
        break;
      }
      aAnswer->append(buffer, size_t(n));
    }
  }
  PR_Close(socket);
  return result;
}

nsresult nsHttpChannel::OpenContentStream(nsIInputStream** aStream) {
  std::string answer;
  nsresult rv = Exchange(&answer);
  if (NS_FAILED(rv)) return rv;
  std::string body;
  if (!ParseAnswer(answer, &mResponseStatus, &mStatusText, &mHeaders, &body)) return NS_ERROR_NET_INTERRUPT;
  if (!DelimitBody(mHeaders, &body)) return NS_ERROR_NET_INTERRUPT;
  mAnswered = true;
  for (const auto& header : mHeaders) {
    if (SameName(header.first, "Content-Type")) mContentType.Assign(header.second.substr(0, header.second.find(';')).c_str());
  }
  mContentLength = PRInt32(body.size());
  return NS_NewCStringInputStream(aStream, nsCString(body.data(), PRUint32(body.size())));
}

NS_IMETHODIMP nsHttpChannel::GetRequestMethod(nsACString& aMethod) {
  aMethod.AssignLiteral("GET");
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::SetRequestMethod(const nsACString& aMethod) {
  return nsCString(aMethod).EqualsLiteral("GET") ? NS_OK : NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsHttpChannel::GetReferrer(nsIURI** aReferrer) {
  NS_ENSURE_ARG_POINTER(aReferrer);
  *aReferrer = nullptr;
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::SetReferrer(nsIURI*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsHttpChannel::GetRequestHeader(const nsACString& aHeader, nsACString& aValue) {
  const std::string name(nsCString(aHeader).get());
  for (const auto& header : mRequestHeaders) {
    if (SameName(header.first, name)) {
      aValue.Assign(header.second.c_str());
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP nsHttpChannel::SetRequestHeader(const nsACString& aHeader, const nsACString& aValue, PRBool aMerge) {
  const std::string name(nsCString(aHeader).get());
  const std::string value(nsCString(aValue).get());
  // Nothing that could end the header or the request reaches the wire.
  if (name.empty() || name.find_first_of(":\r\n \t") != std::string::npos ||
      value.find_first_of("\r\n") != std::string::npos)
    return NS_ERROR_INVALID_ARG;
  // Host and the connection's end are the channel's own.
  if (SameName(name, "Host")) return NS_ERROR_INVALID_ARG;
  auto found = std::find_if(mRequestHeaders.begin(), mRequestHeaders.end(),
                            [&name](const auto& header) { return SameName(header.first, name); });
  if (value.empty()) {
    // An empty value takes the header away.
    if (found != mRequestHeaders.end()) mRequestHeaders.erase(found);
    return NS_OK;
  }
  if (found == mRequestHeaders.end())
    mRequestHeaders.emplace_back(name, value);
  else if (aMerge)
    found->second += ", " + value;
  else
    found->second = value;
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::VisitRequestHeaders(nsIHttpHeaderVisitor*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsHttpChannel::GetAllowPipelining(PRBool* aAllow) {
  NS_ENSURE_ARG_POINTER(aAllow);
  *aAllow = PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::SetAllowPipelining(PRBool) { return NS_OK; }
NS_IMETHODIMP nsHttpChannel::GetRedirectionLimit(PRUint32* aLimit) {
  NS_ENSURE_ARG_POINTER(aLimit);
  *aLimit = 0;
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::SetRedirectionLimit(PRUint32) { return NS_OK; }
NS_IMETHODIMP nsHttpChannel::GetResponseStatus(PRUint32* aStatus) {
  NS_ENSURE_ARG_POINTER(aStatus);
  if (!mAnswered) return NS_ERROR_NOT_AVAILABLE;
  *aStatus = mResponseStatus;
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::GetResponseStatusText(nsACString& aText) {
  if (!mAnswered) return NS_ERROR_NOT_AVAILABLE;
  aText.Assign(mStatusText.c_str());
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::GetRequestSucceeded(PRBool* aSucceeded) {
  NS_ENSURE_ARG_POINTER(aSucceeded);
  if (!mAnswered) return NS_ERROR_NOT_AVAILABLE;
  *aSucceeded = mResponseStatus / 100 == 2 ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::GetResponseHeader(const nsACString& aHeader, nsACString& aValue) {
  if (!mAnswered) return NS_ERROR_NOT_AVAILABLE;
  const std::string name(nsCString(aHeader).get());
  for (const auto& header : mHeaders) {
    if (SameName(header.first, name)) {
      aValue.Assign(header.second.c_str());
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}
NS_IMETHODIMP nsHttpChannel::SetResponseHeader(const nsACString&, const nsACString&, PRBool) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsHttpChannel::VisitResponseHeaders(nsIHttpHeaderVisitor*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsHttpChannel::IsNoStoreResponse(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_TRUE;
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::IsNoCacheResponse(PRBool* aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = PR_TRUE;
  return NS_OK;
}
