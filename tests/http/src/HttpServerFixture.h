// A running HTTP server for tests: a real network context (its socket
// thread and protocol server), our HTTP server registered with it, and a
// listen socket on 127.0.0.1 port 0 whose connections feed the protocol
// server. Handlers record what reached them.
#ifndef OV_TESTS_HTTP_SRC_HTTPSERVERFIXTURE_H_
#define OV_TESTS_HTTP_SRC_HTTPSERVERFIXTURE_H_

#include <prio.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIHttpServer.h"
#include "ovIHttpServerChannel.h"
#include "ovIHttpServerEventSink.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"

#include "LoopbackSocket.h"

namespace ovtest {

// Answers with a fixed body (or fails with a fixed code).
class RecordingHandler final : public ovIHttpServerRequestHandler {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIHTTPSERVERREQUESTHANDLER

  RecordingHandler(const std::string& aBody, nsresult aFailure = NS_OK) : mBody(aBody), mFailure(aFailure) {}
  int Calls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return int(mSeen.size());
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSeen;
  }
  // -1 sends the body without a length.
  std::atomic<PRInt64> mLength{-2};

 private:
  ~RecordingHandler() = default;
  std::mutex mMutex;
  std::vector<std::string> mSeen;  // "name=value"
  std::string mBody;
  nsresult mFailure;
};

class HttpServerFixture {
 public:
  HttpServerFixture();
  ~HttpServerFixture();
  PRUint16 Port() const { return mPort; }
  std::string Url(const std::string& aPath) const;
  ovIHttpServerEventSink* Sink() { return mSink; }
  ovIHttpServer* Server() { return mServer; }
  int Accepted() const { return mAccepted.load(); }
  // The connection accepted last (null before the first).
  nsCOMPtr<LoopbackSocket> LastAccepted();

 private:
  nsCOMPtr<ovINetworkContext> mContext;
  nsCOMPtr<ovIProtocolServer> mProtocolServer;
  nsCOMPtr<ovIHttpServer> mServer;
  nsCOMPtr<ovIHttpServerEventSink> mSink;
  PRFileDesc* mListen = nullptr;
  PRUint16 mPort = 0;
  std::atomic<bool> mStop{false};
  std::atomic<int> mAccepted{0};
  std::mutex mLastMutex;
  nsCOMPtr<LoopbackSocket> mLast;
  std::thread mAcceptThread;
};

// Runs a shell command; its standard output (and error when asked).
std::string RunCommand(const std::string& aCommand);

// Sends raw bytes on a new connection (in pieces, with a pause between),
// then reads until the server closes or the timeout; "<open>" is appended
// when the connection was still open at the timeout.
std::string RawExchange(PRUint16 aPort, const std::vector<std::string>& aPieces, PRUint32 aPauseMs,
                        PRUint32 aTimeoutMs);

}  // namespace ovtest

#endif  // OV_TESTS_HTTP_SRC_HTTPSERVERFIXTURE_H_
