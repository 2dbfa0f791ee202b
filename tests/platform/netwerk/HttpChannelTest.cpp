// http: channels against a one-shot server on loopback: the request that
// goes out, the status and headers that come back, and the failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HoldingServer.h"
#include "ListeningSocket.h"
#include "NetwerkTestSupport.h"
#include "tests/support/PythonServer.h"
#include "nsHttpBodyDecoder.h"
#include "nsHttpChannel.h"
#include "nsIDNSService.h"
#include "nsIHttpChannel.h"
#include "nsIStringInputStream.h"
#include "nsComponentManagerUtils.h"
#include "nsIFileInputStream.h"
#include "nsIUploadChannel.h"
#include "nsIHttpEventSink.h"
#include "nsIInterfaceRequestor.h"
#include "nsIProgressEventSink.h"
#include "nsNetCID.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"
#include "plevent.h"

namespace {

using ovtest::HoldingServer;
using ovtest::NetTest;

// Accepts one connection on 127.0.0.1, reads the request head, answers
// aAnswer and closes.
class OneShotServer {
 public:
  // The listening socket is a member and so already exists when this body starts the thread. A
  // test can therefore read Port() and connect as soon as the constructor returns, whether or not
  // the thread has reached accept yet.
  explicit OneShotServer(std::string aAnswer) : mAnswer(std::move(aAnswer)) {
    mThread = std::thread([this] {
      // Blocks until a client connects. A negative result is the way out for a server nobody
      // connected to: the destructor shuts the socket down while this thread may still be waiting
      // here.
      int client = accept(mListen.Fd(), nullptr, nullptr);
      if (client < 0) return;
      char buffer[1024];
      // The head may arrive in several reads, so the search runs over everything gathered so far;
      // a blank line split between two reads is still found. End of stream or an error leaves the
      // loop with whatever came.
      while (mRequest.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, buffer, sizeof(buffer));
        if (n <= 0) break;
        mRequest.append(buffer, size_t(n));
      }
      // A failed write is noted in the request text, so a test that compares or prints Request()
      // shows it. An empty answer writes nothing, and the close that follows is then all the
      // client sees.
      if (write(client, mAnswer.data(), mAnswer.size()) < 0) mRequest += "(write failed)";
      close(client);
    });
  }
  // The order matters: the shutdown comes first so that a thread still in accept can return, and
  // only then is it joined. A join alone would wait forever in a test that never connects.
  ~OneShotServer() {
    mListen.Shutdown();
    if (mThread.joinable()) mThread.join();
  }
  int Port() const { return mListen.Port(); }
  // Valid once the channel finished.
  const std::string& Request() const { return mRequest; }

 private:
  std::string mAnswer, mRequest;
  // Declared before the thread and needed by it; the destructor joins the thread before any member
  // goes, so the thread never works on a closed member.
  ovtest::ListeningSocket mListen{1};
  std::thread mThread;
};

using HttpChannel = NetTest;

// The answer has no Content-Length, so the body is whatever comes before the server closes. The
// header values are written with odd case and blanks on purpose, to check how they are looked up
// and trimmed.
TEST_F(HttpChannel, GetReadsTheStatusAndTheHeaders) {
  OneShotServer server("HTTP/1.1 503 Service Unavailable\r\nX-Recheck: 2\r\nx-reconnectdispersion:  3 \r\n"
                       "Content-Type: text/html; charset=UTF-8\r\n\r\n<p>maintenance</p>");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/network_status.php?x=1";
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  ASSERT_TRUE(http);
  PRUint32 status = 0;
  // Before the open there is no answer, and the getter says so with an error instead of handing
  // out a zero status.
  EXPECT_EQ(http->GetResponseStatus(&status), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> body;
  // A 503 does not fail the open. Open reports whether the exchange worked; what the server
  // thought of the request is read from the status and from GetRequestSucceeded.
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
  // The server sent this name in lower case, with two blanks before the 3 and one after it. The
  // lookup ignores case and the value comes back without its blanks.
  ASSERT_EQ(http->GetResponseHeader(nsCString("X-ReconnectDispersion"), value), NS_OK);
  EXPECT_STREQ(value.get(), "3");
  EXPECT_EQ(http->GetResponseHeader(nsCString("X-Missing"), value), NS_ERROR_NOT_AVAILABLE);
  nsCString type;
  channel->GetContentType(type);
  // The charset parameter is not part of the content type: "text/html; charset=UTF-8" reads back
  // as "text/html".
  EXPECT_STREQ(type.get(), "text/html");
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The query string has to go out together with the path.
  EXPECT_EQ(server.Request().rfind("GET /network_status.php?x=1 HTTP/1.0\r\n", 0), 0u) << server.Request();
  EXPECT_NE(server.Request().find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"),
            std::string::npos)
      << server.Request();
}

// Each answer breaks the exchange at another point: no byte at all, a first line that is not HTTP,
// a head without its blank line, and a status with a letter in it. The same error is expected for
// the four of them, and none may leave a status behind.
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
    // A new server for each case, because one of these serves a single connection and then its
    // thread ends.
    OneShotServer server(c.answer);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
    nsCOMPtr<nsIInputStream> body;
    EXPECT_EQ(channel->Open(getter_AddRefs(body)), c.result) << c.name;
    nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
    PRUint32 status = 0;
    // The head that never ends did carry a valid "200 OK" line. Its status must still be
    // unavailable, since a broken head counts as no answer at all.
    EXPECT_EQ(http->GetResponseStatus(&status), NS_ERROR_NOT_AVAILABLE) << c.name;
  }
  // Nobody listens.
  int port;
  {
    // Borrows a port that was just in use: the server is destroyed at the end of this block, so
    // the number stays known while nobody accepts there. The connection is then refused, which is
    // told apart from an exchange that broke off.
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
  // Three rules in one answer: a line without a colon is dropped without failing the rest, tabs
  // and blanks around a value go, and the body starts after the first blank line. The second blank
  // line belongs to the body and is kept.
  ASSERT_TRUE(nsHttpChannel::ParseAnswer("HTTP/1.0 200 OK\r\nA: 1\r\nbroken line\r\nB:\t two \r\n\r\nrest\r\n\r\n",
                                         &status, &text, &headers, &body));
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(text, "OK");
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "two"}}));
  EXPECT_EQ(body, "rest\r\n\r\n");
}

// One table checks two ways of finding a body's end: DelimitBody, which has everything received in
// one string, and nsHttpBodyDecoder, which sees it in pieces. Both must agree on whether the body
// is whole and, if so, on its bytes.
TEST(HttpAnswer, BodiesEndAsTheirHeadersSay) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Headers headers;
    std::string received;
    bool whole;
    std::string body;
  };
  // Some cases traced: "4" and "5" frame "Wiki" and "pedia", nine bytes in all, with the extension
  // after the semicolon ignored. In "chunk cut short" the 9 takes nine of the ten bytes after its
  // line, so the closing chunk is swallowed as data and no line end follows. The overflowing size
  // has more than the 16 hexadecimal digits that 64 bits can hold.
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
      {"content length zero", {{"Content-Length", "0"}}, "more", true, ""},
      {"a chunk-size line that never ends", {{"Transfer-Encoding", "chunked"}}, "3" + std::string(2000, ' '),
       false, ""},
      {"chunk extensions after blanks", {{"Transfer-Encoding", "chunked"}}, "2 ;x\r\nok\r\n0\r\n\r\n", true,
       "ok"},
  };
  for (const Case& c : cases) {
    // DelimitBody works in place on its argument, so it gets a copy; the received bytes are needed
    // again for the decoder below.
    std::string body = c.received;
    EXPECT_EQ(nsHttpChannel::DelimitBody(c.headers, &body), c.whole) << c.name;
    // For a body that is not whole only the verdict is checked. What is left in the string then is
    // not part of the contract this test pins down.
    if (c.whole) {
      EXPECT_EQ(body, c.body) << c.name;
    }
    // The streaming decoder agrees, fed all at once or a byte at a time.
    for (size_t piece : {c.received.size() + 1, size_t(1)}) {
      // A new decoder for each piece size, since it carries its position in the framing from one
      // Feed to the next.
      nsHttpBodyDecoder decoder;
      std::string streamed;
      bool ok = decoder.Init(c.headers);
      // The first piece size exceeds the whole text, so one Feed takes it all. With pieces of one
      // byte, each size line, line end and chunk is split at every possible place, which is where
      // a decoder that forgets its state between calls would differ. The first refusal ends the
      // loop.
      for (size_t at = 0; ok && at < c.received.size(); at += piece)
        ok = decoder.Feed(c.received.data() + at, std::min(piece, c.received.size() - at), &streamed);
      // Both halves are needed. Bad framing makes Init or Feed fail, but a body that merely stops
      // early, such as five bytes of a promised six, can only be judged once the connection has
      // closed.
      EXPECT_EQ(ok && decoder.WholeAtClose(), c.whole) << c.name << ", pieces of " << piece;
      if (c.whole) {
        EXPECT_EQ(streamed, c.body) << c.name << ", pieces of " << piece;
      }
    }
  }
}

// Checks Done(), which tells a reader that it can stop without waiting for the server to close.
// The pieces are cut so that the end falls inside or between them.
TEST(HttpAnswer, TheStreamingDecoderKnowsWhereABodyEnds) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers chunked{{"Transfer-Encoding", "chunked"}};
  struct Case {
    const char* name;
    Headers headers;
    std::vector<std::string> pieces;  // off the wire, in order
    std::vector<bool> doneAfter;      // Done() after each piece
    PRInt64 length;
  };
  // With a length of 5, "12" leaves three bytes open and "345" completes them; the later "678" is
  // accepted but changes nothing. The chunked body is done at the line end of its zero chunk, here
  // a lone "\n" in its own piece. A length of -1 means that none was announced.
  const Case cases[] = {
      {"a length ends without the close", {{"Content-Length", "5"}}, {"12", "345", "678"}, {false, true, true}, 5},
      {"a long length", {{"Content-Length", "1099511627776"}}, {"x"}, {false}, PRInt64(1) << 40},
      {"the last chunk ends it", chunked, {"3\r\nab", "c\r\n", "0\r", "\n"}, {false, false, false, true}, -1},
      {"only the close ends an unframed body", {}, {"abc", ""}, {false, false}, -1},
  };
  for (const Case& c : cases) {
    nsHttpBodyDecoder decoder;
    ASSERT_TRUE(decoder.Init(c.headers)) << c.name;
    // Known from the headers alone, before any byte of the body. The case of 1099511627776, which
    // is 2 to the 40th, would be lost in a 32-bit length.
    EXPECT_EQ(decoder.Length(), c.length) << c.name;
    std::string body;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      // A refused Feed is reported but does not end the loop, so the Done() values of the later
      // pieces are still shown with the index of the piece.
      EXPECT_TRUE(decoder.Feed(c.pieces[i].data(), c.pieces[i].size(), &body)) << c.name << " " << i;
      EXPECT_EQ(decoder.Done(), c.doneAfter[i]) << c.name << " " << i;
    }
  }
  // Once broken it takes nothing more.
  nsHttpBodyDecoder decoder;
  ASSERT_TRUE(decoder.Init(chunked));
  std::string body;
  // "g" is not a hexadecimal digit, so the size line breaks the decoder. The next Feed is a
  // well-formed chunk holding "x" and must be refused all the same: after an error nobody knows
  // where a chunk begins, and the output has to stay empty.
  EXPECT_FALSE(decoder.Feed("g\r\n", 3, &body));
  EXPECT_FALSE(decoder.Feed("1\r\nx\r\n", 6, &body));
  EXPECT_EQ(body, "");
  EXPECT_FALSE(decoder.WholeAtClose());
}

// Builds up the request headers by setting, merging and removing them, then compares the whole
// request as the server received it. An exact comparison also catches a header that the channel
// would add unasked.
TEST_F(HttpChannel, RequestHeadersAreSentAndAnEmptyValueRemovesOne) {
  OneShotServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/a?b=%00";
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  ASSERT_EQ(http->SetRequestHeader(nsCString("Connection"), nsCString("Close"), PR_FALSE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("User-Agent"), nsCString("x"), PR_FALSE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("X-A"), nsCString("1"), PR_FALSE), NS_OK);
  // With merging on, the value joins the one already there, although the name is spelled in
  // another case. "1" and "2" go out as "X-A: 1, 2", under the spelling used first.
  ASSERT_EQ(http->SetRequestHeader(nsCString("x-a"), nsCString("2"), PR_TRUE), NS_OK);
  // An empty value set without merging removes the header, again whatever its case. Removing one
  // that was not set here, like Accept-Charset below, succeeds as well.
  ASSERT_EQ(http->SetRequestHeader(nsCString("user-agent"), nsCString(""), PR_FALSE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("Accept-Charset"), nsCString(""), PR_FALSE), NS_OK);
  // A line end inside a value or a name would start a header of its own on the wire. Both calls
  // must fail and leave nothing behind, which the exact comparison at the end confirms.
  EXPECT_EQ(http->SetRequestHeader(nsCString("X-B"), nsCString("1\r\nX-Evil: 1"), PR_FALSE), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(http->SetRequestHeader(nsCString("X-B: 1\r\n"), nsCString("1"), PR_FALSE), NS_ERROR_INVALID_ARG);
  nsCString value;
  EXPECT_EQ(http->GetRequestHeader(nsCString("User-Agent"), value), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> body;
  ASSERT_EQ(channel->Open(getter_AddRefs(body)), NS_OK);
  EXPECT_EQ(ovtest::ReadAll(body), "ok");
  // Host comes first, then the caller's headers in the order they were first set. The "%00" of the
  // query is sent as written and not decoded.
  EXPECT_EQ(server.Request(), "GET /a?b=%00 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                                  "\r\nConnection: Close\r\nX-A: 1, 2\r\n\r\n");
}

// The Location names port 1 on loopback, so a channel that followed it would not come back with
// this 302. Without an event sink the redirect is handed to the caller like any other answer.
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
  // An unsupported scheme is refused when the channel is made, not when it is opened, and the
  // caller's pointer stays null.
  EXPECT_EQ(mIO->NewChannel(nsCString("ftp://127.0.0.1/file"), nullptr, nullptr, getter_AddRefs(ftp)),
            NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_FALSE(ftp);
}



// A DNS service whose lookups block until released, then find nothing.
class HoldingDNS final : public nsIDNSService {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIDNSSERVICE

  void Unblock() {
    // The flag is set under the lock that Resolve waits with, so a waiter cannot miss the change.
    // It is never set back: after the first call later lookups no longer block, and calling it
    // twice does no harm.
    std::lock_guard<std::mutex> lock(mMutex);
    mReleased = true;
    mChanged.notify_all();
  }
  // Counts the lookups that have begun, including those still blocked. That is how a test on
  // another thread knows the channel is inside one.
  int Lookups() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLookups;
  }

 private:
  ~HoldingDNS() override = default;
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mReleased = false;
  int mLookups = 0;
};

// The reference count must be thread-safe: the exchange looks names up on a thread of its own
// while the test holds references here.
NS_IMPL_THREADSAFE_ISUPPORTS1(HoldingDNS, nsIDNSService)

NS_IMETHODIMP HoldingDNS::AsyncResolve(const nsACString&, PRUint32, nsIDNSListener*, nsIEventTarget*,
                                       nsICancelable**) {
  // Only the blocking Resolve is served; this form is refused, so no lookup can get past the hold.
  return NS_ERROR_NOT_IMPLEMENTED;
}
// The count goes up before the wait, so Lookups() shows a lookup as soon as it is held. Waiting
// gives up the mutex, without which neither Lookups() nor Unblock() could get in. The condition is
// tested first, so a lookup that comes after the release returns at once.
NS_IMETHODIMP HoldingDNS::Resolve(const nsACString&, PRUint32, nsIDNSRecord**) {
  std::unique_lock<std::mutex> lock(mMutex);
  ++mLookups;
  mChanged.notify_all();
  mChanged.wait(lock, [this] { return mReleased; });
  return NS_ERROR_UNKNOWN_HOST;
}

// The calls a listener got, as one text: "start data stop".
std::string CallsOf(const ovtest::RecordingListener& aListener) {
  std::string out, last;
  for (const std::string& call : aListener.mCalls) {
    // How often data is delivered depends on how the bytes happen to arrive, so a run of data
    // calls counts as one: "start data data data stop" becomes "start data stop". Starts and stops
    // are never merged, so a repeated one stays visible.
    if (call == "data" && last == "data") continue;
    out += (out.empty() ? "" : " ") + call;
    last = call;
  }
  return out;
}

// The server holds back the end of its head until Release(). That splits the test in two: before
// it the listener must have heard nothing, after it the whole sequence must come from the event
// queue.
TEST_F(HttpChannel, AsyncOpenReturnsBeforeTheServerAnswers) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  // The server answers only once AsyncOpen has returned: an open that
  // waited for the answer would run into its own deadline.
  HoldingServer server("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "Content-Length: 5\r\n\r\nhello");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/slow";
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsRefPtr<ovtest::RecordingListener> listener = new ovtest::RecordingListener();
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  // Not even the start may be called from inside AsyncOpen; the calls come later, when the queue
  // is run.
  EXPECT_TRUE(listener->mCalls.empty());
  PRBool pending = PR_FALSE;
  channel->IsPending(&pending);
  EXPECT_TRUE(pending);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  PRUint32 status = 0;
  EXPECT_EQ(http->GetResponseStatus(&status), NS_ERROR_NOT_AVAILABLE);
  // The server has the request and the channel has had time to run events, yet the head lacks its
  // blank line. An incomplete head must not start the listener.
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return server.Heads() == 1; }, 60000));
  EXPECT_TRUE(listener->mCalls.empty());
  server.Release();
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
  EXPECT_EQ(listener->mStopStatus, NS_OK);
  EXPECT_EQ(listener->mData, "hello");
  EXPECT_EQ(CallsOf(*listener), "start data stop");
  // Calls, threads and requests are recorded side by side, so one index describes one call. Each
  // has to arrive on the thread that opened the channel and name that channel as its request; the
  // casts compare the two as plain addresses of the same interface.
  for (size_t i = 0; i < listener->mCalls.size(); ++i) {
    EXPECT_EQ(listener->mThreads[i], std::this_thread::get_id()) << listener->mCalls[i];
    EXPECT_EQ(static_cast<void*>(listener->mRequests[i]), static_cast<void*>(static_cast<nsIRequest*>(channel.get())));
  }
  ASSERT_EQ(http->GetResponseStatus(&status), NS_OK);
  EXPECT_EQ(status, 200u);
  nsCString type;
  channel->GetContentType(type);
  EXPECT_STREQ(type.get(), "text/plain");
  channel->IsPending(&pending);
  EXPECT_FALSE(pending);
  // A channel is good for one open. A second one is refused even after the first has finished.
  EXPECT_EQ(channel->AsyncOpen(listener, nullptr), NS_ERROR_ALREADY_OPENED);
}

// AsyncOpen succeeds in every case, even where nobody listens, because the failure is only found
// later by the exchange. The listener gets its start even then, so that start and stop always come
// as a pair.
TEST_F(HttpChannel, FailuresAfterAsyncOpenArriveAsTheStop) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  int port;
  {
    OneShotServer closed("");
    // The server is gone at the end of this block, which leaves a port that refuses connections
    // for the first case.
    port = closed.Port();
  }
  struct Case {
    const char* name;
    std::string answer;
    bool listening;
    nsresult status;
    const char* calls;
  };
  // A body cut short has come as far as it got before its failure.
  const Case cases[] = {
      {"nobody listens", "", false, NS_ERROR_CONNECTION_REFUSED, "start stop"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", true, NS_ERROR_NET_INTERRUPT, "start stop"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, NS_ERROR_NET_INTERRUPT,
       "start data stop"},
  };
  for (const Case& c : cases) {
    // Stays null for the case in which nobody listens; the URL then falls back to the refusing
    // port.
    std::unique_ptr<OneShotServer> server;
    if (c.listening) server = std::make_unique<OneShotServer>(c.answer);
    const std::string url = "http://127.0.0.1:" + std::to_string(server ? server->Port() : port) + "/";
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
    nsRefPtr<ovtest::RecordingListener> listener = new ovtest::RecordingListener();
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK) << c.name;
    ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000)) << c.name;
    EXPECT_EQ(listener->mStopStatus, c.status) << c.name;
    EXPECT_EQ(CallsOf(*listener), c.calls) << c.name;
    nsresult status = NS_OK;
    channel->GetStatus(&status);
    // The channel keeps the status it gave the listener, so a caller that asks afterwards learns
    // the same reason.
    EXPECT_EQ(status, c.status) << c.name;
  }
}

// Stalls an exchange at four points and cancels it there. The stop has to arrive although the
// thing the exchange waits for has not moved, so cancelling may not depend on the lookup returning
// or the server going on.
TEST_F(HttpChannel, CancelEndsAStalledExchangeAtOnce) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  nsRefPtr<HoldingDNS> dns = new HoldingDNS();
  nsCOMPtr<nsIDNSService> dnsService = dns.get();
  // A failed case must not leave a lookup blocked for the next test.
  struct Unblocker {
    // Declared after the references to the service, so it is destroyed before them and the plain
    // pointer is still good. It also runs when an ASSERT leaves the test early.
    HoldingDNS* dns;
    ~Unblocker() { dns->Unblock(); }
  } unblocker{dns.get()};
  // The factory hands out the same object each time, so the counter and the release used by the
  // test belong to the very service that the channel resolves with. The captured reference keeps
  // it alive as long as the factory is.
  Register(NS_DNSSERVICE_CONTRACTID, new ovtest::FunctionFactory([dnsService](REFNSIID aIID, void** aResult) {
             return dnsService->QueryInterface(aIID, aResult);
           }));
  // Nothing ends these by itself before the channel's deadline: the
  // lookup blocks until released, the servers hold their connections.
  // The stop must come while they still hold, and well inside kTimeoutMs.
  static_assert(nsHttpChannel::kTimeoutMs > 10000);
  // Each server sends its first text and holds the second until Release(). The three cuts fall
  // before the first byte, inside a header's name, and after four of the eight bytes of the body.
  HoldingServer silent("", "HTTP/1.1 200 OK\r\n\r\nlate");
  HoldingServer halfHead("HTTP/1.1 200 OK\r\nContent-", "Length: 4\r\n\r\nlate");
  HoldingServer halfBody("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nearl", "late");
  struct Case {
    const char* name;
    std::string url;
    std::function<bool()> stalled;
    HoldingServer* server;
  };
  auto url = [](HoldingServer& aServer) { return "http://127.0.0.1:" + std::to_string(aServer.Port()) + "/"; };
  const Case cases[] = {
      {"during the name lookup", "http://tracker.invalid:6969/", [&] { return dns->Lookups() == 1; }, nullptr},
      {"before any answer", url(silent), [&] { return silent.Heads() == 1; }, &silent},
      {"in the middle of the head", url(halfHead), [&] { return halfHead.Heads() == 1; }, &halfHead},
      {"in the middle of the body", url(halfBody), [&] { return halfBody.Heads() == 1; }, &halfBody},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(c.url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK) << c.name;
    nsRefPtr<ovtest::RecordingListener> listener = new ovtest::RecordingListener();
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK) << c.name;
    ASSERT_TRUE(ovtest::RunEventsUntil(c.stalled, 60000)) << c.name;
    EXPECT_TRUE(listener->mCalls.empty()) << c.name;
    // The caller's reference may go before the stop: the channel holds on.
    nsIChannel* raw = channel.get();
    nsCOMPtr<nsIChannel> keep = channel;
    channel = nullptr;
    EXPECT_EQ(raw->Cancel(NS_BINDING_ABORTED), NS_OK) << c.name;
    EXPECT_TRUE(listener->mCalls.empty()) << c.name << ": the stop is not called inside Cancel";
    // The wait is shorter than the channel's own timeout, as asserted above, so a stop that comes
    // in time must come from the cancel and cannot be the deadline in disguise.
    ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 10000)) << c.name;
    EXPECT_EQ(listener->mStopStatus, NS_BINDING_ABORTED) << c.name;
    EXPECT_EQ(CallsOf(*listener), "start stop") << c.name;
    nsresult status = NS_OK;
    keep->GetStatus(&status);
    EXPECT_EQ(status, NS_BINDING_ABORTED) << c.name;
    // The connection itself is given up, not left to the deadline.
    if (c.server) {
      HoldingServer* server = c.server;
      // The stop only shows that the listener was told. This shows that the socket was closed too,
      // while the server was still holding its second half.
      EXPECT_TRUE(ovtest::RunEventsUntil([&] { return server->ClosedByClient() == 1; }, 10000)) << c.name;
    }
    keep = nullptr;
  }
  // Everything released now could still answer: nobody hears of it.
  dns->Unblock();
  silent.Release();
  halfHead.Release();
  halfBody.Release();
  // The exchange cancelled in its lookup is still inside Resolve after its listener has stopped,
  // and can end only once the service is unblocked. Waiting for zero keeps such a thread from
  // running on into the next test.
  ASSERT_TRUE(ovtest::RunEventsUntil([] { return nsHttpChannel::LiveExchanges() == 0; }, 60000));
}

// Opens and cancels 200 channels without waiting for one to finish before the next begins. The
// exact moment of each cancel is left to chance; what is checked holds for every outcome of the
// race: one start first, one stop last, and the cancel's status.
TEST_F(HttpChannel, NoCallAfterTheStopOfACancel) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  // The answer comes at once, so the exchange's own end races the cancel
  // in every round: before it, between its end and the listener's start,
  // or while the body is pumped.
  std::string body(20000, 'x');
  HoldingServer server("HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + body, "");
  server.Release();
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  // Keeps the listeners until all have been checked, because a late call could come at any time
  // while the other rounds are running. The channels are not kept.
  std::vector<nsRefPtr<ovtest::RecordingListener>> listeners;
  for (int round = 0; round < 200; ++round) {
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
    nsRefPtr<ovtest::RecordingListener> listener = new ovtest::RecordingListener();
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    // Some rounds let the queue run a little before cancelling.
    for (int i = 0; i < round % 4; ++i)
      ovtest::RunEventsUntil([&] { return !listener->mCalls.empty() || listener->mStopped.load(); }, 2);
    // The round modulo 4 sets the delay: rounds 0, 4, 8 and so on cancel straight after the open,
    // round 3 after up to three short turns of the queue. The return value must be success
    // whichever side was first.
    EXPECT_EQ(channel->Cancel(NS_BINDING_ABORTED), NS_OK);
    listeners.push_back(listener);
  }
  ASSERT_TRUE(ovtest::RunEventsUntil(
      [&] {
        // Done only when every listener has stopped and no exchange lives any more. Checking
        // sooner could miss a call that an exchange still had on its way.
        for (auto& listener : listeners)
          if (!listener->mStopped.load()) return false;
        return nsHttpChannel::LiveExchanges() == 0;
      },
      60000));
  int stoppedBeforeTheAnswer = 0;
  for (size_t i = 0; i < listeners.size(); ++i) {
    const ovtest::RecordingListener& listener = *listeners[i];
    EXPECT_EQ(listener.mStopStatus, NS_BINDING_ABORTED) << i;
    // An ASSERT, since front() and back() below may not be called on an empty vector.
    ASSERT_FALSE(listener.mCalls.empty()) << i;
    EXPECT_EQ(listener.mCalls.front(), "start") << i;
    EXPECT_EQ(listener.mCalls.back(), "stop") << i;
    EXPECT_EQ(std::count(listener.mCalls.begin(), listener.mCalls.end(), "start"), 1) << i;
    EXPECT_EQ(std::count(listener.mCalls.begin(), listener.mCalls.end(), "stop"), 1) << i;
    if (listener.mData.empty()) ++stoppedBeforeTheAnswer;
  }
  // Guards the test itself: if every body had come through, no cancel would have won and the race
  // would not have been tried. A quarter of the rounds, 50 of 200, cancel without running any
  // event first.
  EXPECT_GT(stoppedBeforeTheAnswer, 0);
}

// The Python server of http_sink.py in one mode, its port read from its
// first line; its later lines on request. Ended with the test.
class PythonSink : public ovtest::PythonServer {
 public:
  // The mode goes to the script as its argument and decides how the server behaves for the whole
  // life of the object, so each test makes its own.
  explicit PythonSink(const char* aMode) : PythonServer(OV_HTTP_SINK, {aMode}) {}
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/object"; }
};

nsCOMPtr<nsIInputStream> StringStream(const std::string& aText) {
  nsCOMPtr<nsIInputStream> stream;
  // The length is passed along so that a text with NUL bytes in it is not cut at the first one.
  NS_NewCStringInputStream(getter_AddRefs(stream), nsCString(aText.data(), PRUint32(aText.size())));
  return stream;
}

// The caller's own Content-Length and Content-Type are set first, then the upload. The stream
// holds 21 bytes and 11 are promised, so three different lengths are in play and only the promised
// one may reach the server.
TEST_F(HttpChannel, PutSendsItsUploadStreamWithItsOwnLengthAndType) {
  PythonSink sink("count");
  ASSERT_GT(sink.Port(), 0);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(sink.Url().c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
  ASSERT_TRUE(http && upload);
  // What a caller sets for the body's length or type cannot contradict it.
  ASSERT_EQ(http->SetRequestHeader(nsCString("Content-Length"), nsCString("3"), PR_FALSE), NS_OK);
  ASSERT_EQ(http->SetRequestHeader(nsCString("Content-Type"), nsCString("text/plain"), PR_FALSE), NS_OK);
  ASSERT_EQ(upload->SetUploadStream(StringStream("hello world, and more"), nsCString("application/x-test"), 11),
            NS_OK);
  nsCString method;
  http->GetRequestMethod(method);
  // Nobody set a method: giving the channel an upload stream is what turns the request into a PUT.
  EXPECT_EQ(std::string(method.get()), "PUT");
  nsCOMPtr<nsIInputStream> body;
  ASSERT_EQ(channel->Open(getter_AddRefs(body)), NS_OK);
  PRUint32 status = 0;
  ASSERT_EQ(http->GetResponseStatus(&status), NS_OK);
  EXPECT_EQ(status, 200u);
  // Only the promised 11 bytes went, with the upload's type.
  EXPECT_EQ(ovtest::ReadAll(body), "11 11 PUT application/x-test");
}

TEST_F(HttpChannel, PutOfMoreThanFourGiBSendsItsWholeLength) {
  // Sparse: the disk holds none of it, the socket carries all of it.
  constexpr PRInt64 kLength = (PRInt64(1) << 32) + 112;
  nsCOMPtr<nsILocalFile> file = WriteFile("big/object", "");
  nsCString path;
  file->GetNativePath(path);
  // Growing the empty file sets its size without writing any data. It has to happen before the
  // stream is opened on it and the length is promised.
  std::filesystem::resize_file(path.get(), std::uintmax_t(kLength));
  nsCOMPtr<nsIFileInputStream> stream = do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Init(file, -1, -1, 0), NS_OK);

  PythonSink sink("count");
  ASSERT_GT(sink.Port(), 0);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(sink.Url().c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
  ASSERT_EQ(upload->SetUploadStream(stream, nsCString(""), kLength), NS_OK);
  nsCOMPtr<nsIInputStream> body;
  ASSERT_EQ(channel->Open(getter_AddRefs(body)), NS_OK);
  // The server counted the full length. The dash stands where the upload's type would be, since
  // the type given was empty.
  EXPECT_EQ(ovtest::ReadAll(body), "4294967408 4294967408 PUT -");
  std::filesystem::remove(path.get());
}

TEST_F(HttpChannel, UploadFailures) {
  // A stream shorter than its promised length fails instead of leaving
  // the server waiting for the rest.
  {
    PythonSink sink("count");
    ASSERT_GT(sink.Port(), 0);
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(sink.Url().c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
    nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
    // Five bytes for a promised hundred. The head has already named the full length, so the
    // exchange can only be given up, and the caller learns that its stream ran out.
    ASSERT_EQ(upload->SetUploadStream(StringStream("short"), nsCString(""), 100), NS_OK);
    nsCOMPtr<nsIInputStream> body;
    EXPECT_EQ(channel->Open(getter_AddRefs(body)), NS_BASE_STREAM_CLOSED);
  }
  // A refusal answered before the body was read is still the answer.
  {
    PythonSink sink("refuse");
    ASSERT_GT(sink.Port(), 0);
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(sink.Url().c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
    nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
    // With four MiB to send, the refusal can come while most of the body is still waiting. The
    // failure to send the rest must not hide the 403 and its text.
    ASSERT_EQ(upload->SetUploadStream(StringStream(std::string(4 << 20, 'x')), nsCString(""), 4 << 20), NS_OK);
    nsCOMPtr<nsIInputStream> body;
    ASSERT_EQ(channel->Open(getter_AddRefs(body)), NS_OK);
    nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
    PRUint32 status = 0;
    ASSERT_EQ(http->GetResponseStatus(&status), NS_OK);
    EXPECT_EQ(status, 403u);
    EXPECT_EQ(ovtest::ReadAll(body), "denied");
  }
}

// The notification callbacks of a transfer: a redirect sink that answers
// aVeto, and a progress sink that keeps what it heard and on which thread.
class Callbacks final : public nsIInterfaceRequestor, public nsIHttpEventSink, public nsIProgressEventSink {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINTERFACEREQUESTOR
  NS_DECL_NSIHTTPEVENTSINK
  NS_DECL_NSIPROGRESSEVENTSINK
  explicit Callbacks(nsresult aVeto) : mVeto(aVeto) {}

  // What OnRedirect returns: a success code lets the redirect stand as the answer, a failure
  // vetoes it.
  nsresult mVeto;
  int mRedirects = 0;
  std::string mTarget;  // the URL of the redirect's new channel
  bool mTargetOpened = false;
  // Pairs of progress and total as reported. The entries match those of the thread list below by
  // index, because OnProgress adds to both.
  std::vector<std::pair<PRUint64, PRUint64>> mProgress;
  std::vector<std::thread::id> mProgressThreads;
  // Filled in by StopMark, not by this class. Comparing it with the final size of the record shows
  // whether a report came after the stop.
  size_t mCallsAtStop = 0;  // progress heard when the listener stopped

 private:
  ~Callbacks() = default;
};
NS_IMPL_ISUPPORTS(Callbacks, nsIInterfaceRequestor, nsIHttpEventSink, nsIProgressEventSink)
NS_IMETHODIMP Callbacks::GetInterface(REFNSIID aIID, void** aResult) { return QueryInterface(aIID, aResult); }
// Takes notes on the channel it is offered, then answers with the veto. Besides the address it
// records whether the new channel is already pending, since a redirect must be offered before
// anything is opened. With no channel or no URI the target stays empty.
NS_IMETHODIMP Callbacks::OnRedirect(nsIHttpChannel*, nsIChannel* aNewChannel) {
  ++mRedirects;
  nsCOMPtr<nsIURI> uri;
  if (aNewChannel && NS_SUCCEEDED(aNewChannel->GetURI(getter_AddRefs(uri))) && uri) {
    nsCString uriText;
    uri->GetSpec(uriText);
    mTarget = uriText.get();
    PRBool pending = PR_FALSE;
    aNewChannel->IsPending(&pending);
    mTargetOpened = pending;
  }
  return mVeto;
}
NS_IMETHODIMP Callbacks::OnProgress(nsIRequest*, nsISupports*, PRUint64 aProgress, PRUint64 aProgressMax) {
  mProgress.emplace_back(aProgress, aProgressMax);
  mProgressThreads.push_back(std::this_thread::get_id());
  return NS_OK;
}
// Status texts are accepted and dropped; only progress is examined in these tests.
NS_IMETHODIMP Callbacks::OnStatus(nsIRequest*, nsISupports*, nsresult, const PRUnichar*) { return NS_OK; }

// Runs three ways of reacting to a redirect through both Open and AsyncOpen, six exchanges in all.
// Whatever the sink says, the server must not see a second request; the veto only changes the
// result that the caller gets.
TEST_F(HttpChannel, ARedirectIsOfferedToTheEventSinkAndNeverFollowed) {
  struct Case {
    const char* what;
    bool callbacks;
    nsresult veto;
    nsresult open;  // what Open answers
  } cases[] = {
      {"no sink: the 307 is the answer", false, NS_OK, NS_OK},
      {"a sink that lets it pass: still the answer", true, NS_OK, NS_OK},
      {"a sink that vetoes", true, NS_ERROR_ABORT, NS_ERROR_ABORT},
  };
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  for (const Case& c : cases)
  for (const bool async : {false, true}) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(async ? "AsyncOpen" : "Open");
    PythonSink sink("redirect");
    ASSERT_GT(sink.Port(), 0);
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(mIO->NewChannel(nsCString(sink.Url().c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
    nsRefPtr<Callbacks> callbacks = new Callbacks(c.veto);
    // The object exists in every case but is attached only in some, so its counter can be read
    // below either way and has to stay 0 when it was not attached.
    if (c.callbacks) channel->SetNotificationCallbacks(callbacks);
    nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
    ASSERT_EQ(upload->SetUploadStream(StringStream("body"), nsCString(""), 4), NS_OK);
    if (async) {
      // The veto is the listener's stop; the 3xx's empty body comes otherwise.
      nsRefPtr<ovtest::RecordingListener> listener = new ovtest::RecordingListener();
      ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
      ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
      EXPECT_EQ(listener->mStopStatus, c.open);
      // The listener sees the same two calls with and without a veto. Only the status of the stop
      // tells them apart.
      EXPECT_EQ(CallsOf(*listener), "start stop");
    } else {
      nsCOMPtr<nsIInputStream> body;
      EXPECT_EQ(channel->Open(getter_AddRefs(body)), c.open);
    }
    nsresult status = NS_OK;
    channel->GetStatus(&status);
    EXPECT_EQ(status, c.open);
    nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
    PRUint32 code = 0;
    // The answer stays readable after a veto: the channel's status is the sink's error, while the
    // response status is still 307.
    ASSERT_EQ(http->GetResponseStatus(&code), NS_OK);
    EXPECT_EQ(code, 307u);
    EXPECT_EQ(callbacks->mRedirects, c.callbacks ? 1 : 0);
    if (c.callbacks) {
      EXPECT_EQ(callbacks->mTarget, "http://127.0.0.1:" + std::to_string(sink.Port()) + "/moved");
      EXPECT_FALSE(callbacks->mTargetOpened);
    }
    // Asked only after the exchange is over. The server then says whether another request had
    // reached it, which the client's side alone could not prove.
    sink.Tell("done");
    EXPECT_EQ(sink.Line(), "not-followed");
  }
}

// Stops the progress record at the listener's stop.
class StopMark final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  StopMark(ovtest::RecordingListener* aInner, Callbacks* aCallbacks) : mInner(aInner), mCallbacks(aCallbacks) {}
  NS_IMETHOD OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) override {
    return mInner->OnStartRequest(aRequest, aContext);
  }
  NS_IMETHOD OnDataAvailable(nsIRequest* aRequest, nsISupports* aContext, nsIInputStream* aStream, PRUint32 aOffset,
                             PRUint32 aCount) override {
    return mInner->OnDataAvailable(aRequest, aContext, aStream, aOffset, aCount);
  }
  NS_IMETHOD OnStopRequest(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatus) override {
    // The count is taken before the stop is passed on, since the inner listener's flag is what
    // ends the wait in the test. A report arriving later makes the record longer than this number.
    mCallbacks->mCallsAtStop = mCallbacks->mProgress.size();
    return mInner->OnStopRequest(aRequest, aContext, aStatus);
  }

 private:
  ~StopMark() = default;
  nsRefPtr<ovtest::RecordingListener> mInner;
  nsRefPtr<Callbacks> mCallbacks;
};
NS_IMPL_ISUPPORTS(StopMark, nsIRequestObserver, nsIStreamListener)

TEST_F(HttpChannel, AnAsynchronousUploadReportsItsProgressBeforeItsStop) {
  // Follows one upload of 16 MiB through two series of reports: first the body going out, measured
  // against 16777216, then the answer coming in, measured against 23. StopMark sits between the
  // channel and the recording listener to fix the moment of the stop.
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  constexpr PRInt64 kLength = 16 << 20;
  PythonSink sink("count");
  ASSERT_GT(sink.Port(), 0);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(sink.Url().c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsRefPtr<Callbacks> callbacks = new Callbacks(NS_OK);
  channel->SetNotificationCallbacks(callbacks);
  nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
  ASSERT_EQ(upload->SetUploadStream(StringStream(std::string(size_t(kLength), 'z')), nsCString(""), kLength), NS_OK);
  nsRefPtr<ovtest::RecordingListener> listener = new ovtest::RecordingListener();
  nsRefPtr<StopMark> mark = new StopMark(listener, callbacks);
  ASSERT_EQ(channel->AsyncOpen(mark, nullptr), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
  EXPECT_EQ(listener->mStopStatus, NS_OK);
  EXPECT_EQ(listener->mData, "16777216 16777216 PUT -");
  // Coalesced, so some chunks may share a report; but the whole body is
  // reported, in order, on this thread, before the stop; then the answer's
  // 23 bytes.
  ASSERT_FALSE(callbacks->mProgress.empty());
  EXPECT_EQ(callbacks->mCallsAtStop, callbacks->mProgress.size());
  EXPECT_EQ(callbacks->mProgress.back(), std::make_pair(PRUint64(23), PRUint64(23)));
  // The total tells the two series apart. The first report with a total other than the upload's
  // length is where the answer begins.
  const auto answer = std::find_if(callbacks->mProgress.begin(), callbacks->mProgress.end(),
                                   [](const auto& report) { return report.second != PRUint64(kLength); });
  // Needed before stepping back one entry below: if the record began with the answer, there would
  // be nothing in front of it.
  ASSERT_NE(answer, callbacks->mProgress.begin());
  EXPECT_EQ(*(answer - 1), std::make_pair(PRUint64(kLength), PRUint64(kLength)));
  for (size_t i = 0; i < callbacks->mProgress.size(); ++i) {
    EXPECT_EQ(callbacks->mProgressThreads[i], std::this_thread::get_id());
    // Within one series the progress must grow with each report, so a repeated value fails too.
    // Where the total changes the count starts afresh, and the two neighbours are not compared.
    if (i > 0 && callbacks->mProgress[i].second == callbacks->mProgress[i - 1].second) {
      EXPECT_GT(callbacks->mProgress[i].first, callbacks->mProgress[i - 1].first);
    }
  }
  // Once the answer has begun, no report of the upload may follow.
  for (auto report = answer; report != callbacks->mProgress.end(); ++report) EXPECT_EQ(report->second, 23u);
}

// Cancels while the exchange is stuck in sending, not in receiving. The gibibyte is a sparse file,
// far more than the connection takes in while the server is not reading, so the send cannot finish
// by itself.
TEST_F(HttpChannel, CancelEndsAnUploadTheServerStoppedReading) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  constexpr PRInt64 kLength = PRInt64(1) << 30;
  nsCOMPtr<nsILocalFile> file = WriteFile("stall/object", "");
  nsCString path;
  file->GetNativePath(path);
  std::filesystem::resize_file(path.get(), std::uintmax_t(kLength));
  nsCOMPtr<nsIFileInputStream> stream = do_CreateInstance(NS_LOCALFILEINPUTSTREAM_CONTRACTID);
  ASSERT_TRUE(stream);
  ASSERT_EQ(stream->Init(file, -1, -1, 0), NS_OK);
  PythonSink sink("stall");
  ASSERT_GT(sink.Port(), 0);
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(sink.Url().c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
  ASSERT_EQ(upload->SetUploadStream(stream, nsCString(""), kLength), NS_OK);
  // Drops the test's own reference; from here on the upload stream lives only through the channel.
  stream = nullptr;
  nsRefPtr<ovtest::RecordingListener> listener = new ovtest::RecordingListener();
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  // The body is on its way and the server takes no more of it: the
  // exchange sits in a send that cannot go on.
  ASSERT_EQ(sink.Line(), "head");
  ASSERT_EQ(channel->Cancel(NS_ERROR_ABORT), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
  EXPECT_EQ(listener->mStopStatus, NS_ERROR_ABORT);
  EXPECT_EQ(CallsOf(*listener), "start stop");
  // The exchange let go while the server still read nothing.
  ASSERT_TRUE(ovtest::RunEventsUntil([] { return nsHttpChannel::LiveExchanges() == 0; }, 60000));
  // The server is let go only after the exchange has ended. Told sooner, it might close or read on
  // and so free the send, and the test would prove nothing about the cancel.
  sink.Tell("done");
  std::filesystem::remove(path.get());
}


// Suspends twice before the answer comes. The exchange goes on meanwhile and the status becomes
// readable, but the listener's calls are held until both suspensions are taken back.
TEST_F(HttpChannel, SuspendedBeforeTheAnswerItHoldsTheListenerUntilResumed) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  HoldingServer server("HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n\r\nhello");
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/held";
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString(url.c_str()), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  EXPECT_EQ(channel->Suspend(), NS_ERROR_NOT_AVAILABLE);  // nothing to hold before the open
  nsRefPtr<ovtest::RecordingListener> listener = new ovtest::RecordingListener();
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  ASSERT_EQ(channel->Suspend(), NS_OK);
  ASSERT_EQ(channel->Suspend(), NS_OK);
  server.Release();
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  PRUint32 status = 0;
  // Watches the channel rather than the listener, which is silent. Once the status can be read the
  // head is in, so the empty list of calls below is due to the suspension and not to a slow
  // server.
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return NS_SUCCEEDED(http->GetResponseStatus(&status)); }, 60000));
  EXPECT_EQ(status, 200u);
  ASSERT_TRUE(ovtest::RunQueuedEvents());
  EXPECT_TRUE(listener->mCalls.empty());
  ASSERT_EQ(channel->Resume(), NS_OK);
  ASSERT_TRUE(ovtest::RunQueuedEvents());
  EXPECT_TRUE(listener->mCalls.empty());  // one suspension still holds it
  ASSERT_EQ(channel->Resume(), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
  EXPECT_EQ(listener->mStopStatus, NS_OK);
  EXPECT_EQ(listener->mData, "hello");
  EXPECT_EQ(CallsOf(*listener), "start data stop");
}

// The channel is never opened, so port 1 is not contacted; each setting is judged at the moment it
// is made and a bad one is refused there.
TEST_F(HttpChannel, RequestSettingsThatCouldBreakTheRequestAreRefused) {
  nsCOMPtr<nsIChannel> channel;
  ASSERT_EQ(mIO->NewChannel(nsCString("http://127.0.0.1:1/"), nullptr, nullptr, getter_AddRefs(channel)), NS_OK);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
  // Name and value are strings with a length, so that a NUL can sit in the middle of either. Made
  // from a plain literal they would end at the NUL and the case would pass as harmless text.
  struct Case {
    std::string name, value;
    nsresult expected;
  } cases[] = {
      {"X-Ok", "a value; with=signs", NS_OK},
      {"X-A", std::string("a\0b", 3), NS_ERROR_INVALID_ARG},
      {"X-A", "a\rb", NS_ERROR_INVALID_ARG},
      {"X-A", "a\nb", NS_ERROR_INVALID_ARG},
      {std::string("X\0A", 3), "v", NS_ERROR_INVALID_ARG},
      {"X A", "v", NS_ERROR_INVALID_ARG},
      {"X:A", "v", NS_ERROR_INVALID_ARG},
      {"X(A)", "v", NS_ERROR_INVALID_ARG},
      {"", "v", NS_ERROR_INVALID_ARG},
      {"Host", "elsewhere", NS_ERROR_INVALID_ARG},
  };
  for (const Case& c : cases) {
    // The lengths are passed on here for the same reason. Among the refused names, a blank, a
    // colon and brackets are not allowed in a header name, and Host is written by the channel
    // itself.
    EXPECT_EQ(http->SetRequestHeader(nsCString(c.name.data(), PRUint32(c.name.size())),
                                     nsCString(c.value.data(), PRUint32(c.value.size())), PR_FALSE),
              c.expected)
        << c.name;
  }
  // Set without merging, a header is replaced, not repeated.
  ASSERT_EQ(http->SetRequestHeader(nsCString("X-Ok"), nsCString("second"), PR_FALSE), NS_OK);
  nsCString value;
  // Read back under another case, the header holds only "second" and not both values joined by a
  // comma.
  ASSERT_EQ(http->GetRequestHeader(nsCString("x-ok"), value), NS_OK);
  EXPECT_EQ(std::string(value.get()), "second");

  EXPECT_EQ(http->SetRequestMethod(nsCString("POST")), NS_ERROR_NOT_IMPLEMENTED);
  // A length below zero is refused rather than taken as unknown, as the request has to announce
  // its length. A type with a line end and a missing stream are refused in the next two calls.
  EXPECT_EQ(upload->SetUploadStream(StringStream("x"), nsCString(""), -1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(upload->SetUploadStream(StringStream("x"), nsCString("a\r\nX-Evil: 1"), 1), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(upload->SetUploadStream(nullptr, nsCString(""), 1), NS_ERROR_INVALID_POINTER);
}

// A listener that checks a streamed body byte by byte against the
// pattern of http_sink.py (the byte at offset o is o % 251) without
// keeping it; it can suspend or cancel the channel once it has a given
// number of bytes.
class PatternListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  PRUint64 mSuspendAt = ~PRUint64(0);
  // All ones is a count no body reaches, so a listener left at its defaults neither suspends nor
  // cancels.
  PRUint64 mCancelAt = ~PRUint64(0);
  nsresult mCancelStatus = NS_ERROR_ABORT;

  PRUint64 mBytes = 0;
  PRUint64 mWrong = 0;  // bytes off the pattern
  PRUint32 mLargestCall = 0;
  int mStarts = 0, mStops = 0, mDataCalls = 0;
  // Calls that broke a rule are counted here instead of failing on the spot; the tests look at the
  // counters after the queue has been drained.
  int mCallsAfterStop = 0;
  int mDataAfterCancel = 0;
  bool mOffsetsContiguous = true;
  bool mCancelled = false;
  nsCOMPtr<nsIRequest> mSuspended;  // set while this listener holds it
  nsresult mStopStatus = NS_OK;
  // The flag that the tests wait on. It is set last in OnStopRequest, so whoever sees it also
  // finds the final status and count.
  std::atomic<bool> mStopped{false};

 private:
  ~PatternListener() = default;
  std::vector<char> mChunk;
};
NS_IMPL_ISUPPORTS(PatternListener, nsIRequestObserver, nsIStreamListener)
NS_IMETHODIMP PatternListener::OnStartRequest(nsIRequest*, nsISupports*) {
  if (mStops) ++mCallsAfterStop;
  ++mStarts;
  return NS_OK;
}
NS_IMETHODIMP PatternListener::OnDataAvailable(nsIRequest* aRequest, nsISupports*, nsIInputStream* aStream,
                                               PRUint32 aOffset, PRUint32 aCount) {
  if (mStops) ++mCallsAfterStop;
  if (mCancelled) ++mDataAfterCancel;
  ++mDataCalls;
  mLargestCall = std::max(mLargestCall, aCount);
  // The offset is a 32-bit number, so the expected one is capped at its largest value for bodies
  // beyond 4 GiB. Below that it must equal the bytes received so far, without gap or overlap.
  if (aOffset != PRUint32(std::min<PRUint64>(mBytes, PR_UINT32_MAX))) mOffsetsContiguous = false;
  // One buffer for all calls: the memory test measures the channel.
  std::vector<char>& chunk = mChunk;
  if (chunk.size() < aCount) chunk.resize(aCount);
  PRUint32 read = 0;
  nsresult rv = aStream->Read(chunk.data(), aCount, &read);
  if (NS_FAILED(rv)) return rv;
  // The position in the whole body is used, not the one in this chunk, so mBytes may only advance
  // after the loop. For example byte 300 must be 49. Because 251 does not divide a power of two, a
  // block that is lost or repeated shifts the pattern and shows: 65536 bytes shift it by 25.
  for (PRUint32 i = 0; i < read; ++i)
    if (PRUint8(chunk[i]) != PRUint8((mBytes + i) % 251)) ++mWrong;
  mBytes += read;
  // The threshold is put out of reach first, so one listener suspends at most once and does not
  // hold the channel again after the resume. The request is kept only if the suspension succeeded,
  // which is what the tests read from mSuspended.
  if (mBytes >= mSuspendAt && !mSuspended) {
    mSuspendAt = ~PRUint64(0);
    if (NS_SUCCEEDED(aRequest->Suspend())) mSuspended = aRequest;
  }
  if (mBytes >= mCancelAt && !mCancelled) {
    // Marked before the call, so a data call that came out of the cancel itself would already be
    // counted as too late.
    mCancelled = true;
    aRequest->Cancel(mCancelStatus);
  }
  return NS_OK;
}
NS_IMETHODIMP PatternListener::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) {
  if (mStops) ++mCallsAfterStop;
  ++mStops;
  mStopStatus = aStatus;
  mStopped = true;
  return NS_OK;
}

// The peak resident size of this process so far, in KiB.
long PeakResidentKiB() {
  // Looks for the line that holds the peak among the process's status lines. The result stays -1
  // if the file cannot be opened or has no such line, and the caller checks for that.
  FILE* status = fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long peak = -1;
  while (fgets(line, sizeof(line), status))
    if (std::sscanf(line, "VmHWM: %ld kB", &peak) == 1) break;
  fclose(status);
  return peak;
}

// Reads the server's lines until one starts with aWord; its number.
long long LineNumber(PythonSink& aSink, const std::string& aWord) {
  while (true) {
    const std::string line = aSink.Line();
    // An empty line is taken as the end of the server's output. Without this check a server that
    // ended early would keep the loop going forever.
    if (line.empty()) return -1;
    // The blank belongs to the match, so a longer word with the same beginning is passed over. For
    // "blocked 5000" the number starts at position 8, seven letters and the blank. Lines with
    // other words are read and lost, so calls must follow the server's order.
    if (line.rfind(aWord + " ", 0) == 0) return std::atoll(line.c_str() + aWord.size() + 1);
  }
}

nsCOMPtr<nsIChannel> NewChannel(nsIIOService* aIO, const std::string& aUrl) {
  nsCOMPtr<nsIChannel> channel;
  // The result code is dropped; on failure the pointer is null, which the caller can check.
  aIO->NewChannel(nsCString(aUrl.c_str()), nullptr, nullptr, getter_AddRefs(channel));
  return channel;
}

// Lets the server send 1 GiB of the known pattern while the listener checks and discards it.
// Order, completeness, progress and memory are all judged from this one run.
TEST_F(HttpChannel, AGibibyteStreamsInOrderInBoundedMemory) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  constexpr PRUint64 kLength = PRUint64(1) << 30;
  PythonSink sink(("body:length:" + std::to_string(kLength)).c_str());
  ASSERT_GT(sink.Port(), 0);
  nsCOMPtr<nsIChannel> channel = NewChannel(mIO, sink.Url());
  ASSERT_TRUE(channel);
  nsRefPtr<Callbacks> callbacks = new Callbacks(NS_OK);
  channel->SetNotificationCallbacks(callbacks);
  nsRefPtr<PatternListener> listener = new PatternListener();
  // The peak from here on, not the process's earlier tests' peak.
  if (FILE* refs = fopen("/proc/self/clear_refs", "w")) {
    // On Linux, writing 5 to this file resets the peak resident size to the present one. It has to
    // come before the first measurement, or a larger peak of an earlier test would hide what this
    // body costs.
    fputs("5", refs);
    fclose(refs);
  }
  const long peakBefore = PeakResidentKiB();
  ASSERT_GT(peakBefore, 0);
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsWaiting([&] { return listener->mStopped.load(); }, 120000));
  // Measured right after the stop, before the checks below do any work. The growth allowed is 64
  // MiB, a sixteenth of the body, so a channel that collected the whole body would exceed it by
  // far.
  const long peakAfter = PeakResidentKiB();
  const size_t reportsAtStop = callbacks->mProgress.size();
  ASSERT_TRUE(ovtest::RunQueuedEvents());
  // The queue was drained in between, so a report that was still waiting behind the stop would
  // have been added by now.
  EXPECT_EQ(callbacks->mProgress.size(), reportsAtStop);  // none after the stop
  EXPECT_EQ(listener->mStopStatus, NS_OK);
  EXPECT_EQ(listener->mBytes, kLength);
  EXPECT_EQ(listener->mWrong, 0u);
  EXPECT_TRUE(listener->mOffsetsContiguous);
  EXPECT_EQ(listener->mStarts, 1);
  EXPECT_EQ(listener->mCallsAfterStop, 0);
  // However fast the server is, one call brings no more than a segment of the pipe.
  EXPECT_LE(listener->mLargestCall, nsHttpChannel::kPipeSegment);
  // Whatever the body's size, what it holds in memory is the pipe.
  EXPECT_LT(peakAfter - peakBefore, 64 * 1024) << peakBefore << " KiB before, " << peakAfter << " KiB after";
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
  nsCString value;
  ASSERT_EQ(http->GetResponseHeader(nsCString("Content-Length"), value), NS_OK);
  EXPECT_STREQ(value.get(), "1073741824");
  PRInt32 length = 0;
  channel->GetContentLength(&length);
  // This getter has 32 bits; 1073741824 still fits below its limit of 2147483647.
  EXPECT_EQ(length, PRInt32(kLength));
  nsCString type;
  channel->GetContentType(type);
  EXPECT_STREQ(type.get(), "application/octet-stream");
  // The body's progress, coalesced, in order, on this thread, whole before the stop.
  ASSERT_FALSE(callbacks->mProgress.empty());
  EXPECT_EQ(callbacks->mProgress.back(), std::make_pair(kLength, kLength));
  for (size_t i = 0; i < callbacks->mProgress.size(); ++i) {
    EXPECT_EQ(callbacks->mProgressThreads[i], std::this_thread::get_id());
    if (i > 0) {
      EXPECT_GT(callbacks->mProgress[i].first, callbacks->mProgress[i - 1].first);
    }
  }
  // Ties the number of reports to the number of data calls, at most two for each and two more.
  // Reports sent for every small read would pass this bound.
  EXPECT_LT(callbacks->mProgress.size(), size_t(listener->mDataCalls) * 2 + 2);
  // The server's own count agrees: it got rid of the whole body.
  EXPECT_EQ(LineNumber(sink, "done"), (long long)kLength);
}

TEST_F(HttpChannel, StreamedBodiesEndAsTheirFramingSays) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  // At 3145728 bytes the body cannot sit in the pipe as a whole, so the exchange has to wait for
  // the listener in between.
  constexpr PRUint64 k = 3 << 20;  // more than the pipe holds
  struct Case {
    const char* what;
    std::string mode;
    PRUint64 bytes;  // that reach the listener
    nsresult status;
    // All ones stands for a total that is not known, as with chunked bodies and those that end
    // with the connection.
    PRUint64 total;  // of the progress reports
  } cases[] = {
      {"a Content-Length", "body:length:" + std::to_string(k), k, NS_OK, k},
      {"chunked", "body:chunked:" + std::to_string(k), k, NS_OK, ~PRUint64(0)},
      {"to the close", "body:close:" + std::to_string(k), k, NS_OK, ~PRUint64(0)},
      {"an empty body", "body:length:0", 0, NS_OK, 0},
      {"shorter than its Content-Length", "body:length:" + std::to_string(k) + ":1000000", 1000000,
       NS_ERROR_NET_INTERRUPT, k},
      {"chunked without its last chunk", "body:chunked:" + std::to_string(k) + ":1000000", 1000000,
       NS_ERROR_NET_INTERRUPT, ~PRUint64(0)},
  };
  // The last two cases stop after 1000000 bytes. These bytes still reach the listener, and only
  // the stop carries the failure: streaming cannot know that a body is short until it ends.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PythonSink sink(c.mode.c_str());
    ASSERT_GT(sink.Port(), 0);
    nsCOMPtr<nsIChannel> channel = NewChannel(mIO, sink.Url());
    nsRefPtr<Callbacks> callbacks = new Callbacks(NS_OK);
    channel->SetNotificationCallbacks(callbacks);
    nsRefPtr<PatternListener> listener = new PatternListener();
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
    EXPECT_EQ(listener->mStopStatus, c.status);
    nsresult status = NS_OK;
    channel->GetStatus(&status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(listener->mBytes, c.bytes);
    EXPECT_EQ(listener->mWrong, 0u);
    EXPECT_EQ(listener->mStarts, 1);
    EXPECT_EQ(listener->mStops, 1);
    // The empty body is left out, as no byte of it could be reported. In the short case with a
    // length, the last report reads 1000000 of the announced 3145728, so the total is not adjusted
    // to what came.
    if (listener->mBytes > 0) {
      ASSERT_FALSE(callbacks->mProgress.empty());
      EXPECT_EQ(callbacks->mProgress.back(), std::make_pair(listener->mBytes, c.total));
    }
  }
}

// Shows that a suspended listener slows the server down instead of filling memory. The listener
// suspends itself from its data call at 4 MiB, and the server then says how much it could send
// before it was blocked.
TEST_F(HttpChannel, ASuspendedListenerStopsTheReadsUntilResumed) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  constexpr PRUint64 kLength = 256 << 20;
  constexpr PRUint64 kSuspendAt = 4 << 20;
  PythonSink sink(("body:length:" + std::to_string(kLength)).c_str());
  ASSERT_GT(sink.Port(), 0);
  nsCOMPtr<nsIChannel> channel = NewChannel(mIO, sink.Url());
  nsRefPtr<PatternListener> listener = new PatternListener();
  listener->mSuspendAt = kSuspendAt;
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mSuspended != nullptr; }, 60000));
  // The server finds nobody reading: what went is what the socket
  // buffers (the receiver's may grow to 32 MiB, the sender's to 4 MiB)
  // and the pipe hold, far short of the body.
  const long long sent = LineNumber(sink, "blocked");
  EXPECT_GT(sent, 0);
  // The bound is 4 MiB plus 64 MiB, 68 of the 256 MiB, with room above the 36 MiB that the socket
  // buffers may hold.
  EXPECT_LT(sent, (long long)(kSuspendAt + (64 << 20)));
  // Taken before the queue is drained; no data call already queued may slip through while the
  // suspension holds.
  const int calls = listener->mDataCalls;
  ASSERT_TRUE(ovtest::RunQueuedEvents());
  EXPECT_EQ(listener->mDataCalls, calls);
  EXPECT_FALSE(listener->mStopped.load());
  ASSERT_EQ(channel->Resume(), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsWaiting([&] { return listener->mStopped.load(); }));
  EXPECT_EQ(listener->mStopStatus, NS_OK);
  EXPECT_EQ(listener->mBytes, kLength);
  EXPECT_EQ(listener->mWrong, 0u);
  // One suspension, one resume: a further one finds nothing to take back and is refused.
  EXPECT_EQ(channel->Resume(), NS_ERROR_NOT_AVAILABLE);
}

// Cancels in the middle of a body that cannot end by itself, once from within the listener and
// once from outside while it is suspended. In both cases the connection goes at once, but a
// suspended listener still gets its stop only after the resume.
TEST_F(HttpChannel, CancelMidBodyEndsTheExchangeAtOnce) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  struct Case {
    const char* what;
    bool suspended;  // cancelled while the listener holds the channel
  } cases[] = {{"from the listener's call", false}, {"while suspended", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Announced far longer than anything the test could read.
    PythonSink sink("body:length:1099511627776");
    ASSERT_GT(sink.Port(), 0);
    nsCOMPtr<nsIChannel> channel = NewChannel(mIO, sink.Url());
    nsRefPtr<PatternListener> listener = new PatternListener();
    listener->mCancelStatus = NS_ERROR_ABORT;
    if (c.suspended)
      listener->mSuspendAt = 8 << 20;
    else
      listener->mCancelAt = 8 << 20;
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    ASSERT_TRUE(ovtest::RunEventsUntil(
        [&] { return listener->mCancelled || listener->mSuspended != nullptr; }, 60000));
    if (c.suspended) {
      // In this case the test cancels, not the listener, so the listener's flag has to be set by
      // hand; otherwise data arriving after the cancel would not be counted.
      ASSERT_EQ(channel->Cancel(NS_ERROR_ABORT), NS_OK);
      listener->mCancelled = true;
    }
    // The connection closes while the listener still holds the channel.
    EXPECT_GT(LineNumber(sink, "reset"), 0);
    ASSERT_TRUE(ovtest::RunEventsUntil([] { return nsHttpChannel::LiveExchanges() == 0; }, 60000));
    if (c.suspended) {
      // The exchange is already over, yet the stop has to wait for the listener. Only the resume
      // lets it through, and no data may come along with it.
      ASSERT_TRUE(ovtest::RunQueuedEvents());
      EXPECT_FALSE(listener->mStopped.load());
      ASSERT_EQ(channel->Resume(), NS_OK);
    }
    ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
    ASSERT_TRUE(ovtest::RunQueuedEvents());
    EXPECT_EQ(listener->mStopStatus, NS_ERROR_ABORT);
    EXPECT_EQ(listener->mStops, 1);
    EXPECT_EQ(listener->mCallsAfterStop, 0);
    EXPECT_EQ(listener->mDataAfterCancel, 0);
    EXPECT_EQ(listener->mWrong, 0u);
  }
}

// The timeout measures silence, not the length of the whole exchange. The second case takes about
// 30 times 100 ms, three seconds against a timeout of two, and must still end well.
TEST_F(HttpChannel, ASilentServerTimesOutButASlowOneDoesNot) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  struct Case {
    const char* what;
    const char* mode;
    PRUint32 timeoutMs;
    PRUint64 bytes;
    nsresult status;
  } cases[] = {
      {"silent after part of the body", "silent:100000", 500, 100000, NS_ERROR_NET_TIMEOUT},
      // 30 pieces 100 ms apart: longer than the timeout in all, never
      // silent for a twentieth of it.
      {"slow but never silent for the timeout", "trickle:30:100", 2000, 30000, NS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PythonSink sink(c.mode);
    ASSERT_GT(sink.Port(), 0);
    nsCOMPtr<nsIChannel> channel = NewChannel(mIO, sink.Url());
    nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
    // The timeout is not part of the interface, so the channel is cast to its class, which holds
    // because the http: channels made here are of that class. It is set before the open.
    static_cast<nsHttpChannel*>(http.get())->SetTimeout(c.timeoutMs);
    nsRefPtr<PatternListener> listener = new PatternListener();
    ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
    ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
    EXPECT_EQ(listener->mStopStatus, c.status);
    // In the case that times out, what came before the silence has been delivered; the failure
    // does not take it back.
    EXPECT_EQ(listener->mBytes, c.bytes);
    EXPECT_EQ(listener->mWrong, 0u);
    if (c.status == NS_ERROR_NET_TIMEOUT) sink.Tell("done");
  }
}

// Sends the same body, twice the size of the cap, through both ways of opening. Open has to have
// the answer together before it returns and so refuses more than kMaxAnswer; AsyncOpen hands the
// bytes on as they come and needs no such limit.
TEST_F(HttpChannel, OpenKeepsItsCapWhileAsyncOpenStreams) {
  ASSERT_TRUE(ovtest::EnsureEventQueue());
  const std::string mode = "body:length:" + std::to_string(2 * nsHttpChannel::kMaxAnswer);
  {
    PythonSink sink(mode.c_str());
    ASSERT_GT(sink.Port(), 0);
    nsCOMPtr<nsIChannel> channel = NewChannel(mIO, sink.Url());
    nsCOMPtr<nsIInputStream> body;
    EXPECT_EQ(channel->Open(getter_AddRefs(body)), NS_ERROR_NET_INTERRUPT);
  }
  // A second server with the same mode, so the two ways of opening share nothing but the size of
  // the body.
  PythonSink sink(mode.c_str());
  ASSERT_GT(sink.Port(), 0);
  nsCOMPtr<nsIChannel> channel = NewChannel(mIO, sink.Url());
  nsRefPtr<PatternListener> listener = new PatternListener();
  ASSERT_EQ(channel->AsyncOpen(listener, nullptr), NS_OK);
  ASSERT_TRUE(ovtest::RunEventsUntil([&] { return listener->mStopped.load(); }, 60000));
  EXPECT_EQ(listener->mStopStatus, NS_OK);
  EXPECT_EQ(listener->mBytes, 2 * nsHttpChannel::kMaxAnswer);
  EXPECT_EQ(listener->mWrong, 0u);
}

}  // namespace
