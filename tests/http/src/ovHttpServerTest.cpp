// The HTTP server on the shared port's protocol server: recognition,
// dispatch tables, curl as a real client, and hostile requests from a raw
// socket.
#include <gtest/gtest.h>

#include <string>

#include "HttpServerFixture.h"
#include "RuntimeTestSupport.h"
#include "core/src/ovTimer.h"
#include "http/src/ovHttpServer.h"
#include "http/src/ovHttpServerChannel.h"
#include "http/src/ovHttpServerEventSink.h"
#include "nsIInputStream.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovITimer.h"
#include "ovModuleTestSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

using ovtest::HttpServerFixture;

// One server for the whole run: the upload shaper ticks on the socket
// thread of the first network context that used it, so the context is
// started once, as in the host.
HttpServerFixture* gServer = nullptr;
// Its TearDown runs after the last test but before main returns, so the server goes down in an
// orderly way instead of during static destruction. There is no SetUp because the server is made
// on demand, and a filtered run that never touches the network never starts one.
class SharedServer : public ::testing::Environment {
 public:
  void TearDown() override {
    // Deleting null does nothing, which covers a run in which no test called Server().
    delete gServer;
    gServer = nullptr;
  }
};
// The initializer runs before main, which is early enough for gtest to pick the environment up.
// From then on gtest owns the object and deletes it; the pointer here only gives the registration
// something to initialize.
const ::testing::Environment* const kSharedServer = ::testing::AddGlobalTestEnvironment(new SharedServer());
// The first call starts the server and later calls return the same one, without a lock, so it is
// meant for the test thread alone. Whatever a test changes through it outlives that test: handlers
// still registered, the event sink's queue and the count of accepted connections. Hence tests take
// baselines and put settings back.
HttpServerFixture& Server() {
  if (!gServer) gServer = new HttpServerFixture();
  return *gServer;
}

using ovtest::HttpServerFixture;
using ovtest::RawExchange;
using ovtest::RecordingHandler;
using ovtest::RunCommand;

// Recognition works on a prefix. The verdict is NEED_MORE while the bytes could still grow into a
// known method, as "SHAR" can into "SHARE", ACCEPT once they hold one, and REFUSE as soon as they
// can't. What follows the method is not judged, so "GETX" is accepted, while "get " shows that
// case counts. The bytes 16 03 01 open a TLS handshake record, which must be left to another
// protocol on the port.
TEST(HttpServerTest, Recognize) {
  const struct {
    std::string bytes;
    PRUint32 verdict;
  } cases[] = {
      {"GE", OV_PROTOCOL_NEED_MORE}, {"GET ", OV_PROTOCOL_ACCEPT}, {"GETX", OV_PROTOCOL_ACCEPT},
      {"DELETE", OV_PROTOCOL_REFUSE}, {"", OV_PROTOCOL_NEED_MORE}, {"P", OV_PROTOCOL_NEED_MORE},
      {"PU", OV_PROTOCOL_NEED_MORE}, {"POST /", OV_PROTOCOL_ACCEPT}, {"HEA", OV_PROTOCOL_NEED_MORE},
      {"SHAR", OV_PROTOCOL_NEED_MORE}, {"SHARE", OV_PROTOCOL_ACCEPT}, {"get ", OV_PROTOCOL_REFUSE},
      {"\x16\x03\x01", OV_PROTOCOL_REFUSE},
  };
  nsCOMPtr<ovHttpServer> server = new ovHttpServer();
  for (const auto& c : cases) {
    PRUint32 verdict = 99;
    // The length goes in separately, so Recognize has to judge by the count and not look for a
    // terminator; the empty string is passed with length 0.
    ASSERT_EQ(server->Recognize(c.bytes.data(), PRUint32(c.bytes.size()), &verdict), NS_OK);
    EXPECT_EQ(verdict, c.verdict) << c.bytes;
  }
  nsCString name;
  server->GetProtocolName(name);
  EXPECT_EQ(name.Storage(), "http");
  EXPECT_EQ(server->RegisterWith(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(server->SetEventSink(nullptr, nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(server->NotImplemented(), NS_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(server->GetChannelAttribute(nullptr), NS_ERROR_INVALID_ARG);
}

// Only the first name=value pair of a query counts: "/?a=&b=2" gives "a" with an empty value and b
// is dropped. The split is at the first question mark, so "/p?x=1?y=2" keeps "1?y=2" as the value
// of x. A URI without a query gives two empty strings, whereas "/?flag" gives a name with an empty
// value.
TEST(HttpServerTest, QueryAndHeadParsing) {
  const struct {
    const char* uri;
    const char* name;
    const char* value;
  } queries[] = {
      {"/?datarequest=abc&x=1", "datarequest", "abc"}, {"/?accountrestore=k", "accountrestore", "k"},
      {"/plain", "", ""}, {"/?flag", "flag", ""}, {"/?a=&b=2", "a", ""}, {"/p?x=1?y=2", "x", "1?y=2"},
  };
  for (const auto& q : queries) {
    nsCString name, value;
    ovHttpServerEventSink::SplitQuery(nsCString(q.uri), name, value);
    EXPECT_EQ(name.Storage(), q.name) << q.uri;
    EXPECT_EQ(value.Storage(), q.value) << q.uri;
  }

  const struct {
    // A std::string and not a char pointer, because one case has a NUL inside a header value. That
    // case passes its length as sizeof minus one, which counts the bytes past the NUL but leaves
    // out the literal's own terminator.
    std::string head;
    // Zero means the head was parsed; otherwise it is the HTTP status to refuse with. Repeating
    // Content-Length is accepted when both values agree (5 and 5) and is a 400 when they differ (5
    // and 6). 2097153 is one byte over 2 MiB and gives 413, a well-formed number that is too
    // large, unlike the twenty nines, which don't fit in 64 bits and give 400. Any
    // Transfer-Encoding gives 501, even with a valid length beside it.
    int status;
  } heads[] = {
      {"GET /?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 2097153\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\ntransfer-encoding: identity\r\nContent-Length: 3\r\n\r\n", 501},
      {"GET / HTTP/1.1\nHost: x\n\n\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n: empty\r\n\r\n", 400},
      {"GET /../etc/passwd HTTP/1.1\r\n\r\n", 400},
      {"GET /a/%2E%2e/b HTTP/1.1\r\n\r\n", 400},
      {"GET http://x/ HTTP/1.1\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / FTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 x\r\n\r\n", 400},
      {"GET /\x01 HTTP/1.1\r\n\r\n", 400},
      {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", sizeof("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n") - 1), 400},
  };
  for (const auto& h : heads) {
    ovHttpRequestHead request;
    EXPECT_EQ(ovHttpServerChannel::ParseHead(h.head, request), h.status) << h.head;
  }
  ovHttpRequestHead request;
  // Covers what a successful parse stores: "HTTP/1.0" is split at the slash into protocol and
  // version, headers keep their order, and blanks around a value are trimmed, so "  b  " becomes
  // "b".
  ASSERT_EQ(ovHttpServerChannel::ParseHead("PUT /x?y=z HTTP/1.0\r\nConnection: Keep-Alive\r\nA:  b  \r\n\r\n", request), 0);
  EXPECT_EQ(request.mMethod, "PUT");
  EXPECT_EQ(request.mURI, "/x?y=z");
  EXPECT_EQ(request.mProtocol, "HTTP");
  EXPECT_EQ(request.mVersion, "1.0");
  EXPECT_TRUE(request.mKeepAlive);
  ASSERT_EQ(request.mHeaders.size(), 2u);
  EXPECT_EQ(request.mHeaders[1].second, "b");
  // Keep-alive only on the exact value.
  ASSERT_EQ(ovHttpServerChannel::ParseHead("GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", request), 0);
  // The same request object was left with mKeepAlive true by the parse before, so this also shows
  // that ParseHead resets the flag instead of only ever setting it.
  EXPECT_FALSE(request.mKeepAlive);
}

TEST(HttpServerTest, ResponseHeadersAndStatus) {
  nsCOMPtr<ovHttpServerChannel> channel = new ovHttpServerChannel();
  const struct {
    const char* name;
    const char* value;
    bool merge;
    nsresult result;
    // The rows run in order on one channel, and each starts from what the earlier ones left.
    // Merging "2" into "1" joins them with a space, a plain set replaces the lot with "3", and an
    // empty value removes the header. A refused row must also store nothing, which is why its
    // value is expected to be absent.
    const char* after;  // the header's value afterwards, null when absent
  } steps[] = {
      {"X-A", "1", false, NS_OK, "1"},
      {"X-A", "2", true, NS_OK, "1 2"},
      {"X-A", "3", false, NS_OK, "3"},
      {"X-A", "", false, NS_OK, nullptr},
      {"X-B", "a\r\nSet-Cookie: x", false, NS_ERROR_INVALID_ARG, nullptr},
      {"X C", "v", false, NS_ERROR_INVALID_ARG, nullptr},
      {"X-D:", "v", false, NS_ERROR_INVALID_ARG, nullptr},
      {"", "v", false, NS_ERROR_INVALID_ARG, nullptr},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(channel->SetResponseHeader(nsCString(step.name), nsCString(step.value), step.merge), step.result)
        << step.name << "=" << step.value;
    nsCString value;
    nsresult rv = channel->GetResponseHeader(nsCString(step.name), value);
    if (step.after) {
      EXPECT_EQ(rv, NS_OK) << step.name;
      EXPECT_EQ(value.Storage(), step.after) << step.name;
    } else {
      EXPECT_EQ(rv, NS_ERROR_NOT_AVAILABLE) << step.name;
    }
  }
  // A line break let through here would end the status line early and turn the rest of the text
  // into a header of its own.
  EXPECT_EQ(channel->SetResponseStatusText(nsCString("OK\r\nX: y")), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(channel->GetResponseStatus(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(channel->GetRequestSucceeded(nullptr), NS_ERROR_INVALID_ARG);
  EXPECT_EQ(channel->SetResponseStream(nullptr, nsCString(), 0), NS_ERROR_INVALID_ARG);
  nsCString header;
  EXPECT_EQ(channel->GetRequestHeader(nsCString("Host"), header), NS_ERROR_NOT_AVAILABLE);
  nsCOMPtr<nsIInputStream> body;
  // A request without a body is a success with a null stream, so callers have to test the pointer
  // as well as the result.
  EXPECT_EQ(channel->GetRequestBody(getter_AddRefs(body)), NS_OK);
  EXPECT_FALSE(body);
  // Without a transport nothing can be sent.
  EXPECT_EQ(channel->SendResponse(), NS_BASE_STREAM_CLOSED);
  nsCOMPtr<nsISupports> security;
  EXPECT_EQ(channel->GetPeerSecurity(getter_AddRefs(security)), NS_ERROR_UNEXPECTED);
  EXPECT_EQ(channel->NotImplemented1(), NS_ERROR_NOT_IMPLEMENTED);
}

// A handler is registered under a method, a name and a value, and an empty value matches every
// value. The first pair of the query is looked up first; if it names no handler, the path without
// its leading slash is tried as the name. Thus "/mailedlink?datarequest=abc" goes to data although
// link owns the path.
TEST(HttpServerTest, DispatchTable) {
  HttpServerFixture& f = Server();
  ASSERT_NE(f.Port(), 0);
  nsCOMPtr<RecordingHandler> data = new RecordingHandler("data-body");
  nsCOMPtr<RecordingHandler> restore = new RecordingHandler("restore-body");
  // This handler's failure code has to come back to the client: NS_ERROR_FAILURE is 0x80004005,
  // the number in the expected 500 status line.
  nsCOMPtr<RecordingHandler> failing = new RecordingHandler("", NS_ERROR_FAILURE);
  ASSERT_EQ(f.Sink()->RegisterHandler(data, nsCString("GET"), nsCString("datarequest"), nsCString()), NS_OK);
  ASSERT_EQ(f.Sink()->RegisterHandler(restore, nsCString("GET"), nsCString("accountrestore"), nsCString("k")), NS_OK);
  ASSERT_EQ(f.Sink()->RegisterHandler(failing, nsCString("GET"), nsCString("fail"), nsCString()), NS_OK);
  // Found by its path when the query names no handler.
  nsCOMPtr<RecordingHandler> link = new RecordingHandler("link-body");
  ASSERT_EQ(f.Sink()->RegisterHandler(link, nsCString("GET"), nsCString("mailedlink"), nsCString()), NS_OK);

  const struct {
    const char* path;
    const char* statusLine;
    const char* body;
    // Null for requests that no handler should get. Those rows check just the status line; a stray
    // call to data, restore or link would show in the totals after the loop.
    RecordingHandler* handler;
    // The name and value as the handler received them. When the path chose the handler, the name
    // is the path and the value is that of the first query pair, whatever its name:
    // "/mailedlink?code=c0de&x=1" arrives as "mailedlink=c0de". The path must match as a whole, so
    // "/mailedlink/deeper" finds nothing.
    const char* seen;
  } cases[] = {
      {"/?datarequest=abc&x=1", "HTTP/1.1 200 OK", "data-body", data, "datarequest=abc"},
      {"/?accountrestore=k", "HTTP/1.1 200 OK", "restore-body", restore, "accountrestore=k"},
      {"/?accountrestore=other", "HTTP/1.1 400 Bad Request", "", nullptr, nullptr},
      {"/?x=1", "HTTP/1.1 400 Bad Request", "", nullptr, nullptr},
      {"/?fail=1", "HTTP/1.1 500 Internal Error (80004005)", "", failing, "fail=1"},
      {"/mailedlink?code=c0de&x=1", "HTTP/1.1 200 OK", "link-body", link, "mailedlink=c0de"},
      {"/mailedlink", "HTTP/1.1 200 OK", "link-body", link, "mailedlink="},
      {"/mailedlink?datarequest=abc", "HTTP/1.1 200 OK", "data-body", data, "datarequest=abc"},
      {"/mailedlink/deeper?code=1", "HTTP/1.1 400 Bad Request", "", nullptr, nullptr},
      {"/elsewhere?code=1", "HTTP/1.1 400 Bad Request", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    int before = c.handler ? c.handler->Calls() : 0;
    // With -v curl reports the response head on stderr, each line after "< ", and 2>&1 puts it in
    // the captured text along with the body. The single quotes keep the shell from taking the & in
    // a URL as its own.
    std::string out = RunCommand("curl -s -v --http1.1 --max-time 10 '" + f.Url(c.path) + "' 2>&1");
    EXPECT_NE(out.find(std::string("< ") + c.statusLine + "\r\n"), std::string::npos) << c.path << "\n" << out;
    if (*c.body) {
      EXPECT_NE(out.find(c.body), std::string::npos) << c.path;
    }
    if (c.handler) {
      // Fatal on a mismatch, since Seen().back() on the next line needs at least one recorded
      // call.
      ASSERT_EQ(c.handler->Calls(), before + 1) << c.path;
      EXPECT_EQ(c.handler->Seen().back(), c.seen) << c.path;
    }
  }
  // Two requests for data, one of them through the mailedlink path, and one for restore.
  EXPECT_EQ(data->Calls() + restore->Calls(), 3);
  EXPECT_EQ(link->Calls(), 2);

  // Unregistered, the handler is no longer reached.
  ASSERT_EQ(f.Sink()->UnregisterHandler(data), NS_OK);
  std::string out = RunCommand("curl -s -o /dev/null -w '%{http_code}' --http1.1 --max-time 10 '" +
                               f.Url("/?datarequest=abc") + "'");
  // Once its handler is gone the query is answered like one that never had a handler.
  EXPECT_EQ(out, "400");
  EXPECT_EQ(data->Calls(), 2);
  ASSERT_EQ(f.Sink()->UnregisterHandler(link), NS_OK);
}

TEST(HttpServerTest, KeepAliveSharesOneConnection) {
  HttpServerFixture& f = Server();
  nsCOMPtr<RecordingHandler> data = new RecordingHandler("0123456789");
  f.Sink()->RegisterHandler(data, nsCString("GET"), nsCString("datarequest"), nsCString());
  // The server is shared, so earlier tests have already raised this count; only the difference
  // means something.
  int accepted = f.Accepted();
  std::string out = RunCommand("curl -s -v --http1.1 --max-time 10 -H 'Connection: Keep-Alive' '" +
                               f.Url("/?datarequest=1") + "' '" + f.Url("/?datarequest=2") + "' 2>&1");
  EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
  EXPECT_EQ(data->Calls(), 2);
  EXPECT_EQ(f.Accepted(), accepted + 1);

  // Without the header the server closes after each response.
  out = RunCommand("curl -s -v --http1.1 --max-time 10 '" + f.Url("/?datarequest=3") + "' '" +
                   f.Url("/?datarequest=4") + "' 2>&1");
  EXPECT_EQ(out.find("Re-using existing connection"), std::string::npos) << out;
  EXPECT_EQ(data->Calls(), 4);
  // One connection for the kept pair and two for the pair without the header, three since the
  // baseline.
  EXPECT_EQ(f.Accepted(), accepted + 3);

  // A body without a length ends with the close, keep-alive or not.
  data->mLength.store(-1);
  out = RunCommand("curl -s -v --http1.1 --max-time 10 -H 'Connection: Keep-Alive' '" + f.Url("/?datarequest=5") +
                   "' '" + f.Url("/?datarequest=6") + "' 2>&1");
  EXPECT_EQ(out.find("Re-using existing connection"), std::string::npos) << out;
  EXPECT_NE(out.find("0123456789"), std::string::npos) << out;
  EXPECT_EQ(data->Calls(), 6) << out;
}

// Each response leaves in as few writes as its bytes need: the head with
// the body's first bytes. A head written alone makes the body wait for its
// acknowledgement on real TCP, about 40 ms a response. The bytes stay the
// same.
TEST(HttpServerTest, AResponseHeadLeavesWithItsFirstBodyBytes) {
  HttpServerFixture& f = Server();
  const struct {
    const char* name;
    size_t bodySize;
    PRInt64 length;  // -2: the body's size, -1: none sent
    int keptRequests;  // before the last, which closes
    // The count for the whole connection. Three small responses take three writes, one each, and
    // the 12000 byte body needs a second write because it doesn't fit in the first one together
    // with its head.
    int writes;
  } cases[] = {
      {"small body, three requests on one connection", 10, -2, 2, 3},
      {"small body without a length", 10, -1, 0, 1},
      {"no body", 0, -2, 0, 1},
      {"body past one write", 12000, -2, 0, 2},
  };
  for (const auto& c : cases) {
    std::string body;
    // A running alphabet instead of one repeated letter, so that bytes swapped or repeated at the
    // border between two writes show up in the comparison.
    for (size_t i = 0; i < c.bodySize; ++i) body += char('a' + i % 26);
    nsCOMPtr<RecordingHandler> handler = new RecordingHandler(body);
    handler->mLength.store(c.length);
    f.Sink()->RegisterHandler(handler, nsCString("GET"), nsCString("writes"), nsCString());
    std::string requests, expected;
    // The bound is inclusive: with keptRequests at 2, requests 0 and 1 ask for Keep-Alive, and
    // request 2 doesn't, which makes the server close and so ends the exchange.
    for (int i = 0; i <= c.keptRequests; ++i) {
      const bool kept = i < c.keptRequests;
      requests += std::string("GET /?writes=") + std::to_string(i) + " HTTP/1.1\r\n" +
                  (kept ? "Connection: Keep-Alive\r\n" : "") + "\r\n";
      expected += "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
      if (c.length != -1) expected += "Content-Length: " + std::to_string(body.size()) + "\r\n";
      expected += std::string(kept ? "" : "Connection: close\r\n") + "\r\n" + body;
    }
    const int accepted = f.Accepted();
    std::string reply = RawExchange(f.Port(), {requests}, 0, 8000);
    EXPECT_EQ(reply, expected) << c.name;
    // Fatal, because the write count is read from the last accepted connection, which is only the
    // right one if this exchange opened exactly one.
    ASSERT_EQ(f.Accepted(), accepted + 1) << c.name;
    nsCOMPtr<ovtest::LoopbackSocket> connection = f.LastAccepted();
    ASSERT_TRUE(connection) << c.name;
    EXPECT_EQ(connection->Writes(), c.writes) << c.name;
    EXPECT_EQ(handler->Calls(), c.keptRequests + 1) << c.name;
  }
}

// A handler on a thread of its own (the server's dispatch queue) that
// goes on using its channel after SendResponse, as one that records what
// it served does, while the socket thread writes the response and reads
// the connection's next request.
class LingeringHandler final : public ovIHttpServerRequestHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRequest(ovIHttpServerChannel* aChannel, const nsACString&, const nsACString&,
                       const nsACString& aValue) override {
    // The query value comes back both as the body and as X-Served, so a response that got mixed up
    // with a neighbour's shows in the compared bytes.
    nsCOMPtr<nsIInputStream> body;
    nsresult rv = NS_NewCStringInputStream(getter_AddRefs(body), nsCString(aValue));
    if (NS_FAILED(rv)) return rv;
    aChannel->SetResponseStatus(200);
    aChannel->SetResponseStatusText(nsCString("OK"));
    aChannel->SetResponseHeader(nsCString("X-Served"), aValue, PR_FALSE);
    rv = aChannel->SetResponseStream(body, nsCString("text/plain"), PRInt64(aValue.Length()));
    if (NS_FAILED(rv)) return rv;
    // From here on the socket thread may already be writing this response and reading the next
    // request. The result is kept and returned only after the loop, so the calls below overlap
    // with that work.
    rv = aChannel->SendResponse();
    for (int i = 0; i < 20; ++i) {
      nsCString text;
      aChannel->GetRequestURI(text);
      aChannel->GetRequestMethod(text);
      aChannel->GetRequestHeader(nsCString("Connection"), text);
      aChannel->GetResponseHeader(nsCString("X-Served"), text);
      aChannel->GetResponseStatusText(text);
      PRInt32 status = 0;
      aChannel->GetResponseStatus(&status);
      // A write among the reads, so that the loop also covers a change to the channel's state
      // after the response was handed over.
      aChannel->SetRequestSucceeded(1);
      nsCOMPtr<nsIInputStream> stream;
      aChannel->GetRequestBody(getter_AddRefs(stream));
      aChannel->GetUploadStream(getter_AddRefs(stream));
      nsCOMPtr<nsISupports> security;
      aChannel->GetPeerSecurity(getter_AddRefs(security));
    }
    // Counted after the loop, so a call in the count has stopped using its channel. The client can
    // have its whole response before that.
    ++mCalls;
    return rv;
  }
  std::atomic<int> mCalls{0};

 private:
  // Private, so that the object can only go away through Release and never by a delete or as a
  // local while the server still holds a reference.
  ~LingeringHandler() = default;
};
NS_IMPL_ISUPPORTS(LingeringHandler, ovIHttpServerRequestHandler)

// A hundred requests written at once on one kept connection, each handled
// on the dispatch thread by a handler that lingers on its channel: every
// one is answered in order, and the handler's calls never race the socket
// thread's (as ThreadSanitizer checks).
TEST(HttpServerTest, AHandlerOnItsOwnThreadMayUseItsChannelWhileTheNextRequestIsRead) {
  HttpServerFixture& f = Server();
  ovtest::QueueThread dispatch;
  // With a queue given, the sink's handlers are called on that queue's thread. The queue belongs
  // to a local object, so the sink has to be set again without it before this test returns.
  ASSERT_EQ(f.Server()->SetEventSink(f.Sink(), dispatch.Queue()), NS_OK);
  nsCOMPtr<LingeringHandler> handler = new LingeringHandler();
  f.Sink()->RegisterHandler(handler, nsCString("GET"), nsCString("linger"), nsCString());
  const int kRequests = 100;
  std::string requests, expected;
  for (int i = 0; i < kRequests; ++i) {
    // The last request, r99, leaves out Keep-Alive; the close that follows marks the end of the
    // reply.
    const bool kept = i + 1 < kRequests;
    const std::string value = "r" + std::to_string(i);
    requests += "GET /?linger=" + value + " HTTP/1.1\r\n" + (kept ? "Connection: Keep-Alive\r\n" : "") + "\r\n";
    expected += "HTTP/1.1 200 OK\r\nX-Served: " + value + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(value.size()) + "\r\n" + (kept ? "" : "Connection: close\r\n") + "\r\n" + value;
  }
  std::string reply = RawExchange(f.Port(), {requests}, 0, 30000);
  EXPECT_EQ(reply, expected);
  // The last call lingers after its response is out: done once the
  // dispatch thread has come to an event posted after it.
  dispatch.Run([] {});
  EXPECT_EQ(handler->mCalls.load(), kRequests);
  f.Sink()->UnregisterHandler(handler);
  ASSERT_EQ(f.Server()->SetEventSink(f.Sink(), nullptr), NS_OK);
}

TEST(HttpServerTest, CompleteRequestsLeaveNoPendingTimer) {
  // Each request arms its time limit; a complete one must take it back, or
  // a busy connection fills the timer heap and every later timer fails.
  HttpServerFixture& f = Server();
  nsCOMPtr<RecordingHandler> data = new RecordingHandler("x");
  f.Sink()->RegisterHandler(data, nsCString("GET"), nsCString("timers"), nsCString());
  nsCOMPtr<ovITimer> service = do_GetService(OV_TIMER_CONTRACTID);
  ASSERT_TRUE(service);
  // An unchecked cast to reach PendingCount. It holds only as long as the service behind this
  // contract id really is an ovTimer.
  ovTimer* timer = static_cast<ovTimer*>(service.get());
  const PRUint32 before = timer->PendingCount();
  std::string urls;
  for (int i = 0; i < 200; ++i) urls += " '" + f.Url("/?timers=" + std::to_string(i)) + "'";
  std::string out = RunCommand("curl -s --http1.1 --max-time 30 -H 'Connection: Keep-Alive' -o /dev/null -w '%{http_code}\\n'" + urls);
  EXPECT_EQ(data->Calls(), 200);
  // The margin of 10 leaves room for timers that other parts start meanwhile, while one left
  // behind by each of the 200 requests would go far past it.
  EXPECT_LT(timer->PendingCount(), before + 10);
}

TEST(HttpServerTest, HostileRequestsReachNoHandler) {
  HttpServerFixture& f = Server();
  // In milliseconds. The dribbled head takes twelve pauses of 250 ms, 3000 in all, and the
  // dribbled body eight, 2000 in all. Both pass this limit although no single pause comes near it,
  // so the limit has to cover the request as a whole and not the silence between pieces.
  ovHttpServerChannel::SetRequestTimeLimitForTesting(1500);
  nsCOMPtr<RecordingHandler> any = new RecordingHandler("ok");
  for (const char* method : {"GET", "POST", "PUT"})
    f.Sink()->RegisterHandler(any, nsCString(method), nsCString("q"), nsCString());
  std::string hugeHeaders = "GET /?q=1 HTTP/1.1\r\n";
  while (hugeHeaders.size() < 20 * 1024) hugeHeaders += "X-Filler: " + std::string(100, 'a') + "\r\n";
  hugeHeaders += "\r\n";
  // A second request follows the closing zero chunk. The server doesn't decode chunks, so it has
  // to answer 501 and close despite the Keep-Alive; reading on would take bytes of the body for a
  // new request.
  const std::string smuggled =
      "POST /?q=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n"
      "0\r\n\r\nGET /?q=2 HTTP/1.1\r\n\r\n";

  const struct {
    const char* name;
    std::vector<std::string> pieces;
    PRUint32 pauseMs;
    const char* reply;  // start of the reply; "" when only a close is expected
  } cases[] = {
      {"20 KiB of headers", {hugeHeaders}, 0, "HTTP/1.1 431 "},
      {"dribbled head", {"GET /?q=1 HT", "T", "P", "/", "1", ".", "1", "\r", "\n", "X", ":", " ", "y"}, 250, ""},
      {"dribbled body", {"POST /?q=1 HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "a", "b", "c", "d", "e", "f", "g", "h"},
       250, ""},
      {"length -1", {"POST /?q=1 HTTP/1.1\r\nContent-Length: -1\r\n\r\n"}, 0, "HTTP/1.1 400 "},
      {"length +5", {"POST /?q=1 HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde"}, 0, "HTTP/1.1 400 "},
      {"length beyond 64 bits", {"POST /?q=1 HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n"}, 0,
       "HTTP/1.1 400 "},
      {"length list", {"POST /?q=1 HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\nabcdef"}, 0, "HTTP/1.1 400 "},
      {"two lengths", {"POST /?q=1 HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef"}, 0,
       "HTTP/1.1 400 "},
      {"body above the pipe", {"POST /?q=1 HTTP/1.1\r\nContent-Length: 3000000\r\n\r\n"}, 0, "HTTP/1.1 413 "},
      {"chunked", {"POST /?q=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n"}, 0,
       "HTTP/1.1 501 "},
      {"chunked with length",
       {"POST /?q=1 HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"}, 0,
       "HTTP/1.1 501 "},
      {"bad chunk size", {"POST /?q=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"}, 0, "HTTP/1.1 501 "},
      {"chunked body hiding a request", {smuggled}, 0, "HTTP/1.1 501 "},
      {"bare LF lines", {"GET /?q=1 HTTP/1.1\nHost: x\n\n\r\n\r\n"}, 0, "HTTP/1.1 400 "},
      {"header without colon", {"GET /?q=1 HTTP/1.1\r\nHost\r\n\r\n"}, 0, "HTTP/1.1 400 "},
      {"dot segments", {"GET /../../etc/passwd?q=1 HTTP/1.1\r\n\r\n"}, 0, "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    std::string reply = RawExchange(f.Port(), c.pieces, c.pauseMs, 8000);
    EXPECT_EQ(reply.find("<open>"), std::string::npos) << c.name << ": not closed";
    // An empty expected reply compares zero characters and passes with anything, which is why the
    // next check rules out a 2xx answer for those cases.
    EXPECT_EQ(reply.compare(0, strlen(c.reply), c.reply), 0) << c.name << ": " << reply;
    if (!*c.reply) {
      EXPECT_EQ(reply.find("HTTP/1.1 2"), std::string::npos) << c.name;
    }
    EXPECT_EQ(any->Calls(), 0) << c.name;
    // And the next connection is served.
    std::string next = RawExchange(f.Port(), {"GET /?q=ok HTTP/1.1\r\n\r\n"}, 0, 8000);
    EXPECT_EQ(next.compare(0, 15, "HTTP/1.1 200 OK"), 0) << c.name << ": " << next;
    ASSERT_EQ(any->Calls(), 1) << c.name;
    EXPECT_EQ(any->Seen().back(), "q=ok");
    // A fresh handler under the same method and name takes over from the last one. Its count
    // starts at zero, so every round can expect 0 calls after the refused request and 1 after the
    // good one.
    any = new RecordingHandler("ok");
    for (const char* method : {"GET", "POST", "PUT"})
      f.Sink()->RegisterHandler(any, nsCString(method), nsCString("q"), nsCString());
  }
  // A sound body arrives whole at the handler.
  std::string reply =
      RawExchange(f.Port(), {"POST /?q=body HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", "cde"}, 50, 8000);
  EXPECT_EQ(reply.compare(0, 15, "HTTP/1.1 200 OK"), 0) << reply;
  // The handler is the one registered at the end of the last round, so this single call is the
  // request above, whose five bytes came in two pieces.
  EXPECT_EQ(any->Calls(), 1);
  // The limit is static and would otherwise stay at 1500 ms for every later test in the process.
  ovHttpServerChannel::SetRequestTimeLimitForTesting(30000);
}

}  // namespace
