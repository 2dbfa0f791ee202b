// Announce URLs built on hostile tracker URLs and user ids: the tracker's
// URL comes first, unchanged, and everything after it is our query, in
// its order, of escaped bytes only: nothing we add can end the request
// line, start a fragment or change the path.
#include <cstdint>
#include <regex>
#include <string>

#include "TrackerTestSupport.h"
#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTTrackerRequest.h"
#include "fuzz/bittorrent/BTFuzzSupport.h"
#include "nsIEventQueueService.h"
#include "nsServiceManagerUtils.h"

using btfuzz::Check;

namespace {

class NoOwner final : public ovBTTrackerOwner {
 public:
  nsresult OnRequestFinished(ovBTTrackerRequest*) override { return NS_OK; }
};

nsIEventQueue* Queue() {
  static nsCOMPtr<nsIEventQueue> sQueue;
  if (!sQueue) {
    nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
    Check(queues && NS_SUCCEEDED(queues->CreateThreadEventQueue()));
    Check(NS_SUCCEEDED(queues->ResolveEventQueue(NS_CURRENT_EVENTQ, getter_AddRefs(sQueue))));
  }
  return sQueue;
}

}  // namespace

// Input: one flags byte (bit 0 product torrent, bit 1 nothing left), one
// length byte n, n bytes of user id, then the tracker URL; the info hash
// and peer id are the next 40 bytes of the input when present.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  btfuzz::StartPlatform();
  if (aSize < 2) return 0;
  const bool product = aData[0] & 1;
  const bool nothingLeft = aData[0] & 2;
  const size_t idLength = std::min<size_t>(aData[1], aSize - 2);
  const std::string userId(reinterpret_cast<const char*>(aData) + 2, idLength);
  const std::string tracker(reinterpret_cast<const char*>(aData) + 2 + idLength, aSize - 2 - idLength);
  std::string hash(20, '\x07'), peerID(20, '\x09');
  for (size_t i = 0; i < 40 && i < tracker.size(); ++i) (i < 20 ? hash[i] : peerID[i - 20]) = tracker[i];

  nsCOMPtr<trackertest::ClientStub> client = new trackertest::ClientStub();
  client->mPeerID = peerID;
  auto env = std::make_shared<ovBTTrackerEnv>();
  env->mClient = client;
  env->mUserId = [&userId](nsACString& aId) {
    aId.Assign(nsDependentCSubstring(userId.data(), PRUint32(userId.size())));
    return NS_OK;
  };
  NoOwner owner;
  nsCOMPtr<ovIBTBinaryData> infoHash;
  Check(NS_SUCCEEDED(
      ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(hash.data()), 20, getter_AddRefs(infoHash))));
  nsCOMPtr<ovBTTrackerRequest> request = new ovBTTrackerRequest();
  Check(NS_SUCCEEDED(request->Init(infoHash, product,
                                   nsDependentCSubstring(tracker.data(), PRUint32(tracker.size())), 3, 4,
                                   nothingLeft ? 0 : 5, Queue(), &owner, nullptr, env)));
  nsCString built;
  Check(NS_SUCCEEDED(request->BuildAnnounceURL(built)));
  const std::string url(built.get(), built.Length());
  Check(url.compare(0, tracker.size(), tracker) == 0);
  const std::string query = url.substr(tracker.size());
  Check(!query.empty() && query[0] == (tracker.find('?') == std::string::npos ? '?' : '&'));
  static const std::regex kQuery(
      "[?&]info_hash=(%[0-9A-F]{2}|[A-Za-z0-9*._-]){20}&peer_id=(%[0-9A-F]{2}|[A-Za-z0-9*._-]){20}"
      "(&ovelandi_id=(%[0-9A-F]{2}|[A-Za-z0-9*._-])*)?&port=0&uploaded=3&downloaded=4&left=[05]"
      "&event=started&compact=1&no_peer_id=1");
  Check(std::regex_match(query, kQuery));
  Check((query.find("&ovelandi_id=") != std::string::npos) == product);
  Check(request->PendingEvent() ==
        (nothingLeft ? PRUint32(ovBTTrackerRequest::kStartedCompleted) : PRUint32(ovBTTrackerRequest::kStarted)));
  return 0;
}
