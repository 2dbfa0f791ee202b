/*
 * Runs an HTTP server inside the test process and gives tests the means to talk to it. The
 * constructor registers the server with the network context's protocol server, binds a loopback
 * port and starts a thread that wraps accepted sockets and hands them to the protocol server.
 * Requests that reach a recording handler are noted first and then answered with its fixed body or
 * failure. The destructor stops that thread before it closes the listening socket and the context.
 */
#include "HttpServerFixture.h"

#include <prerror.h>
#include <prinrval.h>
#include <prthread.h>
#include <prnetdb.h>

#include <chrono>
#include <cstdio>

#include "nsComponentManagerUtils.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"

namespace ovtest {

NS_IMPL_ISUPPORTS(RecordingHandler, ovIHttpServerRequestHandler)

NS_IMETHODIMP RecordingHandler::OnRequest(ovIHttpServerChannel* aChannel, const nsACString&, const nsACString& aName,
                                          const nsACString& aValue) {
  {
    // Held only for the note, not while the channel is called; a request answered with a failure
    // is recorded too.
    std::lock_guard<std::mutex> lock(mMutex);
    mSeen.push_back(aName.Storage() + "=" + aValue.Storage());
  }
  if (NS_FAILED(mFailure)) return mFailure;
  nsCOMPtr<nsIInputStream> body;
  // The explicit length keeps zero bytes in the body.
  nsresult rv = NS_NewCStringInputStream(getter_AddRefs(body), nsCString(mBody.data(), PRUint32(mBody.size())));
  if (NS_FAILED(rv)) return rv;
  // The default of -2 means the real size, so "hello" announces 5; other values are passed on as
  // they are.
  PRInt64 length = mLength.load() == -2 ? PRInt64(mBody.size()) : mLength.load();
  aChannel->SetResponseStatus(200);
  aChannel->SetResponseStatusText(nsCString("OK"));
  rv = aChannel->SetResponseStream(body, nsCString("text/plain"), length);
  if (NS_FAILED(rv)) return rv;
  return aChannel->SendResponse();
}

HttpServerFixture::HttpServerFixture() {
  // The service: accepted transports find their socket thread through it.
  mContext = do_GetService(OV_NETWORKCONTEXT_CONTRACTID);
  if (!mContext) return;
  mContext->Init(nullptr, 36000);
  mContext->GetProtocolServer(getter_AddRefs(mProtocolServer));
  mServer = do_CreateInstance(OV_HTTPSERVER_CONTRACTID);
  mSink = do_CreateInstance(OV_HTTPSERVEREVENTSINK_CONTRACTID);
  if (!mServer || !mSink || !mProtocolServer) return;
  mServer->SetEventSink(mSink, nullptr);
  mServer->RegisterWith(mProtocolServer);

  mListen = PR_OpenTCPSocket(PR_AF_INET);
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, 0, &addr);
  PR_Bind(mListen, &addr);
  PR_Listen(mListen, 64);
  // Port 0 let the system choose, so the real port is read back, in network byte order.
  PR_GetSockName(mListen, &addr);
  mPort = PR_ntohs(addr.inet.port);
  mAcceptThread = std::thread([this] {
    while (!mStop.load()) {
      PRNetAddr peer;
      PRFileDesc* fd = PR_Accept(mListen, &peer, PR_MillisecondsToInterval(100));
      // No connection within 100 ms: go round again, so that mStop is seen soon.
      if (!fd) continue;
      nsCOMPtr<LoopbackSocket> wrapper = new LoopbackSocket(fd);
      {
        std::lock_guard<std::mutex> lock(mLastMutex);
        mLast = wrapper;
      }
      // Counted after mLast is set, so a test that sees the count rise finds that connection or a
      // newer one.
      ++mAccepted;
      if (NS_FAILED(mProtocolServer->OnSocketAccepted(wrapper))) wrapper->Close();
    }
  });
}

HttpServerFixture::~HttpServerFixture() {
  mStop.store(true);
  // The thread uses mListen and mProtocolServer, so it must end before the socket and the context
  // are closed.
  if (mAcceptThread.joinable()) mAcceptThread.join();
  if (mListen) PR_Close(mListen);
  if (mContext) mContext->Close();
}

nsCOMPtr<LoopbackSocket> HttpServerFixture::LastAccepted() {
  std::lock_guard<std::mutex> lock(mLastMutex);
  return mLast;
}

std::string HttpServerFixture::Url(const std::string& aPath) const {
  return "http://127.0.0.1:" + std::to_string(mPort) + aPath;
}

std::string RunCommand(const std::string& aCommand) {
  std::string out;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

std::string RawExchange(PRUint16 aPort, const std::vector<std::string>& aPieces, PRUint32 aPauseMs,
                        PRUint32 aTimeoutMs) {
  PRFileDesc* fd = PR_OpenTCPSocket(PR_AF_INET);
  PRNetAddr addr;
  PR_InitializeNetAddr(PR_IpAddrLoopback, aPort, &addr);
  if (PR_Connect(fd, &addr, PR_SecondsToInterval(5)) != PR_SUCCESS) {
    PR_Close(fd);
    return "<no connection>";
  }
  std::string reply;
  for (size_t i = 0; i < aPieces.size(); ++i) {
    // Pauses fall only between pieces: three pieces give two pauses.
    if (i && aPauseMs) PR_Sleep(PR_MillisecondsToInterval(aPauseMs));
    // The server may close early (refusing the head); what it sent still counts.
    if (PR_Send(fd, aPieces[i].data(), PRInt32(aPieces[i].size()), 0, PR_SecondsToInterval(5)) < 0) break;
  }
  // The time limit starts after sending, so the pauses do not use it up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  bool closed = false;
  while (std::chrono::steady_clock::now() < deadline) {
    char buf[4096];
    // Waits in slices of 100 ms; a slice that times out only leads back to the deadline check,
    // while 0 or another error counts as closed.
    PRInt32 n = PR_Recv(fd, buf, sizeof(buf), 0, PR_MillisecondsToInterval(100));
    if (n > 0) {
      reply.append(buf, n);
    } else if (n == 0 || PR_GetError() != PR_IO_TIMEOUT_ERROR) {
      closed = true;
      break;
    }
  }
  PR_Close(fd);
  if (!closed) reply += "<open>";
  return reply;
}

}  // namespace ovtest
