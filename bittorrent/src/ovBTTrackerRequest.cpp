/*
 * Carries the announces of one torrent to its HTTP tracker and passes the peers it names to the
 * torrent's peer management service. Announce refreshes the counters, builds the URL and opens a
 * channel; the answer gathers in mAnswer, and OnStopRequest posts OnResponse to the event queue,
 * where it is parsed. Success and failure both set the next announce time and then tell the owner.
 * The event in a URL stays pending until an answer confirms it, so a lost announce repeats it.
 * mLock guards the state and is released before the owner, the client or a context is called.
 */
#include "bittorrent/src/ovBTTrackerRequest.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bittorrent/src/ovBTBinaryData.h"
#include "bittorrent/src/ovBTClock.h"
#include "network/core/src/ovPostedFunction.h"
#include "nsEscape.h"
#include "nsIChannel.h"
#include "nsIEventQueueService.h"
#include "nsIHttpChannel.h"
#include "nsIIOService.h"
#include "nsIURI.h"
#include "nsMemory.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "nsIStringInputStream.h"
#include "ovIBTPeerManagementService.h"
#include "ovIBencodedDictionaryMutable.h"
#include "ovIBencodedList.h"
#include "ovITorrentContext.h"
#include "ovIUserCredentials.h"
#include "ovLog.h"

#define OV_LOG_MODULE "bittorrent"

namespace {

// Gives null when the service or the queue cannot be had; both callers check for it.
nsCOMPtr<nsIEventQueue> UIQueue() {
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (queues) queues->ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(queue));
  return queue;
}

// The platform's way: an HTTP channel made here, opened on the UI thread.
// A channel that cannot open there reports it as the end of the request,
// so the answer's path (and its retry) is taken either way.
nsresult OpenOnUIThread(const nsACString& aURL, nsIStreamListener* aListener, nsIRequest** aRequest) {
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> uri;
  rv = io->NewURI(aURL, nullptr, nullptr, getter_AddRefs(uri));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIChannel> channel;
  rv = io->NewChannelFromURI(uri, getter_AddRefs(channel));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = http->SetRequestHeader(NS_LITERAL_CSTRING("Connection"), NS_LITERAL_CSTRING("Close"), PR_FALSE);
  NS_ENSURE_SUCCESS(rv, rv);
  // An empty value with merging off takes the default header out of the request.
  for (const char* name : {"Keep-Alive", "Accept-Language", "Accept-Charset", "User-Agent"}) {
    rv = http->SetRequestHeader(nsDependentCString(name), EmptyCString(), PR_FALSE);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  nsCOMPtr<nsIEventQueue> ui = UIQueue();
  NS_ENSURE_TRUE_LOGGED(ui, "ui", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIStreamListener> listener(aListener);
  // The captured pointers keep the channel and the listener alive until the UI thread runs this.
  // Success here means that the opening was posted, not that the channel is open.
  rv = OV_PostFunction(ui, [channel, listener] {
    nsresult opened = channel->AsyncOpen(listener, nullptr);
    if (NS_FAILED(opened)) {
      listener->OnStartRequest(channel, nullptr);
      listener->OnStopRequest(channel, nullptr, opened);
    }
  });
  NS_ENSURE_SUCCESS(rv, rv);
  // The caller receives a reference of its own, as getter_AddRefs expects.
  NS_ADDREF(*aRequest = channel);
  return NS_OK;
}

nsresult CancelOnUIThread(nsIRequest* aRequest) {
  nsCOMPtr<nsIEventQueue> ui = UIQueue();
  NS_ENSURE_TRUE_LOGGED(ui, "ui", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsIRequest> request(aRequest);
  // The abort comes back to the listener as the failed status of OnStopRequest, so a cancelled
  // announce ends on the same path as a broken one.
  return OV_PostFunction(ui, [request] { request->Cancel(NS_BINDING_ABORTED); });
}

// a.b.c.d, each part 0-255 in decimal without sign, space or leading zero.
bool IsDottedIPv4(const nsACString& aText) {
  const nsCString text(aText);
  const char* p = text.get();
  const char* end = p + text.Length();
  // Refuses text with a zero byte inside, which the scan and later C string calls would take for
  // its end.
  if (strlen(p) != text.Length()) return false;
  for (int part = 0; part < 4; ++part) {
    if (p >= end || *p < '0' || *p > '9') return false;
    unsigned value = 0;
    int digits = 0;
    // A leading zero would read as octal to some parsers.
    if (*p == '0' && p + 1 < end && p[1] >= '0' && p[1] <= '9') return false;
    while (p < end && *p >= '0' && *p <= '9') {
      value = value * 10 + unsigned(*p - '0');
      // Checked after each digit, so value cannot overflow: it reaches 2559 at most (255, then a
      // 9) before the part is refused. A lone "0" passes, "01" was refused above.
      if (++digits > 3 || value > 255) return false;
      ++p;
    }
    if (part < 3) {
      if (p >= end || *p != '.') return false;
      ++p;
    }
  }
  // Four parts have been read; a fifth one, a port or a trailing space makes the text fail.
  return p == end;
}

// Works byte by byte because nsEscape takes a C string and would end at a zero byte. That byte is
// written out by hand: a, 0, b becomes "a%00b".
void AppendEscaped(const nsACString& aText, nsACString& aURL) {
  const nsCString text(aText);
  for (PRUint32 i = 0; i < text.Length(); ++i) {
    const char byte = text.get()[i];
    if (byte == 0) {
      aURL.Append("%00");
      continue;
    }
    char one[2] = {byte, 0};
    char* escaped = nsEscape(one, url_XAlphas);
    if (!escaped) continue;
    aURL.Append(escaped);
    // nsEscape returns memory that the caller has to free.
    nsMemory::Free(escaped);
  }
}

nsresult LoadAnswer(const std::string& aAnswer, ovIBencodedDictionary** aResult) {
  nsresult rv;
  nsCOMPtr<ovIBencodedDictionaryMutable> loader = do_CreateInstance(OV_BENCODEDDICTIONARY_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIInputStream> input;
  // With NS_ASSIGNMENT_DEPEND the stream reads from aAnswer's own buffer without a copy, so the
  // string must outlive the stream.
  rv = NS_NewByteInputStream(getter_AddRefs(input), aAnswer.data(), PRInt32(aAnswer.size()), NS_ASSIGNMENT_DEPEND);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = loader->Load(input);
  if (NS_FAILED(rv)) return rv;
  return loader->QueryInterface(NS_GET_IID(ovIBencodedDictionary), reinterpret_cast<void**>(aResult));
}

}  // namespace

nsresult ovBTTrackerEnv::GetClient(nsCOMPtr<ovIBitTorrentClient>& aClient) const {
  // A client set in the environment comes before the service, which is otherwise looked up again
  // on each call.
  if (mClient) {
    aClient = mClient;
    return NS_OK;
  }
  nsresult rv;
  aClient = do_GetService(OV_BITTORRENTCLIENT_CONTRACTID, &rv);
  return rv;
}

NS_IMPL_THREADSAFE_ISUPPORTS2(ovBTTrackerRequest, nsIStreamListener, nsIRequestObserver)

ovBTTrackerRequest::ovBTTrackerRequest() = default;
ovBTTrackerRequest::~ovBTTrackerRequest() = default;

nsresult ovBTTrackerRequest::Init(ovIBTBinaryData* aInfoHash, bool aOvelandiTracker, const nsACString& aURL,
                                  PRUint64 aUploaded, PRUint64 aDownloaded, PRUint64 aLeft,
                                  nsIEventQueue* aEventQueue, ovBTTrackerOwner* aOwner, nsISupports* aOwnerIdentity,
                                  std::shared_ptr<const ovBTTrackerEnv> aEnv) {
  ovMutexLock lock(mLock);
  NS_ENSURE_TRUE_LOGGED(!mInitialized, "!mInitialized", NS_ERROR_ALREADY_INITIALIZED);
  NS_ENSURE_TRUE_LOGGED(aInfoHash, "aInfoHash", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aOwner, "aOwner", NS_ERROR_INVALID_ARG);
  NS_ENSURE_TRUE_LOGGED(aEventQueue, "aEventQueue", NS_ERROR_INVALID_ARG);
  mInfoHash = aInfoHash;
  mOvelandiTracker = aOvelandiTracker;
  mTrackerURL.Assign(aURL);
  mUploaded = aUploaded;
  mDownloaded = aDownloaded;
  mLeft = aLeft;
  mEventQueue = aEventQueue;
  mOwner = aOwner;
  // The counted reference that keeps the object behind mOwner alive; DropOwner clears the two
  // together.
  mOwnerIdentity = aOwnerIdentity;
  mEnv = aEnv ? std::move(aEnv) : std::make_shared<const ovBTTrackerEnv>();
  mInitialized = true;
  return NS_OK;
}

void ovBTTrackerRequest::DropOwner() {
  // Takes over the reference so that it is released after the lock. That release may be the
  // owner's last and run its destructor, which must not happen under mLock.
  nsCOMPtr<nsISupports> keep;
  {
    ovMutexLock lock(mLock);
    mOwner = nullptr;
    keep.swap(mOwnerIdentity);
  }
}

ovBTTrackerOwner* ovBTTrackerRequest::Owner(nsCOMPtr<nsISupports>& aKeep) {
  ovMutexLock lock(mLock);
  // The caller has to hold aKeep for as long as it uses the returned pointer, since another thread
  // may call DropOwner meanwhile. After DropOwner both are null.
  aKeep = mOwnerIdentity;
  return mOwner;
}

nsresult ovBTTrackerRequest::SetTrackerURL(const nsACString& aURL) {
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  mTrackerURL.Assign(aURL);
  return NS_OK;
}

nsresult ovBTTrackerRequest::GetTrackerURL(nsACString& aURL) {
  ovMutexLock lock(mLock);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  aURL.Assign(mTrackerURL);
  return NS_OK;
}

nsresult ovBTTrackerRequest::IsTimeToAnnounce(bool* aResult) {
  NS_ENSURE_TRUE_LOGGED(aResult, "_retval", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // A stop waits until the announce under way has ended. Were mStopping set earlier, ParseResponse
  // would take the answer to that announce for the answer to the stop. The switch from pending to
  // stopping happens once, and the request is due at once, whatever its next announce time.
  if (mStopPending && mRequestStatus != kInProgress) {
    *aResult = true;
    mStopPending = false;
    mStopping = true;
    return NS_OK;
  }
  // A finished download tells the tracker now, not an interval later:
  // until then it counts us as a leecher and never as a completion.
  *aResult = ovBTClock::Get()->Now() > mNextAnnounce || (OwesCompletedLocked() && mLeft == 0);
  return NS_OK;
}

bool ovBTTrackerRequest::OwesCompletedLocked() {
  // The last try must have been answered. Otherwise a finished download with a failing tracker
  // would be due on every timer pass instead of waiting for its retry time.
  return mInitialized && !mStopPending && !mStopping && mRequestStatus == kAnswered &&
         (mDeliveredEvents & kStarted) && !(mDeliveredEvents & kCompleted);
}

bool ovBTTrackerRequest::OwesCompleted() {
  ovMutexLock lock(mLock);
  return OwesCompletedLocked();
}

bool ovBTTrackerRequest::IsAlive() {
  ovMutexLock lock(mLock);
  // A request ends only while stopping: either the stop was delivered or kStopAttempts tries have
  // failed. Without a stop it stays alive however often it fails.
  return !(mStopping && ((mDeliveredEvents & kStopped) || mStopFailures >= kStopAttempts));
}

void ovBTTrackerRequest::SetNextAnnounceLocked(PRUint32 aSeconds) {
  // The cast comes first so that the product is worked out in 64 bits: 7200 seconds are 7200000000
  // microseconds, more than 32 bits hold.
  mNextAnnounce = ovBTClock::Get()->Now() + PRTime(aSeconds) * PR_USEC_PER_SEC;
}

void ovBTTrackerRequest::SetNextAnnounce(PRUint32 aSeconds) {
  ovMutexLock lock(mLock);
  SetNextAnnounceLocked(aSeconds);
}

void ovBTTrackerRequest::RequestStop() {
  ovMutexLock lock(mLock);
  // Takes effect at the next IsTimeToAnnounce that finds no announce under way.
  mStopPending = true;
}

nsresult ovBTTrackerRequest::Announce() {
  bool endNow = false;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
    NS_ENSURE_TRUE_LOGGED((mRequestStatus != ovBTTrackerRequest::kInProgress),
                          "(mRequestStatus != ovIBTTrackerClientService::IN_PROGRESS)", NS_ERROR_UNEXPECTED);
    if (mStopping && !(mDeliveredEvents & kStarted)) {
      // The tracker never knew of us: nothing to withdraw.
      mDeliveredEvents |= kStopped;
      // With kStopped marked as delivered IsAlive turns false, so the owner lets go of the request
      // without anything being sent.
      endNow = true;
    } else {
      // Set before the steps that can fail, so an early return below already has a retry time.
      SetNextAnnounceLocked(kRetrySeconds);
    }
  }
  if (endNow) {
    nsCOMPtr<nsISupports> keep;
    ovBTTrackerOwner* owner = Owner(keep);
    // Called without the lock, because the owner asks IsAlive, which takes it.
    if (owner) owner->OnRequestFinished(this);
    return NS_OK;
  }
  // Comes before the URL is built: the bytes left decide which event the URL names.
  nsresult rv = UpdateStatistics();
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString url;
  rv = BuildAnnounceURL(url);
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Leftovers of an earlier try must not run into the new answer.
    mAnswer.clear();
    mOverflow = false;
    mChannel = nullptr;
    // The answer must come within 20 s, else a timer pass cancels it.
    SetNextAnnounceLocked(kAnswerSeconds);
    // Set before the channel is opened, as the answer may come in before the opening call has
    // returned.
    mRequestStatus = kInProgress;
  }
  nsCOMPtr<nsIRequest> channel;
  rv = mEnv->mOpen ? mEnv->mOpen(url, this, getter_AddRefs(channel)) : OpenOnUIThread(url, this, getter_AddRefs(channel));
  ovMutexLock lock(mLock);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Opening the announce to %s failed: 0x%08x", mTrackerURL.get(),
                 unsigned(rv));
    mRequestStatus = kFailed;
    // The event did not go out; the next URL chooses it afresh from the state at that time.
    mPendingEvent = 0;
    SetNextAnnounceLocked(kRetrySeconds);
    return rv;
  }
  // An answer already ended leaves nothing to cancel.
  if (mRequestStatus == kInProgress) mChannel = channel;
  return NS_OK;
}

nsresult ovBTTrackerRequest::Cancel() {
  nsCOMPtr<nsIRequest> channel;
  {
    ovMutexLock lock(mLock);
    channel = mChannel;
  }
  // No channel means that the announce has ended or has not been opened, and that is no error. The
  // status is left alone here: it changes when the end of the request is handled.
  if (!channel) return NS_OK;
  nsresult rv = mEnv->mCancel ? mEnv->mCancel(channel) : CancelOnUIThread(channel);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_BONE, "Tracker Client: Canceling request failed !!!");
    return rv;
  }
  return NS_OK;
}

nsresult ovBTTrackerRequest::UpdateStatistics() {
  nsCOMPtr<ovIBitTorrentClient> client;
  nsresult rv = mEnv->GetClient(client);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  rv = client->GetTorrentContext(mInfoHash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference));
  // Without a context the last known counters stand, so a torrent that is gone from the client can
  // still announce its stop.
  if (rv == NS_ERROR_NOT_AVAILABLE) return NS_OK;
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(context, "aTorrentContext", NS_ERROR_UNEXPECTED);
  // Read into locals first, so that a failure half way leaves the three old counters together
  // rather than a mixture.
  PRUint64 uploaded = 0, downloaded = 0, left = 0;
  rv = context->GetDataUploaded(&uploaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->GetDataDownloaded(&downloaded);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = context->GetDataToDownload(&left);
  NS_ENSURE_SUCCESS(rv, rv);
  ovMutexLock lock(mLock);
  mUploaded = uploaded;
  mDownloaded = downloaded;
  mLeft = left;
  return NS_OK;
}

nsresult ovBTTrackerRequest::BuildAnnounceURL(nsACString& aURL) {
  nsCOMPtr<ovIBitTorrentClient> client;
  nsresult rv = mEnv->GetClient(client);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTBinaryData> peerID;
  rv = client->GetPeerID(getter_AddRefs(peerID));
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(peerID, "peerID", NS_ERROR_UNEXPECTED);
  nsCString escapedPeer;
  rv = peerID->GetEscapedString(escapedPeer);
  NS_ENSURE_SUCCESS(rv, rv);

  // Copied under the lock and used after it, since escaping the hash and fetching the user id and
  // port call into other objects.
  bool ovelandi;
  nsCOMPtr<ovIBTBinaryData> infoHash;
  {
    ovMutexLock lock(mLock);
    NS_ENSURE_TRUE_LOGGED(mInitialized, "mInitialized", NS_ERROR_NOT_INITIALIZED);
    ovelandi = mOvelandiTracker;
    infoHash = mInfoHash;
  }
  nsCString escapedHash;
  rv = infoHash->GetEscapedString(escapedHash);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString userId;
  if (ovelandi) {
    if (mEnv->mUserId) {
      rv = mEnv->mUserId(userId);
    } else {
      nsCOMPtr<ovIUserCredentials> credentials = do_GetService(OV_USERCREDENTIALS_CONTRACTID, &rv);
      if (NS_SUCCEEDED(rv)) rv = credentials->GetUserId(userId);
    }
    NS_ENSURE_SUCCESS(rv, rv);
  }
  PRInt32 port = 0;
  // Without a network context the URL carries port 0.
  if (mEnv->mNetworkContext) {
    rv = mEnv->mNetworkContext->GetPort(&port);
    NS_ENSURE_SUCCESS(rv, rv);
  }

  ovMutexLock lock(mLock);
  // Starts from the current mTrackerURL, so a URL set since the last announce is used now.
  // "/announce" goes on with "?info_hash=", "/announce?x=1" with "&info_hash=".
  nsCString url(mTrackerURL);
  // A tracker URL with a query of its own keeps it: ours continues it.
  url.Append(url.FindChar('?') >= 0 ? "&info_hash=" : "?info_hash=");
  url.Append(escapedHash);
  url.Append("&peer_id=");
  url.Append(escapedPeer);
  if (ovelandi) {
    url.Append("&ovelandi_id=");
    AppendEscaped(userId, url);
  }
  // Room enough for the largest 64-bit count, which has 20 digits.
  char number[32];
  snprintf(number, sizeof(number), "%ld", long(port));
  url.Append("&port=");
  url.Append(number);
  snprintf(number, sizeof(number), "%" PRIu64, mUploaded);
  url.Append("&uploaded=");
  url.Append(number);
  snprintf(number, sizeof(number), "%" PRIu64, mDownloaded);
  url.Append("&downloaded=");
  url.Append(number);
  snprintf(number, sizeof(number), "%" PRIu64, mLeft);
  url.Append("&left=");
  url.Append(number);
  // The order matters: a stop goes before everything else, and "completed" is not sent until
  // "started" has been delivered. A download that ends after its first announce has mLeft at 0 and
  // kCompleted undelivered, so the next URL says "completed"; the one after that names no event.
  if (mStopping) {
    url.Append("&event=stopped");
    mPendingEvent = kStopped;
  } else if (!(mDeliveredEvents & kStarted)) {
    url.Append("&event=started");
    // A torrent with nothing left at its first announce still sends "started", but records
    // kStartedCompleted in place of kStarted.
    mPendingEvent = mLeft == 0 ? kStartedCompleted : kStarted;
  } else if (mLeft == 0 && !(mDeliveredEvents & kCompleted)) {
    url.Append("&event=completed");
    mPendingEvent = kCompleted;
  } else {
    mPendingEvent = 0;
  }
  // Asks for the peers as a packed string. A tracker may answer with a list all the same, and
  // AddPeers reads both.
  url.Append("&compact=1&no_peer_id=1");
  aURL.Assign(url);
  return NS_OK;
}

NS_IMETHODIMP ovBTTrackerRequest::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

NS_IMETHODIMP ovBTTrackerRequest::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* aInput, PRUint32,
                                                  PRUint32 aCount) {
  NS_ENSURE_TRUE_LOGGED(aInput, "aInput", NS_ERROR_INVALID_ARG);
  ovMutexLock lock(mLock);
  // Once the limit was passed, later data is refused, so mAnswer does not fill again from the
  // middle of an answer.
  if (mOverflow) return NS_ERROR_FILE_TOO_BIG;
  PRUint32 left = aCount;
  char buffer[16384];
  while (left > 0) {
    PRUint32 numRead = 0;
    // Reads through a fixed buffer: 40000 bytes arrive as 16384, 16384 and 7232. The size check
    // comes before the append, so mAnswer does not grow past kMaxAnswer.
    nsresult rv = aInput->Read(buffer, left < sizeof(buffer) ? left : PRUint32(sizeof(buffer)), &numRead);
    NS_ENSURE_SUCCESS(rv, rv);
    if (numRead == 0) break;
    if (mAnswer.size() + numRead > kMaxAnswer) {
      // Too long for an announce answer: the channel is cancelled by the
      // failure, and the answer fails.
      mOverflow = true;
      mAnswer.clear();
      OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Tracker answer of %s exceeds %u bytes", mTrackerURL.get(),
                   unsigned(kMaxAnswer));
      return NS_ERROR_FILE_TOO_BIG;
    }
    mAnswer.append(buffer, numRead);
    left -= numRead;
  }
  // The stream gave less than was announced. An error returned from here makes the channel end the
  // request.
  NS_ENSURE_TRUE_LOGGED((left == 0), "(aCount == numWritten)", NS_ERROR_UNEXPECTED);
  return NS_OK;
}

NS_IMETHODIMP ovBTTrackerRequest::OnStopRequest(nsIRequest*, nsISupports*, nsresult aStatus) {
  nsCOMPtr<nsIEventQueue> queue;
  {
    ovMutexLock lock(mLock);
    // From here on a timer pass that calls Cancel finds nothing to cancel.
    mChannel = nullptr;
    queue = mEventQueue;
  }
  // Keeps the request alive until the posted call has run, even if the owner lets go of it
  // meanwhile. The answer is handled on the event queue and not on the thread that delivers the
  // channel's data.
  nsCOMPtr<ovBTTrackerRequest> self(this);
  nsresult rv = OV_PostFunction(queue, [self, aStatus] { self->OnResponse(aStatus); });
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Posting the tracker answer failed: 0x%08x", unsigned(rv));
    return rv;
  }
  return NS_OK;
}

nsresult ovBTTrackerRequest::FailurePath() {
  bool refused;
  {
    ovMutexLock lock(mLock);
    // A refusal recorded by ParseResponse is kept; a status still in progress becomes a plain
    // failure.
    if (mRequestStatus == kInProgress) mRequestStatus = kFailed;
    mAnswer.clear();
    mChannel = nullptr;
    SetNextAnnounceLocked(kRetrySeconds);
    // Counts failed stops in a row for IsAlive, which gives up at kStopAttempts. A refusal or a
    // failure outside stopping sets the count back to 0.
    if (mStopping && mRequestStatus == kFailed)
      ++mStopFailures;
    else
      mStopFailures = 0;
    // A refused stop counts as delivered: the tracker was reached and answered, so it is not asked
    // again.
    if (mPendingEvent == kStopped && mRequestStatus == kRefused) mDeliveredEvents |= kStopped;
    mPendingEvent = 0;
    refused = mRequestStatus == kRefused;
  }
  nsCOMPtr<nsISupports> keep;
  // The state above must be settled first, because the owner asks IsAlive to choose between
  // waiting and letting go.
  ovBTTrackerOwner* owner = Owner(keep);
  if (owner) owner->OnRequestFinished(this);
  NotifyTrackerFailure(refused);
  return NS_ERROR_FAILURE;
}

nsresult ovBTTrackerRequest::OnResponse(nsresult aStatus) {
  std::string answer;
  bool overflow;
  {
    ovMutexLock lock(mLock);
    mFailureReason.Truncate();
    // Takes the text out under the lock so that it can be parsed without it, and leaves mAnswer
    // empty.
    answer.swap(mAnswer);
    overflow = mOverflow;
    mOverflow = false;
  }
  // The overflow flag is tested besides the status, so a cut-off answer is not parsed whatever the
  // channel reported.
  if (NS_FAILED(aStatus) || overflow) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Tracker announce failed: 0x%08x%s", unsigned(aStatus),
                 overflow ? " (answer too long)" : "");
    return FailurePath();
  }
  nsCOMPtr<ovIBencodedDictionary> dictionary;
  nsresult rv = LoadAnswer(answer, getter_AddRefs(dictionary));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Tracker answer is no bencoded dictionary: 0x%08x", unsigned(rv));
    return FailurePath();
  }
  rv = ParseResponse(dictionary);
  if (NS_FAILED(rv)) return FailurePath();
  {
    ovMutexLock lock(mLock);
    mRequestStatus = kAnswered;
    mChannel = nullptr;
    // Uses the interval from this answer. For a stop ParseResponse returns before reading one, and
    // the earlier value stands.
    SetNextAnnounceLocked(mInterval);
    // The pending event is confirmed here, before the owner is told: for a stop this makes IsAlive
    // false.
    mDeliveredEvents |= mPendingEvent;
    mPendingEvent = 0;
  }
  nsCOMPtr<nsISupports> keep;
  ovBTTrackerOwner* owner = Owner(keep);
  if (owner) owner->OnRequestFinished(this);
  return NS_OK;
}

void ovBTTrackerRequest::NotifyTrackerFailure(bool aRefused) {
  nsCOMPtr<ovIBTBinaryData> infoHash;
  {
    ovMutexLock lock(mLock);
    // A torrent being withdrawn wants no more peers, so its failures are not reported. The steps
    // below return quietly too, since this is a notice and nothing waits for its result.
    if (mStopping || !mInitialized) return;
    infoHash = mInfoHash;
  }
  nsCOMPtr<ovIBitTorrentClient> client;
  if (NS_FAILED(mEnv->GetClient(client))) return;
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  if (NS_FAILED(client->GetTorrentContext(infoHash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference))) ||
      !context)
    return;
  nsCOMPtr<nsISupports> service;
  if (NS_FAILED(context->GetPeerManagementService(getter_AddRefs(service)))) return;
  nsCOMPtr<ovIBTPeerManagementService> peers = do_QueryInterface(service);
  if (peers) peers->OnTrackerResponse(aRefused ? PR_TRUE : PR_FALSE);
}

nsresult ovBTTrackerRequest::ParseResponse(ovIBencodedDictionary* aDictionary) {
  NS_ENSURE_TRUE_LOGGED(aDictionary, "aDictionary", NS_ERROR_INVALID_ARG);
  nsCString reason;
  PRUint32 type = 0;
  // Looked at first, because a refusal need not carry an interval or peers. A "failure reason"
  // that is not a string is passed over and the answer is read as usual.
  if (NS_SUCCEEDED(aDictionary->GetValueType(NS_LITERAL_CSTRING("failure reason"), &type)) &&
      type == ovIBencodedDictionary::TYPE_STRING &&
      NS_SUCCEEDED(aDictionary->GetString(NS_LITERAL_CSTRING("failure reason"), reason))) {
    ovMutexLock lock(mLock);
    // Set before the error is returned: FailurePath tells a refusal from a broken answer by this
    // status.
    mRequestStatus = kRefused;
    mFailureReason = reason;
    OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Tracker %s refused: %s", mTrackerURL.get(), reason.get());
    return NS_ERROR_FAILURE;
  }
  bool ovelandi;
  {
    ovMutexLock lock(mLock);
    mFailureReason.Truncate();
    // The answer to a "stopped" announce needs nothing more.
    if (mStopping) return NS_OK;
    ovelandi = mOvelandiTracker;
  }
  PRUint32 interval = 0;
  nsresult rv = aDictionary->GetUint32(NS_LITERAL_CSTRING("interval"), &interval);
  // An answer without a readable interval fails as a whole, and its peers are not looked at.
  NS_ENSURE_SUCCESS(rv, rv);
  {
    ovMutexLock lock(mLock);
    // Stored before the peers are read. If AddPeers then fails, FailurePath sets the retry time
    // instead and this interval is not used for it.
    mInterval = interval;
  }
  return AddPeers(aDictionary, ovelandi);
}

nsresult ovBTTrackerRequest::AddPeers(ovIBencodedDictionary* aDictionary, bool aOvelandiTracker) {
  nsCOMPtr<ovIBitTorrentClient> client;
  nsresult rv = mEnv->GetClient(client);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovITorrentContext> context;
  nsCOMPtr<nsISupports> reference;
  rv = client->GetTorrentContext(mInfoHash, PR_FALSE, getter_AddRefs(context), getter_AddRefs(reference));
  // Unlike in UpdateStatistics, a missing context is a failure here: there is nobody to give the
  // peers to.
  NS_ENSURE_SUCCESS(rv, rv);
  NS_ENSURE_TRUE_LOGGED(context, "aTorrentContext", NS_ERROR_UNEXPECTED);
  nsCOMPtr<nsISupports> service;
  rv = context->GetPeerManagementService(getter_AddRefs(service));
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIBTPeerManagementService> peers = do_QueryInterface(service, &rv);
  NS_ENSURE_SUCCESS(rv, rv);

  PRUint32 type = 0;
  rv = aDictionary->GetValueType(NS_LITERAL_CSTRING("peers"), &type);
  // An answer without "peers" takes the failure path and is retried, even though its interval was
  // readable.
  if (NS_FAILED(rv)) return NS_ERROR_NOT_AVAILABLE;

  if (type == ovIBencodedDictionary::TYPE_LIST) {
    nsCOMPtr<ovIBencodedList> list;
    rv = aDictionary->GetList(NS_LITERAL_CSTRING("peers"), getter_AddRefs(list));
    NS_ENSURE_SUCCESS(rv, rv);
    PRUint32 length = 0;
    rv = list->GetLength(&length);
    NS_ENSURE_SUCCESS(rv, rv);
    for (PRUint32 i = 0; i < length; ++i) {
      nsCOMPtr<ovIBencodedDictionary> peer;
      rv = list->GetDictionary(PRInt32(i), getter_AddRefs(peer));
      // An entry that is no dictionary fails the whole answer, but the peers added before it stay
      // added.
      NS_ENSURE_SUCCESS(rv, rv);
      nsCString address;
      if (aOvelandiTracker) {
        // For this kind of tracker the id itself serves as the peer's address, and no ip or port
        // is read.
        rv = peer->GetString(NS_LITERAL_CSTRING("ovelandi id"), address);
        NS_ENSURE_SUCCESS(rv, rv);
      } else {
        nsCString ip;
        rv = peer->GetString(NS_LITERAL_CSTRING("ip"), ip);
        NS_ENSURE_SUCCESS(rv, rv);
        PRInt64 port = 0;
        rv = peer->GetInt64(NS_LITERAL_CSTRING("port"), &port);
        NS_ENSURE_SUCCESS(rv, rv);
        // Only a plain IPv4 address and a real port name a peer we dial.
        if (!IsDottedIPv4(ip) || port < 1 || port > 65535) continue;
        char text[64];
        snprintf(text, sizeof(text), "%s:%lu@internet", ip.get(), static_cast<unsigned long>(port));
        address.Assign(text);
      }
      nsCString peerID;
      rv = peer->GetString(NS_LITERAL_CSTRING("peer id"), peerID);
      if (NS_FAILED(rv)) {
        // A peer without an id is added as anonymous, except with an Ovelandi tracker, where the
        // id is required and its absence fails the answer.
        NS_ENSURE_TRUE_LOGGED(!aOvelandiTracker, "peer id", NS_ERROR_UNEXPECTED);
        peers->AddAnonymousPeer(address, PR_TRUE);
        continue;
      }
      // A peer id has 20 bytes. An entry with another length is skipped, and the rest of the list
      // is still read.
      if (peerID.Length() != 20) continue;
      nsCOMPtr<ovIBTBinaryData> btbd;
      rv = ovBTBinaryData::Create(reinterpret_cast<const PRUint8*>(peerID.get()), 20, getter_AddRefs(btbd));
      NS_ENSURE_TRUE_LOGGED(NS_SUCCEEDED(rv) && btbd, "btbd", NS_ERROR_OUT_OF_MEMORY);
      nsCString hex;
      rv = btbd->GetHexString(hex);
      NS_ENSURE_SUCCESS(rv, rv);
      // The result is not looked at, so one peer that is not taken does not fail the answer.
      peers->AddPeer(hex, address, PR_TRUE);
    }
    return NS_OK;
  }
  if (type == ovIBencodedDictionary::TYPE_STRING) {
    NS_ENSURE_TRUE_LOGGED(!aOvelandiTracker, "!mOvelandiTracker", NS_ERROR_UNEXPECTED);
    nsCString compact;
    rv = aDictionary->GetString(NS_LITERAL_CSTRING("peers"), compact);
    NS_ENSURE_SUCCESS(rv, rv);
    // An empty string is a valid answer that names no peers.
    if (compact.Length() == 0) return NS_OK;
    // Each entry takes 6 bytes, 4 for the address and 2 for the port. Checked before the loop, so
    // entry[5] is inside the string for the last entry too.
    NS_ENSURE_TRUE_LOGGED(compact.Length() % 6 == 0, "numRead == 6", NS_ERROR_UNEXPECTED);
    const auto* bytes = reinterpret_cast<const PRUint8*>(compact.get());
    for (PRUint32 at = 0; at < compact.Length(); at += 6) {
      const PRUint8* entry = bytes + at;
      // The port comes high byte first: 0x1A and 0xE1 give 26 * 256 + 225 = 6881.
      const unsigned port = (unsigned(entry[4]) << 8) | entry[5];
      if (port == 0) continue;
      // Fits the longest text exactly: 15 characters of address, a colon, 5 digits of port, the 9
      // of "@internet" and the closing zero make 31.
      char text[31];
      snprintf(text, sizeof(text), "%u.%u.%u.%u:%u@internet", entry[0], entry[1], entry[2], entry[3], port);
      peers->AddAnonymousPeer(nsDependentCString(text), PR_TRUE);
    }
    return NS_OK;
  }
  OV_LOG_ERROR(OV_LOG_MODULE, OV_LOG_SKIN, "Tracker answer's \"peers\" is of type %u", unsigned(type));
  return NS_ERROR_UNEXPECTED;
}

// This and the readers below take the lock for one field each, so two calls in a row may show
// different moments.
PRUint32 ovBTTrackerRequest::RequestStatus() {
  ovMutexLock lock(mLock);
  return mRequestStatus;
}
PRUint32 ovBTTrackerRequest::DeliveredEvents() {
  ovMutexLock lock(mLock);
  return mDeliveredEvents;
}
PRUint32 ovBTTrackerRequest::PendingEvent() {
  ovMutexLock lock(mLock);
  return mPendingEvent;
}
PRUint32 ovBTTrackerRequest::StopFailures() {
  ovMutexLock lock(mLock);
  return mStopFailures;
}
PRTime ovBTTrackerRequest::NextAnnounce() {
  ovMutexLock lock(mLock);
  return mNextAnnounce;
}
PRUint32 ovBTTrackerRequest::Interval() {
  ovMutexLock lock(mLock);
  return mInterval;
}
bool ovBTTrackerRequest::Stopping() {
  ovMutexLock lock(mLock);
  return mStopping;
}
void ovBTTrackerRequest::GetFailureReason(nsACString& aReason) {
  ovMutexLock lock(mLock);
  aReason.Assign(mFailureReason);
}
