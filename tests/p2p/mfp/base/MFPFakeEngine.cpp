/*
 * Plays back scripted read answers and hand-fired poll events beneath a socket wrapper. A test
 * queues answers, the wrapper calls through the function table, and the static functions that need
 * the script cast the instance handle back to the fake, since the handle is its own address. Reads
 * use up the script and are recorded for the test to compare. The loop keeps one registration and
 * one event mask, changed by waits, cancels, closes and fired events, and calls the item directly
 * on the caller's thread. The engine registers its handle on construction and retires it on
 * destruction, so it has to exist while a wrapper is meant to reach it.
 */
#include "MFPFakeEngine.h"

#include <algorithm>
#include <cstring>

#include "p2p/mfp/base/ovMFPInstanceGuard.h"

namespace mfpbase {

namespace {
// These entries have no script: each gives a fixed refusal, so a wrapper that reaches one sees a
// failed call.
int RefuseWrite(MFP_instance_h, int, const void*, int, const MFP_reliability*, int) { return -1; }
int RefuseAddress(MFP_instance_h, int, struct sockaddr*, socklen_t*) { return -1; }
MFP_cert_h NoCertificate(MFP_instance_h, int) { return nullptr; }
int RefuseHello(MFP_instance_h, int, mfp_external_hello_function_h, void*, int) { return -1; }
int RefuseAccept(MFP_instance_h, int, int, int, int, int) { return -1; }
}  // namespace

FakeFlowEngine::FakeFlowEngine() {
  mCalls = ovMFPFlowCalls{
      .flowRead = &FakeFlowEngine::Read,
      .flowWrite = RefuseWrite,
      .flowReadableBytes = &FakeFlowEngine::ReadableBytes,
      .flowSessionState = &FakeFlowEngine::SessionState,
      .flowPeerAddress = RefuseAddress,
      .flowPeerCertificate = NoCertificate,
      .flowAddHelloSender = RefuseHello,
      .flowClose = &FakeFlowEngine::Close,
      .portAcceptNowait = RefuseAccept,
      .portClose = &FakeFlowEngine::Close,
  };
  // Wrappers call an engine only while its instance is registered.
  ovMFPInstanceGuard::Register(Instance());
}

// After this the address may belong to another object, so the handle must be retired before the
// memory goes.
FakeFlowEngine::~FakeFlowEngine() { ovMFPInstanceGuard::Retire(Instance()); }

// The instance stays registered, so the same handle serves the next script.
void FakeFlowEngine::Reset() {
  mAnswers.clear();
  mReadable = 0;
  mReads.clear();
  mGiven.clear();
  mClosed.clear();
  mViolations = 0;
}

std::string FakeFlowEngine::GivenBytes() const {
  std::string all;
  for (const std::string& message : mGiven) all += message;
  return all;
}

int FakeFlowEngine::Read(MFP_instance_h aInstance, int aId, void* aBuffer, int aCapacity, uint32_t*) {
  FakeFlowEngine* self = Of(aInstance);
  int answer = MFP_read_nothing;
  // A refused call is counted and fails without using up a queued answer.
  if (!aBuffer || aCapacity < 0 || aCapacity > MFP_MAX_MESSAGE) {
    // The wrapper's buffer holds one largest message.
    ++self->mViolations;
    answer = MFP_failed;
  } else if (!self->mAnswers.empty()) {
    ReadAnswer next = std::move(self->mAnswers.front());
    self->mAnswers.pop_front();
    // Only negative codes count as codes: QueueCode(0) acts as an empty message and answers 0.
    if (next.code < 0) {
      answer = next.code;
    } else {
      // What does not fit is dropped, not kept for the next read: 10 bytes read with capacity 4
      // copy 4 and answer 4, or 10 when uncut.
      size_t copied = std::min(next.message.size(), size_t(aCapacity));
      if (copied) memcpy(aBuffer, next.message.data(), copied);
      self->mGiven.push_back(next.message.substr(0, copied));
      answer = next.uncut ? int(next.message.size()) : int(copied);
    }
  }
  self->mReads.push_back({aId, aBuffer, aCapacity, answer});
  return answer;
}

// Set by hand and independent of the queued messages, so the two may disagree on purpose.
int FakeFlowEngine::ReadableBytes(MFP_instance_h aInstance, int) { return Of(aInstance)->mReadable; }

// Serves flows and ports alike; an id closed twice is recorded twice.
int FakeFlowEngine::Close(MFP_instance_h aInstance, int aId) {
  Of(aInstance)->mClosed.push_back(aId);
  return 0;
}

int FakeFlowEngine::SessionState(MFP_instance_h, int) { return MFP_session_up; }

NS_IMPL_ISUPPORTS(FakePollingLoop, ovIMFPPollingLoop, nsIRunnable)

NS_IMETHODIMP FakePollingLoop::Run() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakePollingLoop::Init(ovIMFPService*, ovIMFPPollingLoopListener*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakePollingLoop::Shutdown() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakePollingLoop::Start() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakePollingLoop::Stop(nsresult*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakePollingLoop::GetState(nsresult*, PRBool*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP FakePollingLoop::GetNumOpenedPolls(PRUint32* aCount) {
  *aCount = mRegistered ? 1 : 0;
  return NS_OK;
}

// The item hears that it left the loop before it is destroyed, and the caller gets Destroy's
// result.
NS_IMETHODIMP FakePollingLoop::Close(ovIMFPSocketWrapper* aWrapper) {
  nsCOMPtr<ovIMFPPollableItem> item = do_QueryInterface(aWrapper);
  if (!item) return NS_ERROR_INVALID_ARG;
  if (mRegistered) item->OnRegistrationChanged(PR_FALSE);
  mRegistered = false;
  mWaiting = 0;
  return aWrapper->Destroy();
}

NS_IMETHODIMP FakePollingLoop::AsyncWait(ovIMFPSocketWrapper* aWrapper, PRUint8 aEvents, PRUint32) {
  nsCOMPtr<ovIMFPPollableItem> item = do_QueryInterface(aWrapper);
  if (!item) return NS_ERROR_INVALID_ARG;
  ++mWaits;
  if (!mRegistered) {
    mRegistered = true;
    item->OnRegistrationChanged(PR_TRUE);
  }
  // A new wait replaces the mask instead of adding to it: waiting for 1 and then for 2 leaves 2.
  mWaiting = aEvents;
  return item->OnPolling(aEvents);
}

NS_IMETHODIMP FakePollingLoop::CancelWait(ovIMFPSocketWrapper* aWrapper) {
  nsCOMPtr<ovIMFPPollableItem> item = do_QueryInterface(aWrapper);
  if (!item) return NS_ERROR_INVALID_ARG;
  if (!mRegistered) return NS_ERROR_FAILURE;
  // The empty event ends the wait while the item still counts as registered; the registration
  // notice follows.
  item->OnPollEvent(0);
  item->OnRegistrationChanged(PR_FALSE);
  mRegistered = false;
  mWaiting = 0;
  return NS_OK;
}

PRUint8 FakePollingLoop::Fire(ovIMFPSocketWrapper* aItem, PRUint8 aEvents) {
  nsCOMPtr<ovIMFPPollableItem> item = do_QueryInterface(aItem);
  PRUint8 fired = PRUint8(aEvents & mWaiting);
  if (!item || !mRegistered || !fired) return 0;
  // Cleared before the notices, so a wait the item starts from inside one is kept. With 3 waited
  // for and 1 fired, the item hears polling 2, then event 1, and stays registered.
  mWaiting = PRUint8(mWaiting & ~fired);
  item->OnPolling(mWaiting);
  item->OnPollEvent(fired);
  return fired;
}

NS_IMPL_ISUPPORTS(FakeEngineService, ovIMFPService)

NS_IMETHODIMP FakeEngineService::GetMFPInstance(MFP_instance_h* aInstance) {
  *aInstance = mInstance;
  return NS_OK;
}

NS_IMETHODIMP FakeEngineService::GetLoop(ovIMFPPollingLoop** aLoop) {
  // The caller receives its own reference; the service must have been built with a loop, as a null
  // one cannot be add-referenced.
  NS_ADDREF(*aLoop = mLoop.get());
  return NS_OK;
}

}  // namespace mfpbase
