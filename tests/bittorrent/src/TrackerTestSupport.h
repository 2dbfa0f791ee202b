// Shared by the tracker client's tests: a BitTorrent client double that
// hands out one torrent context double per info hash, the context's peer
// side recording what the tracker's answers add, and an opener that keeps
// every announce the requests start so a case can answer it.
#ifndef OV_TESTS_BITTORRENT_SRC_TRACKERTESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_TRACKERTESTSUPPORT_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bittorrent/src/ovBTTrackerClientService.h"
#include "bittorrent/src/ovBTTrackerRequest.h"
#include "nsCOMPtr.h"
#include "nsIRequest.h"
#include "nsIStreamListener.h"
#include "ovIBTPeerManagementService.h"
#include "ovIBitTorrentClient.h"
#include "ovITorrentContext.h"
#include "ovITorrentFile.h"

namespace trackertest {

class TorrentStub final : public ovITorrentFile {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTFILE
  std::string mInfoHash;
  std::string mTracker;
  bool mOvelandi = false;

 private:
  ~TorrentStub() = default;
};

// The context's counters and its peer side; every added peer is recorded
// as "peer <id> <address>" or "anon <address>", tracker outcomes as
// "tracker refused" / "tracker failed".
class TrackerContext final : public ovITorrentContext, public ovIBTPeerManagementService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTCONTEXT
  NS_IMETHOD AddPeer(const nsACString& aPeerID, const nsACString& aContactID, PRBool aConnectNow) override;
  NS_IMETHOD AddAnonymousPeer(const nsACString& aContactID, PRBool aConnectNow) override;
  NS_IMETHOD IdentifyAnonymousPeer(const nsACString&, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ConnectionFailed(const nsACString&, PRBool, nsresult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD PeerDisconnected(const nsACString&, nsresult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ConnectToPeer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ConnectToAnonymousPeer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnTrackerResponse(PRBool aRefused) override;

  explicit TrackerContext(TorrentStub* aTorrent) : mTorrent(aTorrent) {}
  std::vector<std::string> Calls();
  void ClearCalls();

  nsCOMPtr<TorrentStub> mTorrent;
  std::mutex mLock;
  PRUint64 mUploaded = 0;
  PRUint64 mDownloaded = 0;
  PRUint64 mLeft = 1000;

 private:
  ~TrackerContext() = default;
  std::vector<std::string> mCalls;
};

class ClientStub final : public ovIBitTorrentClient {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIBITTORRENTCLIENT
  std::mutex mLock;
  std::string mPeerID = "-OV0001-abcdefghijkl";
  // By the info hash's bytes; absent: NS_ERROR_NOT_AVAILABLE.
  std::map<std::string, nsCOMPtr<TrackerContext>> mContexts;

 private:
  ~ClientStub() = default;
};

// What an opened announce hands back to cancel.
class RequestStub final : public nsIRequest {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST

 private:
  ~RequestStub() = default;
};

struct Announce {
  std::string mURL;
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsIRequest> mRequest;
  bool mCancelled = false;
};

// Keeps the announces in the order they were opened.
class Opener {
 public:
  void Install(ovBTTrackerEnv& aEnv);
  size_t Count();
  std::string URL(size_t aIndex);
  // Answers announce aIndex with the bytes (in pieces of at most 65536)
  // and the end status; the answer then waits on the main queue.
  void Answer(size_t aIndex, const std::string& aBytes, nsresult aStatus = NS_OK);
  bool Cancelled(size_t aIndex);
  // The most announces opened and not yet answered at any one time.
  size_t MostOutstanding();
  nsresult mOpenResult = NS_OK;
  nsresult mCancelResult = NS_OK;

 private:
  std::mutex mLock;
  size_t mOutstanding = 0;
  size_t mMostOutstanding = 0;
  std::vector<std::shared_ptr<Announce>> mAnnounces;
};

std::string Bencoded(const std::string& aText);

}  // namespace trackertest

#endif  // OV_TESTS_BITTORRENT_SRC_TRACKERTESTSUPPORT_H_
