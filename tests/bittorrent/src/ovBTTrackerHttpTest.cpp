// One announce the way a running engine sends it: through the IO service's
// HTTP channel opened on the UI thread, to a /usr/bin/python3 http.server
// tracker on 127.0.0.1, which reports the request exactly as it arrived.
// A tracker that never answers holds neither the UI thread nor the
// request past its time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <string>

#include "BTTestSupport.h"
#include "ListeningSocket.h"
#include "ContextDouble.h"
#include "ManualTimer.h"
#include "TrackerTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTTrackerClientService.h"
#include "network/core/src/ovPostedFunction.h"

namespace {

using trackertest::ClientStub;
using trackertest::TorrentStub;
using trackertest::TrackerContext;

// The tracker's standard output, line by line.
class TrackerProcess {
 public:
  // The answer travels as hex because a command-line argument can't hold NUL bytes and the shell
  // would interpret some of the others; hex digits need no quoting.
  explicit TrackerProcess(const std::string& aAnswerHex) {
    const std::string command = "/usr/bin/python3 " OV_TRACKER_SERVER " " + aAnswerHex;
    mPipe = popen(command.c_str(), "r");
  }
  ~TrackerProcess() {
    // pclose waits for the child, so the destructor returns only once the python process has
    // exited.
    if (mPipe) pclose(mPipe);
  }
  // Blocks the calling thread until the tracker prints a line. An empty result means a failed
  // popen, the end of the output or a blank line, so callers check for the expected prefix. A line
  // longer than 65535 characters would come back in pieces.
  std::string Line() {
    char buffer[65536];
    if (!mPipe || !fgets(buffer, sizeof buffer, mPipe)) return std::string();
    std::string line(buffer);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

 private:
  FILE* mPipe = nullptr;
};

// Turns each pair of digits into one byte, "0a" into a newline. An odd last digit is dropped, and
// std::stoi throws on a pair that doesn't start with a hex digit.
std::string Unhex(const std::string& aHex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < aHex.size(); i += 2) bytes += char(std::stoi(aHex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string Hex(const std::string& aBytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The bytes must be read as unsigned: 0xe1 gives indexes 14 and 1, "e1", while a negative char
  // would index before kDigits.
  for (unsigned char c : aBytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

TEST(TrackerHttp, APythonTrackerReceivesTheAnnounceByteForByte) {
  bttest::ManualClock clock(PRTime(1000) * PR_USEC_PER_SEC);
  // The explicit lengths keep the NUL bytes, which would otherwise end the literals. Each peer is
  // four address bytes and a big-endian port: 0x1ae1 is 6881 and 0x0050 is 80. Two peers of 6
  // bytes make the 12 in "peers12:".
  const std::string answer = "d8:intervali1800e5:peers12:" + std::string("\x7f\x00\x00\x01\x1a\xe1", 6) +
                             std::string("\xc0\xa8\x01\x02\x00\x50", 6) + "e";
  TrackerProcess tracker(Hex(answer));
  // The port is known only from the tracker's first line, so it has to be read before the announce
  // URL can be built.
  const std::string portLine = tracker.Line();
  ASSERT_EQ(0u, portLine.rfind("PORT ", 0)) << portLine;
  const std::string port = portLine.substr(5);

  // Twenty bytes that mix NUL, high bytes, URL delimiters and plain characters. The expected
  // request leaves letters, digits and "-._*" as they are and escapes the rest, "~" included, with
  // upper-case hex.
  const std::string hash("\x00\xff\x20\x2f\x3f\x26\x25\x2b~az09-._*\x7f\x80\x0a", 20);
  nsCOMPtr<ClientStub> client = new ClientStub();
  nsCOMPtr<TorrentStub> torrent = new TorrentStub();
  torrent->mInfoHash = hash;
  // This URL already has a query, so the announce parameters must follow with "&" instead of a
  // second "?", and its "%20" must not be escaped again.
  torrent->mTracker = "http://127.0.0.1:" + port + "/announce.php?key=a%20b";
  nsCOMPtr<TrackerContext> context = new TrackerContext(torrent);
  {
    std::lock_guard<std::mutex> lock(context->mLock);
    context->mUploaded = 1;
    // The largest unsigned 64-bit value, which a signed or narrower conversion on the way to the
    // URL would change.
    context->mDownloaded = 18446744073709551615ull;
    context->mLeft = 42;
  }
  client->mContexts[hash] = context;
  auto env = std::make_shared<ovBTTrackerEnv>();
  env->mClient = client;
  nsCOMPtr<sessiontest::ContextDouble> network = new sessiontest::ContextDouble(bttest::MainQueue());
  network->mPort = 2147483647;
  env->mNetworkContext = network;
  nsCOMPtr<ovBTTrackerClientService> service = new ovBTTrackerClientService();
  ASSERT_EQ(NS_OK, service->InitWith(bttest::MainQueue(), sessiontest::ManualTimer::Instance(), env));
  ASSERT_EQ(NS_OK, service->AddTorrentContext(context));
  // The test calls the timer pass by hand; the request is looked up only afterwards.
  service->OnTimer("", nullptr);
  nsCString key;
  nsCOMPtr<ovIBTBinaryData> binary;
  // Requests are looked up by the info hash in hex form, so the raw 20 bytes are converted first.
  ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(hash.data()), 20, getter_AddRefs(binary));
  binary->GetHexString(key);
  nsCOMPtr<ovBTTrackerRequest> request = service->FindRequest(key);
  ASSERT_TRUE(request);
  ASSERT_TRUE(bttest::PumpMainUntil(
      [&] { return request->RequestStatus() != ovBTTrackerRequest::kInProgress; }, std::chrono::seconds(60)));

  // Read only after the request has settled: Line() blocks this thread, and while it blocks
  // nothing pumps the main queue.
  const std::string requestLine = tracker.Line();
  ASSERT_EQ(0u, requestLine.rfind("REQUEST ", 0)) << requestLine;
  EXPECT_EQ("GET /announce.php?key=a%20b&info_hash=%00%FF%20%2F%3F%26%25%2B%7Eaz09-._*%7F%80%0A"
            "&peer_id=-OV0001-abcdefghijkl&port=2147483647&uploaded=1&downloaded=18446744073709551615&left=42"
            "&event=started&compact=1&no_peer_id=1 HTTP/1.0\r\n"
            "Host: 127.0.0.1:" + port + "\r\nConnection: Close\r\n\r\n",
            Unhex(requestLine.substr(8)));
  EXPECT_EQ(ovBTTrackerRequest::kAnswered, request->RequestStatus());
  EXPECT_EQ(PRUint32(ovBTTrackerRequest::kStarted), request->DeliveredEvents());
  // The clock stands at 1000 s and the answer's interval is 1800 s, so the next announce is due at
  // 2800 s.
  EXPECT_EQ((PRTime(1000) + 1800) * PR_USEC_PER_SEC, request->NextAnnounce());
  EXPECT_EQ((std::vector<std::string>{"anon 127.0.0.1:6881@internet", "anon 192.168.1.2:80@internet"}),
            context->Calls());
  service->Shutdown();
  // The timer is a shared instance, so what is still scheduled on it must not reach the next test.
  sessiontest::ManualTimer::Instance()->CancelAll();
}

// Accepts one connection on 127.0.0.1 and never answers; notes when the
// client gives the connection up.
class SilentTracker {
 public:
  SilentTracker() {
    mThread = std::thread([this] {
      const int client = accept(mListen.Fd(), nullptr, nullptr);
      if (client < 0) return;
      mAccepted = true;
      char buffer[1024];
      // The request is read and thrown away. The 5 ms poll lets the loop notice mStop soon even
      // when the client sends nothing; a read of 0 or less means the connection was closed or
      // broke.
      while (!mStop) {
        pollfd wait{client, POLLIN, 0};
        if (poll(&wait, 1, 5) > 0 && read(client, buffer, sizeof buffer) <= 0) {
          mGivenUp = true;
          break;
        }
      }
      close(client);
    });
  }
  ~SilentTracker() {
    // The flag ends the polling loop, and shutting the listener down is for a thread still waiting
    // in accept. Both must come before join, which would otherwise wait forever.
    mStop = true;
    mListen.Shutdown();
    mThread.join();
  }
  int Port() const { return mListen.Port(); }
  // Atomic because the tracker thread and the test's thread both use them.
  std::atomic<bool> mAccepted{false}, mGivenUp{false}, mStop{false};

 private:
  ovtest::ListeningSocket mListen{4};
  std::thread mThread;
};

TEST(TrackerHttp, ASilentTrackerHoldsNeitherTheUIThreadNorTheRequestPastItsTimeOut) {
  bttest::ManualClock clock(PRTime(1000) * PR_USEC_PER_SEC);
  SilentTracker tracker;
  const std::string hash(20, '\x47');
  nsCOMPtr<ClientStub> client = new ClientStub();
  nsCOMPtr<TorrentStub> torrent = new TorrentStub();
  torrent->mInfoHash = hash;
  torrent->mTracker = "http://127.0.0.1:" + std::to_string(tracker.Port()) + "/announce";
  nsCOMPtr<TrackerContext> context = new TrackerContext(torrent);
  client->mContexts[hash] = context;
  auto env = std::make_shared<ovBTTrackerEnv>();
  env->mClient = client;
  nsCOMPtr<ovBTTrackerClientService> service = new ovBTTrackerClientService();
  ASSERT_EQ(NS_OK, service->InitWith(bttest::MainQueue(), sessiontest::ManualTimer::Instance(), env));
  ASSERT_EQ(NS_OK, service->AddTorrentContext(context));
  service->OnTimer("", nullptr);
  nsCString key;
  nsCOMPtr<ovIBTBinaryData> binary;
  ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(hash.data()), 20, getter_AddRefs(binary));
  binary->GetHexString(key);
  nsCOMPtr<ovBTTrackerRequest> request = service->FindRequest(key);
  ASSERT_TRUE(request);
  // Waiting for the accept makes sure the announce is really on an open connection before the UI
  // thread is tested.
  ASSERT_TRUE(bttest::PumpMainUntil([&] { return tracker.mAccepted.load(); }, std::chrono::seconds(60)));
  // The UI thread goes on with other work while the announce waits: an
  // open that made the exchange in place would have run into its own
  // deadline (and failed the request) before this event ran.
  std::atomic<bool> ran{false};
  ASSERT_EQ(OV_PostFunction(bttest::MainQueue(), [&ran] { ran = true; }), NS_OK);
  ASSERT_TRUE(bttest::PumpMainUntil([&] { return ran.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(PRUint32(ovBTTrackerRequest::kInProgress), request->RequestStatus());

  // Past the 20 s answer time the pass cancels it: the announce ends as a
  // failure, the connection is given up, the retry comes 120 s later.
  clock.SetSeconds(1021);
  // 21 s have passed since the start at 1000 s, just over the limit.
  service->OnTimer("", nullptr);
  ASSERT_TRUE(bttest::PumpMainUntil(
      [&] { return request->RequestStatus() != ovBTTrackerRequest::kInProgress; }, std::chrono::seconds(60)));
  EXPECT_EQ(PRUint32(ovBTTrackerRequest::kFailed), request->RequestStatus());
  // Counted from the failure, not from the start of the announce: 1021 + 120 = 1141 s.
  EXPECT_EQ((PRTime(1021) + 120) * PR_USEC_PER_SEC, request->NextAnnounce());
  EXPECT_EQ(std::vector<std::string>{"tracker failed"}, context->Calls());
  // The tracker thread sets this flag on its own schedule, so it may lag behind the request's
  // status and has to be waited for.
  EXPECT_TRUE(bttest::PumpMainUntil([&] { return tracker.mGivenUp.load(); }, std::chrono::seconds(10)));
  service->Shutdown();
  sessiontest::ManualTimer::Instance()->CancelAll();
}

}  // namespace
