// The BitTorrent protocol instance of one File resource: one particle of a
// torrent (the whole torrent, or one file of a folder torrent). It moves no
// data itself: while resumed it adds the file's byte range to the torrent
// context's region of interest, passes the context's download status on as
// its own state (never DOWNLOAD_SUSPENDED), and reports DOWNLOAD_IDLE, final,
// once every byte of its file is validated.
//
// Made unbound by the BitTorrent plug-in; the downloader calls SetObserver,
// Init once, then Resume / Suspend / Cancel from its threads. Validity
// changes come on whatever thread changes the map, status reports on the
// torrent context's thread. mLock guards every member; Init runs wholly
// under it; the observer is always called after it is released, from
// references taken under it, so it may call back. The particle holds the
// context's lock reference (which keeps the context open) from Init until
// Cancel.
#ifndef OV_BITTORRENT_SRC_OVTORRENTPARTICLECONTEXT_H_
#define OV_BITTORRENT_SRC_OVTORRENTPARTICLECONTEXT_H_

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDataValidity.h"
#include "ovIDataValidityListener.h"
#include "ovIFileCache.h"
#include "ovITorrentContext.h"

class ovTorrentParticleContext final : public ovIDataTransferProtocol,
                                       public ovIDataValidityListener,
                                       public ovIDataTransferProtocolObserver,
                                       public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  NS_DECL_NSIREQUEST
  OV_DECL_OVIDATATRANSFERPROTOCOL
  OV_DECL_OVIDATAVALIDITYLISTENER
  OV_DECL_OVIDATATRANSFERPROTOCOLOBSERVER

  // The state before Init: never reported.
  static constexpr nsresult kNoState = static_cast<nsresult>(0x80040111);

  ovTorrentParticleContext() = default;

  // The byte range this particle adds while resumed (after Init).
  PRUint64 FileOffset();
  PRUint64 FileLength();

 private:
  ~ovTorrentParticleContext() override = default;

  void ReportState(nsresult aState, nsresult aStatus, bool aFinal);
  nsresult InitLocked(ovIResource* aResource) OV_REQUIRES(mLock);

  ovMutex mLock;
  nsCOMPtr<ovIFileCache> mCache OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIDataValidity> mValidity OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITorrentContext> mTorrentContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mTorrentContextLock OV_GUARDED_BY(mLock);
  nsresult mState OV_GUARDED_BY(mLock) = kNoState;
  nsCOMPtr<ovIDataTransferProtocolObserver> mObserver OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mObserverContext OV_GUARDED_BY(mLock);
  bool mSuspended OV_GUARDED_BY(mLock) = true;
  PRUint64 mFileOffset OV_GUARDED_BY(mLock) = 0;
  PRUint64 mFileLength OV_GUARDED_BY(mLock) = 0;
  bool mRegionRegistered OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_BITTORRENT_SRC_OVTORRENTPARTICLECONTEXT_H_
