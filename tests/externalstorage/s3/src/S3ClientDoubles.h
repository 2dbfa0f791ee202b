// Stand-ins for what the S3 manager client talks to besides the store and
// the sessions: the local packet storage (records what it is handed), an
// uploader and a downloader with a fixed source and file, and the
// uploaders queue (records removals), and a listener that records each
// completion. Any thread; each guards its records with its own lock.
#ifndef OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3CLIENTDOUBLES_H_
#define OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3CLIENTDOUBLES_H_

#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIAsyncCallListener.h"
#include "ovIExternalSource.h"
#include "ovIExternalStorage.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIPacketReceiveListener.h"
#include "ovIResource.h"
#include "ovISession.h"
#include "ovIXmlPacket.h"

namespace s3test {

// Keeps each packet with the peer id it was stored for, in the order of arrival. Nothing is sent
// or removed, so the list only grows.
class StorageDouble final : public ovIOfflinePacketStorage {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD StorePacket(const nsACString& aPeerId, nsISupports* aPacket) override;
  struct Stored {
    std::string mPeer;
    // A counted reference to the packet itself, not a copy: a change made to it after StorePacket
    // shows up in the record.
    nsCOMPtr<ovIXmlPacket> mPacket;
  };
  std::vector<Stored> Packets();

 private:
  // Private because Release deletes the object once its last reference goes; hold it in an
  // nsCOMPtr, never on the stack.
  ~StorageDouble() = default;
  std::mutex mLock;
  std::vector<Stored> mStored;
};

// Counts the uploaders taken off the queue without keeping them. Queueing and finish reports
// answer NS_ERROR_NOT_IMPLEMENTED, so code under test that relies on them sees a failure.
class QueueDouble final : public ovIExternalStorageUploadersQueue {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Enqueue(const nsACString&, ovIResource*, ovIResource*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // Counts each non-null call, the same uploader twice included: two removals of one uploader make
  // Removed() return 2.
  NS_IMETHOD RemoveUploader(ovIExternalStorageUploader* aUploader) override;
  NS_IMETHOD onUploaderFinished(ovIExternalStorageUploader*, nsresult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  int Removed();

 private:
  ~QueueDouble() = default;
  std::mutex mLock;
  int mRemoved = 0;
};

// An upload that is already finished: GetState reports that from the start, and Init, Start and
// Stop succeed without changing it.
class UploaderDouble final : public ovIExternalStorageUploader {
 public:
  NS_DECL_ISUPPORTS
  // aSource null: the request names none.
  UploaderDouble(ovIResource* aFile, ovIExternalSource* aSource) : mFile(aFile), mSource(aSource) {}
  NS_IMETHOD Init(ovIResource*) override { return NS_OK; }
  NS_IMETHOD Start() override { return NS_OK; }
  NS_IMETHOD Stop() override { return NS_OK; }
  NS_IMETHOD GetFileResource(ovIResource** aResult) override;
  // Leaves aResult unwritten, so a caller must check the returned status before it reads the
  // pointer.
  NS_IMETHOD GetMessageResource(ovIResource** aResult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetResource(ovIResource** aResult) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetSource(ovIExternalSource** aResult) override;
  NS_IMETHOD GetType(nsACString& aType) override;
  NS_IMETHOD GetState(PRUint16* aState) override;
  NS_IMETHOD GetObserver(ovIExternalStorageObserver**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~UploaderDouble() = default;
  // Set once in the constructor and not reassigned, which is why the getters need no lock. The
  // references keep both objects alive as long as the uploader.
  nsCOMPtr<ovIResource> mFile;
  nsCOMPtr<ovIExternalSource> mSource;
};

class DownloaderDouble final : public ovIExternalStorageDownloader {
 public:
  NS_DECL_ISUPPORTS
  explicit DownloaderDouble(ovIExternalSource* aSource) : mSource(aSource) {}
  NS_IMETHOD Init(ovIExternalSource*) override { return NS_OK; }
  NS_IMETHOD GetSource(ovIExternalSource** aResult) override;

 private:
  ~DownloaderDouble() = default;
  nsCOMPtr<ovIExternalSource> mSource;
};

// Records the namespaces registered with it and their listeners.
class DispatcherDouble final : public ovINamespacePacketDispatcher {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD Init(ovINetworkContext*, ovISessionService*) override { return NS_OK; }
  NS_IMETHOD Shutdown() override { return NS_OK; }
  // Only the name and the packet listener are kept; the service and the session listener are
  // dropped.
  NS_IMETHOD RegisterNamespace(const nsACString& aNamespace, ovINetworkService* aService,
                               ovIPacketReceiveListener* aListener, ovISessionListener* aSessionListener) override;
  // Fails with NS_ERROR_FAILURE when the name is not registered, so a second removal after a
  // single registration is noticed.
  NS_IMETHOD UnregisterNamespace(const nsACString& aNamespace) override;
  NS_IMETHOD GetService(const nsACString&, ovINetworkService**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD StartService(const char*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD StartServiceAndQuery(const char*, const nsIID&, void**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD StopService(const char*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  // The listener of a registered namespace; null when none.
  nsCOMPtr<ovIPacketReceiveListener> ListenerOf(const std::string& aNamespace);
  // Names in order of registration, repeated if registered more than once.
  std::vector<std::string> Namespaces();

 private:
  ~DispatcherDouble() = default;
  std::mutex mLock;
  // A vector rather than a map, which keeps order and duplicates visible. Each entry holds a
  // reference to its listener until it is unregistered or the dispatcher goes.
  std::vector<std::pair<std::string, nsCOMPtr<ovIPacketReceiveListener>>> mRegistered;
};

// Answers NS_OK to each completion, failed ones too; the outcome is in the recorded status.
class Listener final : public ovIAsyncCallListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIASYNCCALLLISTENER
  struct Call {
    // Holds the subject alive past the callback, so a test can still inspect it afterwards; null
    // if the call completed without one.
    nsCOMPtr<nsISupports> mSubject;
    std::string mLabel;
    nsresult mStatus;
    // A plain pointer that owns nothing: compare it with another thread's pointer, but don't
    // dereference it, as the thread may have ended.
    PRThread* mThread;
  };
  std::vector<Call> Calls();

 private:
  ~Listener() = default;
  std::mutex mLock;
  std::vector<Call> mCalls;
};

}  // namespace s3test

#endif  // OV_TESTS_EXTERNALSTORAGE_S3_SRC_S3CLIENTDOUBLES_H_
