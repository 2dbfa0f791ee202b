/*
 * Delivers queued plain-text mail over SMTP on a thread of its own. Send checks the texts and
 * queues them; Run takes one message at a time and hands it to Deliver, which opens a fresh
 * SmtpConnection and goes through the dialogue from greeting to QUIT. The queue, the stop flag and
 * the observer are shared under the lock, while network work is done outside it, so a slow server
 * does not hold up Send.
 */
#include "operator/ovRegistrarMailer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "nsError.h"
#include "ovLog.h"

#define OV_LOG_MODULE "registrar"

namespace {

// Limit for each wait for input, not for a whole reply.
constexpr int kTimeoutMs = 30000;

// The explicit length 3 makes the NUL part of the set; a plain literal would end before it.
bool Clean(const std::string& aText) { return aText.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

class SmtpConnection {
 public:
  ~SmtpConnection() {
    if (mSocket >= 0) close(mSocket);
  }
  nsresult Connect(const std::string& aHost, int aPort) {
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(aHost.c_str(), std::to_string(aPort).c_str(), &hints, &found) != 0 || !found)
      return NS_ERROR_UNKNOWN_HOST;
    // Tries the resolved addresses in turn and keeps the first that connects.
    for (addrinfo* at = found; at && mSocket < 0; at = at->ai_next) {
      int s = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
      if (s < 0) continue;
      if (connect(s, at->ai_addr, at->ai_addrlen) == 0) {
        mSocket = s;
      } else {
        close(s);
      }
    }
    freeaddrinfo(found);
    return mSocket >= 0 ? NS_OK : NS_ERROR_CONNECTION_REFUSED;
  }
  // The reply's code once its last line came; 0 when the server went away.
  int Reply() {
    for (;;) {
      size_t end = mInput.find("\r\n");
      while (end != std::string::npos) {
        std::string line = mInput.substr(0, end);
        mInput.erase(0, end + 2);
        // A hyphen after the code marks a line with more to follow: "250-a" is passed over and
        // "250 b" ends the reply with 250. Whatever arrived after that line stays in mInput for
        // the next call.
        if (line.size() >= 3 && (line.size() == 3 || line[3] == ' ')) return atoi(line.substr(0, 3).c_str());
        end = mInput.find("\r\n");
      }
      if (mInput.size() > 65536) return 0;
      pollfd p = {mSocket, POLLIN, 0};
      if (poll(&p, 1, kTimeoutMs) <= 0) return 0;
      char buffer[4096];
      ssize_t got = recv(mSocket, buffer, sizeof(buffer), 0);
      if (got <= 0) return 0;
      mInput.append(buffer, size_t(got));
    }
  }
  bool Write(const std::string& aText) {
    size_t done = 0;
    while (done < aText.size()) {
      // send may take only part of the text, and MSG_NOSIGNAL turns a closed connection into an
      // error instead of a SIGPIPE, which would end the process by default.
      ssize_t sent = send(mSocket, aText.data() + done, aText.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += size_t(sent);
    }
    return true;
  }
  // Sends a command; true when the reply's code is aWanted.
  bool Command(const std::string& aLine, int aWanted) { return Write(aLine + "\r\n") && Reply() == aWanted; }

 private:
  int mSocket = -1;
  std::string mInput;
};

// CRLF line ends and a dot doubled at a line's start, as DATA wants them.
std::string DataOf(const std::string& aText) {
  std::string out;
  bool lineStart = true;
  for (size_t i = 0; i < aText.size(); ++i) {
    char c = aText[i];
    if (c == '\r') continue;
    if (lineStart && c == '.') out += '.';
    if (c == '\n') {
      out += "\r\n";
      lineStart = true;
      continue;
    }
    out += c;
    lineStart = false;
  }
  // The "." that Deliver sends next must stand on a line of its own. The text "a\n.b" becomes
  // "a\r\n..b\r\n".
  if (!lineStart) out += "\r\n";
  return out;
}

}  // namespace

ovRegistrarMailer::ovRegistrarMailer(const std::string& aServer, const std::string& aFrom, const std::string& aHelo)
    : mFrom(aFrom), mHelo(aHelo) {
  size_t colon = aServer.rfind(':');
  mHost = colon == std::string::npos ? aServer : aServer.substr(0, colon);
  if (colon != std::string::npos) mPort = atoi(aServer.substr(colon + 1).c_str());
  // Started last, because Run reads the host and port set above.
  mWorker = std::thread([this] { Run(); });
}

ovRegistrarMailer::~ovRegistrarMailer() {
  {
    ovMutexLock lock(mLock);
    // Set under the lock so the worker cannot miss it between testing its condition and going to
    // sleep.
    mStopping = true;
  }
  mWake.notify_all();
  if (mWorker.joinable()) mWorker.join();
}

nsresult ovRegistrarMailer::Send(const std::string& aTo, const std::string& aSubject, const std::string& aBody) {
  if (aTo.empty() || !Clean(aTo) || !Clean(aSubject) || aBody.find('\0') != std::string::npos)
    return NS_ERROR_INVALID_ARG;
  {
    ovMutexLock lock(mLock);
    if (mStopping) return NS_ERROR_NOT_AVAILABLE;
    mQueue.push_back(Message{aTo, aSubject, aBody});
  }
  mWake.notify_all();
  return NS_OK;
}

void ovRegistrarMailer::SetObserver(std::function<void(nsresult)> aObserver) {
  ovMutexLock lock(mLock);
  mObserver = std::move(aObserver);
}

void ovRegistrarMailer::Run() {
  for (;;) {
    Message message;
    {
      ovMutexLock lock(mLock);
      mWake.wait(mLock, [this]() OV_NO_THREAD_SAFETY_ANALYSIS { return mStopping || !mQueue.empty(); });
      // The wait ends with an empty queue only when stopping, so what was queued before the
      // destructor ran is still tried.
      if (mQueue.empty()) return;
      message = std::move(mQueue.front());
      mQueue.pop_front();
    }
    nsresult rv = Deliver(message);
    if (NS_FAILED(rv))
      OV_LOG_WARNING(OV_LOG_MODULE, OV_LOG_BONE, "Mail to %s through %s:%d failed, rv 0x%08x", message.mTo.c_str(),
                     mHost.c_str(), mPort, unsigned(rv));
    else
      OV_LOG_INFO(OV_LOG_MODULE, OV_LOG_FLESH, "Mail to %s delivered", message.mTo.c_str());
    std::function<void(nsresult)> observer;
    {
      ovMutexLock lock(mLock);
      observer = mObserver;
    }
    // Called without the lock, so the observer may itself call Send or SetObserver.
    if (observer) observer(rv);
  }
}

nsresult ovRegistrarMailer::Deliver(const Message& aMessage) {
  SmtpConnection smtp;
  nsresult rv = smtp.Connect(mHost, mPort);
  if (NS_FAILED(rv)) return rv;
  if (smtp.Reply() != 220) return NS_ERROR_NET_INTERRUPT;
  if (!smtp.Command("HELO " + mHelo, 250)) return NS_ERROR_NET_INTERRUPT;
  if (!smtp.Command("MAIL FROM:<" + mFrom + ">", 250)) return NS_ERROR_NET_INTERRUPT;
  if (!smtp.Command("RCPT TO:<" + aMessage.mTo + ">", 250)) return NS_ERROR_NET_INTERRUPT;
  if (!smtp.Command("DATA", 354)) return NS_ERROR_NET_INTERRUPT;
  std::string text = "From: <" + mFrom + ">\nTo: <" + aMessage.mTo + ">\nSubject: " + aMessage.mSubject +
                     "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n" +
                     aMessage.mBody;
  if (!smtp.Write(DataOf(text)) || !smtp.Command(".", 250)) return NS_ERROR_NET_INTERRUPT;
  // The server took the message with the 250 above, so the answer to QUIT does not change the
  // outcome.
  smtp.Command("QUIT", 221);
  return NS_OK;
}
