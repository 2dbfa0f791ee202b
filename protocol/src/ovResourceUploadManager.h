// The upload manager (ovIResourceUploadManager.h): one uploader per
// resource id, held weakly and made on the first monitor asked for; every
// uploader's notifications repeated to the manager's own listeners.
//
// mLock guards the table and the listener list; it is never held while an
// uploader or a listener is called.
#ifndef OV_PROTOCOL_SRC_OVRESOURCEUPLOADMANAGER_H_
#define OV_PROTOCOL_SRC_OVRESOURCEUPLOADMANAGER_H_

#include <map>
#include <string>
#include <vector>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsIWeakReference.h"
#include "ovIResourceUploadManager.h"

class ovResourceUploader;

class ovResourceUploadManager final : public ovIResourceUploadManager,
                                      public ovIUploadMonitorFactory,
                                      public ovIResourceUploadListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRESOURCEUPLOADMANAGER
  OV_DECL_OVIUPLOADMONITORFACTORY
  OV_DECL_OVIRESOURCEUPLOADLISTENER

  ovResourceUploadManager() = default;

 private:
  ~ovResourceUploadManager() = default;
  std::vector<nsCOMPtr<ovIResourceUploadListener>> Listeners();
  // The live uploaders, dead entries forgotten on the way.
  std::vector<nsCOMPtr<ovIResourceUploader>> LiveUploaders();

  ovMutex mLock;
  std::map<std::string, nsCOMPtr<nsIWeakReference>> mUploaders OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIResourceUploadListener>> mListeners OV_GUARDED_BY(mLock);
};

#endif  // OV_PROTOCOL_SRC_OVRESOURCEUPLOADMANAGER_H_
