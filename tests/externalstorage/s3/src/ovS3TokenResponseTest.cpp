// The manager's token responses as they arrive: XML texts parsed into
// packets, read into the request key, the token and the status its
// waiting request hears; and the table of waiting requests with its
// expiry on a hand-moved clock and its one-per-key rule across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LogTestSupport.h"
#include "LoggingComponents.h"
#include "RuntimeTestSupport.h"
#include "externalstorage/src/ovExternalSource.h"
#include "externalstorage/s3/src/ovS3PendingRequests.h"
#include "externalstorage/s3/src/ovS3TokenResponse.h"
#include "module/ovModuleProxies.h"
#include "module/ovModuleTable.h"
#include "nsComponentManagerUtils.h"
#include "ovExternalStorageErrors.h"
#include "ovIXmlPacket.h"

namespace {

// GoogleTest takes ownership of the environment and deletes it, so this pointer only borrows it,
// for reading the log later. Being a namespace-scope initialiser, it registers the environment
// before any test runs.
ovtest::RuntimeEnvironment* const gEnvironment =
    static_cast<ovtest::RuntimeEnvironment*>(::testing::AddGlobalTestEnvironment(new ovtest::RuntimeEnvironment([] {
      const nsModuleInfo* info = OV_GetModuleInfo();
      // A fatal failure while registering the rows leaves the lambda here, so the proxies are not
      // registered on top of an incomplete component table.
      ASSERT_NO_FATAL_FAILURE(ovtest::RegisterRows(info->mComponents, info->mCount));
      OV_RegisterModuleProxies();
    })));

// Serves as the SourceURI of the packets. The request key is this text plus a suffix, "#upload" or
// "#download".
const std::string kObject = "0123456789abcdef0123456789abcdef01234567";
const char kServer[] = "urn:Ovelandi:ExternalStorage.S3.Server.Service";

// Never initialised: the parsing only hands it on.
using Source = ovExternalSource;

// Stands for a waiting caller. The tests tell listeners apart by pointer, so each new instance is
// a distinct requester. The private destructor leaves deletion to Release, so instances must live
// on the heap behind an nsCOMPtr.
class Listener final : public ovIAsyncCallListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIASYNCCALLLISTENER
  std::atomic<int> mCalls{0};

 private:
  ~Listener() = default;
};
NS_IMPL_ISUPPORTS(Listener, ovIAsyncCallListener)
NS_IMETHODIMP Listener::OnCallComplete(nsISupports*, nsISupports*, const nsACString&, nsresult) {
  ++mCalls;
  return NS_OK;
}

// Wraps the elements in a root that declares the server's namespace as default, so the unprefixed
// children belong to it too. Returns null when the packet can't be created or the text doesn't
// parse; callers must check before use.
nsCOMPtr<ovIXmlPacket> Packet(const std::string& aName, const std::string& aElements) {
  const std::string text = "<" + aName + " xmlns=\"" + kServer + "\">" + aElements + "</" + aName + ">";
  nsCOMPtr<ovIXmlPacket> packet = do_CreateInstance(OV_XMLPACKET_CONTRACTID);
  if (!packet || NS_FAILED(packet->ParseString(nsCString(text.data(), PRUint32(text.size()))))) return nullptr;
  return packet;
}

// Nothing is escaped: the text goes into the XML as written. That lets a row pass character
// references such as &#13;&#10;, which the XML parser turns into a real line break inside the
// value.
std::string E(const std::string& aName, const std::string& aText) {
  return "<" + aName + ">" + aText + "</" + aName + ">";
}

// One response and its expected outcome. The fields from status on count only when parsed is a
// success code, and url and headers only when token is true; in the other rows they are mere
// fillers.
struct Case {
  const char* what;
  const char* packet;
  bool upload;
  std::string elements;
  bool pending;                 // a request waits for the key
  nsresult parsed;              // what Parse answers
  nsresult status;              // what the waiting request hears
  bool token;
  std::string url;              // of the token
  std::vector<std::pair<std::string, std::string>> headers;
};

TEST(S3TokenResponse, ResponsesGiveTheirKeyTokenAndStatus) {
  const std::string uri = E("SourceURI", kObject);
  const std::string grant = uri + E("Granted", "true");
  const std::string where = E("ServiceURL", "127.0.0.1:4568") + E("Location", "/ovelandi/" + kObject);
  // Rows differ from a good response in few places. Refusal wins over Uploaded, as the refused
  // upload shows. Header numbering ends at the first missing index: with 0, 1 and 3 present, two
  // headers come out and 3 is dropped. A response that names its key but is otherwise unusable
  // still parses with NS_OK and carries the error in its status, so the waiting request can be
  // told; without a usable SourceURI, Parse itself fails.
  const Case cases[] = {
      {"refused download", "DownloadResponse", false, uri + E("Granted", "false"), true, NS_OK,
       OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, false, "", {}},
      {"refused upload", "UploadResponse", true, uri + E("Granted", "false") + E("Uploaded", "true"), true, NS_OK,
       OV_SUCCESS_EXTSTORAGE_NOT_GRANTED, false, "", {}},
      {"already uploaded: empty texts, no headers", "UploadResponse", true,
       grant + E("Uploaded", "true") + where + E("HeaderName0", "a") + E("HeaderValue0", "b"), true, NS_OK,
       OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED, true, "http://", {}},
      {"headers 0 and 1 without 2: exactly two", "UploadResponse", true,
       grant + E("Uploaded", "false") + where + E("HeaderName0", "x-amz-date") + E("HeaderValue0", "Tue, 29 Dec") +
           E("HeaderName1", "Authorization") + E("HeaderValue1", "AWS key:sig") + E("HeaderName3", "X-Late") +
           E("HeaderValue3", "no"),
       true, NS_OK, NS_OK, true, "http://127.0.0.1:4568/ovelandi/" + kObject,
       {{"x-amz-date", "Tue, 29 Dec"}, {"Authorization", "AWS key:sig"}}},
      {"a download reads no Uploaded", "DownloadResponse", false,
       grant + E("Uploaded", "true") + where + E("HeaderName0", "Authorization") + E("HeaderValue0", "AWS k:s"), true,
       NS_OK, NS_OK, true, "http://127.0.0.1:4568/ovelandi/" + kObject, {{"Authorization", "AWS k:s"}}},
      {"a name without value", "UploadResponse", true,
       grant + E("Uploaded", "false") + where + E("HeaderName0", "Authorization"), true, NS_OK, NS_ERROR_INVALID_ARG,
       false, "", {}},
      {"a value with a line break", "DownloadResponse", false,
       grant + where + E("HeaderName0", "Authorization") + E("HeaderValue0", "AWS k:s&#13;&#10;X-Evil: 1"), true,
       NS_OK, NS_ERROR_INVALID_ARG, false, "", {}},
      {"no Granted", "DownloadResponse", false, uri + where, true, NS_OK, NS_ERROR_INVALID_ARG, false, "", {}},
      {"granted without Location", "DownloadResponse", false, grant + E("ServiceURL", "h:1"), true, NS_OK,
       NS_ERROR_INVALID_ARG, false, "", {}},
      {"nobody waits", "DownloadResponse", false, grant + where, false, NS_OK, NS_ERROR_UNEXPECTED, false, "", {}},
      {"no SourceURI", "DownloadResponse", false, E("Granted", "true") + where, true, NS_ERROR_NOT_AVAILABLE,
       NS_ERROR_UNEXPECTED, false, "", {}},
      {"an empty SourceURI", "DownloadResponse", false, E("SourceURI", "") + E("Granted", "true") + where, true,
       NS_ERROR_INVALID_ARG, NS_ERROR_UNEXPECTED, false, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nsCOMPtr<ovIXmlPacket> packet = Packet(c.packet, c.elements);
    ASSERT_TRUE(packet);
    // A new source for every row, so the GetSource check below can't be met by an object left from
    // an earlier row.
    nsCOMPtr<ovIExternalSource> source = new Source();
    std::string asked;
    ovS3TokenResponse::Result result;
    // The lookup stands in for the table of waiting requests. It records the key it was asked for,
    // and a null answer means nobody waits.
    const nsresult rv = ovS3TokenResponse::Parse(
        packet, c.upload,
        [&](const nsACString& aKey) -> nsCOMPtr<ovIExternalSource> {
          // Copied by pointer and length, since an nsACString need not end in a null character.
          asked.assign(aKey.BeginReading(), aKey.Length());
          return c.pending ? source : nullptr;
        },
        &result);
    EXPECT_EQ(rv, c.parsed);
    // Without a parsed key there is nobody to notify, so the result is not examined.
    if (NS_FAILED(c.parsed)) continue;
    EXPECT_EQ(std::string(result.mKey.get()), kObject + (c.upload ? "#upload" : "#download"));
    EXPECT_EQ(result.mStatus, c.status);
    // Must be fatal: the lines below dereference the token whenever the row expects one.
    ASSERT_EQ(bool(result.mToken), c.token);
    if (!c.token) continue;
    EXPECT_EQ(asked, std::string(result.mKey.get()));
    EXPECT_EQ(result.mToken->GetSource(), source.get());
    EXPECT_EQ(std::string(result.mToken->RequestUrl().get()), c.url);
    // Fatal as well, because the loop indexes the token's headers by the expected count.
    ASSERT_EQ(result.mToken->GetHeaderCount(), c.headers.size());
    for (PRUint32 i = 0; i < c.headers.size(); ++i) {
      nsCString name, value;
      ASSERT_EQ(result.mToken->GetHeader(i, name, value), NS_OK);
      EXPECT_EQ(std::string(name.get()), c.headers[i].first);
      EXPECT_EQ(std::string(value.get()), c.headers[i].second);
    }
    nsCString name, value;
    // The index just past the last header is refused; for a token without headers that is index 0.
    EXPECT_EQ(result.mToken->GetHeader(PRUint32(c.headers.size()), name, value), NS_ERROR_INVALID_ARG);
  }
}

// Header 0 is complete and header 1 lacks its value. The log must name the faulty header, yet not
// show the value already read for header 0.
TEST(S3TokenResponse, AHeaderWithoutValueIsLoggedWithoutTheOthersValues) {
  const std::string secret = "AWS AKIA:c2VjcmV0LXNpZ25hdHVyZQ";
  nsCOMPtr<ovIXmlPacket> packet =
      Packet("UploadResponse", E("SourceURI", kObject) + E("Granted", "true") + E("Uploaded", "false") +
                                   E("ServiceURL", "h:1") + E("Location", "/b/o") + E("HeaderName0", "Authorization") +
                                   E("HeaderValue0", secret) + E("HeaderName1", "x-amz-date"));
  ASSERT_TRUE(packet);
  nsCOMPtr<ovIExternalSource> source = new Source();
  ovS3TokenResponse::Result result;
  ASSERT_EQ(ovS3TokenResponse::Parse(
                packet, true, [&](const nsACString&) -> nsCOMPtr<ovIExternalSource> { return source; }, &result),
            NS_OK);
  EXPECT_EQ(result.mStatus, NS_ERROR_INVALID_ARG);
  // Flush before searching; otherwise the empty result below could merely mean that the lines had
  // not arrived yet.
  ovtest::FlushLoggingService();
  EXPECT_EQ(ovtest::FindLogged(gEnvironment->Log(), "extstorage", "x-amz-date").size(), 1u);
  // Searches for a fragment of the value, so a partly logged value is caught too.
  EXPECT_TRUE(ovtest::FindLogged(gEnvironment->Log(), "extstorage", "c2VjcmV0").empty());
}

TEST(S3PendingRequests, OneRequestPerKeyUntilAnsweredOrExpired) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The table reads the clock through a reference, so moving now moves its time. now is declared
  // first and therefore outlives the table.
  ovS3PendingRequests pending([&now] { return now; });
  nsCOMPtr<ovIAsyncCallListener> first = new Listener(), second = new Listener();
  nsCOMPtr<ovIExternalSource> source = new Source();
  const nsCString upload = ovS3TokenResponse::Key(nsCString(kObject.c_str()), true);
  const nsCString download = ovS3TokenResponse::Key(nsCString(kObject.c_str()), false);

  ASSERT_EQ(pending.Add(upload, first, source), NS_OK);
  // The refused Add must leave the first entry untouched; the expiry below still hands back first,
  // not second.
  EXPECT_EQ(pending.Add(upload, second, source), NS_ERROR_UNEXPECTED);
  // Upload and download of one object are separate requests.
  ASSERT_EQ(pending.Add(download, second, source), NS_OK);
  EXPECT_EQ(pending.FindSource(upload), source);

  // A failed send takes the request out at once: the key is free.
  ovS3PendingRequests::Request taken;
  ASSERT_EQ(pending.Take(download, &taken), NS_OK);
  EXPECT_EQ(taken.mListener, second);
  EXPECT_EQ(pending.Take(download, &taken), NS_ERROR_UNEXPECTED);
  EXPECT_FALSE(pending.FindSource(download));
  ASSERT_EQ(pending.Add(download, second, source), NS_OK);
  // Taken out again so that only the upload, added at the starting time, is left for the expiry
  // checks.
  ASSERT_EQ(pending.Take(download, &taken), NS_OK);

  // Unanswered: it waits 120 s, not a moment less, then hands itself back.
  now += std::chrono::seconds(119);
  EXPECT_TRUE(pending.TakeExpired().empty());
  EXPECT_EQ(pending.UntilNextExpiry(), std::chrono::seconds(1));
  EXPECT_EQ(pending.Add(upload, second, source), NS_ERROR_UNEXPECTED);
  now += std::chrono::seconds(1);
  // Exactly 120 s after the Add, so the limit itself already counts as expired.
  std::vector<ovS3PendingRequests::Request> expired = pending.TakeExpired();
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(std::string(expired[0].mKey.get()), std::string(upload.get()));
  EXPECT_EQ(expired[0].mListener, first);
  EXPECT_EQ(expired[0].mSource, source);
  // TakeExpired removes what it returns; a request can't expire twice.
  EXPECT_EQ(pending.Count(), 0u);
  // And the next request for the key goes ahead.
  EXPECT_EQ(pending.Add(upload, second, source), NS_OK);
  // The new entry's time runs from its own Add, so the full timeout remains rather than a rest of
  // the old one.
  EXPECT_EQ(pending.UntilNextExpiry(), ovS3PendingRequests::kTimeout);
}

// Four threads each try 2000 times to add the same key, and whoever succeeds takes it out again. A
// refused Add is normal here and just uses up a try.
TEST(S3PendingRequests, ThreadsRacingForOneKeyNeverHoldItTwice) {
  ovS3PendingRequests pending;
  const nsCString key = ovS3TokenResponse::Key(nsCString(kObject.c_str()), true);
  std::atomic<int> holders{0};
  std::atomic<bool> twice{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      nsCOMPtr<ovIAsyncCallListener> listener = new Listener();
      for (int i = 0; i < 2000; ++i) {
        if (NS_FAILED(pending.Add(key, listener, nullptr))) continue;
        // The counter rises after Add and falls before Take, so it is non-zero only while its
        // thread holds the key. Lowering it after Take would raise false alarms, as another thread
        // could add the key in between.
        if (holders.fetch_add(1) != 0) twice = true;
        holders.fetch_sub(1);
        ovS3PendingRequests::Request taken;
        // The holder must get its own request back; a failed Take or a foreign listener means that
        // another thread interfered with the entry.
        if (NS_FAILED(pending.Take(key, &taken)) || taken.mListener != listener) twice = true;
      }
    });
  }
  // The threads use the locals above by reference, so all must be joined before the results are
  // read and the locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(twice.load());
  EXPECT_EQ(pending.Count(), 0u);
}

}  // namespace
