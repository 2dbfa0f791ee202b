// Shared by the UPnP tests: a router scripted per protocol behind the
// engine's seam, which records what the workers asked and on which thread,
// and a completion recorder.
#ifndef OV_TESTS_UPNP_SUPPORT_UPNPTESTSUPPORT_H_
#define OV_TESTS_UPNP_SUPPORT_UPNPTESTSUPPORT_H_

#include <prthread.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "ovIOperationListener.h"
#include "upnp/enginelinux/ovUPnPRouter.h"

namespace ovtest {

struct RouterCall {
  std::string what;  // "add" or "delete"
  ovUPnPMapping mapping;
  std::string thread;
  size_t stackSize = 0;
};

struct RouterScript {
  std::mutex lock;
  std::condition_variable changed;
  // Answer per protocol for additions and removals (missing: 0).
  std::map<std::string, int> addResult, deleteResult;
  bool silent = false;  // no router answers (every call -1)
  // While set, calls wait until it is cleared.
  bool hold = false;
  int waiting = 0;
  std::vector<RouterCall> calls;

  std::vector<RouterCall> Calls();
  void Release();
};

// A router factory over the script.
ovUPnPRouterFactory ScriptedRouter(std::shared_ptr<RouterScript> aScript);

class CompletionRecorder final : public ovIOperationListener {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIOPERATIONLISTENER

  struct Completion {
    nsCOMPtr<nsISupports> result;
    bool hadContext = false;
    std::string operation;
    nsresult status;
    PRThread* thread;
  };
  // Waits up to aSeconds for at least aCount completions.
  bool WaitFor(size_t aCount, int aSeconds = 20);
  std::vector<Completion> Completions();

 private:
  ~CompletionRecorder() = default;
  std::mutex mLock;
  std::condition_variable mChanged;
  std::vector<Completion> mCompletions;
};

}  // namespace ovtest

#endif  // OV_TESTS_UPNP_SUPPORT_UPNPTESTSUPPORT_H_
