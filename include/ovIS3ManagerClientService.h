// The client of the operator's external-storage manager: asks it for the
// token of every transfer (the address and headers of one HTTP request to
// the object store), makes a file's external source before its first
// upload, tells the manager of finished transfers and hands the source to
// the share's e-mail recipients. A network service of the namespace
// "urn:Ovelandi:ExternalStorage.S3.Peer.Service".
//
// Threads: token requests and observer calls come from the main thread;
// packets are handled on "ovelandi.background". A request's result comes
// once through aListener's OnCallComplete(token or null, null, label,
// status), with status NS_OK, OV_SUCCESS_EXTSTORAGE_NOT_GRANTED,
// OV_SUCCESS_EXTSTORAGE_ALREADY_UPLOADED or a failure; callers pass a
// proxy to their own thread. The token is an ovS3Token (nsISupports).
#ifndef OV_INCLUDE_OVIS3MANAGERCLIENTSERVICE_H_
#define OV_INCLUDE_OVIS3MANAGERCLIENTSERVICE_H_

#include "nsISupports.h"

class ovIAsyncCallListener;
class ovIExternalSource;
class ovIResource;

#define OV_S3MANAGERCLIENTSERVICE_CONTRACTID "@ovelandi/externalstorage/s3-manager-client-service;1"
#define OV_S3_PEER_NAMESPACE "urn:Ovelandi:ExternalStorage.S3.Peer.Service"
#define OV_S3_SERVER_NAMESPACE "urn:Ovelandi:ExternalStorage.S3.Server.Service"
#define OV_S3_GET_DOWNLOAD_TOKEN_CALL "ovIS3ManagerClientService.getDownloadToken"
#define OV_S3_GET_UPLOAD_TOKEN_CALL "ovIS3ManagerClientService.getUploadToken"

#define OV_IS3MANAGERCLIENTSERVICE_IID \
  { 0xf0461e91, 0xcab2, 0x4aae, { 0x9f, 0x20, 0x9d, 0x40, 0xea, 0x86, 0xcf, 0x84 } }

class ovIS3ManagerClientService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IS3MANAGERCLIENTSERVICE_IID)

  NS_IMETHOD getDownloadToken(ovIExternalSource* aSource, ovIAsyncCallListener* aListener) = 0;
  // Makes the file's "s3" source first when it has none (or none made for
  // its present content).
  NS_IMETHOD getUploadToken(ovIResource* aFile, ovIResource* aMessage, ovIAsyncCallListener* aListener) = 0;
};

#endif  // OV_INCLUDE_OVIS3MANAGERCLIENTSERVICE_H_
