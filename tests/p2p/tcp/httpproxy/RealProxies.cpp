#include "RealProxies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DanteServer.h"
#include "ListeningSocket.h"
#include "ovModuleTestSupport.h"

namespace ovtest {

namespace {

// Tries one connection to the loopback port and drops it at once, so the proxy sees a client that
// sends no request.
bool Accepting(int aPort) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(aPort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return up;
}

// md5sum prints 32 hex digits followed by a file name column; cutting at index 32 keeps the digest
// alone. aText is placed between single quotes in a shell command, so it must not contain one. The
// result is empty if the command gives no output.
std::string Md5Hex(const std::string& aText) {
  std::string command = "printf '%s' '" + aText + "' | md5sum";
  FILE* pipe = popen(command.c_str(), "r");
  char line[64] = {0};
  if (pipe && fgets(line, sizeof(line), pipe)) line[32] = '\0';
  if (pipe) pclose(pipe);
  return line;
}

}  // namespace

ProxyProcess::ProxyProcess(const Options& aOptions) : mOptions(aOptions) {}

// Waits for the proxy to exit before removing the directory, since it writes its logs there. Start
// sets mPid to -1 once it has reaped a child, so no process is signalled twice.
ProxyProcess::~ProxyProcess() {
  if (mPid > 0) {
    kill(mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
  }
  if (!mDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(mDir, ignored);
  }
}

bool ProxyProcess::Start() {
  static std::atomic<int> sCount{0};
  const std::string suffix = std::to_string(++sCount);
  mDir = MakeTempDir("ov-proxy");
  // squid drops to its own user: it must reach its files.
  chmod(mDir.c_str(), 0777);
  const bool squid = mOptions.mKind == Kind::Squid;
  for (int attempt = 0; attempt < 3; ++attempt) {
    mPort = UnusedLoopbackPort();
    std::string conf = mDir + (squid ? "/squid.conf" : "/tinyproxy.conf");
    {
      std::ofstream out(conf);
      if (!squid) {
        out << "Port " << mPort << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 16\n"
            << "LogFile \"" << mDir << "/proxy.log\"\nLogLevel Info\n"
            << "PidFile \"" << mDir << "/tinyproxy.pid\"\n"
            << "Allow 127.0.0.1\nConnectPort 443\n";
        if (mOptions.mBasic) out << "BasicAuth u p\n";
      } else {
        out << "http_port 127.0.0.1:" << mPort << "\n"
            << "pid_filename " << mDir << "/squid.pid\n"
            << "cache_log " << mDir << "/cache.log\n"
            << "access_log stdio:" << mDir << "/proxy.log squid\n"
            << "cache deny all\ncache_mem 1 MB\ncoredump_dir " << mDir << "\n"
            << "visible_hostname ovtest\nshutdown_lifetime 0 seconds\n";
        if (mOptions.mDigest) {
          const std::string realm = "OvDigest" + suffix;
          std::ofstream(mDir + "/digest") << "u:" << realm << ":" << Md5Hex("u:" + realm + ":p") << "\n";
          out << "auth_param digest program /usr/lib/squid/digest_file_auth -c " << mDir << "/digest\n"
              << "auth_param digest realm " << realm << "\nauth_param digest children 1\n";
        }
        if (mOptions.mBasic) {
          std::string command = "htpasswd -b -c " + mDir + "/passwd u p >/dev/null 2>&1";
          if (std::system(command.c_str()) != 0) {
            mError = "htpasswd failed (is apache2-utils installed?)";
            return false;
          }
          chmod((mDir + "/passwd").c_str(), 0644);
          out << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << mDir << "/passwd\n"
              << "auth_param basic realm OvBasic" << suffix << "\nauth_param basic children 1\n";
        }
        out << "acl SSL_ports port 443\nacl CONNECT method CONNECT\nacl target dst 127.0.0.2\n"
            << "http_access deny CONNECT !SSL_ports\n";
        if (mOptions.mDenyTarget) out << "http_access deny target\n";
        if (mOptions.mBasic || mOptions.mDigest)
          out << "acl authed proxy_auth REQUIRED\nhttp_access allow authed\n";
        else
          out << "http_access allow target\n";
        out << "http_access deny all\n";
      }
    }
    mPid = fork();
    if (mPid == 0) {
      std::string log = mDir + "/stderr";
      freopen(log.c_str(), "w", stderr);
      freopen("/dev/null", "w", stdout);
      if (squid)
        execl("/usr/sbin/squid", "squid", "-N", "-f", conf.c_str(), static_cast<char*>(nullptr));
      else
        execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(mPid, &status, WNOHANG) == mPid) {
        mPid = -1;
        break;
      }
      if (Accepting(mPort)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (mPid > 0) {
      kill(mPid, SIGTERM);
      int status = 0;
      waitpid(mPid, &status, 0);
      mPid = -1;
    }
  }
  std::ifstream in(mDir + "/stderr");
  std::stringstream text;
  text << in.rdbuf();
  mError = std::string(squid ? "squid" : "tinyproxy") + " did not come up: " + text.str();
  return false;
}

// Counts log lines with status 407, such as those holding "TCP_DENIED/407 ". A line that matches
// both patterns counts once.
int ProxyProcess::Challenges() const {
  std::ifstream in(mDir + "/proxy.log");
  std::string line;
  int count = 0;
  while (std::getline(in, line))
    if (line.find("/407 ") != std::string::npos || line.find(" 407 ") != std::string::npos) ++count;
  return count;
}

// Binds port 443, hence the check for root. On failure mError is set and no thread starts. With
// aEcho false it records what arrives but sends nothing back.
EchoTarget::EchoTarget(bool aEcho) {
  if (geteuid() != 0) {
    mError = "not root: port 443 needs it";
    return;
  }
  mListen = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(mListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(443);
  inet_pton(AF_INET, "127.0.0.2", &addr.sin_addr);
  if (bind(mListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(mListen, 16) != 0) {
    mError = std::string("cannot listen on 127.0.0.2:443: ") + strerror(errno);
    close(mListen);
    mListen = -1;
    return;
  }
  mThread = std::thread([this, aEcho] {
    std::vector<int> peers;
    while (!mStop) {
      std::vector<pollfd> fds{{mListen, POLLIN, 0}};
      for (int peer : peers) fds.push_back({peer, POLLIN, 0});
      // The 50 ms limit is what lets the loop notice mStop while no peer sends anything.
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int peer = accept(mListen, nullptr, nullptr);
        if (peer >= 0) peers.push_back(peer);
      }
      // Walks the list as it was polled: a peer accepted just now waits for the next round, and
      // erasing from peers does not shift the indexes used here.
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof(buf));
        if (n <= 0) {
          close(fds[i].fd);
          peers.erase(std::find(peers.begin(), peers.end(), fds[i].fd));
          continue;
        }
        {
          // Received reads this text from the test's thread; peers needs no lock, as only this
          // thread uses it.
          std::lock_guard<std::mutex> lock(mMutex);
          mReceived.append(buf, size_t(n));
        }
        if (aEcho) (void)!write(fds[i].fd, buf, size_t(n));
      }
    }
    for (int peer : peers) close(peer);
  });
}

std::string EchoTarget::Received() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mReceived;
}

EchoTarget::~EchoTarget() {
  // The flag comes first, then the join, and the listening socket is closed last because the
  // thread polls it until it ends.
  mStop = true;
  if (mThread.joinable()) mThread.join();
  if (mListen >= 0) close(mListen);
}

}  // namespace ovtest
