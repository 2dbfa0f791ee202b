// The S3 downloader, `@ovelandi/externalstorage/downloader?type=s3;1`: a
// fallback protocol instance of the download layer that fetches a File's
// encrypted copy from the object store. It asks the S3 manager client for
// a download token, sends one GET (no Range: the object from its first
// byte) to "http://" + the token's service URL + location with the token's
// headers, and decrypts the answer with the external source's key into the
// File's data cache through an ovS3ObjectWriter, which checks every piece
// against the File's piece table before it marks it present.
//
// The object must be exactly ⌈length / 16⌉ × 16 bytes of cipher text for
// the map's length: an answer that announces or brings another length, or
// a piece whose digest differs, ends the download with
// OV_ERROR_EXTSTORAGE_CORRUPT. Whatever way it ends, the ranges it claimed
// and did not mark present go back to missing, and the manager client
// hears OnDownloadFinished (only a success makes it notify the manager).
// Redirects are refused, never followed.
//
// Protocol states: FINDINGSOURCES while the token is asked for,
// CONNECTING while the GET opens, DOWNLOADING once the answer came, then
// IDLE (or NOSOURCES when the transfer was not granted) with the result.
// A finished downloader is not reused.
//
// Threads: protocol calls, the token completion (through an asynchronous
// proxy on the UI thread's queue) and the channel's calls come on the UI
// thread. mLock guards state, counters, flags and the observer, which the
// resource downloader may read from elsewhere; nothing is called under it.
#ifndef OV_EXTERNALSTORAGE_S3_SRC_OVS3DOWNLOADER_H_
#define OV_EXTERNALSTORAGE_S3_SRC_OVS3DOWNLOADER_H_

#include <vector>

#include "core/src/ovLocks.h"
#include "externalstorage/s3/src/ovS3ObjectWriter.h"
#include "externalstorage/s3/src/ovS3PieceTable.h"
#include "externalstorage/s3/src/ovS3Token.h"
#include "nsCOMPtr.h"
#include "nsIHttpChannel.h"
#include "nsIHttpEventSink.h"
#include "nsIInterfaceRequestor.h"
#include "nsIStreamListener.h"
#include "nsString.h"
#include "ovIAsyncCallListener.h"
#include "ovIDataProtocolRegistrar.h"
#include "ovIExternalSource.h"
#include "ovIExternalStorage.h"
#include "ovIFileCache.h"
#include "ovIS3ManagerClientService.h"

class ovS3Token;

class ovS3Downloader final : public ovIExternalStorageDownloader,
                             public ovIDataTransferProtocol,
                             public ovIAsyncCallListener,
                             public nsIStreamListener,
                             public nsIHttpEventSink,
                             public nsIInterfaceRequestor {
 public:
  NS_DECL_ISUPPORTS
  NS_DECL_NSIREQUEST
  OV_DECL_OVIDATATRANSFERPROTOCOL
  OV_DECL_OVIASYNCCALLLISTENER
  NS_DECL_NSIREQUESTOBSERVER
  NS_DECL_NSISTREAMLISTENER
  NS_DECL_NSIHTTPEVENTSINK
  NS_DECL_NSIINTERFACEREQUESTOR
  NS_IMETHOD Init(ovIExternalSource* aSource) override;
  NS_IMETHOD GetSource(ovIExternalSource** aResult) override;

  ovS3Downloader() = default;

  // What Init(resource) binds: the File's cache and piece table. Also for
  // callers that drive the answer themselves (with AdoptChannel).
  nsresult Bind(ovIResource* aResource, ovIFileCache* aCache, const ovS3PieceTable& aPieces);
  // Takes aChannel as the opened GET (the state becomes CONNECTING); the
  // channel's answer then comes through this object's listener calls.
  nsresult AdoptChannel(nsIHttpChannel* aChannel);

  // The cipher length of aPlainLength bytes.
  static PRUint64 CipherLength(PRUint64 aPlainLength) { return ovS3Token::CipherLength(aPlainLength); }
  // aUrl without its query or fragment, as it may be logged.
  static nsCString LoggableUrl(const nsACString& aUrl);

 private:
  ~ovS3Downloader() override = default;

  // Stores aState and tells the observer; false when it was the state.
  bool SetState(nsresult aState, nsresult aError);
  nsresult OpenGetChannel(ovS3Token* aToken);
  // Reads the answer's head and claims the missing ranges.
  nsresult StartResponse(nsIRequest* aRequest);
  nsresult TakeData(nsIInputStream* aStream, PRUint32 aCount);
  nsresult Discard(nsIInputStream* aStream, PRUint32 aCount);
  nsresult EndResponse(nsIRequest* aRequest, nsresult aStatus);
  nsresult ReleaseClaims();
  // Whether every byte of the object came, decrypted and checked.
  bool TakenWhole();
  void Finish(nsresult aResult);
  // NS_OK for a 2xx answer, OV_ERROR_HTTP_STATUS for another,
  // NS_BINDING_FAILED when there is none.
  nsresult AnswerVerdict(nsIRequest* aRequest, PRUint32* aHttpStatus);

  ovMutex mLock;
  nsCOMPtr<ovIExternalSource> mSource OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIS3ManagerClientService> mManager OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mResource OV_GUARDED_BY(mLock);
  nsCString mResourceId OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIFileCache> mCache OV_GUARDED_BY(mLock);
  ovS3PieceTable mPieces OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIHttpChannel> mHttpChannel OV_GUARDED_BY(mLock);
  nsCOMPtr<nsIOutputStream> mDecryptor OV_GUARDED_BY(mLock);
  nsRefPtr<ovS3ObjectWriter> mWriter OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIDataTransferProtocolObserver> mObserver OV_GUARDED_BY(mLock);
  nsCOMPtr<nsISupports> mObserverContext OV_GUARDED_BY(mLock);
  nsresult mState OV_GUARDED_BY(mLock) = NS_OK;
  PRUint64 mLength OV_GUARDED_BY(mLock) = 0;
  PRUint64 mReceived OV_GUARDED_BY(mLock) = 0;
  PRUint64 mDownloaded OV_GUARDED_BY(mLock) = 0;
  std::vector<ovS3ObjectWriter::Range> mClaims OV_GUARDED_BY(mLock);
  bool mClaimed OV_GUARDED_BY(mLock) = false;
  bool mCancelled OV_GUARDED_BY(mLock) = false;
  bool mTokenPending OV_GUARDED_BY(mLock) = false;
  bool mFinished OV_GUARDED_BY(mLock) = false;
  nsresult mFinalResult OV_GUARDED_BY(mLock) = NS_OK;
};

#endif  // OV_EXTERNALSTORAGE_S3_SRC_OVS3DOWNLOADER_H_
