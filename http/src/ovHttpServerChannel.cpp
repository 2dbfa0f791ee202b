/*
 * Runs one server connection as a loop on the socket thread: bytes read are buffered, cut into
 * head and body, handed to the server's Dispatch, and answered by an asynchronous writer.
 * OnInputStreamReady feeds Process, which either asks for more input, refuses, or dispatches.
 * SendResponse turns the stored response into text and posts it to StartWriting;
 * OnOutputStreamReady then writes until WriteDone closes the connection or returns to Process.
 * mDispatched holds reading off between the two halves, and fields shared with handlers are
 * touched only under mLock. CloseHere ends everything and takes effect once.
 */
#include "http/src/ovHttpServerChannel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/src/ovIntervalClock.h"
#include "http/src/ovHttpSyntax.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovLog.h"

#define OV_LOG_MODULE "httpserverchannel"

namespace {
// Size of the stack buffers for reading, the most offered to the socket in one write, and the size
// up to which the first content bytes are packed in behind the head.
const PRUint32 kChunk = 8192;
// In milliseconds. It is read when a request's timer is armed and again when the timer fires, and
// is atomic so that another thread may change it in between.
std::atomic<PRUint32> sRequestTimeLimit{30000};

// A request target: origin form, visible ASCII, no "." or ".." segment in
// its path (also when written as %2e), no encoded NUL.
bool IsSoundTarget(const std::string& aURI) {
  if (aURI.empty() || aURI[0] != '/') return false;
  for (unsigned char c : aURI) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  // Only the path is searched for dot segments; the query is held to the character check above and
  // nothing more. With no '?' find gives npos, and substr then takes the whole target.
  std::string path = aURI.substr(0, aURI.find('?'));
  std::string lowered;
  // Lowering the copy lets one search catch both %2e and %2E. The caller's URI keeps its case.
  for (char c : path) lowered += char(tolower((unsigned char)c));
  if (lowered.find("%00") != std::string::npos) return false;
  size_t start = 1;
  // The bound is <= so that a path ending in '/' yields a last empty segment. For "/a/" the
  // segments are "a" (start 1) and "" (start 3), and start 4 ends the loop.
  while (start <= lowered.size()) {
    size_t end = lowered.find('/', start);
    if (end == std::string::npos) end = lowered.size();
    // Decoding is done on each segment before comparing: "/x/%2E%2e/y" gives the segment "%2e%2e",
    // which becomes ".." and refuses the target. A name that merely contains dots, such as "a..b",
    // passes.
    std::string segment = lowered.substr(start, end - start);
    size_t pos;
    while ((pos = segment.find("%2e")) != std::string::npos) segment.replace(pos, 3, ".");
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// For a status not listed the text is empty, and SendResponse then leaves out the blank and the
// reason altogether.
const char* StatusText(int aStatus) {
  switch (aStatus) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    default: return "";
  }
}
}  // namespace

NS_IMPL_ISUPPORTS(ovHttpServerChannel, ovIHttpServerChannel, nsIInputStreamCallback, nsIOutputStreamCallback,
                  ovITimerCallback)

ovHttpServerChannel::ovHttpServerChannel() = default;

void ovHttpServerChannel::SetRequestTimeLimitForTesting(PRUint32 aMilliseconds) { sRequestTimeLimit.store(aMilliseconds); }

// Works in passes: line endings and control characters over the whole head, then the split into
// lines, the request line, and the headers one by one. Any fault in form returns 400 at once,
// leaving aRequest partly filled. The 501 and 413 verdicts wait until all headers are read, so a
// malformed line later in the head still gives 400.
int ovHttpServerChannel::ParseHead(const std::string& aHead, ovHttpRequestHead& aRequest) {
  aRequest = ovHttpRequestHead();
  // Process cuts the head just behind its first empty line, so this holds for its calls; other
  // callers must pass the terminator too. The split below relies on it, since each search for CRLF
  // must succeed.
  if (aHead.size() < 4 || aHead.compare(aHead.size() - 4, 4, "\r\n\r\n") != 0) return 400;
  // Every line ends in CRLF; no bare CR or LF, no NUL or other controls but tab.
  for (size_t i = 0; i < aHead.size(); ++i) {
    unsigned char c = (unsigned char)aHead[i];
    if (c == '\r') {
      if (i + 1 >= aHead.size() || aHead[i + 1] != '\n') return 400;
    } else if (c == '\n') {
      if (i == 0 || aHead[i - 1] != '\r') return 400;
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      return 400;
    }
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives three entries: the request line, "Host: a" and an
  // empty one, which is then checked and dropped.
  while (start < aHead.size()) {
    size_t end = aHead.find("\r\n", start);
    lines.push_back(aHead.substr(start, end - start));
    start = end + 2;
  }
  // lines ends with the empty line of the terminator.
  if (lines.size() < 2 || !lines.back().empty()) return 400;
  lines.pop_back();

  const std::string& line = lines[0];
  // Exactly two blanks are allowed, so a doubled blank or a trailing one is refused. When the
  // first search fails the second is skipped, because npos + 1 would wrap to 0 and search from the
  // start.
  size_t firstBlank = line.find(' ');
  size_t secondBlank = firstBlank == std::string::npos ? std::string::npos : line.find(' ', firstBlank + 1);
  if (secondBlank == std::string::npos || line.find(' ', secondBlank + 1) != std::string::npos) return 400;
  aRequest.mMethod = line.substr(0, firstBlank);
  aRequest.mURI = line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  std::string protocol = line.substr(secondBlank + 1);
  if (aRequest.mMethod.empty()) return 400;
  for (unsigned char c : aRequest.mMethod) {
    if (!ovHttpSyntax::IsTokenChar(c)) return 400;
  }
  if (!IsSoundTarget(aRequest.mURI)) return 400;
  size_t slash = protocol.find('/');
  if (slash == std::string::npos) return 400;
  aRequest.mProtocol = protocol.substr(0, slash);
  aRequest.mVersion = protocol.substr(slash + 1);
  const std::string& v = aRequest.mVersion;
  // The name must be "HTTP" in capitals and the version one digit, a point and one digit. Which
  // digits they are makes no difference here, so "1.0" and "1.1" both pass.
  if (aRequest.mProtocol != "HTTP" || v.size() != 3 || !isdigit((unsigned char)v[0]) || v[1] != '.' ||
      !isdigit((unsigned char)v[2]))
    return 400;

  bool haveLength = false;
  bool chunked = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& header = lines[i];
    size_t colon = header.find(':');
    // No name, a name with blanks (or a folded line), no colon.
    if (colon == std::string::npos || colon == 0) return 400;
    std::string name = header.substr(0, colon);
    // The token check also refuses a continuation line that starts with a blank or tab, and a
    // blank between name and colon.
    for (unsigned char c : name) {
      if (!ovHttpSyntax::IsTokenChar(c)) return 400;
    }
    // Blanks around the value are trimmed. In "Host:  a " the colon is at 4 and both searches give
    // 7, so the value is "a". When only blanks follow the colon the first search gives npos and
    // the value is empty.
    size_t valueStart = header.find_first_not_of(" \t", colon + 1);
    size_t valueEnd = header.find_last_not_of(" \t");
    std::string value =
        valueStart == std::string::npos ? std::string() : header.substr(valueStart, valueEnd - valueStart + 1);
    if (ovHttpSyntax::EqualsIgnoreCase(name, "Transfer-Encoding")) chunked = true;
    if (ovHttpSyntax::EqualsIgnoreCase(name, "Content-Length")) {
      PRUint64 length = 0;
      if (!ovHttpSyntax::ParseLength(value, ~PRUint64(0), length)) return 400;
      // A repeated Content-Length is accepted only if it gives the same number; two different
      // lengths would leave the end of the body ambiguous.
      if (haveLength && length != aRequest.mContentLength) return 400;
      haveLength = true;
      aRequest.mContentLength = length;
    }
    // A header repeated with the same spelling keeps its place in the list but takes the later
    // value; values are not joined.
    auto same = std::find_if(aRequest.mHeaders.begin(), aRequest.mHeaders.end(),
                             [&](const auto& aPair) { return aPair.first == name; });
    if (same != aRequest.mHeaders.end()) {
      same->second = value;
    } else {
      aRequest.mHeaders.emplace_back(name, value);
    }
    // Both name and value must match in exact case. Otherwise mKeepAlive stays false, and
    // SendResponse then closes the connection after the response.
    if (name == "Connection" && value == "Keep-Alive") aRequest.mKeepAlive = true;
  }
  if (chunked) return 501;
  if (aRequest.mContentLength > OV_HTTP_MAX_BODY) return 413;
  return 0;
}

// Must run before any other use, since it sets the queue on which callbacks and posted work run. A
// failure to open the stream is returned to the caller, but a failure to start waiting closes the
// channel inside WaitForInput and Init still returns NS_OK.
nsresult ovHttpServerChannel::Init(ovIHttpServer* aServer, nsIEventQueue* aQueue, ovISocketTransport* aTransport) {
  NS_ENSURE_TRUE(aServer, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aQueue, NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE(aTransport, NS_ERROR_INVALID_ARG);
  mQueue = aQueue;
  aServer->GetChannelAttribute(&mAttribute);
  {
    ovMutexLock lock(mLock);
    mServer = aServer;
    mTransport = aTransport;
  }
  nsCOMPtr<nsIInputStream> input;
  nsresult rv = aTransport->OpenInputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(input));
  NS_ENSURE_SUCCESS(rv, rv);
  mInput = do_QueryInterface(input, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  WaitForInput();
  return NS_OK;
}

// Hands out its own reference, so callers can use the transport without holding mLock. It is null
// once CloseHere has run.
nsCOMPtr<ovISocketTransport> ovHttpServerChannel::Transport() {
  ovMutexLock lock(mLock);
  return mTransport;
}

// Each wait brings one callback, so it has to be asked for again after every read that leaves a
// request incomplete. Without a successful wait the connection would never wake up, hence the
// close on failure.
void ovHttpServerChannel::WaitForInput() {
  if (!mInput) return;
  nsresult rv = mInput->AsyncWait(this, 0, 0, mQueue);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    CloseHere();
  }
}

NS_IMETHODIMP ovHttpServerChannel::OnInputStreamReady(nsIAsyncInputStream*) {
  if (mClosed || !mInput || mDispatched.load()) return NS_OK;
  char chunk[kChunk];
  PRUint32 read = 0;
  nsresult rv = mInput->Read(chunk, sizeof(chunk), &read);
  if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
    WaitForInput();
    return NS_OK;
  }
  if (NS_FAILED(rv) || read == 0) {
    // The peer went away (or failed); a half-read request is dropped.
    CloseHere();
    return NS_OK;
  }
  mBuffered.append(chunk, read);
  Process();
  return NS_OK;
}

// A loop because one read may hold a whole head together with body bytes, or several requests. It
// leaves by break only when more input is needed, and by return after a dispatch, a refusal or a
// close.
void ovHttpServerChannel::Process() {
  while (!mClosed && !mDispatched.load()) {
    if (mReadState == ReadState::kHead) {
      if (mBuffered.empty()) break;
      // The clock starts when the first bytes of a request are looked at. For a request that
      // arrived behind an earlier one, that is after the earlier response has been written.
      if (!mRequestStarted) {
        mRequestStarted = true;
        mRequestStart = ovIntervalClock::Now();
        nsresult rv;
        nsCOMPtr<ovITimer> timer = do_GetService(OV_TIMER_CONTRACTID, &rv);
        // Cancelled once the request is complete: a busy keep-alive
        // connection must not leave one pending timer per request.
        if (NS_SUCCEEDED(rv))
          rv = timer->ScheduleOnTimer(sRequestTimeLimit.load(), mQueue, this, getter_AddRefs(mRequestTimer));
        if (NS_FAILED(rv)) {
          // Without the limit a slow peer could hold the connection for ever.
          OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
          CloseHere();
          return;
        }
      }
      size_t end = mBuffered.find("\r\n\r\n");
      if (end == std::string::npos) {
        // With 16384 bytes and no terminator the head must end up longer than the bound, so
        // waiting for more is pointless. A head of exactly 16384 bytes, terminator included,
        // passes both this test and the next.
        if (mBuffered.size() >= OV_HTTP_MAX_HEAD) {
          Refuse(431);
          return;
        }
        break;
      }
      if (end + 4 > OV_HTTP_MAX_HEAD) {
        Refuse(431);
        return;
      }
      // What stays in mBuffered after the cut is the body and possibly the start of later
      // requests.
      std::string head = mBuffered.substr(0, end + 4);
      mBuffered.erase(0, end + 4);
      ovHttpRequestHead request;
      int status = ParseHead(head, request);
      mBodyLength = request.mContentLength;
      {
        // The head is parsed into a local first, so that mLock is held only for the move and
        // handlers see the request change in one step.
        ovMutexLock lock(mLock);
        mRequest = std::move(request);
      }
      if (status) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Refusing a request with status %d", status);
        Refuse(status);
        return;
      }
      mBody.clear();
      mBodyRemaining = mBodyLength;
      mReadState = ReadState::kBody;
    }
    if (mReadState == ReadState::kBody) {
      // Takes no more than the body still lacks. With 10 bytes missing and 25 buffered it takes
      // 10, and the other 15 stay for the next request.
      size_t take = size_t(std::min<PRUint64>(mBodyRemaining, mBuffered.size()));
      // Grown as the body comes, never past what the head announced: a
      // body just short of the bound must not cost twice the bound.
      if (mBody.capacity() < mBody.size() + take)
        mBody.reserve(size_t(std::min<PRUint64>(std::max<PRUint64>(2 * mBody.capacity(), mBody.size() + take),
                                                mBodyLength)));
      mBody.append(mBuffered, 0, take);
      mBuffered.erase(0, take);
      mBodyRemaining -= take;
      // A request without a body has nothing remaining from the start, so it falls through to
      // Dispatch in the same pass.
      if (mBodyRemaining) break;
      Dispatch();
      return;
    }
  }
  if (!mClosed && !mDispatched.load()) WaitForInput();
}

void ovHttpServerChannel::CancelRequestTimer() {
  nsCOMPtr<ovITimerHandle> timer = mRequestTimer.forget();
  if (timer) timer->Cancel();
}

// Hands a complete request to the server. mRequestStarted is reset so that the next request arms
// its own timer. A request without a body leaves mBodyStream null, which also drops the stream of
// the request before it.
void ovHttpServerChannel::Dispatch() {
  mRequestStarted = false;
  CancelRequestTimer();
  nsCOMPtr<nsIInputStream> body;
  if (!mBody.empty()) {
    nsresult rv = NS_NewCStringInputStream(getter_AddRefs(body), nsCString(mBody.data(), PRUint32(mBody.size())));
    if (NS_FAILED(rv)) {
      CloseHere();
      return;
    }
  }
  nsCOMPtr<ovIHttpServer> server;
  {
    ovMutexLock lock(mLock);
    mCloseAfter = false;
    mBodyStream = body;
    server = mServer;
  }
  // Set before the server sees the channel, so that reading is already held off whenever the
  // handler answers.
  mDispatched.store(true);
  if (!server) {
    NS_LOG_FAILED_CHECK("NS_ENSURE_TRUE(%s) failed", "mServer");
    CloseHere();
    return;
  }
  // Called without mLock, since a handler may call straight back into methods that take it.
  nsresult rv = server->Dispatch(this);
  if (NS_FAILED(rv)) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
    CloseHere();
  }
}

// Answers with an empty response through the ordinary SendResponse path. The close flag set here
// makes WriteDone close the channel, so the cleared buffer and the half-tracked request state are
// never used again.
void ovHttpServerChannel::Refuse(int aStatus) {
  CancelRequestTimer();
  // Nothing of this request reaches a handler, and nothing after it is read.
  mDispatched.store(true);
  mBuffered.clear();
  {
    ovMutexLock lock(mLock);
    mStatus = aStatus;
    mStatusText.Assign(StatusText(aStatus));
    mResponseHeaders.clear();
    mResponseHeaders.emplace_back("Connection", "close");
    mResponseHeaders.emplace_back("Content-Length", "0");
    mContent = nullptr;
    mContentLength = -1;
    mCloseAfter = true;
  }
  SendResponse();
}

NS_IMETHODIMP ovHttpServerChannel::OnTimer(const char*, nsISupports*) {
  mRequestTimer = nullptr;
  // Every request arms its own limit; a later request's start is its own.
  if (mClosed || mDispatched.load() || !mRequestStarted) return NS_OK;
  // Interval times are unsigned and may wrap; the difference stays right across one wrap. From
  // 0xFFFFFFFB to 5 it is 10 ticks.
  PRUint32 spent = ovIntervalClock::ToMilliseconds(PRIntervalTime(ovIntervalClock::Now() - mRequestStart));
  // Five milliseconds of slack allow for a timer that fires slightly early: with a limit of 30000,
  // a spent time of 29995 closes the channel and 29994 does not.
  if (spent + 5 < sRequestTimeLimit.load()) return NS_OK;
  OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Request not complete after %u ms, closing", unsigned(spent));
  CloseHere();
  return NS_OK;
}

// ---- the response ----

void ovHttpServerChannel::SetResponseHeaderLocked(const std::string& aName, const std::string& aValue, bool aMerge) {
  // Names are compared in exact case, so a second spelling makes a second header. An empty value
  // removes the header, and a merge joins with a blank: "a" and then "b" gives "a b".
  auto found = std::find_if(mResponseHeaders.begin(), mResponseHeaders.end(),
                            [&](const auto& aPair) { return aPair.first == aName; });
  if (aValue.empty()) {
    if (found != mResponseHeaders.end()) mResponseHeaders.erase(found);
    return;
  }
  if (found == mResponseHeaders.end()) {
    mResponseHeaders.emplace_back(aName, aValue);
  } else if (aMerge) {
    found->second += " " + aValue;
  } else {
    found->second = aValue;
  }
}

NS_IMETHODIMP ovHttpServerChannel::SetResponseStream(nsIInputStream* aStream, const nsACString& aContentType,
                                                     PRInt64 aLength) {
  NS_ENSURE_TRUE_LOGGED(aStream, "aStream", NS_ERROR_INVALID_ARG);
  // A type that would split the head is left out, as SetResponseHeader refuses it.
  if (!aContentType.IsEmpty()) SetResponseHeader(nsCString("Content-Type"), aContentType, PR_FALSE);
  NS_ENSURE_TRUE(aLength >= -1, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // A length of -1 means unknown: no Content-Length is set here, and unless the handler sets one
  // itself the body ends with the close.
  if (aLength != -1) SetResponseHeaderLocked("Content-Length", std::to_string(aLength), false);
  mContent = aStream;
  mContentLength = aLength;
  return NS_OK;
}

// Returns the content set by SetResponseStream for the response in preparation, with a reference
// for the caller. It is null once SendResponse has taken the content.
NS_IMETHODIMP ovHttpServerChannel::GetUploadStream(nsIInputStream** aStream) {
  NS_ENSURE_TRUE(aStream, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aStream = mContent;
  NS_IF_ADDREF(*aStream);
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerChannel::SetResponseObserver(nsIRequestObserver* aObserver) {
  ovMutexLock lock(mLock);
  mObserver = aObserver;
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerChannel::GetRequestMethod(nsACString& aMethod) {
  ovMutexLock lock(mLock);
  aMethod.Assign(mRequest.mMethod.c_str());
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerChannel::GetRequestURI(nsACString& aURI) {
  ovMutexLock lock(mLock);
  aURI.Assign(mRequest.mURI.c_str());
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerChannel::GetSecurityInfo(nsISupports** aInfo) {
  NS_ENSURE_TRUE(aInfo, NS_ERROR_INVALID_ARG);
  *aInfo = nullptr;
  // Works on its own reference, as another thread may close the channel meanwhile; the transport
  // is called outside mLock.
  nsCOMPtr<ovISocketTransport> transport = Transport();
  NS_ENSURE_TRUE_LOGGED(transport, "mTransport", NS_ERROR_UNEXPECTED);
  return transport->GetSecurityInfo(aInfo);
}

NS_IMETHODIMP ovHttpServerChannel::GetRequestHeader(const nsACString& aName, nsACString& aValue) {
  ovMutexLock lock(mLock);
  // Header names compare without regard to case.
  for (const auto& header : mRequest.mHeaders) {
    if (ovHttpSyntax::EqualsIgnoreCase(header.first, aName.Storage().c_str())) {
      aValue.Assign(header.second.c_str());
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovHttpServerChannel::NotImplemented1() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ovHttpServerChannel::NotImplemented2() { return NS_ERROR_NOT_IMPLEMENTED; }

// Null for a request without a body. Repeated calls return the same stream, so bytes read through
// one reference are gone for the others.
NS_IMETHODIMP ovHttpServerChannel::GetRequestBody(nsIInputStream** aBody) {
  NS_ENSURE_TRUE(aBody, NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aBody = mBodyStream;
  NS_IF_ADDREF(*aBody);
  return NS_OK;
}

// Held until the channel closes, across requests. CloseHere takes it out and calls it once; a
// later call here replaces the earlier listener.
NS_IMETHODIMP ovHttpServerChannel::SetCloseListener(ovIHttpServerChannelCloseListener* aListener) {
  ovMutexLock lock(mLock);
  mCloseListener = aListener;
  return NS_OK;
}

// Builds the head and empties the response fields under one lock, so that the next response starts
// from a clean slate. The handler must have set a status before, since it goes out as it stands
// and is reset to 0 here. Returns NS_BASE_STREAM_CLOSED once the channel has closed.
NS_IMETHODIMP ovHttpServerChannel::SendResponse() {
  std::string head;
  nsCOMPtr<nsIInputStream> content;
  nsCOMPtr<nsIRequestObserver> observer;
  PRInt64 length;
  bool closeAfter;
  {
    ovMutexLock lock(mLock);
    if (!mTransport) return NS_BASE_STREAM_CLOSED;
    // The head; with no "Content-Length" the end of the body is the close.
    bool framed = false;
    head = "HTTP/1.1 " + std::to_string(int(mStatus));
    if (!mStatusText.IsEmpty()) head += " " + mStatusText.Storage();
    head += "\r\n";
    for (const auto& header : mResponseHeaders) {
      head += header.first + ": " + header.second + "\r\n";
      if (header.first == "Content-Length") framed = true;
    }
    // The connection survives only if the peer can tell where the body ends and has asked to keep
    // it. mCloseAfter is cleared again by the next Dispatch.
    if (!framed || !mRequest.mKeepAlive) mCloseAfter = true;
    // A peer that would keep the connection must learn that it ends here.
    bool announced = false;
    for (const auto& header : mResponseHeaders) announced |= header.first == "Connection";
    if (mCloseAfter && !announced) head += "Connection: close\r\n";
    head += "\r\n";
    closeAfter = mCloseAfter;
    content = mContent.forget();
    length = mContentLength;
    mContentLength = -1;
    observer = mObserver.forget();
    mResponseHeaders.clear();
    mStatus = 0;
    mStatusText.Truncate();
    mRequestSucceeded = 0;
  }
  // The next request is read once this response is out.
  mDispatched.store(true);
  // The reference held by the posted function keeps the channel alive until the function has run.
  nsCOMPtr<ovHttpServerChannel> self(this);
  nsresult rv = OV_PostFunction(mQueue, [self, head, content, length, observer, closeAfter] {
    self->StartWriting(head, content, length, observer, closeAfter);
  });
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

void ovHttpServerChannel::StartWriting(std::string aHead, nsCOMPtr<nsIInputStream> aContent, PRInt64 aLength,
                                       nsCOMPtr<nsIRequestObserver> aObserver, bool aCloseAfter) {
  // The channel may have closed between SendResponse and this call. The observer left mObserver in
  // SendResponse, so CloseHere could not reach it and it is told here.
  if (mClosed) {
    if (aObserver) aObserver->OnStopRequest(nullptr, aContent, NS_OK);
    return;
  }
  // The next bytes in the buffer belong to a new request, which Process takes up after WriteDone.
  mReadState = ReadState::kHead;
  mOutBuffer = std::move(aHead);
  mOutOffset = 0;
  mHeadWritten = false;
  mHeadLength = 0;
  mSending = std::move(aContent);
  mSendingLength = aLength;
  mContentSent = 0;
  mSendingObserver = std::move(aObserver);
  mObserverStarted = false;
  mSendingCloseAfter = aCloseAfter;
  // The output stream is opened for the first response and kept for the later ones on this
  // connection.
  if (!mOutput) {
    nsCOMPtr<ovISocketTransport> transport = Transport();
    nsCOMPtr<nsIOutputStream> output;
    nsresult rv = transport ? transport->OpenOutputStream(nsITransport::OPEN_UNBUFFERED, 0, 0, getter_AddRefs(output))
                            : NS_BASE_STREAM_CLOSED;
    if (NS_SUCCEEDED(rv)) mOutput = do_QueryInterface(output, &rv);
    if (NS_FAILED(rv)) {
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "NS_ENSURE_SUCCESS(rv) failed, result is 0x%08x", unsigned(rv));
      CloseHere();
      return;
    }
  }
  // Writing starts directly; a wait is needed only once the socket would block.
  OnOutputStreamReady(mOutput);
}

// Can be left and re-entered at any write: mOutBuffer and mOutOffset hold what is still to go out,
// and the m-fields of the response tell how far it has come. Each round empties the buffer, then
// refills it from the content, until the content ends.
NS_IMETHODIMP ovHttpServerChannel::OnOutputStreamReady(nsIAsyncOutputStream*) {
  if (mClosed || !mOutput) {
    OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Calling OnOutputStreamReady but we are already closed");
    return NS_OK;
  }
  // True only on the first call for a response; after a wait mHeadLength is already set and the
  // content is not taken twice.
  if (!mHeadWritten && !mHeadLength) TakeFirstContent();
  for (;;) {
    while (mOutOffset < mOutBuffer.size()) {
      PRUint32 written = 0;
      PRUint32 count = PRUint32(std::min<size_t>(kChunk, mOutBuffer.size() - mOutOffset));
      nsresult rv = mOutput->Write(mOutBuffer.data() + mOutOffset, count, &written);
      if (mHeadWritten || mOutBuffer.size() > mHeadLength) OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_MARROW, "Written %d bytes with result 0x%08x", int(written), unsigned(rv));
      // The unwritten rest stays in mOutBuffer, and the callback resumes at mOutOffset.
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
        rv = mOutput->AsyncWait(this, 0, 0, mQueue);
        if (NS_FAILED(rv)) CloseHere();
        return NS_OK;
      }
      if (NS_FAILED(rv)) {
        OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_FLESH, "Failed to write to output socket, rv 0x%08x", unsigned(rv));
        CloseHere();
        return NS_OK;
      }
      mOutOffset += written;
    }
    mOutBuffer.clear();
    mOutOffset = 0;
    if (!mHeadWritten) {
      mHeadWritten = true;
      // Reached with the observer not yet started only when the head alone filled the first
      // buffer, so that TakeFirstContent returned early.
      if (mSending && mSendingObserver && !mObserverStarted) {
        mObserverStarted = true;
        mSendingObserver->OnStartRequest(nullptr, mSending);
      }
    }
    if (!mSending) break;
    // Never more than the announced length: the peer frames by it.
    PRUint32 want = kChunk;
    // Once the announced length is sent, want becomes 0, nothing more is read, and the zero read
    // below ends the content even if the stream holds more.
    if (mSendingLength >= 0) want = PRUint32(std::min<PRUint64>(want, PRUint64(mSendingLength) - mContentSent));
    char chunk[kChunk];
    PRUint32 read = 0;
    nsresult rv = want ? mSending->Read(chunk, want, &read) : NS_OK;
    if (rv == NS_BASE_STREAM_WOULD_BLOCK) {
      // Content streams are expected to be ready; try again shortly.
      nsCOMPtr<ovHttpServerChannel> self(this);
      OV_PostFunction(mQueue, [self] { self->OnOutputStreamReady(self->mOutput); });
      return NS_OK;
    }
    if (NS_FAILED(rv) || read == 0) {
      if (mSendingLength >= 0 && mContentSent < PRUint64(mSendingLength)) {
        // Short content: the announced length cannot be met; the close ends it.
        mSendingCloseAfter = true;
      }
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_BONE, "Content send finished");
      // Both are taken out of the members before the observer is called, so that a Close from
      // inside it does not report the stop a second time.
      nsCOMPtr<nsIInputStream> content = mSending.forget();
      nsCOMPtr<nsIRequestObserver> observer = mSendingObserver.forget();
      if (observer) observer->OnStopRequest(nullptr, content, NS_OK);
      break;
    }
    mContentSent += read;
    mOutBuffer.assign(chunk, read);
  }
  WriteDone();
  return NS_OK;
}

void ovHttpServerChannel::TakeFirstContent() {
  // The head and the first content bytes go out in one write: written
  // apart, the body waits for the head's acknowledgement (Nagle's
  // algorithm against the peer's delayed ACK) on every response.
  mHeadLength = mOutBuffer.size();
  if (!mSending || mOutBuffer.size() >= kChunk) return;
  if (mSendingObserver && !mObserverStarted) {
    mObserverStarted = true;
    mSendingObserver->OnStartRequest(nullptr, mSending);
  }
  // With a head of 200 bytes and a length of 10000, the first write carries 200 + 7992 bytes. The
  // content loop then reads the remaining 2008.
  PRUint32 want = PRUint32(kChunk - mOutBuffer.size());
  if (mSendingLength >= 0) want = PRUint32(std::min<PRUint64>(want, PRUint64(mSendingLength) - mContentSent));
  if (!want) return;
  char chunk[kChunk];
  PRUint32 read = 0;
  // Anything but bytes (would-block, the end, a failure) is left to the
  // content loop, which reads again after the head.
  if (NS_FAILED(mSending->Read(chunk, want, &read)) || read == 0) return;
  mContentSent += read;
  mOutBuffer.append(chunk, read);
}

void ovHttpServerChannel::WriteDone() {
  if (mSendingCloseAfter) {
    CloseHere();
    return;
  }
  // Must come before Process, whose loop does nothing while the flag is set. Process first uses
  // requests already buffered and only then waits for the socket.
  mDispatched.store(false);
  Process();
}

NS_IMETHODIMP ovHttpServerChannel::Close() {
  PRBool here = PR_TRUE;
  if (mQueue && NS_SUCCEEDED(mQueue->IsOnCurrentThread(&here)) && !here) {
    // From a handler's thread: the streams are the socket thread's.
    nsCOMPtr<ovHttpServerChannel> self(this);
    if (NS_SUCCEEDED(OV_PostFunction(mQueue, [self] { self->CloseHere(); }))) return NS_OK;
  }
  CloseHere();
  return NS_OK;
}

// Taking the transport out under mLock makes this run once: a second or nested call finds it null
// and returns. Observers and the listener are called after the lock is released, with mClosed
// already set, so they may call back into the channel.
void ovHttpServerChannel::CloseHere() {
  CancelRequestTimer();
  nsCOMPtr<ovISocketTransport> transport;
  nsCOMPtr<nsIInputStream> content;
  nsCOMPtr<nsIRequestObserver> observer;
  nsCOMPtr<ovIHttpServerChannelCloseListener> listener;
  {
    ovMutexLock lock(mLock);
    transport = mTransport.forget();
    if (!transport) return;
    content = mContent.forget();
    observer = mObserver.forget();
    listener = mCloseListener.forget();
    mServer = nullptr;
  }
  mClosed = true;
  if (mInput) mInput->CloseWithStatus(NS_BASE_STREAM_CLOSED);
  if (mOutput) mOutput->CloseWithStatus(NS_BASE_STREAM_CLOSED);
  mInput = nullptr;
  mOutput = nullptr;
  // The response being written, and one set but never sent.
  nsCOMPtr<nsIInputStream> sending = mSending.forget();
  nsCOMPtr<nsIRequestObserver> sendingObserver = mSendingObserver.forget();
  if (sendingObserver) sendingObserver->OnStopRequest(nullptr, sending, NS_OK);
  if (observer) observer->OnStopRequest(nullptr, content, NS_OK);
  if (listener) listener->OnChannelClosed(this);
  transport->Close(NS_OK);
}

NS_IMETHODIMP ovHttpServerChannel::GetPeerSecurity(nsISupports** aSecurity) {
  NS_ENSURE_TRUE(aSecurity, NS_ERROR_INVALID_ARG);
  *aSecurity = nullptr;
  nsCOMPtr<ovISocketTransport> transport = Transport();
  NS_ENSURE_TRUE_LOGGED(transport, "mTransport", NS_ERROR_UNEXPECTED);
  return transport->GetSecurityObject(aSecurity);
}

// Reads 0 again after SendResponse, which resets it for the next response.
NS_IMETHODIMP ovHttpServerChannel::GetResponseStatus(PRInt32* aResponseStatus) {
  NS_ENSURE_TRUE_LOGGED(aResponseStatus, "aResponseStatus", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aResponseStatus = mStatus;
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerChannel::SetResponseStatus(PRInt32 aResponseStatus) {
  ovMutexLock lock(mLock);
  mStatus = aResponseStatus;
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerChannel::GetResponseStatusText(nsACString& aText) {
  ovMutexLock lock(mLock);
  aText.Assign(mStatusText);
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerChannel::SetResponseStatusText(const nsACString& aText) {
  // The status line must stay one line.
  for (char c : aText.Storage()) NS_ENSURE_TRUE(c != '\r' && c != '\n', NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  mStatusText.Assign(aText);
  return NS_OK;
}

// Only stores what the setter gave; SendResponse resets it to 0.
NS_IMETHODIMP ovHttpServerChannel::GetRequestSucceeded(PRInt32* aRequestSucceeded) {
  NS_ENSURE_TRUE_LOGGED(aRequestSucceeded, "aRequestSucceeded", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  *aRequestSucceeded = mRequestSucceeded;
  return NS_OK;
}

NS_IMETHODIMP ovHttpServerChannel::SetRequestSucceeded(PRInt32 aRequestSucceeded) {
  ovMutexLock lock(mLock);
  mRequestSucceeded = aRequestSucceeded;
  return NS_OK;
}

// Compares names in exact case, unlike GetRequestHeader, and finds only what is set for the
// response in preparation.
NS_IMETHODIMP ovHttpServerChannel::GetResponseHeader(const nsACString& aName, nsACString& aValue) {
  ovMutexLock lock(mLock);
  for (const auto& header : mResponseHeaders) {
    if (header.first == aName.Storage()) {
      aValue.Assign(header.second.c_str());
      return NS_OK;
    }
  }
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ovHttpServerChannel::SetResponseHeader(const nsACString& aName, const nsACString& aValue,
                                                     PRBool aMerge) {
  // A handler's texts must not split the head.
  for (char c : aName.Storage()) NS_ENSURE_TRUE(ovHttpSyntax::IsTokenChar((unsigned char)c), NS_ERROR_INVALID_ARG);
  for (char c : aValue.Storage()) NS_ENSURE_TRUE(c != '\r' && c != '\n', NS_ERROR_INVALID_ARG);
  // An empty name passes the character loop above without a single check, so it is refused
  // separately.
  NS_ENSURE_TRUE(!aName.IsEmpty(), NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  SetResponseHeaderLocked(aName.Storage(), aValue.Storage(), aMerge != PR_FALSE);
  return NS_OK;
}
