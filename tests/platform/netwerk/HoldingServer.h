// A loopback HTTP server for channel tests that holds its answers.
#ifndef OV_TESTS_PLATFORM_NETWERK_HOLDINGSERVER_H_
#define OV_TESTS_PLATFORM_NETWERK_HOLDINGSERVER_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ListeningSocket.h"

namespace ovtest {

// Accepts connections on 127.0.0.1 one after the other. Each has its head
// read, then gets aFirst at once and aRest only after Release; a
// connection stays open until then. Records when a client closed its end
// first.
class HoldingServer {
 public:
  HoldingServer(std::string aFirst, std::string aRest) : mFirst(std::move(aFirst)), mRest(std::move(aRest)) {
    mThread = std::thread([this] { Serve(); });
  }
  ~HoldingServer() {
    Release();
    mListen.Shutdown();
    if (mThread.joinable()) mThread.join();
    for (std::thread& answer : mAnswers) answer.join();
  }
  int Port() const { return mListen.Port(); }
  void Release() {
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }
  // Connections whose head was read, and those the client closed while held.
  int Heads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mHeads;
  }
  int ClosedByClient() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mClosedByClient;
  }

 private:
  void Serve() {
    while (true) {
      int client = accept(mListen.Fd(), nullptr, nullptr);
      if (client < 0) return;
      std::lock_guard<std::mutex> lock(mMutex);
      mAnswers.emplace_back([this, client] { Answer(client); });
    }
  }
  void Answer(int aClient) {
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(aClient, buffer, sizeof(buffer));
      if (n <= 0) break;
      request.append(buffer, size_t(n));
    }
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mHeads;
    }
    bool ok = send(aClient, mFirst.data(), mFirst.size(), MSG_NOSIGNAL) == ssize_t(mFirst.size());
    // Held: watch for the client's end while waiting for the release.
    while (ok) {
      {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mReleased) break;
      }
      pollfd wait{aClient, POLLIN, 0};
      if (poll(&wait, 1, 5) > 0) {
        ssize_t n = read(aClient, buffer, sizeof(buffer));
        if (n <= 0) {
          std::lock_guard<std::mutex> lock(mMutex);
          ++mClosedByClient;
          ok = false;
        }
      }
    }
    if (ok && send(aClient, mRest.data(), mRest.size(), MSG_NOSIGNAL) < 0) ok = false;
    close(aClient);
  }

  std::string mFirst, mRest;
  ListeningSocket mListen{64};
  std::thread mThread;
  std::vector<std::thread> mAnswers;  // joined after mThread
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mReleased = false;
  int mHeads = 0;
  int mClosedByClient = 0;
};

}  // namespace ovtest

#endif  // OV_TESTS_PLATFORM_NETWERK_HOLDINGSERVER_H_
