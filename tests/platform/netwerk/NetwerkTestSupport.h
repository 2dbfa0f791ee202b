// Shared pieces of the networking tests: a running runtime with the IO
// service, a scratch directory, a factory over a function, stream reading
// and a listener that records what a channel delivers.
#ifndef OV_TESTS_PLATFORM_NETWERK_NETWERKTESTSUPPORT_H_
#define OV_TESTS_PLATFORM_NETWERK_NETWERKTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsIIOService.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsIServiceManager.h"
#include "nsIStreamListener.h"
#include "nsIURI.h"
#include "nsString.h"

namespace ovtest {

// The runtime for each test, the IO service, and a scratch directory that
// is removed afterwards.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // NewURI through the IO service; null on failure (with *aRv set).
  nsCOMPtr<nsIURI> NewURI(const std::string& aSpec, nsIURI* aBase = nullptr, nsresult* aRv = nullptr);
  // A standard URL set up directly, as a protocol handler would.
  nsCOMPtr<nsIURI> NewStandardURL(PRUint32 aType, PRInt32 aDefaultPort, const std::string& aSpec,
                                  nsresult* aRv = nullptr);
  // Writes a file below the scratch directory (parents made) and returns it.
  nsCOMPtr<nsILocalFile> WriteFile(const std::string& aRelativePath, const std::string& aContents);
  nsCOMPtr<nsILocalFile> Scratch(const std::string& aRelativePath = std::string());
  // Registers aFactory under a fresh CID for aContractID.
  void Register(const char* aContractID, nsIFactory* aFactory);

  nsCOMPtr<nsIServiceManager> mServiceManager;
  nsCOMPtr<nsIComponentRegistrar> mRegistrar;
  nsCOMPtr<nsIIOService> mIO;
  std::string mScratch;
  std::vector<std::pair<nsCID, nsCOMPtr<nsIFactory>>> mRegistered;
};

std::string UrlText(nsIURI* aURI);
// Reads the stream to its end; *aRv gets the first failure.
std::string ReadAll(nsIInputStream* aStream, nsresult* aRv = nullptr);

// A factory whose CreateInstance runs a function.
class FunctionFactory final : public nsIFactory {
 public:
  using Create = std::function<nsresult(REFNSIID aIID, void** aResult)>;
  NS_DECL_ISUPPORTS
  NS_DECL_NSIFACTORY
  explicit FunctionFactory(Create aCreate) : mCreate(std::move(aCreate)) {}

 private:
  ~FunctionFactory() override = default;
  Create mCreate;
};

// Records the calls a channel makes, and on which thread.
class RecordingListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER

  RecordingListener() = default;

  std::vector<std::string> mCalls;  // "start", "data", "stop"
  std::vector<std::thread::id> mThreads;
  std::vector<nsIRequest*> mRequests;
  std::vector<nsISupports*> mContexts;
  std::vector<PRBool> mPendingDuringCalls;
  std::string mData;
  PRUint32 mNextOffset = 0;
  bool mOffsetsContiguous = true;
  nsresult mStopStatus = NS_OK;
  std::atomic<bool> mStopped{false};

 private:
  ~RecordingListener() override = default;
  void Record(const char* aCall, nsIRequest* aRequest, nsISupports* aContext);
};

// Gives the calling thread its event queue (channels deliver through it).
bool EnsureEventQueue();
void DestroyEventQueue();
// Handles the calling thread's events until aDone holds or aTimeoutMs passes.
bool RunEventsUntil(const std::function<bool()>& aDone, int aTimeoutMs = 10000);
// Runs this thread's events up to one posted now: everything queued
// before it has been handled when this returns true.
bool RunQueuedEvents();
// Like RunEventsUntil, blocked on the queue between events instead of
// polling it, for transfers of many events; the deadline is looked at
// between events, so the events must keep coming (a server's own timeout
// ends a stuck one).
bool RunEventsWaiting(const std::function<bool()>& aDone, int aTimeoutMs = 60000);

}  // namespace ovtest

#endif  // OV_TESTS_PLATFORM_NETWERK_NETWERKTESTSUPPORT_H_
