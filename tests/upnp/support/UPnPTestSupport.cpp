#include "UPnPTestSupport.h"

#include <pthread.h>

#include <chrono>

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
  int Call(const char* aWhat, const ovUPnPMapping& aMapping, const std::map<std::string, int>& aResults) {
    RouterCall call{aWhat, aMapping, "", 0};
    const char* name = PR_GetThreadName(PR_GetCurrentThread());
    call.thread = name ? name : "";
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &call.stackSize);
      pthread_attr_destroy(&attr);
    }
    std::unique_lock<std::mutex> guard(mScript->lock);
    ++mScript->waiting;
    mScript->changed.notify_all();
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

ovUPnPRouterFactory ScriptedRouter(std::shared_ptr<RouterScript> aScript) {
  return [aScript] { return std::make_unique<Router>(aScript); };
}

NS_IMPL_ISUPPORTS(CompletionRecorder, ovIOperationListener)

NS_IMETHODIMP CompletionRecorder::OnAsyncResult(nsISupports* aResult, nsISupports* aContext, const char* aOperation,
                                                nsresult aStatus) {
  std::lock_guard<std::mutex> guard(mLock);
  mCompletions.push_back({aResult, aContext != nullptr, aOperation ? aOperation : "", aStatus, PR_GetCurrentThread()});
  mChanged.notify_all();
  return NS_OK;
}

bool CompletionRecorder::WaitFor(size_t aCount, int aSeconds) {
  std::unique_lock<std::mutex> guard(mLock);
  return mChanged.wait_for(guard, std::chrono::seconds(aSeconds), [&] { return mCompletions.size() >= aCount; });
}

std::vector<CompletionRecorder::Completion> CompletionRecorder::Completions() {
  std::lock_guard<std::mutex> guard(mLock);
  return mCompletions;
}

}  // namespace ovtest
