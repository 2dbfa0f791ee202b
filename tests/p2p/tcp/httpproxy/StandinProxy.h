// The python3 stand-in HTTP proxy (standin_proxy.py) as a child process,
// and the request heads it logged. Used from one test thread.
#ifndef OV_TESTS_P2P_TCP_HTTPPROXY_STANDINPROXY_H_
#define OV_TESTS_P2P_TCP_HTTPPROXY_STANDINPROXY_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace ovtest {

// The python3 stand-in proxy in one of its modes (see standin_proxy.py).
// Each instance challenges with a realm of its own: a port used again
// later in the process must not find the identities kept for an earlier
// instance.
class StandinProxy {
 public:
  // aForward: tunnels that got 200 reach the host and port their CONNECT
  // named, instead of being echoed.
  explicit StandinProxy(const std::string& aMode, bool aForward = false);
  ~StandinProxy();
  int Port() const { return mPort; }
  const std::string& Realm() const { return mRealm; }
  struct Request {
    int mConnection = 0;
    double mTime = 0;
    std::string mHead;
  };
  std::vector<Request> Requests() const;
  // Waits until the stand-in saw connection aConnection end.
  bool WaitClosed(int aConnection, int aSeconds = 20) const;

 private:
  std::vector<std::string> Lines() const;
  std::string mDir;
  std::string mRealm;
  pid_t mPid = -1;
  int mPort = 0;
};

}  // namespace ovtest

#endif  // OV_TESTS_P2P_TCP_HTTPPROXY_STANDINPROXY_H_
