#include "nsHttpChannel.h"

#include <prerror.h>
#include <prinrval.h>
#include <prio.h>
#include <prnetdb.h>

#include "plevent.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

#include "nsHttpBodyDecoder.h"
#include "nsIDNSRecord.h"
#include "nsIDNSService.h"
#include "nsIEventQueueService.h"
#include "nsIHttpEventSink.h"
#include "nsIIOService.h"
#include "nsIInterfaceRequestor.h"
#include "nsIPipe.h"
#include "nsIProgressEventSink.h"
#include "nsNetCID.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"

#define OV_LOG_MODULE "netwerk"

namespace {

// The sizes are compared first because std::equal reads as many characters from aOther as aOne
// has. The casts keep bytes above 0x7F from reaching tolower as negative numbers, which is
// undefined.
bool SameName(const std::string& aOne, const std::string& aOther) {
  return aOne.size() == aOther.size() &&
         std::equal(aOne.begin(), aOne.end(), aOther.begin(),
                    [](char a, char b) { return std::tolower(PRUint8(a)) == std::tolower(PRUint8(b)); });
}

std::string Trimmed(const std::string& aText) {
  size_t start = aText.find_first_not_of(" \t");
  // Text of nothing but blanks has no first character to start from and gives an empty string.
  if (start == std::string::npos) return "";
  size_t end = aText.find_last_not_of(" \t");
  return aText.substr(start, end - start + 1);
}

// The signed difference stays right when the interval counter wraps: deadline 0x10 and now
// 0xFFFFFFF0 give 32. A deadline in the past gives 0, never a huge unsigned wait.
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
  if (!found && aIID.Equals(NS_GET_IID(nsIUploadChannel))) found = static_cast<nsIUploadChannel*>(this);
  return ns_impl::FinishQuery(found, aInstancePtr);
}

nsresult nsHttpChannel::Init(nsIURI* aURI) {
  NS_ENSURE_ARG_POINTER(aURI);
  mURI = aURI;
  mOriginalURI = aURI;
  return NS_OK;
}

// Returns false if the blank line after the head is missing or the status line is malformed.
// *aBody may have been written by then; the other outputs are touched only after the status line
// has passed.
bool nsHttpChannel::ParseAnswer(const std::string& aAnswer, PRUint32* aStatus, std::string* aStatusText,
                                std::vector<std::pair<std::string, std::string>>* aHeaders, std::string* aBody) {
  const size_t end = aAnswer.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  const std::string head = aAnswer.substr(0, end);
  *aBody = aAnswer.substr(end + 4);
  // With no headers lineEnd is npos: the status line is then the whole head and the loop below
  // does not run.
  size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  // "HTTP/1.x NNN text"
  if (statusLine.compare(0, 5, "HTTP/") != 0) return false;
  const size_t space = statusLine.find(' ');
  // In "HTTP/1.0 200 OK" the space is at 8, the code at 9 to 11 and the text from 13. A line of 12
  // characters that ends after the code is accepted, with empty text.
  if (space == std::string::npos || statusLine.size() < space + 4) return false;
  const std::string code = statusLine.substr(space + 1, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  *aStatus = PRUint32(atoi(code.c_str()));
  *aStatusText = statusLine.size() > space + 5 ? statusLine.substr(space + 5) : "";
  aHeaders->clear();
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    // Moves on before the line is examined, so the continue below can't loop for ever. The last
    // line sets npos and is still handled.
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    // Only the first colon divides, so a value may hold more of them. Repeated names stay as
    // separate entries in the order received.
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

// One exchange: the address, the connection, the request (with its body)
// and the answer: whole for Open, streamed into a pipe for AsyncOpen (the
// head goes to the opening thread first, then the body into the pipe,
// whose bounded room holds the reads back while the listener is slow).
// Run blocks the thread it runs on; Abort, from the opening thread, makes
// a running Run end at its next wait with NS_BINDING_ABORTED.
namespace {
std::atomic<int> gLiveExchanges{0};
}  // namespace

class HttpExchange {
 public:
  HttpExchange() { gLiveExchanges.fetch_add(1); }
  ~HttpExchange() {
    if (mWake) PR_DestroyPollableEvent(mWake);
    gLiveExchanges.fetch_sub(1);
  }

  void Run() {
    mResult = Talk();
    // What the reader sees after the body: its end or why it broke off.
    if (mPipeOut) mPipeOut->CloseWithStatus(mResult);
  }
  void Abort() {
    mAborted.store(true);
    if (mWake) PR_SetPollableEvent(mWake);
    // A write blocked on a full pipe ends too.
    if (mPipeIn) mPipeIn->CloseWithStatus(NS_BINDING_ABORTED);
  }
  // On the opening thread. The first of the exchange's end and a cancel
  // wins; the other finds the channel gone.
  void Done() {
    if (mChannel) mChannel->OnExchangeDone();
  }
  // Asks the opening thread to look at the exchange.
  static nsresult PostDone(const std::shared_ptr<HttpExchange>& aExchange);
  // On the opening thread: the head of a streamed answer is in.
  void HeadDone() {
    if (mChannel) mChannel->OnAnswerHead(this);
  }
  // Tells the opening thread how far the body is, one event at a time.
  // aBody: of the answer's body, else of the upload.
  void PostProgress(PRUint64 aDone, bool aBody);
  void ProgressDone();
  std::weak_ptr<HttpExchange> mSelf;  // set for an asynchronous exchange
  // The body's total for its progress reports; set before its first.
  std::atomic<PRUint64> mBodyTotal{0};

  std::string mHost;  // without brackets
  PRUint16 mPort = 80;
  std::string mRequest;
  // The body after the head: exactly mUploadLength bytes of mUpload.
  nsCOMPtr<nsIInputStream> mUpload;
  PRUint64 mUploadLength = 0;
  nsCOMPtr<nsIDNSService> mDNS;  // null: NSPR looks the name up
  PRUint32 mTimeoutMs = nsHttpChannel::kTimeoutMs;
  // Set only for an asynchronous exchange: the body's way to the pump.
  nsCOMPtr<nsIAsyncInputStream> mPipeIn;
  nsCOMPtr<nsIAsyncOutputStream> mPipeOut;
  // Set only for an asynchronous exchange.
  PRFileDesc* mWake = nullptr;
  nsCOMPtr<nsIEventQueue> mQueue;
  // Touched only on the opening thread; null once the channel let go.
  nsHttpChannel* mChannel = nullptr;

  // Written by Run, read after it returned.
  std::string mAnswer;
  nsresult mResult = NS_ERROR_NOT_INITIALIZED;
  // A streamed answer's head: written before its event is posted, read
  // by the opening thread when it is handled.
  PRUint32 mHeadStatus = 0;
  std::string mHeadText;
  std::vector<std::pair<std::string, std::string>> mHeadHeaders;

 private:
  nsresult Talk();
  nsresult Resolve(PRNetAddr* aAddress);
  // Until aFd is ready for aFlags, the deadline passes or Abort is called.
  nsresult Wait(PRFileDesc* aFd, PRInt16 aFlags, PRIntervalTime aDeadline, PRPollDesc* aReady);
  nsresult Exchange(PRFileDesc* aSocket, const PRNetAddr& aAddress, PRIntervalTime aDeadline);
  // Sends all of aData; NS_ERROR_NET_INTERRUPT when the peer is gone.
  nsresult SendAll(PRFileDesc* aSocket, const char* aData, size_t aLength, PRIntervalTime* aDeadline,
                   bool aMoveDeadline);
  nsresult SendBody(PRFileDesc* aSocket, PRIntervalTime* aDeadline);
  // Waits for bytes at most the timeout: *aRead 0 when the server closed.
  nsresult Receive(PRFileDesc* aSocket, char* aBuffer, PRInt32 aSize, PRInt32* aRead);
  nsresult ReadWhole(PRFileDesc* aSocket, nsresult aSendResult);
  nsresult StreamAnswer(PRFileDesc* aSocket, nsresult aSendResult);
  // Writes all of the pieces into the pipe, waiting for room.
  nsresult Deliver(const std::vector<std::pair<const char*, size_t>>& aPieces);
  nsresult PostHead();

  std::atomic<bool> mAborted{false};
  // What went and came, and what the opening thread reported of it: one
  // waiting event reports both, so the upload's last report is never lost
  // to the body's first.
  std::atomic<PRUint64> mSent{0};
  std::atomic<PRUint64> mReceived{0};
  PRUint64 mSentReported = 0;
  PRUint64 mReceivedReported = 0;
  std::atomic<bool> mProgressQueued{false};
};

namespace {

struct ExchangeEvent {
  PLEvent mEvent;
  std::shared_ptr<HttpExchange> mExchange;
  bool mHead = false;

  static void* Handle(PLEvent* aEvent) {
    auto* self = reinterpret_cast<ExchangeEvent*>(aEvent);
    if (self->mHead)
      self->mExchange->HeadDone();
    else
      self->mExchange->Done();
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<ExchangeEvent*>(aEvent); }
};

}  // namespace

namespace {

struct ProgressEvent {
  PLEvent mEvent;
  std::shared_ptr<HttpExchange> mExchange;

  static void* Handle(PLEvent* aEvent) {
    reinterpret_cast<ProgressEvent*>(aEvent)->mExchange->ProgressDone();
    return nullptr;
  }
  static void Destroy(PLEvent* aEvent) { delete reinterpret_cast<ProgressEvent*>(aEvent); }
};

}  // namespace

void HttpExchange::PostProgress(PRUint64 aDone, bool aBody) {
  (aBody ? mReceived : mSent).store(aDone);
  std::shared_ptr<HttpExchange> self = mSelf.lock();
  if (!self || !mQueue || mProgressQueued.exchange(true)) return;
  auto* event = new (std::nothrow) ProgressEvent;
  if (!event) {
    mProgressQueued.store(false);
    return;
  }
  event->mExchange = std::move(self);
  PL_InitEvent(&event->mEvent, this, ProgressEvent::Handle, ProgressEvent::Destroy);
  if (NS_FAILED(mQueue->PostEvent(&event->mEvent))) PL_DestroyEvent(&event->mEvent);
}

void HttpExchange::ProgressDone() {
  mProgressQueued.store(false);
  const PRUint64 sent = mSent.load();
  if (mChannel && sent != mSentReported) {
    mSentReported = sent;
    mChannel->OnProgressReport(sent, mUploadLength);
  }
  const PRUint64 received = mReceived.load();
  if (mChannel && received != mReceivedReported) {
    mReceivedReported = received;
    mChannel->OnProgressReport(received, mBodyTotal.load());
  }
}

nsresult HttpExchange::PostDone(const std::shared_ptr<HttpExchange>& aExchange) {
  auto* event = new (std::nothrow) ExchangeEvent;
  if (!event) return NS_ERROR_OUT_OF_MEMORY;
  event->mExchange = aExchange;
  PL_InitEvent(&event->mEvent, aExchange.get(), ExchangeEvent::Handle, ExchangeEvent::Destroy);
  nsresult rv = aExchange->mQueue->PostEvent(&event->mEvent);
  if (NS_FAILED(rv)) PL_DestroyEvent(&event->mEvent);
  return rv;
}

nsresult HttpExchange::PostHead() {
  std::shared_ptr<HttpExchange> self = mSelf.lock();
  if (!self) return NS_ERROR_UNEXPECTED;
  auto* event = new (std::nothrow) ExchangeEvent;
  if (!event) return NS_ERROR_OUT_OF_MEMORY;
  event->mExchange = std::move(self);
  event->mHead = true;
  PL_InitEvent(&event->mEvent, this, ExchangeEvent::Handle, ExchangeEvent::Destroy);
  nsresult rv = mQueue->PostEvent(&event->mEvent);
  if (NS_FAILED(rv)) PL_DestroyEvent(&event->mEvent);
  return rv;
}

nsresult HttpExchange::Resolve(PRNetAddr* aAddress) {
  if (PR_StringToNetAddr(mHost.c_str(), aAddress) == PR_SUCCESS) {
    if (aAddress->raw.family == PR_AF_INET6)
      aAddress->ipv6.port = PR_htons(mPort);
    else
      aAddress->inet.port = PR_htons(mPort);
    return NS_OK;
  }
  if (mDNS) {
    nsCOMPtr<nsIDNSRecord> record;
    if (NS_FAILED(mDNS->Resolve(nsDependentCString(mHost.c_str()), 0, getter_AddRefs(record))) || !record ||
        NS_FAILED(record->GetNextAddr(mPort, aAddress)))
      return NS_ERROR_UNKNOWN_HOST;
    return NS_OK;
  }
  char buffer[PR_NETDB_BUF_SIZE];
  PRHostEnt entry{};
  if (PR_GetHostByName(mHost.c_str(), buffer, sizeof(buffer), &entry) != PR_SUCCESS ||
      PR_EnumerateHostEnt(0, &entry, mPort, aAddress) <= 0)
    return NS_ERROR_UNKNOWN_HOST;
  return NS_OK;
}

nsresult HttpExchange::Wait(PRFileDesc* aFd, PRInt16 aFlags, PRIntervalTime aDeadline, PRPollDesc* aReady) {
  while (true) {
    if (mAborted.load()) return NS_BINDING_ABORTED;
    const PRIntervalTime left = Left(aDeadline);
    if (left == 0) return NS_ERROR_NET_TIMEOUT;
    PRPollDesc polls[2] = {{aFd, aFlags, 0}, {mWake, PR_POLL_READ, 0}};
    const PRInt32 n = PR_Poll(polls, mWake ? 2 : 1, left);
    if (n < 0) return NS_ERROR_FAILURE;
    if (mAborted.load()) return NS_BINDING_ABORTED;
    if (n > 0 && polls[0].out_flags) {
      *aReady = polls[0];
      return NS_OK;
    }
  }
}

nsresult HttpExchange::Talk() {
  PRNetAddr address{};
  nsresult rv = Resolve(&address);
  if (NS_FAILED(rv)) return rv;
  if (mAborted.load()) return NS_BINDING_ABORTED;
  PRFileDesc* socket = PR_OpenTCPSocket(address.raw.family);
  if (!socket) return NS_ERROR_FAILURE;
  // Non-blocking, so that every wait also watches for Abort.
  PRSocketOptionData option{};
  option.option = PR_SockOpt_Nonblocking;
  option.value.non_blocking = PR_TRUE;
  const PRIntervalTime deadline = PR_IntervalNow() + PR_MillisecondsToInterval(mTimeoutMs);
  if (PR_SetSocketOption(socket, &option) != PR_SUCCESS)
    rv = NS_ERROR_FAILURE;
  else
    rv = Exchange(socket, address, deadline);
  PR_Close(socket);
  return rv;
}

nsresult HttpExchange::Exchange(PRFileDesc* aSocket, const PRNetAddr& aAddress, PRIntervalTime aDeadline) {
  nsresult rv;
  PRPollDesc ready{};
  if (PR_Connect(aSocket, &aAddress, PR_INTERVAL_NO_WAIT) != PR_SUCCESS) {
    if (PR_GetError() != PR_IN_PROGRESS_ERROR) return NS_ERROR_CONNECTION_REFUSED;
    rv = Wait(aSocket, PR_POLL_WRITE | PR_POLL_EXCEPT, aDeadline, &ready);
    if (NS_FAILED(rv)) return rv;
    if (PR_GetConnectStatus(&ready) != PR_SUCCESS) return NS_ERROR_CONNECTION_REFUSED;
  }
  PRIntervalTime deadline = aDeadline;
  rv = SendAll(aSocket, mRequest.data(), mRequest.size(), &deadline, false);
  if (NS_SUCCEEDED(rv) && mUpload) rv = SendBody(aSocket, &deadline);
  mUpload = nullptr;
  // A server that refused the body may have answered and closed: its
  // answer is what counts, so read on after a broken send.
  if (NS_FAILED(rv) && rv != NS_ERROR_NET_INTERRUPT) return rv;
  return mPipeOut ? StreamAnswer(aSocket, rv) : ReadWhole(aSocket, rv);
}

nsresult HttpExchange::Receive(PRFileDesc* aSocket, char* aBuffer, PRInt32 aSize, PRInt32* aRead) {
  // Silence, not the answer's size, is what times out.
  const PRIntervalTime deadline = PR_IntervalNow() + PR_MillisecondsToInterval(mTimeoutMs);
  PRPollDesc ready{};
  while (true) {
    const PRInt32 n = PR_Recv(aSocket, aBuffer, aSize, 0, PR_INTERVAL_NO_WAIT);
    if (n >= 0) {
      *aRead = n;
      return NS_OK;
    }
    if (PR_GetError() != PR_WOULD_BLOCK_ERROR) return NS_ERROR_NET_INTERRUPT;
    nsresult rv = Wait(aSocket, PR_POLL_READ, deadline, &ready);
    if (NS_FAILED(rv)) return rv;
  }
}

nsresult HttpExchange::ReadWhole(PRFileDesc* aSocket, nsresult aSendResult) {
  char buffer[4096];
  while (true) {
    PRInt32 n = 0;
    nsresult rv = Receive(aSocket, buffer, sizeof(buffer), &n);
    if (rv == NS_ERROR_NET_INTERRUPT) return mAnswer.empty() ? aSendResult : rv;
    if (NS_FAILED(rv)) return rv;
    if (n == 0) return mAnswer.empty() ? aSendResult : NS_OK;  // the server closed: the answer is whole
    if (mAnswer.size() + size_t(n) > nsHttpChannel::kMaxAnswer) return NS_ERROR_NET_INTERRUPT;
    mAnswer.append(buffer, size_t(n));
  }
}

nsresult HttpExchange::StreamAnswer(PRFileDesc* aSocket, nsresult aSendResult) {
  static constexpr PRInt32 kRead = 64 * 1024;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kRead]);
  if (!buffer) return NS_ERROR_OUT_OF_MEMORY;
  // The head, whole, before anything goes to the opening thread.
  while (mAnswer.find("\r\n\r\n") == std::string::npos) {
    if (mAnswer.size() > nsHttpChannel::kMaxHead) return NS_ERROR_NET_INTERRUPT;
    PRInt32 n = 0;
    nsresult rv = Receive(aSocket, buffer.get(), kRead, &n);
    if (rv == NS_ERROR_NET_INTERRUPT || (NS_SUCCEEDED(rv) && n == 0))
      return mAnswer.empty() && NS_FAILED(aSendResult) ? aSendResult : NS_ERROR_NET_INTERRUPT;
    if (NS_FAILED(rv)) return rv;
    mAnswer.append(buffer.get(), size_t(n));
  }
  // What came after the head is the body's start.
  std::string rest;
  if (!nsHttpChannel::ParseAnswer(mAnswer, &mHeadStatus, &mHeadText, &mHeadHeaders, &rest))
    return NS_ERROR_NET_INTERRUPT;
  std::string().swap(mAnswer);
  nsHttpBodyDecoder decoder;
  if (!decoder.Init(mHeadHeaders)) return NS_ERROR_NET_INTERRUPT;
  mBodyTotal.store(decoder.Length() >= 0 ? PRUint64(decoder.Length()) : ~PRUint64(0));
  nsresult rv = PostHead();
  if (NS_FAILED(rv)) return rv;

  // The body goes from the read buffer straight into the pipe.
  std::vector<std::pair<const char*, size_t>> pieces;
  if (!decoder.Feed(rest.data(), rest.size(), &pieces)) return NS_ERROR_NET_INTERRUPT;
  rv = Deliver(pieces);
  while (NS_SUCCEEDED(rv) && !decoder.Done()) {
    PRInt32 n = 0;
    rv = Receive(aSocket, buffer.get(), kRead, &n);
    if (NS_FAILED(rv)) break;
    // The server's close ends a body without framing; any other is cut short.
    if (n == 0) return decoder.WholeAtClose() ? NS_OK : NS_ERROR_NET_INTERRUPT;
    pieces.clear();
    if (!decoder.Feed(buffer.get(), size_t(n), &pieces)) return NS_ERROR_NET_INTERRUPT;
    rv = Deliver(pieces);
  }
  return rv;
}

nsresult HttpExchange::Deliver(const std::vector<std::pair<const char*, size_t>>& aPieces) {
  size_t total = 0;
  for (const auto& [data, length] : aPieces) {
    size_t written = 0;
    while (written < length) {
      const PRUint32 want = PRUint32(std::min<size_t>(length - written, size_t(1) << 30));
      PRUint32 n = 0;
      nsresult rv = mPipeOut->Write(data + written, want, &n);
      // The reader closed: a cancel, or the listener gave up.
      if (mAborted.load()) return NS_BINDING_ABORTED;
      if (NS_FAILED(rv)) return rv;
      if (n == 0) return NS_BASE_STREAM_CLOSED;
      written += n;
    }
    total += length;
  }
  if (total > 0) PostProgress(mReceived.load() + total, true);
  return NS_OK;
}

nsresult HttpExchange::SendAll(PRFileDesc* aSocket, const char* aData, size_t aLength, PRIntervalTime* aDeadline,
                               bool aMoveDeadline) {
  PRPollDesc ready{};
  size_t sent = 0;
  while (sent < aLength) {
    const size_t chunk = std::min<size_t>(aLength - sent, size_t(1) << 30);
    const PRInt32 n = PR_Send(aSocket, aData + sent, PRInt32(chunk), 0, PR_INTERVAL_NO_WAIT);
    if (n > 0) {
      sent += size_t(n);
      if (aMoveDeadline)
        *aDeadline = PR_IntervalNow() + PR_MillisecondsToInterval(mTimeoutMs);
      continue;
    }
    if (n < 0 && PR_GetError() == PR_WOULD_BLOCK_ERROR) {
      nsresult rv = Wait(aSocket, PR_POLL_WRITE, *aDeadline, &ready);
      if (NS_FAILED(rv)) return rv;
      continue;
    }
    return NS_ERROR_NET_INTERRUPT;
  }
  return NS_OK;
}

nsresult HttpExchange::SendBody(PRFileDesc* aSocket, PRIntervalTime* aDeadline) {
  static constexpr PRUint32 kChunk = 256 * 1024;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
  if (!buffer) return NS_ERROR_OUT_OF_MEMORY;
  PRUint64 left = mUploadLength;
  while (left > 0) {
    if (mAborted.load()) return NS_BINDING_ABORTED;
    const PRUint32 want = PRUint32(std::min<PRUint64>(left, kChunk));
    PRUint32 read = 0;
    nsresult rv = mUpload->Read(buffer.get(), want, &read);
    if (NS_FAILED(rv)) return rv == NS_BASE_STREAM_WOULD_BLOCK ? NS_ERROR_UNEXPECTED : rv;
    // Fewer bytes than the Content-Length promised: the server would wait.
    if (read == 0) return NS_BASE_STREAM_CLOSED;
    rv = SendAll(aSocket, buffer.get(), read, aDeadline, true);
    if (NS_FAILED(rv)) return rv;
    left -= read;
    PostProgress(mUploadLength - left, false);
  }
  return NS_OK;
}

int nsHttpChannel::LiveExchanges() { return gLiveExchanges.load(); }

nsresult nsHttpChannel::Prepare(std::shared_ptr<HttpExchange>* aExchange) {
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

  auto exchange = std::make_shared<HttpExchange>();
  exchange->mHost = host.get();
  if (exchange->mHost.size() > 2 && exchange->mHost.front() == '[' && exchange->mHost.back() == ']')
    exchange->mHost = exchange->mHost.substr(1, exchange->mHost.size() - 2);
  exchange->mPort = PRUint16(port);
  exchange->mDNS = do_GetService(NS_DNSSERVICE_CONTRACTID);
  exchange->mTimeoutMs = mTimeoutMs;

  nsCString hostHeader(host);
  if (port != 80) {
    hostHeader.Append(':');
    hostHeader.AppendInt(port);
  }
  std::string request = mMethod + " " + path.get() + " HTTP/1.0\r\nHost: " + hostHeader.get() + "\r\n";
  bool connection = false;
  const bool upload = mUploadStream != nullptr;
  for (const auto& header : mRequestHeaders) {
    if (SameName(header.first, "Connection")) connection = true;
    // The body's own length and type are the upload stream's.
    if (upload && (SameName(header.first, "Content-Length") ||
                   (!mUploadType.empty() && SameName(header.first, "Content-Type"))))
      continue;
    request += header.first + ": " + header.second + "\r\n";
  }
  if (upload) {
    if (!mUploadType.empty()) request += "Content-Type: " + mUploadType + "\r\n";
    request += "Content-Length: " + std::to_string(PRUint64(mUploadLength)) + "\r\n";
    exchange->mUpload = std::move(mUploadStream);
    exchange->mUploadLength = PRUint64(mUploadLength);
  } else if (mMethod == "PUT") {
    request += "Content-Length: 0\r\n";
  }
  if (!connection) request += "Connection: close\r\n";
  request += "\r\n";
  exchange->mRequest = std::move(request);
  *aExchange = std::move(exchange);
  return NS_OK;
}

nsresult nsHttpChannel::TakeAnswer(const std::string& aAnswer, nsIInputStream** aStream) {
  std::string body;
  if (!ParseAnswer(aAnswer, &mResponseStatus, &mStatusText, &mHeaders, &body)) return NS_ERROR_NET_INTERRUPT;
  if (!DelimitBody(mHeaders, &body)) return NS_ERROR_NET_INTERRUPT;
  mAnswered = true;
  TakeHeaders(PRInt64(body.size()));
  return NS_NewCStringInputStream(aStream, nsCString(body.data(), PRUint32(body.size())));
}

nsresult nsHttpChannel::OpenContentStream(nsIInputStream** aStream) {
  std::shared_ptr<HttpExchange> exchange;
  nsresult rv = Prepare(&exchange);
  if (NS_FAILED(rv)) return rv;
  exchange->Run();
  if (NS_FAILED(exchange->mResult)) return exchange->mResult;
  nsCOMPtr<nsIInputStream> body;
  nsresult rv2 = TakeAnswer(exchange->mAnswer, getter_AddRefs(body));
  if (NS_SUCCEEDED(rv2)) rv2 = OfferRedirect();
  if (NS_FAILED(rv2)) {
    mStatus = rv2;
    return rv2;
  }
  return body.CopyTo(aStream);
}

nsresult nsHttpChannel::OfferRedirect() {
  if (mResponseStatus / 100 != 3) return NS_OK;
  std::string location;
  for (const auto& header : mHeaders)
    if (SameName(header.first, "Location")) location = header.second;
  if (location.empty()) return NS_OK;
  nsCOMPtr<nsIInterfaceRequestor> callbacks;
  GetNotificationCallbacks(getter_AddRefs(callbacks));
  nsCOMPtr<nsIHttpEventSink> sink = do_GetInterface(callbacks);
  if (!sink) return NS_OK;
  // Made only to tell where it would go: it is never opened here.
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIChannel> target;
  if (io) io->NewChannel(nsCString(location.c_str()), nullptr, mURI, getter_AddRefs(target));
  nsresult rv = sink->OnRedirect(this, target);
  return NS_FAILED(rv) ? rv : NS_OK;
}

void nsHttpChannel::OnProgressReport(PRUint64 aDone, PRUint64 aTotal) {
  // Never after the listener's stop.
  if (!mPending) return;
  nsCOMPtr<nsIInterfaceRequestor> callbacks;
  GetNotificationCallbacks(getter_AddRefs(callbacks));
  nsCOMPtr<nsIProgressEventSink> sink = do_GetInterface(callbacks);
  if (sink) sink->OnProgress(this, mListenerContext, aDone, aTotal);
}

NS_IMETHODIMP nsHttpChannel::AsyncOpen(nsIStreamListener* aListener, nsISupports* aContext) {
  NS_ENSURE_ARG_POINTER(aListener);
  if (mPending) return NS_ERROR_IN_PROGRESS;
  if (mOpened) return NS_ERROR_ALREADY_OPENED;
  if (NS_FAILED(mStatus)) return mStatus;
  std::shared_ptr<HttpExchange> exchange;
  nsresult rv = Prepare(&exchange);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  // The listener is called on this thread's queue: without one, nowhere.
  rv = queues->GetSpecialEventQueue(nsIEventQueueService::CURRENT_THREAD_EVENT_QUEUE,
                                    getter_AddRefs(exchange->mQueue));
  NS_ENSURE_SUCCESS(rv, rv);
  exchange->mWake = PR_NewPollableEvent();
  NS_ENSURE_TRUE(exchange->mWake, NS_ERROR_OUT_OF_MEMORY);
  // The body's pipe: its bounded room is all a body ever holds in memory.
  rv = NS_NewPipe2(getter_AddRefs(exchange->mPipeIn), getter_AddRefs(exchange->mPipeOut), PR_TRUE, PR_FALSE,
                   kPipeSegment, kPipeSegments);
  NS_ENSURE_SUCCESS(rv, rv);
  exchange->mChannel = this;
  exchange->mSelf = exchange;
  mListener = aListener;
  mListenerContext = aContext;
  try {
    std::thread([exchange] {
      exchange->Run();
      // A queue that is gone has nobody left to tell.
      HttpExchange::PostDone(exchange);
    }).detach();
  } catch (const std::system_error&) {
    exchange->mChannel = nullptr;
    mListener = nullptr;
    mListenerContext = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mExchange = std::move(exchange);
  mOpened = true;
  mPending = true;
  // Held until the exchange ends or the listener has its stop.
  NS_ADDREF_THIS();
  return NS_OK;
}

NS_IMETHODIMP nsHttpChannel::Cancel(nsresult aStatus) {
  NS_ENSURE_TRUE(NS_FAILED(aStatus), NS_ERROR_INVALID_ARG);
  if (!mExchange) return nsBaseChannel<nsIHttpChannel>::Cancel(aStatus);
  if (NS_FAILED(mStatus)) return NS_OK;
  mStatus = aStatus;
  if (mPump) mPump->Cancel(aStatus);
  mExchange->Abort();
  // The stop comes through this thread's queue at once, not after the
  // exchange, which may still be in a name lookup.
  HttpExchange::PostDone(mExchange);
  return NS_OK;
}

NS_IMETHODIMP nsHttpChannel::Suspend() {
  if (mPump) return nsBaseChannel<nsIHttpChannel>::Suspend();
  if (!mExchange) return NS_ERROR_NOT_AVAILABLE;
  ++mEarlySuspends;
  return NS_OK;
}

NS_IMETHODIMP nsHttpChannel::Resume() {
  if (mPump) return nsBaseChannel<nsIHttpChannel>::Resume();
  if (!mExchange) return NS_ERROR_NOT_AVAILABLE;
  if (mEarlySuspends == 0) return NS_ERROR_UNEXPECTED;
  --mEarlySuspends;
  return NS_OK;
}

void nsHttpChannel::OnAnswerHead(HttpExchange* aExchange) {
  // A cancel's stop is on its way already.
  if (NS_FAILED(mStatus)) return;
  mResponseStatus = aExchange->mHeadStatus;
  mStatusText = std::move(aExchange->mHeadText);
  mHeaders = std::move(aExchange->mHeadHeaders);
  mAnswered = true;
  TakeHeaders(-1);
  nsresult rv = OfferRedirect();
  if (NS_SUCCEEDED(rv)) rv = StartPump(aExchange->mPipeIn, kPipeSegment);
  if (NS_FAILED(rv)) {
    // The exchange's end tells the listener.
    mStatus = rv;
    aExchange->Abort();
    return;
  }
  mStreaming = true;
  for (; mEarlySuspends > 0; --mEarlySuspends) mPump->Suspend();
}

NS_IMETHODIMP nsHttpChannel::OnStopRequest(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatusCode) {
  nsresult rv = nsBaseChannel<nsIHttpChannel>::OnStopRequest(aRequest, aContext, aStatusCode);
  // The listener has heard everything: the exchange's end, which a caller
  // done with its queue may never let us handle, has nothing left to do.
  if (mExchange) {
    mExchange->mChannel = nullptr;
    mExchange = nullptr;
    mEarlySuspends = 0;
    Release();
  }
  return rv;
}

void nsHttpChannel::TakeHeaders(PRInt64 aBodyLength) {
  PRInt64 length = aBodyLength;
  for (const auto& header : mHeaders) {
    if (SameName(header.first, "Content-Type"))
      mContentType.Assign(header.second.substr(0, header.second.find(';')).c_str());
    if (aBodyLength < 0 && SameName(header.first, "Content-Length") && !header.second.empty() &&
        header.second.size() <= 18 &&
        std::all_of(header.second.begin(), header.second.end(), [](char c) { return c >= '0' && c <= '9'; }))
      length = PRInt64(std::stoll(header.second));
  }
  // The 32-bit attribute cannot tell a longer length: unknown then.
  mContentLength = length >= 0 && length <= std::numeric_limits<PRInt32>::max() ? PRInt32(length) : -1;
}

void nsHttpChannel::OnExchangeDone() {
  std::shared_ptr<HttpExchange> exchange = std::move(mExchange);
  exchange->mChannel = nullptr;
  mEarlySuspends = 0;
  // A streamed body ends through the pump, which has the exchange's end
  // from the pipe; otherwise the listener hears its start and the failure.
  if (!mStreaming && mListener) {
    nsresult rv = mStatus;
    if (NS_SUCCEEDED(rv)) rv = exchange->mResult;
    if (NS_SUCCEEDED(rv)) rv = NS_ERROR_UNEXPECTED;  // an answer without its head
    mStatus = rv;
    OnStartRequest(nullptr, nullptr);
    OnStopRequest(nullptr, nullptr, mStatus);
  }
  Release();
}

NS_IMETHODIMP nsHttpChannel::GetRequestMethod(nsACString& aMethod) {
  aMethod.Assign(mMethod.c_str());
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::SetRequestMethod(const nsACString& aMethod) {
  if (mOpened) return NS_ERROR_IN_PROGRESS;
  const std::string method(aMethod.BeginReading(), aMethod.Length());
  if (method != "GET" && method != "PUT") return NS_ERROR_NOT_IMPLEMENTED;
  mMethod = method;
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::SetUploadStream(nsIInputStream* aStream, const nsACString& aContentType,
                                             PRInt64 aContentLength) {
  if (mOpened) return NS_ERROR_IN_PROGRESS;
  NS_ENSURE_ARG_POINTER(aStream);
  if (aContentLength < 0) return NS_ERROR_INVALID_ARG;
  const std::string type(aContentType.BeginReading(), aContentType.Length());
  if (type.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return NS_ERROR_INVALID_ARG;
  mUploadStream = aStream;
  mUploadType = type;
  mUploadLength = aContentLength;
  mMethod = "PUT";
  return NS_OK;
}
NS_IMETHODIMP nsHttpChannel::GetUploadStream(nsIInputStream** aStream) {
  NS_ENSURE_ARG_POINTER(aStream);
  return mUploadStream.CopyTo(aStream);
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
  if (mOpened) return NS_ERROR_IN_PROGRESS;
  const std::string name(aHeader.BeginReading(), aHeader.Length());
  const std::string value(aValue.BeginReading(), aValue.Length());
  // Nothing that could end the header or the request reaches the wire:
  // names are tokens, values hold no CR, LF or NUL.
  static const char kSeparators[] = "()<>@,;:\\\"/[]?={} \t";
  const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return PRUint8(c) > 32 && PRUint8(c) < 127 && !std::strchr(kSeparators, c);
  });
  if (!token || value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return NS_ERROR_INVALID_ARG;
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
