// tinyproxy and squid as the user's proxy: each instance runs from its own
// configuration in a temporary directory on a free loopback port, never
// the system's service, and is stopped with its test. squid's realms are
// the instance's own, so identities kept for an earlier instance on the
// same port are not found. And the target they tunnel to: an echo server
// on 127.0.0.2:443 (or one that only keeps what it receives).
#ifndef OV_TESTS_P2P_TCP_HTTPPROXY_REALPROXIES_H_
#define OV_TESTS_P2P_TCP_HTTPPROXY_REALPROXIES_H_

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovtest {

class ProxyProcess {
 public:
  enum class Kind { Tinyproxy, Squid };
  struct Options {
    Kind mKind = Kind::Tinyproxy;
    bool mBasic = false;      // tinyproxy BasicAuth, squid basic_ncsa_auth
    bool mDigest = false;     // squid digest_file_auth
    bool mDenyTarget = false; // squid refuses the target with 403
  };
  explicit ProxyProcess(const Options& aOptions);
  ~ProxyProcess();
  // False, with the reason in Error(), when it did not come up.
  bool Start();
  int Port() const { return mPort; }
  const std::string& Error() const { return mError; }
  // How many "407" lines the proxy's log holds now.
  int Challenges() const;

 private:
  Options mOptions;
  std::string mDir;
  std::string mError;
  pid_t mPid = -1;
  int mPort = 0;
};

class EchoTarget {
 public:
  // aEcho false: nothing is sent back.
  explicit EchoTarget(bool aEcho = true);
  ~EchoTarget();
  // Empty when listening, else why not (not root, address in use).
  const std::string& Error() const { return mError; }
  // Every byte received so far, from all connections in arrival order.
  std::string Received() const;

 private:
  mutable std::mutex mMutex;
  std::string mReceived;
  int mListen = -1;
  std::atomic<bool> mStop{false};
  std::thread mThread;
  std::string mError;
};

}  // namespace ovtest

#endif  // OV_TESTS_P2P_TCP_HTTPPROXY_REALPROXIES_H_
