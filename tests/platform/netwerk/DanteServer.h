// A Debian SOCKS server (danted) on 127.0.0.1 for the tests of the SOCKS
// clients: SOCKS 4 and 5, no authentication, CONNECT to loopback only.
#ifndef OV_TESTS_PLATFORM_NETWERK_DANTESERVER_H_
#define OV_TESTS_PLATFORM_NETWERK_DANTESERVER_H_

#include <sys/types.h>

#include <string>

namespace ovtest {

class DanteServer {
 public:
  DanteServer() = default;
  ~DanteServer() { Stop(); }
  DanteServer(const DanteServer&) = delete;
  DanteServer& operator=(const DanteServer&) = delete;

  // Starts danted on a free port and waits until it accepts; false (with
  // the reason in Error()) when it does not come up.
  bool Start();
  void Stop();
  int Port() const { return mPort; }
  const std::string& Error() const { return mError; }

 private:
  pid_t mPid = -1;
  int mPort = 0;
  std::string mDir;
  std::string mError;
};

}  // namespace ovtest

#endif  // OV_TESTS_PLATFORM_NETWERK_DANTESERVER_H_
