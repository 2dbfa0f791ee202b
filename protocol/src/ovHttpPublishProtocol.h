// The holder's side of the data request for one hash: finds the published
// File of that hash, answers each "Range" with the first present run inside
// it ("Content-range", "Content-MD5"), and reports each requesting peer's
// position ("OV-data-valid") to the upload manager through one upload
// monitor per server channel. It stays in the publish service's table
// until 15 s pass without a served request.
//
// Requests arrive on the server's dispatch thread and channel closes on
// the socket thread, so mLock guards the members; it is never held while
// the channel, the monitor or the service is called.
#ifndef OV_PROTOCOL_SRC_OVHTTPPUBLISHPROTOCOL_H_
#define OV_PROTOCOL_SRC_OVHTTPPUBLISHPROTOCOL_H_

#include <map>
#include <string>

#include "core/src/ovLocks.h"
#include "nsCOMPtr.h"
#include "nsString.h"
#include "ovIDataValidity.h"
#include "ovIFileCache.h"
#include "ovIHttpServerChannel.h"
#include "ovIInputStreamSynchronizer.h"
#include "ovIResource.h"
#include "ovIResourceUploadManager.h"
#include "ovITimerCallback.h"
#include "ovITimerHandle.h"

class ovHttpPublishService;

class ovHttpPublishProtocol final : public ovITimerCallback, public ovIHttpServerChannelCloseListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVITIMERCALLBACK
  NS_IMETHOD OnChannelClosed(ovIHttpServerChannel* aChannel) override;

  static constexpr PRUint32 kInactivityMs = 15000;
  static constexpr const char* kTimerName = "http-publish-inactivity";

  // What a request is served of a file whose validity map is aMap: its
  // "Range" (null: none) read as a window of the file, and the first
  // present run inside it. NS_ERROR_UNEXPECTED for a "Range" that does not
  // parse, NS_ERROR_NOT_AVAILABLE when nothing of the window is present;
  // else the run, whether the answer is partial (206) and, when it is,
  // its "Content-range".
  static nsresult ServedWindow(ovIDataValidity* aMap, const nsACString* aRange, PRUint64* aFirst,
                               PRUint64* aLength, PRBool* aPartial, nsACString& aContentRange);

  ovHttpPublishProtocol(const nsACString& aTableKey, ovHttpPublishService* aService);

  nsresult HandleFirstRequest(ovIHttpServerChannel* aChannel, const nsACString& aKey, const nsACString& aValue);
  nsresult ServeRequest(ovIHttpServerChannel* aChannel, PRBool* aAdded);
  size_t MonitorCount();

 private:
  ~ovHttpPublishProtocol() override;

  nsresult FindPublishedFile(const nsACString& aHex, ovIResource** aResult);
  // The answer's window: 0 when served; NS_ERROR_NOT_AVAILABLE (nothing
  // present), NS_ERROR_UNEXPECTED (unreadable "Range") otherwise, with
  // aHadRange telling whether a "Range" was read.
  nsresult ParseRange(ovIFileCache* aCache, ovIHttpServerChannel* aChannel, PRUint64* aFirst, PRUint64* aLength,
                      PRBool* aPartial, PRBool* aHadRange);
  nsresult OpenRange(ovIFileCache* aCache, PRUint64 aFirst, PRUint64 aLength, nsIInputStream** aResult);
  nsresult SetContentMD5(ovIHttpServerChannel* aChannel, nsIInputStream* aReader);
  nsresult GetMonitor(ovIHttpServerChannel* aChannel, const nsACString& aPeer, ovIUploadMonitor** aResult);

  const nsCString mTableKey;
  ovMutex mLock;
  nsCString mQueryKey OV_GUARDED_BY(mLock);
  nsCString mQueryValue OV_GUARDED_BY(mLock);
  nsRefPtr<ovHttpPublishService> mService OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIResource> mResource OV_GUARDED_BY(mLock);
  nsCOMPtr<ovIInputStreamSynchronizer> mCacheReader OV_GUARDED_BY(mLock);
  nsCOMPtr<ovITimerHandle> mTimer OV_GUARDED_BY(mLock);
  std::map<ovIHttpServerChannel*, std::pair<nsCOMPtr<ovIHttpServerChannel>, nsCOMPtr<ovIUploadMonitor>>> mMonitors
      OV_GUARDED_BY(mLock);
};

#endif  // OV_PROTOCOL_SRC_OVHTTPPUBLISHPROTOCOL_H_
