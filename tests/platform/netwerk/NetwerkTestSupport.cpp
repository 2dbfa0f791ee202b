#include "NetwerkTestSupport.h"

#include <prinrval.h>
#include <prthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "nsComponentManagerUtils.h"
#include "nsIEventQueueService.h"
#include "nsIStandardURL.h"
#include "nsIRequest.h"
#include "nsNetCID.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "plevent.h"

namespace ovtest {

namespace {

nsCID MakeCID() {
  static std::mt19937_64 random{std::random_device{}()};
  nsCID cid{};
  PRUint64 a = random(), b = random();
  cid.m0 = PRUint32(a);
  cid.m1 = PRUint16(a >> 32);
  cid.m2 = PRUint16(a >> 48);
  for (int i = 0; i < 8; ++i) cid.m3[i] = PRUint8(b >> (8 * i));
  return cid;
}

}  // namespace

void NetTest::SetUp() {
  ASSERT_EQ(NS_InitXPCOM2(getter_AddRefs(mServiceManager), nullptr, nullptr), NS_OK);
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(mRegistrar)), NS_OK);
  nsresult rv;
  mIO = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  ASSERT_EQ(rv, NS_OK);
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovnet-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  mScratch = pattern;
}

void NetTest::TearDown() {
  for (auto& [cid, factory] : mRegistered) mRegistrar->UnregisterFactory(cid, factory);
  mRegistered.clear();
  mIO = nullptr;
  mRegistrar = nullptr;
  if (mServiceManager) {
    EXPECT_EQ(NS_ShutdownXPCOM(mServiceManager), NS_OK);
    mServiceManager = nullptr;
  }
  std::error_code ignored;
  if (!mScratch.empty()) std::filesystem::remove_all(mScratch, ignored);
}

nsCOMPtr<nsIURI> NetTest::NewURI(const std::string& aSpec, nsIURI* aBase, nsresult* aRv) {
  nsCOMPtr<nsIURI> uri;
  nsresult rv = mIO->NewURI(nsCString(aSpec), nullptr, aBase, getter_AddRefs(uri));
  if (aRv) *aRv = rv;
  return NS_SUCCEEDED(rv) ? uri : nullptr;
}

nsCOMPtr<nsIURI> NetTest::NewStandardURL(PRUint32 aType, PRInt32 aDefaultPort, const std::string& aSpec,
                                         nsresult* aRv) {
  nsresult rv;
  nsCOMPtr<nsIStandardURL> url = do_CreateInstance(NS_STANDARDURL_CONTRACTID, &rv);
  if (NS_SUCCEEDED(rv)) rv = url->Init(aType, aDefaultPort, nsCString(aSpec), nullptr, nullptr);
  if (aRv) *aRv = rv;
  if (NS_FAILED(rv)) return nullptr;
  return do_QueryInterface(url);
}

nsCOMPtr<nsILocalFile> NetTest::Scratch(const std::string& aRelativePath) {
  std::string path = mScratch;
  if (!aRelativePath.empty()) path += "/" + aRelativePath;
  nsCOMPtr<nsILocalFile> file;
  EXPECT_EQ(NS_NewNativeLocalFile(nsCString(path), PR_TRUE, getter_AddRefs(file)), NS_OK);
  return file;
}

nsCOMPtr<nsILocalFile> NetTest::WriteFile(const std::string& aRelativePath, const std::string& aContents) {
  std::filesystem::path path = std::filesystem::path(mScratch) / aRelativePath;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << aContents;
  return Scratch(aRelativePath);
}

void NetTest::Register(const char* aContractID, nsIFactory* aFactory) {
  nsCID cid = MakeCID();
  ASSERT_EQ(mRegistrar->RegisterFactory(cid, "test component", aContractID, aFactory), NS_OK);
  mRegistered.emplace_back(cid, aFactory);
}

std::string UrlText(nsIURI* aURI) {
  if (!aURI) return "<null>";
  nsCString urlText;
  aURI->GetSpec(urlText);
  return std::string(urlText.View());
}

std::string ReadAll(nsIInputStream* aStream, nsresult* aRv) {
  std::string out;
  nsresult rv = NS_OK;
  char buffer[1000];
  while (aStream) {
    PRUint32 read = 0;
    rv = aStream->Read(buffer, sizeof(buffer), &read);
    if (NS_FAILED(rv) || read == 0) break;
    out.append(buffer, read);
  }
  if (aRv) *aRv = rv;
  return out;
}

NS_IMPL_ISUPPORTS(FunctionFactory, nsIFactory)

NS_IMETHODIMP FunctionFactory::CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) {
  if (aOuter) return NS_ERROR_NO_AGGREGATION;
  return mCreate(aIID, aResult);
}

NS_IMETHODIMP FunctionFactory::LockFactory(PRBool) { return NS_OK; }

NS_IMPL_ISUPPORTS(RecordingListener, nsIStreamListener, nsIRequestObserver)

void RecordingListener::Record(const char* aCall, nsIRequest* aRequest, nsISupports* aContext) {
  mCalls.push_back(aCall);
  mThreads.push_back(std::this_thread::get_id());
  mRequests.push_back(aRequest);
  mContexts.push_back(aContext);
  PRBool pending = PR_FALSE;
  if (aRequest) aRequest->IsPending(&pending);
  mPendingDuringCalls.push_back(pending);
}

NS_IMETHODIMP RecordingListener::OnStartRequest(nsIRequest* aRequest, nsISupports* aContext) {
  Record("start", aRequest, aContext);
  return NS_OK;
}

NS_IMETHODIMP RecordingListener::OnDataAvailable(nsIRequest* aRequest, nsISupports* aContext,
                                                 nsIInputStream* aInputStream, PRUint32 aOffset, PRUint32 aCount) {
  Record("data", aRequest, aContext);
  if (aOffset != mNextOffset) mOffsetsContiguous = false;
  std::string chunk(aCount, '\0');
  PRUint32 read = 0;
  nsresult rv = aInputStream->Read(chunk.data(), aCount, &read);
  if (NS_FAILED(rv)) return rv;
  mData.append(chunk, 0, read);
  mNextOffset = aOffset + read;
  return NS_OK;
}

NS_IMETHODIMP RecordingListener::OnStopRequest(nsIRequest* aRequest, nsISupports* aContext, nsresult aStatusCode) {
  Record("stop", aRequest, aContext);
  mStopStatus = aStatusCode;
  mStopped = true;
  return NS_OK;
}

bool EnsureEventQueue() {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  return service && NS_SUCCEEDED(service->CreateThreadEventQueue());
}

void DestroyEventQueue() {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (service) service->DestroyThreadEventQueue();
}

bool RunEventsUntil(const std::function<bool()>& aDone, int aTimeoutMs) {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (!service) return false;
  service->CreateThreadEventQueue();
  nsCOMPtr<nsIEventQueue> queue;
  if (NS_FAILED(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue)))) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    queue->ProcessPendingEvents();
    if (!aDone()) PR_Sleep(PR_MillisecondsToInterval(1));
  }
  return true;
}

bool RunEventsWaiting(const std::function<bool()>& aDone, int aTimeoutMs) {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  if (!service) return false;
  service->CreateThreadEventQueue();
  nsCOMPtr<nsIEventQueue> queue;
  if (NS_FAILED(service->GetThreadEventQueue(NS_CURRENT_THREAD, getter_AddRefs(queue)))) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    PLEvent* event = nullptr;
    if (NS_FAILED(queue->WaitForEvent(&event)) || !event) return false;
    queue->HandleEvent(event);
  }
  return true;
}

bool RunQueuedEvents() {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (!service || NS_FAILED(service->GetSpecialEventQueue(nsIEventQueueService::CURRENT_THREAD_EVENT_QUEUE,
                                                          getter_AddRefs(queue))))
    return false;
  struct Marker {
    PLEvent mEvent;
    std::atomic<bool>* mHandled;
  };
  std::atomic<bool> handled{false};
  auto* marker = new Marker{{}, &handled};
  PL_InitEvent(
      &marker->mEvent, nullptr,
      [](PLEvent* aEvent) -> void* {
        reinterpret_cast<Marker*>(aEvent)->mHandled->store(true);
        return nullptr;
      },
      [](PLEvent* aEvent) { delete reinterpret_cast<Marker*>(aEvent); });
  if (NS_FAILED(queue->PostEvent(&marker->mEvent))) {
    PL_DestroyEvent(&marker->mEvent);
    return false;
  }
  return ovtest::RunEventsUntil([&] { return handled.load(); }, 60000);
}

}  // namespace ovtest
