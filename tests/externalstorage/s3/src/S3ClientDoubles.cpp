/*
 * Recording calls copy their arguments into a vector or bump a counter under the object's mutex,
 * and the accessors hand back a copy, so a test can look at the records while other threads still
 * add to them. The uploader and the downloader record nothing: they answer with the pointers given
 * at construction. Strings are built from pointer and length, as an nsACString need not end in a
 * null byte.
 */
#include "S3ClientDoubles.h"

#include "prthread.h"

namespace s3test {

NS_IMPL_ISUPPORTS(StorageDouble, ovIOfflinePacketStorage)

NS_IMETHODIMP StorageDouble::StorePacket(const nsACString& aPeerId, nsISupports* aPacket) {
  // The interface passes a bare nsISupports, so the packet is queried for ovIXmlPacket; null or
  // any other object is refused and leaves no record.
  nsCOMPtr<ovIXmlPacket> packet = do_QueryInterface(aPacket);
  if (!packet) return NS_ERROR_INVALID_ARG;
  std::lock_guard<std::mutex> lock(mLock);
  mStored.push_back({std::string(aPeerId.BeginReading(), aPeerId.Length()), packet});
  return NS_OK;
}

std::vector<StorageDouble::Stored> StorageDouble::Packets() {
  std::lock_guard<std::mutex> lock(mLock);
  return mStored;
}

NS_IMPL_ISUPPORTS(QueueDouble, ovIExternalStorageUploadersQueue)

NS_IMETHODIMP QueueDouble::RemoveUploader(ovIExternalStorageUploader* aUploader) {
  if (!aUploader) return NS_ERROR_NULL_POINTER;
  std::lock_guard<std::mutex> lock(mLock);
  ++mRemoved;
  return NS_OK;
}

int QueueDouble::Removed() {
  std::lock_guard<std::mutex> lock(mLock);
  return mRemoved;
}

NS_IMPL_ISUPPORTS(UploaderDouble, ovIExternalStorageUploader)

NS_IMETHODIMP UploaderDouble::GetFileResource(ovIResource** aResult) {
  *aResult = mFile;
  // An XPCOM out parameter hands the caller its own reference; the IF form lets a null file
  // through.
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMETHODIMP UploaderDouble::GetSource(ovIExternalSource** aResult) {
  *aResult = mSource;
  NS_IF_ADDREF(*aResult);
  // A null source is reported as an error here, whereas DownloaderDouble returns NS_OK with a null
  // result.
  return mSource ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP UploaderDouble::GetType(nsACString& aType) {
  aType.AssignLiteral("s3");
  return NS_OK;
}

NS_IMETHODIMP UploaderDouble::GetState(PRUint16* aState) {
  *aState = OV_EXTSTORAGE_UPLOAD_FINISHED;
  return NS_OK;
}

NS_IMPL_ISUPPORTS(DownloaderDouble, ovIExternalStorageDownloader)

NS_IMETHODIMP DownloaderDouble::GetSource(ovIExternalSource** aResult) {
  *aResult = mSource;
  NS_IF_ADDREF(*aResult);
  return NS_OK;
}

NS_IMPL_ISUPPORTS(DispatcherDouble, ovINamespacePacketDispatcher)

NS_IMETHODIMP DispatcherDouble::RegisterNamespace(const nsACString& aNamespace, ovINetworkService*,
                                                  ovIPacketReceiveListener* aListener, ovISessionListener*) {
  std::lock_guard<std::mutex> lock(mLock);
  // A name registered twice gets two entries; lookup and removal both take the older one first.
  mRegistered.emplace_back(std::string(aNamespace.BeginReading(), aNamespace.Length()), aListener);
  return NS_OK;
}

NS_IMETHODIMP DispatcherDouble::UnregisterNamespace(const nsACString& aNamespace) {
  const std::string name(aNamespace.BeginReading(), aNamespace.Length());
  std::lock_guard<std::mutex> lock(mLock);
  for (auto it = mRegistered.begin(); it != mRegistered.end(); ++it) {
    if (it->first == name) {
      // Erasing invalidates the iterator, so the loop must end here; a second entry of the same
      // name stays.
      mRegistered.erase(it);
      return NS_OK;
    }
  }
  return NS_ERROR_FAILURE;
}

nsCOMPtr<ovIPacketReceiveListener> DispatcherDouble::ListenerOf(const std::string& aNamespace) {
  std::lock_guard<std::mutex> lock(mLock);
  for (const auto& [name, listener] : mRegistered)
    if (name == aNamespace) return listener;
  return nullptr;
}

std::vector<std::string> DispatcherDouble::Namespaces() {
  std::lock_guard<std::mutex> lock(mLock);
  std::vector<std::string> names;
  for (const auto& entry : mRegistered) names.push_back(entry.first);
  return names;
}

NS_IMPL_ISUPPORTS(Listener, ovIAsyncCallListener)

NS_IMETHODIMP Listener::OnCallComplete(nsISupports* aSubject, nsISupports*, const nsACString& aCall,
                                       nsresult aStatus) {
  std::lock_guard<std::mutex> lock(mLock);
  // The calling thread is noted so that a test can tell where the completion ran.
  mCalls.push_back({aSubject, std::string(aCall.BeginReading(), aCall.Length()), aStatus, PR_GetCurrentThread()});
  return NS_OK;
}

std::vector<Listener::Call> Listener::Calls() {
  std::lock_guard<std::mutex> lock(mLock);
  return mCalls;
}

}  // namespace s3test
