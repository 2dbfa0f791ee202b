// Shared by the UPnP tests: a router scripted per protocol behind the
// engine's seam, which records what the workers asked and on which thread,
// a completion recorder, a random generator that hands out given numbers,
// and a "mux" mechanism double that reports from a thread of its own (made
// by the calling thread, so it stays in the caller's network namespace).
#ifndef OV_TESTS_UPNP_SUPPORT_UPNPTESTSUPPORT_H_
#define OV_TESTS_UPNP_SUPPORT_UPNPTESTSUPPORT_H_

#include <prthread.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <functional>
#include <deque>
#include <thread>

#include "nsCOMPtr.h"
#include "ovIConnectionMechanism.h"
#include "ovIOperationListener.h"
#include "ovIRandomGenerator.h"
#include "ovISocketWrapper.h"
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

class ScriptedRandom final : public ovIRandomGenerator {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVIRANDOMGENERATOR
  // The next draws; none left: NS_ERROR_FAILURE.
  void Set(std::deque<PRUint32> aDraws);

 private:
  ~ScriptedRandom() = default;
  std::mutex mLock;
  std::deque<PRUint32> mDraws;
};

class MuxDouble final : public ovIConnectionMechanism {
 public:
  NS_DECL_ISUPPORTS
  OV_DECL_OVICONNECTIONMECHANISM
  // Makes the connection the result hands over (null: none).
  using Connector = std::function<nsCOMPtr<ovISocketWrapper>()>;
  MuxDouble();
  // aRefuse fails Connect itself; otherwise aStatus is reported.
  void Script(nsresult aRefuse, nsresult aStatus);
  void SetConnector(Connector aConnector);
  void Join();
  std::vector<std::string> Peers();

 private:
  ~MuxDouble() = default;
  std::mutex mLock;
  nsresult mRefuse = NS_OK, mStatus = NS_OK;
  Connector mConnector;
  std::vector<std::string> mPeers;
  std::vector<std::thread> mThreads;
};

}  // namespace ovtest

#endif  // OV_TESTS_UPNP_SUPPORT_UPNPTESTSUPPORT_H_
