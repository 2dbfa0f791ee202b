// The client of the operator's external-storage manager (see
// ovIS3ManagerClientService.h). Requests and notifications go to the hubs'
// offline-storage identity (OV_OFFLINE_HUB_IDENTITY, the one setting the
// multicast sender uses as its default relay) over a session with
// reliability 3; only responses from it are taken. Responses arrive in the
// manager's namespace, ExternalSource packets from sharers in the
// client's own: both are registered with the dispatcher and handled on
// "ovelandi.background".
//
// A request waits in the pending table (ovS3PendingRequests) under its key
// until its response, its failed send (the key is freed at once), or 120 s
// without answer (NS_ERROR_NET_TIMEOUT); a timer on the background queue
// and every new request look for the expired ones. Listeners are always
// called outside every lock.
//
// Threads: token requests and observer calls on the main thread; packets
// on the background queue; send results on the socket thread. mLock
// guards the context and the timer handle.
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3MANAGERCLIENTSERVICE_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3MANAGERCLIENTSERVICE_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "externalstorage/s3/src/ovS3PendingRequests.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIExternalSource.h"
#include "ovIExternalStorage.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIPacketReceiveListener.h"
#include "ovIPacketSender.h"
#include "ovIS3ManagerClientService.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovINetworkContext;
class ovIPeerIdentification;
class ovIXmlPacket;

class ovS3ManagerClientService final : public ovIS3ManagerClientService,
                                       public ovINetworkService,
                                       public ovIPacketReceiveListener,
                                       public ovIPacketStatusListener,
                                       public ovIExternalStorageObserver,
                                       public ovITimerCallback {
 public:
  NS_DECL_ISUPPORTS
  NS_IMETHOD getDownloadToken(ovIExternalSource* aSource, ovIAsyncCallListener* aListener) override;
  NS_IMETHOD getUploadToken(ovIResource* aFile, ovIResource* aMessage, ovIAsyncCallListener* aListener) override;
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;
  OV_DECL_OVIPACKETRECEIVELISTENER
  OV_DECL_OVIPACKETSTATUSLISTENER
  NS_IMETHOD OnDownloadFinished(ovIExternalStorageDownloader* aDownloader, nsresult aResult) override;
  NS_IMETHOD OnUploadFinished(ovIExternalStorageUploader* aUploader, nsresult aResult) override;
  NS_IMETHOD OnTimer(const char* aName, nsISupports* aSubject) override;

  // A null clock is the steady clock; tests pass their own.
  explicit ovS3ManagerClientService(ovS3PendingRequests::Clock aClock = nullptr);

  // The CommonName of every e-mail-only peer in aResource's metadata
  // "Share", in its order, each once.
  nsresult GetRecipients(ovIResource* aResource, std::vector<nsCString>& aResult);
  // The file's new "s3" source: a fresh object id, key and IV, stored
  // under its metadata with the file's present "Hash".
  nsresult CreateExternalSource(ovIResource* aFile, ovIExternalSource** aResult);
  // Ends every request older than the time-out with NS_ERROR_NET_TIMEOUT.
  void ExpireRequests();
  size_t PendingCount() { return mPending.Count(); }

 private:
  ~ovS3ManagerClientService() override = default;

  nsCOMPtr<ovINetworkContext> Context();
  // The file's "s3" source made for its present "Hash"; null when none.
  nsresult FindCurrentSource(ovIResource* aFile, ovIExternalSource** aResult);
  // Registers the request, then sends; a failed send frees the key again.
  nsresult SendRequest(const nsACString& aKey, ovIAsyncCallListener* aListener, ovIExternalSource* aSource,
                       ovIXmlPacket* aPacket);
  nsresult SendToManager(ovIXmlPacket* aPacket, ovIPacketStatusListener* aListener);
  nsresult SendNotification(const char* aName, ovIExternalSource* aSource);
  nsresult NotifyListener(const nsACString& aKey, nsISupports* aToken, bool aUpload, nsresult aStatus);
  nsresult HandleResponse(ovIXmlPacket* aPacket, bool aUpload);
  nsresult SendExternalSource(ovIExternalStorageUploader* aUploader, nsresult aResult);
  nsresult ReceiveExternalSource(ovIXmlPacket* aPacket, ovIPeerIdentification* aPeer);
  nsresult DropOtherSources(ovIResource* aFile, const nsACString& aKeptUri);
  nsresult IsSharer(ovIResource* aFile, const nsACString& aPeerId, bool* aResult);
  void ScheduleExpiry();

  ovS3PendingRequests mPending;
  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3MANAGERCLIENTSERVICE_H_
