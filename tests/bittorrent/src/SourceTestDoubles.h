// Shared by the internal source provider's tests: a source service whose
// providers the test answers by hand, and a File resource known by its id.
#ifndef OV_TESTS_BITTORRENT_SRC_SOURCETESTDOUBLES_H_
#define OV_TESTS_BITTORRENT_SRC_SOURCETESTDOUBLES_H_

#include <string>
#include <vector>

#include "RefusingResource.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "ovISourceProvider.h"
#include "ovISourceService.h"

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

}  // namespace sourcedoubles

#endif  // OV_TESTS_BITTORRENT_SRC_SOURCETESTDOUBLES_H_
