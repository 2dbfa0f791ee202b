#include "UPnPTestSupport.h"

#include <pthread.h>

#include <chrono>

#include "LoopbackSocket.h"
#include "ovIHostInfoStructure.h"

namespace ovtest {

namespace {

class Router final : public ovUPnPRouter {
 public:
  explicit Router(std::shared_ptr<RouterScript> aScript) : mScript(std::move(aScript)) {}
  int AddPortMapping(const ovUPnPMapping& aMapping) override { return Call("add", aMapping, mScript->addResult); }
  int DeletePortMapping(const ovUPnPMapping& aMapping) override {
    return Call("delete", aMapping, mScript->deleteResult);
  }

 private:
  // The call is recorded after the hold ends, so a blocked call shows in the waiting count but not
  // yet in the list. A silent router still records the call before answering -1. A protocol
  // without an entry gets 0.
  int Call(const char* aWhat, const ovUPnPMapping& aMapping, const std::map<std::string, int>& aResults) {
    RouterCall call{aWhat, aMapping, "", 0};
    const char* name = PR_GetThreadName(PR_GetCurrentThread());
    call.thread = name ? name : "";
    pthread_attr_t attr;
    // On success the attributes are initialised by this call and must be destroyed. On failure the
    // recorded stack size stays 0.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &call.stackSize);
      pthread_attr_destroy(&attr);
    }
    std::unique_lock<std::mutex> guard(mScript->lock);
    ++mScript->waiting;
    // Wakes a test that waits on the same condition variable for the waiting count to rise.
    mScript->changed.notify_all();
    // Waiting gives up the lock, so the test can call Release or Calls meanwhile. The condition is
    // rechecked after every wake-up, since other calls notify too.
    mScript->changed.wait(guard, [&] { return !mScript->hold; });
    --mScript->waiting;
    mScript->calls.push_back(call);
    mScript->changed.notify_all();
    if (mScript->silent) return -1;
    auto found = aResults.find(aMapping.mProtocol);
    return found == aResults.end() ? 0 : found->second;
  }
  std::shared_ptr<RouterScript> mScript;
};

}  // namespace

std::vector<RouterCall> RouterScript::Calls() {
  std::lock_guard<std::mutex> guard(lock);
  return calls;
}

void RouterScript::Release() {
  std::lock_guard<std::mutex> guard(lock);
  hold = false;
  changed.notify_all();
}

// The factory and each router hold a share of the script, so it outlives the test's own pointer if
// a worker is still busy.
ovUPnPRouterFactory ScriptedRouter(std::shared_ptr<RouterScript> aScript) {
  return [aScript] { return std::make_unique<Router>(aScript); };
}

NS_IMPL_ISUPPORTS(CompletionRecorder, ovIOperationListener)

NS_IMETHODIMP CompletionRecorder::OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation,
                                                nsresult aStatus) {
  std::lock_guard<std::mutex> guard(mLock);
  // The delivering thread is stored so that tests can compare it with the caller's. A null
  // operation is kept as an empty string.
  mCompletions.push_back({aResult, aContext != nullptr, aOperation ? aOperation : "", aStatus, PR_GetCurrentThread()});
  mChanged.notify_all();
  return NS_OK;
}

// Blocks without pumping an event queue, so a completion queued for the calling thread cannot
// arrive during the wait. Returns false when the time runs out.
bool CompletionRecorder::WaitFor(size_t aCount, int aSeconds) {
  std::unique_lock<std::mutex> guard(mLock);
  return mChanged.wait_for(guard, std::chrono::seconds(aSeconds), [&] { return mCompletions.size() >= aCount; });
}

std::vector<CompletionRecorder::Completion> CompletionRecorder::Completions() {
  std::lock_guard<std::mutex> guard(mLock);
  return mCompletions;
}

NS_IMPL_ISUPPORTS(ScriptedRandom, ovIRandomGenerator)

NS_IMETHODIMP ScriptedRandom::Init() { return NS_OK; }
NS_IMETHODIMP ScriptedRandom::SetSeed(const PRUint8*, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP ScriptedRandom::GetRandomInt(PRUint32* aResult) {
  std::lock_guard<std::mutex> guard(mLock);
  if (mDraws.empty()) return NS_ERROR_FAILURE;
  *aResult = mDraws.front();
  mDraws.pop_front();
  return NS_OK;
}
NS_IMETHODIMP ScriptedRandom::GetRandomSequence(PRUint8*, PRUint32) { return NS_ERROR_NOT_IMPLEMENTED; }
void ScriptedRandom::Set(std::deque<PRUint32> aDraws) {
  std::lock_guard<std::mutex> guard(mLock);
  mDraws = std::move(aDraws);
}

NS_IMPL_ISUPPORTS(MuxDouble, ovIConnectionMechanism)

MuxDouble::MuxDouble() {
  // By default a TCP connection on 127.0.0.1 whose other end closes.
  mConnector = [] {
    nsCOMPtr<LoopbackSocket> mine, theirs;
    NewTcpPair(mine, theirs);
    if (theirs) theirs->Close();
    return nsCOMPtr<ovISocketWrapper>(mine.get());
  };
}
NS_IMETHODIMP MuxDouble::Init(ovINetworkContext*) { return NS_OK; }
NS_IMETHODIMP MuxDouble::Capability(ovIHostInfoStructure*, ovIHostInfoStructure*, PRBool* aCapable) {
  *aCapable = PR_TRUE;
  return NS_OK;
}
NS_IMETHODIMP MuxDouble::Connect(ovINetworkContext*, ovIHostInfoStructure*, ovIHostInfoStructure* aPeer, nsISupports*,
                                 PRUint32, ovIConnectionMechanismListener* aListener) {
  nsCString peer;
  if (aPeer) aPeer->GetPeerId(peer);
  std::lock_guard<std::mutex> guard(mLock);
  // The peer is noted before the refusal check, so refused attempts are listed too; a null peer is
  // listed as an empty string.
  mPeers.push_back(peer.get());
  if (NS_FAILED(mRefuse)) return mRefuse;
  // Status and connector are copied under the lock, so a later Script or SetConnector affects just
  // later connections. The captured references keep the listener and this object alive until the
  // thread has reported.
  nsresult status = mStatus;
  Connector connector = mConnector;
  nsCOMPtr<ovIConnectionMechanismListener> listener(aListener);
  nsCOMPtr<ovIConnectionMechanism> self(this);
  mThreads.emplace_back([self, listener, status, connector] {
    nsCOMPtr<ovISocketWrapper> wrapper;
    if (NS_SUCCEEDED(status)) wrapper = connector();
    // A scripted failure is passed on with a null socket. A scripted success whose connector
    // yields no socket is reported as NS_ERROR_CONNECTION_REFUSED.
    listener->OnMechanismResult(self, wrapper || NS_FAILED(status) ? status : NS_ERROR_CONNECTION_REFUSED, wrapper);
  });
  return NS_OK;
}
NS_IMETHODIMP MuxDouble::Clone(ovIConnectionMechanism** aResult) {
  // The clone is this same object with one more reference, so it shares the script, the peers and
  // the threads.
  NS_ADDREF(*aResult = this);
  return NS_OK;
}
NS_IMETHODIMP MuxDouble::GetName(nsACString& aName) {
  aName.AssignLiteral("mux");
  return NS_OK;
}
void MuxDouble::Script(nsresult aRefuse, nsresult aStatus) {
  std::lock_guard<std::mutex> guard(mLock);
  mRefuse = aRefuse;
  mStatus = aStatus;
}
void MuxDouble::SetConnector(Connector aConnector) {
  std::lock_guard<std::mutex> guard(mLock);
  mConnector = std::move(aConnector);
}
void MuxDouble::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // The threads are taken out under the lock but joined without it, because a listener that
    // calls Connect again from such a thread needs the lock. Destroying an unjoined std::thread
    // would end the process.
    threads.swap(mThreads);
  }
  for (auto& thread : threads) thread.join();
}
std::vector<std::string> MuxDouble::Peers() {
  std::lock_guard<std::mutex> guard(mLock);
  return mPeers;
}

}  // namespace ovtest
