// Upload tracking: the upload manager,
// `@ovelandi/protocol/resource-upload-manager;1` (a service), hands out an
// upload monitor per transfer to one peer; behind the monitors it keeps
// one resource uploader per resource (held weakly, by resource id) and per
// uploader one uploader peer per receiving peer (held weakly, by common
// name). A serving protocol holds its monitor; the monitor holds its peer,
// the peer its uploader, so everything goes when the monitors go.
//
// Threads: any. Monitors are fed from the serving protocols' threads and
// every notification arrives on the thread that fed the monitor. No lock
// is held while a listener is called; listeners may call back in.
#ifndef OV_INCLUDE_OVIRESOURCEUPLOADMANAGER_H_
#define OV_INCLUDE_OVIRESOURCEUPLOADMANAGER_H_

#include "nsISupports.h"
#include "nsString.h"

class nsISimpleEnumerator;
class ovIResource;
class ovIResourceUploader;
class ovIResourceUploaderPeer;
class ovIUploadMonitor;

#define OV_RESOURCEUPLOADMANAGER_CONTRACTID "@ovelandi/protocol/resource-upload-manager;1"
#define OV_RESOURCEUPLOADMANAGER_CID \
  { 0x5e6c9c91, 0x5008, 0x4109, { 0xa9, 0xcb, 0x67, 0x36, 0x6b, 0xed, 0x2d, 0x2b } }

#define OV_IRESOURCEUPLOADMANAGER_IID \
  { 0x287324bb, 0xc787, 0x44ac, { 0xad, 0x78, 0x01, 0xf3, 0xe3, 0x6a, 0xdf, 0xb0 } }
#define OV_IUPLOADMONITORFACTORY_IID \
  { 0x50208630, 0xc5ee, 0x4d77, { 0xbe, 0xb7, 0x77, 0xd7, 0xda, 0x55, 0x23, 0x14 } }
#define OV_IRESOURCEUPLOADER_IID \
  { 0xb4d7708b, 0x01e4, 0x4efa, { 0x82, 0xbc, 0x6e, 0x2e, 0xf3, 0x1b, 0xe8, 0x13 } }
#define OV_IUPLOADERPEERLISTENER_IID \
  { 0xf5ac5590, 0x7bf3, 0x4b4b, { 0xb3, 0xe1, 0xee, 0xd7, 0x85, 0x0c, 0xe5, 0x46 } }
#define OV_IRESOURCEUPLOADERPEER_IID \
  { 0x36de6b6b, 0x9331, 0x496f, { 0xa8, 0x3e, 0x2a, 0xab, 0xa2, 0xd3, 0x64, 0x79 } }
#define OV_IUPLOADMONITOR_IID \
  { 0xe6c14534, 0x1caf, 0x4872, { 0xad, 0xd9, 0xd7, 0xdc, 0x95, 0x3f, 0x11, 0xfb } }
// Not reachable by an interface query of the manager; an identity for the
// listeners' own maps only.
#define OV_IRESOURCEUPLOADLISTENER_IID \
  { 0x7a3c51e2, 0x4d8b, 0x4f60, { 0x9c, 0x17, 0x2e, 0x85, 0xb0, 0x4a, 0x6d, 0x93 } }

// What a serving protocol holds for one transfer to one peer. OnProgress
// gives the position reached in the data (only a higher one counts);
// OnStop ends the transfer. Releasing an active monitor stops it.
class ovIUploadMonitor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUPLOADMONITOR_IID)
  NS_IMETHOD OnProgress(PRUint64 aPosition) = 0;
  NS_IMETHOD OnStop() = 0;
};

class ovIUploaderPeerListener : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUPLOADERPEERLISTENER_IID)
  NS_IMETHOD OnPeerStarted(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer) = 0;
  NS_IMETHOD OnPeerProgress(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer, PRUint64 aProgress,
                            PRUint64 aSpeed, PRInt32 aPercent, PRInt32 aTimeLeft) = 0;
  NS_IMETHOD OnPeerStopped(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer) = 0;
};

// The transfer views' interface; the manager repeats every call to its own
// listeners in registration order, on the calling thread.
class ovIResourceUploadListener : public ovIUploaderPeerListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEUPLOADLISTENER_IID)
  NS_IMETHOD OnUploadStarted(ovIResourceUploader* aUploader) = 0;
  // The average percent of the live peers, the longest time left (ms).
  NS_IMETHOD OnUploadProgress(ovIResourceUploader* aUploader, PRInt32 aPercent, PRInt32 aTimeLeft,
                              PRInt32 aPeers) = 0;
  NS_IMETHOD OnUploadStopped(ovIResourceUploader* aUploader) = 0;
};

class ovIResourceUploadManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEUPLOADMANAGER_IID)
  NS_IMETHOD GetUploaders(nsISimpleEnumerator** aResult) = 0;
  // NS_ERROR_NOT_AVAILABLE when none is alive (a dead entry is forgotten).
  NS_IMETHOD GetUploader(ovIResource* aResource, ovIResourceUploader** aResult) = 0;
  NS_IMETHOD AddUploadListener(ovIResourceUploadListener* aListener) = 0;
  // NS_ERROR_ILLEGAL_VALUE when it was not added.
  NS_IMETHOD RemoveUploadListener(ovIResourceUploadListener* aListener) = 0;
  NS_IMETHOD HasActiveUploads(PRBool* aResult) = 0;
  // The number of resources being uploaded now.
  NS_IMETHOD GetActiveUploadCount(PRUint32* aResult) = 0;
};

class ovIUploadMonitorFactory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IUPLOADMONITORFACTORY_IID)
  NS_IMETHOD CreateMonitor(ovIResource* aResource, const nsACString& aPeer, ovIUploadMonitor** aResult) = 0;
};

class ovIResourceUploader : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEUPLOADER_IID)
  NS_IMETHOD GetResource(ovIResource** aResult) = 0;
  NS_IMETHOD GetSize(PRUint64* aResult) = 0;
  // The live peers, only while the resource is being uploaded.
  NS_IMETHOD GetPeers(nsISimpleEnumerator** aResult) = 0;
  NS_IMETHOD IsUploading(PRBool* aResult) = 0;
  // By the peer resource's "CommonName"; NS_ERROR_NOT_AVAILABLE when none.
  NS_IMETHOD GetPeer(ovIResource* aPeer, ovIResourceUploaderPeer** aResult) = 0;
  NS_IMETHOD AddListener(ovIResourceUploadListener* aListener) = 0;
  NS_IMETHOD RemoveListener(ovIResourceUploadListener* aListener) = 0;
};

class ovIResourceUploaderPeer : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR(OV_IRESOURCEUPLOADERPEER_IID)
  // The Peer resource, found on first demand; NS_ERROR_NOT_AVAILABLE when
  // the peer is unknown.
  NS_IMETHOD GetPeer(ovIResource** aResult) = 0;
  NS_IMETHOD GetCommonName(nsACString& aResult) = 0;
  NS_IMETHOD GetProgress(PRUint64* aResult) = 0;
  NS_IMETHOD GetSpeed(PRUint64* aResult) = 0;
  NS_IMETHOD GetPercent(PRInt32* aResult) = 0;
  NS_IMETHOD GetTimeLeft(PRInt32* aResult) = 0;
  NS_IMETHOD AddListener(ovIUploaderPeerListener* aListener) = 0;
  NS_IMETHOD RemoveListener(ovIUploaderPeerListener* aListener) = 0;
};

#define OV_DECL_OVIUPLOADMONITOR                         \
  NS_IMETHOD OnProgress(PRUint64 aPosition) override; \
  NS_IMETHOD OnStop() override;

#define OV_DECL_OVIUPLOADERPEERLISTENER                                                                      \
  NS_IMETHOD OnPeerStarted(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer) override;         \
  NS_IMETHOD OnPeerProgress(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer, PRUint64 aProgress, \
                            PRUint64 aSpeed, PRInt32 aPercent, PRInt32 aTimeLeft) override;                  \
  NS_IMETHOD OnPeerStopped(ovIResourceUploader* aUploader, ovIResourceUploaderPeer* aPeer) override;

#define OV_DECL_OVIRESOURCEUPLOADLISTENER                                                               \
  OV_DECL_OVIUPLOADERPEERLISTENER                                                                       \
  NS_IMETHOD OnUploadStarted(ovIResourceUploader* aUploader) override;                                  \
  NS_IMETHOD OnUploadProgress(ovIResourceUploader* aUploader, PRInt32 aPercent, PRInt32 aTimeLeft,      \
                              PRInt32 aPeers) override;                                                 \
  NS_IMETHOD OnUploadStopped(ovIResourceUploader* aUploader) override;

#define OV_DECL_OVIRESOURCEUPLOADMANAGER                                                    \
  NS_IMETHOD GetUploaders(nsISimpleEnumerator** aResult) override;                          \
  NS_IMETHOD GetUploader(ovIResource* aResource, ovIResourceUploader** aResult) override;   \
  NS_IMETHOD AddUploadListener(ovIResourceUploadListener* aListener) override;              \
  NS_IMETHOD RemoveUploadListener(ovIResourceUploadListener* aListener) override;           \
  NS_IMETHOD HasActiveUploads(PRBool* aResult) override;                                    \
  NS_IMETHOD GetActiveUploadCount(PRUint32* aResult) override;

#define OV_DECL_OVIUPLOADMONITORFACTORY \
  NS_IMETHOD CreateMonitor(ovIResource* aResource, const nsACString& aPeer, ovIUploadMonitor** aResult) override;

#define OV_DECL_OVIRESOURCEUPLOADER                                                        \
  NS_IMETHOD GetResource(ovIResource** aResult) override;                                  \
  NS_IMETHOD GetSize(PRUint64* aResult) override;                                          \
  NS_IMETHOD GetPeers(nsISimpleEnumerator** aResult) override;                             \
  NS_IMETHOD IsUploading(PRBool* aResult) override;                                        \
  NS_IMETHOD GetPeer(ovIResource* aPeer, ovIResourceUploaderPeer** aResult) override;      \
  NS_IMETHOD AddListener(ovIResourceUploadListener* aListener) override;                   \
  NS_IMETHOD RemoveListener(ovIResourceUploadListener* aListener) override;

#define OV_DECL_OVIRESOURCEUPLOADERPEER                                  \
  NS_IMETHOD GetPeer(ovIResource** aResult) override;                    \
  NS_IMETHOD GetCommonName(nsACString& aResult) override;                \
  NS_IMETHOD GetProgress(PRUint64* aResult) override;                    \
  NS_IMETHOD GetSpeed(PRUint64* aResult) override;                       \
  NS_IMETHOD GetPercent(PRInt32* aResult) override;                      \
  NS_IMETHOD GetTimeLeft(PRInt32* aResult) override;                     \
  NS_IMETHOD AddListener(ovIUploaderPeerListener* aListener) override;   \
  NS_IMETHOD RemoveListener(ovIUploaderPeerListener* aListener) override;

#endif  // OV_INCLUDE_OVIRESOURCEUPLOADMANAGER_H_
