// The operator's external-storage manager, in the hub process: the
// namespace service of "urn:Ovelandi:ExternalStorage.S3.Server.Service",
// which peers reach through the hubs' offline-storage identity (the hub's).
// It hands out tokens for the object store: the store's address
// (ServiceURL), the object's path (Location, "/<bucket>/<SourceURI>") and
// the headers the peer copies onto its request unchanged (x-amz-date and
// Authorization with a version 2 signature; Content-Type of an upload).
//
//   UploadRequest     the first requester of a SourceURI is granted its
//                     upload, again until it sends UploadNotification,
//                     then answered Uploaded; anyone else is refused
//   DownloadRequest   granted for an uploaded object, refused before
//   UploadNotification, DownloadNotification
//                     the upload's owner marks it done; a download of an
//                     uploaded object is counted per peer (s3_downloads)
// A refusal is a response with Granted false. A request it cannot take is
// not answered: its acknowledgement carries the reason - 0x866A0002 from a
// session without certificate (or a notification from another than the
// owner), NS_ERROR_INVALID_ARG for a SourceURI that is not 40 lowercase hex
// or a text holding CR, LF or NUL, OV_ERROR_PACKET_TOO_LARGE above 1 MiB,
// NS_ERROR_NOT_AVAILABLE for the upload notification of an object nobody
// was granted or the download notification of one not uploaded, OV_ERROR_UNKNOWN_PACKET for other names.
//
// The access key's secret lives in the signer and is never logged; tokens
// are logged without their headers. Grants are kept in an SQLite file (see
// ovS3GrantTable). Packets are handled on the socket thread where the
// session delivers them (each costs a few SQLite statements); Init, Start,
// Stop and Shutdown on the main thread.
#ifndef OV_OPERATOR_OVS3MANAGERSERVICE_H_
#define OV_OPERATOR_OVS3MANAGERSERVICE_H_

#include <functional>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsSecretBuffer.h"
#include "nsString.h"
#include "operator/ovS3GrantTable.h"
#include "operator/ovS3RequestSigner.h"
#include "ovINamespacePacketDispatcher.h"
#include "ovIS3ManagerClientService.h"
#include "ovIPacketReceiveListener.h"
#include "prtime.h"

class nsIFile;
class ovINetworkContext;
class ovIXmlPacket;

// The largest request taken, in its compact XML form.
#define OV_S3_MANAGER_MAX_PACKET (1u << 20)

class ovS3ManagerService final : public ovINetworkService, public ovIPacketReceiveListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIPACKETRECEIVELISTENER
  NS_IMETHOD Init(ovINetworkContext* aContext) override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD Start() override;
  NS_IMETHOD Stop() override;
  NS_IMETHOD GetNamespace(nsACString& aResult) override;
  NS_IMETHOD GetNetworkContext(ovINetworkContext** aResult) override;

  struct Settings {
    nsCString mServiceAddress;  // host:port of the object store
    nsCString mBucket;
    nsCString mAccessKeyId;
    nsSecretBuffer mSecret;
  };
  explicit ovS3ManagerService(Settings&& aSettings);

  // The settings from the preferences "ovelandi.operator.s3.address",
  // ".bucket", ".access_key_id" and ".secret_access_key", each defaulting
  // to the stand-in's object store (127.0.0.1:4568, bucket "ovelandi",
  // its default key).
  static nsresult ReadSettings(Settings& aSettings);

  // Opens the grant table; before Start.
  nsresult OpenGrants(nsIFile* aFile);

  // The clock tokens are dated by (PR_Now unless replaced); set before
  // the first packet.
  void SetClock(std::function<PRTime()> aClock) { mClock = std::move(aClock); }

 private:
  ~ovS3ManagerService() override = default;

  nsresult HandleUpload(ovIPacketSender* aSession, ovIXmlPacket* aPacket, const nsACString& aPeer);
  nsresult HandleDownload(ovIPacketSender* aSession, ovIXmlPacket* aPacket);
  nsresult HandleUploadNotification(ovIXmlPacket* aPacket, const nsACString& aPeer);
  nsresult HandleDownloadNotification(ovIXmlPacket* aPacket, const nsACString& aPeer);
  // The response with SourceURI and Granted; Uploaded for uploads; when
  // granted and not uploaded the token's URL parts and headers.
  nsresult Respond(ovIPacketSender* aSession, bool aUpload, const nsACString& aSourceUri, bool aGranted,
                   bool aUploaded);
  nsCOMPtr<ovINetworkContext> Context();

  const nsCString mServiceAddress;
  const nsCString mBucket;
  const ovS3RequestSigner mSigner;
  std::function<PRTime()> mClock;
  ovS3GrantTable mGrants;
  ovMutex mLock;
  nsCOMPtr<ovINetworkContext> mContext OV_GUARDED_BY(mLock);
};

#endif  // OV_OPERATOR_OVS3MANAGERSERVICE_H_
