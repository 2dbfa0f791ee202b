// http: channels against a one-shot server on loopback: the request that
// goes out, the status and headers that come back, and the failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NetwerkTestSupport.h"
#include "nsHttpChannel.h"
#include "nsIHttpChannel.h"

namespace {

using ovtest::NetTest;

// Accepts one connection on 127.0.0.1, reads the request head, answers
// aAnswer and closes.
class OneShotServer {
 public:
  // The socket is bound and listening before the constructor returns, so a test can connect to
  // Port() at once; the backlog holds the connection until the thread accepts it.
  explicit OneShotServer(std::string aAnswer) : mAnswer(std::move(aAnswer)) {
    mListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so the port is 0 and the kernel picks a free one, which getsockname
    // reads back.
    bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    listen(mListen, 1);
    // The thread works on this object's members through this, so the destructor has to join it
    // before they go away.
    mThread = std::thread([this] {
      int client = accept(mListen, nullptr, nullptr);
      if (client < 0) return;
      char buffer[1024];
      // The request may come in pieces, so reading goes on until the blank line after the head, or
      // until the client closes or fails.
      while (mRequest.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, buffer, sizeof(buffer));
        if (n <= 0) break;
        mRequest.append(buffer, size_t(n));
      }
      if (write(client, mAnswer.data(), mAnswer.size()) < 0) mRequest += "(write failed)";
      close(client);
    });
  }
  ~OneShotServer() {
    // A thread still waiting in accept because nobody connected is woken by the shutdown and
    // returns. Joining first would wait forever.
    shutdown(mListen, SHUT_RDWR);
    close(mListen);
    if (mThread.joinable()) mThread.join();
  }
  int Port() const { return mPort; }
  // Valid once the channel finished.
  const std::string& Request() const { return mRequest; }

 private:
  std::string mAnswer, mRequest;
  int mListen = -1;
  int mPort = 0;
  std::thread mThread;
};

using HttpChannel = NetTest;

TEST_F(HttpChannel, GetReadsTheStatusAndTheHeaders) {
  // The answer has no Content-Length, so the end of the body is the closing of the connection. The
  // second header has odd letter case and blanks around its value on purpose.
  OneShotServer server("HTTP/1.1 503 Service Unavailable\r\nX-Recheck: 2\r\nx-reconnectdispersion:  3 \r\n"
                       "Content-Type: text/html; charset=UTF-8\r\n\r\n<p>maintenance</p>");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/network_status.php?x=1";
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  ASSERT_TRUE(http);
  PRUint32 status = 0;
  // There is no status before the exchange took place.
  EXPECT_EQ(http->GetResponseStatus(&status), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> body;
  // A 503 is still a complete answer: the open succeeds and the error shows in the status alone.
  ASSERT_EQ(channel->Open(getter_AddRefs(body)), NS_OK);
  EXPECT_EQ(ovtest::ReadAll(body), "<p>maintenance</p>");
  ASSERT_EQ(http->GetResponseStatus(&status), NS_OK);
  EXPECT_EQ(status, 503u);
  // Starts true, so the false below must come from the call.
  PRBool succeeded = PR_TRUE;
  http->GetRequestSucceeded(&succeeded);
  EXPECT_FALSE(succeeded);
  nsCString value;
  ASSERT_EQ(http->GetResponseHeader(nsCString("X-Recheck"), value), NS_OK);
  EXPECT_STREQ(value.get(), "2");
  // Names are matched without regard to case, and "  3 " comes back as "3".
  ASSERT_EQ(http->GetResponseHeader(nsCString("X-ReconnectDispersion"), value), NS_OK);
  EXPECT_STREQ(value.get(), "3");
  EXPECT_EQ(http->GetResponseHeader(nsCString("X-Missing"), value), NS_ERROR_NOT_AVAILABLE);
  nsCString type;
  channel->GetContentType(type);
  // The charset parameter is split off the type.
  EXPECT_STREQ(type.get(), "text/html");
  // rfind with position 0 can match at the very start alone, so this checks how the request
  // begins.
  EXPECT_EQ(server.Request().rfind("GET /network_status.php?x=1 HTTP/1.0\r\n", 0), 0u) << server.Request();
  EXPECT_NE(server.Request().find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"),
            std::string::npos)
      << server.Request();
}

TEST_F(HttpChannel, AFailedExchangeFailsTheOpen) {
  struct Case {
    const char* name;
    std::string answer;
    nsresult result;
  };
  // The third row has complete header lines but no blank line before the connection closes, so the
  // head counts as cut off.
  const Case cases[] = {
      {"no answer at all", "", NS_ERROR_NET_INTERRUPT},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", NS_ERROR_NET_INTERRUPT},
      {"a head that never ends", "HTTP/1.1 200 OK\r\nX-Recheck: 2\r\n", NS_ERROR_NET_INTERRUPT},
      {"a status that is no number", "HTTP/1.1 2x0 OK\r\n\r\n", NS_ERROR_NET_INTERRUPT},
  };
  for (const Case& c : cases) {
    OneShotServer server(c.answer);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
    nsCOMPtr<nsIInputStream> body;
    EXPECT_EQ(channel->Open(getter_AddRefs(body)), c.result) << c.name;
    nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
    PRUint32 status = 0;
    // No status may be left behind, even for the row whose status line was a good "200 OK".
    EXPECT_EQ(http->GetResponseStatus(&status), NS_ERROR_NOT_AVAILABLE) << c.name;
  }
  // Nobody listens.
  int port;
  {
    // Gives up its port at the end of the block, so a connection to that number is refused.
    OneShotServer closed("");
    port = closed.Port();
  }
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(("http://127.0.0.1:" + std::to_string(port) + "/").c_str()), nullptr, nullptr,
                            getter_AddRefs(channel)),
            NS_OK);
  nsCOMPtr<nsIInputStream> body;
  EXPECT_EQ(channel->Open(getter_AddRefs(body)), NS_ERROR_CONNECTION_REFUSED);
}

TEST(HttpAnswer, HeadersAreSplitAndTrimmed) {
  PRUint32 status = 0;
  std::string text, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // A line without a colon is dropped and the parsing goes on. The tab and blanks around "two" are
  // trimmed. The first blank line ends the head; the later one belongs to the body.
  ASSERT_TRUE(nsHttpChannel::ParseAnswer("HTTP/1.0 200 OK\r\nA: 1\r\nbroken line\r\nB:\t two \r\n\r\nrest\r\n\r\n",
                                         &status, &text, &headers, &body));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(text, "OK");
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "two"}}));
  EXPECT_EQ(body, "rest\r\n\r\n");
}

}  // namespace
