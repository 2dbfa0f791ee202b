// The upload limit measured end to end: our HTTP server (whose channels are
// always shaped) sends large bodies to several curl clients on 127.0.0.1 at
// once; what the clients received in a fixed time stays within the limit,
// and equal flows share it fairly (Jain's index (sum x)^2 / (n sum x^2)).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "HttpServerFixture.h"
#include "nsIInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIDRRService.h"
#include "ovModuleTestSupport.h"
#include "ShaperSupport.h"

OV_TEST_MODULE_ENVIRONMENT(true, true);

namespace {

// Bytes without end: a body larger than any download in the test.
class EndlessStream final : public nsIInputStream {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIINPUTSTREAM

 private:
  ~EndlessStream() = default;
};
NS_IMPL_ISUPPORTS(EndlessStream, nsIInputStream)
NS_IMETHODIMP EndlessStream::Close() { return NS_OK; }
NS_IMETHODIMP EndlessStream::Available(PRUint32* aResult) {
  *aResult = 1u << 30;
  return NS_OK;
}
NS_IMETHODIMP EndlessStream::Read(char* aBuf, PRUint32 aCount, PRUint32* aResult) {
  memset(aBuf, 'x', aCount);
  *aResult = aCount;
  return NS_OK;
}
NS_IMETHODIMP EndlessStream::ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP EndlessStream::IsNonBlocking(PRBool* aResult) {
  *aResult = PR_TRUE;
  return NS_OK;
}

class BulkHandler final : public ovIHttpServerRequestHandler {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD OnRequest(ovIHttpServerChannel* aChannel, const nsACString&, const nsACString&,
                       const nsACString&) override {
    nsCOMPtr<nsIInputStream> body = new EndlessStream();
    aChannel->SetResponseStatus(200);
    aChannel->SetResponseStatusText(nsCString("OK"));
    nsresult rv = aChannel->SetResponseStream(body, nsCString("application/octet-stream"), PRInt64(1) << 34);
    if (NS_FAILED(rv)) return rv;
    return aChannel->SendResponse();
  }

 private:
  ~BulkHandler() = default;
};
NS_IMPL_ISUPPORTS(BulkHandler, ovIHttpServerRequestHandler)

TEST(HttpShapingTest, ShapedDownloadsStayWithinTheLimitAndShareItFairly) {
  ovtest::HttpServerFixture server;
  ASSERT_NE(server.Port(), 0);
  nsCOMPtr<ovIHttpServerRequestHandler> handler = new BulkHandler();
  ASSERT_EQ(server.Sink()->RegisterHandler(handler, nsCString("GET"), nsCString("bulk"), nsCString()), NS_OK);
  nsCOMPtr<ovIDRRService> shaper = do_GetService(OV_DRRSERVICE_CONTRACTID);
  ASSERT_TRUE(shaper);
  const int kFlows = 4;
  const int kSeconds = 10;
  for (PRUint32 limit : {100u, 1024u, 10240u}) {  // KiB/s
    ASSERT_EQ(shaper->SetSpeedLimit(limit), NS_OK);
    std::vector<double> received(kFlows, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kFlows; ++i) {
      clients.emplace_back([&, i] {
        std::string out = ovtest::RunCommand("curl -s --http1.1 -o /dev/null --max-time " + std::to_string(kSeconds) +
                                             " -w '%{size_download}' '" + server.Url("/?bulk=" + std::to_string(i)) +
                                             "'");
        received[i] = atof(out.c_str());
      });
    }
    for (auto& client : clients) client.join();
    double sum = 0, squares = 0;
    for (double x : received) {
      sum += x;
      squares += x * x;
    }
    const double allowed = double(limit) * 1024 * kSeconds;
    printf("limit %u KiB/s: achieved/limit %.3f, Jain %.4f\n", unsigned(limit), sum / allowed,
           sum * sum / (kFlows * squares));
    // Over the limit by at most 5%; and credit keeps coming (a stalled
    // shaper sends next to nothing; a loaded machine may fall well short).
    EXPECT_LE(sum, allowed * 1.05) << limit << " KiB/s";
    EXPECT_GE(sum, allowed * 0.2) << limit << " KiB/s";
    ASSERT_GT(squares, 0) << limit << " KiB/s";
    EXPECT_GE(sum * sum / (kFlows * squares), 0.9) << limit << " KiB/s";
  }
  shaper->SetSpeedLimit(0);
  // The ended downloads' writers must be let go before the ticks stop.
  EXPECT_TRUE(ovtest::WaitForShaperIdle(shaper));
}

}  // namespace
