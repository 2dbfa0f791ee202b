// A tracker's answer, any bytes: the request ends exactly once, answered
// only when the bytes are one bencoded dictionary with an "interval" and
// peers it could read, refused only on a "failure reason", and every peer
// handed on is a dotted IPv4 address with a port of 1-65535.
#include <cstdint>
#include <regex>
#include <string>

#include "TrackerTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTClock.h"
#include "bittorrent/src/ovBTTrackerRequest.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIStringInputStream.h"
#include "nsServiceManagerUtils.h"
#include "ovIBencodedDictionaryMutable.h"

using btfuzz::Check;

namespace {

// Feeds the input as a tracker's answer to a real request built on stubs, then compares the state
// the request reports with a second, separate parse of the same bytes. The order is fixed: install
// the clock, fill the stub client and environment, Init, Announce, then OnDataAvailable in slices
// and OnResponse, called directly in place of a channel. The clock stands still at 5000 seconds,
// so the next announce time can be checked for equality. The owner counts finishes, and the
// context stub records calls as text, which the last loop matches.
class FixedClock final : public ovBTClock {
 public:
  PRTime Now() override { return PRTime(5000) * PR_USEC_PER_SEC; }
};

class CountingOwner final : public ovBTTrackerOwner {
 public:
  nsresult OnRequestFinished(ovBTTrackerRequest*) override {
    ++mFinished;
    return NS_OK;
  }
  int mFinished = 0;
};

// The event queue is made at the first call and kept for the life of the process; the static holds
// the reference, so callers get a borrowed pointer.
nsIEventQueue* Queue() {
  static nsCOMPtr<nsIEventQueue> sQueue;
  if (!sQueue) {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    Check(queues && NS_SUCCEEDED(queues->CreateThreadEventQueue()));
    Check(NS_SUCCEEDED(queues->ResolveEventQueue(NS_CURRENT_EVENTQ, getter_AddRefs(sQueue))));
  }
  return sQueue;
}

// Null means the bytes did not load as a dictionary. The checks use this result as their own
// verdict, apart from what the request made of the answer.
nsCOMPtr<ovIBencodedDictionary> Load(const std::string& aBytes) {
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> dictionary = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  Check(NS_SUCCEEDED(rv));
  nsCOMPtr<nsIStringInputStream> stream = do_CreateInstance(NS_STRINGINPUTSTREAM_CONTRACTID, &rv);
  Check(NS_SUCCEEDED(rv));
  stream->SetData(aBytes.data(), PRInt32(aBytes.size()));
  if (NS_FAILED(dictionary->Load(stream))) return nullptr;
  return do_QueryInterface(dictionary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  static FixedClock sClock;
  ovBTClock::SetForTesting(&sClock);
  // Up to twice the limit is let in, so that answers too long for the request are tried as well.
  if (aSize > 2 * ovBTTrackerRequest::kMaxAnswer) return 0;
  const std::string answer(reinterpret_cast<const char*>(aData), aSize);
  const std::string hash(20, '\x42');

  nsCOMPtr<trackertest::ClientStub> client = new trackertest::ClientStub();
  nsCOMPtr<trackertest::TorrentStub> torrent = new trackertest::TorrentStub();
  torrent->mInfoHash = hash;
  nsCOMPtr<trackertest::TrackerContext> context = new trackertest::TrackerContext(torrent);
  // The key is the same 20 bytes that the torrent stub holds and Init receives as the info hash,
  // so all three name one torrent.
  client->mContexts[hash] = context;
  auto env = std::make_shared<ovBTTrackerEnv>();
  env->mClient = client;
  trackertest::Opener opener;
  opener.Install(*env);
  CountingOwner owner;
  nsCOMPtr<ovIBTBinaryData> infoHash;
  Check(NS_SUCCEEDED(ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(hash.data()), 20,
                                            getter_AddRefs(infoHash))));
  nsCOMPtr<ovBTTrackerRequest> request = new ovBTTrackerRequest();
  Check(NS_SUCCEEDED(request->Init(infoHash, false, NS_LITERAL_CSTRING("http://127.0.0.1:1/a"), 0, 0, 100, Queue(),
                                   &owner, nullptr, env)));
  Check(NS_SUCCEEDED(request->Announce()));
  Check(opener.Count() == 1);

  // The channel's side, up to its end; the end's posted step run here.
  nsresult status = NS_OK;
  for (size_t at = 0; at < answer.size() && NS_SUCCEEDED(status);) {
    // Slice sizes run from 1 to 40000 and depend on nothing but length and position, so a failing
    // input replays the same way. An answer of 30000 bytes goes in as 10001 and then 19999.
    const size_t piece = std::min<size_t>(answer.size() - at, 1 + (answer.size() * 7 + at) % 40000);
    nsCOMPtr<nsIInputStream> stream;
    // The stream reads straight from the answer's memory, which outlives it.
    NS_NewByteInputStream(getter_AddRefs(stream), answer.data() + at, PRInt32(piece), NS_ASSIGNMENT_DEPEND);
    status = request->OnDataAvailable(nullptr, nullptr, stream, PRUint32(at), PRUint32(piece));
    at += piece;
  }
  const nsresult result = request->OnResponse(status);

  Check(owner.mFinished == 1);
  Check(request->PendingEvent() == 0);
  const PRUint32 state = request->RequestStatus();
  nsCOMPtr<ovIBencodedDictionary> dictionary = Load(answer);
  if (answer.size() > ovBTTrackerRequest::kMaxAnswer) Check(state == ovBTTrackerRequest::kFailed);
  if (!dictionary) Check(state == ovBTTrackerRequest::kFailed);
  PRUint32 type = 0;
  // A "failure reason" of another type than string does not count as a refusal.
  const bool refusedText = dictionary &&
                           NS_SUCCEEDED(dictionary->GetValueType(NS_LITERAL_CSTRING("failure reason"), &type)) &&
                           type == ovIBencodedDictionary::TYPE_STRING;
  if (state == ovBTTrackerRequest::kRefused) Check(refusedText);
  // The size condition is needed because an overlong answer must end as failed, even when it
  // carries a reason.
  if (refusedText && answer.size() <= ovBTTrackerRequest::kMaxAnswer) Check(state == ovBTTrackerRequest::kRefused);
  if (state == ovBTTrackerRequest::kAnswered) {
    Check(NS_SUCCEEDED(result));
    PRUint32 interval = 0;
    // The dictionary cannot be null here: the check above allows no state but failed without one.
    // An interval of 1800 puts the next announce at 6800 seconds.
    Check(NS_SUCCEEDED(dictionary->GetUint32(NS_LITERAL_CSTRING("interval"), &interval)));
    Check(request->NextAnnounce() == sClock.Now() + PRTime(interval) * PR_USEC_PER_SEC);
    Check(request->DeliveredEvents() == ovBTTrackerRequest::kStarted);
  } else {
    Check(state == ovBTTrackerRequest::kFailed || state == ovBTTrackerRequest::kRefused);
    Check(NS_FAILED(result));
    Check(request->NextAnnounce() == sClock.Now() + PRTime(ovBTTrackerRequest::kRetrySeconds) * PR_USEC_PER_SEC);
    Check(request->DeliveredEvents() == 0);
  }
  static const std::regex kPeer(
      "(anon|peer [0-9A-F]{40}) (25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
      "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}:"
      "([1-9][0-9]{0,4})@internet");
  const auto calls = context->Calls();
  for (size_t i = 0; i < calls.size(); ++i) {
    // A request that was not answered may leave one closing note as the last call; anywhere else
    // such a text has to match as a peer, and fails.
    if (i + 1 == calls.size() && state != ovBTTrackerRequest::kAnswered &&
        (calls[i] == "tracker failed" || calls[i] == "tracker refused"))
      break;
    std::smatch match;
    Check(std::regex_match(calls[i], match, kPeer));
    // The pattern lets five digits through, such as 70000, so the range is checked as a number.
    // Group 5 is the port, after the two nested octet groups.
    const unsigned long port = std::stoul(match[5].str());
    Check(port >= 1 && port <= 65535);
  }
  ovBTClock::SetForTesting(nullptr);
  return 0;
}
