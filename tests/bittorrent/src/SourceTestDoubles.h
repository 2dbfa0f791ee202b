// Shared by the internal source provider's tests: a source service whose
// providers the test answers by hand, a File resource known by its id, and
// a product torrent's context that records what its peer side is given.
#ifndef OV_TESTS_BITTORRENT_SRC_SOURCETESTDOUBLES_H_
#define OV_TESTS_BITTORRENT_SRC_SOURCETESTDOUBLES_H_

#include <string>
#include <vector>

#include "RefusingResource.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovISourceProvider.h"
#include "ovISourceService.h"
#include "ovIBTPeerManagementService.h"
#include "ovITorrentContext.h"

namespace sourcedoubles {

class FileDouble final : public restest::RefusingResource {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD GetId(nsACString& aId) override {
    aId.AssignLiteral("file-1");
    return NS_OK;
  }

 private:
  ~FileDouble() = default;
};

// Behaves as a real provider towards its user: one query at a time (a
// second one is refused with NS_ERROR_FAILURE), CancelQuery drops it. The
// test answers it as its time-out or a found source would.
class ProviderDouble final : public ovISourceProvider {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD QuerySource(ovISourceProviderCallback* aCallback, nsIEventQueue* aTarget) override {
    ++mQueries;
    if (NS_FAILED(mQueryResult)) return mQueryResult;
    if (mPending) return NS_ERROR_FAILURE;
    mPending = aCallback;
    mTarget = aTarget;
    return NS_OK;
  }
  NS_IMETHOD CancelQuery() override {
    ++mCancels;
    mPending = nullptr;
    return NS_OK;
  }
  // Delivers to the pending callback, as the proxy's event does on the
  // target queue (this test's thread).
  nsresult Answer(nsresult aStatus, const std::string& aName = std::string()) {
    nsCOMPtr<ovISourceProviderCallback> callback = mPending.forget();
    if (!callback) return NS_ERROR_UNEXPECTED;
    return callback->OnSourceFound(aStatus, nsCString(aName.c_str()));
  }
  bool Pending() const { return mPending != nullptr; }
  int mQueries = 0;
  int mCancels = 0;
  nsresult mQueryResult = NS_OK;
  nsCOMPtr<nsIEventQueue> mTarget;

 private:
  ~ProviderDouble() = default;
  nsCOMPtr<ovISourceProviderCallback> mPending;
};

class SourceServiceDouble final : public ovISourceService {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetNamespace(nsACString& aResult) override {
    aResult.AssignLiteral(OV_SOURCE_EXCHANGE_NAMESPACE);
    return NS_OK;
  }
  NS_IMETHOD GetNetworkContext(ovINetworkContext**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD DisvalueSource(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddSource(ovIResource*, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SendSourceUpdate(ovIPacketSender*, ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSourceProvider(ovIResource* aResource, ovISourceProvider** aResult) override {
    if (NS_FAILED(mResult)) return mResult;
    nsCString id;
    if (aResource) aResource->GetId(id);
    mAskedFor.emplace_back(id.get());
    nsCOMPtr<ProviderDouble> provider = new ProviderDouble();
    provider->mQueryResult = mProviderQueryResult;
    mProviders.push_back(provider);
    NS_ADDREF(*aResult = provider);
    return NS_OK;
  }
  std::vector<nsCOMPtr<ProviderDouble>> mProviders;
  std::vector<std::string> mAskedFor;
  nsresult mResult = NS_OK;
  nsresult mProviderQueryResult = NS_OK;

 private:
  ~SourceServiceDouble() = default;
};

// A product torrent's context: its File resource and its peer side, which
// records "anon <contact> <connect now>" and "tracker <refused>".
class PeerRecordingContext final : public ovITorrentContext, public ovIBTPeerManagementService {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITORRENTCONTEXT
  NS_IMETHOD AddPeer(const nsACString&, const nsACString&, PRBool) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddAnonymousPeer(const nsACString& aContactID, PRBool aConnectNow) override {
    mCalls.push_back("anon " + std::string(nsCString(aContactID).get()) + (aConnectNow ? " now" : " later"));
    return mPeerResult;
  }
  NS_IMETHOD IdentifyAnonymousPeer(const nsACString&, const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ConnectionFailed(const nsACString&, PRBool, nsresult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD PeerDisconnected(const nsACString&, nsresult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ConnectToPeer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD ConnectToAnonymousPeer(const nsACString&) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD OnTrackerResponse(PRBool aRefused) override {
    mCalls.push_back(aRefused ? "tracker refused" : "tracker failed");
    return mPeerResult;
  }
  std::vector<std::string> mCalls;
  nsCOMPtr<ovIResource> mResource = new FileDouble();
  bool mOffersPeers = true;
  // What the peer side answers; the provider does not look at it.
  nsresult mPeerResult = NS_OK;

 private:
  ~PeerRecordingContext() = default;
};
}  // namespace sourcedoubles

#endif  // OV_TESTS_BITTORRENT_SRC_SOURCETESTDOUBLES_H_
