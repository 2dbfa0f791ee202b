// A TCP socket listening on 127.0.0.1 for a stand-in server of a test or a
// benchmark. A step that fails throws std::system_error naming it: a test
// fails with that message instead of going on with port 0.
//
// The object owns the descriptor and closes it when destroyed; callers
// accept on Fd() but never close it. Fd() and Port() may be read from any
// thread; Shutdown() may come from another thread than the one in accept;
// Close() and the destructor only once no other thread uses the socket.
#ifndef OV_TESTS_SUPPORT_LISTENINGSOCKET_H_
#define OV_TESTS_SUPPORT_LISTENINGSOCKET_H_

#include <netinet/in.h>

#include <cstdint>

namespace ovtest {

class ListeningSocket {
 public:
  // Listens on aPort (0: one the system picks) with room for aBacklog
  // connections not yet accepted. The descriptor is close-on-exec and
  // blocking.
  explicit ListeningSocket(int aBacklog, uint16_t aPort = 0);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  int Fd() const { return mFd; }
  uint16_t Port() const { return mPort; }
  // 127.0.0.1 at Port(), to connect to.
  sockaddr_in Address() const;
  // Wakes a thread blocked in accept (and fails later ones) while the
  // descriptor stays open: closing it under accept would not wake it, and
  // its number could be reused meanwhile.
  void Shutdown();
  // Closes it before the end of its owner, once no other thread uses it.
  void Close();

 private:
  int mFd = -1;
  uint16_t mPort = 0;
};

// A port on 127.0.0.1 that nothing was bound to a moment ago, for a
// server the test starts itself or for a connection that must be refused.
uint16_t UnusedLoopbackPort();

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_LISTENINGSOCKET_H_
