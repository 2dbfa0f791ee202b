// The requester's side of the data request,
// `@ovelandi/data-transfer-protocol;1?name=Http`: downloads one File's data
// from the peers its source provider names, one chunk of at most 524288
// bytes at a time, into the File's data cache, and reports protocol states
// to its observer.
//
// A chunk is chosen and hooked in the validity map, and every later change
// of its bytes made, while the map's lock wrapper is held, so that other
// instances of the same data never reserve the same bytes. An answer is
// taken only when its range lies inside the chunk and matches its length;
// its body is hashed as it arrives and, when "Content-MD5" differs, thrown
// away and the chunk freed. A chunk that an answering source failed costs
// it a vote and is asked of it again at once, until its votes disable it.
// A chunk whose source sends nothing for kStallMs is cancelled and freed,
// so that a source that stays silent holds no bytes that another protocol
// instance could fetch.
//
// Threads: the channel and its listener calls, and the source answers,
// belong to the network context's socket thread; the downloader may call
// from any thread (channel work is then posted to the socket thread).
// mLock guards every member; the observer, the provider, the channel and
// the map are called outside it.
#ifndef OV_PROTOCOL_SRC_OVHTTPDATATRANSFERPROTOCOL_H_
#define OV_PROTOCOL_SRC_OVHTTPDATATRANSFERPROTOCOL_H_

#include <functional>
#include <string>

#include "core/src/ovLocks.h"
#include "core/static/ovWeakReferenceSupport.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"
#include "nsIOutputStream.h"
#include "nsIStreamListener.h"
#include "nsString.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIDataValidity.h"
#include "ovIFileCache.h"
#include "ovIHashUtil.h"
#include "ovIHttpClientChannel.h"
#include "ovINetworkContext.h"
#include "ovIResource.h"
#include "ovISourceProvider.h"
#include "ovITimerHandle.h"

class ovHttpDataTransferProtocol final : public ovIDataTransferProtocol,
                                         public nsIStreamListener,
                                         public ovISourceProviderCallback,
                                         public ovWeakReferenceSupport {
 public:
  OV_DECL_WEAKREFERENCE_SUPPORT
  NS_DECL_NSIREQUEST
  OV_DECL_OVIDATATRANSFERPROTOCOL
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  OV_DECL_OVISOURCEPROVIDERCALLBACK

  static constexpr PRUint64 kChunkSize = 524288;
  static constexpr PRUint32 kStallMs = 20000;
  static constexpr const char* kStallTimerName = "http-download-stall";

  // The stall timer's check, on the socket thread: a chunk that received
  // nothing since the last check is cancelled; else checked again later.
  void OnStallCheck();

  ovHttpDataTransferProtocol() = default;

  // The response's window over the file, from its "Content-range" (or, when
  // absent, a whole file of aFileLength), checked against the chunk asked
  // for: false when the answer does not fit it.
  static bool AcceptResponse(const nsACString* aContentRange, const nsACString* aContentLength,
                             PRUint64 aChunkFirst, PRUint64 aChunkLast, PRUint64 aFileLength, PRUint64* aStart,
                             PRUint64* aEnd);
  // The verdict on an answer's head: NS_BINDING_FAILED when no answer
  // came (status 0), OV_ERROR_HTTP_STATUS for one not 2xx,
  // NS_ERROR_UNEXPECTED when its range does not fit the chunk (a 200
  // without "Content-range" must be the whole file), else NS_OK with the
  // window the body covers.
  static nsresult ReadAnswer(PRUint32 aHttpStatus, const nsACString* aContentRange,
                             const nsACString* aContentLength, PRUint64 aChunkFirst, PRUint64 aChunkLast,
                             PRUint64 aFileLength, PRUint64* aStart, PRUint64* aEnd);
  // Whether the answer's "Content-MD5" names the digest of its body.
  static bool DigestMatches(const nsACString& aContentMD5, const PRUint8* aDigest, PRUint32 aLength);

 private:
  ~ovHttpDataTransferProtocol() override = default;

  void NotifyState(nsresult aState, nsresult aStatus, bool aFinal);
  nsresult QuerySource();
  void CheckPeerVersion(const nsACString& aPeer);
  // Casts one vote against the source; true when its votes now disable it.
  bool VoteAgainst(const nsACString& aPeer);
  nsresult StartChunk(const nsACString& aPeer, bool aFreshChannel);
  nsresult BuildRequestPath(nsACString& aPath);
  nsresult ChooseChunk(ovIHttpClientChannel* aChannel);
  // Writes what the body brought into the cache; with aSucceeded first
  // checks "Content-MD5" and, when it differs, writes nothing and answers
  // NS_ERROR_FILE_CORRUPTED.
  nsresult FlushBuffer(ovIFileCache* aCache, bool aSucceeded);
  void DropBuffer();
  nsresult ReleaseChunk(ovIDataValidity* aMap);
  nsresult ReleaseChunkLocked(ovIFileCache* aCache);
  void OnSocketThread(std::function<void()> aWork);
  void ArmStallCheck();
  void DisarmStallCheck();

  ovMutex mLock;
  nsresult mState OV_GUARDED_BY(mLock) = NS_OK;
  nsCOMPtr<ovIDataTransferProtocolObserver> mObserver OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mObserverContext OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mResource OV_GUARDED_BY(mLock);
  nsCString mId OV_GUARDED_BY(mLock);
  nsCString mName OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIFileCache> mCache OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIOutputStream> mOutput OV_GUARDED_BY(mLock);
  nsCOMPtr<ovISourceProvider> mSourceProvider OV_GUARDED_BY(mLock);
  nsCOMPtr<ovINetworkContext> mNetworkContext OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIEventQueue> mQueue OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIHttpClientChannel> mChannel OV_GUARDED_BY(mLock);
  nsCString mPeer OV_GUARDED_BY(mLock);
  bool mNewChannel OV_GUARDED_BY(mLock) = true;
  // The request went out on a kept connection of an earlier chunk.
  bool mReusedConnection OV_GUARDED_BY(mLock) = false;
  bool mStarted OV_GUARDED_BY(mLock) = false;
  nsCString mRequestPath OV_GUARDED_BY(mLock);
  PRUint64 mChunkFirst OV_GUARDED_BY(mLock) = 0;
  PRUint64 mChunkLast OV_GUARDED_BY(mLock) = 0;
  bool mHasChunk OV_GUARDED_BY(mLock) = false;
  PRUint64 mResponseStart OV_GUARDED_BY(mLock) = 0;
  PRUint64 mResponseEnd OV_GUARDED_BY(mLock) = 0;
  PRUint64 mBodyOffset OV_GUARDED_BY(mLock) = 0;
  // The written part of the chunk: [mCommitStart, + mCommitted).
  PRUint64 mCommitStart OV_GUARDED_BY(mLock) = 0;
  PRUint64 mCommitted OV_GUARDED_BY(mLock) = 0;
  PRUint64 mDownloaded OV_GUARDED_BY(mLock) = 0;
  // mDownloaded when the stall timer was armed.
  PRUint64 mStallMark OV_GUARDED_BY(mLock) = 0;
  nsCOMPtr<ovITimerHandle> mStallTimer OV_GUARDED_BY(mLock);
  // The body's bytes inside the chunk, from mBufferStart on.
  bool mHasBuffer OV_GUARDED_BY(mLock) = false;
  std::string mBuffer OV_GUARDED_BY(mLock);
  PRUint64 mBufferStart OV_GUARDED_BY(mLock) = 0;
  nsCOMPtr<ovIHashUtil> mHashUtil OV_GUARDED_BY(mLock);
  PRUint32 mDigestLength OV_GUARDED_BY(mLock) = 0;
  nsCString mContentMD5 OV_GUARDED_BY(mLock);
  bool mHaveContentMD5 OV_GUARDED_BY(mLock) = false;
};

#endif  // OV_PROTOCOL_SRC_OVHTTPDATATRANSFERPROTOCOL_H_
