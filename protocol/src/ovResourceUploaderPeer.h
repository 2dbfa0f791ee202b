// One receiving peer of one resource being uploaded: gathers the upload
// monitors of that peer, keeps the highest position any of them reported,
// measures the speed and works out percent and time left, and tells its
// listeners (its uploader first) when it starts, progresses and stops.
//
// mLock guards every field, and the monitors' active flags; listeners are
// called outside it from a copy of the list. Any thread.
#ifndef OV_PROTOCOL_SRC_OVRESOURCEUPLOADERPEER_H_
#define OV_PROTOCOL_SRC_OVRESOURCEUPLOADERPEER_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "ovIResource.h"
#include "ovIResourceUploadManager.h"
#include "ovISpeedMeter.h"

class ovResourceUploader;
class ovResourceUploaderPeer;

// One transfer to the peer; holds the peer.
class ovUploadMonitor final : public ovIUploadMonitor {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIUPLOADMONITOR
  explicit ovUploadMonitor(ovResourceUploaderPeer* aPeer);

 private:
  ~ovUploadMonitor();
  friend class ovResourceUploaderPeer;
  nsRefPtr<ovResourceUploaderPeer> mPeer;
  bool mActive = false;  // under the peer's lock
};

class ovResourceUploaderPeer final : public ovIResourceUploaderPeer, public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  OV_DECL_OVIRESOURCEUPLOADERPEER

  ovResourceUploaderPeer(const nsACString& aCommonName, PRUint64 aSize);
  nsresult Init(ovResourceUploader* aUploader);
  nsresult CreateMonitor(ovIUploadMonitor** aResult);

  // The monitors' reports.
  void MonitorProgress(ovUploadMonitor* aMonitor, PRUint64 aPosition);
  void MonitorStop(ovUploadMonitor* aMonitor);

  // Percent of aSize reached and milliseconds left at aSpeed, both clamped:
  // a position past the end counts as the end, the time saturates.
  static PRInt32 PercentOf(PRUint64 aProgress, PRUint64 aSize);
  static PRInt32 TimeLeftOf(PRUint64 aProgress, PRUint64 aSize, PRUint64 aSpeed);

 private:
  ~ovResourceUploaderPeer() override = default;
  void Update(bool aStarted, bool aStopped);

  const nsCString mCommonName;
  const PRUint64 mSize;
  ovMutex mLock;
  nsRefPtr<ovResourceUploader> mUploader OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mPeer OV_GUARDED_BY(mLock);
  std::vector<nsCOMPtr<ovIUploaderPeerListener>> mListeners OV_GUARDED_BY(mLock);
  PRInt32 mActiveMonitors OV_GUARDED_BY(mLock) = 0;
  PRUint64 mProgress OV_GUARDED_BY(mLock) = 0;
  PRUint64 mSpeed OV_GUARDED_BY(mLock) = 0;
  PRInt32 mPercent OV_GUARDED_BY(mLock) = 0;
  PRInt32 mTimeLeft OV_GUARDED_BY(mLock) = 0;
  bool mMeterStarted OV_GUARDED_BY(mLock) = false;
  nsCOMPtr<ovISpeedMeter> mSpeedMeter OV_GUARDED_BY(mLock);
};

#endif  // OV_PROTOCOL_SRC_OVRESOURCEUPLOADERPEER_H_
