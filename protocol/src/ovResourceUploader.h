// The upload of one resource: its receiving peers (held weakly by common
// name), how many of them receive now, and the listeners it tells (the
// upload manager above all). It is the listener of each of its peers.
//
// mLock guards every field; listeners are called outside it from a copy of
// the list. Any thread.
#ifndef OV_PROTOCOL_SRC_OVRESOURCEUPLOADER_H_
#define OV_PROTOCOL_SRC_OVRESOURCEUPLOADER_H_

#include <map>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsIWeakReference.h"
#include "ovIResource.h"
#include "ovIResourceUploadManager.h"

class ovResourceUploader final : public ovIResourceUploader,
                                 public ovIUploaderPeerListener,
                                 public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVIRESOURCEUPLOADER
  OV_DECL_OVIUPLOADERPEERLISTENER

  ovResourceUploader() = default;
  nsresult Init(ovIResource* aResource);
  nsresult CreatePeerMonitor(const nsACString& aCommonName, ovIUploadMonitor** aResult);

 private:
  ~ovResourceUploader() override = default;
  std::vector<nsCOMPtr<ovIResourceUploadListener>> Listeners();

  ovMutex mLock;
  nsCOMPtr<ovIResource> mResource OV_GUARDED_BY(mLock);
  PRUint64 mSize OV_GUARDED_BY(mLock) = 0;
  std::map<std::string, nsCOMPtr<nsIWeakReference>> mPeers OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIResourceUploadListener>> mListeners OV_GUARDED_BY(mLock);
  PRInt32 mActivePeers OV_GUARDED_BY(mLock) = 0;
};

#endif  // OV_PROTOCOL_SRC_OVRESOURCEUPLOADER_H_
