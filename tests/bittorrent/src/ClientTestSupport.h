// Shared by the BitTorrent client's tests: a torrent context double that
// counts its closes, a context maker that makes them (and answers unknown
// hashes as no resource carrying them), and a protocol server that
// records who registered.
#ifndef OV_TESTS_BITTORRENT_SRC_CLIENTTESTSUPPORT_H_
#define OV_TESTS_BITTORRENT_SRC_CLIENTTESTSUPPORT_H_

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bittorrent/src/ovBitTorrentClient.h"
#include "bittorrent/src/ovTorrentContextControl.h"
#include "nsCOMPtr.h"
#include "ovINetworkContext.h"
#include "ovIProtocolServer.h"
#include "ovIUserCredentials.h"

namespace bttest {

class FakeContext final : public ovTorrentContextControl {
 public:
  NS_DECL_ISUPPORTS
  explicit FakeContext(std::string aKey) : mKey(std::move(aKey)) {}
  nsresult Close() override {
    ++mCloses;
    return mCloseResult.load();
  }
  nsresult HasInterestedPeers(PRBool* aResult) override {
    *aResult = mInterested.load() ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  // The client hands it out and never calls it.
  OV_DECL_OVITORRENTCONTEXT
  const std::string mKey;
  std::atomic<int> mCloses{0};
  std::atomic<nsresult> mCloseResult{NS_OK};
  std::atomic<bool> mInterested{false};

 private:
  ~FakeContext() override = default;
};

// Makes FakeContexts; keys in mUnknown have no resource. mDuringInit runs
// inside the maker, as a context's initialisation would (outside the
// client's lock).
class ContextFactory {
 public:
  ovBitTorrentClient::ContextMaker Maker();
  std::mutex mLock;
  std::set<std::string> mUnknown;
  std::map<std::string, std::vector<nsRefPtr<FakeContext>>> mMade;
  std::function<void()> mDuringInit;
  nsresult mResult = NS_OK;

  int MadeFor(const std::string& aKey);
  FakeContext* Last(const std::string& aKey);
  // Closes of every context made for aKey.
  int Closes(const std::string& aKey);
};

class RecordingServer final : public ovIProtocolServer {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIACCEPTEDSOCKETLISTENER
  OV_DECL_OVIPROTOCOLSERVER
  std::vector<nsCOMPtr<ovIProtocolServerListener>> mListeners;
  // Answered by GetNetworkContext; NS_ERROR_NOT_IMPLEMENTED while null.
  nsCOMPtr<ovINetworkContext> mContext;

 private:
  ~RecordingServer() = default;
};

// Answers only the user id (the header of the resource doubles defines
// its objects and can be included by one file of a program only).
class UserIdCredentials final : public ovIUserCredentials {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(const nsACString&, const nsACString&) override { return NS_OK; }
  NS_IMETHOD GetUserName(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetUserName(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetPassword(char**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetPassword(const char*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNickname(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDomain(nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // No user certificate with a name, as before registration.
  NS_IMETHOD GetAltName(nsACString&) override { return NS_ERROR_NOT_AVAILABLE; }
  NS_IMETHOD GetUserId(nsACString& aUserId) override {
    std::lock_guard<std::mutex> lock(mLock);
    aUserId.Assign(mUserId.c_str());
    return NS_OK;
  }
  NS_IMETHOD HashPassword() override { return NS_ERROR_NOT_IMPLEMENTED; }
  void SetUserId(const std::string& aId) {
    std::lock_guard<std::mutex> lock(mLock);
    mUserId = aId;
  }

 private:
  ~UserIdCredentials() = default;
  std::mutex mLock;
  std::string mUserId;
};

// 20 bytes of aByte, and their upper-case hex key.
nsCOMPtr<ovIBTBinaryData> HashOf(PRUint8 aByte);
std::string KeyOf(PRUint8 aByte);

}  // namespace bttest

#endif  // OV_TESTS_BITTORRENT_SRC_CLIENTTESTSUPPORT_H_
