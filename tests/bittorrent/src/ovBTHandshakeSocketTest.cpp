// The handshake on real loopback sockets against a /usr/bin/python3
// raw-socket peer, byte for byte, in both roles.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>

#include "BTTestSupport.h"
#include "ListeningSocket.h"
#include "WireTestSupport.h"
#include "bittorrent/src/ovBTPeerConnectionHandler.h"
#include "nsError.h"
#include "ovBTErrors.h"

namespace {

// One socket's two ends as the handler's streams: reads never wait, writes
// go out whole (loopback, short messages).
class SocketInput final : public nsIAsyncInputStream {
 public:
  NS_DECL_ISUPPORTS
  explicit SocketInput(int aFd) : mFd(aFd) {}
  NS_IMETHOD Close() override { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }
  // The count stays zero even when bytes are waiting, and only the result tells open from closed.
  // A reader learns what has arrived by calling Read.
  NS_IMETHOD Available(PRUint32* aResult) override {
    *aResult = 0;
    return mClosed ? NS_BASE_STREAM_CLOSED : NS_OK;
  }
  NS_IMETHOD Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    *aResult = 0;
    if (mClosed) return NS_BASE_STREAM_CLOSED;
    // MSG_DONTWAIT applies to this call alone, so the descriptor itself can stay blocking for the
    // writing side. An empty socket gives EAGAIN, reported as would-block; a peer that has
    // finished sending gives 0, which goes out as NS_OK with no bytes, the end of the stream.
    ssize_t n = recv(mFd, aBuf, aCount, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN ? NS_BASE_STREAM_WOULD_BLOCK : NS_ERROR_FAILURE;
    *aResult = PRUint32(n);
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD CloseWithStatus(nsresult) override {
    // shutdown ends the connection itself, not just this descriptor, so the peer sees the end at
    // once although this descriptor and its duplicate stay open until the streams are destroyed.
    if (!mClosed) shutdown(mFd, SHUT_RDWR);
    mClosed = true;
    return NS_OK;
  }
  // Holds one callback, a later one replacing it; null withdraws it. The flags, count and event
  // target are ignored: the callback runs on whichever thread calls FireIfReady.
  NS_IMETHOD AsyncWait(nsIInputStreamCallback* aCallback, PRUint32, PRUint32, nsIEventTarget*) override {
    mCallback = aCallback;
    return NS_OK;
  }
  // Returns true only if a callback ran. A closed stream skips the poll, so its waiter is called
  // at once and finds the closed status on its next Read.
  bool FireIfReady(int aWaitMs) {
    if (!mCallback) return false;
    if (!mClosed) {
      pollfd p{mFd, POLLIN, 0};
      if (poll(&p, 1, aWaitMs) <= 0) return false;
    }
    // The member is emptied before the call, so the callback can ask for the next wait from inside
    // OnInputStreamReady without losing it afterwards. The local reference keeps the callback
    // alive meanwhile.
    nsCOMPtr<nsIInputStreamCallback> callback = mCallback.forget();
    callback->OnInputStreamReady(this);
    return true;
  }
  // Lets go of the callback without running it. Should the callback hold this stream in turn, the
  // two would otherwise keep each other alive.
  void Drop() { mCallback = nullptr; }

 private:
  ~SocketInput() { close(mFd); }
  int mFd;
  bool mClosed = false;
  nsCOMPtr<nsIInputStreamCallback> mCallback;
};
NS_IMPL_ISUPPORTS(SocketInput, nsIAsyncInputStream, nsIInputStream)

class SocketOutput final : public nsIAsyncOutputStream {
 public:
  NS_DECL_ISUPPORTS
  explicit SocketOutput(int aFd) : mFd(aFd) {}
  NS_IMETHOD Close() override { return CloseWithStatus(NS_BASE_STREAM_CLOSED); }
  NS_IMETHOD Flush() override { return NS_OK; }
  NS_IMETHOD Write(const char* aBuf, PRUint32 aCount, PRUint32* aResult) override {
    *aResult = 0;
    if (mClosed) return NS_BASE_STREAM_CLOSED;
    // With MSG_NOSIGNAL a peer that has gone away makes send fail with an error; a SIGPIPE would
    // end the whole test process.
    ssize_t n = send(mFd, aBuf, aCount, MSG_NOSIGNAL);
    if (n < 0) return NS_ERROR_FAILURE;
    *aResult = PRUint32(n);
    return NS_OK;
  }
  NS_IMETHOD WriteFrom(nsIInputStream* aFrom, PRUint32 aCount, PRUint32* aResult) override {
    std::string buf(aCount, '\0');
    // Only the bytes actually read are passed on, which may be fewer than aCount.
    PRUint32 read = 0;
    nsresult rv = aFrom->Read(buf.data(), aCount, &read);
    if (NS_FAILED(rv)) return rv;
    return Write(buf.data(), read, aResult);
  }
  NS_IMETHOD WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* aResult) override {
    *aResult = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD CloseWithStatus(nsresult) override {
    if (!mClosed) shutdown(mFd, SHUT_RDWR);
    mClosed = true;
    return NS_OK;
  }
  NS_IMETHOD AsyncWait(nsIOutputStreamCallback* aCallback, PRUint32, PRUint32, nsIEventTarget*) override {
    mCallback = aCallback;
    return NS_OK;
  }
  // There is no poll here: output counts as ready whenever someone waits, and a full socket buffer
  // makes send block instead.
  bool FireIfReady() {
    if (!mCallback) return false;
    nsCOMPtr<nsIOutputStreamCallback> callback = mCallback.forget();
    callback->OnOutputStreamReady(this);
    return true;
  }
  void Drop() { mCallback = nullptr; }

 private:
  ~SocketOutput() { close(mFd); }
  int mFd;
  bool mClosed = false;
  nsCOMPtr<nsIOutputStreamCallback> mCallback;
};
NS_IMPL_ISUPPORTS(SocketOutput, nsIAsyncOutputStream, nsIOutputStream)

// Runs the python peer; its standard output, line by line.
struct PythonPeer {
  FILE* mPipe = nullptr;
  explicit PythonPeer(const std::string& aArgs) {
    // popen hands this to a shell, which splits the arguments at spaces, so none of them may hold
    // a space or a shell character.
    std::string command = "/usr/bin/python3 " OV_HANDSHAKE_PEER " " + aArgs;
    mPipe = popen(command.c_str(), "r");
  }
  // Blocks until the peer prints a line or exits. An empty result can mean no pipe, end of output
  // or a blank line.
  std::string Line() {
    char buf[4096];
    if (!mPipe || !fgets(buf, sizeof buf, mPipe)) return std::string();
    std::string line(buf);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  ~PythonPeer() {
    // pclose waits for the python process to exit.
    if (mPipe) pclose(mPipe);
  }
};

// Forty hex digits make 20 bytes, the length of an info hash and of a peer id.
const std::string kHashHex(40, '1');
const std::string kRemoteHex = "2222222222222222222222222222222222222222";
const std::string kOwnHex = std::string(40, 'a');

// Runs both streams' callbacks on the calling thread until aDone holds, or gives up after 60 s.
// Input is polled, for up to 10 ms, only on a turn where no write callback ran.
bool PumpUntil(SocketInput* aIn, SocketOutput* aOut, const std::function<bool()>& aDone) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!aOut->FireIfReady()) aIn->FireIfReady(10);
  }
  return true;
}

TEST(HandshakeSocket, AcceptorAgainstAPythonConnector) {
  struct Case {
    const char* name;
    const char* peerName;
    bool known;
    std::string expect;  // what the python connector receives, in hex
  };
  const std::string prefix = "13426974546f7272656e742070726f746f636f6c";
  // 20 + 8 + 20 + 20 = 68 bytes, a whole handshake. The eight bytes after the prefix are zero
  // whatever the peer is given as its last argument.
  const std::string answer = prefix + std::string(16, '0') + kHashHex + kOwnHex;
  // The leading length is 0x19 = 25: the one byte fd and the 24 bytes after it. With its own four
  // bytes the message takes 29.
  const std::string error = "00000019" "fd" "64323a5256693232353531353933313865313a54313a4565";
  // The named peer gets 68 + 29 = 97 bytes; the anonymous one gets just the first 28, with neither
  // hash nor id.
  const Case cases[] = {
      {"known torrent", "peer", true, answer},
      {"unknown, named", "peer", false, answer + error},
      {"unknown, anonymous", "", false, prefix + std::string(16, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ovtest::ListeningSocket server(1);
    // Reading the peer's line blocks, so it happens on another thread while this one accepts and
    // pumps.
    auto peer = std::async(std::launch::async, [&] {
      PythonPeer python("connect " + std::to_string(server.Port()) + " " + kHashHex + " " + kRemoteHex +
                        " ffffffffffffffff");
      return python.Line();
    });
    int fd = accept(server.Fd(), nullptr, nullptr);
    server.Close();
    ASSERT_GE(fd, 0);
    nsRefPtr<SocketInput> in = new SocketInput(fd);
    // Each stream closes its own descriptor, hence the dup; sharing one would close it twice.
    nsRefPtr<SocketOutput> out = new SocketOutput(dup(fd));
    nsRefPtr<bttest::HandshakeClient> client = new bttest::HandshakeClient();
    nsRefPtr<bttest::HandshakeTorrent> torrent = new bttest::HandshakeTorrent();
    if (c.known) client->mTorrent = torrent;
    nsRefPtr<ovBTPeerConnectionHandler> handler = new ovBTPeerConnectionHandler();
    ASSERT_EQ(handler->InitIncoming(nsCString(c.peerName), static_cast<nsIAsyncInputStream*>(in), in, out,
                                    bttest::MainQueue(), client),
              NS_OK);
    // The peer prints what it got once the socket ends: ours after a
    // refusal, or when we close the handed-over connection.
    bool closed = false;
    // The condition also acts: it closes the connection the first time one shows up, and the flag
    // keeps later turns from closing it again. The zero wait only looks at the future, since
    // blocking on it would stop the pump.
    EXPECT_TRUE(PumpUntil(in, out, [&] {
      if (!closed && !torrent->mConnections.empty()) {
        closed = true;
        torrent->mConnections[0]->Close();
      }
      return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_EQ(torrent->mConnections.size(), c.known ? 1u : 0u);
    EXPECT_EQ(peer.get(), c.expect);
    in->Drop();
    out->Drop();
  }
}

TEST(HandshakeSocket, ConnectorAgainstAPythonAcceptor) {
  // Declared before the task: the future of std::async waits for its thread when destroyed, so the
  // promise outlives its user.
  std::promise<std::string> portPromise;
  auto port = portPromise.get_future();
  auto peer = std::async(std::launch::async, [&] {
    PythonPeer python("accept " + kHashHex + " " + kRemoteHex + " 0102030405060708");
    portPromise.set_value(python.Line());
    return python.Line();
  });
  ASSERT_EQ(port.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The peer's first output line is its port. If it printed nothing, std::stoi throws here.
  address.sin_port = htons(PRUint16(std::stoi(port.get())));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  nsRefPtr<SocketInput> in = new SocketInput(fd);
  nsRefPtr<SocketOutput> out = new SocketOutput(dup(fd));
  nsRefPtr<bttest::HandshakeTorrent> torrent = new bttest::HandshakeTorrent();
  // The torrent's connection is this socket.
  torrent->mSocketInput = in;
  torrent->mSocketOutput = out;
  nsRefPtr<ovBTPeerConnectionHandler> handler = new ovBTPeerConnectionHandler();
  // The port in this address is not dialled; the socket is already connected to the one the peer
  // printed.
  ASSERT_EQ(handler->InitOutgoing(nsCString("127.0.0.1:1@internet"), nsCString(kRemoteHex.c_str()), false,
                                  bttest::MainQueue(), torrent),
            NS_OK);
  // A recorded failure ends the wait too, so a refused handshake shows at once instead of after 60
  // s.
  EXPECT_TRUE(PumpUntil(in, out, [&] { return !torrent->mConnections.empty() || !torrent->mFailures.empty(); }));
  ASSERT_EQ(torrent->mAdded.size(), 1u);
  EXPECT_EQ(torrent->mAdded[0], "handled " + kRemoteHex);
  // The keep-alive the acceptor sent after its handshake reaches the connection.
  ASSERT_EQ(torrent->mConnections[0]->StartReceiving(), NS_OK);
  // Pumping has to go on, as bytes reach the connection only through the input's callback.
  EXPECT_TRUE(PumpUntil(in, out, [&] { return torrent->mConnections[0]->PacketsReceived() == 1; }));
  torrent->mConnections[0]->Close();
  PumpUntil(in, out, [&] { return peer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  EXPECT_EQ(peer.get(), "13426974546f7272656e742070726f746f636f6c" + std::string(16, '0') + kHashHex + kOwnHex);
  in->Drop();
  out->Drop();
}

}  // namespace
