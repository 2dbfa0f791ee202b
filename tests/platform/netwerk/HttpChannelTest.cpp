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
  explicit OneShotServer(std::string aAnswer) : mAnswer(std::move(aAnswer)) {
    mListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(mListen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(mListen, reinterpret_cast<sockaddr*>(&address), &length);
    mPort = ntohs(address.sin_port);
    listen(mListen, 1);
    mThread = std::thread([this] {
      int client = accept(mListen, nullptr, nullptr);
      if (client < 0) return;
      char buffer[1024];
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
  OneShotServer server("HTTP/1.1 503 Service Unavailable\r\nX-Recheck: 2\r\nx-reconnectdispersion:  3 \r\n"
                       "Content-Type: text/html; charset=UTF-8\r\n\r\n<p>maintenance</p>");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/network_status.php?x=1";
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  ASSERT_TRUE(http);
  PRUint32 status = 0;
  EXPECT_EQ(http->GetResponseStatus(&status), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> body;
  ASSERT_EQ(channel->Open(getter_AddRefs(body)), NS_OK);
  EXPECT_EQ(ovtest::ReadAll(body), "<p>maintenance</p>");
  ASSERT_EQ(http->GetResponseStatus(&status), NS_OK);
  EXPECT_EQ(status, 503u);
  PRBool succeeded = PR_TRUE;
  http->GetRequestSucceeded(&succeeded);
  EXPECT_FALSE(succeeded);
  nsCString value;
  ASSERT_EQ(http->GetResponseHeader(nsCString("X-Recheck"), value), NS_OK);
  EXPECT_STREQ(value.get(), "2");
  ASSERT_EQ(http->GetResponseHeader(nsCString("X-ReconnectDispersion"), value), NS_OK);
  EXPECT_STREQ(value.get(), "3");
  EXPECT_EQ(http->GetResponseHeader(nsCString("X-Missing"), value), NS_ERROR_NOT_AVAILABLE);
  nsCString type;
  channel->GetContentType(type);
  EXPECT_STREQ(type.get(), "text/html");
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
    EXPECT_EQ(http->GetResponseStatus(&status), NS_ERROR_NOT_AVAILABLE) << c.name;
  }
  // Nobody listens.
  int port;
  {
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
  ASSERT_TRUE(nsHttpChannel::ParseAnswer("HTTP/1.0 200 OK\r\nA: 1\r\nbroken line\r\nB:\t two \r\n\r\nrest\r\n\r\n",
                                         &status, &text, &headers, &body));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(text, "OK");
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "two"}}));
  EXPECT_EQ(body, "rest\r\n\r\n");
}

TEST(HttpAnswer, BodiesEndAsTheirHeadersSay) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Headers headers;
    std::string received;
    bool whole;
    std::string body;
  };
  const Case cases[] = {
      {"closed by the server", {}, "all of it", true, "all of it"},
      {"content length", {{"Content-Length", "5"}}, "12345", true, "12345"},
      {"content length, more sent", {{"content-length", "3"}}, "12345", true, "123"},
      {"content length, cut short", {{"Content-Length", "6"}}, "12345", false, ""},
      {"content length not a number", {{"Content-Length", "5x"}}, "12345", false, ""},
      {"content length negative", {{"Content-Length", "-1"}}, "12345", false, ""},
      {"chunked", {{"Transfer-Encoding", "chunked"}}, "4\r\nWiki\r\n5;name=v\r\npedia\r\n0\r\n\r\n", true,
       "Wikipedia"},
      {"chunked, upper-case sizes", {{"Transfer-Encoding", "chunked"}}, "A\r\n0123456789\r\n0\r\n\r\n", true,
       "0123456789"},
      {"chunked wins over a length", {{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}},
       "3\r\nabc\r\n0\r\n\r\n", true, "abc"},
      {"chunked without the last chunk", {{"Transfer-Encoding", "chunked"}}, "3\r\nabc\r\n", false, ""},
      {"chunk cut short", {{"Transfer-Encoding", "chunked"}}, "9\r\nabc\r\n0\r\n\r\n", false, ""},
      {"chunk size not hexadecimal", {{"Transfer-Encoding", "chunked"}}, "zz\r\nabc\r\n0\r\n\r\n", false, ""},
      {"chunk size overflowing", {{"Transfer-Encoding", "chunked"}}, "fffffffffffffffffff\r\nab\r\n0\r\n\r\n",
       false, ""},
      {"chunk without its line end", {{"Transfer-Encoding", "chunked"}}, "3\r\nabcX\r\n0\r\n\r\n", false, ""},
  };
  for (const Case& c : cases) {
    std::string body = c.received;
    EXPECT_EQ(nsHttpChannel::DelimitBody(c.headers, &body), c.whole) << c.name;
    if (c.whole) {
      EXPECT_EQ(body, c.body) << c.name;
    }
  }
}

TEST_F(HttpChannel, RequestHeadersAreSentAndAnEmptyValueRemovesOne) {
  OneShotServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/a?b=%00";
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  ASSERT_EQ(http->SetRequestHeader(nsCString("Connection"), nsCString("Close"), PR_FALSE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("User-Agent"), nsCString("x"), PR_FALSE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("X-A"), nsCString("1"), PR_FALSE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("x-a"), nsCString("2"), PR_TRUE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("user-agent"), nsCString(""), PR_FALSE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("Accept-Charset"), nsCString(""), PR_FALSE), NS_OK);
  EXPECT_EQ(http->SetRequestHeader(nsCString("X-B"), nsCString("1\r\nX-Evil: 1"), PR_FALSE), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(http->SetRequestHeader(nsCString("X-B: 1\r\n"), nsCString("1"), PR_FALSE), NS_ERROR_INVALID_ARG);
  nsCString value;
  EXPECT_EQ(http->GetRequestHeader(nsCString("User-Agent"), value), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> body;
  ASSERT_EQ(channel->Open(getter_AddRefs(body)), NS_OK);
  EXPECT_EQ(ovtest::ReadAll(body), "ok");
  EXPECT_EQ(server.Request(), "GET /a?b=%00 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                  "\r\nConnection: Close\r\nX-A: 1, 2\r\n\r\n");
}

TEST_F(HttpChannel, RedirectsAreAnswersAndFtpIsNotThere) {
  OneShotServer server("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIInputStream> body;
  ASSERT_EQ(channel->Open(getter_AddRefs(body)), NS_OK);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  PRUint32 status = 0;
  ASSERT_EQ(http->GetResponseStatus(&status), NS_OK);
  EXPECT_EQ(status, 302u);
  EXPECT_EQ(ovtest::ReadAll(body), "");

  nsCOMPtr<nsIChannel> ftp;
  EXPECT_EQ(mIO->NewChannel(nsCString("ftp://127.0.0.1/file"), nullptr, nullptr, getter_AddRefs(ftp)),
            NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_FALSE(ftp);
}

}  // namespace
