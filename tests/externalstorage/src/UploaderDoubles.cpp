/*
 * Lets a test play the uploading side of a queue without transferring anything. The registered
 * factory answers requests for an "s3" uploader with a ScriptedUploader, which stays unfinished
 * until Complete or Stop is called. The outcome then goes to the queue held in Doubles, and the
 * observer that GetObserver names records what it is told and, by default, removes the uploader
 * from that queue. Install must come before the first uploader is requested and SetQueue before
 * one finishes. Reset clears the shared state between tests but leaves the factory registered.
 */
#include "UploaderDoubles.h"

#include <gtest/gtest.h>

#include "PeerStoreFixture.h"
#include "nsIComponentRegistrar.h"
#include "nsIFactory.h"
#include "nsServiceManagerUtils.h"
#include "nsXPCOM.h"
#include "ovExternalStorageErrors.h"
#include "ovIExternalSource.h"
#include "ResourceTestSupport.h"

#define OV_LOG_MODULE "test"

namespace uploadtest {

namespace {

std::mutex sMutex;
nsCOMPtr<ovIExternalStorageUploadersQueue> sQueue;
nsRefPtr<RecordingObserver> sObserver;
// These references keep uploaders alive after the queue drops them, so a test can still read their
// counters until Reset.
std::vector<nsRefPtr<ScriptedUploader>> sMade;
nsresult sStartResult = NS_OK;

// A new scripted uploader for every instance asked for.
class UploaderFactory final : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports* aOuter, REFNSIID aIID, void** aResult) override {
    if (aOuter) return NS_ERROR_NO_AGGREGATION;
    nsRefPtr<ScriptedUploader> uploader = new ScriptedUploader();
    // Tracked before QueryInterface, so the list includes an instance even if the requested
    // interface is refused.
    Doubles::Track(uploader);
    return uploader->QueryInterface(aIID, aResult);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~UploaderFactory() = default;
};

NS_IMPL_ISUPPORTS(UploaderFactory, nsIFactory)

}  // namespace

NS_IMPL_ISUPPORTS(ScriptedUploader, ovIExternalStorageUploader)

NS_IMETHODIMP ScriptedUploader::Init(ovIResource* aUploadResource) {
  NS_ENSURE_ARG_POINTER(aUploadResource);
  // The first record stays for good, so the id that LastFor compares cannot change later.
  if (mResource) return NS_ERROR_ALREADY_INITIALIZED;
  mResource = aUploadResource;
  return NS_OK;
}

NS_IMETHODIMP ScriptedUploader::Start() {
  // The attempt is counted even when the scripted answer is a failure. Starting never finishes the
  // upload by itself.
  ++mStarts;
  return Doubles::StartResult();
}

NS_IMETHODIMP ScriptedUploader::Stop() {
  // Counted even if the outcome was reported earlier, so Stops() can be 1 without a second report.
  ++mStops;
  // As the S3 uploader: the stop is reported at once, into the queue.
  Complete(OV_ERROR_EXTSTORAGE_STOPPED);
  return NS_OK;
}

bool ScriptedUploader::Complete(nsresult aResult) {
  // The exchange sets the flag and returns its old value in one step, so of several threads only
  // one goes on to report. After Complete(NS_OK), for example, a Stop gets true here and its
  // stopped result never reaches the queue.
  if (mReported.exchange(true)) return false;
  ovIExternalStorageUploadersQueue* queue = Doubles::Queue();
  EXPECT_TRUE(queue);
  if (queue) {
    EXPECT_EQ(queue->onUploaderFinished(this, aResult), NS_OK);
  }
  return true;
}

std::string ScriptedUploader::UploadId() {
  nsCString id;
  if (mResource) mResource->GetId(id);
  return id.get();
}

NS_IMETHODIMP ScriptedUploader::GetFileResource(ovIResource** aResult) {
  // Needs a successful Init first. The file is looked up by id on each call, so the answer follows
  // the database.
  nsCString id;
  mResource->GetProperty(nsCString("FileResourceID"), id);
  return peertest::PeerStore::Database()->GetResource(id, aResult);
}

NS_IMETHODIMP ScriptedUploader::GetMessageResource(ovIResource** aResult) {
  nsCString id;
  mResource->GetProperty(nsCString("MessageResourceID"), id);
  return peertest::PeerStore::Database()->GetResource(id, aResult);
}

NS_IMETHODIMP ScriptedUploader::GetResource(ovIResource** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = mResource;
  // The caller receives its own reference. Before Init the pointer is null, which this macro
  // accepts, and the error code says why.
  NS_IF_ADDREF(*aResult);
  return mResource ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

NS_IMETHODIMP ScriptedUploader::GetSource(ovIExternalSource** aResult) {
  *aResult = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ScriptedUploader::GetType(nsACString& aType) {
  aType.AssignLiteral("s3");
  return NS_OK;
}

NS_IMETHODIMP ScriptedUploader::GetState(PRUint16* aState) {
  PRInt64 state = 0;
  // Read from the record each time, so it shows what was last written there; the 64-bit value is
  // cut to 16 bits.
  nsresult rv = mResource->GetInt64Property(nsCString("State"), &state);
  *aState = PRUint16(state);
  return rv;
}

NS_IMETHODIMP ScriptedUploader::GetObserver(ovIExternalStorageObserver** aResult) {
  // Names the current observer, so an uploader made before a Reset refers to the new one
  // afterwards. Install or Reset must have created it, as NS_ADDREF does not accept null.
  NS_ADDREF(*aResult = Doubles::Observer());
  return NS_OK;
}

NS_IMPL_ISUPPORTS(RecordingObserver, ovIExternalStorageObserver)

NS_IMETHODIMP RecordingObserver::OnUploadFinished(ovIExternalStorageUploader* aUploader, nsresult aResult) {
  nsCOMPtr<ovIResource> resource;
  aUploader->GetResource(getter_AddRefs(resource));
  nsCString id;
  if (resource) resource->GetId(id);
  {
    // The block ends before the queue is called, so a callback that leads back into this observer
    // does not wait on a lock its own thread holds.
    std::lock_guard<std::mutex> lock(mMutex);
    mOutcomes.push_back({id.get(), aResult});
  }
  if (!mRemove.load()) return NS_OK;
  ovIExternalStorageUploadersQueue* queue = Doubles::Queue();
  return queue ? queue->RemoveUploader(aUploader) : NS_ERROR_UNEXPECTED;
}

std::vector<RecordingObserver::Outcome> RecordingObserver::Outcomes() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOutcomes;
}

void Doubles::Install() {
  static bool sInstalled = false;
  // Later calls do nothing, not even renew the observer; Reset does that.
  if (sInstalled) return;
  sInstalled = true;
  sObserver = new RecordingObserver();
  nsCOMPtr<nsIComponentRegistrar> registrar;
  ASSERT_EQ(NS_GetComponentRegistrar(getter_AddRefs(registrar)), NS_OK);
  const nsCID cid = {0x3d1c7a40, 0x52e1, 0x4b0f, {0x9e, 0x17, 0x6a, 0x20, 0x4c, 0x81, 0xd5, 0x3b}};
  nsCOMPtr<nsIFactory> factory = new UploaderFactory();
  ASSERT_EQ(registrar->RegisterFactory(cid, "scripted uploader", OV_EXTERNALSTORAGE_UPLOADER_CONTRACTID_PREFIX "s3;1",
                                       factory),
            NS_OK);
}

void Doubles::SetQueue(ovIExternalStorageUploadersQueue* aQueue) {
  std::lock_guard<std::mutex> lock(sMutex);
  sQueue = aQueue;
}

ovIExternalStorageUploadersQueue* Doubles::Queue() {
  std::lock_guard<std::mutex> lock(sMutex);
  // The raw pointer carries no reference and relies on sQueue, so it is meant for use before the
  // next SetQueue or Reset. The lock is already released when the caller uses it, which lets the
  // queue call back into Doubles.
  return sQueue;
}

RecordingObserver* Doubles::Observer() { return sObserver; }

std::vector<nsRefPtr<ScriptedUploader>> Doubles::Made() {
  std::lock_guard<std::mutex> lock(sMutex);
  return sMade;
}

nsRefPtr<ScriptedUploader> Doubles::LastFor(const std::string& aUploadId) {
  // Works on a copy, so sMutex is not held while ids are read. With uploaders made for A, B and A
  // again, the backward search returns the second one for A.
  std::vector<nsRefPtr<ScriptedUploader>> made = Made();
  for (auto it = made.rbegin(); it != made.rend(); ++it)
    if ((*it)->UploadId() == aUploadId) return *it;
  return nullptr;
}

void Doubles::SetStartResult(nsresult aResult) {
  std::lock_guard<std::mutex> lock(sMutex);
  sStartResult = aResult;
}

nsresult Doubles::StartResult() {
  std::lock_guard<std::mutex> lock(sMutex);
  return sStartResult;
}

void Doubles::Track(ScriptedUploader* aUploader) {
  std::lock_guard<std::mutex> lock(sMutex);
  sMade.emplace_back(aUploader);
}

void Doubles::Reset() {
  std::lock_guard<std::mutex> lock(sMutex);
  sMade.clear();
  sStartResult = NS_OK;
  sQueue = nullptr;
  // A new observer starts with no outcomes and with removal switched on again. The queue is now
  // null, so the next test has to call SetQueue.
  sObserver = new RecordingObserver();
}

}  // namespace uploadtest
